#pragma once
// Test control of the host allocator: while a CountingAllocator lives it
// counts every allocation request (including resizes and operator new) and
// every release made through the host's memory entries, and can make the
// n-th request from now fail as if out of memory (AllocateMemory and
// ReallocateMemory return null, new (std::nothrow) returns null, plain new
// throws std::bad_alloc). By default only the thread that made it is
// counted (Threads::All counts every thread). The previous observer is
// restored on destruction; an outer CountingAllocator does not see what an
// inner one counted.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/memory.h"

class CountingAllocator : public AllocationObserver {
 public:
  enum class Threads { Current, All };

  explicit CountingAllocator(Threads Scope = Threads::Current);
  ~CountingAllocator() override;
  CountingAllocator(const CountingAllocator&) = delete;
  CountingAllocator& operator=(const CountingAllocator&) = delete;

  int64_t Allocations() const { return AllocationCount.load(); }
  int64_t Frees() const { return FreeCount.load(); }
  int64_t BytesRequested() const { return RequestedBytes.load(); }
  int64_t FailedAllocations() const { return FailedCount.load(); }

  // The N-th counted request from now fails (1 = the next one); 0 cancels.
  void FailAllocation(int64_t N);
  // Every counted request fails while set.
  void FailEveryAllocation(bool Enabled) { FailEvery.store(Enabled); }
  void Reset();

  bool OnAllocate(size_t Bytes) override;
  void OnFree() override;

 private:
  bool Counts() const;

  Threads Scope;
  uint32_t OwnerThread;
  AllocationObserver* Previous;
  std::atomic<int64_t> AllocationCount{0};
  std::atomic<int64_t> FreeCount{0};
  std::atomic<int64_t> RequestedBytes{0};
  std::atomic<int64_t> FailedCount{0};
  std::atomic<int64_t> FailCountdown{0};
  std::atomic<bool> FailEvery{false};
};

// The bytes the process's heap holds now, by the allocator's own count (a
// sanitizer's allocator, which replaces the C library's, keeps its own): a
// memory test compares two readings.
size_t LiveHeapBytes();
