/*
 * Runs the online platform service from start to shutdown. Initialize brings up the SDK sides,
 * then a peer helper if one is needed, the runner with its worker thread, and last the interface
 * objects; Shutdown takes them down with the SDK sides last, because the others still use them. In
 * between, Tick drives the main thread's share of the work, and OnSdkEventFinished passes finished
 * SDK events to the interface they concern. ClientSdkUp and ServerSdkUp tell the worker which
 * sides to pump. The factory at the end keeps at most one service and gives it out only if its
 * start succeeded.
 */
#include "online/platform/platform_service.h"

#include <cstring>
#include <mutex>

#include "host/startup/config.h"
#include "host/startup/modules.h"
#include "host/net/named_services.h"
#include "host/tasks/threads.h"
#include "host/text/text.h"
#include "online/platform/platform_commands.h"
#include "online/platform/platform_declarations.h"
#include "online/platform/platform_events.h"
#include "online/platform/platform_files.h"
#include "online/platform/achievements_service.h"
#include "online/platform/friends_service.h"
#include "online/platform/identity_service.h"
#include "online/platform/platform_helper.h"
#include "online/platform/overlay_service.h"
#include "online/platform/platform_runner.h"
#include "online/platform/presence_service.h"
#include "online/platform/sdk_codes.h"
#include "online/platform/sdk_interfaces.h"
#include "online/platform/service_records.h"
#include "online/platform/session_service.h"
#include "online/platform/leaderboard_service.h"
#include "online/platform/link_tokens.h"
#include "online/platform/ticket_service.h"
#include "online/platform/platform_voice.h"

const char16_t* const PlatformServiceOffSwitch = u"NoPlatformOnline";
// Serves as the service's name and also as the name its helper is registered and looked up under,
// so the two must stay the same.
const char16_t* const PlatformServiceName = u"Platform";
const char16_t* const PlatformTransportPluginName = u"PeerTransport";
const char16_t* const StartGameServerConfigKey = u"StartGameServer";
const char16_t* const ExclusiveHelperConfigKey = u"ExclusiveHelper";
const char16_t* const NicknameSwitch = u"Nickname";

namespace {

// The makers give null when memory runs out. Initialize then leaves the slot empty and goes on, so
// users of a slot must test it.
OnlineInterfaceBase* MakeUserFileService(OnlinePlatformService& Service) {
  return new (std::nothrow) PlatformUserFileService(&Service);
}
OnlineInterfaceBase* MakeIdentityService(OnlinePlatformService& Service) {
  return new (std::nothrow) PlatformIdentityService(&Service);
}
OnlineInterfaceBase* MakeFriendsService(OnlinePlatformService& Service) {
  return new (std::nothrow) PlatformFriendsService(&Service);
}
OnlineInterfaceBase* MakePresenceInterface(OnlinePlatformService& Service) {
  return new (std::nothrow) PlatformPresenceInterface(&Service);
}
OnlineInterfaceBase* MakeTicketService(OnlinePlatformService& Service) {
  return new (std::nothrow) PlatformTicketService(&Service);
}
OnlineInterfaceBase* MakeAchievementsInterface(OnlinePlatformService& Service) {
  return new (std::nothrow) PlatformAchievementsInterface(&Service);
}
OnlineInterfaceBase* MakeLeaderboardService(OnlinePlatformService& Service) {
  return new (std::nothrow) PlatformLeaderboardService(&Service);
}
OnlineInterfaceBase* MakeSharedFileService(OnlinePlatformService& Service) {
  return new (std::nothrow) PlatformSharedFileService(&Service);
}

}  // namespace

