#pragma once
// The request tasks of the session service. Each runs its SDK call on the
// worker (TickOnWorker: the call once, then its answer, failing after
// PlatformRequestTimeoutSeconds), then finishes on the main thread
// (FinishOnMainThread settles the named session, NotifyListeners reports
// through the session service's events). Owner is the platform service; a
// task whose service has no session service any more reports nothing.
#include <atomic>
#include <cstdint>

#include "host/text/names.h"
#include "online/base/online_commands.h"
#include "online/platform/platform_collections.h"
#include "online/platform/request_tasks.h"
#include "online/platform/session_texts.h"
#include "online/base/online_settings_record.h"

class OnlinePlatformService;
class PlatformSessionService;

// The session service of a task's owner, or null.
PlatformSessionService* SessionServiceOf(void* Owner);

// Creates the lobby of a session: visibility (0 to 2) and member limit.
class CreateLobbyTask final : public OnlineRequestTask {
 public:
  CreateLobbyTask(OnlinePlatformService* Owner, const InternedName& SessionName, int32_t LobbyVisibility,
                  int32_t MemberLimit);
  String GetDescription() const override;
  void TickOnWorker() override;
  void FinishOnMainThread() override;
  void NotifyListeners() override;
  InternedName SessionName;
  int32_t LobbyVisibility;
  int32_t MemberLimit;
  int32_t ResultCode = 0;
  uint64_t LobbyId = 0;
};

// Joins a found lobby under a session name.
class JoinLobbyTask final : public OnlineRequestTask {
 public:
  JoinLobbyTask(OnlinePlatformService* Owner, const InternedName& SessionName, const PlatformUniqueId& LobbyId);
  String GetDescription() const override;
  void TickOnWorker() override;
  void FinishOnMainThread() override;
  void NotifyListeners() override;
  InternedName SessionName;
  PlatformUniqueId LobbyId;
};

// Brings the game server up for a session: on the first step the product
// texts, the dedicated flag (the session's flag 3, read when the task is
// made), the log-on when not logged on, the heartbeat and advertising;
// then it waits until the server is logged on with a valid id, failing
// after PlatformRequestTimeoutSeconds.
class CreateServerSessionTask final : public OnlineRequestTask {
 public:
  CreateServerSessionTask(OnlinePlatformService* Owner, const InternedName& SessionName, bool Dedicated = false);
  String GetDescription() const override;
  void TickOnWorker() override;
  void FinishOnMainThread() override;
  void NotifyListeners() override;
  InternedName SessionName;
  bool Dedicated;
};
using StartServerTask = CreateServerSessionTask;

// The fixed texts the game server is started with.
extern const char* const ServerModDirectory;
extern const char* const ServerProduct;
extern const char* const ServerGameDescription;

// Takes the game server down: advertising off and log-off on the first
// step, then it waits until the server is logged off, failing after
// PlatformRequestTimeoutSeconds. A failed stop forgets the server's id on
// the main thread all the same: the server is given up.
class StopServerSessionTask final : public OnlineRequestTask {
 public:
  StopServerSessionTask(OnlinePlatformService* Owner, const InternedName& SessionName);
  String GetDescription() const override;
  void TickOnWorker() override;
  void FinishOnMainThread() override;
  InternedName SessionName;
};
using StopServerTask = StopServerSessionTask;

// The receivers of one local user's friend-session event, copied when a
// look-up starts: those bound then hear its end.
using FriendSessionReceivers = MulticastDelegate<int32_t, bool, const DynArray<SessionSearchResult>&>;

// The lobby a friend is in, looked up for one local user: the lobby-search
// steps from the data request on, for that one lobby; the user's
// friend-session receivers (as the request found them) hear the search's
// results.
class FriendLobbyJoinTask final : public LobbySearchTask {
 public:
  FriendLobbyJoinTask(OnlinePlatformService* Owner, const SessionSearchRef& Search, int32_t LocalUser,
                      const PlatformUniqueId& Lobby,
                      const FriendSessionReceivers& Receivers = FriendSessionReceivers());
  String GetDescription() const override;
  void TickOnWorker() override;
  void NotifyListeners() override;
  int32_t LocalUser;
  FriendSessionReceivers Receivers;
};

