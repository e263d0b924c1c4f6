/*
 * Checks the plain and closable lock-free lists through the exact value of their head word. That
 * word holds the index of the top link in its low 26 bits and a counter above it that grows with
 * each successful change, so a head does not repeat when the same link returns to the top. The
 * closable list keeps its closed flag between the two. Links come from a shared pool: Pop gives
 * its link back itself, while links from PopLink, PopAllLinks and Close belong to the caller, who
 * must free them.
 */
#include "host/tasks/lock_free_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "host/testing/fatal_error_recorder.h"

namespace {

constexpr uint64_t Counter(uint64_t N) { return N << 26; }
constexpr uint64_t ClosableCounter(uint64_t N) { return N << 27; }

// These are made-up addresses, to be compared and not followed. The tests number payloads from 1
// because a null payload would look like a pop from an empty list.
void* PayloadOf(uintptr_t N) { return reinterpret_cast<void*>(N); }

TEST(LockFreeList, HeadCountsEveryPushAndPopAndNamesTheTopLink) {
  LockFreeList List;
  EXPECT_EQ(List.ReadHead(), 0u);
  const uint32_t A = AllocateLockFreeLink();
  const uint32_t B = AllocateLockFreeLink();
  // Index 0 stands for no link: it ends a chain and marks an empty list.
  ASSERT_NE(A, 0u);
  ASSERT_NE(B, 0u);
  ASSERT_NE(A, B);
  GetLockFreeLink(A).Payload = PayloadOf(0xA0);
  GetLockFreeLink(B).Payload = PayloadOf(0xB0);

  List.PushLink(A);
  EXPECT_EQ(List.ReadHead(), Counter(1) | A);
  EXPECT_EQ(GetLockFreeLink(A).NextIndex.load(), 0u);
  List.PushLink(B);
  EXPECT_EQ(List.ReadHead(), Counter(2) | B);
  EXPECT_EQ(GetLockFreeLink(B).NextIndex.load(), A);

  EXPECT_EQ(List.PopLink(), B);
  EXPECT_EQ(List.ReadHead(), Counter(3) | A);
  EXPECT_EQ(GetLockFreeLink(B).NextIndex.load(), 0u) << "a popped link is unlinked";
  EXPECT_EQ(List.Pop(), PayloadOf(0xA0));
  EXPECT_EQ(List.ReadHead(), Counter(4));
  // Two pushes and two pops leave the counter at 4, so the head word is not zero here; emptiness
  // depends on the index bits alone.
  EXPECT_TRUE(List.IsEmpty());

  // A pop from an empty list returns null and changes nothing.
  EXPECT_EQ(List.Pop(), nullptr);
  EXPECT_EQ(List.PopLink(), 0u);
  EXPECT_EQ(List.ReadHead(), Counter(4));
  FreeLockFreeLink(B);
}

TEST(LockFreeList, PushAndPopAreLastInFirstOut) {
  LockFreeList List;
  for (uintptr_t i = 1; i <= 100; ++i) List.Push(PayloadOf(i));
  EXPECT_EQ(List.ReadHead() >> 26, 100u);
  for (uintptr_t i = 100; i >= 1; --i) ASSERT_EQ(List.Pop(), PayloadOf(i));
  EXPECT_EQ(List.Pop(), nullptr);
  EXPECT_EQ(List.ReadHead(), Counter(200));
}

TEST(LockFreeList, PopAllTakesTheWholeChainInOneChange) {
  LockFreeList List;
  EXPECT_EQ(List.PopAllLinks(), 0u);
  EXPECT_EQ(List.ReadHead(), 0u) << "taking from an empty list changes nothing";
  for (uintptr_t i = 1; i <= 3; ++i) List.Push(PayloadOf(i));
  const uint32_t Top = List.PopAllLinks();
  EXPECT_EQ(List.ReadHead(), Counter(4));
  EXPECT_TRUE(List.IsEmpty());
  std::vector<uintptr_t> Chain;
  for (uint32_t Link = Top; Link != 0;) {
    Chain.push_back(reinterpret_cast<uintptr_t>(GetLockFreeLink(Link).Payload));
    // The successor is read before the link is freed, since a freed link may be cleared or handed
    // out again.
    const uint32_t Next = GetLockFreeLink(Link).NextIndex.load();
    FreeLockFreeLink(Link);
    Link = Next;
  }
  EXPECT_EQ(Chain, (std::vector<uintptr_t>{3, 2, 1}));
  List.Push(PayloadOf(4));  // the list goes on from the taken state
  EXPECT_EQ(List.Pop(), PayloadOf(4));
  EXPECT_EQ(List.ReadHead(), Counter(6));
}

TEST(LockFreeList, LinksAreNeverZeroAndComeBackAfterFree) {
  std::vector<uint32_t> Links;
  for (int i = 0; i < 40000; ++i) {  // more than two pages
    const uint32_t Link = AllocateLockFreeLink();
    ASSERT_NE(Link, 0u);
    ASSERT_LE(Link, LockFreeLinkIndexMask);
    GetLockFreeLink(Link).Payload = PayloadOf(uintptr_t(i) + 1);
    Links.push_back(Link);
  }
  // Checked after all the links exist, so an index handed out twice or a link lost when the pool
  // grew would show as a wrong payload.
  for (size_t i = 0; i < Links.size(); ++i) ASSERT_EQ(GetLockFreeLink(Links[i]).Payload, PayloadOf(i + 1));
  const uint32_t Last = Links.back();
  for (uint32_t Link : Links) FreeLockFreeLink(Link);
  // The most recently freed link is handed out first, with a cleared link.
  const uint32_t Again = AllocateLockFreeLink();
  EXPECT_EQ(Again, Last);
  EXPECT_EQ(GetLockFreeLink(Again).NextIndex.load(), 0u);
  FreeLockFreeLink(Again);
}

TEST(LockFreeList, LinksPoppedIntoTheThreadCacheComeBackCleared) {
  // Pop keeps the link it took in the thread's cache as it was, still
  // leading to the link below it; whoever takes it next must get it cleared.
  LockFreeList List;
  List.Push(PayloadOf(1));
  List.Push(PayloadOf(2));
  ASSERT_EQ(List.Pop(), PayloadOf(2));
  const uint32_t Taken = AllocateLockFreeLink();
  EXPECT_EQ(GetLockFreeLink(Taken).NextIndex.load(), 0u);
  FreeLockFreeLink(Taken);
  // A push reuses it with its own successor.
  List.Push(PayloadOf(3));
  EXPECT_EQ(List.Pop(), PayloadOf(3));
  EXPECT_EQ(List.Pop(), PayloadOf(1));
  EXPECT_EQ(List.Pop(), nullptr);
}

TEST(ClosableLockFreeList, PushesKeepTheFlagBitAndCloseTakesTheChain) {
  ClosableLockFreeList List;
  int First = 0, Second = 0;
  ASSERT_TRUE(List.PushIfOpen(&First));
  const uint32_t FirstLink = uint32_t(List.ReadHead() & LockFreeLinkIndexMask);
  EXPECT_EQ(List.ReadHead(), ClosableCounter(1) | FirstLink);
  ASSERT_TRUE(List.PushIfOpen(&Second));
  const uint64_t BeforeClose = List.ReadHead();
  const uint32_t SecondLink = uint32_t(BeforeClose & LockFreeLinkIndexMask);
  EXPECT_EQ(BeforeClose, ClosableCounter(2) | SecondLink);
  EXPECT_FALSE(List.IsClosed());

  uint32_t Top = 0;
  ASSERT_TRUE(List.Close(Top));
  // Closing counts as a change too, so after two pushes the counter is 3; the index bits are
  // cleared and the flag is set.
  EXPECT_EQ(List.ReadHead(), ClosableCounter(3) | LockFreeClosedFlag);
  EXPECT_TRUE(List.IsClosed());
  ASSERT_EQ(Top, SecondLink);
  EXPECT_EQ(GetLockFreeLink(Top).Payload, &Second);
  EXPECT_EQ(GetLockFreeLink(Top).NextIndex.load(), FirstLink);
  EXPECT_EQ(GetLockFreeLink(FirstLink).Payload, &First);

  // A closed list refuses links and cannot be closed again.
  EXPECT_FALSE(List.PushIfOpen(&First));
  uint32_t Again = 99;
  EXPECT_FALSE(List.Close(Again));
  EXPECT_EQ(Again, 0u);
  EXPECT_EQ(List.ReadHead(), ClosableCounter(3) | LockFreeClosedFlag);
  FreeLockFreeLink(FirstLink);
  FreeLockFreeLink(SecondLink);
}

TEST(ClosableLockFreeList, AcceptedLinkComesFromTheCacheAndRefusalKeepsIt) {
  uint32_t Cached = 0;
  int Payload = 0;
  EXPECT_EQ(AllocateLinkIfAccepted(IsSubsequentListOpen, LockFreeClosedFlag, &Payload, Cached), 0u);
  EXPECT_EQ(Cached, 0u) << "a refusal takes no link";
  // The predicate judges the head passed in, here 0 for an open list. The link goes into Cached,
  // so a caller that loses a race and tries again does not take a second one.
  const uint32_t Link = AllocateLinkIfAccepted(IsSubsequentListOpen, 0, &Payload, Cached);
  ASSERT_NE(Link, 0u);
  EXPECT_EQ(Cached, Link);
  EXPECT_EQ(GetLockFreeLink(Link).Payload, &Payload);
  EXPECT_EQ(AllocateLinkIfAccepted(IsSubsequentListOpen, 0, &Payload, Cached), Link) << "a retry reuses the link";
  FreeLockFreeLink(Link);
}

// Every head kind reports a counter that would wrap, before the wrap.
TEST(LockFreeList, CounterAboutToWrapIsAFatalError) {
  // All bits above the index are set, so one more step would wrap the counter to zero. A plain
  // list would need some 2^38 changes to get there, so the cases write the head word directly.
  const uint64_t TopCounter = ~LockFreeLinkIndexMask;
  struct Case {
    const char* Name;
    void (*Run)(uint64_t Head);
  } const Cases[] = {
      {"push",
       [](uint64_t Head) {
         LockFreeList List;
         List.Head.Word.store(Head);
         List.Push(nullptr);
       }},
      {"pop",
       [](uint64_t Head) {
         LockFreeList List;
         // The pop needs a link on top, as an empty list returns before it counts.
         const uint32_t Link = AllocateLockFreeLink();
         List.Head.Word.store(Head | Link);
         List.Pop();
       }},
      {"closable push",
       [](uint64_t Head) {
         ClosableLockFreeList List;
         // The closed flag lies within the bits of TopCounter. Left set, the list would refuse the
         // push before its counter was touched.
         List.Head.Word.store(Head & ~LockFreeClosedFlag);
         List.PushIfOpen(nullptr);
       }},
      {"close",
       [](uint64_t Head) {
         ClosableLockFreeList List;
         List.Head.Word.store(Head & ~LockFreeClosedFlag);
         uint32_t Top;
         List.Close(Top);
       }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    FatalErrorRecorder Recorder;
    C.Run(TopCounter);
    EXPECT_EQ(Recorder.Reports().size(), 1u);
    EXPECT_EQ(Recorder.BreakCount(), 1);
  }
  // One step below the top does not report.
  FatalErrorRecorder Recorder;
  LockFreeList List;
  // The push moves the counter onto its highest value without a report; the pop after it is the
  // one that would wrap.
  List.Head.Word.store(TopCounter - LockFreeCounterStep);
  List.Push(nullptr);
  EXPECT_TRUE(Recorder.Reports().empty());
  EXPECT_EQ(List.ReadHead() & ~LockFreeLinkIndexMask, TopCounter);
  List.Pop();  // would wrap: reported
  EXPECT_EQ(Recorder.Reports().size(), 1u);
}

// Eight threads push their own payloads and pop whatever is on top, for a
// fixed count; then the list is drained. Every payload comes out exactly
// once.
TEST(LockFreeListConcurrency, NothingLostNothingTwice) {
  constexpr int ThreadCount = 8;
  constexpr int PerThread = 20000;
  LockFreeList List;
  std::vector<std::atomic<uint8_t>> Seen(ThreadCount * PerThread);
  std::atomic<int> Ready{0};
  std::vector<std::thread> Threads;
  for (int t = 0; t < ThreadCount; ++t) {
    Threads.emplace_back([&, t] {
      Ready.fetch_add(1);
      // Holds each thread until all eight have started, so that their pushes and pops overlap.
      while (Ready.load() < ThreadCount) {
      }
      for (int i = 0; i < PerThread; ++i) {
        List.Push(PayloadOf(uintptr_t(t * PerThread + i) + 1));
        // Every third push has no pop, so each thread pushes 6666 payloads more than it tries to
        // take, and the final drain has real work: 8 * 6666 = 53328 payloads at the least.
        if (i % 3 != 2) {
          if (void* Popped = List.Pop()) Seen[reinterpret_cast<uintptr_t>(Popped) - 1].fetch_add(1);
        }
      }
    });
  }
  for (std::thread& Thread : Threads) Thread.join();
  while (void* Popped = List.Pop()) Seen[reinterpret_cast<uintptr_t>(Popped) - 1].fetch_add(1);
  int Missing = 0, Twice = 0;
  for (auto& Count : Seen) {
    Missing += Count.load() == 0;
    Twice += Count.load() > 1;
  }
  EXPECT_EQ(Missing, 0);
  EXPECT_EQ(Twice, 0);
  // Attempts that lose a race and try again add nothing, so the counter is exact: 160000 pushes
  // and as many pops make 320000.
  EXPECT_EQ(List.ReadHead() >> 26, uint64_t(ThreadCount) * PerThread * 2) << "one count per push and per pop";
}

}  // namespace
