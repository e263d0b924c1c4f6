// The batch tick: the active and pending passes, the instance group with
// its inline or task-spread instance ticks, the late tick, moves between
// batches and the waits that settle a batch.
#include <cstring>

#include "core/diagnostics.h"
#include "effects/runtime/effect_batch.h"
#include "effects/runtime/effect_component.h"
#include "effects/runtime/effect_instance.h"
#include "effects/runtime/effects_settings.h"
#include "effects/runtime/scene_effect_registry.h"
#include "host/tasks/parallel_for.h"
#include "host/tasks/task_scheduler.h"

// Gives an empty reference without a registry or an asset. The batch found can be this one, so
// callers compare it with themselves before moving anything.
SharedRef<EffectBatch> EffectBatch::FindGroupBatch(int32_t Group, EffectAsset* Asset) const {
  SceneEffectRegistry* Registry = FindSceneEffectRegistry(Scene);
  if (!Registry || !Asset) return SharedRef<EffectBatch>();
  return Registry->FindOrCreateBatch(Group, Asset);
}

// Settles the previous tick, pre-ticks the active instances, activates pending ones and then runs
// the group. With FinalizeInTask the group runs in a task of its own; otherwise it runs here, and
// its instance ticks may still be spread over tasks. In both cases a completion task joins the
// events of whatever was queued.
void EffectBatch::Tick(float DeltaTime, TaskEventRef* Completion) {
  bool Scope = false;
  DebugContextScope::BeginForBatch(Scope, *this);
  // Tasks of the previous tick may still use the instance lists and data sets, so both waits come
  // before anything below changes them.
  WaitForTickEvent();
  WaitForFinalizeTasks();
  EffectAsset* Asset = GetEffectAsset();
  TickEvent.Reset();
  DeltaTime = ClampTickDeltaTime(DeltaTime);
  PreTickActiveInstances(Asset, DeltaTime);
  WriteBatchConstants();
  const int32_t NewCount = ActivatePendingInstances(Asset, DeltaTime);

  TaskEvent* Caller = Completion ? Completion->Get() : nullptr;
  EffectBatchTickContext Pass;
  EffectBatchTickContext::Construct(Pass, this, &ActiveInstances, &SystemData, DeltaTime, NewCount, 0, Caller,
                                    SupportsMultithreading());
  const TaskThreadDescriptor Descriptor = GetTaskThreadDescriptor(EffectBatchTaskThreadSetting);
  const int32_t ThisThread = TaskScheduler::GetCurrentThreadValue();
  if (Pass.FinalizeInTask) {
    // The group runs on a worker; the caller's completion waits for the
    // completion task, which waits for the group task and every finalise
    // task of the pass.
    TaskCreationHandle<EffectBatchTickCompletionTask> Done = EffectBatchTickCompletionTask::Create(nullptr, TaskThreadMain);
    TaskEvent* DoneEvent = Done.Node->CompletionEvent;
    // Holds the event until it has been added to the caller's waits, since the completion task is
    // dispatched before that.
    DoneEvent->AddReference();
    EffectBatchTickCompletionTask::Dispatch(Done, Descriptor);
    TaskCreationHandle<EffectBatchGroupTickTask> Group = EffectBatchGroupTickTask::Create(nullptr, TaskThreadMain);
    // The task gets its own copy of the context, because Pass is a local that is gone once this
    // function returns.
    Group.Node->Context = Pass;
    Group.Node->Context.FollowUpEvents = &Done.Node->Events;
    // The completion task is not released here but handed to the group task. The inline branch
    // below releases it itself, after RunInstanceGroup.
    Group.Node->ReleaseTask = Done.Node;
    TaskEvent* GroupEvent = Group.Node->CompletionEvent;
    DeferredTask::DispatchWithPrerequisitesE(Group.Node, nullptr, ThisThread, false, Descriptor);
    TickEvent = TaskEventRef(GroupEvent);
    // The completion task's event list gets a reference of its own, apart from the one TickEvent
    // holds.
    GroupEvent->AddReference();
    Done.Node->Events.Add(GroupEvent);
    TaskEvent::AddWaitEvent(Caller, DoneEvent);
    DoneEvent->ReleaseReference();
    // Released last: from here on the group task may run on another thread and add to the same
    // event list, so the list and the caller's wait must be finished by now.
    DeferredTask::ReleasePrerequisites(Group.Node, 1, ThisThread);
  } else {
    // Stays empty when no tasks are used, which the test after RunInstanceGroup relies on.
    TaskCreationHandle<EffectBatchTickCompletionTask> Done;
    if (Pass.TickInTasks) {
      Done = EffectBatchTickCompletionTask::Create(nullptr, TaskThreadMain);
      EffectBatchTickCompletionTask::Dispatch(Done, Descriptor);
      Pass.FollowUpEvents = &Done.Node->Events;
      // The caller's completion does not wait for the pass's tasks (they
      // start only after it); the batch keeps their joined completion for
      // those who must not outlive a queued finalise task.
      FinalizeEvent = TaskEventRef(Done.Node->CompletionEvent);
    }
    RunInstanceGroup(Pass);
    // The completion task is let go after the group has run, when the finalise events of all
    // flushes are in its list.
    if (Done.Node) DeferredTask::ReleasePrerequisites(Done.Node, 1, ThisThread);
  }
  DebugContextScope::End(Scope);
}

