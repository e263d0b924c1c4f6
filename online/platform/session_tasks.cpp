/*
 * Carries out the platform's session work as tasks: creating, joining, leaving, updating, ending
 * and destroying sessions, hosting a game server, and searching for lobbies and servers.
 * TickOnWorker makes the SDK calls in small steps and records the outcome, FinishOnMainThread
 * applies that outcome to the named session or the search, and NotifyListeners reports it. The
 * tasks find the session service again through Owner whenever they need it, so a service that has
 * gone ends the step quietly. State used from both sides is guarded by the sessions lock, the
 * lobby list lock or atomic counters. The server queries keep listener objects alive until the SDK
 * has finished calling them.
 */
#include "online/platform/session_tasks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "online/base/online_config.h"
#include "online/platform/platform_declarations.h"
#include "online/platform/platform_events.h"
#include "online/platform/platform_service.h"
#include "online/platform/sdk_codes.h"
#include "online/platform/platform_texts.h"
#include "online/platform/sdk_interfaces.h"
#include "online/platform/sdk_wrapper_module.h"
#include "online/platform/session_service.h"
#include "online/platform/session_texts.h"
#include "online/platform/session_wire.h"
#include "online/platform/ticket_service.h"
#include "host/net/sockets.h"
#include "host/text/text.h"

// Owner comes as a void pointer and the static_cast checks nothing, so it must really point to an
// OnlinePlatformService or be null. The dynamic_cast gives null when the session state is missing
// or of another type. The pointer returned holds no reference: use it at once and do not store it.
PlatformSessionService* SessionServiceOf(void* Owner) {
  auto* Service = static_cast<OnlinePlatformService*>(Owner);
  if (!Service) return nullptr;
  return dynamic_cast<PlatformSessionService*>(Service->GetSessionState().Get());
}

namespace {

// The most lobbies a list answer is read for.
constexpr int32_t MaxListedLobbies = 4096;

// Tells the listeners of one of the session service's (name, success)
// events, when Owner still has its session service.
void TriggerNamedEvent(void* Owner, ServiceEvent<const InternedName&, bool> PlatformSessionService::*Event,
                       const InternedName& Name, bool Succeeded) {
  if (PlatformSessionService* Sessions = SessionServiceOf(Owner)) (Sessions->*Event).TriggerEvent(Name, Succeeded);
}

// Looks the id up before adding it, so a lobby stands in the list once and LeaveLobbyTask can drop
// it with a single removal. The lock is needed because the worker's search and leave steps use the
// same list.
void AddJoinedLobbyId(PlatformSessionState& State, const PlatformUniqueId& Lobby) {
  State.LobbyListLock.Lock();
  if (State.JoinedLobbies.Find(Lobby) < 0) State.JoinedLobbies.Add(Lobby);
  State.LobbyListLock.Unlock();
}

// Writes the pairs as the lobby's data, in order; false at the first pair
// the SDK refuses (the rest are not written).
bool WriteLobbyPairs(SdkLobbyInterface& Lobbies, uint64_t Lobby, const StringPairMap& Pairs) {
  for (const auto& Pair : Pairs) {
    // Both buffers are named locals so that their bytes outlive the SDK call below. A buffer
    // without data is passed as an empty text, not as a null pointer.
    Utf8ConversionBuffer Key(Pair.Key.GetText());
    Utf8ConversionBuffer Value(Pair.Value.GetText());
    if (!Lobbies.SetLobbyData(Lobby, Key.GetData() ? Key.GetData() : "", Value.GetData() ? Value.GetData() : ""))
      return false;
  }
  return true;
}

}  // namespace

// ---- Lobby creation

CreateLobbyTask::CreateLobbyTask(OnlinePlatformService* Owner, const InternedName& SessionName,
                                 int32_t LobbyVisibility, int32_t MemberLimit)
    : OnlineRequestTask(Owner), SessionName(SessionName), LobbyVisibility(LobbyVisibility), MemberLimit(MemberLimit) {}

// The first tick sends the request and returns; later ticks poll for answer 513. A call handle of
// 0 means that no request is under way, whether the interface is missing or the SDK refused, and
// fails the task at once.
void CreateLobbyTask::TickOnWorker() {
  if (IsComplete()) return;
  if (!Started) {
    Started = true;
    auto* Lobbies = GetSdkInterface<SdkLobbyInterface>(SdkContext5);
    CallHandle = Lobbies ? Lobbies->CreateLobby(LobbyVisibility, MemberLimit) : 0;
    if (CallHandle == 0) Complete(false);
    return;
  }
  SdkResult513 Answer{};
  if (!PollCall(*this, 513, Answer)) return;
  ResultCode = Answer.Code;
  LobbyId = Answer.Value;
  // Code 1 is success; an answer without a lobby is none.
  Complete(ResultCode == 1 && LobbyId != 0);
}

// Turns the new lobby into a usable session. The named session may have been removed while the SDK
// worked, so it is looked up again by name. Its info and state are filled in first, then its
// settings are written as lobby data, and a lobby whose data cannot be written is given up again.
void CreateLobbyTask::FinishOnMainThread() {
  PlatformSessionService* Sessions = SessionServiceOf(Owner);
  if (!Sessions) return;
  if (!WasSuccessful()) {
    Sessions->RemoveNamedSession(SessionName);
    return;
  }
  NamedSession* Session = Sessions->FindNamedSession(SessionName);
  if (!Session) return;
  auto Info = MakeShared<PlatformSessionInfo, RefMode::Plain>();
  Info->SessionKind = SessionKindLobby;
  Info->SessionId = PlatformUniqueId(LobbyId);
  // Stays 0 when there is no user interface, and the peer address is then built from that 0.
  uint64_t Own = 0;
  if (auto* Users = GetSdkInterface<SdkUserInterface>(SdkContext1)) Users->GetOwnId(Own);
  Info->PeerAddress = MakeShared<SessionPeerAddress, RefMode::Plain>(
      SessionPeerAddress{PlatformUniqueId(Own), int32_t(Sessions->Service.GamePort)});
  Session->Info = Info;
  Session->SessionState = SessionStateCreated;

  auto* Lobbies = GetSdkInterface<SdkLobbyInterface>(SdkContext5);
  // The texts are built from the session as it stands now, not as it was when the task was made.
  // The lobby enters the joined list once the whole write has succeeded, so a half-written lobby
  // is not listed.
  if (Lobbies && WriteLobbyPairs(*Lobbies, LobbyId, SettingsKeyValueTexts(*Session))) {
    AddJoinedLobbyId(*Sessions, PlatformUniqueId(LobbyId));
    Sessions->RefreshAfterSessionChange(*Session);
    return;
  }
  // The SDK did create the lobby, so the task's earlier success has to be withdrawn here for the
  // listeners to hear of a failure. The lobby is left as well, or this user would stay a member of
  // a lobby without a session.
  Complete(false);
  if (Lobbies) Lobbies->LeaveLobby(LobbyId);
  Sessions->RemoveNamedSession(SessionName);
}

