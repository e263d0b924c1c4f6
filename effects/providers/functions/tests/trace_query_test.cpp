// Queued and immediate traces of effect instances against the world's
// scene-query stand-in: the two-frame life of a request index, the results
// of hits and misses, and the immediate trace.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "effects/providers/functions/tests/provider_test_support.h"
#include "effects/providers/functions/trace_queries.h"
#include "effects/render/effects_runtime_declarations.h"
#include "host/world/world.h"

namespace {

// A world whose scene blocks every segment that ends at x > 0 (at its end
// point, normal -x), with a non-blocking touch first when the end's y is
// above 0.
class TraceWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    TheWorld = World::Create(nullptr, WorldTypeGame, false);
    Target = Make<SceneQueryTarget>();
    // Both values are exact in binary floating point, so the tests can compare them with plain
    // equality after they have passed through a result.
    Target->ValueA = 3.5f;
    Target->ValueB = -1.25f;
    // The lambda keeps a pointer to the fixture and reads Target when a trace runs. The start
    // point and the channel do not affect the answer, so a test chooses its outcome through the
    // end point alone.
    TheWorld->GetSceneQueries().SetResponder(TraceResponder::CreateLambda(
        [this](const Vector3& Start, const Vector3& End, int32_t, DynArray<HitRecord>& Hits) {
          (void)Start;
          if (End.y > 0.0f) {
            HitRecord Touch;
            // Lies far from any end point used here, so a result taken from the touch instead of
            // the block shows up as x = -100.
            Touch.Point = {-100.0f, 0.0f, 0.0f};
            Hits.Add(Touch);
          }
          if (End.x > 0.0f) {
            HitRecord Block;
            // An end with z above 0 also marks the hit as an initial overlap, which the tests read
            // back as HitFlag 1 rather than 0.
            Block.Flags = HitFlagBlocking | (End.z > 0.0f ? HitFlagInitialOverlap : 0);
            Block.Point = End;
            Block.Normal = {-1.0f, 0.0f, 0.0f};
            Block.Object = Target;
            Hits.Add(Block);
          }
        }));
    State.TracedWorld = TheWorld;
  }
  void TearDown() override { TheWorld->Destroy(); }

  // The instance's two ticks around its scripts.
  void EndFrame() {
    // Submitting flips CurrentHalf, so it has to come before the next line: Current is then the
    // other half, whose requests were submitted a frame earlier and are no longer needed. Emptying
    // before the flip would throw away the requests just sent.
    State.SubmitPending();
    TraceRequestList& Current = State.RequestHalves[State.CurrentHalf];
    // The old count becomes the capacity, which leaves room for as many requests as the half last
    // held.
    ResetTraceRequestList(Current, Current.GetCount());
  }

  World* TheWorld = nullptr;
  SceneQueryTarget* Target = nullptr;
  TraceQueryState State;
};

TEST_F(TraceWorld, QueueAlongDirectionExtendsBothEndsAlongTheUnitDirection) {
  // A zero direction has no unit vector to extend along, so nothing is queued and -1 comes back
  // instead of an index. Two equal points are turned down in the same way below.
  EXPECT_EQ(State.QueueAlongDirection({1, 2, 3}, {0, 0, 0}, 1.0f, 5.0f), -1);
  EXPECT_EQ(State.RequestHalves[0].GetCount(), 0);
  EXPECT_EQ(State.QueueBetweenPoints({1, 2, 3}, {1, 2, 3}, 0), -1);
  EXPECT_EQ(State.RequestHalves[0].GetCount(), 0);

  // The direction has length 2 on purpose. The distance scales the direction as given, 2 + 2 x 3 =
  // 8, while the extension follows the unit direction, so E is not doubled. The segment runs in y
  // from 2 - E to 8 + E, and x and z stay put.
  ASSERT_EQ(State.QueueAlongDirection({1, 2, 3}, {0, 2, 0}, 0.5f, 3.0f), 0);
  const TraceRequest& Request = State.RequestHalves[0][0];
  const float E = 0.5f * TraceExtensionFactor;
  EXPECT_FLOAT_EQ(Request.TraceStart.y, 2.0f - E);
  EXPECT_FLOAT_EQ(Request.TraceEnd.y, 2.0f + 6.0f + E);
  EXPECT_EQ(Request.TraceStart.x, 1.0f);
  EXPECT_EQ(Request.TraceEnd.z, 3.0f);
  EXPECT_EQ(Request.TraceChannel, 0);
  // Handle 0 and result index -1 are the state of a request before it is submitted and before its
  // result is collected.
  EXPECT_EQ(Request.TraceHandle, 0u);
  EXPECT_EQ(Request.ResultIndex, -1);
  EXPECT_EQ(Request.Params.SecondTag, TraceSecondTag);
  const uint8_t Options[6] = {0, 0, 0, 1, 0, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Request.Params.Options[i], Options[i]);
  EXPECT_EQ(Request.Params.MoreOptions[1], 1);
}