// Pre-ticks the active instances and sorts out those whose tick group has changed. Removal puts
// the last entry into the freed slot, so the index advances only when the slot still holds the
// same instance. With A, B, C and A moving away at index 0, C lands in slot 0 and is handled next.
void EffectBatch::PreTickActiveInstances(EffectAsset* Asset, float DeltaTime) {
  for (int32_t i = 0; i < ActiveInstances.GetCount();) {
    EffectInstance* Instance = ActiveInstances[i];
    if (!(Flags & BatchSolo)) {
      const int32_t Group = Instance->ComputeTickGroup();
      if (Group > TickGroup) {
        // A group that has not ticked yet this frame takes it now, row and
        // all; it ticks there.
        SharedRef<EffectBatch> Target = FindGroupBatch(Group, Asset);
        if (Target && Target.Get() != this) {
          // The target's own ticks must be settled before its rows and its list are changed from
          // here.
          Target->WaitForInstanceTicks();
          if (Target->SystemData.CurrentBuffer && SystemData.CurrentBuffer &&
              i < SystemData.CurrentBuffer->NumInstances) {
            Target->SystemData.CurrentBuffer->AppendInstanceFrom(*SystemData.CurrentBuffer, i, true);
          }
          // The row was copied first, while index i still named this instance; after this call the
          // slot belongs to another one.
          RemoveListEntrySwapLast(ActiveInstances, i);
          AppendListEntry(Target->ActiveInstances, *Instance);
          Instance->SetBatch(Target);
          // The first instance to arrive supplies what the bindings are built from.
          if (!(Target->Flags & BatchBindingsBuilt)) Target->BuildBindings(Instance);
          continue;
        }
      } else if (Group < TickGroup) {
        // Ticked here this frame, moved at its end.
        TickGroupChanges.Add(Instance);
      }
    }
    Instance->PreTick(DeltaTime);
    // Pre-ticking can take the instance out of the batch or reorder the list, so membership and
    // slot are both checked before moving on.
    if (IsInstanceMemberOf(*Instance, *this) && i < ActiveInstances.GetCount() && ActiveInstances[i] == Instance) ++i;
  }
}

void EffectBatch::MovePendingTo(int32_t Index, EffectBatch& Target) {
  EffectInstance& Instance = *PendingSpawnInstances[Index];
  RemoveListEntrySwapLast(PendingSpawnInstances, Index);
  // The instance has no valid index between leaving one list and entering the other.
  Instance.Id = -1;
  SharedRef<EffectBatch> Reference = Target.SelfRef.Pin();
  Instance.SetBatch(std::move(Reference));
  AppendListEntry(Target.PendingSpawnInstances, Instance);
}