void CreateLobbyTask::NotifyListeners() {
  TriggerNamedEvent(Owner, &PlatformSessionService::CreateSessionComplete, SessionName, WasSuccessful());
}

// ---- Lobby join

JoinLobbyTask::JoinLobbyTask(OnlinePlatformService* Owner, const InternedName& SessionName,
                             const PlatformUniqueId& LobbyId)
    : OnlineRequestTask(Owner), SessionName(SessionName), LobbyId(LobbyId) {}

// Works in the same two phases as the creation: send on the first tick, then poll for answer 504.
void JoinLobbyTask::TickOnWorker() {
  if (IsComplete()) return;
  if (!Started) {
    Started = true;
    auto* Lobbies = GetSdkInterface<SdkLobbyInterface>(SdkContext5);
    CallHandle = Lobbies ? Lobbies->JoinLobby(LobbyId.GetValue()) : 0;
    if (CallHandle == 0) Complete(false);
    return;
  }
  SdkResult504 Answer{};
  if (!PollCall(*this, 504, Answer)) return;
  // Code 1 for the lobby asked for; an answer about another lobby fails.
  Complete(Answer.Code == 1 && Answer.LobbyId == LobbyId.GetValue());
}

// The named session exists before the join is answered, so a failed join has to remove it again.
// On success the session moves to the created state, and the lobby goes into the joined list,
// which keeps it out of later searches.
void JoinLobbyTask::FinishOnMainThread() {
  PlatformSessionService* Sessions = SessionServiceOf(Owner);
  if (!Sessions) return;
  if (!WasSuccessful()) {
    Sessions->RemoveNamedSession(SessionName);
    return;
  }
  NamedSession* Session = Sessions->FindNamedSession(SessionName);
  if (!Session) return;
  Session->SessionState = SessionStateCreated;
  AddJoinedLobbyId(*Sessions, LobbyId);
  Sessions->RefreshAfterSessionChange(*Session);
}

void JoinLobbyTask::NotifyListeners() {
  // The join answer's codes: 0 joined, 5 failed.
  if (PlatformSessionService* Sessions = SessionServiceOf(Owner))
    Sessions->JoinSessionComplete.TriggerEvent(SessionName, WasSuccessful() ? 0 : 5);
}

// ---- Lobby leave

void LeaveLobbyTask::TickOnWorker() {
  // Finishes in a single tick, since leaving gives no call handle to wait for. The lobby is taken
  // off the joined list even when the lobby interface is missing; the outcome tells just whether
  // that interface was there.
  if (IsComplete()) return;
  auto* Lobbies = GetSdkInterface<SdkLobbyInterface>(SdkContext5);
  if (Lobbies) Lobbies->LeaveLobby(LobbyId.GetValue());
  if (auto* Service = static_cast<OnlinePlatformService*>(Owner)) {
    const PlatformSessionStateRef State = Service->GetSessionState();
    if (State.IsValid()) {
      State->LobbyListLock.Lock();
      const int32_t Index = State->JoinedLobbies.Find(LobbyId);
      // Swap removal does not keep the order of the list, so nothing may rely on the order in
      // which lobbies were joined.
      if (Index >= 0) State->JoinedLobbies.RemoveAtSwap(Index);
      State->LobbyListLock.Unlock();
    }
  }
  Complete(Lobbies != nullptr);
}

// ---- Game server

const char* const ServerModDirectory = "realtime";
const char* const ServerProduct = "realtime";
const char* const ServerGameDescription = "Realtime game";

CreateServerSessionTask::CreateServerSessionTask(OnlinePlatformService* Owner, const InternedName& SessionName,
                                                 bool Dedicated)
    : OnlineRequestTask(Owner), SessionName(SessionName), Dedicated(Dedicated) {}

// One tick starts the server and the same or a later one sees it ready. Started is set once the
// whole start block has run, so a missing interface or session is tried again on the next tick
// until the time-out ends the task.
void CreateServerSessionTask::TickOnWorker() {
  if (IsComplete()) return;
  auto* Server = GetSdkInterface<SdkGameServerInterface>(SdkContext12);
  PlatformSessionService* Sessions = SessionServiceOf(Owner);
  // A session destroyed before its start ran is not hosted: the start waits
  // for it and fails with the time-out (the look-up takes the sessions lock).
  if (!Started && Server && Sessions && Sessions->FindNamedSession(SessionName)) {
    // The server's description goes in before the log-on and before it is advertised, so that it
    // is not announced without these details.
    Server->SetModDirectory(ServerModDirectory);
    Server->SetProduct(ServerProduct);
    Server->SetGameDescription(ServerGameDescription);
    Server->SetDedicated(Dedicated);
    // A server that is already logged on keeps its log-on; the rest of the start still runs, so
    // its details and advertising are set anew.
    if (!Server->IsLoggedOn()) Server->LogOnAnonymous();
    Server->SetHeartbeatInterval(-1);
    Server->SetAdvertised(true);
    Server->ForceHeartbeat();
    Started = true;
  }
  // Up once the SDK has reported the server connected and ready (the
  // session service records both reports) and the server has its id.
  if (Started && Server && Sessions && Sessions->GameServerIdKnown.load() && Sessions->GameServerReady.load() &&
      Server->IsLoggedOn()) {
    uint64_t Id = 0;
    Server->GetServerId(Id);
    // A server can be logged on and still give no valid id. The task then goes on waiting, under
    // the time-out check below.
    if (PlatformUniqueId(Id).IsValid()) {
      MarkSucceeded();
      return;
    }
  }
  ApplyTimeout();
}

