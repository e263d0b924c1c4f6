// Flipbook timing and the flipbook component's playback.
#include <cmath>
#include <cstdint>

#include "host/physics/collision_setup.h"
#include "sprites/sprite_assets.h"
#include "sprites/sprite_components.h"

InternedName FlipbookTrackedFieldName(u"Flipbook");

// ---------------------------------------------------------------------------
// The asset's timing

int32_t Flipbook::GetTotalFrameCount() const {
  // Stored frame counts are outside input: the sum saturates rather than
  // overflow.
  int64_t Total = 0;
  for (const FlipbookKeyFrame& Frame : KeyFrames) {
    Total += Frame.FrameCount;
    if (Total > INT32_MAX) Total = INT32_MAX;
    if (Total < INT32_MIN) Total = INT32_MIN;
  }
  return int32_t(Total);
}

float Flipbook::GetTotalDuration() const {
  if (FramesPerSecond == 0.0f || std::isnan(FramesPerSecond)) return 0.0f;
  return float(GetTotalFrameCount()) / FramesPerSecond;
}

int32_t Flipbook::GetKeyFrameIndexAtTime(float Time, bool Clamp) const {
  if (!(Time >= 0.0f) && !Clamp) return -1;
  if (!(FramesPerSecond > 0.0f)) return KeyFrames.IsEmpty() ? -1 : 0;
  if (KeyFrames.IsEmpty()) return -1;
  // The end times are a running float sum, as the durations are built.
  const float SecondsPerFrame = 1.0f / FramesPerSecond;
  float EndTime = 0.0f;
  for (int32_t Index = 0; Index < KeyFrames.GetCount(); ++Index) {
    EndTime += float(KeyFrames[Index].FrameCount) * SecondsPerFrame;
    if (!(Time > EndTime)) return Index;
  }
  return KeyFrames.GetCount() - 1;
}

Sprite* Flipbook::GetSpriteAtKeyFrame(int32_t Index) const {
  return KeyFrames.IsValidIndex(Index) ? KeyFrames[Index].FrameSprite : nullptr;
}

Sprite* Flipbook::GetSpriteAtTime(float Time, bool Clamp) const {
  return GetSpriteAtKeyFrame(GetKeyFrameIndexAtTime(Time, Clamp));
}

// ---------------------------------------------------------------------------
// Component queries

float FlipbookComponent::GetFramesPerSecond() const {
  return Flipbook ? Flipbook->FramesPerSecond : FlipbookDefaultFramesPerSecond;
}

float FlipbookComponent::GetDuration() const { return Flipbook ? Flipbook->GetTotalDuration() : 0.0f; }

int32_t FlipbookComponent::GetDurationInFrames() const { return Flipbook ? Flipbook->GetTotalFrameCount() : 0; }

int32_t FlipbookComponent::GetFrameIndex() const {
  if (!Flipbook) return 0;
  const int32_t Total = Flipbook->GetTotalFrameCount();
  if (Total <= 0) return 0;
  const float Frame = Flipbook->FramesPerSecond * PlaybackTime;
  // Out-of-range or not-a-number products would be undefined as int32.
  if (!(Frame >= 0.0f)) return 0;
  if (Frame >= float(Total)) return Total - 1;
  const int32_t Truncated = int32_t(Frame);
  return Truncated < Total - 1 ? Truncated : Total - 1;
}

// ---------------------------------------------------------------------------
// Commands

void FlipbookComponent::Play() {
  Activate(false);
  PlaybackFlags = (PlaybackFlags & ~FlipbookPlaysBackwards) | FlipbookPlaying;
}

void FlipbookComponent::PlayFromStart() {
  SetPlaybackTime(0.0f);
  Play();
}

void FlipbookComponent::Reverse() {
  Activate(false);
  PlaybackFlags |= FlipbookPlaysBackwards | FlipbookPlaying;
}

void FlipbookComponent::ReverseFromEnd() {
  SetPlaybackTime(GetDuration());
  Reverse();
}

void FlipbookComponent::SetLooping(bool Looping) {
  PlaybackFlags = Looping ? (PlaybackFlags | FlipbookLooping) : (PlaybackFlags & ~FlipbookLooping);
}

void FlipbookComponent::SetPlaybackTime(float Seconds) {
  const float Previous = PlaybackTime;
  PlaybackTime = Seconds;
  // An equal time changes nothing, and a time that is not a number keeps
  // the frame shown; leaving a time that was not a number updates it.
  if (Seconds != Previous && !std::isnan(Seconds)) UpdateKeyFrameIndex();
}

void FlipbookComponent::SetPlaybackFrame(int32_t Frame, bool Unused) {
  (void)Unused;
  const float Rate = GetFramesPerSecond();
  SetPlaybackTime(Rate > 0.0f ? float(Frame) / Rate : 0.0f);
}

bool FlipbookComponent::SetFlipbook(class Flipbook* New) {
  if (New == Flipbook) return false;
  if (RefusesDataChange()) return false;
  Flipbook = New;
  PlaybackTime = 0.0f;
  UpdateKeyFrameIndex();
  InvalidateRenderState();
  RefreshCollision();
  NotifyComponentChanged(*this);
  OnAssetChanged();
  return true;
}

