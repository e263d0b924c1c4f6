/*
 * Sets a batch up for its asset, moves instances between its lists and tears it down again. Init
 * binds the data layouts first, then the parameter stores, and then looks up by name the variables
 * and offsets the batch needs; BuildBindings later adds the tables that depend on a real instance.
 * An instance enters as pending, and from then on its flags tell which list its Id indexes, so
 * flags, list and data row have to change together. Adding, pausing, resuming and removing an
 * active instance wait for the running pass first, because that pass may use the same lists and
 * rows.
 */
#include "effects/runtime/effect_batch.h"

#include <cstring>

#include "effects/runtime/effect_component.h"
#include "effects/runtime/effect_cull_settings.h"
#include "effects/runtime/effect_instance.h"
#include "effects/runtime/effects_settings.h"
#include "effects/runtime/emitter_runtime.h"
#include "effects/runtime/scene_effect_registry.h"
#include "core/diagnostics.h"
#include "host/text/text.h"
#include "host/tasks/task_scheduler.h"

void EffectBatch::InitSelfRef(const SharedRef<EffectBatch>& Block, EffectBatch& Batch) {
  // A reference that still names a live block is kept, so calling this again does no harm. Being
  // weak, it does not keep the batch alive through itself.
  if (Batch.SelfRef.IsValid()) return;
  Batch.SelfRef = WeakRef<EffectBatch>(Block);
}

EffectBatch::EffectBatch() {
  GetReferencerRegistry().AddObject(this);
  Registered = 1;
  InstanceTickBatch.Reserve(4);
}

EffectBatch::~EffectBatch() {
  // Has to come first: removing instances drops rows from the data sets whose buffers are released
  // below, and it also waits for tasks that may still use them.
  ReleaseAllInstances();
  TickEvent.Reset();
  SystemData.ReleaseBuffers();
  LateSystemData.ReleaseBuffers();
  PausedSystemData.ReleaseBuffers();
  SpawnParameterData.ReleaseBuffers();
  UpdateParameterData.ReleaseBuffers();
  if (Registered) GetReferencerRegistry().RemoveObject(this);
}

SharedRef<EffectBatch> EffectBatch::CreateShared() {
  SharedRef<EffectBatch> Block = MakeSharedInOneBlock<EffectBatch>();
  // The reference can only be set once the shared block exists, which is why the constructor
  // leaves SelfRef unset.
  InitSelfRef(Block, *Block);
  return Block;
}

void EffectBatch::ReportReferences(ReferenceCollector&) {
  // The asset is held weakly and the instances by their components: the
  // batch keeps no object alive.
}

// Matches by name alone; the variable's type is not compared. The first match wins, and without
// one the accessor keeps the name but stays unbound. A variable with one int at component 5 and no
// floats gets IntStart 5, IntCount 1 and FloatStart -1.
void SystemVariableAccessor::Bind(const ParticleDataSet& Set, const VmVariable& Variable) {
  Clear();
  Name = Variable.Name;
  for (int32_t i = 0; i < Set.Variables.GetCount(); ++i) {
    if (!(Set.Variables[i].Name == Variable.Name)) continue;
    const DataSetLayoutEntry& Entry = Set.VariableLayouts[i];
    FloatCount = Entry.GetFloatCount();
    IntCount = Entry.GetIntCount();
    FloatStart = FloatCount > 0 ? int32_t(Entry.FloatComponentStart) : -1;
    IntStart = IntCount > 0 ? int32_t(Entry.IntComponentStart) : -1;
    return;
  }
}

namespace {

// The data offset of the store's variable named Name, or -1.
int32_t FindDataOffsetByName(const VariableStore& Store, InternedName Name) {
  for (const VariableEntry& Entry : Store.Variables) {
    // A variable of the same name that is not plain data is passed over and the search goes on,
    // since its Slot would not be a data offset.
    if (Entry.Name == Name && ClassifyStoreVariable(Entry.TypeObject, Entry.TypeKind) == StoreVariableClass::Data) {
      return Entry.Slot;
    }
  }
  return -1;
}

}  // namespace

