#pragma once
// The platform's session service: the named sessions this process hosts
// (on the local network, as a platform lobby or as a game server) or has
// joined, their registered players, the current search and the LAN beacon
// that answers LAN searches for hosted sessions.
//
// Requests (main thread): create, start, end and destroy a named session;
// join a session a search found; register and unregister players; search
// the local network. A request either reports at once through its event or
// queues a request task on the service's runner, whose finish reports it.
// The named sessions are guarded by SessionsLock (the beacon's query
// handler and the SDK handlers read them); a NamedSession pointer is valid
// until the next addition or removal, on the main thread.
//
// Session states: 1 creating, 2 created, 4 running, 5 ending, 6 ended,
// 7 destroying (NamedSessionState). Paths by the settings' flags: flag 2
// the LAN, else flag 6 a lobby, else a game server.
#include <atomic>
#include <cstdint>

#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/text/names.h"
#include "online/base/online_commands.h"
#include "online/base/online_interfaces.h"
#include "online/platform/platform_commands.h"
#include "online/platform/platform_service.h"
#include "online/platform/service_events.h"
#include "online/platform/session_records.h"

class OnlineAsyncTask;
class SdkEventBase;

using PlatformIdArray = DynArray<PlatformIdRef>;

class PlatformSessionService final : public PlatformSessionState, public PlatformLobbyCommands {
 public:
  explicit PlatformSessionService(OnlinePlatformService& Owner);
  // Closes and deletes the beacon; the sessions and the search go.
  ~PlatformSessionService() override;
  PlatformSessionService(const PlatformSessionService&) = delete;
  PlatformSessionService& operator=(const PlatformSessionService&) = delete;

  int32_t GetSessionCount() const override { return GetNamedSessionCount(); }

  // ---- Named sessions (each takes SessionsLock)
  NamedSession* AddNamedSessionFromEntry(const InternedName& Name, const OnlineSettingsEntry& Entry);
  NamedSession* AddNamedSessionFromSettings(const InternedName& Name, const OnlineSettingsRecord& Settings);
  NamedSession* FindNamedSession(const InternedName& Name);
  // Removes the first session of the name; the later ones move down.
  void RemoveNamedSession(const InternedName& Name);
  int32_t GetNamedSessionState(const InternedName& Name);
  int32_t GetNamedSessionCount() const;
  NamedSession* FindFirstSessionOfKind2();
  NamedSession* FindSessionById(const PlatformUniqueId& Id);
  bool HasSessionWithFlag6();

  // ---- Hosting on the local network
  // Gives the session a new hosting information and, without an owner, the
  // placeholder owner id 2^56; with flag 0 opens the beacon as host. 0 on
  // success, -1 when the beacon does not open.
  int32_t PrepareHostedSession(int32_t Ignored, NamedSession& Session);
  // Answers a LAN query (the beacon's query handler): every LAN session
  // that is not running (or that has flag 1) and has a public slot sends
  // its record.
  void AnswerLanQuery(uint64_t Nonce);

  // ---- Requests
  bool CreateSession(int32_t HostingUser, const InternedName& Name, const OnlineSettingsRecord& Settings);
  // A created or ended session runs: a LAN session without flag 1 stops
  // answering queries, another tells the SDK whom it played with.
  bool StartSession(const InternedName& Name);
  bool EndSession(const InternedName& Name);
  bool DestroySession(const InternedName& Name, const OnlineNameCompletion& Completion);
  // Changes a named session's settings: a LAN session's at once (reported
  // through UpdateSessionComplete with true), a lobby's (one with a valid
  // lobby id) or a hosted server's through its update task, whose end
  // reports it (Refresh: the lobby's data, or the server's published
  // details, are written again). True also when there is nothing to update
  // (no such session, or one of another kind); false for a session without
  // information.
  bool UpdateSession(const InternedName& Name, const OnlineSettingsRecord& Settings, bool Refresh);
  // Joins an entry a search found under Name: a lobby through its join task,
  // a found server at once, a LAN host with its address. Reported through
  // JoinSessionComplete with 0 or 5.
  bool JoinSession(int32_t HostingUser, const InternedName& Name, const OnlineSettingsEntry& Entry);
  // The session ends: the value interface (getter 12) is asked for the
  // session's name, then the end task is queued.
  int32_t SendEndSession(NamedSession& Session);
  // A session was made, joined or its server published: unless this
  // process has no local users, the per-user interface (the voice of
  // getter 13) starts each local user 0 to 3 (StartLocalUsers is the same
  // step after a join).
  void RefreshAfterSessionChange(const NamedSession& Session);
  void StartLocalUsers(const NamedSession& Session) { RefreshAfterSessionChange(Session); }
  // Runs Visit with the service's voice interface (getter 13) when it has
  // one.
  template <typename F>
  void WithVoiceInterface(F&& Visit) {
    const OnlineInterfaceRef Held = Service.GetInterfaceByNumber(OnlineInterfaceNumbers::Voice);
    if (auto* Voice = dynamic_cast<OnlineVoiceInterface*>(Held.Get())) Visit(*Voice);
  }
  // The last session went: the voice interface lets its local talkers go
  // (unless this process has no local users) and then its remote ones.
  void ReleaseTalkersAfterLastSession();
  int32_t StopServerSession(NamedSession& Session, const OnlineNameCompletion& Completion);

