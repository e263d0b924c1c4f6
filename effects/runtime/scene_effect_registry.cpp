/*
 * Keeps one registry per world, which ticks that world's effect batches by tick group and culls
 * its registered components. World events create, clean up and delete the registries, while the
 * tick hooks drive the frame. Group 0 first gathers the viewers and updates the cull states, every
 * group then ticks its batches, and EndFrame applies group changes, runs the late ticks and
 * deletes deferred instances. Components and their cull states sit in parallel arrays, and each
 * component remembers its index. Handlers for object collection wait for running ticks and then
 * drop entries whose objects are gone.
 */
#include "effects/runtime/scene_effect_registry.h"

#include <cmath>
#include <mutex>

#include "core/diagnostics.h"
#include "core/math/vector_math.h"
#include "effects/runtime/effect_asset.h"
#include "effects/runtime/effect_component.h"
#include "effects/runtime/effect_cull_settings.h"
#include "effects/runtime/effect_instance.h"
#include "effects/runtime/effects_settings.h"
#include "effects/runtime/gpu_simulation_dispatcher.h"
#include "effects/runtime/particle_data.h"
#include "host/objects/objects.h"
#include "host/startup/exit_request.h"
#include "host/startup/modules.h"
#include "host/tasks/render_handoff.h"
#include "host/tasks/task_scheduler.h"
#include "host/text/text.h"
#include "host/world/world.h"

// ---------------------------------------------------------------------------
// The registry map

HashMap<const World*, SceneEffectRegistry*>& GetSceneEffectRegistryMap() {
  // Built on first use. The map holds plain pointers, so whoever removes an entry must also delete
  // the registry, as DeleteRegistryForScene and UnregisterSceneEffectRegistryHandlers do.
  static HashMap<const World*, SceneEffectRegistry*> Map;
  return Map;
}

SceneEffectRegistry* FindSceneEffectRegistry(const World* Scene) {
  if (!Scene) return nullptr;
  SceneEffectRegistry* const* Found = GetSceneEffectRegistryMap().Find(Scene);
  return Found ? *Found : nullptr;
}

// ---------------------------------------------------------------------------
// Construction

void SceneRegistryTickHook::ExecuteTick(float DeltaSeconds, int32_t, int32_t, TaskEventRef& Completion) {
  if (!Registry) return;
  // The batches of the group chain their asynchronous passes onto this
  // event, which completes once they have.
  TaskEventRef Joined = TaskEventRef::Adopt(TaskEvent::Create());
  Registry->Tick(StartGroup, DeltaSeconds, &Joined);
  SignalTaskCompletion(Joined.Get(), TaskScheduler::GetCurrentThreadValue());
  Completion = std::move(Joined);
}

// Scene may be null: the hooks are still filled in but not registered, so nothing ticks this
// registry by itself.
SceneEffectRegistry::SceneEffectRegistry(World* Scene) : OwnerScene(Scene) {
  // A registry made while the process winds down is not reported to the
  // collector.
  if (!ExitRequested.load()) {
    GetReferencerRegistry().AddObject(this);
    RegisteredWithCollector = 1;
  }
  for (int32_t Group = 0; Group < TickGroupCount; ++Group) {
    SceneRegistryTickHook& Hook = TickHooks[Group];
    Hook.Registry = this;
    Hook.StartGroup = uint8_t(Group);
    Hook.Flags = uint8_t((Hook.Flags & ~0x8u) | 0x2u | 0x4u | 0x10u);
  }
  // End groups are written before the hooks are registered, so the tick level receives hooks that
  // are already complete.
  WriteHookEndGroups();
  if (Scene) {
    for (SceneRegistryTickHook& Hook : TickHooks) Hook.Register(Scene->GetTickLevel());
  }
  ComponentPool = ConstructObject<EffectComponentPool>(GetDefaultObjectOwner());
}

SceneEffectRegistry::~SceneEffectRegistry() {
  // Cleanup empties every map and list the registry keeps.
  Cleanup();
  // The hooks hold a plain pointer to this registry, so they must be unregistered before its
  // memory goes.
  for (int32_t Group = TickGroupCount; Group-- > 0;) TickHooks[Group].Unregister();
  if (ComponentPool) ComponentPool->MarkForDisposal();
  // A registry made during exit was never added to the collector, hence the flag.
  if (RegisteredWithCollector) GetReferencerRegistry().RemoveObject(this);
}

// With the setting at zero a hook must end in the group it starts in; otherwise it may run on to
// the last group. EndFrame calls this again, so a changed setting takes effect from the next
// frame.
void SceneEffectRegistry::WriteHookEndGroups() {
  for (SceneRegistryTickHook& Hook : TickHooks) {
    Hook.EndGroup = EffectTickHooksToLastGroupSetting != 0 ? uint8_t(TickGroupLast) : Hook.StartGroup;
  }
}

