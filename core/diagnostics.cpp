/*
 * Carries log lines to the attached sinks, turns fatal errors into a report and a process exit,
 * and keeps trace events, named steps and debug contexts. The global sink passes lines on under a
 * shared lock, while changes to its list take that lock exclusively. A fatal report goes to the
 * installed handler if there is one; otherwise it reaches standard error before the log, and the
 * process ends. Trace events, open steps and debug contexts are per thread, so they need no lock.
 */
#include "core/diagnostics.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "core/memory.h"
#include "platform/unicode.h"
#include "platform/dynamic_libraries.h"
#include "platform/performance_counter.h"

namespace {

// Writes UTF-16 text to Stream as UTF-8, in chunks of a stack buffer.
void WriteUtf8(std::FILE* Stream, const char16_t* Text, size_t Count) {
  char Chunk[512];
  size_t Used = 0;
  const char16_t* End = Text + Count;
  while (Text < End) {
    // A code point takes at most 4 bytes in UTF-8, so the chunk is flushed once fewer than 4 are
    // free: 508 used bytes still leave room, 509 do not.
    if (Used > sizeof Chunk - 4) {
      std::fwrite(Chunk, 1, Used, Stream);
      Used = 0;
    }
    Used += size_t(EncodeUtf8(DecodeUtf16CodePoint(Text, End), Chunk + Used));
  }
  if (Used) std::fwrite(Chunk, 1, Used, Stream);
}

size_t TextLength(const char16_t* Text) {
  size_t Length = 0;
  while (Text[Length]) ++Length;
  return Length;
}

const char16_t* VerbosityLabel(int32_t Verbosity) {
  // Anything at or below 1 counts as fatal, zero and negative values included; Display (4) and
  // above get no label.
  if (Verbosity <= LogVerbosity::Fatal) return u"Fatal: ";
  if (Verbosity == LogVerbosity::Error) return u"Error: ";
  if (Verbosity == LogVerbosity::Warning) return u"Warning: ";
  return u"";
}

// Set while this thread is inside the global sink, so that a sink that logs
// from its own Write does not recurse.
thread_local bool WritingToGlobalSink = false;

}  // namespace

void LogSink::PrintfArgs(int32_t Verbosity, const char16_t* Format, const FormatArgument* Args, size_t ArgCount) {
  InlineFormatBuffer<256> Line;
  FormatTextInto(Line, Format, Args, ArgCount);
  Write(Line.Text(), Verbosity, nullptr);
}

void StdoutLogSink::Write(const char16_t* Text, int32_t Verbosity, const char16_t* Category) {
  // Checked before formatting, so a dropped line costs neither work nor the lock. With the default
  // limit of 4 a Display line passes and a Printf line (5) is dropped.
  if (Verbosity > VerbosityLimit) return;
  InlineFormatBuffer<256> Line;
  if (Category && *Category) FormatTextInto(Line, u"%s: ", Category);
  FormatTextInto(Line, u"%s%s\n", VerbosityLabel(Verbosity), Text);
  // One line at a time, so that lines of different threads do not mix.
  static constinit std::mutex OutputLock;
  std::lock_guard Guard(OutputLock);
  WriteUtf8(stdout, Line.Data, Line.Count);
  std::fflush(stdout);
}

GlobalLogSink::GlobalLogSink() {
  Sinks.push_back(&DefaultConsole);
  Console = &DefaultConsole;
  // The platform's library table reports into the log from now on.
  SetDynamicLibraryReport([](const char16_t* Line) { LogMessage(Line, LogVerbosity::Warning); });
}

GlobalLogSink& GetGlobalLogSink() {
  static GlobalLogSink Instance;
  return Instance;
}

void GlobalLogSink::Write(const char16_t* Text, int32_t Verbosity, const char16_t* Category) {
  // A line logged from inside a sink is dropped, not queued. This also keeps the thread from
  // taking Lock a second time; other threads have their own flag and go on writing.
  if (WritingToGlobalSink) return;
  WritingToGlobalSink = true;
  {
    // A sink must not call AddSink, RemoveSink or ReplaceConsoleSink from its Write: they would
    // wait for the shared lock this thread holds.
    std::shared_lock Guard(Lock);
    for (LogSink* Sink : Sinks) Sink->Write(Text, Verbosity, Category);
  }
  WritingToGlobalSink = false;
}

void GlobalLogSink::WriteToOtherSinks(const char16_t* Text, int32_t Verbosity, const char16_t* Category) {
  if (WritingToGlobalSink) return;
  WritingToGlobalSink = true;
  {
    std::shared_lock Guard(Lock);
    for (LogSink* Sink : Sinks)
      if (Sink != Console) Sink->Write(Text, Verbosity, Category);
  }
  WritingToGlobalSink = false;
}

