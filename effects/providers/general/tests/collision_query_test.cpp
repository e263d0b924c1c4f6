// The collision query functions on the processor against the world's
// scene-query stand-in: the frame a result becomes readable, what a miss,
// a degenerate query and a vanished surface read as, the synchronous trace,
// the GPU-only defaults, and the binder, table and texts.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "effects/providers/functions/trace_queries.h"
#include "effects/providers/general/collision_query.h"
#include "effects/providers/general/general_providers.h"
#include "effects/render/effects_runtime_declarations.h"
#include "effects/runtime/compute_program_text.h"
#include "effects/runtime/provider_bound_calls.h"
#include "effects/runtime/provider_function_tables.h"
#include "effects/runtime/vm_function_signature.h"
#include "effects/runtime/vm_type_registry.h"
#include "host/testing/vm_call_harness.h"
#include "host/objects/fields.h"
#include "host/world/scene_queries.h"
#include "host/world/world.h"

namespace {

// Widened to uint32_t so that a flag register can be compared bit for bit with OutBits; comparing
// it as a float would not show which pattern was written.
constexpr uint32_t TrueBits = uint32_t(VmTrue);

// A world whose scene blocks every segment that ends at x > 0, at its end
// point with normal -x on a surface carrying two values; the block is an
// initial overlap when the end's z is above 0.
class CollisionWorld : public ::testing::Test {
 protected:
  // Data may be touched only after InitPerInstanceData has succeeded, hence the ASSERT. The call
  // gets a null second argument, so the test world is put into the state by hand afterwards.
  void SetUp() override {
    TheWorld = World::Create(nullptr, WorldTypeGame, false);
    Surface = ConstructObject<SceneQueryTarget>(GetDefaultObjectOwner());
    Surface->ValueA = 3.5f;
    Surface->ValueB = -1.25f;
    // The lambda captures the fixture and reads Surface each time it runs, so a test that swaps or
    // clears Surface changes what later traces report.
    TheWorld->GetSceneQueries().SetResponder(TraceResponder::CreateLambda(
        [this](const Vector3&, const Vector3& End, int32_t Channel, DynArray<HitRecord>& Hits) {
          LastChannel = Channel;
          // A miss is reported by leaving Hits empty. The boundary x = 0 counts as a miss.
          if (End.x <= 0.0f) return;
          HitRecord Block;
          Block.Flags = HitFlagBlocking | (End.z > 0.0f ? HitFlagInitialOverlap : 0);
          // The block lies at the segment's end, so in every test the hit point read back is also
          // the end of the segment that was really traced.
          Block.Point = End;
          Block.Normal = {-1.0f, 0.0f, 0.0f};
          Block.Object = Surface;
          Hits.Add(Block);
        }));
    Provider = ConstructObject<CollisionQueryProvider>(GetDefaultObjectOwner());
    ASSERT_TRUE(Provider->InitPerInstanceData(Storage, nullptr));
    Data.State.TracedWorld = TheWorld;
  }
  // The instance data goes first, while the provider that destroys it is still alive. Surface may
  // already be null here, because one test disposes of it itself.
  void TearDown() override {
    Provider->DestroyPerInstanceData(&Data, nullptr);
    Provider->MarkForDisposal();
    if (Surface) Surface->MarkForDisposal();
    TheWorld->Destroy();
  }

  // The instance's ticks after one frame's scripts and before the next's.
  void NextFrame() {
    // The order matters: the post tick closes the frame whose scripts have just queued requests,
    // and the pre tick opens the next one, in which their ids become readable. Both ticks are
    // expected to return false.
    EXPECT_FALSE(Provider->PostSimulateInstance(&Data, nullptr, 1.0f / 60.0f));
    EXPECT_FALSE(Provider->PreSimulateInstance(&Data, nullptr, 1.0f / 60.0f));
  }