bool EffectBatch::Init(EffectAsset* Asset, World* InScene, bool Solo, int32_t Group) {
  EffectAssetRef = WeakObjectReference(Asset);
  SharedSettings = Asset ? Asset->GetSharedSettings() : nullptr;
  TickGroup = Group;
  Scene = InScene;
  Flags = Solo ? (Flags | BatchSolo) : (Flags & ~BatchSolo);
  // Clearing BatchBindingsBuilt lets the next BuildBindings call make the tables anew, as the old
  // ones belong to the previous layouts.
  Flags &= ~(BatchBindingsBuilt | BatchLateTickRunning);
  const bool Ready = Asset && Asset->AreSystemScriptsSettled();
  Flags = Ready ? (Flags | BatchScriptsReady) : (Flags & ~BatchScriptsReady);
  // The code below uses the asset and its scripts without further checks, so a null asset has to
  // leave here too.
  if (!Ready) return true;

  // The accessors bound further down search SystemData for their variables, so its layout has to
  // be in place before them.
  BindSystemDataLayout(Asset->SystemDataLayout);
  SpawnParameterData.CopyAssign(Asset->SpawnInputLayout);
  UpdateParameterData.CopyAssign(Asset->UpdateInputLayout);
  for (ParticleDataSet* Set : {&SpawnParameterData, &UpdateParameterData}) {
    Set->LayoutBound = 1;
    Set->ResetBuffers();
  }
  SpawnBuiltIns = Asset->SpawnBuiltIns;
  UpdateBuiltIns = Asset->UpdateBuiltIns;
  SystemSpawnContext.Initialize(Asset->SystemSpawnScript, SimulationTargetCpu);
  SystemUpdateContext.Initialize(Asset->SystemUpdateScript, SimulationTargetCpu);

  SceneEffectRegistry* Registry = FindSceneEffectRegistry(Scene);
  for (EmitterScriptContext* Context : {&SystemSpawnContext, &SystemUpdateContext}) {
    // Without a registry for the scene, the scripts simply get no scene parameter collections; the
    // rest of the setup still runs.
    if (!Registry || !Context->Script) continue;
    for (ReflectedObject* Key : Context->Script->ParameterCollections) {
      if (VariableStore* Store = FindSceneParameterStore(Registry->FindOrCreateObjectFor(Key))) {
        Store->AddBinding(Context->Parameters);
      }
    }
  }
  // The batch works on its own copy of the system parameters, so changing a value in it leaves the
  // asset's store alone.
  Parameters.CopyFrom(Asset->SystemParameters);
  Parameters.RebuildLayout();
  for (EmitterScriptContext* Context : {&SystemSpawnContext, &SystemUpdateContext}) {
    Parameters.AddBinding(Context->Parameters);
    Context->Script->Parameters.AddBinding(Context->Parameters);
    // A solo batch does not take the asset's exposed parameters as a source; the batch's own store
    // and the script's store are bound in both cases.
    if (!Solo) Asset->ExposedParameters.AddBinding(Context->Parameters);
  }

  InstanceStateAccessor.Bind(SystemData, VmVariable(InternedName(InstanceStateVariableName), GetVmInt32Type(),
                                                    VmTypeKindStruct));
  EmitterBindings.Empty();
  // One entry per emitter slot, including slots without an emitter asset, so that index i means
  // the same emitter here and in Asset->Emitters. Skipped slots keep an unbound accessor.
  EmitterBindings.AddDefaulted(Asset->Emitters.GetCount());
  for (int32_t i = 0; i < Asset->Emitters.GetCount(); ++i) {
    const EmitterAsset* Emitter = Asset->Emitters[i].GetEmitterAsset();
    if (!Emitter) continue;
    String StateName = Emitter->Name;
    // An emitter named Sparks has its state in the variable Sparks.ExecutionState.
    StateName += EmitterStateVariableSuffix;
    EmitterSystemBinding& Binding = EmitterBindings[i];
    Binding.State.Bind(SystemData,
                       VmVariable(InternedName(StateName.GetText()), GetVmInt32Type(), VmTypeKindStruct));
    for (const VmVariable& Request : Emitter->SpawnRequestVariables) {
      Binding.SpawnRequests.AddDefaulted();
      Binding.SpawnRequests.Last().Bind(SystemData, Request);
    }
    if (Emitter->LimitDeltaTime) {
      // The smallest limit among the emitters wins. With limits of 0.1 and then 0.05, the first
      // sets MaxDeltaTime to 0.1 and turns clamping on, and the second lowers it to 0.05.
      MaxDeltaTime = ClampDeltaTime ? (Emitter->MaxDeltaTime < MaxDeltaTime ? Emitter->MaxDeltaTime : MaxDeltaTime)
                                    : Emitter->MaxDeltaTime;
      ClampDeltaTime = 1;
    }
  }
  const EmitterScriptContext* Contexts[2] = {&SystemSpawnContext, &SystemUpdateContext};
  for (int32_t Side = 0; Side < 2; ++Side) {
    const VariableStore& Store = Contexts[Side]->Parameters;
    // Side 0 is the spawn store and side 1 the update store. GlobalFloatOutputs holds the module
    // float at 0 and 1 and the setting float at 2 and 3. A store that lacks a parameter leaves -1
    // in its place.
    InstanceCountOutputs[Side] = FindDataOffsetByName(Store, InternedName(BatchInstanceCountParameterName));
    GlobalFloatOutputs[Side] = FindDataOffsetByName(Store, InternedName(BatchModuleFloatParameterName));
    GlobalFloatOutputs[2 + Side] = FindDataOffsetByName(Store, InternedName(BatchSettingFloatParameterName));
  }
  return true;
}

