// Process entry: the command-line rebuild, first-instance detection, the
// guard choice and the results of a failing start-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/testing/fatal_error_recorder.h"
#include "host/testing/log_search.h"
#include "launch/tests/launch_test_support.h"
#include "platform/command_line.h"
#include "platform/error_mode.h"
#include "platform/named_mutex.h"
#include "platform/utf_text.h"

namespace {

// Strings are copied out before LocalFree, because CommandLineToArgvW returns the pointers and
// their text in one block. The loop starts at 1 to drop the program path put in front.
std::vector<std::u16string> SplitAgain(const String& Line) {
  // The rebuilt line has no program path: put one in front, as a platform
  // command line would have it.
  const std::u16string Full = u"app" + std::u16string(Line.GetText());
  // The rebuilt line begins with the blank that parts its first argument from the path, so " a"
  // becomes "app a" and comes back as the single entry "a".
  int32_t Count = 0;
  char16_t** Vector = CommandLineToArgvW(Full.c_str(), &Count);
  std::vector<std::u16string> Out;
  for (int32_t i = 1; i < Count; ++i) Out.emplace_back(Vector[i]);
  LocalFree(Vector);
  return Out;
}

// The first entry stands for the program path and does not reach the rebuilt line: {"app",
// "-FrameLimit=5"} gives " -FrameLimit=5".
void SetArguments(const std::vector<std::string>& Arguments) {
  std::vector<const char*> Pointers;
  for (const auto& Each : Arguments) Pointers.push_back(Each.c_str());
  SetProcessArguments(int(Pointers.size()), Pointers.data());
}

}  // namespace

// Each rebuilt argument carries its own leading blank, so a line with the program alone gives an
// empty text. For an argument with a '-' prefix the opening quote moves behind the '=': "-Key=a
// value" as a whole becomes -Key="a value", the form a switch reader can take the value from.
TEST(RebuildCommandLine, QuotesArgumentsWithBlanksAndOnlyTheValueOfAnOption) {
  struct Case {
    const char16_t* PlatformLine;
    const char16_t* Rebuilt;
  } Cases[] = {
      {u"app", u""},
      {u"app a", u" a"},
      {u"app a \"b c\"", u" a \"b c\""},
      {u"app \"-Key=a value\"", u" -Key=\"a value\""},
      {u"app \"-NoEquals here\"", u" \"-NoEquals here\""},
      {u"app \"plain=with blank\"", u" \"plain=with blank\""},  // no option prefix: quoted whole
      {u"app -Key=value", u" -Key=value"},
      // Embedded quotes are escaped, so splitting again gives them back.
      {u"app \"say \\\"hi\\\" now\"", u" \"say \\\"hi\\\" now\""},
      {u"app a\\\"b", u" \"a\\\"b\""},
      // An empty argument keeps its place.
      {u"app a \"\" b", u" a \"\" b"},
      {u"app \"-Path=C:\\dir name\\\\\"", u" -Path=\"C:\\dir name\\\\\""},
      // A blank before the '=' is not in the value: quoting only the value
      // would split the argument in two.
      {u"app \"-Ke y=value\"", u" \"-Ke y=value\""},
  };
  for (const Case& Each : Cases) {
    ASSERT_TRUE(RebuildCommandLineFromText(Each.PlatformLine));
    EXPECT_EQ(std::u16string(RebuiltCommandLine.GetText()), Each.Rebuilt) << NarrowToUtf8(Each.PlatformLine);
  }
}

TEST(RebuildCommandLine, SplittingTheRebuiltLineGivesTheArgumentsBack) {
  // The list holds the cases where quoting is easy to break. An argument with a blank and a
  // backslash at its end needs that backslash doubled before the closing quote, or it would escape
  // the quote and swallow what follows. The empty argument comes last, where a lost one would show
  // only as a shorter list.
  const std::vector<std::u16string> Arguments = {u"plain",        u"b c",       u"-Key=a b",     u"-Q=\"x y\"",
                                                 u"quote\"inside", u"trail\\ x\\", u"-Opt=ends\\", u"\"lonely", u""};
  std::u16string Line = u"app";
  for (const auto& Each : Arguments) {
    Line.push_back(u' ');
    AppendCommandLineArgument(Line, Each);
  }
  ASSERT_TRUE(RebuildCommandLineFromText(Line.c_str()));
  EXPECT_EQ(SplitAgain(RebuiltCommandLine), Arguments) << NarrowToUtf8(RebuiltCommandLine.GetText());
}

