// The ribbon renderer on the render thread: the tessellation factor, the
// index width at the 16-bit boundary, the index order of translucent
// ribbons, the view's batches and uniform block, and the secondary pass.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "effects/render/effect_renderer.h"
#include "effects/render/effect_renderer_settings.h"
#include "effects/render/ribbon_data.h"
#include "effects/render/vm_type_cache.h"
#include "effects/runtime/emitter_runtime.h"
#include "effects/runtime/runtime_module_settings.h"
#include "effects/runtime/testing/data_set_layouts.h"
#include "effects/runtime/vm_type_registry.h"
#include "host/render/material.h"

namespace {

// Particles on the x axis, one unit apart, keyed by their number: one
// ribbon of Count - 1 segments.
class RibbonDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    InitVmTypeCache();
    BuildWellKnownAttributes();
    Own = Runtime.DataSet;
    // TearDown restores these by index, so their order here must match the order there.
    Saved = {RibbonMinSegmentLength, RibbonTessellationMinDistance, RibbonScreenTessellation};
    SavedCap = RibbonMaxTessellation;
    RibbonMinSegmentLength = 0.5f;
    Settings = static_cast<EffectRendererSettingsB*>(
        ConstructObject(EffectRendererSettingsB::StaticClass(), nullptr, nullptr, 0, nullptr));
    for (RendererAttributeBinding& Binding : Settings->Bindings) Binding.DataSet = VmVariable();
    // Puts both views in the list that the batch test's mask selects from.
    for (SceneView& View : Views) ViewList.Add(&View);
  }
  // Ends the collector's frame before the renderer goes, since its batches come from that
  // renderer. The globals are restored last.
  void TearDown() override {
    Collector.EndFrame();
    Renderer.reset();
    Runtime.DataSet = Own;
    Set.reset();
    ReleaseIdleParkedDataBuffersOnRenderThread();
    Settings->MarkForDisposal();
    CollectGarbage();
    RibbonMinSegmentLength = Saved[0];
    RibbonTessellationMinDistance = Saved[1];
    RibbonScreenTessellation = Saved[2];
    RibbonMaxTessellation = SavedCap;
    // Set to 1 outright rather than from a saved value, since one test switches the renderer off.
    RibbonRendererEnabled = 1;
  }

  // Makes a renderer with a finished snapshot of Count particles. The spacing of 1 exceeds the
  // minimum length of 0.5, so none is thinned away, and the keys rise with the index, so sorted
  // order equals storage order. Count must be at least 2, or there is no snapshot for Data to
  // return.
  void Build(int32_t Count) {
    TestLayoutBuilder Layout(u"RibbonDrawParticles");
    Layout.Add(u"Pos", TestVector3Type(), 3, 0).Add(u"Key", TestFloatType(), 1, 0);
    Set = std::make_unique<ParticleDataSet>(Layout.Record);
    ParticleDataBuffer* Buffer = Set->BeginWriteBuffer(true);
    Set->PrepareDestinationBuffer(Count, false);
    for (int32_t i = 0; i < Count; ++i) {
      Buffer->GetFloatRow(0)[i] = float(i);
      Buffer->GetFloatRow(1)[i] = 0.0f;
      Buffer->GetFloatRow(2)[i] = 0.0f;
      Buffer->GetFloatRow(3)[i] = float(i);
    }
    Buffer->NumInstances = Count;
    Set->EndWriteBuffer(true);
    Runtime.DataSet = Set.get();
    Runtime.Asset = &Asset;
    Settings->Bindings[0].DataSet = Set->Variables[0];
    Settings->Bindings[8].DataSet = Set->Variables[1];
    Renderer = std::make_unique<EffectRendererB>(0, *Settings, Runtime);
    Renderer->SetDynamicData(Renderer->GenerateDynamicData(Proxy, *Settings, Runtime));
    // Needed by the secondary pass, which adds no group when the proxy has no dispatcher.
    Proxy.Dispatcher = &Dispatcher;
  }
  // Gives the snapshot that Build handed to the renderer. Tests may edit it in place; the renderer
  // still owns it.
  RendererDynamicDataB& Data() { return *static_cast<RendererDynamicDataB*>(Renderer->DynamicData); }

  EffectSceneProxy Proxy;
  GpuSimulationDispatcher Dispatcher;
  EmitterAsset Asset;
  EmitterRuntime Runtime{nullptr};
  std::unique_ptr<ParticleDataSet> Set;
  std::unique_ptr<EffectRendererB> Renderer;
  EffectRendererSettingsB* Settings = nullptr;
  ParticleDataSet* Own = nullptr;
  std::vector<float> Saved;
  int32_t SavedCap = 0;
  SceneView Views[2];
  DynArray<const SceneView*> ViewList;
  SceneViewFamily Family;
  RenderBatchCollector Collector;
};

