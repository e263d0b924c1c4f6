#pragma once
// Logging, fatal errors, trace and named scopes, delegate handles.
//
// Every service here creates itself on first use and may be called from
// static initializers before main and from any thread.
#include <cstdint>
#include <string>
#include <vector>

#include "core/format.h"
#include "platform/srw_lock.h"

// ---------------------------------------------------------------------------
// Log
//
// A line carries a verbosity: the lower, the more important. Warnings use 3.
// A sink with a limit drops lines whose verbosity is above it.
namespace LogVerbosity {
inline constexpr int32_t Fatal = 1;
inline constexpr int32_t Error = 2;
inline constexpr int32_t Warning = 3;
inline constexpr int32_t Display = 4;
inline constexpr int32_t Log = 5;
inline constexpr int32_t Verbose = 6;
inline constexpr int32_t VeryVerbose = 7;
}  // namespace LogVerbosity

// Receives log lines. Text is one line without a line break, never null;
// Category may be null. Write may be called from any thread at once: a sink
// with state guards it itself.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(const char16_t* Text, int32_t Verbosity, const char16_t* Category) = 0;

  // Formats (see core/format.h) and writes one line at verbosity Log (5).
  template <typename... Values>
  void Printf(const char16_t* Format, const Values&... Arguments) {
    const FormatArgument Args[] = {FormatArgument(Arguments)..., FormatArgument()};
    PrintfArgs(LogVerbosity::Log, Format, Args, sizeof...(Values));
  }
  void Log(int32_t Verbosity, const char16_t* Text) { Write(Text ? Text : u"", Verbosity, nullptr); }

  void PrintfArgs(int32_t Verbosity, const char16_t* Format, const FormatArgument* Args, size_t ArgCount);
};

// The console sink: writes each line, as UTF-8 with a line feed, to standard
// output, and drops lines above VerbosityLimit (4 by default; a limit of 0
// drops everything).
class StdoutLogSink : public LogSink {
 public:
  void Write(const char16_t* Text, int32_t Verbosity, const char16_t* Category) override;
  uint8_t VerbosityLimit = LogVerbosity::Display;
};

// The process-wide sink: hands every line to each attached sink, in the
// order they were added. It starts with a StdoutLogSink attached as its
// console sink. AddSink/RemoveSink wait for lines being written, so a sink
// may be destroyed as soon as RemoveSink returns.
class GlobalLogSink : public LogSink {
 public:
  void Write(const char16_t* Text, int32_t Verbosity, const char16_t* Category) override;
  // As Write, leaving out the console sink: for a line already shown where
  // the console writes.
  void WriteToOtherSinks(const char16_t* Text, int32_t Verbosity, const char16_t* Category);
  void AddSink(LogSink* Sink);
  void RemoveSink(LogSink* Sink);
  // Replaces the console sink (null detaches it); returns the previous one.
  LogSink* ReplaceConsoleSink(LogSink* Sink);
  StdoutLogSink& DefaultConsoleSink() { return DefaultConsole; }

 private:
  friend GlobalLogSink& GetGlobalLogSink();
  GlobalLogSink();
  SrwLock Lock;
  std::vector<LogSink*> Sinks;
  LogSink* Console = nullptr;
  StdoutLogSink DefaultConsole;
};

GlobalLogSink& GetGlobalLogSink();

// Writes a finished text to the global log. Category may be null.
void LogMessage(const char16_t* Text, int32_t Verbosity, const char16_t* Category = nullptr);

// ---------------------------------------------------------------------------
// Fatal errors
//
// ReportFatalError(source text, line, format, values...) is always followed by
// BreakAfterFatalError(). By default the report (source, line and text) is
// written to standard error and logged, and the process ends at once with
// exit status FatalErrorExitCode, without a core dump. When standard output
// is the same file as standard error (one terminal, or 2>&1), the console
// sink is left out, so the report is shown once. Code after the pair
// returns a neutral value (0, null, false) that nothing relies on; a test
// handler that returns lets that path run.
inline constexpr int FatalErrorExitCode = 3;

struct FatalErrorReport {
  const char* SourceText;
  int32_t Line;
  const char16_t* Text;
};