  // QueryCollisionAsync over one lane per entry: previous id, start and
  // velocity (step 1, size 0.5).
  struct AsyncLane {
    // An id returned by a call in the frame before, or -1 for no earlier query. One call both
    // reads this id and submits a new request, so a lane can do either or both.
    int32_t Previous;
    Vector3 Position;
    Vector3 Velocity;
  };
  // Runs the body once over all lanes and hands back the harness for its outputs. Output 0 is the
  // new id, 1 the hit flag, 2 to 4 the point, 5 to 7 the normal, 8 and 9 the surface's two values.
  VmCallHarness QueryAsync(const std::vector<AsyncLane>& Lanes, void* Handle) {
    VmCallHarness Call(int32_t(Lanes.size()));
    std::vector<int32_t> Previous;
    std::vector<float> P[3], V[3];
    for (const AsyncLane& Lane : Lanes) {
      Previous.push_back(Lane.Previous);
      P[0].push_back(Lane.Position.x), P[1].push_back(Lane.Position.y), P[2].push_back(Lane.Position.z);
      V[0].push_back(Lane.Velocity.x), V[1].push_back(Lane.Velocity.y), V[2].push_back(Lane.Velocity.z);
    }
    // The chain must follow the operand order of the body: handle, previous id, three position and
    // three velocity registers, then the three scalars. Swapping two float operands would still
    // run and merely give wrong numbers.
    Call.Handle(0, {Handle}).Ints(Previous).Floats(P[0]).Floats(P[1]).Floats(P[2]).Floats(V[0]).Floats(V[1])
        .Floats(V[2]).Constant(1.0f).Constant(0.5f).Constant(0.0f).Outputs(10)
        .Run([&](VmContext& Context) { QueryCollisionAsyncBody(*Provider, Context); });
    // Checks that the body consumed exactly the operand codes it was given; one read too few or
    // too many would shift whatever follows it in a script.
    EXPECT_EQ(Call.Consumed, Call.ExpectedCodes());
    return Call;
  }

