// The scene in the assembled program, in process: the program's own
// start-up with every module, a configuration that names the scene's engine
// class and the platform service, the render thread on; frames of the real
// frame loop; then the program's shutdown. The run is made once and every
// subject's checks read what it recorded (one case: each run of the scene
// costs a process start-up of the whole program).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/objects/field_declarations.h"
#include "host/objects/objects.h"
#include "host/objects/script_delegate.h"
#include "host/startup/modules.h"
#include "host/tasks/render_handoff.h"
#include "host/tasks/task_scheduler.h"
#include "host/testing/counting_allocator.h"
#include "host/testing/log_capture.h"
#include "host/world/players.h"
#include "host/world/world.h"
#include "launch/application.h"
#include "launch/startup_modules.h"
#include "online/actions/factory_actions.h"
#include "online/platform/platform_service.h"
#include "online/sdk/online_sdk_controller.h"
#include "platform/utf_text.h"
#include "scene/scene_engine.h"

namespace {

// Frames: enough for the online action to complete and every content to
// reach its steady state, then two blocks whose allocations are compared. A
// block is one turn of the contents' cycles (the geometry sequence's second,
// two of the tile map's 32 frames), so both do the same work.
constexpr int32_t WarmFrames = 64;
constexpr int32_t BlockFrames = 64;

struct SceneRun {
  int32_t StartResult = -1;
  bool EngineIsScene = false;
  SceneStepTally Tallies[SceneStepCount];
  uint64_t Frames = 0;
  int64_t FirstBlockAllocations = -1;  // every thread's
  int64_t SecondBlockAllocations = -1;
  std::vector<std::string> Warnings;
  // The action without its interface.
  bool WarnedOfMissingInterface = false;
  int32_t FailuresAtOnce = -1;
  int32_t FailuresAfterFrame = -1;
  // After shutdown.
  std::vector<std::string> StillLoaded;
  bool ServiceGone = false;
  bool SdkSidesDown = false;
  bool RenderThreadOff = false;
  bool ExitedEarly = false;
};
SceneRun Recorded;

// Hears the failure of the action without its interface.
class SceneWarningListener : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(SceneWarningListener, ReflectedObject)

 public:
  SceneWarningListener() = default;
  void OnListFailure(OnlineUserEntriesPayload& Payload) {
    (void)Payload;
    ++Failures;
  }
  int32_t Failures = 0;
};

std::string Narrow(const std::u16string& Text) { return NarrowToUtf8(Text); }

PlayerObject* FindScenePlayer(World* Scene) {
  DynArray<ReflectedObject*> Found;
  CollectObjectsWithOuter(Scene, Found, false);
  for (ReflectedObject* Object : Found)
    if (PlayerObject* Player = CastObject<PlayerObject>(Object)) return Player;
  return nullptr;
}

// The warning path of an online action: the user-list interface is one
// the platform service does not answer, so the factory-made read warns and
// fails at once (its failure broadcast queued for the main thread).
void RunActionWithoutInterface(Application& App, SceneEngine& Engine) {
  PlayerObject* Player = FindScenePlayer(Engine.GetScene());
  if (!Player) return;
  auto* Listener = ConstructObject<SceneWarningListener>(GetDefaultObjectOwner());
  LogCapture Log;
  OnlineUserListAction* Action = OnlineUserListAction::CreateRead(Player);
  if (Action) {
    ScriptMulticastDelegate::AddUnique(Action->OnFailure, Listener, InternedName(u"OnListFailure"));
  }
  Recorded.FailuresAtOnce = Listener->Failures;
  App.TickFrame();
  Recorded.FailuresAfterFrame = Listener->Failures;
  for (const LogCapture::Line& Line : Log.Lines()) {
    Recorded.WarnedOfMissingInterface =
        Recorded.WarnedOfMissingInterface || (Line.Verbosity == int32_t(LogVerbosity::Warning) &&
                                              Line.Text.find(u"OnlineUserListAction") != std::u16string::npos);
  }
  if (Action) Action->MarkForDisposal();
  Listener->MarkForDisposal();
}

