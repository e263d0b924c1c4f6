// The host services start-up relies on: date and time, paths, progress
// scopes, the log-line formatter, the host steps and their configuration.
#include <gtest/gtest.h>

#include "host/testing/text_testing.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/startup/config.h"
#include "host/startup/host_steps.h"
#include "host/startup/host_time.h"
#include "host/text/log_line.h"
#include "host/io/paths.h"
#include "host/startup/startup_services.h"
#include "host/testing/log_capture.h"
#include "host/testing/log_search.h"
#include "platform/performance_counter.h"

namespace {
}  // namespace

// Ticks count from midnight on 1 January of year 1, so that moment is tick 0. The table goes from
// parts to ticks and back around a leap day, the March after a February without one, and a year's
// end, where a wrong day count would show.
TEST(DateTime, CalendarPartsRoundTripAndPrint) {
  struct Case {
    int32_t Y, M, D, h, m, s;
    const char16_t* Printed;
  } Cases[] = {
      {1, 1, 1, 0, 0, 0, u"0001.01.01-00.00.00"},
      {2000, 2, 29, 23, 59, 59, u"2000.02.29-23.59.59"},
      {1900, 3, 1, 12, 0, 5, u"1900.03.01-12.00.05"},
      {2024, 12, 31, 1, 2, 3, u"2024.12.31-01.02.03"},
  };
  for (const Case& Each : Cases) {
    const DateTime Time = DateTime::FromParts(Each.Y, Each.M, Each.D, Each.h, Each.m, Each.s);
    EXPECT_EQ(Time.GetYear(), Each.Y);
    EXPECT_EQ(Time.GetMonth(), Each.M);
    EXPECT_EQ(Time.GetDay(), Each.D);
    EXPECT_EQ(Text(Time.ToText()), Each.Printed);
  }
  EXPECT_EQ(DateTime::FromParts(1, 1, 1).Ticks, 0);
  EXPECT_EQ(DateTime::FromParts(1, 1, 2).Ticks, 86400 * DateTime::TicksPerSecond);
  // 1900 is no leap year: February 29 clamps to the 28th.
  EXPECT_EQ(Text(DateTime::FromParts(1900, 2, 29).ToText()), u"1900.02.28-00.00.00");
  EXPECT_GE(DateTime::Now().GetYear(), 2024);
}

