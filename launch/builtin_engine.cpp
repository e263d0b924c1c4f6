#include "launch/builtin_engine.h"

#include <cstdlib>

#include "host/startup/config.h"
#include "core/diagnostics.h"
#include "host/text/text.h"
#include "launch/application.h"
#include "launch/launch_switches.h"

DEFINE_REFLECTED_CLASS(HeadlessEngine, u"/Script/Launch", 0)

const std::string_view BuiltInEngineConfiguration =
    "[Launch]\n"
    "EngineClass=/Script/Launch.HeadlessEngine\n";

namespace {

// A non-negative decimal number, or false.
bool ParseNonNegative(const String& Text, double& Out) {
  std::string Narrow;
  for (int32_t i = 0; i < Text.GetLength(); ++i) {
    if (Text[i] > 0x7F) return false;
    Narrow.push_back(char(Text[i]));
  }
  char* End = nullptr;
  const double Value = std::strtod(Narrow.c_str(), &End);
  if (Narrow.empty() || *End != 0 || !(Value >= 0.0) || Value > 1e15) return false;
  Out = Value;
  return true;
}

bool ReadLimit(const char16_t* Switch, double& Out) {
  String Text;
  if (!CommandLineGetValue(GetCommandLineText(), Switch, Text)) return false;
  if (ParseNonNegative(Text, Out)) return true;
  String Line;
  LogMessage(FormatString(Line, u"Ignoring -%s=%s: not a number of 0 or more", Switch, Text).GetText(),
             LogVerbosity::Warning);
  return false;
}

}  // namespace

void HeadlessEngine::Initialize(Application* Owner) {
  Super::Initialize(Owner);
  App = Owner;
}

void ApplyCommandLineLimits(Application& App) {
  double Frames = 0.0, Seconds = 0.0;
  const bool HasFrames = ReadLimit(LaunchSwitches::FrameLimit, Frames);
  const bool HasSeconds = ReadLimit(LaunchSwitches::TimeLimit, Seconds);
  if (!HasFrames && !HasSeconds) return;
  App.FrameLimit = HasFrames ? uint64_t(Frames) : 0;
  FrameLimitEnabled = HasFrames ? 1 : 0;
  App.TimeLimit = HasSeconds ? Seconds : 0.0;
}

void HeadlessEngine::Start() {
  Super::Start();
  if (!App) return;
  // The run stops by itself unless the command line sets other limits.
  App->FrameLimit = DefaultFrameLimit;
  FrameLimitEnabled = 1;
}

void HeadlessEngine::Tick(float DeltaSeconds, bool Idle) {
  Super::Tick(DeltaSeconds, Idle);
  ++Ticks;
  if (Idle) ++IdleTicks;
  SecondsTicked += DeltaSeconds;
}

void HeadlessEngine::BeginExit() {
  Super::BeginExit();
  String Line;
  FormatString(Line, u"Ran %llu frames in %.6f s, smoothed frame rate %.1f frames per second",
               static_cast<unsigned long long>(FrameCounter), App ? App->RunningTime : 0.0, double(FrameRateSmoothed));
  LogMessage(Line.GetText(), LogVerbosity::Display);
}
