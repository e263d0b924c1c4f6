#pragma once
// The one list of exit steps of start-up globals. In the program each step
// is handed to the run-time's atexit (a trampoline per registration, so the
// steps interleave with every other atexit registration, last first). A test
// opens a journal instead: steps registered while it is open are kept in it,
// and RunExitJournal runs them last-in first-out and empties it.
//
// Start-up only: registration runs on the main thread.
#include <cstdint>
#include <vector>

using ExitStepFunction = void (*)(void* Global);

struct ExitStep {
  ExitStepFunction Function;
  void* Global;
};

// Registers Function(Global) to run at exit (or in the open journal).
void RegisterExitStep(ExitStepFunction Function, void* Global);

// Tests: steps registered from now on go to the journal.
void OpenExitJournal();
// Runs the journal's steps last first, empties it and closes it.
void RunExitJournal();
bool IsExitJournalOpen();
const std::vector<ExitStep>& GetExitJournal();
// Steps handed to atexit so far (all of them, run or not).
int32_t GetProcessExitStepCount();
