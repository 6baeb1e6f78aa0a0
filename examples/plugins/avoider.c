/*
 * Obstacle avoider: a controller plugin to start from.
 *
 * The robot drives ahead at a cruising speed. When the strongest sensor reading reaches the
 * "near" threshold it turns on the spot, away from the side that reads more: sensors of the
 * first half of the list count as the left side, the others as the right side (list your
 * sensors from left to right in the robot description). After a contact it backs off for a
 * few steps first.
 *
 * Parameters come from the Init text, blank-separated key=value pairs, for example
 *   speed=0.6 turn=0.8 near=100 backoff=60
 *   speed    cruising speed, fraction of full speed (0 .. 1)
 *   turn     speed of each wheel while turning on the spot (0 .. 1)
 *   near     sensor value from which an obstacle is avoided
 *   backoff  steps spent reversing after a contact
 * Values are numbers in any form strtod reads ("0.5", ".5", "5e-1", "+1", "0x1p-1"), with "."
 * as the decimal separator whatever the process locale; other keys are left to other
 * controllers. A line whose value of a known key is not a finite number is rejected whole (the
 * defaults stay) with a message on standard error naming the key and the value. The result
 * text is written with "." too, so a batch run can compare results across machines:
 *   coverage=37 collisions=2 distance=812.40
 */
#define _POSIX_C_SOURCE 200809L /* newlocale, uselocale */
#define ZELKA_DECLARE_CONTROLLER_ENTRY_POINTS
#include <zelka/controller.h>

#include <locale.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

static const float DefaultSpeed = 0.6f;
static const float DefaultTurn = 0.8f;
static const float DefaultNear = 100.0f;
static const int DefaultBackoff = 60;

static float Speed = 0.6f;
static float Turn = 0.8f;
static float Near = 100.0f;
static int Backoff = 60;

/* Per match. */
static int Coverage;
static int Collisions;
static double Distance;
static int HasLastPosition;
static float LastX, LastY;
static int BackoffLeft;
static int TurningSide; /* 0 not turning, 1 turning right, -1 turning left */

static char ResultText[96];

/* ---- locale-independent number reading and writing ---- */

static int IsBlank(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '\r' || c == '\n'; }

/* Reads a number as strtod does in the "C" locale (the program may have set another one, with
 * "," as the decimal separator). Returns the number of characters used (0 when there is none). */
static int ReadNumber(const char* text, double* value) {
  char* end = NULL;
  locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
  locale_t previous = c != (locale_t)0 ? uselocale(c) : (locale_t)0;
  *value = strtod(text, &end);
  if (c != (locale_t)0) {
    uselocale(previous);
    freelocale(c);
  }
  return (int)(end - text);
}

static int KeyIs(const char* key, size_t length, const char* name) {
  size_t i = 0;
  for (; i < length && name[i] != '\0'; ++i) {
    char c = key[i];
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    if (c != name[i]) return 0;
  }
  return i == length && name[i] == '\0';
}

static float Clamp01(double v) { return v < 0.0 ? 0.0f : v > 1.0 ? 1.0f : (float)v; }

enum { KeySpeed, KeyTurn, KeyNear, KeyBackoff, KeyCount };
static const char* const KeyNames[KeyCount] = {"speed", "turn", "near", "backoff"};

/* Reads every key=value pair of the line; keys it does not know are skipped. Applies the
 * values only when every known key has a finite number, else says which one has not. */
static void ParseParams(const char* text) {
  double values[KeyCount];
  int given[KeyCount] = {0, 0, 0, 0};
  const char* p = text;
  int k;
  while (*p != '\0') {
    const char *key, *value;
    size_t keyLength;
    double number;
    int used, known = -1;
    while (IsBlank(*p)) ++p;
    key = p;
    while (*p != '\0' && *p != '=' && !IsBlank(*p)) ++p;
    keyLength = (size_t)(p - key);
    if (*p != '=') continue;
    value = ++p;
    while (*p != '\0' && !IsBlank(*p)) ++p;
    for (k = 0; k < KeyCount; ++k)
      if (KeyIs(key, keyLength, KeyNames[k])) known = k;
    if (known < 0) continue;
    used = IsBlank(*value) ? 0 : ReadNumber(value, &number);
    /* The whole value, and a finite one (number - number is NaN for infinities and NaN). */
    if (used == 0 || value + used != p || number - number != 0.0) {
      fprintf(stderr, "avoider: parameter line rejected, the defaults stay: %.*s=%.*s is not a finite number\n",
              (int)keyLength, key, (int)(p - value), value);
      return;
    }
    values[known] = number;
    given[known] = 1;
  }
  if (given[KeySpeed]) Speed = Clamp01(values[KeySpeed]);
  if (given[KeyTurn]) Turn = Clamp01(values[KeyTurn]);
  if (given[KeyNear]) Near = (float)values[KeyNear];
  if (given[KeyBackoff]) Backoff = values[KeyBackoff] < 0.0 ? 0 : values[KeyBackoff] > 1e9 ? 1000000000 : (int)values[KeyBackoff];
}