TEST(RebuildCommandLine, SwitchValuesWithQuotesAndBackslashesReadBackUnchanged) {
  // Each value travels as the argument -Value=<value>: joined into a platform
  // line, rebuilt, and read back with the host's switch reader.
  const std::u16string Values[] = {u"say \"hi\"",  u"a\"b",         u"C:\\dir name\\", u"C:\\no\\blank",
                                   u"\\\"x\\", u"two  blanks", u"\"",              u"end\\\\"};
  for (const std::u16string& Value : Values) {
    SCOPED_TRACE(NarrowToUtf8(Value));
    // The value sits between two plain switches, so a quote left open or closed too early shows up
    // as a missing neighbour as well as a wrong value.
    std::u16string Line = u"app -First ";
    AppendCommandLineArgument(Line, u"-Value=" + Value);
    Line += u" -Last";
    ASSERT_TRUE(RebuildCommandLineFromText(Line.c_str()));
    String ReadBack;
    ASSERT_TRUE(CommandLineGetValue(RebuiltCommandLine.GetText(), u"Value", ReadBack));
    EXPECT_EQ(std::u16string(ReadBack.GetText()), Value) << NarrowToUtf8(RebuiltCommandLine.GetText());
    EXPECT_TRUE(CommandLineHasSwitch(RebuiltCommandLine.GetText(), u"First"));
    EXPECT_TRUE(CommandLineHasSwitch(RebuiltCommandLine.GetText(), u"Last"));
  }
}

TEST(RebuildCommandLine, NoArgumentVectorKeepsThePlatformLine) {
  // A marker text goes in first; with an empty line the test could not tell "left alone" from
  // "cleared".
  RebuiltCommandLine = u" previous";
  EXPECT_FALSE(RebuildCommandLineFromText(nullptr));
  EXPECT_EQ(std::u16string(RebuiltCommandLine.GetText()), u" previous");
}

class ProcessEntryTest : public LaunchTest {};

TEST_F(ProcessEntryTest, RunsToTheFrameLimitAndReturnsZero) {
  // With a limit of 5, the frames with counts 0 to 6 run, which leaves the counter at 7, the limit
  // plus 2.
  SetArguments({"app", "-FrameLimit=5"});
  EXPECT_EQ(ProcessEntry(nullptr, nullptr, nullptr, 0), 0);
  // Exit is requested in the frame whose count is N + 1, which still runs.
  EXPECT_EQ(FrameCounter, 7u);
  EXPECT_EQ(std::u16string(RebuiltCommandLine.GetText()), u" -FrameLimit=5");
  EXPECT_TRUE(LogContains(Log, u"Ran 7 frames"));
  EXPECT_EQ(ConfigurationObject, nullptr) << "the tail destroys the configuration";
  EXPECT_EQ(SingleInstanceMutex, nullptr) << "the tail closes the mutex";
  EXPECT_EQ(IsFirstInstance, 1);
}

