/*
 * Carries out the queued leaderboard work: downloading entries, fetching users' statistics,
 * writing values, uploading scores and storing the own statistics. Each task starts its SDK call
 * on a worker tick and waits for the answer on later ticks; where a read or an entry must be
 * updated, that happens on the main thread, and listeners are told through the service's events.
 * Tasks that need a board handle wait until the service's table has one. The tasks of one read
 * share its LeaderboardRead, whose failed state sticks, and exactly which task announces the end
 * depends on the kind of read.
 */
#include "online/platform/leaderboard_tasks.h"

#include <algorithm>
#include <new>

#include "host/text/text.h"
#include "online/platform/platform_collections.h"
#include "online/platform/platform_events.h"
#include "online/platform/platform_runner.h"
#include "online/platform/platform_service.h"
#include "online/platform/platform_texts.h"
#include "online/platform/sdk_codes.h"
#include "online/platform/sdk_interfaces.h"

namespace {

// The service's leaderboard interface, held while a step uses it.
OnlineInterfaceRef BoardsOf(void* Owner) {
  auto* Service = static_cast<OnlinePlatformService*>(Owner);
  return Service ? Service->GetLeaderboardService() : OnlineInterfaceRef();
}

// Gives null when the held interface is of another class. The pointer does not keep the service
// alive, so callers keep the reference from BoardsOf in a variable for as long as they use it.
PlatformLeaderboardService* AsBoards(const OnlineInterfaceRef& Held) {
  return dynamic_cast<PlatformLeaderboardService*>(Held.Get());
}

// A user's display name from the SDK (empty for a null text).
String DisplayNameOf(uint64_t User) {
  auto* Social = GetSdkInterface<SdkSocialInterface>(SdkContext2);
  return Social ? SdkTextToString(Social->GetNameOf(User)) : String();
}

// Does not look for an existing row, so callers try FindLeaderboardRow first to keep one row per
// user. The returned reference points into Rows and must not be used after another row is added.
LeaderboardRow& AddRow(LeaderboardRead& Read, const PlatformUniqueId& User) {
  LeaderboardRow Row;
  Row.NickName = DisplayNameOf(User.GetValue());
  Row.UserId = MakeShared<PlatformUniqueId, RefMode::Plain>(User);
  return Read.Rows[Read.Rows.Add(static_cast<LeaderboardRow&&>(Row))];
}

void AddEmptyColumns(const LeaderboardRead& Read, LeaderboardRow& Row) {
  for (const LeaderboardColumn& Column : Read.Columns) Row.Columns.Add(Column.Name, VariantValue());
}

// Centre +/- Range as SDK ranks: the first at least 1, the sum kept within
// 32 bits.
void RangeBounds(int32_t Centre, int32_t Range, int32_t& First, int32_t& Last) {
  // The sums are made in 64 bits so that they cannot overflow. Centre 5 with Range 10 gives -5 and
  // 15, which become ranks 1 to 15; Centre 2147483640 with Range 10 gives an upper end of
  // 2147483650, which is cut to 2147483647.
  const int64_t Low = int64_t(Centre) - Range, High = int64_t(Centre) + Range;
  First = Low > 0 ? int32_t(std::min<int64_t>(Low, INT32_MAX)) : 1;
  Last = int32_t(std::clamp<int64_t>(High, INT32_MIN, INT32_MAX));
}

// The worker's wait for a board's handle: true with Handle once known; a
// board whose find ended without one fails the task, a find under way
// waits (within the request time-out).
bool AwaitBoardHandle(OnlineRequestTask& Task, const InternedName& Board, uint64_t& Handle) {
  // Handle is written only when the answer is true. On false the caller leaves its tick without
  // setting Started, so an unfinished task asks again on its next tick.
  const OnlineInterfaceRef Held = BoardsOf(Task.Owner);
  PlatformLeaderboardService* Boards = AsBoards(Held);
  const int32_t Found = Boards ? LookUpLeaderboardHandle(*Boards, Board, Handle) : -1;
  if (Found < 0) Task.Complete(false);
  if (Found == 0) Task.ApplyTimeout();
  return Found > 0;
}

}  // namespace

