/* Test controller exporting its entry points with one leading underscore, as some compilers
 * decorate C names. _Init returns 7 so a test can see that it was the one called. */
#include <zelka/controller.h>

ZELKA_EXPORT int32_t _Init(const char* params) {
  (void)params;
  return 7;
}

ZELKA_EXPORT void _Progress(int32_t sensorCount, const float* sensors, const float* position, float heading,
                            float* orders) {
  (void)sensorCount;
  (void)sensors;
  (void)position;
  (void)heading;
  orders[0] = -1.0f;
  orders[1] = -1.0f;
}
