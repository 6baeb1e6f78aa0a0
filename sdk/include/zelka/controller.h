/*
 * Zelka simulator - controller plugin contract.
 *
 * A controller plugin is a shared library that decides a robot's motor orders. It exports
 * plain C functions; it must export Step or Progress (Step is used when it has both), the
 * others are optional. Every entry point may also be exported with
 * one leading underscore (_Progress). Texts are zero-terminated 8-bit strings; a text the
 * simulator passes is never NULL. A text the plugin returns must stay valid until the call
 * returns: the simulator copies it at once and never frees it.
 *
 * Booleans arrive as unsigned char (0 = false, 1 = true).
 */
#ifndef ZELKA_CONTROLLER_H
#define ZELKA_CONTROLLER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define ZELKA_EXPORT __declspec(dllexport)
#else
#define ZELKA_EXPORT __attribute__((visibility("default")))
#endif

/* Called once after the library is loaded, with the run's parameter text (a batch parameter
 * line, or empty). The result is ignored. */
typedef int32_t (*TZelkaControllerInit)(const char* params);

/* Called before the library is released. */
typedef void (*TZelkaControllerCleanup)(void);

/* A short description of the controller for the log (NULL reads as empty). */
typedef const char* (*TZelkaControllerAbout)(void);

/* Called every simulation step (on the controller's period, when it has one), unless the library
 * exports Step.
 *   sensorCount  number of sensors (0 .. 255)
 *   sensors      one value per sensor, sensor 0 first; NULL when the robot has no sensor
 *   position     x then y of the robot on the table, table units, origin at the centre
 *   heading      degrees, -180 .. 180, 0 along +x, counter-clockwise
 *   orders       left then right motor speed: the speeds in force on entry; write the
 *                requested speeds, each in -1 .. 1 (anything else ends the match). */
typedef void (*TZelkaControllerProgress)(int32_t sensorCount, const float* sensors, const float* position,
                                         float heading, float* orders);

/* What Step is told at each call. The simulator fills `size` with the size of the struct it
 * knows; fields are only ever added at the end, so a plugin built against an older header keeps
 * working, and one built against a newer header tells with ZELKA_STEP_HAS whether a field is
 * there. Times are milliseconds of simulated time; lengths are table units; angles are degrees,
 * -180 .. 180, 0 along +x, counter-clockwise. The pointers are valid only during the call. */
typedef struct ZelkaStepInput {
  uint32_t size;          /* sizeof(ZelkaStepInput) as the simulator knows it */
  int32_t sensorCount;    /* number of sensors (0 .. 255) */
  double timeMs;          /* simulated time of this call since the match start */
  double sinceLastMs;     /* time since the previous call of this match; 0 at its first call */
  const float* sensors;   /* one value per sensor, sensor 0 first; NULL without sensors */
  const float* sensorAgesMs; /* per sensor, the time since its value was measured (the input delay
                              * plus the time it has been held by the sensor's period); the zeros a
                              * match starts with until its first sample comes count from the
                              * match start. NULL without sensors */
  float x, y, heading;    /* the true pose: what Progress gets, and what a real robot never has */
  float odometryX, odometryY, odometryHeading; /* the pose integrated from the wheel encoders */
  int64_t leftCount, rightCount; /* wheel encoder counts since the match start */
  float leftOrder, rightOrder;   /* the motor speeds in force (-1 .. 1), as in orders on entry */
} ZelkaStepInput;

/* Whether the simulator's struct has a field (a newer field is absent from an older simulator). */
#define ZELKA_STEP_HAS(in, field) \
  ((in)->size >= (uint32_t)((const char*)&(in)->field - (const char*)(in) + sizeof((in)->field)))

/* Called on the controller's period ([robot.controller] period; every simulation step when it
 * is 0, the default) with what the robot knows; orders holds the motor speeds in force on entry:
 * write the requested speeds, left then right, each in -1 .. 1 (anything else ends the match).
 * Between calls the orders hold. Used instead of Progress when the library exports both. */
typedef void (*TZelkaControllerStep)(const ZelkaStepInput* in, float* orders);

/* The robot touched an object of kind typeName ("box", "cylinder", "sphere", "opponent");
 * harmless is 1 for objects whose contact does no harm (balls). A non-zero result ends the
 * match with the reason "fatal collision". */
typedef int32_t (*TZelkaControllerCollision)(const char* typeName, int32_t harmless);

/* The result text of the last match, written to the batch result file (NULL reads as empty).
 * GetResult is accepted under the same signature when GetRunResult is not exported. */
typedef const char* (*TZelkaControllerGetRunResult)(void);

/* A match starts. Both indexes count from 1; matchText is always empty. */
typedef void (*TZelkaControllerStartMatch)(int32_t runIndex, int32_t matchIndex, const char* matchText);

/* A match ended. coverageCount: visited cells of the 10 x 10 coverage grid. */
typedef void (*TZelkaControllerMatchEnded)(int32_t coverageCount, unsigned char lastRun, unsigned char lastMatch);

#ifdef ZELKA_DECLARE_CONTROLLER_ENTRY_POINTS
/* Plugin sources may define this before including the header to have the compiler check
 * their definitions against the contract. */
ZELKA_EXPORT int32_t Init(const char* params);
ZELKA_EXPORT void Cleanup(void);
ZELKA_EXPORT const char* About(void);
ZELKA_EXPORT void Progress(int32_t sensorCount, const float* sensors, const float* position, float heading,
                           float* orders);
ZELKA_EXPORT void Step(const ZelkaStepInput* in, float* orders);
ZELKA_EXPORT int32_t Collision(const char* typeName, int32_t harmless);
ZELKA_EXPORT const char* GetRunResult(void);
ZELKA_EXPORT void StartMatch(int32_t runIndex, int32_t matchIndex, const char* matchText);
ZELKA_EXPORT void MatchEnded(int32_t coverageCount, unsigned char lastRun, unsigned char lastMatch);
#endif

#ifdef __cplusplus
}
#endif

#endif /* ZELKA_CONTROLLER_H */
