/*
 * Mirrors the achievements named in the configuration from the SDK's stats interface into lists of
 * progress by user and descriptions by name, and sends unlocks back. Queries and writes are queued
 * as tasks on the owner's TaskRunner: TickOnWorker makes the SDK request and notes its result,
 * then FinishOnMainThread updates the lists and passes that result to the completion. The read
 * methods look only at the stored lists and return 0 when found and 1 otherwise. A user's list
 * must therefore have been filled, as a query does, before reads or writes for that user can
 * succeed.
 */
#include "online/platform/achievements_service.h"

#include <cstring>
#include <new>

#include "host/startup/config.h"
#include "host/startup/host_time.h"
#include "host/text/text.h"
#include "online/platform/platform_declarations.h"
#include "online/platform/platform_events.h"
#include "online/platform/platform_runner.h"
#include "online/platform/platform_service.h"
#include "online/platform/platform_texts.h"
#include "online/platform/platform_unique_id.h"
#include "online/platform/sdk_interfaces.h"
#include "online/sdk/online_sdk.h"

const char16_t* const WriteAchievementsKind = u"AchievementsWrite";
// Numbering starts at 0: Achievement_0, Achievement_1 and so on.
const char16_t* const AchievementKeyFormat = u"Achievement_%d";
// These three are passed to GetAchievementAttribute as they stand, so changing one changes which
// attribute is asked for.
const char* const AchievementTitleAttribute = "name";
const char* const AchievementDescriptionAttribute = "desc";
const char* const AchievementHiddenAttribute = "hidden";

// Reads the numbered keys of Section up to the first missing or empty one, so the numbering must
// have no gaps: with 0, 1 and 3 present, only the first two are loaded. Returns false with Out
// empty when nothing was loaded or there is no configuration object.
bool LoadConfiguredAchievements(const char16_t* Section, DynArray<ConfiguredAchievement>& Out) {
  Out.Reset();
  if (!ConfigurationObject) return false;
  for (int32_t Index = 0; Index < MaxConfiguredAchievements; ++Index) {
    String Key;
    FormatString(Key, AchievementKeyFormat, Index);
    String Name;
    if (!ConfigurationObject->GetString(Section, Key.GetText(), Name, nullptr) || Name.GetLength() < 1) break;
    ConfiguredAchievement Entry;
    Entry.Name = std::move(Name);
    Out.Add(std::move(Entry));
  }
  return Out.GetCount() > 0;
}

// The configuration is read here, so its object must exist before this one is made; otherwise
// Enabled becomes false and queries and writes are refused.
PlatformAchievementsInterface::PlatformAchievementsInterface(OnlinePlatformService* InOwner) : Owner(InOwner) {
  Enabled = LoadConfiguredAchievements(PlatformModuleName, Configured);
}

PlatformAchievementsInterface::~PlatformAchievementsInterface() { Unlocked.UnbindAll(); }

// The result says whether a task was queued; whether the query succeeded reaches only the
// completion. On refusal the completion runs inside this call, before it returns.
bool PlatformAchievementsInterface::QueryAchievements(const PlatformUniqueId& Player,
                                                      const AchievementCompletion& Completion) {
  if (!Enabled || !Owner || !Owner->TaskRunner) {
    Completion.ExecuteIfBound(Player, false);
    return false;
  }
  Owner->TaskRunner->AddToFirstQueue(new (std::nothrow) QueryAchievementsTask(this, Player, Completion));
  return true;
}

// Builds the user's list anew and stores it only once it is complete. Without a stats interface
// the earlier list stays as it was.
void PlatformAchievementsInterface::FillAchievementsFromSdk(const PlatformUniqueId& Player) {
  auto* Stats = GetSdkInterface<SdkStatsInterface>(SdkContext8);
  if (!Stats) return;
  DynArray<AchievementProgress> List;
  for (const ConfiguredAchievement& Entry : Configured) {
    const std::string Name = StringToSdkText(Entry.Name);
    // Points into Name, which lives until the end of this round of the loop.
    const char* NameText = Name.c_str();
    bool Achieved = false;
    uint32_t UnlockSeconds = 0;
    // An achievement the SDK cannot read is left out of the list, so a later write that names it
    // finds no match either.
    if (!Stats->GetAchievement(NameText, Achieved, UnlockSeconds)) continue;
    AchievementDescription Description;
    // The configured defaults go in first, and the values read from the SDK then overwrite their
    // fields.
    Description.Copy(Entry.Defaults);
    // The seconds are widened to 64 bits before they are multiplied into ticks. 0 seconds gives
    // the epoch itself, so the time alone does not tell whether the achievement is unlocked.
    Description.UnlockTicks = UnixEpochTicks + int64_t(UnlockSeconds) * DateTime::TicksPerSecond;
    Description.Filled = 1;
    Description.Title = DisplayText::FromString(
        SdkTextToString(Stats->GetAchievementAttribute(NameText, AchievementTitleAttribute)));
    Description.Description = DisplayText::FromString(
        SdkTextToString(Stats->GetAchievementAttribute(NameText, AchievementDescriptionAttribute)));
    const String Hidden = SdkTextToString(Stats->GetAchievementAttribute(NameText, AchievementHiddenAttribute));
    Description.Hidden = DecimalTextToInt32(Hidden.GetText()) != 0;
    // Progress has two values here, AchievedProgress or 0.0, with no steps between.
    List.Add(AchievementProgress{Entry.Name, Achieved ? AchievedProgress : 0.0});
    SetDescription(Entry.Name, Description);
  }
  SetProgressList(Player, std::move(List));
}

