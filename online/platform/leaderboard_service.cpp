/*
 * Turns leaderboard names into SDK handles and queues the tasks behind reads, writes and
 * statistics stores. A read or write first gives each board it names a table entry and a find,
 * then queues its own tasks, which wait for the handle that FindLeaderboardTask records when it
 * finishes. Worker ticks look handles up in the same table, so Entries is used under EntriesLock;
 * the stats-stored completion has a mutex of its own. Outcomes arrive later, through the read
 * object and the service events.
 */
#include "online/platform/leaderboard_service.h"

#include <new>

#include "host/text/text.h"
#include "online/platform/leaderboard_tasks.h"
#include "online/platform/platform_runner.h"
#include "online/platform/platform_service.h"
#include "online/platform/sdk_interfaces.h"

int32_t SortMethodFromSdk(int32_t Sdk) { return Sdk == 1 || Sdk == 2 ? Sdk : 0; }
// Shifts the SDK's display types down by one: 2 becomes 1 (seconds), 3 becomes 2 (milliseconds),
// and everything else falls back to 0 (numeric). DisplayOptionToSdk is the inverse, so option 1
// goes out as 2 and comes back as 1; change the two together.
int32_t DisplayFormatFromSdk(int32_t Sdk) { return Sdk == 2 ? 1 : Sdk == 3 ? 2 : 0; }
int32_t SortOptionToSdk(int32_t Option) { return Option == 1 || Option == 2 ? Option : 0; }
int32_t DisplayOptionToSdk(int32_t Option) { return Option == 1 ? 2 : Option == 2 ? 3 : 1; }

LeaderboardEntry* PlatformLeaderboardService::FindEntry(const InternedName& Name) {
  for (LeaderboardEntry& Entry : Entries) {
    if (Entry.Name == Name) return &Entry;
  }
  return nullptr;
}

bool PlatformLeaderboardService::CopyEntry(const InternedName& Name, LeaderboardEntry& Out) {
  EntriesLock.Lock();
  const LeaderboardEntry* Found = FindEntry(Name);
  // The copy is made before the lock is left, because Found points into a table that a later
  // RequestHandle can grow.
  if (Found) Out = *Found;
  EntriesLock.Unlock();
  return Found != nullptr;
}

PlatformLeaderboardService::~PlatformLeaderboardService() {
  ReadComplete.UnbindAll();
  UploadComplete.UnbindAll();
}

bool PlatformLeaderboardService::RequestHandle(const InternedName& Name, int32_t SortOption, int32_t DisplayOption,
                                               bool FindOnly) {
  EntriesLock.Lock();
  // The first entry is the one every look-up finds; only once its find has
  // ended without a handle is the name asked for again.
  const LeaderboardEntry* Found = FindEntry(Name);
  // A first entry in state LeaderboardFinding blocks a second request, since its find will still
  // answer. A found entry with a real handle blocks it too.
  const bool Ask = !Found || (Found->Handle == NoLeaderboardHandle &&
                              (Found->State == LeaderboardFound || Found->State == LeaderboardFindFailed));
  // Nothing to ask counts as success, so false is left for the case where a find was needed but
  // could not be queued.
  bool Queued = !Ask;
  if (Ask && Owner && Owner->TaskRunner) {
    if (auto* Task = new (std::nothrow) FindLeaderboardTask(Owner, Name, SortOption, DisplayOption, FindOnly)) {
      LeaderboardEntry Entry;
      Entry.Name = Name;
      // The entry goes in before the task is queued and under the same lock, so a worker that
      // looks the name up sees a find under way rather than an unknown board, which would fail its
      // task.
      Entries.Add(Entry);
      Owner->TaskRunner->AddToFirstQueue(Task);
      Queued = true;
    }
  }
  EntriesLock.Unlock();
  return Queued;
}

void PlatformLeaderboardService::RegisterRead(const LeaderboardReadRef& Read) {
  if (Read.IsValid()) RequestHandle(Read->Name);
}

LeaderboardRow* FindLeaderboardRow(LeaderboardRead& Read, const PlatformUniqueId& User) {
  // Rows without a user id are passed over, as there is nothing to compare.
  for (LeaderboardRow& Row : Read.Rows)
    if (Row.UserId.IsValid() && *Row.UserId == User) return &Row;
  return nullptr;
}

