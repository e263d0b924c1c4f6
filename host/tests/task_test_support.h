#pragma once
// Small task classes and helpers shared by the task-system tests.
#include <atomic>
#include <cstdint>
#include <functional>

#include "host/tasks/task_graph.h"
#include "host/tasks/task_scheduler.h"

// Runs a std::function body, then the common tail. The body sees the thread
// value the scheduler passed.
class FunctionTask final : public DeferredTask {
 public:
  explicit FunctionTask(std::function<void(int32_t)> Body) : Body(std::move(Body)) {}
  void Execute(int32_t CurrentThread) override {
    Body(CurrentThread);
    FinishExecution(CurrentThread);
  }
  std::function<void(int32_t)> Body;
};

// Creates a FunctionTask behind Prerequisites with its own completion event
// and dispatches it to TargetMask. Returns a reference to the event.
inline TaskEventRef LaunchFunctionTask(int32_t TargetMask, std::function<void(int32_t)> Body,
                                       const TaskEventList* Prerequisites = nullptr, bool QueueNow = true) {
  auto Handle = DeferredTask::Create<FunctionTask>(Prerequisites, TaskThreadAny, std::move(Body));
  TaskEventRef Event = TaskEventRef::Adopt(TaskEvent::Create());
  Handle.Node->CompletionEvent = TaskEventRef(Event.Get()).Detach();
  DeferredTask::DispatchWithPrerequisitesF(Handle.Node, Prerequisites, TaskThreadAny, QueueNow, TargetMask);
  return Event;
}

// Drains the main-thread queue (the calling thread acting as the main
// thread) and returns how many nodes ran.
inline int32_t RunMainThreadQueue() { return GetTaskScheduler().ProcessThreadQueue(TaskThreadMain); }