// Creation order of the interface objects; a row whose class is not built
// yet makes nothing.
const PlatformInterfaceRow PlatformInterfaceCreation[PlatformInterfaceRowCount] = {
    {OnlinePlatformService::SessionService, &MakeSessionService}, {OnlinePlatformService::IdentityService, &MakeIdentityService},
    {OnlinePlatformService::Service10, &MakePresenceInterface},          {OnlinePlatformService::Service12, &MakeSharedLists},
    {OnlinePlatformService::Service11, &MakeTicketService},          {OnlinePlatformService::FriendsService, &MakeFriendsService},
    {OnlinePlatformService::Service5, &MakeUserFileService}, {OnlinePlatformService::Service4, &MakeSharedFileService},
    {OnlinePlatformService::LeaderboardService, &MakeLeaderboardService}, {OnlinePlatformService::Service7, &MakePlatformVoiceInterface},
    {OnlinePlatformService::Service8, &MakeListService},        {OnlinePlatformService::Service9, &MakeAchievementsInterface},
    {OnlinePlatformService::Service14, &MakeOverlayService},
};

namespace {

// The no-op warning hook handed to the server utilities.
void DoNothing() {}

// Gives null when the module does not load, which makes the client start fail; the server start
// treats the same failure as fatal.
PlatformSdkModule* LoadWrapper() {
  return static_cast<PlatformSdkModule*>(GetModuleRegistry().Load(PlatformSdkModuleName));
}

}  // namespace

OnlinePlatformService::OnlinePlatformService(const InternedName& ServiceName, const InternedName& InstanceName)
    : OnlineServiceBase(ServiceName, InstanceName) {}

// Also covers a service destroyed without a Shutdown: the worker steps a runner that points back
// here, so it must end before the fields do. After a Shutdown both calls find nothing left to do.
OnlinePlatformService::~OnlinePlatformService() {
  StopRunner();
  FreeUserFileCaches();
}

namespace {

bool ReadPlatformBool(const char16_t* Key, bool Default) {
  // Starts as the default, so a missing configuration object yields the default.
  bool Value = Default;
  if (ConfigurationObject) ConfigurationObject->GetBool(PlatformModuleName, Key, Value, nullptr);
  return Value;
}

// Makes, starts and publishes the helper; a helper that fails to start is
// destroyed and the service goes on without it.
void StartPlatformHelper(const InternedName& ServiceName) {
  if (!PlatformHelperInstance) PlatformHelperInstance = new (std::nothrow) PlatformHelper();
  if (!PlatformHelperInstance) return;
  String Error;
  // Started before it is published, so a lookup by name does not find a helper that is not
  // running.
  if (PlatformHelperInstance->Start(Error)) {
    auto* Helpers = static_cast<NamedHelperModule*>(GetModuleRegistry().LoadChecked(NamedHelperModuleName));
    const bool Exclusive = ReadPlatformBool(ExclusiveHelperConfigKey, true);
    if (Helpers) Helpers->RegisterHelper(ServiceName, PlatformHelperInstance, Exclusive);
  } else {
    PlatformHelperInstance->Stop();
    delete PlatformHelperInstance;
    // Cleared so that a later start makes a new helper and Shutdown does not touch the deleted
    // one.
    PlatformHelperInstance = nullptr;
  }
}

}  // namespace

