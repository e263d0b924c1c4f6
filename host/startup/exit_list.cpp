#include "host/startup/exit_list.h"

#include <cstdlib>

namespace {
// Made on first use and never destroyed: steps run at exit, after the
// destructors of this file's statics may have run.
std::vector<ExitStep>& ProcessSteps() {
  static auto* Steps = new std::vector<ExitStep>;
  return *Steps;
}
std::vector<ExitStep>& Journal() {
  static auto* Steps = new std::vector<ExitStep>;
  return *Steps;
}
bool JournalOpen = false;
int32_t ProcessStepCount = 0;

// atexit runs the trampolines last first, and each takes the last step, so
// every registration runs its own step.
void RunLastProcessStep() {
  std::vector<ExitStep>& Steps = ProcessSteps();
  if (Steps.empty()) return;
  const ExitStep Step = Steps.back();
  Steps.pop_back();
  Step.Function(Step.Global);
}
}  // namespace

void RegisterExitStep(ExitStepFunction Function, void* Global) {
  if (!Function) return;
  if (JournalOpen) {
    Journal().push_back({Function, Global});
    return;
  }
  ProcessSteps().push_back({Function, Global});
  ++ProcessStepCount;
  std::atexit(&RunLastProcessStep);
}

void OpenExitJournal() { JournalOpen = true; }

void RunExitJournal() {
  std::vector<ExitStep>& Steps = Journal();
  while (!Steps.empty()) {
    const ExitStep Step = Steps.back();
    Steps.pop_back();
    Step.Function(Step.Global);
  }
  JournalOpen = false;
}

bool IsExitJournalOpen() { return JournalOpen; }
const std::vector<ExitStep>& GetExitJournal() { return Journal(); }
int32_t GetProcessExitStepCount() { return ProcessStepCount; }
