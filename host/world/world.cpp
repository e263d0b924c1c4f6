/*
 * Carries a world from creation through ticking to teardown, together with its scene services,
 * timers, entities and viewers. World::Create holds the new object, runs the registered service
 * factories on its scene when it has one, and only then announces the world. Tick moves the clock
 * that TimerService reads, so tick groups and the timers after them see the same new time.
 * Entities find their world through their outer chain, which is why spawning insists on an outer
 * inside the world. Teardown raises a flag first, and spawning, ticking and settings creation
 * check it. Render updates, viewers, walks and contexts hold weak references and skip objects that
 * are gone.
 */
#include "host/world/world.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <utility>

#include "core/diagnostics.h"
#include "host/world/engine_object.h"
#include "host/world/scene_component.h"

DEFINE_REFLECTED_CLASS(ViewerObject, u"/Script/Engine", 0)
DEFINE_REFLECTED_CLASS(PlaceableObject, u"/Script/Engine", 0)
DEFINE_REFLECTED_CLASS(World, u"/Script/Engine", 0)
DEFINE_REFLECTED_CLASS(WorldSettings, u"/Script/Engine", 0)

// The object system's default answer lives with the world type it names.
World* ReflectedObject::GetWorld() const {
  // The result is null for an object with no world among its outers, so callers such as
  // SetLifeSpan and DestroySelf test it before use.
  return static_cast<World*>(GetTypedOuter(World::StaticClass()));
}

// ---------------------------------------------------------------------------
// Events

MulticastDelegate<World*>& WorldEvents::Initialized() {
  // A function-local static is built on first use, so a handler can be registered from another
  // file's static initialiser without depending on initialisation order. The other events follow
  // the same pattern.
  static MulticastDelegate<World*> Event;
  return Event;
}
MulticastDelegate<World*, bool, bool>& WorldEvents::Cleanup() {
  static MulticastDelegate<World*, bool, bool> Event;
  return Event;
}
MulticastDelegate<World*>& WorldEvents::Destroyed() {
  static MulticastDelegate<World*> Event;
  return Event;
}
MulticastDelegate<World*, int32_t, float>& WorldEvents::EndOfTick() {
  static MulticastDelegate<World*, int32_t, float> Event;
  return Event;
}
MulticastDelegate<World*, int32_t, float>& WorldEvents::StartOfTick() {
  static MulticastDelegate<World*, int32_t, float> Event;
  return Event;
}

// ---------------------------------------------------------------------------
// Scene

namespace {
DynArray<Scene::ServiceFactory>& SceneServiceFactories() {
  // One list serves all scenes of the process. It is built on first use, so factories can be added
  // during static initialisation.
  static DynArray<Scene::ServiceFactory> Factories;
  return Factories;
}
}  // namespace

Scene::~Scene() {
  // Goes backwards so that a service made later, which may use an earlier one, is gone before the
  // one it uses.
  for (int32_t Index = Services.GetCount() - 1; Index >= 0; --Index) {
    const OwnedService Service = Services[Index];
    // The name is cleared only while it still points at this service. If another service has since
    // registered under the same name, its entry stays. Removal comes before Destroy so that no
    // lookup can return a dead pointer.
    if (QueryInterface(Service.Name) == Service.Service) RegisterInterface(Service.Name, nullptr);
    // A service handed over without a destroy function only loses its interface entry; its memory
    // is left to whoever made it.
    if (Service.Destroy) Service.Destroy(Service.Service);
  }
}

void Scene::AddServiceFactory(ServiceFactory Factory) {
  if (Factory) SceneServiceFactories().AddUnique(Factory);
}

void Scene::RemoveServiceFactory(ServiceFactory Factory) { SceneServiceFactories().RemoveAll(Factory); }

void Scene::RunServiceFactories() {
  // A factory may add or remove factories; the ones present now run.
  const DynArray<ServiceFactory> Factories = SceneServiceFactories();
  for (ServiceFactory Factory : Factories) Factory(*this);
}

void Scene::OwnService(InternedName Name, void* Service, void (*Destroy)(void*)) {
  // This records ownership only. The factory must also call RegisterInterface, with the same name
  // and pointer, for the service to be found and for the destructor to recognise its entry.
  if (Service) Services.Add({Name, Service, Destroy});
}

