#pragma once
// The bases of the platform's request tasks: a request made by a service
// object travels through the runner until the SDK answered or its time ran
// out, then is finished on the main thread. IsComplete and Succeeded change
// only by atomic exchange (the worker or an SDK answer writes them, the
// main thread reads them).
#include <atomic>
#include <cstdint>

#include "core/containers/string.h"
#include "host/names.h"
#include "online/base/online_task_runner.h"
#include "online/platform/platform_unique_id.h"

// Seconds a request waits for the SDK's answer before it fails; the same
// time-out for every request that waits on a call result.
inline constexpr double PlatformRequestTimeoutSeconds = 30.0;

class OnlineRequestTask : public OnlineAsyncTask {
 public:
  explicit OnlineRequestTask(void* Owner) : Owner(Owner) {}

  bool IsDone() const override { return IsComplete(); }
  bool IsComplete() const { return CompleteFlag.load() != 0; }
  bool Finished() const { return IsComplete(); }
  bool IsFinished() const { return IsComplete(); }
  bool WasSuccessful() const { return SucceededFlag.load() != 0; }
  // The answer: success or failure, then complete.
  void Complete(bool Success) {
    SucceededFlag.exchange(Success ? 1 : 0);
    CompleteFlag.exchange(1);
  }
  void MarkSucceeded() {
    CompleteFlag.exchange(1);
    SucceededFlag.exchange(1);
  }
  // Fails the request once PlatformRequestTimeoutSeconds have passed since
  // it was made; true when it did.
  bool ApplyTimeout() {
    if (IsComplete() || GetElapsedSeconds() < PlatformRequestTimeoutSeconds) return false;
    Complete(false);
    return true;
  }

  void* Owner;
  uint64_t CallHandle = 0;
  bool Started = false;

 private:
  std::atomic<int32_t> CompleteFlag{0};
  std::atomic<int32_t> SucceededFlag{0};
};

// Leaves a lobby session: the session's name and the lobby's id.
class LeaveLobbyTask : public OnlineRequestTask {
 public:
  LeaveLobbyTask(void* Owner, const InternedName& SessionName, const PlatformUniqueId& LobbyId)
      : OnlineRequestTask(Owner), SessionName(SessionName), LobbyId(LobbyId) {}
  InternedName SessionName;
  PlatformUniqueId LobbyId;
};

// Reads a friends list: which of the three fixed lists (1 to 3) the name
// picks, 0 for none, the first match winning.
class FriendsListReadTask : public OnlineAsyncTask {
 public:
  static const char16_t* const ListNames[3];
  FriendsListReadTask(void* Owner, int32_t LocalUserIndex, const String& ListName);
  void* Owner;
  int32_t LocalUserIndex;
  int32_t ListFilter;
};
using FriendsListTask = FriendsListReadTask;
