#pragma once
// Frame rates and frame times: positions on a timeline counted in frames of
// a rational rate, with the conversions between seconds, frame times and
// rates. Plain values, passed by value; nothing allocates.
//
// FrameRate: Numerator frames per Denominator seconds. Rates are never
// reduced: 48/2 and 24/1 are different rates (converted like any other
// pair). A rate with a zero term is no rate: conversions leave the time as
// it was (ConvertFrameTime), give frame 0 (SplitTimeToFrame) or 0 seconds
// (FrameTimeToSeconds).
//
// FrameTime: FrameNumber + SubFrame frames. Every operation returns it
// normalised, SubFrame in [0, MaxSubFrame]; times before zero floor towards
// minus infinity, so SubFrame stays non-negative. A frame number that does
// not fit in 32 bits is not supported: SplitTimeToFrame then gives
// INT32_MIN, ConvertFrameTime the low 32 bits of the whole result, and Add
// and Subtract wrap; none of them is undefined.
#include <cstdint>

class MemberDeclarer;
struct ReflectedEnum;
class ReflectedStruct;

// The largest sub-frame a normalised time holds: the float just below 1, so
// that a fraction a hair under a whole frame never rounds up to 1.0 when it
// is converted to single precision. MaxSubFrameDouble is the same value in
// double precision; a double fraction above it is first lowered to it.
inline constexpr float MaxSubFrame = 0x1.fffffep-1f;
inline constexpr double MaxSubFrameDouble = 0x1.fffffep-1;

struct FrameRate {
  int32_t Numerator = 24;
  int32_t Denominator = 1;

  bool IsValid() const { return Numerator != 0 && Denominator != 0; }
  // The 64-bit form: Numerator in the low half, Denominator in the high half.
  uint64_t ToWord() const { return uint32_t(Numerator) | (uint64_t(uint32_t(Denominator)) << 32); }
  static FrameRate FromWord(uint64_t Word) { return {int32_t(uint32_t(Word)), int32_t(uint32_t(Word >> 32))}; }
  friend bool operator==(const FrameRate&, const FrameRate&) = default;

  // A reflected struct of its two terms, so that settings and objects hold
  // rates as fields.
  static const ReflectedStruct* StaticStruct();
  static void DeclareReflectedMembers(MemberDeclarer& Declare);
};

// The largest integer not above X (-0.25 gives -1, 1.0 gives 1); values
// beyond the int32 range give its nearest end, NaN gives 0.
int32_t FloorToInt(float X);
// The same for a double (a frame count computed from stored values).
int32_t FloorToFrameNumber(double X);

struct FrameTime {
  int32_t FrameNumber = 0;
  float SubFrame = 0.0f;

  // The 64-bit form: FrameNumber in the low half, the bits of SubFrame in the
  // high half.
  uint64_t ToWord() const;
  static FrameTime FromWord(uint64_t Word);

  // Difference and sum, normalised. Add keeps SubFrame = s - floor(s) of the
  // float sum without the MaxSubFrame limit (stepping through loop points).
  static FrameTime Subtract(FrameTime A, FrameTime B);
  static FrameTime Add(FrameTime A, FrameTime B);
  // A times a factor (a play rate), normalised.
  static FrameTime Scale(FrameTime A, double Factor);
  // The nearest whole frame; a half goes up (the last int32 frame stays).
  static int32_t NearestFrame(FrameTime A) {
    return A.SubFrame >= 0.5f && A.FrameNumber < INT32_MAX ? A.FrameNumber + 1 : A.FrameNumber;
  }

  friend bool operator==(const FrameTime&, const FrameTime&) = default;
  friend bool operator<(const FrameTime& A, const FrameTime& B) {
    return A.FrameNumber != B.FrameNumber ? A.FrameNumber < B.FrameNumber : A.SubFrame < B.SubFrame;
  }
};

// The frame time of a time in seconds at Rate.
FrameTime SplitTimeToFrame(float Seconds, FrameRate Rate);
// A count of frames split as SplitTimeToFrame splits its product: the floor
// (INT32_MIN outside the 32-bit range) and the sub-frame.
FrameTime SplitFrameCount(double Frames);
// The same instant at another rate. Whole frames stay exact for large frame
// numbers: the product is split into an exact 64-bit quotient and a small
// floating-point remainder.
FrameTime ConvertFrameTime(FrameTime Time, FrameRate From, FrameRate To);
// Seconds of a frame time at Rate.
double FrameTimeToSeconds(FrameTime Time, FrameRate Rate);

enum class FrameBoundKind : uint8_t { Exclusive = 0, Inclusive = 1, Open = 2 };
const ReflectedEnum* GetReflectedEnum(FrameBoundKind*);

struct FrameBound {
  FrameBoundKind Kind = FrameBoundKind::Open;
  int32_t Value = 0;  // meaningless when Kind is Open

  static const ReflectedStruct* StaticStruct();
  static void DeclareReflectedMembers(MemberDeclarer& Declare);

  friend bool operator==(const FrameBound&, const FrameBound&) = default;
};

// A range of frame numbers at the owning timeline's tick resolution. The
// derived values ignore the open kind; a reader that must respect an open
// bound tests IsOpen first.
struct FrameRange {
  FrameBound Lower;
  FrameBound Upper;

  static const ReflectedStruct* StaticStruct();
  static void DeclareReflectedMembers(MemberDeclarer& Declare);

  bool HasOpenLower() const { return Lower.Kind == FrameBoundKind::Open; }
  bool HasOpenUpper() const { return Upper.Kind == FrameBoundKind::Open; }
  int32_t InclusiveStart() const {
    return Lower.Kind == FrameBoundKind::Inclusive ? Lower.Value : int32_t(uint32_t(Lower.Value) + 1u);
  }
  int32_t ExclusiveEnd() const {
    return Upper.Kind == FrameBoundKind::Inclusive ? int32_t(uint32_t(Upper.Value) + 1u) : Upper.Value;
  }
  int32_t LastFrame() const { return int32_t(uint32_t(ExclusiveEnd()) - 1u); }

  friend bool operator==(const FrameRange&, const FrameRange&) = default;
};

// A FrameRange and whether it is set.
struct OptionalFrameRange {
  FrameRange Range;
  bool IsSet = false;
};

// The tick resolution of code that runs without an owning timeline.
inline constexpr FrameRate DefaultTickResolution{24, 1};
