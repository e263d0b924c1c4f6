#pragma once
// Test control of fatal errors: while a FatalErrorRecorder lives it is the
// fatal-error handler. Every report is kept (source text, line, text) and
// every break counted; then the failing code either goes on (Mode::Return,
// so its neutral-value path runs) or is left by a FatalErrorForTest thrown
// from BreakAfterFatalError (Mode::Throw). Reports may come from any thread.
// The previous handler is restored on destruction.
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/diagnostics.h"

struct FatalErrorForTest : std::runtime_error {
  FatalErrorForTest() : std::runtime_error("fatal error reported") {}
};

class FatalErrorRecorder : public FatalErrorHandler {
 public:
  enum class Mode { Return, Throw };

  struct Record {
    std::string SourceText;
    int32_t Line;
    std::u16string Text;
  };

  explicit FatalErrorRecorder(Mode Behaviour = Mode::Return);
  ~FatalErrorRecorder() override;
  FatalErrorRecorder(const FatalErrorRecorder&) = delete;
  FatalErrorRecorder& operator=(const FatalErrorRecorder&) = delete;

  std::vector<Record> Reports() const;
  int32_t BreakCount() const;

  void OnFatalError(const FatalErrorReport& Report) override;
  void OnBreakAfterFatalError() override;

 private:
  Mode Behaviour;
  FatalErrorHandler* Previous;
  mutable std::mutex Lock;
  std::vector<Record> Recorded;
  int32_t Breaks = 0;
};
