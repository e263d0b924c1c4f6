/*
 * Keeps the list of named sessions and takes each from creation to destruction over one of three
 * carriers: a LAN beacon, an SDK lobby or a game server. A request either settles at once and
 * triggers its completion event, or queues a task on the service's runner and leaves the outcome
 * to it. SessionsLock guards the list, but the find methods return pointers that are used after
 * the lock is released, so a session is looked up again by name once the list may have changed.
 * One search at a time is held in CurrentSearch, shared by the session searches and the friend
 * look-ups. SDK events arrive in HandleSdkEvent, and the named-entry methods at the end adapt the
 * same operations to a general interface.
 */
#include "online/platform/session_service.h"

#include "online/base/online_interfaces.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/startup/config.h"
#include "host/startup/exit_request.h"
#include "host/net/sockets.h"
#include "host/text/text.h"
#include "online/base/online_config.h"
#include "online/base/online_task_runner.h"
#include "online/platform/platform_events.h"
#include "host/net/named_services.h"
#include "online/platform/sdk_codes.h"
#include "online/platform/platform_helper.h"
#include "online/platform/platform_runner.h"
#include "online/platform/platform_texts.h"
#include "online/platform/sdk_interfaces.h"
#include "online/platform/session_tasks.h"
#include "online/platform/session_texts.h"
#include "online/platform/session_wire.h"
#include "platform/system_random.h"

// The text of JoinByTextSwitch is a prefix of this one, so looking for +connect also hits
// +connect_lobby. ApplyCommandLineJoin therefore has to test this switch first.
const char16_t* const JoinByIdSwitch = u"+connect_lobby";
const char16_t* const JoinByTextSwitch = u"+connect";
// The trailing space belongs to the prefix: an address is appended directly after it, and
// ReadConnectTextAddress starts reading directly after it.
const char16_t* const JoinTextPrefix = u"connect ";
const char* const InviteOverlayPage = "LobbyInvite";

namespace {

// The flags as this code uses them: 2 selects the LAN path, 6 a lobby, and neither a game server;
// 0 opens the beacon for hosting, 1 keeps a running session open to newcomers, 3 keeps the host
// from using up a seat, and 7 publishes the join text. The index is not checked.
bool HasFlag(const NamedSession& Session, int32_t Flag) { return Session.Settings.Flags[Flag] != 0; }

}  // namespace

OnlineInterfaceBase* MakeSessionService(OnlinePlatformService& Service) {
  return new (std::nothrow) PlatformSessionService(Service);
}

PlatformSessionService::PlatformSessionService(OnlinePlatformService& Owner) : Service(Owner) {}

// The beacon goes first because its handlers capture this object and read the sessions and the
// current search, which must still exist while it can call them.
PlatformSessionService::~PlatformSessionService() {
  if (Beacon) {
    Beacon->Reset();
    delete Beacon;
  }
  Beacon = nullptr;
  // A second pointer to the beacon just deleted, so it is cleared and not deleted again.
  LanBeacon = nullptr;
  CurrentSearch.Reset();
  std::lock_guard<CriticalSection> Guard(SessionsLock);
  NamedSessions.Empty();
}

// ---- Named sessions

NamedSession* PlatformSessionService::AddNamedSessionFromEntry(const InternedName& Name,
                                                               const OnlineSettingsEntry& Entry) {
  // Names are not compared here; CreateSession and JoinSession look for a duplicate first. The
  // result points into the array, so adding or removing a session can make it stale.
  std::lock_guard<CriticalSection> Guard(SessionsLock);
  return &NamedSessions.Emplace(Name, Entry);
}

NamedSession* PlatformSessionService::AddNamedSessionFromSettings(const InternedName& Name,
                                                                  const OnlineSettingsRecord& Settings) {
  // The entry carries settings alone; CreateSession fills in state, seats and owner afterwards.
  // The copy is made before the lock is taken, which keeps the locked part down to the list
  // change.
  OnlineSettingsEntry Entry;
  Entry.Settings = Settings;
  std::lock_guard<CriticalSection> Guard(SessionsLock);
  return &NamedSessions.Emplace(Name, Entry);
}

NamedSession* PlatformSessionService::FindNamedSession(const InternedName& Name) {
  // The lock covers the search and not the use of the result, which holds until the list next
  // changes. The callers here do not hold SessionsLock themselves when they call. An unknown name
  // gives null.
  std::lock_guard<CriticalSection> Guard(SessionsLock);
  for (NamedSession& Session : NamedSessions)
    if (Session.SessionName == Name) return &Session;
  return nullptr;
}

void PlatformSessionService::RemoveNamedSession(const InternedName& Name) {
  // An unknown name changes nothing. The method returns right after the removal, so the shifted
  // indexes do not matter, but pointers into the list from before the call must not be used again.
  std::lock_guard<CriticalSection> Guard(SessionsLock);
  for (int32_t Index = 0; Index < NamedSessions.GetCount(); ++Index) {
    if (NamedSessions[Index].SessionName == Name) {
      NamedSessions.RemoveAt(Index);
      return;
    }
  }
}

int32_t PlatformSessionService::GetNamedSessionState(const InternedName& Name) {
  const NamedSession* Session = FindNamedSession(Name);
  // An unknown name reads the same as a session whose state was not set yet.
  return Session ? Session->SessionState : SessionStateNone;
}

int32_t PlatformSessionService::GetNamedSessionCount() const {
  std::lock_guard<CriticalSection> Guard(SessionsLock);
  return NamedSessions.GetCount();
}

NamedSession* PlatformSessionService::FindFirstSessionOfKind2() {
  // CreateSession uses this to allow one hosted server at a time. A session counts once it has an
  // Info object whose kind says hosted server.
  std::lock_guard<CriticalSection> Guard(SessionsLock);
  for (NamedSession& Session : NamedSessions)
    if (Session.Info.IsValid() && Session.Info->SessionKind == SessionKindHostedServer) return &Session;
  return nullptr;
}

NamedSession* PlatformSessionService::FindSessionById(const PlatformUniqueId& Id) {
  // A joined game server keeps an id in SessionId too, so the kind is compared as well; otherwise
  // a server's id could be taken for a lobby's.
  std::lock_guard<CriticalSection> Guard(SessionsLock);
  for (NamedSession& Session : NamedSessions)
    if (Session.Info.IsValid() && Session.Info->SessionKind == SessionKindLobby && Session.Info->SessionId == Id)
      return &Session;
  return nullptr;
}

bool PlatformSessionService::HasSessionWithFlag6() {
  // Asks the settings and not Info, so a lobby session counts from the moment it is added, before
  // any lobby id is known.
  std::lock_guard<CriticalSection> Guard(SessionsLock);
  for (const NamedSession& Session : NamedSessions)
    if (HasFlag(Session, 6)) return true;
  return false;
}

// ---- Hosting on the local network

OnlineLinkObject& PlatformSessionService::GetBeacon() {
  // Made on first use and deleted only in the destructor; everything in between closes it with
  // Reset, so the returned reference stays good. Hosting and LAN searching share this one link.
  if (!Beacon) {
    Beacon = new OnlineLinkObject();
    LanBeacon = Beacon;
  }
  return *Beacon;
}

bool PlatformSessionService::OpenBeaconAsHost() {
  OnlineLinkObject& Link = GetBeacon();
  // Already hosting is left alone, so a second LAN session joins the beacon that is open and does
  // not interrupt it.
  if (Link.GetState() == BeaconState::Host) return true;
  // The link may be open as a client for a search, and that use is closed before it is opened for
  // hosting.
  Link.Reset();
  return Link.Open(OnlineLinkObject::QueryHandler::CreateLambda(
      [this](const uint8_t*, int32_t, uint64_t Nonce, const InternetAddress&) { AnswerLanQuery(Nonce); }));
}

