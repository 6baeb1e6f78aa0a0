/*
 * An obstacle avoider written against Step, to run unchanged on the real robot.
 *
 * It uses only what the robot itself knows: the time it is given, its sensors and how old each
 * reading is. Zelka calls Step on the controller's period ([robot.controller] period); on the
 * robot, the firmware's control loop fills a ZelkaStepInput from its own clock and sensors and
 * calls the same function (README, "Making it behave like your robot"). Nothing here counts
 * calls or assumes a step length: every duration is integrated from sinceLastMs.
 *
 * Behaviour: from rest the robot speeds up at RAMP per second to CRUISE. When the front-left or
 * front-right sensor (sensors 0 and 1, left first) reads NEAR or more, and that reading is no
 * older than STALE_MS, it turns on the spot away from the stronger side for TURN_MS, then
 * starts again from rest. Sensor values grow as obstacles come nearer.
 */
#define ZELKA_DECLARE_CONTROLLER_ENTRY_POINTS
#include <zelka/controller.h>

#define CRUISE 0.6f    /* cruising speed, fraction of full speed */
#define RAMP 1.5f      /* speed gained per second */
#define TURN 0.5f      /* each wheel's speed while turning */
#define NEAR 100.0f    /* reading from which an obstacle is avoided */
#define STALE_MS 100.0 /* older readings are not trusted */
#define TURN_MS 400.0  /* how long a turn lasts */

static float Speed;      /* the speed reached while cruising */
static double TurnLeftMs; /* time left in the turn under way; 0: cruising */
static float TurnSign;   /* 1: turning right (clockwise), -1: turning left */

/* A match starts (on the robot: call it once before the first Step). */
ZELKA_EXPORT void StartMatch(int32_t runIndex, int32_t matchIndex, const char* matchText) {
  (void)runIndex;
  (void)matchIndex;
  (void)matchText;
  Speed = 0.0f;
  TurnLeftMs = 0.0;
  TurnSign = 1.0f;
}

static int Sees(const ZelkaStepInput* in, int32_t sensor) {
  return sensor < in->sensorCount && in->sensors[sensor] >= NEAR && in->sensorAgesMs[sensor] <= STALE_MS;
}

ZELKA_EXPORT const char* About(void) { return "Step avoider: ramps up, turns away for a fixed time"; }

ZELKA_EXPORT void Step(const ZelkaStepInput* in, float* orders) {
  if (TurnLeftMs > 0.0) TurnLeftMs -= in->sinceLastMs;
  if (TurnLeftMs <= 0.0 && (Sees(in, 0) || Sees(in, 1))) {
    TurnLeftMs = TURN_MS;
    /* An obstacle stronger on the left: turn right. */
    TurnSign = in->sensorCount > 1 && in->sensors[0] >= in->sensors[1] ? 1.0f : -1.0f;
  }
  if (TurnLeftMs > 0.0) {
    Speed = 0.0f;
    orders[0] = TURN * TurnSign;  /* left motor */
    orders[1] = -TURN * TurnSign; /* right motor */
    return;
  }
  Speed += RAMP * (float)(in->sinceLastMs / 1000.0);
  if (Speed > CRUISE) Speed = CRUISE;
  orders[0] = Speed;
  orders[1] = Speed;
}
