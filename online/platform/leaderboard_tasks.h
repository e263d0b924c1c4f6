#pragma once
// The leaderboard and statistics request tasks of PlatformLeaderboardService.
//
// A task that needs a board's handle waits for the board's find while one
// is under way; once every record of the board has ended without a handle
// (or the board has none) it fails at once, so one failed find never holds
// the runner's in-progress slot. The request time-out bounds every other
// wait. Worker steps touch the board table only under its lock; rows of a
// read are filled by the main-thread finishes, one after the other.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/string.h"
#include "host/text/names.h"
#include "online/base/variant_value.h"
#include "online/platform/leaderboard_service.h"
#include "online/platform/request_tasks.h"

// Download kinds: 1 the listed users, 2 the own user's friends, 3 ranks
// around a centre, 4 around a user; 5 the listed users, then the range
// around the first one's rank.
inline constexpr int32_t LeaderboardReadUsers = 1;
inline constexpr int32_t LeaderboardReadFriends = 2;
inline constexpr int32_t LeaderboardReadRange = 3;
inline constexpr int32_t LeaderboardReadAroundUser = 4;
inline constexpr int32_t LeaderboardReadAroundRank = 5;
// The most users one download asks for, and the most entries it reads.
inline constexpr int32_t MaxLeaderboardUsersAsked = 100;
inline constexpr int32_t MaxLeaderboardEntriesRead = 10000;

// Looks Name's handle up: 1 with Handle set, 0 while a find is under way,
// -1 when none will come (no record, or every record ended without one).
int32_t LookUpLeaderboardHandle(PlatformLeaderboardService& Boards, const InternedName& Name, uint64_t& Handle);

// Downloads a board's entries (SDK interface 8, slot 28, or slot 29 for
// listed users), then fills the read's rows on the main thread.
class ReadLeaderboardEntriesTask : public OnlineRequestTask {
 public:
  ReadLeaderboardEntriesTask(OnlinePlatformService* Owner, const DynArray<SharedUniqueId>& Users,
                             const LeaderboardReadRef& Read, int32_t RequestKind, int32_t Centre, int32_t Range);
  String GetDescription() const override;
  void TickOnWorker() override;
  void FinishOnMainThread() override;
  void NotifyListeners() override;

  DynArray<SharedUniqueId> Users;
  LeaderboardReadRef Read;
  int32_t RequestKind;
  int32_t Centre;
  int32_t Range;
  int64_t EntriesHandle = -1;
  int32_t DownloadedCount = 0;
  bool Done = false;  // the finish ended the read
};
using LeaderboardEntriesTask = ReadLeaderboardEntriesTask;

// The read around one user (kind 4).
class ReadLeaderboardAroundUserTask final : public ReadLeaderboardEntriesTask {
 public:
  ReadLeaderboardAroundUserTask(OnlinePlatformService* Owner, const SharedUniqueId& User, int32_t Range,
                                const LeaderboardReadRef& Read);
};

// Asks for one user's statistics (slot 16, answered by 1101 whatever its
// code), then fills the user's row: with kind 1 every column's statistic
// ("<read>_<column>"), otherwise empty values. The last one of a read ends
// it.
class RequestUserStatsTask final : public OnlineRequestTask {
 public:
  RequestUserStatsTask(OnlinePlatformService* Owner, const PlatformUniqueId& User, const LeaderboardReadRef& Read,
                       int32_t ReadMode, bool IsLast);
  String GetDescription() const override;
  void TickOnWorker() override;
  void FinishOnMainThread() override;
  void NotifyListeners() override;

  PlatformUniqueId UserId;
  LeaderboardReadRef Read;
  int32_t ReadMode;
  bool IsLast;
  // The SDK names of the columns, made on the main thread.
  DynArray<InternedName> StatNames;
};
using LeaderboardRowStatsTask = RequestUserStatsTask;
using UserStatsReadTask = RequestUserStatsTask;

// Writes the statistics of a leaderboard write for the own user once the
// SDK answered its statistics request with code 1: 32-bit integers with
// slot 4, floats with slot 3; another kind, or a write the SDK refuses,
// fails the task and the others are still written.
class WriteUserStatsTask final : public OnlineRequestTask {
 public:
  WriteUserStatsTask(OnlinePlatformService* Owner, const PlatformUniqueId& User, NameVariantMap&& Stats)
      : OnlineRequestTask(Owner), User(User), Stats(static_cast<NameVariantMap&&>(Stats)) {}
  String GetDescription() const override;
  void TickOnWorker() override;

  PlatformUniqueId User;
  NameVariantMap Stats;
};

// Uploads the own user's value of the rating column as a board's score.
class UploadScoreTask final : public OnlineRequestTask {
 public:
  UploadScoreTask(OnlinePlatformService* Owner, const InternedName& Board, const InternedName& RatingColumn,
                  int32_t UploadMethod, bool IsLast);
  String GetDescription() const override;
  void TickOnWorker() override;
  void NotifyListeners() override;

  InternedName Board;
  InternedName RatingColumn;
  InternedName StatName;  // "<board>_<rating column>"
  int32_t Score = 0;
  int32_t UploadMethod;
  bool IsLast;
};

// Stores a user's statistics: the values are set (Prepare), then the SDK
// stores them and reports it through the 1102 event, whose outcome ends
// the task (only 2 succeeds). A refused store ends it at once with 3; the
// request time-out ends a store that is never reported.
class StoreStatsTask : public OnlineRequestTask {
 public:
  StoreStatsTask(OnlinePlatformService* Owner, const UserStatsWrite& Write);
  ~StoreStatsTask() override;
  String GetDescription() const override;
  void TickOnWorker() override;
  void FinishOnMainThread() override;
  void NotifyListeners() override;
  // Sets the values with the SDK (32-bit integers and floats); another
  // kind or a refused value makes the store fail.
  virtual void Prepare();
  // The stats-stored completion.
  using OnlineRequestTask::Complete;
  void Complete(int32_t Outcome);

  OnlineInterfaceRef Boards;
  UserStatsWrite Write;
  bool ValueRefused = false;
};
