// The start-up phases: order, seeds, the first-instance step, settings from
// the configuration and the command line, command mode, the engine class,
// module loading and unloading.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "host/startup/modules.h"
#include "host/text/names.h"
#include "host/startup/settings.h"
#include "host/tasks/task_scheduler.h"
#include "host/tasks/threads.h"
#include "host/render/render_programs.h"
#include "host/startup/startup_services.h"
#include "host/testing/fatal_error_recorder.h"
#include "host/testing/log_search.h"
#include "launch/builtin_engine.h"
#include "launch/command_object.h"
#include "launch/launch_declarations.h"
#include "launch/launch_services.h"
#include "launch/tests/launch_test_support.h"
#include "platform/utf_text.h"

namespace {

// A command that reports errors when asked to, and returns what it is told.
class ProbeCommandlet : public CommandObject {
  DECLARE_REFLECTED_CLASS(ProbeCommandlet, CommandObject)

 public:
  // With this flag the errors logged during the run count towards its result: a Run that returns 0
  // after logging an error ends the program with 1.
  ProbeCommandlet() { Flags = CommandFlagExamineMessages; }
  int32_t Run(const String& CommandText) override {
    // Kept so that a test can compare the text handed to the command with the whole command line.
    LastText() = CommandText.GetText();
    // Logged, from another thread: the run's log lines are examined.
    if (RaiseError()) std::thread([] { LogMessage(u"probe failed quietly", LogVerbosity::Error); }).join();
    if (RaiseWarning()) LogMessage(u"probe has a doubt", LogVerbosity::Warning);
    return Result();
  }
  // These values are static because start-up makes the command and the tests never hold that
  // object. They keep their value from case to case, so a test has to set the ones it depends on.
  static bool& RaiseError() {
    static bool Value = false;
    return Value;
  }
  static bool& RaiseWarning() {
    static bool Value = false;
    return Value;
  }
  static int32_t& Result() {
    static int32_t Value = 0;
    return Value;
  }
  static std::u16string& LastText() {
    static std::u16string Value;
    return Value;
  }
};
DEFINE_REFLECTED_CLASS(ProbeCommandlet, u"/Script/LaunchTests", 0)

// A command whose default object's flags each case sets; it counts its runs.
class FlagsCommandlet : public CommandObject {
  DECLARE_REFLECTED_CLASS(FlagsCommandlet, CommandObject)

 public:
  FlagsCommandlet() = default;
  int32_t Run(const String&) override {
    ++Runs();
    // A result other than 0 lets a test tell a command that ran from a start-up that ended without
    // running it.
    return 4;
  }
  static int32_t& Runs() {
    static int32_t Value = 0;
    return Value;
  }
};
DEFINE_REFLECTED_CLASS(FlagsCommandlet, u"/Script/LaunchTests", 0)

// Modules that note when they start and shut down.
std::vector<std::string>& ModuleEvents() {
  // The list lives as long as the program, so the test that compares it clears it first.
  static std::vector<std::string> Events;
  return Events;
}
class NotingModule : public ModuleInterface {
 public:
  explicit NotingModule(std::string Name) : Name(std::move(Name)) {}
  void Startup() override { ModuleEvents().push_back("start " + Name); }
  void Shutdown() override { ModuleEvents().push_back("stop " + Name); }
  std::string Name;
};
// The exit is requested from inside a loading phase with code 0. The module itself does not fail,
// so initialisation has to notice the request and not a failed phase.
class ExitRequestingModule : public ModuleInterface {
 public:
  void Startup() override { RequestExit(0); }
};

// A command class that exists only once initialisation has run (a module of
// phase 3 registers it).
class LateCommandlet : public CommandObject {
 public:
  LateCommandlet() = default;
};
class LateCommandModule : public ModuleInterface {
 public:
  void Startup() override {
    // The description is filled in by hand so that the class is registered when Startup runs. Its
    // name is the one that the command-line token Late leads to once the ending Commandlet is
    // added.
    ReflectedClassDescription Description;
    Description.Name = u"LateCommandlet";
    Description.Package = u"/Script/LaunchTests";
    Description.Parent = CommandObject::StaticClass();
    // The constructor below builds a LateCommandlet in memory it is handed, so size and alignment
    // have to be those of that same class.
    Description.Size = sizeof(LateCommandlet);
    Description.Alignment = alignof(LateCommandlet);
    Description.Constructor = [](void* Memory) -> ReflectedObject* { return new (Memory) LateCommandlet(); };
    RegisterReflectedClass(Description);
  }
};

// One object for each registration, so that the four addresses passed as registrants differ.
uint8_t PhaseARegistrant, PhaseBRegistrant, ExitRegistrant, LateRegistrant;
// The lambda is called on the spot, which gives four registrations for one constant; the constant
// takes the result of the last. Registering starts nothing: a test has to add the name to a phase
// loader first.
const int32_t PhaseModulesRegistered = [] {
  RegisterModule(&ExitRegistrant, u"TestExitRequester",
                 [](void*) -> ModuleInterface* { return new ExitRequestingModule(); });
  RegisterModule(&LateRegistrant, u"TestLateCommand",
                 [](void*) -> ModuleInterface* { return new LateCommandModule(); });
  RegisterModule(&PhaseARegistrant, u"TestPhaseThree",
                 [](void*) -> ModuleInterface* { return new NotingModule("TestPhaseThree"); });
  return RegisterModule(&PhaseBRegistrant, u"TestPhaseEight",
                        [](void*) -> ModuleInterface* { return new NotingModule("TestPhaseEight"); });
}();

// Gives each test the configuration that names the test engine. A test that resets the application
// state between cases and still wants that engine applies the configuration again.
class StartupPhasesTest : public LaunchTest {
 protected:
  void SetUp() override {
    LaunchTest::SetUp();
    UseEngineConfiguration(TestEngineConfiguration);
  }
};

}  // namespace

TEST_F(StartupPhasesTest, NamedStepsRunInTheirFixedOrder) {
  // Recording has to begin before RunMain, and the events are taken while this object is still
  // alive.
  TraceRecordingScope Recording;
  GetTestEngineSetup().FrameLimit = 1;
  ASSERT_EQ(RunMain(u""), 0);
  std::vector<std::u16string> Opened;
  for (const TraceEvent& Event : TakeTraceEvents()) {
    // Keeping the begin events alone gives the order in which steps were opened, whether or not
    // one step runs inside another.
    if (Event.Kind == TraceEventKind::NamedBegin) Opened.push_back(Event.StepName);
  }
  const std::u16string Expected[] = {u"PreInitialize",   u"ResolveProject",   u"CreateErrorReporter",
                                     u"DirectoryCheck",  u"LoadFirstModule",  u"CreateThreadPools",
                                     u"LaunchStartupSequence", u"LoadConfiguration", u"RenderingStartA",
                                     u"Initialize",      u"LoadPhase3",       u"RunLoadingPhases",
                                     u"PostInitialize",  u"CreateEngine",     u"StartClock",
                                     u"LoadPhase8",      u"EngineStart",      u"StartupComplete",
                                     u"Shutdown"};
  size_t At = 0;
  for (const std::u16string& Name : Expected) {
    // The search goes on from just behind the previous match, so other steps may stand between two
    // expected ones, but none of the expected ones may come early. A match at index 4, for
    // example, makes the next search start at 5.
    const auto Found = std::find(Opened.begin() + long(At), Opened.end(), Name);
    ASSERT_NE(Found, Opened.end()) << "missing or out of order: " << std::string(Name.begin(), Name.end());
    At = size_t(Found - Opened.begin()) + 1;
  }
  EXPECT_EQ(GetStartupStage(), 8);
  // The exact list also shows that the engine is started once and that both exit calls come after
  // the limits are cleared.
  EXPECT_EQ(TestEngine::Calls(), (std::vector<std::string>{"Initialize", "Start", "limits clear", "BeginExit",
                                                           "FinishExit"}));
}

