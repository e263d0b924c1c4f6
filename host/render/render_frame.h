#pragma once
// The render thread, the render side of a frame, and render fences.
//
// Render thread: StartRenderThread makes a thread that attaches to the task
// scheduler as the render thread (thread value 0) and runs its queue until
// StopRenderThread; while it runs, UseRenderThread is set and render work of
// other threads is queued to it (host/tasks/render_handoff.h). Without it the main
// thread runs render work itself, inline or from the render queue.
//
// Frame: the frame loop calls the five steps, in this order, on the render
// side (at once or through its frame tasks): RenderFrameStart (resets the
// direct list, so it holds the frame's commands), RenderFrameSecondStart,
// RenderFrameFlag, RenderFrameFinish, RenderFrameEnd. Each is recorded in the
// direct list as a GpuFrameStepCommand. RenderFrameEnd runs after every
// render command of its frame and completes the frame's fences.
//
// Deferred destruction: a SharedResource whose last handle went is destroyed
// only once the render side has ended every frame whose commands were queued
// before the release. Without a render thread, render work runs as it is
// asked for, so RenderFrameEnd drains the whole deferred-destruction list.
// With one, the main thread is already queuing commands for the next frame
// while the render thread ends the last, so the list is cut into batches:
// right before it queues a frame's end, the main thread calls
// CloseDeferredDestructionBatch, which takes what was released so far and
// queues it to the render side behind the commands queued before it; the
// render thread's RenderFrameEnd destroys the batches it has received.
// Resources released after the cut wait for the next frame's batch.
//
// Fences: taken from a pool (RenderFence::Create) and given back with
// RenderFence::Free, so a steady frame allocates none. A fence begun during
// render frame n completes when frame n ends.
#include <atomic>
#include <cstdint>

#include "host/tasks/task_graph.h"

class GpuCommandList;
class SharedResourceHandle;

// Render frames begun: the launch module's frame task raises it once per
// frame on the render side; render-side objects compare it with the frame
// they were last serviced in.
extern std::atomic<int32_t> RenderFrameCounter;

// Runs Work(Argument) on the render side: at once when CanDoRenderWorkNow(),
// else queued as a pooled task node for the render thread (in the order the
// calling thread queued its work).
void RunOnRenderSide(void (*Work)(void*), void* Argument);

// Starts the render thread; false when one runs already.
bool StartRenderThread();
// Runs what is queued for the render thread, then stops it and clears
// UseRenderThread. Nothing happens when none runs.
void StopRenderThread();
bool IsRenderThreadRunning();
// Returns once all render work queued so far by any thread has run.
void FlushRenderCommands();

// A frame state object of the rendering layer.
struct RenderFrameState {
  int32_t FramesStarted = 0;
  int32_t FramesFinished = 0;
  bool InFrame = false;
};
RenderFrameState& GetRenderFrameState();        // the one the frame start takes
RenderFrameState& GetSecondRenderFrameState();  // the one the frame finish takes

// The five render-side steps of a frame; call them where render work may
// run now (the frame tasks do).
void RenderFrameStart(RenderFrameState& State);
void RenderFrameSecondStart();
void RenderFrameFlag();
void RenderFrameFinish(RenderFrameState& State);
void RenderFrameEnd();

// The main thread's part of ending a frame: takes the resources queued for
// deferred destruction so far as one batch and hands it to the render side
// behind the render work queued before this call (at once when render work
// may run now). The render side destroys the batch when it ends the frame in
// which it receives it. The frame loop calls this right before it queues the
// frame's end; an empty list queues nothing.
void CloseDeferredDestructionBatch();

// Render work every frame's end runs, after the deferred destruction:
// Listener(Argument) for each pair added, in the order added. Adding and
// removing may happen on any thread; a listener removed returns from no
// call in progress later than RemoveRenderFrameEndListener.
void AddRenderFrameEndListener(void (*Listener)(void*), void* Argument);
void RemoveRenderFrameEndListener(void (*Listener)(void*), void* Argument);