void GlobalLogSink::AddSink(LogSink* Sink) {
  if (!Sink || Sink == this) return;
  std::unique_lock Guard(Lock);
  if (std::find(Sinks.begin(), Sinks.end(), Sink) == Sinks.end()) Sinks.push_back(Sink);
}

void GlobalLogSink::RemoveSink(LogSink* Sink) {
  std::unique_lock Guard(Lock);
  Sinks.erase(std::remove(Sinks.begin(), Sinks.end(), Sink), Sinks.end());
  // Forget a removed console, so that ReplaceConsoleSink does not hand out a pointer to a sink
  // that may be destroyed.
  if (Console == Sink) Console = nullptr;
}

LogSink* GlobalLogSink::ReplaceConsoleSink(LogSink* Sink) {
  std::unique_lock Guard(Lock);
  LogSink* Previous = Console;
  auto At = std::find(Sinks.begin(), Sinks.end(), Previous);
  // The new console takes over the old one's slot, so the order of sinks stays the same; with no
  // console attached it goes to the front, where the default one started.
  if (Previous && At != Sinks.end()) {
    if (Sink) {
      *At = Sink;
    } else {
      Sinks.erase(At);
    }
  } else if (Sink) {
    Sinks.insert(Sinks.begin(), Sink);
  }
  Console = Sink;
  return Previous;
}

void LogMessage(const char16_t* Text, int32_t Verbosity, const char16_t* Category) {
  GetGlobalLogSink().Write(Text ? Text : u"", Verbosity, Category);
}

// ---------------------------------------------------------------------------