// Empties the registry but leaves it usable, since the world cleanup event calls this without
// deleting it; the destructor calls it once more. Deferred instances are deleted after the batches
// are released, so that any instance put on the list by the release goes too.
void SceneEffectRegistry::Cleanup() {
  if (ComponentPool) ComponentPool->DestructPooled();
  for (auto& Map : GroupBatches) {
    // The shared references keep each batch alive while it releases its instances, and looping
    // over a copy means that a change to the map in the meantime does no harm.
    DynArray<SharedRef<EffectBatch>> Batches;
    for (auto& Pair : Map) Batches.Add(Pair.Value);
    for (SharedRef<EffectBatch>& Batch : Batches) Batch->ReleaseAllInstances();
    Map.Empty();
  }
  SceneObjects.Empty();
  DeleteDeferredInstances();
  // Clear resets each component's RegistryIndex, so none keeps an index into an entry that no
  // longer exists.
  for (auto& Pair : ComponentEntries) Pair.Value.Clear();
  ComponentEntries.Empty();
}

HashMap<EffectAsset*, SharedRef<EffectBatch>>& SceneEffectRegistry::BatchesOfGroup(int32_t Group) {
  // Out-of-range groups are clamped: -1 uses group 0, and anything above TickGroupLast uses
  // TickGroupLast.
  return GroupBatches[Group < 0 ? 0 : (Group < TickGroupLast ? Group : TickGroupLast)];
}

SharedRef<EffectBatch> SceneEffectRegistry::FindOrCreateBatch(int32_t Group, EffectAsset* Asset) {
  HashMap<EffectAsset*, SharedRef<EffectBatch>>& Map = BatchesOfGroup(Group);
  if (SharedRef<EffectBatch>* Found = Map.Find(Asset)) return *Found;
  SharedRef<EffectBatch> Created = EffectBatch::CreateShared();
  // Added before Init, so a lookup for the same asset and group during Init finds this batch
  // instead of making a second one.
  Map.Add(Asset, Created);
  Created->Init(Asset, OwnerScene, false, Group);
  return Created;
}

// Returns this world's own copy of a parameter collection's default instance, made on first
// request. Any other kind of key, or a collection without a default instance, stores null, and
// later calls return that null without trying again.
ReflectedObject* SceneEffectRegistry::FindOrCreateObjectFor(ReflectedObject* Key) {
  if (!Key) return nullptr;
  if (ReflectedObject** Found = SceneObjects.Find(Key)) return *Found;
  ReflectedObject*& Slot = SceneObjects.FindOrAdd(Key);
  const auto* Collection = CastObject<ParameterCollection>(Key);
  ReflectedObject* Template = Collection ? Collection->DefaultInstance : nullptr;
  Slot = Template ? DuplicateObject(Template, OwnerScene, nullptr, 0x0FFFFFFF) : nullptr;
  return Slot;
}

SceneEffectRegistryEntry* SceneEffectRegistry::FindEntry(EffectSharedSettings* Settings) {
  return Settings ? ComponentEntries.Find(Settings) : nullptr;
}

// The component and its cull state are added at the same index, which RegistryIndex records;
// removal depends on all three agreeing. A component whose asset is missing or has no shared
// settings is not registered.
void SceneEffectRegistry::RegisterComponent(EffectComponent& Component) {
  EffectAsset* Asset = Component.GetEffectAsset();
  EffectSharedSettings* Settings = Asset ? Asset->GetSharedSettings() : nullptr;
  if (!Settings) return;
  SceneEffectRegistryEntry& Entry = ComponentEntries.FindOrAdd(Settings);
  Entry.Settings = Settings;
  Component.RegistryIndex = Entry.Components.Add(&Component);
  Entry.CullStates.Add(ComponentCullState());
}

// The entry is looked up through the component's current asset, so call this before the asset is
// changed; afterwards the lookup would go to the new asset's settings.
void SceneEffectRegistry::UnregisterComponent(EffectComponent& Component) {
  EffectAsset* Asset = Component.GetEffectAsset();
  if (SceneEffectRegistryEntry* Entry = FindEntry(Asset ? Asset->GetSharedSettings() : nullptr)) {
    Entry->RemoveComponent(Component);
  }
}

// Takes the instance over and nulls the caller's pointer. The returned pointer is valid only until
// the next DeleteDeferredInstances; a null instance is not queued.
EffectInstance* SceneEffectRegistry::DeferInstanceDeletion(EffectInstance*& Instance) {
  EffectInstance* Taken = Instance;
  if (Taken) DeferredInstanceDeletes.Add(Taken);
  Instance = nullptr;
  return Taken;
}

