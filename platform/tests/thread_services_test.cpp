/*
 * Checks per-thread slots, interlocked arithmetic, the performance counter and thread ids with
 * real threads. Workers either update shared numbers atomically or write to vectors sized
 * beforehand, each at its own index. The main thread judges the results only after join, which
 * makes those writes visible without locks. The counter override reaches other threads, so the
 * test that sets it clears it again.
 */
#include <gtest/gtest.h>

#include <set>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/interlocked.h"
#include "platform/performance_counter.h"
#include "platform/thread.h"
#include "platform/tls.h"

TEST(ThreadLocalSlots, HoldOneValuePerThreadStartingNull) {
  const uint32_t Slot = TlsAlloc();
  ASSERT_NE(Slot, TlsOutOfIndexes);
  int MainValue = 0;
  EXPECT_EQ(TlsGetValue(Slot), nullptr);
  ASSERT_TRUE(TlsSetValue(Slot, &MainValue));
  std::vector<int> Values(4);
  // Elements are char instead of bool, because a vector of bool packs them into shared words and
  // threads writing neighbours would race.
  std::vector<char> StartedNull(4), ReadBackOwn(4);
  std::vector<std::thread> Threads;
  for (int t = 0; t < 4; ++t) {
    Threads.emplace_back([&, t] {
      StartedNull[t] = TlsGetValue(Slot) == nullptr;
      TlsSetValue(Slot, &Values[t]);
      // Gives the other threads a chance to store their own pointers before this one reads back.
      std::this_thread::yield();
      ReadBackOwn[t] = TlsGetValue(Slot) == &Values[t];
    });
  }
  for (auto& Thread : Threads) Thread.join();
  for (int t = 0; t < 4; ++t) {
    EXPECT_TRUE(StartedNull[t]) << t;
    EXPECT_TRUE(ReadBackOwn[t]) << t;
  }
  EXPECT_EQ(TlsGetValue(Slot), &MainValue);
  const uint32_t Other = TlsAlloc();
  EXPECT_NE(Other, Slot);
  EXPECT_EQ(TlsGetValue(Other), nullptr);
  EXPECT_TRUE(TlsFree(Other));
  EXPECT_TRUE(TlsFree(Slot));
}

// Increment, decrement and add return the new value; the exchange forms return the old one. So
// InterlockedExchangeAdd gives 15 and leaves 16, which InterlockedExchange then returns as it
// stores 40.
TEST(Interlocked, ReturnValuesFollowTheWindowsConvention) {
  int32_t Value = 5;
  EXPECT_EQ(InterlockedIncrement(&Value), 6);
  EXPECT_EQ(InterlockedDecrement(&Value), 5);
  EXPECT_EQ(InterlockedAdd(&Value, 10), 15);
  EXPECT_EQ(InterlockedExchangeAdd(&Value, 1), 15);
  EXPECT_EQ(InterlockedExchange(&Value, 40), 16);
  EXPECT_EQ(InterlockedCompareExchange(&Value, 7, 39), 40);  // no match: unchanged
  EXPECT_EQ(Value, 40);
  EXPECT_EQ(InterlockedCompareExchange(&Value, 7, 40), 40);
  EXPECT_EQ(Value, 7);
  int64_t Wide = int64_t(1) << 40;
  EXPECT_EQ(InterlockedCompareExchange64(&Wide, 3, int64_t(1) << 40), int64_t(1) << 40);
  EXPECT_EQ(Wide, 3);
  int A = 0, B = 0;
  int* Pointer = &A;
  EXPECT_EQ(InterlockedExchangePointer(&Pointer, &B), &A);
  EXPECT_EQ(InterlockedCompareExchangePointer(&Pointer, &A, &A), &B);
  EXPECT_EQ(Pointer, &B);
}

TEST(Interlocked, CountsStayExactUnderContention) {
  int32_t Count = 0;
  int64_t Sum = 0;
  int64_t CasSum = 0;
  std::vector<std::thread> Threads;
  for (int t = 0; t < 4; ++t) {
    Threads.emplace_back([&] {
      for (int i = 0; i < 50000; ++i) {
        InterlockedIncrement(&Count);
        InterlockedExchangeAdd(&Sum, int64_t(3));
        int64_t Seen = std::atomic_ref<int64_t>(CasSum).load();
        // A failed exchange returns the value it found, which becomes the next guess, so no
        // further load is needed.
        for (;;) {
          const int64_t Before = InterlockedCompareExchange64(&CasSum, Seen + 2, Seen);
          if (Before == Seen) break;
          Seen = Before;
        }
      }
    });
  }
  for (auto& Thread : Threads) Thread.join();
  EXPECT_EQ(Count, 200000);
  EXPECT_EQ(Sum, 600000);
  EXPECT_EQ(CasSum, 400000);
}

// One count is a nanosecond, so the two milliseconds slept must show as at least 2000000 counts.
TEST(PerformanceCounter, IsMonotonicInNanosecondsAndCanBeOverridden) {
  int64_t Frequency = 0;
  ASSERT_TRUE(QueryPerformanceFrequency(&Frequency));
  EXPECT_EQ(double(Frequency) * SecondsPerCount, 1.0);
  int64_t First = 0, Second = 0;
  ASSERT_TRUE(QueryPerformanceCounter(&First));
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(QueryPerformanceCounter(&Second));
  EXPECT_GE(Second - First, 2000000);
  SetPerformanceCounterOverride(1000);
  EXPECT_EQ(ReadPerformanceCounter(), 1000);
  AdvancePerformanceCounterOverride(16666667);
  int64_t Overridden = 0;
  // Read from another thread, since the override has to hold beyond the one that set it: 1000 +
  // 16666667 = 16667667.
  std::thread([&] { QueryPerformanceCounter(&Overridden); }).join();
  EXPECT_EQ(Overridden, 16667667);
  ClearPerformanceCounterOverride();
  EXPECT_GE(ReadPerformanceCounter(), Second);
}

TEST(CurrentThreadId, IsStablePerThreadAndDistinctBetweenLiveThreads) {
  const uint32_t Main = GetCurrentThreadId();
  EXPECT_NE(Main, 0u);
  EXPECT_EQ(GetCurrentThreadId(), Main);
  std::vector<uint32_t> Ids(4);
  // The kernel may reuse the id of a finished thread, so no worker leaves until all four have
  // arrived. With the main thread that makes five distinct ids.
  std::atomic<int> Arrived{0};
  std::vector<std::thread> Threads;
  for (int t = 0; t < 4; ++t) {
    Threads.emplace_back([&, t] {
      Ids[t] = GetCurrentThreadId();
      Arrived.fetch_add(1);
      while (Arrived.load() < 4) std::this_thread::yield();  // all alive at once
    });
  }
  for (auto& Thread : Threads) Thread.join();
  std::set<uint32_t> Distinct(Ids.begin(), Ids.end());
  Distinct.insert(Main);
  EXPECT_EQ(Distinct.size(), 5u);
}