// Sets the named achievements during this call and queues a task that stores them all with one
// StoreStats. The stored progress does not change until that task reports success.
void PlatformAchievementsInterface::WriteAchievements(const PlatformUniqueId& User, const AchievementWriteRef& Write,
                                                      const AchievementCompletion& Completion) {
  // A null list stands for three cases at once: achievements not enabled, a user who is not local,
  // or no list filled for that user yet.
  const DynArray<AchievementProgress>* List = Enabled && IsLocalUserId(nullptr, User) ? FindProgressList(User) : nullptr;
  auto* Stats = GetSdkInterface<SdkStatsInterface>(SdkContext8);
  if (!List || !Write.IsValid() || !Owner || !Owner->TaskRunner) {
    // Write is tested again because it may itself be the null that led here.
    if (Write.IsValid()) Write->WriteState = 3;
    Completion.ExecuteIfBound(User, false);
    return;
  }
  // Only names found in the user's list reach the SDK; others are passed over without failing the
  // write. Pair.Value is not read, so naming an achievement is enough to set it.
  for (const auto& Pair : Write->Achievements) {
    for (const AchievementProgress& Entry : *List) {
      if (!Entry.Name.Equals(Pair.Key)) continue;
      // A missing interface does not end the write here: the task asks for it again and reports
      // failure if it is still missing.
      if (Stats) Stats->SetAchievement(StringToSdkText(Entry.Name).c_str());
      break;
    }
  }
  Owner->TaskRunner->AddToFirstQueue(new (std::nothrow) WriteAchievementsTask(this, User, Write, Completion));
}

void PlatformAchievementsInterface::OnAchievementsWritten(const PlatformUniqueId& User, bool Succeeded,
                                                          const AchievementWriteRef& Write,
                                                          const AchievementCompletion& Completion) {
  // The list is looked up again because a query that finished after the write was queued may have
  // replaced it.
  DynArray<AchievementProgress>* List = ProgressLists.Find(User);
  if (Succeeded && List && Write.IsValid()) {
    for (const auto& Pair : Write->Achievements) {
      for (AchievementProgress& Entry : *List) {
        if (!Entry.Name.Equals(Pair.Key)) continue;
        Entry.Progress = AchievedProgress;
        // Triggered once for each matched name, also when the achievement already stood at
        // AchievedProgress.
        Unlocked.TriggerEvent(User, Entry);
        break;
      }
    }
  }
  // Runs last, so a completion that reads the progress already sees the unlocked values. After a
  // failed store the list is unchanged and the completion gets false.
  Completion.ExecuteIfBound(User, Succeeded);
}

void WriteAchievementsTask::TickOnWorker() {
  auto* Stats = GetSdkInterface<SdkStatsInterface>(SdkContext8);
  // Stored is false both when there is no interface and when StoreStats refuses.
  Stored = Stats && Stats->StoreStats();
}

void WriteAchievementsTask::FinishOnMainThread() {
  if (Achievements) Achievements->OnAchievementsWritten(User, Stored, Write, Completion);
}

String WriteAchievementsTask::GetDescription() const {
  String Text;
  return FormatString(Text, u"WriteAchievementsTask kind %s succeeded %d", WriteAchievementsKind, int(Stored));
}

String QueryAchievementsTask::GetDescription() const {
  String Text;
  return FormatString(Text, u"QueryAchievementsTask user %s succeeded %d", PlatformIdDescription(Player),
                      int(Answered));
}

void QueryAchievementsTask::TickOnWorker() {
  auto* Stats = GetSdkInterface<SdkStatsInterface>(SdkContext8);
  Answered = Stats && Stats->RequestCurrentStats();
}

// The lists are filled before the completion runs, so it can read the new values at once. Filling
// does not depend on Answered: whatever the SDK can already give is taken even if the request
// failed.
void QueryAchievementsTask::FinishOnMainThread() {
  if (Achievements) Achievements->FillAchievementsFromSdk(Player);
  Completion.ExecuteIfBound(Player, Answered);
}