bool PlatformLeaderboardService::QueueRead(int32_t Kind, const DynArray<SharedUniqueId>& Users, int32_t Centre,
                                           int32_t Range, const LeaderboardReadRef& Read) {
  if (!Read.IsValid() || !Owner || !Owner->TaskRunner) return false;
  // Going back to running also clears a failure left by an earlier read. The tasks never turn a
  // failed state into done, so without this reset a reused read object could not succeed again.
  Read->ReadState = LeaderboardReadRunning;
  LeaderboardRead::EmptyRows(Read->Rows);
  // The board must be registered before the download task is queued: that task fails at once if
  // the table has no entry for the board, and waits only while a find is under way.
  RegisterRead(Read);
  OnlineAsyncTask* Task;
  if (Kind == LeaderboardReadAroundUser) {
    Task = new (std::nothrow)
        ReadLeaderboardAroundUserTask(Owner, Users.GetCount() > 0 ? Users[0] : SharedUniqueId(), Range, Read);
  } else {
    Task = new (std::nothrow) ReadLeaderboardEntriesTask(Owner, Users, Read, Kind, Centre, Range);
  }
  Owner->TaskRunner->AddToFirstQueue(Task);
  // Only a read for named users queues its statistics here, since the users are known already. The
  // other kinds learn their users from the downloaded entries and queue the statistics when the
  // download finishes.
  if (Kind == LeaderboardReadUsers) {
    for (int32_t Index = 0; Index < Users.GetCount(); ++Index) {
      if (!Users[Index].IsValid()) continue;
      Owner->TaskRunner->AddToFirstQueue(new (std::nothrow) RequestUserStatsTask(
          Owner, *Users[Index], Read, LeaderboardReadUsers, Index + 1 == Users.GetCount()));
    }
  }
  return true;
}

bool PlatformLeaderboardService::ReadLeaderboardForUsers(const DynArray<SharedUniqueId>& Users,
                                                         const LeaderboardReadRef& Read) {
  return QueueRead(LeaderboardReadUsers, Users, 0, 0, Read);
}

bool PlatformLeaderboardService::ReadLeaderboardRange(int32_t Centre, int32_t Range, const LeaderboardReadRef& Read) {
  return QueueRead(LeaderboardReadRange, DynArray<SharedUniqueId>(), Centre, Range, Read);
}

bool PlatformLeaderboardService::ReadLeaderboardAroundUser(const SharedUniqueId& User, int32_t Range,
                                                           const LeaderboardReadRef& Read) {
  DynArray<SharedUniqueId> Users;
  Users.Add(User);
  return QueueRead(LeaderboardReadAroundUser, Users, 0, Range, Read);
}

bool PlatformLeaderboardService::ReadLeaderboardKind2(int32_t, const LeaderboardReadRef& Read) {
  return QueueRead(LeaderboardReadFriends, DynArray<SharedUniqueId>(), 0, 0, Read);
}

bool PlatformLeaderboardService::WriteLeaderboards(const InternedName&, const PlatformUniqueId& User,
                                                   const LeaderboardWriteRef& Write) {
  if (!Write.IsValid() || !Owner || !Owner->TaskRunner) return true;
  for (const InternedName& Board : Write->Boards)
    RequestHandle(Board, Write->SortOption, Write->DisplayOption, false);
  // Each board gets its own copy of every column. Boards A and B with columns Kills and Time give
  // four statistics: A_Kills, A_Time, B_Kills and B_Time.
  NameVariantMap Stats;
  for (const InternedName& Board : Write->Boards) {
    for (const auto& Column : Write->Columns) {
      InternedName StatName;
      Stats.Add(MakeLeaderboardStatName(StatName, Board, Column.Key), Column.Value);
    }
  }
  Owner->TaskRunner->AddToFirstQueue(new (std::nothrow)
                                         WriteUserStatsTask(Owner, User, static_cast<NameVariantMap&&>(Stats)));
  // The uploads are queued behind the statistics write because each one reads its score back from
  // the SDK, under the name made of its board and RatingColumn.
  for (int32_t Index = 0; Index < Write->Boards.GetCount(); ++Index) {
    Owner->TaskRunner->AddToFirstQueue(new (std::nothrow) UploadScoreTask(
        Owner, Write->Boards[Index], Write->RatingColumn, Write->UploadMethod, Index + 1 == Write->Boards.GetCount()));
  }
  return true;
}

UserStatsEntry* PlatformLeaderboardService::FindUserStatsEntry(const PlatformUniqueId& User) {
  for (UserStatsEntry& Entry : UserStats)
    if (Entry.User == User) return &Entry;
  auto* Users = GetSdkInterface<SdkUserInterface>(SdkContext1);
  uint64_t Own = 0;
  // An entry is made only when the SDK is logged on and its own id equals User's; an id of 0 is
  // refused even when both are 0. Entries made earlier are found above without this check, so a
  // store can still record its result after a log-off.
  if (!Users || !Users->IsLoggedOn() || (Users->GetOwnId(Own), Own != User.GetValue()) || Own == 0) return nullptr;
  UserStatsEntry Made;
  Made.User = User;
  // The answer points into UserStats, so use it before another entry is added.
  return &UserStats[UserStats.Add(Made)];
}

bool PlatformLeaderboardService::WriteUserStats(const UserStatsWrite& Write) {
  UserStatsEntry* Entry = FindUserStatsEntry(Write.User);
  if (!Entry || !Owner || !Owner->TaskRunner) return false;
  auto* Task = new (std::nothrow) StoreStatsTask(Owner, Write);
  // The state changes only once the task exists, so a failed allocation does not leave the entry
  // marked as storing.
  if (!Task) return false;
  Entry->State = 1;
  Owner->TaskRunner->AddToFirstQueue(Task);
  return true;
}

