/* Test sensor plugin whose Init reports failure code 3. */
#include <zelka/sensor.h>

ZELKA_EXPORT int32_t Init(const char* params) {
  (void)params;
  return 3;
}

ZELKA_EXPORT float DistToValue(int32_t sensorIndex, float distance, float angle) {
  (void)sensorIndex;
  (void)angle;
  return 100.0f - distance;
}