bool OnlinePlatformService::Initialize() {
  // Either the configuration key or the setting is enough to ask for the server side.
  const bool WantServer =
      ReadPlatformBool(StartGameServerConfigKey, false) || StartGameServerSetting.Get() != 0;
  const bool ClientResult = StartClientSdk();
  // A server side nobody asked for counts as a success. It is tried even after the client failed;
  // the test below judges both.
  const bool ServerResult = WantServer ? StartServerSdk() : true;
  if (!ClientResult || !ServerResult) {
    // Works on a half-started service: each step of Shutdown tests for what it releases.
    Shutdown();
    return false;
  }

  HostPluginRef Plugin = GetPluginManager().FindPlugin(PlatformTransportPluginName);
  // The helper is the substitute for the transport plugin, started only when that plugin is
  // missing or disabled.
  if (!Plugin.IsValid() || !Plugin->IsEnabled()) {
    StartPlatformHelper(GetServiceName());
    // Set even if the helper failed to start. The code that reads this flag therefore tests the
    // helper's pointer as well.
    HelperRegistered = true;
  }

  // Made after the SDK sides are up, since its constructor registers the callbacks. The worker can
  // pump before the interfaces below exist; handlers that need the session state return while it
  // is not valid.
  TaskRunner = new (std::nothrow) OnlinePlatformSubsystem(this);
  if (TaskRunner) {
    Worker = CreateOnlineWorkerThread(*TaskRunner, GetInstanceName().ToString());
    // Without a thread nothing would step the runner, so it goes too. The service still starts,
    // and later users test TaskRunner for null.
    if (!Worker) {
      delete TaskRunner;
      TaskRunner = nullptr;
    }
  }

  for (const PlatformInterfaceRow& Row : PlatformInterfaceCreation) {
    OnlineInterfaceBase* Made = Row.Create ? Row.Create(*this) : nullptr;
    Interfaces[Row.Slot] = Made ? OnlineInterfaceRef(Made) : OnlineInterfaceRef();
    if (Row.Slot == SessionService && Made) {
      // One object: the named-entry interface and the handlers' session view.
      auto Sessions = Interfaces[Row.Slot].StaticCast<PlatformSessionService>();
      // The same object as in the slot, held a second time. Shutdown compares the two to decide
      // whether this reference is its own to drop.
      SessionState = Sessions;
      Sessions->ApplyCommandLineJoin();
    }
    // The ticket service is also the frame step that removes refused peers.
    if (Row.Slot == Service11 && Made) AuthenticationManager = Interfaces[Row.Slot].StaticCast<PlatformTicketService>();
  }

  // Asked only after the runner has registered, so that callbacks which follow from the request
  // find their handler.
  if (auto* Stats = GetSdkInterface<SdkStatsInterface>(SdkContext8)) Stats->RequestCurrentStats();
  Plugin.Reset();
  // Link hosts on plain sockets prove their peers' ids through this
  // service's tickets, and clients send theirs, while it runs.
  InstallPlatformLinkTokens(*this);
  return true;
}

// The worker goes first: the runner's destructor unregisters the callbacks, and no pump may run
// over it meanwhile. Both pointers are cleared, so a second call does nothing.
void OnlinePlatformService::StopRunner() {
  if (Worker) {
    Worker->Kill(true);
    delete Worker;
    Worker = nullptr;
  }
  delete TaskRunner;
  TaskRunner = nullptr;
}

// The order matters. Link tokens rest on the ticket service, so they are removed while it exists;
// the worker stops before the interfaces its handlers read are released; the SDK handles go last,
// because unregistering and giving back tickets still need the SDK. It may run twice, as after a
// failed Initialize.
bool OnlinePlatformService::Shutdown() {
  RemovePlatformLinkTokens(*this);
  OnlineServiceBase::Shutdown();
  StopRunner();
  if (Service7Started) {
    if (auto* Startable = dynamic_cast<PlatformStartableInterface*>(Interfaces[Service7].Get())) Startable->Stop();
  }
  Service7Started = false;
  // A session state that is not the slot's own object was put there by someone else and is left in
  // place.
  if (SessionState.IsValid() && static_cast<OnlineInterfaceBase*>(SessionState.Get()) == Interfaces[SessionService].Get())
    SessionState.Reset();
  AuthenticationManager.Reset();
  // Every ticket this process handed out is given back while the SDK is
  // still up, even when another holder keeps the ticket service alive.
  if (auto* Tickets = dynamic_cast<PlatformTicketService*>(Interfaces[Service11].Get())) Tickets->ReleaseAll();
  for (int32_t Slot = InterfaceSlotCount - 1; Slot >= 0; --Slot) {
    // Pending queries refer to the interface by address, so they are removed before the slot lets
    // the object go.
    GetPendingUserQueries().Remove(Interfaces[Slot].Get());
    Interfaces[Slot].Reset();
  }
  FreeUserFileCaches();
  if (HelperRegistered) {
    // Looks only for a module already loaded, so that a shutdown does not load one. The name is
    // unregistered before the helper is deleted, or a lookup could return a dead object.
    if (auto* Helpers = static_cast<NamedHelperModule*>(GetModuleRegistry().FindLoaded(NamedHelperModuleName)))
      Helpers->UnregisterHelper(GetServiceName());
    if (PlatformHelperInstance) {
      PlatformHelperInstance->Stop();
      delete PlatformHelperInstance;
      PlatformHelperInstance = nullptr;
    }
    HelperRegistered = false;
  }
  // A side that came up only partly still holds its state: release it too,
  // so a failed start leaves no SDK side running.
  ServerStateHandle.Reset();
  ServerSdkUp = false;
  ClientStateHandle.Reset();
  ClientSdkUp = false;
  return true;
}

