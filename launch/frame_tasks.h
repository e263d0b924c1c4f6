#pragma once
// The frame tasks: the render-side steps of a frame as pooled task nodes.
//
// Each frame-bracket step (frame begin, context passes, frame flag, frame
// finish, scene drawing, frame end) has a work function that the frame loop calls at once
// where render work may run now (CanDoRenderWorkNow), and a task class that
// carries the same work to the render thread otherwise. The tasks are made
// with thread value 255 and dispatched at once with no prerequisites; the
// task graph alone orders them, in the order the frame dispatches them.
// Nothing waits on a bracket task, so none carries a completion event.
//
// EngineRequestedRenderTask runs FrameWaitCallback with the view and the
// frame's delta time on the thread the launch command's descriptor selects;
// ExitFlushRenderTask asks the named thread it carries (the render thread)
// to return from its thread loop. Both have their own completion event, made
// at creation, which the creator keeps a reference to and waits on.
#include <cstdint>

#include "host/world/world.h"
#include "host/tasks/task_graph.h"
#include "launch/launch_services.h"

// The work of the bracket steps (call only where render work may run now).
void BeginRenderFrameWork();
void EndRenderFrameWork();
void FrameFlagWork();
void FrameFinishWork();
void SceneDrawingWork();
void ContextFirstPassWork(SceneRenderObject* RenderObject);
void ContextSecondPassWork(SceneRenderObject* RenderObject);

// Runs Work(Argument) now when render work may run now, else dispatches it as
// its task class.
void RunBeginFrameStep();
void RunEndFrameStep();
void RunFrameFlagStep();
void RunFrameFinishStep();
void RunSceneDrawingStep();
void RunContextFirstPassStep(SceneRenderObject* RenderObject);
void RunContextSecondPassStep(SceneRenderObject* RenderObject);

// A frame-bracket task: runs Work on the thread it is dispatched to.
template <void (*Work)()>
class FrameStepRenderTask final : public DeferredTask {
 public:
  void Execute(int32_t CurrentThread) override {
    Work();
    FinishExecution(CurrentThread);
  }
  uint8_t SetUp = 1;
};

// A context task: runs Work with the world context's render object.
template <void (*Work)(SceneRenderObject*)>
class ContextRenderTask final : public DeferredTask {
 public:
  explicit ContextRenderTask(SceneRenderObject* RenderObject) : RenderObject(RenderObject) {}
  void Execute(int32_t CurrentThread) override {
    Work(RenderObject);
    FinishExecution(CurrentThread);
  }
  SceneRenderObject* RenderObject;
  uint8_t SetUp = 1;
};

using BeginFrameRenderTask = FrameStepRenderTask<&BeginRenderFrameWork>;
using EndFrameRenderTask = FrameStepRenderTask<&EndRenderFrameWork>;
using FrameFlagRenderTask = FrameStepRenderTask<&FrameFlagWork>;
using FrameFinishRenderTask = FrameStepRenderTask<&FrameFinishWork>;
using SceneDrawingRenderTask = FrameStepRenderTask<&SceneDrawingWork>;
using ContextFirstPassRenderTask = ContextRenderTask<&ContextFirstPassWork>;
using ContextSecondPassRenderTask = ContextRenderTask<&ContextSecondPassWork>;

class EngineRequestedRenderTask final : public DeferredTask {
 public:
  EngineRequestedRenderTask();
  void Execute(int32_t CurrentThread) override;
  void (*Function)(const FrameWaitCapture&) = &FrameWaitCallback;
  FrameWaitCapture Capture;
  std::atomic<uint8_t> Running{1};
};

class ExitFlushRenderTask final : public DeferredTask {
 public:
  explicit ExitFlushRenderTask(int32_t ThreadIndex);
  void Execute(int32_t CurrentThread) override;
  int32_t ThreadIndex;
  std::atomic<uint8_t> Running{1};
};

// Creates the engine-requested task for View and DeltaSeconds, dispatches it
// at once and returns a reference to its completion event.
TaskEvent* DispatchEngineRequestedRenderTask(EngineView* View, float DeltaSeconds);
// Creates the exit task for ThreadIndex, dispatches it and returns a
// reference to its completion event.
TaskEvent* DispatchExitFlushRenderTask(int32_t ThreadIndex);
