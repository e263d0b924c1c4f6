// The mesh and light renderers over the renderer base: attribute slots and
// the vertex gather, the mesh axis, levels and sections, the GPU counter
// pool, the material fallback, the light snapshot and the light lists.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "effects/render/mesh_light_renderers.h"
#include "effects/render/testing/test_meshes.h"
#include "effects/render/vm_type_cache.h"
#include "effects/runtime/emitter_runtime.h"
#include "effects/runtime/runtime_module_settings.h"
#include "effects/runtime/testing/data_set_layouts.h"
#include "effects/runtime/vm_type_registry.h"
#include "host/render/material.h"

namespace {

// Rows: Pos (3), Color (4), Radius, Exponent, Extra; int row: Enable.
class RendererKinds : public ::testing::Test {
 protected:
  // Starts each test from settings whose bindings are all cleared, so an attribute is missing
  // unless the test binds it. The runtime's own data set and the compact-data switch are kept for
  // TearDown.
  void SetUp() override {
    InitVmTypeCache();
    BuildWellKnownAttributes();
    Own = Runtime.DataSet;
    SavedCompact = RendererCompactVertexData;
    Light = ConstructObject<RendererSettingsD>(GetDefaultObjectOwner());
    MeshSettings = ConstructObject<RendererSettingsA>(GetDefaultObjectOwner());
    for (VariableTriple& Binding : Light->Bindings) Binding.DataSet = VmVariable();
    for (VariableTriple& Binding : MeshSettings->Bindings) Binding.DataSet = VmVariable();
  }
  void TearDown() override {
    // The runtime gets its own data set back before Set is destroyed, so it does not keep a
    // pointer to freed data. The parked buffers are released after that, once Set has let go of
    // them.
    Runtime.DataSet = Own;
    Runtime.Asset = nullptr;
    Set.reset();
    ReleaseIdleParkedDataBuffersOnRenderThread();
    MeshSettings->Mesh = nullptr;
    RendererCompactVertexData = SavedCompact;
  }

  // Fills the data set so that each value tells where it came from: float row r of particle i
  // holds 100 * r + i, so 702 can only be row 7, the radius, of particle 2.
  void Build(int32_t Count, bool Gpu = false) {
    TestLayoutBuilder Layout(u"Kinds");
    Layout.Add(u"Pos", TestVector3Type(), 3, 0).Add(u"Color", TestVector4Type(), 4, 0);
    Layout.Add(u"Radius", TestFloatType(), 1, 0).Add(u"Exponent", TestFloatType(), 1, 0);
    // The last two numbers count float and int components: Enable takes no float row and one int
    // row, so the float rows end at 9.
    Layout.Add(u"Extra", TestFloatType(), 1, 0).Add(u"Enable", TestIntType(), 0, 1);
    Set = std::make_unique<ParticleDataSet>(Layout.Record);
    ParticleDataBuffer* Buffer = Set->BeginWriteBuffer(true);
    Set->PrepareDestinationBuffer(Count, false);
    for (int32_t i = 0; i < Count; ++i) {
      for (uint32_t Row = 0; Row < 10; ++Row) Buffer->GetFloatRow(Row)[i] = float(100 * Row + i);
      // Particles with an odd index are enabled, which for four particles means 1 and 3.
      Buffer->GetIntRow(0)[i] = i % 2;
    }
    Buffer->NumInstances = Count;
    Set->EndWriteBuffer(true);
    Asset.SimulationTarget = Gpu ? SimulationTargetGpu : SimulationTargetCpu;
    Runtime.DataSet = Set.get();
    Runtime.Asset = &Asset;
  }
  // Indices follow the order of the layout: 0 Pos, 1 Color, 2 Radius, 3 Exponent, 4 Extra, 5
  // Enable. The reference points into Set and is void after the next Build.
  const VmVariable& Var(int32_t Index) const { return Set->Variables[Index]; }

