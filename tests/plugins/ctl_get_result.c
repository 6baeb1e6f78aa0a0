/* Test controller with Progress and the older GetResult, no GetRunResult. */
#include <zelka/controller.h>

ZELKA_EXPORT void Progress(int32_t sensorCount, const float* sensors, const float* position, float heading,
                           float* orders) {
  (void)sensorCount;
  (void)sensors;
  (void)position;
  (void)heading;
  (void)orders;
}

ZELKA_EXPORT const char* GetResult(void) { return "from GetResult"; }