TEST_F(StartupPhasesTest, FixedSeedSwitchesStartBothGeneratorsFromZero) {
  for (const char16_t* Switch : {u" -FixedSeed", u" -ZeroSeed"}) {
    std::vector<int32_t> Runs[2];
    // Two runs are made for each switch, with the state reset before each, so the second cannot
    // simply carry on with the first one's generators.
    for (auto& Run : Runs) {
      ResetApplicationState();
      ASSERT_EQ(ApplicationObject.PreInitialize(Switch), 0);
      EXPECT_EQ(FixedRandomSeeds, 1);
      // The order of the two loops matters to the checks below: values 0 to 3 come from the
      // run-time generator and 4 to 7 from the program's own, so index 4 is the first value of the
      // second generator.
      for (int i = 0; i < 4; ++i) Run.push_back(RunTimeRandom());
      for (int i = 0; i < 4; ++i) Run.push_back(ProgramRandom.Next());
      ApplicationObject.Shutdown();
    }
    EXPECT_EQ(Runs[0], Runs[1]);
    // Equal runs would also result from some other fixed seed. A generator seeded with 0 here
    // supplies the value that proves the seed is 0.
    RandomGenerator15 FromZero(0);
    EXPECT_EQ(Runs[0][0], FromZero.Next());
    EXPECT_EQ(Runs[0][4], Runs[0][0]) << "both generators start from 0";
  }
  ResetApplicationState();
  ASSERT_EQ(ApplicationObject.PreInitialize(u" -Deterministic"), 0);
  // This switch sets a flag of its own and leaves the fixed seeds off, so the comparison of two
  // runs above is not repeated for it.
  EXPECT_EQ(SeedSwitchFlag, 1);
  EXPECT_EQ(FixedRandomSeeds, 0);
  ApplicationObject.Shutdown();
}

// The first instance's step makes the rendering layer's mapped
// program-source directories that are missing; one behind a link is left
// alone.
TEST_F(StartupPhasesTest, OnlyTheFirstInstanceRunsTheFirstInstanceStep) {
  const std::filesystem::path Root = std::filesystem::path(RuntimeDirectory) / "sources";
  const std::filesystem::path Missing = Root / "missing" / "deeper";
  const std::filesystem::path Present = Root / "present";
  const std::filesystem::path Linked = Root / "linked";
  std::filesystem::create_directories(Present);
  // The link points to a directory that exists, so the step meets a mapped path that is already
  // usable through a link.
  std::filesystem::create_directory_symlink(Present, Linked);
  struct Case {
    uint8_t First;
    const char16_t* CommandLine;
    bool Runs;
  } Cases[] = {{1, u"", true}, {0, u"", false}, {1, u" -SkipFirstInstanceStep", false}};
  for (const Case& Each : Cases) {
    ResetApplicationState();
    // Steps recorded in an earlier case would otherwise satisfy the Ran checks of this one.
    Host.ClearRecordedSteps();
    ResetShaderDirectoryMap();
    // The first case creates this directory, so it has to go again before the next. Removing the
    // upper level means that the step has to create two levels, missing and deeper.
    std::filesystem::remove_all(Root / "missing");
    for (const std::filesystem::path& Directory : {Missing, Present, Linked}) {
      const String Text(WidenUtf8(Directory.string()).c_str());
      MapShaderDirectory(String(u"/").Append(Text).GetText(), Text);
    }
    // Set after the reset and before pre-initialisation, so that the case's value is the one in
    // force when the step is decided.
    IsFirstInstance = Each.First;
    ASSERT_EQ(ApplicationObject.PreInitialize(Each.CommandLine), 0);
    // The cast makes the failure message show 0 or 1, because a uint8_t is streamed as a
    // character.
    EXPECT_EQ(Host.Ran(u"FirstInstanceStep"), Each.Runs) << int(Each.First);
    // The directory on disk must agree with the recorded step: it exists exactly in the case where
    // the step ran.
    EXPECT_EQ(std::filesystem::is_directory(Missing), Each.Runs) << int(Each.First);
    EXPECT_TRUE(std::filesystem::is_symlink(Linked));
    // Nothing else differs: the steps around it ran either way.
    EXPECT_TRUE(Host.Ran(u"HostStartH"));
    EXPECT_TRUE(Host.Ran(u"PlatformObjectsReady"));
    ApplicationObject.Shutdown();
  }
  // The mapping is shared by the whole program, so the test's directories are taken out before
  // another test starts.
  ResetShaderDirectoryMap();
}

namespace {

// A host whose engine module lends a service object and whose world service
// and front end keep what they are handed.
class LendingHost : public ScriptedHostSteps {
 public:
  // The base call is made for its recording and its result is dropped; the caller gets the object
  // held in Lent. The two overrides below record in the same way and then keep their argument.
  SharedRef<HostServiceObject, RefMode::Plain> TakeModuleServiceObject(ModuleInterface* Module) override {
    ScriptedHostSteps::TakeModuleServiceObject(Module);
    return Lent;
  }
  void WorldServiceTakeModuleObject(const SharedRef<HostServiceObject, RefMode::Plain>& Object) override {
    ScriptedHostSteps::WorldServiceTakeModuleObject(Object);
    WorldService = Object;
  }
  void FrontEndTakeModuleObject(const SharedRef<HostServiceObject, RefMode::Plain>& Object) override {
    ScriptedHostSteps::FrontEndTakeModuleObject(Object);
    FrontEnd = Object;
  }
  HostStartupObject* CreateStartupObject() override {
    delete ScriptedHostSteps::CreateStartupObject();  // the default's recording, not its object
    // Made is a plain pointer for comparisons. The object goes to the caller, and this class does
    // not free it.
    return Made = new HostStartupObject();
  }
  // The host's own reference keeps the object alive after the start-up record lets go of its
  // reference, so the later pointer comparisons stay valid.
  SharedRef<HostServiceObject, RefMode::Plain> Lent{new HostServiceObject()};
  SharedRef<HostServiceObject, RefMode::Plain> WorldService, FrontEnd;
  HostStartupObject* Made = nullptr;
};

}  // namespace

