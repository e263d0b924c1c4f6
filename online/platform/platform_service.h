#pragma once
// The online platform service object: the online service on the
// online-platform SDK. It holds the SDK sides' state (client and server up
// flags, application id, the server's ports and state handles), the task
// runner and its worker thread, and the interface objects.
//
// Initialize starts, in order: the client side, the game-server side when
// wanted ("StartGameServer" in the platform section, or the live
// StartGameServerSetting), the platform helper (unless the "PeerTransport"
// plugin is present and enabled), the task runner and its worker thread,
// then the interface objects in the order of PlatformInterfaceCreation.
// Shutdown undoes it: the worker thread is stopped and joined before the
// runner is deleted, so no SDK handler runs after the runner is gone; then
// the interface objects go, the helper is unpublished and destroyed, and
// the SDK sides are released. Main thread only.
#include <atomic>
#include <cstdint>
#include <memory>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/text/display_text.h"
#include "online/base/lan_beacon.h"
#include "online/base/online_commands.h"
#include "online/base/online_service_base.h"
#include "online/base/online_services_module.h"
#include "online/platform/service_events.h"
#include "online/platform/session_records.h"
#include "online/platform/platform_unique_id.h"
#include "online/platform/sdk_wrapper_module.h"
#include "platform/critical_section.h"

class WorkerThread;

class OnlinePlatformSubsystem;
class SdkEventBase;
class PlatformTicketService;
struct UserFileRecord;

// An interface object that must be started before it is handed out (the
// online actions object of the seventh reference). Once started it is
// ticked every frame and stopped by the shutdown.
class PlatformStartableInterface : public OnlineInterfaceBase {
 public:
  virtual bool Start() = 0;
  virtual void Stop() {}
  virtual void TickFrame(float DeltaSeconds) { (void)DeltaSeconds; }
};

// A per-frame step the service runs after its own (the authentication
// manager's removal step).
class PlatformFrameStep {
 public:
  virtual ~PlatformFrameStep() = default;
  virtual void RunFrameStep(float DeltaSeconds) = 0;
};

// The session state the callback handlers consult: how many named
// sessions there are and the lobbies this process has joined (under
// LobbyListLock, since handlers run on the online worker).
// The per-frame step also asks it for its LAN beacon (ticked while open)
// and for a join request recorded before anyone listened: kind 1 a lobby
// invitation (the two ids), any other kind a text; the step turns it into
// its event once a join listener is bound.
// The session service (session_service.h) is the one object of this
// class that the service makes; it is also the named-entry interface.
class PlatformSessionState : public OnlineCacheCommands {
 public:
  virtual int32_t GetSessionCount() const { return SessionCount; }
  void Refresh() override {}

  int32_t SessionCount = 0;
  // Lobby data answers heard on the worker since the lobby search reset it.
  std::atomic<int32_t> LobbyDataCount{0};
  CriticalSection LobbyListLock;
  DynArray<PlatformUniqueId> JoinedLobbies;

  OnlineLinkObject* LanBeacon = nullptr;  // not owned
  int32_t PendingJoinKind = 0;            // 0: none
  PlatformUniqueId PendingJoinUser;
  PlatformUniqueId PendingJoinLobby;
  String PendingJoinText;
  ServiceEvent<const SdkEventBase&> JoinListeners;
  // Whether anyone hears the outcome of a pending join (the frame step
  // holds the join back until then).
  virtual bool HasJoinListener() const { return JoinListeners.IsBound(); }
  // The frame step queued the pending join's event.
  virtual void OnPendingJoinQueued() {}
};
using PlatformSessionStateRef = SharedRef<PlatformSessionState>;

class PlatformLinkTokens;

class OnlinePlatformService : public OnlineServiceBase, public OnlineCommandTarget {
 public:
  OnlinePlatformService(const InternedName& ServiceName, const InternedName& InstanceName);
  ~OnlinePlatformService() override;

  // Brings the server side up through the wrapper module: the new value of
  // ServerSdkUp (the state is kept, and its ports copied, even when a
  // server-side interface is missing).
  bool StartServerSdk();
  bool StartGameServer() { return StartServerSdk(); }
  // The client side: ClientSdkUp and ApplicationId are set only when the
  // wrapper gives a client state and the client-side interfaces are there.
  bool StartClientSdk();

  // The start-up sequence; true only when the client side (and the
  // game-server side, when wanted) came up. On failure Shutdown has run and
  // neither runner, thread nor interface object exists.
  virtual bool Initialize();
  // Undoes Initialize (also after a partial start). Returns true.
  bool Shutdown();
  bool ShutdownService() override { return Shutdown(); }
  // The per-frame step: the base layer's queued calls, the runner's
  // main-thread step, then the session state's LAN beacon and pending join,
  // the seventh object once started and the authentication manager (each
  // only while it exists). Returns true.
  bool Tick(float DeltaSeconds) override;

