#include "online/platform/session_tasks.h"

#include "online/platform/platform_service.h"
#include "online/platform/sdk_interfaces.h"
#include "online/platform/session_service.h"
#include "online/platform/session_texts.h"
#include "host/text/text.h"

PlatformSessionService* SessionServiceOf(void* Owner) {
  auto* Service = static_cast<OnlinePlatformService*>(Owner);
  if (!Service) return nullptr;
  return dynamic_cast<PlatformSessionService*>(Service->GetSessionState().Get());
}

namespace {

// Polls the call of Task until it is answered; true once Out holds the
// answer. A missing interface or a failed call fails the task.
template <typename Record>
bool PollCall(OnlineRequestTask& Task, int32_t CallbackId, Record& Out) {
  auto* Utilities = GetSdkInterface<SdkUtilitiesInterface>(SdkContext3);
  if (!Utilities || Task.CallHandle == 0) {
    Task.Complete(false);
    return false;
  }
  bool Failed = false;
  if (!Utilities->IsCallComplete(Task.CallHandle, Failed)) {
    Task.ApplyTimeout();
    return false;
  }
  if (Failed || !Utilities->GetCallResult(Task.CallHandle, &Out, int32_t(sizeof(Out)), CallbackId, Failed) ||
      Failed) {
    Task.Complete(false);
    return false;
  }
  return true;
}

void AddJoinedLobbyId(PlatformSessionState& State, const PlatformUniqueId& Lobby) {
  State.LobbyListLock.Lock();
  if (State.JoinedLobbies.Find(Lobby) < 0) State.JoinedLobbies.Add(Lobby);
  State.LobbyListLock.Unlock();
}

}  // namespace

// ---- Lobby creation

CreateLobbyTask::CreateLobbyTask(OnlinePlatformService* Owner, const InternedName& SessionName,
                                 int32_t LobbyVisibility, int32_t MemberLimit)
    : OnlineRequestTask(Owner), SessionName(SessionName), LobbyVisibility(LobbyVisibility), MemberLimit(MemberLimit) {}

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
  uint64_t Own = 0;
  if (auto* Users = GetSdkInterface<SdkUserInterface>(SdkContext1)) Users->GetOwnId(Own);
  Info->PeerAddress = MakeShared<SessionPeerAddress, RefMode::Plain>(
      SessionPeerAddress{PlatformUniqueId(Own), int32_t(Sessions->Service.GamePort)});
  Session->Info = Info;
  Session->SessionState = SessionStateCreated;

  bool Written = true;
  auto* Lobbies = GetSdkInterface<SdkLobbyInterface>(SdkContext5);
  if (!Lobbies) Written = false;
  const StringPairMap Pairs = SettingsKeyValueTexts(*Session);
  for (const auto& Pair : Pairs) {
    if (!Written) break;
    Utf8ConversionBuffer Key(Pair.Key.GetText());
    Utf8ConversionBuffer Value(Pair.Value.GetText());
    Written = Lobbies->SetLobbyData(LobbyId, Key.GetData() ? Key.GetData() : "", Value.GetData() ? Value.GetData() : "");
  }
  if (Written) {
    AddJoinedLobbyId(*Sessions, PlatformUniqueId(LobbyId));
    return;
  }
  Complete(false);
  if (Lobbies) Lobbies->LeaveLobby(LobbyId);
  Sessions->RemoveNamedSession(SessionName);
}

void CreateLobbyTask::NotifyListeners() {
  if (PlatformSessionService* Sessions = SessionServiceOf(Owner))
    Sessions->CreateSessionComplete.TriggerEvent(SessionName, WasSuccessful());
}

// ---- Lobby join

JoinLobbyTask::JoinLobbyTask(OnlinePlatformService* Owner, const InternedName& SessionName,
                             const PlatformUniqueId& LobbyId)
    : OnlineRequestTask(Owner), SessionName(SessionName), LobbyId(LobbyId) {}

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
}

void JoinLobbyTask::NotifyListeners() {
  // The join answer's codes: 0 joined, 5 failed.
  if (PlatformSessionService* Sessions = SessionServiceOf(Owner))
    Sessions->JoinSessionComplete.TriggerEvent(SessionName, WasSuccessful() ? 0 : 5);
}

// ---- Lobby leave

