#pragma once
// Test control of the log: while a LogCapture lives, every line that reaches
// the global log sink is also kept here (text, verbosity, category). With
// SilenceConsole the console sink is detached for the capture's lifetime.
// Lines may come from any thread.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/diagnostics.h"

class LogCapture : public LogSink {
 public:
  struct Line {
    std::u16string Text;
    int32_t Verbosity;
    std::u16string Category;
  };
  enum class Console { Keep, Silence };

  explicit LogCapture(Console ConsoleMode = Console::Silence);
  ~LogCapture() override;
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void Write(const char16_t* Text, int32_t Verbosity, const char16_t* Category) override;
  std::vector<Line> Lines() const;
  std::vector<std::u16string> Texts() const;

 private:
  mutable std::mutex Lock;
  std::vector<Line> Captured;
  bool Silenced;
  LogSink* DetachedConsole = nullptr;
};

// Turns trace recording on for its lifetime (restoring the previous setting)
// and drops events the calling thread recorded before it.
class TraceRecordingScope {
 public:
  TraceRecordingScope() : WasOn(SetTraceRecording(true)) { TakeTraceEvents(); }
  ~TraceRecordingScope() { SetTraceRecording(WasOn); }
  TraceRecordingScope(const TraceRecordingScope&) = delete;
  TraceRecordingScope& operator=(const TraceRecordingScope&) = delete;

 private:
  bool WasOn;
};