// ---------------------------------------------------------------------------
// Per frame

void FlipbookComponent::Tick(float DeltaSeconds) {
  AdvanceTime(DeltaSeconds);
  UpdateKeyFrameIndex();
}

void FlipbookComponent::TickComponent(float DeltaSeconds, int32_t TickType, TaskEventRef& Completion) {
  Super::TickComponent(DeltaSeconds, TickType, Completion);
  Tick(DeltaSeconds);
  // The proxy hears the key frame this tick ended on.
  if (IsRegistered()) UpdateRenderStateIfDirty();
}

namespace {

// Past this many turns the wrap takes the floating-point remainder instead
// of subtracting the length once per turn, so a huge step ends at once.
constexpr float FlipbookWrapTurnsBySubtraction = 64.0f;

// T > Length > 0: subtracts Length (at least once) until T <= Length.
float WrapForward(float T, float Length) {
  if (T / Length <= FlipbookWrapTurnsBySubtraction) {
    do T -= Length;
    while (T > Length);
    return T;
  }
  // Exact multiples end on Length, as the subtraction does.
  const float Remainder = std::fmod(T, Length);
  return Remainder == 0.0f ? Length : Remainder;
}

// T < 0 < Length: adds Length (at least once) until T >= 0.
float WrapBackward(float T, float Length) {
  if (-T / Length <= FlipbookWrapTurnsBySubtraction) {
    do T += Length;
    while (T < 0.0f);
    return T;
  }
  const float Remainder = std::fmod(T, Length);  // in (-Length, 0]
  return Remainder < 0.0f ? Remainder + Length : 0.0f;
}

}  // namespace

void FlipbookComponent::AdvanceTime(float DeltaSeconds) {
  if (!IsPlaying()) return;
  const float Length = GetDuration();
  const float Rate = (PlaybackFlags & FlipbookPlaysBackwards) ? -PlayRate : PlayRate;
  const float Old = PlaybackTime;
  const float Step = Rate * DeltaSeconds;
  float T = Old + Step;
  // A step (or a sum) that is not finite has no place to wrap to.
  if (!std::isfinite(Step) || (std::isfinite(Old) && !std::isfinite(T))) return;
  bool Finished = false;

  // Wrapping passes through the end and the start key frame, each with its
  // own key-frame update, before the wrapped time is stored.
  auto PassThrough = [this](float Seconds) {
    const float Before = PlaybackTime;
    PlaybackTime = Seconds;
    if (Before != Seconds) UpdateKeyFrameIndex();
  };
  if (Step > 0.0f) {
    if (T > Length) {
      if (IsLooping()) {
        PassThrough(Length);
        PassThrough(0.0f);
        T = Length > 0.0f ? WrapForward(T, Length) : 0.0f;
      } else {
        PlaybackFlags &= ~FlipbookPlaying;
        T = Length;
        Finished = true;
      }
    }
  } else if (T < 0.0f) {
    if (IsLooping()) {
      PassThrough(0.0f);
      PassThrough(Length);
      T = Length > 0.0f ? WrapBackward(T, Length) : 0.0f;
    } else {
      PlaybackFlags &= ~FlipbookPlaying;
      T = 0.0f;
      Finished = true;
    }
  }
  PassThrough(T);
  if (Finished) ScriptMulticastDelegate::Broadcast(PlaybackFinished, nullptr);
}

void FlipbookComponent::UpdateKeyFrameIndex() {
  const int32_t Old = CachedKeyFrameIndex;
  CachedKeyFrameIndex =
      (Flipbook && PlaybackTime >= 0.0f) ? Flipbook->GetKeyFrameIndexAtTime(PlaybackTime, false) : -1;
  if (CachedKeyFrameIndex == Old) return;
  // Children at sockets follow the new key frame's sprite.
  UpdateTransform(0, false);
  if (Flipbook && Flipbook->CollisionFrameMode == 2) RefreshCollision();
  InvalidateRenderData();
}

void FlipbookComponent::RefreshCollision() {
  RefreshPhysicsState();
  // The physics refresh asks for the collision setup again; this host has no
  // physics state to rebuild, so the answer that the proxy's collision and
  // the bounds read is renewed here.
  GetCollisionSetup();
}

CollisionSetup* FlipbookComponent::GetCollisionSetup() {
  CachedCollisionSetup = nullptr;
  if (!Flipbook || Flipbook->CollisionFrameMode == 0) return nullptr;
  const int32_t Index = Flipbook->CollisionFrameMode == 1 ? 0 : CachedKeyFrameIndex;
  const Sprite* FrameSprite = Flipbook->GetSpriteAtKeyFrame(Index);
  if (!FrameSprite) return nullptr;
  CachedCollisionSetup = FrameSprite->CollisionSetup;
  return CachedCollisionSetup;
}

void FlipbookComponent::AddTrackedFields(TrackedFieldList& Out) const {
  Super::AddTrackedFields(Out);
  TrackedFieldList::Add(ReflectedClass::FindFieldChecked(StaticClass(), FlipbookTrackedFieldName), Out, 0, 0);
}
