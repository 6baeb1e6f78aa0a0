/* Test sensor plugin whose values are not numbers a controller can use: sensor 0 reads NaN,
 * sensor 1 +infinity, sensor 2 -infinity, any other sensor 10 times the distance. */
#include <zelka/sensor.h>

#include <math.h>

ZELKA_EXPORT float DistToValue(int32_t sensorIndex, float distance, float angle) {
  (void)angle;
  switch (sensorIndex) {
  case 0: return NAN;
  case 1: return INFINITY;
  case 2: return -INFINITY;
  default: return 10.0f * distance;
  }
}