TEST_F(StartupPhasesTest, TheEngineModulesServiceObjectAndTheStartupObjectReachTheRecordAndTheHost) {
  LendingHost Lending;
  // The front end has to say that it wants the object; the check after Initialize depends on this
  // answer.
  Lending.AnswerYes(u"FrontEndWantsModuleObject");
  ASSERT_EQ(ApplicationObject.PreInitialize(u""), 0);
  // A reference and not a copy, so that the checks after Initialize see the record as it was
  // changed.
  const StartupRecord& Record = ApplicationObject.Record;
  EXPECT_EQ(Lending.WorldService.Get(), Lending.Lent.Get()) << "the world service gets the module's object";
  EXPECT_EQ(Record.ModuleObject.Get(), Lending.Lent.Get()) << "the record keeps a reference of its own";
  // If no object had been made, the three comparisons below could succeed by comparing null with
  // null, so the test stops here.
  ASSERT_NE(Lending.Made, nullptr);
  EXPECT_EQ(StartupHostObject, Lending.Made);
  EXPECT_EQ(Record.KeptPointer, Lending.Made);
  EXPECT_EQ(StartupHostObjectCopy, Lending.Made);

  ASSERT_EQ(ApplicationObject.Initialize(u""), 0);
  EXPECT_EQ(Lending.FrontEnd.Get(), Lending.Lent.Get()) << "initialisation hands the record's object on";
  EXPECT_EQ(Record.ModuleObject.Get(), nullptr) << "released with the start-up record";
  // Initialisation clears the record's pointer, while the two globals keep theirs until Shutdown,
  // as the last checks of this test show.
  EXPECT_EQ(Record.KeptPointer, nullptr);

  ApplicationObject.Shutdown();
  EXPECT_EQ(StartupHostObjectCopy, nullptr);
  EXPECT_EQ(StartupHostObject, nullptr);
}

TEST_F(StartupPhasesTest, ACommandRunKeepsNoModuleObject) {
  LendingHost Lending;
  ASSERT_EQ(ApplicationObject.PreInitialize(u" -Run=Probe"), 0);
  // Without command mode the checks below would say nothing about a command run, so the test ends
  // here if the switch was not taken.
  ASSERT_EQ(IsCommandRun, 1);
  EXPECT_FALSE(Lending.Ran(u"HandModuleToWorldService"));
  EXPECT_EQ(ApplicationObject.Record.ModuleObject.Get(), nullptr);
  EXPECT_EQ(ApplicationObject.Record.KeptPointer, Lending.Made) << "the start-up object is kept in every run";
  ApplicationObject.Shutdown();
}

namespace {

// The stack size of a thread of the pool that serves PoolValue, as the
// platform reports it from inside a task run there.
size_t PoolThreadStackBytes(int32_t PoolValue) {
  // This serves as both result and signal: 0 means that the task has not finished. The task
  // captures it by reference, which is valid because the function does not return before the
  // store, the task's last use of it.
  std::atomic<size_t> Bytes{0};
  LaunchTaskOnThread(PoolValue | TaskThreadAny, [&Bytes] {
    pthread_attr_t Attributes;
    // Starting at 1 and not 0 makes the wait end even when the platform call fails. The function
    // then returns 1, which is below every size the caller accepts.
    size_t Size = 1;
    if (pthread_getattr_np(pthread_self(), &Attributes) == 0) {
      pthread_attr_getstacksize(&Attributes, &Size);
      pthread_attr_destroy(&Attributes);
    }
    Bytes.store(Size);
  });
  while (Bytes.load() == 0) std::this_thread::yield();
  return Bytes.load();
}

}  // namespace

TEST_F(StartupPhasesTest, ThreadPoolsExistAfterPreInitialisationAndGoAtShutdown) {
  ASSERT_EQ(ApplicationObject.PreInitialize(u""), 0);
  EXPECT_NE(WorkerThreadPool, nullptr);
  EXPECT_EQ(GetTaskScheduler().GetPoolThreadCount(TaskPoolHighPriority), 2);
  EXPECT_EQ(GetTaskScheduler().GetPoolThreadCount(TaskPoolBackground), 4);
  EXPECT_EQ(GetTaskScheduler().GetWorkerCount(), GetDefaultWorkerThreadCount());
  // 128 KiB for the default and the secondary pool, 96 KiB for the
  // background pool (sanitizer builds give every stack up to four times more).
  const struct {
    int32_t PoolValue;
    size_t StackBytes;
  } Pools[] = {{TaskThreadAny, 0x20000}, {TaskPoolHighPriority, 0x20000}, {TaskPoolBackground, 0x18000}};
  // The expected sizes are 0x20000, which is 131072 bytes, and 0x18000, which is 98304.
  for (const auto& Pool : Pools) {
    const size_t Bytes = PoolThreadStackBytes(Pool.PoolValue);
    EXPECT_GE(Bytes, Pool.StackBytes) << "pool " << Pool.PoolValue;
    // The upper bound matters as much as the lower. Four times 128 KiB is 512 KiB, still far below
    // the 8 MiB that Linux threads usually get, so a pool made without a stack size of its own
    // would fail here.
    EXPECT_LE(Bytes, Pool.StackBytes * 4) << "pool " << Pool.PoolValue;
  }
  ApplicationObject.Shutdown();
  // The scheduler can still be asked after Shutdown; it must then report no workers.
  EXPECT_EQ(GetTaskScheduler().GetWorkerCount(), 0);
  EXPECT_EQ(WorkerThreadPool, nullptr);
}

TEST_F(StartupPhasesTest, WithoutMultithreadingNoThreadPoolIsMade) {
  // The destructor turns multithreading on again even when an ASSERT leaves the test early.
  // Otherwise the tests that follow would run without thread pools.
  struct MultithreadingOff {
    MultithreadingOff() { SetPlatformMultithreadingForTests(false); }
    ~MultithreadingOff() { SetPlatformMultithreadingForTests(true); }
  } Off;
  TraceRecordingScope Recording;
  ASSERT_EQ(ApplicationObject.PreInitialize(u""), 0);
  for (ThreadPool* Pool : {WorkerThreadPool, SecondaryThreadPool, BackgroundThreadPool}) EXPECT_EQ(Pool, nullptr);
  for (const int32_t PoolValue : {TaskThreadAny, TaskPoolHighPriority, TaskPoolBackground}) {
    EXPECT_EQ(GetTaskScheduler().GetPoolThreadCount(PoolValue), 0);
  }
  // Null pools alone could also mean that pools were made and dropped again. The trace shows that
  // the steps that make them were not opened.
  for (const TraceEvent& Event : TakeTraceEvents()) {
    EXPECT_NE(Event.StepName, u"CreateThreadPools");
    EXPECT_NE(Event.StepName, u"CreateBackgroundPool");
  }
  ApplicationObject.Shutdown();
}

TEST_F(StartupPhasesTest, AnExitRequestedBeforeInitialisationMakesItReturnAtOnce) {
  ASSERT_EQ(ApplicationObject.PreInitialize(u""), 0);
  RequestExit(0);
  // Cleared after pre-initialisation and after the exit request, so whatever is recorded from here
  // on comes from Initialize.
  Host.ClearRecordedSteps();
  // A requested exit is not a failure, so the result is 0 and not 1.
  EXPECT_EQ(ApplicationObject.Initialize(u""), 0);
  EXPECT_TRUE(Host.Steps().empty()) << "no step of initialisation ran";
  ApplicationObject.Shutdown();
}

