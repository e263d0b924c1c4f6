#include "host/render/render_frame.h"

#include <mutex>
#include <thread>

#include "host/render/render_commands.h"
#include "host/tasks/render_handoff.h"
#include "host/tasks/shared_resource.h"
#include "host/tasks/task_scheduler.h"
#include "platform/critical_section.h"

namespace {

// A pooled node that runs one function on the render thread.
class RenderWorkTask final : public DeferredTask {
 public:
  RenderWorkTask(void (*Work)(void*), void* Argument) : Work(Work), Argument(Argument) {}
  void Execute(int32_t CurrentThread) override {
    Work(Argument);
    FinishExecution(CurrentThread);
  }

 private:
  void (*Work)(void*);
  void* Argument;
};

std::atomic<int32_t> FramesEnded{0};
std::atomic<int32_t> DeferredDestroyed{0};

// Batches of deferred destruction the render side has received, as one list
// of links; destroyed when the render side ends its current frame.
LockFreeList ReceivedDestructionBatches;

void ReceiveDestructionBatch(void* Batch) {
  uint32_t Link = uint32_t(reinterpret_cast<uintptr_t>(Batch));
  while (Link != 0) {
    const uint32_t Next = GetLockFreeLink(Link).NextIndex.load(std::memory_order_relaxed);
    ReceivedDestructionBatches.PushLink(Link);
    Link = Next;
  }
}

struct RenderThreadControl {
  std::mutex Lock;
  std::thread Thread;
  std::atomic<bool> Attached{false};
};
RenderThreadControl& Control() {
  static RenderThreadControl Instance;
  return Instance;
}

void RecordStep(RenderFrameStep Step) {
  GetDirectGpuCommandList().AppendCommand(GpuFrameStepCommand{Step, FramesEnded.load()});
}

}  // namespace

void RunOnRenderSide(void (*Work)(void*), void* Argument) {
  if (CanDoRenderWorkNow()) {
    Work(Argument);
    return;
  }
  auto Handle = DeferredTask::Create<RenderWorkTask>(nullptr, TaskThreadAny, Work, Argument);
  DeferredTask::DispatchWithPrerequisites(Handle.Node, nullptr,
                                          TaskScheduler::GetCurrentThreadValue(), true);
}

bool StartRenderThread() {
  RenderThreadControl& C = Control();
  std::lock_guard<std::mutex> Guard(C.Lock);
  if (C.Thread.joinable()) return false;
  C.Attached.store(false);
  C.Thread = std::thread([&C] {
    GetTaskScheduler().AttachToThread(TaskThreadRender);
    C.Attached.store(true, std::memory_order_release);
    GetTaskScheduler().ProcessThreadUntilRequestReturn(TaskThreadRender);
    GetTaskScheduler().DetachFromThread();
  });
  while (!C.Attached.load(std::memory_order_acquire)) std::this_thread::yield();
  UseRenderThread.store(true);
  return true;
}

void StopRenderThread() {
  RenderThreadControl& C = Control();
  std::lock_guard<std::mutex> Guard(C.Lock);
  if (!C.Thread.joinable()) return;
  FlushRenderCommands();
  GetTaskScheduler().RequestReturn(TaskThreadRender);
  C.Thread.join();
  UseRenderThread.store(false);
}

bool IsRenderThreadRunning() { return UseRenderThread.load(); }

void FlushRenderCommands() {
  if (IsRenderThreadCurrent()) return;  // everything queued before runs first anyway
  // Without a render thread, work that other threads queued waits in the
  // render queue for the main thread; the marker below would run inline
  // ahead of it, so that queue is drained first.
  if (CanDoRenderWorkNow()) GetTaskScheduler().ProcessThreadQueue(TaskThreadMain);
  std::atomic<bool> Done{false};
  RunOnRenderSide([](void* Flag) { static_cast<std::atomic<bool>*>(Flag)->store(true); }, &Done);
  while (!Done.load()) {
    // Without a render thread the main thread runs the render queue (the
    // render thread returned above, so the rule names the main thread here).
    if (CanDoRenderWorkNow()) {
      GetTaskScheduler().ProcessThreadQueue(TaskThreadMain);
    }
    std::this_thread::yield();
  }
}

