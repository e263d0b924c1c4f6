#pragma once
// Time arithmetic of an image sequence: frame i of a sequence at Numerator /
// Denominator frames per second spans [FrameStartTime(i), FrameStartTime(i +
// 1)). Every product is formed in 64 bits, so long sequences at rates with
// large terms do not wrap. A rate with a term below 1 gives no frame and
// zero times (callers replace such rates before they reach here).
#include <cstdint>

#include "host/curves/frame_time.h"

bool IsUsableFrameRate(const FrameRate& Rate);

// The frame that Time falls in, or -1 outside [0, Duration]; Time equal to
// Duration gives the frame count, which no cache holds.
int32_t FrameAtTime(int64_t Time, int64_t Duration, const FrameRate& Rate);

// The start of frame Index's span, rounded to the nearest tick.
int64_t FrameStartTime(int64_t Index, const FrameRate& Rate);

// The length of FrameCount frames.
int64_t SequenceDuration(int32_t FrameCount, const FrameRate& Rate);