int32_t PlatformSessionService::PrepareHostedSession(int32_t Ignored, NamedSession& Session) {
  (void)Ignored;
  // Gives the session a new Info and then, if flag 0 is set, opens the beacon. The result is 0 or
  // -1 and not Pending, so the callers can settle their request at once.
  auto Info = MakeShared<PlatformSessionInfo, RefMode::Plain>();
  Info->InitHost();
  // CreateSession leaves OwnerId null when the SDK's user interface is absent. A fixed id, 1
  // shifted left by 56, is used then, so that the session has an owner.
  if (!Session.OwnerId.IsValid())
    Session.OwnerId = MakeShared<PlatformUniqueId, RefMode::Plain>(uint64_t(1) << 56);
  Session.Info = Info;
  if (!HasFlag(Session, 0)) return 0;
  return OpenBeaconAsHost() ? 0 : -1;
}

void PlatformSessionService::AnswerLanQuery(uint64_t Nonce) {
  if (!Beacon) return;
  // Held until the last answer is sent, so no session can be removed or moved while its record is
  // being written.
  std::lock_guard<CriticalSection> Guard(SessionsLock);
  // Each session that passes the three tests below gets a packet of its own, with the asker's
  // nonce in its header. A host with two matching sessions sends two answers.
  for (const NamedSession& Session : NamedSessions) {
    if (!HasFlag(Session, 2)) continue;
    // Flag 1 matters once the session runs; before that it answers with or without the flag.
    if (Session.SessionState == SessionStateRunning && !HasFlag(Session, 1)) continue;
    if (Session.Settings.CountFirst < 1) continue;
    // Made anew for each session, so nothing of the previous record is left in the packet.
    uint8_t Buffer[BeaconPacketBytes] = {};
    PacketWriter Writer(Buffer, BeaconPacketBytes);
    Beacon->WriteHeader(Writer, Nonce);
    // A record that does not fit the packet is left out, and the next session still gets its turn.
    if (!WriteLanResultRecord(Writer, Session) || Writer.HasError()) continue;
    // The length is what was written and not the size of the buffer.
    Beacon->Send(Buffer, Writer.GetPosition());
  }
}

// ---- Requests

void PlatformSessionService::QueueTask(OnlineAsyncTask* Task) {
  // Callers pass the result of a non-throwing new straight in, so null is accepted and ignored.
  if (!Task) return;
  // Ownership of the task passes to this method: the runner takes it over, or, where there is no
  // runner, it is deleted without having run.
  if (Service.TaskRunner)
    Service.TaskRunner->AddToFirstQueue(Task);
  else
    delete Task;
}

// The session is added first and then takes one of three ways: hosted on the LAN at once, or
// handed to a lobby task or a game server task. True means created or under way. The event is
// triggered here for settled outcomes, not for queued ones.
bool PlatformSessionService::CreateSession(int32_t HostingUser, const InternedName& Name,
                                           const OnlineSettingsRecord& Settings) {
  // A name in use fails at once and leaves the existing session as it was.
  if (FindNamedSession(Name)) {
    CreateSessionComplete.TriggerEvent(Name, false);
    return false;
  }
  NamedSession* Session = AddNamedSessionFromSettings(Name, Settings);
  Session->SessionState = SessionStateCreating;
  // The counts cross over: OpenFirst starts from CountSecond, and OpenSecond below from
  // CountFirst.
  Session->OpenFirst = Settings.CountSecond;
  Session->HostingUserIndex = HostingUser;
  // With flag 3 every seat of CountFirst stays open; without it the host takes one. A CountFirst
  // of 8 gives 8 or 7.
  Session->OpenSecond = Settings.Flags[3] ? Settings.CountFirst : Settings.CountFirst - 1;

  if (auto* Users = GetSdkInterface<SdkUserInterface>(SdkContext1)) {
    uint64_t Own = 0;
    Users->GetOwnId(Own);
    Session->OwnerId = MakeShared<PlatformUniqueId, RefMode::Plain>(Own);
  }
  if (auto* Social = GetSdkInterface<SdkSocialInterface>(SdkContext2)) {
    // A display text: UTF-8 from the SDK.
    const char* Own = Social->GetOwnName();
    // A null or empty name from the SDK leaves OwnerName as it was.
    if (Own && *Own) Session->OwnerName = SdkTextToString(Own);
  } else {
    Session->OwnerName = GetCommandLineNickname();
  }
  // Replaces whatever number the caller's settings carried, in the session's own copy; Settings
  // itself is not changed.
  Session->Settings.BuildNumber = int32_t(GetConfiguredOnlineNumber());

  int32_t Status = 0;
  // Tested before flag 6, so a session with both flags is hosted on the LAN.
  if (Settings.Flags[2]) {
    Status = PrepareHostedSession(HostingUser, *Session);
  } else if (HasFlag(*Session, 6)) {
    const int32_t Visibility = LobbyTypeFromSettings(Session->Settings);
    // The lobby's limit covers both kinds of seat: a CountFirst of 6 and a CountSecond of 2 make
    // room for 8 members.
    const int32_t Limit = Session->Settings.CountFirst + Session->Settings.CountSecond;
    QueueTask(new (std::nothrow) CreateLobbyTask(&Service, Name, Visibility, Limit));
    // The session stays in SessionStateCreating, and no event is triggered here.
    return true;
  } else if (FindFirstSessionOfKind2() || !Service.ServerSdkUp) {
    // A hosted server session exists already or the server SDK is not up; -1 has the new session
    // removed again below.
    Status = -1;
  } else {
    // Cleared before the task is queued, so a ready report left from an earlier server does not
    // count for this one. Event 115 sets it again.
    GameServerReady = 0;
    QueueTask(new (std::nothrow) CreateServerSessionTask(&Service, Name, Session->Settings.Flags[3] != 0));
    Status = Pending;
  }
  if (Status == Pending) return true;
  // The session may have moved while the request ran: find it again.
  if (NamedSession* Again = FindNamedSession(Name)) {
    Again->SessionState = SessionStateCreated;
    if (Status == 0) RefreshAfterSessionChange(*Again);
  }
  // The session is gone before the event is triggered, so a receiver may create one with the same
  // name from its handler.
  if (Status != 0) RemoveNamedSession(Name);
  CreateSessionComplete.TriggerEvent(Name, Status == 0);
  return Status == 0;
}

bool PlatformSessionService::StartSession(const InternedName& Name) {
  // A session can start when it was created or has ended, so one session can be played several
  // times. In another state, or under an unknown name, nothing changes and the event reports
  // false.
  NamedSession* Session = FindNamedSession(Name);
  bool Started = false;
  if (Session && (Session->SessionState == SessionStateCreated || Session->SessionState == SessionStateEnded)) {
    // Outside the LAN the registered players are reported to the SDK as people played with; a LAN
    // session deals with its beacon instead.
    if (!HasFlag(*Session, 2)) {
      if (auto* Social = GetSdkInterface<SdkSocialInterface>(SdkContext2))
        for (const PlatformIdRef& Player : Session->RegisteredPlayers)
          if (Player.IsValid()) Social->NotePlayedWith(Player->GetValue());
    } else if (!HasFlag(*Session, 1) && Beacon) {
      // A LAN session without flag 1 stops answering once it runs.
      Beacon->Reset();
    }
    // Nothing here has to be waited for, so the state goes straight to running and skips
    // SessionStateStarting.
    Session->SessionState = SessionStateRunning;
    Started = true;
  }
  StartSessionComplete.TriggerEvent(Name, Started);
  return Started;
}

String PlatformSessionService::SessionPresenceText(const InternedName& Name) {
  // The result is the join prefix with the host's address behind it, in the form
  // ReadConnectTextAddress takes apart. It is empty for an unknown name, a missing address, and
  // LAN or lobby sessions, so callers can test it with IsEmpty.
  const NamedSession* Session = FindNamedSession(Name);
  if (!Session || !Session->Info.IsValid() || !Session->Info->HostAddress.IsValid() ||
      (Session->Info->SessionKind != SessionKindHostedServer && Session->Info->SessionKind != SessionKindFoundServer))
    return String();
  String Out(JoinTextPrefix);
  Out.Append(Session->Info->HostAddress->ToString(true));
  return Out;
}

