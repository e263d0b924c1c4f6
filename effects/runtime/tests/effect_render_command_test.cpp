#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "effects/runtime/effect_render_commands.h"
#include "effects/runtime/function_provider.h"
#include "host/tasks/render_handoff.h"
#include "host/tasks/task_scheduler.h"
#include "host/tests/task_test_support.h"
#include "platform/thread.h"

namespace {

struct RecordedRun {
  std::atomic<int32_t> Runs{0};
  std::atomic<uint32_t> Thread{0};
  std::atomic<bool> OnDirectList{false};
};

struct RecordingPayload {
  RecordedRun* Record = nullptr;
  int32_t Value = 0;
  std::vector<int32_t>* Order = nullptr;
};

void RecordRun(RecordingPayload& Payload, GpuCommandList& Commands) {
  Payload.Record->Runs.fetch_add(1);
  Payload.Record->Thread.store(GetCurrentThreadId());
  Payload.Record->OnDirectList.store(&Commands == &GetDirectGpuCommandList());
  if (Payload.Order) Payload.Order->push_back(Payload.Value);
}

using RecordingCommand = EffectRenderCommand<RecordingPayload, &RecordRun>;

struct HandoffScope {
  ~HandoffScope() {
    UseRenderThread.store(false);
    MainThreadIdIsSet.store(false);
  }
};

// A render thread of the scheduler, running its queue until stopped.
class RenderThreadRunner {
 public:
  RenderThreadRunner() {
    UseRenderThread.store(true);
    Thread = std::thread([this] {
      GetTaskScheduler().AttachToThread(TaskThreadRender);
      Id.store(GetCurrentThreadId());
      GetTaskScheduler().ProcessThreadUntilRequestReturn(TaskThreadRender);
      GetTaskScheduler().DetachFromThread();
    });
    while (Id.load() == 0) std::this_thread::yield();
  }
  // Runs Body on the render thread and waits for it.
  void RunThere(std::function<void(int32_t)> Body) {
    TaskEventRef Done = LaunchFunctionTask(RenderThreadValue, std::move(Body));
    const TaskEventList List = {Done.Get()};
    GetTaskScheduler().WaitForEvents(List, TaskThreadMain);
  }
  ~RenderThreadRunner() {
    LaunchFunctionTask(RenderThreadValue, [](int32_t) { GetTaskScheduler().RequestReturn(TaskThreadRender); });
    Thread.join();
    UseRenderThread.store(false);
  }
  std::atomic<uint32_t> Id{0};

 private:
  std::thread Thread;
};

TEST(EffectRenderCommand, RunsNowOnlyWhereRenderWorkMay) {
  HandoffScope Restore;
  const struct {
    const char* Label;
    bool OnRenderThread;
    bool UseRenderThread;
    bool CallerIsMain;
    bool Inline;
  } Cases[] = {
      {"the render thread", true, true, false, true},
      {"no render thread, the main thread", false, false, true, true},
      {"no render thread, a worker", false, false, false, false},
      {"a render thread in use, the main thread", false, true, true, false},
  };
  for (const auto& Case : Cases) {
    RecordedRun Record;
    MainThreadIdIsSet.store(true);
    if (Case.OnRenderThread) {
      RenderThreadRunner Render;
      Render.RunThere([&](int32_t) {
        MainThreadId.store(GetCurrentThreadId() + 1);
        RecordingCommand::RunOrEnqueue(RecordingPayload{&Record});
        EXPECT_EQ(Record.Runs.load(), 1) << Case.Label << ": ran before the call returned";
      });
      EXPECT_EQ(Record.Thread.load(), Render.Id.load()) << Case.Label;
    } else {
      UseRenderThread.store(Case.UseRenderThread);
      uint32_t Caller = 0;
      std::thread Thread([&] {
        Caller = GetCurrentThreadId();
        MainThreadId.store(Case.CallerIsMain ? Caller : Caller + 1);
        RecordingCommand::RunOrEnqueue(RecordingPayload{&Record});
      });
      Thread.join();
      EXPECT_EQ(Record.Runs.load(), Case.Inline ? 1 : 0) << Case.Label;
      if (Case.Inline) {
        EXPECT_EQ(Record.Thread.load(), Caller) << Case.Label;
      } else {
        // The render queue: with no render thread the main thread drains it.
        UseRenderThread.store(false);
        EXPECT_EQ(RunMainThreadQueue(), 1) << Case.Label;
        EXPECT_EQ(Record.Runs.load(), 1) << Case.Label;
      }
    }
    EXPECT_TRUE(Record.OnDirectList.load()) << Case.Label;
  }
}

// Commands made on a worker run on the render thread in the order they were
// made, and their nodes end in the render thread's cache of the one pool.
TEST(EffectRenderCommand, WorkerCommandsRunInOrderAndReturnTheirNodesToThePool) {
  HandoffScope Restore;
  RenderThreadRunner Render;
  MainThreadIdIsSet.store(true);
  MainThreadId.store(GetCurrentThreadId());
  constexpr int32_t Count = 40;
  RecordedRun Record;
  std::vector<int32_t> Order;
  std::vector<void*> Nodes;
  std::thread Worker([&] {
    for (int32_t i = 0; i < Count; ++i) {
      auto Handle = RecordingCommand::Create();
      Nodes.push_back(Handle.Node);
      RecordingCommand::Dispatch(Handle, RecordingPayload{&Record, i, &Order});
    }
  });
  Worker.join();
  Render.RunThere([&](int32_t) {
    EXPECT_EQ(Record.Runs.load(), Count);
    // The render thread's cache now holds the commands' nodes (and the
    // node of the task that waits for them): taking them back finds each.
    std::vector<void*> Taken;
    for (int32_t i = 0; i < Count + 1; ++i) Taken.push_back(GetTaskNodeAllocator().Take());
    for (void* Node : Nodes) {
      EXPECT_NE(std::find(Taken.begin(), Taken.end(), Node), Taken.end()) << "a node went elsewhere";
    }
    for (void* Node : Taken) GetTaskNodeAllocator().Give(Node);
  });
  std::vector<int32_t> Expected(Count);
  for (int32_t i = 0; i < Count; ++i) Expected[size_t(i)] = i;
  EXPECT_EQ(Order, Expected);
  EXPECT_EQ(Record.Thread.load(), Render.Id.load());
}

// The renderer dynamic-data shape: up to 8 per-renderer pointers inside the
// node, more in a heap block that goes with the payload after the run.
struct RendererPointersPayload {
  InlineDynArray<void*, 8> Pointers;
  RecordedRun* Record = nullptr;
  std::vector<void*>* Received = nullptr;
};

void HandOutPointers(RendererPointersPayload& Payload, GpuCommandList&) {
  for (void* Pointer : Payload.Pointers) Payload.Received->push_back(Pointer);
  Payload.Record->Runs.fetch_add(1);
  Payload.Record->Thread.store(GetCurrentThreadId());
}

using RendererPointersCommand = EffectRenderCommand<RendererPointersPayload, &HandOutPointers>;

TEST(EffectRenderCommand, NineRendererPointersSpillToTheHeapAndRunOnce) {
  HandoffScope Restore;
  RenderThreadRunner Render;
  MainThreadIdIsSet.store(true);
  MainThreadId.store(GetCurrentThreadId());
  int32_t Renderers[9] = {};
  for (const int32_t Count : {8, 9}) {
    RendererPointersPayload Payload;
    for (int32_t i = 0; i < Count; ++i) Payload.Pointers.Add(&Renderers[i]);
    EXPECT_EQ(Payload.Pointers.UsesInlineStorage(), Count <= 8) << Count;
    RecordedRun Record;
    std::vector<void*> Received;
    Payload.Record = &Record;
    Payload.Received = &Received;
    // Queued from a worker while the render thread is in use: exactly one
    // command, run once on the render thread.
    std::thread Worker([&] { RendererPointersCommand::RunOrEnqueue(std::move(Payload)); });
    Worker.join();
    Render.RunThere([](int32_t) {});
    EXPECT_EQ(Record.Runs.load(), 1) << Count;
    EXPECT_EQ(Record.Thread.load(), Render.Id.load()) << Count;
    ASSERT_EQ(Received.size(), size_t(Count));
    for (int32_t i = 0; i < Count; ++i) EXPECT_EQ(Received[size_t(i)], &Renderers[i]) << Count;
  }
}

// A proxy that says when it is deleted and on which thread.
class WatchedProxy final : public ProviderRenderProxy {
 public:
  explicit WatchedProxy(RecordedRun& Record) : Record(Record) {}
  ~WatchedProxy() override {
    Record.Runs.fetch_add(1);
    Record.Thread.store(GetCurrentThreadId());
  }

