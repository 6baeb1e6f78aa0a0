/* Test controller exporting Step (as ctl_step does) and Progress, which records "Progress" and
 * orders full speed backwards. */
#include "ctl_step.c"

void Progress(int32_t sensorCount, const float* sensors, const float* position, float heading, float* orders) {
  (void)sensorCount;
  (void)sensors;
  (void)position;
  (void)heading;
  record_to("ZELKA_STEP_RECORD", "Progress");
  orders[0] = -1.0f;
  orders[1] = -1.0f;
}
