/*
 * Delays a sound's start by a lead-in read from its curve table, and samples that table's curves
 * on one time line covering both lead-in and playback. Play and FadeIn share StartAfterPreroll,
 * which either starts at once or stores the request for the tick to issue when the countdown ends.
 * CurveTime follows the countdown first and playback fraction events afterwards; the curve getters
 * read it. Ending during the lead-in drops the stored request instead of ending playback.
 */
#include "support/sound_preroll.h"

#include <algorithm>
#include <cmath>

#include "host/objects/field_declarations.h"

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(DualInterfaceObject, u"/Script/SoundPreroll", 0,
    REFLECTED_FIELD(CurveTimeOffset))

namespace {

const InternedName& CachedCurveSourceName() {
  static const InternedName Name(CurveSourceNameText);
  return Name;
}

const InternedName& PrerollCurveName() {
  static const InternedName Name(PrerollCurveNameText);
  return Name;
}

}  // namespace

const Curve* FindCurve(const CurveTable* Table, InternedName Name) {
  if (!Table || Name.IsNone() || Table->Curves.IsEmpty()) return nullptr;
  return Table->Curves.Find(Name);
}

DualInterfaceObject::DualInterfaceObject() {
  // Updates on its own from the first tick group: the preroll counts down
  // every frame.
  AutoActivate = true;
  PrimaryTick.StartGroup = 0;
  SetTickEnabled(true);
  CurveSourceName = CachedCurveSourceName();
}

void DualInterfaceObject::PostInitialize() {
  SoundComponent::PostInitialize();
  // The binding holds the component weakly (the object table knows the
  // component from here on): it answers nothing once the component is gone.
  const WeakObjectReference Self(this);
  PlaybackFractionEvent.AddLambda([Self](SoundComponent* Component, SoundAsset* PlayedSound, float Fraction) {
    if (auto* Object = static_cast<DualInterfaceObject*>(Self.Get())) {
      Object->OnPlaybackFraction(Component, PlayedSound, Fraction);
    }
  });
}

// Clears everything first, so a sound without a table or without the preroll curve leaves Preroll
// at 0 and starts undelayed. The lead-in length is the time of the curve's first key, not its
// value.
void DualInterfaceObject::RefreshCurveSource() {
  CurveTableRef.Reset();
  CurveTime = 0.0f;
  Preroll = 0.0f;
  SoundDuration = 0.0f;
  SoundLooping = 0;
  if (!Sound) return;
  CurveTable* Table = Sound->GetCurveTable();
  if (!Table) return;
  CurveTableRef.Set(Table);
  if (const Curve* PrerollCurve = FindCurve(Table, PrerollCurveName())) {
    const CurveKeyHandle Key = PrerollCurve->GetKeyCount() > 0 ? PrerollCurve->GetFirstKeyHandle() : NullCurveKeyHandle;
    Preroll = PrerollCurve->GetKeyTime(Key);
  }
  SoundDuration = Sound->Duration;
  SoundLooping = Sound->IsLooping() ? 1 : 0;
}

void DualInterfaceObject::Play(float StartTime) { StartAfterPreroll(StartTime, 0.0f, SoundDefaultLevel, 0); }

void DualInterfaceObject::FadeIn(float RampDuration, float RampLevel, float StartTime, uint8_t RampShape) {
  StartAfterPreroll(StartTime, RampDuration, RampLevel, RampShape);
}

// The refresh must come first because it sets the Preroll tested next. A repeated call during the
// lead-in replaces the stored request and restarts the countdown.
void DualInterfaceObject::StartAfterPreroll(float StartTime, float RampDuration, float RampLevel, uint8_t RampShape) {
  RefreshCurveSource();
  if (Preroll <= 0.0f) {
    StartPlayback(StartTime, RampDuration, RampLevel, RampShape);
    return;
  }
  PendingStartTime = StartTime;
  PendingRampDuration = RampDuration;
  PendingRampLevel = RampLevel;
  PendingRampShape = RampShape;
  PrerollElapsed = 0.0f;
}

