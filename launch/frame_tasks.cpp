/*
 * Carries out the render-side steps of a frame, either directly on the calling thread or as queued
 * tasks. Each Run...Step function asks CanDoRenderWorkNow on every call: if true it calls the
 * matching ...Work function at once, otherwise it dispatches a task and returns. Those tasks give
 * the caller nothing to wait on. The engine-requested and exit-flush tasks do: their dispatch
 * functions return a completion event that the caller waits for and then releases.
 */
#include "launch/frame_tasks.h"

#include "host/render/render_commands.h"
#include "host/render/render_frame.h"
#include "host/tasks/render_handoff.h"
#include "host/tasks/task_scheduler.h"
#include "launch/application.h"
#include "launch/launch_declarations.h"

namespace {

// The handle is dropped after dispatch, so a step sent this way cannot be waited for through it.
// Arguments are taken by value, but a pointer among them still needs its object to live until the
// task has run.
template <typename TaskType, typename... Args>
void DispatchBracketTask(Args... Arguments) {
  const auto Handle = DeferredTask::Create<TaskType>(nullptr, TaskThreadAny, Arguments...);
  DeferredTask::DispatchWithPrerequisites(Handle.Node, nullptr, Handle.ThreadValue, true);
}

template <typename TaskType, typename... Args>
void DispatchBracketTaskD(Args... Arguments) {
  const auto Handle = DeferredTask::Create<TaskType>(nullptr, TaskThreadAny, Arguments...);
  DeferredTask::DispatchWithPrerequisitesD(Handle.Node, nullptr, Handle.ThreadValue, true);
}

}  // namespace

void BeginRenderFrameWork() {
  RenderFrameStart(GetRenderFrameState());
  // Relaxed order makes the increment atomic but publishes nothing else: a thread that sees the
  // new number cannot conclude that the start work around it is visible.
  RenderFrameCounter.fetch_add(1, std::memory_order_relaxed);
  RenderFrameSecondStart();
  RenderFrameBeginDelegates.Broadcast();
}

void EndRenderFrameWork() {
  // Broadcast before RenderFrameEnd, mirroring the begin step, so both sets of delegates run
  // between the frame's start and end calls.
  RenderFrameEndDelegates.Broadcast();
  RenderFrameEnd();
}

void FrameFlagWork() {
  RenderFrameStarted.store(1, std::memory_order_relaxed);
  RenderFrameFlag();
}

void FrameFinishWork() { RenderFrameFinish(GetSecondRenderFrameState()); }

// The stand-in renderer keeps no frame block and no views of its own.
void SceneDrawingWork() { RenderFrameDrawScene(nullptr, nullptr); }

void ContextFirstPassWork(SceneRenderObject* RenderObject) {
  // The frame loop passes a scene's render object without checking it, so null is accepted here
  // and skips the pass.
  if (RenderObject) RenderObject->RunFirstPass(GetDirectGpuCommandList(), 0);
}

void ContextSecondPassWork(SceneRenderObject* RenderObject) {
  if (RenderObject) RenderObject->RunSecondPass(GetDirectGpuCommandList(), 0);
}

void RunBeginFrameStep() {
  if (CanDoRenderWorkNow()) return BeginRenderFrameWork();
  DispatchBracketTask<BeginFrameRenderTask>();
}

void RunEndFrameStep() {
  if (CanDoRenderWorkNow()) return EndRenderFrameWork();
  DispatchBracketTaskD<EndFrameRenderTask>();
}

void RunFrameFlagStep() {
  if (CanDoRenderWorkNow()) return FrameFlagWork();
  DispatchBracketTaskD<FrameFlagRenderTask>();
}

void RunFrameFinishStep() {
  if (CanDoRenderWorkNow()) return FrameFinishWork();
  DispatchBracketTaskD<FrameFinishRenderTask>();
}

void RunSceneDrawingStep() {
  if (CanDoRenderWorkNow()) return SceneDrawingWork();
  DispatchBracketTaskD<SceneDrawingRenderTask>();
}

void RunContextFirstPassStep(SceneRenderObject* RenderObject) {
  if (CanDoRenderWorkNow()) return ContextFirstPassWork(RenderObject);
  DispatchBracketTask<ContextFirstPassRenderTask>(RenderObject);
}

void RunContextSecondPassStep(SceneRenderObject* RenderObject) {
  if (CanDoRenderWorkNow()) return ContextSecondPassWork(RenderObject);
  DispatchBracketTask<ContextSecondPassRenderTask>(RenderObject);
}

// The event exists from construction, so the dispatch function can take its reference before the
// task is able to run.
EngineRequestedRenderTask::EngineRequestedRenderTask() { CompletionEvent = TaskEvent::Create(); }

void EngineRequestedRenderTask::Execute(int32_t CurrentThread) {
  Function(Capture);
  // The release store makes Function's writes visible to a thread that reads this 0 with acquire
  // order.
  Running.store(0, std::memory_order_release);
  FinishExecution(CurrentThread);
}

ExitFlushRenderTask::ExitFlushRenderTask(int32_t ThreadIndex) : ThreadIndex(ThreadIndex) {
  CompletionEvent = TaskEvent::Create();
}

void ExitFlushRenderTask::Execute(int32_t CurrentThread) {
  TaskScheduler& Scheduler = GetTaskScheduler();
  Scheduler.RequestReturn(ThreadIndex);
  // Run anywhere but in that thread's own loop (no separate render thread:
  // the main thread ran the render queue), no loop is there to take the
  // request. Take it here, so that a later loop of that thread does not end
  // at once.
  if (TaskScheduler::GetCurrentThreadValue() != ThreadIndex) Scheduler.ProcessThreadUntilRequestReturn(ThreadIndex);
  Running.store(0, std::memory_order_release);
  FinishExecution(CurrentThread);
}

TaskEvent* DispatchEngineRequestedRenderTask(EngineView* View, float DeltaSeconds) {
  const auto Handle = DeferredTask::Create<EngineRequestedRenderTask>(nullptr, TaskThreadMain);
  // Filled in before dispatch, because Execute may start on another thread straight after it. The
  // view is held by plain pointer and must outlive the task; TickFrame waits for the event within
  // the same frame.
  Handle.Node->Capture = {View, DeltaSeconds};
  TaskEvent* Event = Handle.Node->CompletionEvent;
  // This reference is the caller's to release. It is taken before dispatch, since the task could
  // otherwise finish and drop its own first.
  Event->AddReference();
  DeferredTask::DispatchWithPrerequisitesE(Handle.Node, nullptr, Handle.ThreadValue, true, LaunchCommand.Thread);
  return Event;
}

TaskEvent* DispatchExitFlushRenderTask(int32_t ThreadIndex) {
  const auto Handle = DeferredTask::Create<ExitFlushRenderTask>(nullptr, TaskThreadMain, ThreadIndex);
  TaskEvent* Event = Handle.Node->CompletionEvent;
  Event->AddReference();
  // ThreadIndex is used twice: the task keeps it as the thread asked to return, and the dispatch
  // call receives it too. Shutdown passes TaskThreadRender.
  DeferredTask::DispatchWithPrerequisitesF(Handle.Node, nullptr, Handle.ThreadValue, true, ThreadIndex);
  return Event;
}