// The scene's drawing in a frame, as render-side objects take part in it.
// An object adds its hooks once and removes them before it goes; each frame
// the render side calls every added FrameStart, then every BeforeDrawing,
// draws the scene, then calls every AfterDrawing, each set in the order
// added, with the frame's data. The drawing comes after the frame's game
// tick and after the render work that tick queued, so what the tick handed
// to the render side is there for all three. Adding and removing may happen
// on any thread; hooks removed are in no call in progress once
// RemoveRenderSceneHooks returns; a hook must not add or remove hooks.
struct RenderSceneFrame {
  GpuCommandList* Commands = nullptr;  // the list the frame records on
  // The renderer's frame block (176 bytes) and the per-view parameter
  // block; null when the renderer has none.
  const uint8_t* FrameData = nullptr;
  const SharedResourceHandle* ViewBlock = nullptr;
};
struct RenderSceneHooks {
  void (*FrameStart)(void* Argument, const RenderSceneFrame& Frame) = nullptr;
  void (*BeforeDrawing)(void* Argument, const RenderSceneFrame& Frame) = nullptr;
  void (*AfterDrawing)(void* Argument, const RenderSceneFrame& Frame) = nullptr;
};
// Hooks is kept by address: it must outlive its registration.
void AddRenderSceneHooks(const RenderSceneHooks* Hooks, void* Argument);
void RemoveRenderSceneHooks(const RenderSceneHooks* Hooks, void* Argument);
int32_t GetRenderSceneHookCount();
// Render side: the frame's drawing of the scene on the direct list, with
// the frame data and view block given (either may be null). The stand-in
// draws nothing of its own between the hooks.
void RenderFrameDrawScene(const uint8_t* FrameData, const SharedResourceHandle* ViewBlock);

// Frames the render side has ended (RenderFrameEnd calls).
int32_t GetRenderFramesEnded();
// How many resources the drains at frame end have destroyed.
int32_t GetDeferredResourcesDestroyed();

class RenderFence {
 public:
  // A fence from the pool, not begun (IsComplete is false until it is
  // begun and its frame ends).
  static RenderFence* Create();
  // Gives the fence back to the pool; the caller drops its pointer.
  static void Free(RenderFence* Fence);
  // Marks the fence to complete at the end of the render frame in which the
  // render side handles this call (queued in order when called off the
  // render side). Flags are accepted and ignored.
  static void Begin(RenderFence* Fence, int32_t Flags);
  static bool IsComplete(const RenderFence* Fence);
  // Waits for the fence; false when waiting could never end (not begun, or
  // the calling thread is the one that would have to end the frame: the
  // render thread while one runs, else the main thread).
  static bool Wait(RenderFence* Fence);

 private:
  friend void RenderFrameEnd();
  static constexpr int32_t NotBegun = -1;
  static constexpr int32_t Queued = -2;
  std::atomic<int32_t> TargetFrame{NotBegun};  // complete once this many frames ended
  RenderFence* NextFree = nullptr;
};

// The fence an object begins again each time it hands resources to the
// render side (a release, its collection): taken from the pool at the first
// Begin and given back with its owner. Complete while never begun, so an
// owner that never released anything does not wait.
class ReusedRenderFence {
 public:
  ReusedRenderFence() = default;
  ReusedRenderFence(const ReusedRenderFence&) = delete;
  ReusedRenderFence& operator=(const ReusedRenderFence&) = delete;
  ~ReusedRenderFence() {
    if (Fence) RenderFence::Free(Fence);
  }
  void Begin() {
    if (!Fence) Fence = RenderFence::Create();
    RenderFence::Begin(Fence, 0);
  }
  bool IsComplete() const { return !Fence || RenderFence::IsComplete(Fence); }
  // As RenderFence::Wait; true at once when never begun.
  bool Wait() { return !Fence || RenderFence::Wait(Fence); }
  // The pooled fence, null until the first Begin.
  const RenderFence* Get() const { return Fence; }

 private:
  RenderFence* Fence = nullptr;
};

// The fence-completion step of the frame loop: waits for the fence and
// gives it back to the pool. Null does nothing.
void CompleteRenderFence(RenderFence* Fence);

// Fences the pool has ever made (tests: a steady frame makes none).
int32_t GetRenderFencePoolSize();
