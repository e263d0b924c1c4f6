#pragma once
// The engine object: the one object of the configured engine class that the
// application creates after start-up and ticks once per frame.
//
// Engine is the host's engine base class (GetEngineBaseClass); a program's
// engine class derives from it and is found by its class path
// ("/Script/<Package>.<Name>") in the configuration. The application calls,
// on the main thread:
//   Initialize(application) once after creation, Start once before the first
//   frame, Tick(delta seconds, idle) once per frame, StageStep(0) after the
//   frame's render-side begin and StageStep(3) at the frame's end, then at
//   shutdown BeginExit and FinishExit (FinishExit alone when exit was
//   requested before the engine started).
// Every operation has a default that does nothing, so a class overrides what
// it needs; overrides call the base version first.
//
// The frame also asks the engine about its world contexts (in list order):
// the render object of each context's scene (null for a context without a
// scene), and whether that scene lets the frame idle. And it asks for the
// view of its view client, to which it may hand one render-side step per
// frame when WantsRenderTask answers true.
#include <cstdint>

#include "host/objects.h"

class Application;
class GpuCommandList;

// The render side of one world context's scene. Both passes run where render
// work may run now (on the render thread when one is used).
class SceneRenderObject {
 public:
  virtual ~SceneRenderObject() = default;
  virtual void RunFirstPass(GpuCommandList& CommandList, int32_t Flags) = 0;
  virtual void RunSecondPass(GpuCommandList& CommandList) = 0;
};

// A record a view keeps for the frame to collect and hand back.
struct EngineViewRecord {
  uint64_t Key = 0;
  double Value = 0.0;
};

// The view of the engine's view client.
class EngineView {
 public:
  virtual ~EngineView() = default;
  // Whether the view can take its render-side step this frame.
  virtual bool IsReady() const { return true; }
  // The render-side step (runs on the render side, see WantsRenderTask).
  virtual void RunRenderSideStep(float DeltaSeconds) { (void)DeltaSeconds; }
  // Pending records: how many there are, taking them (Count at most the
  // pending count) and getting them back after the frame's world update.
  virtual int32_t GetPendingRecordCount() const { return 0; }
  virtual void TakePendingRecords(EngineViewRecord* Out, int32_t Count) { (void)Out, (void)Count; }
  virtual void ReturnRecords(const EngineViewRecord* Records, int32_t Count) { (void)Records, (void)Count; }
};

class EngineViewClient {
 public:
  virtual ~EngineViewClient() = default;
  virtual EngineView* GetView() const = 0;
};

class Engine : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(Engine, ReflectedObject)

 public:
  Engine() = default;

  virtual void Initialize(Application* App) { (void)App; }
  virtual void Start() {}
  // The first exit operation (shutdown), then the second.
  virtual void BeginExit() {}
  virtual void FinishExit() {}
  virtual void Tick(float DeltaSeconds, bool Idle) { (void)DeltaSeconds, (void)Idle; }
  // True when the engine wants one render-side step of its view this frame.
  virtual bool WantsRenderTask() const { return false; }
  virtual void StageStep(int32_t Stage) { (void)Stage; }

  // World contexts, in list order.
  virtual int32_t GetWorldContextCount() const { return 0; }
  virtual SceneRenderObject* GetContextSceneRenderObject(int32_t Context) const {
    (void)Context;
    return nullptr;
  }
  virtual bool ContextSceneMayIdle(int32_t Context) const {
    (void)Context;
    return true;
  }
  // The mode of the running world (1 or 2 while one runs; -1 when none).
  virtual int32_t GetRunningWorldMode() const { return -1; }

  // The view holder's client, or null.
  virtual EngineViewClient* GetViewClient() const { return nullptr; }
};

// The engine base class, against which the configured class is loaded.
ReflectedClass* GetEngineBaseClass();
