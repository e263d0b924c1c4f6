/*
 * Tests a re-entrant critical section and a reader-writer lock, through both their free functions
 * and their members. Ownership is probed from a second thread that is joined at once, because the
 * holder's own attempt could succeed by re-entry and the join makes the result safe to read. The
 * contention tests guard plain integers with the lock, so a failure of exclusion shows up as a
 * lost count or an unequal pair.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "platform/critical_section.h"
#include "platform/srw_lock.h"

namespace {

// Zero-initialised globals, usable before any constructor runs.
constinit CriticalSection GlobalSection;
constinit SrwLock GlobalSrwLock;

template <typename Body>
void RunOnThreads(int Count, Body&& Work) {
  std::vector<std::thread> Threads;
  // Work is captured by reference, which is sound because the threads are joined before this
  // function returns. The index is captured by value, since t changes while the threads start.
  for (int t = 0; t < Count; ++t) Threads.emplace_back([&Work, t] { Work(t); });
  for (auto& Thread : Threads) Thread.join();
}

}  // namespace

TEST(CriticalSection, StoresItsSpinCountWhichDefaultsTo4000) {
  CriticalSection Section;
  EXPECT_EQ(Section.GetSpinCount(), 4000u);
  EXPECT_EQ(SetCriticalSectionSpinCount(&Section, 10), 4000u);
  EXPECT_EQ(Section.GetSpinCount(), 10u);
  InitializeCriticalSection(&Section);
  EXPECT_EQ(Section.GetSpinCount(), 4000u);
  EXPECT_TRUE(InitializeCriticalSectionAndSpinCount(&Section, 0));
  EXPECT_EQ(Section.GetSpinCount(), 0u);
  // Holds only while no other test changes the spin count of this shared global.
  EXPECT_EQ(GlobalSection.GetSpinCount(), 4000u);
}

TEST(CriticalSection, IsReentrantAndHeldUntilLeftAsOftenAsEntered) {
  EnterCriticalSection(&GlobalSection);
  EnterCriticalSection(&GlobalSection);
  EXPECT_TRUE(GlobalSection.IsHeldByCurrentThread());
  bool OtherGotIt = true;
  std::thread([&] { OtherGotIt = TryEnterCriticalSection(&GlobalSection); }).join();
  EXPECT_FALSE(OtherGotIt);
  LeaveCriticalSection(&GlobalSection);
  std::thread([&] { OtherGotIt = TryEnterCriticalSection(&GlobalSection); }).join();
  EXPECT_FALSE(OtherGotIt) << "still entered once";
  LeaveCriticalSection(&GlobalSection);
  EXPECT_FALSE(GlobalSection.IsHeldByCurrentThread());
  // A critical section belongs to the thread that entered it, so the thread that gets in must also
  // leave, or the global would stay locked for later tests.
  std::thread([&] {
    OtherGotIt = TryEnterCriticalSection(&GlobalSection);
    if (OtherGotIt) LeaveCriticalSection(&GlobalSection);
  }).join();
  EXPECT_TRUE(OtherGotIt);
}

TEST(CriticalSection, ExcludesUnderContention) {
  // A count of 0 tests waiting without a spin phase, and 4000 tests the default. In both runs the
  // four threads must reach 4 x 50000 = 200000.
  for (uint32_t SpinCount : {0u, 4000u}) {
    CriticalSection Section(SpinCount);
    int64_t Counter = 0;  // plain: only the lock protects it
    constexpr int PerThread = 50000;
    RunOnThreads(4, [&](int) {
      for (int i = 0; i < PerThread; ++i) {
        std::lock_guard Guard(Section);
        std::lock_guard Again(Section);  // re-entry on the hot path
        ++Counter;
      }
    });
    EXPECT_EQ(Counter, 4 * PerThread) << "spin count " << SpinCount;
  }
}

TEST(SrwLock, ReadersShareAndWritersExclude) {
  SrwLock Lock;
  AcquireSRWLockShared(&Lock);
  bool Reader = false, Writer = true;
  std::thread([&] {
    Reader = TryAcquireSRWLockShared(&Lock);
    if (Reader) ReleaseSRWLockShared(&Lock);
    // The thread has given up its own shared hold by now, so what refuses the writer is the hold
    // of the main thread.
    Writer = TryAcquireSRWLockExclusive(&Lock);
  }).join();
  EXPECT_TRUE(Reader);
  EXPECT_FALSE(Writer);
  ReleaseSRWLockShared(&Lock);
  AcquireSRWLockExclusive(&Lock);
  std::thread([&] { Reader = TryAcquireSRWLockShared(&Lock); }).join();
  EXPECT_FALSE(Reader);
  ReleaseSRWLockExclusive(&Lock);
  EXPECT_TRUE(GlobalSrwLock.TryLockExclusive());
  GlobalSrwLock.UnlockExclusive();
}

TEST(SrwLock, ReadersNeverSeeAHalfDoneWrite) {
  SrwLock Lock;
  int64_t First = 0, Second = 0;  // a writer keeps them equal
  std::atomic<int64_t> TornReads{0}, Reads{0};
  constexpr int Writes = 20000;
  RunOnThreads(6, [&](int Thread) {
    // Threads 0 and 1 write and threads 2 to 5 read. That gives 2 x 20000 = 40000 increments and 4
    // x 20000 = 80000 reads, and the read total proves that the readers did run.
    if (Thread < 2) {
      for (int i = 0; i < Writes; ++i) {
        std::lock_guard Guard(Lock);
        ++First;
        ++Second;
      }
    } else {
      for (int i = 0; i < Writes; ++i) {
        std::shared_lock Guard(Lock);
        if (First != Second) TornReads.fetch_add(1);
        Reads.fetch_add(1);
      }
    }
  });
  EXPECT_EQ(TornReads.load(), 0);
  EXPECT_EQ(Reads.load(), 4 * Writes);
  EXPECT_EQ(First, 2 * Writes);
}

TEST(SrwLock, WaitingWriterHoldsBackNewReaders) {
  SrwLock Lock;
  Lock.LockShared();
  std::atomic<bool> WriterDone{false};
  std::thread Writer([&] {
    Lock.LockExclusive();
    WriterDone = true;
    Lock.UnlockExclusive();
  });
  // Once the writer waits, a new reader is refused although only readers hold the lock.
  while (Lock.TryLockShared()) {
    Lock.UnlockShared();
    std::this_thread::yield();
  }
  // The main thread has held its shared lock since before the writer started, so the refusal that
  // ended the loop came from a waiting writer, not from one that got in. A lock that kept
  // admitting readers would leave the loop running forever.
  EXPECT_FALSE(WriterDone.load());
  // This must come before the join: the writer cannot finish while the shared hold remains.
  Lock.UnlockShared();
  Writer.join();
  EXPECT_TRUE(WriterDone.load());
}
