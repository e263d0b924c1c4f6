#pragma once
// Worlds: the in-memory world with its manual clock, its tick level, its
// timers, its spawned entities, its viewers and its scene; the world contexts
// through which the engine holds worlds; the world events that other
// services hook.
//
// The clock is manual: it moves only in World::Tick, by the delta the caller
// passes. One World::Tick, in this order:
//   0. WorldEvents::StartOfTick is broadcast (world, tick type, delta);
//   1. TimeSeconds and RealTimeSeconds += DeltaSeconds (a negative or NaN
//      delta counts as 0);
//   2. the tick level runs its groups (host/world/tick.h);
//   3. timers due at the new time fire (TimerService);
//   4. WorldEvents::EndOfTick is broadcast (world, tick type, delta);
//   5. the end-of-frame render update: every component queued by
//      MarkDynamicDataDirty since the last one, in queuing order, that is
//      still registered with this world runs CompletePendingWork and then
//      SendRenderDynamicData (host/world/scene_component.h). A component
//      queued during the update waits for the next frame's.
//
// Lifetime. A world is a reflected object made by World::Create and held
// until World::Destroy, which marks it for teardown (IsTearingDown), runs
// WorldEvents::Cleanup and WorldEvents::Destroyed, destroys its entities and
// components and marks the world for disposal. Weak references to the world,
// its entities and components resolve to null from Destroy on; the world and
// everything inside it are freed at the next CollectGarbage.
//
// Threads: everything here runs on the main thread.
#include <cstdint>

#include "core/math/math_types.h"
#include "host/text/names.h"
#include "host/objects/objects.h"
#include "host/world/scene_queries.h"
#include "host/world/tick.h"
#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"

class AudioDevice;  // host/media/synth_audio_component.h
class Component;
class EngineObject;
class GpuCommandList;  // host/render/render_commands.h
class PlaceableObject;
class SceneComponent;
class World;

// What a world is for. IsGameWorld holds for WorldTypeGame only.
inline constexpr int32_t WorldTypeNone = 0;
inline constexpr int32_t WorldTypeGame = 1;
inline constexpr int32_t WorldTypeEditor = 2;
inline constexpr int32_t WorldTypePreview = 3;

// ---------------------------------------------------------------------------
// Events of every world, in the order a world meets them.
struct WorldEvents {
  // After World::Create made the world (and its scene, when it has one).
  static MulticastDelegate<World*>& Initialized();
  // World::Destroy, first: (world, session ended, clean up resources); both
  // flags are true from Destroy.
  static MulticastDelegate<World*, bool, bool>& Cleanup();
  // World::Destroy, after Cleanup, while the world's objects still exist.
  static MulticastDelegate<World*>& Destroyed();
  // The end of every World::Tick: (world, tick type, delta seconds).
  static MulticastDelegate<World*, int32_t, float>& EndOfTick();
  // The start of every World::Tick, before the clock moves: (world, tick
  // type, delta seconds).
  static MulticastDelegate<World*, int32_t, float>& StartOfTick();
};

// ---------------------------------------------------------------------------
// The scene of a world: what the render side knows of it.

// The render side's object of a scene; the frame runs its two passes before
// and after it begins the render-side frame. Owned by the rendering layer.
class SceneRenderObject {
 public:
  virtual ~SceneRenderObject() = default;
  virtual void RunFirstPass(GpuCommandList& CommandList, int32_t Value) = 0;
  virtual void RunSecondPass(GpuCommandList& CommandList, int32_t Value) = 0;
};

class Scene {
 public:
  explicit Scene(World& Owner) : Owner(Owner) {}
  // Runs the destroy functions of the scene's services, last made first.
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  World& GetWorld() const { return Owner; }

  // Null until the rendering layer sets one; not owned.
  SceneRenderObject* GetRenderObject() const { return RenderObject; }
  void SetRenderObject(SceneRenderObject* Object) { RenderObject = Object; }

  // Whether the frame may idle as far as this scene is concerned (true
  // until told otherwise).
  bool MayIdle() const { return IdleAllowed; }
  void SetMayIdle(bool Allowed) { IdleAllowed = Allowed; }

  // Named interfaces that services of the scene offer one another (for
  // example the effects runtime's GPU simulation dispatcher). Registering a
  // name again replaces its pointer; null removes it. Not owned.
  void RegisterInterface(InternedName Name, void* Interface);
  void* QueryInterface(InternedName Name) const;