// Out is written only when the name is found; both failures, no list and no such name, give 1 and
// leave it alone.
int32_t PlatformAchievementsInterface::GetUserValue(const PlatformUniqueId& User, const String& Name,
                                                   AchievementProgress& Out) const {
  const DynArray<AchievementProgress>* List = Enabled ? FindProgressList(User) : nullptr;
  if (!List) return 1;
  for (const AchievementProgress& Each : *List) {
    if (!Each.Name.Equals(Name)) continue;
    Out = Each;
    return 0;
  }
  return 1;
}

int32_t PlatformAchievementsInterface::GetUserValues(const PlatformUniqueId& User,
                                                    DynArray<AchievementProgress>& Out) const {
  const DynArray<AchievementProgress>* List = Enabled ? FindProgressList(User) : nullptr;
  if (!List) return 1;
  // Out may be the stored list itself, which then needs no copy.
  if (&Out != List) Out = *List;
  return 0;
}

int32_t PlatformAchievementsInterface::GetRecordByText(const String& Name, AchievementDescription& Out) const {
  const AchievementDescription* Found = Enabled ? FindDescription(Name) : nullptr;
  if (!Found) return 1;
  Out.Copy(*Found);
  return 0;
}

int32_t PlatformAchievementsInterface::ReadUserProgress(const OnlineUniqueIdBase& User, const String& EntryName,
                                                        OnlineEntryProgress& Out) {
  PlatformUniqueId Id;
  // An id that cannot be read as a platform id fails with the same 1 as a missing entry.
  if (!ReadPlatformIdValue(User, Id)) return 1;
  AchievementProgress Found;
  if (GetUserValue(Id, EntryName, Found) != 0) return 1;
  Out.Identifier = Found.Name;
  Out.Progress = Found.Progress;
  return 0;
}

int32_t PlatformAchievementsInterface::DescribeEntry(const String& EntryName, OnlineEntryDescription& Out) {
  AchievementDescription Found;
  if (GetRecordByText(EntryName, Found) != 0) return 1;
  // Callers tell the texts apart by position, so this order has to stay: title, description,
  // extra.
  Out.Texts[0] = Found.Title;
  Out.Texts[1] = Found.Description;
  Out.Texts[2] = Found.Extra;
  Out.Flag = Found.Hidden ? 1 : 0;
  return 0;
}

namespace {

// The caller's callable as the completion of a query or a write.
AchievementCompletion CompleteWithValue(OnlineValueCompletion Completion) {
  // The callable is moved into the lambda because it has to outlive this call: the queued task
  // runs it later. The lambda passes on the plain value of the id in place of the id object.
  return AchievementCompletion::CreateLambda([Completion = std::move(Completion)](const PlatformUniqueId& User,
                                                                                  bool Succeeded) {
    Completion.ExecuteIfBound(User.GetValue(), Succeeded);
  });
}

}  // namespace

// Turns the settings into an achievement write, with each key taken as the name of an achievement
// to unlock.
void PlatformAchievementsInterface::QuerySettings(const OnlineUniqueIdRef& User,
                                                  const SharedRef<OnlineQuerySettings>& Settings,
                                                  OnlineValueCompletion Completion) {
  PlatformUniqueId Id;
  if (!User || !ReadPlatformIdValue(*User, Id) || !Settings) {
    Completion.ExecuteIfBound(Id.GetValue(), false);
    return;
  }
  // A name from the name table keeps its first spelling, not the caller's:
  // it names the user's achievement of any letter case.
  const AchievementWriteRef Write = MakeShared<AchievementWrite>();
  // Without a list the names go on unchanged, and WriteAchievements then refuses the write because
  // it looks for the same list.
  const DynArray<AchievementProgress>* List = FindProgressList(Id);
  for (const auto& Pair : Settings->Values) {
    String Name = Pair.Key.ToString();
    if (List) {
      for (const AchievementProgress& Entry : *List) {
        // A key "first_win" thus becomes the listed "First_Win". WriteAchievements compares names
        // without asking to ignore case, so a different spelling could be passed over there.
        if (Entry.Name.Equals(Name, SearchCase::IgnoreCase)) {
          Name = Entry.Name;
          break;
        }
      }
    }
    Write->Achievements.Add(Name, Pair.Value);
  }
  WriteAchievements(Id, Write, CompleteWithValue(std::move(Completion)));
}

void PlatformAchievementsInterface::DisableForUser(const OnlineUniqueIdRef& User, OnlineValueCompletion Completion) {
  PlatformUniqueId Id;
  if (!User || !ReadPlatformIdValue(*User, Id)) {
    Completion.ExecuteIfBound(0, false);
    return;
  }
  // Starts a query and changes no flag. The returned bool can be dropped, because the completion
  // is told of a refusal too.
  QueryAchievements(Id, CompleteWithValue(std::move(Completion)));
}

// Has the same effect as DisableForUser, a query for the user, so a change there changes this call
// as well.
void PlatformAchievementsInterface::EnableForUser(const OnlineUniqueIdRef& User, OnlineValueCompletion Completion) {
  DisableForUser(User, std::move(Completion));
}
