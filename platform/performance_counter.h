#pragma once
// The performance counter: a monotonic count of nanoseconds.
// QueryPerformanceCounter always succeeds on this platform and returns true;
// seconds = count * SecondsPerCount. Tests may replace the clock with a value
// they set and advance (SetPerformanceCounterOverride); the override holds
// for every thread until it is cleared.
#include <cstdint>

inline constexpr double SecondsPerCount = 1e-9;
inline constexpr double SecondsPerCounterTick = SecondsPerCount;
inline constexpr int64_t PerformanceCounterFrequency = 1000000000;

bool QueryPerformanceCounter(int64_t* Count);
bool QueryPerformanceFrequency(int64_t* Frequency);

// The reading itself (the form most callers want).
int64_t ReadPerformanceCounter();

// Tests only. From now on the counter reads Value; Advance adds to it.
void SetPerformanceCounterOverride(int64_t Value);
void AdvancePerformanceCounterOverride(int64_t Counts);
void ClearPerformanceCounterOverride();