TEST(FrameClock, MeasuresTheCounterBetweenUpdates) {
  // The override goes in before StartFrameClock so that the first reading is taken from it too. It
  // counts nanoseconds: an advance of 16,000,000 must come out as 0.016 seconds.
  SetPerformanceCounterOverride(5'000'000'000);
  StartFrameClock();
  AdvancePerformanceCounterOverride(16'000'000);
  UpdateFrameClock();
  EXPECT_NEAR(FrameDeltaTime, 0.016, 1e-12);
  // The counter now stands 1,016,000,000 behind the last reading, and the frame time is held at
  // zero instead of going negative.
  SetPerformanceCounterOverride(4'000'000'000);  // earlier than the last update
  UpdateFrameClock();
  EXPECT_EQ(FrameDeltaTime, 0.0);
  UseFixedFrameTime = true;
  UpdateFrameClock();
  EXPECT_EQ(FrameDeltaTime, FixedFrameTime);
  // The flag and the counter override are shared by the whole process, so both are put back for
  // the tests that follow.
  UseFixedFrameTime = false;
  ClearPerformanceCounterOverride();
}

TEST(Paths, MakeAbsoluteResolvesDotsAndSeparators) {
  struct Case {
    const char16_t* Base;
    const char16_t* Path;
    const char16_t* Expected;
  } Cases[] = {
      {u"/opt/app/", u"data/x.ini", u"/opt/app/data/x.ini"},
      {u"/opt/app", u"../lib//y", u"/opt/lib/y"},
      {u"/opt/app/", u"./a/./b/", u"/opt/app/a/b/"},
      {u"/opt", u"/etc/../var", u"/var"},
      {u"/", u"../../..", u"/"},
      {u"/opt/app", u"..\\win\\path", u"/opt/win/path"},
      {u"/opt/app", u"", u"/opt/app"},
  };
  // For base /opt/app and ../lib//y the joined path is /opt/app/../lib//y; the dots remove app and
  // the double separator becomes one, giving /opt/lib/y. A rooted path ignores the base, and dots
  // that would climb above the root stay there.
  for (const Case& Each : Cases) {
    EXPECT_EQ(Text(Path::MakeAbsolute(Each.Base, Each.Path)), Each.Expected)
        << std::string(Each.Path, Each.Path + std::char_traits<char16_t>::length(Each.Path));
  }
  EXPECT_TRUE(Path::IsRelative(u"a/b"));
  EXPECT_FALSE(Path::IsRelative(u"/a"));
  EXPECT_EQ(Text(Path::Combine(u"/a/", u"b")), u"/a/b");
  EXPECT_EQ(Text(Path::Combine(u"/a", u"b")), u"/a/b");
  EXPECT_EQ(Text(Path::Combine(u"", u"b")), u"b");
  EXPECT_EQ(Text(Path::GetBaseFilename(u"/p/Demo.project")), u"Demo");
  EXPECT_EQ(Text(Path::GetBaseFilename(u"/p/Demo.tar.gz", false)), u"Demo.tar.gz");
  EXPECT_EQ(Text(Path::GetBaseFilename(u".hidden")), u".hidden");
  EXPECT_EQ(Text(Path::GetDirectory(u"/p/q/r.txt")), u"/p/q");
  EXPECT_EQ(Text(Path::GetExtension(u"/p.d/r.txt")), u"txt");
  EXPECT_EQ(Text(Path::GetExtension(u"/p.d/r")), u"");
  const String& Base = GetHostBaseDirectory();
  ASSERT_FALSE(Base.IsEmpty());
  EXPECT_EQ(Base[Base.GetLength() - 1], u'/');
  EXPECT_TRUE(Path::DirectoryExists(Base.GetText()));
  EXPECT_FALSE(Path::FileExists(Base.GetText()));
}

TEST(ProgressScope, StagesAndInnerScopesAddUpToTheWhole) {
  ProgressFeedback Feedback;
  ProgressScope Outer(&Feedback, 100.0f, u"Outer");
  Outer.Begin();
  Outer.EnterStage(50.0f, u"first half");
  EXPECT_DOUBLE_EQ(Feedback.GetFractionDone(), 0.0);
  EXPECT_EQ(Text(Feedback.GetStageText()), u"first half");
  {
    ProgressScope Inner(&Feedback, 4.0f, u"Inner");
    Inner.Begin();
    Inner.EnterStage(2.0f, u"");
    Inner.EnterStage(2.0f, u"");
    // The first inner stage is complete and the second is only under way: 2 of 4 units, or one
    // half. The outer stage spans 50 of 100, so the whole is 0.5 * 0.5 = 0.25.
    EXPECT_DOUBLE_EQ(Feedback.GetFractionDone(), 0.25) << "half of the inner scope is half of the outer stage";
    EXPECT_EQ(Feedback.GetOpenScopeCount(), 2);
  }
  // Ending the inner scope counts its outer stage in full, 50 of 100. Entering the next stage must
  // not add that amount again.
  EXPECT_DOUBLE_EQ(Feedback.GetFractionDone(), 0.5);
  Outer.EnterStage(50.0f, u"second half");
  EXPECT_DOUBLE_EQ(Feedback.GetFractionDone(), 0.5);
  Outer.End();
  EXPECT_DOUBLE_EQ(Feedback.GetFractionDone(), 1.0);
  EXPECT_EQ(Feedback.GetOpenScopeCount(), 0);
  Outer.End();  // ending twice changes nothing
  EXPECT_EQ(Feedback.GetOpenScopeCount(), 0);
}

// The stage is kept for the whole process, hence the reset on both sides. A lower marker after a
// higher one is ignored: 3 then 2 still reads 3.
TEST(StartupStageMarker, KeepsTheHighestStageReached) {
  ResetStartupStage();
  StartupStageMarker(3);
  StartupStageMarker(2);
  EXPECT_EQ(GetStartupStage(), 3);
  StartupStageMarker(5);
  EXPECT_EQ(GetStartupStage(), 5);
  ResetStartupStage();
}

// Each call replaces what Line held. The last argument turns the category and verbosity prefix on;
// verbosity 4 adds no name of its own, which is why the stamped lines below hold just the stamp
// and the text.
TEST(LogLine, FormatsCategoryVerbosityAndStamp) {
  String Line;
  EXPECT_EQ(Text(FormatLogLine(Line, 3, u"Launch", u"careful", 0, true)), u"Launch: Warning: careful");
  EXPECT_EQ(Text(FormatLogLine(Line, 4, u"Launch", u"plain", 0, false)), u"plain");
  EXPECT_EQ(Text(FormatLogLine(Line, 2, nullptr, u"bad", 7, true)), u"Error: bad") << "unknown modes stamp nothing";
  FormatLogLine(Line, 4, nullptr, u"x", 1, true);
  ASSERT_EQ(Line.GetLength(), 26);  // [YYYY.MM.DD-HH.MM.SS:mmm]x
  EXPECT_EQ(Line[0], u'[');
  EXPECT_EQ(Line[24], u']');
  FormatLogLine(Line, 4, nullptr, u"x", 4, true);
  EXPECT_EQ(Line.GetLength(), 14);  // [HH:MM:SS:FF]x
}

class HostStepsConfiguration : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char Template[] = "/tmp/host_steps_XXXXXX";
    Directory = mkdtemp(Template);
  }
  void TearDown() override {
    // The configuration belongs to the process-wide host steps, so it is destroyed here to keep
    // one test's values from the next.
    GetHostSteps().DestroyConfiguration();
    std::filesystem::remove_all(Directory);
  }
  std::string Directory;
};

