/*
 * Turns a time in frames into a value from two parallel arrays, key times and key values. The step
 * channels share one template that takes the last key at or before the time; the float channel
 * uses the same binary search, then blends from that key to the next. Before searching, the float
 * channel settles times outside the keys: it returns a straight-line value at once, folds the time
 * into the key range, or leaves it so that the end key answers. Evaluation keeps no state, so
 * calls may come in any order. A separate function rescales times between frame rates.
 */
#include "host/world/timeline_channels.h"

#include <cmath>

DEFINE_REFLECTED_STRUCT(TimelineFloatKey,
    REFLECTED_FIELD(Value)
    REFLECTED_FIELD(ArriveTangent)
    REFLECTED_FIELD(ArriveTangentWeight)
    REFLECTED_FIELD(LeaveTangent)
    REFLECTED_FIELD(LeaveTangentWeight)
    REFLECTED_FIELD(InterpMode)
    REFLECTED_FIELD(TangentMode)
    REFLECTED_FIELD(TangentWeightMode))
DEFINE_REFLECTED_STRUCT(TimelineFloatChannel,
    REFLECTED_FIELD(PreExtrapolation)
    REFLECTED_FIELD(PostExtrapolation)
    REFLECTED_FIELD(KeyTimes)
    REFLECTED_FIELD(KeyValues)
    REFLECTED_FIELD(DefaultValue)
    REFLECTED_FIELD(HasDefault)
    REFLECTED_FIELD(TickRate))
DEFINE_REFLECTED_STRUCT(TimelineBoolChannel,
    REFLECTED_FIELD(KeyTimes)
    REFLECTED_FIELD(DefaultValue)
    REFLECTED_FIELD(HasDefault)
    REFLECTED_FIELD(KeyValues))
DEFINE_REFLECTED_STRUCT(TimelineIntChannel,
    REFLECTED_FIELD(KeyTimes)
    REFLECTED_FIELD(DefaultValue)
    REFLECTED_FIELD(HasDefault)
    REFLECTED_FIELD(KeyValues))

namespace {

// A double narrowed to float, clamped to the float range (a finite value
// past it is not representable).
float NarrowToFloat(double Value) {
  // NaN fails both comparisons and reaches the plain cast. Infinities stay infinite, while a
  // finite 1e39 becomes the largest float.
  if (Value > 3.4028234663852886e38) return std::isinf(Value) ? float(Value) : 3.4028234663852886e38f;
  if (Value < -3.4028234663852886e38) return std::isinf(Value) ? float(Value) : -3.4028234663852886e38f;
  return float(Value);
}

// The index of the last key at or before Frame, or -1 before the first.
// Key times need not be sorted in stored data: the search takes the keys
// as given and stays inside Count.
int32_t LastKeyAtOrBefore(const DynArray<int32_t>& Times, int32_t Count, double Frame) {
  // For sorted keys, those below Low are at or before Frame and those from High on are after it.
  // With times 0, 10, 20 and Frame 12, Low goes to 2, High to 2, and the result is 1. Of several
  // keys at the same time the last one wins.
  int32_t Low = 0;
  int32_t High = Count;  // first key after Frame, for sorted keys
  while (Low < High) {
    const int32_t Middle = Low + (High - Low) / 2;
    if (double(Times[Middle]) <= Frame) {
      Low = Middle + 1;
    } else {
      High = Middle;
    }
  }
  return Low - 1;
}

template <typename T>
bool EvaluateStep(const DynArray<int32_t>& Times, const DynArray<T>& Values, double Frame, T& Out) {
  // Out is written only on success, so callers can fall back to their default after a false.
  const int32_t Count = Times.GetCount() < Values.GetCount() ? Times.GetCount() : Values.GetCount();
  if (Count == 0 || std::isnan(Frame)) return false;
  const int32_t Index = LastKeyAtOrBefore(Times, Count, Frame);
  Out = Values[Index < 0 ? 0 : Index];
  return true;
}

// The mode of the key being left decides the shape; an unknown mode counts as cubic.
float Interpolate(const TimelineFloatKey& A, const TimelineFloatKey& B, double Span, double Alpha) {
  switch (A.InterpMode) {
    case TimelineInterpConstant:
      return A.Value;
    case TimelineInterpLinear:
      return NarrowToFloat(double(A.Value) + (double(B.Value) - double(A.Value)) * Alpha);
    default: {
      // Hermite segment with tangents in value per frame.
      const double T2 = Alpha * Alpha;
      const double T3 = T2 * Alpha;
      // At Alpha 0 only A's value counts and at Alpha 1 only B's, so the curve meets both keys. At
      // 0.5 the four weights are 0.5, 0.125, 0.5 and -0.125. Span turns the per-frame tangents
      // into per-segment ones.
      const double H00 = 2 * T3 - 3 * T2 + 1;
      const double H10 = T3 - 2 * T2 + Alpha;
      const double H01 = -2 * T3 + 3 * T2;
      const double H11 = T3 - T2;
      return NarrowToFloat(H00 * A.Value + H10 * Span * A.LeaveTangent + H01 * B.Value + H11 * Span * B.ArriveTangent);
    }
  }
}

}  // namespace

