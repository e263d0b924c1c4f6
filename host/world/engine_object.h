#pragma once
// The engine object: the one object of the configured engine class that the
// application creates after initialisation and drives for the rest of the
// run. The launch module's engine class derives from EngineObject; start-up
// finds it with LoadClassByPath(GetEngineBaseClass(), ...).
//
// What the application calls, in this order over a run:
//   Initialize(App)        once, after the object is made;
//   Start()                once, after the last loading phase;
//   Tick(dt, idle)         once per frame;
//   WantsRenderTask()      once per frame, after the tick;
//   BeginExit()            at shutdown (the first exit operation) ...
//   FinishExit()           ... then the second one. When exit is requested
//                          during initialisation, FinishExit alone runs, so
//                          it must not rely on Initialize or Start.
// Overrides call the base version (the base tick is what ticks the worlds).
//
// World contexts: the engine owns an ordered list of WorldContext records,
// each holding one world (and through it the world's scene). The frame
// visits them in list order. Create and destroy them on the main thread,
// never while the engine ticks.
//
// The running engine: SetEngineObject publishes the engine that the
// application created; code that needs "the engine" (world look-ups of
// script-facing calls) asks GetEngineObject. It is not held by this pointer:
// the application keeps the object alive and clears the pointer at shutdown.
#include <cstdint>

#include <functional>

#include "host/net/unique_id.h"
#include "host/objects/objects.h"
#include "host/text/names.h"
#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/string.h"

class Application;  // the launch module's application object
class World;
class WorldContext;  // host/world/world.h

// Kinds of transport failure the engine reports.
inline constexpr int32_t TransportFailureKindConnectionLost = 3;
inline constexpr int32_t TransportFailureKindVersionRejected = 6;

// A connection the running instance keeps as a named object inside itself
// (the game's own connection is named PredefinedName::GameConnection): its
// mode and its address text ("address:port").
class EngineConnectionObject : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(EngineConnectionObject, ReflectedObject)

 public:
  // Modes, in the order a connection passes them.
  static constexpr int32_t ModeIdle = 0;
  static constexpr int32_t ModeConnecting = 1;
  static constexpr int32_t ModeOpen = 2;
  static constexpr int32_t ModeClosing = 3;
  static constexpr int32_t ModeClosed = 4;

  EngineConnectionObject() = default;
  int32_t GetConnectionMode() const { return Mode; }
  void SetConnectionMode(int32_t NewMode) { Mode = NewMode; }
  const String& GetConnectionText() const { return Text; }
  void SetConnectionText(const String& NewText) { Text = NewText; }

 private:
  int32_t Mode = ModeIdle;
  String Text;
};

// A world's notice that the engine handled (HandleWorldNotice).
struct WorldNoticeReport {
  World* InWorld = nullptr;
  void* WorldMember = nullptr;
};

// One reported transport failure: the world and the transport it concerns
// (either may be null) and what happened.
struct TransportFailureReport {
  World* InWorld = nullptr;
  void* Transport = nullptr;
  int32_t Kind = 0;
  String Text;
};

