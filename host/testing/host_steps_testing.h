#pragma once
// Test control of the host steps: while a ScriptedHostSteps lives it is the
// installed HostSteps. It records every step (the default work still runs),
// and can make a named step fail (Step answers false), make a named query
// answer yes, or throw ThrownAtStep from a named step. The previous steps
// object is restored on destruction.
#include <string>
#include <string_view>
#include <vector>

#include "host/startup/host_steps.h"

struct ThrownAtStep {
  std::u16string Step;
};

class ScriptedHostSteps : public HostSteps {
 public:
  ScriptedHostSteps() : Previous(SetHostSteps(this)) { SetRecording(true); }
  ~ScriptedHostSteps() override { SetHostSteps(Previous); }

  void FailStep(std::u16string_view Name) { Failing.emplace_back(Name); }
  void AnswerYes(std::u16string_view Name) { Yes.emplace_back(Name); }
  void ThrowAt(std::u16string_view Name) { Throwing.emplace_back(Name); }

  bool Step(const char16_t* Name) override {
    HostSteps::Step(Name);
    if (Contains(Throwing, Name)) throw ThrownAtStep{Name};
    return !Contains(Failing, Name);
  }
  bool Query(const char16_t* Name) override {
    HostSteps::Query(Name);
    return Contains(Yes, Name);
  }

  // The recorded steps as texts, in order.
  std::vector<std::u16string> Steps() const {
    return std::vector<std::u16string>(GetRecordedSteps().begin(), GetRecordedSteps().end());
  }
  // Index of the first recording of Name at or after From, or -1.
  int64_t IndexOf(std::u16string_view Name, size_t From = 0) const {
    const auto& Recorded = GetRecordedSteps();
    for (size_t i = From; i < Recorded.size(); ++i) {
      if (Name == Recorded[i]) return int64_t(i);
    }
    return -1;
  }
  bool Ran(std::u16string_view Name) const { return IndexOf(Name) >= 0; }

 private:
  static bool Contains(const std::vector<std::u16string>& List, std::u16string_view Name) {
    for (const auto& Each : List) {
      if (Each == Name) return true;
    }
    return false;
  }

  HostSteps* Previous;
  std::vector<std::u16string> Failing, Yes, Throwing;
};
