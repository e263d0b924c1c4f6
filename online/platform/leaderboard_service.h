#pragma once
// The platform's leaderboards: the table from a leaderboard's name to the
// SDK's handle for it (LeaderboardEntry), filled by find requests that run
// on the task runner (FindLeaderboardTask). A name is asked for again once
// its earlier find ended without a handle. The table is under EntriesLock
// (the worker's tasks read it too).
//
// Reads fill a LeaderboardRead (held by the caller and the read's tasks)
// with rows on the main thread, one task finish after the other; writes
// chain a statistics write and the score uploads; the own statistics are
// stored by StoreStatsTask (leaderboard_tasks.h has the tasks).
#include <cstdint>
#include <mutex>

#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/text/names.h"
#include "online/base/online_interfaces.h"
#include "online/base/online_service_base.h"
#include "online/base/variant_value.h"
#include "online/platform/request_tasks.h"
#include "online/platform/service_events.h"
#include "platform/critical_section.h"

class OnlinePlatformService;

inline constexpr uint64_t NoLeaderboardHandle = ~uint64_t(0);
inline constexpr int32_t LeaderboardFinding = 1;
inline constexpr int32_t LeaderboardFound = 2;
inline constexpr int32_t LeaderboardFindFailed = 3;

struct LeaderboardEntry {
  InternedName Name;
  int32_t SortMethod = 0;     // 0 none, 1 ascending, 2 descending
  int32_t DisplayFormat = 0;  // 0 numeric, 1 seconds, 2 milliseconds
  int32_t EntryCount = 0;
  uint64_t Handle = NoLeaderboardHandle;
  int32_t State = LeaderboardFinding;
};
using LeaderboardHandleRecord = LeaderboardEntry;

// The SDK's sort method and display type in the table's numbering.
int32_t SortMethodFromSdk(int32_t Sdk);
int32_t DisplayFormatFromSdk(int32_t Sdk);
// The find-or-create options in the SDK's numbering.
int32_t SortOptionToSdk(int32_t Option);
int32_t DisplayOptionToSdk(int32_t Option);

// One column of a read: its name and the kind of its values (1 a 32-bit
// integer, 7 a float; any other kind cannot be read).
struct LeaderboardColumn {
  InternedName Name;
  int32_t Kind = int32_t(VariantKind::Int32);
};
struct LeaderboardRow {
  String NickName;
  SharedRef<PlatformUniqueId, RefMode::Plain> UserId;
  int32_t Rank = -1;  // -1: not ranked
  NameVariantMap Columns;
};
// Read states: 0 new, 1 running, 2 done, 3 failed (kept once reached
// until the next read starts).
inline constexpr int32_t LeaderboardReadRunning = 1;
inline constexpr int32_t LeaderboardReadDone = 2;
inline constexpr int32_t LeaderboardReadFailed = 3;
class LeaderboardRead {
 public:
  InternedName Name;
  DynArray<LeaderboardColumn> Columns;
  DynArray<LeaderboardRow> Rows;
  int32_t ReadState = 0;
  static void EmptyRows(DynArray<LeaderboardRow>& Rows, int32_t Slack = 0) { Rows.Empty(Slack); }
};
using LeaderboardReadRef = SharedRef<LeaderboardRead>;
using SharedUniqueId = SharedRef<PlatformUniqueId, RefMode::Plain>;
// The first row of User in Read (compared by value), or null.
LeaderboardRow* FindLeaderboardRow(LeaderboardRead& Read, const PlatformUniqueId& User);

// What a leaderboard write carries: the values by column, the boards it
// goes to, the creation options of a board not yet known (sort, display),
// the upload method (1 replaces the score, anything else keeps the better
// one) and the column whose value is uploaded as the score.
struct LeaderboardWrite {
  NameVariantMap Columns;
  DynArray<InternedName> Boards;
  int32_t SortOption = 0;
  int32_t DisplayOption = 0;
  int32_t UploadMethod = 0;
  InternedName RatingColumn;
};
using LeaderboardWriteRef = SharedRef<LeaderboardWrite>;

// A user's statistics to store: names to 32-bit integer or float values.
struct UserStatsWrite {
  PlatformUniqueId User;
  NameVariantMap Stats;
};
// The state of a user's statistics store: 0 none yet, 1 storing, 2 stored,
// 3 failed.
struct UserStatsEntry {
  PlatformUniqueId User;
  int32_t State = 0;
};

class StoreStatsTask;

// The interface of getter 12, the value interface of the other layers
// (its operations they do not find here answer false).
class PlatformLeaderboardService final : public OnlineValueInterface {
 public:
  explicit PlatformLeaderboardService(OnlinePlatformService* Owner) : Owner(Owner) {}
  ~PlatformLeaderboardService() override;

