/*
 * mycontroller: a controller plugin for Zelka simulator.
 *
 * The robot drives ahead and turns on the spot, away from the side that sees the nearer
 * obstacle: sensors of the first half of the list are on its left, the others on its right (the
 * definition lists them from left to right). Sensor values grow as obstacles come nearer. The
 * match's result text ("coverage=N collisions=M") is logged and written to a batch's result file.
 *
 *   cmake -S . -B build && cmake --build build     (or: cc -shared -fPIC $(pkg-config --cflags
 *   zelka-run build/mycontroller.sdf                    zelka-sdk) -o mycontroller.so mycontroller.c)
 */
#define ZELKA_DECLARE_CONTROLLER_ENTRY_POINTS
#include <zelka/controller.h>

#include <stdio.h>

/* A reading above this counts as an obstacle to avoid. */
#define NEAR 60.0f

static int Coverage;
static int Collisions;
static char ResultText[64];

ZELKA_EXPORT const char* About(void) { return "mycontroller: drives ahead, turns away from obstacles"; }

ZELKA_EXPORT void StartMatch(int32_t runIndex, int32_t matchIndex, const char* matchText) {
  (void)runIndex;
  (void)matchIndex;
  (void)matchText;
  Coverage = 0;
  Collisions = 0;
}

ZELKA_EXPORT void Progress(int32_t sensorCount, const float* sensors, const float* position, float heading,
                           float* orders) {
  float left = 0.0f, right = 0.0f;
  for (int32_t i = 0; i < sensorCount; ++i) {
    float* side = i < sensorCount / 2 ? &left : &right;
    if (sensors[i] > *side) *side = sensors[i];
  }
  (void)position;
  (void)heading;
  if (left < NEAR && right < NEAR) {
    orders[0] = 0.7f; /* left motor */
    orders[1] = 0.7f; /* right motor */
  } else {
    const float turn = left > right ? 0.6f : -0.6f; /* positive: to the right */
    orders[0] = turn;
    orders[1] = -turn;
  }
}

ZELKA_EXPORT int32_t Collision(const char* typeName, int32_t harmless) {
  (void)typeName;
  if (!harmless) ++Collisions;
  return 0; /* non-zero would end the match */
}

ZELKA_EXPORT void MatchEnded(int32_t coverageCount, unsigned char lastRun, unsigned char lastMatch) {
  (void)lastRun;
  (void)lastMatch;
  Coverage = coverageCount;
}

ZELKA_EXPORT const char* GetRunResult(void) {
  snprintf(ResultText, sizeof ResultText, "coverage=%d collisions=%d", Coverage, Collisions);
  return ResultText;
}
