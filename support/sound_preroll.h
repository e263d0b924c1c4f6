#pragma once
// A sound component whose curves can lead its sound. Its sound's curve
// table may hold a curve named PrerollCurveName: the time of that curve's
// first key is the preroll. A start request then waits that long (the
// component's per-frame step counts it down) while the curve time runs from
// 0, so curves start before the sound; afterwards the curve time follows
// the playback position the host reports (elapsed preroll + offset +
// fraction x duration). The component answers curve values as a
// CurveSource; for a looping sound, in the last preroll seconds of each
// pass each value is the larger of the value now and the value at the same
// point of the next pass's lead-in.
//
// Ending playback while the preroll runs cancels the start: the sound never
// starts.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "host/text/names.h"
#include "host/world/sound_component.h"

inline constexpr const char16_t* CurveSourceNameText = u"SoundCurves";
inline constexpr const char16_t* PrerollCurveNameText = u"Preroll";
inline constexpr float SoundDefaultLevel = 1.0f;
inline constexpr const char16_t* SoundPrerollModuleName = u"SoundPrerollMod";  // 15 characters

class DualInterfaceObject : public SoundComponent, public CurveSource {
  DECLARE_REFLECTED_CLASS(DualInterfaceObject, SoundComponent)

 public:
  DualInterfaceObject();
  // Binds the playback-fraction handler.
  void PostInitialize() override;

  void Play(float StartTime) override;
  void FadeIn(float RampDuration, float RampLevel, float StartTime, uint8_t RampShape) override;
  void EndPlaybackA() override;
  void EndPlaybackB(float RampDuration, float RampLevel, uint8_t RampShape) override;
  bool IsPlaying() const override;
  // The per-frame step: counts the preroll down and starts the sound when
  // it has run out.
  void AdvancePreroll(float ElapsedSeconds);
  void TickComponent(float DeltaSeconds, int32_t TickType, TaskEventRef& Completion) override;

  // CurveSource.
  ReflectedObject* GetObject() override { return this; }
  void GetName(InternedName& Out) const override { Out = CurveSourceName; }
  float GetCurveValue(InternedName CurveName) const override;
  void GetCurveValues(DynArray<NamedCurveValue>& Out) const override;

  // Forgets the curve state and reads the preroll, duration and looping of
  // the current sound.
  void RefreshCurveSource();
  void OnPlaybackFraction(SoundComponent* Component, SoundAsset* PlayedSound, float Fraction);

  InternedName CurveSourceName;
  float CurveTimeOffset = 0.0f;
  float CurveTime = 0.0f;
  WeakObjectReference CurveTableRef;
  float Preroll = 0.0f;
  float PendingStartTime = 0.0f;
  float PendingRampDuration = 0.0f;
  float PendingRampLevel = 1.0f;
  float PrerollElapsed = 0.0f;
  float SoundDuration = 0.0f;
  uint8_t SoundLooping = 0;
  uint8_t PendingRampShape = 0;

 private:
  bool IsPrerolling() const { return Preroll > PrerollElapsed; }
  // Play and FadeIn: starts the sound now without a preroll, else keeps
  // the start for when the preroll has run out.
  void StartAfterPreroll(float StartTime, float RampDuration, float RampLevel, uint8_t RampShape);
  void CancelPendingStart();
};

// The curve of Name in Table, or null (also for the empty name or table).
const Curve* FindCurve(const CurveTable* Table, InternedName Name);