  bool IsSdkUp() const { return ClientSdkUp || ServerSdkUp; }
  // Whether this process has no local users: without the client side (a
  // dedicated game server) nobody plays here.
  bool HasNoLocalUsers() const { return !ClientSdkUp; }
  // The user-status object (the ticket service) with its checks on; null
  // otherwise. The sessions advertise the game to the SDK only without it.
  PlatformTicketService* GetCheckingTicketService() const;
  // A side is up; or, with neither, the configuration enables the service
  // and the command line lacks the switch that turns it off.
  bool IsEnabled() const;
  // Whether the LAN sessions of this process may be advertised again (the
  // beacon answers queries after a search): while the service is enabled.
  bool MayAdvertiseLanSessions() const { return IsEnabled(); }

  // The session state handlers read; empty until the session service
  // exists.
  virtual PlatformSessionStateRef GetSessionState() { return SessionState; }
  // Main thread: an SDK event's finish step reached the service.
  // The session service's events are handed on to it; the service's own
  // are the SDK's connection state (101 and 103 on the client, reported
  // through ConnectionStatusChanged), a peer's session request (1202,
  // accepted for the helper), a peer that went (143, its connections
  // closed), a failed peer session (1203, its ticket record refused and the
  // user-status callables told) and the server's statistics store (102).
  virtual void OnSdkEventFinished(const SdkEventBase& Event);
  // The service's state events: the SDK connection's status for a local
  // user (2 connected, else a failure kind of SdkResultToFailureKind), and
  // whether the game server is ready.
  void ReportConnectionStatus(int32_t LocalUser, uint8_t Status);
  void ReportStateChanged(bool Ready) { StateChanged.TriggerEvent(Ready); }

  // The interface objects, in the order of their references.
  enum InterfaceSlot : int32_t {
    SessionService, IdentityService, FriendsService, Service4, Service5, LeaderboardService, Service7,
    Service8, Service9, Service10, Service11, Service12, Service13, Service14, InterfaceSlotCount
  };
  const OnlineInterfaceRef& GetInterface(InterfaceSlot Slot) const { return Interfaces[Slot]; }

  // The accessors: copies of the references (thread-safe counts).
  OnlineInterfaceRef GetSessionService() const { return Interfaces[SessionService]; }
  OnlineInterfaceRef GetIdentityService() const { return Interfaces[IdentityService]; }
  OnlineInterfaceRef GetFriendsService() const { return Interfaces[FriendsService]; }
  OnlineInterfaceRef GetService4() const { return Interfaces[Service4]; }
  OnlineInterfaceRef GetService5() const { return Interfaces[Service5]; }
  OnlineInterfaceRef GetLeaderboardService() const { return Interfaces[LeaderboardService]; }
  // Starts the object on the first call; one whose start fails is dropped
  // (empty now and at every later call).
  OnlineInterfaceRef GetService7();
  OnlineInterfaceRef GetService8() const { return Interfaces[Service8]; }
  OnlineInterfaceRef GetService9() const { return Interfaces[Service9]; }
  OnlineInterfaceRef GetService10() const { return Interfaces[Service10]; }
  OnlineInterfaceRef GetService11() const { return Interfaces[Service11]; }
  OnlineInterfaceRef GetService12() const { return Interfaces[Service12]; }
  OnlineInterfaceRef GetService13() const { return Interfaces[Service13]; }
  OnlineInterfaceRef GetService14() const { return Interfaces[Service14]; }
  // The thirteenth reference, the one initialisation leaves empty.
  void SetServiceRef13(const OnlineInterfaceRef& Object) { Interfaces[Service13] = Object; }
  // The numbered getters of the other layers (PlatformInterfaceGetters);
  // an empty reference for a number without an interface.
  OnlineInterfaceRef GetInterfaceByNumber(int32_t Number) override;
  OnlineInterfaceRef GetCommandInterface(OnlineCommandInterfaceSlot Slot) override {
    return GetInterfaceByNumber(int32_t(Slot));
  }

  // Small getters.
  String& GetApplicationIdText(String& Out) const;
  static DisplayText GetDisplayName();
  static SharedRef<OnlineSettingsRecord> CreateDefaultSettings();

  // The console command: the base layer's commands, then the platform's
  // keywords (platform_commands.h).
  bool HandleCommand(World* InWorld, const char16_t*& Cursor, LogSink* Output) override;

  // The per-user file records, under UserFilesLock (worker tasks take it
  // too), by user. FreeUserFileCaches deletes them all.
  HashMap<PlatformUniqueId, UserFileRecord*> UserFileRecords;
  CriticalSection UserFilesLock;
  void FreeUserFileCaches();
  void ClearAllUserFileRecords() { FreeUserFileCaches(); }

