/*
 * Draws small quads, collision shapes and raw records into a RenderBatchCollector and checks what
 * it holds before and after a frame ends. Proxies built from a component take the mesh builder
 * path or the pooled batch path, and both leave entries tagged with a view index. Tests that use
 * the render thread queue work, flush, and then read the results, because the counters and
 * captured values are shared without locks. The remaining tests cover the inputs of drawing:
 * material proxies and their cache serials, visibility rules, selection colours, shader platform
 * lookups and the relevance bit mask.
 */
#include "host/render/scene_drawing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "core/math/matrix_math.h"
#include "core/memory.h"
#include "core/math/transform_math.h"
#include "core/math/vector_math.h"
#include "host/render/render_component.h"
#include "host/render/render_frame.h"
#include "host/tasks/render_handoff.h"
#include "core/math/color_math.h"
#include "host/render/platform_features.h"
#include "host/render/texture.h"
#include "host/world/world.h"

namespace {

// A proxy that draws one quad (two triangles) through either path: the
// shape later users of the stand-in follow.
class QuadTestProxy final : public RenderProxy {
 public:
  // Lays the unit quad out as six unindexed vertices, so the two corners on the diagonal are
  // stored twice. Vertices 0 to 2 form triangle 0 and vertices 3 to 5 form triangle 1, an order
  // DrawWithBatch and the tests rely on.
  explicit QuadTestProxy(const SceneComponent& Owner, const MaterialRenderProxy* InMaterial)
      : RenderProxy(Owner), Material(InMaterial) {
    const Vector3 Corners[6] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (const Vector3& C : Corners) {
      // Value initialisation zeroes the members that are not set here, so no vertex carries
      // indeterminate data.
      DynamicMeshVertex V{};
      V.Position = C;
      Vertices.Add(V);
    }
  }

  // The builder is used as one span: Begin, vertices, triangles, EmitMesh, End. Vertices go in
  // before the triangles because AddTriangle refuses an index whose vertex does not exist yet.
  void DrawWithMeshBuilder(const SceneView& View, int32_t ViewIndex, RenderBatchCollector& Collector) const {
    DynamicMeshBuilder Builder;
    Builder.Begin(View.FeatureLevel);
    Builder.AddVertices(Vertices.GetData(), Vertices.GetCount());
    Builder.ReserveTriangles(Vertices.GetCount() / 3);
    // Writing the bound as I + 2 keeps the unsigned arithmetic from wrapping on an empty array:
    // with no vertices, 2 < 0 is false and nothing is added. Six vertices give I = 0 and I = 3.
    for (uint32_t I = 0; I + 2 < uint32_t(Vertices.GetCount()); I += 3) Builder.AddTriangle(I, I + 1, I + 2);
    // The range starts at index 0 and ends with the triangle count, here 6 / 3 = 2. The final -1
    // is the hit proxy id, meaning none is given.
    Builder.EmitMesh(LocalToWorld, Material, GetDepthPriorityGroup(View), DynamicMeshSettings(),
                     {0, 0, 0, uint32_t(Vertices.GetCount() / 3)}, ViewIndex, Collector, -1);
    Builder.End();
  }

  // Fills a record taken from the collector's own pool instead of a local one, since the collected
  // batch is read after this method returns. The record is good until the pool is reset at the
  // frame's end.
  void DrawWithBatch(const SceneView& View, int32_t ViewIndex, RenderBatchCollector& Collector) const {
    RenderBatchPool& Pool = Collector.GetBatchPool();
    RenderBatch& Batch = Pool.Get(Pool.TakeBatches(1));
    Batch.Material = Material;
    // The group is ORed in, not assigned, so the other constructed flags survive. That gives the
    // right group as long as the priority bits of a fresh record are zero.
    Batch.Flags |= uint32_t(GetDepthPriorityGroup(View)) << RenderBatchFlag::DepthPriorityShift;
    RenderBatchElement& Element = Batch.Elements[0];
    Element.FirstIndex = 0;
    Element.TriangleCount = uint32_t(Vertices.GetCount() / 3);
    // The index is inclusive: six vertices give 5. The subtraction needs at least one vertex,
    // which the constructor provides.
    Element.MaxVertexIndex = uint32_t(Vertices.GetCount() - 1);
    Collector.AddBatch(ViewIndex, Batch);
  }

  // Three consecutive entries make one triangle, in local space. Public so that tests can compare
  // the recorded geometry with its source.
  DynArray<DynamicMeshVertex> Vertices;
  // Borrowed and may be null; the proxy does not delete it.
  const MaterialRenderProxy* Material;
};

// Counts CountedFrameResource objects now alive. It is a plain integer that the render thread may
// also change, so a test reads it after FlushRenderCommands, not while work is queued.
int32_t LiveFrameResources = 0;
struct CountedFrameResource final : OneFrameResource {
  CountedFrameResource() { ++LiveFrameResources; }
  ~CountedFrameResource() override { --LiveFrameResources; }
};

}  // namespace

// The render base tears down its proxy (on the render side, behind earlier
// render work) before its physics state.
class TeardownTestComponent : public RenderComponentBase {
  DECLARE_REFLECTED_CLASS(TeardownTestComponent, RenderComponentBase)

 public:
  TeardownTestComponent() = default;
  // Hands a heap object to the render base, which destroys it during teardown. A null material
  // will do because this proxy is not drawn.
  RenderProxy* CreateRenderProxy() override { return new QuadTestProxy(*this, nullptr); }
  // Samples the proxy pointer at the moment the physics state goes. If the order were reversed the
  // pointer would still be set and the flag would stay false.
  void DestroyPhysicsState() override { ProxyGoneFirst = GetRenderProxy() == nullptr; }
  bool ProxyGoneFirst = false;
};

DEFINE_REFLECTED_CLASS(TeardownTestComponent, u"/Script/SceneDrawingTests", 0)

