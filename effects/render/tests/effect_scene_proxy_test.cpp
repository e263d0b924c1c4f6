// The effect component's render proxy: renderers collected per emitter and
// settings in draw order (null where disabled), snapshots sent each frame,
// release, the forwards, the view relevance mask, the transform and the
// primitive uniform resource; and one road from a component ticked in a
// world to its mesh batches in the collector.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <memory>
#include <vector>

#include "core/math/matrix_math.h"
#include "effects/render/mesh_light_renderers.h"
#include "effects/render/testing/test_meshes.h"
#include "effects/render/vm_type_cache.h"
#include "effects/runtime/effect_instance.h"
#include "effects/runtime/gpu_simulation_dispatcher.h"
#include "effects/runtime/renderer_settings.h"
#include "effects/runtime/testing/effect_world.h"
#include "effects/runtime/testing/render_command_testing.h"
#include "effects/runtime/vm_type_registry.h"
#include "host/render/material.h"
#include "host/render/platform_features.h"
#include "host/render/render_device.h"

namespace {

// A world of one effect component whose emitter draws with the settings
// the test adds before the component is activated.
class EffectProxyWorld : public ::testing::Test {
 protected:
  // The type tables are filled before the world, which is built from effect data that may look
  // them up. Emitter points into the builder's asset, so that a test can add settings ahead of
  // Spawn.
  void SetUp() override {
    InitVmTypeCache();
    BuildWellKnownAttributes();
    World = std::make_unique<EffectWorld>(200.0f, 1000.0f, 0);
    Emitter = World->Builder.Asset->Emitters[0].Asset;
  }
  // The order matters. The proxy goes first, since its renderers' snapshots hold reader counts of
  // the emitter's particle buffers. The emitter's list is emptied before the world and the
  // settings behind it go. The parked buffers are released last, because the world parks them as
  // it is destroyed. Deleting a null Proxy is fine for the tests that never make one.
  void TearDown() override {
    delete Proxy;
    Emitter->Renderers.Reset();
    World.reset();
    for (ReflectedObject* Made : Settings) Made->MarkForDisposal();
    ReleaseIdleParkedDataBuffersOnRenderThread();
  }

  // The slot of a renderer follows the order of these calls, while SortOrder only decides when it
  // is drawn. The object is listed twice: in the emitter for drawing and in Settings for disposal
  // at teardown.
  RendererSettingsD* AddLight(int32_t SortOrder, bool Enabled = true) {
    auto* Made = ConstructObject<RendererSettingsD>(GetDefaultObjectOwner());
    Made->SortOrder = SortOrder;
    Made->Enabled = Enabled ? 1 : 0;
    Emitter->Renderers.Add(Made);
    Settings.push_back(Made);
    return Made;
  }
  // Automatic activation is switched off before registration, so the instance comes from the
  // explicit Activate call. The proxy made at registration is therefore still without renderers
  // when this returns.
  EffectComponent* Spawn() {
    auto* Component = ConstructObject<EffectComponent>(World->Scene);
    Component->Asset = World->Builder.Asset;
    Component->AutoActivate = false;
    Component->RegisterWithWorld(World->Scene);
    Component->Activate(false);
    World->Components.push_back(Component);
    return Component;
  }

