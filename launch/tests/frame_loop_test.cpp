// The frame loop: limits, untimed first frames, the idle rule, the
// render-side steps inline and on the render thread, the engine's
// render-side request, and a steady frame that allocates nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <tuple>

#include "core/memory.h"
#include "host/render/render_commands.h"
#include "host/render/render_frame.h"
#include "host/tasks/render_handoff.h"
#include "host/world/scene_component.h"
#include "host/tasks/shared_resource.h"
#include "host/startup/host_time.h"
#include "host/tasks/task_scheduler.h"
#include "host/tasks/ticker.h"
#include "host/testing/counting_allocator.h"
#include "launch/frame_tasks.h"
#include "launch/launch_declarations.h"
#include "launch/tests/launch_test_support.h"
#include "platform/performance_counter.h"
#include "platform/thread.h"
#include "platform/utf_text.h"

namespace {

// Hands the built-in engine a view client that shows it View.
void ShowTheEngine(TestView& View, TestViewClient& Client) {
  Client.View = &View;
  GetTestEngineSetup().ViewClient = &Client;
}

class FrameLoopTest : public LaunchTest {
 protected:
  void SetUp() override {
    LaunchTest::SetUp();
    UseEngineConfiguration(TestEngineConfiguration);
  }
  void TearDown() override {
    ClearPerformanceCounterOverride();
    StoreSettingValue(&IdleFrames, 0);
    LaunchTest::TearDown();
  }

  std::vector<std::string> Names(const std::vector<FrameEvent>& Events) {
    std::vector<std::string> Out;
    for (const auto& Event : Events) Out.push_back(Event.What);
    return Out;
  }
};

// The per-frame module: its three hooks note where in the frame they ran.
class NotingPerFrameModule : public PerFrameModule {
 public:
  void PreTick() override { GetFrameEventLog().Add("perframe.pre"); }
  void PostTick() override { GetFrameEventLog().Add("perframe.post"); }
  void LateTick() override { GetFrameEventLog().Add("perframe.late"); }
};
uint8_t PerFrameRegistrant;
const int32_t PerFrameRegistered = RegisterModule(&PerFrameRegistrant, PerFrameModuleName, [](void*) -> ModuleInterface* {
  return new NotingPerFrameModule();
});

// Advances the overridden counter by a fixed step at the start of each frame.
int64_t CounterStep = 0;
void AdvanceCounter() { AdvancePerformanceCounterOverride(CounterStep); }

}  // namespace

TEST_F(FrameLoopTest, ExitIsRequestedInTheFrameWhoseCountIsTheLimitPlusOne) {
  GetTestEngineSetup().FrameLimit = 3;
  ASSERT_TRUE(StartUp(u""));
  std::vector<uint64_t> CountWhenRequested;
  const uint64_t StampBefore = HostFrameStamp::Get();
  for (int32_t i = 0; i < 10 && !ExitRequested.load(); ++i) {
    const uint64_t Before = FrameCounter;
    ApplicationObject.TickFrame();
    if (ExitRequested.load()) CountWhenRequested.push_back(Before);
  }
  EXPECT_EQ(CountWhenRequested, std::vector<uint64_t>{4});
  EXPECT_EQ(FrameCounter, 5u) << "the frame that reached the limit still ran";
  EXPECT_EQ(HostFrameStamp::Get() - StampBefore, 5u) << "the host's frame stamp moves once a frame";
  EXPECT_EQ(TestEngine::Ticks().size(), 5u);
  ApplicationObject.Shutdown();
}

TEST_F(FrameLoopTest, AFrameLimitCountsOnlyWhileItIsEnabled) {
  GetTestEngineSetup().FrameLimit = 2;
  ASSERT_TRUE(StartUp(u""));
  FrameLimitEnabled = 0;
  RunFrames(10);
  EXPECT_EQ(ExitRequested.load(), 0);
  ApplicationObject.Shutdown();
}

