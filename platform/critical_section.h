#pragma once
// Critical sections: re-entrant mutexes. A thread that holds one may enter it
// again and must leave it as often as it entered. Entering a held section
// first spins up to the section's spin count (4000 unless set otherwise),
// then sleeps. Constructible at compile time, so a zero-initialised global
// section is usable before main.
// Trusted, not checked: only the holding thread leaves a section, and a
// section is not destroyed while held.
#include <atomic>
#include <cstdint>
#include <mutex>

inline constexpr uint32_t DefaultCriticalSectionSpinCount = 4000;

class CriticalSection {
 public:
  constexpr CriticalSection() = default;
  explicit constexpr CriticalSection(uint32_t SpinCount) : SpinCount(SpinCount) {}
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Lock();
  bool TryLock();
  void Unlock();
  bool IsHeldByCurrentThread() const;

  uint32_t GetSpinCount() const { return SpinCount.load(std::memory_order_relaxed); }
  // Returns the previous spin count.
  uint32_t SetSpinCount(uint32_t Count) { return SpinCount.exchange(Count, std::memory_order_relaxed); }

  // So that std::lock_guard and std::unique_lock work.
  void lock() { Lock(); }
  bool try_lock() { return TryLock(); }
  void unlock() { Unlock(); }

 private:
  std::mutex Mutex;
  std::atomic<uint32_t> Owner{0};  // thread id of the holder, 0 when free
  uint32_t Recursion = 0;          // touched only by the holder
  std::atomic<uint32_t> SpinCount{DefaultCriticalSectionSpinCount};
};

// The Windows entry points, as callers name them. Initialising resets a free
// section to the system's spin count of 4000; deleting requires it free.
void InitializeCriticalSection(CriticalSection* Section);
bool InitializeCriticalSectionAndSpinCount(CriticalSection* Section, uint32_t SpinCount);
uint32_t SetCriticalSectionSpinCount(CriticalSection* Section, uint32_t SpinCount);
void EnterCriticalSection(CriticalSection* Section);
bool TryEnterCriticalSection(CriticalSection* Section);
void LeaveCriticalSection(CriticalSection* Section);
void DeleteCriticalSection(CriticalSection* Section);