void RunScene() {
  const std::filesystem::path Directory =
      std::filesystem::temp_directory_path() / ("scene_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(Directory);
  {
    std::ofstream Ini(Directory / "Engine.ini");
    Ini << "[Launch]\nEngineClass=/Script/SceneTesting.SceneEngine\n[OnlineBaseLayer]\nServiceModules=(Platform, OnlinePlatformModule)\n";
  }
  const std::u16string CommandLine =
      u"-FrameLimit=100000 -RenderThread -ConfigDir=" + WidenUtf8(Directory.string());
  SetStartsEveryModule(true);
  Application& App = ApplicationObject;
  {
    LogCapture Log(LogCapture::Console::Keep);
    Recorded.StartResult = App.PreInitialize(CommandLine.c_str());
    if (Recorded.StartResult == 0) Recorded.StartResult = App.Initialize(CommandLine.c_str());
    if (Recorded.StartResult == 0) Recorded.StartResult = App.PostInitialize();
    SceneEngine* Engine = SceneEngine::GetRunning();
    Recorded.EngineIsScene = Engine != nullptr;
    if (Recorded.StartResult == 0 && Engine) {
      for (int32_t i = 0; i < WarmFrames; ++i) App.TickFrame();
      for (int32_t Block = 0; Block < 2; ++Block) {
        CountingAllocator Every(CountingAllocator::Threads::All);
        for (int32_t i = 0; i < BlockFrames; ++i) App.TickFrame();
        (Block == 0 ? Recorded.FirstBlockAllocations : Recorded.SecondBlockAllocations) = Every.Allocations();
      }
      for (int32_t Step = 0; Step < SceneStepCount; ++Step) Recorded.Tallies[Step] = Engine->GetTally(SceneStep(Step));
      Recorded.Frames = Engine->GetFrame();
      Recorded.ExitedEarly = ExitRequested.load();
    }
    for (const LogCapture::Line& Line : Log.Lines())
      if (Line.Verbosity <= int32_t(LogVerbosity::Warning)) Recorded.Warnings.push_back(Narrow(Line.Text));
    if (Recorded.StartResult == 0 && Engine) RunActionWithoutInterface(App, *Engine);
  }
  App.Shutdown();
  for (const ModuleRegistration& Entry : GetModuleRegistry().Registrations)
    if (GetModuleRegistry().IsLoaded(Entry.GetName())) Recorded.StillLoaded.push_back(NarrowToUtf8(Entry.GetName()));
  Recorded.ServiceGone = !PlatformServiceInstance.IsValid();
  Recorded.SdkSidesDown = !OnlineSdkController::IsSideUp(SdkSide::Client) && !OnlineSdkController::IsSideUp(SdkSide::Server);
  Recorded.RenderThreadOff = !UseRenderThread.load();
  std::filesystem::remove_all(Directory);
}

const SceneStepTally& Tally(SceneStep Step) { return Recorded.Tallies[int32_t(Step)]; }

// Every step of Steps was checked and held every time.
void ExpectHeld(std::initializer_list<SceneStep> Steps) {
  for (SceneStep Step : Steps) {
    SCOPED_TRACE(GetSceneStepName(Step));
    EXPECT_GT(Tally(Step).Passed, 0) << "never checked";
    EXPECT_EQ(Tally(Step).Failed, 0) << "first failed at frame " << Tally(Step).FirstFailedFrame;
  }
}

void ExpectTheEffectHeldEveryStepEveryFrame() {
  ExpectHeld({SceneStep::EffectActivation, SceneStep::EffectInvalidAsset, SceneStep::EffectTickGroup,
              SceneStep::EffectEmitterOrder, SceneStep::EffectParticleCount, SceneStep::EffectBoundCalls,
              SceneStep::EffectFinishedTick, SceneStep::EffectGpuDispatch, SceneStep::EffectRenderData});
  // Every frame after the first few has its render-side record checked.
  EXPECT_GE(Tally(SceneStep::EffectParticleCount).Passed, int32_t(Recorded.Frames));
  EXPECT_GE(Tally(SceneStep::EffectGpuDispatch).Passed, int32_t(Recorded.Frames) * 3 / 2);
  // The proxy's render data of every frame but those still on the render
  // side at the end (four checks each).
  EXPECT_GE(Tally(SceneStep::EffectRenderData).Passed, (int32_t(Recorded.Frames) - 4) * 4);
}

void ExpectTheOnlineActionHeldEveryStep() {
  ExpectHeld({SceneStep::OnlineActivation, SceneStep::OnlineTaskQueued, SceneStep::OnlineWorkerThread,
              SceneStep::OnlineCompletion, SceneStep::OnlinePeer});
}

// Each subsystem's outcome is checked on every frame (the cloth's settling
// from its landing on).
void ExpectEveryOtherSubsystemHeldItsOutcomeEveryFrame() {
  ExpectHeld({SceneStep::ClothSettles, SceneStep::SpriteFlipbook, SceneStep::TileMapCollision,
              SceneStep::GeometrySequencePlays, SceneStep::MediaPlayerTicks, SceneStep::EditableMeshEdits,
              SceneStep::RawInputReports, SceneStep::ScoredObjects, SceneStep::SlotRows});
  for (SceneStep Step : {SceneStep::SpriteFlipbook, SceneStep::TileMapCollision, SceneStep::GeometrySequencePlays,
                         SceneStep::EditableMeshEdits, SceneStep::ScoredObjects}) {
    EXPECT_GE(Tally(Step).Passed, int32_t(Recorded.Frames)) << GetSceneStepName(Step);
  }
  // Two participants a frame; the media player from its first playing frame.
  EXPECT_GE(Tally(SceneStep::SlotRows).Passed, 2 * int32_t(Recorded.Frames));
  EXPECT_GE(Tally(SceneStep::MediaPlayerTicks).Passed, int32_t(Recorded.Frames) - 64);
  EXPECT_GE(Tally(SceneStep::RawInputReports).Passed, int32_t(Recorded.Frames) - 2);
}

void ExpectAnActionWithoutItsInterfaceWarnedAndFailedAtOnce() {
  EXPECT_TRUE(Recorded.WarnedOfMissingInterface);
  EXPECT_EQ(Recorded.FailuresAtOnce, 0) << "the failure is broadcast from a queued task, not inside the call";
  EXPECT_EQ(Recorded.FailuresAfterFrame, 1);
}

void ExpectFramesWithoutWarningsWhoseAllocationsDoNotGrow() {
  EXPECT_TRUE(Recorded.Warnings.empty()) << Recorded.Warnings.front();
  EXPECT_FALSE(Recorded.ExitedEarly);
  EXPECT_EQ(Recorded.Frames, uint64_t(WarmFrames + 2 * BlockFrames));
  ASSERT_GE(Recorded.FirstBlockAllocations, 0);
  std::printf("heap allocations per steady frame: %.2f, then %.2f\n", double(Recorded.FirstBlockAllocations) / BlockFrames,
              double(Recorded.SecondBlockAllocations) / BlockFrames);
  // The online worker wakes by the clock, not by the frame, and the events
  // it finishes reach the main thread's step: on a loaded machine, where
  // frames take longer, a block may hold several wakes more than the other,
  // but never one allocation more for every frame (a leak of one a frame).
  EXPECT_LT(Recorded.SecondBlockAllocations, Recorded.FirstBlockAllocations + BlockFrames)
      << "the allocations grow from frame to frame";
}

void ExpectAShutdownThatUnloadedEveryModuleAndStoppedTheThreads() {
  EXPECT_TRUE(Recorded.StillLoaded.empty()) << Recorded.StillLoaded.front();
  EXPECT_TRUE(Recorded.ServiceGone) << "the platform service outlived the shutdown";
  EXPECT_TRUE(Recorded.SdkSidesDown);
  EXPECT_TRUE(Recorded.RenderThreadOff);
}

TEST(Scene, TheAssembledProgramRunsEverySubjectFrameByFrame) {
  RunScene();
  ASSERT_EQ(Recorded.StartResult, 0);
  ASSERT_TRUE(Recorded.EngineIsScene) << "the configured engine class is not the scene's";
  {
    SCOPED_TRACE("the effect");
    ExpectTheEffectHeldEveryStepEveryFrame();
  }
  {
    SCOPED_TRACE("the online action");
    ExpectTheOnlineActionHeldEveryStep();
  }
  {
    SCOPED_TRACE("the other subsystems");
    ExpectEveryOtherSubsystemHeldItsOutcomeEveryFrame();
  }
  {
    SCOPED_TRACE("the action without its interface");
    ExpectAnActionWithoutItsInterfaceWarnedAndFailedAtOnce();
  }
  {
    SCOPED_TRACE("the frames");
    ExpectFramesWithoutWarningsWhoseAllocationsDoNotGrow();
  }
  {
    SCOPED_TRACE("the shutdown");
    ExpectAShutdownThatUnloadedEveryModuleAndStoppedTheThreads();
  }
}

}  // namespace

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(SceneWarningListener, u"/Script/SceneTests", 0,
                                    REFLECTED_FUNCTION(OnListFailure, OnlineUserEntriesPayload))
