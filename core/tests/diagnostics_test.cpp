/*
 * Exercises logging, fatal error reports, trace scopes, debug contexts, named scopes and delegate
 * handles through their public calls. Log lines and reports go through process-wide handlers, so
 * the tests attach a capture, sink or recorder for a limited time and put the former one back.
 * Trace events, contexts and named steps are kept per thread, which the tests check by running a
 * worker beside the main thread. The tests in which a fatal error really ends the process run the
 * failing call in a child process and match its exit status and standard error.
 */
#include "core/diagnostics.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "host/testing/fatal_error_recorder.h"
#include "host/testing/log_capture.h"

namespace {

std::string CaptureConsoleLines(StdoutLogSink& Sink, const std::vector<int32_t>& Verbosities) {
  testing::internal::CaptureStdout();
  for (int32_t Verbosity : Verbosities) {
    const std::u16string Text = u"line " + std::u16string(1, char16_t(u'0' + Verbosity));
    Sink.Write(Text.c_str(), Verbosity, nullptr);
  }
  return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(ConsoleLogSink, DropsLinesAboveItsVerbosityLimit) {
  StdoutLogSink Sink;
  EXPECT_EQ(Sink.VerbosityLimit, 4);
  EXPECT_EQ(CaptureConsoleLines(Sink, {3, 4, 5, 7}), "Warning: line 3\nline 4\n");
  Sink.VerbosityLimit = 7;
  EXPECT_EQ(CaptureConsoleLines(Sink, {5, 7}), "line 5\nline 7\n");
  Sink.VerbosityLimit = 0;
  EXPECT_EQ(CaptureConsoleLines(Sink, {1, 2, 3}), "");
}

TEST(ConsoleLogSink, WritesCategoryAndUtf8) {
  StdoutLogSink Sink;
  testing::internal::CaptureStdout();
  // The emoji takes two UTF-16 units but must come out as one four-byte UTF-8 sequence, so the
  // sink has to join the surrogate pair before encoding it.
  Sink.Write(u"caf\u00e9 \U0001F600", LogVerbosity::Error, u"Net");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Net: Error: caf\xc3\xa9 \xf0\x9f\x98\x80\n");
}

TEST(GlobalLogSink, HandsEveryLineToEachAttachedSink) {
  LogCapture Capture;
  GetGlobalLogSink().Printf(u"%d apples, %s", 3, u"ripe");
  LogMessage(u"careful", LogVerbosity::Warning, u"Fruit");
  {
    // Second is attached only inside this block, so it sees "both" and neither the lines before it
    // nor the one after it. Capture stays attached throughout and gets all four, with "both" at
    // index 2.
    LogCapture Second;
    LogMessage(u"both", LogVerbosity::Display);
    EXPECT_EQ(Second.Texts(), std::vector<std::u16string>{u"both"});
  }
  LogMessage(u"first only", LogVerbosity::Display);
  const auto Lines = Capture.Lines();
  // ASSERT leaves the test here on a wrong count, because the indexing below would read past the
  // end of a shorter list.
  ASSERT_EQ(Lines.size(), 4u);
  EXPECT_EQ(Lines[0].Text, u"3 apples, ripe");
  EXPECT_EQ(Lines[0].Verbosity, LogVerbosity::Log);
  EXPECT_EQ(Lines[1].Text, u"careful");
  EXPECT_EQ(Lines[1].Verbosity, 3);
  EXPECT_EQ(Lines[1].Category, u"Fruit");
  EXPECT_EQ(Lines[3].Text, u"first only");
}

TEST(GlobalLogSink, ConsoleSinkCanBeReplacedAndRestored) {
  StdoutLogSink Quiet;
  Quiet.VerbosityLimit = 0;
  // The call returns the sink it displaced, and that pointer is what restores the console later.
  // Quiet is a local that the global sink now points to, so it must be swapped out again before
  // the test returns.
  LogSink* Previous = GetGlobalLogSink().ReplaceConsoleSink(&Quiet);
  EXPECT_EQ(Previous, &GetGlobalLogSink().DefaultConsoleSink());
  testing::internal::CaptureStdout();
  LogMessage(u"hidden", LogVerbosity::Warning);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(GetGlobalLogSink().ReplaceConsoleSink(Previous), &Quiet);
  testing::internal::CaptureStdout();
  LogMessage(u"shown", LogVerbosity::Warning);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: shown\n");
}

TEST(GlobalLogSink, LinesFromManyThreadsAllArrive) {
  LogCapture Capture;
  std::vector<std::thread> Threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it while the threads already run.
    Threads.emplace_back([t] {
      for (int i = 0; i < 250; ++i) GetGlobalLogSink().Printf(u"%d:%d", t, i);
    });
  }
  for (auto& Thread : Threads) Thread.join();
  auto Texts = Capture.Texts();
  // Every text "t:i" is unique, so 4 * 250 lines give 1000 set entries only if none was lost or
  // garbled. The set ignores the order, which the threads leave open.
  EXPECT_EQ(std::set<std::u16string>(Texts.begin(), Texts.end()).size(), 1000u);
}

// A caller in the shape the system uses: report, break, return a neutral value.
int32_t CheckedDivide(int32_t Numerator, int32_t Denominator) {
  if (Denominator == 0) {
    ReportFatalError("math.cpp", 603, u"Division of %d by zero", Numerator);
    BreakAfterFatalError();
    // Reached only if the break returns, as it does under a recorder. Without this return the
    // division by zero below would run.
    return 0;
  }
  return Numerator / Denominator;
}

TEST(FatalErrorDeathTest, DefaultEndsTheProcessWithExitStatusAndReport) {
  // In this style the child starts the test program afresh and runs just this test, instead of
  // carrying on from a fork of a process that may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CheckedDivide(7, 0), testing::ExitedWithCode(FatalErrorExitCode),
              "Fatal error: math\\.cpp\\(603\\): Division of 7 by zero");
}

