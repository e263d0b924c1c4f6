// The mesh renderer on the render thread: batches per view and section,
// the processor sort through the attribute slots, draw-argument entries of
// GPU-simulated emitters, the vertex parameters' layout, relevance and the
// instance transforms of the secondary pass.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <span>
#include <memory>
#include <vector>

#include "effects/render/mesh_light_renderers.h"
#include "effects/render/testing/test_meshes.h"
#include "effects/render/vm_type_cache.h"
#include "effects/runtime/emitter_runtime.h"
#include "effects/runtime/gpu_emitter_record.h"
#include "effects/runtime/runtime_module_settings.h"
#include "effects/runtime/testing/data_set_layouts.h"
#include "effects/runtime/vm_type_registry.h"
#include "host/render/material.h"
#include "host/render/platform_features.h"
#include "host/render/render_commands.h"
#include "host/render/render_device.h"
#include "effects/render/particle_programs.h"

namespace {

// A mesh of one level with SectionTriangles.size() sections.
struct SectionedTestMesh {
  // Each entry is the triangle count of one section, so {1, 0, 2} gives three sections with an
  // empty one in the middle. EXPECT is used because the ASSERT macros return from the function,
  // which a constructor does not allow.
  explicit SectionedTestMesh(const std::vector<uint32_t>& SectionTriangles) {
    EXPECT_TRUE(AddTestMeshLevel(Mesh, SectionTriangles));
  }
  // One section of one triangle whose corners carry every stream: tangent
  // frames, one channel of texture coordinates and colours.
  SectionedTestMesh() {
    const Vector3 Positions[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // Two vectors per corner, tangent then normal: (1, 0, 0) followed by (0, 0, 1), three times
    // over.
    const Vector3 Frames[6] = {{1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 1}};
    const float Uvs[6] = {0, 0, 1, 0, 0, 1};
    const uint32_t Colors[3] = {0xff0000ffu, 0xff00ff00u, 0xffff0000u};
    const int32_t Indices[3] = {0, 1, 2};
    // The description below takes a span over Packed instead of a copy, so Packed has to stay
    // alive until AddLod has returned.
    const DynArray<uint8_t> Packed = PackMeshTextureCoordinates(Uvs, true);
    MeshLodDescription Description;
    Description.Indices = Indices;
    Description.Positions = Positions;
    Description.TangentFrames = Frames;
    Description.TextureCoordinates = std::span<const uint8_t>(Packed.GetData(), size_t(Packed.GetCount()));
    Description.TextureCoordinateChannels = 1;
    Description.Colors = Colors;
    EXPECT_EQ(Mesh.AddLod(Description), MeshDataFault::None);
  }
  StaticMesh Mesh;
};

// Particles: Pos (rows 0..2), Scale (3..5), Orient (6..9), Key (10).
class MeshDrawing : public ::testing::Test {
 protected:
  // Puts the shared state where Build expects it: the type cache and the well-known attributes
  // first, then settings without bindings, two materials and a list of three views. What a test
  // may change in globals or in Runtime is remembered here and put back by TearDown.
  void SetUp() override {
    InitVmTypeCache();
    BuildWellKnownAttributes();
    Own = Runtime.DataSet;
    // The order is a contract with TearDown, which restores these four globals by index from
    // Saved[0] to Saved[3].
    Saved = {RendererCompactVertexData, MeshRendererEnabled, GpuSortMinParticles, ParticleRadixSortThreshold};
    Settings = ConstructObject<RendererSettingsA>(GetDefaultObjectOwner());
    // Unbinds all attributes, so that just the bindings a test or Build sets afterwards can reach
    // the renderer's slots.
    for (VariableTriple& Binding : Settings->Bindings) Binding.DataSet = VmVariable();
    for (Material*& Made : Materials) Made = ConstructObject<Material>(GetDefaultObjectOwner());
    // The list points into the Views array, so a change a test makes to Views[v] is seen by the
    // next Draw, and position v in the list answers to bit v of the mask.
    for (SceneView& View : Views) ViewList.Add(&View);
  }
  // Takes things down from user to used: the collector ends its frame, the renderer goes, then the
  // runtime and the record stop pointing at the particle data before Set is destroyed. Destroying
  // Set earlier would leave them with dangling pointers.
  void TearDown() override {
    Collector.EndFrame();
    Renderer.reset();
    Runtime.DataSet = Own;
    Runtime.Asset = nullptr;
    Record.SetReadBuffer(nullptr);
    Set.reset();
    ReleaseIdleParkedDataBuffersOnRenderThread();
    // The meshes are locals of the test bodies and are already gone when TearDown runs, so the
    // settings must not keep the address.
    Settings->Mesh = nullptr;
    RendererCompactVertexData = Saved[0];
    MeshRendererEnabled = Saved[1];
    GpuSortMinParticles = Saved[2];
    ParticleRadixSortThreshold = Saved[3];
    // Set to 1 outright, since this switch is not among the saved values.
    DynamicParticleBatchesEnabled = 1;
  }

