/* Test controller exporting nothing but Progress: full speed ahead. */
#include <zelka/controller.h>

ZELKA_EXPORT void Progress(int32_t sensorCount, const float* sensors, const float* position, float heading,
                           float* orders) {
  (void)sensorCount;
  (void)sensors;
  (void)position;
  (void)heading;
  orders[0] = 1.0f;
  orders[1] = 1.0f;
}
