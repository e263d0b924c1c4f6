#pragma once
// The program's built-in engine class and its built-in configuration.
//
// HeadlessEngine ("/Script/Launch.HeadlessEngine") is the engine of a run
// with no configuration file: it has no world context and no view, so a
// frame is the frame loop's own work. When it starts it sets the run's
// limit to DefaultFrameLimit frames (ApplyCommandLineLimits, right after,
// replaces it when the command line sets a limit). When it exits it prints
// the final line: the frames run, the running time and the smoothed frame
// rate.
#include <cstdint>
#include <string_view>

#include "host/world/engine_object.h"

class HeadlessEngine : public EngineObject {
  DECLARE_REFLECTED_CLASS(HeadlessEngine, EngineObject)

 public:
  HeadlessEngine() = default;
  HeadlessEngine& operator=(const HeadlessEngine&) = delete;

  void Initialize(Application* App) override;
  void Start() override;
  void Tick(float DeltaSeconds, bool Idle) override;
  void BeginExit() override;

  uint64_t GetTicks() const { return Ticks; }
  uint64_t GetIdleTicks() const { return IdleTicks; }
  double GetSecondsTicked() const { return SecondsTicked; }

 private:
  Application* App = nullptr;
  uint64_t Ticks = 0;
  uint64_t IdleTicks = 0;
  double SecondsTicked = 0.0;
};

inline constexpr uint64_t DefaultFrameLimit = 600;

class Application;
// The command line's limits, applied by post-initialisation once the engine
// of whatever class has started: -FrameLimit=<frames> (a whole number; 0 =
// no frame limit) and -TimeLimit=<seconds> (0 = none). When either is given,
// the two replace the limits the engine set (the one not given becomes 0);
// with neither, the engine's limits hold. A value that is not a number, is
// negative, is a fraction of a frame or is over 10^15 is a warning naming
// the switch, its value and the reason, and counts as not given. When the
// limits that result are both 0, a line says that the run has none.
void ApplyCommandLineLimits(Application& App);

// The configuration a run starts from (the file of -ConfigDir overrides it
// key by key).
extern const std::string_view BuiltInEngineConfiguration;
