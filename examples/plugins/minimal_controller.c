/* The smallest useful controller: drive ahead, and turn on the spot while one of the two
 * front sensors (sensors 0 and 1 of the robot description) sees an obstacle. Sensor values
 * grow as obstacles come nearer; with the default sensor profile 0 means nothing in range. */
#define ZELKA_DECLARE_CONTROLLER_ENTRY_POINTS
#include <zelka/controller.h>

#define OBSTACLE_SEEN 50.0f

ZELKA_EXPORT void Progress(int32_t sensorCount, const float* sensors, const float* position, float heading,
                           float* orders) {
  int blocked = 0;
  for (int32_t i = 0; i < sensorCount && i < 2; ++i)
    if (sensors[i] > OBSTACLE_SEEN) blocked = 1;
  (void)position;
  (void)heading;
  orders[0] = blocked ? 0.5f : 0.8f;  /* left motor */
  orders[1] = blocked ? -0.5f : 0.8f; /* right motor */
}