// Makes the hosted session from what the SDK now reports: id, reachable address, owner and secure
// flag. The order matters: info, flag and state are set before the details are published and the
// session is refreshed, because both of those are handed the session itself. A failed start
// removes the named session.
void CreateServerSessionTask::FinishOnMainThread() {
  PlatformSessionService* Sessions = SessionServiceOf(Owner);
  if (!Sessions) return;
  if (!WasSuccessful()) {
    Sessions->RemoveNamedSession(SessionName);
    return;
  }
  NamedSession* Session = Sessions->FindNamedSession(SessionName);
  if (!Session) return;
  auto* Server = GetSdkInterface<SdkGameServerInterface>(SdkContext12);
  uint64_t ServerId = 0;
  if (Server) Server->GetServerId(ServerId);
  Sessions->GameServerId = MakeShared<PlatformUniqueId, RefMode::Plain>(ServerId);
  Sessions->GameServerIdKnown = 1;
  auto Info = MakeShared<PlatformSessionInfo, RefMode::Plain>();
  Info->SessionKind = SessionKindHostedServer;
  Info->SessionId = PlatformUniqueId(ServerId);
  // Finders reach the server at the public address the SDK reports, else
  // (none reported) at this machine's own on the local network; its peer
  // address is a platform user's, so this machine's cannot stand there, and
  // the connection goes through the host address.
  uint32_t Public = 0;
  if (Server) Server->GetPublicAddress(Public);
  if (Public != 0) {
    Info->HostAddress = MakeShared<InternetAddress, RefMode::Plain>(Public, int32_t(Sessions->Service.GamePort));
  } else if (SharedRef<InternetAddress> Local = GetSocketService().GetLocalHostAddress(); Local.IsValid()) {
    // A new address is made from the local one, so that setting the port below does not change the
    // object the socket service handed out.
    Info->HostAddress = MakeShared<InternetAddress, RefMode::Plain>(*Local);
    Info->HostAddress->SetPort(int32_t(Sessions->Service.GamePort));
  }
  Info->ConnectionKind = 1;
  // An owner that is already set stays. Otherwise the server owns the session, named by the
  // command line nickname or, when that is empty, by the text of its id.
  if (!Session->OwnerId.IsValid()) {
    Session->OwnerId = Sessions->GameServerId;
    Session->OwnerName = GetCommandLineNickname();
    if (Session->OwnerName.IsEmpty()) Session->OwnerName = PlatformUniqueIdObject(PlatformUniqueId(ServerId)).ToString();
  }
  Session->Info = Info;
  if (Server) Session->Settings.Flags[9] = Server->IsSecure() ? 1 : 0;
  Session->SessionState = SessionStateCreated;
  const DynArray<ServerParticipantEntry> Participants = GatherGameParticipants();
  PublishServerDetails(&Participants, *Session);
  Sessions->RefreshAfterSessionChange(*Session);
  auto* Users = GetSdkInterface<SdkUserInterface>(SdkContext1);
  // The advertised address is the host address chosen above. It is not announced while a checking
  // ticket service exists, nor when no address could be found.
  if (Users && Info->HostAddress.IsValid() && !Sessions->Service.GetCheckingTicketService())
    Users->AdvertiseGame(2, Info->HostAddress->GetIp(), uint16_t(Info->HostAddress->GetPort()));
}

void CreateServerSessionTask::NotifyListeners() {
  TriggerNamedEvent(Owner, &PlatformSessionService::CreateSessionComplete, SessionName, WasSuccessful());
}

StopServerSessionTask::StopServerSessionTask(OnlinePlatformService* Owner, const InternedName& SessionName)
    : OnlineRequestTask(Owner), SessionName(SessionName) {}

// Takes the server off the list and logs it off once, then waits for the log-off to show. The
// check runs in the same tick, so a log-off that takes effect at once ends the task without a
// second tick. A missing server interface counts as stopped.
void StopServerSessionTask::TickOnWorker() {
  if (IsComplete()) return;
  auto* Server = GetSdkInterface<SdkGameServerInterface>(SdkContext12);
  if (!Started && Server) {
    Server->SetAdvertised(false);
    Server->LogOff();
    Started = true;
  }
  if (!Server || !Server->IsLoggedOn()) {
    MarkSucceeded();
    return;
  }
  ApplyTimeout();
}

void StopServerSessionTask::FinishOnMainThread() {
  if (WasSuccessful()) return;
  if (PlatformSessionService* Sessions = SessionServiceOf(Owner)) {
    Sessions->GameServerIdKnown = 0;
    Sessions->GameServerId.Reset();
  }
}

// ---- Updates

const char* const ClearedLobbyValue = "";

namespace {

// Copies Settings into the session, keeping the session's own flag 6 (the
// kind of session cannot change by an update).
void CopySessionSettings(NamedSession& Session, const OnlineSettingsRecord& Settings) {
  const uint8_t Kind = Session.Settings.Flags[6];
  Session.Settings = Settings;
  Session.Settings.Flags[6] = Kind;
}

// Owner's named session Name, found under the sessions lock that Lock then
// holds (the main thread may look at the session meanwhile); null when the
// service or the session is missing.
NamedSession* LockNamedSession(void* Owner, const InternedName& Name, std::unique_lock<CriticalSection>& Lock) {
  PlatformSessionService* Sessions = SessionServiceOf(Owner);
  if (!Sessions) return nullptr;
  // The lock is moved into the caller's variable, so it stays held after the return, even when no
  // session is found, until that variable goes out of scope. The session pointer must not be used
  // beyond that point.
  Lock = std::unique_lock<CriticalSection>(Sessions->SessionsLock);
  // The look-up takes the sessions lock itself, so this thread enters it a second time; the lock
  // has to allow that.
  return Sessions->FindNamedSession(Name);
}

}  // namespace

UpdateLobbyTask::UpdateLobbyTask(OnlinePlatformService* Owner, const InternedName& SessionName,
                                 const OnlineSettingsRecord& Settings, bool UpdateSdk)
    : OnlineRequestTask(Owner), SessionName(SessionName), Settings(Settings), UpdateSdk(UpdateSdk) {}

// Copies the settings into the session and, when UpdateSdk is set, brings the SDK's lobby into
// line: type, member limit, joinable state, then data. The sessions lock is held for the whole
// tick. A step the SDK refuses ends the task as failed, but the session keeps the new settings and
// the lobby keeps the steps already done.
void UpdateLobbyTask::TickOnWorker() {
  if (IsComplete()) return;
  std::unique_lock<CriticalSection> Lock;
  NamedSession* Session = LockNamedSession(Owner, SessionName, Lock);
  if (!Session || !Session->Info.IsValid()) {
    Complete(false);
    return;
  }
  // Must be taken before the copy on the next line: afterwards the session no longer knows which
  // keys its old settings had written.
  const StringPairMap Old = SettingsKeyValueTexts(*Session);
  CopySessionSettings(*Session, Settings);
  if (!UpdateSdk) {
    MarkSucceeded();
    return;
  }
  auto* Lobbies = GetSdkInterface<SdkLobbyInterface>(SdkContext5);
  const uint64_t Lobby = Session->Info->SessionId.GetValue();
  if (!Lobbies || !Lobbies->SetLobbyType(Lobby, LobbyTypeFromSettings(Session->Settings))) {
    Complete(false);
    return;
  }
  const int32_t Members = Lobbies->GetMemberCount(Lobby);
  // The limit is the sum of both slot counts: 6 and 2 make a lobby for 8.
  if (!Lobbies->SetMemberLimit(Lobby, Session->Settings.CountFirst + Session->Settings.CountSecond)) {
    Complete(false);
    return;
  }
  // The limit is read back from the SDK, so the check below uses what the lobby really has and not
  // what was asked for.
  const int32_t Limit = Lobbies->GetMemberLimit(Lobby);
  // Open needs flag 1, a free place and a limit other than 0. With a limit of 8, 7 members leave
  // the lobby joinable and 8 close it.
  const bool Joinable = Session->Settings.Flags[1] != 0 && Members < Limit && Limit != 0;
  if (!Lobbies->SetJoinable(Lobby, Joinable)) {
    Complete(false);
    return;
  }
  bool Written = true;
  // The old keys are overwritten first and the new pairs written afterwards. In the other order a
  // key that both sets share would lose its new value; without this loop a key missing from the
  // new settings would keep its old one.
  for (const auto& Pair : Old) {
    Utf8ConversionBuffer Key(Pair.Key.GetText());
    if (!Lobbies->SetLobbyData(Lobby, Key.GetData() ? Key.GetData() : "", ClearedLobbyValue)) {
      Written = false;
      break;
    }
  }
  Complete(Written && WriteLobbyPairs(*Lobbies, Lobby, SettingsKeyValueTexts(*Session)));
}