RenderFrameState& GetRenderFrameState() {
  static RenderFrameState State;
  return State;
}

RenderFrameState& GetSecondRenderFrameState() {
  static RenderFrameState State;
  return State;
}

void RenderFrameStart(RenderFrameState& State) {
  GetDirectGpuCommandList().Reset();
  ++State.FramesStarted;
  State.InFrame = true;
  RecordStep(RenderFrameStep::Start);
}

void RenderFrameSecondStart() { RecordStep(RenderFrameStep::SecondStart); }

void RenderFrameFlag() { RecordStep(RenderFrameStep::Flag); }

void RenderFrameFinish(RenderFrameState& State) {
  ++State.FramesFinished;
  State.InFrame = false;
  RecordStep(RenderFrameStep::Finish);
}

namespace {
struct FrameEndListener {
  void (*Listener)(void*);
  void* Argument;
};
struct FrameEndListenerList {
  std::mutex Lock;
  DynArray<FrameEndListener> Entries;
};
FrameEndListenerList& FrameEndListeners() {
  static FrameEndListenerList List;
  return List;
}
}  // namespace

void AddRenderFrameEndListener(void (*Listener)(void*), void* Argument) {
  FrameEndListenerList& List = FrameEndListeners();
  std::lock_guard<std::mutex> Guard(List.Lock);
  List.Entries.Add({Listener, Argument});
}

void RemoveRenderFrameEndListener(void (*Listener)(void*), void* Argument) {
  FrameEndListenerList& List = FrameEndListeners();
  std::lock_guard<std::mutex> Guard(List.Lock);
  const int32_t Found = List.Entries.FindByPredicate(
      [&](const FrameEndListener& Entry) { return Entry.Listener == Listener && Entry.Argument == Argument; });
  if (Found >= 0) List.Entries.RemoveAt(Found);
}

void RenderFrameEnd() {
  RecordStep(RenderFrameStep::End);
  FramesEnded.fetch_add(1, std::memory_order_release);
  int32_t Destroyed = DestroyDeferredDestructionBatch(ReceivedDestructionBatches.PopAllLinks());
  // Without a render thread the main thread's render work ran when it was
  // asked for, before the releases that followed it: the whole list goes.
  if (!UseRenderThread.load()) Destroyed += DrainDeferredDestructionList();
  DeferredDestroyed.fetch_add(Destroyed);
  // Called under the lock, so that a listener being removed is not running.
  FrameEndListenerList& List = FrameEndListeners();
  std::lock_guard<std::mutex> Guard(List.Lock);
  for (const FrameEndListener& Entry : List.Entries) Entry.Listener(Entry.Argument);
}

namespace {
struct SceneHookEntry {
  const RenderSceneHooks* Hooks;
  void* Argument;
};
struct SceneHookList {
  std::mutex Lock;
  DynArray<SceneHookEntry> Entries;
};
SceneHookList& SceneHooks() {
  static SceneHookList List;
  return List;
}
}  // namespace

void AddRenderSceneHooks(const RenderSceneHooks* Hooks, void* Argument) {
  if (!Hooks) return;
  SceneHookList& List = SceneHooks();
  std::lock_guard<std::mutex> Guard(List.Lock);
  List.Entries.Add({Hooks, Argument});
}

void RemoveRenderSceneHooks(const RenderSceneHooks* Hooks, void* Argument) {
  SceneHookList& List = SceneHooks();
  std::lock_guard<std::mutex> Guard(List.Lock);
  const int32_t Found = List.Entries.FindByPredicate(
      [&](const SceneHookEntry& Entry) { return Entry.Hooks == Hooks && Entry.Argument == Argument; });
  if (Found >= 0) List.Entries.RemoveAt(Found);
}

int32_t GetRenderSceneHookCount() {
  SceneHookList& List = SceneHooks();
  std::lock_guard<std::mutex> Guard(List.Lock);
  return List.Entries.GetCount();
}