void LeaveLobbyTask::TickOnWorker() {
  if (IsComplete()) return;
  auto* Lobbies = GetSdkInterface<SdkLobbyInterface>(SdkContext5);
  if (Lobbies) Lobbies->LeaveLobby(LobbyId.GetValue());
  if (auto* Service = static_cast<OnlinePlatformService*>(Owner)) {
    const PlatformSessionStateRef State = Service->GetSessionState();
    if (State.IsValid()) {
      State->LobbyListLock.Lock();
      const int32_t Index = State->JoinedLobbies.Find(LobbyId);
      if (Index >= 0) State->JoinedLobbies.RemoveAtSwap(Index);
      State->LobbyListLock.Unlock();
    }
  }
  Complete(Lobbies != nullptr);
}

// ---- Game server

CreateServerSessionTask::CreateServerSessionTask(OnlinePlatformService* Owner, const InternedName& SessionName)
    : OnlineRequestTask(Owner), SessionName(SessionName) {}

void CreateServerSessionTask::TickOnWorker() {
  if (IsComplete()) return;
  auto* Server = GetSdkInterface<SdkGameServerInterface>(SdkContext12);
  if (!Server) {
    Complete(false);
    return;
  }
  if (!Started) {
    Started = true;
    if (!Server->IsLoggedOn()) Server->LogOnAnonymous();
  }
  if (Server->IsLoggedOn()) {
    MarkSucceeded();
    return;
  }
  ApplyTimeout();
}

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
  SharedRef<InternetAddress> Local = GetSocketService().GetLocalHostAddress();
  if (Local.IsValid()) {
    Info->HostAddress = MakeShared<InternetAddress, RefMode::Plain>(*Local);
    Info->HostAddress->SetPort(int32_t(Sessions->Service.GamePort));
  }
  Info->ConnectionKind = 1;
  if (!Session->OwnerId.IsValid()) {
    Session->OwnerId = Sessions->GameServerId;
    Session->OwnerName = GetCommandLineNickname();
    if (Session->OwnerName.IsEmpty()) Session->OwnerName = PlatformUniqueIdObject(PlatformUniqueId(ServerId)).ToString();
  }
  Session->Info = Info;
  if (Server) Session->Settings.Flags[9] = Server->IsSecure() ? 1 : 0;
  Session->SessionState = SessionStateCreated;
}

void CreateServerSessionTask::NotifyListeners() {
  if (PlatformSessionService* Sessions = SessionServiceOf(Owner))
    Sessions->CreateSessionComplete.TriggerEvent(SessionName, WasSuccessful());
}

StopServerSessionTask::StopServerSessionTask(OnlinePlatformService* Owner, const InternedName& SessionName)
    : OnlineRequestTask(Owner), SessionName(SessionName) {}

void StopServerSessionTask::TickOnWorker() {
  if (IsComplete()) return;
  auto* Server = GetSdkInterface<SdkGameServerInterface>(SdkContext12);
  if (!Server) {
    Complete(false);
    return;
  }
  if (!Started) {
    Started = true;
    Server->LogOff();
  }
  if (!Server->IsLoggedOn()) {
    MarkSucceeded();
    return;
  }
  ApplyTimeout();
}

// ---- End and destroy

EndSessionTask::EndSessionTask(OnlinePlatformService* Owner, const InternedName& SessionName)
    : OnlineRequestTask(Owner), SessionName(SessionName) {}

void EndSessionTask::FinishOnMainThread() {
  PlatformSessionService* Sessions = SessionServiceOf(Owner);
  if (!Sessions) return;
  if (NamedSession* Session = Sessions->FindNamedSession(SessionName)) Session->SessionState = SessionStateEnded;
}

void EndSessionTask::NotifyListeners() {
  if (PlatformSessionService* Sessions = SessionServiceOf(Owner))
    Sessions->EndSessionComplete.TriggerEvent(SessionName, WasSuccessful());
}

DestroySessionTask::DestroySessionTask(OnlinePlatformService* Owner, const InternedName& SessionName,
                                       const OnlineNameCompletion& Completion)
    : OnlineRequestTask(Owner), SessionName(SessionName), Completion(Completion) {}

void DestroySessionTask::FinishOnMainThread() {
  PlatformSessionService* Sessions = SessionServiceOf(Owner);
  if (Sessions && Sessions->FindNamedSession(SessionName)) Sessions->RemoveNamedSession(SessionName);
}

void DestroySessionTask::NotifyListeners() {
  Completion.ExecuteIfBound(SessionName, WasSuccessful());
  if (PlatformSessionService* Sessions = SessionServiceOf(Owner))
    Sessions->DestroySessionComplete.TriggerEvent(SessionName, WasSuccessful());
}