bool PlatformSessionService::ShowInviteOverlay(const InternedName& Name) {
  // A lobby opens the invite window for that lobby, a game server just the general invite page.
  // True says that the session has its Info, not that a window opened: a LAN session or a missing
  // social interface shows nothing and still gives true.
  const NamedSession* Session = FindNamedSession(Name);
  if (!Session || !Session->Info.IsValid()) return false;
  auto* Social = GetSdkInterface<SdkSocialInterface>(SdkContext2);
  const PlatformSessionInfo& Info = *Session->Info;
  if (Social && Info.SessionKind == SessionKindLobby && Info.SessionId.IsValid())
    Social->ShowInviteOverlay(Info.SessionId.GetValue());
  else if (Social && (Info.SessionKind == SessionKindHostedServer || Info.SessionKind == SessionKindFoundServer))
    Social->ShowOverlayPage(InviteOverlayPage);
  return true;
}

bool PlatformSessionService::InviteToSession(const InternedName& Name, const PlatformIdArray& Players) {
  // True when the SDK accepted at least one invitation: one success among three players is enough.
  // Null references in the list are skipped.
  const NamedSession* Session = FindNamedSession(Name);
  if (!Session || !Session->Info.IsValid()) return false;
  const PlatformSessionInfo& Info = *Session->Info;
  bool Any = false;
  if (Info.SessionKind == SessionKindLobby && Info.SessionId.IsValid()) {
    auto* Lobbies = GetSdkInterface<SdkLobbyInterface>(SdkContext5);
    for (const PlatformIdRef& Player : Players)
      if (Lobbies && Player.IsValid() && Lobbies->InviteToLobby(Info.SessionId.GetValue(), Player->GetValue()))
        Any = true;
  } else if (Info.SessionKind == SessionKindHostedServer || Info.SessionKind == SessionKindFoundServer) {
    auto* Social = GetSdkInterface<SdkSocialInterface>(SdkContext2);
    // Built once, since it is the same for each player. The converted buffer must live through the
    // loop, because the SDK is given a pointer into it.
    const String Presence = SessionPresenceText(Name);
    Utf8ConversionBuffer Text(Presence.GetText());
    for (const PlatformIdRef& Player : Players)
      if (Social && Player.IsValid() && Social->InviteUser(Player->GetValue(), Text.GetData() ? Text.GetData() : ""))
        Any = true;
  }
  return Any;
}

bool PlatformSessionService::EndSession(const InternedName& Name) {
  NamedSession* Session = FindNamedSession(Name);
  if (!Session) {
    EndSessionComplete.TriggerEvent(Name, false);
    return false;
  }
  if (Session->SessionState != SessionStateRunning) {
    // The call fails, yet the state becomes ended, which is one of the two states StartSession
    // accepts.
    Session->SessionState = SessionStateEnded;
    EndSessionComplete.TriggerEvent(Name, false);
    return false;
  }
  int32_t Status = 0;
  // StartSession closes the beacon of a LAN session without flag 1. The second branch opens it
  // again if flag 0 asks for hosting; other LAN sessions finish with status 0.
  if (!HasFlag(*Session, 2)) {
    Status = SendEndSession(*Session);
  } else if (HasFlag(*Session, 0) && Beacon && Beacon->GetState() == BeaconState::Closed && Service.IsSdkUp()) {
    // Hosting is taken up again (while the service's SDK is up, the test
    // the ticket service's session end also asks).
    Status = PrepareHostedSession(Session->HostingUserIndex, *Session);
  }
  // SendEndSession has set the state to ending and queued the task, so neither the state nor the
  // event is touched here.
  if (Status == Pending) return true;
  Session->SessionState = SessionStateEnded;
  EndSessionComplete.TriggerEvent(Name, Status == 0);
  return Status == 0;
}

int32_t PlatformSessionService::SendEndSession(NamedSession& Session) {
  // Held keeps the interface alive while the cast pointer is in use. When it is missing or of
  // another type, the cast gives null and the request for the value is skipped.
  const OnlineInterfaceRef Held = Service.GetInterfaceByNumber(OnlineInterfaceNumbers::Value);
  if (auto* Values = dynamic_cast<OnlineValueInterface*>(Held.Get())) {
    const uint64_t Word = Session.SessionName.ToWord();
    Values->RequestValue(&Word);
  }
  // Once the state is no longer running, a second EndSession does not queue another end task.
  Session.SessionState = SessionStateEnding;
  QueueTask(new (std::nothrow) EndSessionTask(&Service, Session.SessionName));
  return Pending;
}

void PlatformSessionService::RefreshAfterSessionChange(const NamedSession&) {
  // Without local users there is no voice to switch on. Otherwise all four local slots are
  // enabled, whichever of them hosts the session.
  if (Service.HasNoLocalUsers()) return;
  WithVoiceInterface([](OnlineVoiceInterface& Voice) {
    for (int32_t LocalUser = 0; LocalUser < 4; ++LocalUser) Voice.EnableLocalUser(LocalUser);
  });
}

void PlatformSessionService::ReleaseTalkersAfterLastSession() {
  // Remote talkers are dropped in either case. Local ones are dropped under the same test that
  // RegisterPlayers uses before it registers any.
  WithVoiceInterface([this](OnlineVoiceInterface& Voice) {
    if (!Service.HasNoLocalUsers()) Voice.UnregisterAllLocalTalkers();
    Voice.UnregisterAllRemoteTalkers();
  });
}

int32_t PlatformSessionService::StopServerSession(NamedSession& Session, const OnlineNameCompletion& Completion) {
  // Queues the stop task, if the server's id is known, ahead of the destroy task. The destroy task
  // carries the caller's completion, so Completion is not called from here.
  Session.SessionState = SessionStateDestroying;
  auto* Users = GetSdkInterface<SdkUserInterface>(SdkContext1);
  // With the ticket checks on, the game is not advertised (nor withdrawn).
  if (Users && Users->IsLoggedOn() && !Service.GetCheckingTicketService()) Users->AdvertiseGame(0, 0, 0);
  // The reference and the id it holds are tested separately: one may be null, the other present
  // but invalid. Without a usable id there is no server to stop, and only the destroy task is
  // queued.
  if (GameServerIdKnown && GameServerId.IsValid() && GameServerId->IsValid())
    QueueTask(new (std::nothrow) StopServerSessionTask(&Service, Session.SessionName));
  QueueTask(new (std::nothrow) DestroySessionTask(&Service, Session.SessionName, Completion));
  return Pending;
}

bool PlatformSessionService::DestroySession(const InternedName& Name, const OnlineNameCompletion& Completion) {
  // A LAN session is destroyed before the call returns. Lobby and server sessions stay in the list
  // in the destroying state while their tasks are under way, and true then means no more than
  // that.
  NamedSession* Session = FindNamedSession(Name);
  if (!Session) {
    Completion.ExecuteIfBound(Name, false);
    DestroySessionComplete.TriggerEvent(Name, false);
    return false;
  }
  // The request already under way carries its own completion, so this one is refused without
  // calling Completion or triggering the event.
  if (Session->SessionState == SessionStateDestroying) return false;
  if (HasFlag(*Session, 2)) {
    // Closed, not deleted: a destroy may come from a handler that runs
    // inside the beacon's own tick. The next LAN use opens it again.
    if (Beacon) Beacon->Reset();
  } else {
    // This sets the state to ending and must come before the destroying state is set below. The
    // other way round, ending would remain and a second destroy would pass the test above.
    if (Session->SessionState == SessionStateRunning) SendEndSession(*Session);
    if (HasFlag(*Session, 6)) {
      Session->SessionState = SessionStateDestroying;
      // Without Info there is no lobby id to leave, but the destroy task is still needed to finish
      // the request.
      if (Session->Info.IsValid())
        QueueTask(new (std::nothrow) LeaveLobbyTask(&Service, Name, Session->Info->SessionId));
      QueueTask(new (std::nothrow) DestroySessionTask(&Service, Name, Completion));
      return true;
    }
    StopServerSession(*Session, Completion);
    return true;
  }
  // Removed before the receivers run, so one of them can use the name for a new session.
  RemoveNamedSession(Name);
  Completion.ExecuteIfBound(Name, true);
  DestroySessionComplete.TriggerEvent(Name, true);
  return true;
}

