/*
 * Keeps reports and the break count under one mutex. Nested recorders must end in reverse order,
 * since each puts back the handler it replaced.
 */
#include "host/testing/fatal_error_recorder.h"

FatalErrorRecorder::FatalErrorRecorder(Mode Behaviour)
    : Behaviour(Behaviour), Previous(SetFatalErrorHandler(this)) {}

FatalErrorRecorder::~FatalErrorRecorder() { SetFatalErrorHandler(Previous); }

std::vector<FatalErrorRecorder::Record> FatalErrorRecorder::Reports() const {
  // The copy is made under the lock, so later reports do not change it.
  std::lock_guard Guard(Lock);
  return Recorded;
}

int32_t FatalErrorRecorder::BreakCount() const {
  std::lock_guard Guard(Lock);
  return Breaks;
}

void FatalErrorRecorder::OnFatalError(const FatalErrorReport& Report) {
  std::lock_guard Guard(Lock);
  Recorded.push_back(Record{Report.SourceText, Report.Line, Report.Text});
}

void FatalErrorRecorder::OnBreakAfterFatalError() {
  {
    std::lock_guard Guard(Lock);
    ++Breaks;
  }
  // Comes after the count, so a break that throws is still counted.
  if (Behaviour == Mode::Throw) throw FatalErrorForTest();
}
