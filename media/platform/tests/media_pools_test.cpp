/*
 * Checks the object pool and the sample queue that the player's tracks are built on: when a
 * released object may be used again, in which order objects come back, and when they are deleted.
 * An object leaves the pool through Take, travels in shared references and sometimes through a
 * queue, and goes back when its last reference is dropped. Probe counts its own life in a journal
 * reached through a global pointer, which the fixture sets for the length of one test.
 */
#include "media/platform/media_pools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/testing/counting_allocator.h"

namespace {

struct Journal {
  int32_t Prepared = 0, Reset = 0, Deleted = 0, Made = 0;
};
// Probe writes through this without a null check, so probes must be made and deleted between SetUp
// and TearDown. Objects local to a test body meet that.
Journal* Log = nullptr;

// A pooled object whose reusability the test decides.
class Probe final : public PoolableObject {
 public:
  Probe() { ++Log->Made; }
  ~Probe() override { ++Log->Deleted; }
  void PrepareForUse() override { ++Log->Prepared; }
  void ResetForPool() override { ++Log->Reset; }
  bool CanReuse() override { return Reusable; }
  // May be changed through a raw pointer after the last reference is gone, as the pool still owns
  // the waiting object.
  bool Reusable = true;
};

class MediaPools : public ::testing::Test {
 protected:
  void SetUp() override { Log = &Counts; }
  void TearDown() override { Log = nullptr; }
  Journal Counts;
};

TEST_F(MediaPools, ANewPoolMakesAnObjectAndReusesItOnceReturned) {
  MediaObjectPool<Probe> Pool;
  SharedRef<Probe> First = Pool.Take();
  ASSERT_TRUE(First);
  EXPECT_EQ(Counts.Made, 1);
  EXPECT_EQ(Counts.Prepared, 1);
  Probe* Address = First.Get();
  SharedRef<Probe> Copy = First;
  First.Reset();
  EXPECT_EQ(Pool.GetFreeCount(), 0);  // a reference is still out
  Copy.Reset();
  EXPECT_EQ(Pool.GetFreeCount(), 1);
  EXPECT_EQ(Counts.Reset, 1);
  SharedRef<Probe> Again = Pool.Take();
  EXPECT_EQ(Again.Get(), Address);
  EXPECT_EQ(Counts.Made, 1);
  // Preparation happens on each take, new or reused, while the reset belongs to the way back.
  EXPECT_EQ(Counts.Prepared, 2);
  EXPECT_EQ(Again.GetSharedReferenceCount(), 1);
}

TEST_F(MediaPools, FreeObjectsAreReusedLastInFirstOut) {
  MediaObjectPool<Probe> Pool;
  SharedRef<Probe> A = Pool.Take(), B = Pool.Take();
  Probe* BAddress = B.Get();
  A.Reset();
  B.Reset();
  EXPECT_EQ(Pool.Take().Get(), BAddress);
}

// A returned object that cannot be reused waits; only the oldest waiting
// one is looked at.
TEST_F(MediaPools, TheOldestPendingObjectBlocksReuse) {
  MediaObjectPool<Probe> Pool;
  SharedRef<Probe> A = Pool.Take(), B = Pool.Take();
  Probe* AAddress = A.Get();
  Probe* BAddress = B.Get();
  A->Reusable = false;
  B->Reusable = false;
  A.Reset();
  B.Reset();
  EXPECT_EQ(Pool.GetPendingCount(), 2);
  EXPECT_EQ(Counts.Reset, 0);  // pending objects are not reset
  // B could be reused now, but A came back first and still blocks it, so the next take has to make
  // a third object.
  BAddress->Reusable = true;
  SharedRef<Probe> C = Pool.Take();
  EXPECT_NE(C.Get(), AAddress);
  EXPECT_NE(C.Get(), BAddress);
  EXPECT_EQ(Counts.Made, 3);
  AAddress->Reusable = true;
  SharedRef<Probe> D = Pool.Take();
  EXPECT_EQ(D.Get(), AAddress);
  // One reset means that this take released A alone; B is still waiting and comes with the next
  // take.
  EXPECT_EQ(Counts.Reset, 1);
  EXPECT_EQ(Pool.Take().Get(), BAddress);
}

TEST_F(MediaPools, AnObjectOutlivingItsPoolIsDeletedWhenItComesBack) {
  SharedRef<Probe> Kept;
  {
    MediaObjectPool<Probe> Pool;
    Kept = Pool.Take();
    SharedRef<Probe> Returned = Pool.Take();
    // Returned is declared after the pool and so dies first: it becomes a waiting object, which
    // the pool's destructor then deletes.
    Returned->Reusable = false;
  }
  EXPECT_EQ(Counts.Deleted, 1);  // the pending one went with the pool
  Kept.Reset();
  EXPECT_EQ(Counts.Deleted, 2);
  EXPECT_EQ(Counts.Made, 2);
}

struct CountedSample {
  explicit CountedSample(std::atomic<int32_t>& Live) : Live(Live) { ++Live; }
  ~CountedSample() { --Live; }
  std::atomic<int32_t>& Live;
};

TEST_F(MediaPools, ADroppedQueueReleasesItsSamples) {
  std::atomic<int32_t> Live{0};
  SharedRef<CountedSample> Kept(new CountedSample(Live));
  {
    MediaSampleQueue<CountedSample> Queue;
    Queue.Enqueue(Kept);
    Queue.Enqueue(SharedRef<CountedSample>(new CountedSample(Live)));
    Queue.Enqueue(SharedRef<CountedSample>(new CountedSample(Live)));
    EXPECT_EQ(Queue.GetCount(), 3);
    // One reference is the test's and one is the queue's.
    EXPECT_EQ(Kept.GetSharedReferenceCount(), 2);
  }
  EXPECT_EQ(Kept.GetSharedReferenceCount(), 1);
  EXPECT_EQ(Live.load(), 1);
}

// In steady use neither the FIFO's nodes nor pooled objects allocate.
TEST_F(MediaPools, SteadyUseAllocatesNothing) {
  MediaObjectPool<Probe> Pool;
  MediaSampleQueue<Probe> Queue;
  // Warm-up before counting starts: four objects and their nodes are more than the two that a
  // round below has in use at once.
  for (int32_t i = 0; i < 4; ++i) Queue.Enqueue(Pool.Take());
  SharedRef<Probe> Out;
  while (Queue.Dequeue(Out)) Out.Reset();
  CountingAllocator Counter;
  for (int32_t i = 0; i < 1000; ++i) {
    Queue.Enqueue(Pool.Take());
    Queue.Enqueue(Pool.Take());
    ASSERT_TRUE(Queue.Dequeue(Out));
    // Dequeuing into Out again drops the first object, and the Reset below drops the second, so
    // both are back in the pool before the next round.
    ASSERT_TRUE(Queue.Dequeue(Out));
    Out.Reset();
  }
  EXPECT_EQ(Counter.Allocations(), 0);
  EXPECT_FALSE(Queue.Dequeue(Out));
  EXPECT_EQ(Queue.GetCount(), 0);
}

TEST_F(MediaPools, FlushDropsEveryQueuedSample) {
  MediaObjectPool<Probe> Pool;
  MediaSampleQueue<Probe> Queue;
  for (int32_t i = 0; i < 3; ++i) Queue.Enqueue(Pool.Take());
  Queue.Flush();
  EXPECT_EQ(Queue.GetCount(), 0);
  EXPECT_EQ(Pool.GetFreeCount(), 3);
  SharedRef<Probe> Out;
  EXPECT_FALSE(Queue.Dequeue(Out));
}

// Threads take and return at once, and one thread feeds a queue that
// another drains; every object comes back exactly once.
TEST_F(MediaPools, ConcurrencyTakeReturnAndQueue) {
  std::atomic<int32_t> Made{0};
  // Has no journal: Probe's counters are plain integers and would race between the threads.
  struct Plain final : public PoolableObject {};
  MediaObjectPool<Plain> Pool([] { return new Plain; });
  MediaSampleQueue<Plain> Queue;
  constexpr int32_t PerThread = 2000;
  std::vector<std::thread> Threads;
  for (int32_t t = 0; t < 3; ++t) {
    Threads.emplace_back([&] {
      for (int32_t i = 0; i < PerThread; ++i) {
        SharedRef<Plain> A = Pool.Take();
        SharedRef<Plain> B = A;
        // B still holds the object here; it goes back when B leaves scope, once per round.
        A.Reset();
      }
    });
  }
  std::atomic<bool> Done{false};
  std::thread Producer([&] {
    for (int32_t i = 0; i < PerThread; ++i) Queue.Enqueue(Pool.Take());
    Done = true;
  });
  int32_t Drained = 0;
  SharedRef<Plain> Out;
  // Done is read before the count. Once it is seen set, nothing more can be queued, so a count of
  // 0 is final; read the other way round, a late sample could be missed.
  while (!Done.load() || Queue.GetCount() > 0) {
    if (Queue.Dequeue(Out)) {
      ++Drained;
      Out.Reset();
    }
  }
  Producer.join();
  for (std::thread& T : Threads) T.join();
  EXPECT_EQ(Drained, PerThread);
  EXPECT_EQ(Pool.GetPendingCount(), 0);
  (void)Made;
}

}  // namespace