  World* TheWorld = nullptr;
  SceneQueryTarget* Surface = nullptr;
  CollisionQueryProvider* Provider = nullptr;
  // The provider constructs and destroys the data in place.
  alignas(TraceQueryInstanceData) unsigned char Storage[sizeof(TraceQueryInstanceData)];
  // Refers to raw bytes until SetUp has built the object in them, and again once TearDown has
  // destroyed it. The reference itself is only bound to an address, so declaring it before
  // construction is fine.
  TraceQueryInstanceData& Data = *reinterpret_cast<TraceQueryInstanceData*>(Storage);
  // Starts at -1, which no test passes as a channel, so a responder that did not run cannot be
  // mistaken for one that saw the right channel.
  int32_t LastChannel = -1;
};

TEST_F(CollisionWorld, AnAsyncQueryIsAnsweredDuringTheNextFrameOnly) {
  // Frame N: a hit, a miss, a query without motion.
  VmCallHarness First = QueryAsync({{-1, {0, 0, 0}, {1, 0, 0}}, {-1, {0, 0, 0}, {-1, 0, 0}}, {0, {0, 0, 0}, {0, 0, 0}}},
                                   &Data);
  // Ids count up from 0 within a frame and skip lanes that queue nothing: here 0, 1 and -1. The
  // third lane also asks for id 0 in this same frame, which has no result yet.
  EXPECT_EQ(First.OutInt(0, 0), 0);
  EXPECT_EQ(First.OutInt(0, 1), 1);
  EXPECT_EQ(First.OutInt(0, 2), -1) << "no motion queues nothing";
  for (int32_t k = 1; k < 10; ++k) EXPECT_EQ(First.OutBits(k, 2), 0u) << "nothing submitted yet reads as a miss";
  NextFrame();

  // Frame N + 1: the ids of frame N read their results.
  VmCallHarness Second = QueryAsync({{0, {0, 0, 0}, {-1, 0, 0}}, {1, {0, 0, 0}, {0, 0, 0}}, {-1, {0, 0, 0}, {0, 0, 0}}},
                                    &Data);
  // The id is 0 again although frame N gave out 0 and 1: numbering restarts each frame, so an id
  // has a meaning only in the frame after its own.
  EXPECT_EQ(Second.OutInt(0, 0), 0);
  EXPECT_EQ(Second.OutBits(1, 0), TrueBits);
  // Start 0 plus velocity 1 times step 1 plus size 0.5 gives x = 1.5. Eight values are compared,
  // as outputs 2 to 9 map to indices 0 to 7; the ninth element is not read.
  const float Hit[9] = {1.5f, 0.0f, 0.0f, -1.0f, 0.0f, 0.0f, 3.5f, -1.25f};  // end extended by the size
  for (int32_t k = 2; k < 10; ++k) EXPECT_FLOAT_EQ(Second.Out(k, 0), Hit[k - 2]) << k;
  // Two ways to read nothing: lane 1 names frame N's real miss, lane 2 passes -1. Both must give a
  // zero flag and zeros in the other result outputs.
  for (int32_t Lane : {1, 2}) {
    for (int32_t k = 1; k < 10; ++k) EXPECT_EQ(Second.OutBits(k, Lane), 0u) << Lane << " " << k;
  }
  NextFrame();

  // Frame N + 2: id 0 of frame N now names frame N + 1's miss; id 1 is
  // beyond frame N + 1's single request.
  VmCallHarness Third = QueryAsync({{0, {0, 0, 0}, {1, 0, 0}}, {1, {0, 0, 0}, {1, 0, 0}}}, &Data);
  // Frame N's id 0 was a hit, so a flag still set here would mean that old results outlive their
  // frame.
  EXPECT_EQ(Third.OutBits(1, 0), 0u);
  EXPECT_EQ(Third.OutBits(1, 1), 0u);
}

// Submitting and reading are separate calls here, unlike the asynchronous query that does both.
// Outputs of the read are the flag, then the point in 1 to 3, zeros in 4 to 6 and the normal in 7
// to 9.
TEST_F(CollisionWorld, ReadResultWritesTheThirdVectorAsZeroAndOnlyTheFlagOnAMiss) {
  VmCallHarness Submit(3);
  Submit.Handle(0, {&Data}).Floats({0, 0, 0}).Constant(0).Constant(0).Floats({2, -2, 0}).Constant(0).Constant(0)
      .Constant(0.5f).Outputs(1).Run([&](VmContext& Context) { SubmitCollisionQueryBody(*Provider, Context); });
  EXPECT_EQ(Submit.OutInt(0, 0), 0);
  EXPECT_EQ(Submit.OutInt(0, 1), 1);
  EXPECT_EQ(Submit.OutInt(0, 2), -1) << "start and end coincide";
  NextFrame();

  VmCallHarness Read(3);
  Read.Handle(0, {&Data}).Ints({0, 1, -1}).Outputs(10).Run(
      [&](VmContext& Context) { ReadCollisionQueryResultBody(*Provider, Context); });
  EXPECT_EQ(Read.Consumed, Read.ExpectedCodes());
  EXPECT_EQ(Read.OutBits(0, 0), TrueBits);
  // The responder returns the segment's end as the point, so 1.0 shows where the trace ended when
  // the submission was given an end of x = 2 and a last operand of 0.5.
  const float Want[9] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -1.0f, 0.0f, 0.0f};
  for (int32_t k = 1; k < 10; ++k) EXPECT_EQ(Read.Out(k, 0), Want[k - 1]) << k;
  // Lane 1 reads a traced miss and lane 2 the invalid id -1. The sentinel must survive in outputs
  // 1 to 9, so a script must test the flag before it uses them; the asynchronous query writes
  // zeros there instead.
  for (int32_t Lane : {1, 2}) {
    EXPECT_EQ(Read.OutBits(0, Lane), 0u);
    for (int32_t k = 1; k < 10; ++k) EXPECT_EQ(Read.OutBits(k, Lane), VmCallHarness::DefaultSentinel) << Lane << k;
  }
}