// The game server a friend plays on, looked up for one local user: its
// rules, asked at the address of the search's FriendServerAddressName text
// (at the text's port, else at the default query port), make the one
// result; the user's friend-session receivers (as the request found them)
// hear it. The task is the
// query's listener: the answers arrive on the worker inside the pump.
class FriendServerQueryTask final : public OnlineRequestTask, public SdkServerQueryListener {
 public:
  FriendServerQueryTask(OnlinePlatformService* Owner, const SessionSearchRef& Search, int32_t LocalUser,
                        const FriendSessionReceivers& Receivers = FriendSessionReceivers());
  String GetDescription() const override;
  ~FriendServerQueryTask() override;
  void TickOnWorker() override;
  void FinishOnMainThread() override;
  void NotifyListeners() override;
  void OnKeyValue(const char* Key, const char* Value) override;
  void OnKeyValuesFailed() override;
  void OnKeyValuesComplete() override;
  SessionSearchRef Search;
  int32_t LocalUser;
  FriendSessionReceivers Receivers;
  SdkServerListInterface* Servers = nullptr;
  int32_t QueryHandle = -1;
  SharedRef<InternetAddress, RefMode::Plain> Address;
  ServerRuleCollector KeyValues;
  // The answer: set once the query ended; Found is the result when its
  // rules made one.
  std::atomic<bool> Answered{false};
  DynArray<SessionSearchResult> Found;
};

// Changes a session's settings (its own flag 6 kept) and, with
// UpdateSdk, the lobby's type, member limit, joinable flag and data; a
// full lobby is not joinable. One step.
class UpdateLobbyTask final : public OnlineRequestTask {
 public:
  UpdateLobbyTask(OnlinePlatformService* Owner, const InternedName& SessionName, const OnlineSettingsRecord& Settings,
                  bool UpdateSdk);
  String GetDescription() const override;
  void TickOnWorker() override;
  void NotifyListeners() override;
  InternedName SessionName;
  OnlineSettingsRecord Settings;
  bool UpdateSdk;
};

// Changes a hosted server session's settings (its own flag 6 kept) and,
// with Refresh, publishes the server's details with Participants (taken on
// the main thread when the update was asked for: the step runs on the
// worker, which does not touch the game's objects). One step.
class UpdateServerSessionTask final : public OnlineRequestTask {
 public:
  UpdateServerSessionTask(OnlinePlatformService* Owner, const InternedName& SessionName,
                          const OnlineSettingsRecord& Settings, bool Refresh);
  String GetDescription() const override;
  void TickOnWorker() override;
  void NotifyListeners() override;
  InternedName SessionName;
  OnlineSettingsRecord Settings;
  bool Refresh;
  DynArray<ServerParticipantEntry> Participants;
};

// The value a lobby's stale data keys are overwritten with.
extern const char* const ClearedLobbyValue;

class EndSessionTask final : public OnlineRequestTask {
 public:
  EndSessionTask(OnlinePlatformService* Owner, const InternedName& SessionName);
  String GetDescription() const override;
  void TickOnWorker() override { MarkSucceeded(); }
  void FinishOnMainThread() override;
  void NotifyListeners() override;
  InternedName SessionName;
};

class DestroySessionTask final : public OnlineRequestTask {
 public:
  DestroySessionTask(OnlinePlatformService* Owner, const InternedName& SessionName,
                     const OnlineNameCompletion& Completion);
  String GetDescription() const override;
  void TickOnWorker() override { MarkSucceeded(); }
  void FinishOnMainThread() override;
  void NotifyListeners() override;
  InternedName SessionName;
  OnlineNameCompletion Completion;
};