TEST_F(StartupPhasesTest, AnExitRequestedDuringInitialisationSkipsPostInitialisation) {
  // A module of loading phase 3 asks the application to end.
  GetModulePhaseLoader(0).AddModule(3, u"TestExitRequester");
  EXPECT_EQ(RunMain(u""), 0);
  // The loader keeps its list after the run; left in place, the entry would ask for an exit in a
  // later test too.
  GetModulePhaseLoader(0).Clear();
  EXPECT_TRUE(TestEngine::Calls().empty()) << "post-initialisation is skipped";
  EXPECT_TRUE(Host.Ran(u"LaunchServicesShutdown")) << "initialisation resets the launch services";
  EXPECT_EQ(FrameCounter, 0u);
  EXPECT_TRUE(Host.Ran(u"ShutdownFinalB"));
}

TEST_F(StartupPhasesTest, LimitsAreClearAfterPostInitialisation) {
  // StartUp leaves the application running, unlike RunMain, so the values can be read between
  // start-up and Shutdown.
  ASSERT_TRUE(StartUp(u""));
  EXPECT_EQ(ApplicationObject.FrameLimit, 0u);
  EXPECT_EQ(ApplicationObject.TimeLimit, 0.0);
  EXPECT_EQ(ApplicationObject.RunningTime, 0.0);
  EXPECT_EQ(IsRunning, 1);
  EXPECT_NE(std::find(TestEngine::Calls().begin(), TestEngine::Calls().end(), "limits clear"), TestEngine::Calls().end());
  ApplicationObject.Shutdown();
  EXPECT_EQ(IsRunning, 0);
  EXPECT_EQ(GetEngineObject(), nullptr);
}

TEST_F(StartupPhasesTest, AMissingEngineClassIsAFatalErrorNamingThePath) {
  UseEngineConfiguration("[Launch]\nEngineClass=/Script/Nowhere.NoSuchEngine\n");
  // The recorder has to exist before RunMain. The fatal error is then kept as a report, and the
  // run comes back with 1 for the test to examine.
  FatalErrorRecorder Recorder;
  EXPECT_EQ(RunMain(u""), 1);
  ASSERT_EQ(Recorder.Reports().size(), 1u);
  // The reported line number tells which of the fatal errors this is; the text check below ties it
  // to the configured path.
  EXPECT_EQ(Recorder.Reports()[0].Line, 3943);
  EXPECT_NE(Recorder.Reports()[0].Text.find(u"/Script/Nowhere.NoSuchEngine"), std::u16string::npos);
  EXPECT_EQ(FrameCounter, 0u);
}

TEST_F(StartupPhasesTest, TheBuiltInValuesHoldWhereTheFileIsSilent) {
  // A file without the key (and with malformed lines) leaves the built-in
  // engine class in force.
  delete ConfigurationObject;
  ConfigurationObject = new ConfigStore();
  // The text has three lines and the call must return 3, so Other=1 after the unclosed header is
  // counted as well.
  EXPECT_EQ(ConfigurationObject->LoadFromText(EngineConfigFileName, "this is not a key\n[Launch\nOther=1\n"), 3);
  EXPECT_EQ(RunMain(u" -FrameLimit=2"), 0);
  // A limit of 2 gives 4 frames, the limit plus two, in step with the next test, where 3 gives 5
  // and 1 gives 3.
  EXPECT_EQ(FrameCounter, 4u);
  EXPECT_TRUE(LogContains(Log, u"Ran 4 frames"));
}

TEST_F(StartupPhasesTest, TheCommandLineLimitsEndARunOfTheBaseEngineClass) {
  // The base class sets no limit of its own: the switches alone end the run.
  struct Case {
    const char16_t* CommandLine;
    uint64_t Frames;  // 0: any number (a time limit)
  } Cases[] = {
      {u" -FrameLimit=3", 5},  // exit is asked in the frame counted 4, which still runs
      {u" -TimeLimit=0.05", 0},
      {u" -FrameLimit=1 -TimeLimit=100", 3},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(NarrowToUtf8(Each.CommandLine));
    ResetApplicationState();
    // This has to follow the reset and replaces the fixture's configuration, whose engine is the
    // test engine.
    UseEngineConfiguration("[Launch]\nEngineClass=/Script/Engine.EngineObject\n");
    EXPECT_EQ(RunMain(Each.CommandLine), 0);
    // How many frames fit into a time limit depends on the machine, so that case checks the
    // running time. With both switches the frame limit is reached long before 100 seconds, which
    // gives 3 frames.
    if (Each.Frames) {
      EXPECT_EQ(FrameCounter, Each.Frames);
    } else {
      EXPECT_GT(ApplicationObject.RunningTime, 0.05);
    }
  }
}

