/* Infrared range finder. The reflected light falls off with the distance, so the sensor
 * reads K / (distance + D0): 255 against the obstacle, about 51 at 40 units. Off the beam's
 * axis the reading weakens as 1 / (1 + (angle / HALF_ANGLE)^2). The result is kept within
 * 0 .. 255, the range of the real sensor's converter. */
#define ZELKA_DECLARE_SENSOR_ENTRY_POINTS
#include <zelka/sensor.h>

#define K 2550.0f
#define D0 10.0f
#define HALF_ANGLE 15.0f

ZELKA_EXPORT const char* About(void) { return "Infrared range finder, 2550 / (distance + 10), 0 .. 255"; }

ZELKA_EXPORT int32_t Init(const char* params) {
  (void)params;
  return 0;
}

ZELKA_EXPORT float DistToValue(int32_t sensorIndex, float distance, float angle) {
  (void)sensorIndex; /* every sensor of the robot is of the same kind */
  if (distance < 0.0f) distance = 0.0f;
  const float off = angle / HALF_ANGLE;
  float value = K / (distance + D0) / (1.0f + off * off);
  if (value > 255.0f) value = 255.0f;
  if (!(value >= 0.0f)) value = 0.0f; /* also a NaN distance */
  return value;
}
