#include "host/tasks/shared_resource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

std::atomic<int> Destroyed{0};

class CountedResource : public SharedResource {
 public:
  explicit CountedResource(bool Immediate = false) { DestroyImmediately = Immediate; }
  ~CountedResource() override { Destroyed.fetch_add(1); }
};

// A resource that holds another: destroying it releases the child, which
// then joins the list during the same drain.
class ParentResource : public CountedResource {
 public:
  explicit ParentResource(SharedResource* Child) : Child(Child) {}
  SharedResourceHandle Child;
};

class SharedResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DrainDeferredDestructionList();
    Destroyed.store(0);
  }
};

TEST_F(SharedResourceTest, LastReleaseQueuesOnceAndOnlyTheDrainDestroys) {
  auto* Resource = new CountedResource();
  SharedResourceHandle First(Resource);
  SharedResourceHandle Second = First;
  EXPECT_EQ(Resource->GetReferenceCount(), 2);
  First.Release();
  EXPECT_FALSE(First);
  EXPECT_FALSE(Resource->IsQueuedForDestruction());
  Second.Release();
  EXPECT_EQ(Resource->GetReferenceCount(), 0);
  EXPECT_TRUE(Resource->IsQueuedForDestruction());
  Second.Release();  // emptied by the first release: nothing is dropped twice
  EXPECT_EQ(Destroyed.load(), 0);
  EXPECT_FALSE(DeferredDestructionList.IsEmpty());

  EXPECT_EQ(DrainDeferredDestructionList(), 1);
  EXPECT_EQ(Destroyed.load(), 1);
  EXPECT_EQ(DrainDeferredDestructionList(), 0);
  EXPECT_EQ(Destroyed.load(), 1);
}

TEST_F(SharedResourceTest, DestroyImmediatelyDestroysOnTheLastRelease) {
  SharedResourceHandle Handle(new CountedResource(true));
  SharedResourceHandle Copy(Handle);
  Handle.Release();
  EXPECT_EQ(Destroyed.load(), 0);
  Copy.Release();
  EXPECT_EQ(Destroyed.load(), 1);
  EXPECT_TRUE(DeferredDestructionList.IsEmpty());
}

TEST_F(SharedResourceTest, AssignAndMoveAssignKeepCountsRight) {
  auto* A = new CountedResource();
  auto* B = new CountedResource();
  SharedResourceHandle HoldA(A);
  SharedResourceHandle HoldB(B);

  HoldA.Assign(HoldA);  // a self-assignment must not drop the last reference
  EXPECT_EQ(A->GetReferenceCount(), 1);
  HoldA.MoveAssign(HoldA);
  EXPECT_EQ(HoldA.Get(), A);
  EXPECT_EQ(A->GetReferenceCount(), 1);

  SharedResourceHandle Other(HoldB);
  Other.Assign(HoldA);  // B drops to one, A rises to two
  EXPECT_EQ(A->GetReferenceCount(), 2);
  EXPECT_EQ(B->GetReferenceCount(), 1);

  HoldB.MoveAssign(Other);  // HoldB takes A, Other is emptied, B's last reference goes
  EXPECT_EQ(HoldB.Get(), A);
  EXPECT_FALSE(Other);
  EXPECT_EQ(A->GetReferenceCount(), 2);
  EXPECT_TRUE(B->IsQueuedForDestruction());
  EXPECT_EQ(Destroyed.load(), 0);

  HoldA.Release();
  HoldB.Release();
  EXPECT_EQ(DrainDeferredDestructionList(), 2);
  EXPECT_EQ(Destroyed.load(), 2);
}

// The whole drain and a batch taken off the list follow one rule.
int32_t DestroyQueued(bool AsBatch) {
  return AsBatch ? DestroyDeferredDestructionBatch(DeferredDestructionList.PopAllLinks())
                 : DrainDeferredDestructionList();
}

TEST_F(SharedResourceTest, AResourceTakenAgainBeforeTheDrainSurvivesAndIsQueuedAgainLater) {
  for (const bool AsBatch : {false, true}) {
    Destroyed.store(0);
    auto* Resource = new CountedResource();
    SharedResourceHandle(Resource).Release();
    ASSERT_TRUE(Resource->IsQueuedForDestruction());
    SharedResourceHandle Again(Resource);
    EXPECT_EQ(DestroyQueued(AsBatch), 0) << "as batch: " << AsBatch;
    EXPECT_FALSE(Resource->IsQueuedForDestruction());
    EXPECT_TRUE(DeferredDestructionList.IsEmpty());
    Again.Release();
    EXPECT_TRUE(Resource->IsQueuedForDestruction());
    EXPECT_EQ(DestroyQueued(AsBatch), 1) << "as batch: " << AsBatch;
    EXPECT_EQ(Destroyed.load(), 1);
  }
}

// A batch holds what was queued when it was taken; later releases and the
// resources its destructors release wait on the list for the next one.
TEST_F(SharedResourceTest, ABatchDestroysOnlyWhatWasQueuedWhenItWasTaken) {
  auto* Child = new CountedResource();
  SharedResourceHandle Parent(new ParentResource(Child));
  SharedResourceHandle Later(new CountedResource());
  Parent.Release();
  const uint32_t Batch = DeferredDestructionList.PopAllLinks();
  ASSERT_NE(Batch, 0u);
  EXPECT_TRUE(DeferredDestructionList.IsEmpty());
  Later.Release();
  EXPECT_EQ(DestroyDeferredDestructionBatch(Batch), 1);  // the parent; its child is queued
  EXPECT_EQ(Destroyed.load(), 1);
  EXPECT_TRUE(Child->IsQueuedForDestruction());
  EXPECT_EQ(DestroyDeferredDestructionBatch(0), 0);
  EXPECT_EQ(DrainDeferredDestructionList(), 2);  // the later release and the child
  EXPECT_EQ(Destroyed.load(), 3);
}

TEST_F(SharedResourceTest, ResourcesReleasedByADestructorGoInTheSameDrain) {
  auto* Child = new CountedResource();
  SharedResourceHandle Parent(new ParentResource(Child));
  Parent.Release();
  EXPECT_EQ(DrainDeferredDestructionList(), 2);
  EXPECT_EQ(Destroyed.load(), 2);
}

// Many threads dropping the last handles of shared resources at once: each
// resource is queued and destroyed exactly once.
TEST_F(SharedResourceTest, ConcurrencyEveryResourceIsDestroyedOnce) {
  constexpr int Resources = 2000;
  constexpr int Threads = 8;
  std::vector<std::vector<SharedResourceHandle>> PerThread(Threads);
  for (int r = 0; r < Resources; ++r) {
    SharedResourceHandle Handle(new CountedResource());
    for (int t = 0; t < Threads; ++t) PerThread[t].push_back(Handle);
  }
  std::vector<std::thread> Workers;
  for (int t = 0; t < Threads; ++t) {
    Workers.emplace_back([&, t] {
      for (SharedResourceHandle& Handle : PerThread[t]) Handle.Release();
    });
  }
  for (std::thread& Worker : Workers) Worker.join();
  EXPECT_EQ(Destroyed.load(), 0);
  EXPECT_EQ(DrainDeferredDestructionList(), Resources);
  EXPECT_EQ(Destroyed.load(), Resources);
}

}  // namespace