void UpdateLobbyTask::NotifyListeners() {
  TriggerNamedEvent(Owner, &PlatformSessionService::UpdateSessionComplete, SessionName, WasSuccessful());
}

UpdateServerSessionTask::UpdateServerSessionTask(OnlinePlatformService* Owner, const InternedName& SessionName,
                                                 const OnlineSettingsRecord& Settings, bool Refresh)
    : OnlineRequestTask(Owner), SessionName(SessionName), Settings(Settings), Refresh(Refresh) {}

// Needs the session but not its info, unlike the lobby update. The settings are copied under the
// lock, and with Refresh set they are published together with the participants this task holds, so
// none are gathered here on the worker.
void UpdateServerSessionTask::TickOnWorker() {
  if (IsComplete()) return;
  std::unique_lock<CriticalSection> Lock;
  NamedSession* Session = LockNamedSession(Owner, SessionName, Lock);
  if (!Session) {
    Complete(false);
    return;
  }
  CopySessionSettings(*Session, Settings);
  if (Refresh) PublishServerDetails(&Participants, *Session);
  MarkSucceeded();
}

void UpdateServerSessionTask::NotifyListeners() {
  TriggerNamedEvent(Owner, &PlatformSessionService::UpdateSessionComplete, SessionName, WasSuccessful());
}

// ---- End and destroy

EndSessionTask::EndSessionTask(OnlinePlatformService* Owner, const InternedName& SessionName)
    : OnlineRequestTask(Owner), SessionName(SessionName) {}

// A session that has gone meanwhile is passed over and does not change the task's outcome.
void EndSessionTask::FinishOnMainThread() {
  PlatformSessionService* Sessions = SessionServiceOf(Owner);
  if (!Sessions) return;
  if (NamedSession* Session = Sessions->FindNamedSession(SessionName)) Session->SessionState = SessionStateEnded;
}

void EndSessionTask::NotifyListeners() {
  TriggerNamedEvent(Owner, &PlatformSessionService::EndSessionComplete, SessionName, WasSuccessful());
}

DestroySessionTask::DestroySessionTask(OnlinePlatformService* Owner, const InternedName& SessionName,
                                       const OnlineNameCompletion& Completion)
    : OnlineRequestTask(Owner), SessionName(SessionName), Completion(Completion) {}

// Removes the session and, when it was the last one, the voice and ticket state that served them
// all. While other sessions remain, that state stays, since they may still use it.
void DestroySessionTask::FinishOnMainThread() {
  PlatformSessionService* Sessions = SessionServiceOf(Owner);
  // Leaving here also keeps the clean-up below from running for a name that was not there.
  if (!Sessions || !Sessions->FindNamedSession(SessionName)) return;
  Sessions->RemoveNamedSession(SessionName);
  if (Sessions->GetNamedSessionCount() != 0) return;
  // The last session went: nobody is talked to any more, and every peer
  // session and issued ticket of the user-status object (getter 62) is
  // given back.
  Sessions->ReleaseTalkersAfterLastSession();
  // Held is kept as a named reference while the ticket service is used through the plain pointer.
  // An object of another type, or none, is skipped by the cast.
  const OnlineInterfaceRef Held = Sessions->Service.GetInterfaceByNumber(62);
  if (auto* Tickets = dynamic_cast<PlatformTicketService*>(Held.Get())) Tickets->ResetUserStatusObject();
}

// The caller's own completion runs before the general event, so the one who asked for the removal
// hears of it ahead of the other listeners.
void DestroySessionTask::NotifyListeners() {
  Completion.ExecuteIfBound(SessionName, WasSuccessful());
  TriggerNamedEvent(Owner, &PlatformSessionService::DestroySessionComplete, SessionName, WasSuccessful());
}

// ---- Lobby search

namespace {

// The SDK's filter codes as the lobby interface takes them.
SdkComparison SdkFilterComparison(int32_t Code) {
  // Codes without a case of their own, 0 among them, compare for equality. Code -1 gives Less and
  // code 2 gives GreaterOrEqual.
  switch (Code) {
    case -2: return SdkComparison::LessOrEqual;
    case -1: return SdkComparison::Less;
    case 1: return SdkComparison::Greater;
    case 2: return SdkComparison::GreaterOrEqual;
    case 3: return SdkComparison::NotEqual;
    default: return SdkComparison::Equal;
  }
}

// A lobby id: kind 8 with the lobby bit (50).
bool IsListedLobbyId(const PlatformUniqueId& Id) {
  // The shift binds tighter than the mask, so this reads bit 50 of the id: 0x0004000000000000
  // gives 1, and the same value shifted right once gives 0.
  return Id.IsValid() && Id.GetKind() == 8 && (Id.GetValue() >> 50 & 1) != 0;
}

}  // namespace

// Turns the search's query settings into SDK filters, which must be in place before
// RequestLobbyList is called. A setting that is reserved, has no SDK key or holds a kind of value
// not handled here is passed over, so it narrows nothing and does not fail the search.
void LobbySearchTask::ApplyLobbyQueryFilters() {
  if (!Lobbies || !Search.IsValid()) return;
  if (Search->SearchOption > 0) Lobbies->AddResultCountFilter(Search->SearchOption);
  Lobbies->AddOpenSlotsFilter(1);
  for (const auto& Pair : Search->QuerySettings) {
    if (IsReservedQueryName(Pair.Key)) continue;
    const VariantValue& Value = Pair.Value.Value;
    String Key;
    if (!MapQuerySettingToSdkKey(Pair.Key, Value, Key)) continue;
    Utf8ConversionBuffer KeyText(Key.GetText());
    const char* KeyBytes = KeyText.GetData() ? KeyText.GetData() : "";
    // Tag 6 is no comparison but a wish for values close to a number, so it is handled before the
    // comparison codes and works for whole numbers alone.
    if (Pair.Value.Tag == 6) {
      if (Value.GetKind() != VariantKind::Int32) continue;
      int32_t Number = 0;
      Value.GetInt32(Number);
      Lobbies->AddNearFilter(KeyBytes, Number);
      continue;
    }
    const SdkComparison Comparison = SdkFilterComparison(ComparisonToSdkFilter(Pair.Value.Tag));
    if (Value.GetKind() == VariantKind::Int32) {
      int32_t Number = 0;
      Value.GetInt32(Number);
      Lobbies->AddNumberFilter(KeyBytes, Number, Comparison);
    } else if (Value.GetKind() == VariantKind::Text || Value.GetKind() == VariantKind::Float) {
      // Floats are filtered as text, so an ordering comparison on them goes to the SDK as a text
      // comparison, not a numeric one.
      String Text;
      Value.ToText(Text);
      Utf8ConversionBuffer ValueText(Text.GetText());
      Lobbies->AddTextFilter(KeyBytes, ValueText.GetData() ? ValueText.GetData() : "", Comparison);
    }
  }
}