TEST_F(ProcessEntryTest, ASecondInstanceRunsNormally) {
  PlatformHandle Other = CreateMutexW(nullptr, true, SingleInstanceMutexName);
  // CreateMutexW also succeeds on a name that exists, so the last error, read before any other
  // call, is what proves that this test made the mutex.
  ASSERT_EQ(GetLastError(), ErrorSuccess);
  SetArguments({"app", "-FrameLimit=1"});
  EXPECT_EQ(ProcessEntry(nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(IsFirstInstance, 0);
  EXPECT_FALSE(Host.Ran(u"FirstInstanceStep"));
  // The handle stays open across the whole run, since the name must still exist when ProcessEntry
  // looks for it.
  CloseHandle(Other);
}

TEST_F(ProcessEntryTest, TheNotFirstInstanceSwitchGivesTheMutexUpAtOnce) {
  SetArguments({"app", "-NotFirstInstance", "-FrameLimit=1"});
  EXPECT_EQ(ProcessEntry(nullptr, nullptr, nullptr, 0), 0);
  // The result is 0 although this test takes no mutex beforehand: the switch alone decides it.
  EXPECT_EQ(IsFirstInstance, 0);
  // Released: another process could take the name during this run already.
  PlatformHandle Probe = CreateMutexW(nullptr, true, SingleInstanceMutexName);
  EXPECT_EQ(GetLastError(), ErrorSuccess);
  CloseHandle(Probe);
}

TEST_F(ProcessEntryTest, TheErrorModeSwitchSetsTheMode) {
  // The error mode belongs to the whole process. It is cleared first, so that the value read later
  // comes from this run, and again at the end for the tests that follow.
  SetErrorMode(0);
  SetArguments({"app", "-NoErrorBoxes", "-FrameLimit=1"});
  EXPECT_EQ(ProcessEntry(nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(GetErrorMode(), 0x8003u);
  SetErrorMode(0);
}

// A failure in the middle of the frame loop, under each guard choice.
struct GuardCase {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores.
  const char* Name;
  std::vector<std::string> Switches;
  // The value InnerGuardEnabled must have once the run is over, whether it returned or threw.
  uint8_t InnerGuardAfter;
  // True when no guard catches the failure and the exception leaves ProcessEntry.
  bool Propagates;
};

class GuardChoiceTest : public ProcessEntryTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(GuardChoiceTest, ACaughtFailureEndsTheRunWithResultOne) {
  const GuardCase& Case = GetParam();
  // The limit ends the run even if the scripted step never throws; the counter would then stand at
  // 52, not 1.
  std::vector<std::string> Arguments = {"app", "-FrameLimit=50"};
  Arguments.insert(Arguments.end(), Case.Switches.begin(), Case.Switches.end());
  SetArguments(Arguments);
  Host.ThrowAt(u"CoreTickerTick");
  if (Case.Propagates) {
    EXPECT_THROW(ProcessEntry(nullptr, nullptr, nullptr, 0), ThrownAtStep);
    // The exception skipped the tail that closes the mutex, so the test closes it and clears the
    // global in its place.
    CloseHandle(SingleInstanceMutex);
    SingleInstanceMutex = nullptr;
  } else {
    EXPECT_EQ(ProcessEntry(nullptr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(StartupErrorReporter->GetHandledErrorCount(), 1);
    EXPECT_EQ(ExitRequested.load(), 1);
    EXPECT_EQ(LastExitRequest, 1);
    EXPECT_EQ(GuardedMainRunning, 0);
    EXPECT_EQ(SingleInstanceMutex, nullptr);
    EXPECT_TRUE(Host.Ran(u"ProcessExitSecond")) << "the normal tail runs after a caught failure";
  }
  EXPECT_EQ(InnerGuardEnabled, Case.InnerGuardAfter);
  EXPECT_EQ(FrameCounter, 1u) << "the failure came in the first frame";
}

INSTANTIATE_TEST_SUITE_P(Guards, GuardChoiceTest,
                         ::testing::Values(GuardCase{"BothGuards", {}, 1, false},
                                           GuardCase{"OuterGuardOnly", {"-NoInnerGuard"}, 0, false},
                                           GuardCase{"NoGuard", {"-Unguarded"}, 0, true}),
                         [](const ::testing::TestParamInfo<GuardCase>& Info) { return std::string(Info.param.Name); });

TEST_F(ProcessEntryTest, AFailingPreInitialisationStillShutsDownWithItsResult) {
  // The step reports a failure here instead of throwing, so the result 1 comes back through the
  // normal return path and no guard is involved.
  Host.FailStep(u"HostStartH");
  EXPECT_EQ(RunMain(u" -FrameLimit=3"), 1);
  EXPECT_EQ(FrameCounter, 0u) << "no frame after a failed start-up";
  EXPECT_FALSE(Host.Ran(u"FrontEndEarly")) << "initialisation is skipped";
  EXPECT_FALSE(Host.Ran(u"CreateEngine"));
  EXPECT_TRUE(Host.Ran(u"ShutdownFinalB")) << "shutdown runs to its end";
  EXPECT_EQ(ApplicationObject.Record.CommandLineCopy, nullptr) << "start-up was abandoned";
  EXPECT_EQ(ApplicationObject.Record.Progress, nullptr);
}

TEST_F(ProcessEntryTest, ACommandLineTooLongEndsStartUpWithMinusOneAndAMessageNamingTheLimit) {
  // One character over the limit, 32767 + 1 = 32768, is the shortest line that must be refused.
  const std::u16string TooLong(CommandLineStore::MaxLength + 1, u'x');
  FatalErrorRecorder Recorder;
  EXPECT_EQ(RunMain(TooLong.c_str()), -1);
  EXPECT_TRUE(Recorder.Reports().empty()) << "a rejected command line is a result, not a fatal error";
  EXPECT_EQ(Recorder.BreakCount(), 0);
  EXPECT_TRUE(LogContains(Log, u"The command line is 32768 characters long; the longest the program takes is 32767"));
  EXPECT_TRUE(Host.Ran(u"ShutdownFinalB"));
  // Nothing after the earliest steps ran.
  EXPECT_TRUE(Host.Ran(u"NextEarlyStep"));
  // Together with the step above, this pins the point of refusal: after the earliest steps, before
  // the first start-up object exists.
  EXPECT_FALSE(Host.Ran(u"CreateStartupObject"));
  EXPECT_FALSE(Host.Ran(u"CreateConfiguration"));
}

TEST_F(ProcessEntryTest, AFailedPostInitialisationRunsNoFrame) {
  // Phase 8 lists a module nobody registered.
  GetModulePhaseLoader(0).AddModule(8, u"ModuleNobodyRegistered");
  EXPECT_EQ(RunMain(u" -FrameLimit=3"), 1);
  GetModulePhaseLoader(0).Clear();
  EXPECT_EQ(FrameCounter, 0u);
  EXPECT_EQ(IsRunning, 0);
  EXPECT_TRUE(Host.Ran(u"ShutdownFinalB"));
}

TEST_F(ProcessEntryTest, AnInvalidParameterIsAFatalErrorOnLine95) {
  FatalErrorRecorder Recorder;
  // The null file name leaves nothing before the colon, hence "(:12)". The 12 is the caller's line
  // and appears only in the text; 95 is the line of the fatal report itself.
  InvalidParameterHandler(u"Buffer != nullptr", u"Print", nullptr, 12, 0);
  ASSERT_EQ(Recorder.Reports().size(), 1u);
  EXPECT_EQ(Recorder.Reports()[0].Line, 95);
  EXPECT_EQ(Recorder.Reports()[0].Text, u"Invalid parameter: Buffer != nullptr in Print (:12)");
  EXPECT_EQ(Recorder.BreakCount(), 1);
}