// Answers 1 with Handle filled, 0 while a find is under way, and -1 when the name is unknown or
// its finds ended without a handle.
int32_t LookUpLeaderboardHandle(PlatformLeaderboardService& Boards, const InternedName& Name, uint64_t& Handle) {
  std::lock_guard<CriticalSection> Hold(Boards.EntriesLock);
  bool Finding = false;
  // Every entry of the name is looked at, not just the first, because a repeated request appends a
  // new entry behind the failed one. With a failed entry followed by one still being found the
  // answer is 0, so the caller waits for the second find.
  for (const LeaderboardEntry& Entry : Boards.Entries) {
    if (!(Entry.Name == Name)) continue;
    if (Entry.Handle != NoLeaderboardHandle) {
      Handle = Entry.Handle;
      return 1;
    }
    Finding = Finding || Entry.State == LeaderboardFinding;
  }
  return Finding ? 0 : -1;
}

// ---- Entries

ReadLeaderboardEntriesTask::ReadLeaderboardEntriesTask(OnlinePlatformService* InOwner,
                                                       const DynArray<SharedUniqueId>& InUsers,
                                                       const LeaderboardReadRef& InRead, int32_t InKind,
                                                       int32_t InCentre, int32_t InRange)
    : OnlineRequestTask(InOwner), Users(InUsers), Read(InRead), RequestKind(InKind), Centre(InCentre),
      Range(InRange) {}

ReadLeaderboardAroundUserTask::ReadLeaderboardAroundUserTask(OnlinePlatformService* InOwner,
                                                             const SharedUniqueId& User, int32_t InRange,
                                                             const LeaderboardReadRef& InRead)
    : ReadLeaderboardEntriesTask(InOwner, DynArray<SharedUniqueId>(), InRead, LeaderboardReadAroundUser, 0, InRange) {
  // With the user listed, the finish step adds an unranked row for them if the download does not
  // contain their entry.
  Users.Add(User);
}

String ReadLeaderboardEntriesTask::GetDescription() const {
  String Text;
  String KindText;
  return FormatString(Text, u"ReadLeaderboardEntriesTask leaderboard %s kind %d (%s) entries %d succeeded %d",
                      Read.IsValid() ? Read->Name.ToString().GetText() : u"", RequestKind,
                      FixedKindText(RequestKind, KindText), DownloadedCount, int(WasSuccessful()));
}

void ReadLeaderboardEntriesTask::TickOnWorker() {
  if (IsComplete()) return;
  if (!Started) {
    uint64_t Board = 0;
    if (!Read.IsValid()) {
      Complete(false);
      return;
    }
    if (!AwaitBoardHandle(*this, Read->Name, Board)) return;
    // Set only after the handle is known; setting it earlier would make the next tick poll a call
    // that was never made.
    Started = true;
    auto* Stats = GetSdkInterface<SdkStatsInterface>(SdkContext8);
    if (Stats) {
      int32_t First = 0, Last = 0;
      switch (RequestKind) {
        case LeaderboardReadFriends:
          CallHandle = Stats->DownloadEntries(Board, 2, 0, 0);
          break;
        case LeaderboardReadRange:
          RangeBounds(Centre, Range, First, Last);
          CallHandle = Stats->DownloadEntries(Board, 0, First, Last);
          break;
        case LeaderboardReadAroundUser:
          // The bounds are offsets from the user's own entry, so Range 3 asks for -3 to 3.
          // INT32_MIN has no positive counterpart in 32 bits, so negating it would overflow and
          // INT32_MAX is used instead.
          CallHandle = Stats->DownloadEntries(Board, 1, Range == INT32_MIN ? INT32_MAX : -Range, Range);
          break;
        // Reads for named users come here, and so does the around-rank kind, which first needs the
        // user's own entry to learn the rank. Invalid ids are left out and do not count towards
        // the limit.
        default: {
          DynArray<uint64_t> Asked;
          for (const SharedUniqueId& User : Users) {
            if (Asked.GetCount() >= MaxLeaderboardUsersAsked) break;
            if (User.IsValid()) Asked.Add(User->GetValue());
          }
          CallHandle = Stats->DownloadEntriesForUsers(Board, Asked.GetData(), Asked.GetCount());
        }
      }
    }
    if (CallHandle == 0) Complete(false);
    return;
  }
  SdkResult1105 Answer{};
  if (!PollCall(*this, 1105, Answer)) return;
  // An entries handle of -1 marks a download without a result, even though the call itself was
  // answered.
  if (Answer.Entries == -1) {
    Complete(false);
    return;
  }
  EntriesHandle = Answer.Entries;
  // The count bounds the loop in FinishOnMainThread, so a negative answer becomes 0 and a large
  // one is cut to the limit.
  DownloadedCount = std::clamp(Answer.Count, 0, MaxLeaderboardEntriesRead);
  Complete(true);
}

