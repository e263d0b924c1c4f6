// One road through this part of the effects: an effect asset with one
// processor emitter drawn by card renderer settings is saved, its recorded
// version forced to 55 and loaded back through the object system (post-load
// conversions, default bindings bound as at module start-up); a spawn
// trigger fires on a component of an effect world, the spawned effect runs
// a few frames, and renderer C, made from the loaded settings for the
// spawned instance's emitter, gives its dynamic data and one batch per view
// of a two-view mask.
#include <gtest/gtest.h>

#include <vector>

#include "effects/render/effect_renderer.h"
#include "effects/render/effect_renderer_settings.h"
#include "effects/runtime/effect_instance.h"
#include "effects/runtime/renderer_settings.h"
#include "effects/runtime/effect_triggers.h"
#include "effects/runtime/effects_settings.h"
#include "effects/runtime/testing/effect_world.h"
#include "effects/runtime/variable_triple.h"
#include "effects/render/vm_type_cache.h"
#include "effects/runtime/vm_type_registry.h"
#include "host/io/archive.h"
#include "host/startup/modules.h"

namespace {

class NoMaterials final : public MaterialSource {
 public:
  const Material* GetMaterial(int32_t) const override { return nullptr; }
};

// Saves Source, then loads the bytes into Target (made as a loader makes
// it) at the forced version and completes the load.
template <typename T>
bool SaveAndLoadAt(T& Source, T& Target, int32_t Version, bool TargetPlatform = false) {
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  const int Platform = 1;
  if (TargetPlatform) Writer.SetTargetPlatform(&Platform);
  Source.Serialize(Writer);
  MemoryReader Reader(Bytes);
  Reader.SetFormatVersion(EffectsFormatVersion, Version);
  Target.Serialize(Reader);
  if (Reader.HasError()) return false;
  Target.AfterLoadIfNeeded();
  return true;
}

void RunLegacyAssetRoad();

TEST(EffectAssetEndToEnd, LegacyAssetSpawnedByTriggerDrawsInTwoViews) {
  RunLegacyAssetRoad();
  // The world's particle buffers were parked when it went.
  ReleaseIdleParkedDataBuffersOnRenderThread();
}

void RunLegacyAssetRoad() {
  InitVmTypeCache();
  BuildWellKnownAttributes();
  BuildStaticAttributeVariableMaps();
  ASSERT_FALSE(GetModuleRegistry().IsLoaded(EffectsRuntimeModuleName));
  EffectWorld World(10.0f, 1000.0f, 0);
  EffectAsset* Asset = World.Builder.Asset;
  EmitterAsset* Emitter = Asset->Emitters[0].Asset;
  ASSERT_NE(Emitter, nullptr);

  // What the asset held when it was stored: two legacy level records, an
  // emitter with a legacy quality range, card settings with a 2 x 2 grid.
  for (int32_t Level = 0; Level < 2; ++Level) {
    SettingsRecordB& Record = Asset->LegacyLevelCullSettings[Asset->LegacyLevelCullSettings.AddDefaulted()];
    Record.MaxCullDistance = 1000.0f;
    Record.OverrideFlags = 1;
  }
  Emitter->AssetFlags = EmitterLegacyQualityRange;
  Emitter->LegacyQualityRange[0] = 0;
  Emitter->LegacyQualityRange[1] = 4;
  auto* StoredSettings = ConstructObject<EffectRendererSettingsC>(GetDefaultObjectOwner());
  StoredSettings->GridSize = Vector2{2, 2};
  for (int32_t I = 0; I < 32; ++I) StoredSettings->GridItems.Add(Vector2{float(I), 0});

  // Loaded back at format 55: the asset and the emitter in place (their
  // scripts stay as the builder compiled them), the settings as a new
  // object made while the module is not loaded.
  Asset->SetFlags(ObjectFlagLoading);
  ASSERT_TRUE(SaveAndLoadAt(*Asset, *Asset, 55));
  Emitter->SetFlags(ObjectFlagLoading);
  ASSERT_TRUE(SaveAndLoadAt(*Emitter, *Emitter, 55));
  auto* Settings = static_cast<EffectRendererSettingsC*>(
      ConstructObject(EffectRendererSettingsC::StaticClass(), Emitter, nullptr, ObjectFlagLoading));
  ASSERT_TRUE(SaveAndLoadAt(*StoredSettings, *Settings, 55, true));
  ASSERT_EQ(Asset->CullOverrides.GetCount(), 2);
  EXPECT_EQ(Asset->CullOverrides[1].Mask.DefaultMask, 2);
  EXPECT_EQ(Emitter->Quality.DefaultMask, 0x1f);
  // Saved with its own sort mode field, which loads over the legacy value.
  EXPECT_EQ(Settings->ModeByteC, 0);
  EXPECT_EQ(Settings->GridItems.GetCount(), 32);
  EXPECT_TRUE(Settings->Bindings[0].Bound.Name.IsNone()) << "waiting for the module";
  EffectRendererSettingsC::BindPendingDefaults();
  EXPECT_EQ(Settings->Bindings[0].Bound.Name, WellKnownAttributes[44].Name);
  // The card renderer draws the emitter's Age as its sort key.
  Settings->Bindings[15].DataSet = VmVariable(InternedName(u"Age"), TestFloatType(), VmTypeKindStruct);
  Emitter->Renderers.Add(Settings);

  // The trigger fires on a component of the world; the effect runs.
  auto* Owner = ConstructObject<SceneComponent>(World.Scene);
  Owner->RegisterWithWorld(World.Scene);
  auto* Trigger = ConstructObject<EffectSpawnTrigger>(World.Scene);
  Trigger->Effect = Asset;
  Trigger->Notify(Owner, nullptr);
  EffectComponent* Spawned = Trigger->LastSpawned;
  ASSERT_NE(Spawned, nullptr);
  World.Components.push_back(Spawned);
  for (int32_t Frame = 0; Frame < 32; ++Frame) World.Tick();
  ASSERT_NE(Spawned->Instance, nullptr);
  EmitterRuntime* Runtime = World.Emitter(0);
  ASSERT_NE(Runtime, nullptr);
  const int32_t Particles = World.ParticleCount(0);
  ASSERT_GT(Particles, 0) << "state " << int(Spawned->Instance->GetExecutionState());

  // Renderer C for the spawned instance's emitter, drawn in views 0 and 2.
  EffectRenderer* Made = Settings->CreateRenderer(0, Runtime);
  ASSERT_NE(Made, nullptr);
  auto* Renderer = static_cast<EffectRendererC*>(Made);
  EXPECT_EQ(Renderer->GetIndicesPerParticle(), 18) << "8 items per cell of the 2 x 2 grid";
  EXPECT_EQ(Renderer->ModeByteC, 0);
  NoMaterials Materials;
  Renderer->Materials = &Materials;
  Renderer->DynamicData = Renderer->CreateDynamicData(0, 1, *Runtime);
  ASSERT_NE(Renderer->DynamicData, nullptr);
  EXPECT_EQ(SettingsRef::Resolve(*Renderer->DynamicData), Runtime->DataSet->CurrentBuffer);

  GpuSimulationDispatcher Dispatcher;
  EffectSceneProxy Proxy;
  Proxy.Dispatcher = &Dispatcher;
  Proxy.GpuParameterPool = &Dispatcher;
  SceneView Views[3];
  DynArray<const SceneView*> ViewList;
  for (const SceneView& View : Views) ViewList.Add(&View);
  RenderBatchCollector Collector;
  Renderer->GetDynamicMeshBatches(ViewList, SceneViewFamily(), 0b101, Collector, Proxy);
  ASSERT_EQ(Collector.GetBatches().GetCount(), 2);
  EXPECT_EQ(Collector.GetBatches()[0].ViewIndex, 0);
  EXPECT_EQ(Collector.GetBatches()[1].ViewIndex, 2);
  for (const CollectedBatch& Batch : Collector.GetBatches()) {
    EXPECT_EQ(Batch.Batch->Elements[0].InstanceCount, Particles);
    EXPECT_EQ(Batch.Batch->Elements[0].TriangleCount, 6u);
  }
  Collector.EndFrame();
  delete Renderer->DynamicData;
  Renderer->DynamicData = nullptr;
  delete Made;
  Emitter->Renderers.Reset();
  StoredSettings->MarkForDisposal();
}

}  // namespace
