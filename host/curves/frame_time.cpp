/*
 * Converts between seconds, frame counts and rates, and does arithmetic on frame times. Products
 * computed in double go through SplitFrames, which floors them and limits the sub-frame. Add,
 * Subtract and ConvertFrameTime work on the whole frames as integers, so large frame numbers keep
 * their precision, and carry only the small remainder in floating point. The functions share no
 * mutable state.
 */
#include "host/curves/frame_time.h"

#include <cmath>
#include <cstring>

#include "host/objects/field_declarations.h"

DEFINE_REFLECTED_STRUCT(FrameRate, REFLECTED_FIELD(Numerator) REFLECTED_FIELD(Denominator))
DEFINE_REFLECTED_ENUM(FrameBoundKind, FrameBoundKind::Exclusive, FrameBoundKind::Inclusive, FrameBoundKind::Open)
DEFINE_REFLECTED_STRUCT(FrameBound, REFLECTED_FIELD(Kind) REFLECTED_FIELD(Value))
DEFINE_REFLECTED_STRUCT(FrameRange, REFLECTED_FIELD(Lower) REFLECTED_FIELD(Upper))

namespace {

constexpr double Int64Limit = 9223372036854775808.0;  // 2^63

// Floor of T through a 64-bit truncation; T itself outside the 64-bit range.
double FloorThroughInt64(double T) {
  // NaN fails this test as well, and the cast below is undefined outside the range. Doubles this
  // large have no fraction, so T is already its own floor.
  if (!(T > -Int64Limit && T < Int64Limit)) return T;
  const double Truncated = double(int64_t(T));
  // The cast truncates towards zero, so negative fractions need one step down: -2.25 becomes -2,
  // then -3.
  return (T < 0.0 && Truncated != T) ? Truncated - 1.0 : Truncated;
}

// A normalised sub-frame from a double fraction.
float SubFrameOf(double Fraction) {
  if (Fraction > MaxSubFrameDouble) Fraction = MaxSubFrameDouble;
  const float Sub = float(Fraction);
  if (!(Sub >= 0.0f)) return 0.0f;  // negative or NaN
  return Sub < MaxSubFrame ? Sub : MaxSubFrame;
}

// Frames T split into a whole frame (INT32_MIN outside the 32-bit range) and
// its sub-frame.
FrameTime SplitFrames(double T) {
  const double Floor = FloorThroughInt64(T);
  FrameTime Result;
  Result.FrameNumber = (Floor >= -2147483648.0 && Floor <= 2147483647.0) ? int32_t(Floor) : INT32_MIN;
  Result.SubFrame = SubFrameOf(T - Floor);
  return Result;
}

int32_t WrappingSum(int32_t A, int32_t B, int32_t C) {
  // Unsigned addition wraps, where signed overflow would be undefined.
  return int32_t(uint32_t(A) + uint32_t(B) + uint32_t(C));
}

}  // namespace

int32_t FloorToInt(float X) {
  const float Floor = std::floor(X);
  if (!(Floor == Floor)) return 0;
  if (Floor <= -2147483648.0f) return INT32_MIN;
  // The bound is 2^31 because a float cannot hold INT32_MAX exactly.
  if (Floor >= 2147483648.0f) return INT32_MAX;
  return int32_t(Floor);
}

uint64_t FrameTime::ToWord() const {
  uint32_t Bits;
  std::memcpy(&Bits, &SubFrame, 4);
  // The inner cast stops a negative frame number from sign-extending over the SubFrame bits.
  return uint32_t(FrameNumber) | (uint64_t(Bits) << 32);
}

FrameTime FrameTime::FromWord(uint64_t Word) {
  FrameTime Time;
  Time.FrameNumber = int32_t(uint32_t(Word));
  const uint32_t Bits = uint32_t(Word >> 32);
  std::memcpy(&Time.SubFrame, &Bits, 4);
  return Time;
}

