/* Test controller that misbehaves on demand, for the isolation of batch runs in worker processes.
 * Init params: "crash" (Progress dereferences a null pointer), "abort" (Progress aborts), "hang"
 * (Progress never returns; it first appends "hanging" to the file named by ZELKA_FAULT_FILE, so that
 * a test knows the call is under way), anything else: drive ahead at half speed. GetRunResult
 * reports the parameter line. */
#define ZELKA_DECLARE_CONTROLLER_ENTRY_POINTS
#include <zelka/controller.h>

#include "record.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char Mode[64];
static char Result[96];

int32_t Init(const char* params) {
  snprintf(Mode, sizeof Mode, "%s", params);
  return 0;
}

void Progress(int32_t sensorCount, const float* sensors, const float* position, float heading, float* orders) {
  (void)sensorCount;
  (void)sensors;
  (void)position;
  (void)heading;
  if (strcmp(Mode, "crash") == 0) {
    volatile int* nowhere = NULL;
    *nowhere = 1;
  }
  if (strcmp(Mode, "abort") == 0) abort();
  if (strcmp(Mode, "hang") == 0) {
    record_to("ZELKA_FAULT_FILE", "hanging");
    for (;;) pause();
  }
  orders[0] = 0.5f;
  orders[1] = 0.5f;
}

const char* GetRunResult(void) {
  snprintf(Result, sizeof Result, "mode=%s", Mode);
  return Result;
}