// Merges the downloaded entries into the read's rows, gives listed users without an entry an
// unranked row, then either queues statistics for the rows or settles the read's state. Done
// decides whether NotifyListeners announces the end.
void ReadLeaderboardEntriesTask::FinishOnMainThread() {
  if (!Read.IsValid()) return;
  auto* Service = static_cast<OnlinePlatformService*>(Owner);
  const bool Succeeded = WasSuccessful();
  // A failed download counts as empty, so each valid listed user still gets a row, with rank -1.
  const int32_t Count = Succeeded ? DownloadedCount : 0;
  auto* Stats = GetSdkInterface<SdkStatsInterface>(SdkContext8);
  UniqueIdValueMap Seen;
  DynArray<PlatformUniqueId> RowUsers;
  for (int32_t Index = 0; Index < Count && Stats; ++Index) {
    SdkLeaderboardEntry Entry{};
    if (!Stats->GetDownloadedEntry(EntriesHandle, Index, Entry, nullptr, 0)) continue;
    const PlatformUniqueId User(Entry.UserId);
    LeaderboardRow* Row = FindLeaderboardRow(*Read, User);
    if (!Row) Row = &AddRow(*Read, User);
    Row->Rank = Entry.Rank;
    // Seen records who was in this download. A row alone does not prove that, since another task
    // of the read may have added it.
    Seen.Add(User, 1);
    RowUsers.Add(User);
  }
  // Second step of an around-rank read: the user's downloaded rank becomes the centre of a new
  // range read on the same object. That read empties the rows, which is fine for First because its
  // rank is passed by value. Returning here leaves the end of the read to the new tasks; without a
  // row for the user, the code below ends it.
  if (RequestKind == LeaderboardReadAroundRank && Succeeded) {
    const OnlineInterfaceRef Held = BoardsOf(Owner);
    PlatformLeaderboardService* Boards = AsBoards(Held);
    const LeaderboardRow* First =
        Boards && Users.GetCount() > 0 && Users[0].IsValid() ? FindLeaderboardRow(*Read, *Users[0]) : nullptr;
    if (First) {
      Boards->ReadLeaderboardAroundRank(First->Rank, Range, Read);
      return;
    }
  }
  for (const SharedUniqueId& User : Users) {
    if (!User.IsValid() || Seen.Find(*User)) continue;
    if (LeaderboardRow* Row = FindLeaderboardRow(*Read, *User)) {
      Row->Rank = -1;
    } else {
      LeaderboardRow& Made = AddRow(*Read, *User);
      Made.Rank = -1;
      // Users added here are not in RowUsers, so no statistics task follows to add their columns.
      // In a read for named users RequestUserStatsTask adds the columns itself.
      if (RequestKind != LeaderboardReadUsers) AddEmptyColumns(*Read, Made);
    }
  }
  // Each row's statistics follow (the last ends the read), except for the
  // listed users, whose statistics the request queued itself. A read that
  // queues none ends here: so does a failed download, and a read of users
  // that names none (nothing else would end it).
  int32_t Queued = 0;
  if (Succeeded && RequestKind != LeaderboardReadUsers && RequestKind != LeaderboardReadAroundRank && Service &&
      Service->TaskRunner) {
    for (int32_t Index = 0; Index < RowUsers.GetCount(); ++Index) {
      // With three downloaded rows, three tasks are queued and only the third, at Index 2, is
      // marked last and announces the end.
      Service->TaskRunner->AddToFirstQueue(new (std::nothrow) RequestUserStatsTask(
          Service, RowUsers[Index], Read, RequestKind, Index + 1 == RowUsers.GetCount()));
      ++Queued;
    }
  }
  // In this case the per-user tasks queued by QueueRead announce the end, so Done stays false here
  // and listeners are not told twice. A failure set below still reaches them, because those tasks
  // keep the failed state.
  const bool UsersEndTheRead = RequestKind == LeaderboardReadUsers && Users.GetCount() > 0;
  if (!Succeeded) {
    Read->ReadState = LeaderboardReadFailed;
    Done = !UsersEndTheRead;
  } else if (Queued == 0 && !UsersEndTheRead) {
    // An earlier failure is kept, so the event reports success only when no part of the read has
    // failed.
    if (Read->ReadState != LeaderboardReadFailed) Read->ReadState = LeaderboardReadDone;
    Done = true;
  }
}