TEST_F(StartupPhasesTest, ABadLimitSwitchIsAWarningAndTheDefaultHolds) {
  // The default holds when neither switch gives a usable value. A good time limit alone sets the
  // frame limit to 0, as the table shows for -TimeLimit=2.5.
  constexpr uint64_t Default = DefaultFrameLimit;
  struct Case {
    const char16_t* CommandLine;
    const char16_t* Warning;  // null: none
    uint64_t FrameLimit;
    // Tells apart two ways of having no frame limit: -FrameLimit=0 leaves this at 1 with a limit
    // of 0, while a time switch alone gives 0 for both.
    uint8_t FrameLimitEnabled;
    double TimeLimit;
  } Cases[] = {
      {u" -FrameLimit=abc", u"Ignoring -FrameLimit=abc: not a number", Default, 1, 0.0},
      {u" -FrameLimit=-3", u"Ignoring -FrameLimit=-3: a negative number of frames", Default, 1, 0.0},
      {u" -FrameLimit=5x", u"Ignoring -FrameLimit=5x: not a number", Default, 1, 0.0},
      {u" -FrameLimit=", u"Ignoring -FrameLimit=: not a number", Default, 1, 0.0},
      {u" -FrameLimit=nan", u"Ignoring -FrameLimit=nan: not a number", Default, 1, 0.0},
      {u" -FrameLimit=0x10", u"Ignoring -FrameLimit=0x10: not a number", Default, 1, 0.0},
      {u" -FrameLimit=+-1", u"Ignoring -FrameLimit=+-1: not a number", Default, 1, 0.0},
      // A fraction is no frame count: cutting it to 0 would mean no limit.
      {u" -FrameLimit=0.5", u"Ignoring -FrameLimit=0.5: not a whole number of frames", Default, 1, 0.0},
      {u" -FrameLimit=2.5", u"Ignoring -FrameLimit=2.5: not a whole number of frames", Default, 1, 0.0},
      {u" -FrameLimit=1e30", u"Ignoring -FrameLimit=1e30: more than the largest frame limit, 1000000000000000",
       Default, 1, 0.0},
      {u" -FrameLimit=1e99", u"Ignoring -FrameLimit=1e99: more than the largest frame limit", Default, 1, 0.0},
      {u" -TimeLimit=soon", u"Ignoring -TimeLimit=soon: not a number", Default, 1, 0.0},
      {u" -TimeLimit=-0.5", u"Ignoring -TimeLimit=-0.5: a negative time", Default, 1, 0.0},
      {u" -TimeLimit=inf", u"Ignoring -TimeLimit=inf: not a number", Default, 1, 0.0},
      {u" -TimeLimit=1e30", u"Ignoring -TimeLimit=1e30: more than the largest time limit", Default, 1, 0.0},
      // A bad frame count beside a good time: as if only the time were given.
      {u" -FrameLimit=many -TimeLimit=2.5", u"Ignoring -FrameLimit=many:", 0, 0, 2.5},
      {u" -FrameLimit=5", nullptr, 5, 1, 0.0},
      {u" -FrameLimit=1e3", nullptr, 1000, 1, 0.0},
      {u" -FrameLimit=0", nullptr, 0, 1, 0.0},  // 0: no frame limit
      {u" -TimeLimit=0", nullptr, 0, 0, 0.0},   // 0: no time limit
      {u" -TimeLimit=2.5", nullptr, 0, 0, 2.5},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(NarrowToUtf8(Each.CommandLine));
    ResetApplicationState();
    delete ConfigurationObject;
    ConfigurationObject = nullptr;  // the built-in engine
    // A capture for each case, so the warnings counted below cannot come from an earlier command
    // line.
    LogCapture Captured;
    ASSERT_TRUE(StartUp(Each.CommandLine));
    ASSERT_NE(dynamic_cast<HeadlessEngine*>(GetEngineObject()), nullptr);
    std::vector<std::u16string> Warnings;
    for (const LogCapture::Line& Line : Captured.Lines()) {
      // Start-up may log other warnings; those about an ignored switch are recognised by this
      // beginning.
      if (Line.Verbosity == LogVerbosity::Warning && Line.Text.find(u"Ignoring -") != std::u16string::npos) {
        Warnings.push_back(Line.Text);
      }
    }
    if (Each.Warning) {
      // Has to be an ASSERT, because the next line reads the first element.
      ASSERT_EQ(Warnings.size(), 1u);
      // A search and not an equality: the table may give just the beginning of a message, as it
      // does for -FrameLimit=many.
      EXPECT_NE(Warnings[0].find(Each.Warning), std::u16string::npos) << NarrowToUtf8(Warnings[0]);
    } else {
      EXPECT_TRUE(Warnings.empty());
    }
    EXPECT_EQ(ApplicationObject.FrameLimit, Each.FrameLimit);
    EXPECT_EQ(FrameLimitEnabled, Each.FrameLimitEnabled);
    // Exact comparison of doubles works here because 0.0 and 2.5 have exact binary forms.
    EXPECT_EQ(ApplicationObject.TimeLimit, Each.TimeLimit);
    // A run with no limit at all says so.
    EXPECT_EQ(LogContains(Captured, u"sets no frame or time limit"), Each.FrameLimit == 0 && Each.TimeLimit == 0.0);
    // StartUp has left the application running, so it is shut down before the next case resets the
    // state.
    ApplicationObject.Shutdown();
  }
}

TEST_F(StartupPhasesTest, AConfigurationThatCannotBeReadIsAWarningAndTheBuiltInValuesHold) {
  // Each case names, under a directory of its own, what -ConfigDir points at
  // and what stands where Engine.ini would be. A named pipe must not be
  // opened (the start would wait for a writer).
  enum class Entry { None, Directory, NamedPipe, Device, LinkLoop };
  struct Case {
    const char* What;
    const char* ConfigDir;  // below the test's directory
    // What is put in place of Engine.ini; None leaves even the directory uncreated.
    Entry EngineIni;
    const char16_t* Warning;
  } Cases[] = {
      {"missing directory", "nowhere", Entry::None, u"does not exist; the built-in configuration holds"},
      {"Engine.ini is a directory", "directory", Entry::Directory,
       u"Engine.ini\" is not a regular file and is not read; its settings keep their defaults"},
      {"Engine.ini is a named pipe", "pipe", Entry::NamedPipe,
       u"Engine.ini\" is not a regular file and is not read; its settings keep their defaults"},
      {"Engine.ini is a device", "device", Entry::Device,
       u"Engine.ini\" is not a regular file and is not read; its settings keep their defaults"},
      {"Engine.ini is a symbolic-link loop", "loop", Entry::LinkLoop,
       u"Engine.ini\" could not be read (Too many levels of symbolic links); its settings keep their defaults"},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.What);
    ResetApplicationState();
    // The fixture has already set a configuration. It is dropped so that start-up has to look for
    // the file itself.
    delete ConfigurationObject;
    ConfigurationObject = nullptr;
    const std::string Root = RuntimeDirectory + "/" + Each.ConfigDir;
    const std::string Ini = Root + "/Engine.ini";
    // In the case without an entry the root stays absent, and the warning is then about the
    // directory and not the file.
    if (Each.EngineIni != Entry::None) std::filesystem::create_directories(Root);
    switch (Each.EngineIni) {
      case Entry::None: break;
      case Entry::Directory: std::filesystem::create_directories(Ini); break;
      case Entry::NamedPipe: ASSERT_EQ(::mkfifo(Ini.c_str(), 0600), 0); break;
      // A link is enough to put a device there, since making a device node needs privileges.
      // Reading /dev/zero never reaches an end, so the kind of file has to be found out before any
      // reading.
      case Entry::Device: std::filesystem::create_symlink("/dev/zero", Ini); break;
      case Entry::LinkLoop:
        // A link may be made before its target exists. Engine.ini leads to Other.ini and that
        // leads back, so following either fails with the system's message about too many levels,
        // which the expected warning contains.
        std::filesystem::create_symlink(Root + "/Other.ini", Ini);
        std::filesystem::create_symlink(Ini, Root + "/Other.ini");
        break;
    }
    LogCapture Captured;
    // The frame limit keeps the run short once the built-in engine takes over, and gives the 4
    // frames checked below.
    const std::u16string CommandLine = u" -FrameLimit=2 -ConfigDir=" + WidenUtf8(Root);
    EXPECT_EQ(RunMain(CommandLine.c_str()), 0);
    bool Warned = false;
    for (const LogCapture::Line& Line : Captured.Lines()) {
      // Once true it stays true; other warnings may come before or after the expected one.
      Warned = Warned || (Line.Verbosity == LogVerbosity::Warning && Line.Text.find(Each.Warning) != std::u16string::npos);
    }
    EXPECT_TRUE(Warned);
    EXPECT_TRUE(LogContains(Captured, u"Ran 4 frames")) << "the built-in engine ran";
  }
}