  EffectSceneProxy Proxy;
  EmitterAsset Asset;
  EmitterRuntime Runtime{nullptr};
  std::unique_ptr<ParticleDataSet> Set;
  RendererSettingsD* Light = nullptr;
  RendererSettingsA* MeshSettings = nullptr;
  ParticleDataSet* Own = nullptr;
  int32_t SavedCompact = 1;
};

// A mesh of LodSections.size() levels; level k has LodSections[k] sections
// of one triangle each.
struct TestMesh {
  explicit TestMesh(const std::vector<int32_t>& LodSections) {
    // The inner vector is made by count and value, so 5 gives five sections of one triangle each
    // and not a single section of five.
    for (int32_t Sections : LodSections) EXPECT_TRUE(AddTestMeshLevel(Mesh, std::vector<uint32_t>(size_t(Sections), 1)));
  }
  StaticMesh Mesh;
};

// Traces how vertex components are handed out. Color takes 0 to 3 in slot 0, slot 2 binds the same
// variable and shares them, and Pos takes 4 to 6 in slot 1, which makes 7 in total.
TEST_F(RendererKinds, SlotsShareComponentsAndSkipMissingVariables) {
  Build(3);
  EffectRendererD Renderer(0, *Light, Runtime);
  Renderer.ResizeAttributeSlots(4, true);
  EXPECT_EQ(Renderer.AttributeSlots[3].DataSetOffset, -1);
  EXPECT_EQ(Renderer.AttributeSlots[3].Gathered, 1);
  ASSERT_TRUE(Renderer.BindAttribute(*Set, Var(1), 0));  // Color: rows 3..6
  ASSERT_TRUE(Renderer.BindAttribute(*Set, Var(1), 2));
  // A variable the data set does not have makes the call return false, and the slot keeps its
  // unbound values, checked below.
  EXPECT_FALSE(Renderer.BindAttribute(*Set, VmVariable(InternedName(u"Gone"), TestFloatType(), VmTypeKindStruct), 3));
  ASSERT_TRUE(Renderer.BindAttribute(*Set, Var(0), 1));  // Pos: rows 0..2
  EXPECT_EQ(Renderer.AttributeSlots[0].VertexOffset, 0);
  EXPECT_EQ(Renderer.AttributeSlots[0].ComponentCount, 4);
  EXPECT_EQ(Renderer.AttributeSlots[2].VertexOffset, 0);
  // The slot that shares another slot's components is marked as not gathered, so the same data is
  // not copied twice.
  EXPECT_EQ(Renderer.AttributeSlots[2].Gathered, 0);
  EXPECT_EQ(Renderer.AttributeSlots[3].DataSetOffset, -1);
  EXPECT_EQ(Renderer.AttributeSlots[3].ComponentCount, 1);
  EXPECT_EQ(Renderer.AttributeSlots[1].VertexOffset, 4);
  EXPECT_EQ(Renderer.VertexComponentCount, 7);
  Renderer.ResizeAttributeSlots(2, true);
  EXPECT_EQ(Renderer.AttributeSlots.GetCount(), 2);
}

TEST_F(RendererKinds, AGpuRendererUsesTheDataSetOffsets) {
  Build(3, true);
  EffectRendererD Renderer(0, *Light, Runtime);
  Renderer.ResizeAttributeSlots(2, true);
  Renderer.BindAttribute(*Set, Var(2), 0);
  Renderer.BindAttribute(*Set, Var(1), 1);
  EXPECT_EQ(Renderer.AttributeSlots[0].VertexOffset, Renderer.AttributeSlots[0].DataSetOffset);
  // Color starts at row 3 of the data set. Packed vertex components would have put it at 1, right
  // after the single radius component bound before it.
  EXPECT_EQ(Renderer.AttributeSlots[1].VertexOffset, 3);
}

// Gathers a radius and a colour with and without compact data and checks where each value lands.
// Values are stored component by component: all particles' first component, then all particles'
// second, and so on.
TEST_F(RendererKinds, TheGatherCopiesComponentMajorData) {
  struct GatherCase {
    const char* Name;
    int32_t Compact;
    int32_t Count;
    // A lower bound, since the allocation may be larger. Compact data needs 3 particles x (1 + 4)
    // components = 15 values; with data-set offsets, rows 0 to 7 are needed, 3 x 8 = 24.
    uint32_t MinimumValues;
  };
  const GatherCase Cases[] = {
      {"compact: the vertex components", 1, 3, 3 * 5},
      // Slots reading rows 7 (Radius) and 3..6 (Color): without compact
      // data the copy reaches row 7 + 1.
      {"data-set offsets: up to the highest row written", 0, 3, 3 * 8},
      {"zero particles still take four values", 1, 0, 4},
  };
  for (const GatherCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Set before the renderer is made and its slots are bound, because binding decides the offsets
    // that the gather uses later.
    RendererCompactVertexData = Case.Compact;
    Build(Case.Count);
    EffectRendererD Renderer(0, *Light, Runtime);
    Renderer.ResizeAttributeSlots(2, true);
    Renderer.BindAttribute(*Set, Var(2), 0);  // Radius, row 7
    Renderer.BindAttribute(*Set, Var(1), 1);  // Color, rows 3..6
    DynamicReadBuffer Allocator;
    RendererVertexAllocation Out;
    Renderer.GatherAttributeVertexData(Out, Allocator, *Set->CurrentBuffer);
    ASSERT_NE(Out.Allocation.Data, nullptr);
    EXPECT_GE(Out.Allocation.Count, Case.MinimumValues);
    const float* Values = Out.Allocation.GetFloats();
    for (int32_t i = 0; i < Case.Count; ++i) {
      const int32_t RadiusRow = Case.Compact ? 0 : 7, ColorRow = Case.Compact ? 1 : 3;
      EXPECT_EQ(Values[RadiusRow * Case.Count + i], float(700 + i));
      // The index is row times particle count plus particle. In the compact case colour component
      // 2 of particle 1 lies at (1 + 2) * 3 + 1 = 10 and holds 100 * 5 + 1 = 501.
      for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(Values[(ColorRow + c) * Case.Count + i], float(100 * (3 + c) + i));
    }
  }
}

TEST_F(RendererKinds, MeshConstructionAxisSlotsAndSections) {
  Build(2);
  TestMesh Mesh({2, 5});
  MeshSettings->Mesh = &Mesh.Mesh;
  MeshSettings->Bindings[0].DataSet = Var(0);  // slot 0
  // Slots 9 and 11 are bound while slot 10 between them stays empty. The mask counts from slot 9,
  // so bits 0 and 2 are expected, 0b0101.
  MeshSettings->Bindings[6].DataSet = Var(2);  // slot 9: an optional slot
  MeshSettings->Bindings[8].DataSet = Var(3);  // slot 11
  struct AxisCase {
    Vector3 Axis;
    Vector3 Expected;
  };
  // A zero axis has no direction to normalise and takes the fallback along z; (3, 0, 4) has length
  // 5 and becomes (0.6, 0, 0.8).
  const AxisCase Axes[] = {{{0, 0, 0}, {0, 0, MeshFallbackAxisZ}}, {{3, 0, 4}, {0.6f, 0, 0.8f}}};
  for (const AxisCase& Case : Axes) {
    MeshSettings->MeshAxis = Case.Axis;
    EffectRendererA Renderer(0, *MeshSettings, Runtime);
    EXPECT_NEAR(Renderer.MeshAxis.x, Case.Expected.x, 1e-6f);
    EXPECT_NEAR(Renderer.MeshAxis.z, Case.Expected.z, 1e-6f);
    EXPECT_EQ(Renderer.DynamicParameterMask, 0b0101);
    EXPECT_EQ(Renderer.AttributeSlots.GetCount(), EffectRendererA::SlotCount);
    EXPECT_EQ(Renderer.AttributeSlots[0].DataSetOffset, 0);
    EXPECT_EQ(Renderer.AttributeSlots[10].DataSetOffset, -1);
    ASSERT_EQ(Renderer.SectionRanges.GetCount(), 2);
    ASSERT_EQ(Renderer.SectionRanges[1].GetCount(), 5);
    EXPECT_EQ(Renderer.SectionRanges[1][4].IndexCount, 3u);
    // Four sections of one triangle come before it, 4 x 3 = 12 indices.
    EXPECT_EQ(Renderer.SectionRanges[1][4].FirstIndex, 12u);
    // The count is that of the five-section level and not the sum of both levels, 7.
    EXPECT_EQ(Renderer.GetDrawArgumentCount(), 5);
  }
}

TEST_F(RendererKinds, SelectLodTakesTheFirstReadyLevel) {
  Build(1);
  TestMesh Mesh({1, 1, 1});
  MeshSettings->Mesh = &Mesh.Mesh;
  EffectRendererA Renderer(0, *MeshSettings, Runtime);
  // Sets the readiness of all three levels at once. GetLod hands out a const level, hence the
  // cast; the mesh itself is a non-const local, so changing it is allowed.
  auto Ready = [&](bool A, bool B, bool C) {
    const bool Flags[3] = {A, B, C};
    for (int32_t Lod = 0; Lod < 3; ++Lod) const_cast<MeshLodResource*>(Mesh.Mesh.GetLod(Lod))->SetReady(Flags[Lod]);
  };
  Ready(true, true, true);
  EXPECT_EQ(Renderer.SelectLod(), 0);
  Ready(false, true, true);
  EXPECT_EQ(Renderer.SelectLod(), 1);
  Ready(false, false, false);
  // With no level ready the last one is returned, so the caller still gets a valid index.
  EXPECT_EQ(Renderer.SelectLod(), 2);
  Ready(true, true, true);
  // A minimum beyond the three levels is held to the last one, 2. It is set after the renderer was
  // constructed, so SelectLod has to look at the mesh's present value.
  Mesh.Mesh.SetMinimumLod(7);
  EXPECT_EQ(Renderer.SelectLod(), 2);
}

// The pool's total has to return to 0 whichever way a renderer ends: released and then destroyed,
// destroyed without a release, or never counted because its emitter runs on the processor. The
// scopes make the destructor run before the check that follows.
TEST_F(RendererKinds, GpuRenderersMoveTheCounterPoolTotal) {
  TestMesh Mesh({2, 5});
  MeshSettings->Mesh = &Mesh.Mesh;
  GpuSimulationDispatcher Dispatcher;
  GpuCounterPool& Pool = *Dispatcher.CounterPool;
  {
    Build(1, true);
    EffectRendererA Renderer(0, *MeshSettings, Runtime);
    Renderer.CreateRenderThreadResources(&Dispatcher);
    EXPECT_EQ(Pool.Total, 5);
    // One reference is the dispatcher's, the other is held by the renderer until it releases its
    // resources.
    EXPECT_EQ(Pool.GetReferenceCount(), 2);
    Renderer.ReleaseRenderThreadResources();
    EXPECT_EQ(Pool.Total, 0);
    EXPECT_EQ(Pool.GetReferenceCount(), 1);
  }
  EXPECT_EQ(Pool.Total, 0);  // destruction after the release changes nothing
  {
    // The GPU data set from the first scope is still in place, so this renderer counts towards the
    // pool without another Build.
    EffectRendererA Renderer(0, *MeshSettings, Runtime);
    Renderer.CreateRenderThreadResources(&Dispatcher);
    EXPECT_EQ(Pool.Total, 5);
  }
  EXPECT_EQ(Pool.Total, 0);  // destroyed without a release
  {
    Build(1, false);
    EffectRendererA Renderer(0, *MeshSettings, Runtime);
    Renderer.CreateRenderThreadResources(&Dispatcher);
    EXPECT_EQ(Pool.Total, 0);
    EXPECT_EQ(Renderer.GpuCounter, nullptr);
    // Releasing a renderer that never took a counter must leave the total alone instead of
    // subtracting from it.
    Renderer.ReleaseRenderThreadResources();
    EXPECT_EQ(Pool.Total, 0);
  }
}

TEST_F(RendererKinds, CreationAndMaterials) {
  Build(2);
  // Fails by returning null instead of making a renderer that has nothing to draw.
  EXPECT_EQ(MeshSettings->CreateRenderer(0, &Runtime), nullptr);  // no mesh
  std::unique_ptr<EffectRenderer> Lights(Light->CreateRenderer(3, &Runtime));
  ASSERT_NE(Lights, nullptr);
  EXPECT_TRUE(Lights->Flags & 2u);
  EXPECT_EQ(Lights->FeatureLevel, 3);

  TestMesh Mesh({2});
  Material* Usable = ConstructObject<Material>(GetDefaultObjectOwner());
  Usable->Relevance.Bits = MaterialRelevance::Translucent;
  Material* Unusable = ConstructObject<Material>(GetDefaultObjectOwner());
  // The usage is limited to static meshes, which does not cover mesh particles, so the renderer is
  // expected to put the default surface material in its place.
  Unusable->Usages = MaterialUsage::StaticMesh;
  Material* const Both[2] = {Usable, Unusable};
  Mesh.Mesh.SetMaterials(Both);
  MeshSettings->Mesh = &Mesh.Mesh;
  std::unique_ptr<EffectRenderer> Made(MeshSettings->CreateRenderer(0, &Runtime));
  // CreateRenderer returns the base type; the cast gives access to the mesh renderer's members and
  // also proves which kind was made.
  auto* MeshRenderer = dynamic_cast<EffectRendererA*>(Made.get());
  ASSERT_NE(MeshRenderer, nullptr);
  ASSERT_EQ(MeshRenderer->MaterialList.GetCount(), 2);
  EXPECT_EQ(MeshRenderer->MaterialList[0], Usable);
  EXPECT_EQ(MeshRenderer->MaterialList[1], GetDefaultMaterial(MaterialDomainSurface));
  // The renderer's relevance takes in that of its materials, here the translucent bit of the first
  // one.
  EXPECT_TRUE(MeshRenderer->Relevance.Bits & MaterialRelevance::Translucent);
  std::unique_ptr<RendererDynamicDataA> Data(MeshRenderer->GenerateDynamicData(Proxy, *MeshSettings, Runtime));
  ASSERT_NE(Data, nullptr);
  ASSERT_EQ(Data->SectionMaterialProxies.GetCount(), 2);
  EXPECT_EQ(Data->SectionMaterialProxies[0], Usable->GetRenderProxy());
  // The snapshot holds a lock on the buffer it was made from for as long as it lives, and deleting
  // it gives the lock back.
  EXPECT_EQ(Set->CurrentBuffer->LockCount.load(), 1);
  Data.reset();
  EXPECT_EQ(Set->CurrentBuffer->LockCount.load(), 0);
}

TEST_F(RendererKinds, LightSnapshotCases) {
  Build(4);
  // Radius row 7 holds 700 + i; a scale of 0 drops every light.
  Light->Bindings[2].DataSet = Var(0);
  // Bindings and variables are numbered differently. Binding 2 is the position, 3 the colour, 4
  // the radius, 1 the falloff exponent, 5 the extra attribute and 0 the enable value.
  Light->Bindings[3].DataSet = Var(1);
  Light->Bindings[4].DataSet = Var(2);
  Light->Bindings[1].DataSet = Var(3);
  Light->Bindings[5].DataSet = Var(4);
  Light->Bindings[0].DataSet = Var(5);
  Light->LightFlags = 2 | 4;  // the flag copied, the enable value honoured
  Light->RadiusScale = 0.5f;
  Light->ColorAdd = {1, 2, 3};
  EffectRendererD Renderer(0, *Light, Runtime);
  std::unique_ptr<RendererDynamicDataD> Data(Renderer.GenerateDynamicData(Proxy, *Light, Runtime));
  ASSERT_EQ(Data->Lights.GetCount(), 2);  // particles 1 and 3 are enabled
  const LightRecord& First = Data->Lights[0];
  // The first light is particle 1, as particle 0 is disabled, so the values end in 1: radius 701
  // halved by the scale, then colour rows 3 and 5 with 1 and 3 added.
  EXPECT_EQ(First.Radius, 0.5f * 701.0f);
  EXPECT_EQ(First.Color[0], 301.0f + 1.0f);
  EXPECT_EQ(First.Color[2], 501.0f + 3.0f);
  EXPECT_EQ(First.FalloffExponent, 801.0f);
  EXPECT_EQ(First.Attribute, 901.0f);
  EXPECT_EQ(First.LightFlag, 1);
  EXPECT_EQ(First.Position.x, 1.0f);  // world space: unchanged

  Light->RadiusScale = 0.0f;
  // The same renderer gives a different result, because the light settings are read when the
  // snapshot is generated.
  Data.reset(Renderer.GenerateDynamicData(Proxy, *Light, Runtime));
  EXPECT_EQ(Data->Lights.GetCount(), 0);

  // Local space goes through the proxy's matrix; inverse-square lights have
  // exponent 0; without the enable flag every particle counts.
  Light->RadiusScale = 1.0f;
  // Bit 1 sets the exponent to 0. Leaving out bits 2 and 4 gives a light flag of 0 and lets all
  // four particles through, whatever their enable value.
  Light->LightFlags = 1;
  Asset.LocalSpace = 1;
  EffectRendererD Local(0, *Light, Runtime);
  Proxy.LocalToWorld.M[3][0] = 10.0f;
  Data.reset(Local.GenerateDynamicData(Proxy, *Light, Runtime));
  ASSERT_EQ(Data->Lights.GetCount(), 4);
  // No particle is dropped this time, so light 2 is particle 2: its x of 2 plus the proxy's
  // translation of 10.
  EXPECT_EQ(Data->Lights[2].Position.x, 12.0f);
  EXPECT_EQ(Data->Lights[2].FalloffExponent, 0.0f);
  EXPECT_EQ(Data->Lights[2].LightFlag, 0);
  Asset.LocalSpace = 0;
}

TEST_F(RendererKinds, MissingLightAttributesTakeTheirDefaults) {
  Build(2);
  Light->Bindings[4].DataSet = Var(2);  // only the radius
  const float DefaultColor[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  // The default is kept as raw bytes, so the old ones are cleared and the four floats are appended
  // as 16 bytes.
  Light->Bindings[3].Default.Value.Reset();
  for (int32_t b = 0; b < 16; ++b) Light->Bindings[3].Default.Value.Add(reinterpret_cast<const uint8_t*>(DefaultColor)[b]);
  Proxy.LocalToWorld.M[3][1] = 7.0f;
  EffectRendererD Renderer(0, *Light, Runtime);
  std::unique_ptr<RendererDynamicDataD> Data(Renderer.GenerateDynamicData(Proxy, *Light, Runtime));
  ASSERT_EQ(Data->Lights.GetCount(), 2);
  EXPECT_EQ(Data->Lights[0].Color[1], 0.5f);
  // Without a position attribute the light sits at the proxy's own translation, although the
  // emitter is not in local space.
  EXPECT_EQ(Data->Lights[0].Position.y, 7.0f);
  // Bit 1 of the flags is left as the settings object was constructed, so the expected exponent
  // follows it: 0 with the bit set, the default exponent otherwise.
  EXPECT_EQ(Data->Lights[0].FalloffExponent, (Light->LightFlags & 1) ? 0.0f : DefaultLightExponent);
}

// Lights and Positions are parallel arrays: entry k of one belongs to entry k of the other. The
// test starts them with one entry each and checks that appending three lights keeps the old entry
// and the pairing.
TEST_F(RendererKinds, GatherLightsAppendsToBothFrameLists) {
  Build(3);
  Light->Bindings[4].DataSet = Var(2);
  Light->Bindings[2].DataSet = Var(0);
  EffectRendererD Renderer(0, *Light, Runtime);
  FrameObjectAllocator Scratch;
  FrameLightLists Lists(Scratch);
  Renderer.GatherLights(Lists);  // no snapshot: nothing
  EXPECT_EQ(Lists.Lights.GetCount(), 0);
  Lists.Positions.Add({-1, -1, -1});
  FrameLightRecord Existing;
  Existing.Radius = 99.0f;
  Lists.Lights.Add(Existing);
  // The renderer takes over the generated snapshot, and GatherLights reads from it.
  Renderer.SetDynamicData(Renderer.GenerateDynamicData(Proxy, *Light, Runtime));
  Renderer.GatherLights(Lists);
  ASSERT_EQ(Lists.Lights.GetCount(), 4);
  // One existing entry plus three new ones; the lists are grown to exactly that size, in one step.
  EXPECT_EQ(Lists.Lights.GetCapacity(), 4);
  EXPECT_EQ(Lists.Positions.GetCapacity(), 4);
  EXPECT_EQ(Lists.Lights[0].Radius, 99.0f);  // copied into the new block
  EXPECT_EQ(Lists.Positions[0].x, -1.0f);
  // Entry 3 is particle 2, shifted by the entry that was there before: radius 702 here and x = 2
  // in the list of positions.
  EXPECT_EQ(Lists.Lights[3].Radius, 702.0f);
  EXPECT_EQ(Lists.Positions[3].x, 2.0f);
  // The lists were made on this allocator, so they are not read again after its frame has ended.
  Scratch.EndFrame();
}

}  // namespace