namespace {

class SceneDrawingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Gives the test proxies a component to be built from; the fixture creates no render state for
    // it.
    Owner = ConstructObject<RenderComponentBase>(GetDefaultObjectOwner());
    // The counter is global and outlives each fixture, so a count left by an earlier test would
    // spoil the next one.
    LiveFrameResources = 0;
  }
  // Runs even when an ASSERT leaves the test body early, so a started render thread does not carry
  // over into the next test. Tests that started no thread, or already stopped it, come through
  // here as well.
  void TearDown() override { StopRenderThread(); }
  RenderComponentBase* Owner = nullptr;
};

TEST_F(SceneDrawingTest, PoolHandsOutConstructedRecordsInChunksOf102) {
  RenderBatchPool Pool;
  // The return value is the index of the first record taken. A zero or negative count takes
  // nothing and returns the next free index, which makes TakeBatches(0) a way to read the
  // position.
  EXPECT_EQ(Pool.TakeBatches(0), 0);
  EXPECT_EQ(Pool.TakeBatches(-3), 0);
  EXPECT_EQ(Pool.GetChunkCount(), 0) << "nothing handed out, nothing allocated";

  EXPECT_EQ(Pool.TakeBatches(102), 0);
  EXPECT_EQ(Pool.GetChunkCount(), 1);
  EXPECT_EQ(Pool.TakeBatches(1), 102);  // the 103rd record opens a second chunk
  ASSERT_EQ(Pool.GetChunkCount(), 2);
  // An index splits into chunk and slot by 102: record 102 is chunk 1, slot 0, and record 101 is
  // chunk 0, slot 101.
  EXPECT_EQ(&Pool.Get(102), &Pool.GetChunk(1)[0]);
  EXPECT_EQ(&Pool.Get(101), &Pool.GetChunk(0)[101]);
  EXPECT_EQ(Pool.TakeBatches(0), 103);

  const RenderBatch& Batch = Pool.Get(102);
  EXPECT_EQ(Batch.Elements.GetCount(), 1);
  EXPECT_EQ(Batch.Factory, nullptr);
  EXPECT_EQ(Batch.Material, nullptr);
  EXPECT_EQ(Batch.LodIndex, -1);
  // The comparison is masked because Construct sets just the bits inside ConstructMask; the case
  // with all bits set below shows that the rest are left as they were.
  EXPECT_EQ(Batch.Flags & RenderBatchFlag::ConstructMask, RenderBatchFlag::ConstructBits);
  EXPECT_EQ(Batch.SortKey, 0xffff0000u);
  const RenderBatchElement& Element = Batch.Elements[0];
  EXPECT_EQ(Element.InstanceCount, 1);
  EXPECT_EQ(Element.UserIndex, -1);
  EXPECT_EQ(Element.FirstInstance, 0);
  EXPECT_EQ(Element.InstanceWeight, 1.0f);
  // The test covers the low 27 bits of this word and the low 11 of the next, and makes no demand
  // on the bits above them.
  EXPECT_EQ(Element.PackedRange & ((1u << 27) - 1), 0u);
  EXPECT_EQ(Element.PackedMode & ((1u << 11) - 1), 0u);
  EXPECT_EQ(Element.TriangleCount, 0u);

  // Construct keeps the flag bits outside its mask.
  RenderBatch Reused;
  Reused.Flags = 0xffffffffu;
  // Two added elements guarantee more than one in the array, so the count of 1 afterwards shows
  // that Construct drops the surplus.
  Reused.Elements.AddDefaulted();
  Reused.Elements.AddDefaulted();
  RenderBatch::Construct(Reused);
  EXPECT_EQ(Reused.Flags, (0xffffffffu & ~RenderBatchFlag::ConstructMask) | RenderBatchFlag::ConstructBits);
  EXPECT_EQ(Reused.Elements.GetCount(), 1);
}

// Draws one proxy through both paths and compares the two recordings with each other, so a change
// to either path alone shows up here.
TEST_F(SceneDrawingTest, BothPathsRecordTheSameTrianglesAndMaterial) {
  Material* Mat = ConstructObject<Material>(GetDefaultObjectOwner());
  QuadTestProxy Proxy(*Owner, Mat->GetRenderProxy());
  // A translation of 10 along x lands in the fourth matrix row, which is why M[3][0] is read
  // below.
  Proxy.LocalToWorld = TransformToMatrix(MakeTransform({0, 0, 0, 1}, {10, 0, 0}, {1, 1, 1}));
  // The depth group sits in the upper four bits of the byte: 3 << 4 is 0x30 and reads back as
  // group 3. The owner bit stays clear, so the view's owner plays no part.
  Proxy.EditSettings().PriorityByte = 3u << 4;
  SceneView View;
  RenderBatchCollector Collector;

  Proxy.DrawWithMeshBuilder(View, 2, Collector);
  ASSERT_EQ(Collector.GetMeshes().GetCount(), 1);
  // This reference stays usable during the second draw because DrawWithBatch adds to the batch
  // list and leaves the mesh list alone.
  const CollectedMesh& Mesh = Collector.GetMeshes()[0];
  EXPECT_EQ(Mesh.ViewIndex, 2);
  EXPECT_EQ(Mesh.Material, Mat->GetRenderProxy());
  EXPECT_EQ(Mesh.DepthPriorityGroup, 3);
  EXPECT_EQ(Mesh.LocalToWorld.M[3][0], 10.0f);
  ASSERT_EQ(Mesh.Range.TriangleCount, 2u);
  // The builder's copy went to the frame's resources: the proxy may change
  // its vertices while the frame is drawn.
  EXPECT_EQ(Collector.GetOneFrameResources().GetCount(), 1);

  Proxy.DrawWithBatch(View, 2, Collector);
  ASSERT_EQ(Collector.GetBatches().GetCount(), 1);
  const CollectedBatch& Batch = Collector.GetBatches()[0];
  EXPECT_EQ(Batch.ViewIndex, 2);
  EXPECT_EQ(Batch.Batch->Material, Mesh.Material);
  EXPECT_EQ((Batch.Batch->Flags & RenderBatchFlag::DepthPriorityMask) >> RenderBatchFlag::DepthPriorityShift, 3u);
  const RenderBatchElement& Element = Batch.Batch->Elements[0];
  ASSERT_EQ(Element.TriangleCount, Mesh.Range.TriangleCount);
  // The batch has no index list in use, so its corner is found at FirstIndex + 3 * T + C; the last
  // one is 0 + 3 + 2 = 5. The positions match the proxy's own vertices despite the translation by
  // 10, so GetTriangle returns local, untransformed corners.
  for (int32_t T = 0; T < 2; ++T) {
    Vector3 Corners[3];
    Mesh.GetTriangle(T, Corners);
    for (int32_t C = 0; C < 3; ++C) EXPECT_EQ(Corners[C], Proxy.Vertices[int32_t(Element.FirstIndex) + 3 * T + C].Position);
  }
}

