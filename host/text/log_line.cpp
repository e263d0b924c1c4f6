/*
 * Formats one console log line into a caller's string: an optional time stamp, an optional
 * category, a verbosity word and the text, in that order. Calendar stamps read the system's
 * real-time clock, while elapsed time and timecode come from the performance counter, measured
 * from a value captured at static initialisation.
 */
#include "host/text/log_line.h"

#include <time.h>

#include "core/diagnostics.h"
#include "host/text/text.h"
#include "platform/performance_counter.h"

namespace {

const int64_t ProcessStartCounter = ReadPerformanceCounter();

const char16_t* VerbosityWord(int32_t Verbosity) {
  switch (Verbosity) {
    case LogVerbosity::Fatal:
      return u"Fatal: ";
    case LogVerbosity::Error:
      return u"Error: ";
    case LogVerbosity::Warning:
      return u"Warning: ";
    default:
      return u"";
  }
}

void AppendCalendarStamp(String& Out, bool Utc) {
  timespec Now;
  clock_gettime(CLOCK_REALTIME, &Now);
  tm Parts;
  const time_t Seconds = Now.tv_sec;
  if (Utc) {
    gmtime_r(&Seconds, &Parts);
  } else {
    localtime_r(&Seconds, &Parts);
  }
  String Stamp;
  // tm_year counts from 1900 and tm_mon from 0, hence the additions; dividing the nanoseconds by
  // 1000000 leaves 0 to 999 milliseconds.
  FormatString(Stamp, u"[%04d.%02d.%02d-%02d.%02d.%02d:%03d]", Parts.tm_year + 1900, Parts.tm_mon + 1, Parts.tm_mday,
               Parts.tm_hour, Parts.tm_min, Parts.tm_sec, int32_t(Now.tv_nsec / 1000000));
  Out += Stamp;
}

}  // namespace

String& FormatLogLine(String& Out, int32_t Verbosity, const char16_t* Category, const char16_t* Text,
                      int32_t LineMode, bool ShowCategory) {
  // Out is cleared first, so Category and Text must not point into its old contents.
  Out.Empty();
  const double SinceStart = double(ReadPerformanceCounter() - ProcessStartCounter) * SecondsPerCount;
  String Stamp;
  switch (LineMode) {
    case 1:
      AppendCalendarStamp(Out, true);
      break;
    case 2:
      Out += FormatString(Stamp, u"[%8.3f]", SinceStart);
      break;
    case 3:
      AppendCalendarStamp(Out, false);
      break;
    case 4: {
      // Partial frames are dropped. At 3725.5 seconds this is 111765 frames, which print as
      // [01:02:05:15].
      const int64_t Frames = int64_t(SinceStart * 30.0);
      Out += FormatString(Stamp, u"[%02d:%02d:%02d:%02d]", int32_t(Frames / (30 * 3600)),
                          int32_t(Frames / (30 * 60) % 60), int32_t(Frames / 30 % 60), int32_t(Frames % 30));
      break;
    }
    default:
      break;
  }
  if (ShowCategory && Category && Category[0]) {
    Out += Category;
    Out += u": ";
  }
  Out += VerbosityWord(Verbosity);
  Out += Text ? Text : u"";
  return Out;
}