TEST_F(RibbonDrawing, TessellationFactorCases) {
  struct Case {
    const char* Name;
    uint8_t Mode;
    // The first two are written over the renderer's smoothed statistics; the third is the angle it
    // tessellates by. The smoothed angle divided by the third gives a, and the larger of a and q,
    // up to the cap, is the factor.
    float Curvature, Angle, RendererAngle;
    uint8_t Constant;
    int32_t Path;
    int32_t Expected;
  };
  // Cap 8 (the renderer's), the distance term at its minimum 1, so that
  // acos(C / (C + 1)) = acos(0.5) for a curvature C of 1.
  const Case Cases[] = {
      {"no tessellation whatever the curvature", 2, 1.0f, 2.0f, 0.5f, 0, ShadingPathDeferred, 1},
      {"a straight ribbon", 1, 0.0f, 2.0f, 0.5f, 0, ShadingPathDeferred, 1},
      {"the forward path", 1, 1.0f, 2.0f, 0.5f, 0, ShadingPathForward, 1},
      {"constant: the cap", 1, 1.0f, 0.0f, 0.5f, 1, ShadingPathDeferred, 8},
      // a = 2 / 0.5 = 4; q = 2 / acos(0.5) = 1.91 rounds to 2, below a.
      {"the angle term", 1, 1.0f, 2.0f, 0.5f, 0, ShadingPathDeferred, 4},
      // a = max(2 / 10, 1) = 1; q rounds to 2.
      {"the curvature term", 1, 1.0f, 2.0f, 10.0f, 0, ShadingPathDeferred, 2},
      // a = 2 / 0.01 = 200: held at the cap.
      {"a fine angle stops at the cap", 1, 1.0f, 2.0f, 0.01f, 0, ShadingPathDeferred, 8},
  };
  // Three particles are enough, because the loop overwrites the statistics that this straight
  // ribbon gave.
  Build(3);
  RibbonTessellationMinDistance = 1.0f;
  // The global cap lies above the renderer's own 8, so 8 is the limit the cases run into.
  RibbonMaxTessellation = 16;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Renderer->TessellationMode = C.Mode;
    Renderer->MaxTessellation = 8;
    // Screen-space tessellation is off and the twist is 0, so the result depends on the angle and
    // curvature terms alone.
    Renderer->ScreenSpace = 0;
    Renderer->SmoothedCurvature = C.Curvature;
    Renderer->SmoothedAngle = C.Angle;
    Renderer->SmoothedTwist = 0.0f;
    Renderer->AngleRadians = C.RendererAngle;
    Renderer->ConstantTessellation = C.Constant;
    Family.ShadingPath = C.Path;
    // With tessellation off, a straight ribbon or the forward path the factor is 1, not 0, so a
    // segment still gets one quad.
    EXPECT_EQ(Renderer->ComputeTessellationFactor(Views[0], Family, Proxy), C.Expected);
  }
}

