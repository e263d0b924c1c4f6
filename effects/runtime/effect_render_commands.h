#pragma once
// Render-side work of the effects runtime.
//
// Tick threads never touch render-side state themselves. Where render work
// may run now (CanDoRenderWorkNow) the body runs at once on the direct
// command list; elsewhere its arguments travel in a pooled task node to the
// render thread, whose queue runs the commands in the order they were made.
//
// One command type serves every kind: a payload, copied into the node, and a
// body run with it on the render side. The payload's destructor releases
// what it owns once the body has run.
//
// TargetThread picks where a queued node runs: the render thread (the
// default), or the main thread (TaskThreadMain) for the few commands that
// hand results back to game objects. A main-thread command is always queued
// (its sender runs on a tick thread and the handing-over must not run inside
// that tick); its body receives the direct command list, which it ignores.
#include <cstdint>
#include <utility>

#include "host/render/render_commands.h"
#include "host/tasks/render_handoff.h"
#include "host/tasks/task_graph.h"

template <typename Payload, void (*Body)(Payload&, GpuCommandList&), int32_t TargetThread = TaskThreadRender>
class EffectRenderCommand final : public DeferredTask {
  static_assert(TargetThread == TaskThreadRender || TargetThread == TaskThreadMain,
                "effect commands run on the render thread or the main thread");

 public:
  using PayloadType = Payload;
  static constexpr int32_t TargetThreadValue = TargetThread;

  // A node from the calling thread's pool (thread mask 255, no completion
  // event); the caller dispatches it with Dispatch.
  static TaskCreationHandle<EffectRenderCommand> Create(const TaskEventList* Prerequisites = nullptr,
                                                        int32_t ThreadValue = TaskThreadAny) {
    return DeferredTask::Create<EffectRenderCommand>(Prerequisites, ThreadValue);
  }

  // Moves the payload into the node and queues it for its target thread.
  static void Dispatch(const TaskCreationHandle<EffectRenderCommand>& Handle, Payload&& Data) {
    EffectRenderCommand* Node = Handle.Node;
    Node->Data = std::move(Data);
    // The event (none for these commands) must outlive the dispatch even
    // when the node runs and lets go of it meanwhile.
    TaskEvent* Event = Node->CompletionEvent;
    if (Event) Event->AddReference();
    if constexpr (TargetThread == TaskThreadRender) {
      DeferredTask::DispatchWithPrerequisites(Node, Handle.Prerequisites, Handle.ThreadValue, true);
    } else {
      DeferredTask::DispatchWithPrerequisitesF(Node, Handle.Prerequisites, Handle.ThreadValue, true, TargetThread);
    }
    if (Event) Event->ReleaseReference();
  }

  // Runs Body at once where render work may run now, else queues it (a
  // main-thread command is always queued).
  static void RunOrEnqueue(Payload&& Data) {
    if (TargetThread == TaskThreadRender && CanDoRenderWorkNow()) {
      Body(Data, GetDirectGpuCommandList());
      return;
    }
    Dispatch(Create(), std::move(Data));
  }

  // The same command run at once only on the render thread itself; every
  // other caller (the main thread included, with or without a separate
  // render thread) queues it, behind every command queued before it.
  static void RunOnRenderThreadOrEnqueue(Payload&& Data) {
    if (TargetThread == TaskThreadRender && IsRenderThreadCurrent()) {
      Body(Data, GetDirectGpuCommandList());
      return;
    }
    Dispatch(Create(), std::move(Data));
  }

  // Runs the body on the render side, then recycles the node into the
  // calling thread's pool (destroying the payload).
  void Execute(int32_t CurrentThread) override {
    Body(Data, GetDirectGpuCommandList());
    FinishExecution(CurrentThread);
  }

  Payload Data{};
};