 private:
  RecordedRun& Record;
};

TEST(ProviderRenderProxy, AProviderGivesItsProxyToTheRenderSide) {
  HandoffScope Restore;
  MainThreadIdIsSet.store(true);
  MainThreadId.store(GetCurrentThreadId());
  const uint32_t MainThread = GetCurrentThreadId();
  ReflectedObject* const Owner = GetDefaultObjectOwner();

  // On the main thread, with no render thread: queued behind whatever a
  // worker queued for the proxy, deleted (with the per-instance sets it
  // held) when the main thread runs the render side's queue.
  RecordedRun Now;
  FunctionProvider* const Here = ConstructObject<FunctionProvider>(Owner);
  Here->RenderProxy = new WatchedProxy(Now);
  Here->RenderProxy->InstanceSetA.Add(7);
  Here->ReleaseRenderProxy();
  EXPECT_EQ(Here->RenderProxy, nullptr);
  EXPECT_EQ(Now.Runs.load(), 0);
  EXPECT_EQ(RunMainThreadQueue(), 1);
  EXPECT_EQ(Now.Runs.load(), 1);
  Here->ReleaseRenderProxy();  // nothing left to give up
  EXPECT_EQ(RunMainThreadQueue(), 0);
  EXPECT_EQ(Now.Runs.load(), 1);

  // From a worker: queued, deleted once the render side runs its queue.
  RecordedRun Later;
  FunctionProvider* const There = ConstructObject<FunctionProvider>(Owner);
  There->RenderProxy = new WatchedProxy(Later);
  std::thread Worker([&] { There->ReleaseRenderProxy(); });
  Worker.join();
  EXPECT_EQ(There->RenderProxy, nullptr);
  EXPECT_EQ(Later.Runs.load(), 0);
  EXPECT_EQ(RunMainThreadQueue(), 1);
  EXPECT_EQ(Later.Runs.load(), 1);
  EXPECT_EQ(Later.Thread.load(), MainThread);

  // A provider that goes with its proxy gives it up the same way.
  RecordedRun WithObject;
  FunctionProvider* const Doomed = ConstructObject<FunctionProvider>(Owner);
  Doomed->RenderProxy = new WatchedProxy(WithObject);
  Doomed->MarkForDisposal();
  CollectGarbage();
  EXPECT_EQ(RunMainThreadQueue(), 1);
  EXPECT_EQ(WithObject.Runs.load(), 1);
  Here->MarkForDisposal();
  There->MarkForDisposal();
  CollectGarbage();
}

}  // namespace