void RenderFrameDrawScene(const uint8_t* FrameData, const SharedResourceHandle* ViewBlock) {
  RenderSceneFrame Frame;
  Frame.Commands = &GetDirectGpuCommandList();
  Frame.FrameData = FrameData;
  Frame.ViewBlock = ViewBlock;
  // Held for the whole drawing, so that hooks being removed are not running.
  SceneHookList& List = SceneHooks();
  std::lock_guard<std::mutex> Guard(List.Lock);
  for (const SceneHookEntry& Entry : List.Entries) {
    if (Entry.Hooks->FrameStart) Entry.Hooks->FrameStart(Entry.Argument, Frame);
  }
  for (const SceneHookEntry& Entry : List.Entries) {
    if (Entry.Hooks->BeforeDrawing) Entry.Hooks->BeforeDrawing(Entry.Argument, Frame);
  }
  for (const SceneHookEntry& Entry : List.Entries) {
    if (Entry.Hooks->AfterDrawing) Entry.Hooks->AfterDrawing(Entry.Argument, Frame);
  }
}

void CloseDeferredDestructionBatch() {
  const uint32_t Batch = DeferredDestructionList.PopAllLinks();
  if (Batch != 0) RunOnRenderSide(ReceiveDestructionBatch, reinterpret_cast<void*>(uintptr_t(Batch)));
}

int32_t GetRenderFramesEnded() { return FramesEnded.load(std::memory_order_acquire); }
int32_t GetDeferredResourcesDestroyed() { return DeferredDestroyed.load(); }

// --- Fences -------------------------------------------------------------------

namespace {
struct FencePool {
  CriticalSection Lock;
  RenderFence* FirstFree = nullptr;
  int32_t Created = 0;
};
FencePool& Fences() {
  static FencePool Pool;
  return Pool;
}
}  // namespace

RenderFence* RenderFence::Create() {
  FencePool& Pool = Fences();
  RenderFence* Fence = nullptr;
  {
    std::lock_guard<CriticalSection> Guard(Pool.Lock);
    if ((Fence = Pool.FirstFree)) {
      Pool.FirstFree = Fence->NextFree;
    } else {
      ++Pool.Created;
    }
  }
  if (!Fence) Fence = new RenderFence;  // pooled for good: fences are never deleted
  Fence->NextFree = nullptr;
  Fence->TargetFrame.store(NotBegun);
  return Fence;
}

void RenderFence::Free(RenderFence* Fence) {
  if (!Fence) return;
  FencePool& Pool = Fences();
  std::lock_guard<CriticalSection> Guard(Pool.Lock);
  Fence->NextFree = Pool.FirstFree;
  Pool.FirstFree = Fence;
}

void RenderFence::Begin(RenderFence* Fence, int32_t) {
  Fence->TargetFrame.store(Queued);
  RunOnRenderSide(
      [](void* Argument) {
        static_cast<RenderFence*>(Argument)->TargetFrame.store(FramesEnded.load() + 1,
                                                               std::memory_order_release);
      },
      Fence);
}

bool RenderFence::IsComplete(const RenderFence* Fence) {
  const int32_t Target = Fence->TargetFrame.load(std::memory_order_acquire);
  return Target >= 0 && FramesEnded.load(std::memory_order_acquire) >= Target;
}

bool RenderFence::Wait(RenderFence* Fence) {
  while (!IsComplete(Fence)) {
    const int32_t Target = Fence->TargetFrame.load();
    if (Target == NotBegun) return false;
    // The frame end that completes the fence runs on the render side: the
    // render thread while one runs, else the main thread's own frame loop.
    // That thread would have to end the frame itself; any other thread
    // waits for it.
    if (IsRenderThreadCurrent()) return false;
    if (CanDoRenderWorkNow()) {  // the main thread, with no render thread
      if (Target != Queued) return false;
      GetTaskScheduler().ProcessThreadQueue(TaskThreadMain);  // runs the queued Begin
    }
    std::this_thread::yield();
  }
  return true;
}

void CompleteRenderFence(RenderFence* Fence) {
  if (!Fence) return;
  RenderFence::Wait(Fence);
  RenderFence::Free(Fence);
}

int32_t GetRenderFencePoolSize() {
  FencePool& Pool = Fences();
  std::lock_guard<CriticalSection> Guard(Pool.Lock);
  return Pool.Created;
}

std::atomic<int32_t> RenderFrameCounter{0};
