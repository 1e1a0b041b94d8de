// Built into the ThreadSanitizer test binary only. libstdc++ 12 takes a std::timed_mutex with a steady-clock
// deadline through pthread_mutex_clocklock, which the sanitizer's runtime (g++ 12's and clang 14's) does not
// intercept: it never sees such a lock taken, reports its unlock as one of an unlocked mutex, and reports races on
// whatever the lock guards (the CAD session's waiter takes its reader lock so). Taken here through
// pthread_mutex_timedlock, which the runtime does intercept, with the deadline moved to the realtime clock.
#include <pthread.h>
#include <time.h>

extern "C" int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock,
                                       const struct timespec* abstime) noexcept {
  if (clock == CLOCK_REALTIME) return pthread_mutex_timedlock(mutex, abstime);
  timespec now{}, real{};
  clock_gettime(clock, &now);
  clock_gettime(CLOCK_REALTIME, &real);
  long long ns = (abstime->tv_sec - now.tv_sec) * 1000000000LL + (abstime->tv_nsec - now.tv_nsec);
  ns += real.tv_sec * 1000000000LL + real.tv_nsec;
  timespec at{};
  at.tv_sec = time_t(ns / 1000000000LL);
  at.tv_nsec = long(ns % 1000000000LL);
  return pthread_mutex_timedlock(mutex, &at);
}
