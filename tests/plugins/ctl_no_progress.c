/* Test controller exporting every entry point except the mandatory Progress. */
#include <zelka/controller.h>

ZELKA_EXPORT int32_t Init(const char* params) {
  (void)params;
  return 0;
}

ZELKA_EXPORT void Cleanup(void) {}

ZELKA_EXPORT const char* About(void) { return "No Progress here"; }

/* Answers 1 for each type name, harmless or not, since both arguments are ignored. */
ZELKA_EXPORT int32_t Collision(const char* typeName, int32_t harmless) {
  (void)typeName;
  (void)harmless;
  return 1;
}

/* The text is a literal, so the pointer stays valid after the return; finding it in a result would
   show that this was called although Progress is absent. */
ZELKA_EXPORT const char* GetRunResult(void) { return "unreachable"; }

ZELKA_EXPORT void StartMatch(int32_t runIndex, int32_t matchIndex, const char* matchText) {
  (void)runIndex;
  (void)matchIndex;
  (void)matchText;
}

ZELKA_EXPORT void MatchEnded(int32_t coverageCount, unsigned char lastRun, unsigned char lastMatch) {
  (void)coverageCount;
  (void)lastRun;
  (void)lastMatch;
}
