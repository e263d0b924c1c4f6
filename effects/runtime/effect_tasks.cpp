#include "effects/runtime/effect_tasks.h"

#include "effects/runtime/effect_batch.h"
#include "effects/runtime/effects_settings.h"

void QueueGpuTickOnRenderThread(QueueGpuTickPayload& Payload, GpuCommandList&) {
  DynArray<void*> RenderObjects = std::move(Payload.Record.RenderObjects);
  if (Payload.Dispatcher) Payload.Dispatcher->QueueTickRecord(std::move(Payload.Record));
  RenderObjects.Empty();
}

void RemoveInstanceGpuTicksOnRenderThread(RemoveInstanceGpuTicksPayload& Payload, GpuCommandList&) {
  if (Payload.Dispatcher) Payload.Dispatcher->RemoveRecordsOf(Payload.OwnerId);
}

TaskCreationHandle<EffectBatchTickCompletionTask> EffectBatchTickCompletionTask::Create(
    const TaskEventList* Prerequisites, int32_t ThreadValue) {
  TaskCreationHandle<EffectBatchTickCompletionTask> Handle =
      DeferredTask::Create<EffectBatchTickCompletionTask>(Prerequisites, ThreadValue);
  Handle.Node->CompletionEvent = TaskEvent::Create();
  return Handle;
}

void EffectBatchTickCompletionTask::Dispatch(const TaskCreationHandle<EffectBatchTickCompletionTask>& Handle,
                                             const TaskThreadDescriptor& Descriptor) {
  DeferredTask::DispatchWithPrerequisitesE(Handle.Node, Handle.Prerequisites, Handle.ThreadValue, false,
                                           Descriptor);
}

void EffectBatchTickCompletionTask::Execute(int32_t CurrentThread) {
  for (TaskEvent* Event : Events) {
    TaskEvent::AddWaitEvent(CompletionEvent, Event);
    Event->ReleaseReference();
  }
  Events.Empty();
  FinishExecution(CurrentThread);
}

EffectBatchTickContext& EffectBatchTickContext::Construct(EffectBatchTickContext& Context, EffectBatch* Batch,
                                                          void* GroupA, void* GroupB, float DeltaTime,
                                                          int32_t NewCount, int32_t HostValue, TaskEvent*& Event,
                                                          bool ThreadingAllowed) {
  Context.Batch = Batch;
  Context.GroupA = GroupA;
  Context.GroupB = GroupB;
  Context.DeltaTime = DeltaTime;
  Context.NewCount = NewCount;
  Context.HostValue = HostValue;
  if (Context.Event) Context.Event->ReleaseReference();
  Context.Event = Event;
  if (Event) Event->AddReference();
  Context.FollowUpEvents = nullptr;
  const bool Chained = ThreadingAllowed && Event != nullptr;
  Context.FinalizeInTask = Chained && EffectFinalizeInTaskSetting != 0 ? 1 : 0;
  const bool TicksOnCaller = Batch && (Batch->Flags & BatchSolo) != 0;
  Context.TickInTasks = Chained && EffectTickInTasksSetting != 0 && !TicksOnCaller ? 1 : 0;
  return Context;
}