void ReadLeaderboardEntriesTask::NotifyListeners() {
  if (!Done) return;
  const OnlineInterfaceRef Held = BoardsOf(Owner);
  if (PlatformLeaderboardService* Boards = AsBoards(Held))
    Boards->ReadComplete.TriggerEvent(Read.IsValid() && Read->ReadState == LeaderboardReadDone);
}

// ---- Per-user statistics

RequestUserStatsTask::RequestUserStatsTask(OnlinePlatformService* InOwner, const PlatformUniqueId& User,
                                           const LeaderboardReadRef& InRead, int32_t InMode, bool InLast)
    : OnlineRequestTask(InOwner), UserId(User), Read(InRead), ReadMode(InMode), IsLast(InLast) {
  if (!Read.IsValid()) return;
  // Names are made in column order, so StatNames[i] belongs to Columns[i]; the finish step relies
  // on that pairing.
  for (const LeaderboardColumn& Column : Read->Columns) {
    InternedName Made;
    StatNames.Add(MakeLeaderboardStatName(Made, Read->Name, Column.Name));
  }
}

String RequestUserStatsTask::GetDescription() const {
  String Text;
  return FormatString(Text, u"RequestUserStatsTask user %s last %d succeeded %d", PlatformIdDescription(UserId),
                      int(IsLast), int(WasSuccessful()));
}

void RequestUserStatsTask::TickOnWorker() {
  if (IsComplete()) return;
  if (!Started) {
    Started = true;
    if (auto* Stats = GetSdkInterface<SdkStatsInterface>(SdkContext8)) CallHandle = Stats->RequestUserStats(UserId.GetValue());
    if (CallHandle == 0) Complete(false);
    return;
  }
  SdkResult1101 Answer{};
  if (PollCall(*this, 1101, Answer)) Complete(true);
}

void RequestUserStatsTask::FinishOnMainThread() {
  if (!Read.IsValid()) return;
  LeaderboardRow* Row = FindLeaderboardRow(*Read, UserId);
  // The row may be there already from the entries download; if not, it is made here, even when the
  // request failed.
  if (!Row) Row = &AddRow(*Read, UserId);
  bool Succeeded = WasSuccessful();
  // Only a read for named users fetches values below; rows of the other kinds get their column
  // names with empty values.
  if (Succeeded && ReadMode != LeaderboardReadUsers) AddEmptyColumns(*Read, *Row);
  if (Succeeded && ReadMode == LeaderboardReadUsers) {
    auto* Stats = GetSdkInterface<SdkStatsInterface>(SdkContext8);
    // Both counts bound the loop, as the read's columns are shared and could differ in number from
    // the names made at construction.
    for (int32_t Index = 0; Index < Read->Columns.GetCount() && Index < StatNames.GetCount(); ++Index) {
      const LeaderboardColumn& Column = Read->Columns[Index];
      const std::string Name = StringToSdkText(StatNames[Index].ToString());
      VariantValue Value;
      bool Answered = false;
      if (Column.Kind == int32_t(VariantKind::Int32)) {
        int32_t Number = 0;
        Answered = Stats && Stats->GetUserStatInt(UserId.GetValue(), Name.c_str(), Number);
        Value.SetInt32(Number);
      } else if (Column.Kind == int32_t(VariantKind::Float)) {
        float Number = 0.0f;
        Answered = Stats && Stats->GetUserStatFloat(UserId.GetValue(), Name.c_str(), Number);
        Value.SetFloat(Number);
      }
      // Also reached for a column kind that is neither integer nor float. The column is still
      // added, with an empty value, and the remaining columns are still read, but the read counts
      // as failed.
      if (!Answered) {
        Value.Reset();
        Succeeded = false;
      }
      Row->Columns.Add(Column.Name, static_cast<VariantValue&&>(Value));
    }
  }
  if (!Succeeded) Complete(false);
  // Failure sticks across the users of a read: if the first user's task fails and the second
  // succeeds, the state remains 3 and the final event reports false. QueueRead sets it back to 1
  // for the next read.
  Read->ReadState = Succeeded && Read->ReadState != LeaderboardReadFailed ? LeaderboardReadDone : LeaderboardReadFailed;
}

