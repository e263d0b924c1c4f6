#include "host/testing/counting_allocator.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HOST_TESTING_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HOST_TESTING_SANITIZED 1
#endif
#endif
#ifdef HOST_TESTING_SANITIZED
// The sanitizer runtimes' own count (declared here: g++ ships no header).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#define HOST_TESTING_SANITIZED 0
#include <malloc.h>
#endif

#include "platform/thread.h"

// Installed only once every member is made: another thread may allocate,
// and so count here, as soon as the observer is published.
CountingAllocator::CountingAllocator(Threads Scope)
    : Scope(Scope), OwnerThread(GetCurrentThreadId()), Previous(nullptr) {
  Previous = SetAllocationObserver(this);
}

CountingAllocator::~CountingAllocator() { SetAllocationObserver(Previous); }

bool CountingAllocator::Counts() const { return Scope == Threads::All || GetCurrentThreadId() == OwnerThread; }

void CountingAllocator::FailAllocation(int64_t N) { FailCountdown.store(N < 0 ? 0 : N); }

void CountingAllocator::Reset() {
  AllocationCount = 0;
  FreeCount = 0;
  RequestedBytes = 0;
  FailedCount = 0;
  FailCountdown = 0;
  FailEvery = false;
}

bool CountingAllocator::OnAllocate(size_t Bytes) {
  if (!Counts()) return true;
  AllocationCount.fetch_add(1);
  RequestedBytes.fetch_add(int64_t(Bytes));
  bool Fail = FailEvery.load();
  // Exactly one request sees the countdown go from 1 to 0.
  int64_t Left = FailCountdown.load();
  while (Left > 0 && !FailCountdown.compare_exchange_weak(Left, Left - 1)) {
  }
  if (Left == 1) Fail = true;
  if (Fail) FailedCount.fetch_add(1);
  return !Fail;
}

void CountingAllocator::OnFree() {
  if (Counts()) FreeCount.fetch_add(1);
}

size_t LiveHeapBytes() {
#if HOST_TESTING_SANITIZED
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 Info = mallinfo2();
  return Info.uordblks + Info.hblkhd;
#endif
}
