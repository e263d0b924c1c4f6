/*
 * Maps nested stages of work onto one overall fraction, gathers logged errors and warnings into a
 * reporter and keeps the highest start-up stage. Open scopes form a stack through
 * Feedback->Innermost: Begin puts a scope on top, End puts its outer scope back, and Publish
 * writes the fraction only for the scope on top.
 */
#include "host/startup/startup_services.h"

#include <algorithm>

#include "core/diagnostics.h"

namespace {
int32_t StageReached = 0;
}  // namespace

ProgressScope::ProgressScope(ProgressFeedback* Feedback, float TotalAmount, const char16_t* Text)
    : Feedback(Feedback), Total(TotalAmount > 0.0f ? TotalAmount : 1.0f), Text(Text ? Text : u"") {}

void ProgressScope::Begin() {
  if (Open) return;
  Open = true;
  if (!Feedback) return;
  Outer = Feedback->Innermost;
  OuterStart = Feedback->FractionDone;
  // An outer span of 1.0 with a stage of 2 out of 8 leaves this scope 0.25 of the whole.
  OuterSpan = Outer ? Outer->OuterSpan * Outer->CurrentStage / Outer->Total : 1.0 - OuterStart;
  Feedback->Innermost = this;
  ++Feedback->OpenScopes;
  Feedback->StageText = Text;
}

double ProgressScope::ToOuterFraction(double OwnFraction) const {
  return OuterStart + OuterSpan * std::clamp(OwnFraction, 0.0, 1.0);
}

void ProgressScope::Publish() {
  if (Feedback && Feedback->Innermost == this) Feedback->FractionDone = ToOuterFraction(Done / Total);
}

void ProgressScope::EnterStage(float Amount, const char16_t* StageText) {
  if (!Open) Begin();
  // The previous stage counts as done only now, so entering a second stage after one of 1 out of 4
  // publishes 0.25.
  Done += CurrentStage;
  CurrentStage = std::max(0.0f, Amount);
  ++StagesEntered;
  Publish();
  if (Feedback && Feedback->Innermost == this) Feedback->StageText = StageText && StageText[0] ? StageText : Text.GetText();
}

void ProgressScope::End() {
  if (!Open) return;
  Open = false;
  Done = Total;
  CurrentStage = 0.0;
  if (!Feedback) return;
  // Has to run before Innermost goes back to Outer, or Publish would skip the final fraction.
  Publish();
  if (Feedback->Innermost == this) Feedback->Innermost = Outer;
  --Feedback->OpenScopes;
}

void ErrorReporter::HandleError() {
  ++HandledErrors;
  LogMessage(u"An unhandled failure ended the main routine", LogVerbosity::Error);
}

ErrorLogGathering::ErrorLogGathering(ErrorReporter& Reporter) : Reporter(Reporter) { GetGlobalLogSink().AddSink(this); }

// The global log waits for lines being written before RemoveSink returns.
ErrorLogGathering::~ErrorLogGathering() { GetGlobalLogSink().RemoveSink(this); }

void ErrorLogGathering::Write(const char16_t* Text, int32_t Verbosity, const char16_t* Category) {
  (void)Category;
  // Larger values are less severe, so this drops everything milder than a warning.
  if (Verbosity > LogVerbosity::Warning) return;
  std::lock_guard<std::mutex> Guard(Lock);
  if (Verbosity == LogVerbosity::Warning) {
    Reporter.AddWarning(Text);
  } else {
    Reporter.AddError(Text);
  }
}

void StartupStageMarker(int32_t Stage) { StageReached = std::max(StageReached, Stage); }
int32_t GetStartupStage() { return StageReached; }
void ResetStartupStage() { StageReached = 0; }