// The surface is destroyed between the post tick and the pre tick, the gap in which a submitted
// request has no readable result yet. The hit must survive with its point, while the values taken
// from the surface fall back to 0.
TEST_F(CollisionWorld, ASurfaceThatWentAwayReadsAsNoObject) {
  VmCallHarness Submit = QueryAsync({{-1, {0, 0, 0}, {1, 0, 0}}}, &Data);
  ASSERT_EQ(Submit.OutInt(0, 0), 0);
  EXPECT_FALSE(Provider->PostSimulateInstance(&Data, nullptr, 0.0f));
  Surface->MarkForDisposal();
  // Cleared so that TearDown does not mark a collected object for disposal.
  Surface = nullptr;
  CollectGarbage();
  EXPECT_FALSE(Provider->PreSimulateInstance(&Data, nullptr, 0.0f));
  // Zero velocity makes this lane a pure read: it queues no new request.
  VmCallHarness Read = QueryAsync({{0, {0, 0, 0}, {0, 0, 0}}}, &Data);
  EXPECT_EQ(Read.OutBits(1, 0), TrueBits) << "the hit stays";
  EXPECT_EQ(Read.Out(2, 0), 1.5f);
  EXPECT_EQ(Read.Out(8, 0), 0.0f);
  EXPECT_EQ(Read.Out(9, 0), 0.0f);
  TraceResult Result;
  // Reads id 0 a second time, straight from the state, which shows that reading does not use up a
  // result. An index of -1 stands for no hit object.
  ASSERT_TRUE(Data.State.ReadResult(0, Result));
  EXPECT_EQ(Result.HitObjectIndex, -1);
}

TEST_F(CollisionWorld, TheLineTracesSyncAndAsyncCarryTheChannelAndTheOverlap) {
  VmCallHarness Sync(3);
  // Three lanes end at (4, 0, 0), (-4, 0, 0) and (4, 0, 1): a hit, a miss and a hit that starts in
  // overlap. Results come back from the same call, with no tick in between.
  Sync.Handle(0, {&Data}).Floats({0, 0, 0}).Constant(0).Constant(0).Floats({4, -4, 4}).Constant(0)
      .Floats({0, 0, 1}).ConstantInt(7).Outputs(10).Run([&](VmContext& Context) { TraceLineSyncBody(*Provider, Context); });
  EXPECT_EQ(Sync.Consumed, Sync.ExpectedCodes());
  EXPECT_EQ(LastChannel, 7);
  struct Want {
    uint32_t Hit, Overlap;
    float X, Z, NormalX, A, B;
  };
  // The miss row is all zeros, so this function clears its outputs on a miss rather than leaving
  // them as they were.
  const Want Lanes[3] = {{TrueBits, 0u, 4.0f, 0.0f, -1.0f, 3.5f, -1.25f},
                         {0u, 0u, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
                         {TrueBits, TrueBits, 4.0f, 1.0f, -1.0f, 3.5f, -1.25f}};
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Sync.OutBits(0, i), Lanes[i].Hit) << i;
    EXPECT_EQ(Sync.OutBits(1, i), Lanes[i].Overlap) << i;
    EXPECT_EQ(Sync.Out(2, i), Lanes[i].X) << i;
    EXPECT_EQ(Sync.Out(4, i), Lanes[i].Z) << i;
    EXPECT_EQ(Sync.Out(5, i), Lanes[i].NormalX) << i;
    EXPECT_EQ(Sync.Out(8, i), Lanes[i].A) << i;
    EXPECT_EQ(Sync.Out(9, i), Lanes[i].B) << i;
  }
  EXPECT_EQ(TheWorld->GetSceneQueries().QueuedCount(), 0) << "the synchronous trace queues nothing";
  // Each lane cast one blocking trace with the effects' tagged parameters.
  const SceneQueries& Queries = TheWorld->GetSceneQueries();
  // The miss is counted too, so the three lanes give three traces. The last record ends at (4, 0,
  // 1), the end of lane 2.
  EXPECT_EQ(Queries.LineTraceCount(), 3);
  const SceneQueries::LineTraceRecord& Last = Queries.LastLineTrace();
  EXPECT_EQ(Last.Channel, 7);
  EXPECT_EQ(Last.End.x, 4.0f);
  EXPECT_EQ(Last.End.z, 1.0f);
  EXPECT_EQ(Last.Params.SecondTag, TraceSecondTag);
  EXPECT_FALSE(Last.Params.Tag.IsNone());
  const uint8_t Options[6] = {0, 0, 0, 0, 1, 1};
  for (int32_t k = 0; k < 6; ++k) EXPECT_EQ(Last.Params.Options[k], Options[k]) << k;

  // Every lane starts at the origin, and the end's y is 0. With the new id as output 0, the
  // results sit one place further on than in the synchronous trace: hit 1, overlap 2, point 3 to
  // 5, normal 6 to 8, values 9 and 10.
  auto Async = [&](std::vector<int32_t> Previous, std::vector<float> EndX, std::vector<float> EndZ) {
    VmCallHarness Call(int32_t(Previous.size()));
    Call.Handle(0, {&Data}).Ints(Previous).Constant(0).Constant(0).Constant(0).Floats(EndX).Constant(0)
        .Floats(EndZ).ConstantInt(5).Outputs(11).Run([&](VmContext& Context) { TraceLineAsyncBody(*Provider, Context); });
    EXPECT_EQ(Call.Consumed, Call.ExpectedCodes());
    return Call;
  };
  // The middle lane has zero length and takes no id, so the third lane gets 1 and not 2. An id is
  // therefore a request's place in the queue, not its lane number.
  VmCallHarness Queue = Async({-1, -1, -1}, {3, 0, 3}, {1, 0, 0});
  EXPECT_EQ(Queue.OutInt(0, 0), 0);
  EXPECT_EQ(Queue.OutInt(0, 1), -1) << "start and end coincide";
  EXPECT_EQ(Queue.OutInt(0, 2), 1);
  NextFrame();
  // The synchronous part left 7 here, so reading 5 shows that the channel was kept with the
  // request until it was traced.
  EXPECT_EQ(LastChannel, 5);
  // Id 0 is the request with z = 1 and reads as an overlap, id 1 the one with z = 0 and does not.
  // Id 2 was not handed out. The new ends at x = -1 only queue further misses.
  VmCallHarness Read = Async({0, 1, 2}, {-1, -1, -1}, {0, 0, 0});
  EXPECT_EQ(Read.OutBits(1, 0), TrueBits);
  EXPECT_EQ(Read.OutBits(2, 0), TrueBits);
  EXPECT_EQ(Read.Out(3, 0), 3.0f);
  EXPECT_EQ(Read.Out(5, 0), 1.0f);
  EXPECT_EQ(Read.Out(9, 0), 3.5f);
  EXPECT_EQ(Read.OutBits(1, 1), TrueBits);
  EXPECT_EQ(Read.OutBits(2, 1), 0u);
  for (int32_t k = 1; k < 11; ++k) EXPECT_EQ(Read.OutBits(k, 2), 0u) << "beyond the two requests: " << k;
}