TEST_F(StartupPhasesTest, CommandModeRunsTheCommandInsteadOfTheFrameLoop) {
  // A logged error turns a result of 0 into 1 but does not replace a failure code the command
  // gives itself: 0 becomes 1, and 7 stays 7.
  struct Case {
    bool RaiseError;
    bool RaiseWarning;
    int32_t Returns;
    int32_t Result;
  } Cases[] = {{false, false, 0, 0}, {true, false, 0, 1}, {true, false, 7, 7}, {false, false, 3, 3},
               {false, true, 0, 0}};  // a warning alone does not fail the command
  for (const Case& Each : Cases) {
    ResetApplicationState();
    UseEngineConfiguration(TestEngineConfiguration);
    ProbeCommandlet::RaiseError() = Each.RaiseError;
    ProbeCommandlet::RaiseWarning() = Each.RaiseWarning;
    ProbeCommandlet::Result() = Each.Returns;
    EXPECT_EQ(RunMain(u" -Run=Probe -Extra"), Each.Result) << Each.RaiseError << " " << Each.Returns;
    // The reporter is still there after RunMain; the test stops if it is not, because the next two
    // lines use it.
    ASSERT_NE(StartupErrorReporter, nullptr);
    // The error is logged on another thread, so a count of 1 also shows that messages are gathered
    // from beyond the thread that runs the command.
    EXPECT_EQ(StartupErrorReporter->GetErrors().size(), Each.RaiseError ? 1u : 0u);
    EXPECT_EQ(StartupErrorReporter->GetWarnings().size(), Each.RaiseWarning ? 1u : 0u);
    EXPECT_EQ(FrameCounter, 0u) << "no frame loop after a command";
    EXPECT_EQ(ProbeCommandlet::LastText(), u" -Run=Probe -Extra");
    EXPECT_TRUE(LogContains(Log, u"Command ProbeCommandlet returned"));
  }
}

TEST_F(StartupPhasesTest, TheCommandsFlagsDecideWhetherItRunsOrEndsStartUpAtOnce) {
  // The flags are set on the class's default object because the test has no access to the command
  // that start-up makes. This object outlasts the cases, so a flag stays set until it is written
  // again.
  auto* Default = static_cast<CommandObject*>(FlagsCommandlet::StaticClass()->GetDefaultObject());
  ASSERT_NE(Default, nullptr);
  struct Case {
    const char* What;
    uint32_t Flags;
    bool Runs;  // else start-up ends without running it
    int32_t Result;
    // The expected copies of the two run flags. They are copied even when the command is not run,
    // as the last case shows.
    uint8_t RunFlagA, RunFlagB;
    int32_t Attaches;  // console attachments besides the one for a console stdout
  } Cases[] = {
      {"plain", 0, true, 4, 0, 0, 1},
      {"both run flags", CommandFlagRunFlagA | CommandFlagRunFlagB, true, 4, 1, 1, 1},
      {"detached console", CommandFlagDetachedConsole, true, 4, 0, 0, 0},
      {"ends start-up", CommandFlagEndStartup, false, 0, 0, 0, 0},
      {"ends start-up, run flags still copied", CommandFlagEndStartup | CommandFlagRunFlagB, false, 0, 0, 1, 0},
  };
  // A run that went on to the frame loop would end after its first frames.
  GetTestEngineSetup().FrameLimit = 1;
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.What);
    ResetApplicationState();
    UseEngineConfiguration(TestEngineConfiguration);
    // The engine's call list grows from run to run; the exact comparison below needs this case's
    // calls alone.
    TestEngine::Calls().clear();
    Host.ClearRecordedSteps();
    Default->Flags = Each.Flags;
    FlagsCommandlet::Runs() = 0;
    LogCapture Captured;
    EXPECT_EQ(RunMain(u" -Run=Flags"), Each.Result);
    EXPECT_EQ(FlagsCommandlet::Runs(), Each.Runs ? 1 : 0);
    EXPECT_EQ(CommandRunFlagA, Each.RunFlagA);
    EXPECT_EQ(CommandRunFlagB, Each.RunFlagB);
    const std::vector<std::u16string> Steps = Host.Steps();
    // With StdoutIsConsole at 1 the plain case expects 2 attachments and the detached one 1; at 0
    // they expect 1 and 0. The test therefore holds in a terminal and with redirected output.
    EXPECT_EQ(std::count(Steps.begin(), Steps.end(), u"AttachConsole"), StdoutIsConsole + Each.Attaches);
    EXPECT_EQ(LogContains(Captured, u"The command ends start-up"), !Each.Runs);
    // Either way exit is requested, so no post-initialisation and no frame
    // loop follow: a command that ends start-up leaves no engine at all.
    EXPECT_TRUE(ExitRequested.load());
    // The exit is requested with 0 even when the command returned 4; the command's result reaches
    // the caller through RunMain.
    EXPECT_EQ(LastExitRequest, 0);
    EXPECT_EQ(FrameCounter, 0u);
    // A command that runs has an initialised engine that is never started, so Start is absent from
    // its list while both exit calls are there.
    const std::vector<std::string> EngineCalls =
        Each.Runs ? std::vector<std::string>{"Initialize", "BeginExit", "FinishExit"} : std::vector<std::string>{};
    EXPECT_EQ(TestEngine::Calls(), EngineCalls);
  }
  // The last case leaves the flag that ends start-up set. Without this line the next test's run of
  // the same command would give 0 and not 4.
  Default->Flags = 0;
}

TEST_F(StartupPhasesTest, AStartUpThatEndsEarlyClosesItsProgressAndDropsItsRecord) {
  struct Case {
    const char* What;
    const char16_t* Phase3Module;  // added to loading phase 3 (null: none)
    const char16_t* CommandLine;
    int32_t Result;
  } Cases[] = {
      {"a failing loading phase", u"NotRegisteredAnywhere", u"", 1},
      {"an exit requested during initialisation", u"TestExitRequester", u"", 0},
      {"a command run", nullptr, u" -Run=Flags", 4},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.What);
    ResetApplicationState();
    UseEngineConfiguration(TestEngineConfiguration);
    // Added after the reset and cleared after the run, so that the module of one case does not
    // load in the next.
    if (Each.Phase3Module) GetModulePhaseLoader(0).AddModule(3, Each.Phase3Module);
    EXPECT_EQ(RunMain(Each.CommandLine), Each.Result);
    GetModulePhaseLoader(0).Clear();
    // The feedback object outlives the run, which makes it possible to ask afterwards whether a
    // scope was left open.
    ASSERT_NE(StartupProgressFeedback, nullptr);
    EXPECT_EQ(StartupProgressFeedback->GetOpenScopeCount(), 0) << "the start-up scope was ended";
    // The record must be emptied on an early end too, whichever of the three ways the start-up
    // stopped.
    EXPECT_EQ(ApplicationObject.Record.Progress, nullptr);
    EXPECT_EQ(ApplicationObject.Record.CommandLineCopy, nullptr);
    EXPECT_EQ(FrameCounter, 0u);
  }
}

TEST_F(StartupPhasesTest, AnUnknownCommandEndsStartUpWithOne) {
  EXPECT_EQ(RunMain(u" -Run=Nonexistent"), 1);
  // The message shows the name that was looked up: the switch's value with Commandlet added.
  EXPECT_TRUE(LogContains(Log, u"Unknown command NonexistentCommandlet"));
  EXPECT_EQ(FrameCounter, 0u);
}