void Scene::RegisterInterface(InternedName Name, void* Interface) {
  for (int32_t Index = 0; Index < Interfaces.GetCount(); ++Index) {
    if (Interfaces[Index].Name == Name) {
      if (Interface) {
        Interfaces[Index].Interface = Interface;
      } else {
        // Swapping the last entry into the gap is fine because names are unique in the list and
        // lookups go by name, so order carries no meaning.
        Interfaces.RemoveAtSwap(Index);
      }
      return;
    }
  }
  // Reached when the name is not registered yet; removing an unknown name with null therefore does
  // nothing.
  if (Interface) Interfaces.Add({Name, Interface});
}

void* Scene::QueryInterface(InternedName Name) const {
  for (const NamedInterface& Entry : Interfaces) {
    if (Entry.Name == Name) return Entry.Interface;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Timers

namespace {
// Starts at 1 because 0 means no timer. The counter is shared by all services, so a handle from
// one world cannot match a timer of another.
std::atomic<uint64_t> NextTimerId{1};
}

int32_t TimerService::FindTimer(uint64_t Id) const {
  // Entries disarmed during a firing pass keep Id 0 until the pass ends, so without this test an
  // empty handle would match one of them.
  if (Id == 0) return -1;
  for (int32_t Index = 0; Index < Timers.GetCount(); ++Index) {
    if (Timers[Index].Id == Id) return Index;
  }
  return -1;
}

void TimerService::SetTimer(TimerHandle& Handle, TimerCallback Callback, float Rate, bool Loop, float FirstDelay) {
  // The old timer is cleared before the arguments are checked, so a call with a bad Rate or an
  // unbound callback still cancels what Handle named and leaves it invalid.
  ClearTimer(Handle);
  // Written as a negated comparison so that NaN fails it too; the second test turns away infinity.
  if (!(Rate > 0.0f) || !std::isfinite(Rate) || !Callback.IsBound()) return;
  // A NaN FirstDelay fails the comparison and falls back to Rate. For example, at world time 10 a
  // looping timer with Rate 2 and FirstDelay 0.5 is due at 10.5 and then at 12.5.
  const double Delay = FirstDelay >= 0.0f ? double(FirstDelay) : double(Rate);
  Handle.Id = NextTimerId.fetch_add(1, std::memory_order_relaxed);
  Timers.Add({Handle.Id, std::move(Callback), Clock.TimeSeconds() + Delay, double(Rate), Loop});
}

TimerHandle TimerService::SetTimerForNextTick(TimerCallback Callback) {
  TimerHandle Handle;
  if (!Callback.IsBound()) return Handle;
  Handle.Id = NextTimerId.fetch_add(1, std::memory_order_relaxed);
  // An expiry of minus infinity is due at any clock value, even if the clock has not moved. When
  // armed from a tick group, the timer fires later in that same World::Tick, because timers run
  // after the groups.
  Timers.Add({Handle.Id, std::move(Callback), -std::numeric_limits<double>::infinity(), 0.0, false});
  return Handle;
}

bool TimerService::IsTimerActive(TimerHandle Handle) const { return FindTimer(Handle.Id) >= 0; }

double TimerService::GetTimerRemaining(TimerHandle Handle) const {
  const int32_t Index = FindTimer(Handle.Id);
  // The result can be zero or negative for a timer that is due but has not been fired yet.
  return Index < 0 ? -1.0 : Timers[Index].ExpireTime - Clock.TimeSeconds();
}

void TimerService::ClearTimer(TimerHandle& Handle) {
  // The lookup must come before Invalidate, which wipes the id it needs.
  const int32_t Index = FindTimer(Handle.Id);
  Handle.Invalidate();
  if (Index < 0) return;
  if (Firing) {
    // The entry may be the one whose callback runs: disarm it now, free it
    // once the pass is over.
    Timers[Index].Id = 0;
    // Removing the entry here would shift the indices FireDueTimers is walking and could destroy
    // the callable that is running.
    HasClearedTimers = true;
  } else {
    Timers.RemoveAt(Index);
  }
}

int32_t TimerService::GetActiveTimerCount() const {
  int32_t Count = 0;
  // Entries with Id 0 have fired or been cleared during the current pass and only wait to be
  // freed.
  for (const Timer& Entry : Timers) Count += Entry.Id != 0 ? 1 : 0;
  return Count;
}

void TimerService::RemoveClearedTimers() {
  for (int32_t Index = Timers.GetCount() - 1; Index >= 0; --Index) {
    // Removes in place rather than by swapping, so the remaining timers keep the order in which
    // they were armed, which is also the order in which they fire.
    if (Timers[Index].Id == 0) Timers.RemoveAt(Index);
  }
  HasClearedTimers = false;
}

void TimerService::FireDueTimers() {
  // A callback that calls back into this function returns at once; a nested pass would free
  // entries the outer pass still indexes.
  if (Firing) return;
  Firing = true;
  const double Now = Clock.TimeSeconds();
  // Entries armed by callbacks lie beyond Count. A callback may add entries
  // (the array may move, the callable's own block does not) but removes none
  // while Firing is set.
  const int32_t Count = Timers.GetCount();
  for (int32_t Index = 0; Index < Count; ++Index) {
    if (Timers[Index].Id == 0 || Timers[Index].ExpireTime > Now) continue;
    int64_t Calls = 1;
    if (Timers[Index].Loop) {
      // One call for the expiry itself plus one for each further whole period. With ExpireTime
      // 1.0, Rate 0.5 and Now 2.2 this is 1 + int(2.4) = 3 calls, and the next expiry becomes 1.0
      // + 3 * 0.5 = 2.5.
      Calls += int64_t((Now - Timers[Index].ExpireTime) / Timers[Index].Rate);
      // The expiry moves on before the callbacks run, so a callback that asks for the remaining
      // time gets the time to the next period, not to the one being served.
      Timers[Index].ExpireTime += double(Calls) * Timers[Index].Rate;
    } else {
      Timers[Index].Id = 0;  // fired: no longer active, freed after the pass
      HasClearedTimers = true;
    }
    // Read after the branch above, so it is 0 for a one-shot timer and the comparison after its
    // single call holds.
    const uint64_t Id = Timers[Index].Id;
    for (int64_t Call = 0; Call < Calls; ++Call) {
      Timers[Index].Callback.ExecuteIfBound();
      // A looping timer cleared or re-armed by its callback stops here.
      if (Timers[Index].Id != Id) break;
    }
  }
  Firing = false;
  // Runs after Firing is reset, once no index into the array is in use.
  if (HasClearedTimers) RemoveClearedTimers();
}

// ---------------------------------------------------------------------------
// Viewers

bool ViewerObject::GetViewPoint(Vector3& Location) const {
  if (!HasView) return false;
  Location = ViewLocation;
  return true;
}

// ---------------------------------------------------------------------------
// Entities

World* PlaceableObject::GetWorld() const { return ReflectedObject::GetWorld(); }

PlaceableObject::~PlaceableObject() { DestroyMembers(); }

void PlaceableObject::DestroyMembers() {
  RootComponent = nullptr;
  Components.Empty();
}

void PlaceableObject::SetRootComponent(SceneComponent* Component) { RootComponent = Component; }

void PlaceableObject::SetLifeSpan(float Seconds) {
  World* Owner = GetWorld();
  if (!Owner) return;
  TimerService& Timers = Owner->GetTimerService();
  // Cleared before Seconds is checked, so 0, a negative value or NaN cancels a life span that is
  // already running.
  Timers.ClearTimer(LifeSpanTimer);
  if (!(Seconds > 0.0f) || Destroyed) return;
  // The callback holds a weak reference because the entity may be destroyed and collected before
  // the timer is due; Get then gives null and nothing happens.
  const WeakObjectReference Self(this);
  Timers.SetTimer(
      LifeSpanTimer,
      TimerService::TimerCallback::CreateLambda([Self]() {
        if (auto* Entity = static_cast<PlaceableObject*>(Self.Get())) Entity->DestroySelf();
      }),
      Seconds, false);
}

float PlaceableObject::GetLifeSpanRemaining() const {
  const World* Owner = GetWorld();
  if (!Owner) return 0.0f;
  const double Left = const_cast<World*>(Owner)->GetTimerService().GetTimerRemaining(LifeSpanTimer);
  // Turns the -1 reported for an inactive timer, and any overdue time, into 0.
  return Left > 0.0 ? float(Left) : 0.0f;
}

void PlaceableObject::DestroySelf() {
  if (Destroyed) return;
  // Set before EndPlay so that a DestroySelf call made from EndPlay or from a component's
  // destruction returns at once. It also stops SetLifeSpan from arming a new timer from here on.
  Destroyed = true;
  World* Home = GetWorld();
  // Runs while components, root and world entry are all still in place, so a derived class can use
  // them to let go of what it holds. World::Destroy sets its flag before destroying entities,
  // which selects the world-ended reason.
  EndPlay(Home && Home->IsTearingDown() ? EndPlayReasonWorldEnded : EndPlayReasonDestroyed);
  if (Home) Home->GetTimerService().ClearTimer(LifeSpanTimer);
  // Children first, so that detaching never touches a destroyed parent.
  while (!Components.IsEmpty()) {
    Component* Last = Components.Last();
    if (Last) {
      Last->Destroy(false);
      // Destroy takes the component off the list; a null entry is dropped here.
      if (!Components.IsEmpty() && Components.Last() == Last) Components.Pop();
    } else {
      Components.Pop();
    }
  }
  RootComponent = nullptr;
  // Asks for the world again instead of reusing Home, since EndPlay and the component destruction
  // have run in between.
  if (World* Owner = GetWorld()) {
    const int32_t Index = Owner->Entities.Find(this);
    if (Index >= 0) Owner->Entities.RemoveAt(Index);
  }
  MarkForDisposal();
}

void PlaceableObject::ReportReferences(ReferenceCollector& Collector) {
  Super::ReportReferences(Collector);
  Collector.AddReference(RootComponent, this);
  Collector.AddReferences(Components, this);
  // Drops entries that are null after the collector has seen the list. Going backwards keeps a
  // removal from shifting entries not yet checked.
  for (int32_t Index = Components.GetCount() - 1; Index >= 0; --Index) {
    if (!Components[Index]) Components.RemoveAt(Index);
  }
}

// ---------------------------------------------------------------------------
// World

World::World() : Timers(*this) {}

// The destructor body runs before the members are destroyed, so scene services that shut down here
// can still reach the world's timers and tick level.
World::~World() { delete SceneObject; }

World* World::Create(ReflectedObject* Outer, int32_t WorldType, bool WithScene, const char16_t* Name) {
  World* NewWorld =
      static_cast<World*>(ConstructObject(World::StaticClass(), Outer ? Outer : GetDefaultObjectOwner(), Name));
  if (!NewWorld) return nullptr;
  // Held before the factories and Initialized handlers run, so that a collection triggered by one
  // of them does not free the new world. Destroy releases the hold.
  SetObjectHeld(NewWorld, true);
  NewWorld->WorldType = WorldType;
  if (WithScene) {
    NewWorld->SceneObject = new Scene(*NewWorld);
    NewWorld->SceneObject->RunServiceFactories();
  }
  WorldEvents::Initialized().Broadcast(NewWorld);
  return NewWorld;
}

void World::Destroy() {
  if (TearingDown) return;
  // Raised before any handler runs, so Cleanup and Destroyed handlers can no longer spawn entities
  // or create the settings object.
  TearingDown = true;
  WorldEvents::Cleanup().Broadcast(this, true, true);
  WorldEvents::Destroyed().Broadcast(this);
  while (!Entities.IsEmpty()) {
    PlaceableObject* Entity = Entities.Last();
    if (Entity) Entity->DestroySelf();
    // DestroySelf normally takes the entity off the list. This pop handles null entries and an
    // entity whose destruction had already begun, for which DestroySelf returns without doing
    // anything; without it the loop would not end.
    if (!Entities.IsEmpty() && Entities.Last() == Entity) Entities.Pop();
  }
  // Components placed directly in the world (without an entity).
  DynArray<ReflectedObject*> Inner;
  CollectObjectsWithOuter(this, Inner, false);
  for (ReflectedObject* Object : Inner) {
    if (Component* Loose = CastObject<Component>(Object)) Loose->Destroy(false);
  }
  ObjectSpawned.Clear();
  Viewers.Empty();
  SetObjectHeld(this, false);
  MarkForDisposal();
}

void World::Tick(float DeltaSeconds, int32_t TickType) {
  if (TearingDown) return;
  const float Delta = DeltaSeconds > 0.0f ? DeltaSeconds : 0.0f;  // NaN and negatives count as 0
  WorldEvents::StartOfTick().Broadcast(this, TickType, Delta);
  // Set after StartOfTick, so handlers of that event still read the previous frame's delta and
  // time from the world.
  LastDelta = Delta;
  Time += double(Delta);
  RealTime += double(Delta);
  Ticks.RunTickGroups(Delta, TickType);
  // Comes after the tick groups, so a timer they arm with a FirstDelay of 0 is already due and
  // fires in this same tick.
  Timers.FireDueTimers();
  WorldEvents::EndOfTick().Broadcast(this, TickType, Delta);
  RunEndOfFrameRenderUpdate();
}

void World::QueueRenderUpdate(Component& Queued) { RenderUpdates.Add(WeakObjectReference(&Queued)); }

void World::RunEndOfFrameRenderUpdate() {
  if (RenderUpdates.IsEmpty()) return;
  // The list is moved out first, so components queued by the work below go into a fresh list for
  // the next update and do not disturb this loop.
  DynArray<WeakObjectReference> Due = std::move(RenderUpdates);
  RenderUpdates.Reset();
  for (const WeakObjectReference& Entry : Due) {
    auto* Queued = static_cast<Component*>(Entry.Get());
    if (!Queued) continue;
    // Cleared before the checks and the work, so a component that is skipped here, or that is
    // marked dirty again while it updates, can be queued again.
    Queued->QueuedForRenderUpdate = false;
    // A component may have been unregistered or moved to another world since it was queued.
    if (!Queued->IsRegistered() || Queued->GetCachedWorld() != this) continue;
    Queued->CompletePendingWork();
    Queued->SendRenderDynamicData();
  }
}

ReflectedObject* World::GetSettingsObject(int32_t Index, bool CreateIfMissing) {
  if (Index != 0) return nullptr;
  // During teardown an existing settings object is still returned, but a new one is not made.
  if (!SettingsObject && CreateIfMissing && !TearingDown) {
    SettingsObject = ConstructObject(WorldSettings::StaticClass(), this, nullptr);
  }
  return SettingsObject;
}

PlaceableObject* World::SpawnEntity(ReflectedClass* Class, const Vector3* Location, const Quaternion* Rotation,
                                    const EntitySpawnParameters& Parameters) {
  if (!Class || !Class->IsChildOf(PlaceableObject::StaticClass())) {
    LogMessage(u"SpawnEntity: the class is not a placeable-object class", LogVerbosity::Warning, u"World");
    return nullptr;
  }
  if (TearingDown) {
    LogMessage(u"SpawnEntity: the world is being torn down", LogVerbosity::Warning, u"World");
    return nullptr;
  }
  ReflectedObject* Outer = Parameters.Outer ? Parameters.Outer : this;
  // An outer elsewhere would leave the entity unable to find this world through its outer chain,
  // and DestroySelf could then not take it off the list.
  if (Outer != this && !Outer->IsIn(this)) {
    LogMessage(u"SpawnEntity: the outer lies outside the world", LogVerbosity::Warning, u"World");
    return nullptr;
  }
  auto* Entity = static_cast<PlaceableObject*>(
      ConstructObject(Class, Outer, Parameters.Name, Parameters.ObjectFlags, Parameters.Template));
  if (!Entity) return nullptr;
  // Listed before its components register, so registration hooks already find it among the
  // entities, and a hook that destroys it finds an entry to remove.
  Entities.Add(Entity);
  // By index: registration hooks may add components (registered here too).
  for (int32_t Index = 0; Index < Entity->GetComponents().GetCount(); ++Index) {
    if (Component* Part = Entity->GetComponents()[Index]) Part->RegisterWithWorld(this);
  }
  if (SceneComponent* Root = Entity->GetRootComponent()) {
    if (Location || Rotation) {
      // When only one of the two is given, the other keeps the root's current world value. An
      // entity without a root component ignores both.
      Root->SetWorldLocationAndRotation(Location ? *Location : Root->GetWorldLocation(),
                                        Rotation ? *Rotation : Root->GetWorldTransform().Rotation);
    }
  }
  // Comes last, so handlers see the entity registered and in place.
  ObjectSpawned.Broadcast(Entity);
  return Entity;
}

uint64_t* World::AddObjectSpawnedHandler(uint64_t& OutHandle, BoundFunction<void(PlaceableObject*)> Handler) {
  // Handle 0 stands for no registration: an unbound handler gets it, and
  // RemoveObjectSpawnedHandler refuses it.
  OutHandle = Handler.IsBound() ? ObjectSpawned.Add(std::move(Handler)) : 0;
  return &OutHandle;
}

bool World::RemoveObjectSpawnedHandler(uint64_t Handle) { return Handle != 0 && ObjectSpawned.RemoveByHandle(Handle); }

void World::AddViewer(ViewerObject* Viewer) {
  if (!Viewer) return;
  const WeakObjectReference Reference(Viewer);
  // Keeping entries unique means a viewer is visited once and a single removal is enough.
  if (!Viewers.Contains(Reference)) Viewers.Add(Reference);
}

void World::RemoveViewer(ViewerObject* Viewer) {
  for (int32_t Index = 0; Index < Viewers.GetCount(); ++Index) {
    if (Viewers[Index].Get(true) == Viewer) {
      Viewers.RemoveAt(Index);
      return;
    }
  }
}

ViewerObject* World::GetViewer(int32_t Index) const {
  if (Index < 0 || Index >= Viewers.GetCount()) return nullptr;
  return static_cast<ViewerObject*>(Viewers[Index].Get(false));
}

void World::VisitViewerLocations(void (*Visit)(void* Target, const Vector3& Location), void* Target) const {
  // The choice depends on entries, not on usable views: if every viewer is gone, remote or without
  // a view, nothing is visited and the world's own locations are not used instead.
  if (Viewers.IsEmpty()) {
    for (const Vector3& Location : ViewLocations) Visit(Target, Location);
    return;
  }
  for (const WeakObjectReference& Reference : Viewers) {
    const auto* Viewer = CastObject<ViewerObject>(Reference.Get());
    Vector3 Location;
    if (Viewer && Viewer->IsLocal && Viewer->GetViewPoint(Location)) Visit(Target, Location);
  }
}

float World::NearestViewerDistanceSquared(const Vector3& Point, float NoViewerDistanceSquared) const {
  struct Search {
    Vector3 Point;
    float Nearest;
  } State{Point, NoViewerDistanceSquared};
  // The lambda captures nothing so that it converts to a plain function pointer; its state travels
  // through the void pointer. A viewer 3 units away in x and 4 in y contributes 9 + 16 = 25.
  VisitViewerLocations(
      [](void* Target, const Vector3& Location) {
        auto& S = *static_cast<Search*>(Target);
        const float Dx = Location.x - S.Point.x, Dy = Location.y - S.Point.y, Dz = Location.z - S.Point.z;
        S.Nearest = std::min(S.Nearest, Dx * Dx + Dy * Dy + Dz * Dz);
      },
      &State);
  return State.Nearest;
}

void World::ReportReferences(ReferenceCollector& Collector) {
  Super::ReportReferences(Collector);
  Collector.AddReference(SettingsObject, this);
  // Only the settings object and the entities are reported here; viewers and queued render updates
  // are weak and do not keep their objects alive.
  Collector.AddReferences(Entities, this);
  for (int32_t Index = Entities.GetCount() - 1; Index >= 0; --Index) {
    if (!Entities[Index]) Entities.RemoveAt(Index);
  }
}

// ---------------------------------------------------------------------------
// World contexts

World* WorldContext::GetWorld() const { return CastObject<World>(ContextWorld.Get()); }

Scene* WorldContext::GetScene() const {
  const World* ContextWorldNow = GetWorld();
  return ContextWorldNow ? ContextWorldNow->GetScene() : nullptr;
}

int32_t WorldContext::GetWorldType() const {
  const World* ContextWorldNow = GetWorld();
  return ContextWorldNow ? ContextWorldNow->GetWorldType() : WorldTypeNone;
}

World* ResolveWorldOfContext(const EngineObject* Engine, const ReflectedObject* ContextObject, int32_t Mode) {
  World* Found = nullptr;
  if (Engine && ContextObject) {
    World* Candidate = ContextObject->GetWorld();
    if (Candidate && !Candidate->IsTearingDown()) {
      for (const WorldContext* Context : Engine->GetWorldContexts()) {
        // A context whose world was destroyed yields null and cannot match, since Candidate is not
        // null here.
        if (Context->GetWorld() == Candidate) {
          Found = Candidate;
          break;
        }
      }
    }
  }
  if (!Found && Mode == WorldLookupLogged) {
    LogMessage(u"No world was found for the context object", LogVerbosity::Warning, u"World");
  }
  return Found;
}

void PlaceableObject::GetAttachedChildren(DynArray<PlaceableObject*>& Out) const {
  Out.Empty();
  for (Component* Owned : Components) {
    auto* Scene = CastObject<SceneComponent>(static_cast<ReflectedObject*>(Owned));
    if (!Scene) continue;
    for (SceneComponent* Child : Scene->GetAttachChildren()) {
      PlaceableObject* ChildOwner = Child ? Child->GetOwner() : nullptr;
      // Only a child that is its owner's root counts, so an entity with just some other component
      // attached here is left out. The owner test skips the entity's own component hierarchy.
      if (ChildOwner && ChildOwner != this && ChildOwner->GetRootComponent() == Child && !Out.Contains(ChildOwner)) {
        Out.Add(ChildOwner);
      }
    }
  }
}

void GetAllObjectsOfClass(const World* InWorld, const ReflectedClass* Class, DynArray<PlaceableObject*>& Out) {
  Out.Empty();
  if (!InWorld) return;
  for (PlaceableObject* Entity : InWorld->GetEntities()) {
    // A null Class lets all live entities through, unlike the filtered WorldActorWalk, which then
    // walks nothing.
    if (Entity && !Entity->IsBeingDestroyed() && (!Class || Entity->IsA(Class))) Out.Add(Entity);
  }
}

WorldActorWalk::WorldActorWalk(World& Target) : Target(Target) { Begin(); }

WorldActorWalk::WorldActorWalk(World& Target, const ReflectedClass* InClass) : Target(Target), Filtered(true) {
  // Class stays null when the given class is null or not an entity class. Filtered is already
  // true, so Accepts then refuses every entity.
  if (InClass && InClass->IsChildOf(PlaceableObject::StaticClass())) Class = InClass;
  Begin();
}

bool WorldActorWalk::Accepts(const PlaceableObject* Entity) const {
  if (!Filtered) return true;
  return Class && Entity && Entity->IsA(Class);
}

void WorldActorWalk::Begin() {
  // Weak references are copied up front, so entities may be destroyed or spawned between calls to
  // Next without upsetting the walk.
  for (PlaceableObject* Entity : Target.GetEntities()) {
    if (Accepts(Entity)) Pending.Add(WeakObjectReference(Entity));
  }
  // The walk removes this registration when it ends (the callback holds it).
  Target.AddObjectSpawnedHandler(SpawnHandle, BoundFunction<void(PlaceableObject*)>::CreateLambda(
                                                  [this](PlaceableObject* Spawned) {
                                                    if (Accepts(Spawned)) Pending.Add(WeakObjectReference(Spawned));
                                                  }));
}

// The registered callback captures this, so it must go with the walk. The world object has to
// outlive the walk, because it is reached through a plain reference.
WorldActorWalk::~WorldActorWalk() { Target.RemoveObjectSpawnedHandler(SpawnHandle); }

PlaceableObject* WorldActorWalk::Next() {
  while (Position < Pending.GetCount()) {
    auto* Entity = static_cast<PlaceableObject*>(Pending[Position++].Get());
    // Skips entities that are already being destroyed, even if their weak reference still
    // resolves.
    if (Entity && !Entity->IsBeingDestroyed()) return Entity;
  }
  // The end is not final: an accepted entity spawned later is appended to Pending, and the next
  // call returns it.
  return nullptr;
}