  // Registers each id once; remote ids are told to the SDK's social
  // interface. Unless the process has no local users, every valid id of
  // the list then becomes a talker of the voice interface: the local user's
  // by its local talkers' registration, any other as a remote talker.
  // False (reported) for a session without information.
  bool RegisterPlayers(const InternedName& Name, const PlatformIdArray& Players, bool WasInvited);
  bool RegisterPlayer(const InternedName& Name, const PlatformUniqueId& Player, bool WasInvited);
  // Removes each id; the later entries move down. A removed remote id is
  // unregistered as a remote talker (unless the process has no local
  // users). False (reported) for a missing session or one without
  // information.
  bool UnregisterPlayers(const InternedName& Name, const PlatformIdArray& Players);
  bool UnregisterPlayer(const InternedName& Name, const PlatformUniqueId& Player);
  bool IsPlayerInSession(const InternedName& Name, const PlatformUniqueId& Player);

  // ---- Searches
  // Starts a search unless one runs (then true, nothing changed): with the
  // lobby flag (LobbyQueryFlagName) a lobby search, on the LAN the beacon's
  // query, otherwise a server-list search (LAN or internet list).
  bool FindSessions(int32_t SearchingUser, const SessionSearchRef& Search);
  // 997 started, -1 failed.
  int32_t StartOnlineSearch(const SessionSearchRef& Search);
  int32_t StartLanSearch(const SessionSearchRef& Search);
  bool CancelFindSessions();
  // Looks up the session Friend plays in, for LocalUser (0 to 3), when no
  // search runs and the friend plays this application: the friend's lobby
  // when the SDK's game information names one, else the game server at its
  // address. Otherwise FriendSessionFound reports false at once.
  bool FindFriendSession(int32_t LocalUser, const PlatformUniqueId& Friend);
  // A new, running search in CurrentSearch.
  void StartFriendSearch();
  // A new search in CurrentSearch, looking for Lobby for LocalUser.
  void StartFriendLobbyJoin(int32_t LocalUser, const PlatformUniqueId& Lobby);
  // A new search in CurrentSearch, asking the server at Address for its
  // rules for LocalUser.
  void StartFriendServerQuery(int32_t LocalUser, const String& Address);
  // The address (without port) a connect text names after its join
  // prefix, within its first FriendConnectTextLimit characters.
  static bool ReadConnectTextAddress(const String& Text, String& Address);
  static constexpr int32_t FriendConnectTextLimit = 1024;
  // One LAN answer (the bytes after the beacon header) from Source: a new
  // result of the current search; a short record keeps the fields read so
  // far and no settings. The
  // host is reached at the answer's source address (the record's port):
  // what the network says, not what the packet claims.
  void ReadLanResult(const uint8_t* Bytes, int32_t Count, const InternetAddress& Source);
  inline void HandleLanSearchResponse(const uint8_t* Bytes, int32_t Count, const InternetAddress& Source) {
    ReadLanResult(Bytes, Count, Source);
  }
  inline void HandleLanSearchEnd() { FinishLanSearch(); }
  // The LAN search's end: the beacon goes back to answering when a hosted
  // LAN session advertises (flags 0 and 2) and the service may advertise
  // (MayAdvertiseLanSessions), else it closes; the search finishes its
  // results when it has any and ends (state 2).
  void FinishLanSearch();