  // The first entry of Name, or null. Take EntriesLock around the call and
  // the use of its answer.
  LeaderboardEntry* FindEntry(const InternedName& Name);
  // A copy of Name's first entry; false without one.
  bool CopyEntry(const InternedName& Name, LeaderboardEntry& Out);
  // Queues a find of Name unless an entry of it is being found or was
  // found with a handle (a new entry in state 1 is appended). False when
  // nothing could be queued (no runner).
  bool RequestHandle(const InternedName& Name) { return RequestHandle(Name, 1, 0, true); }
  // As above, with the find's options (a find that is not FindOnly
  // creates a missing board with them).
  bool RequestHandle(const InternedName& Name, int32_t SortOption, int32_t DisplayOption, bool FindOnly);
  // The read's board gets a record and a find unless it has one that is
  // being found or was found.
  void RegisterRead(const LeaderboardReadRef& Read);

  // The four reads: the read is marked running and emptied, its board
  // registered, and its download queued. For users, the statistics of
  // each user follow, in order (the last one ends the read); an empty list
  // queues only the download. False only without a read or a runner.
  bool ReadLeaderboardForUsers(const DynArray<SharedUniqueId>& Users, const LeaderboardReadRef& Read);
  // Ranks Centre - Range (at least 1) to Centre + Range.
  bool ReadLeaderboardRange(int32_t Centre, int32_t Range, const LeaderboardReadRef& Read);
  // Range entries on either side of User's own.
  bool ReadLeaderboardAroundUser(const SharedUniqueId& User, int32_t Range, const LeaderboardReadRef& Read);
  // The own user's friends (and the own user).
  bool ReadLeaderboardKind2(int32_t Ignored, const LeaderboardReadRef& Read);
  // The range read with Rank as its centre.
  bool ReadLeaderboardAroundRank(int32_t Rank, int32_t Range, const LeaderboardReadRef& Read) {
    return ReadLeaderboardRange(Rank, Range, Read);
  }

  // Queues the finds of the write's boards that have no usable record,
  // then one statistics write of every board's columns for User, then one
  // score upload per board (the last marked last). True.
  bool WriteLeaderboards(const InternedName& Ignored, const PlatformUniqueId& User, const LeaderboardWriteRef& Write);
  // The statistics entry of User: the SDK stores statistics only for its
  // logged-on own user, whose entry is made on the first look; null for
  // any other user. Main thread.
  UserStatsEntry* FindUserStatsEntry(const PlatformUniqueId& User);
  // Stores Write's statistics for its user (entry state 1, then 2 or 3);
  // false without the user's entry or a runner.
  bool WriteUserStats(const UserStatsWrite& Write);
  // The SDK reported its statistics stored (the outcome mapped from its
  // result code, 2 for success): the bound stats-stored completion runs
  // once. Main thread.
  void OnStatsStored(int32_t Outcome);
  // The stats-stored completion, kept for one store at a time (replacing
  // what was bound); taken under StatsStoredLock.
  void BindStatsStored(const void* Owner, BoundFunction<void(int32_t)>&& Completion);
  // Drops the completion when Owner bound it; true when it did.
  bool UnbindStatsStored(const void* Owner);

  // A read ended (its state is 2 on success): (succeeded).
  ServiceEvent<bool> ReadComplete;
  // A board's score upload ended: (board, succeeded).
  ServiceEvent<const InternedName&, bool> UploadComplete;
  // A user's statistics store ended: (the user's 64-bit id, succeeded).
  ServiceEvent<uint64_t, bool> StatsStoreComplete;

  OnlinePlatformService* Owner;  // not owned
  DynArray<LeaderboardEntry> Entries;
  CriticalSection EntriesLock{DefaultCriticalSectionSpinCount};
  DynArray<UserStatsEntry> UserStats;

 private:
  bool QueueRead(int32_t Kind, const DynArray<SharedUniqueId>& Users, int32_t Centre, int32_t Range,
                 const LeaderboardReadRef& Read);
  std::mutex StatsStoredLock;
  BoundFunction<void(int32_t)> StatsStored;
  const void* StatsStoredOwner = nullptr;
};
using PlatformLeaderboardInterface = PlatformLeaderboardService;

// A copy of Name's first board record under the table's lock (a copy: the
// table may grow once the lock is left); false without one.
bool FindLeaderboardEntry(PlatformLeaderboardService& Boards, const InternedName& Name, LeaderboardEntry& Out);
// The name of a board's statistic: "<board>_<statistic>".
InternedName& MakeLeaderboardStatName(InternedName& Out, const InternedName& Board, const InternedName& Statistic);

// The find of one leaderboard: with FindOnly the SDK only finds an
// existing board, else it creates a missing one with the two options
// (sort, display). Its finish records the answer in the board's entry.
class FindLeaderboardTask final : public OnlineRequestTask {
 public:
  FindLeaderboardTask(OnlinePlatformService* Owner, const InternedName& Name, int32_t SortOption,
                      int32_t DisplayOption, bool FindOnly)
      : OnlineRequestTask(Owner), Name(Name), SortOption(SortOption), DisplayOption(DisplayOption),
        FindOnly(FindOnly) {}
  String GetDescription() const override;
  void TickOnWorker() override;
  void FinishOnMainThread() override;

  InternedName Name;
  int32_t SortOption;
  int32_t DisplayOption;
  bool FindOnly;
  uint64_t FoundHandle = 0;
};
using LeaderboardFindTask = FindLeaderboardTask;
