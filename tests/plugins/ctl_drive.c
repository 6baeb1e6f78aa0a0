/* Test controller that drives both motors at fixed speeds, for whole-match tests of the engine.
 * Init params, blank-separated: left=<speed> right=<speed> (default 0 0), stopon=<type name>
 * (Collision asks to stop for that kind of object; default none). Every call but Progress is
 * appended as one text line to the file named by ZELKA_DRIVE_RECORD; Progress calls are counted
 * and the count is reported by MatchEnded and GetRunResult. */
#define ZELKA_DECLARE_CONTROLLER_ENTRY_POINTS
#include <zelka/controller.h>

#include "record.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static float Left, Right;
static char StopOn[32];
static int Steps;
static char Result[64];

#define record(...) record_to("ZELKA_DRIVE_RECORD", __VA_ARGS__)

/* Reads "key=value" words; numbers are written with "." in the tests. */
static void parse(const char* params) {
  char text[256];
  snprintf(text, sizeof text, "%s", params);
  for (char* word = strtok(text, " "); word; word = strtok(NULL, " ")) {
    char* eq = strchr(word, '=');
    if (!eq) continue;
    *eq = '\0';
    const char* value = eq + 1;
    if (strcmp(word, "left") == 0) Left = (float)atof(value);
    else if (strcmp(word, "right") == 0) Right = (float)atof(value);
    else if (strcmp(word, "stopon") == 0) snprintf(StopOn, sizeof StopOn, "%s", value);
  }
}

int32_t Init(const char* params) {
  Left = Right = 0.0f;
  StopOn[0] = '\0';
  parse(params);
  record("Init params=<%s>", params);
  return 0;
}

void Cleanup(void) { record("Cleanup"); }

const char* About(void) { return "Driving test controller"; }

void Progress(int32_t sensorCount, const float* sensors, const float* position, float heading, float* orders) {
  (void)sensorCount;
  (void)sensors;
  (void)position;
  (void)heading;
  ++Steps;
  orders[0] = Left;
  orders[1] = Right;
}

int32_t Collision(const char* typeName, int32_t harmless) {
  record("Collision type=<%s> harmless=%d", typeName, harmless);
  return StopOn[0] != '\0' && strcmp(typeName, StopOn) == 0;
}

const char* GetRunResult(void) {
  snprintf(Result, sizeof Result, "steps=%d", Steps);
  return Result;
}

void StartMatch(int32_t runIndex, int32_t matchIndex, const char* matchText) {
  (void)matchText;
  Steps = 0;
  record("StartMatch run=%d match=%d", runIndex, matchIndex);
}

void MatchEnded(int32_t coverageCount, unsigned char lastRun, unsigned char lastMatch) {
  record("MatchEnded coverage=%d lastRun=%u lastMatch=%u steps=%d", coverageCount, lastRun, lastMatch, Steps);
}
