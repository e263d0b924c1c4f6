// Renderer C's frame: dynamic data only with particles (or draw mode 1),
// one batch per visible view in increasing order, the geometry instance's
// segment sizes, the sort decision and its flag words, the sort on the
// graphics processor or the processor by count, platform and the sort
// service's answer, the GPU emitter's queued request and fallback view,
// the cell items by grid size, the processor sort against a reference and
// a steady frame of four views without heap allocations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

#include "effects/render/effect_renderer.h"
#include "effects/render/effect_renderer_settings.h"
#include "effects/render/fallback_gpu_resources.h"
#include "effects/runtime/effects_settings.h"
#include "effects/runtime/emitter_runtime.h"
#include "effects/runtime/gpu_emitter_record.h"
#include "effects/runtime/runtime_module_settings.h"
#include "effects/runtime/testing/data_set_layouts.h"
#include "effects/runtime/vm_type_registry.h"
#include "host/render/platform_features.h"
#include "host/render/render_device.h"
#include "host/testing/counting_allocator.h"

namespace {

// Takes a card renderer through the steps of its frame, with a scripted sort service and a
// settable blend mode, and checks what it hands on. Build fills a data set, puts it into the
// runtime, constructs the renderer and, for emitters simulated on the processor, makes the dynamic
// data; Fill1View then gathers the vertices and fills the data of one view. Which way a sort went
// shows in the dispatcher's requests, in the counts and flag words the service recorded, and in
// the frame's sorted index offset. The settings are process-wide and the runtime owns a data set
// of its own, so both are put back when a test ends.
class TestMaterials final : public MaterialSource {
 public:
  const Material* GetMaterial(int32_t) const override { return nullptr; }
  // Ignores the material, which is null here anyway, so a test steers the sort decision through
  // Blend alone.
  int32_t GetBlendMode(const Material*) const override { return Blend; }
  int32_t Blend = 2;
};

// Counts requests and answers with a scripted yes or no.
class ScriptedSortService final : public GpuSortService {
 public:
  // The request is recorded before the answer is chosen, so refused requests are counted too. On a
  // refusal the output arguments stay as the caller left them.
  bool Accept(int32_t Count, uint32_t Flags, SharedResourceHandle& Output, int32_t& OutputOffset, int32_t& A,
              int32_t& B) override {
    Counts.push_back(Count);
    FlagWords.push_back(Flags);
    if (!Accepts) return false;
    Output = SharedResourceHandle(&Target);
    // 128 differs from the 0 of a processor sort and the -1 of an unsorted frame, so the offset
    // alone tells who sorted.
    OutputOffset = 128;
    A = 1;
    B = 2;
    return true;
  }
  bool Accepts = true;
  std::vector<int32_t> Counts;
  std::vector<uint32_t> FlagWords;
  struct Buffer : SharedResource {} Target;
};

// Copies the settings when it is constructed and writes them back when it is destroyed. As a
// fixture member it is made before SetUp changes anything, and it restores them even when a failed
// ASSERT leaves the test early.
struct SavedSettings {
  int32_t MinCount = EffectGpuListMinCountSetting;
  int32_t Mode = EffectGpuListModeSetting;
  int32_t GpuSide = RendererCompactVertexData;
  int32_t Batches = EffectRenderBatchesSetting;
  int32_t Feature = GpuFeatureSetting;
  uint8_t Compute = GpuComputeAvailable;
  ~SavedSettings() {
    EffectGpuListMinCountSetting = MinCount;
    EffectGpuListModeSetting = Mode;
    RendererCompactVertexData = GpuSide;
    EffectRenderBatchesSetting = Batches;
    GpuFeatureSetting = Feature;
    GpuComputeAvailable = Compute;
  }
};

// An emitter of Count cards with positions and a sort key, renderer C over
// it and a scene proxy with a dispatcher.
class RendererCDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    Own = Runtime.DataSet;
    EffectRenderBatchesSetting = 1;
    RendererCompactVertexData = 0;
    EffectGpuListModeSetting = 0;
    // -1 means no threshold: emitters simulated on the processor are sorted there until a test
    // sets another value. With 0 every count goes to the service.
    EffectGpuListMinCountSetting = -1;
    GpuFeatureSetting = 1;
    GpuComputeAvailable = 1;
    Dispatcher.PlatformCode = 0;
    Dispatcher.SetSortService(&Service);
    Proxy.Dispatcher = &Dispatcher;
    Proxy.GpuParameterPool = &Proxy;
  }
  // The order matters. The dynamic data holds a reader count on a buffer of the set, so it goes
  // before the set does; the renderer goes before the settings it was built from; and the runtime
  // gets its own set back before Set is destroyed.
  void TearDown() override {
    if (Renderer) {
      delete Renderer->DynamicData;
      Renderer->DynamicData = nullptr;
    }
    Renderer.reset();
    Runtime.DataSet = Own;  // the runtime frees its own set
    Runtime.Asset = nullptr;
    Set.reset();
    ReleaseIdleParkedDataBuffersOnRenderThread();
    for (ReflectedObject* Object : Made) Object->MarkForDisposal();
    CollectGarbage();
  }

  // Can be called several times in one test. The old dynamic data is deleted first, because it
  // still counts as a reader of the old set's buffer. With Gpu set, Count is not used and no
  // dynamic data is made, so the test has to create it.
  void Build(int32_t Count, bool Gpu = false) {
    if (Renderer) {
      delete Renderer->DynamicData;
      Renderer->DynamicData = nullptr;
    }
    // Pos takes float rows 0 to 2 and Key takes row 3. Fill writes by these numbers, and the
    // custom key test expects 3 as the key's offset.
    NamedArraySetRecord Layout = TestLayoutBuilder(u"Cards")
                                     .Add(u"Pos", TestVector3Type(), 3, 0)
                                     .Add(u"Key", TestFloatType(), 1, 0)
                                     .Record;
    if (Gpu) Layout.GpuSimulation = 1;
    Set = std::make_unique<ParticleDataSet>(Layout);
    Asset.SimulationTarget = Gpu ? SimulationTargetGpu : SimulationTargetCpu;
    Runtime.DataSet = Set.get();
    Runtime.Asset = &Asset;
    if (!Gpu) Fill(Count);
    // The settings object is made once per test and reused, while the renderer is new after each
    // call. Fields a test writes into the renderer are therefore lost at the next Build.
    if (!Settings) {
      Settings = static_cast<EffectRendererSettingsC*>(
          ConstructObject(EffectRendererSettingsC::StaticClass(), nullptr, nullptr, 0, nullptr));
      Made.push_back(Settings);
      // Together with blend mode 2 from TestMaterials, sort mode 1 and flag 4 give a sorted draw,
      // so tests about where the sort runs need nothing more.
      Settings->ModeByteC = 1;
      Settings->SettingsFlags = 4;
      Settings->Bindings[0].DataSet = VmVariable(InternedName(u"Pos"), TestVector3Type(), VmTypeKindStruct);
      Settings->Bindings[15].DataSet = VmVariable(InternedName(u"Key"), TestFloatType(), VmTypeKindStruct);
    }
    Renderer = std::make_unique<EffectRendererC>(0, *Settings, Runtime);
    Renderer->Materials = &Materials;
    // The result is null for a count of zero in draw mode 0, so a test that builds no cards must
    // not go on to Fill1View.
    if (!Gpu) Renderer->DynamicData = Renderer->CreateDynamicData(0, 1, Runtime);
  }
  // The rows may be written only after PrepareDestinationBuffer has made room for Count, and
  // NumInstances is set before EndWriteBuffer so that the finished buffer carries its count.
  void Fill(int32_t Count) {
    ParticleDataBuffer* Buffer = Set->BeginWriteBuffer(true);
    Set->PrepareDestinationBuffer(Count, false);
    for (int32_t I = 0; I < Count; ++I) {
      // 7919 and 1000 share no factor, so x runs 0, 919, 838 and so on without repeating within
      // the first 1000 cards.
      Buffer->GetFloatRow(0)[I] = float((I * 7919) % 1000);  // x
      Buffer->GetFloatRow(1)[I] = 0;
      Buffer->GetFloatRow(2)[I] = 0;
      // The keys run 0, 44, 88 and so on and do not repeat within the first 997 cards. The product
      // stays far inside 32 bits for the counts used here: 999 times 104729 is about 105 million.
      Buffer->GetFloatRow(3)[I] = float((I * 104729) % 997);  // key
    }
    Buffer->NumInstances = Count;
    Set->EndWriteBuffer(true);
  }
  // Needs dynamic data, which is dereferenced without a check. If it resolves to no buffer,
  // Vertices stays empty and the frame is filled all the same. The caller owns the returned frame;
  // the collector knows nothing of it.
  std::unique_ptr<RendererFrameGpuData> Fill1View(const SceneView& View) {
    auto Frame = std::make_unique<RendererFrameGpuData>();
    RendererVertexAllocation Vertices;
    ParticleDataBuffer* Buffer = SettingsRef::Resolve(*Renderer->DynamicData);
    if (Buffer) Renderer->GatherVertexDataIfEnabled(Vertices, Collector.GetDynamicReadBuffer(), *Buffer);
    Renderer->FillViewDrawData(*Frame, *Renderer->DynamicData, Vertices, View, Proxy);
    return Frame;
  }

  // Declared before the other members and so destroyed after them: the settings come back only
  // once the renderer, runtime and data set are gone.
  SavedSettings Saved;
  TestMaterials Materials;
  ScriptedSortService Service;
  GpuSimulationDispatcher Dispatcher;
  EffectSceneProxy Proxy;
  RenderBatchCollector Collector;
  EmitterAsset Asset;
  EmitterRuntime Runtime{nullptr};
  std::unique_ptr<ParticleDataSet> Set;
  EffectRendererSettingsC* Settings = nullptr;
  std::unique_ptr<EffectRendererC> Renderer;
  std::vector<ReflectedObject*> Made;
  ParticleDataSet* Own = nullptr;
};