// Tests replace the default handling: OnFatalError sees the report (its texts
// live only during the call), OnBreakAfterFatalError the break. Either may
// return, or throw to leave the failing code.
class FatalErrorHandler {
 public:
  virtual ~FatalErrorHandler() = default;
  virtual void OnFatalError(const FatalErrorReport& Report) = 0;
  virtual void OnBreakAfterFatalError() {}
};

// Installs Handler (null restores the default) and returns the previous one.
FatalErrorHandler* SetFatalErrorHandler(FatalErrorHandler* Handler);

void ReportFatalErrorArgs(const char* SourceText, int32_t Line, const char16_t* Format, const FormatArgument* Args,
                          size_t ArgCount);

template <typename... Values>
void ReportFatalError(const char* SourceText, int32_t Line, const char16_t* Format, const Values&... Arguments) {
  const FormatArgument Args[] = {FormatArgument(Arguments)..., FormatArgument()};
  ReportFatalErrorArgs(SourceText, Line, Format, Args, sizeof...(Values));
}

void BreakAfterFatalError();

// A lock-free list head whose counter is about to wrap: a fatal report (and
// its break). Counter is the head word that would have wrapped.
void ReportLockFreeCounterOverflow(uint64_t Counter);

// ---------------------------------------------------------------------------
// Trace and named scopes
//
// BeginTraceScope/EndTraceScope bracket a timed section; each call site owns
// one static descriptor. NamedScope names a start-up step: Begin keeps a heap
// copy of the step name in the record, and the step lasts until the record
// is released (End, or its destructor). While recording is on (tests turn it
// on), every begin and end is appended to a list per thread, with the
// performance-counter time; TakeTraceEvents hands the calling thread's list
// over and empties it. With recording off the scopes record nothing.
struct TraceScopeDescriptor {
  const char* Name;
};

void BeginTraceScope(const TraceScopeDescriptor& Site);
void EndTraceScope(const TraceScopeDescriptor& Site);

class TraceScope {
 public:
  explicit TraceScope(const TraceScopeDescriptor& Site) : Site(Site) { BeginTraceScope(Site); }
  ~TraceScope() { EndTraceScope(Site); }
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;

 private:
  const TraceScopeDescriptor& Site;
};

class NamedScope {
 public:
  NamedScope() = default;
  ~NamedScope() { End(); }
  NamedScope(const NamedScope&) = delete;
  NamedScope& operator=(const NamedScope&) = delete;

  // Opens the step StepName on Scope (ending a step Scope still holds).
  static NamedScope& Begin(NamedScope& Scope, const char16_t* StepName);
  // Closes the step and frees the name copy; does nothing on a closed record.
  void End();
  const char16_t* StepName() const { return HeapName; }

 private:
  char16_t* HeapName = nullptr;
  NamedScope* Outer = nullptr;
};

// The innermost open named step of the calling thread, or null.
const char16_t* GetCurrentNamedScope();

// Debug contexts: per thread, a stack of texts naming what the thread works
// on (an effect instance or batch, say), for diagnostics to quote. Push
// keeps a copy of Text; Pop on an empty stack does nothing; Clear empties
// the calling thread's stack.
void PushDebugContext(const char16_t* Text);
void PopDebugContext();
void ClearDebugContexts();
// The innermost text of the calling thread, or null with none open; valid
// until the next push, pop or clear on this thread.
const char16_t* GetCurrentDebugContext();
int32_t GetDebugContextDepth();

enum class TraceEventKind : uint8_t { Begin, End, NamedBegin, NamedEnd };

struct TraceEvent {
  TraceEventKind Kind;
  const TraceScopeDescriptor* Site;  // trace scopes only
  std::u16string StepName;           // named scopes only
  int64_t Time;                      // performance-counter reading
};

// Returns whether recording was on.
bool SetTraceRecording(bool Enabled);
std::vector<TraceEvent> TakeTraceEvents();

// ---------------------------------------------------------------------------
// A 64-bit handle for a new callable: distinct for every call, never 0.
uint64_t NewDelegateHandle();
