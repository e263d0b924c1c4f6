#pragma once
// Test controls of worlds and ticking.
//
// RecordingTickHook appends its name to a shared log each time it runs and
// can run a test's body (which may hand the level a completion event).
// TestWorldScope makes an engine with one world context (a game world with
// a scene by default) and, when it ends, exits the engine and collects
// everything it made, so one test leaves no world behind for the next.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/world/engine_object.h"
#include "host/world/tick.h"
#include "host/world/world.h"

class RecordingTickHook : public TickHook {
 public:
  RecordingTickHook(std::vector<std::string>& Log, std::string Name, int32_t Start = TickGroupFirst,
                    int32_t End = TickGroupFirst);
  void ExecuteTick(float DeltaSeconds, int32_t TickType, int32_t CurrentThread, TaskEventRef& Completion) override;

  std::string Name;
  int32_t Runs = 0;
  float LastDelta = 0.0f;
  int32_t LastTickType = -1;
  int32_t LastThread = -1;
  // Runs after the name was logged.
  std::function<void(TaskEventRef& Completion)> OnTick;

 private:
  std::vector<std::string>& Log;
};

class TestWorldScope {
 public:
  explicit TestWorldScope(int32_t WorldType = WorldTypeGame, bool WithScene = true);
  ~TestWorldScope();
  TestWorldScope(const TestWorldScope&) = delete;
  TestWorldScope& operator=(const TestWorldScope&) = delete;

  EngineObject& GetEngine() const { return *Engine; }
  WorldContext& GetContext() const { return *Context; }
  // The context's world, also after a test destroyed it (until the scope
  // ends and collects it).
  World& GetWorld() const { return *ContextWorld; }

 private:
  EngineObject* Engine;
  WorldContext* Context;
  World* ContextWorld;
};
