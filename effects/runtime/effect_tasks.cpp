/*
 * Carries GPU bookkeeping to the render thread and runs the stages of a batch tick as deferred
 * tasks. Each task node receives its completion event when it is created, does its work in Execute
 * and calls FinishExecution last, so whatever waits on the event sees finished work. A group task
 * runs a batch's instance group with its own completion event as the one to chain onto. It then
 * releases the completion task, which makes its own event wait for the events gathered in its
 * list.
 */
#include "effects/runtime/effect_tasks.h"

#include "effects/runtime/effect_batch.h"
#include "effects/runtime/effect_instance.h"
#include "effects/runtime/effects_settings.h"

void QueueGpuTickOnRenderThread(QueueGpuTickPayload& Payload, GpuCommandList&) {
  // The queued copy starts without parameter blocks; the sender's go here.
  DynArray<SharedResourceHandle> Blocks = std::move(Payload.Record.ParameterBlocks.Buffers);
  // A null dispatcher drops the record, but the block references taken above are still released
  // below.
  if (Payload.Dispatcher) Payload.Dispatcher->QueueTickRecord(std::move(Payload.Record));
  Blocks.Empty();
}

void RemoveInstanceGpuTicksOnRenderThread(RemoveInstanceGpuTicksPayload& Payload, GpuCommandList&) {
  // Works from the owner's id alone, so nothing of the instance itself is touched here.
  if (Payload.Dispatcher) Payload.Dispatcher->RemoveRecordsOf(Payload.OwnerId);
}

namespace {

// A task node with an event of its own that its completion fires.
template <typename TaskType>
TaskCreationHandle<TaskType> CreateWithCompletionEvent(const TaskEventList* Prerequisites, int32_t ThreadValue) {
  TaskCreationHandle<TaskType> Handle = DeferredTask::Create<TaskType>(Prerequisites, ThreadValue);
  // Set before the handle is returned, so a caller can collect the event or chain onto it while
  // the task has not been dispatched yet.
  Handle.Node->CompletionEvent = TaskEvent::Create();
  return Handle;
}

}  // namespace

TaskCreationHandle<EffectBatchTickCompletionTask> EffectBatchTickCompletionTask::Create(
    const TaskEventList* Prerequisites, int32_t ThreadValue) {
  return CreateWithCompletionEvent<EffectBatchTickCompletionTask>(Prerequisites, ThreadValue);
}

void EffectBatchTickCompletionTask::Dispatch(const TaskCreationHandle<EffectBatchTickCompletionTask>& Handle,
                                             const TaskThreadDescriptor& Descriptor) {
  // Because the node stays held after this call, Events can still be filled until the release.
  DeferredTask::DispatchWithPrerequisitesE(Handle.Node, Handle.Prerequisites, Handle.ThreadValue, false,
                                           Descriptor);
}

void EffectBatchTickCompletionTask::Execute(int32_t CurrentThread) {
  for (TaskEvent* Event : Events) {
    // The waits go in before FinishExecution, which would otherwise complete the event too early.
    // With three events listed, this task returns at once and its completion event stays open
    // until all three have fired.
    TaskEvent::AddWaitEvent(CompletionEvent, Event);
    Event->ReleaseReference();
  }
  Events.Empty();
  FinishExecution(CurrentThread);
}

EffectBatchTickContext& EffectBatchTickContext::Construct(EffectBatchTickContext& Context, EffectBatch* Batch,
                                                          DynArray<EffectInstance*>* GroupA, ParticleDataSet* GroupB,
                                                          float DeltaTime, int32_t NewCount, int32_t HostValue,
                                                          TaskEvent*& Event, bool ThreadingAllowed) {
  Context.Batch = Batch;
  Context.Asset = Batch ? Batch->GetEffectAsset() : nullptr;
  Context.GroupA = GroupA;
  Context.GroupB = GroupB;
  Context.DeltaTime = DeltaTime;
  Context.NewCount = NewCount;
  Context.HostValue = HostValue;
  Context.Event = TaskEventRef(Event);
  Context.FollowUpEvents = nullptr;
  // Without an event, or with threading off, both bytes are 0 whatever the settings say. With both
  // settings 1, an event, threading allowed and a solo batch, FinalizeInTask is 1 and TickInTasks
  // 0.
  const bool Chained = ThreadingAllowed && Event != nullptr;
  Context.FinalizeInTask = Chained && EffectFinalizeInTaskSetting != 0 ? 1 : 0;
  const bool TicksOnCaller = Batch && (Batch->Flags & BatchSolo) != 0;
  Context.TickInTasks = Chained && EffectTickInTasksSetting != 0 && !TicksOnCaller ? 1 : 0;
  return Context;
}

TaskCreationHandle<EffectInstanceTickTask> EffectInstanceTickTask::Create(const TaskEventList* Prerequisites, int32_t ThreadValue) {
  return CreateWithCompletionEvent<EffectInstanceTickTask>(Prerequisites, ThreadValue);
}

void EffectInstanceTickTask::DoWork() {
  // Does not finish the node, which is left to Execute. Emptying the list afterwards makes a
  // repeated call tick nothing.
  for (EffectInstance* Instance : Instances) Instance->Tick();
  Instances.Empty();
}

void EffectInstanceTickTask::Execute(int32_t CurrentThread) {
  DoWork();
  FinishExecution(CurrentThread);
}

TaskCreationHandle<EffectInstanceFinalizeTask> EffectInstanceFinalizeTask::Create(const TaskEventList* Prerequisites, int32_t ThreadValue) {
  return CreateWithCompletionEvent<EffectInstanceFinalizeTask>(Prerequisites, ThreadValue);
}

void EffectInstanceFinalizeTask::Execute(int32_t CurrentThread) {
  for (EffectInstance* Instance : Instances) Instance->FinalizeTick();
  Instances.Empty();
  FinishExecution(CurrentThread);
}

TaskCreationHandle<EffectBatchGroupTickTask> EffectBatchGroupTickTask::Create(const TaskEventList* Prerequisites, int32_t ThreadValue) {
  return CreateWithCompletionEvent<EffectBatchGroupTickTask>(Prerequisites, ThreadValue);
}

void EffectBatchGroupTickTask::Execute(int32_t CurrentThread) {
  // Every task made while the group runs waits for this one.
  Context.Event = TaskEventRef(CompletionEvent);
  // Needs a non-null Context.Batch.
  Context.Batch->RunInstanceGroup(Context);
  Context.FollowUpEvents = nullptr;
  Context.Event.Reset();
  // The release has to follow the group's run: the completion task walks its event list once, so
  // an event added after that would not be waited for.
  EffectBatchTickCompletionTask* Release = ReleaseTask;
  ReleaseTask = nullptr;
  if (Release) DeferredTask::ReleasePrerequisites(Release, 1, CurrentThread);
  FinishExecution(CurrentThread);
}
