/*
 * Drives the worlds of a run and keeps its named transports. Tick visits the contexts by index,
 * and FinishExit takes them down one by one through DestroyWorldContext. Transports are opaque
 * pointers, made and freed by the two installed callbacks. Failure reports and world notices go
 * into bounded lists that drop their oldest entry when full.
 */
#include "host/world/engine_object.h"

#include "host/world/players.h"

#include "host/world/world.h"

DEFINE_REFLECTED_CLASS(EngineObject, u"/Script/Engine", 0)
DEFINE_REFLECTED_CLASS(EngineConnectionObject, u"/Script/Engine", 0)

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
  if (DestroyTransport)
    for (const auto& Each : NamedTransports) DestroyTransport(Each.Value);
}

void EngineObject::Initialize(Application* NewApp) { App = NewApp; }

void EngineObject::Start() {}

void EngineObject::BeginExit() {}

void EngineObject::FinishExit() {
  while (!WorldContexts.IsEmpty()) DestroyWorldContext(*WorldContexts.Last());
  // The names are copied first because DestroyNamedTransport removes entries from the map, which
  // must not happen while a loop runs over it.
  DynArray<InternedName> Names;
  for (const auto& Each : NamedTransports) Names.Add(Each.Key);
  for (const InternedName& Name : Names) DestroyNamedTransport(Name);
}

// The new destroyer also receives transports an earlier factory made, so it must be able to free
// them.
void EngineObject::SetTransportFactory(TransportFactory Make, TransportDestroyer Destroy) {
  MakeTransport = std::move(Make);
  DestroyTransport = std::move(Destroy);
}

// A known name returns its transport whatever ForWorld is. A null result is not stored, so a later
// call asks the factory again.
void* EngineObject::CreateNamedTransport(World* ForWorld, const InternedName& Name) {
  if (void* const* Made = NamedTransports.Find(Name)) return *Made;
  if (!MakeTransport) return nullptr;
  void* Made = MakeTransport(ForWorld, Name);
  if (Made) NamedTransports.Add(Name, Made);
  return Made;
}

void* EngineObject::FindNamedTransport(const InternedName& Name) const {
  void* const* Found = NamedTransports.Find(Name);
  return Found ? *Found : nullptr;
}

InternedName EngineObject::GetTransportName(const void* Transport) const {
  for (const auto& Each : NamedTransports)
    if (Each.Value == Transport) return Each.Key;
  return InternedName();
}

bool EngineObject::DestroyNamedTransport(const InternedName& Name) {
  void* const* Found = NamedTransports.Find(Name);
  if (!Found) return false;
  // Copied out because Found points into the map. The entry goes before the destroyer runs, so a
  // look-up made from there no longer finds the transport.
  void* Doomed = *Found;
  NamedTransports.Remove(Name);
  if (DestroyTransport) DestroyTransport(Doomed);
  return true;
}

void EngineObject::ReportTransportFailure(World* InWorld, void* Transport, int32_t Kind, const String& Text) {
  // With 64 reports held, the one at index 0 makes room. The new report is stored before the
  // broadcast, so listeners already find it in the list.
  if (FailureReports.GetCount() >= MaxTransportFailureReports) FailureReports.RemoveAt(0);
  FailureReports.Add(TransportFailureReport{InWorld, Transport, Kind, Text});
  TransportFailures.Broadcast(InWorld, Transport, Kind);
}

ReflectedObject* EngineObject::FindInstanceObject(const InternedName& Name) const {
  const ReflectedObject* Instance = GetRunningInstance();
  if (!Instance || Name.IsNone()) return nullptr;
  const String Text = Name.ToString();
  return FindObjectByName(nullptr, Instance, Text.GetText(), false);
}

bool EngineObject::HandleWorldNotice(World* InWorld, void* WorldMember) {
  if (!InWorld) return false;
  if (WorldNotices.GetCount() >= MaxWorldNoticeReports) WorldNotices.RemoveAt(0);
  WorldNotices.Add(WorldNoticeReport{InWorld, WorldMember});
  return true;
}

void EngineObject::Tick(float DeltaSeconds, bool IsIdle) {
  (void)IsIdle;
  ++TickCount;
  // By index: a world's tick may add contexts (they tick from the next frame).
  const int32_t Count = WorldContexts.GetCount();
  // Count leaves out contexts added during this tick; the second test keeps the index valid should
  // the list become shorter.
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
  // A context outside this engine's list is left alone. One that is found leaves the list before
  // its world is destroyed, and the caller's reference is dead afterwards.
  const int32_t Index = WorldContexts.Find(&Context);
  if (Index < 0) return;
  WorldContexts.RemoveAt(Index);
  if (World* ContextWorld = Context.GetWorld()) ContextWorld->Destroy();
  delete &Context;
}

// A player state's valid id wins over the local user's; when neither is valid, the search moves on
// to the next viewer.
OnlineUniqueIdRef EngineObject::GetLocalPlayerId(const World* ForWorld) const {
  if (!ForWorld) return OnlineUniqueIdRef();
  for (int32_t Index = 0; Index < ForWorld->GetViewerCount(); ++Index) {
    const auto* Player = CastObject<PlayerObject>(ForWorld->GetViewer(Index));
    if (!Player || !Player->IsLocal) continue;
    if (const PlayerStateObject* State = Player->GetPlayerState()) {
      if (State->GetUniqueId().IsValid() && State->GetUniqueId()->IsValid()) return State->GetUniqueId();
    }
    if (const LocalUser* User = Player->GetLocalUser()) {
      if (User->GetUniqueId().IsValid() && User->GetUniqueId()->IsValid()) return User->GetUniqueId();
    }
  }
  return OnlineUniqueIdRef();
}
