/*
 * Gives one nanosecond reading, taken either from the steady clock or from a value that was set by
 * hand, with two atomics choosing between them for all threads.
 */
#include "platform/performance_counter.h"

#include <atomic>
#include <chrono>

namespace {

constinit std::atomic<bool> OverrideActive{false};
constinit std::atomic<int64_t> OverrideValue{0};

// The monotonic clock (CLOCK_MONOTONIC) in nanoseconds.
int64_t ReadMonotonicNanoseconds() {
  const auto Now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Now).count();
}

}  // namespace

int64_t ReadPerformanceCounter() {
  if (OverrideActive.load(std::memory_order_acquire)) return OverrideValue.load(std::memory_order_relaxed);
  return ReadMonotonicNanoseconds();
}

bool QueryPerformanceCounter(int64_t* Count) {
  *Count = ReadPerformanceCounter();
  return true;
}

bool QueryPerformanceFrequency(int64_t* Frequency) {
  *Frequency = PerformanceCounterFrequency;
  return true;
}

void SetPerformanceCounterOverride(int64_t Value) {
  // The value is stored before the flag, and the release pairs with the acquire load in
  // ReadPerformanceCounter, so a thread that sees the flag set also sees this value or a newer
  // one.
  OverrideValue.store(Value, std::memory_order_relaxed);
  OverrideActive.store(true, std::memory_order_release);
}

void AdvancePerformanceCounterOverride(int64_t Counts) { OverrideValue.fetch_add(Counts, std::memory_order_relaxed); }

void ClearPerformanceCounterOverride() { OverrideActive.store(false, std::memory_order_release); }