// Returns true when the instance has left this batch. Index then names another entry or the end of
// the list, so the caller must not advance. False leaves the list as it was.
bool EffectBatch::MovePendingToItsGroup(int32_t Index, EffectAsset* Asset) {
  const int32_t Group = PendingSpawnInstances[Index]->ComputeTickGroup();
  if (Group == TickGroup) return false;
  SharedRef<EffectBatch> Target = FindGroupBatch(Group, Asset);
  if (!Target || Target.Get() == this) return false;
  MovePendingTo(Index, *Target);
  return true;
}

// Moves the pending instances that are not paused to the end of ActiveInstances and returns how
// many. The scripts depend on that order: the returned count becomes NewCount, and the last
// NewCount rows are the ones to spawn.
int32_t EffectBatch::ActivatePendingInstances(EffectAsset* Asset, float DeltaTime) {
  int32_t NewCount = 0;
  if (!PendingSpawnInstances.IsEmpty()) ActiveInstances.Reserve(ActiveInstances.GetCount() + PendingSpawnInstances.GetCount());
  for (int32_t i = 0; i < PendingSpawnInstances.GetCount();) {
    EffectInstance* Instance = PendingSpawnInstances[i];
    if (Instance->Flags & InstancePaused) {
      // This is the one place where the index advances, because the other paths vacate the slot.
      // With three entries and the first paused, the index goes to 1 and stays there while the
      // other two are taken.
      ++i;
      continue;
    }
    if (!(Flags & BatchSolo) && MovePendingToItsGroup(i, Asset)) continue;
    if (!TakePendingInstance(i, ActiveInstances, DeltaTime)) continue;
    Instance->Flags &= ~InstancePendingSpawn;
    ++NewCount;
  }
  return NewCount;
}

bool EffectBatch::TakePendingInstance(int32_t Index, DynArray<EffectInstance*>& Into, float DeltaTime) {
  EffectInstance* Instance = PendingSpawnInstances[Index];
  Instance->PreTick(DeltaTime);
  // Pre-ticking can remove the instance or hand it to another batch. In that case it is no longer
  // this batch's to take, and the list is left alone.
  if (Instance->Id == -1 || Instance->Batch != this) return false;
  if (!(Flags & BatchBindingsBuilt)) BuildBindings(Instance);
  RemoveListEntrySwapLast(PendingSpawnInstances, Index);
  AppendListEntry(Into, *Instance);
  return true;
}

// Runs instances that became pending after the main tick. They get their own list and data set, so
// the rows of the active instances stay untouched until the late pass is over. The pass is built
// without a caller event and without multithreading support.
void EffectBatch::TickLate(float DeltaTime) {
  if (PendingSpawnInstances.IsEmpty()) return;
  bool Scope = false;
  DebugContextScope::BeginForBatch(Scope, *this);
  WaitForTickEvent();
  Flags |= BatchLateTickRunning;
  DeltaTime = ClampTickDeltaTime(DeltaTime);
  WriteBatchConstants();
  LateInstances.Reserve(PendingSpawnInstances.GetCount());
  for (int32_t i = 0; i < PendingSpawnInstances.GetCount();) {
    EffectInstance* Instance = PendingSpawnInstances[i];
    if (Instance->Flags & InstancePaused) {
      ++i;
      continue;
    }
    // The result does not matter here: taken or not, the instance has left the slot, so the index
    // stays.
    TakePendingInstance(i, LateInstances, DeltaTime);
  }
  if (!LateInstances.IsEmpty()) {
    TaskEvent* NoEvent = nullptr;
    EffectBatchTickContext Pass;
    // The whole group counts as new, so the spawn script covers all rows and the update script has
    // no settled run.
    EffectBatchTickContext::Construct(Pass, this, &LateInstances, &LateSystemData, DeltaTime, LateInstances.GetCount(),
                                      0, NoEvent, false);
    RunInstanceGroup(Pass);
  }
  // The late rows are carried over in list order, and the instances follow in the same order
  // below, so that row number and list index keep naming the same instance.
  SystemData.CopyInstancesFrom(LateSystemData, 0, -1, false);
  LateSystemData.EnqueueGpuDataCommand();
  for (EffectInstance* Instance : LateInstances) {
    AppendListEntry(ActiveInstances, *Instance);
    Instance->Flags &= ~InstancePendingSpawn;
  }
  LateInstances.Reset();
  Flags &= ~BatchLateTickRunning;
  DebugContextScope::End(Scope);
}