namespace {

constinit std::atomic<FatalErrorHandler*> InstalledFatalErrorHandler{nullptr};

[[noreturn]] void EndProcessAfterFatalError() {
  // _Exit runs no exit handlers or static destructors and need not flush streams, so buffered
  // output is written out first.
  std::fflush(nullptr);
  std::_Exit(FatalErrorExitCode);
}

void WriteToStandardError(const char16_t* Line) {
  WriteUtf8(stderr, Line, TextLength(Line));
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

bool StandardOutputIsStandardError() {
  struct stat Output, Error;
  // Equal device and inode mean the same file or terminal. If either descriptor is closed, the
  // answer is false and the report goes to both.
  if (fstat(STDOUT_FILENO, &Output) != 0 || fstat(STDERR_FILENO, &Error) != 0) return false;
  return Output.st_dev == Error.st_dev && Output.st_ino == Error.st_ino;
}

[[noreturn]] void HandleFatalErrorByDefault(const FatalErrorReport& Report) {
  InlineFormatBuffer<512> Line;
  FormatTextInto(Line, u"Fatal error: %hs(%d): %s", Report.SourceText, Report.Line, Report.Text);
  const char16_t* Text = Line.Text();
  // Standard error first: it must get the report even when the log cannot.
  WriteToStandardError(Text);
  // A sink may itself fail fatally while this report is logged. That second pass on the same
  // thread skips the log and goes straight to the exit.
  static thread_local bool Logging = false;
  if (!Logging) {
    Logging = true;
    // The console writes to standard output: where that is the file just
    // written (a terminal, or 2>&1), the report is not shown a second time.
    if (StandardOutputIsStandardError()) {
      GetGlobalLogSink().WriteToOtherSinks(Text, LogVerbosity::Fatal, nullptr);
    } else {
      LogMessage(Text, LogVerbosity::Fatal);
    }
  }
  EndProcessAfterFatalError();
}

}  // namespace

FatalErrorHandler* SetFatalErrorHandler(FatalErrorHandler* Handler) {
  return InstalledFatalErrorHandler.exchange(Handler, std::memory_order_acq_rel);
}

void ReportFatalErrorArgs(const char* SourceText, int32_t Line, const char16_t* Format, const FormatArgument* Args,
                          size_t ArgCount) {
  InlineFormatBuffer<512> Message;
  FormatTextInto(Message, Format, Args, ArgCount);
  const FatalErrorReport Report{SourceText ? SourceText : "", Line, Message.Text()};
  if (FatalErrorHandler* Handler = InstalledFatalErrorHandler.load(std::memory_order_acquire)) {
    Handler->OnFatalError(Report);
    return;
  }
  HandleFatalErrorByDefault(Report);
}

void BreakAfterFatalError() {
  if (FatalErrorHandler* Handler = InstalledFatalErrorHandler.load(std::memory_order_acquire)) {
    Handler->OnBreakAfterFatalError();
    return;
  }
  // Reached only without a report (the default report never returns).
  WriteToStandardError(u"Fatal error: break without a report");
  EndProcessAfterFatalError();
}

void ReportLockFreeCounterOverflow(uint64_t Counter) {
  ReportFatalError(__FILE__, __LINE__, u"Lock-free list counter about to wrap (head 0x%llx)", Counter);
  BreakAfterFatalError();
}

// ---------------------------------------------------------------------------

namespace {

constinit std::atomic<bool> TraceRecordingEnabled{false};

// Innermost heads a list of open steps linked through Outer, which is kept up even while recording
// is off.
struct ThreadTraceState {
  std::vector<TraceEvent> Events;
  NamedScope* Innermost = nullptr;
};

ThreadTraceState& ThreadTrace() {
  static thread_local ThreadTraceState State;
  return State;
}

void Record(TraceEventKind Kind, const TraceScopeDescriptor* Site, const char16_t* StepName) {
  if (!TraceRecordingEnabled.load(std::memory_order_relaxed)) return;
  // The event owns a copy of the step name, because NamedScope::End frees the original while the
  // event still waits to be taken.
  ThreadTrace().Events.push_back(
      TraceEvent{Kind, Site, StepName ? std::u16string(StepName) : std::u16string(), ReadPerformanceCounter()});
}

}  // namespace

void BeginTraceScope(const TraceScopeDescriptor& Site) { Record(TraceEventKind::Begin, &Site, nullptr); }

void EndTraceScope(const TraceScopeDescriptor& Site) { Record(TraceEventKind::End, &Site, nullptr); }

NamedScope& NamedScope::Begin(NamedScope& Scope, const char16_t* StepName) {
  // One record holds one step at a time: without this the old name would leak and the record would
  // be linked into the list twice.
  Scope.End();
  if (!StepName) StepName = u"";
  const size_t Bytes = (TextLength(StepName) + 1) * sizeof(char16_t);
  Scope.HeapName = static_cast<char16_t*>(ReallocateMemory(nullptr, Bytes, 0));
  if (!Scope.HeapName) return Scope;  // out of memory: the step stays unnamed and closed
  std::memcpy(Scope.HeapName, StepName, Bytes);
  ThreadTraceState& State = ThreadTrace();
  Scope.Outer = State.Innermost;
  State.Innermost = &Scope;
  Record(TraceEventKind::NamedBegin, nullptr, Scope.HeapName);
  return Scope;
}

void NamedScope::End() {
  if (!HeapName) return;
  // Must run on the thread that called Begin, since it unlinks the record from the calling
  // thread's list.
  ThreadTraceState& State = ThreadTrace();
  if (State.Innermost == this) {
    State.Innermost = Outer;
  } else {
    // Steps may close out of order. With A open around B, ending A finds B, whose Outer is A, and
    // points it at A's own Outer, so B does not keep a pointer to a released record.
    for (NamedScope* Scope = State.Innermost; Scope; Scope = Scope->Outer) {
      if (Scope->Outer == this) {
        Scope->Outer = Outer;
        break;
      }
    }
  }
  // Recorded before the name is freed, as Record copies it.
  Record(TraceEventKind::NamedEnd, nullptr, HeapName);
  FreeBlockIfSet(&HeapName);
  HeapName = nullptr;
  Outer = nullptr;
}

const char16_t* GetCurrentNamedScope() {
  NamedScope* Innermost = ThreadTrace().Innermost;
  return Innermost ? Innermost->StepName() : nullptr;
}

namespace {
std::vector<std::u16string>& ThreadDebugContexts() {
  static thread_local std::vector<std::u16string> Stack;
  return Stack;
}
}  // namespace

void PushDebugContext(const char16_t* Text) { ThreadDebugContexts().emplace_back(Text ? Text : u""); }

void PopDebugContext() {
  std::vector<std::u16string>& Stack = ThreadDebugContexts();
  if (!Stack.empty()) Stack.pop_back();
}

void ClearDebugContexts() { ThreadDebugContexts().clear(); }

const char16_t* GetCurrentDebugContext() {
  const std::vector<std::u16string>& Stack = ThreadDebugContexts();
  return Stack.empty() ? nullptr : Stack.back().c_str();
}

int32_t GetDebugContextDepth() { return int32_t(ThreadDebugContexts().size()); }

bool SetTraceRecording(bool Enabled) { return TraceRecordingEnabled.exchange(Enabled); }

std::vector<TraceEvent> TakeTraceEvents() {
  std::vector<TraceEvent> Events;
  Events.swap(ThreadTrace().Events);
  return Events;
}

// ---------------------------------------------------------------------------

uint64_t NewDelegateHandle() {
  static constinit std::atomic<uint64_t> NextHandle{1};
  // The first handle is 1, then 2 and so on. Relaxed order suffices, as the values need only be
  // distinct and order no other memory.
  return NextHandle.fetch_add(1, std::memory_order_relaxed);
}
