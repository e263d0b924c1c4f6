#pragma once
// The geometry sequence component: the scene component that plays a
// GeometrySequence, and the placeable whose root it is.
//
// Playback: TickPlayback advances CurrentTime by delta x PlayRate x the
// clamped SpeedFactor while playing (not while a timeline drives it), wraps
// a negative time once by LoopDuration when looping (the tracks wrap times
// beyond the end themselves), evaluates every track (transform key and
// frame bounds), keeps LocalBounds, and hands time, looping, direction and
// speed to the render proxy: at once where render work may run now, else as
// a render command. The time handed over, the one the tracks are evaluated
// at and the one streaming reads is GetEffectivePlaybackTime: the clamped
// StartTime plus CurrentTime (a timeline's time included).
//
// The component registers with the streaming manager while registered;
// Play, PlayReverse and SetSequence ask it for the current window at once.
//
// Threads: the main thread; the proxy is reached only through the hand-over.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "core/math/transform_math.h"
#include "host/objects/field_declarations.h"
#include "host/render/render_component.h"
#include "host/world/world.h"

class GeometrySequence;
class GeometrySequenceProxy;

// The per-track state the component keeps.
struct GeometryTrackState {
  Matrix44 TrackTransform;
  BoundsRecord Bounds;
  int32_t TransformKeyIndex = -1;
  int32_t FrameIndex = -1;
  GeometryTrackState();
};

// Parameter blocks of the component's script-callable commands and
// accessors.
struct GeometrySequenceBoolParameters {
  REFLECTED_STRUCT_BODY(GeometrySequenceBoolParameters)
  bool Value = false;
};
struct GeometrySequenceFloatParameters {
  REFLECTED_STRUCT_BODY(GeometrySequenceFloatParameters)
  float Value = 0.0f;
};
struct GeometrySequenceBoolResult {
  REFLECTED_STRUCT_BODY(GeometrySequenceBoolResult)
  bool ReturnValue = false;
};
struct GeometrySequenceFloatResult {
  REFLECTED_STRUCT_BODY(GeometrySequenceFloatResult)
  float ReturnValue = 0.0f;
};
struct GeometrySequenceIntResult {
  REFLECTED_STRUCT_BODY(GeometrySequenceIntResult)
  int32_t ReturnValue = 0;
};
struct GeometrySequenceMaterialParameters {
  REFLECTED_STRUCT_BODY(GeometrySequenceMaterialParameters)
  int32_t Index = 0;
  ReflectedObject* ReturnValue = nullptr;
};
struct GeometrySequenceSetParameters {
  REFLECTED_STRUCT_BODY(GeometrySequenceSetParameters)
  GeometrySequence* Sequence = nullptr;
  bool ReturnValue = false;
};
struct GeometrySequenceObjectResult {
  REFLECTED_STRUCT_BODY(GeometrySequenceObjectResult)
  ReflectedObject* ReturnValue = nullptr;
};
struct GeometrySequenceGetParameters {
  REFLECTED_STRUCT_BODY(GeometrySequenceGetParameters)
  GeometrySequence* ReturnValue = nullptr;
};
struct GeometrySequenceTimelineParameters {
  REFLECTED_STRUCT_BODY(GeometrySequenceTimelineParameters)
  float Time = 0.0f;
  bool UseSpeed = false;
  bool Reverse = false;
  bool Loop = false;
};

class GeometrySequenceComponent : public RenderComponentBase {
  DECLARE_REFLECTED_CLASS(GeometrySequenceComponent, RenderComponentBase)

 public:
  GeometrySequenceComponent();
  ~GeometrySequenceComponent() override;

  GeometrySequence* Sequence = nullptr;
  uint8_t IsLooping = 1;
  uint8_t IsPlayingFlag = 1;
  float StartTime = 0.0f;
  float SpeedFactor = 1.0f;
  int32_t PlaybackStateWord = 0;
  float CurrentTime = 0.0f;
  BoxSphereBounds LocalBounds{};
  DynArray<GeometryTrackState> TrackSettings;
  float PlayRate = 1.0f;
  float LoopDuration = 0.0f;
  uint8_t IsExternallyDrivenFlag = 0;