void EffectBatch::BuildBindings(EffectInstance* Instance) {
  // A null instance returns before the flag is set, so a later call with a real one can still
  // build the tables.
  if ((Flags & BatchBindingsBuilt) || !Instance) return;
  Flags |= BatchBindingsBuilt;
  BuildParameterBindingTable(SpawnInstanceTable, SpawnParameterData, Instance->Parameters);
  BuildParameterBindingTable(UpdateInstanceTable, UpdateParameterData, Instance->Parameters);
  // The table list is grown or shrunk to the number of emitter runtimes, so that both are indexed
  // by the same i.
  const int32_t Count = Instance->EmitterRuntimes.GetCount();
  while (EmitterTables.GetCount() > Count) EmitterTables.Pop();
  while (EmitterTables.GetCount() < Count) EmitterTables.AddDefaulted();
  for (int32_t i = 0; i < Count; ++i) {
    EmitterRuntime& Runtime = *Instance->EmitterRuntimes[i].Get();
    EmitterStoreTables& Tables = EmitterTables[i];
    // A disabled emitter keeps its entry, so later indices do not shift, but no tables are built
    // for it.
    if (Runtime.GetExecutionState() == ExecutionState::Disabled) continue;
    BuildParameterBindingTable(Tables.Spawn, SystemData, Runtime.SpawnContext.Parameters);
    BuildParameterBindingTable(Tables.Update, SystemData, Runtime.UpdateContext.Parameters);
    if (Runtime.GpuRecord) BuildParameterBindingTable(Tables.Gpu, SystemData, Runtime.GpuRecord->Parameters);
    // Handler tables are appended one by one, so any left from an earlier build must go first to
    // keep them in step with EventHandlerContexts.
    Tables.Handlers.Empty();
    for (EmitterScriptContext* Handler : Runtime.EventHandlerContexts) {
      Tables.Handlers.AddDefaulted();
      BuildParameterBindingTable(Tables.Handlers.Last(), SystemData, Handler->Parameters);
    }
  }
}

void EffectBatch::ReleaseAllInstances() {
  // Both waits come before any list is touched, as the asynchronous pass and the finalise tasks
  // may still be working on these instances.
  WaitForTickEvent();
  WaitForFinalizeTasks();
  for (DynArray<EffectInstance*>* List : {&ActiveInstances, &PendingSpawnInstances}) {
    while (!List->IsEmpty()) {
      // Works from the end of the list, where removal has no other entry to move. An instance with
      // a component leaves through it; one without has its tick finished and is completed here.
      EffectInstance* Instance = List->Last();
      const int32_t Before = List->GetCount();
      if (Instance->OwnerComponent) {
        Instance->OwnerComponent->UnregisterInstance();
      } else {
        Instance->FinalizeTickIfInFlight();
        if (!Instance->IsInEndState()) Instance->Complete();
      }
      // An instance that stayed listed (already in an end state) leaves
      // by plain removal, so the loop ends.
      if (List->GetCount() == Before && !List->IsEmpty() && List->Last() == Instance) RemoveInstance(*Instance);
      // RemoveInstance does nothing for an instance whose Id is -1 or, when active, out of range.
      // Such an entry is popped directly, or the loop would never end.
      if (List->GetCount() == Before && !List->IsEmpty() && List->Last() == Instance) List->Pop();
    }
    List->Empty();
  }
  SystemSpawnContext.Parameters.UnbindAll();
  SystemUpdateContext.Parameters.UnbindAll();
}

const String& EffectBatch::GetDebugName() {
  // The text is made once and kept, so it still names the asset after the asset is gone. It also
  // keeps the solo or shared label of the first call.
  if (!DebugName.IsEmpty()) return DebugName;
  const EffectAsset* Asset = GetEffectAsset();
  String Text(Asset ? Asset->GetName() : u"(no asset)");
  Text += (Flags & BatchSolo) ? u" [solo batch]" : u" [shared batch]";
  DebugName = std::move(Text);
  return DebugName;
}