TEST_F(HostStepsConfiguration, TheFileOverridesTheBuiltInValuesKeyByKey) {
  HostSteps& Host = GetHostSteps();
  Host.CreateConfiguration("[Launch]\nEngineClass=/Script/A.Built\nMode=Quiet\n");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before LoadConfiguration reads it.
  std::ofstream(Directory + "/Engine.ini") << "[Launch]\nEngineClass=/Script/B.FromFile\n";
  const std::u16string Dir(Directory.begin(), Directory.end());
  EXPECT_TRUE(Host.LoadConfiguration(EngineConfigFileName, Dir.c_str(), 0x3000000));
  String Value;
  ASSERT_TRUE(GetEngineConfigString(u"Launch", u"EngineClass", Value));
  EXPECT_EQ(Text(Value), u"/Script/B.FromFile");
  ASSERT_TRUE(GetEngineConfigString(u"Launch", u"Mode", Value));
  EXPECT_EQ(Text(Value), u"Quiet") << "a key the file lacks keeps its built-in value";
  Value = u"untouched";
  EXPECT_FALSE(GetEngineConfigString(u"Launch", u"Missing", Value));
  EXPECT_EQ(Text(Value), u"untouched");
}

TEST_F(HostStepsConfiguration, AMissingFileOrNoDirectoryReadsNothing) {
  HostSteps& Host = GetHostSteps();
  Host.CreateConfiguration("[Launch]\nEngineClass=/Script/A.Built\n");
  LogCapture Log;
  const std::u16string Dir(Directory.begin(), Directory.end());
  EXPECT_FALSE(Host.LoadConfiguration(u"Nothing", Dir.c_str(), 0));
  EXPECT_TRUE(LogContains(Log, u"No configuration file"));
  EXPECT_FALSE(Host.LoadConfiguration(EngineConfigFileName, u"", 0));
  String Value;
  ASSERT_TRUE(GetEngineConfigString(u"Launch", u"EngineClass", Value));
  EXPECT_EQ(Text(Value), u"/Script/A.Built");
  Host.DestroyConfiguration();
  EXPECT_EQ(ConfigurationObject, nullptr);
  EXPECT_FALSE(GetEngineConfigString(u"Launch", u"EngineClass", Value));
}

TEST(HostSteps, RecordStepNamesOnlyWhileRecordingIsOn) {
  HostSteps Steps;
  EXPECT_TRUE(Steps.Step(u"A"));
  EXPECT_FALSE(Steps.Query(u"B"));
  EXPECT_TRUE(Steps.GetRecordedSteps().empty());
  Steps.SetRecording(true);
  Steps.Step(u"C");
  Steps.Query(u"D");
  Steps.SettingsFrameStep();
  ASSERT_EQ(Steps.GetRecordedSteps().size(), 3u);
  EXPECT_EQ(std::u16string(Steps.GetRecordedSteps()[0]), u"C");
  EXPECT_EQ(std::u16string(Steps.GetRecordedSteps()[2]), u"SettingsFrame");
  // Steps is a local object, so the previous pointer must go back before the test returns, or the
  // process would keep a dangling one.
  HostSteps* Previous = SetHostSteps(&Steps);
  EXPECT_EQ(&GetHostSteps(), &Steps);
  SetHostSteps(Previous);
}

TEST(HostTime, TimespanFromPartsCountsTicks) {
  Timespan Span;
  EXPECT_EQ(Timespan::FromParts(Span, 0, 0, 0, 10, 0).Ticks, 10 * DateTime::TicksPerSecond);
  EXPECT_EQ(Span.GetTotalSeconds(), 10.0);
  // The last part is in units of which 100 make a tick, so 500 adds 5. The rest is 26 hours, 3
  // minutes and 4 seconds, or 93784 seconds. FromParts fills Span and also returns the result.
  Timespan::FromParts(Span, 1, 2, 3, 4, 500);
  EXPECT_EQ(Span.Ticks, (((24 + 2) * 60 + 3) * 60 + 4) * DateTime::TicksPerSecond + 5);
  // Negative parts give a negative span.
  EXPECT_EQ(Timespan::FromParts(Span, 0, 0, 0, -1, 0).Ticks, -DateTime::TicksPerSecond);
}
