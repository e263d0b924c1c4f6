#pragma once
// The load window around a play position: the frames to have decoded,
// nearest first, in the order s, s - d, s + d, s - 2d, s + 2d, ... where d is
// the play direction. The current frame counts toward the ahead share.
#include <cstdint>

#include "core/containers/dyn_array.h"

// Fills Out (emptied first) with the window of frame Start in a sequence of
// FrameCount frames with Ahead frames ahead and Behind frames behind. Rate
// >= 0 plays forward (NaN counts as backward). Without Loop a side stops at
// the first index outside [0, FrameCount); with Loop an index leaving the
// range is wrapped by FrameCount.
void BuildLoadWindow(int32_t Start, float Rate, bool Loop, int32_t FrameCount, int32_t Ahead, int32_t Behind,
                     DynArray<int32_t>& Out);
