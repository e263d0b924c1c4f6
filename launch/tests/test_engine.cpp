/*
 * Drives the application through startup, frames and shutdown inside a test process, with an
 * engine that records the calls made on it. SetUp resets the shared setup and the records; after
 * that a test can fill the setup, call StartUp, run frames and read back the calls, ticks and
 * events. These stores are function-local statics, so they outlive the engine object and would
 * carry over into the next test without that reset. TearDown shuts the application down before it
 * deletes the configuration and removes the runtime directory.
 */
#include <unistd.h>

#include "core/diagnostics.h"
#include "host/startup/modules.h"
#include "host/render/render_frame.h"
#include "host/tasks/render_handoff.h"
#include "launch/tests/launch_test_support.h"

DEFINE_REFLECTED_CLASS(TestEngine, u"/Script/LaunchTests", 0)

FrameEventLog& GetFrameEventLog() {
  static FrameEventLog Log;
  return Log;
}

TestEngineSetup& GetTestEngineSetup() {
  static TestEngineSetup Setup;
  return Setup;
}

std::vector<std::pair<float, bool>>& TestEngine::Ticks() {
  static std::vector<std::pair<float, bool>> List;
  return List;
}

std::vector<std::string>& TestEngine::Calls() {
  static std::vector<std::string> List;
  return List;
}

void TestEngine::Initialize(Application* Owner) {
  Super::Initialize(Owner);
  App = Owner;
  Calls().push_back("Initialize");
  // Contexts are created in setup order before ApplyContextSetup runs, since that method pairs
  // them with the entries by index.
  for (const TestContext& Context : GetTestEngineSetup().Contexts) CreateWorldContext(WorldTypeGame, Context.HasScene);
  ApplyContextSetup();
}

void TestEngine::Start() {
  Super::Start();
  Calls().push_back("Start");
  // Recorded before the setup's own limits are written below, so the entry shows what the
  // application held after the base Start.
  Calls().push_back(App && App->FrameLimit == 0 && App->TimeLimit == 0.0 ? "limits clear" : "limits set");
  // A frame limit of 0 leaves the application's value and the enabling flag alone, while the time
  // limit is written in either case.
  if (GetTestEngineSetup().FrameLimit) {
    App->FrameLimit = GetTestEngineSetup().FrameLimit;
    FrameLimitEnabled = 1;
  }
  App->TimeLimit = GetTestEngineSetup().TimeLimit;
}

void TestEngine::BeginExit() {
  Super::BeginExit();
  Calls().push_back("BeginExit");
}

void TestEngine::FinishExit() {
  Super::FinishExit();
  Calls().push_back("FinishExit");
}

void TestEngine::Tick(float DeltaSeconds, bool Idle) {
  Super::Tick(DeltaSeconds, Idle);
  // With the log disabled a frame is neither recorded nor passed to OnTick. With it enabled,
  // OnTick runs last and can already see its own tick in the list.
  if (!GetFrameEventLog().Enabled.load()) return;
  Ticks().emplace_back(DeltaSeconds, Idle);
  GetFrameEventLog().Add("engine.tick");
  if (GetTestEngineSetup().OnTick) GetTestEngineSetup().OnTick();
}

void TestEngine::StageStep(int32_t Stage) {
  EngineFrameHooks::StageStep(Stage);
  GetFrameEventLog().Add(Stage == 0 ? "engine.stage0" : Stage == 3 ? "engine.stage3" : "engine.stage");
}

void TestEngine::ApplyContextSetup() {
  const auto& Setup = GetTestEngineSetup().Contexts;
  // Stops at the shorter list: with 3 contexts and 2 entries the third context keeps its values. A
  // context without a scene is skipped but still uses up its index.
  for (int32_t i = 0; i < GetWorldContexts().GetCount() && size_t(i) < Setup.size(); ++i) {
    if (Scene* ContextScene = GetWorldContexts()[i]->GetScene()) {
      ContextScene->SetRenderObject(Setup[size_t(i)].RenderObject);
      ContextScene->SetMayIdle(Setup[size_t(i)].MayIdle);
    }
  }
}

void LaunchTest::SetUp() {
  ResetApplicationState();
  GetTestEngineSetup() = TestEngineSetup();
  TestEngine::Ticks().clear();
  TestEngine::Calls().clear();
  GetFrameEventLog().Take();
  GetFrameEventLog().Enabled.store(true);
  RenderThreadRequested = false;
  // A runtime directory of the test's own, so the instance mutex never meets
  // a real instance of the program.
  char Template[] = "/tmp/launch_test_XXXXXX";
  // mkdtemp replaces the X characters in place, so the template has to be a writable array.
  RuntimeDirectory = mkdtemp(Template);
  const char* Previous = getenv("XDG_RUNTIME_DIR");
  HadRuntime = Previous != nullptr;
  // Copied before setenv runs, because changing the environment can invalidate the pointer from
  // getenv.
  if (Previous) SavedRuntime = Previous;
  setenv("XDG_RUNTIME_DIR", RuntimeDirectory.c_str(), 1);
}

void LaunchTest::TearDown() {
  if (GetEngineObject() || IsRunning) ApplicationObject.Shutdown();
  if (UseRenderThread.load()) StopRenderThread();
  delete ConfigurationObject;
  ConfigurationObject = nullptr;
  ResetApplicationState();
  RenderThreadRequested = false;
  std::filesystem::remove_all(RuntimeDirectory);
  if (HadRuntime) {
    setenv("XDG_RUNTIME_DIR", SavedRuntime.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
}

void LaunchTest::UseEngineConfiguration(const char* Text) {
  if (!ConfigurationObject) ConfigurationObject = new ConfigStore();
  ConfigurationObject->LoadFromText(EngineConfigFileName, Text);
}

// A stage runs only if the one before it returned 0. Failure in either of the first two abandons
// the startup record; a nonzero PostInitialize only makes the result false.
bool LaunchTest::StartUp(const char16_t* CommandLine) {
  Application& App = ApplicationObject;
  int32_t Result = App.PreInitialize(CommandLine);
  if (Result == 0) Result = App.Initialize(CommandLine);
  if (Result != 0) {
    Application::AbandonStartup(App.Record);
    return false;
  }
  return App.PostInitialize() == 0;
}

void LaunchTest::RunFrames(int32_t Count) {
  // The exit flag is tested before a frame, not during it: a request raised in frame 2 of 5 lets
  // that frame finish and prevents the third.
  for (int32_t i = 0; i < Count && !ExitRequested.load(); ++i) ApplicationObject.TickFrame();
}