bool PlatformSessionService::UpdateSession(const InternedName& Name, const OnlineSettingsRecord& Settings,
                                           bool Refresh) {
  NamedSession* Session = FindNamedSession(Name);
  // An unknown name counts as nothing to do: true, and no event.
  if (!Session) return true;
  if (HasFlag(*Session, 2)) {
    // The caller may hand the session's own settings back after changing
    // them in place.
    if (&Session->Settings != &Settings) Session->Settings = Settings;
    UpdateSessionComplete.TriggerEvent(Name, true);
    return true;
  }
  // Without Info there is no lobby or server yet that could be told of the change.
  if (!Session->Info.IsValid()) return false;
  // From here on the session's own settings are not written; the new ones are handed to the task.
  // A session that is neither a lobby with a valid id nor a hosted server gives true with nothing
  // queued.
  const PlatformSessionInfo& Info = *Session->Info;
  if (Info.SessionKind == SessionKindLobby && Info.SessionId.IsValid())
    QueueTask(new (std::nothrow) UpdateLobbyTask(&Service, Name, Settings, Refresh));
  else if (Info.SessionKind == SessionKindHostedServer) {
    auto* Task = new (std::nothrow) UpdateServerSessionTask(&Service, Name, Settings, Refresh);
    // The participants are collected before the task is queued, and just for a refresh. The null
    // test is needed because the allocation may have failed.
    if (Task && Refresh) Task->Participants = GatherGameParticipants();
    QueueTask(Task);
  }
  return true;
}

bool PlatformSessionService::JoinSession(int32_t HostingUser, const InternedName& Name,
                                         const OnlineSettingsEntry& Entry) {
  if (FindNamedSession(Name)) {
    // The event's second argument is 0 for a session that was joined and 5 for each failure
    // reported here.
    JoinSessionComplete.TriggerEvent(Name, 5);
    return false;
  }
  NamedSession* Session = AddNamedSessionFromEntry(Name, Entry);
  Session->HostingUserIndex = HostingUser;
  Session->SessionState = SessionStateCreating;
  const SharedRef<PlatformSessionInfo, RefMode::Plain> Found = Entry.Info;
  // Stands until one of the ways below succeeds, so an entry without Info, or with an invalid id
  // or address where one is needed, ends as a failure.
  int32_t Status = -1;
  if (Found.IsValid()) {
    // The session was added with the search result's Info. It gets an object of its own here,
    // because the kinds set below must not change the result in the caller's list.
    auto Info = MakeShared<PlatformSessionInfo, RefMode::Plain>();
    Info->HostAddress = Found->HostAddress;
    Info->PeerAddress = Found->PeerAddress;
    Info->SessionId = Found->SessionId;
    Info->ConnectionKind = Found->ConnectionKind;
    Session->Info = Info;
    // The same order as in CreateSession: LAN first, then lobby, then game server.
    if (Entry.Settings.Flags[2]) {
      // A LAN host: reached through the address its answer came with.
      Info->SessionKind = SessionKindLan;
      Info->ConnectionKind = 1;
      Status = Found->HostAddress.IsValid() ? 0 : -1;
    } else if (Entry.Settings.Flags[6]) {
      Info->SessionKind = SessionKindLobby;
      if (Found->SessionId.IsValid()) {
        QueueTask(new (std::nothrow) JoinLobbyTask(&Service, Name, Found->SessionId));
        Status = Pending;
      }
    } else {
      Info->SessionKind = SessionKindFoundServer;
      if (Found->SessionId.IsValid()) {
        // Joining a found server takes no request to the SDK, so the session is settled before the
        // call returns.
        Status = 0;
        if (Entry.Settings.Flags[7]) PublishJoinedServer(Name, *Info);
      }
    }
  }
  if (Status == Pending) return true;
  if (Status != 0) {
    // The half-made session goes before the event is triggered, so a receiver can try the same
    // name again.
    RemoveNamedSession(Name);
    JoinSessionComplete.TriggerEvent(Name, 5);
    return false;
  }
  if (NamedSession* Again = FindNamedSession(Name)) {
    Again->SessionState = SessionStateCreated;
    StartLocalUsers(*Again);
  }
  JoinSessionComplete.TriggerEvent(Name, 0);
  return true;
}

void PlatformSessionService::PublishJoinedServer(const InternedName& Name, const PlatformSessionInfo& Info) {
  if (auto* Social = GetSdkInterface<SdkSocialInterface>(SdkContext2)) {
    // The text is built by looking the session up by name, so its Info, with kind and address, has
    // to be in place before this method is called.
    const String Presence = SessionPresenceText(Name);
    Utf8ConversionBuffer Text(Presence.GetText());
    Social->SetPresence(PresenceConnectKey, Text.GetData() ? Text.GetData() : "");
  }
  // The server is told to the SDK as the game played (not while the ticket
  // checks are on); the value 2 stands for a server, the id is not passed.
  auto* Users = GetSdkInterface<SdkUserInterface>(SdkContext1);
  if (Users && Users->IsLoggedOn() && !Service.GetCheckingTicketService() && Info.HostAddress.IsValid())
    Users->AdvertiseGame(2, Info.HostAddress->GetIp(), uint16_t(Info.HostAddress->GetPort()));
}

// ---- Players

bool PlatformSessionService::RegisterPlayers(const InternedName& Name, const PlatformIdArray& Players,
                                             bool WasInvited) {
  (void)WasInvited;
  NamedSession* Session = FindNamedSession(Name);
  // Without Info nobody is registered, but the event is still triggered, with false as its last
  // argument.
  const bool Found = Session && Session->Info.IsValid();
  if (Found) {
    auto* Social = GetSdkInterface<SdkSocialInterface>(SdkContext2);
    for (const PlatformIdRef& Player : Players) {
      if (!Player.IsValid()) continue;
      bool Known = false;
      // Compares the ids and not the references, so two references to the same id count as one
      // player. A player listed twice in Players is caught too, since the first pass of the loop
      // has already added him.
      for (const PlatformIdRef& Each : Session->RegisteredPlayers)
        if (Each.IsValid() && *Each == *Player) Known = true;
      if (Known) continue;
      Session->RegisteredPlayers.Add(Player);
      // Told to the SDK for players who are new to the session and are not the local user.
      if (Social && !IsLocalUserId(nullptr, *Player)) Social->NoteRemoteUser(Player->GetValue(), true);
    }
    // Every player of the list, new or not, talks: the local user as a
    // local talker, anyone else as a remote one.
    if (!Service.HasNoLocalUsers()) {
      for (const PlatformIdRef& Player : Players) {
        // The first loop tests only the reference; a talker needs a valid id as well.
        if (!Player.IsValid() || !Player->IsValid()) continue;
        WithVoiceInterface([&Player](OnlineVoiceInterface& Voice) {
          if (IsLocalUserId(nullptr, *Player)) Voice.RegisterLocalTalkers();
          else Voice.RegisterRemoteTalker(MakeShared<const PlatformUniqueIdObject>(*Player));
        });
      }
    }
  }
  // Receivers get the list as it was passed in, including null references and players who were
  // registered before.
  RegisterPlayersComplete.TriggerEvent(Name, Players, Found);
  return Found;
}

bool PlatformSessionService::RegisterPlayer(const InternedName& Name, const PlatformUniqueId& Player,
                                            bool WasInvited) {
  // A list of one, so that a single player goes through the same checks and triggers the same
  // event as several.
  PlatformIdArray Players;
  Players.Add(MakeShared<PlatformUniqueId, RefMode::Plain>(Player));
  return RegisterPlayers(Name, Players, WasInvited);
}

