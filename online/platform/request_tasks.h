#pragma once
// The bases of the platform's request tasks: a request made by a service
// object travels through the runner until the SDK answered or its time ran
// out, then is finished on the main thread. IsComplete and Succeeded change
// only by atomic exchange (the worker or an SDK answer writes them, the
// main thread reads them).
#include <atomic>
#include <cstdint>

#include "core/containers/delegates.h"
#include "core/containers/hash_map.h"
#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/text/names.h"
#include "online/base/online_task_runner.h"
#include "online/platform/platform_collections.h"
#include "online/platform/platform_unique_id.h"
#include "online/platform/sdk_interfaces.h"
#include "online/platform/session_records.h"
#include "online/sdk/online_sdk.h"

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

// Polls the call of Task until it is answered; true once Out holds the
// answer. A missing interface or a failed call fails the task; an
// unanswered call fails it once its time ran out.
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

// A lobby search: the SDK's lobby interface as found when the task was
// made (null when it was missing), the search it fills, and the lobbies the
// list answered that still wait for their data.
class LobbySearchTask : public OnlineRequestTask {
 public:
  LobbySearchTask(void* Owner, const SessionSearchRef& Search);
  String GetDescription() const override;
  // The find-lobbies steps (state 0 ask, 1 the list, 2 the data, 3 waiting
  // for the data, 4 done) and the finish that reads each lobby's data into
  // the search (session_tasks.cpp).
  void TickOnWorker() override;
  void FinishOnMainThread() override;
  void NotifyListeners() override;
  // The search's lobby filters, on the lobby interface.
  virtual void ApplyLobbyQueryFilters();
  int32_t State = 0;
  SdkLobbyInterface* Lobbies;
  SessionSearchRef Search;
  bool ListAnswered = false;
  DynArray<PlatformUniqueId> PendingLobbyIds;
};

// A request the SDK answers through a listener of its own: the task is
// that listener. Request is the SDK's handle, Pending the count of answers
// still expected for the server being looked at.
class ResponderRequestTask : public OnlineRequestTask, public SdkServerListListener {
 public:
  ResponderRequestTask(void* Owner, const SessionSearchRef& Search) : OnlineRequestTask(Owner), Search(Search) {}
  uint64_t Request = 0;
  int16_t Pending = 0;
  int32_t ResultCount = 0;
  SessionSearchRef Search;
};

// Searches game servers; the search's completion callables are copied so
// that they outlive a search object that is replaced meanwhile.
//
// The worker step asks the SDK for the list (the LAN list, or the internet
// list with the search's filters) and ends the search, successfully, once
// the results reached the search's maximum, the quiet time reached
// ServerListQuietLimit or the list ended with no server query pending (a
// zero request handle ends successfully too when one of these holds in that
// step). Each responding server of this application and build is asked for
// its rules; the answers arrive inside the pump on the worker, and the
// results they make stay in the task (Found) until the main-thread finish
// moves them into the search, so nothing on the worker touches the search's
// list.
using SearchCompleteDelegate = MulticastDelegate<bool>;
class ServerQueryResponse;
class GameServerSearchTask : public ResponderRequestTask {
 public:
  GameServerSearchTask(void* Owner, const SessionSearchRef& Search, const SearchCompleteDelegate& Callables);
  String GetDescription() const override;
  ~GameServerSearchTask() override;
  // The servers that responded, by index; the list's end.
  void OnServerResponded(uint64_t Request, int32_t Index) override;
  void OnServerFailed(uint64_t Request, int32_t Index) override;
  void OnListComplete(uint64_t Request, int32_t Code) override;
  void TickOnWorker() override;
  void FinishOnMainThread() override;
  void NotifyListeners() override;
  // The server record as a pending rules query (session_tasks.cpp).
  void AddServerResult(const SdkServerRecord& Record);
  // A rules query ended: its result (when it was accepted) joins Found.
  void QueryEnded(ServerQueryResponse* Response, bool Accepted);
  // The step's end test, then the release of the request and the queries.
  void ApplyEndRules();
  // Cancels the queries of Results[First .. First + Count) and deletes
  // their responses, the later ones moving down; false, nothing removed,
  // for a range outside the array. Never from inside a response's answer
  // (QueryEnded retires those instead).
  bool RemoveResponses(DynArray<ServerQueryResponse*>& Results, int32_t First, int32_t Count, bool AllowShrink);
  // Removes the first pending response of Server; false without one.
  bool RemoveResponseForServer(const PlatformUniqueId& Server);