  // Particle i at (X[i], 0, 0), scale 2, orientation (0, 0, 0, 0), key X[i].
  void Build(const std::vector<float>& X, const SectionedTestMesh& Mesh, bool Gpu = false, int32_t Level = 0) {
    // Builds a fresh data set, renderer and snapshot from the x positions, so a test can call it
    // again for each case. Values that tests assign to Settings or to the globals beforehand are
    // in place when the renderer is constructed; what Build itself sets, such as the dispatcher,
    // has to be changed after it.
    TestLayoutBuilder Layout(u"MeshParticles");
    Layout.Add(u"Pos", TestVector3Type(), 3, 0).Add(u"Scale", TestVector3Type(), 3, 0);
    Layout.Add(u"Orient", TestVector4Type(), 4, 0).Add(u"Key", TestFloatType(), 1, 0);
    Set = std::make_unique<ParticleDataSet>(Layout.Record);
    const int32_t Count = int32_t(X.size());
    // The write follows a fixed order: begin, prepare for Count particles, fill the rows, store
    // NumInstances, end. The rows are fetched after the preparation, and CurrentBuffer is read
    // once the write has ended.
    ParticleDataBuffer* Buffer = Set->BeginWriteBuffer(true);
    Set->PrepareDestinationBuffer(Count, false);
    for (int32_t i = 0; i < Count; ++i) {
      // The eleven rows are 3 + 3 + 4 + 1 components. Clearing them first leaves y, z and the
      // whole orientation at zero, and the lines after it overwrite just the x, scale and key
      // rows.
      for (uint32_t Row = 0; Row < 11; ++Row) Buffer->GetFloatRow(Row)[i] = 0.0f;
      Buffer->GetFloatRow(0)[i] = X[size_t(i)];
      for (uint32_t Row = 3; Row < 6; ++Row) Buffer->GetFloatRow(Row)[i] = 2.0f;
      Buffer->GetFloatRow(10)[i] = X[size_t(i)];
    }
    Buffer->NumInstances = Count;
    Set->EndWriteBuffer(true);
    Asset.SimulationTarget = Gpu ? SimulationTargetGpu : SimulationTargetCpu;
    Runtime.DataSet = Set.get();
    Runtime.Asset = &Asset;
    // The address of the caller's mesh is stored, so the mesh has to outlive the drawing done with
    // this renderer.
    Settings->Mesh = &Mesh.Mesh;
    // Binding numbers and slot numbers are two different orders. Scale and orientation even cross
    // over: binding 4 feeds slot 3 and binding 3 feeds slot 4. The variables are numbered in the
    // order in which the layout added them.
    Settings->Bindings[0].DataSet = Set->Variables[0];   // slot 0
    Settings->Bindings[4].DataSet = Set->Variables[1];   // slot 3
    Settings->Bindings[3].DataSet = Set->Variables[2];   // slot 4
    Settings->Bindings[11].DataSet = Set->Variables[3];  // slot 7
    // Constructed after the runtime, the asset and the settings are filled in, because all of them
    // are input to the constructor.
    Renderer = std::make_unique<EffectRendererA>(Level, *Settings, Runtime);
    // Allocated with a plain new and handed to the renderer by SetDynamicData below; the fixture
    // keeps no pointer and does not delete it.
    auto* Data = new RendererDynamicDataA(Runtime);
    // One proxy per section, empty sections included, alternating between the two materials:
    // sections 0 and 2 get material 0 and section 1 gets material 1.
    for (int32_t s = 0; s < Mesh.Mesh.GetLod(0)->GetSectionCount(); ++s)
      Data->SectionMaterialProxies.Add(Materials[s % 2]->GetRenderProxy());
    if (Gpu) {
      // A GPU-simulated snapshot reads the emitter record's buffer.
      Record.SetReadBuffer(Set->CurrentBuffer);
      Data->GpuSimulated = 1;
      Data->GpuRecord = &Record;
    }
    Renderer->SetDynamicData(Data);
    // Set on each call, which also undoes a case that cleared the dispatcher after the previous
    // Build.
    Proxy.Dispatcher = &Dispatcher;
  }
  void Draw(VisibleViewMask Mask) { Renderer->GetViewBatches(ViewList, Family, Mask, Collector, Proxy); }

