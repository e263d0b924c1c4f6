#include "launch/builtin_engine.h"

#include <cmath>
#include <cstdlib>
#include <string>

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

// The largest limit either switch takes: past it a double no longer holds
// every whole number, and no run lasts that long.
constexpr double LargestLimit = 1e15;

// Reads the value of a limit switch: a decimal number (digits, an optional
// sign, fraction and exponent; no hexadecimal, infinity or NaN), 0 or more,
// at most LargestLimit, and for frames a whole number. Null when it is
// taken, else the reason it is refused.
const char16_t* ReadLimitValue(const String& Text, bool WholeFrames, double& Out) {
  std::string Narrow;
  for (int32_t i = 0; i < Text.GetLength(); ++i) {
    const char16_t Unit = Text[i];
    const bool Allowed = (Unit >= u'0' && Unit <= u'9') || Unit == u'.' || Unit == u'+' || Unit == u'-' ||
                         Unit == u'e' || Unit == u'E';
    if (!Allowed) return u"not a number";
    Narrow.push_back(char(Unit));
  }
  char* End = nullptr;
  const double Value = std::strtod(Narrow.c_str(), &End);
  if (Narrow.empty() || *End != 0 || std::isnan(Value)) return u"not a number";
  if (Value < 0.0) return WholeFrames ? u"a negative number of frames" : u"a negative time";
  if (WholeFrames && Value != std::floor(Value)) return u"not a whole number of frames";
  if (Value > LargestLimit) {
    return WholeFrames ? u"more than the largest frame limit, 1000000000000000"
                       : u"more than the largest time limit, 1000000000000000 s";
  }
  Out = Value;
  return nullptr;
}

bool ReadLimit(const char16_t* Switch, bool WholeFrames, double& Out) {
  String Text;
  if (!CommandLineGetValue(GetCommandLineText(), Switch, Text)) return false;
  const char16_t* Refusal = ReadLimitValue(Text, WholeFrames, Out);
  if (!Refusal) return true;
  String Line;
  LogMessage(FormatString(Line, u"Ignoring -%s=%s: %s", Switch, Text, Refusal).GetText(), LogVerbosity::Warning);
  return false;
}

}  // namespace

void HeadlessEngine::Initialize(Application* Owner) {
  Super::Initialize(Owner);
  App = Owner;
}

void ApplyCommandLineLimits(Application& App) {
  double Frames = 0.0, Seconds = 0.0;
  const bool HasFrames = ReadLimit(LaunchSwitches::FrameLimit, /*WholeFrames=*/true, Frames);
  const bool HasSeconds = ReadLimit(LaunchSwitches::TimeLimit, /*WholeFrames=*/false, Seconds);
  if (!HasFrames && !HasSeconds) return;
  App.FrameLimit = HasFrames ? uint64_t(Frames) : 0;
  FrameLimitEnabled = HasFrames ? 1 : 0;
  App.TimeLimit = HasSeconds ? Seconds : 0.0;
  // 0 is "no limit": said once, so that a run that never ends by itself
  // does so on purpose.
  if (App.FrameLimit == 0 && App.TimeLimit == 0.0) {
    LogMessage(u"The command line sets no frame or time limit (0 is none): the run goes on until it is stopped",
               LogVerbosity::Display);
  }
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
