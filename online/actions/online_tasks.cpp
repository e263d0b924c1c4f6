/*
 * Runs online work on task-graph threads and registers online objects with the host's collector.
 * Both task classes follow one path: a node gets its completion event at creation, the caller
 * fills in the payload, and Dispatch hands the node on with its stored thread value. Execute then
 * runs the payload, destroys it and calls FinishExecution last, while Abandon destroys a callable
 * that never ran.
 */
#include "online/actions/online_tasks.h"

#include "host/startup/exit_request.h"

namespace {

// Creation common to both classes: the completion event, and the node
// taken from the pool with its pending count.
template <typename TaskType>
TaskCreationHandle<TaskType> CreateOnlineNode(const TaskEventList* Prerequisites, int32_t CurrentThread) {
  TaskCreationHandle<TaskType> Made = DeferredTask::Create<TaskType>(Prerequisites, CurrentThread);
  // The event exists before the caller sees the node, so a reference for chaining can be taken
  // ahead of Dispatch.
  Made.Node->CompletionEvent = TaskEvent::Create();
  return Made;
}

}  // namespace

OnlineCallableTask::Maker OnlineCallableTask::Create(const TaskEventList* Prerequisites, int32_t CurrentThread) {
  return CreateOnlineNode<OnlineCallableTask>(Prerequisites, CurrentThread);
}

void OnlineCallableTask::Dispatch(const Maker& Made) {
  DispatchWithPrerequisitesF(Made.Node, Made.Prerequisites, Made.ThreadValue, true, Made.Node->ThreadValue);
}

OnlineCallableTask::~OnlineCallableTask() { DestroyState(); }

void OnlineCallableTask::DestroyState() {
  if (!Operations) return;
  void* State = GetState();
  // Operations is cleared before the state is destroyed, so a further call, such as the
  // destructor's after Execute, returns at once and nothing is destroyed twice.
  const StateOperations* Held = std::exchange(Operations, nullptr);
  Held->Destroy(State);
  if (HeapState) FreeMemory(std::exchange(HeapState, nullptr));
}

void OnlineCallableTask::Execute(int32_t CurrentThread) {
  if (Operations) Operations->Invoke(GetState());
  // The callable's captures are gone before FinishExecution runs.
  DestroyState();
  FinishExecution(CurrentThread);
}

void OnlineCallableTask::Abandon() {
  DestroyState();
  DeferredTask::Abandon();
}

OnlineBroadcastTask::Maker OnlineBroadcastTask::Create(const TaskEventList* Prerequisites, int32_t CurrentThread) {
  return CreateOnlineNode<OnlineBroadcastTask>(Prerequisites, CurrentThread);
}

void OnlineBroadcastTask::Dispatch(const Maker& Made) {
  DispatchWithPrerequisitesF(Made.Node, Made.Prerequisites, Made.ThreadValue, true, Made.Node->ThreadValue);
}

void OnlineBroadcastTask::Queue(BoundFunction<void()>&& Work) {
  const Maker Made = Create(nullptr, TaskThreadAny);
  Made.Node->Work = std::move(Work);
  Dispatch(Made);
}

void OnlineBroadcastTask::Execute(int32_t CurrentThread) {
  if (Work.IsBound() && !Work.IsStale()) Work.ExecuteIfBound();
  Work.Destroy();
  FinishExecution(CurrentThread);
}

// ---------------------------------------------------------------------------
// Object referencer

OnlineReferencingObject::~OnlineReferencingObject() { delete Referencer; }

OnlineObjectReferencer::OnlineObjectReferencer(OnlineReferencingObject* Owner) : Owner(Owner) {
  // A process on its way out registers nothing more with the collector.
  if (ExitRequested.load() == 0) {
    GetReferencerRegistry().AddObject(this);
    // The destructor removes only what was added, so this flag must be set together with
    // AddObject.
    Registered = true;
  }
}

OnlineObjectReferencer::~OnlineObjectReferencer() {
  if (Registered) GetReferencerRegistry().RemoveObject(this);
}

void OnlineObjectReferencer::ReportReferences(ReferenceCollector& Collector) {
  if (Owner) Owner->AddReferencedObjects(Collector);
}

void EnsureObjectReferencer(OnlineReferencingObject& Object) {
  if (Object.Referencer) return;
  // A failed allocation leaves Referencer null, so a later call tries again.
  Object.Referencer = new (std::nothrow) OnlineObjectReferencer(&Object);
}