bool PlatformSessionService::UnregisterPlayers(const InternedName& Name, const PlatformIdArray& Players) {
  NamedSession* Session = FindNamedSession(Name);
  // As registering, unregistering needs the session's information.
  if (Session && !Session->Info.IsValid()) Session = nullptr;
  if (Session) {
    for (const PlatformIdRef& Player : Players) {
      if (!Player.IsValid()) continue;
      // Each player is registered once, so the search can stop at the first match. The break also
      // leaves the loop before the shifted indexes could matter.
      for (int32_t Index = 0; Index < Session->RegisteredPlayers.GetCount(); ++Index) {
        const PlatformIdRef& Each = Session->RegisteredPlayers[Index];
        if (Each.IsValid() && *Each == *Player) {
          // Each refers into the array and is stale after this line; the code below uses Player
          // instead.
          Session->RegisteredPlayers.RemoveAt(Index);
          // A remote player who leaves the session is no longer heard.
          if (!Service.HasNoLocalUsers() && Player->IsValid() && !IsLocalUserId(nullptr, *Player)) {
            WithVoiceInterface([&Player](OnlineVoiceInterface& Voice) {
              Voice.UnregisterRemoteTalker(MakeShared<const PlatformUniqueIdObject>(*Player));
            });
          }
          break;
        }
      }
    }
  }
  // The last argument tells whether the session was found with its Info, not whether any of the
  // players had been registered.
  UnregisterPlayersComplete.TriggerEvent(Name, Players, Session != nullptr);
  return Session != nullptr;
}

bool PlatformSessionService::UnregisterPlayer(const InternedName& Name, const PlatformUniqueId& Player) {
  PlatformIdArray Players;
  Players.Add(MakeShared<PlatformUniqueId, RefMode::Plain>(Player));
  return UnregisterPlayers(Name, Players);
}

bool PlatformSessionService::IsPlayerInSession(const InternedName& Name, const PlatformUniqueId& Player) {
  const NamedSession* Session = FindNamedSession(Name);
  if (!Session) return false;
  // The owner counts as being in the session even when he was not registered.
  if (Session->OwnerId.IsValid() && *Session->OwnerId == Player) return true;
  for (const PlatformIdRef& Each : Session->RegisteredPlayers)
    if (Each.IsValid() && *Each == Player) return true;
  return false;
}

// ---- Searches

bool PlatformSessionService::FindSessions(int32_t SearchingUser, const SessionSearchRef& Search) {
  (void)SearchingUser;
  if (!Search.IsValid()) {
    FindSessionsComplete.TriggerEvent(false);
    return false;
  }
  // An online search needs the SDK; a LAN search is let through without it.
  if (!Service.IsSdkUp() && !Search->IsLanQuery) {
    // SearchState as used here: 1 while running, 2 when finished, 3 when failed or cancelled.
    Search->SearchState = 3;
    FindSessionsComplete.TriggerEvent(false);
    return false;
  }
  // A search that ended without its finish (a cancelled LAN search keeps
  // its place) does not block the next one.
  if (CurrentSearch.IsValid() && CurrentSearch->SearchState != 1) CurrentSearch.Reset();
  // A search is already under way, this one or another. The call gives true but starts nothing,
  // triggers no event and leaves the results alone.
  if (CurrentSearch.IsValid() || Search->SearchState == 1) return true;
  // Emptied before the start, since ReadLanResult counts the results against the search's limit
  // and old ones would use it up.
  Search->Results.Empty();
  // Has to be in place before the start, because a LAN start that fails clears it again.
  CurrentSearch = Search;
  const int32_t Status = Search->IsLanQuery ? StartLanSearch(Search) : StartOnlineSearch(Search);
  if (Status == Pending) {
    Search->SearchState = 1;
    return true;
  }
  // The start methods return Pending or -1, so this is false; StartLanSearch has triggered the
  // event itself by then.
  return Status == 0;
}

namespace {

bool WantsLobbies(const SessionSearch& Search) {
  // False both when the setting is absent and when it is present but false.
  bool Lobbies = false;
  return Search.QuerySettings.GetBool(InternedName(LobbyQueryFlagName), Lobbies) && Lobbies;
}

}  // namespace

int32_t PlatformSessionService::StartOnlineSearch(const SessionSearchRef& Search) {
  if (WantsLobbies(*Search))
    QueueTask(new (std::nothrow) LobbySearchTask(&Service, Search));
  else
    QueueTask(new (std::nothrow) GameServerSearchTask(&Service, Search, FindSessionsComplete.GetDelegate()));
  return Pending;
}

int32_t PlatformSessionService::StartLanSearch(const SessionSearchRef& Search) {
  // The beacon serves searches for lobbies; a LAN search for servers goes through the same task as
  // an online one.
  if (!WantsLobbies(*Search)) {
    QueueTask(new (std::nothrow) GameServerSearchTask(&Service, Search, FindSessionsComplete.GetDelegate()));
    return Pending;
  }
  OnlineLinkObject& Link = GetBeacon();
  // This also ends hosting if the link was open for it. FinishLanSearch takes hosting up again
  // when a session still asks for it.
  Link.Reset();
  // A new random nonce for each search lets its answers be told from late ones to an earlier
  // search. The link and the query header must hold the same value.
  FillSystemRandom(&LanNonce, sizeof(LanNonce));
  Link.Nonce = LanNonce;
  uint8_t Buffer[BeaconPacketBytes] = {};
  PacketWriter Query(Buffer, BeaconPacketBytes);
  Link.WriteQueryHeader(Query, LanNonce);
  // A query that did not fit its packet stops here and the link is not opened.
  const bool Opened =
      !Query.HasError() &&
      Link.OpenClient(Query,
                      OnlineLinkObject::ResponseHandler::CreateLambda(
                          [this](const uint8_t* Bytes, int32_t Count, const InternetAddress& From) {
                            ReadLanResult(Bytes, Count, From);
                          }),
                      OnlineLinkObject::TimeoutHandler::CreateLambda([this]() { FinishLanSearch(); }));
  if (Opened) return Pending;
  Link.Reset();
  Search->SearchState = 3;
  // Cleared before the event is triggered, so a receiver can start the next search from its
  // handler.
  CurrentSearch.Reset();
  FindSessionsComplete.TriggerEvent(false);
  return -1;
}

bool PlatformSessionService::FindFriendSession(int32_t LocalUser, const PlatformUniqueId& Friend) {
  // Looks for a lobby first and for a game server second, and is refused while a search is held. A
  // failure reaches the receivers of LocalUser as false with an empty list; an index outside 0 to
  // 3 reaches nobody.
  if (!CurrentSearch.IsValid() && FriendSessionFound.IsUserIndex(LocalUser)) {
    auto* Social = GetSdkInterface<SdkSocialInterface>(SdkContext2);
    SdkGameInfoRecord Game{};
    // The friend must be playing this same application. The low 24 bits are compared: 0x05000123
    // gives 0x123.
    if (Social && Social->GetGameInfo(Friend.GetValue(), Game) &&
        (Game.Application & 0xFFFFFF) == Service.ApplicationId.load()) {
      const PlatformUniqueId Group(Game.GameId);
      if (Group.IsValid()) {
        StartFriendLobbyJoin(LocalUser, Group);
        return true;
      }
      // Without a lobby the friend is on a game server: its address and
      // port follow the application id.
      uint32_t Ip = 0;
      uint16_t Port = 0;
      // Bytes 0 to 3 are the address and bytes 4 and 5 the port. They are copied with memcpy,
      // which does not depend on how Reserved is aligned.
      std::memcpy(&Ip, Game.Reserved, sizeof(Ip));
      std::memcpy(&Port, Game.Reserved + sizeof(Ip), sizeof(Port));
      if (Ip != 0 && Port != 0) {
        StartFriendServerQuery(LocalUser, InternetAddress(Ip, Port).ToString(true));
        return true;
      }
    }
  }
  FriendSessionFound.TriggerEvent(LocalUser, false, DynArray<SessionSearchResult>());
  return false;
}

