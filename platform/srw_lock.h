#pragma once
// Slim reader/writer locks: many readers or one writer, not re-entrant.
// One pointer-sized word; the all-zero state is "free", and the constructor
// is constexpr, so zero-initialised globals work before main. A waiting
// writer holds back new readers, so writers are not starved. Waiting threads
// spin briefly, then sleep on the word (futex) until it changes.
// Trusted, not checked: a thread releases only what it acquired, and never
// acquires a lock it already holds.
#include <atomic>
#include <cstdint>

class SrwLock {
 public:
  constexpr SrwLock() = default;
  SrwLock(const SrwLock&) = delete;
  SrwLock& operator=(const SrwLock&) = delete;

  void LockExclusive();
  bool TryLockExclusive();
  void UnlockExclusive();
  void LockShared();
  bool TryLockShared();
  void UnlockShared();

  // So that std::lock_guard, std::unique_lock and std::shared_lock work.
  void lock() { LockExclusive(); }
  bool try_lock() { return TryLockExclusive(); }
  void unlock() { UnlockExclusive(); }
  void lock_shared() { LockShared(); }
  bool try_lock_shared() { return TryLockShared(); }
  void unlock_shared() { UnlockShared(); }

 private:
  static constexpr uint32_t WriterHeld = 1u << 31;
  static constexpr uint32_t WriterWaiting = 1u << 30;
  static constexpr uint32_t ReaderMask = WriterWaiting - 1;

  alignas(sizeof(void*)) std::atomic<uint32_t> State{0};
};
static_assert(sizeof(SrwLock) == sizeof(void*));

// The Windows entry points, as callers name them.
void InitializeSRWLock(SrwLock* Lock);
void AcquireSRWLockExclusive(SrwLock* Lock);
bool TryAcquireSRWLockExclusive(SrwLock* Lock);
void ReleaseSRWLockExclusive(SrwLock* Lock);
void AcquireSRWLockShared(SrwLock* Lock);
bool TryAcquireSRWLockShared(SrwLock* Lock);
void ReleaseSRWLockShared(SrwLock* Lock);