void RequestUserStatsTask::NotifyListeners() {
  // Every user's task updates the shared read, but just the one marked last announces it, so
  // listeners hear once per read.
  if (!IsLast) return;
  const OnlineInterfaceRef Held = BoardsOf(Owner);
  if (PlatformLeaderboardService* Boards = AsBoards(Held))
    Boards->ReadComplete.TriggerEvent(Read.IsValid() && Read->ReadState == LeaderboardReadDone);
}

// ---- Writes

String WriteUserStatsTask::GetDescription() const {
  String Text;
  return FormatString(Text, u"WriteUserStatsTask user %s succeeded %d", PlatformIdDescription(User),
                      int(WasSuccessful()));
}

void WriteUserStatsTask::TickOnWorker() {
  if (IsComplete()) return;
  auto* Sdk = GetSdkInterface<SdkStatsInterface>(SdkContext8);
  // The user's statistics are requested first, and the values are set only after that request has
  // been answered with success.
  if (!Started) {
    Started = true;
    if (Sdk) CallHandle = Sdk->RequestUserStats(User.GetValue());
    if (CallHandle == 0) Complete(false);
    return;
  }
  SdkResult1101 Answer{};
  if (!PollCall(*this, 1101, Answer)) return;
  if (Answer.Code != SdkResultOk || !Sdk) {
    Complete(false);
    return;
  }
  bool Written = true;
  for (const auto& Pair : Stats) {
    const std::string Name = StringToSdkText(Pair.Key.ToString());
    if (Pair.Value.GetKind() == VariantKind::Int32) {
      int32_t Number = 0;
      Pair.Value.GetInt32(Number);
      // The set call stands on the left of the && so that it runs even after an earlier value
      // failed. With the operands swapped, the first failure would skip all later values.
      Written = Sdk->SetStatInt(Name.c_str(), Number) && Written;
    } else if (Pair.Value.GetKind() == VariantKind::Float) {
      float Number = 0.0f;
      Pair.Value.GetFloat(Number);
      Written = Sdk->SetStatFloat(Name.c_str(), Number) && Written;
    } else {
      // A value of any other kind cannot be written; it fails the task, but the rest are still
      // set.
      Written = false;
    }
  }
  Complete(Written);
}

UploadScoreTask::UploadScoreTask(OnlinePlatformService* InOwner, const InternedName& InBoard,
                                 const InternedName& InRating, int32_t InMethod, bool InLast)
    : OnlineRequestTask(InOwner), Board(InBoard), RatingColumn(InRating), UploadMethod(InMethod), IsLast(InLast) {
  MakeLeaderboardStatName(StatName, Board, RatingColumn);
}

String UploadScoreTask::GetDescription() const {
  String Text;
  return FormatString(Text, u"UploadScoreTask leaderboard %s score %d last %d succeeded %d",
                      Board.ToString().GetText(), Score, int(IsLast), int(WasSuccessful()));
}

void UploadScoreTask::TickOnWorker() {
  if (IsComplete()) return;
  if (!Started) {
    uint64_t Handle = 0;
    // The upload needs the board's handle, so the task stays unstarted while the find runs and
    // fails if the find ended without one.
    if (!AwaitBoardHandle(*this, Board, Handle)) return;
    Started = true;
    auto* Stats = GetSdkInterface<SdkStatsInterface>(SdkContext8);
    const std::string Name = StringToSdkText(StatName.ToString());
    // The score is read back from the SDK as an integer statistic. If that read fails no upload is
    // made, and the call handle check below fails the task.
    if (Stats && Stats->GetStatInt(Name.c_str(), Score))
      CallHandle = Stats->UploadScore(Handle, UploadMethod == 1 ? 2 : 1, Score, nullptr, 0);
    if (CallHandle == 0) Complete(false);
    return;
  }
  SdkResult1106 Answer{};
  // Being answered is not enough: the upload counts only when the answer itself reports success.
  if (PollCall(*this, 1106, Answer)) Complete(Answer.Succeeded != 0);
}

