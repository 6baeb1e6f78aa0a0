/* Preloaded into a program by a test: every child process the program forks stalls for
 * ZELKA_FORK_STALL_MS milliseconds before it goes on, as a worker started on a machine too busy
 * to run it at once would. */
#include <pthread.h>
#include <stdlib.h>
#include <time.h>

static void stall(void) {
  const char* text = getenv("ZELKA_FORK_STALL_MS");
  const long ms = text ? atol(text) : 0;
  if (ms <= 0) return;
  struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0) {
  }
}

__attribute__((constructor)) static void install(void) { pthread_atfork(NULL, NULL, stall); }
