/*
 * Joins the global log sink as one more sink and stores copies of each line under a mutex, which
 * the readers also take.
 */
#include "host/testing/log_capture.h"

LogCapture::LogCapture(Console ConsoleMode) : Silenced(ConsoleMode == Console::Silence) {
  // The detached console sink is kept for the destructor to put back.
  if (Silenced) DetachedConsole = GetGlobalLogSink().ReplaceConsoleSink(nullptr);
  GetGlobalLogSink().AddSink(this);
}

LogCapture::~LogCapture() {
  GetGlobalLogSink().RemoveSink(this);
  if (Silenced) GetGlobalLogSink().ReplaceConsoleSink(DetachedConsole);
}

void LogCapture::Write(const char16_t* Text, int32_t Verbosity, const char16_t* Category) {
  std::lock_guard Guard(Lock);
  // A null category is stored as empty text.
  Captured.push_back(Line{Text, Verbosity, Category ? Category : u""});
}

std::vector<LogCapture::Line> LogCapture::Lines() const {
  std::lock_guard Guard(Lock);
  return Captured;
}

std::vector<std::u16string> LogCapture::Texts() const {
  std::lock_guard Guard(Lock);
  std::vector<std::u16string> Result;
  for (const Line& Each : Captured) Result.push_back(Each.Text);
  return Result;
}