void OnlinePlatformService::ReportConnectionStatus(int32_t LocalUser, uint8_t Status) {
  ConnectionStatusChanged.TriggerEvent(GetInstanceName().ToString(), LocalUser, Status);
}

void OnlinePlatformService::OnSdkEventFinished(const SdkEventBase& Event) {
  // The session service hears of every event first, whatever its id; the branches below add the
  // other receivers.
  if (auto* Sessions = dynamic_cast<PlatformSessionService*>(SessionState.Get())) Sessions->HandleSdkEvent(Event);
  // The helper hears of peers only when this service registered it.
  PlatformHelper* Helper =
      HelperRegistered ? FindServiceByName<PlatformHelper>(InternedName(PlatformServiceName)) : nullptr;
  // An id alone does not settle the event's class: 101 and 103 come as different classes from
  // client and server. Each branch therefore casts and skips an event of another class.
  switch (Event.CallbackId) {
    case 101:
    case 103:
      // The client's connection to the SDK (the server's are the session
      // service's).
      if (const auto* State = dynamic_cast<const SdkStatusEvent*>(&Event)) ReportConnectionStatus(0, State->Status);
      break;
    case 1202:
      if (const auto* Request = dynamic_cast<const SdkEvent1202*>(&Event); Request && Helper)
        Helper->AcceptPeerSession(static_cast<SdkPeerInterface*>(Request->Interface), Request->UserId);
      break;
    case 143:
      if (const auto* Gone = dynamic_cast<const SdkEvent143*>(&Event); Gone && Helper) {
        uint64_t User = 0;
        // The payload is raw bytes whose first eight are the user id; copying them avoids a read
        // at an unsuitable address.
        std::memcpy(&User, Gone->Payload, sizeof(User));
        Helper->CloseUserConnections(PlatformUniqueId(User));
      }
      break;
    case 1203:
      if (const auto* Failed = dynamic_cast<const SdkIdValueEvent*>(&Event)) {
        // 62 is an interface number that GetInterfaceByNumber maps to a slot, not a slot itself.
        // Held keeps the service alive during the call.
        const OnlineInterfaceRef Held = GetInterfaceByNumber(62);
        if (auto* Tickets = dynamic_cast<PlatformTicketService*>(Held.Get()))
          Tickets->OnPeerStatus(Failed->UserId, Failed->Value);
      }
      break;
    case 102:
      // The server's statistics were stored: the pending store ends, stored
      // for a value of 1.
      if (const auto* Stored = dynamic_cast<const SdkEvent102Server*>(&Event)) {
        // The first four payload bytes. A 1 is passed on as 2 and any other value as 3, the kinds
        // that OnStatsStored also gets from 1102.
        int32_t Value = 0;
        std::memcpy(&Value, Stored->Payload, sizeof(Value));
        const OnlineInterfaceRef Held = GetInterfaceByNumber(12);
        if (auto* Boards = dynamic_cast<PlatformLeaderboardService*>(Held.Get()))
          Boards->OnStatsStored(Value == 1 ? 2 : 3);
      }
      break;
    default: break;
  }
  // The id must be tested as well as the class, since 336 posts the same class of event.
  if (Event.CallbackId == 304) {
    const auto* Changed = dynamic_cast<const SdkIdEvent*>(&Event);
    if (auto* Presence = dynamic_cast<PlatformPresenceInterface*>(Interfaces[Service10].Get()); Presence && Changed)
      Presence->OnPresenceChanged(Changed->UserId);
  }
  if (Event.CallbackId == 1102) {
    // The SDK stored the own statistics: the pending store ends with the
    // outcome of its result code.
    const auto* Stored = dynamic_cast<const SdkIdValueEvent*>(&Event);
    // Read straight from the slot. The event holds the result code as a plain value, so it is cast
    // back to a signed code before it is mapped.
    if (auto* Boards = dynamic_cast<PlatformLeaderboardService*>(Interfaces[LeaderboardService].Get()); Boards && Stored)
      Boards->OnStatsStored(SdkResultToFailureKind(int32_t(Stored->Value)));
  }
  if (Event.CallbackId == 331) {
    const auto* Overlay = dynamic_cast<const SdkStatusEvent*>(&Event);
    const OnlineInterfaceRef Pages = GetInterfaceByNumber(14);
    if (auto* Service = dynamic_cast<PlatformOverlayService*>(Pages.Get()); Service && Overlay)
      Service->OnOverlayActivated(Overlay->Status != 0);
  }
}