  std::unique_ptr<EffectWorld> World;
  // Not owned: it belongs to the asset of World and dangles once World is reset.
  EmitterAsset* Emitter = nullptr;
  std::vector<ReflectedObject*> Settings;
  // Owned by the fixture and deleted in TearDown. It is a proxy beside the component's own one, so
  // the world's frames do not feed it and a test must call SendDynamicData itself.
  EffectSceneProxy* Proxy = nullptr;
};

TEST_F(EffectProxyWorld, AComponentWithoutAnInstanceGetsNoRenderers) {
  AddLight(0);
  // Neither registered nor activated, hence no instance. It is not in the world's component list
  // either, so the test marks it for disposal itself.
  auto* Component = ConstructObject<EffectComponent>(World->Scene);
  Component->Asset = World->Builder.Asset;
  ASSERT_EQ(Component->GetEffectInstance(), nullptr);
  Proxy = EffectSceneProxy::Create(*Component);
  EXPECT_TRUE(Proxy->Renderers.IsEmpty());
  EXPECT_TRUE(Proxy->DrawOrder.IsEmpty());
  EXPECT_EQ(Proxy->Dispatcher, nullptr);
  Component->MarkForDisposal();
}

TEST_F(EffectProxyWorld, RenderersDrawBySortOrderAndDisabledSettingsKeepTheirSlot) {
  AddLight(5);
  AddLight(1);
  AddLight(3, false);
  EffectComponent* Component = Spawn();
  ASSERT_NE(Component->GetEffectInstance(), nullptr);
  Proxy = EffectSceneProxy::Create(*Component);
  ASSERT_EQ(Proxy->Renderers.GetCount(), 3);
  EXPECT_NE(Proxy->Renderers[0], nullptr);
  EXPECT_NE(Proxy->Renderers[1], nullptr);
  EXPECT_EQ(Proxy->Renderers[2], nullptr) << "disabled settings take a slot without a renderer";
  ASSERT_EQ(Proxy->DrawOrder.GetCount(), 3);
  // Sort orders 5, 1, 3 sit in slots 0, 1, 2. Sorted they read 1, 3, 5, which gives the slots 1,
  // 2, 0. The disabled slot 2 keeps its place in the order, so drawing has to step over a null
  // renderer.
  EXPECT_EQ(Proxy->DrawOrder[0], 1);
  EXPECT_EQ(Proxy->DrawOrder[1], 2);
  EXPECT_EQ(Proxy->DrawOrder[2], 0);
  // Every scene is given its own dispatcher when it is made; the proxy
  // takes the one its instance found there.
  EXPECT_NE(Proxy->Dispatcher, nullptr);
  EXPECT_EQ(Proxy->Dispatcher, static_cast<GpuSimulationDispatcher*>(World->Scene->GetScene()->QueryInterface(
                                   GpuSimulationDispatcher::InterfaceName())));
  EXPECT_NE(Proxy->FlagByte & 0x4, 0) << "the settings ask for the proxy's uniform block";

  // Collecting again replaces them; releasing empties both lists.
  Proxy->CollectRenderers(*Component);
  // Still 3 and not 6: the earlier renderers are dropped before the new ones are added.
  EXPECT_EQ(Proxy->Renderers.GetCount(), 3);
  Proxy->ReleaseRenderers();
  EXPECT_TRUE(Proxy->Renderers.IsEmpty());
  EXPECT_TRUE(Proxy->DrawOrder.IsEmpty());
}

TEST_F(EffectProxyWorld, EveryRendererGetsItsSnapshotAlsoPastTheInlinePlaces) {
  for (int32_t i = 0; i < 9; ++i) AddLight(i);
  EffectComponent* Component = Spawn();
  for (int32_t Frame = 0; Frame < 4; ++Frame) World->Tick();
  Proxy = EffectSceneProxy::Create(*Component);
  ASSERT_EQ(Proxy->Renderers.GetCount(), 9);
  Proxy->SendDynamicData(*Component);
  std::vector<const RendererDynamicData*> First;
  for (EffectRenderer* Renderer : Proxy->Renderers) {
    ASSERT_NE(Renderer->DynamicData, nullptr);
    First.push_back(Renderer->DynamicData);
  }
  // The next frame's snapshots replace them.
  World->Tick();
  Proxy->SendDynamicData(*Component);
  for (int32_t i = 0; i < 9; ++i) EXPECT_NE(Proxy->Renderers[i]->DynamicData, nullptr);
  // Lights of the light renderers reach the frame's lists.
  RenderBatchCollector Collector;
  FrameLightLists Lights(Collector.GetFrameAllocator());
  Proxy->GatherLights(Lights);
  // The two lists run in parallel, entry i of one belonging to entry i of the other, so their
  // counts must agree.
  EXPECT_EQ(Lights.Lights.GetCount(), Lights.Positions.GetCount());
  // The light kind's snapshots report no size of their own.
  EXPECT_EQ(Proxy->GetMemoryFootprint(), 512 + 8 * size_t(Proxy->GetOwners().GetCapacity()));
}

TEST_F(EffectProxyWorld, SnapshotsAndReleasesRunNowOrAsQueuedCommands) {
  AddLight(0);
  AddLight(1);
  EffectComponent* Component = Spawn();
  for (int32_t Frame = 0; Frame < 4; ++Frame) World->Tick();
  Proxy = EffectSceneProxy::Create(*Component);
  // The four callbacks are the preparation, the action, the check once its effect is due, and the
  // check while the command is still queued. The preparation clears the snapshots, so that one
  // left from an earlier round cannot pass for a new one.
  InlineAndQueued([&] { for (EffectRenderer* R : Proxy->Renderers) R->SetDynamicData(nullptr); },
                  [&] { Proxy->SendDynamicData(*Component); },
                  [&](const char* Round) {
                    for (EffectRenderer* R : Proxy->Renderers) EXPECT_NE(R->DynamicData, nullptr) << Round;
                  },
                  [&] { for (EffectRenderer* R : Proxy->Renderers) EXPECT_EQ(R->DynamicData, nullptr); });

  // Each snapshot holds a reader count of the emitter's buffer, given back
  // when its renderer is deleted.
  const ParticleDataBuffer* Buffer = World->Emitter()->DataSet->CurrentBuffer;
  // Reader count of the buffer right after both renderers took their snapshots. It may include
  // other readers, such as the component's own proxy, so the checks compare against it rather than
  // against fixed numbers. No tick runs in this part, so Buffer stays the current one.
  int32_t Held = 0;
  InlineAndQueued(
      [&] {
        Proxy->CollectRenderers(*Component);
        Proxy->SendDynamicData(*Component);
        Held = Buffer->LockCount.load();
      },
      [&] { Proxy->ReleaseRenderers(); },
      [&](const char* Round) {
        EXPECT_TRUE(Proxy->Renderers.IsEmpty()) << Round;
        // Two renderers with one snapshot each give back two counts: a Held of 4 would have to
        // become 2.
        EXPECT_EQ(Buffer->LockCount.load(), Held - 2) << Round;
      },
      [&] {
        // The proxy's list empties at once on the calling side, while the renderers taken from it
        // live on until the queued command deletes them.
        EXPECT_TRUE(Proxy->Renderers.IsEmpty());
        EXPECT_EQ(Buffer->LockCount.load(), Held) << "the renderers go on the render side";
      });
}

TEST_F(EffectProxyWorld, RelevanceMaskBits) {
  AddLight(0);
  EffectComponent* Component = Spawn();
  Proxy = EffectSceneProxy::Create(*Component);
  struct Case {
    const char* Name;
    uint8_t RenderEnabled;
    uint8_t ViewKind;
    uint8_t Mode;
    // In the cases below bit 65 is set when rendering is enabled and the view is a main or a
    // capture view. Bit 68 also needs a mode other than 0, so mode 1 in another kind of view sets
    // neither.
    bool Bit65, Bit68;
  };
  const Case Cases[] = {
      {"main view", 1, SceneViewKindMain, 0, true, false},
      {"capture view in mode 1", 1, SceneViewKindCapture, 1, true, true},
      {"main view in mode 2", 1, SceneViewKindMain, 2, true, true},
      {"another kind of view", 1, 2, 1, false, false},
      {"rendering disabled", 0, SceneViewKindMain, 1, false, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Proxy->RenderEnabled = C.RenderEnabled;
    Proxy->ModeByte = C.Mode;
    SceneView View;
    View.Kind = C.ViewKind;
    const ViewRelevance R = Proxy->GetViewRelevance(View);
    // Bits 16 and 71 do not depend on the case: they are expected even with rendering disabled.
    EXPECT_TRUE(R.TestBit(16));
    EXPECT_TRUE(R.TestBit(71));
    EXPECT_EQ(R.TestBit(65), C.Bit65);
    EXPECT_EQ(R.TestBit(68), C.Bit68);
    // The light renderer's own record (flag word 0x880) is ORed in only
    // where the proxy draws.
    EXPECT_EQ(R.TestBit(32 + 7) && R.TestBit(32 + 11), C.Bit65);
    // Bits are numbered from the start of the record, so bit 16 lies in byte 2 (16 / 8). Likewise
    // the flag word 0x880 has bits 7 and 11 set and starts at bit 32, which is why the check above
    // reads bits 39 and 43.
    EXPECT_EQ(R.Bytes[2] & ViewRelevanceDynamicElements, ViewRelevanceDynamicElements) << "bit 16";
  }
}

// A renderer that counts the times it is asked for batches.
class CountingRenderer final : public EffectRenderer {
 public:
  using EffectRenderer::EffectRenderer;
  // Adds no batch and reads no argument, so the test can pass an empty view list and still see
  // whether the proxy reached this renderer.
  void GetViewBatches(const DynArray<const SceneView*>&, const SceneViewFamily&, VisibleViewMask,
                      RenderBatchCollector&, EffectSceneProxy&) override {
    ++Calls;
  }
  int32_t Calls = 0;
};

TEST(EffectSceneProxyDrawing, GpuEmittersDrawOnlyWhereTheStrictPlatformFeatureTestPasses) {
  auto* Light = ConstructObject<RendererSettingsD>(GetDefaultObjectOwner());
  EmitterAsset GpuAsset, CpuAsset;
  // The simulation target is the only thing set differently on the two emitters, so a difference
  // in calls can come only from it.
  GpuAsset.SimulationTarget = SimulationTargetGpu;
  EmitterRuntime GpuRuntime{nullptr}, CpuRuntime{nullptr};
  GpuRuntime.Asset = &GpuAsset;
  CpuRuntime.Asset = &CpuAsset;
  struct Case {
    const char* Name;
    // Drawing is written to the strict setting, Simulation to the plain one and Byte to the
    // compute flag. Each case after the first switches off one condition, showing that each alone
    // stops the GPU emitter.
    int32_t Drawing, Simulation;
    uint8_t Byte;
    int32_t PlatformCode;  // of feature level 0; 26 lacks the feature
  };
  const Case Cases[] = {{"all on", 1, 1, 1, 0},
                        {"the strict feature setting off", 0, 1, 1, 0},
                        {"the feature setting off", 1, 0, 1, 0},
                        {"no compute on the device", 1, 1, 0, 0},
                        {"a platform without the feature", 1, 1, 1, 26}};
  // These are globals shared with the other tests of the process, so they are put back at the end.
  // The loop uses only non-fatal checks, because a fatal one would return before the restoring
  // lines.
  const int32_t SavedPlatform = FeatureLevelPlatformTable[0];
  const int32_t SavedStrict = GpuFeatureStrictSetting;
  const int32_t SavedFeature = GpuFeatureSetting;
  const uint8_t SavedCompute = GpuComputeAvailable;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    FeatureLevelPlatformTable[0] = C.PlatformCode;
    const bool Platform = IsPlatformFeatureSupported(uint32_t(FeatureLevelPlatform(0)));
    // Confirms what the table relies on: code 0 has the feature and code 26 lacks it.
    EXPECT_EQ(Platform, C.PlatformCode == 0);
    EffectSceneProxy Proxy;
    auto* Gpu = new CountingRenderer(0, *Light, GpuRuntime);
    auto* Cpu = new CountingRenderer(0, *Light, CpuRuntime);
    Proxy.Renderers.Add(Gpu);
    // An empty slot, as disabled settings leave it. The draw order below visits it between the two
    // renderers, so the walk must skip it and carry on to the GPU one.
    Proxy.Renderers.Add(nullptr);
    Proxy.Renderers.Add(Cpu);
    for (int32_t i : {2, 1, 0}) Proxy.DrawOrder.Add(i);
    GpuFeatureStrictSetting = C.Drawing;
    GpuFeatureSetting = C.Simulation;
    GpuComputeAvailable = C.Byte;
    RenderBatchCollector Collector;
    Proxy.GetDynamicMeshElements(DynArray<const SceneView*>(), SceneViewFamily(), 1, Collector);
    // The processor emitter is drawn in each case, as none of the four conditions concerns it.
    EXPECT_EQ(Cpu->Calls, 1);
    EXPECT_EQ(Gpu->Calls, Platform && C.Drawing && C.Simulation && C.Byte ? 1 : 0);
  }
  FeatureLevelPlatformTable[0] = SavedPlatform;
  GpuFeatureStrictSetting = SavedStrict;
  GpuFeatureSetting = SavedFeature;
  GpuComputeAvailable = SavedCompute;
  Light->MarkForDisposal();
}

// The scene's record of one primitive.
class OnePrimitiveScene final : public ScenePrimitiveQuery {
 public:
  // The primitive is known by its address alone. For another address Out is left untouched and the
  // caller must go by the false result.
  bool QueryPrimitive(const void* Primitive, ScenePrimitiveInfo& Out) const override {
    if (Primitive != &Held) return false;
    Out.PreviousLocalToWorld = Previous;
    Out.FlagByte = 0x5;
    Out.Value = 42;
    return true;
  }
  int32_t Held = 0;
  // The translation is in the last row. Its 7, 8, 9 differ from the proxy's own 1, 2, 3, so a
  // check can tell which matrix was copied.
  Matrix44 Previous{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {7, 8, 9, 1}}};
};