void PlatformSessionService::StartFriendServerQuery(int32_t LocalUser, const String& Address) {
  // Must come first, since it makes the search that the next line writes to. ForUser does not
  // check its index, so LocalUser has to be 0 to 3; both callers test it.
  StartFriendSearch();
  CurrentSearch->QuerySettings.SetText(InternedName(FriendServerAddressName), Address, 0);
  const FriendSessionReceivers& Receivers = FriendSessionFound.ForUser(LocalUser).GetDelegate();
  QueueTask(new (std::nothrow) FriendServerQueryTask(&Service, CurrentSearch, LocalUser, Receivers));
}

bool PlatformSessionService::ReadConnectTextAddress(const String& Text, String& Address) {
  // The address follows the join prefix, up to the next space or colon;
  // the text is read no further than its first 1024 characters.
  const int32_t At = Text.Find(JoinTextPrefix, SearchCase::IgnoreCase);
  if (At < 0 || At >= FriendConnectTextLimit) return false;
  // The prefix has 8 characters, so one found at index 0 puts the cursor at index 8.
  const char16_t* Cursor = Text.GetText() + At + TextLength(JoinTextPrefix);
  // A prefix found at index 1020 puts the cursor at 1028, beyond the end at 1024. The loop then
  // reads nothing, and the empty host is refused.
  const char16_t* const End = Text.GetText() + (Text.GetLength() < FriendConnectTextLimit ? Text.GetLength() : FriendConnectTextLimit);
  String Host;
  while (Cursor < End && *Cursor != u' ' && *Cursor != u':' && *Cursor != u'\t') Host.AppendChar(*Cursor++);
  uint32_t Ip = 0;
  int32_t Port = 0;
  if (Host.IsEmpty() || !ParseAddressText(Host, Ip, Port) || Ip == 0) return false;
  // A port after the colon is not read; the address is written back with port 0. Address is set on
  // success alone, so on false the caller's string is unchanged.
  Address = InternetAddress(Ip, 0).ToString(false);
  return true;
}

void PlatformSessionService::StartFriendSearch() {
  // Replaces whatever is held, so callers first make sure that CurrentSearch is empty. State 1
  // makes FindSessions treat the look-up as a search that is running.
  CurrentSearch = MakeShared<SessionSearch, RefMode::Plain>();
  CurrentSearch->SearchState = 1;
}

void PlatformSessionService::StartFriendLobbyJoin(int32_t LocalUser, const PlatformUniqueId& Lobby) {
  // As for the server query, no search may be held and LocalUser must be 0 to 3, which the callers
  // check.
  StartFriendSearch();
  const FriendSessionReceivers& Receivers = FriendSessionFound.ForUser(LocalUser).GetDelegate();
  QueueTask(new (std::nothrow) FriendLobbyJoinTask(&Service, CurrentSearch, LocalUser, Lobby, Receivers));
}

bool PlatformSessionService::CancelFindSessions() {
  bool Cancelled = false;
  if (CurrentSearch.IsValid() && CurrentSearch->SearchState == 1) {
    Cancelled = true;
    // Set before the reference is dropped, so anyone else holding the search can see that it was
    // cancelled.
    CurrentSearch->SearchState = 3;
    if (CurrentSearch->IsLanQuery) {
      // The search stays in CurrentSearch with state 3, and the next FindSessions drops it.
      if (Beacon) Beacon->Reset();
    } else {
      CurrentSearch.Reset();
    }
  }
  // The event reports true in every case; the return value tells whether a running search was
  // cancelled.
  CancelFindSessionsComplete.TriggerEvent(true);
  return Cancelled;
}

void PlatformSessionService::ReadLanResult(const uint8_t* Bytes, int32_t Count, const InternetAddress& Source) {
  // An answer that comes in after the search was cancelled or finished is dropped.
  if (!CurrentSearch.IsValid() || CurrentSearch->SearchState != 1) return;
  // SearchOption limits the number of results: with 20, the twenty-first answer is dropped.
  if (CurrentSearch->Results.GetCount() >= CurrentSearch->SearchOption) return;
  SessionSearchResult Result;
  PacketReader Reader(Bytes, Count);
  // A short record keeps what was read, with no settings.
  ReadLanResultRecord(Reader, Result.Session);
  // The IP in the record is replaced by the one the packet came from, which is known to reach this
  // machine; the port from the record stays.
  if (Result.Session.Info.IsValid() && Result.Session.Info->HostAddress.IsValid())
    Result.Session.Info->HostAddress->SetIp(Source.GetIp());
  CurrentSearch->Results.Add(std::move(Result));
}

void PlatformSessionService::FinishLanSearch() {
  // Called when the beacon's waiting time is over, which is the normal end of a LAN search. The
  // event therefore reports true even when no host answered.
  bool Advertise = false;
  if (Service.MayAdvertiseLanSessions()) {
    std::lock_guard<CriticalSection> Guard(SessionsLock);
    for (const NamedSession& Session : NamedSessions)
      if (HasFlag(Session, 0) && HasFlag(Session, 2)) Advertise = true;
  }
  // The search took the link away from hosting. A session with flags 0 and 2 gets it back if the
  // service allows it; otherwise the link is closed. SessionsLock has been released by now.
  if (Advertise)
    OpenBeaconAsHost();
  else if (Beacon)
    Beacon->Reset();
  if (CurrentSearch.IsValid()) {
    if (CurrentSearch->Results.GetCount() > 0) CurrentSearch->FinishResults();
    // The state is set and the place in CurrentSearch freed before the event, so a receiver finds
    // a finished search and can start another.
    CurrentSearch->SearchState = 2;
    CurrentSearch.Reset();
  }
  FindSessionsComplete.TriggerEvent(true);
}

// ---- Texts

bool PlatformSessionService::GetConnectStringOfSession(const OnlineSettingsEntry& Session, const InternedName& PortKind,
                                                       String& Out) {
  const SharedRef<PlatformSessionInfo, RefMode::Plain> Info = Session.Info;
  if (!Info.IsValid()) return false;
  // The two port kinds differ in the port handed on: GamePort takes it from the settings, HostPort
  // passes 0. Another kind gives false and leaves Out as it was.
  if (PortKind == InternedName(PredefinedName::GamePort))
    return FormatConnectString(Info, Out, GetPositiveIntSettingOr15000(Session.Settings.Settings));
  if (PortKind == InternedName(PredefinedName::HostPort)) return FormatConnectString(Info, Out, 0);
  return false;
}

bool PlatformSessionService::GetConnectString(const InternedName& Name, String& Out, const InternedName& PortKind) {
  NamedSession* Session = FindNamedSession(Name);
  return Session && GetConnectStringOfSession(*Session, PortKind, Out);
}

String& PlatformSessionService::GetJoinText(const InternedName& Name, String& Out) {
  // Emptied first, so old text of the caller does not survive when there is nothing to join. The
  // returned reference is Out itself, and the text is the same as that of SessionPresenceText.
  Out = String();
  const NamedSession* Session = FindNamedSession(Name);
  if (!Session || !Session->Info.IsValid()) return Out;
  const PlatformSessionInfo& Info = *Session->Info;
  if ((Info.SessionKind == SessionKindHostedServer || Info.SessionKind == SessionKindFoundServer) &&
      Info.HostAddress.IsValid()) {
    Out = String(JoinTextPrefix);
    Out.Append(Info.HostAddress->ToString(true));
  }
  return Out;
}