  // ---- Overlays and invitations
  // The SDK's invitation page for a session with information (false
  // without).
  bool ShowInviteOverlay(const InternedName& Name);
  // Invites each player: to the lobby, or with the server's presence text.
  // True when any invitation went.
  bool InviteToSession(const InternedName& Name, const PlatformIdArray& Players);
  // "connect <host:port>" for a server session (hosted or found), else
  // empty.
  String SessionPresenceText(const InternedName& Name);
  // A joined server session with flag 7: its presence text becomes the own
  // presence's connect pair, and, while the user is logged on and the
  // ticket checks are off, the server becomes the advertised game.
  void PublishJoinedServer(const InternedName& Name, const PlatformSessionInfo& Info);

  // ---- Texts
  bool GetConnectString(const InternedName& Name, String& Out, const InternedName& PortKind);
  bool GetConnectStringOfSession(const OnlineSettingsEntry& Session, const InternedName& PortKind, String& Out);
  String& GetJoinText(const InternedName& Name, String& Out);

  // Reads the two join switches of the command line into the pending join.
  void ApplyCommandLineJoin();
  // A pending join (the command line's) is looked up for local user 0 and
  // reported through that user's FriendSessionFound: it waits for a
  // listener there (or on JoinListeners).
  bool HasJoinListener() const override {
    return JoinListeners.IsBound() || FriendSessionFound.ForUser(0).IsBound();
  }
  // The command line's join is on its way: its mode goes back to 0.
  void OnPendingJoinQueued() override { CommandLineJoinMode = 0; }

  // Queues a leave for every joined lobby that no named session uses (the
  // console's LEAVELOBBIES).
  void LeaveOrphanedLobbies();
  void LeaveUnusedLobbies() override { LeaveOrphanedLobbies(); }

  // An SDK event's main-thread finish: a lobby's data changed (505; the
  // joined session's description is read again), its members changed
  // (506), the game server's id (101 on the server), its loss (103 on the
  // server) and its readiness (115), and the SDK's exit request (704).
  void HandleSdkEvent(const SdkEventBase& Event);
  // A lobby's free places from the SDK (members against the limit); for a
  // lobby this process owns also whether it can be joined. True unless that
  // last request failed.
  bool RefreshLobbyOpenCount(uint64_t LobbyId, NamedSession& Session);

  // ---- The named-entry interface
  void Refresh() override {}
  uint64_t AddCreateEntryCompletion(const OnlineNameCompletion& Completion) override;
  bool CreateEntry(const OnlineUserIdRef& User, const InternedName& EntryName,
                   const OnlineSettingsRecord& Settings) override;
  void RemoveCreateEntryCompletion(uint64_t Handle) override;
  uint64_t AddStartEntryCompletion(const OnlineNameCompletion& Completion) override;
  bool StartEntry(const InternedName& EntryName) override { return StartSession(EntryName); }
  void RemoveStartEntryCompletion(uint64_t Handle) override;
  int32_t GetEntryState(const InternedName& EntryName) override { return GetNamedSessionState(EntryName); }
  uint64_t AddEndEntryCompletion(const OnlineNameCompletion& Completion) override;
  bool EndEntry(const InternedName& EntryName) override { return EndSession(EntryName); }
  void RemoveEndEntryCompletion(uint64_t Handle) override;
  uint64_t AddDestroyEntryCompletion(const OnlineNameCompletion& Completion) override;
  bool DestroyEntry(const InternedName& EntryName) override {
    return DestroySession(EntryName, OnlineNameCompletion());
  }
  void RemoveDestroyEntryCompletion(uint64_t Handle) override;
  OnlineSettingsRecord* FindEntry(const InternedName& EntryName) override;
  int32_t GetEntryCount() override;
  // The text of the session id the named session's information holds (a
  // session without information answers false).
  bool GetEntryIdText(const InternedName& EntryName, String& Out) override;
  // IsPlayerInSession for Player's 8 bytes (an id of another size is in no
  // session).
  bool IsPlayerInEntry(const InternedName& EntryName, const OnlineUniqueIdBase& Player) override;
  // The text of the session id a found session's information holds.
  bool GetFoundEntryIdText(const OnlineSettingsEntry& Entry, String& Out) override;
  bool RegisterPlayer(const InternedName& EntryName, const OnlineUniqueIdBase& Player, bool Flag) override;
  bool UpdateEntry(const InternedName& EntryName, OnlineSettingsRecord& Settings, bool Refresh) override {
    return UpdateSession(EntryName, Settings, Refresh);
  }
  uint64_t AddFindEntriesCompletion(const BoundFunction<void(bool)>& Completion) override;
  bool FindEntries(const OnlineUserIdRef& User, const SessionSearchRef& Search) override;
  void RemoveFindEntriesCompletion(uint64_t Handle) override;
  uint64_t AddJoinEntryCompletion(const BoundFunction<void(const InternedName&, int32_t)>& Completion) override;
  bool JoinEntry(const OnlineUserIdRef& User, const InternedName& EntryName, const OnlineSettingsEntry& Entry) override;
  void RemoveJoinEntryCompletion(uint64_t Handle) override;
  bool GetConnectText(const InternedName& EntryName, String& Out, const InternedName& PortKind) override {
    return GetConnectString(EntryName, Out, PortKind);
  }
  bool GetConnectTextOfEntry(const OnlineSettingsEntry& Entry, String& Out, const InternedName& PortKind) override {
    return GetConnectStringOfSession(Entry, PortKind, Out);
  }