TEST(EffectSceneProxyUniform, TheResourceIsMadeOnceFromTheProxysBlock) {
  // Needed first: the uniform buffer is created on the device instance, whose counters the test
  // also reads.
  InitializeGpuDevice();
  EffectSceneProxy Proxy;
  OnePrimitiveScene Scene;
  Proxy.Scene = &Scene;
  Proxy.Primitive = &Scene.Held;
  Proxy.PrimitiveValue = 3;
  Proxy.ModeByte = 2;
  Proxy.BaseFlagsA = 0x8;
  Proxy.BaseFlagsB = 0x6;
  Proxy.BaseValue = 1.5f;
  Proxy.LocalToWorld = Matrix44{{{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {1, 2, 3, 1}}};
  // Eight more than the block has places for. Each value equals its index, so a shifted or wrapped
  // copy would show.
  for (int32_t i = 0; i < 40; ++i) Proxy.CustomValues.Add(float(i));
  const int32_t Before = GpuDeviceInstance->Counters.UniformBuffersCreated;
  const SharedResourceHandle& First = UniformBlockResource::GetOrCreate(Proxy);
  ASSERT_NE(First.Get(), nullptr);
  ASSERT_NE(Proxy.UniformBlock, nullptr);
  // A multiple of 16 has its low four address bits clear, the alignment the block must keep for
  // its matrices.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Proxy.UniformBlock) % 16, 0u);
  const PrimitiveUniformBlock& Block = *Proxy.UniformBlock;
  EXPECT_FLOAT_EQ(Block.LocalToWorld.M[3][2], 3.0f);
  EXPECT_FLOAT_EQ(Block.PreviousLocalToWorld.M[3][0], 7.0f) << "the scene's previous matrix";
  // The third axis is row 2 of the matrix, (0, 0, 2). Divided by its length 2 it gives z = 1,
  // while the length of the first axis, also 2, appears in Scales.x.
  EXPECT_FLOAT_EQ(Block.Direction.z, 1.0f) << "the third axis, normalised";
  EXPECT_FLOAT_EQ(Block.Scales.x, 2.0f);
  // 0x8 is 1 << 3, and the flag is stored as 1, not as the masked value 8.
  EXPECT_EQ(Block.Flags[0], 1) << "bit 3 of the first base flag byte";
  EXPECT_EQ(Block.Flags[3], Proxy.QueryFlagByte());
  // Packed by byte: the scene's flag byte 0x5 lowest, bit 8 set, and the second base flag byte 0x6
  // from bit 16 up, together 0x60105.
  EXPECT_EQ(Block.LightingMaskA, 0x5u | (1u << 8) | (0x6u << 16));
  EXPECT_EQ(Block.Value, 3);
  EXPECT_EQ(Block.SceneValue, 42);
  float Custom31;
  // Copies the four bytes of the last place, index 31, into a float, which avoids reading them
  // through a pointer of another type.
  std::memcpy(&Custom31, &Block.CustomValues[31], 4);
  EXPECT_EQ(Custom31, 31.0f) << "32 custom values, the rest dropped";

  // A second call builds nothing.
  Proxy.CustomValues.Reset();
  // The custom values were emptied just before, so a rebuild would start from different input.
  const SharedResourceHandle& Second = UniformBlockResource::GetOrCreate(Proxy);
  EXPECT_EQ(Second.Get(), First.Get());
  // Both calls return references, so the handles alone would not reveal a buffer replaced in
  // place. The device's counter does.
  EXPECT_EQ(GpuDeviceInstance->Counters.UniformBuffersCreated, Before + 1);
  EXPECT_EQ(Proxy.UniformBlock->CustomValues[1], Block.CustomValues[1]);
}

TEST(EffectSceneProxyUniform, WithoutAScenePrimitiveThePreviousMatrixIsTheCurrentOne) {
  InitializeGpuDevice();
  EffectSceneProxy Proxy;
  Proxy.LocalToWorld = Matrix44{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {4, 5, 6, 1}}};
  // Set to something other than 0, so that the 0 expected below shows the value being ignored
  // without a primitive.
  Proxy.PrimitiveValue = 9;
  UniformBlockResource::GetOrCreate(Proxy);
  ASSERT_NE(Proxy.UniformBlock, nullptr);
  EXPECT_FLOAT_EQ(Proxy.UniformBlock->PreviousLocalToWorld.M[3][1], 5.0f);
  EXPECT_EQ(Proxy.UniformBlock->Value, 0) << "no primitive: 0";
}