TEST(FatalErrorDeathTest, TheReportIsShownOnceWhereStandardOutputIsStandardError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The captured standard error is all the child wrote to either stream:
  // the report once, nothing else.
  EXPECT_EXIT(
      {
        std::fflush(stdout);  // what the test runner printed before
        dup2(STDERR_FILENO, STDOUT_FILENO);
        CheckedDivide(9, 0);
      },
      testing::ExitedWithCode(FatalErrorExitCode), "^Fatal error: math\\.cpp\\(603\\): Division of 9 by zero\n$");
}

TEST(FatalErrorDeathTest, BreakWithoutReportAlsoEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // No report comes first here, so the break itself must write the message, and it ends with the
  // same exit status as a reported error.
  EXPECT_EXIT(BreakAfterFatalError(), testing::ExitedWithCode(FatalErrorExitCode), "break without a report");
}

TEST(FatalError, RecorderThatReturnsLetsTheNeutralValuePathRun) {
  // In its default mode the recorder returns to the caller, so CheckedDivide goes on past the
  // break to its neutral 0.
  FatalErrorRecorder Recorder;
  EXPECT_EQ(CheckedDivide(8, 2), 4);
  EXPECT_EQ(Recorder.BreakCount(), 0);
  EXPECT_EQ(CheckedDivide(8, 0), 0);
  const auto Reports = Recorder.Reports();
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0].SourceText, "math.cpp");
  EXPECT_EQ(Reports[0].Line, 603);
  EXPECT_EQ(Reports[0].Text, u"Division of 8 by zero");
  EXPECT_EQ(Recorder.BreakCount(), 1);
}

TEST(FatalError, RecorderCanThrowOutOfTheFailingCode) {
  FatalErrorRecorder Recorder(FatalErrorRecorder::Mode::Throw);
  // The exception leaves CheckedDivide before its neutral return, and the report must already have
  // been recorded by then.
  EXPECT_THROW(CheckedDivide(1, 0), FatalErrorForTest);
  EXPECT_EQ(Recorder.Reports().size(), 1u);
}

TEST(FatalError, RecordersNestAndRestoreThePreviousHandler) {
  FatalErrorRecorder Outer;
  {
    FatalErrorRecorder Inner;
    // Only the innermost recorder gets the report. The differing numerators, 1 here and 2 after
    // the block, prove that Outer saw just the second one.
    CheckedDivide(1, 0);
    EXPECT_EQ(Inner.Reports().size(), 1u);
  }
  CheckedDivide(2, 0);
  ASSERT_EQ(Outer.Reports().size(), 1u);
  EXPECT_EQ(Outer.Reports()[0].Text, u"Division of 2 by zero");
}