// Runs one pass over a group: inputs, spawn script, update script, outputs, then the instance
// ticks. This order is fixed, since each step reads what the one before it has written. Nothing
// happens without ready scripts or with an empty group.
void EffectBatch::RunInstanceGroup(EffectBatchTickContext& Pass) {
  bool Scope = false;
  DebugContextScope::BeginForBatch(Scope, *this);
  DynArray<EffectInstance*>& Group = *Pass.GroupA;
  if (!(Flags & BatchScriptsReady) || Group.IsEmpty()) {
    DebugContextScope::End(Scope);
    return;
  }
  // The owner parameters must be up to date before CopyInstanceInputs copies them into the rows.
  for (EffectInstance* Instance : Group) Instance->UpdateOwnerParameters();
  const int32_t Count = Group.GetCount();
  for (ParticleDataSet* Set : {&SpawnParameterData, &UpdateParameterData}) {
    Set->BeginWriteBuffer(true);
    // Sized once for the whole group before the parallel copy, since the rows are then written
    // side by side and the buffers must not move.
    Set->PrepareDestinationBuffer(Count, false);
  }
  ParticleDataSet& Rows = *Pass.GroupB;
  for (EmitterSystemBinding& Binding : EmitterBindings) {
    // Cleared first, because the main and the late pass use different data sets and an old pointer
    // would lead into the other one's buffer.
    Binding.CurrentColumn = Binding.DestinationColumn = nullptr;
    if (Binding.State.IntStart < 0 || !Rows.CurrentBuffer) continue;
    Binding.CurrentColumn = Rows.CurrentBuffer->GetIntRow(uint32_t(Binding.State.IntStart));
    if (Rows.DestinationBuffer) Binding.DestinationColumn = Rows.DestinationBuffer->GetIntRow(uint32_t(Binding.State.IntStart));
  }
  ParallelFor(Count, [this, &Pass](int32_t Row) { CopyInstanceInputs(Pass, Row); });
  for (ParticleDataSet* Set : {&SpawnParameterData, &UpdateParameterData}) {
    // The row count is set once after the loop and not by the parallel calls.
    Set->DestinationBuffer->NumInstances = Count;
    Set->EndWriteBuffer(true);
  }
  if (Pass.NewCount > 0) RunSystemSpawnScript(Pass);
  RunSystemUpdateScript(Pass);
  ApplySystemOutputs(Pass);
  // Every full list is handed over, and the rest once at the end; a count
  // of 0 or less is never reached, so the pass is one list.
  for (EffectInstance* Instance : Group) {
    InstanceTickBatch.Add(Instance);
    // With a limit of 4 and 10 instances, lists of 4, 4 and 2 are flushed, the last one after the
    // loop.
    if (InstanceTickBatch.GetCount() == EffectInstancesPerTaskSetting) FlushInstanceTicks(Pass);
  }
  FlushInstanceTicks(Pass);
  // When tasks are in use the finalise tasks do this work, so doing it here as well would finalise
  // instances twice.
  if (!Pass.FinalizeInTask && !Pass.TickInTasks) {
    for (int32_t i = 0; i < Group.GetCount();) {
      EffectInstance* Instance = Group[i];
      Instance->FinalizeTick();
      // A finished instance left the list; the next one took its slot.
      if (!Instance->IsInEndState() || (i < Group.GetCount() && Group[i] == Instance)) ++i;
    }
  }
  DebugContextScope::End(Scope);
}

