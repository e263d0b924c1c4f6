/*
 * Takes and releases a reader/writer lock by atomic changes to one word: the low 30 bits count
 * readers, and the top two mark a writer holding and a writer waiting. An acquire retries its
 * compare-exchange while the word allows entry and otherwise waits in WaitForChange; releases do
 * the waking. The free functions at the end forward to the class.
 */
#include "platform/srw_lock.h"

#include <new>

#include "platform/cpu_pause.h"

namespace {

constexpr int SpinsBeforeSleeping = 100;

// Waits until Word no longer holds Seen: a short spin, then a sleep.
uint32_t WaitForChange(std::atomic<uint32_t>& Word, uint32_t Seen) {
  for (int i = 0; i < SpinsBeforeSleeping; ++i) {
    CpuPause();
    const uint32_t Now = Word.load(std::memory_order_relaxed);
    if (Now != Seen) return Now;
  }
  // Returns at once if the word has already changed, so a wake sent before the sleep is not lost.
  Word.wait(Seen, std::memory_order_relaxed);
  return Word.load(std::memory_order_relaxed);
}

}  // namespace

void SrwLock::LockShared() {
  uint32_t Seen = State.load(std::memory_order_relaxed);
  for (;;) {
    if (!(Seen & (WriterHeld | WriterWaiting))) {
      if (State.compare_exchange_weak(Seen, Seen + 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
      continue;
    }
    Seen = WaitForChange(State, Seen);
  }
}

bool SrwLock::TryLockShared() {
  uint32_t Seen = State.load(std::memory_order_relaxed);
  while (!(Seen & (WriterHeld | WriterWaiting))) {
    if (State.compare_exchange_weak(Seen, Seen + 1, std::memory_order_acquire, std::memory_order_relaxed)) return true;
  }
  return false;
}

void SrwLock::UnlockShared() {
  // Of two readers, the first out sees a count of 2 and wakes no one; the second sees 1.
  const uint32_t Before = State.fetch_sub(1, std::memory_order_release);
  // The last reader out wakes the writer that is waiting for it.
  if ((Before & ReaderMask) == 1 && (Before & WriterWaiting)) State.notify_all();
}

void SrwLock::LockExclusive() {
  uint32_t Seen = State.load(std::memory_order_relaxed);
  for (;;) {
    if (!(Seen & (WriterHeld | ReaderMask))) {
      // Taking the lock clears the waiting mark; other waiting writers set it
      // again when they wake.
      if (State.compare_exchange_weak(Seen, WriterHeld, std::memory_order_acquire, std::memory_order_relaxed)) return;
      continue;
    }
    // UnlockShared notifies only when it sees this mark, so it must be set before sleeping.
    if (!(Seen & WriterWaiting)) {
      if (!State.compare_exchange_weak(Seen, Seen | WriterWaiting, std::memory_order_relaxed)) continue;
      // A successful exchange leaves Seen at the old value; without this the wait would return at
      // once instead of sleeping.
      Seen |= WriterWaiting;
    }
    Seen = WaitForChange(State, Seen);
  }
}

bool SrwLock::TryLockExclusive() {
  uint32_t Seen = State.load(std::memory_order_relaxed);
  while (!(Seen & (WriterHeld | ReaderMask))) {
    if (State.compare_exchange_weak(Seen, WriterHeld, std::memory_order_acquire, std::memory_order_relaxed)) return true;
  }
  return false;
}

void SrwLock::UnlockExclusive() {
  // Zero also drops the waiting mark, so every sleeper must wake and compete again.
  State.store(0, std::memory_order_release);
  State.notify_all();
}

void InitializeSRWLock(SrwLock* Lock) { new (Lock) SrwLock(); }
void AcquireSRWLockExclusive(SrwLock* Lock) { Lock->LockExclusive(); }
bool TryAcquireSRWLockExclusive(SrwLock* Lock) { return Lock->TryLockExclusive(); }
void ReleaseSRWLockExclusive(SrwLock* Lock) { Lock->UnlockExclusive(); }
void AcquireSRWLockShared(SrwLock* Lock) { Lock->LockShared(); }
bool TryAcquireSRWLockShared(SrwLock* Lock) { return Lock->TryLockShared(); }
void ReleaseSRWLockShared(SrwLock* Lock) { Lock->UnlockShared(); }