// A state machine that does one state's work per tick: 0 asks for the lobby list, 1 waits for it
// and collects ids, 2 asks for the data of the collected lobbies, 3 waits until enough data has
// come, and 4 is the end. Paths that end the task also set state 4, so the number in the
// description shows how far it got.
void LobbySearchTask::TickOnWorker() {
  if (IsComplete()) return;
  auto* Service = static_cast<OnlinePlatformService*>(Owner);
  const PlatformSessionStateRef Sessions = Service ? Service->GetSessionState() : PlatformSessionStateRef();
  switch (State) {
    case 0: {
      auto* Users = GetSdkInterface<SdkUserInterface>(SdkContext1);
      if (Lobbies && Users && Users->IsLoggedOn()) {
        // Set back to 0 before anything is requested, because state 3 compares this counter with
        // the number of pending lobbies. A count left from an earlier search would end the wait
        // too soon.
        if (Sessions.IsValid()) Sessions->LobbyDataCount.store(0);
        ApplyLobbyQueryFilters();
        CallHandle = Lobbies->RequestLobbyList();
      }
      Started = true;
      // CallHandle is still 0 when an interface was missing, the user was not logged on or the SDK
      // refused the request. These cases end alike, as a failure.
      State = CallHandle != 0 ? 1 : 4;
      if (CallHandle == 0) Complete(false);
      return;
    }
    case 1: {
      auto* Utilities = GetSdkInterface<SdkUtilitiesInterface>(SdkContext3);
      bool Failed = false;
      if (!Utilities) {
        State = 4;
        Complete(false);
        return;
      }
      if (!Utilities->IsCallComplete(CallHandle, Failed)) {
        // The time-out is checked while the call is still open; a call that has completed is read
        // even if it took long.
        if (ApplyTimeout()) State = 4;
        return;
      }
      // Three things can still go wrong with a completed call: the call failed, its result cannot
      // be fetched, or the result is marked as failed. Answer is read below after all three are
      // ruled out.
      SdkResult510 Answer{};
      bool ResultFailed = false;
      if (Failed || !Utilities->GetCallResult(CallHandle, &Answer, int32_t(sizeof(Answer)), 510, ResultFailed) ||
          ResultFailed) {
        State = 4;
        Complete(false);
        return;
      }
      ListAnswered = true;
      // The count is the SDK's word: a corrupt one must not keep the worker
      // asking for lobbies that are not there.
      for (int32_t Index = 0; Index < std::min(Answer.LobbyCount, MaxListedLobbies); ++Index) {
        uint64_t Id = 0;
        Lobbies->GetLobbyByIndex(Id, Index);
        const PlatformUniqueId Lobby(Id);
        // An index the SDK has no lobby for gives no id.
        if (!Lobby.IsValid()) continue;
        bool Joined = false;
        if (Sessions.IsValid()) {
          // Locked for one look-up at a time, so the main thread can change the joined list
          // between two entries.
          Sessions->LobbyListLock.Lock();
          Joined = Sessions->JoinedLobbies.Find(Lobby) >= 0;
          Sessions->LobbyListLock.Unlock();
        }
        // Leaves out lobbies the user is already in and ids listed twice. A list of A, B, A with B
        // joined leaves just A, so state 3 waits for one data answer and not for three.
        if (!Joined && PendingLobbyIds.Find(Lobby) < 0) PendingLobbyIds.Add(Lobby);
      }
      State = 2;
      return;
    }
    case 2:
      if (!Lobbies) {
        State = 4;
        Complete(false);
        return;
      }
      for (const PlatformUniqueId& Lobby : PendingLobbyIds) {
        // One refused request fails the whole search, even if data for earlier lobbies is already
        // on its way.
        if (!Lobbies->RequestLobbyData(Lobby.GetValue())) {
          State = 4;
          Complete(false);
          return;
        }
      }
      State = 3;
      return;
    case 3:
      // With 3 lobbies pending, a count of 2 keeps waiting and 3 ends the search. An empty list
      // succeeds at once, since 0 is not less than 0. Without a session state there is no counter
      // to wait for, so the task also ends as succeeded.
      if (!Sessions.IsValid() || Sessions->LobbyDataCount.load() >= PendingLobbyIds.GetCount()) {
        State = 4;
        MarkSucceeded();
      } else if (ApplyTimeout()) {
        State = 4;
      }
      return;
    default:
      State = 4;
      if (!IsComplete()) Complete(false);
      return;
  }
}

// Reads the lobbies' data into search results here on the main thread, not on the worker. Lobbies
// whose data does not make a session are dropped without failing the search.
void LobbySearchTask::FinishOnMainThread() {
  PlatformSessionService* Sessions = SessionServiceOf(Owner);
  if (Search.IsValid()) {
    if (WasSuccessful()) {
      SdkLobbyInterface* Reader = GetSdkInterface<SdkLobbyInterface>(SdkContext5);
      for (const PlatformUniqueId& Lobby : PendingLobbyIds) {
        if (!IsListedLobbyId(Lobby)) continue;
        // Checked before a lobby is read, so the search does not grow past its limit. Lobbies that
        // gave no result do not count towards it.
        if (Search->Results.GetCount() >= Search->SearchOption) break;
        SessionSearchResult Result;
        if (ReadSessionFromLobbyData(Reader, Lobby.GetValue(), Result.Session, &Result,
                                     static_cast<OnlinePlatformService*>(Owner)))
          Search->Results.Add(std::move(Result));
      }
      if (Search->Results.GetCount() > 0) Search->FinishResults();
    }
    // Set after the results are in, so whoever sees 2 for success or 3 for failure finds the list
    // finished.
    Search->SearchState = WasSuccessful() ? 2 : 3;
    // Cleared just when it is still this task's search; a newer search that has taken its place
    // must stay.
    if (Sessions && Sessions->CurrentSearch.Get() == Search.Get()) Sessions->CurrentSearch.Reset();
  }
  PendingLobbyIds.Empty();
}

void LobbySearchTask::NotifyListeners() {
  if (PlatformSessionService* Sessions = SessionServiceOf(Owner))
    Sessions->FindSessionsComplete.TriggerEvent(WasSuccessful());
}

namespace {

// The friend-session receivers of LocalUser: the search's results when it
// succeeded with at least one, else none.
void ReportFriendSession(FriendSessionReceivers& Receivers, int32_t LocalUser, bool Succeeded,
                         const SessionSearchRef& Search) {
  const bool Found = Succeeded && Search.IsValid() && Search->Results.GetCount() > 0;
  const DynArray<SessionSearchResult> Results = Found ? Search->Results : DynArray<SessionSearchResult>();
  Receivers.Broadcast(LocalUser, Found, Results);
}

}  // namespace

// Starts the search at state 2 with the one known lobby, so no list is requested. From there the
// base class asks for its data, waits for it and reads the result as for any other search.
FriendLobbyJoinTask::FriendLobbyJoinTask(OnlinePlatformService* Owner, const SessionSearchRef& Search,
                                         int32_t LocalUser, const PlatformUniqueId& Lobby,
                                         const FriendSessionReceivers& Found)
    : LobbySearchTask(Owner, Search), LocalUser(LocalUser) {
  CopyCallables(Receivers, Found);
  State = 2;
  PendingLobbyIds.Add(Lobby);
}