// Hands over the collected instances. The steps are chained by events: the pass's event comes
// first, then the tick task if there is one, then the finalise task. With neither kind of task the
// instances are ticked here and RunInstanceGroup finalises them.
void EffectBatch::FlushInstanceTicks(EffectBatchTickContext& Pass) {
  if (InstanceTickBatch.IsEmpty()) return;
  TaskEventList Prerequisites;
  if (Pass.Event) {
    // The list owns a reference to each event in it, given back by ReleaseTaskEvents at the end.
    Pass.Event->AddReference();
    Prerequisites.Add(Pass.Event.Get());
  }
  const int32_t ThisThread = TaskScheduler::GetCurrentThreadValue();
  if (Pass.TickInTasks) {
    // The node's pending count is fixed when it is made: it is made with the
    // prerequisites it is dispatched with.
    TaskCreationHandle<EffectInstanceTickTask> Ticks = EffectInstanceTickTask::Create(&Prerequisites, TaskThreadAny);
    Ticks.Node->Batch = this;
    for (EffectInstance* Instance : InstanceTickBatch) Ticks.Node->Instances.Add(Instance);
    TaskEvent* TicksDone = Ticks.Node->CompletionEvent;
    // Taken before the dispatch, since the task may run and finish before its event is added to
    // the list below.
    TicksDone->AddReference();
    DeferredTask::DispatchWithPrerequisitesE(Ticks.Node, &Prerequisites, ThisThread, true,
                                             GetTaskThreadDescriptor(EffectInstanceTaskThreadSetting));
    Prerequisites.Add(TicksDone);
  } else {
    for (EffectInstance* Instance : InstanceTickBatch) Instance->Tick();
  }
  if (Pass.FinalizeInTask || Pass.TickInTasks) {
    TaskCreationHandle<EffectInstanceFinalizeTask> Finish =
        EffectInstanceFinalizeTask::Create(&Prerequisites, TaskThreadAny);
    Finish.Node->Batch = this;
    for (EffectInstance* Instance : InstanceTickBatch) Finish.Node->Instances.Add(Instance);
    TaskEvent* FinishEvent = Finish.Node->CompletionEvent;
    FinishEvent->AddReference();
    // Ticks may run on any thread, but finalising is sent to the main thread.
    DeferredTask::DispatchToThread(Finish.Node, TaskThreadMain, &Prerequisites, ThisThread, true);
    if (Pass.FollowUpEvents) {
      // The follow-up list takes over the reference; without a list it is given back at once.
      Pass.FollowUpEvents->Add(FinishEvent);
    } else {
      FinishEvent->ReleaseReference();
    }
  }
  // The next flush of the pass fills the same storage.
  InstanceTickBatch.RemoveAt(0, InstanceTickBatch.GetCount(), false);
  ReleaseTaskEvents(Prerequisites);
}

// Writes the instance count and two float values into the parameter stores of both system scripts.
// Tick and TickLate call it before their scripts run, which read these stores as constants.
void EffectBatch::WriteBatchConstants() {
  Parameters.Flush();
  VariableStore* Stores[2] = {&SystemSpawnContext.Parameters, &SystemUpdateContext.Parameters};
  auto Write = [](VariableStore& Store, int32_t Offset, const void* Value) {
    // A negative offset means there is no place for the value in this script, and nothing is
    // written. The second test keeps the four bytes inside the store.
    if (Offset >= 0 && Offset + 4 <= Store.Data.GetCount()) std::memcpy(Store.Data.GetData() + Offset, Value, 4);
  };
  const int32_t Count = ActiveInstances.GetCount();
  const float ModuleFloat = BatchModuleFloatValue;
  for (int32_t Side = 0; Side < 2; ++Side) {
    Write(*Stores[Side], InstanceCountOutputs[Side], &Count);
    Write(*Stores[Side], GlobalFloatOutputs[Side], &ModuleFloat);
    // The offsets lie in pairs, spawn before update: entries 0 and 1 belong to the module value, 2
    // and 3 to the setting.
    Write(*Stores[Side], GlobalFloatOutputs[2 + Side], &EffectSystemScriptFloatSetting);
  }
}