TEST(EffectSceneProxyTransform, TheInverseFollowsTheNewMatrix) {
  EffectSceneProxy Proxy;
  // A quarter turn with scale 2 in the plane, plus a translation. With that scale a mere transpose
  // is not the inverse: row 0 times itself gives 4, not 1.
  const Matrix44 M{{{0, 2, 0, 0}, {-2, 0, 0, 0}, {0, 0, 1, 0}, {3, 4, 5, 1}}};
  Proxy.UpdateTransform(M);
  for (int32_t r = 0; r < 4; ++r)
    for (int32_t c = 0; c < 4; ++c) {
      // Entry (r, c) of the matrix times its inverse, which must be the identity. For (0, 0) only
      // the 2 in row 0 counts, times 0.5 from the inverse, giving 1.
      float Sum = 0.0f;
      for (int32_t k = 0; k < 4; ++k) Sum += M.M[r][k] * Proxy.WorldToLocal.M[k][c];
      EXPECT_NEAR(Sum, r == c ? 1.0f : 0.0f, 1e-5f) << r << "," << c;
    }
}

// A mesh of one level with one triangle, drawn by a material of its own.
struct ProxyTestMesh {
  // One section of one triangle uses material index 0, so a list of one material is enough. The
  // check is a non-fatal one because a fatal one returns, which a constructor does not allow.
  ProxyTestMesh() {
    EXPECT_TRUE(AddTestMeshLevel(Mesh, {1}));
    Drawn = ConstructObject<Material>(GetDefaultObjectOwner());
    Material* List[1] = {Drawn};
    Mesh.SetMaterials(List);
  }
  StaticMesh Mesh;
  Material* Drawn = nullptr;
};

