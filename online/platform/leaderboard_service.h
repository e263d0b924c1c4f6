#pragma once
// The platform's leaderboards: the table from a leaderboard's name to the
// SDK's handle for it (LeaderboardEntry), filled by find requests that run
// on the task runner (FindLeaderboardTask). A name is asked for again once
// its earlier find ended without a handle. The table is under EntriesLock
// (the worker's tasks read it too).
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "host/text/names.h"
#include "online/base/online_service_base.h"
#include "online/platform/request_tasks.h"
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

class PlatformLeaderboardService final : public OnlineInterfaceBase {
 public:
  explicit PlatformLeaderboardService(OnlinePlatformService* Owner) : Owner(Owner) {}

  // The first entry of Name, or null. Take EntriesLock around the call and
  // the use of its answer.
  LeaderboardEntry* FindEntry(const InternedName& Name);
  // A copy of Name's first entry; false without one.
  bool CopyEntry(const InternedName& Name, LeaderboardEntry& Out);
  // Queues a find of Name unless an entry of it is being found or was
  // found with a handle (a new entry in state 1 is appended). False when
  // nothing could be queued (no runner).
  bool RequestHandle(const InternedName& Name);

  OnlinePlatformService* Owner;  // not owned
  DynArray<LeaderboardEntry> Entries;
  CriticalSection EntriesLock{DefaultCriticalSectionSpinCount};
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