TEST_F(CollisionWorld, WithoutInstanceDataEveryQueryFails) {
  // Both lanes have motion and would normally get an id, so the -1 can come only from the null
  // handle.
  VmCallHarness Query = QueryAsync({{-1, {0, 0, 0}, {1, 0, 0}}, {0, {0, 0, 0}, {1, 0, 0}}}, nullptr);
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(Query.OutInt(0, i), -1);
    for (int32_t k = 1; k < 10; ++k) EXPECT_EQ(Query.OutBits(k, i), 0u);
  }
  // With instance data this segment, which ends at x = 1, would be blocked, so the zero flag comes
  // from the null handle rather than from a miss.
  VmCallHarness Sync(1);
  Sync.Handle(0, {nullptr}).Constant(0).Constant(0).Constant(0).Constant(1).Constant(0).Constant(0).ConstantInt(0)
      .Outputs(10).Run([&](VmContext& Context) { TraceLineSyncBody(*Provider, Context); });
  EXPECT_EQ(Sync.OutBits(0, 0), 0u);
  EXPECT_EQ(Data.State.RequestHalves[0].GetCount(), 0);
}

TEST_F(CollisionWorld, FourThreadsQueueingIntoOneInstanceGetDistinctIds) {
  constexpr int32_t Threads = 4, Calls = 50, Lanes = 8;
  // One vector per thread, sized before any thread starts, so the workers append without a lock
  // and share only the provider and the instance data.
  std::vector<std::vector<int32_t>> Ids(Threads);
  std::vector<std::thread> Workers;
  for (int32_t t = 0; t < Threads; ++t) {
    // The thread index is captured by value, because the loop changes t while the workers are
    // running.
    Workers.emplace_back([&, t] {
      for (int32_t c = 0; c < Calls; ++c) {
        VmCallHarness Call(Lanes);
        Call.Handle(0, {&Data}).ConstantInt(-1).Constant(0).Constant(0).Constant(0).Constant(1).Constant(0)
            .Constant(0).Constant(1).Constant(0).Constant(0).Outputs(10)
            .Run([&](VmContext& Context) { QueryCollisionAsyncBody(*Provider, Context); });
        for (int32_t i = 0; i < Lanes; ++i) Ids[size_t(t)].push_back(Call.OutInt(0, i));
      }
    });
  }
  // All threads must have ended before their ids are read; the checks then run on the test's own
  // thread.
  for (std::thread& Worker : Workers) Worker.join();
  std::vector<bool> Taken(size_t(Threads * Calls * Lanes), false);
  for (const auto& Each : Ids) {
    for (int32_t Id : Each) {
      // The two ASSERTs guard the index into Taken. There are 4 x 50 x 8 = 1600 ids, and 1600
      // distinct values within 0 to 1599 leave no gap, so a duplicate and a skipped id both show
      // up.
      ASSERT_GE(Id, 0);
      ASSERT_LT(size_t(Id), Taken.size());
      EXPECT_FALSE(Taken[size_t(Id)]) << Id;
      Taken[size_t(Id)] = true;
    }
  }
  NextFrame();
  // Distinct ids alone would not prove that each request was stored; the two counts show that all
  // 1600 were traced and have a result.
  EXPECT_EQ(TheWorld->GetSceneQueries().QueuedCount(), Threads * Calls * Lanes);
  EXPECT_EQ(Data.State.Results.GetCount(), Threads * Calls * Lanes);
}