TEST_F(SceneDrawingTest, MeshBuilderRefusesBadTrianglesAndCutsRanges) {
  QuadTestProxy Proxy(*Owner, nullptr);
  RenderBatchCollector Collector;
  DynamicMeshBuilder Builder;
  Builder.Begin(0);
  // AddVertices returns the index of the first vertex it added, so the two calls give 0 and 3 and
  // triangles can be numbered from there.
  EXPECT_EQ(Builder.AddVertices(Proxy.Vertices.GetData(), 3), 0);
  EXPECT_EQ(Builder.AddVertices(Proxy.Vertices.GetData() + 3, 3), 3);
  Builder.AddTriangle(0, 1, 2);
  Builder.AddTriangle(3, 4, 6);  // vertex 6 does not exist
  Builder.AddTriangle(3, 4, 5);
  const Matrix44 Identity = DefaultMatrix;
  // Two triangles were accepted, which makes six indices. Starting at index 3 leaves 6 - 3 = 3 of
  // them, so the request for 9 triangles is cut to 1.
  Builder.EmitMesh(Identity, nullptr, 0, {}, {3, 0, 5, 9}, 0, Collector, 7);  // asks for 9 from triangle 1
  // Index 6 is the end of the list, so nothing is left to draw. The mesh is still recorded, with a
  // triangle count of 0, and a reader of the list must accept empty ranges.
  Builder.EmitMesh(Identity, nullptr, 0, {}, {6, 0, 5, 1}, 0, Collector, -1);  // past the end
  Builder.End();
  ASSERT_EQ(Collector.GetMeshes().GetCount(), 2);
  EXPECT_EQ(Collector.GetMeshes()[0].Range.TriangleCount, 1u);
  EXPECT_EQ(Collector.GetMeshes()[0].HitProxyId, 7);
  uint32_t Indices[3];
  // Triangle 0 of the mesh is counted from the range's start, so it is the builder's second
  // accepted triangle, 3, 4, 5.
  Collector.GetMeshes()[0].GetTriangleIndices(0, Indices);
  EXPECT_EQ(Indices[2], 5u);
  EXPECT_EQ(Collector.GetMeshes()[1].Range.TriangleCount, 0u);
  // One span, one copy of its geometry, shared by both draws.
  EXPECT_EQ(Collector.GetMeshes()[0].Data, Collector.GetMeshes()[1].Data);
  EXPECT_EQ(Collector.GetOneFrameResources().GetCount(), 1);
}

TEST_F(SceneDrawingTest, FrameEndFreesResourcesInline) {
  RenderBatchCollector Collector;
  // Covers both ways in: the collector makes the first object itself and takes over a heap object
  // in the second. Either way the frame's end destroys it, so the caller must not delete it.
  Collector.AllocateOneFrameResource<CountedFrameResource>();
  Collector.AddOneFrameResource(new CountedFrameResource);
  Collector.GetBatchPool().TakeBatches(5);
  Collector.AddBatch(0, Collector.GetBatchPool().Get(0));
  ASSERT_EQ(LiveFrameResources, 2);
  const int32_t Before = Collector.GetFramesEnded();
  // No collector is passed, yet this one's frame ends: a live collector is reached through the
  // frame-end call itself. The batch list and the pool must be emptied together, since a collected
  // batch refers to a pool record.
  RenderFrameEnd();  // inline: no render thread
  EXPECT_EQ(LiveFrameResources, 0);
  EXPECT_EQ(Collector.GetFramesEnded(), Before + 1);
  EXPECT_TRUE(Collector.GetBatches().IsEmpty());
  EXPECT_EQ(Collector.GetBatchPool().GetChunkCount(), 0);
  // The index is back at 0, so the next frame numbers its records from the start.
  EXPECT_EQ(Collector.GetBatchPool().TakeBatches(0), 0);
}

TEST_F(SceneDrawingTest, FrameEndFreesResourcesOnTheRenderThread) {
  RenderBatchCollector Collector;
  ASSERT_TRUE(StartRenderThread());
  // Queued work receives a single untyped pointer, so everything it needs is bundled here. The
  // object lives on this test's stack and must outlast the queued work, which the flush ensures.
  struct Work {
    RenderBatchCollector* Collector;
    std::atomic<bool> OnRenderThread{false};
  } State{&Collector};
  RunOnRenderSide(
      [](void* Argument) {
        auto* S = static_cast<Work*>(Argument);
        S->Collector->AllocateOneFrameResource<CountedFrameResource>();
        S->OnRenderThread = IsRenderThreadCurrent();
      },
      &State);
  // Waits until the queued work has run. Without it, the checks below would race with the render
  // thread.
  FlushRenderCommands();
  EXPECT_TRUE(State.OnRenderThread.load());
  EXPECT_EQ(LiveFrameResources, 1) << "kept until the frame ends";
  RunOnRenderSide([](void*) { RenderFrameEnd(); }, nullptr);
  FlushRenderCommands();
  EXPECT_EQ(LiveFrameResources, 0);
  // Stopped here and not left to TearDown, because the collector is a local that is destroyed
  // before TearDown runs.
  StopRenderThread();
}