void SceneEffectRegistry::DeleteDeferredInstances() {
  if (DeferredInstanceDeletes.IsEmpty()) return;
  // No finalise task of a batch pass may still name an instance deleted
  // here.
  for (auto& Batches : GroupBatches) {
    for (auto& Pair : Batches) Pair.Value->WaitForFinalizeTasks();
  }
  // A deletion may defer further ones: take the list first.
  while (!DeferredInstanceDeletes.IsEmpty()) {
    DynArray<EffectInstance*> Taken = std::move(DeferredInstanceDeletes);
    // Puts the moved-from list into a known empty state, so deletions start a fresh one. If
    // deleting A defers B, the first round takes A, the second takes B, and the loop ends.
    DeferredInstanceDeletes.Reset();
    for (EffectInstance* Instance : Taken) delete Instance;
  }
}

// Tells the collector which objects the registry uses. The settings that key ComponentEntries are
// not reported, which is why RemoveNullEntries has to drop entries whose settings have gone.
void SceneEffectRegistry::ReportReferences(ReferenceCollector& Collector) {
  for (auto& Pair : SceneObjects) {
    // A local copy is passed, so the collector cannot change a key inside the map and leave it in
    // the wrong place.
    ReflectedObject* Key = Pair.Key;
    Collector.AddReference(Key);
    Collector.AddReference(Pair.Value);
  }
  Collector.AddReference(ComponentPool);
  for (auto& Pair : ComponentEntries) Collector.AddReferences(Pair.Value.Components);
}

// ---------------------------------------------------------------------------
// Entries

void SceneEffectRegistryEntry::RemoveComponent(EffectComponent& Component) {
  // The index is read before it is reset, because RemoveComponentAt needs it. A component that is
  // not registered carries -1, and the removal then does nothing.
  const int32_t Index = Component.RegistryIndex;
  Component.RegistryIndex = -1;
  RemoveComponentAt(Index);
}

// Moves the last element into the gap, in both arrays alike, and corrects the moved component's
// index. Removing index 1 of 5 moves element 4 to 1 and sets its RegistryIndex to 1; removing the
// last one moves nothing. SignificanceOrder is not adjusted and holds old indices until the next
// Update rebuilds it.
void SceneEffectRegistryEntry::RemoveComponentAt(int32_t Index) {
  if (Index < 0 || Index >= Components.GetCount()) return;
  Components.RemoveAtSwap(Index);
  CullStates.RemoveAtSwap(Index);
  if (Index < Components.GetCount() && Components[Index]) Components[Index]->RegistryIndex = Index;
}

void SceneEffectRegistryEntry::PurgeDeadComponents() {
  // Runs backwards, so the element that a removal swaps into slot i has already been checked.
  for (int32_t i = Components.GetCount(); i-- > 0;) {
    EffectComponent* Component = Components[i];
    if (!Component) {
      RemoveComponentAt(i);
      continue;
    }
    if (Component->IsPendingDisposal()) {
      Component->RegistryIndex = -1;
      RemoveComponentAt(i);
    }
  }
}

// Settings and LastUpdateTime are kept; only the lists are emptied, after the components have been
// told that they are no longer listed.
void SceneEffectRegistryEntry::Clear() {
  for (EffectComponent* Component : Components) {
    if (Component) Component->RegistryIndex = -1;
  }
  Components.Empty();
  CullStates.Empty();
  SignificanceOrder.Empty();
}

// ---------------------------------------------------------------------------
// The tick

float NearestViewerDistanceSquared(const DynArray<Vector3, 8>& Viewers, const Vector3& Point) {
  // Also the result when there are no viewers, and an upper limit for viewers farther away than
  // that.
  float Best = NoViewerDistanceSquared;
  for (const Vector3& Viewer : Viewers) {
    const float Squared = LengthSquared(Viewer - Point);
    if (Squared < Best) Best = Squared;
  }
  return Best;
}

// Group 0 has to tick first in a frame: the other groups rely on the viewer positions and cull
// states that BeginFrame prepares. Batches tick last, after the providers of their group.
void SceneEffectRegistry::Tick(int32_t Group, float DeltaTime, TaskEventRef* Completion) {
  if (Group == 0) BeginFrame();
  ProviderStore.Tick(Group, DeltaTime);
  TickGroupBatches(Group, DeltaTime, Completion);
}

void SceneEffectRegistry::BeginFrame() {
  ReleaseIdleParkedDataBuffersOnRenderThread();
  RenderCullingAllowed = IsRenderCullingAllowed() ? 1 : 0;
  ViewersKnown = 1;
  // Must come before UpdateComponentEntries, which measures distances to these positions. They
  // stay valid until EndFrame clears them.
  if (OwnerScene) OwnerScene->GatherViewerLocations(ViewerPositions);
  UpdateComponentEntries();
  for (auto& Pair : SceneObjects) PushSceneObjectParameterChanges(Pair.Value);
}

