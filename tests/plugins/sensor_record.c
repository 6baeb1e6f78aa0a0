/* Test sensor plugin exporting every entry point. Each call is appended as one text line to
 * the file named by ZELKA_RECORD_FILE. DistToValue returns twice the distance. */
#define ZELKA_DECLARE_SENSOR_ENTRY_POINTS
#include <zelka/sensor.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

static void record(const char* format, ...) {
  const char* path = getenv("ZELKA_RECORD_FILE");
  if (!path || !*path) return;
  FILE* file = fopen(path, "a");
  if (!file) return;
  va_list args;
  va_start(args, format);
  vfprintf(file, format, args);
  va_end(args);
  fputc('\n', file);
  fclose(file);
}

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