void EffectBatch::AppendDebugText(String& Text) {
  const struct {
    const char16_t* Label;
    DynArray<EffectInstance*>* List;
  } Lists[] = {{u"active", &ActiveInstances}, {u"pending", &PendingSpawnInstances}, {u"paused", &PausedInstances}};
  for (const auto& Entry : Lists) {
    // Empty lists add no line, so an idle batch adds no text at all.
    if (Entry.List->IsEmpty()) continue;
    String Line;
    FormatString(Line, u"  %s instances: %d\n", Entry.Label, Entry.List->GetCount());
    Text += Line;
    for (EffectInstance* Instance : *Entry.List) Instance->AppendTickGroupDebugText(Text);
  }
}

bool IsInstanceMemberOf(const EffectInstance& Instance, const EffectBatch& Batch) {
  // Both tests are needed: RemoveInstance sets the Id to -1 but leaves the Batch pointer as it
  // was.
  return Instance.Batch == &Batch && Instance.Id != -1;
}

void EffectBatch::BuildSystemConstantChunks(const void* GlobalBlock, const EmitterScriptContext& Context,
                                            int32_t SplitOffset, ConstantChunkList& Chunks) {
  Chunks.Chunks.Reset();
  Chunks.Sizes.Reset();
  Chunks.Append(GlobalBlock, 16);
  const uint8_t* Data = Context.Parameters.Data.GetData();
  const int32_t Size = Context.Parameters.Data.GetCount();
  // Keeps the split inside the data, so neither size goes negative. With 64 bytes, an offset of 48
  // gives chunks of 48 and 16, an offset of 100 gives 64 and 0, and -1 gives 0 and 64.
  const int32_t Split = SplitOffset < 0 ? 0 : (SplitOffset > Size ? Size : SplitOffset);
  Chunks.Append(Data, Split);
  Chunks.Append(Data + Split, Size - Split);
}

void RemoveListEntrySwapLast(DynArray<EffectInstance*>& List, int32_t Index) {
  List.RemoveAtSwap(Index);
  // Removing index 1 from A, B, C, D puts D there and sets its Id to 1. When the last entry is
  // removed nothing moves in and no Id changes. The removed instance keeps its old Id, which the
  // caller has to replace.
  if (Index < List.GetCount()) List[Index]->Id = Index;
}

void AppendListEntry(DynArray<EffectInstance*>& List, EffectInstance& Instance) { Instance.Id = List.Add(&Instance); }

namespace {

void DropSystemRow(ParticleDataSet& Set, int32_t Index) {
  // A set may have no buffer yet, or fewer rows than the list has entries; then there is no row to
  // drop.
  if (Set.CurrentBuffer && Index < Set.CurrentBuffer->NumInstances) Set.CurrentBuffer->RemoveInstanceSwapLast(Index);
}

// With the dump setting or the asset's debug flag on, an instance's system
// data row is logged as it leaves the set (removed or paused).
void DumpLeavingRow(const EffectAsset* Asset, const ParticleDataSet& Set, int32_t Index, const char16_t* Title) {
  // Reads the row at Index, so callers run it before the row is dropped or moved, after which
  // another instance's row may sit there.
  if (EffectDumpParticleDataSetting == 0 && !(Asset && Asset->DebugFlag)) return;
  if (!Set.CurrentBuffer || Index < 0 || Index >= Set.CurrentBuffer->NumInstances) return;
  LogMessage(Title, LogVerbosity::Log, u"Effects");
  LogMessage(Set.CurrentBuffer->FormatInstancesAsText(Index, 1).GetText(), LogVerbosity::Log, u"Effects");
}

constexpr const char16_t* RemovedRowTitle = u"System data of an instance leaving its batch:";
constexpr const char16_t* PausedRowTitle = u"System data of an instance being paused:";

}  // namespace

void EffectBatch::BindSystemDataLayout(const NamedArraySetRecord& Layout) {
  // All three sets share one layout, which lets MoveMember carry a row from one set to another.
  for (ParticleDataSet* Set : {&SystemData, &LateSystemData, &PausedSystemData}) {
    Set->CopyAssign(Layout);
    Set->LayoutBound = 1;
    Set->ResetBuffers();
  }
}

void EffectBatch::AddInstance(EffectInstance& Instance) {
  WaitForTickEvent();
  // The flag tells RemoveInstance that the Id indexes the pending list. No system data row is
  // added at this point.
  Instance.Flags |= InstancePendingSpawn;
  AppendListEntry(PendingSpawnInstances, Instance);
  if (SharedSettings) ++SharedSettings->InstanceCount;
}