TEST_F(TraceWorld, ARequestIndexIsReadableDuringTheNextFrameOnly) {
  // Frame N: a hit, a miss, a hit.
  EXPECT_EQ(State.QueueBetweenPoints({0, 0, 0}, {5, 0, 0}, 3), 0);
  // Ends at x below 0 and so misses, yet it takes an index like any other request.
  EXPECT_EQ(State.QueueBetweenPoints({0, 0, 0}, {-5, 0, 0}, 3), 1);
  EXPECT_EQ(State.QueueBetweenPoints({0, 0, 0}, {7, 0, 1}, 3), 2);
  TraceResult Out;
  EXPECT_FALSE(State.ReadResult(0, Out));  // nothing submitted yet
  EndFrame();
  // The requests stay in half 0 after the flip, now carrying the handles of their traces.
  const SceneQueries::Queued* Sent = TheWorld->GetSceneQueries().FindQueued(State.RequestHalves[0][2].TraceHandle);
  ASSERT_NE(Sent, nullptr);
  // The user index is the request's place in its half, which ties the trace back to the request.
  EXPECT_EQ(Sent->UserIndex, 2);
  EXPECT_EQ(Sent->Channel, 3);
  EXPECT_EQ(Sent->Kind, AsyncTraceKindLine);

  // Frame N + 1.
  State.CollectResults();
  // The miss adds no entry, so results are packed: request 2 owns result 1. ReadResult takes the
  // request index and goes through ResultIndex, which is why ReadResult(2) still finds the hit at
  // x = 7.
  ASSERT_EQ(State.Results.GetCount(), 2);
  ASSERT_TRUE(State.ReadResult(0, Out));
  EXPECT_EQ(Out.HitPoint.x, 5.0f);
  EXPECT_EQ(Out.HitNormal.x, -1.0f);
  EXPECT_EQ(Out.HitFlag, 0);
  EXPECT_EQ(Out.HitObjectIndex, Target->GetObjectIndex());
  EXPECT_EQ(Out.HitObjectValueA, 3.5f);
  EXPECT_EQ(Out.HitObjectValueB, -1.25f);
  EXPECT_FALSE(State.ReadResult(1, Out));
  ASSERT_TRUE(State.ReadResult(2, Out));
  EXPECT_EQ(Out.HitPoint.x, 7.0f);
  EXPECT_EQ(Out.HitFlag, 1);
  // 3 is one past the last request and -1 is what a refused queue call returns; both read as no
  // result, so a script may pass them on unchecked.
  EXPECT_FALSE(State.ReadResult(3, Out));
  EXPECT_FALSE(State.ReadResult(-1, Out));
  // New requests start again at 0, in the other half.
  EXPECT_EQ(State.QueueBetweenPoints({0, 0, 0}, {-1, 0, 0}, 0), 0);
  EXPECT_EQ(State.QueueBetweenPoints({0, 0, 0}, {-2, 0, 0}, 0), 1);
  EXPECT_EQ(State.QueueBetweenPoints({0, 0, 0}, {9, 0, 0}, 0), 2);
  EndFrame();
  // Two flips bring CurrentHalf back to 0, so the next frame's indices start from 0 again.
  EXPECT_EQ(State.RequestHalves[State.CurrentHalf].GetCount(), 0);  // frame N's half emptied

  // Frame N + 2: index 0 now names frame N + 1's miss.
  State.CollectResults();
  // In frame N this index was the hit at x = 5; a true answer here would mean an old result had
  // survived.
  EXPECT_FALSE(State.ReadResult(0, Out));
  ASSERT_TRUE(State.ReadResult(2, Out));
  EXPECT_EQ(Out.HitPoint.x, 9.0f);
}

