#pragma once
// Keyed channels of timeline sections: a float channel (keys with tangents
// and an interpolation mode, extrapolation before the first and after the
// last key) and step channels of booleans and integers. Key times are whole
// frames at the channel's tick rate; evaluation takes a time in those
// frames.
//
// Channels come from stored sections: every count, time and mode is outside
// input. A channel whose key-time and key-value arrays differ in length
// evaluates over the shorter one; no value makes an evaluation read past
// an array or divide by zero.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "host/curves/frame_time.h"
#include "host/objects/field_declarations.h"

// Interpolation from a key to the next.
inline constexpr uint8_t TimelineInterpCubic = 0;
inline constexpr uint8_t TimelineInterpLinear = 1;
inline constexpr uint8_t TimelineInterpConstant = 2;
// Extrapolation outside the keys (other values count as constant).
inline constexpr uint8_t TimelineExtrapCycle = 0;
inline constexpr uint8_t TimelineExtrapCycleWithOffset = 1;
inline constexpr uint8_t TimelineExtrapOscillate = 2;
inline constexpr uint8_t TimelineExtrapLinear = 3;
inline constexpr uint8_t TimelineExtrapConstant = 4;

// One key of a float channel: the value, the arriving and leaving tangents
// (value per frame) with their weights, and the modes.
struct TimelineFloatKey {
  REFLECTED_STRUCT_BODY(TimelineFloatKey)
  float Value = 0.0f;
  float ArriveTangent = 0.0f;
  float ArriveTangentWeight = 0.0f;
  float LeaveTangent = 0.0f;
  float LeaveTangentWeight = 0.0f;
  uint8_t InterpMode = TimelineInterpCubic;
  uint8_t TangentMode = 0;
  uint8_t TangentWeightMode = 0;
};

struct TimelineFloatChannel {
  REFLECTED_STRUCT_BODY(TimelineFloatChannel)
  uint8_t PreExtrapolation = TimelineExtrapConstant;
  uint8_t PostExtrapolation = TimelineExtrapConstant;
  DynArray<int32_t> KeyTimes;
  DynArray<TimelineFloatKey> KeyValues;
  float DefaultValue = 0.0f;
  uint8_t HasDefault = 0;
  FrameRate TickRate{60000, 1};

  // The value at Frame: false (Out untouched) without keys and without a
  // default.
  bool Evaluate(double Frame, float& Out) const;
  int32_t GetKeyCount() const { return KeyTimes.GetCount() < KeyValues.GetCount() ? KeyTimes.GetCount() : KeyValues.GetCount(); }
};

struct TimelineBoolChannel {
  REFLECTED_STRUCT_BODY(TimelineBoolChannel)
  DynArray<int32_t> KeyTimes;
  uint8_t DefaultValue = 0;
  uint8_t HasDefault = 0;
  DynArray<uint8_t> KeyValues;

  // The value of the last key at or before Frame (the first key before
  // it), else the default; false when neither applies.
  bool Evaluate(double Frame, bool& Out) const;
};

struct TimelineIntChannel {
  REFLECTED_STRUCT_BODY(TimelineIntChannel)
  DynArray<int32_t> KeyTimes;
  int32_t DefaultValue = 0;
  uint8_t HasDefault = 0;
  DynArray<int32_t> KeyValues;

  bool Evaluate(double Frame, int32_t& Out) const;
};

// Frame (in frames of From) in frames of To; 0 for an invalid rate.
double ConvertTimelineFrame(double Frame, FrameRate From, FrameRate To);
