// Stops the wall clock for the differential (differential.py preloads it):
// every reading of the real-time clock gives the same instant, so that the
// times a run records, and everything made from them, repeat from run to run.
// The monotonic clocks run as usual.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <sys/time.h>
#include <time.h>

static const time_t kFrozen = 1750000000;

int clock_gettime(clockid_t id, struct timespec* ts) {
  static int (*real)(clockid_t, struct timespec*);
  if (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE) {
    ts->tv_sec = kFrozen;
    ts->tv_nsec = 0;
    return 0;
  }
  if (real == NULL) real = (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
  return real(id, ts);
}

int gettimeofday(struct timeval* tv, void* tz) {
  (void)tz;
  tv->tv_sec = kFrozen;
  tv->tv_usec = 0;
  return 0;
}

time_t time(time_t* out) {
  if (out != NULL) *out = kFrozen;
  return kFrozen;
}
