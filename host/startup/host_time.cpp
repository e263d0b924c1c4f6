/*
 * Keeps calendar time as a single tick count and frame time as differences of the performance
 * counter. DateTime::FromParts, which Now also uses, goes from calendar parts to days through
 * DaysFromCivil, and the date getters and ToText come back through CivilFromDays, so the two must
 * stay exact inverses. StartFrameClock and UpdateFrameClock share LastClockTime, the point the
 * next frame is measured from.
 */
#include "host/startup/host_time.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "host/text/text.h"
#include "platform/performance_counter.h"

double FrameDeltaTime = 1.0 / 30.0;
double FixedFrameTime = 1.0 / 30.0;
bool UseFixedFrameTime = false;

namespace {

constexpr int64_t TicksPerDay = DateTime::TicksPerSecond * 86400;

// Days from 0001-01-01 to Year-Month-Day in the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t Year, int64_t Month, int64_t Day) {
  // Years run from March here, which puts the leap day last; January and February count to the
  // year before.
  Year -= Month <= 2;
  const int64_t Era = (Year >= 0 ? Year : Year - 399) / 400;
  const int64_t YearOfEra = Year - Era * 400;
  // (153 * m + 2) / 5 is the number of days before March-based month m: 31 for April (m = 1), 61
  // for May (m = 2).
  const int64_t DayOfYear = (153 * (Month + (Month > 2 ? -3 : 9)) + 2) / 5 + Day - 1;
  const int64_t DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
  return Era * 146097 + DayOfEra - 306;  // 0001-03-01 based shift to 0001-01-01
}

struct CivilDate {
  int32_t Year, Month, Day;
};

CivilDate CivilFromDays(int64_t Days) {
  Days += 306;
  const int64_t Era = (Days >= 0 ? Days : Days - 146096) / 146097;
  const int64_t DayOfEra = Days - Era * 146097;
  // Leap days are taken out before the division by 365: the last day of an era, 146096, gives
  // 145999 / 365 = 399, not 400.
  const int64_t YearOfEra = (DayOfEra - DayOfEra / 1460 + DayOfEra / 36524 - DayOfEra / 146096) / 365;
  const int64_t DayOfYear = DayOfEra - (365 * YearOfEra + YearOfEra / 4 - YearOfEra / 100);
  const int64_t MonthIndex = (5 * DayOfYear + 2) / 153;
  const int32_t Day = int32_t(DayOfYear - (153 * MonthIndex + 2) / 5 + 1);
  const int32_t Month = int32_t(MonthIndex < 10 ? MonthIndex + 3 : MonthIndex - 9);
  return {int32_t(YearOfEra + Era * 400 + (Month <= 2)), Month, Day};
}

int32_t DaysInMonth(int32_t Year, int32_t Month) {
  static const int32_t Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool Leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
  return Month == 2 && Leap ? 29 : Days[Month - 1];
}

double LastClockTime = 0.0;

double ClockNow() { return double(ReadPerformanceCounter()) * SecondsPerCount; }

}  // namespace

DateTime DateTime::FromParts(int32_t Year, int32_t Month, int32_t Day, int32_t Hour, int32_t Minute, int32_t Second) {
  Year = std::clamp(Year, 1, 9999);
  Month = std::clamp(Month, 1, 12);
  // Needs the year and month already clamped, as DaysInMonth indexes by month: 2023-02-31 becomes
  // 2023-02-28.
  Day = std::clamp(Day, 1, DaysInMonth(Year, Month));
  Hour = std::clamp(Hour, 0, 23);
  Minute = std::clamp(Minute, 0, 59);
  Second = std::clamp(Second, 0, 59);
  DateTime Result;
  Result.Ticks = DaysFromCivil(Year, Month, Day) * TicksPerDay +
                 (int64_t(Hour) * 3600 + int64_t(Minute) * 60 + Second) * TicksPerSecond;
  return Result;
}

Timespan& Timespan::FromParts(Timespan& Out, int32_t Days, int32_t Hours, int32_t Minutes, int32_t Seconds,
                              int32_t FractionNanoseconds) {
  const int64_t TotalSeconds = ((int64_t(Days) * 24 + Hours) * 60 + Minutes) * 60 + Seconds;
  Out.Ticks = TotalSeconds * DateTime::TicksPerSecond + FractionNanoseconds / 100;
  return Out;
}

DateTime DateTime::Now() {
  timespec Now;
  clock_gettime(CLOCK_REALTIME, &Now);
  tm Local;
  const time_t Seconds = Now.tv_sec;
  localtime_r(&Seconds, &Local);
  DateTime Result = FromParts(Local.tm_year + 1900, Local.tm_mon + 1, Local.tm_mday, Local.tm_hour, Local.tm_min,
                              std::min(Local.tm_sec, 59));
  // Always less than one second of ticks, so it cannot carry into the parts above.
  Result.Ticks += Now.tv_nsec / 100;
  return Result;
}

int32_t DateTime::GetYear() const { return CivilFromDays(Ticks / TicksPerDay).Year; }
int32_t DateTime::GetMonth() const { return CivilFromDays(Ticks / TicksPerDay).Month; }
int32_t DateTime::GetDay() const { return CivilFromDays(Ticks / TicksPerDay).Day; }

String& DateTime::ToText(String& Out) const {
  const CivilDate Date = CivilFromDays(Ticks / TicksPerDay);
  return FormatString(Out, u"%04d.%02d.%02d-%02d.%02d.%02d", Date.Year, Date.Month, Date.Day, GetHour(), GetMinute(),
                      GetSecond());
}

void SleepSeconds(double Seconds) {
  // The negated test also catches NaN, which compares false with everything.
  if (!(Seconds > 0.0)) {
    std::this_thread::yield();
    return;
  }
  // The cap of one day keeps huge values from overflowing the clock's integer duration.
  std::this_thread::sleep_for(std::chrono::duration<double>(std::min(Seconds, 86400.0)));
}

void StartFrameClock() { LastClockTime = ClockNow(); }

void UpdateFrameClock() {
  const double Now = ClockNow();
  FrameDeltaTime = UseFixedFrameTime ? FixedFrameTime : std::max(0.0, Now - LastClockTime);
  // Moves on in fixed mode too, so the first measured delta after leaving it covers one frame
  // only.
  LastClockTime = Now;
}

namespace {
std::atomic<uint64_t> HostFrameStampValue{0};
}  // namespace

// Pairs with the release in Advance: a reader that sees a new stamp also sees what was written
// before it.
uint64_t HostFrameStamp::Get() { return HostFrameStampValue.load(std::memory_order_acquire); }
void HostFrameStamp::Advance() { HostFrameStampValue.fetch_add(1, std::memory_order_acq_rel); }
