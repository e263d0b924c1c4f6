#pragma once
// Shared pieces of the launch tests: a fixture that gives each test a fresh
// application state, a scripted host, a silenced log and its own runtime
// directory for the instance mutex; and TestEngine, an engine class whose
// world contexts, view and render-side request the test sets up.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/startup/config.h"
#include "host/world/engine_object.h"
#include "host/world/world.h"
#include "launch/engine_frame_hooks.h"
#include "host/startup/host_steps.h"
#include "host/testing/host_steps_testing.h"
#include "host/testing/log_capture.h"
#include "launch/application.h"
#include "platform/thread.h"

// What the render side and the engine did, in order, with the thread each
// event ran on.
struct FrameEvent {
  std::string What;
  uint32_t Thread;
};
class FrameEventLog {
 public:
  // Off, nothing is kept (a test that counts allocations turns it off).
  std::atomic<bool> Enabled{true};
  // Takes a view, so that a literal costs nothing while the log is off.
  void Add(std::string_view What) {
    if (!Enabled.load()) return;
    std::lock_guard<std::mutex> Guard(Lock);
    Events.push_back({std::string(What), GetCurrentThreadId()});
  }
  std::vector<FrameEvent> Take() {
    std::lock_guard<std::mutex> Guard(Lock);
    return std::exchange(Events, {});
  }

 private:
  std::mutex Lock;
  std::vector<FrameEvent> Events;
};
FrameEventLog& GetFrameEventLog();

class TestRenderObject : public SceneRenderObject {
 public:
  explicit TestRenderObject(std::string Name) : Name(std::move(Name)) {}
  void RunFirstPass(GpuCommandList&, int32_t Flags) override {
    FirstPasses.fetch_add(1);
    if (GetFrameEventLog().Enabled.load()) GetFrameEventLog().Add(Name + ".first" + (Flags ? "!" : ""));
  }
  void RunSecondPass(GpuCommandList&, int32_t) override {
    SecondPasses.fetch_add(1);
    if (GetFrameEventLog().Enabled.load()) GetFrameEventLog().Add(Name + ".second");
  }
  std::string Name;
  std::atomic<int32_t> FirstPasses{0}, SecondPasses{0};
};

class TestView : public EngineView {
 public:
  bool IsReady() const override { return Ready; }
  void RunRenderSideStep(float DeltaSeconds) override {
    LastDelta = DeltaSeconds;
    Steps.fetch_add(1);
    GetFrameEventLog().Add("view.render-side");
  }
  int32_t GetPendingRecordCount() const override { return int32_t(Pending.size()); }
  void TakePendingRecords(EngineViewRecord* Out, int32_t Count) override {
    for (int32_t i = 0; i < Count; ++i) Out[i] = Pending[size_t(i)];
    Pending.clear();
  }
  void ReturnRecords(const EngineViewRecord* Records, int32_t Count) override {
    Returned.assign(Records, Records + Count);
  }
  bool Ready = true;
  std::atomic<int32_t> Steps{0};
  float LastDelta = -1.0f;
  std::vector<EngineViewRecord> Pending, Returned;
};

class TestViewClient : public EngineViewClient {
 public:
  EngineView* GetView() const override { return View; }
  EngineView* View = nullptr;
};

// TestEngine's world contexts: whether the context's world has a scene, the
// scene's render object and whether it lets the frame idle.
struct TestContext {
  SceneRenderObject* RenderObject = nullptr;
  bool MayIdle = true;
  bool HasScene = true;
};

struct TestEngineSetup {
  std::vector<TestContext> Contexts;
  EngineViewClient* ViewClient = nullptr;
  bool WantsRenderTask = false;
  // Called at the end of each engine tick, while the frame log is on.
  void (*OnTick)() = nullptr;
  // Limits Start sets (as the built-in engine does from its switches).
  uint64_t FrameLimit = 0;
  double TimeLimit = 0.0;
};
TestEngineSetup& GetTestEngineSetup();

class TestEngine : public EngineObject, public EngineFrameHooks {
  DECLARE_REFLECTED_CLASS(TestEngine, EngineObject)

 public:
  TestEngine() = default;
  TestEngine& operator=(const TestEngine&) = delete;
  void Initialize(Application* Owner) override;
  void Start() override;
  void BeginExit() override;
  void FinishExit() override;
  void Tick(float DeltaSeconds, bool Idle) override;
  bool WantsRenderTask() const override { return GetTestEngineSetup().WantsRenderTask; }
  void StageStep(int32_t Stage) override;
  EngineViewClient* GetViewClient() const override { return GetTestEngineSetup().ViewClient; }

  // Gives the scenes of the contexts the setup's render objects and idle
  // answers (Initialize makes the contexts).
  void ApplyContextSetup();

  // What the engine saw.
  static std::vector<std::pair<float, bool>>& Ticks();
  static std::vector<std::string>& Calls();

 private:
  Application* App = nullptr;
};

inline constexpr const char* TestEngineConfiguration = "[Launch]\nEngineClass=/Script/LaunchTests.TestEngine\n";

// A fresh application state per test (see the file comment).
class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes the configuration store and gives it Text as the engine file.
  void UseEngineConfiguration(const char* Text);
  // The three start-up phases as RunMain runs them; false when one failed.
  bool StartUp(const char16_t* CommandLine);
  void RunFrames(int32_t Count);

  ScriptedHostSteps Host;
  LogCapture Log;
  std::string RuntimeDirectory;
  std::string SavedRuntime;
  bool HadRuntime = false;
};