TEST_F(TraceWorld, OnlyTheSecondOfTwoRequestsHits) {
  State.QueueBetweenPoints({0, 0, 0}, {-1, 0, 0}, 0);
  State.QueueBetweenPoints({0, 0, 0}, {1, 0, 0}, 0);
  EndFrame();
  State.CollectResults();
  ASSERT_EQ(State.Results.GetCount(), 1);
  // After the flip the submitted requests are in the half that is not current.
  const TraceRequestList& Submitted = State.RequestHalves[State.CurrentHalf ^ 1];
  EXPECT_EQ(Submitted[0].ResultIndex, -1);
  EXPECT_EQ(Submitted[1].ResultIndex, 0);
}

TEST_F(TraceWorld, TheFirstBlockingHitOfTheListIsTaken) {
  State.QueueBetweenPoints({0, 0, 0}, {4, 1, 0}, 0);  // a touch, then the block
  EndFrame();
  State.CollectResults();
  TraceResult Out;
  ASSERT_TRUE(State.ReadResult(0, Out));
  // The touch at x = -100 comes first in the hit list, so 4 shows that non-blocking hits are
  // passed over.
  EXPECT_EQ(Out.HitPoint.x, 4.0f);
}

TEST_F(TraceWorld, DataNotReadyLeavesTheRequestWithoutAResult) {
  // Has to be set before EndFrame, which is where the traces are created.
  TheWorld->GetSceneQueries().SetNewTracesReady(false);
  State.QueueBetweenPoints({0, 0, 0}, {4, 0, 0}, 0);
  State.QueueBetweenPoints({0, 0, 0}, {5, 0, 0}, 0);
  EndFrame();
  // Only the second trace becomes ready. Collecting does not wait for the first, whose request
  // simply ends up without a result.
  ASSERT_TRUE(TheWorld->GetSceneQueries().SetTraceReady(State.RequestHalves[State.CurrentHalf ^ 1][1].TraceHandle, true));
  State.CollectResults();
  TraceResult Out;
  EXPECT_FALSE(State.ReadResult(0, Out));
  ASSERT_TRUE(State.ReadResult(1, Out));
  EXPECT_EQ(Out.HitPoint.x, 5.0f);
}

TEST_F(TraceWorld, WithoutAWorldNothingIsSubmittedButTheHalvesFlip) {
  State.TracedWorld = nullptr;
  State.QueueBetweenPoints({0, 0, 0}, {4, 0, 0}, 0);
  const int32_t Before = TheWorld->GetSceneQueries().QueuedCount();
  // The flip happens even with no world, so requests cannot pile up in one half while the world is
  // absent.
  State.SubmitPending();
  EXPECT_EQ(State.CurrentHalf, 1);
  EXPECT_EQ(TheWorld->GetSceneQueries().QueuedCount(), Before);
  State.CollectResults();
  TraceResult Out;
  EXPECT_FALSE(State.ReadResult(0, Out));
  // The same segment would hit if there were a world.
  EXPECT_FALSE(State.TraceNow({0, 0, 0}, {4, 0, 0}, Out, 0));
}