  // ---- Events
  ServiceEvent<const InternedName&, bool> CreateSessionComplete;
  ServiceEvent<const InternedName&, bool> StartSessionComplete;
  ServiceEvent<const InternedName&, bool> EndSessionComplete;
  ServiceEvent<const InternedName&, bool> DestroySessionComplete;
  ServiceEvent<const InternedName&, bool> UpdateSessionComplete;
  ServiceEvent<bool> FindSessionsComplete;
  ServiceEvent<bool> CancelFindSessionsComplete;
  ServiceEvent<const InternedName&, int32_t> JoinSessionComplete;
  ServiceEvent<const InternedName&, const PlatformIdArray&, bool> RegisterPlayersComplete;
  ServiceEvent<const InternedName&, const PlatformIdArray&, bool> UnregisterPlayersComplete;
  // (local user, found, the search's results: empty unless found).
  PerUserServiceEvent<bool, const DynArray<SessionSearchResult>&> FriendSessionFound;

  static constexpr int32_t Pending = 997;

  OnlinePlatformService& Service;
  // Owned; LanBeacon of the session view points at it too.
  OnlineLinkObject* Beacon = nullptr;
  mutable CriticalSection SessionsLock{4000};
  DynArray<NamedSession> NamedSessions;
  int32_t CommandLineJoinMode = 0;
  PlatformUniqueId CommandLineJoinId;
  String CommandLineJoinText;
  SessionSearchRef CurrentSearch;
  // The game server's connected and ready reports, set on the main thread
  // as its events arrive; the server start waits for both on the worker.
  std::atomic<uint8_t> GameServerIdKnown{0};
  PlatformIdRef GameServerId;
  std::atomic<uint8_t> GameServerReady{0};
  // The nonce of the LAN search in progress.
  uint64_t LanNonce = 0;

 private:
  OnlineLinkObject& GetBeacon();
  bool OpenBeaconAsHost();
  void QueueTask(OnlineAsyncTask* Task);
};

// A user's presence as it is published: a status text and properties.
struct PlatformPresenceRecord {
  String Status;
  NameVariantMap Properties;
};
inline constexpr int32_t MaxPresenceProperties = 30;
// The presence keys of the status and of the main session's connect text.
extern const char* const PresenceStatusKey;
extern const char* const PresenceConnectKey;
using PresenceCompletion = BoundFunction<void(const PlatformUniqueId&, bool)>;
// Publishes the own presence through the SDK's social interface: a record
// with more than 30 properties is refused (Done with false) before
// anything is cleared or sent; otherwise the published presence is
// cleared and the status, the main session's connect text (when that
// session has flag 7; Sessions may be null) and every property are set,
// then Done runs with true. Without the social interface Done runs with
// false.
void PublishPresence(PlatformSessionService* Sessions, const PlatformUniqueId& User,
                     const PlatformPresenceRecord& Record, const PresenceCompletion& Done);

// The two join switches and the join text's form.
extern const char16_t* const JoinByIdSwitch;    // 14 characters
extern const char16_t* const JoinByTextSwitch;  // 8 characters
extern const char16_t* const JoinTextPrefix;
extern const char* const InviteOverlayPage;

// The creation row of the session service.
OnlineInterfaceBase* MakeSessionService(OnlinePlatformService& Service);