// The base class clears the data counter in state 0, which this task skips, so it is cleared here
// on the first tick, before the data is requested.
void FriendLobbyJoinTask::TickOnWorker() {
  if (IsComplete()) return;
  if (!Started) {
    Started = true;
    auto* Service = static_cast<OnlinePlatformService*>(Owner);
    const PlatformSessionStateRef Sessions = Service ? Service->GetSessionState() : PlatformSessionStateRef();
    if (Sessions.IsValid()) Sessions->LobbyDataCount.store(0);
  }
  LobbySearchTask::TickOnWorker();
}

void FriendLobbyJoinTask::NotifyListeners() { ReportFriendSession(Receivers, LocalUser, WasSuccessful(), Search); }

// ---- Server lists

namespace {

// The address texts of servers without a name: four buffers used in turn,
// one set per thread (the pump's).
const char* FormatServerAddress(uint32_t Ip, uint16_t Port) {
  // The text returned stays good for three more calls on the same thread; the fourth writes over
  // it. Callers should copy it at once, as AddServerResult does by turning it into a String.
  thread_local char Buffers[4][64];
  thread_local int32_t Next = 0;
  char* Buffer = Buffers[Next];
  Next = (Next + 1) % 4;
  // The highest byte of Ip is printed first, so 0x7F000001 starts with 127. The longest text, four
  // three-digit parts and a five-digit port, has 21 characters and fits the 64 bytes.
  std::snprintf(Buffer, 64, "%u.%u.%u.%u:%u", Ip >> 24 & 0xFF, Ip >> 16 & 0xFF, Ip >> 8 & 0xFF, Ip & 0xFF,
                unsigned(Port));
  return Buffer;
}

// A text field of a server record, up to its own end.
template <size_t N>
String RecordText(const char (&Field)[N]) {
  // The field may fill its N bytes without an end mark. The copy has one byte more, so even then
  // there is room for the closing 0.
  char Copy[N + 1];
  const size_t Length = strnlen(Field, N);
  std::memcpy(Copy, Field, Length);
  Copy[Length] = 0;
  return SdkTextToString(Copy);
}

// The build number a server's tag list carries (0 without one).
uint32_t TaggedBuildNumber(const String& Tags) {
  // Looks at the first tag alone, so the build tag has to lead the list. With the prefix followed
  // by 42 and then other tags, the result is 42.
  const int32_t End = Tags.Find(u",");
  const String First = End >= 0 ? String(Tags.GetText(), End) : Tags;
  if (First.IsEmpty() || !First.StartsWith(ServerBuildTagPrefix, SearchCase::IgnoreCase)) return 0;
  return uint32_t(DecimalTextToInt32(First.GetText() + TextLength(ServerBuildTagPrefix)));
}

}  // namespace

GameServerSearchTask::~GameServerSearchTask() {
  // A task dropped before its end still has the SDK's ear: hang up first.
  if (Request != 0 && Servers) Servers->ReleaseRequest(Request);
  // Running queries are cancelled before their listeners are deleted. The retired ones below have
  // already ended or been cancelled, so deleting them is enough.
  RemoveResponses(PendingQueries, 0, PendingQueries.GetCount(), true);
  for (ServerQueryResponse* Response : Retired) delete Response;
}

// Cancels and deletes a range of responses and takes them out of the list. The array holds plain
// owning pointers, so removing an entry without the delete would leak it, and deleting it without
// the removal would leave a dangling pointer.
bool GameServerSearchTask::RemoveResponses(DynArray<ServerQueryResponse*>& Results, int32_t First, int32_t Count,
                                           bool AllowShrink) {
  // Comparing Count with what is left after First avoids adding the two, which could overflow. In
  // a list of 4, First 2 with Count 3 is refused because 3 is more than 2.
  if (First < 0 || Count < 0 || First > Results.GetCount() || Count > Results.GetCount() - First) return false;
  for (int32_t Index = First; Index < First + Count; ++Index) {
    ServerQueryResponse* Response = Results[Index];
    // The SDK hears no more of the query before its listener goes.
    if (Servers && Response->QueryHandle != -1) Servers->CancelServerQuery(Response->QueryHandle);
    delete Response;
  }
  if (Count > 0) Results.RemoveAt(First, Count, AllowShrink);
  return true;
}

bool GameServerSearchTask::RemoveResponseForServer(const PlatformUniqueId& Server) {
  // Returns right after the first match, so the loop does not go on over a list that has just
  // changed.
  for (int32_t Index = 0; Index < PendingQueries.GetCount(); ++Index)
    if (PendingQueries[Index]->ServerId == Server) return RemoveResponses(PendingQueries, Index, 1, true);
  return false;
}

// Takes one server of the list answer and, if it responded and carries this game's build number,
// starts a rules query for it. The record fills the entry's basic fields; the server becomes a
// search result later, in QueryEnded, once its rules have been read.
void GameServerSearchTask::AddServerResult(const SdkServerRecord& Record) {
  if (!Record.Responded) return;
  // Tags are split at commas with empty parts dropped: the first part is
  // the first non-empty one.
  String Tags = RecordText(Record.Tags);
  while (Tags.StartsWith(u",")) Tags = String(Tags.GetText() + 1);
  if (TaggedBuildNumber(Tags) != GetConfiguredOnlineNumber()) return;

  // Owned by PendingQueries from here on, then by Retired, until a delete in this class ends it.
  // It serves as the SDK's listener and so must stay at one place in memory while the query runs.
  auto* Response = new ServerQueryResponse(*this);
  Response->ServerId = PlatformUniqueId(Record.ServerId);
  // Players connect through ConnectionPort, while the rules query below goes to QueryPort; the two
  // may differ.
  SharedRef<InternetAddress> Made = GetSocketService().CreateInternetAddress(Record.Ip, Record.ConnectionPort);
  if (Made.IsValid()) Response->Address = MakeShared<InternetAddress, RefMode::Plain>(*Made);
  OnlineSettingsEntry& Entry = Response->Entry;
  // Keeps the ping within 0 to 9999: -5 becomes 0 and 12000 becomes 9999.
  Entry.ResultMetric = Record.Ping < 0 ? 0 : (Record.Ping > 9999 ? 9999 : Record.Ping);
  if (Record.Name[0] != 0) {
    Entry.OwnerName = RecordText(Record.Name);
  } else {
    Entry.OwnerName = SdkTextToString(FormatServerAddress(Record.Ip, Record.ConnectionPort));
  }
  // The free places, 11 for a server with 16 seats and 5 players. The total goes into CountFirst
  // and the free count into OpenSecond.
  Entry.OpenSecond = Record.MaxPlayers - Record.Players;
  Entry.OpenFirst = 0;
  Entry.Settings.CountFirst = Record.MaxPlayers;
  Entry.Settings.CountSecond = 0;
  Entry.Settings.Flags[9] = Record.Secure != 0 ? 1 : 0;
  Entry.Settings.Settings.SetString(InternedName(ServerDescriptionSettingName), RecordText(Record.Description), 2);
  PendingQueries.Add(Response);
  Response->QueryHandle = Servers ? Servers->QueryServer(Record.Ip, Record.QueryPort, Response) : -1;
  // The SDK took no query, so no answer will come to end it. The response was added last and is
  // taken off the end again, or the search would wait for it.
  if (Response->QueryHandle == -1) {
    PendingQueries.RemoveAt(PendingQueries.GetCount() - 1);
    delete Response;
  }
}

