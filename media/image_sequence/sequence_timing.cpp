/*
 * Converts between media ticks and frame numbers with 128-bit integer products, rounding down to
 * find a frame and to the nearest tick to place one.
 */
#include "media/image_sequence/sequence_timing.h"

#include "media/image_sequence/frame_types.h"

bool IsUsableFrameRate(const FrameRate& Rate) { return Rate.Numerator >= 1 && Rate.Denominator >= 1; }

int32_t FrameAtTime(int64_t Time, int64_t Duration, const FrameRate& Rate) {
  if (Time < 0 || Time > Duration || !IsUsableFrameRate(Rate)) return -1;
  // Time <= Duration keeps the product within range for any int32 rate.
  const __int128 Frame = __int128(Time) * Rate.Numerator / (__int128(Rate.Denominator) * MediaTicksPerSecond);
  return Frame > INT32_MAX ? INT32_MAX : int32_t(Frame);
}

int64_t FrameStartTime(int64_t Index, const FrameRate& Rate) {
  if (!IsUsableFrameRate(Rate)) return 0;
  // Adding half the divisor first turns truncation into rounding: with Numerator 24, a remainder
  // of 12 or more rounds up.
  const __int128 Scaled = __int128(Index) * Rate.Denominator * MediaTicksPerSecond + Rate.Numerator / 2;
  return int64_t(Scaled / Rate.Numerator);
}

int64_t SequenceDuration(int32_t FrameCount, const FrameRate& Rate) { return FrameStartTime(FrameCount, Rate); }