/* Appends text at *at, never past end - 1. */
static void Append(char** at, char* end, const char* text) {
  while (*text != '\0' && *at < end - 1) *(*at)++ = *text++;
  **at = '\0';
}

static void AppendUnsigned(char** at, char* end, unsigned long long value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = (char)('0' + (int)(value % 10));
    value /= 10;
  } while (value != 0);
  while (n > 0 && *at < end - 1) *(*at)++ = digits[--n];
  **at = '\0';
}

static void AppendInteger(char** at, char* end, long long value) {
  if (value < 0) {
    Append(at, end, "-");
    AppendUnsigned(at, end, (unsigned long long)(-value));
  } else {
    AppendUnsigned(at, end, (unsigned long long)value);
  }
}

/* Two decimals, rounded half away from zero. */
static void AppendFixed2(char** at, char* end, double value) {
  unsigned long long hundredths;
  char fraction[3];
  if (value < 0.0) {
    Append(at, end, "-");
    value = -value;
  }
  hundredths = (unsigned long long)(value * 100.0 + 0.5);
  AppendUnsigned(at, end, hundredths / 100);
  fraction[0] = (char)('0' + (int)(hundredths / 10 % 10));
  fraction[1] = (char)('0' + (int)(hundredths % 10));
  fraction[2] = '\0';
  Append(at, end, ".");
  Append(at, end, fraction);
}

/* Square root by Newton's method, so that the plugin needs no maths library. */
static double Root(double v) {
  double r = v > 1.0 ? v : 1.0;
  int i;
  if (v <= 0.0) return 0.0;
  for (i = 0; i < 64; ++i) {
    double next = 0.5 * (r + v / r);
    if (next >= r) break;
    r = next;
  }
  return r;
}

/* ---- entry points ---- */

int32_t Init(const char* params) {
  Speed = DefaultSpeed;
  Turn = DefaultTurn;
  Near = DefaultNear;
  Backoff = DefaultBackoff;
  ParseParams(params != NULL ? params : "");
  return 0;
}

void Cleanup(void) {}

const char* About(void) { return "Obstacle avoider: cruises, turns away from the stronger side, backs off after a contact"; }

void StartMatch(int32_t runIndex, int32_t matchIndex, const char* matchText) {
  (void)runIndex;
  (void)matchIndex;
  (void)matchText;
  Coverage = 0;
  Collisions = 0;
  Distance = 0.0;
  HasLastPosition = 0;
  BackoffLeft = 0;
  TurningSide = 0;
}

void Progress(int32_t sensorCount, const float* sensors, const float* position, float heading, float* orders) {
  float strongest = 0.0f, left = 0.0f, right = 0.0f;
  int i;
  (void)heading;

  if (HasLastPosition) {
    double dx = (double)position[0] - LastX, dy = (double)position[1] - LastY;
    Distance += Root(dx * dx + dy * dy);
  }
  LastX = position[0];
  LastY = position[1];
  HasLastPosition = 1;

  if (BackoffLeft > 0) {
    --BackoffLeft;
    orders[0] = -Speed;
    orders[1] = -Speed;
    return;
  }

  for (i = 0; sensors != NULL && i < sensorCount; ++i) {
    if (sensors[i] > strongest) strongest = sensors[i];
    if (2 * i < sensorCount - 1 || sensorCount == 1) left += sensors[i];
    else if (2 * i > sensorCount - 1) right += sensors[i];
  }

  if (strongest < Near) {
    TurningSide = 0;
    orders[0] = Speed;
    orders[1] = Speed;
    return;
  }
  /* Keep turning the same way until the way is clear, so that the robot does not dither in a
   * corner where both sides read alike. */
  if (TurningSide == 0) TurningSide = left >= right ? 1 : -1;
  orders[0] = (float)TurningSide * Turn;
  orders[1] = -(float)TurningSide * Turn;
}

int32_t Collision(const char* typeName, int32_t harmless) {
  (void)typeName;
  if (!harmless) {
    ++Collisions;
    BackoffLeft = Backoff;
  }
  return 0;
}

void MatchEnded(int32_t coverageCount, unsigned char lastRun, unsigned char lastMatch) {
  (void)lastRun;
  (void)lastMatch;
  Coverage = coverageCount;
}

const char* GetRunResult(void) {
  char* at = ResultText;
  char* end = ResultText + sizeof ResultText;
  ResultText[0] = '\0';
  Append(&at, end, "coverage=");
  AppendInteger(&at, end, Coverage);
  Append(&at, end, " collisions=");
  AppendInteger(&at, end, Collisions);
  Append(&at, end, " distance=");
  AppendFixed2(&at, end, Distance);
  return ResultText;
}