namespace {

// One rules pair of a server's answer, from UTF-8: keys that differ only in
// letter case are one key (the later replaces), and at most
// "online.ServerRulesPerServer" keys are kept.
void AddServerKeyValue(ServerRuleCollector& KeyValues, const char* Key, const char* Value) {
  // The lower bound of 1 lets at least one key through even if the setting is 0 or negative.
  KeyValues.Add(SdkTextToString(Key), SdkTextToString(Value), ServerRulesPerServerSetting.GetAtLeast(1));
}

}  // namespace

void ServerQueryResponse::OnKeyValue(const char* Key, const char* Value) {
  // Any sign of life from a server restarts the quiet time, so the search runs on while answers
  // keep coming.
  Task.Elapsed = 0.0f;
  AddServerKeyValue(KeyValues, Key, Value);
}

void ServerQueryResponse::OnKeyValuesFailed() {
  Task.Elapsed = 0.0f;
  Task.QueryEnded(this, false);
}

// Builds the session settings from the collected rules straight into this response's own Entry.
// That happens before QueryEnded runs, which then copies the finished entry.
void ServerQueryResponse::OnKeyValuesComplete() {
  Task.Elapsed = 0.0f;
  ServerRulesAnswer Answer;
  Answer.AccountId = ServerId.GetValue();
  Answer.HostAddress = Address;
  Answer.Rules = KeyValues.ToPairs();
  Answer.Entry = &Entry;
  Task.QueryEnded(this, BuildSettingsFromKeyValues(Answer));
}

// Both the failed and the completed answer end here. The response leaves PendingQueries, which can
// let the search finish, and an accepted one adds a result.
void GameServerSearchTask::QueryEnded(ServerQueryResponse* Response, bool Accepted) {
  const int32_t Index = PendingQueries.Find(Response);
  // A response that is no longer pending has been retired already. Taking it again would put it
  // into Retired twice and delete it twice.
  if (Index < 0) return;
  if (Accepted && Response->Entry.Info.IsValid()) {
    SessionSearchResult Result;
    Result.Session = Response->Entry;
    Found.Add(std::move(Result));
  }
  PendingQueries.RemoveAt(Index);
  // The SDK is still inside this response's answer: the query has ended
  // and it is not called again, but the object goes only after the call.
  Retired.Add(Response);
}

// Decides whether the search is over and, once it is, shuts down what still runs at the SDK. The
// second part also applies when the task was completed elsewhere, so the list request does not
// outlive the search.
void GameServerSearchTask::ApplyEndRules() {
  if (!IsComplete()) {
    const bool Full = Search.IsValid() && Found.GetCount() >= Search->SearchOption;
    // Three ways to end: enough results, no answer for the quiet limit, or QueryWait set with no
    // query left open. All three count as success, even with nothing found.
    if (Full || Elapsed >= ServerListQuietLimit || (QueryWait && PendingQueries.IsEmpty())) MarkSucceeded();
  }
  if (!IsComplete()) return;
  if (Request != 0 && Servers) {
    Servers->StopRequest(Request, ResultCount);
    Servers->ReleaseRequest(Request);
  }
  // Marks the request as released, so neither a second pass through here nor the destructor
  // releases it again.
  Request = 0;
  // Cancelled responses are retired and not deleted on the spot; the next tick or the destructor
  // frees them.
  for (ServerQueryResponse* Response : PendingQueries) {
    if (Servers && Response->QueryHandle != -1) Servers->CancelServerQuery(Response->QueryHandle);
    Retired.Add(Response);
  }
  PendingQueries.Empty();
}

// Starts the list request on the first tick and checks the end rules on every tick until the task
// is complete. The results arrive between the ticks through the listener methods.
void GameServerSearchTask::TickOnWorker() {
  // Runs before the check for completion, so responses retired at the end of the search are freed
  // too if another tick comes. By now the SDK calls that retired them have returned.
  for (ServerQueryResponse* Response : Retired) delete Response;
  Retired.Empty();
  if (IsComplete()) return;
  bool NoRequest = false;
  if (!Started) {
    Started = true;
    Servers = GetSdkInterface<SdkServerListInterface>(SdkContext6);
    auto* Service = static_cast<OnlinePlatformService*>(Owner);
    const uint32_t Application = Service ? Service->ApplicationId.load() : 0;
    if (Servers && Search.IsValid()) {
      if (Search->IsLanQuery) {
        Request = Servers->RequestLanList(Application, this);
      } else {
        DynArray<SdkKeyValue> Filters;
        BuildServerListFilterPairs(*Search, Filters);
        Request = Servers->RequestInternetList(Application, Filters.GetData(), Filters.GetCount(), this);
      }
    }
    NoRequest = Request == 0;
  }
  // Adds a fixed step per tick, not measured time. As answers set Elapsed back to 0, it stands for
  // the time since the last one.
  Elapsed += ServerListStepSeconds;
  ApplyEndRules();
  // Without a request no answer can come, so the task fails now and does not wait for the quiet
  // limit.
  if (!IsComplete() && NoRequest) Complete(false);
}

void GameServerSearchTask::FinishOnMainThread() {
  PlatformSessionService* Sessions = SessionServiceOf(Owner);
  if (!Search.IsValid()) return;
  // State 1 is a search still in progress. If something else has changed the state meanwhile, for
  // example by ending the search, the found servers are dropped and that state is kept.
  if (WasSuccessful() && Search->SearchState == 1) {
    for (SessionSearchResult& Result : Found) {
      if (Search->Results.GetCount() >= Search->SearchOption) break;
      Search->Results.Add(std::move(Result));
    }
    if (Search->Results.GetCount() > 0) Search->FinishResults();
  }
  Found.Empty();
  if (Search->SearchState == 1) Search->SearchState = WasSuccessful() ? 2 : 3;
  if (Sessions && Sessions->CurrentSearch.Get() == Search.Get()) Sessions->CurrentSearch.Reset();
}

// Goes to the callables given to this task, not to the session service's event as the lobby search
// does.
void GameServerSearchTask::NotifyListeners() { Callables.Broadcast(WasSuccessful()); }

// ---- A friend's game server

FriendServerQueryTask::FriendServerQueryTask(OnlinePlatformService* Owner, const SessionSearchRef& Search,
                                             int32_t LocalUser, const FriendSessionReceivers& Found)
    : OnlineRequestTask(Owner), Search(Search), LocalUser(LocalUser) {
  CopyCallables(Receivers, Found);
}

FriendServerQueryTask::~FriendServerQueryTask() {
  // A task dropped while its query runs leaves the SDK no listener.
  if (QueryHandle != -1 && !Answered && Servers) Servers->CancelServerQuery(QueryHandle);
}

