/* Test controller exporting every entry point. Each call is appended as one text line to the
 * file named by ZELKA_RECORD_FILE. Collision returns the integer in ZELKA_COLLISION_RESULT
 * (0 when unset). Progress writes back left + 0.125 and right - 0.125. */
#define ZELKA_DECLARE_CONTROLLER_ENTRY_POINTS
#include <zelka/controller.h>

#include "record.h"

#include <stdio.h>
#include <stdlib.h>

/* Fixes the variable name in one place, so that all entry points log to the same file. */
#define record(...) record_to("ZELKA_RECORD_FILE", __VA_ARGS__)

int32_t Init(const char* params) {
  record("Init params=<%s>", params);
  return 0;
}

void Cleanup(void) { record("Cleanup"); }

const char* About(void) {
  record("About");
  return "Recording controller";
}

void Progress(int32_t sensorCount, const float* sensors, const float* position, float heading, float* orders) {
  /* Stays "null" when no sensor array is passed, which keeps that case distinct from an empty one,
     written as "[]". */
  char values[1024] = "null";
  if (sensors) {
    int used = snprintf(values, sizeof values, "[");
    /* Stops adding values once 992 of the 1024 characters are used, so a long list may show fewer
       values than count. Readings 0.5 and 1 give "[0.500,1.000]". */
    for (int32_t i = 0; i < sensorCount && used < (int)sizeof values - 32; ++i)
      used += snprintf(values + used, sizeof values - used, i ? ",%.3f" : "%.3f", sensors[i]);
    snprintf(values + used, sizeof values - used, "]");
  }
  /* Must come before the orders are changed, so that the line shows them as received: 0.5 and 0.5
     are logged, then 0.625 and 0.375 go back. */
  record("Progress count=%d values=%s position=(%.3f,%.3f) heading=%.3f orders=(%.3f,%.3f)", sensorCount, values,
         position[0], position[1], heading, orders[0], orders[1]);
  orders[0] += 0.125f;
  orders[1] -= 0.125f;
}

int32_t Collision(const char* typeName, int32_t harmless) {
  record("Collision type=<%s> harmless=%d", typeName, harmless);
  /* Read anew on each call; atoi turns text without a leading number into 0. */
  const char* result = getenv("ZELKA_COLLISION_RESULT");
  return result ? (int32_t)atoi(result) : 0;
}

const char* GetRunResult(void) {
  record("GetRunResult");
  return "recorded run";
}

void StartMatch(int32_t runIndex, int32_t matchIndex, const char* matchText) {
  record("StartMatch run=%d match=%d text=<%s>", runIndex, matchIndex, matchText);
}

void MatchEnded(int32_t coverageCount, unsigned char lastRun, unsigned char lastMatch) {
  record("MatchEnded coverage=%d lastRun=%u lastMatch=%u", coverageCount, lastRun, lastMatch);
}