  // Services that live as long as a scene: every factory added runs on each
  // scene made afterwards (in the order added, when the world makes the
  // scene), makes its service and registers its interface; a service it
  // hands to OwnService is destroyed with the scene, after its interface is
  // removed. Adding a factory twice keeps one.
  using ServiceFactory = void (*)(Scene& NewScene);
  static void AddServiceFactory(ServiceFactory Factory);
  static void RemoveServiceFactory(ServiceFactory Factory);
  void RunServiceFactories();
  void OwnService(InternedName Name, void* Service, void (*Destroy)(void* Service));

 private:
  struct OwnedService {
    InternedName Name;
    void* Service;
    void (*Destroy)(void*);
  };
  DynArray<OwnedService> Services;
  struct NamedInterface {
    InternedName Name;
    void* Interface;
  };
  World& Owner;
  SceneRenderObject* RenderObject = nullptr;
  bool IdleAllowed = true;
  DynArray<NamedInterface> Interfaces;
};

// ---------------------------------------------------------------------------
// Timers on a world's clock.

// Names one armed timer; 0 = none. Handles are unique across services.
struct TimerHandle {
  uint64_t Id = 0;
  bool IsValid() const { return Id != 0; }
  void Invalidate() { Id = 0; }
  friend bool operator==(TimerHandle A, TimerHandle B) { return A.Id == B.Id; }
};

class TimerService {
 public:
  using TimerCallback = BoundFunction<void()>;

  explicit TimerService(const World& Clock) : Clock(Clock) {}
  TimerService(const TimerService&) = delete;
  TimerService& operator=(const TimerService&) = delete;

  // Arms a timer into Handle (a timer Handle held already is cleared
  // first). It fires first after FirstDelay seconds of world time (Rate when
  // FirstDelay < 0), then, when Loop, every Rate seconds. A Rate <= 0, a
  // NaN or an unbound Callback arms nothing and leaves Handle invalid.
  void SetTimer(TimerHandle& Handle, TimerCallback Callback, float Rate, bool Loop, float FirstDelay = -1.0f);
  // Arms a one-shot timer that fires at the next FireDueTimers call, whatever
  // the world time then (one armed by a timer callback waits for the call
  // after). An unbound Callback arms nothing and answers an invalid handle.
  TimerHandle SetTimerForNextTick(TimerCallback Callback);
  // True while the timer is armed: a one-shot timer stops being active when
  // it fires (before its callback runs).
  bool IsTimerActive(TimerHandle Handle) const;
  // Seconds of world time until the timer fires next; -1 when not active.
  double GetTimerRemaining(TimerHandle Handle) const;
  // Disarms the timer (also from inside its own callback) and invalidates
  // Handle.
  void ClearTimer(TimerHandle& Handle);
  int32_t GetActiveTimerCount() const;

  // Fires every timer due at the world's current time, in the order they
  // were armed. A looping timer fires once for every period that has passed.
  // Timers armed by a callback wait for the next call.
  void FireDueTimers();

 private:
  struct Timer {
    uint64_t Id;
    TimerCallback Callback;
    double ExpireTime;
    double Rate;
    bool Loop;
  };
  int32_t FindTimer(uint64_t Id) const;
  void RemoveClearedTimers();

  const World& Clock;
  DynArray<Timer> Timers;
  bool Firing = false;
  bool HasClearedTimers = false;
};

// ---------------------------------------------------------------------------
// Viewers: the objects from which the world is seen (players' controllers,
// cameras). Distance-based choices (culling, detail) ask for their view
// locations.
class ViewerObject : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(ViewerObject, ReflectedObject)

 public:
  ViewerObject() = default;

  // The location the viewer looks from, and whether it has a view at all.
  // The base answers from the fields below.
  virtual bool GetViewPoint(Vector3& Location) const;

  // True for viewers of this process (a local player), false for remote ones.
  bool IsLocal = true;
  bool HasView = true;
  Vector3 ViewLocation{0.0f, 0.0f, 0.0f};
  // The viewer's camera: its rotation (pitch, yaw, roll in degrees) and the
  // one further value it reports (its field of view in degrees).
  Vector3 ViewRotation{0.0f, 0.0f, 0.0f};
  float ViewScalar = 0.0f;
};

// ---------------------------------------------------------------------------
// Entities: the placeable objects that worlds spawn, each with its components.