  EffectSceneProxy Proxy;
  GpuSimulationDispatcher Dispatcher;
  EmitterAsset Asset;
  EmitterRuntime Runtime{nullptr};
  GpuEmitterRecord Record;
  std::unique_ptr<ParticleDataSet> Set;
  std::unique_ptr<EffectRendererA> Renderer;
  RendererSettingsA* Settings = nullptr;
  Material* Materials[2] = {};
  ParticleDataSet* Own = nullptr;
  std::vector<int32_t> Saved;
  SceneView Views[3];
  DynArray<const SceneView*> ViewList;
  SceneViewFamily Family;
  RenderBatchCollector Collector;
};

// Mask 0b101 picks views 0 and 2, and two of the three sections have triangles, so 2 x 2 = 4
// batches are expected, grouped by view and then by section.
TEST_F(MeshDrawing, OneBatchPerDrawnSectionInEveryViewOfTheMask) {
  // The middle section has no triangles and is skipped.
  SectionedTestMesh Mesh({1, 0, 2});
  Build({1, 2, 3, 4}, Mesh);
  Draw(0b101);
  const DynArray<CollectedBatch>& Batches = Collector.GetBatches();
  ASSERT_EQ(Batches.GetCount(), 4);
  const int32_t ExpectedViews[4] = {0, 0, 2, 2};
  // Section 0 holds one triangle and so indices 0 to 2, the empty section adds none, and section 2
  // starts at index 3.
  const uint32_t ExpectedFirst[4] = {0, 3, 0, 3};
  const uint32_t ExpectedTriangles[4] = {1, 2, 1, 2};
  for (int32_t b = 0; b < 4; ++b) {
    SCOPED_TRACE(b);
    const RenderBatch& Batch = *Batches[b].Batch;
    EXPECT_EQ(Batches[b].ViewIndex, ExpectedViews[b]);
    EXPECT_EQ(Batch.Elements[0].FirstIndex, ExpectedFirst[b]);
    EXPECT_EQ(Batch.Elements[0].TriangleCount, ExpectedTriangles[b]);
    EXPECT_EQ(Batch.Elements[0].InstanceCount, 4);
    EXPECT_EQ(Batch.Elements[0].IndexBuffer, &Mesh.Mesh.GetLod(0)->IndexBuffer);
    // The material goes by section number, not by batch number. Were the skipped section left out
    // of the count, the second batch would carry material 1.
    EXPECT_EQ(Batch.Material, Materials[0]->GetRenderProxy()) << "sections 0 and 2 draw material 0";
    EXPECT_EQ(Batch.Elements[0].PrimitiveUniform, &Proxy.UniformResource.Handle);
  }
  // Each view position keeps its own resource.
  ASSERT_EQ(Renderer->ViewResources.GetCount(), 2);
  EXPECT_EQ(Batches[0].Batch->Factory, &Renderer->ViewResources[0]->VertexInput);
  // Resources are numbered by position among the drawn views and not by view index, so view 2 uses
  // resource 1 here.
  EXPECT_EQ(Batches[2].Batch->Factory, &Renderer->ViewResources[1]->VertexInput);
  EXPECT_EQ(Renderer->ViewResources[0]->Lod, 0);

  // A second frame reuses them; a mask beyond the three views visits only
  // the views there are.
  Collector.EndFrame();
  // The mask has bit 1 and bits 4 to 31 set. Of these just bit 1 names one of the three views,
  // which gives one batch for each of the two sections with triangles.
  Draw(0xFFFFFFF0u | 0b010);
  ASSERT_EQ(Collector.GetBatches().GetCount(), 2);
  EXPECT_EQ(Collector.GetBatches()[0].ViewIndex, 1);
  // The array keeps its two resources although this frame drew a single view.
  EXPECT_EQ(Renderer->ViewResources.GetCount(), 2);
}

// The first case is the control that draws; each of the others changes one condition from it, so a
// missing batch can be put down to that condition.
TEST_F(MeshDrawing, NothingIsDrawnWithoutWhatTheBatchesNeed) {
  struct Case {
    const char* Name;
    int32_t Particles;
    bool Dispatcher;
    int32_t Enabled;
    uint8_t HostSwitch;
  };
  const Case Cases[] = {
      {"drawn", 3, true, 1, 1},
      {"no particles", 0, true, 1, 1},
      {"no dispatcher", 3, false, 1, 1},
      {"mesh particles switched off", 3, true, 0, 1},
      {"host switch off", 3, true, 1, 0},
  };
  SectionedTestMesh Mesh({1});
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A count of zero makes an empty vector, so Build still runs in full and yields a current
    // buffer with no instances.
    std::vector<float> X(size_t(C.Particles), 1.0f);
    Build(X, Mesh);
    // This has to follow Build, which sets the dispatcher again.
    if (!C.Dispatcher) Proxy.Dispatcher = nullptr;
    MeshRendererEnabled = C.Enabled;
    DynamicParticleBatchesEnabled = C.HostSwitch;
    Draw(0b1);
    // The expectation hangs on the case's name: the one called "drawn" expects a batch, so
    // renaming it would turn its expected count into 0.
    EXPECT_EQ(Collector.GetBatches().GetCount(), std::string(C.Name) == "drawn" ? 1 : 0);
    Collector.EndFrame();
    // Reset inside the loop, because the next case builds and draws before TearDown gets a chance
    // to restore anything.
    MeshRendererEnabled = 1;
    DynamicParticleBatchesEnabled = 1;
  }
}

// Runs four sort modes over the same particles and reads the sorted indices back from the frame's
// buffer. For x = 1, -5, 3, 0 the depth magnitudes are 1, 5, 3, 0, giving the order 1, 2, 0, 3;
// the squares 1, 25, 9, 0 give the same order.
TEST_F(MeshDrawing, TheProcessorSortReadsThePositionAndKeySlots) {
  struct Case {
    uint8_t Mode;
    int32_t Threshold;
    // Particle indices in draw order: for the ascending key the values run -5, 0, 1, 3, which are
    // particles 1, 3, 0, 2.
    std::vector<uint32_t> Expected;
  };
  // Particles at x = 1, -5, 3, 0; the view at the origin looking along +x.
  const Case Cases[] = {
      {1, -1, {1, 2, 0, 3}},  // depth magnitude, largest first (behind the view too)
      {2, 0, {1, 2, 0, 3}},   // squared distance, through the radix sort
      {3, -1, {1, 3, 0, 2}},  // the key, ascending across the sign
      {4, 2, {2, 0, 3, 1}},   // the key, descending
  };
  SectionedTestMesh Mesh({1});
  for (const Case& C : Cases) {
    SCOPED_TRACE(int(C.Mode));
    // Mode, flags and threshold are set before Build, so the renderer is constructed with the
    // values of this case.
    Settings->SortMode = C.Mode;
    Settings->MeshSettingsFlags = 0;  // sort opaque materials too
    ParticleRadixSortThreshold = C.Threshold;
    GpuSortMinParticles = -1;
    Build({1, -5, 3, 0}, Mesh);
    Views[0].Origin = Vector3{0, 0, 0};
    // With the view at the origin and this direction, a particle's depth is simply its x, negative
    // for the one at -5.
    Views[0].Forward = Vector3{1, 0, 0};
    Draw(0b1);
    const MeshViewResource& Resource = *Renderer->ViewResources[0];
    // An offset of -1 stands for no sorted indices. The test stops here in that case, since the
    // offset is used below to step into the buffer.
    ASSERT_GE(Resource.SortedIndexOffset, 0);
    // A static_cast is not checked at run time; it holds because the indices of this path come
    // from the frame's read buffer, whose view type gives access to the values.
    const auto* Sorted = static_cast<const DynamicReadBufferView*>(Resource.SortedIndices.Get());
    ASSERT_NE(Sorted, nullptr);
    // The indices lie in the frame's read buffer at the resource's offset.
    ASSERT_LE(uint32_t(Resource.SortedIndexOffset) + 4u, Sorted->Count);
    const uint32_t* Values = Sorted->Values + Resource.SortedIndexOffset;
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(Values[k], C.Expected[k]) << k;
    Collector.EndFrame();
  }
}

// With flag value 2 the blend mode decides: 0 leaves the offset at -1, while 2 gets sorted indices
// and an offset of at least 0. The sort mode itself stays the same in both rounds.
TEST_F(MeshDrawing, OpaqueMaterialsAreNotSortedWhenTheSettingsSortOnlyTranslucentOnes) {
  SectionedTestMesh Mesh({1});
  Settings->SortMode = 1;
  Settings->MeshSettingsFlags = 2;
  GpuSortMinParticles = -1;
  for (const int32_t Blend : {0, 2}) {
    SCOPED_TRACE(Blend);
    Materials[0]->BlendMode = Blend;
    Build({1, 2}, Mesh);
    Draw(0b1);
    EXPECT_EQ(Renderer->ViewResources[0]->SortedIndexOffset >= 0, Blend > 1);
    Collector.EndFrame();
  }
  Materials[0]->BlendMode = 0;
}

TEST_F(MeshDrawing, GpuEmittersDrawFromTheirDrawArgumentEntries) {
  SectionedTestMesh Mesh({1, 2});
  Build({1, 2, 3}, Mesh, true);
  // Set after Build, which replaces the data set and its buffer. The number 7 is arbitrary but
  // must turn up again as part A of the draw-argument key.
  Set->CurrentBuffer->GpuCountSlot = 7;
  // Room for one entry this frame: the second section gets none.
  Dispatcher.Counters.DrawArguments.Capacity = 1;
  Draw(0b1);
  const DynArray<CollectedBatch>& Batches = Collector.GetBatches();
  ASSERT_EQ(Batches.GetCount(), 2);
  const RenderBatchElement& First = Batches[0].Batch->Elements[0];
  const RenderBatchElement& Second = Batches[1].Batch->Elements[0];
  // The element's own triangle count stays 0 for an indirect draw, as opposed to the
  // processor-simulated case, where it holds the section's count.
  EXPECT_EQ(First.TriangleCount, 0u) << "the counts come from the argument entry";
  EXPECT_EQ(First.IndirectArguments, &Dispatcher.Counters.DrawArgumentBuffer.Buffer);
  EXPECT_EQ(First.IndirectArgumentOffset, 0);
  // The batch is still collected when the table is full; the offset -1 tells it apart from the
  // valid offset 0 of the first entry.
  EXPECT_EQ(Second.IndirectArgumentOffset, -1) << "a full table is recorded as such";
  // The request that found no room must not add a key, so the table still holds the single entry
  // of the first section.
  ASSERT_EQ(Dispatcher.Counters.DrawArguments.GetKeys().GetCount(), 1);
  const DrawArgumentKey Key = Dispatcher.Counters.DrawArguments.GetKeys()[0];
  EXPECT_EQ(Key.A, 7u);
  EXPECT_EQ(Key.B, 3u);
  EXPECT_EQ(Key.C, 0u);
  // Without a GPU read view the view resource reads the float fallback.
  EXPECT_EQ(Renderer->ViewResources[0]->ParticleStride, 0);
}

// Checks the parameter struct twice: first its byte offsets, which the program reads by position,
// then the values BuildVertexUniforms writes, once with data-set offsets and once with compact
// ones.
TEST_F(MeshDrawing, VertexParametersFollowTheProgramStructLayout) {
  // The offsets of the mesh vertex program's parameter struct.
  EXPECT_EQ(offsetof(MeshVertexUniforms, SubImage), 16u);
  EXPECT_EQ(offsetof(MeshVertexUniforms, Unreached), 32u);
  EXPECT_EQ(offsetof(MeshVertexUniforms, Zero), 40u);
  EXPECT_EQ(offsetof(MeshVertexUniforms, FamilyValue), 44u);
  // Reordering or resizing a member shifts all that follow it. The 24 bytes from 48 to 72 hold six
  // 4-byte offsets, and the 36 bytes from 76 to 112 hold nine more.
  EXPECT_EQ(offsetof(MeshVertexUniforms, SlotOffsets), 48u);
  EXPECT_EQ(offsetof(MeshVertexUniforms, DynamicParameterMask), 72u);
  EXPECT_EQ(offsetof(MeshVertexUniforms, MoreOffsets), 76u);
  EXPECT_EQ(offsetof(MeshVertexUniforms, ScaleVector), 112u);
  EXPECT_EQ(offsetof(MeshVertexUniforms, CameraFacing), 128u);
  EXPECT_EQ(offsetof(MeshVertexUniforms, Axis), 144u);
  // The axis takes three floats, 144 to 156, and this member fills the last 4 bytes of that
  // 16-byte row.
  EXPECT_EQ(offsetof(MeshVertexUniforms, AxisByte), 156u);

  SectionedTestMesh Mesh({1});
  Settings->SubImageSize = Vector2{4, 2};
  for (const int32_t Compact : {0, 1}) {
    SCOPED_TRACE(Compact);
    RendererCompactVertexData = Compact;
    Build({1, 2}, Mesh);
    Proxy.LocalToWorld = Matrix44{{{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {0, 0, 0, 1}}};
    Family.FrameNumber = 77;
    MeshVertexUniforms U;
    Renderer->BuildVertexUniforms(U, Family, Proxy);
    EXPECT_EQ(U.Unreached[0], 0u);
    EXPECT_EQ(U.Unreached[1], 0u);
    EXPECT_EQ(U.Unused, -1);
    EXPECT_EQ(U.FamilyValue, 77u);
    // Entries 2 and 3 hold the reciprocals of the sub-image counts: 1 / 4 = 0.25 and 1 / 2 = 0.5.
    EXPECT_FLOAT_EQ(U.SubImage[2], 0.25f);
    EXPECT_FLOAT_EQ(U.SubImage[3], 0.5f);
    // Slots 0, 1, 2, 4, 3: position, none, none, orientation, scale.
    const int32_t Position = Compact ? Renderer->AttributeSlots[0].VertexOffset : 0;
    EXPECT_EQ(U.SlotOffsets[0], Position);
    EXPECT_EQ(U.SlotOffsets[1], -1);
    // Entry 3 comes from slot 4 and entry 4 from slot 3. Without compact data the offsets are the
    // data set's own rows: orientation starts at row 6 after three rows of position and three of
    // scale.
    EXPECT_EQ(U.SlotOffsets[3], Compact ? Renderer->AttributeSlots[4].VertexOffset : 6);
    EXPECT_EQ(U.SlotOffsets[4], Compact ? Renderer->AttributeSlots[3].VertexOffset : 3);
    // World space: the proxy's scale with w 1.
    EXPECT_FLOAT_EQ(U.ScaleVector[0], 2.0f);
    EXPECT_FLOAT_EQ(U.ScaleVector[2], 4.0f);
    EXPECT_FLOAT_EQ(U.ScaleVector[3], 1.0f);
  }
}

// The same Out is passed to each call while bits are expected to disappear, so GetViewRelevance
// has to overwrite the flags instead of adding to them.
TEST_F(MeshDrawing, RelevanceFollowsTheSnapshotTheViewAndTheProxy) {
  SectionedTestMesh Mesh({1});
  Build({1}, Mesh);
  SceneView View;
  View.ShowFlags.Set(ViewShowFlag::Geometry, true);
  View.ShowFlags.Set(ViewShowFlag::Shadows, true);
  ViewRelevance Out;
  Renderer->GetViewRelevance(Out, View, Proxy);
  EXPECT_EQ(Out.Flags, 0x80u | 0x4u | 0x2u | 0x8u);
  Proxy.FlagByte = 0;  // not drawn in the main pass
  Renderer->GetViewRelevance(Out, View, Proxy);
  // Clearing the proxy's flag byte takes away just bit 0x4 and leaves the others.
  EXPECT_EQ(Out.Flags, 0x80u | 0x2u | 0x8u);
  Renderer->SetDynamicData(nullptr);
  Renderer->GetViewRelevance(Out, View, Proxy);
  // Without a snapshot the other bits go as well, whatever the view and the proxy ask for.
  EXPECT_EQ(Out.Flags, 0x80u);
  // A kind without batches asks for nothing special.
  RendererSettingsD* Light = ConstructObject<RendererSettingsD>(GetDefaultObjectOwner());
  EffectRendererD Lights(0, *Light, Runtime);
  Lights.GetViewRelevance(Out, View, Proxy);
  // This is 0x80, as for a mesh renderer without a snapshot, plus 0x800.
  EXPECT_EQ(Out.Flags, 0x880u);
}

TEST_F(MeshDrawing, SecondaryInstancesCarryEveryParticlesTransform) {
  SectionedTestMesh Mesh({1, 1});
  Build({5, -1}, Mesh);
  SceneView View;
  GeometryInstanceContext Context{&View, &Collector, nullptr};
  DynArray<RenderBatchGroup> Groups;
  Renderer->GetSecondaryPass(Context, Groups, Proxy);
  ASSERT_EQ(Groups.GetCount(), 1);
  EXPECT_EQ(Groups[0].Batches.GetCount(), 2) << "one batch per section with a material";
  ASSERT_EQ(Groups[0].Transforms.GetCount(), 2);
  // The transform of particle 1, the one at x = -1. Matrices here keep the translation in row 3.
  const Matrix44& T = Groups[0].Transforms[1];
  // A zero orientation draws unrotated; rows scaled by the scale 2 times
  // the proxy's 1; the position as the translation.
  EXPECT_FLOAT_EQ(T.M[0][0], 2.0f);
  EXPECT_FLOAT_EQ(T.M[1][1], 2.0f);
  EXPECT_FLOAT_EQ(T.M[0][1], 0.0f);
  EXPECT_FLOAT_EQ(T.M[3][0], -1.0f);
  EXPECT_FLOAT_EQ(T.M[3][3], 1.0f);

  // In local space the transform is carried into the world.
  Asset.LocalSpace = 1;
  // The renderer is made anew after the asset's space has changed. The snapshot went with the old
  // one, so a new one has to be supplied before the pass can produce a group.
  Renderer = std::make_unique<EffectRendererA>(0, *Settings, Runtime);
  auto* Data = new RendererDynamicDataA(Runtime);
  Data->SectionMaterialProxies.Add(Materials[0]->GetRenderProxy());
  Renderer->SetDynamicData(Data);
  Proxy.LocalToWorld = Matrix44{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {10, 20, 30, 1}}};
  // Emptied before the call so that the count of 1 below speaks for this call alone.
  Groups.Reset();
  Renderer->GetSecondaryPass(Context, Groups, Proxy);
  ASSERT_EQ(Groups.GetCount(), 1);
  // The particle's x of 5 plus the proxy's translation of 10; its z of 0 plus 30 gives the next
  // value.
  EXPECT_FLOAT_EQ(Groups[0].Transforms[0].M[3][0], 15.0f);
  EXPECT_FLOAT_EQ(Groups[0].Transforms[0].M[3][2], 30.0f);
  Asset.LocalSpace = 0;

  // The module's switch of the secondary pass: while it is 0 nothing is made.
  int32_t Off = 0;
  // The switch is reached through a pointer, so the test redirects the pointer to a local. It has
  // to be put back before Off goes out of scope, or later tests would read through a dangling
  // address.
  int32_t* Live = MeshSecondaryPassEnabled;
  MeshSecondaryPassEnabled = &Off;
  Groups.Reset();
  Renderer->GetSecondaryPass(Context, Groups, Proxy);
  MeshSecondaryPassEnabled = Live;
  EXPECT_TRUE(Groups.IsEmpty());
}

}  // namespace

