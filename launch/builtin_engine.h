#pragma once
// The program's built-in engine class and its built-in configuration.
//
// HeadlessEngine ("/Script/Launch.HeadlessEngine") is the engine of a run
// with no configuration file: it has no world context and no view, so a
// frame is the frame loop's own work. When it starts it sets the run's
// limit: -FrameLimit=<frames> (0 = no frame limit) and -TimeLimit=<seconds>
// (0 = none) from the command line; with neither, DefaultFrameLimit frames.
// A value that does not parse (or is negative) is a warning and the default
// holds. When it exits it prints the final line: the frames run, the running
// time and the smoothed frame rate.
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

// The configuration a run starts from (the file of -ConfigDir overrides it
// key by key).
extern const std::string_view BuiltInEngineConfiguration;
