/* Test sensor plugin exporting nothing but DistToValue: 1000 * index + 10 * distance + angle,
 * so a test can see every argument in the result. */
#include <zelka/sensor.h>

ZELKA_EXPORT float DistToValue(int32_t sensorIndex, float distance, float angle) {
  return 1000.0f * (float)sensorIndex + 10.0f * distance + angle;
}