TEST_F(FrameLoopTest, TheFirstSixFramesAreNotTimed) {
  SetPerformanceCounterOverride(1'000'000'000);
  CounterStep = 10'000'000;  // 10 ms a frame
  ASSERT_TRUE(StartUp(u""));
  EarlyTickDelegates.AddFunction(&AdvanceCounter);
  RunFrames(6);
  EXPECT_EQ(ApplicationObject.RunningTime, 0.0);
  EXPECT_NEAR(FrameDeltaTime, 0.010, 1e-9) << "the frames themselves are measured";
  RunFrames(1);
  EXPECT_NEAR(ApplicationObject.RunningTime, 0.010, 1e-9);
  RunFrames(3);
  EXPECT_NEAR(ApplicationObject.RunningTime, 0.040, 1e-9);
  EXPECT_NEAR(FrameRateSmoothed, 1.0f / FrameDeltaSmoothed, 1e-3f);
  ApplicationObject.Shutdown();
}

TEST_F(FrameLoopTest, ASmoothedDeltaOfZeroGivesAFrameRateOfZero) {
  // The counter stands still from post-initialisation on: every frame's
  // delta, and so the smoothed delta, is 0.
  SetPerformanceCounterOverride(1'000'000'000);
  ASSERT_TRUE(StartUp(u""));
  RunFrames(3);
  EXPECT_EQ(FrameDeltaSmoothed, 0.0f);
  EXPECT_EQ(FrameRateSmoothed, 0.0f) << "not the infinity of a division by 0";
  // Once time moves, the rate is the constant over the smoothed delta again.
  CounterStep = 10'000'000;  // 10 ms a frame
  EarlyTickDelegates.AddFunction(&AdvanceCounter);
  RunFrames(1);
  EXPECT_NEAR(FrameDeltaSmoothed, 0.010f * FrameDeltaNewWeight, 1e-7f);
  EXPECT_NEAR(FrameRateSmoothed, FrameRateConstant / (0.010f * FrameDeltaNewWeight), 0.1f);
  ApplicationObject.Shutdown();
}

TEST_F(FrameLoopTest, EveryFrameTicksTheCoreTickerByTheFrameTime) {
  struct DeltaRecorder final : TickerClientBase {
    std::vector<float> Deltas;
    bool Tick(float DeltaSeconds) override {
      Deltas.push_back(DeltaSeconds);
      return true;
    }
  } Client;
  SetPerformanceCounterOverride(1'000'000'000);
  CounterStep = 20'000'000;  // 20 ms a frame
  ASSERT_TRUE(StartUp(u""));
  EarlyTickDelegates.AddFunction(&AdvanceCounter);
  TickerClientBase::Construct(Client, 0.0f, GetCoreTicker());
  RunFrames(3);
  ASSERT_EQ(Client.Deltas.size(), 3u) << "one core ticker tick per frame";
  EXPECT_NEAR(Client.Deltas.back(), 0.020f, 1e-6f);
  EXPECT_EQ(Client.Deltas.back(), float(FrameDeltaTime));
  Client.Unsubscribe();
  ApplicationObject.Shutdown();
}

TEST_F(FrameLoopTest, ATimeLimitEndsTheRunOnceTheRunningTimePassesIt) {
  SetPerformanceCounterOverride(1'000'000'000);
  CounterStep = 100'000'000;  // 0.1 s a frame
  GetTestEngineSetup().TimeLimit = 0.25;
  ASSERT_TRUE(StartUp(u""));
  EarlyTickDelegates.AddFunction(&AdvanceCounter);
  RunFrames(100);
  // Frames 7, 8 and 9 bring the running time to 0.3 s; frame 10 sees it.
  EXPECT_EQ(FrameCounter, 10u);
  ApplicationObject.Shutdown();
}

TEST_F(FrameLoopTest, AFrameIdlesOnlyWhenEverySceneAgrees) {
  TestRenderObject A("a"), B("b");
  GetTestEngineSetup().Contexts = {{&A, true}, {nullptr, true, false}, {&B, true}};
  ASSERT_TRUE(StartUp(u""));
  auto* Engine = static_cast<TestEngine*>(GetEngineObject());
  struct Case {
    int32_t IdleSetting;
    std::vector<bool> MayIdle;
    bool Idle;
  } Cases[] = {
      {0, {true, true, true}, false},   // the setting is off
      {1, {true, true, true}, true},    // every scene agrees (the context without one is not asked)
      {1, {true, true, false}, false},  // the last scene refuses
      {1, {false, true, true}, false},
      {1, {true, false, true}, true},   // the answer of a context without a scene does not count
  };
  for (const Case& Each : Cases) {
    StoreSettingValue(&IdleFrames, Each.IdleSetting);
    for (size_t i = 0; i < Each.MayIdle.size(); ++i) GetTestEngineSetup().Contexts[i].MayIdle = Each.MayIdle[i];
    Engine->ApplyContextSetup();
    TestEngine::Ticks().clear();
    const auto Started = std::chrono::steady_clock::now();
    ApplicationObject.TickFrame();
    const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count();
    ASSERT_EQ(TestEngine::Ticks().size(), 1u);
    EXPECT_EQ(TestEngine::Ticks()[0].second, Each.Idle);
    if (Each.Idle) {
      EXPECT_GE(Seconds, IdleSleepSeconds * 0.9) << "an idle frame sleeps";
    }
  }
  ApplicationObject.Shutdown();
}

TEST_F(FrameLoopTest, TheHostCanVetoIdling) {
  ASSERT_TRUE(StartUp(u""));
  StoreSettingValue(&IdleFrames, 1);
  Host.AnswerYes(u"IdleVeto");
  ApplicationObject.TickFrame();
  EXPECT_FALSE(TestEngine::Ticks().back().second);
  ApplicationObject.Shutdown();
}

namespace {

// A host with a world service: its frame steps and view operations go into
// the frame's event log, labelled by the test's names for worlds and
// components. The pass over YieldingWorld yields results; SceneComponent is
// the class whose records it takes.
class WorldServiceHost : public ScriptedHostSteps {
 public:
  WorldServiceHost() { AnswerYes(u"WorldServiceExists"); }
  bool Step(const char16_t* Name) override {
    const std::u16string_view Text(Name);
    if (Text.rfind(u"WorldService", 0) == 0) GetFrameEventLog().Add("host." + NarrowToUtf8(Text));
    return ScriptedHostSteps::Step(Name);
  }
  bool WorldServiceViewPass(World& ViewedWorld, const Vector3* Locations, int32_t Count) override {
    std::string Entry = "pass ";
    Entry += Labels[&ViewedWorld];
    for (int32_t i = 0; i < Count; ++i) {
      Entry += ' ';
      Entry += std::to_string(int(Locations[i].x));
    }
    GetFrameEventLog().Add(Entry);
    return &ViewedWorld == YieldingWorld;
  }
  ReflectedClass* WorldServiceComponentClass() override { return SceneComponent::StaticClass(); }
  void WorldServiceTakeRecord(Component& Source) override { GetFrameEventLog().Add("record " + Labels[&Source]); }

  std::map<const void*, std::string> Labels;
  World* YieldingWorld = nullptr;
};

}  // namespace

TEST_F(FrameLoopTest, TheWorldServiceSeesEveryWorldWithAViewInTheFramesOrder) {
  GetTestEngineSetup().Contexts = {{nullptr, true}, {nullptr, true}, {nullptr, true, false}, {nullptr, true}};
  ASSERT_TRUE(StartUp(u""));
  const DynArray<WorldContext*>& Contexts = GetEngineObject()->GetWorldContexts();
  ASSERT_EQ(Contexts.GetCount(), 4);
  // Context 1's world has no view location and no viewer.
  World& Seen = *Contexts[0]->GetWorld();
  World& SeenByViewer = *Contexts[2]->GetWorld();  // a world without a scene still has views
  World& Destroyed = *Contexts[3]->GetWorld();
  Seen.GetViewLocations().Add(Vector3{1.0f, 0.0f, 0.0f});
  Seen.GetViewLocations().Add(Vector3{2.0f, 0.0f, 0.0f});
  auto* Viewer = ConstructObject<ViewerObject>(&SeenByViewer, u"Viewer");
  Viewer->ViewLocation = Vector3{7.0f, 0.0f, 0.0f};
  SeenByViewer.AddViewer(Viewer);
  Destroyed.GetViewLocations().Add(Vector3{9.0f, 0.0f, 0.0f});
  Destroyed.Destroy();  // its context stays, without a world

  // The entities of the world whose pass yields results: only components of
  // the service's class give records.
  PlaceableObject* First = Seen.SpawnEntity(PlaceableObject::StaticClass());
  PlaceableObject* Second = Seen.SpawnEntity(PlaceableObject::StaticClass());
  ASSERT_TRUE(First && Second);
  auto* FirstRoot = ConstructObject<SceneComponent>(First, u"Root");
  auto* Plain = ConstructObject<Component>(First, u"Plain");
  auto* SecondRoot = ConstructObject<SceneComponent>(Second, u"Root");
  // And one entity of a world whose pass yields nothing.
  auto* Ignored = ConstructObject<SceneComponent>(SeenByViewer.SpawnEntity(PlaceableObject::StaticClass()), u"Root");

  {
    WorldServiceHost Service;
    Service.Labels = {{&Seen, "seen"}, {&SeenByViewer, "viewer"}, {FirstRoot, "first.root"},
                      {Plain, "first.plain"}, {SecondRoot, "second.root"}, {Ignored, "ignored"}};
    Service.YieldingWorld = &Seen;
    GetFrameEventLog().Take();
    ApplicationObject.TickFrame();
    std::vector<std::string> Events = Names(GetFrameEventLog().Take());
    EXPECT_EQ(Events, (std::vector<std::string>{"host.WorldServiceFrameA", "host.WorldServiceFrameB", "perframe.pre",
                                                "engine.tick", "perframe.post", "pass seen 1 2", "record first.root",
                                                "record second.root", "pass viewer 7", "host.WorldServiceFrameStep",
                                                "perframe.late", "engine.stage3"}));

    // An idle frame leaves the world service alone.
    StoreSettingValue(&IdleFrames, 1);
    ApplicationObject.TickFrame();
    EXPECT_EQ(Names(GetFrameEventLog().Take()),
              (std::vector<std::string>{"perframe.pre", "engine.tick", "perframe.post", "perframe.late", "engine.stage3"}));
    StoreSettingValue(&IdleFrames, 0);
  }

  // Without a world service (the default host) the frame has no world steps.
  ApplicationObject.TickFrame();
  EXPECT_EQ(Names(GetFrameEventLog().Take()),
            (std::vector<std::string>{"perframe.pre", "engine.tick", "perframe.post", "perframe.late", "engine.stage3"}));
  ApplicationObject.Shutdown();
}

// The render-side steps of one frame, inline and on the render thread.
class RenderSideOrderTest : public FrameLoopTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RenderSideOrderTest, RenderSideStepsRunInTheFramesOrder) {
  const bool WithRenderThread = GetParam();
  RenderThreadRequested = WithRenderThread;
  TestRenderObject A("a"), B("b");
  TestView View;
  TestViewClient Client;
  ShowTheEngine(View, Client);
  GetTestEngineSetup().Contexts = {{&A, true}, {&B, true}};
  GetTestEngineSetup().WantsRenderTask = true;
  ASSERT_TRUE(StartUp(u""));
  ASSERT_EQ(UseRenderThread.load(), WithRenderThread);
  RenderFrameBeginDelegates.AddLambda([] { GetFrameEventLog().Add("render.begin"); });
  RenderFrameEndDelegates.AddLambda([] { GetFrameEventLog().Add("render.end"); });
  GetFrameEventLog().Take();

  ApplicationObject.TickFrame();
  FlushRenderCommands();
  const std::vector<FrameEvent> Events = GetFrameEventLog().Take();
  // The engine's own events run on the main thread; the render side's follow
  // the frame's order among themselves.
  std::vector<std::string> RenderSide, Main;
  for (const FrameEvent& Event : Events) {
    const bool OnMain = Event.Thread == MainThreadId.load();
    const bool RenderEvent = Event.What.rfind("engine.", 0) != 0 && Event.What.rfind("perframe.", 0) != 0 &&
                             Event.What != "view.render-side";
    if (RenderEvent) {
      RenderSide.push_back(Event.What);
      EXPECT_EQ(OnMain, !WithRenderThread) << Event.What;
    } else {
      Main.push_back(Event.What);
    }
  }
  EXPECT_EQ(RenderSide, (std::vector<std::string>{"a.first", "b.first", "render.begin", "a.second", "b.second",
                                                  "render.end"}));
  EXPECT_EQ(Main, (std::vector<std::string>{"engine.stage0", "perframe.pre", "engine.tick", "perframe.post",
                                            "view.render-side", "perframe.late", "engine.stage3"}));
  EXPECT_EQ(View.Steps.load(), 1) << "the engine-requested render task ran once, before the frame went on";
  EXPECT_EQ(A.FirstPasses.load(), 1);
  EXPECT_EQ(A.SecondPasses.load(), 1);

  // The direct list holds the frame's steps, in order.
  std::vector<RenderFrameStep> Steps;
  for (const GpuCommand& Command : GetDirectGpuCommandList().GetCommands()) {
    if (const auto* Step = std::get_if<GpuFrameStepCommand>(&Command)) Steps.push_back(Step->Step);
  }
  EXPECT_EQ(Steps, (std::vector<RenderFrameStep>{RenderFrameStep::Start, RenderFrameStep::SecondStart,
                                                 RenderFrameStep::Flag, RenderFrameStep::Finish,
                                                 RenderFrameStep::End}));
  ApplicationObject.Shutdown();
  EXPECT_FALSE(UseRenderThread.load()) << "shutdown stops the render thread";
}

INSTANTIATE_TEST_SUITE_P(InlineAndRenderThread, RenderSideOrderTest, ::testing::Bool(),
                         [](const auto& Info) { return Info.param ? "RenderThread" : "Inline"; });

// Hooks that note each call with their name and the frame data they got.
struct NotingSceneHooks {
  std::string Name;
  RenderSceneHooks Hooks;
  explicit NotingSceneHooks(std::string Label) : Name(std::move(Label)) {
    Hooks.FrameStart = [](void* Self, const RenderSceneFrame& Frame) { Note(Self, "start", Frame); };
    Hooks.BeforeDrawing = [](void* Self, const RenderSceneFrame& Frame) { Note(Self, "before", Frame); };
    Hooks.AfterDrawing = [](void* Self, const RenderSceneFrame& Frame) { Note(Self, "after", Frame); };
  }
  static void Note(void* Self, const char* Step, const RenderSceneFrame& Frame) {
    const bool OnDirectList = Frame.Commands == &GetDirectGpuCommandList();
    GetFrameEventLog().Add(static_cast<NotingSceneHooks*>(Self)->Name + "." + Step + (OnDirectList ? "" : " (other list)") +
                           (Frame.FrameData || Frame.ViewBlock ? " (frame data)" : ""));
  }
};

class SceneDrawingStepTest : public FrameLoopTest, public ::testing::WithParamInterface<bool> {};

// The scene's drawing comes after the tick and after the render work the tick
// queued: what the tick sent (a GPU simulation record, say) is serviced in the
// same frame. Every set of hooks runs its step before the next step begins.
TEST_P(SceneDrawingStepTest, TheScenesHooksRunOnceAFrameAfterTheTicksRenderWork) {
  const bool WithRenderThread = GetParam();
  RenderThreadRequested = WithRenderThread;
  GetTestEngineSetup().OnTick = [] {
    RunOnRenderSide([](void*) { GetFrameEventLog().Add("tick.render-work"); }, nullptr);
  };
  ASSERT_TRUE(StartUp(u""));
  ASSERT_EQ(UseRenderThread.load(), WithRenderThread);
  RenderFrameEndDelegates.AddLambda([] { GetFrameEventLog().Add("render.end"); });
  const int32_t HooksBefore = GetRenderSceneHookCount();
  NotingSceneHooks A("a"), B("b");
  AddRenderSceneHooks(&A.Hooks, &A);
  AddRenderSceneHooks(&B.Hooks, &B);
  EXPECT_EQ(GetRenderSceneHookCount(), HooksBefore + 2);
  GetFrameEventLog().Take();

  const std::vector<std::string> OneFrame = {"tick.render-work", "a.start", "b.start", "a.before", "b.before",
                                             "a.after", "b.after", "render.end"};
  auto RenderSide = [&] {
    std::vector<std::string> Out;
    for (const FrameEvent& Event : GetFrameEventLog().Take()) {
      if (Event.What.rfind("engine.", 0) == 0 || Event.What.rfind("perframe.", 0) == 0) continue;
      EXPECT_EQ(Event.Thread == MainThreadId.load(), !WithRenderThread) << Event.What;
      Out.push_back(Event.What);
    }
    return Out;
  };
  for (int32_t Frame = 0; Frame < 2; ++Frame) {
    ApplicationObject.TickFrame();
    FlushRenderCommands();
    EXPECT_EQ(RenderSide(), OneFrame) << "frame " << Frame;
  }

  // Hooks removed are not called again.
  RemoveRenderSceneHooks(&A.Hooks, &A);
  EXPECT_EQ(GetRenderSceneHookCount(), HooksBefore + 1);
  ApplicationObject.TickFrame();
  FlushRenderCommands();
  EXPECT_EQ(RenderSide(), (std::vector<std::string>{"tick.render-work", "b.start", "b.before", "b.after",
                                                    "render.end"}));
  RemoveRenderSceneHooks(&B.Hooks, &B);
  EXPECT_EQ(GetRenderSceneHookCount(), HooksBefore);
  ApplicationObject.Shutdown();
}

INSTANTIATE_TEST_SUITE_P(InlineAndRenderThread, SceneDrawingStepTest, ::testing::Bool(),
                         [](const auto& Info) { return Info.param ? "RenderThread" : "Inline"; });

TEST_F(FrameLoopTest, TheViewsRecordsAreCollectedAndHandedBackWhenTheSettingAsks) {
  TestView View;
  TestViewClient Client;
  ShowTheEngine(View, Client);
  ASSERT_TRUE(StartUp(u""));
  for (const int32_t Setting : {0, 1}) {
    ViewRecordsSetting.GetEntry()->SetInt(Setting, SetByCode);
    View.Pending = {{1, 0.5}, {2, 1.5}};
    View.Returned.clear();
    ApplicationObject.TickFrame();
    EXPECT_EQ(View.Returned.size(), Setting ? 2u : 0u);
    EXPECT_EQ(View.Pending.empty(), Setting != 0);
  }
  ViewRecordsSetting.GetEntry()->SetInt(0, SetByCode);
  EXPECT_EQ(View.Steps.load(), 0) << "the engine asked for no render-side task";
  ApplicationObject.Shutdown();
}

namespace {

// Notes, when the frame hands it the buffer for its records, how many marks
// are open on the calling thread's scratch stack and on a new thread's.
class MarkNotingView : public TestView {
 public:
  void TakePendingRecords(EngineViewRecord* Out, int32_t Count) override {
    MarksHere = MemoryStack::Get().GetNumMarks();
    std::thread([this] { MarksOnAnotherThread = MemoryStack::Get().GetNumMarks(); }).join();
    TestView::TakePendingRecords(Out, Count);
  }
  int32_t MarksHere = -1;
  int32_t MarksOnAnotherThread = -1;
};

}  // namespace

TEST_F(FrameLoopTest, AFrameTakesItsScratchUnderItsOwnMarkOnTheCallingThreadsStack) {
  MarkNotingView View;
  TestViewClient Client;
  ShowTheEngine(View, Client);
  ASSERT_TRUE(StartUp(u""));
  ViewRecordsSetting.GetEntry()->SetInt(1, SetByCode);
  MemoryStack& Scratch = MemoryStack::Get();
  {
    // What the caller took from the stack before the frames outlives them.
    MemoryMark Outer;
    auto* Kept = Scratch.AllocateArray<uint32_t>(64);
    ASSERT_NE(Kept, nullptr);
    for (uint32_t i = 0; i < 64; ++i) Kept[i] = 0xC0FFEE00u + i;
    const int32_t MarksBefore = Scratch.GetNumMarks();
    for (int32_t Frame = 0; Frame < 3; ++Frame) {
      View.Pending = {{1, 0.5}, {2, 1.5}};
      View.Returned.clear();
      ApplicationObject.TickFrame();
      EXPECT_EQ(View.MarksHere, MarksBefore + 1) << "the frame's own mark, on this thread's stack";
      EXPECT_EQ(View.MarksOnAnotherThread, 0) << "another thread has a stack of its own";
      EXPECT_EQ(View.Returned.size(), 2u);
      EXPECT_EQ(Scratch.GetNumMarks(), MarksBefore) << "the frame's mark pops at its end, and only it";
    }
    for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(Kept[i], 0xC0FFEE00u + i) << i;
  }
  ViewRecordsSetting.GetEntry()->SetInt(0, SetByCode);
  ApplicationObject.Shutdown();
}

TEST_F(FrameLoopTest, EachFrameCompletesThePreviousFramesFence) {
  ASSERT_TRUE(StartUp(u""));
  RunFrames(3);
  const int32_t PoolAfterWarmUp = GetRenderFencePoolSize();
  RenderFence* Fence = ApplicationObject.PreviousFrameFence;
  ASSERT_NE(Fence, nullptr);
  EXPECT_TRUE(RenderFence::IsComplete(Fence)) << "inline, the frame's end completes its fence";
  RunFrames(20);
  EXPECT_EQ(GetRenderFencePoolSize(), PoolAfterWarmUp) << "fences come back to the pool";
  ApplicationObject.Shutdown();
  EXPECT_EQ(ApplicationObject.PreviousFrameFence, nullptr);
}

// Main-thread work that a worker queued runs in the next frame, on the main
// thread, although the frame waits for no event.
TEST_F(FrameLoopTest, MainThreadWorkQueuedByAWorkerRunsInTheNextFrame) {
  ASSERT_TRUE(StartUp(u""));
  RunFrames(1);
  std::atomic<bool> Queued{false};
  std::atomic<uint32_t> RanOn{0};
  LaunchTaskOnThread(TaskThreadAny, [&] {
    LaunchTaskOnThread(TaskThreadMain, [&] { RanOn.store(GetCurrentThreadId()); });
    Queued.store(true);
  });
  while (!Queued.load()) std::this_thread::yield();
  EXPECT_EQ(RanOn.load(), 0u);
  ApplicationObject.TickFrame();
  EXPECT_EQ(RanOn.load(), GetCurrentThreadId());
  ApplicationObject.Shutdown();
}

// Task nodes and events taken on the main thread and freed on another thread
// come back to the main thread only once that thread holds more than its two
// bundles of 32, so how soon the flow is steady depends on how the work
// spread over the threads. Giving each pool two bundles more than all the
// threads can hold makes the steady state certain from the first frame on.
void FillTaskPools() {
  const TaskScheduler& Scheduler = GetTaskScheduler();
  const int32_t Threads = Scheduler.GetWorkerCount() + Scheduler.GetPoolThreadCount(TaskPoolHighPriority) +
                          Scheduler.GetPoolThreadCount(TaskPoolBackground) + 2;  // and the render and main threads
  for (TaskNodeAllocator* Pool : {&GetTaskNodeAllocator(), &GetTaskEventAllocator()}) {
    std::vector<void*> Nodes(size_t(Threads + 2) * 2 * TaskNodeAllocator::NodesPerBundle);
    for (void*& Node : Nodes) Node = Pool->Take();
    for (void* Node : Nodes) Pool->Give(Node);
  }
}

// Parameters: whether the render thread runs, whether the engine asks for
// its render-side task every frame (that task and its completion event come
// from pools too).
class SteadyFrameTest : public FrameLoopTest, public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(SteadyFrameTest, ASteadyFrameMakesNoHeapAllocation) {
  const auto [WithRenderThread, WithRenderTask] = GetParam();
  RenderThreadRequested = WithRenderThread;
  TestRenderObject A("a");
  TestView View;
  TestViewClient Client;
  ShowTheEngine(View, Client);
  GetTestEngineSetup().Contexts = {{&A, true}};
  GetTestEngineSetup().WantsRenderTask = WithRenderTask;
  ASSERT_TRUE(StartUp(u""));
  Host.SetRecording(false);
  GetFrameEventLog().Enabled.store(false);
  FillTaskPools();
  RunFrames(50);  // warm the pools, caches and the scratch stack
  FlushRenderCommands();
  {
    CountingAllocator Counter(CountingAllocator::Threads::All);
    for (int32_t i = 0; i < 200; ++i) ApplicationObject.TickFrame();
    FlushRenderCommands();
    EXPECT_EQ(Counter.Allocations(), 0);
  }
  EXPECT_EQ(A.SecondPasses.load(), 250) << "the frames did their render-side work";
  EXPECT_EQ(View.Steps.load(), WithRenderTask ? 250 : 0);
  ApplicationObject.Shutdown();
}

INSTANTIATE_TEST_SUITE_P(InlineAndRenderThread, SteadyFrameTest, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& Info) {
                           return std::string(std::get<0>(Info.param) ? "RenderThread" : "Inline") +
                                  (std::get<1>(Info.param) ? "WithEngineRenderTask" : "");
                         });

TEST_F(FrameLoopTest, AContextTaskRunsItsRenderObjectOnce) {
  TestRenderObject A("a");
  const auto Handle = DeferredTask::Create<ContextSecondPassRenderTask>(nullptr, TaskThreadAny, &A);
  DeferredTask::DispatchWithPrerequisites(Handle.Node, nullptr, Handle.ThreadValue, true);
  GetTaskScheduler().ProcessThreadQueue(TaskThreadMain);
  EXPECT_EQ(A.SecondPasses.load(), 1);
  EXPECT_EQ(A.FirstPasses.load(), 0);
  GetTaskScheduler().ProcessThreadQueue(TaskThreadMain);
  EXPECT_EQ(A.SecondPasses.load(), 1);
  GetFrameEventLog().Take();
}

TEST_F(FrameLoopTest, WithoutARenderDelayTheEngineRequestedTaskDoesNotSleep) {
  TestView View;
  ASSERT_EQ(RenderDelaySetting.Get(), 0);
  const auto Started = std::chrono::steady_clock::now();
  for (int32_t i = 0; i < 100; ++i) FrameWaitCallback({&View, 0.25f});
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count(), 0.05);
  EXPECT_EQ(View.Steps.load(), 100);
  EXPECT_EQ(View.LastDelta, 0.25f);
  GetFrameEventLog().Take();
}

namespace {
// A resource that notes when it is destroyed, and on which thread.
struct NotedResource : SharedResource {
  ~NotedResource() override {
    Destroyed().store(true);
    DestroyedOn().store(GetCurrentThreadId());
  }
  static std::atomic<bool>& Destroyed() {
    static std::atomic<bool> Flag{false};
    return Flag;
  }
  static std::atomic<uint32_t>& DestroyedOn() {
    static std::atomic<uint32_t> Thread{0};
    return Thread;
  }
};
SharedResourceHandle* HandleToDrop = nullptr;
void DropHandleDuringTheFrame() {
  if (HandleToDrop) HandleToDrop->Release();
}
}  // namespace

class DeferredDestructionTest : public FrameLoopTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DeferredDestructionTest, AResourceReleasedDuringAFrameGoesWhenTheRenderSideEndsThatFrame) {
  RenderThreadRequested = GetParam();
  ASSERT_TRUE(StartUp(u""));
  NotedResource::Destroyed().store(false);
  SharedResourceHandle Handle(new NotedResource());
  HandleToDrop = &Handle;
  LateTickDelegates.AddFunction(&DropHandleDuringTheFrame);
  ApplicationObject.TickFrame();
  FlushRenderCommands();
  HandleToDrop = nullptr;
  EXPECT_TRUE(NotedResource::Destroyed().load());
  EXPECT_EQ(NotedResource::DestroyedOn().load() == MainThreadId.load(), !GetParam())
      << "destroyed on the render side";
  ApplicationObject.Shutdown();
}

INSTANTIATE_TEST_SUITE_P(InlineAndRenderThread, DeferredDestructionTest, ::testing::Bool(),
                         [](const auto& Info) { return Info.param ? "RenderThread" : "Inline"; });
