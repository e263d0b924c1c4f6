#pragma once
// What the online layers' tests need to bound the time a step takes.
//
// A bound is the normal build's, with room for a loaded two-core machine;
// the instrumented builds (ASan+UBSan with coverage, ThreadSanitizer) run
// the same code several times slower, and their bounds are widened by
// InstrumentedSlowdown. Steps are timed on the calling thread's processor
// clock, so time the thread spent descheduled on a busy machine does not
// count against the step.
#include <time.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ONLINE_TESTS_INSTRUMENTED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ONLINE_TESTS_INSTRUMENTED 1
#endif
#endif

#ifdef ONLINE_TESTS_INSTRUMENTED
inline constexpr double InstrumentedSlowdown = 10.0;
#else
inline constexpr double InstrumentedSlowdown = 1.0;
#endif

// The calling thread's processor time, in milliseconds.
inline double ThreadCpuMilliseconds() {
  timespec Now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Now);
  return double(Now.tv_sec) * 1e3 + double(Now.tv_nsec) / 1e6;
}