TEST_F(TraceWorld, TraceNowAnswersAtOnce) {
  TraceResult Out;
  // An arbitrary marker. Since a miss leaves Out as it was, callers have to go by the return value
  // and not by the fields.
  Out.HitObjectIndex = 77;
  EXPECT_FALSE(State.TraceNow({0, 0, 0}, {-4, 0, 0}, Out, 0));
  EXPECT_EQ(Out.HitObjectIndex, 77);  // untouched on a miss
  ASSERT_TRUE(State.TraceNow({0, 0, 0}, {4, 0, 0}, Out, 0));
  EXPECT_EQ(Out.HitPoint.x, 4.0f);
  EXPECT_EQ(Out.HitObjectIndex, Target->GetObjectIndex());
  // A hit object that is gone reads as none.
  Target->MarkForDisposal();
  // The trace still counts as a hit because the geometry blocked it. The object fields are
  // overwritten with -1 and zeros, so the index from the previous call does not linger.
  ASSERT_TRUE(State.TraceNow({0, 0, 0}, {4, 0, 0}, Out, 0));
  EXPECT_EQ(Out.HitObjectIndex, -1);
  EXPECT_EQ(Out.HitObjectValueA, 0.0f);
  EXPECT_EQ(Out.HitObjectValueB, 0.0f);
}

TEST_F(TraceWorld, ConcurrentQueuesGetDistinctIndices) {
  constexpr int32_t Threads = 4, PerThread = 500;
  std::vector<std::vector<int32_t>> Indices(Threads);
  std::vector<std::thread> Workers;
  for (int32_t t = 0; t < Threads; ++t) {
    Workers.emplace_back([&, t] {
      // Each worker appends only to its own vector, and the outer vector is sized beforehand, so
      // State is the only thing the threads contend for.
      for (int32_t i = 0; i < PerThread; ++i) Indices[t].push_back(State.QueueBetweenPoints({0, 0, 0}, {1, float(t), 0}, 0));
    });
  }
  for (std::thread& Worker : Workers) Worker.join();
  std::set<int32_t> All;
  for (const auto& List : Indices) All.insert(List.begin(), List.end());
  // 2000 distinct values with lowest 0 and highest 1999 can only be the full range, so no index is
  // lost or handed out twice.
  EXPECT_EQ(int32_t(All.size()), Threads * PerThread);
  EXPECT_EQ(*All.begin(), 0);
  EXPECT_EQ(*All.rbegin(), Threads * PerThread - 1);
}

TEST(TraceQueryHooks, InitTakesTheWorldAndTheHooksAnswerFalse) {
  TraceQueryInstanceData Data;
  // Starts at 1 so that the reset to 0 by the init call can be seen.
  Data.State.CurrentHalf = 1;
  EXPECT_TRUE(TraceQueryInitInstanceData(Data, nullptr));
  EXPECT_EQ(Data.Instance, nullptr);
  EXPECT_EQ(Data.State.TracedWorld, nullptr);
  EXPECT_EQ(Data.State.CurrentHalf, 0);
  Data.State.QueueBetweenPoints({0, 0, 0}, {1, 0, 0}, 0);
  // False is not a sign of failure here: the half has flipped from 0 to 1 all the same.
  EXPECT_FALSE(TraceQuerySubmitHook(Data));
  EXPECT_EQ(Data.State.CurrentHalf, 1);
  EXPECT_FALSE(TraceQueryCollectHook(Data));
}

TEST(TraceQueryHooks, ResetFreesTheListsAndSetsTheCapacity) {
  TraceRequestList List;
  QueryParams Params;
  for (int i = 0; i < 12; ++i) Params.IgnoredObjectIds.Add(uint32_t(i));
  for (int i = 0; i < 3; ++i) TraceRequest::Construct(List[List.AddDefaulted()], {0, 0, 0}, {1, 0, 0}, 0, Params);
  // The three requests were built from the same Params, and each must hold the whole id list.
  EXPECT_EQ(List[1].Params.IgnoredObjectIds.GetCount(), 12);
  ResetTraceRequestList(List, 3);
  EXPECT_EQ(List.GetCount(), 0);
  // The allocation may round the capacity up, so only a lower bound is checked; a requested
  // capacity of 0 has to release the storage entirely.
  EXPECT_GE(List.GetCapacity(), 3);
  ResetTraceRequestList(List, 0);
  EXPECT_EQ(List.GetCapacity(), 0);
}

}  // namespace