TEST_F(StartupPhasesTest, OnlyTheCommandFormsRunACommand) {
  struct Case {
    const char* What;
    const char16_t* CommandLine;
    bool Runs;
    // Set for the first case alone: there the first token is not taken as a command, yet a command
    // class goes by that name.
    bool ToldTheCommandForm;  // the fatal error that names -Run=Probe
  } Cases[] = {
      {"a bare first token naming a command class", u"Probe -X", false, true},
      {"a bare token after a switch", u" -X Probe", false, false},
      {"a bare token in the run form", u"Run=Probe -X", false, false},
      {"the class name first", u"ProbeCommandlet -X", true, false},
      {"the class name after a switch", u" -X ProbeCommandlet", true, false},
      {"the class name in the run form", u"Run=ProbeCommandlet", true, false},
      {"the run switch", u" -Run=Probe", true, false},
      {"the run switch with the class name", u" -run=probecommandlet", true, false},
      {"the run switch after a plain first token", u"Map01 -Run=Probe", true, false},
  };
  // A run that goes on to the frame loop ends after its first frames.
  GetTestEngineSetup().FrameLimit = 1;
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.What);
    ResetApplicationState();
    UseEngineConfiguration(TestEngineConfiguration);
    ProbeCommandlet::RaiseError() = false;
    ProbeCommandlet::RaiseWarning() = false;
    // A value that a run without a command does not return, so the result alone tells the two
    // kinds of run apart.
    ProbeCommandlet::Result() = 5;
    // An empty text after the run then means that the command was not started in this case.
    ProbeCommandlet::LastText().clear();
    FatalErrorRecorder Recorder;
    // In the case with the fatal error the recorder takes the report and the run goes on as an
    // ordinary one, so 0 is expected there and frames are counted.
    EXPECT_EQ(RunMain(Each.CommandLine), Each.Runs ? 5 : 0);
    EXPECT_EQ(ProbeCommandlet::LastText(), Each.Runs ? std::u16string(Each.CommandLine) : std::u16string());
    // The field has the opposite sense to the table: it is 0 when a command was run.
    EXPECT_EQ(ApplicationObject.Record.NoCommand, Each.Runs ? 0 : 1);
    EXPECT_EQ(FrameCounter == 0, Each.Runs) << "a command run has no frame loop";
    const std::vector<FatalErrorRecorder::Record> Reports = Recorder.Reports();
    EXPECT_EQ(Reports.size(), Each.ToldTheCommandForm ? 1u : 0u);
    // The count check above does not stop the test, so the list is tested again before its first
    // element is read.
    if (Each.ToldTheCommandForm && !Reports.empty()) {
      EXPECT_EQ(Reports[0].Line, 3502);
      EXPECT_NE(Reports[0].Text.find(u"-Run=Probe"), std::u16string::npos);
    }
  }
}

TEST_F(StartupPhasesTest, AFirstTokenNamingACommandOnlyKnownLaterIsAFatalError) {
  FatalErrorRecorder Recorder;
  // The module registers the class in phase 3, so during pre-initialisation the token Late does
  // not yet name a command. The report must still come, from the same line as in the test above.
  GetModulePhaseLoader(0).AddModule(3, u"TestLateCommand");
  GetTestEngineSetup().FrameLimit = 1;
  RunMain(u"Late");
  GetModulePhaseLoader(0).Clear();
  ASSERT_EQ(Recorder.Reports().size(), 1u);
  EXPECT_EQ(Recorder.Reports()[0].Line, 3502);
  // The token is Late, so finding the longer name shows that the ending was added before the later
  // lookup.
  EXPECT_NE(Recorder.Reports()[0].Text.find(u"LateCommandlet"), std::u16string::npos);
}

TEST_F(StartupPhasesTest, LogLineModeComesFromTheConfigurationThenTheCommandLine) {
  struct Write {
    int32_t Mode;
    uint32_t SetBy;
    // The defaulted comparison checks both fields, which lets whole lists of writes be compared at
    // once.
    bool operator==(const Write&) const = default;
  };
  struct Case {
    const char* Configured;  // null: no key
    const char16_t* Switches;
    // The writes in the order they happen, configuration before command line. A write that leaves
    // the value unchanged counts as well: Timecode with its switch gives 4 twice, and true writes
    // 1 over a default of 1.
    std::vector<Write> Writes;
  } Cases[] = {
      {"Timecode", u" -LogTimecode", {{4, SetByConfiguration}, {4, SetByCommandLine}}},
      {"Local", u"", {{3, SetByConfiguration}}},
      {"None", u"", {{0, SetByConfiguration}}},
      {"true", u"", {{1, SetByConfiguration}}},
      {"false", u"", {}},  // a boolean that reads as false changes nothing
      {"Purple", u"", {}},  // neither a word nor a boolean: nothing written
      {nullptr, u" -LogTimesSinceStart -NoLogTimes", {{0, SetByCommandLine}}},  // first in the switch order wins
      {nullptr, u" -LocalLogTimes -Other", {{3, SetByCommandLine}}},
      {"Utc", u" -NoLogTimes", {{1, SetByConfiguration}, {0, SetByCommandLine}}},
  };
  int32_t Number = 0;
  for (const Case& Each : Cases) {
    // Each case registers a setting of its own, test.LogLineModeA, then B and so on, so no value
    // or origin is carried over from the case before.
    const std::u16string Name = u"test.LogLineMode" + std::u16string(1, char16_t(u'A' + Number++));
    SettingEntry* Entry = GetSettingsRegistry().RegisterInt32Setting(Name.c_str(), 1, u"", 0);
    std::vector<Write> Seen;
    // The callback holds a reference to Seen, so the setting has to be unregistered before Seen
    // goes out of scope at the end of the loop body.
    Entry->SetCallback(SettingEntryCallback::CreateLambda(
        [&Seen](SettingEntry& Written) { Seen.push_back({Written.GetInt(), Written.GetSetBy()}); }));
    delete ConfigurationObject;
    ConfigurationObject = new ConfigStore();
    if (Each.Configured) {
      ConfigurationObject->LoadFromText(EngineConfigFileName, std::string("[Launch]\nLogLineMode=") + Each.Configured);
    }
    CommandLineStore::Set(Each.Switches);
    // Called directly on the case's own setting, so no start-up is needed and the program's real
    // setting is not written.
    ApplyLogLineModeSetting(*Entry);
    EXPECT_EQ(Seen, Each.Writes) << (Each.Configured ? Each.Configured : "-");
    GetSettingsRegistry().Unregister(Entry, true);
  }
}

TEST_F(StartupPhasesTest, TheChangeHandlerKeepsTheConsoleLineModeInRange) {
  SettingEntry* Entry = LogLineMode.GetEntry();
  ASSERT_NE(Entry, nullptr);
  // The setting belongs to the whole program, so its value is kept here and written back at the
  // end of the test.
  const int32_t Before = LogLineMode.Get();
  // The modes 2, 4 and 1 are taken over as they are, while 9 and -1 lie outside the range and give
  // 0.
  for (const auto& [Mode, Current] : std::vector<std::pair<int32_t, int32_t>>{{2, 2}, {4, 4}, {9, 0}, {-1, 0}, {1, 1}}) {
    // The value goes straight into the setting's storage, and the handler is then called by hand.
    StoreSettingValue(Entry->GetInt32Pointer(), Mode);
    SyncLogLineSettings();
    EXPECT_EQ(LogLineModeCurrent, Current) << Mode;
  }
  StoreSettingValue(Entry->GetInt32Pointer(), Before);
  SyncLogLineSettings();
}

