#pragma once
// The host's start-up services: progress feedback with its scopes, the error
// reporter with its gathered errors and warnings, and the stage marker.
//
// ProgressFeedback receives the progress of long start-up work: a
// ProgressScope announces a total amount of work and a text, then enters
// stages (each with its amount and text) until it ends. The feedback keeps
// the fraction done (0 to 1) and the text of the innermost open scope's
// current stage; the amounts of an inner scope count as a part of the outer
// scope's current stage. Main thread only.
//
// ErrorReporter gathers the errors and warnings of a run (command mode asks
// for them) and counts the failures handed to it by the outer guard.
//
// While an ErrorLogGathering lives, the errors (fatal ones included) and the
// warnings that reach the global log go to its ErrorReporter's lists, from
// any thread.
//
// StartupStageMarker(n) records the start-up stage reached (n grows from 1
// to 8 during a normal start-up).
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "core/containers/string.h"

class ProgressScope;

class ProgressFeedback {
 public:
  double GetFractionDone() const { return FractionDone; }
  const String& GetStageText() const { return StageText; }
  int32_t GetOpenScopeCount() const { return OpenScopes; }

 private:
  friend class ProgressScope;
  double FractionDone = 0.0;
  String StageText;
  int32_t OpenScopes = 0;
  ProgressScope* Innermost = nullptr;
};

class ProgressScope {
 public:
  // A scope of TotalAmount (values of 0 or less count as 1) on Feedback (may
  // be null: the scope then only keeps its own count).
  ProgressScope(ProgressFeedback* Feedback, float TotalAmount, const char16_t* Text);
  ~ProgressScope() { End(); }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

  void Begin();
  // Completes the current stage and starts one of Amount.
  void EnterStage(float Amount, const char16_t* Text);
  // Completes the scope; nothing on a scope that is not open.
  void End();

  bool IsOpen() const { return Open; }
  int32_t GetStagesEntered() const { return StagesEntered; }

 private:
  double ToOuterFraction(double OwnFraction) const;
  void Publish();

  ProgressFeedback* Feedback;
  ProgressScope* Outer = nullptr;
  double Total;
  double Done = 0.0;
  double CurrentStage = 0.0;
  double OuterStart = 0.0;  // the feedback's fraction when the scope began
  double OuterSpan = 1.0;   // the part of the whole this scope covers
  String Text;
  int32_t StagesEntered = 0;
  bool Open = false;
};

class ErrorReporter {
 public:
  void AddError(const char16_t* Text) { Errors.emplace_back(Text ? Text : u""); }
  void AddWarning(const char16_t* Text) { Warnings.emplace_back(Text ? Text : u""); }
  const std::vector<std::u16string>& GetErrors() const { return Errors; }
  const std::vector<std::u16string>& GetWarnings() const { return Warnings; }
  // The outer exception guard's report of a failure: counted and logged.
  void HandleError();
  int32_t GetHandledErrorCount() const { return HandledErrors; }

 private:
  std::vector<std::u16string> Errors;
  std::vector<std::u16string> Warnings;
  int32_t HandledErrors = 0;
};

class ErrorLogGathering final : public LogSink {
 public:
  explicit ErrorLogGathering(ErrorReporter& Reporter);
  ~ErrorLogGathering() override;
  ErrorLogGathering(const ErrorLogGathering&) = delete;
  ErrorLogGathering& operator=(const ErrorLogGathering&) = delete;

  void Write(const char16_t* Text, int32_t Verbosity, const char16_t* Category) override;

 private:
  ErrorReporter& Reporter;
  std::mutex Lock;
};

void StartupStageMarker(int32_t Stage);
int32_t GetStartupStage();
// Tests: forgets the stage reached.
void ResetStartupStage();