struct EntitySpawnParameters {
  // Empty: a fresh name.
  const char16_t* Name = nullptr;
  // The outer of the new entity; null: the world.
  ReflectedObject* Outer = nullptr;
  // An object of the class (or derived) whose state the new entity copies.
  ReflectedObject* Template = nullptr;
  uint32_t ObjectFlags = 0;
};

// Why an entity's play ended (PlaceableObject::EndPlay).
inline constexpr int32_t EndPlayReasonDestroyed = 0;
inline constexpr int32_t EndPlayReasonWorldEnded = 1;

class PlaceableObject : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(PlaceableObject, ReflectedObject)

 public:
  PlaceableObject() = default;
  // Runs DestroyMembers (after a derived class's own members are gone).
  ~PlaceableObject() override;
  PlaceableObject& operator=(const PlaceableObject&) { return *this; }

  // The placeable's own clean-up, the body of its destructor: forgets the
  // root component and frees the component list (the components are
  // objects of their own and go with collection). Safe to run twice.
  void DestroyMembers();

  World* GetWorld() const override;

  // The component that places the entity; null when it has none.
  SceneComponent* GetRootComponent() const { return RootComponent; }
  void SetRootComponent(SceneComponent* Component);
  // Every component the entity owns (components whose outer is the entity
  // add themselves when made).
  const DynArray<Component*>& GetComponents() const { return Components; }
  // The entities whose root component is attached to one of this entity's
  // scene components, each once, in the order of its components and their
  // attach lists.
  void GetAttachedChildren(DynArray<PlaceableObject*>& Out) const;

  // Ends the entity's play (EndPlay, once), destroys every component, then
  // marks the entity for disposal and takes it off its world's list.
  // Further calls do nothing.
  void DestroySelf();
  bool IsBeingDestroyed() const { return Destroyed; }
  // Runs once, first in DestroySelf: with EndPlayReasonWorldEnded when the
  // entity goes with its world, else EndPlayReasonDestroyed. A derived
  // class lets go of what it holds in the world and then calls the base.
  virtual void EndPlay(int32_t Reason) { (void)Reason; }

  // The entity destroys itself after Seconds of its world's time (a later
  // call replaces the earlier time); 0 or less (or NaN) lets it live on.
  // Without a world nothing is armed.
  void SetLifeSpan(float Seconds);
  // Seconds of world time left before the life span ends; 0 when none runs.
  float GetLifeSpanRemaining() const;

  // Three bytes of behaviour marks that entity classes set at construction;
  // the world carries them for the services that read them.
  uint8_t BehaviourFlags[3] = {0, 0, 0};

  void ReportReferences(ReferenceCollector& Collector) override;

  // Marks an entity that a module spawned to own components of its own
  // (not a game entity).
  bool ModuleHolderFlag = false;

  // Network role and flags: recorded for the services that read them (the
  // link objects set them when a link is confirmed). Role 0 = none.
  void SetNetRole(int32_t Role) { NetRole = Role; }
  int32_t GetNetRole() const { return NetRole; }
  void SetNetFlag(bool Enabled) { NetFlag = Enabled; }
  bool GetNetFlag() const { return NetFlag; }
  void SetNetFlagPair(bool First, bool Second) {
    NetFlagPair[0] = First;
    NetFlagPair[1] = Second;
  }
  bool GetNetFlagPairFirst() const { return NetFlagPair[0]; }
  bool GetNetFlagPairSecond() const { return NetFlagPair[1]; }
  // The name of the transport the entity's link runs over (the engine's
  // named transports); the none name when it has none.
  void SetTransportName(const InternedName& Name) { TransportName = Name; }
  const InternedName& GetTransportName() const { return TransportName; }

 private:
  friend class Component;
  int32_t NetRole = 0;
  bool NetFlag = false;
  bool NetFlagPair[2] = {false, false};
  InternedName TransportName;
  TimerHandle LifeSpanTimer;
  SceneComponent* RootComponent = nullptr;
  DynArray<Component*> Components;
  bool Destroyed = false;
};

// ---------------------------------------------------------------------------
// The world.