void SceneEffectRegistry::TickGroupBatches(int32_t Group, float DeltaTime, TaskEventRef* Completion) {
  HashMap<EffectAsset*, SharedRef<EffectBatch>>& Map = BatchesOfGroup(Group);
  DynArray<EffectAsset*, 4> Dropped;
  // A batch tick may make batches of other groups, never of this one; the
  // batches are held while they tick.
  DynArray<SharedRef<EffectBatch>> Batches;
  for (auto& Pair : Map) {
    if (Pair.Value->IsReadyToTick()) {
      Batches.Add(Pair.Value);
    } else {
      Dropped.Add(Pair.Key);
    }
  }
  for (SharedRef<EffectBatch>& Batch : Batches) Batch->Tick(DeltaTime, Completion);
  // Removal waits until the loop over the map is finished. A dropped asset gets a new batch the
  // next time FindOrCreateBatch asks for one.
  for (EffectAsset* Key : Dropped) Map.Remove(Key);
}

// Group changes are applied in every group before any late tick runs. The ready batches are
// gathered afresh for the second pass, so batches that the first pass made or made unready are
// treated correctly. Deferred instances go only after the last late tick.
void SceneEffectRegistry::EndFrame(float DeltaTime) {
  auto ReadyBatches = [this](int32_t Group) {
    DynArray<SharedRef<EffectBatch>> Batches;
    for (auto& Pair : GroupBatches[Group]) {
      if (Pair.Value->IsReadyToTick()) Batches.Add(Pair.Value);
    }
    return Batches;
  };
  for (int32_t Group = 0; Group < TickGroupCount; ++Group) {
    for (SharedRef<EffectBatch>& Batch : ReadyBatches(Group)) Batch->ApplyTickGroupChanges();
  }
  for (int32_t Group = 0; Group < TickGroupCount; ++Group) {
    for (SharedRef<EffectBatch>& Batch : ReadyBatches(Group)) Batch->TickLate(DeltaTime);
  }
  ViewersKnown = 0;
  ViewerPositions.Reset();
  DeleteDeferredInstances();
  WriteHookEndGroups();
}

void SceneEffectRegistry::UpdateComponentEntries() {
  DynArray<SceneEffectRegistryEntry*> Entries;
  for (auto& Pair : ComponentEntries) Entries.Add(&Pair.Value);
  for (SceneEffectRegistryEntry* Entry : Entries) {
    if (Entry->Settings) Entry->Settings->Stats.Update(*Entry->Settings);
    Entry->Update(*this);
  }
}

