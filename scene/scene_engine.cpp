/*
 * Runs a fixed-step test scene inside the host's engine life cycle and tallies named checks. Start
 * makes the world and the contents, Tick brackets the base tick with their BeforeTick and
 * AfterTick, and BeginExit tears them down and logs a summary. Contents report back through Check,
 * which shares the tallies and the frame number with that summary. Initialize must precede Start,
 * since it stores the application and saves the global time settings that FinishExit puts back.
 */
#include "scene/scene_engine.h"

#include <string>

#include "core/diagnostics.h"
#include "host/startup/host_time.h"
#include "host/text/text.h"
#include "host/world/world.h"
#include "launch/application.h"
#include "platform/performance_counter.h"
#include "platform/utf_text.h"
#include "scene/scene_contents.h"

DEFINE_REFLECTED_CLASS(SceneEngine, u"/Script/SceneTesting", 0)

namespace {

// Indexed by the value of SceneStep, so the order must match the enum; a step added there without
// a string here compiles and leaves a null name.
constexpr const char* StepNames[SceneStepCount] = {
    "effect.activation",      "effect.invalid-asset",   "effect.tick-group",   "effect.emitter-order",
    "effect.particle-count",  "effect.bound-calls",     "effect.finished-tick", "effect.gpu-dispatch",
    "effect.render-data",
    "online.activation",      "online.task-queued",     "online.worker-thread", "online.completion",
    "online.peer",            "cloth.settles",          "sprites.flipbook",     "sprites.tile-collision",
    "geometry-sequence.plays", "media.player-ticks",    "mesh.edits",           "input.raw-reports",
    "support.scored-objects", "support.slot-rows",
};

double NowSeconds() { return double(ReadPerformanceCounter()) * SecondsPerCount; }

}  // namespace

const char* GetSceneStepName(SceneStep Step) {
  const int32_t Index = int32_t(Step);
  return Index >= 0 && Index < SceneStepCount ? StepNames[Index] : "unknown";
}

SceneEngine::SceneEngine() = default;
SceneEngine::~SceneEngine() = default;

SceneEngine* SceneEngine::GetRunning() { return CastObject<SceneEngine>(GetEngineObject()); }

void SceneEngine::Initialize(Application* Owner) {
  Super::Initialize(Owner);
  App = Owner;
  // Counts over frames (particles spawned, frames of a flipbook) are exact
  // only with a fixed step.
  SavedFixedStep = UseFixedFrameTime;
  SavedFrameTime = FixedFrameTime;
  UseFixedFrameTime = true;
  FixedFrameTime = SceneFrameTime;
}

void SceneEngine::Start() {
  Super::Start();
  // With 300 default frames the limit is 298, and the loop's two extra frames bring the run to
  // 300.
  if (App) {
    // The run stops by itself unless the command line sets other limits;
    // the frame loop stops two frames past its limit.
    App->FrameLimit = SceneDefaultFrames - 2;
    FrameLimitEnabled = 1;
  }
  Context = &CreateWorldContext(WorldTypeGame);
  SceneWorld = Context->GetWorld();
  // Returning here leaves ContentCount at 0, so the loops in Tick and BeginExit have nothing to
  // visit.
  if (!SceneWorld) {
    LogMessage(u"Scene: the engine's world context has no world", LogVerbosity::Warning);
    return;
  }
  Contents[ContentCount++] = MakeEffectSceneContent();
  Contents[ContentCount++] = MakeOnlineSceneContent();
  Contents[ContentCount++] = MakeSubsystemSceneContent();
  Contents[ContentCount++] = MakePlayerSceneContent();
  for (int32_t i = 0; i < ContentCount; ++i) Contents[i]->Build(*this, *SceneWorld);
  StartSeconds = NowSeconds();
}

void SceneEngine::Tick(float DeltaSeconds, bool Idle) {
  // Counted before the contents run, so the first tick is frame 1 and a check made during Build
  // belongs to frame 0.
  ++Frame;
  for (int32_t i = 0; i < ContentCount; ++i) Contents[i]->BeforeTick(*this);
  Super::Tick(DeltaSeconds, Idle);
  for (int32_t i = 0; i < ContentCount; ++i) Contents[i]->AfterTick(*this);
}

void SceneEngine::Check(SceneStep Step, bool Passed, const char* What) {
  // The index is not range-checked: Step must be below SceneStep::Count.
  SceneStepTally& Tally = Tallies[int32_t(Step)];
  if (Passed) {
    ++Tally.Passed;
    return;
  }
  // The old value is tested, so the first failure goes on to the log and later ones are only
  // counted.
  if (Tally.Failed++ != 0) return;
  Tally.FirstFailedFrame = Frame;
  String Line;
  const std::u16string Name = WidenUtf8(GetSceneStepName(Step));
  const std::u16string Seen = WidenUtf8(What);
  FormatString(Line, u"Scene: step %s failed at frame %llu: %s", Name.c_str(),
               static_cast<unsigned long long>(Frame), Seen.c_str());
  LogMessage(Line.GetText(), LogVerbosity::Warning);
}

void SceneEngine::BeginExit() {
  const double Seconds = NowSeconds() - StartSeconds;
  // Every Teardown runs before the first reset, last built first, so all contents still exist
  // while each lets go of its objects.
  for (int32_t i = ContentCount - 1; i >= 0; --i) Contents[i]->Teardown(*this);
  for (int32_t i = ContentCount - 1; i >= 0; --i) Contents[i].reset();
  ContentCount = 0;
  int32_t Checked = 0, Failed = 0, Silent = 0;
  for (const SceneStepTally& Tally : Tallies) {
    Checked += Tally.Passed + Tally.Failed;
    // Counts steps, not failures: 290 passes and 10 failures of one step add 300 to Checked but 1
    // to Failed.
    Failed += Tally.Failed != 0;
    Silent += Tally.Passed + Tally.Failed == 0;
  }
  String Line;
  FormatString(Line, u"Scene ran %llu frames in %.3f s (%.1f frames per second): %d checks, %d steps failed, %d unchecked",
               static_cast<unsigned long long>(Frame), Seconds, Seconds > 0.0 ? double(Frame) / Seconds : 0.0,
               Checked, Failed, Silent);
  LogMessage(Line.GetText(), LogVerbosity::Display);
  Super::BeginExit();
}

void SceneEngine::FinishExit() {
  Super::FinishExit();
  Context = nullptr;
  SceneWorld = nullptr;
  UseFixedFrameTime = SavedFixedStep;
  FixedFrameTime = SavedFrameTime;
}