TEST_F(RibbonDrawing, IndicesAreSixteenBitUpToTheVertexLimit) {
  struct Case {
    int32_t Particles;
    uint32_t Bytes;
  };
  // factor x particles x 2 = 0xFFFE still fits 16 bits; one more does not.
  const Case Cases[] = {{32767, 2}, {32768, 4}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Particles);
    Build(C.Particles);
    // Mode 2 holds the factor at 1, which leaves two vertices for each particle: 32767 x 2 = 65534
    // and 32768 x 2 = 65536.
    Renderer->TessellationMode = 2;
    RibbonIndexAllocation Indices;
    RibbonUniformBlock Uniforms;
    ASSERT_TRUE(Renderer->PrepareViewGeometry(Views[0], Family, Proxy, Collector, Indices, Uniforms));
    EXPECT_EQ(Indices.BytesPerIndex, C.Bytes);
    // One quad of six indices for each segment, and one segment fewer than particles.
    EXPECT_EQ(Indices.IndexCount, uint32_t(C.Particles - 1) * 6u);
    // HighestIndex is one past the largest index written. With 32767 particles the last quad
    // starts at 65530 and ends at 65533, and the value is 65534.
    EXPECT_EQ(Indices.HighestIndex, uint32_t(C.Particles - 2) * 2u + 4u);
    // The last quad of the last segment, read at the index width.
    const uint32_t Last = Indices.IndexCount - 6;
    const uint32_t V = uint32_t(C.Particles - 2) * 2u;
    // Two triangles that share the edge from V + 1 to V + 2; V and V + 1 belong to the segment's
    // start, V + 2 and V + 3 to its end.
    const uint32_t Expected[6] = {V, V + 1, V + 2, V + 1, V + 3, V + 2};
    for (uint32_t k = 0; k < 6; ++k) {
      // The allocation is addressed in 32-bit words, so 16-bit indices need the cast to be read at
      // the right places.
      const uint32_t Read = C.Bytes == 2 ? reinterpret_cast<const uint16_t*>(Indices.Allocation.Data)[Last + k]
                                         : Indices.Allocation.Data[Last + k];
      EXPECT_EQ(Read, Expected[k]) << k;
    }
    EXPECT_EQ(Uniforms.ParticleCount, C.Particles);
    EXPECT_EQ(Uniforms.Factor, 1);
    // Ends this count's frame before the next pass builds another renderer.
    Collector.EndFrame();
  }
}

TEST_F(RibbonDrawing, TranslucentRibbonsFollowTheDrawOrderByTheirEndDepths) {
  Build(3);
  RendererDynamicDataB& Frame = Data();
  Material* Translucent = ConstructObject<Material>(GetDefaultObjectOwner());
  Translucent->BlendMode = 2;
  RibbonIndexAllocation Indices;
  // The index writer fills an allocation it is given, so the test makes one itself. Three segments
  // write 18 indices into it.
  ASSERT_TRUE(Collector.GetDynamicReadBuffer().Allocate(16, Indices.Allocation));
  // One ribbon of three segments moving away from the view.
  Frame.SegmentStarts.Reset();
  for (int32_t s : {0, 1, 2}) Frame.SegmentStarts.Add(s);
  Frame.Ribbons.Reset();
  // The record holds the first position, the last position, the first segment and the segment
  // count. The two positions supply the end depths compared below.
  Frame.Ribbons.Add(RibbonRecord{{0, 0, 0}, {3, 0, 0}, 0, 3});
  struct OrderCase {
    const char* Name;
    uint8_t DrawOrder;
    bool Translucent;
    // The view direction, seen from the origin. Along (1, 0, 0) the ends lie at depths 0 and 3, so
    // the last is deeper; along (-1, 0, 0) they lie at 0 and -3, so the last is nearer.
    Vector3 Direction;
    bool Reversed;
  };
  const OrderCase Cases[] = {
      {"order 0, last deeper: far end first", 0, true, {1, 0, 0}, true},
      {"order 0, last nearer", 0, true, {-1, 0, 0}, false},
      {"order 1, last deeper", 1, true, {1, 0, 0}, false},
      {"order 1, last nearer", 1, true, {-1, 0, 0}, true},
      {"order 2: never", 2, true, {1, 0, 0}, false},
      {"opaque: in order", 0, false, {1, 0, 0}, false},
  };
  for (const OrderCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Renderer->RibbonDrawOrder = C.DrawOrder;
    // A snapshot without a material proxy stands for the opaque case.
    Frame.MaterialProxy = C.Translucent ? Translucent->GetRenderProxy() : nullptr;
    // Reset so that the value checked below comes from this case and not from an earlier one.
    Indices.HighestIndex = 0;
    WriteRibbonIndices16(*Renderer, Frame, Indices, 1, C.Direction, Vector3{0, 0, 0});
    const auto* Written = reinterpret_cast<const uint16_t*>(Indices.Allocation.Data);
    // The first quad's base vertex: segment 2 (v = 4) when reversed.
    EXPECT_EQ(Written[0], C.Reversed ? 4 : 0);
    // Index 12 opens the third quad, at six indices for each quad, so it holds the base vertex of
    // the segment drawn last.
    EXPECT_EQ(Written[12], C.Reversed ? 0 : 4);
    // Segment 2 starts at vertex 4, and 4 + 4 = 8. The draw order changes the sequence but not the
    // highest value.
    EXPECT_EQ(Indices.HighestIndex, 8u);
  }
}