// Both batches are settled first, as their lists and rows are about to change. A pending or
// unlisted instance has no row to take along and simply changes lists; an active one takes its
// system data row with it.
void EffectBatch::MoveInstance(EffectBatch& Destination, EffectBatch& Source, EffectInstance& Instance) {
  Destination.WaitForInstanceTicks();
  Source.WaitForInstanceTicks();
  if ((Instance.Flags & InstancePendingSpawn) || Instance.Id == -1) {
    Source.RemoveInstance(Instance);
    Destination.AddInstance(Instance);
  } else {
    if (Destination.SystemData.CurrentBuffer && Source.SystemData.CurrentBuffer) {
      // Must come before the removal, while Id is still the instance's row in the source.
      Destination.SystemData.CurrentBuffer->AppendInstanceFrom(*Source.SystemData.CurrentBuffer, Instance.Id, false);
    }
    Source.RemoveInstance(Instance);
    // Appended straight to the active list, so the instance goes on from its copied row and is not
    // spawned again.
    AppendListEntry(Destination.ActiveInstances, Instance);
    // The member count follows the instance into the destination.
    if (Destination.SharedSettings) ++Destination.SharedSettings->InstanceCount;
    if (!(Destination.Flags & BatchBindingsBuilt)) Destination.BuildBindings(&Instance);
  }
  // A destination whose block is going gives a null batch.
  Instance.SetBatch(Destination.SelfRef.Pin());
}

// Carries out the moves to lower tick groups that PreTickActiveInstances noted, then sends pending
// instances to their groups.
void EffectBatch::ApplyTickGroupChanges() {
  EffectAsset* Asset = GetEffectAsset();
  while (!TickGroupChanges.IsEmpty()) {
    EffectInstance* Instance = TickGroupChanges.Pop();
    // Computed anew, because the group may have changed back since the instance was noted.
    const int32_t Group = Instance->ComputeTickGroup();
    if (Group == TickGroup) continue;
    SharedRef<EffectBatch> Target = FindGroupBatch(Group, Asset);
    if (Target && Target.Get() != this) MoveInstance(*Target, *this, *Instance);
  }
  TickGroupChanges.Reset();
  // The instance of a solo batch stays in it whatever its tick group.
  if (Flags & BatchSolo) return;
  for (int32_t i = 0; i < PendingSpawnInstances.GetCount();) {
    if (!(PendingSpawnInstances[i]->Flags & InstancePaused) && MovePendingToItsGroup(i, Asset)) continue;
    ++i;
  }
}

void EffectBatch::WaitForInstanceTicks() {
  // The group task creates the finalise tasks, so it has to be finished before the instances and
  // those tasks can be settled.
  WaitForTickEvent();
  for (int32_t i = 0; i < ActiveInstances.GetCount();) {
    EffectInstance* Instance = ActiveInstances[i];
    Instance->FinalizeTickIfInFlight();
    // Finalising may remove the instance and put another in its slot, so the index stays when the
    // slot has changed.
    if (i < ActiveInstances.GetCount() && ActiveInstances[i] == Instance) ++i;
  }
  WaitForFinalizeTasks();
}

// FinalizeEvent is set when Tick runs the group inline with its instance ticks in tasks. Otherwise
// it is empty and there is nothing to wait for. It is cleared afterwards, so a second call returns
// at once.
void EffectBatch::WaitForFinalizeTasks() {
  if (FinalizeEvent && !FinalizeEvent->IsComplete()) {
    TaskEvent* const Events[] = {FinalizeEvent.Get()};
    GetTaskScheduler().WaitForEvents(Events, TaskThreadMain);
  }
  FinalizeEvent.Reset();
}