// Works in steps: check whether an update is due, drop dead components, evaluate each remaining
// one, apply the instance budget, then react to those whose state changed. Modes 1 to 3 wait for
// their interval and mode 4 runs on every call. Any other mode returns at once, so its components
// are tested only when they spawn or activate.
void SceneEffectRegistryEntry::Update(SceneEffectRegistry& Registry) {
  if (!Settings) {
    Components.Empty();
    CullStates.Empty();
    LastUpdateTime = 0.0f;
    return;
  }
  const float Now = Registry.OwnerScene ? float(Registry.OwnerScene->TimeSeconds()) : 0.0f;
  float Interval = 0.0f;
  switch (Settings->UpdateMode) {
    case 1:
      Interval = EffectUpdateIntervalASetting;
      break;
    case 2:
      Interval = EffectUpdateIntervalBSetting;
      break;
    case 3:
      Interval = EffectUpdateIntervalCSetting;
      break;
    case 4:
      break;
    default:
      return;
  }
  // With an interval of 0.5 and a last update at 10.0, a call at 10.4 returns and one at 10.5 goes
  // on.
  if (Settings->UpdateMode != 4 && !(Now >= Interval + LastUpdateTime)) return;
  LastUpdateTime = Now;
  for (int32_t i = 0; i < Components.GetCount();) {
    EffectComponent* Component = Components[i];
    if (Component && (Component->HasAnyFlags(ObjectFlagDying) || Component->IsPendingDisposal() || !Component->GetEffectAsset())) {
      Component->RegistryIndex = -1;
      // The index does not advance here, because the former last component now sits in slot i and
      // still has to be checked.
      RemoveComponentAt(i);
      continue;
    }
    ++i;
  }
  SignificanceOrder.Reset();
  SignificanceOrder.Reserve(Components.GetCount());
  bool Changed = false;
  bool Budget = false;
  for (int32_t j = 0; j < Components.GetCount(); ++j) {
    EffectComponent* Component = Components[j];
    if (!Component) continue;
    // Stores indices rather than pointers and leaves out null slots, so that they use up no rank
    // in the budget.
    SignificanceOrder.Add(j);
    EffectAsset* Asset = Component->GetEffectAsset();
    const EffectCullSettings& Cull = Asset->CullSettings;
    // Taken from the last component visited, as the rule has it.
    Budget = (Cull.CullFlags & LimitInstances) && Cull.MaxEffectInstances > 0.0f;
    Registry.EvaluateComponent(Asset, Cull, Settings, *Component, false, CullStates[j]);
    Changed |= (CullStates[j].CullFlags & CullStateChanged) != 0;
  }
  if (Budget) {
    // Puts the most significant components first. The sort sees the states as raw bytes, without
    // being told an offset or stride, so it depends on the layout of ComponentCullState; change
    // the two together.
    SortIndicesByDescendingKey(SignificanceOrder.GetData(), SignificanceOrder.GetCount(),
                               reinterpret_cast<const uint8_t*>(CullStates.GetData()));
    for (int32_t Rank = 0; Rank < SignificanceOrder.GetCount(); ++Rank) {
      const int32_t Index = SignificanceOrder[Rank];
      ComponentCullState& State = CullStates[Index];
      const uint8_t Before = State.CullFlags & CullStateCulled;
      Registry.ApplyInstanceBudget(Components[Index]->GetEffectAsset()->CullSettings, Rank, State);
      // Marks a component that only the budget has culled, so that the loop below reacts to it as
      // well.
      if ((State.CullFlags & CullStateCulled) != Before) State.CullFlags |= CullStateChanged;
      Changed |= (State.CullFlags & CullStateChanged) != 0;
    }
  }
  if (!Changed) return;
  for (int32_t j = 0; j < Components.GetCount();) {
    EffectComponent* Component = Components[j];
    ComponentCullState& State = CullStates[j];
    if (!Component || !(State.CullFlags & CullStateChanged)) {
      ++j;
      continue;
    }
    // Cleared before the reaction, because a reaction may remove the component, and State would
    // then refer to another component's slot or to none.
    State.CullFlags &= ~CullStateChanged;
    if (!(State.CullFlags & CullStateCulled)) {
      Component->ActivateInternal(false, true);
    } else {
      // Reactions 0 and 2 deactivate, 1 and 3 kill. The argument is true for 2 and 3, the same
      // reactions that ActivationCullTest and SpawnCullTest let through. Any other value leaves
      // the component running although it is marked as culled.
      switch (Settings->CullReaction) {
        case 0:
          Component->CullDeactivate(false);
          break;
        case 1:
          Component->CullKill(false);
          break;
        case 2:
          Component->CullDeactivate(true);
          break;
        case 3:
          Component->CullKill(true);
          break;
        default:
          break;
      }
    }
    // A reaction that took the component out of the list (it left the
    // registry, or a spawned effect destroyed itself as it finished) leaves
    // the next component at j.
    if (j < Components.GetCount() && Components[j] == Component) ++j;
  }
}

namespace {
// 1 at a viewer, falling to 0 at the cull distance.
float DistanceSignificance(const EffectCullSettings& Cull, float Distance) {
  // With a cull distance of 1000, a distance of 250 gives 0.75, and 1000 or more gives 0. The
  // comparison comes first, so a cull distance of zero never reaches the division.
  return Distance >= Cull.MaxCullDistance ? 0.0f : EffectUnitConstant - Distance / Cull.MaxCullDistance;
}
// Settings the registry does not re-evaluate (update mode 0) that already
// hold more instances than the limit allows.
bool IsOverInstanceLimit(const EffectSharedSettings& Settings, const EffectCullSettings& Cull) {
  // The count must be above the limit: with a limit of 10, a count of 10 passes and 11 does not.
  return Settings.UpdateMode == 0 && (Cull.CullFlags & LimitInstances) &&
         float(Settings.InstanceCount) > Cull.MaxEffectInstances;
}
}  // namespace