void EffectBatch::RemoveInstance(EffectInstance& Instance) {
  const int32_t Id = Instance.Id;
  if (Id == -1) return;
  const bool Active = !(Instance.Flags & (InstancePendingSpawn | InstancePaused));
  // An active instance out of range is not a member: nothing changes, the
  // member count included.
  if (Active && (Id < 0 || Id >= ActiveInstances.GetCount())) return;
  if (SharedSettings) --SharedSettings->InstanceCount;
  // The queue holds plain pointers, so an entry left behind would still name an instance that is
  // no longer a member.
  const int32_t Queued = TickGroupChanges.Find(&Instance);
  if (Queued != -1) TickGroupChanges.RemoveAtSwap(Queued);
  if (Instance.Flags & InstancePendingSpawn) {
    // During a late tick, instances flagged as pending are in LateInstances, and their rows are in
    // LateSystemData. Outside it they are in PendingSpawnInstances, which has no rows to drop.
    if (Flags & BatchLateTickRunning) {
      DumpLeavingRow(GetEffectAsset(), LateSystemData, Id, RemovedRowTitle);
      DropSystemRow(LateSystemData, Id);
      RemoveListEntrySwapLast(LateInstances, Id);
    } else {
      RemoveListEntrySwapLast(PendingSpawnInstances, Id);
    }
    Instance.Flags &= ~InstancePendingSpawn;
  } else if (Instance.Flags & InstancePaused) {
    DumpLeavingRow(GetEffectAsset(), PausedSystemData, Id, RemovedRowTitle);
    DropSystemRow(PausedSystemData, Id);
    RemoveListEntrySwapLast(PausedInstances, Id);
  } else {
    WaitForTickEvent();
    Instance.WaitForTick();
    // Read once the batch and the instance are settled: a tick may write the row.
    DumpLeavingRow(GetEffectAsset(), SystemData, Id, RemovedRowTitle);
    DropSystemRow(SystemData, Id);
    RemoveListEntrySwapLast(ActiveInstances, Id);
  }
  // Makes a second removal return at once and IsInstanceMemberOf answer false.
  Instance.Id = -1;
}

void EffectBatch::PauseInstance(EffectInstance& Instance) {
  // The waits come before the flags are read, so the decision and the copied row reflect the
  // finished tick.
  WaitForTickEvent();
  Instance.WaitForTick();
  if (Instance.Flags & (InstancePendingSpawn | InstancePaused)) return;
  DumpLeavingRow(GetEffectAsset(), SystemData, Instance.Id, PausedRowTitle);
  // The flag is set only when the move succeeded; otherwise the instance would claim a place in a
  // list that does not hold it.
  if (MoveMember(Instance, ActiveInstances, SystemData, PausedInstances, PausedSystemData)) Instance.Flags |= InstancePaused;
}

void EffectBatch::ResumeInstance(EffectInstance& Instance) {
  WaitForTickEvent();
  // A pending instance sits in the pending list, paused or not: its Id is
  // no index of the paused one.
  if (!(Instance.Flags & InstancePaused) || (Instance.Flags & InstancePendingSpawn)) return;
  // The instance joins the end of the active list instead of its old place. With five active
  // instances, one resumed from paused index 2 gets Id 5.
  if (MoveMember(Instance, PausedInstances, PausedSystemData, ActiveInstances, SystemData)) Instance.Flags &= ~InstancePaused;
}

bool EffectBatch::MoveMember(EffectInstance& Instance, DynArray<EffectInstance*>& From, ParticleDataSet& FromRows,
                             DynArray<EffectInstance*>& To, ParticleDataSet& ToRows) {
  const int32_t Id = Instance.Id;
  // Comparing the entry itself catches an Id that is in range but belongs to another list.
  if (Id < 0 || Id >= From.GetCount() || From[Id] != &Instance) return false;
  // Row and list entry both go to the end of their target, which keeps them at the same index. If
  // either set has no buffer, only the list entry moves.
  if (FromRows.CurrentBuffer && ToRows.CurrentBuffer) ToRows.CurrentBuffer->AppendInstanceFrom(*FromRows.CurrentBuffer, Id, true);
  RemoveListEntrySwapLast(From, Id);
  // Comes after the removal and overwrites the old Id with the index in the new list.
  AppendListEntry(To, Instance);
  return true;
}

void EffectBatch::WaitForTickEvent() {
  if (TickEvent && !TickEvent->IsComplete()) {
    TaskEvent* const Events[] = {TickEvent.Get()};
    GetTaskScheduler().WaitForEvents(Events, 2);
  }
  // Drops the event even when it was already complete, so further calls return at once until a new
  // pass sets one.
  TickEvent.Reset();
}
