/*
 * Drives deferred creation of physics data by ticking the core ticker by hand. A request only
 * becomes pending; the next tick finishes it and calls its completion. Between ticks the tests
 * replace, abort or chain requests, then compare the recorded calls with the setup's state. The
 * last test checks that a body keeps only its newest vertices.
 */
#include "host/physics/collision_setup.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/tasks/ticker.h"

namespace {

TEST(CollisionSetupAsync, CompletesAtTheNextTickAndAbortsSilently) {
  CollisionSetup* Setup = ConstructObject<CollisionSetup>(nullptr);
  std::vector<int> Calls;
  Setup->CreatePhysicsDataAsync([&Calls](bool Success, CollisionSetup*) { Calls.push_back(Success ? 1 : 0); });
  EXPECT_TRUE(Setup->IsCreatingPhysicsData());
  EXPECT_FALSE(Setup->HasPhysicsData());
  GetCoreTicker().Tick(0.01f);
  EXPECT_EQ(Calls, std::vector<int>{1});
  EXPECT_TRUE(Setup->HasPhysicsData());
  EXPECT_FALSE(Setup->IsCreatingPhysicsData());
  // A baseline for the counts below: the replaced pair adds one, the abort adds none.
  const int32_t Created = Setup->GetCreatedCount();

  // A second start replaces a pending one: only the newest completes.
  Setup->CreatePhysicsDataAsync([&Calls](bool, CollisionSetup*) { Calls.push_back(2); });
  Setup->CreatePhysicsDataAsync([&Calls](bool, CollisionSetup*) { Calls.push_back(3); });
  GetCoreTicker().Tick(0.01f);
  EXPECT_EQ(Calls, (std::vector<int>{1, 3}));
  EXPECT_EQ(Setup->GetCreatedCount(), Created + 1);

  // An abort keeps the current data and never completes.
  Setup->CreatePhysicsDataAsync([&Calls](bool, CollisionSetup*) { Calls.push_back(4); });
  Setup->AbortPhysicsDataCreation();
  GetCoreTicker().Tick(0.01f);
  EXPECT_EQ(Calls.size(), 2u);
  EXPECT_TRUE(Setup->HasPhysicsData());
  EXPECT_EQ(Setup->GetCreatedCount(), Created + 1);
}

TEST(CollisionSetupAsync, ACompletionMayStartTheNextCreation) {
  CollisionSetup* Setup = ConstructObject<CollisionSetup>(nullptr);
  int Completions = 0;
  struct Again {
    int* Count;
    void operator()(bool, CollisionSetup* S) const {
      // The copies share one counter through the pointer, so only the first completion starts
      // another creation.
      if (++*Count == 1) S->CreatePhysicsDataAsync(Again{Count});
    }
  };
  Setup->CreatePhysicsDataAsync(Again{&Completions});
  GetCoreTicker().Tick(0.01f);
  EXPECT_EQ(Completions, 1);
  // The creation started inside the completion waits for a tick of its own.
  EXPECT_TRUE(Setup->IsCreatingPhysicsData());
  GetCoreTicker().Tick(0.01f);
  EXPECT_EQ(Completions, 2);
}

TEST(PhysicsBodyTriMesh, VertexUpdatesAreKeptAndCounted) {
  PhysicsBody Body;
  Body.UpdateTriMeshVertices({{1, 2, 3}});
  Body.UpdateTriMeshVertices({{4, 5, 6}, {7, 8, 9}});
  EXPECT_EQ(Body.GetTriMeshVertexUpdates(), 2);
  // The second update replaces the first: two vertices are left, not three.
  ASSERT_EQ(Body.GetTriMeshVertices().GetCount(), 2);
  EXPECT_EQ(Body.GetTriMeshVertices()[1].z, 9.0f);
}

}  // namespace