TEST_F(StartupPhasesTest, ModulesLoadInPhaseOrderAndUnloadLastFirst) {
  ModuleEvents().clear();
  // The two modules go into different loaders, so the order checked below has to hold across
  // loaders and not just within one.
  GetModulePhaseLoader(0).AddModule(3, u"TestPhaseThree");
  GetModulePhaseLoader(1).AddModule(8, u"TestPhaseEight");
  GetTestEngineSetup().FrameLimit = 1;
  ASSERT_TRUE(StartUp(u""));
  std::vector<std::u16string> Names;
  for (const String& Name : GetModuleRegistry().GetLoadedModuleNames()) Names.emplace_back(Name.GetText());
  // Gives the index of a name, or the size of the list if the name is not there. The event list at
  // the end makes sure that both test modules were really started.
  const auto Position = [&Names](const char16_t* Name) {
    return std::find(Names.begin(), Names.end(), std::u16string(Name)) - Names.begin();
  };
  // Reading the first or last element of an empty vector is undefined, so the test stops here if
  // no module was loaded.
  ASSERT_FALSE(Names.empty());
  EXPECT_EQ(Names.front(), HostModuleNames::Core) << "the first module of pre-initialisation";
  EXPECT_LT(Position(HostModuleNames::Input), Position(u"TestPhaseThree")) << "pre-initialisation before phase 3";
  EXPECT_LT(Position(u"TestPhaseThree"), Position(u"TestPhaseEight"));
  EXPECT_EQ(Names.back(), u"Launch") << "post-initialisation loads the launch module last";
  ApplicationObject.Shutdown();
  GetModulePhaseLoader(0).Clear();
  GetModulePhaseLoader(1).Clear();
  // The stops mirror the starts: the module started last is shut down first, while the one it may
  // depend on is still there.
  EXPECT_EQ(ModuleEvents(), (std::vector<std::string>{"start TestPhaseThree", "start TestPhaseEight",
                                                      "stop TestPhaseEight", "stop TestPhaseThree"}));
  EXPECT_TRUE(GetModuleRegistry().GetLoadedModuleNames().IsEmpty());
}

TEST_F(StartupPhasesTest, AFailingLoadingPhaseEndsInitialisationWithOne) {
  // Adding the name straight to the loader makes the phase fail. An unknown name from the
  // configuration or the command line is left off the lists and just warns.
  GetModulePhaseLoader(1).AddModule(5, u"NotRegisteredAnywhere");
  EXPECT_EQ(RunMain(u""), 1);
  GetModulePhaseLoader(1).Clear();
  EXPECT_TRUE(TestEngine::Calls().empty());
}

TEST_F(StartupPhasesTest, ShutdownOfTheLaunchServicesCanRunTwice) {
  // The test fills both pointers itself, so that the first shutdown has objects to deal with.
  FirstServiceObject = new LaunchServiceRegistry();
  SecondServiceObject = new LaunchServiceRegistry();
  ShutdownLaunchServices();
  EXPECT_EQ(FirstServiceObject, nullptr);
  EXPECT_EQ(SecondServiceObject, nullptr);
  EXPECT_TRUE(Host.Ran(u"FirstServiceObjectShutdown"));
  // Forgets the steps of the first call, so the checks below speak of the second call alone.
  Host.ClearRecordedSteps();
  ShutdownLaunchServices();
  EXPECT_FALSE(Host.Ran(u"FirstServiceObjectShutdown")) << "already gone: skipped";
  // Just the step for the absent object is skipped; the general shutdown step runs again.
  EXPECT_TRUE(Host.Ran(u"LaunchServicesShutdown"));
}

TEST_F(StartupPhasesTest, ABannerLongerThanItsBufferIsCut) {
  EXPECT_TRUE(SetStartupBanner(String(u"short")));
  EXPECT_EQ(std::u16string(StartupBanner), u"short");
  // Forty characters more than the whole buffer. What remains is capacity minus one, because the
  // last place is needed for the terminating zero.
  const std::u16string Long(StartupBannerCapacity + 40, u'b');
  EXPECT_FALSE(SetStartupBanner(String(Long.c_str())));
  EXPECT_EQ(std::u16string(StartupBanner), Long.substr(0, StartupBannerCapacity - 1));
  // The longest text that still fits: one character more would take the terminator's place, so
  // this marks the boundary between true and false.
  const std::u16string Exact(StartupBannerCapacity - 1, u'e');
  EXPECT_TRUE(SetStartupBanner(String(Exact.c_str())));
  EXPECT_EQ(std::u16string(StartupBanner), Exact);
}

TEST_F(StartupPhasesTest, TheLaunchModulesDeclarationsExistBeforeMain) {
  // No start-up is run in this test, so whatever it finds was put there by static initialisation
  // or the fixture.
  EXPECT_EQ(LaunchModuleText.GetLength(), 32);
  struct Case {
    const char16_t* Name;
    int32_t Default;
  } Settings[] = {{u"launch.RenderDelay", 0}, {u"launch.ViewRecords", 0}, {u"launch.LogCategories", 1},
                  {u"launch.LogLineMode", 1}, {u"launch.IdleFrames", 0}};
  for (const Case& Each : Settings) {
    SettingEntry* Entry = GetSettingsRegistry().FindByName(Each.Name);
    // The message shows the first eight characters of the name, launch.R for example, so a name
    // added to the table has to be at least that long.
    ASSERT_NE(Entry, nullptr) << std::string(Each.Name, Each.Name + 8);
    EXPECT_EQ(Entry->GetFlags(), 0u);
    EXPECT_EQ(Entry->GetInt(), Each.Default) << std::string(Each.Name, Each.Name + 8);
  }
  EXPECT_TRUE(GetSettingsRegistry().FindByName(u"launch.IdleFrames")->IsBound());
  EXPECT_EQ(GetSettingsRegistry().FindByName(u"launch.RenderDelayScale")->GetKind(), SettingKind::Float);
  EXPECT_TRUE(GetModuleRegistry().IsAvailable(LaunchModuleName));
  SettingEntry* Command = GetSettingsRegistry().FindByName(LaunchCommandName);
  // Stops the test before the command is executed through this pointer below.
  ASSERT_NE(Command, nullptr);
  EXPECT_EQ(LaunchCommand.Name.GetLength(), 49);
  EXPECT_EQ(LaunchCommand.Thread.Kind, 1024);
  EXPECT_EQ(LaunchCommand.Thread.Alternative, 512);
  EXPECT_TRUE(Command->Execute(SettingCommandArgs()));
  // The text searched for ends at 0x, so the mask's value is left open and the test depends only
  // on the task having run and logged its line.
  EXPECT_TRUE(LogContains(Log, u"The engine-requested render task runs with thread mask 0x"));
}
