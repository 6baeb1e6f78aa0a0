/* Test sensor plugin exporting every entry point. Each call is appended as one text line to
 * the file named by ZELKA_RECORD_FILE. DistToValue returns twice the distance. */
#define ZELKA_DECLARE_SENSOR_ENTRY_POINTS
#include <zelka/sensor.h>

#include "record.h"

#include <stdio.h>
#include <stdlib.h>

#define record(...) record_to("ZELKA_RECORD_FILE", __VA_ARGS__)

int32_t Init(const char* params) {
  record("Init params=<%s>", params);
  return 0;
}

void Cleanup(void) { record("Cleanup"); }

const char* About(void) {
  record("About");
  return "Recording sensor";
}

float DistToValue(int32_t sensorIndex, float distance, float angle) {
  record("DistToValue index=%d distance=%.3f angle=%.3f", sensorIndex, distance, angle);
  return 2.0f * distance;
}