class World : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(World, ReflectedObject)

 public:
  World();
  ~World() override;
  World& operator=(const World&) = delete;

  // A new, held world inside Outer (null: the default owner) named Name
  // (null: a fresh name), with a scene when WithScene. Broadcasts
  // WorldEvents::Initialized.
  static World* Create(ReflectedObject* Outer, int32_t WorldType, bool WithScene = true,
                       const char16_t* Name = nullptr);
  // See the header comment. Further calls do nothing.
  void Destroy();

  World* GetWorld() const override { return const_cast<World*>(this); }
  // How often UpdateScenes brought this world's scene up to date.
  int32_t SceneUpdates = 0;

  int32_t GetWorldType() const { return WorldType; }
  bool IsGameWorld() const { return WorldType == WorldTypeGame; }
  bool IsTearingDown() const { return TearingDown; }

  // The world's run mode (0 = standalone); the meaning of other values
  // belongs to the services that set them.
  int32_t GetRunMode() const { return RunMode; }
  void SetRunMode(int32_t Mode) { RunMode = Mode; }

  // The platform code of the renderer that draws the world's scene (0, the
  // stand-in platform, unless the renderer sets another).
  uint8_t GetShaderPlatform() const { return ShaderPlatform; }
  void SetShaderPlatform(uint8_t Platform) { ShaderPlatform = Platform; }

  // The scene, or null for a world made without one.
  Scene* GetScene() const { return SceneObject; }
  // The world's audio output, or null (no audio). Not owned: whoever makes
  // the device keeps it for the world's life or sets it back to null.
  AudioDevice* GetAudioDevice() const { return Audio; }
  void SetAudioDevice(AudioDevice* Device) { Audio = Device; }

  // Clock and frame. See the header comment.
  void Tick(float DeltaSeconds, int32_t TickType = TickTypeAll);
  double TimeSeconds() const { return Time; }
  // Real time: on the manual clock it advances by the same deltas as the
  // world time (nothing dilates or pauses it here).
  double RealTimeSeconds() const { return RealTime; }
  float GetDeltaSeconds() const { return LastDelta; }
  TickLevel& GetTickLevel() { return Ticks; }
  TimerService& GetTimerService() { return Timers; }
  // Step 5 of Tick, also callable on its own (tests and hosts that tick
  // the world's groups themselves). Queued is Component::MarkDynamicDataDirty's.
  void RunEndOfFrameRenderUpdate();
  void QueueRenderUpdate(Component& Queued);

  // The world's settings object (an object inside the world). Made on first
  // request when CreateIfMissing; Index must be 0 (a world has one).
  ReflectedObject* GetSettingsObject(int32_t Index = 0, bool CreateIfMissing = true);

  // A new entity of Class (PlaceableObject or derived) in this world: its
  // components (made by its constructor or PostInitialize) are registered
  // with the world, its root component, if any, is moved to Location and
  // Rotation when given, and it is entered in the entity list and announced
  // to the spawned-object handlers. Null (with a log line) when Class is not a
  // placeable class, the world is tearing down or the object cannot be made.
  PlaceableObject* SpawnEntity(ReflectedClass* Class, const Vector3* Location = nullptr,
                               const Quaternion* Rotation = nullptr,
                               const EntitySpawnParameters& Parameters = EntitySpawnParameters());
  // Live entities in spawn order.
  const DynArray<PlaceableObject*>& GetEntities() const { return Entities; }

  // Calls Handler with every entity spawned from now on. Writes the
  // registration's handle into OutHandle and returns &OutHandle.
  uint64_t* AddObjectSpawnedHandler(uint64_t& OutHandle, BoundFunction<void(PlaceableObject*)> Handler);
  bool RemoveObjectSpawnedHandler(uint64_t Handle);

  // Viewers (weakly held; ones that went away are skipped) and the world's
  // own view locations, used when it has no viewers.
  void AddViewer(ViewerObject* Viewer);
  void RemoveViewer(ViewerObject* Viewer);
  int32_t GetViewerCount() const { return Viewers.GetCount(); }
  // The viewer of entry Index while it exists (not marked for disposal);
  // null once it went away or for an index outside the entries.
  ViewerObject* GetViewer(int32_t Index) const;
  DynArray<Vector3>& GetViewLocations() { return ViewLocations; }
  // Appends the locations the world is seen from: with no viewer entries,
  // every entry of the world's view locations; otherwise the view point of
  // each viewer, in order, that still exists, is local and has a view.
  template <int32_t InlineCount>
  void GatherViewerLocations(DynArray<Vector3, InlineCount>& Out) const {
    VisitViewerLocations([](void* Target, const Vector3& Location) {
      static_cast<DynArray<Vector3, InlineCount>*>(Target)->Add(Location);
    }, &Out);
  }
  // The squared distance from Point to the nearest of those locations, or
  // NoViewerDistanceSquared when there is none.
  float NearestViewerDistanceSquared(const Vector3& Point, float NoViewerDistanceSquared) const;

  // Scene queries (host/world/scene_queries.h): line traces by channel,
  // queued for a handle or cast at once; GetSceneQueries sets what they hit.
  uint64_t AsyncLineTraceByChannel(int32_t Kind, const Vector3& Start, const Vector3& End, int32_t Channel,
                                   const QueryParams& Params, const ResponseParams& Responses,
                                   const BoundFunction<void(uint64_t)>* Completion, int32_t UserIndex);
  bool QueryTraceData(uint64_t Handle, TraceData& Out) const;
  bool LineTraceByChannel(HitRecord& Out, const Vector3& Start, const Vector3& End, int32_t Channel,
                          const QueryParams& Params, const ResponseParams& Responses) const;
  SceneQueries& GetSceneQueries() { return Queries; }

  void ReportReferences(ReferenceCollector& Collector) override;

 private:
  friend class PlaceableObject;

  void VisitViewerLocations(void (*Visit)(void* Target, const Vector3& Location), void* Target) const;

  int32_t WorldType = WorldTypeNone;
  int32_t RunMode = 0;
  uint8_t ShaderPlatform = 0;
  bool TearingDown = false;
  double Time = 0.0;
  double RealTime = 0.0;
  float LastDelta = 0.0f;
  Scene* SceneObject = nullptr;
  AudioDevice* Audio = nullptr;
  TickLevel Ticks;
  TimerService Timers;
  ReflectedObject* SettingsObject = nullptr;
  DynArray<PlaceableObject*> Entities;
  DynArray<WeakObjectReference> RenderUpdates;
  MulticastDelegate<PlaceableObject*> ObjectSpawned;
  DynArray<WeakObjectReference> Viewers;
  DynArray<Vector3> ViewLocations;
  SceneQueries Queries;
};