// Decides from distance, time since last render and, on request, instance count whether the
// component is culled, and writes the result to State. The changed bit compares with what State
// held on entry, so a caller that wants to see transitions must pass the same state each time.
void SceneEffectRegistry::EvaluateComponent(EffectAsset* Asset, const EffectCullSettings& Cull,
                                            EffectSharedSettings* Settings, EffectComponent& Component,
                                            bool CheckInstanceCount, ComponentCullState& State) {
  const bool WasCulled = (State.CullFlags & CullStateCulled) != 0;
  float Distance = 0.0f;
  // Without known viewers the distance stays 0, so a positive cull distance culls nothing.
  if (ViewersKnown) Distance = std::sqrt(NearestViewerDistanceSquared(ViewerPositions, Component.GetWorldLocation()));
  if (EffectInstance* Instance = Component.Instance) {
    // The distance is also handed to the instance for its level of detail, even when this call is
    // only an activation test.
    Instance->Flags |= InstanceLodDistanceValid;
    Instance->LodDistance = Distance;
    Instance->MaxLodDistance = Cull.MaxCullDistance > EffectUnitConstant ? Cull.MaxCullDistance : EffectUnitConstant;
  }
  float Significance = EffectUnitConstant;
  if (Cull.CullFlags & CullByDistance) {
    Significance = DistanceSignificance(Cull, Distance);
  }
  State.Significance = Significance;
  bool Culled = !(Significance > 0.0f);
  // Applies only to assets with fixed bounds, and only while BeginFrame has found render culling
  // allowed.
  if (Asset && Asset->UseFixedBounds && RenderCullingAllowed && (Cull.CullFlags & CullWhenNotRendered)) {
    const float Now = OwnerScene ? float(OwnerScene->TimeSeconds()) : 0.0f;
    // At time 20, with the last render at 17 and a grace of 1, the component counts as unseen for
    // 2 seconds; a limit of 1.5 culls it, a limit of 2 does not.
    const float Since = Now - Component.LastRenderTime - EffectRenderTimeGraceSetting;
    if ((Since > 0.0f ? Since : 0.0f) > Cull.MaxTimeNotRendered) Culled = true;
  }
  if (CheckInstanceCount && Settings && IsOverInstanceLimit(*Settings, Cull)) Culled = true;
  State.CullFlags = uint8_t((State.CullFlags & ~CullStateCulled) | (Culled ? CullStateCulled : 0));
  State.CullFlags = uint8_t((State.CullFlags & ~CullStateChanged) | (Culled != WasCulled ? CullStateChanged : 0));
}

// Rank counts from 0 in order of falling significance, so a limit of 3 keeps ranks 0, 1 and 2 and
// culls from rank 3 on.
void SceneEffectRegistry::ApplyInstanceBudget(const EffectCullSettings& Cull, int32_t Rank, ComponentCullState& State) {
  // Only ever culls: the budget never brings a component back.
  if ((Cull.CullFlags & LimitInstances) && float(Rank) >= Cull.MaxEffectInstances) State.CullFlags |= CullStateCulled;
}

// True means that the component should not start. Reactions of 2 and above never stop an
// activation; they are left to the regular update. The scratch state keeps the component's stored
// cull state unchanged.
bool SceneEffectRegistry::ActivationCullTest(EffectAsset* Asset, EffectComponent& Component) {
  EffectSharedSettings* Settings = Asset ? Asset->GetSharedSettings() : nullptr;
  if (!Settings || Settings->CullReaction >= 2) return false;
  ComponentCullState Scratch;
  EvaluateComponent(Asset, Asset->CullSettings, Settings, Component, true, Scratch);
  return (Scratch.CullFlags & CullStateCulled) != 0;
}

bool SceneEffectRegistry::SpawnCullTest(EffectAsset* Asset, const Vector3& Location) {
  return SpawnCullTest(this, Asset, Location);
}

// Tests a place before any component exists there, so the time since last render plays no part.
// Registry may be null: the distance test is then skipped, as it is while no viewers are known,
// but the instance limit still applies.
bool SceneEffectRegistry::SpawnCullTest(SceneEffectRegistry* Registry, EffectAsset* Asset, const Vector3& Location) {
  EffectSharedSettings* Settings = Asset ? Asset->GetSharedSettings() : nullptr;
  if (!Settings || Settings->CullReaction >= 2) return false;
  const EffectCullSettings& Cull = Asset->CullSettings;
  float Significance = EffectUnitConstant;
  if ((Cull.CullFlags & CullByDistance) && Registry && Registry->ViewersKnown) {
    const float Distance = std::sqrt(NearestViewerDistanceSquared(Registry->ViewerPositions, Location));
    Significance = DistanceSignificance(Cull, Distance);
  }
  if (!(Significance > 0.0f)) return true;
  return IsOverInstanceLimit(*Settings, Cull);
}

// ---------------------------------------------------------------------------
// Process-wide operations and the event handlers

void RemoveAssetBatchesFromAllRegistries(EffectAsset* Asset) {
  for (auto& Pair : GetSceneEffectRegistryMap()) {
    for (auto& Map : Pair.Value->GroupBatches) {
      SharedRef<EffectBatch>* Found = Map.Find(Asset);
      if (!Found) continue;
      // Holds the batch through the release, even if its map entry goes away meanwhile. The
      // removal then looks the asset up again instead of using Found.
      SharedRef<EffectBatch> Batch = *Found;
      Batch->ReleaseAllInstances();
      Map.Remove(Asset);
    }
  }
}

// The pointer is only compared with each world's render object, never followed, so its type does
// not matter here.
void DestroyDeferredInstancesForScenes(const void* SceneRenderObject) {
  for (auto& Pair : GetSceneEffectRegistryMap()) {
    const World* Scene = Pair.Key;
    const class Scene* Render = Scene ? Scene->GetScene() : nullptr;
    if (Render && Render->GetRenderObject() == SceneRenderObject) Pair.Value->DeleteDeferredInstances();
  }
}