  SearchCompleteDelegate Callables;
  DynArray<int32_t> RespondedServers;
  SdkServerListInterface* Servers = nullptr;
  // Seconds without an answer; each step adds ServerListStepSeconds.
  float Elapsed = 0.0f;
  bool QueryWait = false;
  DynArray<ServerQueryResponse*> PendingQueries;
  // Responses whose query ended, deleted at the next step.
  DynArray<ServerQueryResponse*> Retired;
  DynArray<SessionSearchResult> Found;
};
inline constexpr float ServerListStepSeconds = 0.05f;
inline constexpr float ServerListQuietLimit = 5.0f;

// One server whose rules are being asked for: the receiver of the SDK's
// per-server answers.
class ServerQueryResponse final : public SdkServerQueryListener {
 public:
  explicit ServerQueryResponse(GameServerSearchTask& Task) : Task(Task) {}
  void OnKeyValue(const char* Key, const char* Value) override;
  void OnKeyValuesFailed() override;
  void OnKeyValuesComplete() override;
  GameServerSearchTask& Task;
  int32_t QueryHandle = -1;
  PlatformUniqueId ServerId;
  SharedRef<InternetAddress, RefMode::Plain> Address;
  ServerRuleCollector KeyValues;
  OnlineSettingsEntry Entry;
};

// Copies Source's bound callables into the empty Destination, leaving out
// the entries without one.
template <typename... Args>
void CopyCallables(MulticastDelegate<Args...>& Destination, const MulticastDelegate<Args...>& Source) {
  if (&Destination == &Source) return;
  for (const auto& Entry : Source.GetEntries())
    if (Entry.IsBound()) Destination.Add(typename MulticastDelegate<Args...>::FunctionType(Entry));
}

// A request carrying a block of bytes for a user with a text (a file's
// contents and name, for example).
class ByteBlockRequestTask : public OnlineRequestTask {
 public:
  ByteBlockRequestTask(void* Owner, const DynArray<uint8_t>& Bytes, const PlatformUniqueId& User, const String& Text)
      : OnlineRequestTask(Owner), Bytes(Bytes), User(User), Text(Text) {}
  DynArray<uint8_t> Bytes;
  PlatformUniqueId User;
  String Text;
};

// Leaves a lobby session: the session's name and the lobby's id.
class LeaveLobbyTask : public OnlineRequestTask {
 public:
  LeaveLobbyTask(void* Owner, const InternedName& SessionName, const PlatformUniqueId& LobbyId)
      : OnlineRequestTask(Owner), SessionName(SessionName), LobbyId(LobbyId) {}
  String GetDescription() const override;
  // Leaves the lobby and drops it from the joined lobbies of the owner's
  // session state (the last entry takes its place).
  void TickOnWorker() override;
  InternedName SessionName;
  PlatformUniqueId LobbyId;
};

// Reads a friends list: which of the three fixed lists (1 to 3) the name
// picks, 0 for none, the first match winning. Owner is the friends service
// (friends_service.h), whose list of the slot the worker step rebuilds; the
// main-thread finish runs the completion with (index, true, list name, an
// empty text).
// The completion: (local user index, succeeded, list name, error text).
using FriendsListCompletion = BoundFunction<void(int32_t, bool, const String&, const String&)>;
class FriendsListReadTask : public OnlineAsyncTask {
 public:
  static const char16_t* const ListNames[3];
  FriendsListReadTask(void* Owner, int32_t LocalUserIndex, const String& ListName,
                      const FriendsListCompletion& Completion = FriendsListCompletion());
  String GetDescription() const override;
  void TickOnWorker() override;
  void FinishOnMainThread() override;

  void* Owner;
  int32_t LocalUserIndex;
  int32_t ListFilter;
  FriendsListCompletion Completion;
  String ListName;
};
using FriendsListTask = FriendsListReadTask;
