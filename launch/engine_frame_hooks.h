#pragma once
// What the frame asks of an engine beyond the engine object's own
// operations: its two stage steps and the view of its view client. An engine
// class that has them derives from EngineFrameHooks as well as from
// EngineObject; the frame finds the hooks once per engine object (an engine
// without them has no view and no stage steps).
//
// The frame calls, on the main thread: StageStep(0) after it began the
// render-side frame (only while the view client is ready), StageStep(3) at
// its end. With a view, it collects the view's pending records (when
// launch.ViewRecords is not 0) and hands them back after the world update,
// and, when the engine wants a render-side task and the view is ready, runs
// the view's render-side step in the engine-requested render task and waits
// for it before it finishes the render-side frame.
#include <cstdint>

class EngineObject;

struct EngineViewRecord {
  uint64_t Key = 0;
  double Value = 0.0;
};

class EngineView {
 public:
  virtual ~EngineView() = default;
  virtual bool IsReady() const { return true; }
  // Runs on the thread of the engine-requested render task.
  virtual void RunRenderSideStep(float DeltaSeconds) { (void)DeltaSeconds; }
  virtual int32_t GetPendingRecordCount() const { return 0; }
  // Count is at most GetPendingRecordCount().
  virtual void TakePendingRecords(EngineViewRecord* Out, int32_t Count) { (void)Out, (void)Count; }
  virtual void ReturnRecords(const EngineViewRecord* Records, int32_t Count) { (void)Records, (void)Count; }
};

class EngineViewClient {
 public:
  virtual ~EngineViewClient() = default;
  virtual EngineView* GetView() const = 0;
};

class EngineFrameHooks {
 public:
  virtual ~EngineFrameHooks() = default;
  virtual void StageStep(int32_t Stage) { (void)Stage; }
  // The view holder's client, or null.
  virtual EngineViewClient* GetViewClient() const { return nullptr; }
};

// The hooks of Engine (null for a null engine or one without hooks).
EngineFrameHooks* GetEngineFrameHooks(EngineObject* Engine);
