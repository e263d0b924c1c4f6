#include "effects/runtime/effect_batch.h"

#include "effects/runtime/effect_cull_settings.h"
#include "effects/runtime/effect_instance.h"
#include "host/task_scheduler.h"

void EffectBatch::InitSelfRef(const SharedRef<EffectBatch>& Block, EffectBatch& Batch) {
  if (Batch.SelfRef.IsValid()) return;
  Batch.SelfRef = WeakRef<EffectBatch>(Block);
}

void EffectBatch::BuildSystemConstantChunks(const void* GlobalBlock, const EmitterScriptContext& Context,
                                            int32_t SplitOffset, ConstantChunkList& Chunks) {
  Chunks.Chunks.Reset();
  Chunks.Sizes.Reset();
  Chunks.Append(GlobalBlock, 16);
  const uint8_t* Data = Context.Parameters.Data.GetData();
  const int32_t Size = Context.Parameters.Data.GetCount();
  const int32_t Split = SplitOffset < 0 ? 0 : (SplitOffset > Size ? Size : SplitOffset);
  Chunks.Append(Data, Split);
  Chunks.Append(Data + Split, Size - Split);
}

namespace {

// Removes entry Index; the last entry takes its place and its index.
void RemoveListEntrySwapLast(DynArray<EffectInstance*>& List, int32_t Index) {
  List.RemoveAtSwap(Index);
  if (Index < List.GetCount()) List[Index]->Id = Index;
}

void DropSystemRow(ParticleDataSet& Set, int32_t Index) {
  if (Set.CurrentBuffer && Index < Set.CurrentBuffer->NumInstances) Set.CurrentBuffer->RemoveInstanceSwapLast(Index);
}

void AppendListEntry(DynArray<EffectInstance*>& List, EffectInstance& Instance) {
  Instance.Id = List.Add(&Instance);
}

}  // namespace

void EffectBatch::BindSystemDataLayout(const NamedArraySetRecord& Layout) {
  for (ParticleDataSet* Set : {&SystemData, &LateSystemData, &PausedSystemData}) {
    Set->CopyAssign(Layout);
    Set->LayoutBound = 1;
    Set->ResetBuffers();
  }
}

void EffectBatch::AddInstance(EffectInstance& Instance) {
  WaitForTickEvent();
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
  for (int32_t i = 0; i < TickGroupChanges.GetCount(); ++i) {
    if (TickGroupChanges[i] != &Instance) continue;
    TickGroupChanges.RemoveAtSwap(i);
    break;
  }
  if (Instance.Flags & InstancePendingSpawn) {
    if (Flags & BatchLateTickRunning) {
      DropSystemRow(LateSystemData, Id);
      RemoveListEntrySwapLast(LateInstances, Id);
    } else {
      RemoveListEntrySwapLast(PendingSpawnInstances, Id);
    }
    Instance.Flags &= ~InstancePendingSpawn;
  } else if (Instance.Flags & InstancePaused) {
    DropSystemRow(PausedSystemData, Id);
    RemoveListEntrySwapLast(PausedInstances, Id);
  } else {
    WaitForTickEvent();
    Instance.WaitForTick();
    DropSystemRow(SystemData, Id);
    RemoveListEntrySwapLast(ActiveInstances, Id);
  }
  Instance.Id = -1;
}

void EffectBatch::PauseInstance(EffectInstance& Instance) {
  WaitForTickEvent();
  Instance.WaitForTick();
  if (Instance.Flags & (InstancePendingSpawn | InstancePaused)) return;
  if (MoveMember(Instance, ActiveInstances, SystemData, PausedInstances, PausedSystemData)) Instance.Flags |= InstancePaused;
}

void EffectBatch::ResumeInstance(EffectInstance& Instance) {
  WaitForTickEvent();
  if (!(Instance.Flags & InstancePaused)) return;
  if (MoveMember(Instance, PausedInstances, PausedSystemData, ActiveInstances, SystemData)) Instance.Flags &= ~InstancePaused;
}

bool EffectBatch::MoveMember(EffectInstance& Instance, DynArray<EffectInstance*>& From, ParticleDataSet& FromRows,
                             DynArray<EffectInstance*>& To, ParticleDataSet& ToRows) {
  const int32_t Id = Instance.Id;
  if (Id < 0 || Id >= From.GetCount()) return false;
  if (FromRows.CurrentBuffer && ToRows.CurrentBuffer) ToRows.CurrentBuffer->AppendInstanceFrom(*FromRows.CurrentBuffer, Id, true);
  RemoveListEntrySwapLast(From, Id);
  AppendListEntry(To, Instance);
  return true;
}

void EffectBatch::WaitForTickEvent() {
  if (TickEvent && !TickEvent->IsComplete()) {
    TaskEvent* const Events[] = {TickEvent.Get()};
    GetTaskScheduler().WaitForEvents(Events, 2);
  }
  TickEvent.Reset();
}
