#pragma once
// The effects runtime's home in a scene: the batches of every effect asset
// and tick group, the seven tick hooks through which the world's tick level
// runs them in groups 0 to 6, the end-of-frame step (moves, late ticks,
// deferred deletions), the scene's copies of shared parameter objects, the
// registered effect components per shared settings with their cull states,
// the viewer positions of the frame, a pool of components and the provider
// store. A process-wide map finds a world's registry; the handlers that
// make and drop registries on world events are registered at the module's
// start-up.
//
// Threads: the main thread only. Batch ticks may hand work to workers; the
// group's tick hook hands their joined event back as its completion.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/shared_ref.h"
#include "core/math/math_types.h"
#include "effects/runtime/effect_batch.h"
#include "effects/runtime/parameter_collection.h"
#include "effects/runtime/skinning_data_cache.h"
#include "effects/runtime/variable_store.h"
#include "host/objects/objects.h"
#include "host/world/tick.h"
#include "platform/critical_section.h"

class EffectAsset;
class EffectComponent;
class EffectComponentPool;
class EffectInstance;
class SceneEffectRegistry;
class World;
struct EffectSharedSettings;

// The per-scene store of the general function providers is the scene's
// shared skinning data.
using SceneProviderStore = SkinningDataCache;

// The tick hook of one group of a registry.
class SceneRegistryTickHook final : public TickHook {
 public:
  void ExecuteTick(float DeltaSeconds, int32_t TickType, int32_t CurrentThread, TaskEventRef& Completion) override;
  SceneEffectRegistry* Registry = nullptr;
};

// A component's cull state in its registry entry.
inline constexpr uint8_t CullStateChanged = 0x1;
inline constexpr uint8_t CullStateCulled = 0x2;
struct ComponentCullState {
  float Significance = 1.0f;
  uint8_t CullFlags = 0;
  uint8_t Padding[3] = {};
};
static_assert(sizeof(ComponentCullState) == 8, "the descending sort reads 8-byte key records");

struct SceneEffectRegistryEntry {
  EffectSharedSettings* Settings = nullptr;
  DynArray<EffectComponent*> Components;
  DynArray<ComponentCullState> CullStates;
  DynArray<int32_t> SignificanceOrder;
  float LastUpdateTime = 0.0f;

  void RemoveComponent(EffectComponent& Component);
  // Moves the last component into slot Index; nothing outside the list.
  void RemoveComponentAt(int32_t Index);
  void PurgeDeadComponents();
  void Clear();
  // Updates the entry's cull states at its settings' interval and applies
  // the reactions.
  void Update(SceneEffectRegistry& Registry);
};

class SceneEffectRegistry : public ReferenceReporter {
 public:
  explicit SceneEffectRegistry(World* Scene);
  ~SceneEffectRegistry() override;
  SceneEffectRegistry(const SceneEffectRegistry&) = delete;
  SceneEffectRegistry& operator=(const SceneEffectRegistry&) = delete;

  // The batch of (Group, Asset), made on first use; Group is clamped to
  // 0..6 for the look-up and handed unchanged to the batch.
  SharedRef<EffectBatch> FindOrCreateBatch(int32_t Group, EffectAsset* Asset);
  // The batches of Group clamped to 0..6.
  HashMap<EffectAsset*, SharedRef<EffectBatch>>& BatchesOfGroup(int32_t Group);
  ReflectedObject* FindOrCreateObjectFor(ReflectedObject* Key);
  void RegisterComponent(EffectComponent& Component);
  void UnregisterComponent(EffectComponent& Component);
  SceneEffectRegistryEntry* FindEntry(EffectSharedSettings* Settings);
  EffectInstance* DeferInstanceDeletion(EffectInstance*& Instance);
  void DeleteDeferredInstances();
  // Releases every batch's instances and empties the registry's maps.
  void Cleanup();
  void ReportReferences(ReferenceCollector& Collector) override;

  // One group's work; at group 0 also the frame's viewers and culling.
  void Tick(int32_t Group, float DeltaTime, TaskEventRef* Completion);
  // The parts of it: the frame's start (parked buffers, viewers, culling,
  // scene parameter objects), the group's provider store, its batches.
  void BeginFrame();
  void TickGroupBatches(int32_t Group, float DeltaTime, TaskEventRef* Completion);
  void EndFrame(float DeltaTime);
  void UpdateComponentEntries();
  void EvaluateComponent(EffectAsset* Asset, const EffectCullSettings& Cull, EffectSharedSettings* Settings,
                         EffectComponent& Component, bool CheckInstanceCount, ComponentCullState& State);
  void ApplyInstanceBudget(const EffectCullSettings& Cull, int32_t Rank, ComponentCullState& State);
  bool SpawnCullTest(EffectAsset* Asset, const Vector3& Location);
  // The same test for a registry or none: without one, as for a registry
  // that has gathered no viewer positions.
  static bool SpawnCullTest(SceneEffectRegistry* Registry, EffectAsset* Asset, const Vector3& Location);
  bool ActivationCullTest(EffectAsset* Asset, EffectComponent& Component);
  // The end groups of the hooks: all 6 under the setting, else their own.
  void WriteHookEndGroups();
  // The text of DumpSceneEffectRegistry.
  void AppendDump(String& Text);

  uint8_t RegisteredWithCollector = 0;
  World* OwnerScene = nullptr;
  SceneRegistryTickHook TickHooks[7];
  HashMap<ReflectedObject*, ReflectedObject*> SceneObjects;
  HashMap<EffectAsset*, SharedRef<EffectBatch>> GroupBatches[7];
  uint8_t ViewersKnown = 0;
  DynArray<Vector3, 8> ViewerPositions;
  EffectComponentPool* ComponentPool = nullptr;
  SceneProviderStore ProviderStore;
  DynArray<EffectInstance*> DeferredInstanceDeletes;
  HashMap<EffectSharedSettings*, SceneEffectRegistryEntry> ComponentEntries;
  uint8_t RenderCullingAllowed = 1;
};

// The smallest squared distance from Point to one of Viewers, at most
// NoViewerDistanceSquared (that, without one).
float NearestViewerDistanceSquared(const DynArray<Vector3, 8>& Viewers, const Vector3& Point);

// The registry of Scene, or null (also for a null Scene).
SceneEffectRegistry* FindSceneEffectRegistry(const World* Scene);
// Every registry of the process, by its world.
HashMap<const World*, SceneEffectRegistry*>& GetSceneEffectRegistryMap();
void RemoveAssetBatchesFromAllRegistries(EffectAsset* Asset);
void DestroyDeferredInstancesForScenes(const void* SceneRenderObject);
// The handlers on the world and object-system events that make, clean,
// drop and tick the registries, as the module's start-up and shut-down
// register and remove them.
void RegisterSceneEffectRegistryHandlers();
void UnregisterSceneEffectRegistryHandlers();
// Registers with the host's callback registry the callable that copies
// each report of the host's settings object (HostSettingsReportTopic) into
// GetRegistryRenderResource(); a registration made before is removed first.
// UnregisterRegistryRenderResourceCallback removes it (nothing when none).
void RegisterRegistryRenderResourceCallback();
void UnregisterRegistryRenderResourceCallback();
bool IsRegistryRenderResourceCallbackRegistered();
// Writes the registry of Scene to the log: only the groups with batches.
void DumpSceneEffectRegistry(const World* Scene, String* Out = nullptr);