TEST(FatalError, LockFreeCounterOverflowIsAFatalReportWithItsBreak) {
  FatalErrorRecorder Recorder;
  ReportLockFreeCounterOverflow(0xFFFFFFFFFC000001ull);
  const auto Reports = Recorder.Reports();
  ASSERT_EQ(Reports.size(), 1u);
  // Only the counter value, in lower-case hexadecimal, is checked, so the wording around it is
  // free to change.
  EXPECT_NE(Reports[0].Text.find(u"0xfffffffffc000001"), std::u16string::npos);
  EXPECT_EQ(Recorder.BreakCount(), 1);
}

TEST(TraceScopes, RecordBeginAndEndInOrderOnlyWhileRecording) {
  // Events refer to their descriptor by address, which the checks below compare, so the
  // descriptors are static and outlive the events.
  static const TraceScopeDescriptor Outer{"Outer"};
  static const TraceScopeDescriptor Inner{"Inner"};
  // This pair runs before recording starts and must leave nothing behind, or the count of four
  // below would be six.
  BeginTraceScope(Outer);
  EndTraceScope(Outer);
  {
    TraceRecordingScope Recording;
    // Locals are destroyed in reverse order: B closes in its own braces, then A, and Recording
    // last. The end of A is therefore still recorded, giving begin Outer, begin Inner, end Inner,
    // end Outer.
    TraceScope A(Outer);
    { TraceScope B(Inner); }
  }
  const auto Events = TakeTraceEvents();
  ASSERT_EQ(Events.size(), 4u);
  EXPECT_EQ(Events[0].Kind, TraceEventKind::Begin);
  EXPECT_EQ(Events[0].Site, &Outer);
  EXPECT_EQ(Events[1].Site, &Inner);
  EXPECT_EQ(Events[2].Kind, TraceEventKind::End);
  EXPECT_EQ(Events[2].Site, &Inner);
  EXPECT_EQ(Events[3].Site, &Outer);
  // Equality is allowed because two clock readings this close together can be the same.
  EXPECT_LE(Events[0].Time, Events[3].Time);
  // Recording is off again.
  { TraceScope C(Outer); }
  // Being empty also shows that the earlier TakeTraceEvents removed the four events it returned.
  EXPECT_TRUE(TakeTraceEvents().empty());
}

TEST(DebugContexts, NestPerThreadAndKeepTheirOwnCopies) {
  // The stack outlives a single test on the same thread, so the test starts and ends by clearing
  // it.
  ClearDebugContexts();
  EXPECT_EQ(GetCurrentDebugContext(), nullptr);
  PopDebugContext();  // an empty stack stays empty
  EXPECT_EQ(GetDebugContextDepth(), 0);
  {
    std::u16string Transient = u"Batch Sparks";
    PushDebugContext(Transient.c_str());
    // The source text is changed and then destroyed while its context is still on the stack. The
    // later pop must bring back "Batch Sparks", which works only with a private copy.
    Transient = u"overwritten";
  }
  PushDebugContext(u"Instance Sparks/Torch");
  EXPECT_EQ(std::u16string(GetCurrentDebugContext()), u"Instance Sparks/Torch");
  std::u16string SeenElsewhere = u"unset";
  std::thread Other([&SeenElsewhere] {
    // The worker's push and pop must balance out to an empty stack, without showing it the two
    // contexts of the main thread.
    PushDebugContext(u"Worker");
    PopDebugContext();
    SeenElsewhere = GetCurrentDebugContext() ? GetCurrentDebugContext() : u"none";
  });
  Other.join();
  EXPECT_EQ(SeenElsewhere, u"none") << "another thread has its own stack";
  EXPECT_EQ(GetDebugContextDepth(), 2);
  PopDebugContext();
  EXPECT_EQ(std::u16string(GetCurrentDebugContext()), u"Batch Sparks");
  // A null text still pushes an entry, which reads as empty. The current context becomes "" rather
  // than staying "Batch Sparks".
  PushDebugContext(nullptr);
  EXPECT_EQ(std::u16string(GetCurrentDebugContext()), u"");
  ClearDebugContexts();
  EXPECT_EQ(GetCurrentDebugContext(), nullptr);
}