// One frame on the main thread. Finished events run first, so what they change is already visible
// to the beacon, the pending join and the interface steps below.
bool OnlinePlatformService::Tick(float DeltaSeconds) {
  OnlineServiceBase::Tick(DeltaSeconds);
  if (TaskRunner) TaskRunner->RunMainThreadStep();
  if (PlatformSessionState* Sessions = SessionState.Get()) {
    if (Sessions->LanBeacon && Sessions->LanBeacon->GetState() != BeaconState::Closed)
      Sessions->LanBeacon->Tick(DeltaSeconds);
    // A join recorded before anyone listened becomes its event once a
    // listener is bound; without a runner to carry it, it waits too.
    if (Sessions->PendingJoinKind != 0 && Sessions->HasJoinListener() && TaskRunner) {
      OnlineAsyncTask* Event;
      // Kind 1 is a join with a user and a lobby; any other nonzero kind carries its text instead.
      if (Sessions->PendingJoinKind == 1) {
        Event = new (std::nothrow) SdkEvent333(this, Sessions->PendingJoinUser, Sessions->PendingJoinLobby);
      } else {
        Event = new (std::nothrow) SdkTextEvent(this, Sessions->PendingJoinText);
      }
      // The join is cleared only once its event exists. After a failed allocation it stays
      // recorded, and the next Tick tries again.
      if (Event) {
        // This Tick's main-thread step has already run, so the event waits for a later one.
        TaskRunner->AddToThirdQueue(Event);
        Sessions->PendingJoinKind = 0;
        Sessions->OnPendingJoinQueued();
      }
    }
  }
  // Stays idle until someone asks for this interface, as GetService7 is what starts it.
  if (Service7Started) {
    if (auto* Startable = dynamic_cast<PlatformStartableInterface*>(Interfaces[Service7].Get()))
      Startable->TickFrame(DeltaSeconds);
  }
  if (AuthenticationManager.IsValid()) AuthenticationManager->RunFrameStep(DeltaSeconds);
  return true;
}

// Starts the interface on the first request instead of in Initialize. If the start fails, the slot
// is emptied, and this call and later ones return an empty reference without another try.
OnlineInterfaceRef OnlinePlatformService::GetService7() {
  if (Interfaces[Service7].IsValid() && !Service7Started) {
    auto* Startable = dynamic_cast<PlatformStartableInterface*>(Interfaces[Service7].Get());
    if (!Startable || !Startable->Start()) Interfaces[Service7].Reset();
  }
  // Means that the first request has happened, not that the start succeeded; users of the flag
  // still test the slot.
  Service7Started = true;
  return Interfaces[Service7];
}