  // Written on the main thread (the starts and the shutdown), read by the
  // worker's pump and handlers: atomics, each read on its own.
  std::atomic<bool> ClientSdkUp{false};
  std::atomic<bool> ServerSdkUp{false};
  std::atomic<uint32_t> ApplicationId{0};
  uint32_t SdkPort = 0;
  uint32_t GamePort = 0;
  uint32_t QueryPort = 0;
  PlatformSdkServerHandle ServerStateHandle;
  PlatformSdkClientHandle ClientStateHandle;
  bool HelperRegistered = false;
  bool Service7Started = false;
  // Owned; both null or both set.
  OnlinePlatformSubsystem* TaskRunner = nullptr;
  WorkerThread* Worker = nullptr;
  PlatformSessionStateRef SessionState;
  // Made by the connection authentication; empty until then.
  SharedRef<PlatformFrameStep> AuthenticationManager;
  OnlineInterfaceRef Interfaces[InterfaceSlotCount];
  // The links' token handlers this service installed while it runs
  // (link_tokens.h); empty while none.
  std::shared_ptr<PlatformLinkTokens> LinkTokens;
  ServiceEvent<bool> StateChanged;
  // (the instance name's text, the local user, the status).
  ServiceEvent<const String&, int32_t, uint8_t> ConnectionStatusChanged;

 private:
  void StopRunner();
};

// The numbered getters: the accessor each number reaches (13, the voice
// interface, is the seventh reference, started by its first request
// through GetService7; SetServiceRef13 fills a slot no getter reads). Numbers whose
// interface no object of this service answers yet are not listed (20, the
// callers' group interface, is not the friends service's: its callers
// would take the friends service for an object it is not). 9 is the
// shared-file service, 10 the per-user file service (the interfaces whose
// completions take a user and a file name, or a content handle), 22 the
// achievements, 62 the ticket service (the user-status object) and 64 the
// auxiliary interface again (the session readers ask for it by 64).
struct PlatformInterfaceGetter {
  int32_t Number;
  OnlinePlatformService::InterfaceSlot Slot;
};
inline constexpr PlatformInterfaceGetter PlatformInterfaceGetters[] = {
    {4, OnlinePlatformService::SessionService},  {9, OnlinePlatformService::Service4},
    {10, OnlinePlatformService::Service5},       {12, OnlinePlatformService::LeaderboardService},
    {13, OnlinePlatformService::Service7},       {14, OnlinePlatformService::Service14},
    {16, OnlinePlatformService::IdentityService}, {22, OnlinePlatformService::Service9},
    {62, OnlinePlatformService::Service11},      {64, OnlinePlatformService::Service14},
};

// The command line's nickname ("-Nickname="), cut to its first 63
// characters; empty without the switch.
String GetCommandLineNickname();
inline constexpr int32_t MaxNicknameLength = 63;

// The command-line nickname switch.
extern const char16_t* const NicknameSwitch;

// One row of the creation table: the reference it fills and how the object
// is made (null until its class exists; the reference then stays empty).
struct PlatformInterfaceRow {
  OnlinePlatformService::InterfaceSlot Slot;
  OnlineInterfaceBase* (*Create)(OnlinePlatformService& Service);
};
inline constexpr int32_t PlatformInterfaceRowCount = 13;
extern const PlatformInterfaceRow PlatformInterfaceCreation[PlatformInterfaceRowCount];

// The fixed texts of the start-up.
extern const char16_t* const PlatformServiceName;
extern const char16_t* const PlatformTransportPluginName;  // 13 characters
extern const char16_t* const StartGameServerConfigKey;
extern const char16_t* const ExclusiveHelperConfigKey;

// The switch that turns the platform service off ("-NoPlatformOnline").
extern const char16_t* const PlatformServiceOffSwitch;

// Whether Id is the client user's own id (false without the user
// interface).
bool IsLocalUserId(const void* Ignored, const PlatformUniqueId& Id);

// Makes the one platform service of the process on the first request and
// keeps it in PlatformServiceInstance; a service whose initialisation fails,
// or that is not up once initialised, is destroyed again. While a service
// exists every further request gets an empty reference: one service per
// process, never one object under two instance names; one that was shut
// down by its holder is let go first. Destroying the factory shuts the kept
// service down.
class PlatformServiceFactory final : public OnlineServiceFactory {
 public:
  ~PlatformServiceFactory() override;
  OnlineServiceRef CreateService(const InternedName& InstanceName) override;
  // Shuts the kept service down and lets it go (the last holder destroys
  // it); nothing without one.
  void DestroyService();
};
extern SharedRef<OnlinePlatformService> PlatformServiceInstance;

// Whether the online services module gives the platform service and the
// platform helper is published under its name.
bool IsPlatformServiceAvailable();