TEST(NamedScopes, NestAndNameTheCurrentStep) {
  TraceRecordingScope Recording;
  EXPECT_EQ(GetCurrentNamedScope(), nullptr);
  NamedScope First;
  {
    std::u16string Transient = u"LoadModules";
    NamedScope::Begin(First, Transient.c_str());
    Transient = u"overwritten";  // the record keeps its own copy
  }
  EXPECT_EQ(std::u16string(GetCurrentNamedScope()), u"LoadModules");
  {
    // Second is never ended by hand: its destructor closes the step and makes LoadModules current
    // again.
    NamedScope Second;
    NamedScope::Begin(Second, u"ReadConfig");
    EXPECT_EQ(std::u16string(GetCurrentNamedScope()), u"ReadConfig");
  }
  EXPECT_EQ(std::u16string(GetCurrentNamedScope()), u"LoadModules");
  First.End();
  First.End();  // a closed record stays closed
  EXPECT_EQ(GetCurrentNamedScope(), nullptr);
  const auto Events = TakeTraceEvents();
  std::vector<std::pair<TraceEventKind, std::u16string>> Seen;
  for (const auto& Event : Events) Seen.emplace_back(Event.Kind, Event.StepName);
  const std::vector<std::pair<TraceEventKind, std::u16string>> Expected = {
      {TraceEventKind::NamedBegin, u"LoadModules"},
      {TraceEventKind::NamedBegin, u"ReadConfig"},
      {TraceEventKind::NamedEnd, u"ReadConfig"},
      {TraceEventKind::NamedEnd, u"LoadModules"},
  };
  // Comparing the whole list also proves that the destructor of Second recorded its end and that
  // the repeated First.End() recorded nothing.
  EXPECT_EQ(Seen, Expected);
}

TEST(NamedScopes, ReleasingAnOuterRecordFirstKeepsTheInnerOneCurrent) {
  // Allocated on the heap so that it can be destroyed while Inner is still open, an order that
  // nested locals cannot produce.
  auto* Outer = new NamedScope;
  NamedScope Inner;
  NamedScope::Begin(*Outer, u"Outer");
  NamedScope::Begin(Inner, u"Inner");
  delete Outer;
  EXPECT_EQ(std::u16string(GetCurrentNamedScope()), u"Inner");
  Inner.End();
  // Ending Inner must not fall back to the deleted Outer, so nothing is current any more.
  EXPECT_EQ(GetCurrentNamedScope(), nullptr);
}

TEST(NamedScopes, EachThreadHasItsOwnStepsAndEvents) {
  TraceRecordingScope Recording;
  NamedScope Main;
  NamedScope::Begin(Main, u"Main");
  std::u16string SeenOnWorker = u"unset";
  size_t WorkerEvents = 0;
  std::thread Worker([&] {
    SeenOnWorker = GetCurrentNamedScope() ? GetCurrentNamedScope() : u"none";
    NamedScope Step;
    NamedScope::Begin(Step, u"Worker");
    Step.End();
    // Recording was switched on by the main thread but covers the worker too. This take returns
    // only the worker's begin and end, leaving the main thread's two events for the check after
    // the join.
    WorkerEvents = TakeTraceEvents().size();
  });
  Worker.join();
  EXPECT_EQ(SeenOnWorker, u"none");
  EXPECT_EQ(WorkerEvents, 2u);
  Main.End();
  EXPECT_EQ(TakeTraceEvents().size(), 2u);
}

TEST(DelegateHandles, AreDistinctAndNonZeroAcrossThreads) {
  constexpr int PerThread = 20000;
  std::vector<std::vector<uint64_t>> Handles(4);
  std::vector<std::thread> Threads;
  for (auto& List : Handles) {
    // Each thread fills its own list, so no lock is needed. Handles has its final size before the
    // threads start, which keeps the references valid.
    Threads.emplace_back([&List] {
      for (int i = 0; i < PerThread; ++i) List.push_back(NewDelegateHandle());
    });
  }
  for (auto& Thread : Threads) Thread.join();
  std::set<uint64_t> All;
  for (const auto& List : Handles) All.insert(List.begin(), List.end());
  // The set drops duplicates, so it reaches 4 * 20000 = 80000 entries only if no handle was given
  // out twice.
  EXPECT_EQ(All.size(), 4u * PerThread);
  EXPECT_EQ(All.count(0), 0u);
}
