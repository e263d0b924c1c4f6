#pragma once
// Sounds: a sound asset (duration, looping, an optional table of named
// curves) and the scene component that plays one. This layer keeps the
// playback state and records what was asked of it; the audio device that
// would mix the sound is not part of it. While a sound plays, the host
// reports its position as a fraction of the duration through the
// component's PlaybackFractionEvent (ReportPlaybackFraction).
//
// Curve sources: objects that answer the value of named curves at their own
// current time implement CurveSource.
//
// Threads: the main thread.
#include <cstdint>

#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "host/curves/curve.h"
#include "host/text/names.h"
#include "host/objects/objects.h"
#include "host/world/scene_component.h"

// Named curves of a sound.
class CurveTable : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(CurveTable, ReflectedObject)

 public:
  CurveTable() = default;
  CurveTable& operator=(const CurveTable&) = delete;
  HashMap<InternedName, Curve> Curves;
};

class SoundAsset : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(SoundAsset, ReflectedObject)

 public:
  SoundAsset() = default;
  SoundAsset& operator=(const SoundAsset&) = delete;
  virtual bool IsLooping() const { return Looping; }
  // The sound's curves, or null.
  virtual CurveTable* GetCurveTable() const { return Curves; }

  float Duration = 0.0f;  // seconds
  bool Looping = false;
  CurveTable* Curves = nullptr;
};

// A class of sounds (voice, music, effects) whose settings the sounds of
// the class share.
class SoundClass : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(SoundClass, ReflectedObject)

 public:
  SoundClass() = default;
  SoundClass& operator=(const SoundClass&) = delete;
  float Volume = 1.0f;
};

// What a start of playback was asked with.
struct SoundStartRecord {
  float StartTime = 0.0f;
  float RampDuration = 0.0f;
  float RampLevel = 0.0f;
  uint8_t RampShape = 0;
};

class SoundComponent : public Component {
  DECLARE_REFLECTED_CLASS(SoundComponent, Component)

 public:
  SoundComponent() = default;
  SoundComponent& operator=(const SoundComponent&) = delete;

  // Starts playing at StartTime seconds into the sound at full level.
  virtual void Play(float StartTime);
  // Starts playing at StartTime, ramping to RampLevel over RampDuration
  // seconds along the ramp shape.
  virtual void FadeIn(float RampDuration, float RampLevel, float StartTime, uint8_t RampShape);
  // Ends playback at once.
  virtual void EndPlaybackA();
  // Ends playback after ramping to RampLevel over RampDuration seconds.
  virtual void EndPlaybackB(float RampDuration, float RampLevel, uint8_t RampShape);
  virtual bool IsPlaying() const { return Playing; }

  // The operation that really starts the sound (recorded).
  void StartPlayback(float StartTime, float RampDuration, float RampLevel, uint8_t RampShape);
  // The host reports the playback position (0..1 of the duration) while
  // the sound plays; broadcasts PlaybackFractionEvent.
  void ReportPlaybackFraction(float Fraction);

  SoundAsset* Sound = nullptr;
  MulticastDelegate<SoundComponent*, SoundAsset*, float> PlaybackFractionEvent;

  // Records of this layer.
  const DynArray<SoundStartRecord>& GetStarts() const { return Starts; }
  int32_t GetEndCount() const { return Ends; }

  void ReportReferences(ReferenceCollector& Collector) override;

 private:
  DynArray<SoundStartRecord> Starts;
  int32_t Ends = 0;
  bool Playing = false;
};

struct NamedCurveValue {
  InternedName Name;
  float Value = 0.0f;
};

// An object that answers named curve values at its current time.
class CurveSource {
 public:
  virtual ~CurveSource() = default;
  virtual ReflectedObject* GetObject() = 0;
  virtual void GetName(InternedName& Out) const = 0;
  virtual float GetCurveValue(InternedName CurveName) const = 0;
  // Replaces Out's content with every curve's name and value.
  virtual void GetCurveValues(DynArray<NamedCurveValue>& Out) const = 0;
};
