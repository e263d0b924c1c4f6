#pragma once
// The host's time services: the wall-clock date and time, sleeping, and the
// frame clock that the frame loop reads.
//
// DateTime::Now: the local date and time in 100-nanosecond ticks since
// 0001-01-01 00:00:00. ToText writes it as "YYYY.MM.DD-HH.MM.SS" (the form
// the start-up line and log names use). Any thread.
//
// SleepSeconds: the calling thread sleeps for Seconds (0 or less, or not a
// number: it only yields).
//
// Frame clock (main thread only): FrameDeltaTime is the length of the last
// frame in seconds, kept by UpdateFrameClock from the performance counter
// (or FixedFrameTime while UseFixedFrameTime is set); StartFrameClock makes
// the next update measure from now. A counter that reads earlier than the
// last update (a test moving its override back) gives a delta of 0.
#include <cstdint>

#include "core/containers/string.h"

struct DateTime {
  static constexpr int64_t TicksPerSecond = 10000000;
  // 9999-12-31 23:59:59.9999999, the latest time of the scale.
  static constexpr int64_t MaxTicks = 3155378975999999999;

  int64_t Ticks = 0;

  static DateTime Now();
  // From calendar parts (Month 1..12, Day 1..31); parts out of range are
  // clamped to the nearest valid value.
  static DateTime FromParts(int32_t Year, int32_t Month, int32_t Day, int32_t Hour = 0, int32_t Minute = 0,
                            int32_t Second = 0);

  int32_t GetYear() const;
  int32_t GetMonth() const;
  int32_t GetDay() const;
  int32_t GetHour() const { return int32_t((Ticks / (TicksPerSecond * 3600)) % 24); }
  int32_t GetMinute() const { return int32_t((Ticks / (TicksPerSecond * 60)) % 60); }
  int32_t GetSecond() const { return int32_t((Ticks / TicksPerSecond) % 60); }

  String& ToText(String& Out) const;
  String ToText() const {
    String Out;
    ToText(Out);
    return Out;
  }
};

// A span of time in the same 100-nanosecond ticks. FromParts: days, hours,
// minutes, seconds and a fraction in nanoseconds (rounded down to ticks).
struct Timespan {
  int64_t Ticks = 0;

  static Timespan& FromParts(Timespan& Out, int32_t Days, int32_t Hours, int32_t Minutes, int32_t Seconds,
                             int32_t FractionNanoseconds);
  double GetTotalSeconds() const { return double(Ticks) / double(DateTime::TicksPerSecond); }
};

void SleepSeconds(double Seconds);

extern double FrameDeltaTime;
extern double FixedFrameTime;  // 1/30 s unless set
extern bool UseFixedFrameTime;

void StartFrameClock();
void UpdateFrameClock();

// The host's frame stamp: one counter that the frame loop advances once per
// frame (tests may advance it too). Readers on any thread see a value that
// only grows; it starts at 0.
namespace HostFrameStamp {
uint64_t Get();
void Advance();
}  // namespace HostFrameStamp
