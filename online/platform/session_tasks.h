#pragma once
// The request tasks of the session service. Each runs its SDK call on the
// worker (TickOnWorker: the call once, then its answer, failing after
// PlatformRequestTimeoutSeconds), then finishes on the main thread
// (FinishOnMainThread settles the named session, NotifyListeners reports
// through the session service's events). Owner is the platform service; a
// task whose service has no session service any more reports nothing.
#include <cstdint>

#include "host/text/names.h"
#include "online/base/online_commands.h"
#include "online/platform/request_tasks.h"

class OnlinePlatformService;
class PlatformSessionService;

// The session service of a task's owner, or null.
PlatformSessionService* SessionServiceOf(void* Owner);

// Creates the lobby of a session: visibility (0 to 2) and member limit.
class CreateLobbyTask final : public OnlineRequestTask {
 public:
  CreateLobbyTask(OnlinePlatformService* Owner, const InternedName& SessionName, int32_t LobbyVisibility,
                  int32_t MemberLimit);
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
  void TickOnWorker() override;
  void FinishOnMainThread() override;
  void NotifyListeners() override;
  InternedName SessionName;
  PlatformUniqueId LobbyId;
};

// Hands a session to the game-server side (the side must be up).
class CreateServerSessionTask final : public OnlineRequestTask {
 public:
  CreateServerSessionTask(OnlinePlatformService* Owner, const InternedName& SessionName);
  void TickOnWorker() override;
  void FinishOnMainThread() override;
  void NotifyListeners() override;
  InternedName SessionName;
};

// Takes the game server's session down.
class StopServerSessionTask final : public OnlineRequestTask {
 public:
  StopServerSessionTask(OnlinePlatformService* Owner, const InternedName& SessionName);
  void TickOnWorker() override;
  InternedName SessionName;
};

class EndSessionTask final : public OnlineRequestTask {
 public:
  EndSessionTask(OnlinePlatformService* Owner, const InternedName& SessionName);
  void TickOnWorker() override { MarkSucceeded(); }
  void FinishOnMainThread() override;
  void NotifyListeners() override;
  InternedName SessionName;
};

class DestroySessionTask final : public OnlineRequestTask {
 public:
  DestroySessionTask(OnlinePlatformService* Owner, const InternedName& SessionName,
                     const OnlineNameCompletion& Completion);
  void TickOnWorker() override { MarkSucceeded(); }
  void FinishOnMainThread() override;
  void NotifyListeners() override;
  InternedName SessionName;
  OnlineNameCompletion Completion;
};