// The class of worlds' settings objects (see World::GetSettingsObject).
class WorldSettings : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(WorldSettings, ReflectedObject)

 public:
  WorldSettings() = default;
};

// ---------------------------------------------------------------------------
// World contexts: the engine's records of the worlds it runs.

class WorldContext {
 public:
  WorldContext(EngineObject& Engine, World* ContextWorld) : Engine(Engine), ContextWorld(ContextWorld) {}
  WorldContext(const WorldContext&) = delete;
  WorldContext& operator=(const WorldContext&) = delete;

  EngineObject& GetEngine() const { return Engine; }
  // The context's world; null once that world was destroyed (World::Destroy,
  // also when called directly rather than through the engine).
  World* GetWorld() const;
  // The world's scene; null when the context has no world or it has none.
  Scene* GetScene() const;
  int32_t GetWorldType() const;

 private:
  friend class EngineObject;
  EngineObject& Engine;
  WeakObjectReference ContextWorld;
};

// Lookup modes of ResolveWorldOfContext.
inline constexpr int32_t WorldLookupQuiet = 0;    // no world: null
inline constexpr int32_t WorldLookupLogged = 1;   // no world: null and a warning

// The world ContextObject lives in (ReflectedObject::GetWorld), when that
// world is one of Engine's contexts and not tearing down; otherwise null
// (logged with WorldLookupLogged). A null engine or object gives null.
World* ResolveWorldOfContext(const EngineObject* Engine, const ReflectedObject* ContextObject, int32_t Mode);

// A walk over the entities of a world, one at a time: those the world held
// when the walk began, then those spawned while it runs (an entity gone
// before its turn is passed over).
class WorldActorWalk {
 public:
  explicit WorldActorWalk(World& Target);
  // Only the entities of Class (or a class derived from it); a class that
  // is not an entity class walks nothing.
  WorldActorWalk(World& Target, const ReflectedClass* Class);
  ~WorldActorWalk();
  WorldActorWalk(const WorldActorWalk&) = delete;
  WorldActorWalk& operator=(const WorldActorWalk&) = delete;
  // The next live entity, or null at the end.
  PlaceableObject* Next();

 private:
  void Begin();
  bool Accepts(const PlaceableObject* Entity) const;

  World& Target;
  DynArray<WeakObjectReference> Pending;
  int32_t Position = 0;
  uint64_t SpawnHandle = 0;
  bool Filtered = false;
  const ReflectedClass* Class = nullptr;  // null when filtered: nothing is walked
};

// Replaces Out with the live entities of InWorld that are of Class (or a
// class derived from it), in spawn order; empty for a null world.
void GetAllObjectsOfClass(const World* InWorld, const ReflectedClass* Class, DynArray<PlaceableObject*>& Out);