namespace {

// The view resource's vertex input reads the level's streams from the
// level's own GPU buffers, made from its data on first use; the batches
// draw with the level's index buffer.
TEST_F(MeshDrawing, ViewResourcesReadTheLevelsStreamsFromItsGpuBuffers) {
  // The device has to exist before the first Draw, because that is when the level's GPU buffers
  // are made.
  InitializeGpuDevice();
  SectionedTestMesh Mesh;
  Build({1, 2}, Mesh);
  Draw(0b1);
  MeshLodResource& Lod = *Mesh.Mesh.GetRenderData().Lods[0];
  ASSERT_TRUE(bool(Lod.IndexBuffer));
  ASSERT_EQ(Renderer->ViewResources.GetCount(), 1);
  const MeshStreamDescription& Streams = Renderer->ViewResources[0]->VertexInput.GetData();
  EXPECT_EQ(Streams.Position.Buffer, &Lod.VertexBuffers.Positions);
  EXPECT_EQ(Streams.Position.Stride, 12);
  const auto* Positions = GetGpuResource<GpuBuffer>(Lod.VertexBuffers.Positions);
  ASSERT_NE(Positions, nullptr);
  // Three corners of three 4-byte floats each, 3 x 12 = 36 bytes; the second corner therefore
  // starts at byte 12, where the copy below reads.
  ASSERT_EQ(Positions->Memory.GetCount(), 36);
  float X;
  std::memcpy(&X, Positions->Memory.GetData() + 12, 4);
  EXPECT_FLOAT_EQ(X, 1.0f) << "the second corner's x";
  EXPECT_EQ(Streams.TangentX.Buffer, &Lod.VertexBuffers.TangentFrames);
  EXPECT_EQ(Streams.TangentZ.Offset, 4) << "8-bit frames: the normal after the tangent's 4 bytes";
  ASSERT_EQ(Streams.TexCoords.GetCount(), 1);
  EXPECT_EQ(Streams.TexCoords[0].Buffer, &Lod.VertexBuffers.TexCoords);
  // One channel is a pair of 4-byte floats, hence 8 bytes from corner to corner.
  EXPECT_EQ(Streams.TexCoords[0].Stride, 8);
  EXPECT_EQ(Streams.Color.Buffer, &Lod.VertexBuffers.Colors);
  ASSERT_FALSE(Collector.GetBatches().IsEmpty());
  EXPECT_EQ(Collector.GetBatches()[0].Batch->Elements[0].IndexBuffer, &Lod.IndexBuffer);
}

TEST_F(MeshDrawing, ViewResourcesGoWithTheRenderSideResourcesAndTheMeshLevelIsCopied) {
  SectionedTestMesh Mesh({1});
  // Set before Build, because the renderer copies the minimum level when it is constructed.
  Mesh.Mesh.SetMinimumLod(1);
  Build({1, 2}, Mesh);
  EXPECT_EQ(Renderer->MeshMinimumLod, 1);
  EXPECT_EQ(Renderer->SelectLod(), 0) << "the only level, below the asset's minimum";
  Draw(0b11);
  ASSERT_EQ(Renderer->ViewResources.GetCount(), 2);
  EXPECT_TRUE(Renderer->ViewResources[0]->VertexInput.IsInitialized());
  // The frame's end lets the resources go of the frame's data.
  Collector.EndFrame();
  EXPECT_EQ(Renderer->ViewResources[0]->SortedIndexOffset, -1);
  EXPECT_EQ(Renderer->ViewResources[0]->ParticleData.Get(), nullptr);
  Renderer->ReleaseRenderThreadResources();
  EXPECT_TRUE(Renderer->ViewResources.IsEmpty());

  // Resources released while their frame is still being drawn: the frame's
  // end no longer touches them.
  Draw(0b11);
  // Releases before the frame ends, the reverse of the order above. Nothing is asserted about it:
  // the collector's EndFrame just has to get through without reaching for the released resources.
  Renderer->ReleaseRenderThreadResources();
  Collector.EndFrame();
  Draw(0b1);
  // The same order with the destructor in place of the explicit release. TearDown later resets the
  // empty pointer again, which does nothing.
  Renderer.reset();
  Collector.EndFrame();
}

}  // namespace