TEST_F(RendererCDraw, DynamicDataNeedsParticlesUnlessTheDrawModeIsOne) {
  Build(0);
  EXPECT_EQ(Renderer->DynamicData, nullptr);
  EXPECT_EQ(Renderer->CreateDynamicData(0, 0, Runtime), nullptr) << "disabled";
  Renderer->ModeByteA = 1;
  RendererDynamicData* Data = Renderer->CreateDynamicData(0, 1, Runtime);
  ASSERT_NE(Data, nullptr);
  // ... but no batches either way.
  Renderer->DynamicData = Data;
  SceneView View;
  DynArray<const SceneView*> Views;
  Views.Add(&View);
  Renderer->GetDynamicMeshBatches(Views, SceneViewFamily(), 1, Collector, Proxy);
  EXPECT_TRUE(Collector.GetBatches().IsEmpty());
  EXPECT_EQ(Renderer->GetDynamicDataSize(), 40);

  // The record holds a reader count on the current buffer while it lives.
  Build(3);
  ASSERT_NE(Renderer->DynamicData, nullptr);
  EXPECT_EQ(Set->CurrentBuffer->LockCount.load(), 1);
  delete Renderer->DynamicData;
  Renderer->DynamicData = nullptr;
  EXPECT_EQ(Set->CurrentBuffer->LockCount.load(), 0);
}