void PlatformLeaderboardService::BindStatsStored(const void* InOwner, BoundFunction<void(int32_t)>&& Completion) {
  std::lock_guard<std::mutex> Hold(StatsStoredLock);
  StatsStored = static_cast<BoundFunction<void(int32_t)>&&>(Completion);
  StatsStoredOwner = InOwner;
}

bool PlatformLeaderboardService::UnbindStatsStored(const void* InOwner) {
  std::lock_guard<std::mutex> Hold(StatsStoredLock);
  // The owner is compared so that a task ending late cannot drop a completion that another task
  // has bound since.
  if (StatsStoredOwner != InOwner || !StatsStored.IsBound()) return false;
  StatsStored.Unbind();
  StatsStoredOwner = nullptr;
  return true;
}

void PlatformLeaderboardService::OnStatsStored(int32_t Outcome) {
  // The completion is moved out under the lock and run after it is released. StoreStatsTask's
  // completion calls UnbindStatsStored, which takes the same mutex, so running it inside the lock
  // would deadlock.
  BoundFunction<void(int32_t)> Taken;
  {
    std::lock_guard<std::mutex> Hold(StatsStoredLock);
    Taken = static_cast<BoundFunction<void(int32_t)>&&>(StatsStored);
    StatsStored.Unbind();
    StatsStoredOwner = nullptr;
  }
  Taken.ExecuteIfBound(Outcome);
}

bool FindLeaderboardEntry(PlatformLeaderboardService& Boards, const InternedName& Name, LeaderboardEntry& Out) {
  return Boards.CopyEntry(Name, Out);
}

// Writes, per-user reads and score uploads all build their statistic names here, so a change of
// form would cut them off from values already stored under the old names. Returning Out lets a
// caller pass the result straight on.
InternedName& MakeLeaderboardStatName(InternedName& Out, const InternedName& Board, const InternedName& Statistic) {
  String Text;
  FormatString(Text, u"%s_%s", Board.ToString().GetText(), Statistic.ToString().GetText());
  Out = InternedName(Text.GetText());
  return Out;
}

String FindLeaderboardTask::GetDescription() const {
  String Text;
  return FormatString(Text, u"FindLeaderboardTask leaderboard %s succeeded %d", Name.ToString().GetText(),
                      int(WasSuccessful()));
}

void FindLeaderboardTask::TickOnWorker() {
  if (IsComplete()) return;
  // The first tick starts the SDK call and later ticks poll it. A call handle of 0 means there is
  // nothing to poll, so the task fails at once.
  if (!Started) {
    Started = true;
    auto* Stats = GetSdkInterface<SdkStatsInterface>(SdkContext8);
    const Utf8ConversionBuffer Utf8(Name.ToString().GetText());
    if (Stats) {
      CallHandle = FindOnly ? Stats->FindLeaderboard(Utf8.GetData())
                            : Stats->FindOrCreateLeaderboard(Utf8.GetData(), SortOptionToSdk(SortOption),
                                                             DisplayOptionToSdk(DisplayOption));
    }
    if (CallHandle == 0) Complete(false);
    return;
  }
  SdkResult1104 Answer{};
  if (!PollCall(*this, 1104, Answer)) return;
  FoundHandle = Answer.Board;
  Complete(Answer.Found != 0);
}

void FindLeaderboardTask::FinishOnMainThread() {
  auto* Service = static_cast<OnlinePlatformService*>(Owner);
  const OnlineInterfaceRef Held = Service ? Service->GetLeaderboardService() : OnlineInterfaceRef();
  auto* Boards = dynamic_cast<PlatformLeaderboardService*>(Held.Get());
  if (!Boards) return;
  auto* Stats = GetSdkInterface<SdkStatsInterface>(SdkContext8);
  // The lock covers the whole update, so a worker cannot see the new handle without the state that
  // belongs to it.
  Boards->EntriesLock.Lock();
  if (LeaderboardEntry* Entry = Boards->FindEntry(Name)) {
    // A successful find still counts as failed when the SDK interface is gone by now, because the
    // entry count, display type and sort method could not be read.
    if (WasSuccessful() && Stats) {
      Entry->Handle = FoundHandle;
      Entry->EntryCount = Stats->GetLeaderboardEntryCount(FoundHandle);
      Entry->DisplayFormat = DisplayFormatFromSdk(Stats->GetLeaderboardDisplayType(FoundHandle));
      Entry->SortMethod = SortMethodFromSdk(Stats->GetLeaderboardSortMethod(FoundHandle));
      Entry->State = LeaderboardFound;
    } else {
      Entry->Handle = NoLeaderboardHandle;
      Entry->EntryCount = 0;
      Entry->State = LeaderboardFindFailed;
    }
    // A record appended by a later request of the name ends with this find
    // too: a record left in state 1 would make every read of the board
    // wait for a find that no longer runs.
    for (LeaderboardEntry& Other : Boards->Entries) {
      // Only the state is copied. The handle stays with the first entry, which is the one
      // FindEntry returns.
      if (&Other == Entry || !(Other.Name == Name) || Other.State != LeaderboardFinding) continue;
      Other.State = Entry->State;
    }
  }
  Boards->EntriesLock.Unlock();
}