namespace {

struct HandlerHandles {
  uint64_t Initialized = 0, Cleanup = 0, Destroyed = 0, StartOfTick = 0, EndOfTick = 0;
  uint64_t BeforeCollection = 0, ObjectsReplaced = 0, AfterReferencesNulled = 0, AfterCollection = 0;
  bool Registered = false;
};
HandlerHandles Handles;

void CreateRegistryForScene(World* Scene) {
  // A world without a render scene gets no registry, and a repeated event for the same world does
  // not replace the existing one.
  if (!Scene || !Scene->GetScene() || FindSceneEffectRegistry(Scene)) return;
  GetSceneEffectRegistryMap().Add(Scene, new SceneEffectRegistry(Scene));
}
void CleanupRegistryForScene(World* Scene, bool, bool) {
  // The registry stays in the map after cleanup; only the destroyed event removes and deletes it.
  if (SceneEffectRegistry* Registry = FindSceneEffectRegistry(Scene)) Registry->Cleanup();
}
void DeleteRegistryForScene(World* Scene) {
  SceneEffectRegistry* Registry = FindSceneEffectRegistry(Scene);
  if (!Registry) return;
  // Taken out of the map before the delete, so lookups made during destruction find no
  // half-destroyed registry.
  GetSceneEffectRegistryMap().Remove(Scene);
  delete Registry;
}
void IgnoreStartOfTick(World*, int32_t, float) {}
void RunRegistryFrameEnd(World* Scene, int32_t, float DeltaTime) {
  if (SceneEffectRegistry* Registry = FindSceneEffectRegistry(Scene)) Registry->EndFrame(DeltaTime);
}
// Runs before object collection, so that instance ticks still in progress finish before objects
// are collected. A setting of zero turns the wait off.
void WaitForAllBatchTicks() {
  if (EffectWaitForBatchTicksSetting == 0) return;
  for (auto& Pair : GetSceneEffectRegistryMap()) {
    for (auto& Map : Pair.Value->GroupBatches) {
      for (auto& Batch : Map) Batch.Value->WaitForInstanceTicks();
    }
  }
}
void MarkComponentOverridesDirty() {
  // Without a registry the search through all components is skipped.
  if (GetSceneEffectRegistryMap().IsEmpty()) return;
  DynArray<ReflectedObject*> Components;
  CollectObjectsOfClass(EffectComponent::StaticClass(), Components, true);
  for (ReflectedObject* Object : Components) static_cast<EffectComponent*>(Object)->OverrideParameters.DirtyFlags |= StoreObjectsChanged;
}
void RemoveNullEntries(SceneEffectRegistry& Registry) {
  // Several keys can become null in one collection, so the search repeats until none is left.
  // Clear comes first, so that the components lose their indices before the entry goes.
  while (SceneEffectRegistryEntry* Entry = Registry.ComponentEntries.Find(nullptr)) {
    Entry->Clear();
    Registry.ComponentEntries.Remove(nullptr);
  }
  // Entries may also have lost their Settings while the key is still set. Their keys are gathered
  // first, because the map must not change while it is being walked.
  DynArray<EffectSharedSettings*> Nulled;
  for (auto& Pair : Registry.ComponentEntries) {
    if (!Pair.Value.Settings) Nulled.Add(Pair.Key);
  }
  for (EffectSharedSettings* Key : Nulled) {
    Registry.ComponentEntries.Find(Key)->Clear();
    Registry.ComponentEntries.Remove(Key);
  }
}
void RemoveNullComponentEntries() {
  for (auto& Pair : GetSceneEffectRegistryMap()) RemoveNullEntries(*Pair.Value);
}
// Goes further than RemoveNullComponentEntries: once the collection is over, it also removes null
// components and those pending disposal from the remaining entries.
void PurgeComponentEntries() {
  for (auto& Pair : GetSceneEffectRegistryMap()) {
    RemoveNullEntries(*Pair.Value);
    for (auto& Entry : Pair.Value->ComponentEntries) Entry.Value.PurgeDeadComponents();
  }
}

}  // namespace

// A second call does nothing. Registries are made only by the initialized event, so worlds
// initialised before this call get none from it.
void RegisterSceneEffectRegistryHandlers() {
  if (Handles.Registered) return;
  Handles.Registered = true;
  Scene::AddServiceFactory(&GpuSimulationDispatcher::CreateForScene);
  Handles.Initialized = WorldEvents::Initialized().AddFunction(&CreateRegistryForScene);
  Handles.Cleanup = WorldEvents::Cleanup().AddFunction(&CleanupRegistryForScene);
  Handles.Destroyed = WorldEvents::Destroyed().AddFunction(&DeleteRegistryForScene);
  Handles.StartOfTick = WorldEvents::StartOfTick().AddFunction(&IgnoreStartOfTick);
  Handles.EndOfTick = WorldEvents::EndOfTick().AddFunction(&RunRegistryFrameEnd);
  Handles.BeforeCollection = ObjectSystemEvents::BeforeCollection().AddFunction(&WaitForAllBatchTicks);
  Handles.ObjectsReplaced = ObjectSystemEvents::ObjectsReplaced().AddFunction(&MarkComponentOverridesDirty);
  Handles.AfterReferencesNulled = ObjectSystemEvents::AfterReferencesNulled().AddFunction(&RemoveNullComponentEntries);
  Handles.AfterCollection = ObjectSystemEvents::AfterCollection().AddFunction(&PurgeComponentEntries);
}