  // Commands and accessors.
  void Play();
  void PlayFromStart();
  void PlayReverse();
  void PlayReverseFromEnd();
  void Pause() { IsPlayingFlag = 0; }
  bool TogglePlaying();
  void SetLooping(bool Loop) { IsLooping = Loop ? 1 : 0; }
  bool GetLooping() const { return IsLooping != 0; }
  bool IsPlaying() const { return IsPlayingFlag != 0; }
  void SetSpeedFactor(float Speed);
  float GetSpeedFactor() const;
  void SetStartTime(float Seconds);
  float GetStartTime() const { return StartTime; }
  float GetPlayRate() const { return PlayRate; }
  bool IsPlayingReversed() const;
  float GetDurationSeconds() const { return LoopDuration; }
  // The number of frames of the first streamed track (0 without one).
  int32_t GetFrameCount() const;
  int32_t GetMaterialCount() const override;
  ReflectedObject* GetMaterial(int32_t Index) const override;
  bool SetSequence(GeometrySequence* NewSequence);
  GeometrySequence* GetSequence() const { return Sequence; }
  // The entity the component belongs to (null outside one).
  ReflectedObject* GetHostPointer() const;
  void SetTimeFromTimeline(float Time, bool UseSpeed, bool Reverse, bool Loop);
  void SetExternallyDriven(bool Driven) { IsExternallyDrivenFlag = Driven ? 1 : 0; }
  bool IsExternallyDriven() const { return IsExternallyDrivenFlag != 0; }
  void ResetTime() { CurrentTime = 0.0f; }
  // The clamped StartTime plus CurrentTime.
  float GetEffectivePlaybackTime() const;

  // The commands and accessors above as scripts call them, by the same
  // names (IsLooping for GetLooping).
  void ScriptSetLooping(GeometrySequenceBoolParameters& P) { SetLooping(P.Value); }
  void ScriptIsLooping(GeometrySequenceBoolResult& P) { P.ReturnValue = GetLooping(); }
  void ScriptIsPlaying(GeometrySequenceBoolResult& P) { P.ReturnValue = IsPlaying(); }
  void ScriptTogglePlaying(GeometrySequenceBoolResult& P) { P.ReturnValue = TogglePlaying(); }
  void ScriptSetSpeedFactor(GeometrySequenceFloatParameters& P) { SetSpeedFactor(P.Value); }
  void ScriptGetSpeedFactor(GeometrySequenceFloatResult& P) { P.ReturnValue = GetSpeedFactor(); }
  void ScriptSetStartTime(GeometrySequenceFloatParameters& P) { SetStartTime(P.Value); }
  void ScriptGetStartTime(GeometrySequenceFloatResult& P) { P.ReturnValue = GetStartTime(); }
  void ScriptGetPlayRate(GeometrySequenceFloatResult& P) { P.ReturnValue = GetPlayRate(); }
  void ScriptIsPlayingReversed(GeometrySequenceBoolResult& P) { P.ReturnValue = IsPlayingReversed(); }
  void ScriptGetDurationSeconds(GeometrySequenceFloatResult& P) { P.ReturnValue = GetDurationSeconds(); }
  void ScriptGetFrameCount(GeometrySequenceIntResult& P) { P.ReturnValue = GetFrameCount(); }
  void ScriptGetMaterialCount(GeometrySequenceIntResult& P) { P.ReturnValue = GetMaterialCount(); }
  void ScriptGetMaterial(GeometrySequenceMaterialParameters& P) { P.ReturnValue = GetMaterial(P.Index); }
  void ScriptSetSequence(GeometrySequenceSetParameters& P) { P.ReturnValue = SetSequence(P.Sequence); }
  void ScriptGetSequence(GeometrySequenceGetParameters& P) { P.ReturnValue = GetSequence(); }
  void ScriptGetHostPointer(GeometrySequenceObjectResult& P) { P.ReturnValue = GetHostPointer(); }
  void ScriptSetTimeFromTimeline(GeometrySequenceTimelineParameters& P) {
    SetTimeFromTimeline(P.Time, P.UseSpeed, P.Reverse, P.Loop);
  }
  void ScriptSetExternallyDriven(GeometrySequenceBoolParameters& P) { SetExternallyDriven(P.Value); }
  void ScriptIsExternallyDriven(GeometrySequenceBoolResult& P) { P.ReturnValue = IsExternallyDriven(); }
  void ScriptGetEffectivePlaybackTime(GeometrySequenceFloatResult& P) { P.ReturnValue = GetEffectivePlaybackTime(); }

  // Host hooks.
  void TickPlayback(float DeltaSeconds);
  void TickComponent(float DeltaSeconds, int32_t TickType, TaskEventRef& Completion) override;
  void OnRegister() override;
  void OnUnregister() override;
  void StartDestruction() override;
  BoxSphereBounds& CalcBounds(BoxSphereBounds& Out, const Transform& LocalToWorld) const override;
  RenderProxy* CreateRenderProxy() override;

  bool EvaluateTrack(int32_t TrackIndex);
  void RebuildTrackStates();
  void UpdateLocalBounds();
  // The proxy, when the render state exists.
  GeometrySequenceProxy* GetSequenceProxy() const;
  // Hand-overs made so far (tests).
  int32_t GetHandOverCount() const { return HandOvers; }

 private:
  bool EvaluateAllTracks();
  void HandOver(float Time, bool Loop, bool Reverse, float Speed);
  int32_t HandOvers = 0;
};

// A placeable whose root is a geometry sequence component.
class GeometrySequencePlaceable : public PlaceableObject {
  DECLARE_REFLECTED_CLASS(GeometrySequencePlaceable, PlaceableObject)

 public:
  GeometrySequencePlaceable();
  GeometrySequenceComponent* Component = nullptr;
};