// Null when there is no ticket service or it is not enabled. The pointer is borrowed from the
// slot, so it must not be kept past Shutdown.
PlatformTicketService* OnlinePlatformService::GetCheckingTicketService() const {
  auto* Tickets = dynamic_cast<PlatformTicketService*>(Interfaces[Service11].Get());
  return Tickets && Tickets->Enabled ? Tickets : nullptr;
}

OnlineInterfaceRef OnlinePlatformService::GetInterfaceByNumber(int32_t Number) {
  // The first row with the number wins, and an unknown number gives an empty reference. Service7
  // takes the detour through GetService7, since its slot alone may hold an object not yet started.
  for (const PlatformInterfaceGetter& Getter : PlatformInterfaceGetters)
    if (Getter.Number == Number) return Getter.Slot == Service7 ? GetService7() : Interfaces[Getter.Slot];
  return OnlineInterfaceRef();
}

String& OnlinePlatformService::GetApplicationIdText(String& Out) const {
  return FormatString(Out, u"%u", unsigned(ApplicationId.load()));
}

DisplayText OnlinePlatformService::GetDisplayName() {
  DisplayText Name;
  DisplayText::InitFromLiterals(Name, u"OnlinePlatform", u"PlatformServiceDisplayName", u"Online platform");
  return Name;
}

SharedRef<OnlineSettingsRecord> OnlinePlatformService::CreateDefaultSettings() {
  return MakeShared<OnlineSettingsRecord>();
}

// The general commands come first, and the platform's own see only what those refused. Both share
// one Cursor by reference, so the second starts wherever the first left it.
bool OnlinePlatformService::HandleCommand(World* InWorld, const char16_t*& Cursor, LogSink* Output) {
  if (HandleOnlineCommand(*this, InWorld, Cursor, Output)) return true;
  return HandlePlatformCommand(*this, InWorld, Cursor, Output);
}

void OnlinePlatformService::FreeUserFileCaches() {
  // The map owns its records through plain pointers. Deleting and emptying happen under one lock,
  // so another holder of the lock never finds a deleted record.
  std::lock_guard<CriticalSection> Hold(UserFilesLock);
  for (auto& Pair : UserFileRecords) delete Pair.Value;
  UserFileRecords.Empty();
}

// Empty without the switch. A longer name is cut to its first MaxNicknameLength characters, not
// refused.
String GetCommandLineNickname() {
  String Value;
  if (!CommandLineGetValue(GetCommandLineText(), NicknameSwitch, Value)) return String();
  if (Value.GetLength() <= MaxNicknameLength) return Value;
  return String(Value.GetText(), MaxNicknameLength);
}

bool OnlinePlatformService::StartServerSdk() {
  // The game server cannot run without the wrapper: failing to load it is
  // fatal, as a build without the module is broken.
  auto* Module = static_cast<PlatformSdkModule*>(GetModuleRegistry().LoadChecked(PlatformSdkModuleName));
  PlatformSdkServerHandle Acquired;
  if (Module) Module->AcquireSharedServerStateHandle(Acquired);
  // Kept even if the checks below fail, so that Shutdown can release a side that came up only
  // partly.
  ServerStateHandle = std::move(Acquired);
  // Decided whole before it is published: the worker never sees the side up
  // while an interface is found missing.
  bool Up = ServerStateHandle.IsValid();
  if (Up) {
    GamePort = uint32_t(ServerStateHandle->GetGamePort());
    SdkPort = uint32_t(ServerStateHandle->GetSdkPort());
    QueryPort = uint32_t(ServerStateHandle->GetQueryPort());
    // Each of these four interfaces is required; a single missing one marks the side as down.
    for (SdkContextRecord* Record : {&SdkContext12, &SdkContext13, &SdkContext11, &SdkContext4})
      if (!GetSdkInterface<void>(*Record)) Up = false;
  }
  if (auto* Utilities = GetSdkInterface<SdkUtilitiesInterface>(SdkContext4)) {
    // Initialize starts the client first, so when both sides run, the server's application id
    // replaces the client's.
    ApplicationId = Utilities->GetApplicationId();
    Utilities->SetWarningHook(&DoNothing);
  }
  ServerSdkUp = Up;
  return Up;
}