// A frame record that notes the order of destruction.
std::vector<int32_t> DestroyedFrameRecords;
// Lives in scratch memory, so the frame's end runs its destructor but must not delete it as a heap
// object.
struct NumberedFrameRecord final : FrameRecord {
  explicit NumberedFrameRecord(int32_t InNumber) : Number(InNumber) {}
  ~NumberedFrameRecord() override { DestroyedFrameRecords.push_back(Number); }
  int32_t Number;
};

// Takes raw scratch, builds the record in it and then registers it. Registration comes last
// because the frame's end destroys each registered record, which must be a complete object by
// then. If no memory is given, nothing is registered and the result is null.
NumberedFrameRecord* MakeFrameRecord(RenderBatchCollector& Collector, int32_t Number) {
  void* Memory = Collector.AllocateFrameScratch(sizeof(NumberedFrameRecord));
  if (!Memory) return nullptr;
  auto* Record = new (Memory) NumberedFrameRecord(Number);
  Collector.AddFrameRecord(Record);
  return Record;
}

TEST_F(SceneDrawingTest, FrameScratchRecordsGoLastFirstAndTheStackServesTheNextFrame) {
  RenderBatchCollector Collector;
  MemoryStack& Stack = MemoryStack::Get();
  // The mark counts below are absolute, so a mark left on this thread by an earlier test would
  // shift them.
  ASSERT_EQ(Stack.GetNumMarks(), 0);
  DestroyedFrameRecords.clear();
  NumberedFrameRecord* First = MakeFrameRecord(Collector, 1);
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(First) % 16, 0u);
  MakeFrameRecord(Collector, 2);
  MakeFrameRecord(Collector, 3);
  EXPECT_EQ(Collector.GetFrameScratchThreadCount(), 1);
  EXPECT_EQ(Stack.GetNumMarks(), 1) << "one mark for the frame on this thread";
  EXPECT_EQ(Collector.GetFrameRecords().GetCount(), 3);
  RenderFrameEnd();
  EXPECT_EQ(DestroyedFrameRecords, (std::vector<int32_t>{3, 2, 1}));
  EXPECT_TRUE(Collector.GetFrameRecords().IsEmpty());
  EXPECT_EQ(Stack.GetNumMarks(), 0);
  EXPECT_EQ(Collector.GetFrameScratchThreadCount(), 0);
  // The frame's end popped the stack to where it stood before record 1, so an equal request gets
  // the same address.
  EXPECT_EQ(MakeFrameRecord(Collector, 4), First) << "the next frame reuses the stack's memory";
  // Destroys record 4 and releases the new frame's mark, leaving the stack clear for later tests
  // on this thread.
  Collector.EndFrame();
}

