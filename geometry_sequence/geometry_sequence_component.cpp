/*
 * Plays a sequence of geometry tracks: the playback time moves on, the tracks are evaluated at it,
 * and changed results become new local bounds and render updates. TickPlayback and
 * SetTimeFromTimeline are the two drivers, the first working while the external flag is clear and
 * the second while it is set; both go through EvaluateAllTracks and end in HandOver.
 * TrackSettings, PlaybackStateWord and LoopDuration describe the current Sequence, so SetSequence
 * and OnRegister empty the states and call RebuildTrackStates before playback goes on. The
 * streaming manager is told of the component on registration and asked for data when playback
 * starts or the sequence changes.
 */
#include "geometry_sequence/geometry_sequence_component.h"

#include <algorithm>
#include <cmath>

#include "core/diagnostics.h"
#include "core/math/matrix_math.h"
#include "geometry_sequence/frame_constants.h"
#include "geometry_sequence/geometry_sequence_asset.h"
#include "geometry_sequence/geometry_sequence_proxy.h"
#include "geometry_sequence/geometry_streaming.h"
#include "host/objects/field_declarations.h"
#include "host/render/render_frame.h"
#include "host/world/streaming_managers.h"

namespace GSC = GeometrySequenceConstants;

// The parameter blocks of the Script wrappers. A wrapper takes one block by reference and writes
// its result into ReturnValue, which is why that member is flagged as both a return and an out
// parameter. Member names here must match the structs in the header.
DEFINE_REFLECTED_STRUCT(GeometrySequenceBoolParameters, REFLECTED_PARAMETER(Value, 0, nullptr))
DEFINE_REFLECTED_STRUCT(GeometrySequenceFloatParameters, REFLECTED_PARAMETER(Value, 0, nullptr))
DEFINE_REFLECTED_STRUCT(GeometrySequenceBoolResult,
    REFLECTED_PARAMETER(ReturnValue, FieldFlagReturnParameter | FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(GeometrySequenceFloatResult,
    REFLECTED_PARAMETER(ReturnValue, FieldFlagReturnParameter | FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(GeometrySequenceIntResult,
    REFLECTED_PARAMETER(ReturnValue, FieldFlagReturnParameter | FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(GeometrySequenceMaterialParameters,
    REFLECTED_PARAMETER(Index, 0, nullptr)
    REFLECTED_PARAMETER(ReturnValue, FieldFlagReturnParameter | FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(GeometrySequenceSetParameters,
    REFLECTED_PARAMETER(Sequence, 0, nullptr)
    REFLECTED_PARAMETER(ReturnValue, FieldFlagReturnParameter | FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(GeometrySequenceObjectResult,
    REFLECTED_PARAMETER(ReturnValue, FieldFlagReturnParameter | FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(GeometrySequenceGetParameters,
    REFLECTED_PARAMETER(ReturnValue, FieldFlagReturnParameter | FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(GeometrySequenceTimelineParameters,
    REFLECTED_PARAMETER(Time, 0, nullptr)
    REFLECTED_PARAMETER(UseSpeed, 0, nullptr)
    REFLECTED_PARAMETER(Reverse, 0, nullptr)
    REFLECTED_PARAMETER(Loop, 0, nullptr))

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(GeometrySequenceComponent, u"/Script/GeometrySequence", 0x10000004,
    REFLECTED_FIELD(Sequence)
    REFLECTED_FIELD(IsLooping)
    REFLECTED_FIELD(IsPlayingFlag)
    REFLECTED_FIELD(StartTime)
    REFLECTED_FIELD(SpeedFactor)
    REFLECTED_FUNCTION_NO_PARAMETERS(Play)
    REFLECTED_FUNCTION_NO_PARAMETERS(PlayFromStart)
    REFLECTED_FUNCTION_NO_PARAMETERS(PlayReverse)
    REFLECTED_FUNCTION_NO_PARAMETERS(PlayReverseFromEnd)
    REFLECTED_FUNCTION_NO_PARAMETERS(Pause)
    REFLECTED_FUNCTION_NAMED(u"TogglePlaying", ScriptTogglePlaying, GeometrySequenceBoolResult)
    REFLECTED_FUNCTION_NAMED(u"SetLooping", ScriptSetLooping, GeometrySequenceBoolParameters)
    REFLECTED_FUNCTION_NAMED(u"IsLooping", ScriptIsLooping, GeometrySequenceBoolResult)
    REFLECTED_FUNCTION_NAMED(u"IsPlaying", ScriptIsPlaying, GeometrySequenceBoolResult)
    REFLECTED_FUNCTION_NAMED(u"SetSpeedFactor", ScriptSetSpeedFactor, GeometrySequenceFloatParameters)
    REFLECTED_FUNCTION_NAMED(u"GetSpeedFactor", ScriptGetSpeedFactor, GeometrySequenceFloatResult)
    REFLECTED_FUNCTION_NAMED(u"SetStartTime", ScriptSetStartTime, GeometrySequenceFloatParameters)
    REFLECTED_FUNCTION_NAMED(u"GetStartTime", ScriptGetStartTime, GeometrySequenceFloatResult)
    REFLECTED_FUNCTION_NAMED(u"GetPlayRate", ScriptGetPlayRate, GeometrySequenceFloatResult)
    REFLECTED_FUNCTION_NAMED(u"IsPlayingReversed", ScriptIsPlayingReversed, GeometrySequenceBoolResult)
    REFLECTED_FUNCTION_NAMED(u"GetDurationSeconds", ScriptGetDurationSeconds, GeometrySequenceFloatResult)
    REFLECTED_FUNCTION_NAMED(u"GetFrameCount", ScriptGetFrameCount, GeometrySequenceIntResult)
    REFLECTED_FUNCTION_NAMED(u"GetMaterialCount", ScriptGetMaterialCount, GeometrySequenceIntResult)
    REFLECTED_FUNCTION_NAMED(u"GetMaterial", ScriptGetMaterial, GeometrySequenceMaterialParameters)
    REFLECTED_FUNCTION_NAMED(u"SetSequence", ScriptSetSequence, GeometrySequenceSetParameters)
    REFLECTED_FUNCTION_NAMED(u"GetSequence", ScriptGetSequence, GeometrySequenceGetParameters)
    REFLECTED_FUNCTION_NAMED(u"GetHostPointer", ScriptGetHostPointer, GeometrySequenceObjectResult)
    REFLECTED_FUNCTION_NAMED(u"SetTimeFromTimeline", ScriptSetTimeFromTimeline, GeometrySequenceTimelineParameters)
    REFLECTED_FUNCTION_NAMED(u"SetExternallyDriven", ScriptSetExternallyDriven, GeometrySequenceBoolParameters)
    REFLECTED_FUNCTION_NAMED(u"IsExternallyDriven", ScriptIsExternallyDriven, GeometrySequenceBoolResult)
    REFLECTED_FUNCTION_NO_PARAMETERS(ResetTime)
    REFLECTED_FUNCTION_NAMED(u"GetEffectivePlaybackTime", ScriptGetEffectivePlaybackTime,
                             GeometrySequenceFloatResult))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(GeometrySequencePlaceable, u"/Script/GeometrySequence", 0x10000004,
    REFLECTED_FIELD(Component))

namespace {
// Limits a speed to 0..SpeedFactorMax. A negative speed becomes 0 and so stops the time instead of
// reversing it; direction is carried by the sign of PlayRate alone.
float ClampedSpeed(float Speed) { return std::clamp(Speed, 0.0f, GSC::SpeedFactorMax); }
}  // namespace

// Bounds start zeroed and stay so until EvaluateTrack sees the first frame change for this track.
GeometryTrackState::GeometryTrackState() : TrackTransform(DefaultMatrix), Bounds{{0, 0, 0}, {0, 0, 0}, 0, {}} {}

GeometrySequenceComponent::GeometrySequenceComponent() = default;

// Repeats the removal done in OnUnregister, because CreateRenderProxy can also add the component
// to the manager.
GeometrySequenceComponent::~GeometrySequenceComponent() { GeometryStreamingManager::Get().RemoveComponent(this); }

// Sets the direction before the streaming update, so the manager finds the new PlayRate when it
// looks at the component. CurrentTime is kept: playback resumes where it stood.
void GeometrySequenceComponent::Play() {
  IsPlayingFlag = 1;
  PlayRate = 1.0f;
  GeometryStreamingManager::Get().UpdateComponent(this);
}

// The time is reset before Play, because Play requests the streaming window at once and that
// window depends on the playback time.
void GeometrySequenceComponent::PlayFromStart() {
  CurrentTime = 0.0f;
  Play();
}

void GeometrySequenceComponent::PlayReverse() {
  PlayRate = -1.0f;
  IsPlayingFlag = 1;
  GeometryStreamingManager::Get().UpdateComponent(this);
}

// Starts from LoopDuration, the longest track's duration. With tracks of 2 s and 3.5 s it starts
// at 3.5, to which the clamped StartTime is still added on evaluation.
void GeometrySequenceComponent::PlayReverseFromEnd() {
  CurrentTime = LoopDuration;
  PlayReverse();
}

// Keeps PlayRate and CurrentTime, so a paused reverse playback resumes in reverse from the same
// time. Returns the new state, not the previous one.
bool GeometrySequenceComponent::TogglePlaying() {
  IsPlayingFlag = IsPlayingFlag ? 0 : 1;
  return IsPlayingFlag != 0;
}

void GeometrySequenceComponent::SetSpeedFactor(float Speed) { SpeedFactor = ClampedSpeed(Speed); }

// Clamps again on reading, since SpeedFactor is a public, reflected field that can be set without
// passing through SetSpeedFactor.
float GeometrySequenceComponent::GetSpeedFactor() const { return ClampedSpeed(SpeedFactor); }

// Stores the value as given; the clamp to StartTimeMin..StartTimeMax happens in
// GetEffectivePlaybackTime, so GetStartTime returns the unclamped number.
void GeometrySequenceComponent::SetStartTime(float Seconds) {
  StartTime = Seconds;
  InvalidateRenderState();
}

// Compares with a tolerance instead of testing for exactly -1. EvaluateTrack uses the sign of
// PlayRate instead, which gives the same answer for the 1 and -1 set by Play and PlayReverse.
bool GeometrySequenceComponent::IsPlayingReversed() const { return std::fabs(PlayRate + 1.0f) <= GSC::PlayRateEpsilon; }

float GeometrySequenceComponent::GetEffectivePlaybackTime() const {
  return std::clamp(StartTime, GSC::StartTimeMin, GSC::StartTimeMax) + CurrentTime;
}

// Takes the largest count over all tracks, not a sum: a streamed track with 120 frame infos, an
// in-memory one with 90 frames and a static one give 120. A static track counts as one frame, so a
// sequence of static tracks gives 1.
int32_t GeometrySequenceComponent::GetFrameCount() const {
  if (!Sequence) return 0;
  int32_t Frames = 0;
  for (const GeometryTrack* Track : Sequence->Tracks) {
    if (const auto* Streamed = CastObject<StreamedGeometryTrack>(Track)) Frames = std::max(Frames, Streamed->FrameInfos.GetCount());
    if (const auto* InMemory = CastObject<InMemoryGeometryTrack>(Track)) Frames = std::max(Frames, InMemory->FrameCount);
    if (CastObject<StaticGeometryTrack>(Track)) Frames = std::max(Frames, 1);
  }
  return Frames;
}

ReflectedObject* GeometrySequenceComponent::GetHostPointer() const { return GetOwner(); }

int32_t GeometrySequenceComponent::GetMaterialCount() const { return Sequence ? Sequence->AuxArray.GetCount() : 0; }

// An override material wins over the sequence's own entry at the same index. Without either, an
// out-of-range index or a missing sequence gives null.
ReflectedObject* GeometrySequenceComponent::GetMaterial(int32_t Index) const {
  if (ReflectedObject* Override = GetOverrideMaterial(Index)) return Override;
  if (Sequence && Sequence->AuxArray.IsValidIndex(Index)) return Sequence->AuxArray[Index];
  return nullptr;
}

// Evaluates one track at the effective time and stores what changed in its state. The caller must
// make sure that Sequence is set and that TrackIndex is valid in both Sequence->Tracks and
// TrackSettings, as both are indexed before any check. A null track leaves its state untouched and
// reports no change.
bool GeometrySequenceComponent::EvaluateTrack(int32_t TrackIndex) {
  const float Time = GetEffectivePlaybackTime();
  const GeometryTrack* Track = Sequence->Tracks[TrackIndex];
  GeometryTrackState& State = TrackSettings[TrackIndex];
  if (!Track) return false;
  Matrix44 Key;
  const bool KeyChanged = Track->EvaluateTransform(Time, IsLooping != 0, State.TransformKeyIndex, Key);
  // Transform and bounds are evaluated into locals and copied only when reported as changed, so
  // the state keeps its last values otherwise. One can change without the other, for example when
  // a new frame falls under the same transform key.
  BoundsRecord Bounds{};
  const bool FrameChanged = Track->EvaluateBounds(Time, IsLooping != 0, PlayRate < 0.0f, State.FrameIndex, Bounds);
  if (FrameChanged) State.Bounds = Bounds;
  if (KeyChanged) State.TrackTransform = Key;
  return KeyChanged || FrameChanged;
}

bool GeometrySequenceComponent::EvaluateAllTracks() {
  bool Changed = false;
  // Only the tracks that exist both in the sequence and in the states.
  const int32_t Count = std::min({PlaybackStateWord, TrackSettings.GetCount(), Sequence->Tracks.GetCount()});
  // The call stands left of the || on purpose: with Changed first, short-circuiting would skip the
  // remaining tracks after the first change and leave their states at an old time.
  for (int32_t i = 0; i < Count; ++i) Changed = EvaluateTrack(i) || Changed;
  return Changed;
}

// Builds one state per track and recomputes LoopDuration as the longest track duration. Callers
// empty TrackSettings first, so evaluation starts from fresh states with both indices at -1.
// Without a sequence only the bounds are refreshed.
void GeometrySequenceComponent::RebuildTrackStates() {
  if (Sequence) {
    PlaybackStateWord = Sequence->Tracks.GetCount();
    LoopDuration = 0.0f;
    for (int32_t i = 0; i < PlaybackStateWord; ++i) {
      // Grows the array until index i exists, which EvaluateTrack needs. From an empty array, i =
      // 0 adds one state, then i = 1 adds another. Null tracks get a state too, so state and track
      // indices stay aligned.
      if (TrackSettings.GetCount() <= i) TrackSettings.AddDefaulted(i + 1 - TrackSettings.GetCount());
      EvaluateTrack(i);
      InvalidateRenderState();
      if (const GeometryTrack* Track = Sequence->Tracks[i]) LoopDuration = std::max(LoopDuration, Track->GetDuration());
    }
  }
  UpdateLocalBounds();
}

// Merges the tracks' boxes, each moved by its own track transform, into one box in component space
// and derives origin, half extent and sphere radius from it. A box from (0,0,0) to (2,4,4) gives
// origin and extent (1,2,2) and a radius of sqrt(BoundsRadiusFactor * 36). If no valid box
// results, the default bounds are stored.
void GeometrySequenceComponent::UpdateLocalBounds() {
  BoundsRecord Union{};
  for (const GeometryTrackState& State : TrackSettings)
    Union = BoundsRecordUnion(Union, TransformBox(State.Bounds, State.TrackTransform));
  BoxSphereBounds Out;
  if (Union.IsValid) {
    const Vector3 Size{Union.Max.x - Union.Min.x, Union.Max.y - Union.Min.y, Union.Max.z - Union.Min.z};
    Out.Origin = {(Union.Min.x + Union.Max.x) * 0.5f, (Union.Min.y + Union.Max.y) * 0.5f, (Union.Min.z + Union.Max.z) * 0.5f};
    Out.BoxExtent = {Size.x * 0.5f, Size.y * 0.5f, Size.z * 0.5f};
    Out.SphereRadius = std::sqrt(GSC::BoundsRadiusFactor * (Size.x * Size.x + Size.y * Size.y + Size.z * Size.z));
  }
  LocalBounds = Out;
  // Must follow the assignment, because CalcBounds works from LocalBounds.
  UpdateBounds();
}

BoxSphereBounds& GeometrySequenceComponent::CalcBounds(BoxSphereBounds& Out, const Transform& LocalToWorld) const {
  Out = BoxSphereBoundsTransformBy(LocalBounds, LocalToWorld);
  return Out;
}

// Passes the playback state to the proxy. Without a render state there is no proxy: the call does
// nothing and is not counted in HandOvers.
void GeometrySequenceComponent::HandOver(float Time, bool Loop, bool Reverse, float Speed) {
  GeometrySequenceProxy* Proxy = GetSequenceProxy();
  if (!Proxy) return;
  ++HandOvers;
  RunPlaybackState(Proxy, Time, Loop, Reverse, Speed);
}

// The static cast holds because CreateRenderProxy makes a GeometrySequenceProxy and nothing else.
GeometrySequenceProxy* GeometrySequenceComponent::GetSequenceProxy() const {
  return static_cast<GeometrySequenceProxy*>(GetRenderProxy());
}

void GeometrySequenceComponent::TickPlayback(float DeltaSeconds) {
  if (!Sequence || !IsPlayingFlag || IsExternallyDrivenFlag) return;
  CurrentTime += DeltaSeconds * PlayRate * ClampedSpeed(SpeedFactor);
  // Reverse looping wraps here: with LoopDuration 2, a time of 0.1 and a step of -0.2 gives -0.1,
  // then 1.9. One addition is made per tick, and a time past the end is left as it is.
  if (CurrentTime < 0.0f && IsLooping) CurrentTime += LoopDuration;
  if (EvaluateAllTracks()) {
    UpdateLocalBounds();
    MarkDynamicDataDirty();
  }
  // Runs on every playing tick, even when no track changed, because the proxy needs the advancing
  // time between frame changes as well.
  HandOver(GetEffectivePlaybackTime(), IsLooping != 0, IsPlayingReversed(), IsPlayingFlag ? SpeedFactor : 0.0f);
}

void GeometrySequenceComponent::TickComponent(float DeltaSeconds, int32_t TickType, TaskEventRef& Completion) {
  RenderComponentBase::TickComponent(DeltaSeconds, TickType, Completion);
  TickPlayback(DeltaSeconds);
}

// The timeline's counterpart of TickPlayback. Calls are dropped unless the component is externally
// driven, has a sequence and is playing. Time replaces CurrentTime instead of adding to it, and a
// speed of 0 is handed over when UseSpeed is false.
void GeometrySequenceComponent::SetTimeFromTimeline(float Time, bool UseSpeed, bool Reverse, bool Loop) {
  if (!IsExternallyDrivenFlag || !Sequence || !IsPlayingFlag) return;
  CurrentTime = Time;
  if (EvaluateAllTracks()) {
    UpdateLocalBounds();
    MarkDynamicDataDirty();
  }
  // The proxy gets the time the tracks were evaluated at.
  HandOver(GetEffectivePlaybackTime(), Loop, Reverse, UseSpeed ? SpeedFactor : 0.0f);
}

// Swaps the sequence in a fixed order: clear the states, wait for the render side, drop the render
// state, then build anew. Returns false when the sequence is already set or the change is refused,
// and true after a swap, including one to null.
bool GeometrySequenceComponent::SetSequence(GeometrySequence* NewSequence) {
  if (NewSequence == Sequence) return false;
  // The refusal applies only while a live render state exists; before registration or during
  // destruction the sequence can be changed regardless of the dynamic data setting.
  if (IsRegistered() && (GetRenderStateFlags() & RenderStateCreated) != 0 && !IsBeingDestroyed() &&
      !AllowsDynamicDataChanges()) {
    String Line(u"Cannot change the sequence of ");
    Line += GetName();
    Line += u": it does not allow dynamic data changes";
    LogMessage(Line.GetText(), LogVerbosity::Warning, u"GeometrySequence");
    return false;
  }
  Sequence = nullptr;
  PlaybackStateWord = 0;
  TrackSettings.Empty();
  RenderFence* Fence = GetRenderFence();
  // Blocks the calling thread until the render side has passed the fence, so commands queued
  // earlier are finished with the old sequence before its render state is destroyed.
  RenderFence::Begin(Fence, 0);
  RenderFence::Wait(Fence);
  // The render side let go of the old data: the proxy is rebuilt around the
  // new one.
  DestroyRenderState();
  Sequence = NewSequence;
  PlaybackStateWord = 0;
  TrackSettings.Empty();
  RebuildTrackStates();
  GeometryStreamingManager::Get().UpdateComponent(this);
  InvalidateRenderState();
  if (IsRegistered()) UpdateRenderStateIfDirty();
  GetStreamingManagerCollection().NotifyComponentChanged(this);
  return true;
}

// The states are rebuilt before the manager and the scene learn of the component, so both meet it
// with evaluated tracks, a LoopDuration and bounds.
void GeometrySequenceComponent::OnRegister() {
  RenderComponentBase::OnRegister();
  PlaybackStateWord = 0;
  TrackSettings.Empty();
  RebuildTrackStates();
  GeometryStreamingManager::Get().AddComponent(this);
  AttachToScene();
}

// Undoes OnRegister in the opposite direction: the manager and the scene let go before the track
// states are emptied.
void GeometrySequenceComponent::OnUnregister() {
  GeometryStreamingManager::Get().RemoveComponent(this);
  DetachFromScene();
  RenderComponentBase::OnUnregister();
  PlaybackStateWord = 0;
  TrackSettings.Empty();
}

// Starts the fence but does not wait for it, unlike SetSequence, so destruction is not held up
// here.
void GeometrySequenceComponent::StartDestruction() {
  RenderComponentBase::StartDestruction();
  Sequence = nullptr;
  PlaybackStateWord = 0;
  TrackSettings.Empty();
  RenderFence::Begin(GetRenderFence(), 0);
}

RenderProxy* GeometrySequenceComponent::CreateRenderProxy() {
  GeometryStreamingManager& Manager = GeometryStreamingManager::Get();
  // Skips the add when OnRegister has already made it. The component has to be known to the
  // manager before the update below.
  if (!Manager.HasComponent(this)) Manager.AddComponent(this);
  // The chunks of the current window are read first, so the proxy starts
  // with its frames.
  Manager.UpdateComponent(this);
  return new GeometrySequenceProxy(*this, &CreateTrackRenderData);
}

// Creates the component as a named subobject and makes it the root, so the placeable's transform
// is that of the component.
GeometrySequencePlaceable::GeometrySequencePlaceable() {
  Component = static_cast<GeometrySequenceComponent*>(ReflectedObject::CreateNamedSubobject(
      this, InternedName(u"GeometrySequenceComponent"), GeometrySequenceComponent::StaticClass(),
      GeometrySequenceComponent::StaticClass(), true, false));
  SetRootComponent(Component);
}