// The component's own proxy, made and fed by the world's frame end: no
// caller makes or feeds it here.
TEST_F(EffectProxyWorld, TheComponentsProxyGetsEachFramesSnapshotsAtTheFrameEnd) {
  AddLight(5);
  AddLight(1);
  EffectComponent* Component = Spawn();
  ASSERT_NE(Component->GetEffectInstance(), nullptr);
  auto* Own = dynamic_cast<EffectSceneProxy*>(Component->GetRenderProxy());
  ASSERT_NE(Own, nullptr) << "registration makes the component's proxy";
  EXPECT_TRUE(Own->Renderers.IsEmpty()) << "made before the instance";

  World->Tick();
  // The new instance's renderers replace the empty proxy at the frame end.
  Own = dynamic_cast<EffectSceneProxy*>(Component->GetRenderProxy());
  ASSERT_NE(Own, nullptr);
  ASSERT_EQ(Own->Renderers.GetCount(), 2);
  // Sort orders 5 and 1 sit in slots 0 and 1, so slot 1 draws first.
  EXPECT_EQ(Own->DrawOrder[0], 1);
  EXPECT_EQ(Own->Dispatcher, Component->GetEffectInstance()->GpuDispatcher);
  for (int32_t Frame = 0; Frame < 3; ++Frame) {
    SCOPED_TRACE(Frame);
    // Only the addresses are kept for comparison. The snapshots must not be read after the tick,
    // which replaces them.
    std::vector<const RendererDynamicData*> Before;
    for (EffectRenderer* Renderer : Own->Renderers) Before.push_back(Renderer->DynamicData);
    World->Tick();
    // Fatal on purpose: had the proxy been replaced, Own would dangle in the checks that follow.
    ASSERT_EQ(Component->GetRenderProxy(), Own) << "a steady effect keeps its proxy";
    for (int32_t i = 0; i < 2; ++i) {
      const RendererDynamicData* Now = Own->Renderers[i]->DynamicData;
      ASSERT_NE(Now, nullptr);
      EXPECT_NE(Now, Before[size_t(i)]) << "each frame brings a new snapshot";
      // The snapshot refers to the buffer this tick made current, so drawing does not lag a frame
      // behind the simulation.
      EXPECT_EQ(Now->Buffer, Component->GetEffectInstance()->EmitterRuntimes[0]->DataSet->CurrentBuffer);
    }
  }

  // A move reaches the proxy at the frame end: the new matrix and its
  // inverse.
  Component->SetRelativeLocation(Vector3{4.0f, -2.0f, 1.0f});
  World->Tick();
  ASSERT_EQ(Component->GetRenderProxy(), Own);
  EXPECT_EQ(Own->LocalToWorld.M[3][0], 4.0f);
  EXPECT_EQ(Own->LocalToWorld.M[3][1], -2.0f);
  // With neither rotation nor scale the inverse just negates the translation: (4, -2, 1) becomes
  // (-4, 2, -1).
  EXPECT_EQ(Own->WorldToLocal.M[3][0], -4.0f);
  EXPECT_EQ(Own->WorldToLocal.M[3][2], -1.0f);

  // A released instance leaves a proxy without renderers after the next
  // frame end.
  Component->ReleaseInstance();
  World->Tick();
  // Fetched again, since the frame end may have put another proxy in place of the one Own pointed
  // to.
  Own = dynamic_cast<EffectSceneProxy*>(Component->GetRenderProxy());
  ASSERT_NE(Own, nullptr);
  EXPECT_TRUE(Own->Renderers.IsEmpty());
}