// The first tick reads the friend's server address from the search and starts one rules query to
// it. Later ticks wait for Answered, which the listener methods set, or for the time-out.
void FriendServerQueryTask::TickOnWorker() {
  if (IsComplete()) return;
  if (!Started) {
    Started = true;
    Servers = GetSdkInterface<SdkServerListInterface>(SdkContext6);
    String Text;
    uint32_t Ip = 0;
    // Preset so that an address text without a port of its own can still be queried. The range
    // check below guards the later cast to 16 bits, where 70000 would silently turn into 4464.
    int32_t Port = DefaultQueryPort;
    if (!Servers || !Search.IsValid() ||
        !Search->QuerySettings.GetString(InternedName(FriendServerAddressName), Text) ||
        !ParseAddressText(Text, Ip, Port) || Ip == 0 || Port <= 0 || Port > 0xFFFF) {
      Complete(false);
      return;
    }
    Address = MakeShared<InternetAddress, RefMode::Plain>(Ip, Port);
    QueryHandle = Servers->QueryServer(Ip, uint16_t(Port), this);
    if (QueryHandle == -1) Complete(false);
    return;
  }
  if (Answered) {
    // Forgets the handle, so that the destructor does not cancel a query that has ended. An answer
    // whose rules gave no usable session leaves Found empty and fails the task.
    QueryHandle = -1;
    Complete(!Found.IsEmpty());
  } else if (ApplyTimeout()) {
    // Cancels the query as the task gives up, so the SDK does not call a listener that may soon be
    // gone.
    Servers->CancelServerQuery(QueryHandle);
    QueryHandle = -1;
  }
}

void FriendServerQueryTask::OnKeyValue(const char* Key, const char* Value) {
  // Pairs that come after the end of the answer are ignored, since the rules have been evaluated
  // by then.
  if (!Answered) AddServerKeyValue(KeyValues, Key, Value);
}

// Found stays empty here, and that is what makes the next tick complete the task as failed.
void FriendServerQueryTask::OnKeyValuesFailed() { Answered = true; }

// Builds the one possible result from the collected rules. The answer's entry points at the local
// Result, so the session is written there and then moved into Found.
void FriendServerQueryTask::OnKeyValuesComplete() {
  // A second end report would otherwise add the same server again.
  if (Answered) return;
  SessionSearchResult Result;
  ServerRulesAnswer Answer;
  Answer.HostAddress = Address;
  Answer.Rules = KeyValues.ToPairs();
  Answer.Entry = &Result.Session;
  if (ReadSessionFromServerRules(Answer) && Result.Session.Info.IsValid()) Found.Add(std::move(Result));
  // Published after the result: the step that sees the answer reads it.
  Answered = true;
}

// Moves the result into the search, within the search's limit, before the state changes to 2 or 3.
// NotifyListeners then hands the search's results to the friend-session receivers.
void FriendServerQueryTask::FinishOnMainThread() {
  if (!Search.IsValid()) return;
  if (WasSuccessful())
    for (SessionSearchResult& Result : Found)
      if (Search->Results.GetCount() < Search->SearchOption) Search->Results.Add(std::move(Result));
  Found.Empty();
  Search->SearchState = WasSuccessful() ? 2 : 3;
  PlatformSessionService* Sessions = SessionServiceOf(Owner);
  if (Sessions && Sessions->CurrentSearch.Get() == Search.Get()) Sessions->CurrentSearch.Reset();
}

void FriendServerQueryTask::NotifyListeners() { ReportFriendSession(Receivers, LocalUser, WasSuccessful(), Search); }

// ---- Descriptions: the task's kind, what it works on and whether it
// succeeded.

namespace {

String DescribeSessionTask(const char16_t* Kind, const InternedName& Session, bool Succeeded) {
  String Text;
  // The temporary text made by ToString lives until the whole call has ended, so the pointer from
  // GetText stays good while it is formatted. The flag is cast to int to match %d.
  return FormatString(Text, u"%s session %s succeeded %d", Kind, Session.ToString().GetText(), int(Succeeded));
}

}  // namespace

String CreateLobbyTask::GetDescription() const {
  String Code, Text;
  // Code is filled before the format call, because its text pointer has to be good during that
  // call.
  SdkResultCodeText(Code, ResultCode);
  return FormatString(Text, u"CreateLobbyTask session %s lobby %s result %s succeeded %d",
                      SessionName.ToString().GetText(), PlatformIdDescription(PlatformUniqueId(LobbyId)),
                      Code.GetText(), int(WasSuccessful()));
}

String JoinLobbyTask::GetDescription() const {
  String Text;
  return FormatString(Text, u"JoinLobbyTask session %s lobby %s succeeded %d", SessionName.ToString().GetText(),
                      PlatformIdDescription(LobbyId), int(WasSuccessful()));
}

String CreateServerSessionTask::GetDescription() const {
  String Text;
  return FormatString(Text, u"CreateServerSessionTask session %s dedicated %d succeeded %d",
                      SessionName.ToString().GetText(), int(Dedicated), int(WasSuccessful()));
}

String StopServerSessionTask::GetDescription() const {
  return DescribeSessionTask(u"StopServerSessionTask", SessionName, WasSuccessful());
}

String UpdateLobbyTask::GetDescription() const {
  return DescribeSessionTask(u"UpdateLobbyTask", SessionName, WasSuccessful());
}

String UpdateServerSessionTask::GetDescription() const {
  String Text;
  return FormatString(Text, u"UpdateServerSessionTask session %s refresh %d succeeded %d",
                      SessionName.ToString().GetText(), int(Refresh), int(WasSuccessful()));
}

String EndSessionTask::GetDescription() const {
  return DescribeSessionTask(u"EndSessionTask", SessionName, WasSuccessful());
}

String DestroySessionTask::GetDescription() const {
  return DescribeSessionTask(u"DestroySessionTask", SessionName, WasSuccessful());
}

String LeaveLobbyTask::GetDescription() const {
  String Text;
  return FormatString(Text, u"LeaveLobbyTask session %s lobby %s succeeded %d", SessionName.ToString().GetText(),
                      PlatformIdDescription(LobbyId), int(WasSuccessful()));
}

String FriendLobbyJoinTask::GetDescription() const {
  String Text;
  // State is the search's own step number, which begins at 2 for this task.
  return FormatString(Text, u"FriendLobbyJoinTask user %d state %d succeeded %d", LocalUser, State,
                      int(WasSuccessful()));
}

String FriendServerQueryTask::GetDescription() const {
  String Text;
  return FormatString(Text, u"FriendServerQueryTask user %d query %d succeeded %d", LocalUser, QueryHandle,
                      int(WasSuccessful()));
}

String LobbySearchTask::GetDescription() const {
  String Text;
  return FormatString(Text, u"LobbySearchTask state %d succeeded %d", State, int(WasSuccessful()));
}

String GameServerSearchTask::GetDescription() const {
  String Text;
  return FormatString(Text, u"GameServerSearchTask results %d succeeded %d", ResultCount, int(WasSuccessful()));
}