bool TimelineFloatChannel::Evaluate(double Frame, float& Out) const {
  const int32_t Count = GetKeyCount();
  if (Count == 0) {
    if (!HasDefault) return false;
    Out = DefaultValue;
    return true;
  }
  // With keys present the default is not used, even for NaN; the step channels do fall back to
  // theirs.
  if (std::isnan(Frame)) return false;
  const double First = double(KeyTimes[0]);
  const double Last = double(KeyTimes[Count - 1]);
  const double Range = Last - First;
  double Offset = 0.0;
  // Cycling modes fold the time into the keys' range; a range of 0 (or
  // unsorted keys) leaves it as it is.
  const auto Fold = [&](uint8_t Mode) {
    if (!(Range > 0.0) || std::isinf(Frame)) return;
    if (Mode != TimelineExtrapCycle && Mode != TimelineExtrapCycleWithOffset && Mode != TimelineExtrapOscillate) return;
    // With keys from 10 to 20, Frame 37 gives Cycles 2 and Local 17; Frame 4 gives Cycles -1 and
    // Local 14. Oscillation mirrors odd cycles, so that 14 becomes 16.
    const double Cycles = std::floor((Frame - First) / Range);
    double Local = Frame - Cycles * Range;
    if (Mode == TimelineExtrapOscillate && std::fmod(std::fabs(Cycles), 2.0) == 1.0) Local = First + Last - Local;
    if (Mode == TimelineExtrapCycleWithOffset) {
      // Values running from 1 to 4 add 3 for each whole cycle; cycles before the first key count
      // negative and subtract.
      Offset = Cycles * (double(KeyValues[Count - 1].Value) - double(KeyValues[0].Value));
    }
    Frame = Local;
  };
  if (Frame < First) {
    if (PreExtrapolation == TimelineExtrapLinear && Count > 1 && Range > 0.0) {
      const double Slope = (double(KeyValues[1].Value) - double(KeyValues[0].Value)) / (double(KeyTimes[1]) - First);
      // Two keys at the same time give a slope that is not finite; the end key's value is then
      // held. The branch after the last key does the same.
      Out = std::isfinite(Slope) ? NarrowToFloat(double(KeyValues[0].Value) + Slope * (Frame - First)) : KeyValues[0].Value;
      return true;
    }
    Fold(PreExtrapolation);
  } else if (Frame > Last) {
    if (PostExtrapolation == TimelineExtrapLinear && Count > 1 && Range > 0.0) {
      const double Previous = double(KeyTimes[Count - 2]);
      const double Slope = (double(KeyValues[Count - 1].Value) - double(KeyValues[Count - 2].Value)) / (Last - Previous);
      Out = std::isfinite(Slope) ? NarrowToFloat(double(KeyValues[Count - 1].Value) + Slope * (Frame - Last))
                                 : KeyValues[Count - 1].Value;
      return true;
    }
    Fold(PostExtrapolation);
  }
  const int32_t Index = LastKeyAtOrBefore(KeyTimes, Count, Frame);
  float Value;
  if (Index < 0) {
    Value = KeyValues[0].Value;
  } else if (Index >= Count - 1) {
    Value = KeyValues[Count - 1].Value;
  } else {
    const double Span = double(KeyTimes[Index + 1]) - double(KeyTimes[Index]);
    // Unsorted keys can give a Span of 0 or less, so the division is skipped and the segment
    // starts at its left key.
    const double Alpha = Span > 0.0 ? (Frame - double(KeyTimes[Index])) / Span : 0.0;
    Value = Interpolate(KeyValues[Index], KeyValues[Index + 1], Span, Alpha < 0.0 ? 0.0 : (Alpha > 1.0 ? 1.0 : Alpha));
  }
  Out = NarrowToFloat(double(Value) + Offset);
  return true;
}

bool TimelineBoolChannel::Evaluate(double Frame, bool& Out) const {
  // Stored bytes other than 0 and 1 read as true. The default applies without keys and for a NaN
  // time.
  uint8_t Value = 0;
  if (EvaluateStep(KeyTimes, KeyValues, Frame, Value)) {
    Out = Value != 0;
    return true;
  }
  if (!HasDefault) return false;
  Out = DefaultValue != 0;
  return true;
}

bool TimelineIntChannel::Evaluate(double Frame, int32_t& Out) const {
  if (EvaluateStep(KeyTimes, KeyValues, Frame, Out)) return true;
  if (!HasDefault) return false;
  Out = DefaultValue;
  return true;
}

// Both rates must be valid before the divisions. 48 frames at 24/1 become 120 at 60/1.
double ConvertTimelineFrame(double Frame, FrameRate From, FrameRate To) {
  if (!From.IsValid() || !To.IsValid()) return 0.0;
  // frames × (To / From), in seconds' terms: Frame × From.Den / From.Num × To.Num / To.Den.
  return Frame * double(From.Denominator) / double(From.Numerator) * double(To.Numerator) / double(To.Denominator);
}