// The frame end completes a concurrent tick still pending on the instance
// before it takes the snapshots, so they show that tick's particles.
TEST_F(EffectProxyWorld, TheFrameEndCompletesAPendingTickBeforeTheSnapshots) {
  AddLight(0);
  EffectComponent* Component = Spawn();
  for (int32_t Frame = 0; Frame < 3; ++Frame) World->Tick();
  EffectInstance* Instance = Component->GetEffectInstance();
  ASSERT_NE(Instance, nullptr);
  // The concurrent part of the next tick runs late on another thread.
  const int32_t Before = Instance->EmitterRuntimes[0]->DataSet->CurrentBuffer->NumInstances;
  // Starts a tick by hand and leaves it in flight, which World->Tick would not show from outside.
  Instance->PreTick(1.0f / 64.0f);
  ASSERT_TRUE(Instance->IsTickInFlight());
  // The delay makes it likely that the frame end arrives first and has to wait. No fatal check
  // stands between here and the join, because destroying a thread that is still joinable ends the
  // process.
  std::thread Late([Instance] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Instance->Tick();
  });
  // The tick was started outside the world's frame, so the component is marked by hand for the
  // frame end to take its snapshots.
  Component->MarkDynamicDataDirty();
  World->Scene->RunEndOfFrameRenderUpdate();
  // Joined only after the frame end: joining earlier would finish the tick and leave nothing to
  // wait for.
  Late.join();
  EXPECT_FALSE(Instance->IsTickInFlight());
  EXPECT_EQ(Instance->Flags & InstanceFinalizePending, 0u) << "the tick's finishing part ran";
  // The current buffer is looked up anew, since finishing a tick can make another one current.
  EXPECT_GT(Instance->EmitterRuntimes[0]->DataSet->CurrentBuffer->NumInstances, Before);
  auto* Own = dynamic_cast<EffectSceneProxy*>(Component->GetRenderProxy());
  ASSERT_NE(Own, nullptr);
  ASSERT_EQ(Own->Renderers.GetCount(), 1);
  ASSERT_NE(Own->Renderers[0]->DynamicData, nullptr);
  EXPECT_EQ(Own->Renderers[0]->DynamicData->Buffer, Instance->EmitterRuntimes[0]->DataSet->CurrentBuffer);
}