void PlatformSessionService::ApplyCommandLineJoin() {
  const String Line(GetCommandLineText());
  if (Line.IsEmpty()) return;
  // Finds the switch anywhere in the line, in upper or lower case, and reads the token behind it.
  // True says that the switch is there; the token may still be empty.
  const auto TokenAfter = [&Line](const char16_t* Switch, String& Token) {
    const int32_t At = Line.Find(Switch, SearchCase::IgnoreCase);
    if (At < 0) return false;
    const char16_t* Cursor = Line.GetText() + At + TextLength(Switch);
    Token = String();
    ParseCommandLineTokens(Token, Cursor);
    return true;
  };
  String Token;
  if (TokenAfter(JoinByIdSwitch, Token)) {
    // Text that is not a number gives 0 and is refused below along with negative values. The
    // temporary buffer lives until the end of this statement, long enough for the conversion.
    const long long Number = std::strtoll(Utf8ConversionBuffer(Token.GetText()).GetData(), nullptr, 10);
    if (Number > 0) {
      // Kind 1 is a join by lobby id, kind 3 a join by text. A lobby switch with a bad number sets
      // neither, since the text switch is tried only when the lobby switch is absent.
      CommandLineJoinMode = 1;
      CommandLineJoinId = PlatformUniqueId(uint64_t(Number));
      PendingJoinKind = 1;
      PendingJoinLobby = CommandLineJoinId;
    }
  } else if (TokenAfter(JoinByTextSwitch, Token) && !Token.IsEmpty()) {
    CommandLineJoinMode = 3;
    // The stored text has the form a friend's connect text has: the prefix, then the token as it
    // was typed.
    CommandLineJoinText = String(JoinTextPrefix);
    CommandLineJoinText.Append(Token);
    PendingJoinKind = 3;
    PendingJoinText = CommandLineJoinText;
  }
}

// ---- The named-entry interface

uint64_t PlatformSessionService::AddCreateEntryCompletion(const OnlineNameCompletion& Completion) {
  // The handle is 0 when the completion holds no function, as with the other add methods of this
  // interface.
  return CreateSessionComplete.AddEventDelegate(Completion);
}
void PlatformSessionService::RemoveCreateEntryCompletion(uint64_t Handle) {
  // Handle is a copy here, so clearing it does not reach the caller, whose own handle keeps its
  // old value.
  CreateSessionComplete.ClearEventDelegateByHandle(Handle);
}
bool PlatformSessionService::CreateEntry(const OnlineUserIdRef& User, const InternedName& EntryName,
                                         const OnlineSettingsRecord& Settings) {
  (void)User;
  // The user is not looked at; entries are created for local user 0.
  return CreateSession(0, EntryName, Settings);
}
uint64_t PlatformSessionService::AddStartEntryCompletion(const OnlineNameCompletion& Completion) {
  return StartSessionComplete.AddEventDelegate(Completion);
}
void PlatformSessionService::RemoveStartEntryCompletion(uint64_t Handle) {
  StartSessionComplete.ClearEventDelegateByHandle(Handle);
}
uint64_t PlatformSessionService::AddEndEntryCompletion(const OnlineNameCompletion& Completion) {
  return EndSessionComplete.AddEventDelegate(Completion);
}
void PlatformSessionService::RemoveEndEntryCompletion(uint64_t Handle) {
  EndSessionComplete.ClearEventDelegateByHandle(Handle);
}
uint64_t PlatformSessionService::AddDestroyEntryCompletion(const OnlineNameCompletion& Completion) {
  return DestroySessionComplete.AddEventDelegate(Completion);
}
void PlatformSessionService::RemoveDestroyEntryCompletion(uint64_t Handle) {
  DestroySessionComplete.ClearEventDelegateByHandle(Handle);
}
OnlineSettingsRecord* PlatformSessionService::FindEntry(const InternedName& EntryName) {
  NamedSession* Session = FindNamedSession(EntryName);
  // Points into the session list and holds until the list changes. These settings may be changed
  // in place and handed to UpdateSession, which allows for getting its own object back.
  return Session ? &Session->Settings : nullptr;
}
int32_t PlatformSessionService::GetEntryCount() {
  std::lock_guard<CriticalSection> Guard(SessionsLock);
  return NamedSessions.GetCount();
}

bool PlatformSessionService::GetEntryIdText(const InternedName& EntryName, String& Out) {
  // Searches by itself and does not call FindNamedSession, so that the lock is still held while
  // the session's Info is read.
  std::lock_guard<CriticalSection> Guard(SessionsLock);
  for (const NamedSession& Session : NamedSessions) {
    if (Session.SessionName != EntryName) continue;
    if (!Session.Info) return false;
    Out = PlatformUniqueIdObject(Session.Info->SessionId).ToString();
    return true;
  }
  return false;
}

namespace {

// Player's 8 bytes as a platform id; false for an id of another size.
bool ReadPlatformId(const OnlineUniqueIdBase& Player, PlatformUniqueId& Out) {
  uint64_t Value = 0;
  if (Player.GetSize() != int32_t(sizeof(Value)) || !Player.GetBytes()) return false;
  // Copied bytewise, so the bytes need no particular alignment. Out is not written when the size
  // is wrong.
  std::memcpy(&Value, Player.GetBytes(), sizeof(Value));
  Out = PlatformUniqueId(Value);
  return true;
}

}  // namespace

bool PlatformSessionService::IsPlayerInEntry(const InternedName& EntryName, const OnlineUniqueIdBase& Player) {
  PlatformUniqueId Id;
  // An id that cannot be read as a platform id counts as not being in the entry.
  return ReadPlatformId(Player, Id) && IsPlayerInSession(EntryName, Id);
}

bool PlatformSessionService::GetFoundEntryIdText(const OnlineSettingsEntry& Entry, String& Out) {
  // Works on the entry alone, so a search result that was not joined has an id text too.
  if (!Entry.Info.IsValid()) return false;
  Out = PlatformUniqueIdObject(Entry.Info->SessionId).ToString();
  return true;
}

bool PlatformSessionService::RegisterPlayer(const InternedName& EntryName, const OnlineUniqueIdBase& Player,
                                            bool Flag) {
  PlatformUniqueId Id;
  if (!ReadPlatformId(Player, Id)) return false;
  // Id is a PlatformUniqueId, so this picks the other overload and does not call itself.
  return RegisterPlayer(EntryName, Id, Flag);
}
uint64_t PlatformSessionService::AddFindEntriesCompletion(const BoundFunction<void(bool)>& Completion) {
  return FindSessionsComplete.AddEventDelegate(Completion);
}
bool PlatformSessionService::FindEntries(const OnlineUserIdRef& User, const SessionSearchRef& Search) {
  (void)User;
  return FindSessions(0, Search);
}
void PlatformSessionService::RemoveFindEntriesCompletion(uint64_t Handle) {
  FindSessionsComplete.ClearEventDelegateByHandle(Handle);
}
uint64_t PlatformSessionService::AddJoinEntryCompletion(
    const BoundFunction<void(const InternedName&, int32_t)>& Completion) {
  return JoinSessionComplete.AddEventDelegate(Completion);
}
bool PlatformSessionService::JoinEntry(const OnlineUserIdRef& User, const InternedName& EntryName,
                                       const OnlineSettingsEntry& Entry) {
  (void)User;
  return JoinSession(0, EntryName, Entry);
}
void PlatformSessionService::RemoveJoinEntryCompletion(uint64_t Handle) {
  JoinSessionComplete.ClearEventDelegateByHandle(Handle);
}

// ---- Lobbies and SDK events

void PlatformSessionService::LeaveOrphanedLobbies() {
  DynArray<PlatformUniqueId> Lobbies;
  // The list is copied and this lock released before SessionsLock is taken, so the two are not
  // held together here.
  LobbyListLock.Lock();
  Lobbies = JoinedLobbies;
  LobbyListLock.Unlock();
  {
    std::lock_guard<CriticalSection> Guard(SessionsLock);
    for (const NamedSession& Session : NamedSessions) {
      if (!Session.Info.IsValid() || Session.Info->SessionKind != SessionKindLobby) continue;
      // Strikes out each lobby that still has a session. With A, B and C joined and a session for
      // B, the tasks below leave A and C.
      const int32_t Index = Lobbies.Find(Session.Info->SessionId);
      if (Index >= 0) Lobbies.RemoveAt(Index);
    }
  }
  // Queued after both locks are released. No session belongs to these lobbies, so the task gets a
  // fixed name in place of a session's.
  for (const PlatformUniqueId& Lobby : Lobbies)
    QueueTask(new (std::nothrow) LeaveLobbyTask(&Service, InternedName(u"OrphanedLobby"), Lobby));
}