void UnregisterSceneEffectRegistryHandlers() {
  if (!Handles.Registered) return;
  Scene::RemoveServiceFactory(&GpuSimulationDispatcher::CreateForScene);
  WorldEvents::Initialized().RemoveByHandle(Handles.Initialized);
  WorldEvents::Cleanup().RemoveByHandle(Handles.Cleanup);
  WorldEvents::Destroyed().RemoveByHandle(Handles.Destroyed);
  WorldEvents::StartOfTick().RemoveByHandle(Handles.StartOfTick);
  WorldEvents::EndOfTick().RemoveByHandle(Handles.EndOfTick);
  ObjectSystemEvents::BeforeCollection().RemoveByHandle(Handles.BeforeCollection);
  ObjectSystemEvents::ObjectsReplaced().RemoveByHandle(Handles.ObjectsReplaced);
  ObjectSystemEvents::AfterReferencesNulled().RemoveByHandle(Handles.AfterReferencesNulled);
  ObjectSystemEvents::AfterCollection().RemoveByHandle(Handles.AfterCollection);
  // Also clears Registered, so the handlers can be registered again later.
  Handles = HandlerHandles();
  DynArray<SceneEffectRegistry*> Registries;
  for (auto& Pair : GetSceneEffectRegistryMap()) Registries.Add(Pair.Value);
  // The handlers are already gone, so no event can add a registry now. Emptying the map before the
  // deletes keeps the destructors from finding registries that are being destroyed.
  GetSceneEffectRegistryMap().Empty();
  for (SceneEffectRegistry* Registry : Registries) delete Registry;
}

void SceneEffectRegistry::AppendDump(String& Text) {
  Text += u"Scene effect registry\n";
  for (int32_t Group = 0; Group < TickGroupCount; ++Group) {
    if (GroupBatches[Group].IsEmpty()) continue;
    Text += u"Tick group ";
    Text += GetTickGroupName(Group);
    Text += u"\n";
    for (auto& Pair : GroupBatches[Group]) {
      EffectBatch& Batch = *Pair.Value;
      EffectAsset* Asset = Batch.GetEffectAsset();
      // Batches without an asset, ready scripts or a scene are left out, so a group's heading can
      // stand with nothing below it.
      if (!Asset || !(Batch.Flags & BatchScriptsReady) || !Batch.Scene) continue;
      Text += u" Asset: ";
      Text += Asset->GetPathName();
      Text += u"\n";
      Batch.AppendDebugText(Text);
    }
  }
}

// Out may be null; the text is logged either way. Without a registry for the world, Out is left as
// it was and nothing is logged.
void DumpSceneEffectRegistry(const World* Scene, String* Out) {
  SceneEffectRegistry* Registry = FindSceneEffectRegistry(Scene);
  if (!Registry) return;
  String Text;
  Registry->AppendDump(Text);
  if (Out) *Out = Text;
  LogMessage(Text.GetText(), LogVerbosity::Log, u"Effects");
}

namespace {

// Zero means that no callback is registered.
uint64_t RegistryRenderResourceCallbackHandle = 0;

// The cast relies on this topic delivering only HostSettingsReport objects. A null report leaves
// the previous values in place.
void TakeHostSettingsReport(const void* Object) {
  if (Object) GetRegistryRenderResource().CopyFrom(*static_cast<const HostSettingsReport*>(Object));
}

}  // namespace

void RegisterRegistryRenderResourceCallback() {
  // Without this, a second registration would overwrite the old handle, and the first callback
  // could no longer be removed.
  UnregisterRegistryRenderResourceCallback();
  RegistryRenderResourceCallbackHandle =
      GetCallbackRegistry().Add(InternedName(HostSettingsReportTopic),
                                CallbackRegistry::Callback::CreateFunction(&TakeHostSettingsReport));
}

void UnregisterRegistryRenderResourceCallback() {
  if (RegistryRenderResourceCallbackHandle != 0) GetCallbackRegistry().Remove(RegistryRenderResourceCallbackHandle);
  RegistryRenderResourceCallbackHandle = 0;
}

bool IsRegistryRenderResourceCallbackRegistered() { return RegistryRenderResourceCallbackHandle != 0; }