// Fires for each board's upload, failed ones included, without regard to IsLast.
void UploadScoreTask::NotifyListeners() {
  const OnlineInterfaceRef Held = BoardsOf(Owner);
  if (PlatformLeaderboardService* Boards = AsBoards(Held)) Boards->UploadComplete.TriggerEvent(Board, WasSuccessful());
}

// ---- Storing the own statistics

StoreStatsTask::StoreStatsTask(OnlinePlatformService* InOwner, const UserStatsWrite& InWrite)
    : OnlineRequestTask(InOwner), Boards(BoardsOf(InOwner)), Write(InWrite) {}

StoreStatsTask::~StoreStatsTask() {
  // The bound completion captures this, so it must be gone before the task is. The owner check
  // makes this harmless when another task has bound its own completion since.
  if (PlatformLeaderboardService* Interface = AsBoards(Boards)) Interface->UnbindStatsStored(this);
}

String StoreStatsTask::GetDescription() const {
  String Text;
  return FormatString(Text, u"StoreStatsTask user %s succeeded %d", PlatformIdDescription(Write.User),
                      int(WasSuccessful()));
}

void StoreStatsTask::Prepare() {
  auto* Stats = GetSdkInterface<SdkStatsInterface>(SdkContext8);
  // A refused value does not stop the loop: the others are still set and the store still goes
  // ahead. ValueRefused remembers the refusal and turns the final result into a failure.
  for (const auto& Pair : Write.Stats) {
    const std::string Name = StringToSdkText(Pair.Key.ToString());
    bool Set = false;
    if (Stats && Pair.Value.GetKind() == VariantKind::Int32) {
      int32_t Number = 0;
      Pair.Value.GetInt32(Number);
      Set = Stats->SetStatInt(Name.c_str(), Number);
    } else if (Stats && Pair.Value.GetKind() == VariantKind::Float) {
      float Number = 0.0f;
      Pair.Value.GetFloat(Number);
      Set = Stats->SetStatFloat(Name.c_str(), Number);
    }
    ValueRefused = ValueRefused || !Set;
  }
}

void StoreStatsTask::TickOnWorker() {
  if (IsComplete()) return;
  PlatformLeaderboardService* Interface = AsBoards(Boards);
  if (Started) {
    // Once the wait is given up the completion is dropped, so that a late report from the SDK does
    // not reach this task.
    if (ApplyTimeout() && Interface) Interface->UnbindStatsStored(this);
    return;
  }
  Started = true;
  auto* Stats = GetSdkInterface<SdkStatsInterface>(SdkContext8);
  if (!Interface || !Stats) {
    Complete(3);
    return;
  }
  Prepare();
  // Bound before StoreStats is called, since a report that arrived with nothing bound would be
  // lost and the task would wait until its time-out.
  Interface->BindStatsStored(
      this, BoundFunction<void(int32_t)>::CreateLambda([this](int32_t Outcome) { Complete(Outcome); }));
  // A refused store brings no report, so the task is ended here, which also unbinds the
  // completion.
  if (!Stats->StoreStats()) Complete(3);
}

void StoreStatsTask::Complete(int32_t Outcome) {
  if (PlatformLeaderboardService* Interface = AsBoards(Boards)) Interface->UnbindStatsStored(this);
  // Success needs both outcome 2 and no refused value. Outcome 2 with one refused value completes
  // as failed, and the user's entry then ends in state 3.
  OnlineRequestTask::Complete(Outcome == 2 && !ValueRefused);
}

void StoreStatsTask::FinishOnMainThread() {
  if (PlatformLeaderboardService* Interface = AsBoards(Boards)) {
    // Replaces the state 1 that WriteUserStats set when it queued the task, so the entry does not
    // stay marked as storing.
    if (UserStatsEntry* Entry = Interface->FindUserStatsEntry(Write.User)) Entry->State = WasSuccessful() ? 2 : 3;
  }
}

void StoreStatsTask::NotifyListeners() {
  const OnlineInterfaceRef Held = BoardsOf(Owner);
  if (PlatformLeaderboardService* Interface = AsBoards(Held))
    Interface->StatsStoreComplete.TriggerEvent(Write.User.GetValue(), WasSuccessful());
}
