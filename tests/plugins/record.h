/* Shared by the recording test plugins: appends one formatted text line to the file named by
 * the environment variable `variable` (nothing when it is unset or empty). The file is opened
 * and closed for every line, so a test reads everything written so far at any moment. */
#pragma once

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

static void record_to(const char* variable, const char* format, ...) {
  const char* path = getenv(variable);
  if (!path || !*path) return;
  FILE* file = fopen(path, "a");
  if (!file) return;
  va_list args;
  va_start(args, format);
  vfprintf(file, format, args);
  va_end(args);
  fputc('\n', file);
  fclose(file);
}
