#pragma once
// The render-thread commands that carry an instance's GPU bookkeeping to
// the dispatcher, and the task that gathers the completion events of one
// batch tick. Each runs at once where render work may run now (the render
// thread, or no separate render thread on the main thread), else travels
// in a pooled node.
#include <cstdint>

#include "effects/runtime/effect_render_commands.h"
#include "effects/runtime/gpu_tick_record.h"
#include "host/tasks/task_graph.h"

struct QueueGpuTickPayload {
  GpuSimulationDispatcher* Dispatcher = nullptr;
  GpuTickRecord Record;
};
void QueueGpuTickOnRenderThread(QueueGpuTickPayload& Payload, GpuCommandList& Commands);
using QueueGpuTickCommand = EffectRenderCommand<QueueGpuTickPayload, &QueueGpuTickOnRenderThread>;

struct RemoveInstanceGpuTicksPayload {
  GpuSimulationDispatcher* Dispatcher = nullptr;
  uint64_t OwnerId = 0;
};
void RemoveInstanceGpuTicksOnRenderThread(RemoveInstanceGpuTicksPayload& Payload, GpuCommandList& Commands);
using RemoveInstanceGpuTicksCommand =
    EffectRenderCommand<RemoveInstanceGpuTicksPayload, &RemoveInstanceGpuTicksOnRenderThread>;

// Completes once every event handed to it has: on execution each event is
// added to the wait list of the task's own completion event (and the list's
// reference dropped). Dispatched without queueing; released by the last
// group task of the batch tick.
class EffectBatchTickCompletionTask final : public DeferredTask {
 public:
  static TaskCreationHandle<EffectBatchTickCompletionTask> Create(const TaskEventList* Prerequisites,
                                                                  int32_t ThreadValue);
  // Holds the node (count 1) until ReleasePrerequisites.
  static void Dispatch(const TaskCreationHandle<EffectBatchTickCompletionTask>& Handle,
                       const TaskThreadDescriptor& Descriptor);
  void Execute(int32_t CurrentThread) override;

  TaskEventList Events;  // each a counted reference
};

class EffectAsset;
class EffectBatch;
class EffectInstance;
class ParticleDataSet;

// One pass of a batch tick: the instances and system data set it works on
// (the last NewCount instances were activated in this pass), its delta
// time, the event its tasks chain onto and where they put their completion
// events.
struct EffectBatchTickContext {
  EffectBatch* Batch = nullptr;
  EffectAsset* Asset = nullptr;
  DynArray<EffectInstance*>* GroupA = nullptr;
  ParticleDataSet* GroupB = nullptr;
  float DeltaTime = 0.0f;
  int32_t NewCount = 0;
  int32_t HostValue = 0;
  TaskEventRef Event;  // may be empty
  TaskEventList* FollowUpEvents = nullptr;
  uint8_t FinalizeInTask = 0;
  uint8_t TickInTasks = 0;

  // Both task bytes need threading and an event to chain onto; TickInTasks
  // also a batch that is not solo.
  static EffectBatchTickContext& Construct(EffectBatchTickContext& Context, EffectBatch* Batch,
                                           DynArray<EffectInstance*>* GroupA, ParticleDataSet* GroupB,
                                           float DeltaTime, int32_t NewCount, int32_t HostValue, TaskEvent*& Event,
                                           bool ThreadingAllowed);
};

// Ticks its instances in list order on a worker.
class EffectInstanceTickTask final : public DeferredTask {
 public:
  static TaskCreationHandle<EffectInstanceTickTask> Create(const TaskEventList* Prerequisites, int32_t ThreadValue);
  void Execute(int32_t CurrentThread) override;
  void DoWork();

  EffectBatch* Batch = nullptr;
  InlineDynArray<EffectInstance*, 4> Instances;
};

// Finishes its instances' ticks in list order on the main thread.
class EffectInstanceFinalizeTask final : public DeferredTask {
 public:
  static TaskCreationHandle<EffectInstanceFinalizeTask> Create(const TaskEventList* Prerequisites,
                                                                int32_t ThreadValue);
  void Execute(int32_t CurrentThread) override;

  EffectBatch* Batch = nullptr;
  InlineDynArray<EffectInstance*, 4> Instances;
};

// Runs a pass's instance group on a worker, chaining the pass's tasks onto
// its own completion, then lets go of the batch tick's completion task.
class EffectBatchGroupTickTask final : public DeferredTask {
 public:
  static TaskCreationHandle<EffectBatchGroupTickTask> Create(const TaskEventList* Prerequisites,
                                                              int32_t ThreadValue);
  void Execute(int32_t CurrentThread) override;

  EffectBatchTickContext Context;
  EffectBatchTickCompletionTask* ReleaseTask = nullptr;
};