// A GPU-simulated emitter's buffers belong to the render side, which
// commits and resets them while the game side makes the frame's dynamic
// data: the game side goes by the count the render side last published,
// never by the buffer it may be replacing.
TEST_F(RendererCDraw, AGpuEmittersDynamicDataGoesByThePublishedCount) {
  struct Case {
    const char* Label;
    int32_t Committed;       // instances the render side committed and published
    bool ResetUnderway;      // the render side has dropped its current buffer, not yet committed the fresh one
    int32_t BufferCount;     // -1: the committed buffer keeps its count, else the count it is being rewritten to
    bool Made;
  };
  const Case Cases[] = {
      {"three committed", 3, false, -1, true},
      {"none committed", 0, false, -1, false},
      {"three committed, a reset under way", 3, true, -1, true},
      {"none committed, the next buffer's count being written", 0, false, 5, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    Build(0, true);
    // Does by hand what the render side does: the count is set between begin and end, so that the
    // end of the write publishes it.
    ParticleDataBuffer* Written = Set->BeginWriteBuffer(true);
    Written->NumInstances = C.Committed;
    Set->EndWriteBuffer(true);
    // Changes the count after it was published. In the last case the buffer now says 5 while the
    // published count is still 0, so a record would mean the buffer had been read.
    if (C.BufferCount >= 0) Set->CurrentBuffer->NumInstances = C.BufferCount;
    ParticleDataBuffer* const Committed = Set->CurrentBuffer;
    // With no current buffer, the 3 that lets a record be made in the third case can only be the
    // published count.
    if (C.ResetUnderway) Set->CurrentBuffer = nullptr;
    RendererDynamicData* Data = Renderer->CreateDynamicData(0, 1, Runtime);
    // Put back before the checks, so the set has its buffer again when the next Build destroys it.
    Set->CurrentBuffer = Committed;
    EXPECT_EQ(Data != nullptr, C.Made);
    if (Data) {
      EXPECT_NE(Data->GpuSimulated, 0);
    }
    delete Data;
  }
}


// Draw mode 1 takes its entry in the dispatcher's draw-argument table, the
// one the count pass prepares, keyed by the buffer's count slot and the
// renderer's draw key.
TEST_F(RendererCDraw, DrawModeOneTakesItsEntryInTheDispatchersDrawArgumentTable) {
  Build(0, true);
  // This buffer does not become the set's current one, so the test disposes of it itself at the
  // end.
  ParticleDataBuffer& Buffer = *new ParticleDataBuffer(Set.get());
  Buffer.NumInstances = 3;
  Buffer.GpuCountSlot = 5;
  Renderer->DrawKey = 6;
  EXPECT_EQ(Renderer->FindCountSlot(Proxy, Buffer), -1) << "draw mode 0 takes no entry";
  Renderer->ModeByteA = 1;
  Dispatcher.Counters.DrawArguments.Capacity = 4;
  Dispatcher.Counters.DrawArguments.FindOrAllocate(1, 2, 3);  // an earlier entry of the frame
  // The earlier entry has index 0 and this one index 1. The result is a byte offset, 1 times
  // EntryBytes, not an index.
  EXPECT_EQ(Renderer->FindCountSlot(Proxy, Buffer), TripleKeySlotTable::EntryBytes);
  ASSERT_EQ(Dispatcher.Counters.DrawArguments.GetCount(), 2);
  const DrawArgumentKey& Key = Dispatcher.Counters.DrawArguments.GetKeys()[1];
  EXPECT_EQ(Key.A, 5u);
  EXPECT_EQ(Key.B, 6u);
  EXPECT_EQ(Key.C, 0u);
  Proxy.Dispatcher = nullptr;
  EXPECT_EQ(Renderer->FindCountSlot(Proxy, Buffer), -1) << "no dispatcher, no table";
  Proxy.Dispatcher = &Dispatcher;
  Buffer.DeleteThis(1);
}

TEST_F(RendererCDraw, OneBatchPerVisibleViewInIncreasingOrder) {
  Build(5);
  SceneView ViewsStore[4];
  DynArray<const SceneView*> Views;
  for (const SceneView& View : ViewsStore) Views.Add(&View);
  Renderer->GetDynamicMeshBatches(Views, SceneViewFamily(), 0, Collector, Proxy);
  EXPECT_TRUE(Collector.GetBatches().IsEmpty()) << "mask 0";
  // Bits 0, 2 and 3 are set, so view 1 is left out. The batches keep the views' own indexes
  // instead of being renumbered 0 to 2.
  Renderer->GetDynamicMeshBatches(Views, SceneViewFamily(), 0b1101, Collector, Proxy);
  ASSERT_EQ(Collector.GetBatches().GetCount(), 3);
  EXPECT_EQ(Collector.GetBatches()[0].ViewIndex, 0);
  EXPECT_EQ(Collector.GetBatches()[1].ViewIndex, 2);
  EXPECT_EQ(Collector.GetBatches()[2].ViewIndex, 3);
  EXPECT_EQ(Collector.GetBatches()[0].Batch->Elements[0].InstanceCount, 5);
  EXPECT_NE(Collector.GetBatches()[0].Batch->Elements[0].UniformBuffer, nullptr);
}

TEST_F(RendererCDraw, GeometryInstanceSegmentsCountSixVerticesPerCard) {
  Build(7);
  SceneView View;
  DynArray<GeometrySegment> Segments;
  GeometryInstanceContext Context{&View, &Collector, &Segments};
  DynArray<GeometryInstanceRecord> Records;
  Renderer->BuildGeometryInstance(Context, Records, Proxy);
  ASSERT_EQ(Records.GetCount(), 1);
  EXPECT_EQ(Records[0].InstanceMask, 255);
  EXPECT_EQ(Records[0].Transforms.GetCount(), 1);
  EXPECT_EQ(Records[0].Batches.GetCount(), 1);
  ASSERT_EQ(Segments.GetCount(), 1);
  // 7 cards of 6 vertices make 42 vertices; at 12 bytes each that is 504 bytes, and at 3 vertices
  // to a triangle it is 14 triangles.
  EXPECT_EQ(Segments[0].VertexCount, 42u);
  EXPECT_EQ(Segments[0].VertexBytes, 504u);
  EXPECT_EQ(Segments[0].TriangleCount, 14u);
  EXPECT_EQ(Segments[0].WithoutIndexBuffer, 1);
}

// The sort decision: (sort mode, blend mode, flag bit 2, list mode) ->
// whether a request goes out and its flag word.
TEST_F(RendererCDraw, SortDecisionTableAndTheFourFlagWords) {
  struct Case {
    uint8_t Mode;
    int32_t Blend;
    uint32_t Flags;
    int32_t ListMode;
    bool Sorted;
    uint32_t FlagWord;
  };
  // With flag 4 set, blend modes 0 and 1 stay unsorted and 2 and 3 are sorted; with the flag
  // clear, blend mode 1 is sorted too. The sorted rows with flag 4 have 0x20 added to the word, as
  // 0x95 becomes 0xB5, and list mode 1 turns the low digit from 5 into 6.
  const Case Cases[] = {
      {0, 2, 0, 0, false, 0},   {1, 0, 4, 0, false, 0},   {1, 1, 4, 0, false, 0},
      {1, 1, 0, 0, true, 0x95}, {1, 2, 4, 0, true, 0xB5}, {1, 1, 0, 1, true, 0x96},
      {2, 3, 4, 1, true, 0xB6},
  };
  EffectGpuListMinCountSetting = 0;  // every count goes to the sort service
  for (const Case& Each : Cases) {
    // Has to come before the fields below are set, since it replaces the renderer and with it the
    // modes of the previous case.
    Build(4);
    Renderer->ModeByteC = Each.Mode;
    Renderer->RendererFlags = Each.Flags;
    Materials.Blend = Each.Blend;
    EffectGpuListModeSetting = Each.ListMode;
    Service.FlagWords.clear();
    SceneView View;
    const auto Frame = Fill1View(View);
    EXPECT_EQ(!Service.FlagWords.empty(), Each.Sorted) << int(Each.Mode) << " " << Each.Blend;
    if (Each.Sorted) {
      EXPECT_EQ(Service.FlagWords.back(), Each.FlagWord);
      EXPECT_EQ(Frame->SortedIndexOffset, 128);
    } else {
      EXPECT_EQ(Frame->SortedIndexOffset, -1);
      EXPECT_FALSE(Frame->SortedIndexView);
    }
  }
}

TEST_F(RendererCDraw, CustomKeyModesUseSlotFifteenAndTheFixedView) {
  EffectGpuListMinCountSetting = 0;
  for (uint8_t Mode : {uint8_t(3), uint8_t(4)}) {
    Build(4);
    Renderer->ModeByteC = Mode;
    Renderer->Flags = 1;  // local space makes no difference here
    SceneView View;
    View.Origin = Vector3{5, 6, 7};
    View.Forward = Vector3{0, 1, 0};
    Fill1View(View);
    ASSERT_FALSE(Dispatcher.SortRequests.IsEmpty());
    // The dispatcher is not rebuilt between passes and keeps its earlier requests, so the newest
    // is read.
    const ParticleSortRequest& Request = Dispatcher.SortRequests.Last();
    EXPECT_EQ(Request.KeyOffset, 3) << "the key's row";
    // The scene view stands at (5, 6, 7) and looks along +y, yet the request carries the origin
    // and +z: a sort by custom key does not depend on the camera.
    EXPECT_FLOAT_EQ(Request.ViewPosition.x, 0.0f);
    EXPECT_FLOAT_EQ(Request.ViewDirection.z, 1.0f);
    EXPECT_EQ(Request.SortMode, Mode);
  }
  // A slot whose variable was not bound draws unsorted.
  Build(4);
  Renderer->ModeByteC = 3;
  Renderer->BindingSlots[15].Offset = -1;
  // The loop above left its requests in the dispatcher. Without the reset the check for an empty
  // list would fail whatever this frame did.
  Dispatcher.SortRequests.Reset();
  const auto Frame = Fill1View(SceneView());
  EXPECT_TRUE(Dispatcher.SortRequests.IsEmpty());
  EXPECT_EQ(Frame->SortedIndexOffset, -1);
}

TEST_F(RendererCDraw, LocalSpaceViewGoesThroughTheProxyMatrices) {
  EffectGpuListMinCountSetting = 0;
  Build(4);
  Renderer->Flags = 1;
  // M: translate by (10, 0, 0) after a quarter turn about z; W its inverse.
  Proxy.LocalToWorld = Matrix44{{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {10, 0, 0, 1}}};
  // Points are row vectors with the translation in the last row. For (10, 5, 0) this gives x =
  // 10*0 + 5*1 + 0 = 5 and y = 10*-1 + 5*0 + 10 = 0. The direction (0, 1, 0) takes no translation
  // and becomes (1, 0, 0).
  Proxy.WorldToLocal = Matrix44{{{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 10, 0, 1}}};
  SceneView View;
  View.Origin = Vector3{10, 5, 0};
  View.Forward = Vector3{0, 1, 0};
  Fill1View(View);
  ASSERT_FALSE(Dispatcher.SortRequests.IsEmpty());
  const ParticleSortRequest& Request = Dispatcher.SortRequests.Last();
  // The world point (10, 5, 0) is local (5, 0, 0); world +y is local +x.
  EXPECT_NEAR(Request.ViewPosition.x, 5.0f, 1e-6);
  EXPECT_NEAR(Request.ViewPosition.y, 0.0f, 1e-6);
  EXPECT_NEAR(Request.ViewDirection.x, 1.0f, 1e-6);
  EXPECT_NEAR(Request.ViewDirection.y, 0.0f, 1e-6);
}

TEST_F(RendererCDraw, ProcessorEmittersSortOnTheGpuOrTheProcessorByCountAndPlatform) {
  struct Case {
    int32_t Threshold;
    int32_t Count;
    bool Accepts;
    int32_t FeatureSetting;
    int32_t ExpectedOffset;  // 128 service, 0 processor, -1 unsorted
  };
  // The threshold is inclusive: with 1000 set, 1000 cards go to the service and 999 do not. A
  // refusal does not lead to a processor sort; the frame simply draws unsorted.
  const Case Cases[] = {
      {-1, 1000, true, 1, 0},     // no threshold: always the processor
      {1000, 1000, false, 1, -1},  // the service refuses: unsorted
      {1000, 1000, true, 1, 128},
      {1000, 999, true, 1, 0},     // below the threshold
      {1000, 1000, true, 0, 0},    // the platform test fails
  };
  for (const Case& Each : Cases) {
    EffectGpuListMinCountSetting = Each.Threshold;
    GpuFeatureSetting = Each.FeatureSetting;
    Service.Accepts = Each.Accepts;
    Build(Each.Count);
    const auto Frame = Fill1View(SceneView());
    EXPECT_EQ(Frame->SortedIndexOffset, Each.ExpectedOffset) << Each.Threshold << " " << Each.Count;
    // A processor sort has an index view too, at offset 0. Only the unsorted frame leaves the view
    // empty.
    EXPECT_EQ(bool(Frame->SortedIndexView), Each.ExpectedOffset != -1);
    EXPECT_TRUE(Frame->ParticleDataView);
    // The buffer's stride is in bytes and the frame's in floats, hence the division by 4.
    EXPECT_EQ(Frame->ParticleDataStride, int32_t(Set->CurrentBuffer->FloatStride / 4));
    delete Renderer->DynamicData;
    Renderer->DynamicData = nullptr;
  }
}

TEST_F(RendererCDraw, GpuEmittersQueueAtAnyCountAndFallBackWithoutAReadView) {
  // No count here comes near this threshold, so a request that still reaches the service shows
  // that it does not apply to GPU emitters.
  EffectGpuListMinCountSetting = 1000000;
  Build(0, true);
  GpuEmitterRecord Record;
  ParticleDataBuffer& Buffer = *new ParticleDataBuffer(Set.get());
  Buffer.NumInstances = 3;
  Buffer.FloatStride = 64;
  Buffer.GpuCountSlot = 9;
  Record.ReadBuffer = &Buffer;
  Runtime.GpuRecord = &Record;
  Renderer->DynamicData = Renderer->CreateDynamicData(0, 1, Runtime);
  // Nothing was written to this set, so draw mode 0 may give no record. Draw mode 1 makes one
  // without particles, and the test only needs a record that resolves to Buffer.
  if (!Renderer->DynamicData) {
    Renderer->ModeByteA = 1;
    Renderer->DynamicData = Renderer->CreateDynamicData(0, 1, Runtime);
  }
  ASSERT_NE(Renderer->DynamicData, nullptr);
  ASSERT_EQ(SettingsRef::Resolve(*Renderer->DynamicData), &Buffer);

  auto Frame = Fill1View(SceneView());
  ASSERT_EQ(Service.Counts.size(), 1u);
  EXPECT_EQ(Service.Counts[0], 3);
  EXPECT_EQ(Dispatcher.SortRequests.Last().CountSlot, 9);
  // 64 bytes of stride are 16 floats in the request.
  EXPECT_EQ(Dispatcher.SortRequests.Last().SourceStride, 16);
  EXPECT_EQ(Frame->SortedIndexOffset, 128);
  // Buffer was given no read view, so the frame takes the shared fallback buffer, with a stride of
  // 0 in place of the buffer's 16.
  EXPECT_EQ(Frame->ParticleDataView.Get(), GetFallbackGpuBuffer(13).Get());
  EXPECT_EQ(Frame->ParticleDataStride, 0);

  Service.Accepts = false;
  Frame = Fill1View(SceneView());
  EXPECT_EQ(Frame->SortedIndexOffset, -1) << "refused: unsorted";
  // Whatever refers to Buffer goes first, the dynamic data and then the links from the runtime and
  // the record, before the buffer itself is disposed of.
  delete Renderer->DynamicData;
  Renderer->DynamicData = nullptr;
  Runtime.GpuRecord = nullptr;
  Record.ReadBuffer = nullptr;
  Buffer.DeleteThis(1);
}

TEST_F(RendererCDraw, TheGeometryObjectMakesItsBufferWhereTheFeatureIsEnabled) {
  Build(1);
  EXPECT_EQ(Renderer->GeometryObject, &Renderer->Geometry);
  GpuFeatureSetting = 0;
  // With the feature off, initialising does nothing visible: no bytes and no triangles. The
  // release that follows must cope with a buffer that was not made.
  Renderer->Geometry.InitResource();
  EXPECT_EQ(Renderer->Geometry.Buffer.NumBytes, 0u);
  EXPECT_EQ(Renderer->Geometry.Section.TriangleCount, 0u);
  Renderer->Geometry.ReleaseResource();
  GpuFeatureSetting = 1;
  Renderer->Geometry.InitResource();
  // Without a device the buffer cannot be made; with one it is.
  EXPECT_EQ(bool(Renderer->Geometry.Buffer.Buffer), GpuDeviceInstance != nullptr);
  if (GpuDeviceInstance) {
    EXPECT_EQ(Renderer->Geometry.Buffer.NumBytes, 1024u);
    EXPECT_TRUE(Renderer->Geometry.Buffer.ReadView);
    EXPECT_EQ(Renderer->Geometry.Section.TriangleCount, 2u);
  }
  // Release has to end at zero bytes whether or not a device made the buffer.
  Renderer->Geometry.ReleaseResource();
  EXPECT_EQ(Renderer->Geometry.Buffer.NumBytes, 0u);
}

TEST_F(RendererCDraw, TheUniformBlockTakesTheChosenOffsetsAndTheFadeFactors) {
  Build(2);
  Renderer->ModeByteB = 4;
  Renderer->FadeNear = 2.0f;
  Renderer->FadeFar = 4.0f;
  Renderer->GridSize = Vector2{2, 4};
  RendererCUniformBlock Block;
  Renderer->BuildUniformBlock(Block, SceneView(), Proxy);
  // The range is a difference of squares: 4*4 - 2*2 = 12, and the factor is its inverse.
  EXPECT_FLOAT_EQ(Block.FadeFactor, 1.0f / 12.0f);
  EXPECT_FLOAT_EQ(Block.FadeOffset, 4.0f / 12.0f);
  EXPECT_FLOAT_EQ(Block.InverseGridSize[1], 0.25f);
  EXPECT_EQ(Block.SlotOffsets[15], Renderer->BindingSlots[15].Offset);
  RendererCompactVertexData = 1;
  Renderer->BuildUniformBlock(Block, SceneView(), Proxy);
  EXPECT_EQ(Block.SlotOffsets[15], Renderer->BindingSlots[15].GpuOffset) << "the GPU-side offsets";
  // Equal fade distances divide by the least range, never by zero.
  Renderer->FadeFar = 2.0f;
  Renderer->BuildUniformBlock(Block, SceneView(), Proxy);
  // Near and far are both 2 now, so the squared range is 4 - 4 = 0 and a plain division would give
  // infinity.
  EXPECT_TRUE(std::isfinite(Block.FadeFactor));
}

TEST_F(RendererCDraw, CellItemsOnlyForAGridOtherThanTheUnit) {
  Build(2);
  int Resource = 0;
  // The address of a local serves as a non-null resource. It is taken out again before the last
  // check, so the renderer does not keep it beyond the test.
  Renderer->ComputeProgram.GpuResource = &Resource;
  Renderer->GridItemsPerCell = 4;
  Renderer->GridSize = Vector2{1, 1};
  auto Frame = Fill1View(SceneView());
  // The two fields exclude each other: the unit grid gets the program and an item count of 0, the
  // 1 by 2 grid no program and its 4 items per cell.
  EXPECT_EQ(Frame->CellResource, &Renderer->ComputeProgram);
  EXPECT_EQ(Frame->CellItemsPerCell, 0);
  Renderer->GridSize = Vector2{1, 2};
  Frame = Fill1View(SceneView());
  EXPECT_EQ(Frame->CellResource, nullptr);
  EXPECT_EQ(Frame->CellItemsPerCell, 4);
  Renderer->ComputeProgram.GpuResource = nullptr;
  Frame = Fill1View(SceneView());
  EXPECT_EQ(Frame->CellItemsPerCell, 0) << "without the GPU resource neither is written";
}

TEST_F(RendererCDraw, ProcessorSortMatchesAReferenceForEveryMode) {
  Build(500);
  const ParticleDataBuffer& Buffer = *Set->CurrentBuffer;
  for (uint8_t Mode : {uint8_t(1), uint8_t(2), uint8_t(3), uint8_t(4)}) {
    ParticleSortRequest Request;
    Request.Count = 500;
    Request.SortMode = Mode;
    Request.ViewPosition = Vector3{100, 0, 0};
    Request.ViewDirection = Vector3{1, 0, 0};
    // Modes 1 and 2 sort by position, from slot 0; modes 3 and 4 sort by the key variable in slot
    // 15.
    const int32_t Slot = Mode >= 3 ? 15 : 0;
    std::vector<uint32_t> Out(500);
    SortParticleIndicesOnCpu(*Renderer, Request, Slot, Buffer, Out.data());
    // The cards lie on the x axis and the view looks along it from x = 100, so x - 100 is the
    // depth and its square the squared distance. A card at x = 0 has the key 100 in mode 1 and
    // 10000 in mode 2.
    auto KeyOf = [&](uint32_t I) {
      const float X = Buffer.GetFloatRow(0)[I] - 100;
      if (Mode == 1) return std::fabs(X);  // behind the view by its magnitude
      if (Mode == 2) return X * X;
      return Buffer.GetFloatRow(3)[I];
    };
    std::vector<uint32_t> Reference(500);
    std::iota(Reference.begin(), Reference.end(), 0u);
    // Only mode 3 is ascending; the other modes put the largest key first.
    std::stable_sort(Reference.begin(), Reference.end(), [&](uint32_t A, uint32_t B) {
      return Mode == 3 ? KeyOf(A) < KeyOf(B) : KeyOf(A) > KeyOf(B);
    });
    // Keys are compared rather than indexes, because equal keys may come in either order: cards at
    // x = 90 and x = 110 would both have the key 10 in mode 1.
    for (size_t I = 0; I < Out.size(); ++I) ASSERT_EQ(KeyOf(Out[I]), KeyOf(Reference[I])) << int(Mode) << " at " << I;
    // Matching keys alone would not reveal an index used twice in place of another with the same
    // key, so each of 0 to 499 must turn up once.
    std::vector<uint32_t> Sorted = Out;
    std::sort(Sorted.begin(), Sorted.end());
    for (uint32_t I = 0; I < 500; ++I) ASSERT_EQ(Sorted[I], I) << "a permutation";
  }
}

TEST_F(RendererCDraw, ProcessorSortKeysAcrossTheSignAndBehindTheView) {
  Build(4);
  ParticleDataBuffer& Buffer = *Set->CurrentBuffer;
  // Depths along +x from the origin: -5 (behind), 1, -2 (behind), 3; keys -1.5, 2, -0.0, 0.5.
  const float Xs[4] = {-5, 1, -2, 3};
  // Taken as raw unsigned bits, -1.5 and -0.0 would rank above 2.0, so these keys show whether the
  // radix sort handles the sign.
  const float Keys[4] = {-1.5f, 2.0f, -0.0f, 0.5f};
  for (int32_t I = 0; I < 4; ++I) {
    Buffer.GetFloatRow(0)[I] = Xs[I];
    Buffer.GetFloatRow(1)[I] = 0;
    Buffer.GetFloatRow(2)[I] = 0;
    Buffer.GetFloatRow(3)[I] = Keys[I];
  }
  struct Case {
    uint8_t Mode;
    int32_t Threshold;
    std::vector<uint32_t> Order;
  };
  // Mode 1 has the keys 5, 1, 2, 3 and mode 2 has 25, 1, 4, 9, which both give 0, 3, 2, 1 with the
  // largest first. Mode 3 goes up through -1.5, -0.0, 0.5 and 2.0, which is 0, 2, 3, 1, and mode 4
  // is the reverse.
  const Case Cases[] = {
      {1, 400, {0, 3, 2, 1}},  // |depth| far first, behind the view as well
      {2, 400, {0, 3, 2, 1}},
      {3, 400, {0, 2, 3, 1}},  // ascending; -0 below +0.5
      {4, 400, {1, 3, 2, 0}},
      {3, -1, {0, 2, 3, 1}},   // -1: the comparison sort
      {4, 2, {1, 3, 2, 0}},    // above 2 particles: the radix sort
  };
  // SavedSettings does not cover this threshold, so the test keeps and restores it itself. The
  // checks in the loop are EXPECTs, which do not leave the test before the value is back.
  const int32_t Saved = ParticleRadixSortThreshold;
  for (const Case& C : Cases) {
    ParticleRadixSortThreshold = C.Threshold;
    ParticleSortRequest Request;
    Request.Count = 4;
    Request.SortMode = C.Mode;
    Request.ViewPosition = Vector3{0, 0, 0};
    Request.ViewDirection = Vector3{1, 0, 0};
    std::vector<uint32_t> Out(4);
    EffectRenderer::SortParticlesOnProcessor(*Renderer, Request, C.Mode >= 3 ? 15 : 0, Buffer, Out.data());
    EXPECT_EQ(Out, C.Order) << int(C.Mode) << " " << C.Threshold;
  }
  ParticleRadixSortThreshold = Saved;
}

TEST_F(RendererCDraw, ASteadyFrameOfFourViewsAllocatesNothing) {
  // The threshold is still -1, so the sort runs on the processor and the scripted service, whose
  // vectors could grow, is not asked.
  Build(200);
  SceneView ViewsStore[4];
  DynArray<const SceneView*> Views;
  for (const SceneView& View : ViewsStore) Views.Add(&View);
  // Two frames make every block, chunk and list the frame needs.
  for (int32_t Frame = 0; Frame < 2; ++Frame) {
    Renderer->GetDynamicMeshBatches(Views, SceneViewFamily(), 0xF, Collector, Proxy);
    Collector.EndFrame();
  }
  // Made after the two warm-up frames, so it counts the third alone.
  CountingAllocator Counter;
  Renderer->GetDynamicMeshBatches(Views, SceneViewFamily(), 0xF, Collector, Proxy);
  EXPECT_EQ(Counter.Allocations(), 0);
  // Shows that the measured frame did its full work, one batch for each of the four views, and did
  // not avoid allocating by drawing nothing.
  EXPECT_EQ(Collector.GetBatches().GetCount(), 4);
  Collector.EndFrame();
}

}  // namespace
