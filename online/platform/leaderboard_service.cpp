#include "online/platform/leaderboard_service.h"

#include <new>

#include "host/text/text.h"
#include "online/platform/platform_service.h"

int32_t SortMethodFromSdk(int32_t Sdk) { return Sdk == 1 || Sdk == 2 ? Sdk : 0; }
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
  if (Found) Out = *Found;
  EntriesLock.Unlock();
  return Found != nullptr;
}

bool PlatformLeaderboardService::RequestHandle(const InternedName& Name) {
  EntriesLock.Lock();
  // The first entry is the one every look-up finds; only once its find has
  // ended without a handle is the name asked for again.
  const LeaderboardEntry* Found = FindEntry(Name);
  const bool Ask = !Found || (Found->Handle == NoLeaderboardHandle &&
                              (Found->State == LeaderboardFound || Found->State == LeaderboardFindFailed));
  bool Queued = !Ask;
  if (Ask && Owner && Owner->TaskRunner) {
    if (auto* Task = new (std::nothrow) FindLeaderboardTask(Owner, Name, 1, 0, true)) {
      LeaderboardEntry Entry;
      Entry.Name = Name;
      Entries.Add(Entry);
      Owner->TaskRunner->AddToFirstQueue(Task);
      Queued = true;
    }
  }
  EntriesLock.Unlock();
  return Queued;
}

bool FindLeaderboardEntry(PlatformLeaderboardService& Boards, const InternedName& Name, LeaderboardEntry& Out) {
  return Boards.CopyEntry(Name, Out);
}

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
  Boards->EntriesLock.Lock();
  if (LeaderboardEntry* Entry = Boards->FindEntry(Name)) {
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
  }
  Boards->EntriesLock.Unlock();
}