TEST_F(RibbonDrawing, TheFactorRepeatsEachSegmentsQuads) {
  uint32_t Written[24] = {};
  uint32_t* Cursor = Written;
  uint32_t Highest = 0;
  // The segment numbers need not be consecutive: each one's vertices follow from its own number,
  // not from its place in the list.
  const int32_t Segments[2] = {0, 3};
  WriteRibbonQuadIndices32(Cursor, Highest, Segments, 2, 2, false);
  // Two segments at factor 2 give four quads of six indices, so the cursor has moved by 24.
  EXPECT_EQ(Cursor, Written + 24);
  // Segment 3, step 1: v = (3 x 2 + 1) x 2 = 14.
  const uint32_t Expected[6] = {14, 15, 16, 15, 17, 16};
  for (int32_t k = 0; k < 6; ++k) EXPECT_EQ(Written[18 + k], Expected[k]);
  // The last quad starts at vertex 14, and 14 + 4 = 18.
  EXPECT_EQ(Highest, 18u);
}

TEST_F(RibbonDrawing, OneBatchPerViewOfTheMaskWithItsUniformBlock) {
  Build(4);
  Renderer->TessellationMode = 2;
  Family.FrameNumber = 9;
  // The mask selects views 1, 2 and 3, but the list has only two, so view 1 alone gets a batch.
  Renderer->GetViewBatches(ViewList, Family, 0b1110, Collector, Proxy);
  const DynArray<CollectedBatch>& Batches = Collector.GetBatches();
  ASSERT_EQ(Batches.GetCount(), 1) << "views past the two are not visited";
  EXPECT_EQ(Batches[0].ViewIndex, 1);
  const RenderBatchElement& Element = Batches[0].Batch->Elements[0];
  // Four particles give three segments of six indices, that is 18 indices or 6 triangles.
  EXPECT_EQ(Element.TriangleCount, 3u * 6u / 3u);
  EXPECT_EQ(Element.InstanceCount, 1);
  ASSERT_NE(Element.IndexBuffer, nullptr);
  EXPECT_NE(Element.IndexBuffer->Get(), nullptr);

  RibbonIndexAllocation Indices;
  RibbonUniformBlock Uniforms;
  // Prepares the geometry directly, because the test wants to read the values of the uniform block
  // and not just the batch.
  ASSERT_TRUE(Renderer->PrepareViewGeometry(Views[1], Family, Proxy, Collector, Indices, Uniforms));
  EXPECT_EQ(Uniforms.Offsets[0], Renderer->AttributeSlots[0].VertexOffset) << "the position slot";
  // An offset of -1 marks an attribute that is not bound; Build binds nothing but the position and
  // the key.
  EXPECT_EQ(Uniforms.Offsets[1], -1);
  EXPECT_EQ(Uniforms.FacingOffset, -1);
  // The family's frame number, set to 9 above, comes through here.
  EXPECT_EQ(Uniforms.FamilyValue, 9u);
  EXPECT_FLOAT_EQ(Uniforms.ViewRight[3], 1.0f);
  EXPECT_FLOAT_EQ(Uniforms.InverseFactor, 1.0f);

  // Clears the collected batches first, so the zero below speaks for the disabled renderer alone.
  Collector.EndFrame();
  RibbonRendererEnabled = 0;
  Renderer->GetViewBatches(ViewList, Family, 0b11, Collector, Proxy);
  EXPECT_EQ(Collector.GetBatches().GetCount(), 0);
}