// Adds nothing to the fixture; it only groups the test below under its own name.
class EffectSceneProxyEndToEnd : public EffectProxyWorld {};

TEST_F(EffectSceneProxyEndToEnd, ProcessorMeshEmitterDrawnInCollector) {
  ProxyTestMesh Mesh;
  auto* MeshSettings = ConstructObject<RendererSettingsA>(GetDefaultObjectOwner());
  MeshSettings->Mesh = &Mesh.Mesh;
  Emitter->Renderers.Add(MeshSettings);
  // AddLight makes only the light kind, so these settings are listed by hand for disposal in
  // TearDown.
  Settings.push_back(MeshSettings);
  EffectComponent* Component = Spawn();

  // The component's effect runs through the world's frames; its proxy is
  // made, gets its render resources and each frame's snapshot.
  for (int32_t Frame = 0; Frame < 8; ++Frame) World->Tick();
  Proxy = EffectSceneProxy::Create(*Component);
  ASSERT_EQ(Proxy->Renderers.GetCount(), 1);
  auto* Renderer = dynamic_cast<EffectRendererA*>(Proxy->Renderers[0]);
  ASSERT_NE(Renderer, nullptr);
  // Comes before drawing, since the batch elements point at the handle of the proxy's uniform
  // resource.
  Proxy->CreateRenderResources();
  Proxy->SendDynamicData(*Component);
  ASSERT_NE(Renderer->DynamicData, nullptr);

  SceneView Views[2];
  DynArray<const SceneView*> ViewList;
  for (SceneView& View : Views) ViewList.Add(&View);
  RenderBatchCollector Collector;
  for (int32_t Round = 0; Round < 2; ++Round) {
    SCOPED_TRACE(Round);
    // Read again in each round. No tick runs between the last snapshot and the draw, so the count
    // matches the particles that the snapshot shows.
    const int32_t Particles = World->ParticleCount();
    ASSERT_GT(Particles, 0);
    Proxy->GetDynamicMeshElements(ViewList, SceneViewFamily(), 0b11, Collector);
    const DynArray<CollectedBatch>& Batches = Collector.GetBatches();
    ASSERT_EQ(Batches.GetCount(), 2) << "one section in each of the two views";
    for (int32_t v = 0; v < 2; ++v) {
      const RenderBatchElement& Element = Batches[v].Batch->Elements[0];
      EXPECT_EQ(Batches[v].ViewIndex, v);
      EXPECT_EQ(Element.InstanceCount, Particles);
      EXPECT_EQ(Element.TriangleCount, 1u);
      EXPECT_EQ(Batches[v].Batch->Material, Mesh.Drawn->GetRenderProxy());
      EXPECT_EQ(Element.PrimitiveUniform, &Proxy->UniformResource.Handle);
    }
    // Clears the collected batches. Without it the second round would find 4 instead of 2. The
    // Batches reference must not be used after this.
    Collector.EndFrame();
    // The next frame: more particles, a new snapshot.
    for (int32_t Frame = 0; Frame < 4; ++Frame) World->Tick();
    Proxy->SendDynamicData(*Component);
  }
  // One entry per view, reused in the second round: two rounds over two views leave 2, not 4.
  EXPECT_EQ(Renderer->ViewResources.GetCount(), 2);
  EXPECT_EQ(Proxy->GetViewRelevance(Views[0]).TestBit(65), true);
}

}  // namespace