// Scratch asked for inside a scope with a mark of its own outlives that
// scope: it does not come from the stack above the scope's mark.
TEST_F(SceneDrawingTest, FrameScratchInsideAnOwnMarkOutlivesTheMark) {
  RenderBatchCollector Collector;
  MemoryStack& Stack = MemoryStack::Get();
  DestroyedFrameRecords.clear();
  NumberedFrameRecord* Before = MakeFrameRecord(Collector, 1);  // the frame's mark, at the base
  NumberedFrameRecord* Inside = nullptr;
  {
    // Stack memory taken after this mark is given back when the block closes, while the record
    // made inside must last until the frame's end.
    MemoryMark Scope;
    Inside = MakeFrameRecord(Collector, 2);
    ASSERT_NE(Inside, nullptr);
  }
  {
    MemoryMark Other;
    // Covers the area just above the frame's mark with zeros. A record placed there would now read
    // 0 and not 2.
    std::memset(Stack.Allocate(4096, 1), 0, 4096);  // would overwrite memory lent from above the scope
  }
  EXPECT_EQ(Inside->Number, 2);
  EXPECT_EQ(Before->Number, 1);
  EXPECT_EQ(Stack.GetNumMarks(), 1);
  Collector.EndFrame();
  // Order follows registration, not where the memory came from: record 2 goes first although it
  // lies outside the stack region of record 1.
  EXPECT_EQ(DestroyedFrameRecords, (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(Stack.GetNumMarks(), 0);
}

// The render thread draws; the frame ends on another thread: the render
// thread's mark is released there and popped by the render thread at its
// next use of its stack.
TEST_F(SceneDrawingTest, FrameScratchOfTheRenderThreadIsPoppedThereAfterTheFrameEnds) {
  RenderBatchCollector Collector;
  DestroyedFrameRecords.clear();
  ASSERT_TRUE(StartRenderThread());
  // The counts start at -1, a value no mark count has, so a command that did not run cannot pass
  // for a result.
  struct Seen {
    RenderBatchCollector* Collector;
    NumberedFrameRecord* Record = nullptr;
    int32_t MarksWhileDrawing = -1;
    int32_t MarksBeforeUse = -1;
    int32_t MarksInNewMark = -1;
  } S{&Collector};
  RunOnRenderSide(
      [](void* Argument) {
        auto& State = *static_cast<Seen*>(Argument);
        State.Record = MakeFrameRecord(*State.Collector, 7);
        State.MarksWhileDrawing = MemoryStack::Get().GetNumMarks();
      },
      &S);
  // After this the render thread has finished with the collector, so the frame can be ended from
  // here without both threads using it at once.
  FlushRenderCommands();
  ASSERT_NE(S.Record, nullptr);
  EXPECT_EQ(S.Record->Number, 7);
  Collector.EndFrame();  // on this thread
  EXPECT_EQ(DestroyedFrameRecords, (std::vector<int32_t>{7}));
  RunOnRenderSide(
      [](void* Argument) {
        auto& State = *static_cast<Seen*>(Argument);
        State.MarksBeforeUse = MemoryStack::Get().GetNumMarks();
        MemoryMark Next;
        // One mark and not two: the released mark was popped and Next took its place. Had it been
        // kept, the count here would be 2.
        State.MarksInNewMark = MemoryStack::Get().GetNumMarks();
      },
      &S);
  FlushRenderCommands();
  StopRenderThread();
  EXPECT_EQ(S.MarksWhileDrawing, 1);
  EXPECT_EQ(S.MarksBeforeUse, 1) << "released elsewhere, not yet popped";
  EXPECT_EQ(S.MarksInNewMark, 1) << "opening a mark popped the released one first";
}

// The drawing thread ends before the frame does: its records stay valid
// until the frame's end destroys them.
TEST_F(SceneDrawingTest, FrameScratchOfAnEndedThreadLivesUntilTheFrameEnds) {
  RenderBatchCollector Collector;
  DestroyedFrameRecords.clear();
  NumberedFrameRecord* Record = nullptr;
  // The join finishes the thread, including its thread-local cleanup, before the record is read.
  // It also makes the write to Record visible here.
  std::thread([&] { Record = MakeFrameRecord(Collector, 9); }).join();
  ASSERT_NE(Record, nullptr);
  EXPECT_EQ(Record->Number, 9);
  Collector.EndFrame();
  EXPECT_EQ(DestroyedFrameRecords, (std::vector<int32_t>{9}));
}

TEST_F(SceneDrawingTest, RemovedFrameEndListenersAreNotCalled) {
  // Static so that the lambda can use it without a capture, which it needs in order to convert to
  // a plain function pointer. It is reset below because it keeps its value if the test is repeated
  // in one process.
  static int32_t Calls = 0;
  Calls = 0;
  auto Listener = [](void* Argument) { Calls += *static_cast<int32_t*>(Argument); };
  int32_t One = 1, Ten = 10;
  // One function registered with two arguments counts as two listeners, so one frame end adds 1 +
  // 10 = 11.
  AddRenderFrameEndListener(Listener, &One);
  AddRenderFrameEndListener(Listener, &Ten);
  RenderFrameEnd();
  EXPECT_EQ(Calls, 11);
  // Removal matches function and argument together. The other registration stays and the next
  // frame end gives 11 + 10 = 21.
  RemoveRenderFrameEndListener(Listener, &One);
  RenderFrameEnd();
  EXPECT_EQ(Calls, 21);
  // The listeners hold pointers to locals, so both must be gone before this test returns.
  RemoveRenderFrameEndListener(Listener, &Ten);
  RenderFrameEnd();
  EXPECT_EQ(Calls, 21);
}

TEST_F(SceneDrawingTest, MaterialProxiesCarryUniqueCacheSerials) {
  Material* Mat = ConstructObject<Material>(GetDefaultObjectOwner());
  MaterialRenderProxy* Proxy = Mat->GetRenderProxy();
  MaterialRenderProxy Other;
  EXPECT_NE(Proxy->GetCacheSerial(), Other.GetCacheSerial());
  const int32_t Before = Proxy->GetCacheSerial();
  // Invalidation gives the proxy a new serial that also differs from those of other proxies, so a
  // cache keyed by serial cannot mistake one state or proxy for another.
  Proxy->InvalidateCache(1);
  EXPECT_NE(Proxy->GetCacheSerial(), Before);
  EXPECT_NE(Proxy->GetCacheSerial(), Other.GetCacheSerial());
  EXPECT_EQ(Proxy->GetLastInvalidationReason(), 1);

  // A parameter change is a change the renderer must see.
  const int32_t BeforeParameter = Proxy->GetCacheSerial();
  const InternedName Roughness(u"Roughness");
  Mat->SetScalarParameter(Roughness, 0.25f);
  EXPECT_NE(Proxy->GetCacheSerial(), BeforeParameter);

  float Scalar = 0;
  // Parameter names match without regard to case: the value set as Roughness is found as
  // ROUGHNESS.
  EXPECT_TRUE(Proxy->GetScalarValue(MakeParameterInfo(InternedName(u"ROUGHNESS")), &Scalar, {}));
  EXPECT_EQ(Scalar, 0.25f);
  // A null output is acceptable here because the lookup fails and has nothing to write.
  EXPECT_FALSE(Proxy->GetVectorValue(MakeParameterInfo(Roughness), nullptr, {})) << "a scalar is not a colour";
  // Starts as a non-null object, so the null seen after the successful lookup must have been
  // written by it.
  const ReflectedObject* Texture = Mat;
  EXPECT_FALSE(Proxy->GetTextureValue(MakeParameterInfo(Roughness), &Texture, {}));
  Mat->SetTextureParameter(InternedName(u"Base"), nullptr);
  // A parameter set to null still counts as present. The return value tells whether the name was
  // found, the output what it holds.
  EXPECT_TRUE(Proxy->GetTextureValue(MakeParameterInfo(InternedName(u"Base")), &Texture, {}));
  EXPECT_EQ(Texture, nullptr);
  EXPECT_EQ(Proxy->GetMaterial(0), Mat);
  EXPECT_EQ(Proxy->GetFallback(0), Proxy);
  // The base answers nothing.
  EXPECT_EQ(Other.GetMaterial(0), nullptr);
  EXPECT_FALSE(Other.GetScalarValue(MakeParameterInfo(Roughness), &Scalar, {}));
}

TEST_F(SceneDrawingTest, WrappingProxiesPassEveryQueryToTheirParent) {
  Material* Mat = ConstructObject<Material>(GetDefaultObjectOwner());
  const InternedName Tint(u"Tint"), Gloss(u"Gloss"), Base(u"Base");
  Mat->SetVectorParameter(Tint, {0.5f, 0.25f, 0.0f, 1.0f});
  Mat->SetScalarParameter(Gloss, 3.0f);
  // The material stands in for a texture: the parameter holds an object pointer and the test
  // compares identity alone.
  Mat->SetTextureParameter(Base, Mat);
  WrappingMaterialProxy Wrapped(Mat->GetRenderProxy());
  LinearColor Colour;
  float Scalar = 0;
  const ReflectedObject* Texture = nullptr;
  EXPECT_EQ(Wrapped.GetMaterial(0), Mat);
  EXPECT_EQ(Wrapped.GetFallback(0), Mat->GetRenderProxy());
  ASSERT_TRUE(Wrapped.GetVectorValue(MakeParameterInfo(Tint), &Colour, {}));
  EXPECT_EQ(Colour.G, 0.25f);
  ASSERT_TRUE(Wrapped.GetScalarValue(MakeParameterInfo(Gloss), &Scalar, {}));
  EXPECT_EQ(Scalar, 3.0f);
  ASSERT_TRUE(Wrapped.GetTextureValue(MakeParameterInfo(Base), &Texture, {}));
  EXPECT_EQ(Texture, Mat);
  // The name exists, but as a vector, and the wrapper passes on the parent's refusal without
  // converting.
  EXPECT_FALSE(Wrapped.GetScalarValue(MakeParameterInfo(Tint), &Scalar, {}));
  EXPECT_NE(Wrapped.GetCacheSerial(), Mat->GetRenderProxy()->GetCacheSerial()) << "a serial of its own";

  // Without a parent: nothing, and its own fallback.
  WrappingMaterialProxy Alone(nullptr);
  EXPECT_EQ(Alone.GetMaterial(0), nullptr);
  EXPECT_EQ(Alone.GetFallback(0), &Alone);
  EXPECT_FALSE(Alone.GetVectorValue(MakeParameterInfo(Tint), &Colour, {}));
  EXPECT_FALSE(Alone.GetScalarValue(MakeParameterInfo(Gloss), &Scalar, {}));
  EXPECT_FALSE(Alone.GetTextureValue(MakeParameterInfo(Base), &Texture, {}));
}

TEST_F(SceneDrawingTest, HashedNamesIgnoreCaseButNotNumbers) {
  uint64_t A = 0, B = 0, C = 0;
  InternedName Numbered(u"Texture");
  // The number is kept apart from the text, so this name differs from the plain one in that field
  // alone and must still hash differently.
  Numbered.Number = 2;
  MakeHashedName(A, InternedName(u"Texture"));
  MakeHashedName(B, InternedName(u"tEXTURE"));
  MakeHashedName(C, Numbered);
  EXPECT_EQ(A, B);
  EXPECT_NE(A, C);
}

TEST_F(SceneDrawingTest, DefaultMaterialsAndComponentRelevance) {
  Material* Surface = GetDefaultMaterial(0);
  ASSERT_NE(Surface, nullptr);
  EXPECT_EQ(GetDefaultMaterial(0), Surface);
  // A domain outside the valid range, at either end, falls back to the default of domain 0.
  EXPECT_EQ(GetDefaultMaterial(MaterialDomainCount), Surface);
  EXPECT_EQ(GetDefaultMaterial(-1), Surface);
  EXPECT_NE(GetDefaultMaterial(1), Surface);
  EXPECT_EQ(GetDefaultMaterial(1)->Domain, 1);

  Material* Glass = ConstructObject<Material>(GetDefaultObjectOwner());
  Glass->Relevance.Bits = MaterialRelevance::Translucent;
  Owner->SetMaterial(0, Glass);
  Owner->SetMaterial(2, ConstructObject<Texture2D>(GetDefaultObjectOwner()));
  // Slot 1 is empty and slot 2 holds no material: both draw the default.
  EXPECT_EQ(Owner->GetMaterialRelevance(0).Bits, MaterialRelevance::Translucent | Surface->Relevance.Bits);
  ViewRelevance Relevance;
  Owner->GetMaterialRelevance(0).ApplyToViewRelevance(Relevance);
  EXPECT_EQ(Relevance.Materials.Bits, MaterialRelevance::Translucent | MaterialRelevance::Opaque);
}

// One row of the visibility table: the component's settings, then the view's state, then the
// expected answer. Rows are filled by position, so the order of these fields must match the table.
struct ShownCase {
  const char* Name;
  bool Visible, OwnerOnlySee, OwnerNoSee, Editor, ViewIsOwned, ViewShowsEditor, Hidden;
  bool Shown;
};

TEST_F(SceneDrawingTest, ProxiesAreShownByOwnerRulesAndViewMasks) {
  const ShownCase Cases[] = {
      {"plain", true, false, false, false, false, false, false, true},
      {"invisible", false, false, false, false, false, false, false, false},
      {"owner only, other view", true, true, false, false, false, false, false, false},
      {"owner only, own view", true, true, false, false, true, false, false, true},
      {"owner no see, own view", true, false, true, false, true, false, false, false},
      {"owner no see, other view", true, false, true, false, false, false, false, true},
      {"editor object, game view", true, false, false, true, false, false, false, false},
      {"editor object, editor view", true, false, false, true, false, true, false, true},
      {"hidden by the view", true, false, false, false, false, false, true, false},
  };
  PlaceableObject* Entity = ConstructObject<PlaceableObject>(GetDefaultObjectOwner());
  auto* Component = ConstructObject<RenderComponentBase>(Entity);
  Entity->SetRootComponent(Component);
  for (const ShownCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Component->SetVisibility(Case.Visible);
    Component->ProxySettings.OwnerOnlySee = Case.OwnerOnlySee;
    Component->ProxySettings.OwnerNoSee = Case.OwnerNoSee;
    Component->ProxySettings.Editor = Case.Editor;
    // Built inside the loop, after the component's settings are written, so each case tests a
    // proxy made from its own settings.
    QuadTestProxy Proxy(*Component, nullptr);
    SceneView View;
    // Ownership is decided by comparing the view's owner with the entity that holds the component;
    // null stands for a view that belongs to nobody.
    View.Owner = Case.ViewIsOwned ? Entity : nullptr;
    View.ShowFlags.Set(ViewShowFlag::Editor, Case.ViewShowsEditor);
    if (Case.Hidden) View.HiddenProxies.Add(&Proxy);
    EXPECT_EQ(Proxy.IsShownInView(View), Case.Shown);
  }
}

TEST_F(SceneDrawingTest, ViewFlagsAndDepthGroups) {
  PlaceableObject* Entity = ConstructObject<PlaceableObject>(GetDefaultObjectOwner());
  auto* Component = ConstructObject<RenderComponentBase>(Entity);
  Entity->SetRootComponent(Component);
  Component->ProxySettings.ShowFlag = ViewShowFlag::Collision;
  // The upper four bits hold group 5 and the low bit pattern switches on the separate group for
  // the owner, set to 2 below.
  Component->ProxySettings.PriorityByte = uint8_t((5u << 4) | ProxyPriorityUseOwnerGroup);
  Component->ProxySettings.OwnerDepthPriorityGroup = 2;
  QuadTestProxy Proxy(*Component, nullptr);
  SceneView View;
  EXPECT_FALSE(Proxy.IsShownInView(View)) << "the view does not show the proxy's kind";
  View.ShowFlags.Set(ViewShowFlag::Collision, true);
  EXPECT_TRUE(Proxy.IsShownInView(View));
  // QueryViewFlag needs the view to show shadows and the proxy to cast them; the next steps take
  // away one condition at a time.
  EXPECT_TRUE(Proxy.QueryViewFlag(View));
  View.ShowFlags.Set(ViewShowFlag::Shadows, false);
  EXPECT_FALSE(Proxy.QueryViewFlag(View)) << "the view shows no shadows";
  View.ShowFlags.Set(ViewShowFlag::Shadows, true);
  Proxy.EditSettings().CastShadow = false;
  EXPECT_FALSE(Proxy.QueryViewFlag(View)) << "the proxy casts none";
  View.ShowFlags.Set(127, true);
  EXPECT_TRUE(View.ShowFlags.Test(127));
  EXPECT_FALSE(View.ShowFlags.Test(128)) << "outside the 128 bits";

  EXPECT_EQ(Proxy.GetDepthPriorityGroup(View), 5) << "a view of nobody's";
  View.Owner = Entity;
  EXPECT_EQ(Proxy.GetDepthPriorityGroup(View), 2) << "the owner's view";
  Proxy.EditSettings().PriorityByte = 5u << 4;
  EXPECT_EQ(Proxy.GetDepthPriorityGroup(View), 5) << "without the owner bit";
}

TEST_F(SceneDrawingTest, CollisionElementsDrawAsLinesOrMeshes) {
  CollisionElementSet Set;
  CollisionBoxElement Box;
  // Extents are full edge lengths, so a box of 2 by 4 by 6 reaches 1, 2 and 3 from its centre.
  Box.Extent[0] = 2;
  Box.Extent[1] = 4;
  Box.Extent[2] = 6;
  Set.Boxes.Add(Box);
  const Transform Moved = MakeTransform({0, 0, 0, 1}, {100, 0, 0}, {1, 1, 1});
  RenderBatchCollector Collector;
  // A box in line mode gives its 12 edges, each tagged with view 4. No material is needed for
  // lines.
  Set.DrawElements(Moved, {255, 0, 0, 255}, nullptr, false, false, false, 4, Collector);
  ASSERT_EQ(Collector.GetLines().GetCount(), 12);
  for (const CollectedLine& Line : Collector.GetLines()) {
    EXPECT_EQ(Line.ViewIndex, 4);
    EXPECT_EQ(Line.Color.R, 255);
    EXPECT_EQ(std::fabs(Line.Start.x - 100.0f), 1.0f);  // the box's half size, moved
    const float Length = std::sqrt(LengthSquared(Line.End - Line.Start));
    EXPECT_TRUE(Length == 2.0f || Length == 4.0f || Length == 6.0f) << Length;
  }
  EXPECT_TRUE(Collector.GetMeshes().IsEmpty());

  // Clears the lines, so the checks that follow see just the next draw.
  Collector.EndFrame();
  MaterialRenderProxy Solid;
  Set.DrawElements(Moved, {0, 255, 0, 255}, &Solid, false, true, true, 1, Collector);
  EXPECT_TRUE(Collector.GetLines().IsEmpty());
  ASSERT_EQ(Collector.GetMeshes().GetCount(), 1);
  EXPECT_EQ(Collector.GetMeshes()[0].Material, &Solid);
  // Six faces of two triangles each.
  EXPECT_EQ(Collector.GetMeshes()[0].Range.TriangleCount, 12u);
  EXPECT_EQ(Collector.GetMeshes()[0].Settings.HasStateFlag, 1);

  // A sphere as three circles; a tetrahedron hull by its six edges.
  CollisionElementSet Round;
  Round.Spheres.Add({{0, 0, 0}, 3.0f});
  ConvexHullShape Hull;
  for (const Vector3& P : {Vector3{0, 0, 0}, Vector3{1, 0, 0}, Vector3{0, 1, 0}, Vector3{0, 0, 1}}) Hull.Vertices.Add(P);
  Round.Convexes.Add(Hull);
  Collector.EndFrame();
  Round.DrawElements(IdentityTransform, {0, 0, 255, 255}, nullptr, true, false, false, 0, Collector);
  // Each circle has 16 segments, so the sphere gives 48 lines and the hull's edges bring the total
  // to 54.
  EXPECT_EQ(Collector.GetLines().GetCount(), 3 * 16 + 6);
  Collector.EndFrame();
  Round.DrawElements(IdentityTransform, {0, 0, 255, 255}, nullptr, true, true, false, 0, Collector);
  // One mesh for the sphere, then one for the hull with its four faces. With no material passed,
  // solid drawing uses the default surface material.
  ASSERT_EQ(Collector.GetMeshes().GetCount(), 2);
  EXPECT_EQ(Collector.GetMeshes()[1].Range.TriangleCount, 4u);
  EXPECT_EQ(Collector.GetMeshes()[1].Material, GetDefaultMaterial(0)->GetRenderProxy());
}

TEST_F(SceneDrawingTest, CollisionBoxBoundsFollowTheTransform) {
  CollisionElementSet Set;
  // An empty set has no bounds, and it says so through IsValid; callers must test that before
  // using Min and Max.
  EXPECT_EQ(Set.CalcBoxBounds(IdentityTransform).IsValid, 0);
  Set.Spheres.Add({{1, 0, 0}, 1.0f});
  CollisionBoxElement Box;
  Box.Center = {-4, 0, 0};
  Box.Extent[0] = Box.Extent[1] = Box.Extent[2] = 2;
  Set.Boxes.Add(Box);
  // Scale applies before translation. In x the box spans -5 to -3 and the sphere 0 to 2, so
  // doubling gives -10 to 4 overall. In z both span -1 to 1, which becomes -2 to 2 and then 8 to
  // 12 after the move.
  const BoundsRecord Bounds = Set.CalcBoxBounds(MakeTransform({0, 0, 0, 1}, {0, 0, 10}, {2, 2, 2}));
  ASSERT_EQ(Bounds.IsValid, 1);
  EXPECT_EQ(Bounds.Min.x, -10.0f);
  EXPECT_EQ(Bounds.Max.x, 4.0f);
  EXPECT_EQ(Bounds.Min.z, 8.0f);
  EXPECT_EQ(Bounds.Max.z, 12.0f);
}

TEST_F(SceneDrawingTest, SelectionAdjustsWireframeColours) {
  const LinearColor Base{0.2f, 0.4f, 0.6f, 1.0f};
  const LinearColor Plain = GetSelectionAdjustedColor(Base, false, false, true);
  EXPECT_EQ(Plain, Base);
  const LinearColor Selected = GetSelectionAdjustedColor(Base, true, false, true);
  EXPECT_FALSE(Selected == Base);
  EXPECT_EQ(Selected.A, 1.0f);
  const LinearColor Hovered = GetSelectionAdjustedColor(Base, false, true, true);
  EXPECT_GT(Hovered.R, Base.R);
  // With the last argument false, hovering leaves the colour untouched.
  EXPECT_EQ(GetSelectionAdjustedColor(Base, false, true, false), Base);
}

TEST_F(SceneDrawingTest, TeardownDestroysTheProxyBeforeThePhysicsState) {
  auto* Component = ConstructObject<TeardownTestComponent>(GetDefaultObjectOwner());
  Component->CreateRenderState();
  ASSERT_NE(Component->GetRenderProxy(), nullptr);
  // No render thread is running, so the proxy's teardown is complete when this returns and can be
  // checked at once.
  Component->StartDestruction();
  EXPECT_TRUE(Component->ProxyGoneFirst);
  EXPECT_EQ(Component->GetRenderProxy(), nullptr);
}

TEST_F(SceneDrawingTest, ShaderPlatformEntryAndFlagByte) {
  EXPECT_EQ(GetCurrentShaderPlatform(), PlatformCodeStandIn);
  EXPECT_NE(GetShaderPlatformEntry(PlatformCodeStandIn), nullptr);
  // Unknown codes are answered, not asserted on: a null entry here and a zero flag byte below.
  EXPECT_EQ(GetShaderPlatformEntry(-1), nullptr);
  EXPECT_EQ(GetShaderPlatformFlagByte(1000), 0);
  SceneView View;
  EXPECT_EQ(View.ShaderPlatform, GetCurrentShaderPlatform());
}

}  // namespace

namespace {

// The relevance record as a 128-bit mask: bytes 0..3, the flag word as
// bytes 4..7, then the further bytes.
TEST(ViewRelevanceMask, BitsMapOntoTheRecordInByteOrder) {
  struct Case {
    uint32_t Bit;
    int32_t Byte;   // -1: the flag word
    uint32_t Mask;  // within that byte, or within the flag word
  };
  // Bits 0 to 31 fall in Bytes, 32 to 63 in Flags and 64 to 127 in More. Bit 39 is flag bit 39 -
  // 32 = 7, mask 0x80. Bit 65 is 65 - 64 = 1, so byte 0 of More with mask 0x2. The expected byte
  // for More is written as 8 plus its index.
  const Case Cases[] = {{0, 0, 0x1}, {16, 2, 0x1}, {31, 3, 0x80}, {32, -1, 0x1},
                        {39, -1, 0x80}, {63, -1, 0x80000000u}, {65, 8 + 0, 0x2},
                        {68, 8 + 0, 0x10}, {71, 8 + 0, 0x80}, {127, 8 + 7, 0x80}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Bit);
    ViewRelevance R;
    R.SetBit(C.Bit, true);
    EXPECT_TRUE(R.TestBit(C.Bit));
    // Compares the whole word or byte, so a neighbouring bit set by mistake there also fails.
    if (C.Byte < 0) EXPECT_EQ(R.Flags, C.Mask);
    else if (C.Byte < 4) EXPECT_EQ(R.Bytes[C.Byte], C.Mask);
    else EXPECT_EQ(R.More[C.Byte - 8], C.Mask);
    R.SetBit(C.Bit, false);
    EXPECT_FALSE(R.TestBit(C.Bit));
  }
  ViewRelevance Outside;
  // Setting a bit beyond 127 is ignored and must not spill into the record.
  Outside.SetBit(128, true);
  EXPECT_FALSE(Outside.TestBit(128));
  EXPECT_EQ(Outside.Flags, 0u);

  ViewRelevance A, B;
  A.SetBit(16, true);
  B.SetBit(71, true);
  B.Flags = 0x880;
  B.Materials = MaterialRelevance{MaterialRelevance::Opaque};
  // Merging must cover each part of the record, so the two sides differ in Bytes, More, Flags and
  // the material bits.
  A |= B;
  EXPECT_TRUE(A.TestBit(16) && A.TestBit(71));
  EXPECT_EQ(A.Flags, 0x880u);
  EXPECT_EQ(A.Materials.Bits, MaterialRelevance::Opaque);
}

}  // namespace