void DualInterfaceObject::AdvancePreroll(float ElapsedSeconds) {
  const float Old = PrerollElapsed;
  // Clamping makes the crossing test below true in one tick only: with Preroll 0.5, 0.48 + 0.03
  // becomes 0.5 and starts playback; the next tick finds Old equal to Preroll.
  PrerollElapsed = std::min(Old + ElapsedSeconds, Preroll);
  if (Old < Preroll && PrerollElapsed >= Preroll) {
    StartPlayback(PendingStartTime, PendingRampDuration, PendingRampLevel, PendingRampShape);
    return;
  }
  if (PrerollElapsed < Preroll) CurveTime = PrerollElapsed;
}

void DualInterfaceObject::TickComponent(float DeltaSeconds, int32_t TickType, TaskEventRef& Completion) {
  SoundComponent::TickComponent(DeltaSeconds, TickType, Completion);
  AdvancePreroll(DeltaSeconds);
}

// Counting the lead-in as playing lets the curve getters return values before the sound is
// audible.
bool DualInterfaceObject::IsPlaying() const { return IsPrerolling() || SoundComponent::IsPlaying(); }

// With both times at 0, AdvancePreroll no longer sees a crossing, so the stored start is never
// issued.
void DualInterfaceObject::CancelPendingStart() {
  CurveTableRef.Reset();
  CurveTime = 0.0f;
  Preroll = 0.0f;
  PrerollElapsed = 0.0f;
}

void DualInterfaceObject::EndPlaybackA() {
  if (IsPrerolling()) {
    CancelPendingStart();
    return;
  }
  SoundComponent::EndPlaybackA();
}

void DualInterfaceObject::EndPlaybackB(float RampDuration, float RampLevel, uint8_t RampShape) {
  if (IsPrerolling()) {
    CancelPendingStart();
    return;
  }
  SoundComponent::EndPlaybackB(RampDuration, RampLevel, RampShape);
}

void DualInterfaceObject::OnPlaybackFraction(SoundComponent* Component, SoundAsset* PlayedSound, float Fraction) {
  (void)Component;
  CurveTableRef.Set(PlayedSound ? PlayedSound->GetCurveTable() : nullptr);
  SoundDuration = PlayedSound ? PlayedSound->Duration : 0.0f;
  // Curve time 0 is the start of the lead-in, not of the sound: after a 0.5 s lead-in, a quarter
  // of a 4 s sound gives 0.5 + 1.0 = 1.5, plus the offset.
  CurveTime = PrerollElapsed + CurveTimeOffset + Fraction * SoundDuration;
  SoundLooping = PlayedSound && PlayedSound->IsLooping() ? 1 : 0;
}

float DualInterfaceObject::GetCurveValue(InternedName CurveName) const {
  if (!IsPlaying()) return 0.0f;
  const Curve* Found = FindCurve(static_cast<const CurveTable*>(CurveTableRef.Get()), CurveName);
  return Found ? Found->Evaluate(CurveTime, 0.0f) : 0.0f;
}

// Out is left untouched when nothing plays or there is no table.
void DualInterfaceObject::GetCurveValues(DynArray<NamedCurveValue>& Out) const {
  const auto* Table = static_cast<const CurveTable*>(CurveTableRef.Get());
  if (!IsPlaying() || !Table) return;
  Out.Empty(Table->Curves.GetCount());
  // Near the end of a looping pass the next pass's lead-in shows through. A
  // sound without length has no next pass (and no remainder to take).
  const bool Merge = SoundLooping && SoundDuration > 0.0f && Preroll > 0.0f && Preroll <= PrerollElapsed &&
                     CurveTime >= SoundDuration - Preroll;
  for (const auto& Pair : Table->Curves) {
    float Value = Pair.Value.Evaluate(CurveTime, 0.0f);
    // With a 4 s sound and a 0.5 s lead-in, CurveTime 4.2 also samples 0.2, and the larger value
    // wins. Between 3.5 and 4 the remainder equals CurveTime, so nothing changes.
    if (Merge) Value = std::max(Value, Pair.Value.Evaluate(std::fmod(CurveTime, SoundDuration), 0.0f));
    Out.Add(NamedCurveValue{Pair.Key, Value});
  }
}
