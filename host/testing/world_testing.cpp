/*
 * Gives tests a tick hook that notes its inputs and logs its name on each run, and a scope that
 * builds an engine with a world context and tears it down again.
 */
#include "host/testing/world_testing.h"

RecordingTickHook::RecordingTickHook(std::vector<std::string>& Log, std::string Name, int32_t Start, int32_t End)
    : Name(std::move(Name)), Log(Log) {
  StartGroup = uint8_t(Start);
  EndGroup = uint8_t(End);
}

void RecordingTickHook::ExecuteTick(float DeltaSeconds, int32_t TickType, int32_t CurrentThread,
                                    TaskEventRef& Completion) {
  ++Runs;
  LastDelta = DeltaSeconds;
  LastTickType = TickType;
  LastThread = CurrentThread;
  Log.push_back(Name);
  // Runs last, so the callback already sees this run counted and logged.
  if (OnTick) OnTick(Completion);
}

TestWorldScope::TestWorldScope(int32_t WorldType, bool WithScene)
    : Engine(static_cast<EngineObject*>(
          ConstructObject(EngineObject::StaticClass(), GetDefaultObjectOwner(), nullptr))),
      Context(&Engine->CreateWorldContext(WorldType, WithScene)),
      ContextWorld(Context->GetWorld()) {
  SetObjectHeld(Engine, true);
}

TestWorldScope::~TestWorldScope() {
  // Another engine installed meanwhile is left in place.
  if (GetEngineObject() == Engine) SetEngineObject(nullptr);
  Engine->BeginExit();
  Engine->FinishExit();
  // The hold must end before the collection below can take the engine.
  SetObjectHeld(Engine, false);
  Engine->MarkForDisposal();
  CollectGarbage();
}