class EngineObject : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(EngineObject, ReflectedObject)

 public:
  EngineObject() = default;
  ~EngineObject() override;
  EngineObject& operator=(const EngineObject&) = delete;

  // Remembers App (GetApplication). The base does nothing else.
  virtual void Initialize(Application* App);
  // The base does nothing.
  virtual void Start();
  // The first exit operation. The base does nothing.
  virtual void BeginExit();
  // The second exit operation: the base destroys every world context and its
  // world. Safe to call more than once and without Initialize.
  virtual void FinishExit();
  // One frame: the base ticks the world of every context, in list order, by
  // DeltaSeconds (World::Tick). IsIdle is the frame's idle decision; the
  // base ticks the worlds either way.
  virtual void Tick(float DeltaSeconds, bool IsIdle);
  // Whether the frame should run one render-side task for this engine. The
  // base answers false.
  virtual bool WantsRenderTask() const;
  // The object that represents the running game session, or null (the
  // base). Engines that have one override this.
  virtual ReflectedObject* GetRunningInstance() const;

  Application* GetApplication() const { return App; }

  // The unique id of ForWorld's first local player (a local viewer that is
  // a player with a player state or a local user carrying a valid id);
  // empty without one.
  virtual OnlineUniqueIdRef GetLocalPlayerId(const World* ForWorld) const;

  // The object named Name directly inside the running instance (any class),
  // or null without an instance or such an object.
  ReflectedObject* FindInstanceObject(const InternedName& Name) const;

  // The engine's own handling of a notice about a world (what a session
  // handler tells it when the world's session has ended): WorldMember is the
  // part of that world the notice concerns (its transport, say). The base
  // keeps the newest MaxWorldNoticeReports and answers true; a null world
  // is refused (false, nothing kept).
  static constexpr int32_t MaxWorldNoticeReports = 64;
  virtual bool HandleWorldNotice(World* InWorld, void* WorldMember);
  const DynArray<WorldNoticeReport>& GetWorldNotices() const { return WorldNotices; }

  // A new context at the end of the list, with a new world of WorldType
  // (WorldTypeGame, ...) and, when WithScene, the world's scene. The world
  // lies inside this engine.
  WorldContext& CreateWorldContext(int32_t WorldType, bool WithScene = true);
  // Tears the context's world down (World::Destroy) and removes the context.
  void DestroyWorldContext(WorldContext& Context);
  // The contexts in list order.
  const DynArray<WorldContext*>& GetWorldContexts() const { return WorldContexts; }

  // The number of Tick calls so far (for the frame's bookkeeping and tests).
  uint64_t GetTickCount() const { return TickCount; }

  // ---- Named transports. The engine does not know the transport's type:
  // the module that has one installs the factory (and the destroyer the
  // engine uses for its transports at exit). A name names one transport:
  // creating it again gives the one made before.
  using TransportFactory = std::function<void*(World* ForWorld, const InternedName& Name)>;
  using TransportDestroyer = std::function<void(void* Transport)>;
  void SetTransportFactory(TransportFactory Make, TransportDestroyer Destroy);
  // Null without a factory or when the factory makes none.
  void* CreateNamedTransport(World* ForWorld, const InternedName& Name);
  void* FindNamedTransport(const InternedName& Name) const;
  // The name of a transport the engine made (the null name for another).
  InternedName GetTransportName(const void* Transport) const;
  // Destroys the transport made under Name; false when there is none.
  bool DestroyNamedTransport(const InternedName& Name);

  // ---- Transport failures: every report is kept (the newest
  // MaxTransportFailureReports) and heard by the failure list.
  static constexpr int32_t MaxTransportFailureReports = 64;
  using TransportFailureList = MulticastDelegate<World*, void*, int32_t>;
  TransportFailureList& GetTransportFailureList() { return TransportFailures; }
  void ReportTransportFailure(World* InWorld, void* Transport, int32_t Kind, const String& Text);
  const DynArray<TransportFailureReport>& GetTransportFailureReports() const { return FailureReports; }

 private:
  TransportFactory MakeTransport;
  TransportDestroyer DestroyTransport;
  HashMap<InternedName, void*> NamedTransports;
  TransportFailureList TransportFailures;
  DynArray<TransportFailureReport> FailureReports;
  DynArray<WorldNoticeReport> WorldNotices;

  Application* App = nullptr;
  DynArray<WorldContext*> WorldContexts;
  uint64_t TickCount = 0;
};

// The class every configured engine class must derive from.
ReflectedClass* GetEngineBaseClass();

// The running engine (null before the application made one and after
// shutdown). See the header comment.
EngineObject* GetEngineObject();
void SetEngineObject(EngineObject* Engine);
