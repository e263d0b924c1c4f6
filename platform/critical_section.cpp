/*
 * A recursive lock built from a mutex, the owner's thread id and a depth count, with free
 * functions that forward to it. Lock and TryLock first look for their own id in Owner, and
 * otherwise take the mutex before setting Owner and Recursion. Unlock undoes this in reverse at
 * the outermost level.
 */
#include "platform/critical_section.h"

#include "platform/cpu_pause.h"
#include "platform/thread.h"

void CriticalSection::Lock() {
  const uint32_t Self = GetCurrentThreadId();
  // Only this thread ever stores its own id, so a relaxed read is exact here.
  if (Owner.load(std::memory_order_relaxed) == Self) {
    ++Recursion;
    return;
  }
  bool Acquired = false;
  for (uint32_t Spins = GetSpinCount(); Spins && !Acquired; --Spins) {
    // Spin on a read so that waiting threads do not bounce the cache line.
    if (Owner.load(std::memory_order_relaxed) == 0) {
      // Another thread may win between the read and this attempt; the loop then spins on until the
      // count runs out and Lock blocks on the mutex.
      Acquired = Mutex.try_lock();
    } else {
      CpuPause();
    }
  }
  if (!Acquired) Mutex.lock();
  Owner.store(Self, std::memory_order_relaxed);
  Recursion = 1;
}

bool CriticalSection::TryLock() {
  const uint32_t Self = GetCurrentThreadId();
  if (Owner.load(std::memory_order_relaxed) == Self) {
    ++Recursion;
    return true;
  }
  if (!Mutex.try_lock()) return false;
  Owner.store(Self, std::memory_order_relaxed);
  Recursion = 1;
  return true;
}

void CriticalSection::Unlock() {
  // The caller must hold the section. After two Locks the first Unlock leaves Recursion at 1 and
  // keeps the mutex.
  if (--Recursion) return;
  // Cleared while the mutex is still held; done afterwards, it could wipe out the id of the next
  // owner.
  Owner.store(0, std::memory_order_relaxed);
  Mutex.unlock();
}

bool CriticalSection::IsHeldByCurrentThread() const {
  return Owner.load(std::memory_order_relaxed) == GetCurrentThreadId();
}

void InitializeCriticalSection(CriticalSection* Section) {
  Section->SetSpinCount(DefaultCriticalSectionSpinCount);
}

bool InitializeCriticalSectionAndSpinCount(CriticalSection* Section, uint32_t SpinCount) {
  Section->SetSpinCount(SpinCount);
  return true;
}

uint32_t SetCriticalSectionSpinCount(CriticalSection* Section, uint32_t SpinCount) {
  return Section->SetSpinCount(SpinCount);
}

void EnterCriticalSection(CriticalSection* Section) { Section->Lock(); }

bool TryEnterCriticalSection(CriticalSection* Section) { return Section->TryLock(); }

void LeaveCriticalSection(CriticalSection* Section) { Section->Unlock(); }

void DeleteCriticalSection(CriticalSection*) {}
