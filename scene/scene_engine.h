#pragma once
// The scene engine: an engine class ("/Script/SceneTesting.SceneEngine") that
// the configuration names, so that the program's own start-up creates it,
// its frame loop ticks it and its shutdown stops it. Its start makes one
// world with its scene and, in it, the objects of every subsystem (the
// contents, scene_contents.h); each frame each content drives what the world does
// not tick by itself, the base tick ticks the world, and each content then
// checks what its subsystem did this frame.
//
// Every check is a named step (SceneStep). A step that fails logs one
// warning naming the step, the frame and what was seen (the first failure
// of each step only), so a run with no warning is a run in which every
// step held on every frame it was checked. Tests read the tallies.
//
// The run uses the host's fixed frame step (SceneFrameTime) for as long as
// the engine lives, so that counts over frames are exact; the engine stops
// the run after SceneDefaultFrames frames unless the command line sets
// other limits.
#include <cstdint>
#include <memory>

#include "host/world/engine_object.h"

class World;
class WorldContext;

// The steps the scene checks, by subject.
enum class SceneStep : int32_t {
  // An effect, from activation to the render side.
  EffectActivation,       // instance made and active, component registered under its asset
  EffectInvalidAsset,     // an instance whose asset is not valid is in final state 4
  EffectTickGroup,        // the asset's batch in its registry tick group, ticked by it
  EffectEmitterOrder,     // the emitters run in the order computed at reset
  EffectParticleCount,    // particles follow the spawn rate and the lifetime
  EffectBoundCalls,       // particle values from the mesh sampling and curve calls
  EffectFinishedTick,     // the tick finished: bounds updated, GPU tick record sent
  EffectGpuDispatch,      // the render side dispatched the GPU emitter in groups
  EffectRenderData,       // the component's proxy renderer holds the frame's snapshot
  // An online action, from activation to its broadcast.
  OnlineActivation,       // the action reached the platform service's interface
  OnlineTaskQueued,       // the request became a task of the service's runner
  OnlineWorkerThread,     // the task ran on the online worker thread
  OnlineCompletion,       // the completion ran on the main thread and was broadcast
  OnlinePeer,             // the peer on loopback and the service exchange packets
  // The other subsystems, one outcome each per frame.
  ClothSettles,
  SpriteFlipbook,
  TileMapCollision,
  GeometrySequencePlays,
  MediaPlayerTicks,
  EditableMeshEdits,
  RawInputReports,
  ScoredObjects,
  SlotRows,
  Count
};
inline constexpr int32_t SceneStepCount = int32_t(SceneStep::Count);
// The step's name, as the warnings and the tests spell it.
const char* GetSceneStepName(SceneStep Step);

struct SceneStepTally {
  int32_t Passed = 0;
  int32_t Failed = 0;
  uint64_t FirstFailedFrame = 0;
};

class SceneEngine;

// One subsystem's objects in the scene. Build runs once in the engine's
// start (the world exists), BeforeTick and AfterTick every frame around
// the world's tick, Teardown at the first exit operation (the world still
// exists); a content owns what it made and lets it go there.
class SceneContent {
 public:
  virtual ~SceneContent() = default;
  virtual void Build(SceneEngine& Engine, World& Scene) = 0;
  virtual void BeforeTick(SceneEngine& Engine) { (void)Engine; }
  virtual void AfterTick(SceneEngine& Engine) = 0;
  virtual void Teardown(SceneEngine& Engine) { (void)Engine; }
};

inline constexpr double SceneFrameTime = 1.0 / 64.0;
inline constexpr uint64_t SceneDefaultFrames = 300;

class SceneEngine : public EngineObject {
  DECLARE_REFLECTED_CLASS(SceneEngine, EngineObject)

 public:
  SceneEngine();
  ~SceneEngine() override;
  SceneEngine& operator=(const SceneEngine&) = delete;

  void Initialize(Application* App) override;
  void Start() override;
  void Tick(float DeltaSeconds, bool Idle) override;
  void BeginExit() override;
  void FinishExit() override;

  // The scene's world (null before the start and after the first exit
  // operation).
  World* GetScene() const { return SceneWorld; }
  // The frames this engine ticked.
  uint64_t GetFrame() const { return Frame; }
  // A step held (Passed) or not on this frame; What says what was seen.
  void Check(SceneStep Step, bool Passed, const char* What);
  const SceneStepTally& GetTally(SceneStep Step) const { return Tallies[int32_t(Step)]; }
  // The engine that the program started, when it is a scene engine.
  static SceneEngine* GetRunning();

 private:
  Application* App = nullptr;
  WorldContext* Context = nullptr;
  World* SceneWorld = nullptr;
  std::unique_ptr<SceneContent> Contents[4];
  int32_t ContentCount = 0;
  uint64_t Frame = 0;
  double StartSeconds = 0.0;
  bool SavedFixedStep = false;
  double SavedFrameTime = 0.0;
  SceneStepTally Tallies[SceneStepCount];
};
