#include "host/world/engine_object.h"

#include "host/world/world.h"

DEFINE_REFLECTED_CLASS(EngineObject, u"/Script/Engine", 0)

ReflectedClass* GetEngineBaseClass() { return EngineObject::StaticClass(); }

namespace {
// Weak, so that an engine collected without SetEngineObject(nullptr) reads
// as gone rather than dangling.
WeakObjectReference RunningEngine;
}  // namespace

EngineObject* GetEngineObject() { return CastObject<EngineObject>(RunningEngine.Get()); }

void SetEngineObject(EngineObject* Engine) { RunningEngine.Set(Engine); }

EngineObject::~EngineObject() {
  // The worlds are inner objects and go with the engine; only the records
  // are ours to free.
  for (WorldContext* Context : WorldContexts) delete Context;
}

void EngineObject::Initialize(Application* NewApp) { App = NewApp; }

void EngineObject::Start() {}

void EngineObject::BeginExit() {}

void EngineObject::FinishExit() {
  while (!WorldContexts.IsEmpty()) DestroyWorldContext(*WorldContexts.Last());
}

void EngineObject::Tick(float DeltaSeconds, bool IsIdle) {
  (void)IsIdle;
  ++TickCount;
  // By index: a world's tick may add contexts (they tick from the next frame).
  const int32_t Count = WorldContexts.GetCount();
  for (int32_t Index = 0; Index < Count && Index < WorldContexts.GetCount(); ++Index) {
    if (World* ContextWorld = WorldContexts[Index]->GetWorld()) ContextWorld->Tick(DeltaSeconds, TickTypeAll);
  }
}

bool EngineObject::WantsRenderTask() const { return false; }

ReflectedObject* EngineObject::GetRunningInstance() const { return nullptr; }

WorldContext& EngineObject::CreateWorldContext(int32_t WorldType, bool WithScene) {
  auto* Context = new WorldContext(*this, World::Create(this, WorldType, WithScene));
  WorldContexts.Add(Context);
  return *Context;
}

void EngineObject::DestroyWorldContext(WorldContext& Context) {
  const int32_t Index = WorldContexts.Find(&Context);
  if (Index < 0) return;
  WorldContexts.RemoveAt(Index);
  if (World* ContextWorld = Context.GetWorld()) ContextWorld->Destroy();
  delete &Context;
}