bool PlatformSessionService::RefreshLobbyOpenCount(uint64_t LobbyId, NamedSession& Session) {
  // False means that the SDK refused the change; having nothing to change counts as true.
  auto* Lobbies = GetSdkInterface<SdkLobbyInterface>(SdkContext5);
  if (!Lobbies) return true;
  const int32_t Members = Lobbies->GetMemberCount(LobbyId);
  const int32_t Limit = Lobbies->GetMemberLimit(LobbyId);
  // Without a positive limit there is nothing to count from, and the session keeps its old number.
  if (Limit <= 0) return true;
  // A limit of 8 with 3 members leaves 5 open.
  Session.OpenSecond = Limit - Members;
  uint64_t Owner = 0;
  Lobbies->GetLinkedId(Owner, LobbyId);
  uint64_t Own = 0;
  if (auto* Users = GetSdkInterface<SdkUserInterface>(SdkContext1)) Users->GetOwnId(Own);
  // Only the lobby's owner goes on to change it. Own stays 0 without the user interface, and that
  // must not match an owner that is 0 as well.
  if (Own == 0 || Owner != Own) return true;
  // A full lobby is closed to joining, and opened again when a member leaves and this runs once
  // more; without flag 1 it stays closed.
  return Lobbies->SetJoinable(LobbyId, HasFlag(Session, 1) && Members < Limit);
}

void PlatformSessionService::HandleSdkEvent(const SdkEventBase& Event) {
  // The number picks the case, and the cast then checks that the event really has the type
  // belonging to it. An event whose type does not fit is ignored.
  switch (Event.CallbackId) {
    case 505: {
      const auto* Changed = dynamic_cast<const SdkIdEvent*>(&Event);
      if (!Changed) return;
      // During a search the search task reads the data of its lobbies.
      if (CurrentSearch.IsValid() && CurrentSearch->SearchState == 1) return;
      NamedSession* Session = FindSessionById(Changed->UserId);
      // The seats are counted again only when the lobby's data could be read into the session.
      if (Session && ReadSessionFromLobbyData(GetSdkInterface<SdkLobbyInterface>(SdkContext5),
                                              Changed->UserId.GetValue(), *Session, nullptr))
        RefreshLobbyOpenCount(Changed->UserId.GetValue(), *Session);
      return;
    }
    case 506: {
      const auto* Members = dynamic_cast<const SdkEvent506*>(&Event);
      if (!Members) return;
      uint64_t Lobby = 0;
      // The lobby's id is the first eight bytes of the payload.
      std::memcpy(&Lobby, Members->Payload, sizeof(Lobby));
      if (NamedSession* Session = FindSessionById(PlatformUniqueId(Lobby))) RefreshLobbyOpenCount(Lobby, *Session);
      return;
    }
    case 333:
      // A friend's lobby the user chose to join (from the overlay).
      if (const auto* Join = dynamic_cast<const SdkEvent333*>(&Event)) {
        // The index comes from the event and is checked here, because StartFriendLobbyJoin uses it
        // unchecked.
        if (!CurrentSearch.IsValid() && Join->LobbyId.IsValid() && FriendSessionFound.IsUserIndex(Join->Value))
          StartFriendLobbyJoin(Join->Value, Join->LobbyId);
      }
      return;
    case 337:
      // A friend's game server the user chose to join: only a text that
      // names an address starts the look-up, so a bad text leaves no
      // search behind.
      if (const auto* Join = dynamic_cast<const SdkTextEvent*>(&Event)) {
        String Address;
        if (!CurrentSearch.IsValid() && FriendSessionFound.IsUserIndex(Join->Value) &&
            ReadConnectTextAddress(Join->Text, Address))
          StartFriendServerQuery(Join->Value, Address);
      }
      return;
    case 101:
      // The game server's id: the server-side sockets made before it was
      // known take it, and the service reports the server ready.
      if (const auto* Id = dynamic_cast<const SdkIdEvent*>(&Event)) {
        GameServerIdKnown = 1;
        GameServerId = MakeShared<PlatformUniqueId, RefMode::Plain>(Id->UserId);
        if (Service.HelperRegistered) {
          if (auto* Helper = FindServiceByName<PlatformHelper>(InternedName(PlatformServiceName)))
            Helper->AssignServerId(GetSdkInterface<SdkPeerInterface>(SdkContext11), Id->UserId);
        }
        Service.ReportStateChanged(true);
      }
      return;
    case 103:
      // The game server lost the SDK: reported, unless its session is being
      // destroyed.
      if (const auto* Lost = dynamic_cast<const SdkCodeEvent*>(&Event)) {
        // With the id gone, StopServerSession no longer queues a stop task for this server.
        GameServerIdKnown = 0;
        GameServerId.Reset();
        const NamedSession* Hosted = FindFirstSessionOfKind2();
        if (!Hosted || Hosted->SessionState != SessionStateDestroying)
          Service.ReportConnectionStatus(0, SdkResultToFailureKind(Lost->ResultCode));
      }
      return;
    case 115:
      // The game server's ready report (its flag byte: ready or not); not
      // ready is the service's state change.
      if (const auto* Ready = dynamic_cast<const SdkStatusEvent*>(&Event)) {
        GameServerReady = Ready->Status != 0;
        if (!GameServerReady) Service.ReportStateChanged(false);
      }
      return;
    case 704:
      // The SDK asks the program to end.
      if (dynamic_cast<const SdkCodeEvent*>(&Event)) RequestExit(0);
      return;
    default: return;
  }
}

// ---- Presence

const char* const PresenceStatusKey = "status";
const char* const PresenceConnectKey = "connect";

// Replaces the user's whole presence: the old one is cleared, then status, join text and
// properties are sent. Done is called once on either path. True says that the record was passed
// on; the results of the single calls are not looked at.
void PublishPresence(PlatformSessionService* Sessions, const PlatformUniqueId& User,
                     const PlatformPresenceRecord& Record, const PresenceCompletion& Done) {
  auto* Social = GetSdkInterface<SdkSocialInterface>(SdkContext2);
  // Refused whole: nothing is cleared or sent for a record the SDK would
  // cut short.
  if (!Social || Record.Properties.GetCount() > MaxPresenceProperties) {
    Done.ExecuteIfBound(User, false);
    return;
  }
  // This also drops the join text that PublishJoinedServer set, which is why it is sent again
  // below for the main session.
  Social->ClearPresence();
  Utf8ConversionBuffer Status(Record.Status.GetText());
  Social->SetPresence(PresenceStatusKey, Status.GetData() ? Status.GetData() : "");
  if (Sessions) {
    const InternedName Main(PredefinedName::MainSession);
    const NamedSession* Session = Sessions->FindNamedSession(Main);
    if (Session && Session->Settings.Flags[7]) {
      // Empty for a lobby or LAN session, and then no join text is sent at all.
      const String Connect = Sessions->SessionPresenceText(Main);
      Utf8ConversionBuffer Text(Connect.GetText());
      if (!Connect.IsEmpty()) Social->SetPresence(PresenceConnectKey, Text.GetData() ? Text.GetData() : "");
    }
  }
  // Sent last, so a property named status or connect takes the place of the value sent above under
  // that key.
  for (const auto& Pair : Record.Properties) {
    Utf8ConversionBuffer Key(Pair.Key.ToString().GetText());
    String Value;
    Pair.Value.ToText(Value);
    Utf8ConversionBuffer ValueText(Value.GetText());
    Social->SetPresence(Key.GetData() ? Key.GetData() : "", ValueText.GetData() ? ValueText.GetData() : "");
  }
  Done.ExecuteIfBound(User, true);
}