FrameTime FrameTime::Subtract(FrameTime A, FrameTime B) {
  const float Difference = A.SubFrame - B.SubFrame;
  const int32_t Whole = FloorToInt(Difference);
  FrameTime Result;
  // For 5.25 - 2.75 the difference is -0.5 and Whole is -1, which gives frame 5 - 2 - 1 = 2 and
  // sub-frame 0.5.
  Result.FrameNumber = WrappingSum(A.FrameNumber, int32_t(0u - uint32_t(B.FrameNumber)), Whole);
  const float Sub = Difference - float(Whole);
  // A tiny negative difference plus 1 can round to 1.0f, so the upper limit is needed.
  Result.SubFrame = Sub < 0.0f ? 0.0f : (Sub < MaxSubFrame ? Sub : MaxSubFrame);
  return Result;
}

FrameTime FrameTime::Add(FrameTime A, FrameTime B) {
  const float Sum = A.SubFrame + B.SubFrame;
  FrameTime Result;
  Result.FrameNumber = WrappingSum(A.FrameNumber, B.FrameNumber, FloorToInt(Sum));
  Result.SubFrame = Sum - std::floor(Sum);
  return Result;
}

FrameTime FrameTime::Scale(FrameTime A, double Factor) {
  return SplitFrames((double(A.FrameNumber) + double(A.SubFrame)) * Factor);
}

int32_t FloorToFrameNumber(double X) {
  const double Floor = std::floor(X);
  if (!(Floor == Floor)) return 0;
  if (Floor <= -2147483648.0) return INT32_MIN;
  if (Floor >= 2147483647.0) return INT32_MAX;
  return int32_t(Floor);
}

FrameTime SplitFrameCount(double Frames) { return SplitFrames(Frames); }

FrameTime SplitTimeToFrame(float Seconds, FrameRate Rate) {
  if (!Rate.IsValid()) return {};
  return SplitFrames(double(Rate.Numerator) * double(Seconds) / double(Rate.Denominator));
}

FrameTime ConvertFrameTime(FrameTime Time, FrameRate From, FrameRate To) {
  if (From == To || !From.IsValid() || !To.IsValid()) return Time;
  // M / D is the conversion factor. From 24/1 to 30/1 it is 30 / 24, so frame 10 gives 300 / 24:
  // quotient 12, rest 0.5.
  const int64_t M = int64_t(From.Denominator) * To.Numerator;
  const int64_t D = int64_t(From.Numerator) * To.Denominator;
  // The product of a 32-bit frame number and a 62-bit factor needs 94 bits.
  const __int128 Quotient = (__int128(Time.FrameNumber) * M) / D;
  const double InverseD = 1.0 / double(D);
  const double Rest = double(Time.FrameNumber) * double(M) * InverseD - double(Quotient) +
                      double(Time.SubFrame) * double(M) * InverseD;
  // The integer quotient truncates towards zero, so Rest may be negative. Frame -1 from 24/1 to
  // 30/1 has quotient -1 and rest -0.25, which floors to frame -2 with sub-frame 0.75.
  double WholeRest = std::floor(Rest);
  double Fraction = Rest - WholeRest;
  if (!(WholeRest > -Int64Limit && WholeRest < Int64Limit)) {
    WholeRest = 0.0;
    Fraction = 0.0;
  }
  FrameTime Result;
  Result.FrameNumber = int32_t(uint32_t(uint64_t(Quotient) + uint64_t(int64_t(WholeRest))));
  Result.SubFrame = SubFrameOf(Fraction);
  return Result;
}

double FrameTimeToSeconds(FrameTime Time, FrameRate Rate) {
  if (!Rate.IsValid()) return 0.0;
  // The whole-frame product is formed in 64 bits, where two 32-bit terms cannot overflow.
  return (double(int64_t(Time.FrameNumber) * Rate.Denominator) + double(Time.SubFrame * float(Rate.Denominator))) /
         double(Rate.Numerator);
}
