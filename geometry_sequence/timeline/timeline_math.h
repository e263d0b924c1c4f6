#pragma once
// Arithmetic shared by the geometry-sequence and asset-playback sections:
// the play-rate fallback, seconds of whole frames, and float-to-frame
// conversions that saturate instead of overflowing (section values come
// from stored data and may be anything).
#include <cmath>
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "host/curves/frame_time.h"

// A play rate whose magnitude is not above this plays at 1.0.
inline constexpr float SectionPlayRateThreshold = 1.0e-4f;
// A section that fits in one pass of its sequence holds the last frame when
// its time is this close (seconds) to the loop end.
inline constexpr float LoopEndEpsilon = 1.0e-4f;
// Legacy seconds fields that hold this were never set.
inline constexpr float UnsetSecondsMarker = -3.0e38f;

inline float EffectivePlayRate(float PlayRate) {
  return std::fabs(PlayRate) > SectionPlayRateThreshold ? PlayRate : 1.0f;
}

// The int32 nearest to X: NaN gives 0, values past the range its ends.
inline int32_t SaturateToInt32(double X) {
  if (std::isnan(X)) return 0;
  if (X >= 2147483647.0) return INT32_MAX;
  if (X <= -2147483648.0) return INT32_MIN;
  return int32_t(X);
}

// Seconds of Frames whole frames at Rate (0 for no rate).
inline float SecondsOfFrames(int64_t Frames, FrameRate Rate) {
  if (!Rate.IsValid()) return 0.0f;
  return float(double(Frames) * double(Rate.Denominator) / double(Rate.Numerator));
}

// Frames of Seconds at Rate in double (the rate's reciprocal taken once).
inline double FramesOfSeconds(double Seconds, FrameRate Rate) {
  if (!Rate.IsValid()) return 0.0;
  const double Reciprocal = 1.0 / double(Rate.Denominator);
  return Seconds * double(Rate.Numerator) * Reciprocal;
}

// Time clamped to [{Start, 0}, {End - 1, 0}], the lower bound first.
inline FrameTime ClampToSection(FrameTime Time, int32_t Start, int32_t End) {
  const FrameTime First{Start, 0.0f};
  const FrameTime Last{int32_t(uint32_t(End) - 1u), 0.0f};
  if (Time < First) Time = First;
  if (!(Time < Last)) Time = Last;
  return Time;
}

// The set range [Start, Start + Length) (the end saturated).
inline OptionalFrameRange MakeAutoSizeRange(int32_t Start, int64_t Length) {
  OptionalFrameRange Result;
  Result.Range.Lower = {FrameBoundKind::Inclusive, Start};
  Result.Range.Upper = {FrameBoundKind::Exclusive, SaturateToInt32(double(int64_t(Start) + Length))};
  Result.IsSet = true;
  return Result;
}

// The values of Range's bounds that are not open (when IncludeBounds).
inline void AppendBoundSnapTimes(const FrameRange& Range, DynArray<int32_t>& Out, bool IncludeBounds) {
  if (!IncludeBounds) return;
  if (!Range.HasOpenLower()) Out.Add(Range.Lower.Value);
  if (!Range.HasOpenUpper()) Out.Add(Range.Upper.Value);
}

// The frames from Range's start, FirstStep and then LoopStep apart, before
// its last frame. A step that does not move forward (a negative step, or a
// sum past the int32 range) ends the list instead of repeating.
inline void AppendLoopSnapTimes(const FrameRange& Range, FrameTime FirstStep, FrameTime LoopStep,
                                DynArray<int32_t>& Out) {
  const FrameTime Last{Range.LastFrame(), 0.0f};
  FrameTime Current{Range.InclusiveStart(), 0.0f};
  for (bool First = true; Current < Last; First = false) {
    Out.Add(Current.FrameNumber);
    const FrameTime Next = FrameTime::Add(Current, First ? FirstStep : LoopStep);
    if (!(Current < Next)) break;
    Current = Next;
  }
}