namespace {

// A feature level whose platform builds the instance program, or -1.
int32_t LevelWithInstanceProgram() {
  // Walks the feature levels upwards from emptied program maps, compiles the program for each
  // usable platform and returns the first level where the lookup finds it. The reset means that a
  // hit comes from this walk and not from an earlier test.
  ResetSharedGpuProgramMaps();
  for (int32_t Level = 0; Level < FeatureLevelCount; ++Level) {
    const int32_t Platform = FeatureLevelPlatform(Level);
    // The negative check must come first: converted to unsigned, -1 would become a huge platform
    // number.
    if (Platform < 0 || !IsPlatformFeatureEnabled(uint32_t(Platform))) continue;
    ShaderMap& Map = GetSharedGpuProgramMap(Platform);
    Map.CompileType(GetParticleProgramType(ParticleProgram::F));
    ShaderObject* Found = nullptr;
    ShaderMap::FindShader(Map, Found, &GetParticleProgramType(ParticleProgram::F), 0);
    if (Found) return Level;
  }
  return -1;
}

// Checks that a GPU-simulated emitter leaves its instance records to a compute pass: no transforms
// on the processor, a buffer held by the group, and a single dispatch covering all 100 particles.
TEST_F(MeshDrawing, GpuInstanceTransformsAreWrittenByOneComputePass) {
  InitializeGpuDevice();
  const int32_t Level = LevelWithInstanceProgram();
  ASSERT_GE(Level, 0) << "no feature level builds the instance program";
  SectionedTestMesh Mesh({1});
  std::vector<float> X(100, 1.0f);
  Build(X, Mesh, true, Level);
  SceneView View;
  GeometryInstanceContext Context{&View, &Collector, nullptr};
  DynArray<RenderBatchGroup> Groups;
  GpuCommandList& Commands = GetDirectGpuCommandList();
  // The command list is shared and may already hold commands, so just those recorded after this
  // point are counted.
  const int32_t Before = Commands.GetCommands().GetCount();
  Renderer->GetSecondaryPass(Context, Groups, Proxy);
  ASSERT_EQ(Groups.GetCount(), 1);
  EXPECT_TRUE(Groups[0].Transforms.IsEmpty()) << "the records are written on the graphics processor";
  const auto* Records = GetGpuResource<GpuBuffer>(Groups[0].SharedObject);
  ASSERT_NE(Records, nullptr) << "the group holds its own reference to the records";
  // Sized for the 100 particles themselves, not for the 128 that two groups of 64 could handle.
  EXPECT_EQ(Records->Size, 100u * MeshInstanceRecordBytes);
  int32_t Dispatches = 0;
  for (int32_t i = Before; i < Commands.GetCommands().GetCount(); ++i) {
    // The list holds commands of several kinds in a variant; get_if gives null for the others, and
    // they are passed over.
    if (const auto* Dispatch = std::get_if<GpuDispatchCommand>(&Commands.GetCommands()[i])) {
      ++Dispatches;
      EXPECT_EQ(Dispatch->GroupsX, 2u) << "(100 + 63) / 64 groups";
    }
  }
  EXPECT_EQ(Dispatches, 1);
}

}  // namespace
