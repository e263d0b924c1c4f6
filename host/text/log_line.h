#pragma once
// The host's line formatter for console output: one log line as
//   [<time stamp>]<Category>: <Verbosity>: <Text>
// where the time stamp follows LineMode (0 none, 1 UTC date and time, 2
// seconds since the process started, 3 local date and time, 4 a timecode of
// hours:minutes:seconds:frames at 30 frames a second since the start), the
// category is shown when ShowCategory is set and Category is not empty, and
// the verbosity word ("Error", "Warning") appears for levels 1 to 3 only.
// Modes outside 0..4 count as 0. Any thread.
#include <cstdint>

#include "core/containers/string.h"

String& FormatLogLine(String& Out, int32_t Verbosity, const char16_t* Category, const char16_t* Text,
                      int32_t LineMode, bool ShowCategory);