TEST(CollisionQueryProvider, GpuOnlyFunctionsAnswerFixedDefaults) {
  auto* Provider = ConstructObject<CollisionQueryProvider>(GetDefaultObjectOwner());
  struct Case {
    void (*Body)(CollisionQueryProvider&, VmContext&);
    // Counts the float inputs after the handle; the number of outputs is the length of Want.
    int32_t Inputs;
    std::vector<float> Want;
  };
  const Case Cases[] = {{&GpuCollisionQueryBody, 9, {0, 0, 0, 0, 0, 0, 1}},
                        {&GpuPointQueryWithSurfaceBody, 3, {-1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
                        {&GpuPointQueryBody, 3, {-1, 0, 0, 1}}};
  for (const Case& C : Cases) {
    VmCallHarness Call(3);
    // The handle is null and the inputs differ from lane to lane, yet each lane must give the same
    // row: these bodies use neither the instance data nor the values, but still have to consume
    // the operands.
    Call.Handle(0, {nullptr});
    for (int32_t k = 0; k < C.Inputs; ++k) Call.Floats({1.0f, 2.0f, 3.0f});
    Call.Outputs(int32_t(C.Want.size())).Run([&](VmContext& Context) { C.Body(*Provider, Context); });
    EXPECT_EQ(Call.Consumed, Call.ExpectedCodes());
    for (int32_t i = 0; i < 3; ++i) {
      for (size_t k = 0; k < C.Want.size(); ++k) EXPECT_EQ(Call.Out(int32_t(k), i), C.Want[k]) << C.Inputs << k;
    }
  }
  Provider->MarkForDisposal();
}

TEST(CollisionQueryProvider, BinderSignaturesTextsAndTypes) {
  auto* Provider = ConstructObject<CollisionQueryProvider>(GetDefaultObjectOwner());
  std::vector<uint64_t> Handles;
  for (const char16_t* Text : CollisionFunctionTexts) {
    VmFunctionBindingRequest Request;
    Request.Name = InternedName(Text);
    VmBoundFunction Out;
    Provider->BindExternalFunction(Request, nullptr, Out);
    ASSERT_TRUE(Out.IsBound()) << std::u16string(Text).size();
    // Comparing with every earlier handle shows that each name got a binding of its own.
    for (uint64_t Seen : Handles) EXPECT_NE(Seen, Out.GetHandle());
    Handles.push_back(Out.GetHandle());
  }
  // An unknown name must leave the output as it was. Starting from a bound function makes a reset
  // visible too, which an empty one would hide.
  VmFunctionBindingRequest Unknown;
  Unknown.Name = InternedName(u"QueryCollision");
  VmBoundFunction Kept = VmBoundFunction::CreateLambda([](VmContext&) {});
  const uint64_t Before = Kept.GetHandle();
  Provider->BindExternalFunction(Unknown, nullptr, Kept);
  EXPECT_EQ(Kept.GetHandle(), Before);

  DynArray<VmFunctionSignature> Signatures;
  Provider->GetFunctionSignatures(Signatures);
  ASSERT_EQ(Signatures.GetCount(), 8);
  // Maps a signature's position to its index in CollisionFunctionTexts: signature 0 is text 2,
  // signature 6 is text 3. Pins are looked up by signature position elsewhere, so a reordering has
  // to be carried through there.
  const int32_t Order[8] = {2, 0, 1, 5, 6, 7, 3, 4};
  for (int32_t k = 0; k < 8; ++k) {
    EXPECT_TRUE(Signatures[k].Name.EqualsText(CollisionFunctionTexts[Order[k]])) << k;
    // Indices 0, 1, 3 and 4 carry 0x0a and 5 to 7 the GPU-only flags, which leaves index 2 as the
    // one with ProviderFunctionFlags.
    const bool CpuOnly = Order[k] == 0 || Order[k] == 1 || Order[k] == 3 || Order[k] == 4;
    const bool GpuOnly = Order[k] >= 5;
    EXPECT_EQ(Signatures[k].Flags, CpuOnly ? 0x0a : (GpuOnly ? ProviderFunctionFlagsGpuOnly : ProviderFunctionFlags))
        << k;
  }
  EXPECT_EQ(Signatures[2].Outputs.GetCount(), 4);
  EXPECT_EQ(Signatures[0].Inputs.GetCount(), 7);

  ProviderParameterInfo Info;
  Info.Symbol = String(u"_C");
  // Each text is its fixed pieces (headers of 5 characters, helper suffixes
  // of 20 and 23, the bodies at their stated lengths) and its symbol uses.
  struct TextCase {
    CollisionFunction Which;
    bool Written;
    int32_t Functions;
    int32_t FixedCharacters;
    int32_t SymbolUses;
  };
  // The lengths pin the generated text to the character, so any edit to a body needs its number
  // changed here. The three-function case uses the symbol five times: in three definitions and two
  // calls.
  const TextCase Texts[] = {
      {CollisionFunction::QueryCollisionAsync, true, 1, 5 + 318 + 2266, 1},
      {CollisionFunction::GpuCollisionQuery, true, 3,
       (5 + 20 + 2019) + (5 + 23 + 671) + (5 + 82 + 147) + (38 + 23 + 112 + 20 + 136), 5},
      {CollisionFunction::GpuPointQueryWithSurface, true, 1, 5 + 165 + 1134, 1},
      {CollisionFunction::GpuPointQuery, true, 1, 5 + 98 + 289, 1},
      {CollisionFunction::TraceLineSync, false, 0, 0, 0},
      {CollisionFunction::SubmitCollisionQuery, false, 0, 0, 0}};
  for (const TextCase& C : Texts) {
    GeneratedFunction Function;
    Function.DefinitionName = InternedName(CollisionFunctionTexts[int32_t(C.Which)]);
    Function.InstanceName = String(u"Query_4");
    String Text;
    EXPECT_EQ(Provider->WriteFunctionText(Info, Function, 0, Text), C.Written) << int32_t(C.Which);
    const std::u16string Got(Text.GetText());
    int32_t Count = 0;
    // Counts definitions by their return type, so the word "void " may not appear anywhere else in
    // the text.
    for (size_t At = Got.find(u"void "); At != std::u16string::npos; At = Got.find(u"void ", At + 1)) ++Count;
    EXPECT_EQ(Count, C.Functions) << int32_t(C.Which);
    // For QueryCollisionAsync this is 5 + 318 + 2266 = 2589 fixed characters plus one symbol of 7,
    // so 2596. An unwritten function must leave the text empty.
    EXPECT_EQ(int32_t(Got.size()), C.FixedCharacters + C.SymbolUses * 7) << int32_t(C.Which);  // "Query_4"
    if (C.Functions == 3) {
      // The helpers come first, then the function that calls them.
      const size_t A = Got.find(std::u16string(u"void Query_4") + CollisionHelperSuffixA);
      const size_t B = Got.find(std::u16string(u"void Query_4") + CollisionHelperSuffixB);
      const size_t Main = Got.find(u"void Query_4(");
      // Checking Main alone is enough: npos is the largest size_t, so a missing helper makes one
      // of the two order checks below fail.
      ASSERT_NE(Main, std::u16string::npos);
      EXPECT_LT(A, B);
      EXPECT_LT(B, Main);
      // Searching from Main onwards skips the definitions and finds the calls inside the main
      // function.
      EXPECT_NE(Got.find(CollisionHelperSuffixA, Main), std::u16string::npos);
      EXPECT_NE(Got.find(CollisionHelperSuffixB, Main), std::u16string::npos);
    } else if (C.Written) {
      // rfind with position 0 can match only at the start, so this tests that the text begins with
      // the function.
      EXPECT_EQ(Got.rfind(u"void Query_4(", 0), 0u);
    }
  }

  // The class default registers the provider's type when it is made.
  ASSERT_NE(CollisionQueryProvider::StaticClass()->GetDefaultObject(), nullptr);
  VmTypePair Own;
  Own.TypeObject = CollisionQueryProvider::StaticClass();
  Own.TypeKind = VmTypeKindObject;
  bool Found = false;
  for (const VmTypePair& Each : RegisteredTypesGroupA) Found = Found || Each == Own;
  EXPECT_TRUE(Found);
  for (const VmTypePair& Each : RegisteredTypesGroupB) EXPECT_FALSE(Each == Own) << "no object type in group B";
  Provider->MarkForDisposal();
}

}  // namespace

// A new provider takes the host's trace-channel enumeration; both line
// traces' channel pins are of that type (kind 3), and the class default
// registers it beside the class.
TEST(CollisionQueryProvider, TheChannelPinsTakeTheHostsTraceChannelEnumeration) {
  auto* Provider = ConstructObject<CollisionQueryProvider>(GetDefaultObjectOwner());
  ASSERT_NE(Provider->ChannelType, nullptr);
  EXPECT_EQ(Provider->ChannelType, GetTraceChannelEnum());
  EXPECT_EQ(GetTraceChannelEnum()->GetEntryCount(), TraceChannelCount + 1) << "the channels and the automatic entry";
  // Pin types are compared as ReflectedStruct pointers, so the enumeration is first turned into
  // its struct form.
  const ReflectedStruct* Channel = ReflectedEnumType::Get(GetTraceChannelEnum());
  DynArray<VmFunctionSignature> Signatures;
  Provider->GetFunctionSignatures(Signatures);
  ASSERT_EQ(Signatures.GetCount(), 8);
  struct PinCase {
    int32_t Signature;
    int32_t Pin;
  };
  // TraceLineSync: provider, start, end, channel; TraceLineAsync: provider,
  // previous id, start, end, channel.
  for (const PinCase& C : {PinCase{6, 3}, PinCase{7, 4}}) {
    // A vector is one pin but three registers: the channel is pin 3 of TraceLineSync, yet the
    // eighth operand when the body is run.
    const VmVariable& Pin = Signatures[C.Signature].Inputs[C.Pin];
    EXPECT_EQ(Pin.Type, Channel) << "signature " << C.Signature;
  }
  VmTypePair Pair;
  Pair.TypeObject = Channel;
  Pair.TypeKind = VmTypeKindEnum;
  // Called directly, so the checks below do not depend on whether the class default has already
  // been made.
  Provider->RegisterTypes();
  EXPECT_TRUE(RegisteredTypes.Contains(Pair));
  EXPECT_TRUE(RegisteredTypesGroupA.Contains(Pair));
  Provider->MarkForDisposal();
}