// The last vector of the block holds the second components of the two
// channels' U scale and U offset.
TEST_F(RibbonDrawing, TheUniformBlockCarriesTheSecondUComponentsOfBothChannels) {
  // The eight values all differ, so a swapped component or channel would show up as a wrong
  // number.
  Settings->Scale0[0] = 2.0f;
  Settings->Scale0[1] = 3.0f;
  Settings->Offset0[0] = 4.0f;
  Settings->Offset0[1] = 5.0f;
  Settings->Scale1[0] = 6.0f;
  Settings->Scale1[1] = 7.0f;
  Settings->Offset1[0] = 8.0f;
  Settings->Offset1[1] = 9.0f;
  Build(4);
  RibbonIndexAllocation Indices;
  RibbonUniformBlock Uniforms;
  ASSERT_TRUE(Renderer->PrepareViewGeometry(Views[0], Family, Proxy, Collector, Indices, Uniforms));
  // The order is scale then offset of the first channel, then scale and offset of the second.
  EXPECT_FLOAT_EQ(Uniforms.UScaleOffsetSecond[0], 3.0f);
  EXPECT_FLOAT_EQ(Uniforms.UScaleOffsetSecond[1], 5.0f);
  EXPECT_FLOAT_EQ(Uniforms.UScaleOffsetSecond[2], 7.0f);
  EXPECT_FLOAT_EQ(Uniforms.UScaleOffsetSecond[3], 9.0f);
}

// What the ribbon renderer takes from its settings at construction and
// from its materials in each snapshot.
TEST_F(RibbonDrawing, ConstructionAndSnapshotsFollowTheSettingsAndTheMaterials) {
  Settings->SortOrder = 7;
  Settings->UseProxyUniformBlock = 0;
  Build(3);
  EXPECT_EQ(Renderer->Flags & 4u, 0u) << "no proxy uniform block asked for";
  // The flag is taken at construction, so the changed setting shows in a new renderer.
  Settings->UseProxyUniformBlock = 1;
  EffectRendererB Asking(0, *Settings, Runtime);
  EXPECT_EQ(Asking.Flags & 4u, 4u);

  // Materials without the ribbon usage give way to the default material.
  Material* Plain = ConstructObject<Material>(GetDefaultObjectOwner());
  // This material lists a usage, but not the ribbon one, so it is refused.
  Plain->Usages = MaterialUsage::StaticMesh;
  EXPECT_FALSE(Renderer->AcceptsMaterial(Plain));
  Material* Ribbon = ConstructObject<Material>(GetDefaultObjectOwner());
  Ribbon->Usages = MaterialUsage::Ribbons;
  Ribbon->Relevance.Bits = MaterialRelevance::Translucent;
  EXPECT_TRUE(Renderer->AcceptsMaterial(Ribbon));

  // The snapshot carries the relevance of the materials and the proxy of
  // the first one.
  Renderer->MaterialList.Add(Ribbon);
  Renderer->Relevance = Ribbon->GetRelevance(0);
  // This snapshot is not passed to the renderer, so the test owns and frees it.
  std::unique_ptr<RendererDynamicDataB> Frame(Renderer->GenerateDynamicData(Proxy, *Settings, Runtime));
  ASSERT_NE(Frame, nullptr);
  // With a single material in the list, the snapshot's word holds just that material's relevance
  // bits.
  EXPECT_EQ(Frame->RendererWord, uint64_t(MaterialRelevance::Translucent));
  EXPECT_EQ(Frame->MaterialProxy, Ribbon->GetRenderProxy());
}

TEST_F(RibbonDrawing, TheSecondaryPassRebuildsTheGeometryFromTheBatch) {
  Build(3);
  Renderer->TessellationMode = 2;
  SceneView View;
  // The pass takes its view and its collector from this context.
  GeometryInstanceContext Context{&View, &Collector, nullptr};
  DynArray<RenderBatchGroup> Groups;
  Renderer->GetSecondaryPass(Context, Groups, Proxy);
  ASSERT_EQ(Groups.GetCount(), 1);
  EXPECT_EQ(Groups[0].Batches.GetCount(), 1);
  // The group points at the renderer's own geometry, so the renderer must outlive the group.
  EXPECT_EQ(Groups[0].Update.Geometry, &Renderer->SecondaryGeometry);
  // Two segments of six indices give 12.
  EXPECT_EQ(Groups[0].Update.IndexCount, 12u);
  // The update writes one vertex for each index, at 12 bytes or three floats each: 144 bytes.
  EXPECT_EQ(Groups[0].Update.Bytes, 12u * 12u);
  // 12 indices make 4 triangles.
  EXPECT_EQ(Renderer->SecondaryGeometry.Description.TriangleCount, 4);
  // Without the dispatcher there is nothing to draw from.
  Proxy.Dispatcher = nullptr;
  Groups.Reset();
  Renderer->GetSecondaryPass(Context, Groups, Proxy);
  EXPECT_EQ(Groups.GetCount(), 0);
}

}  // namespace