bool OnlinePlatformService::StartClientSdk() {
  PlatformSdkModule* Module = LoadWrapper();
  PlatformSdkClientHandle Acquired;
  if (Module) Module->AcquireSharedStateHandle(Acquired);
  ClientStateHandle = std::move(Acquired);
  // Cleared before the checks, so each early return leaves the side marked as down while its
  // handle waits for Shutdown.
  ClientSdkUp = false;
  if (!ClientStateHandle.IsValid()) return false;
  // Interface numbers start at 1 and the array at 0, so number 3 is read from index 2. Numbers of
  // other sides are skipped, so they cannot fail the client's start.
  for (int32_t Number = 1; Number <= 13; ++Number)
    if (SdkInterfaceSide(Number) == SdkSide::Client && !GetSdkInterface<void>(SdkContexts[Number - 1])) return false;
  // Used without a null test: number 3 must stay among the client interfaces that the loop has
  // just checked.
  ApplicationId = GetSdkInterface<SdkUtilitiesInterface>(SdkContext3)->GetApplicationId();
  ClientSdkUp = true;
  return true;
}

bool OnlinePlatformService::IsEnabled() const {
  // Once a side is up, neither the configuration nor the off switch is asked any more.
  if (ClientSdkUp || ServerSdkUp) return true;
  return IsEnabledInConfiguration() && !CommandLineHasSwitch(GetCommandLineText(), PlatformServiceOffSwitch);
}

bool IsLocalUserId(const void*, const PlatformUniqueId& Id) {
  auto* User = GetSdkInterface<SdkUserInterface>(SdkContext1);
  // Without the interface no id is local, not even 0, which a comparison with an unset own id
  // would accept.
  if (!User) return false;
  uint64_t Own = 0;
  User->GetOwnId(Own);
  return Own == Id.GetValue();
}

SharedRef<OnlinePlatformService> PlatformServiceInstance;

PlatformServiceFactory::~PlatformServiceFactory() { DestroyService(); }

void PlatformServiceFactory::DestroyService() {
  if (!PlatformServiceInstance.IsValid()) return;
  // The move leaves the kept reference empty before the shutdown runs.
  SharedRef<OnlinePlatformService> Doomed = std::move(PlatformServiceInstance);
  // Doomed keeps the object alive through its shutdown; it is destroyed at the end of this scope
  // unless someone else still holds it.
  Doomed->Shutdown();
}

OnlineServiceRef PlatformServiceFactory::CreateService(const InternedName& InstanceName) {
  // A kept service that its holder has shut down (the services module's
  // destroy) is only let go: it would block every later request.
  if (PlatformServiceInstance.IsValid() && !PlatformServiceInstance->IsSdkUp()) DestroyService();
  // Only one service may run at a time, so a request made while it is up gets an empty reference.
  if (PlatformServiceInstance.IsValid()) return OnlineServiceRef();
  auto* Made = new (std::nothrow) OnlinePlatformService(InternedName(PlatformServiceName), InstanceName);
  if (!Made) return OnlineServiceRef();
  PlatformServiceInstance = SharedRef<OnlinePlatformService>(Made);
  // A failed start empties the kept reference, so the return below hands out an empty one.
  // Initialize has then already shut the service down, and DestroyService does so once more.
  if (!PlatformServiceInstance->Initialize() || !PlatformServiceInstance->IsSdkUp()) DestroyService();
  return OnlineServiceRef(PlatformServiceInstance);
}

// Needs both the service and an entry registered under the same name, which is where the helper is
// published; the service alone is not enough.
bool IsPlatformServiceAvailable() {
  const InternedName Name(PlatformServiceName);
  return GetOnlineService(Name) != nullptr && FindServiceByName(Name) != nullptr;
}
