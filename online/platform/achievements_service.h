#pragma once
// The platform's achievements: the configured list (keys "Achievement_0",
// "Achievement_1", ... of the platform section, up to the first missing or
// empty one; the interface is enabled only when the list has an entry),
// the local player's progress and descriptions filled from the SDK, and
// the writes, finished by WriteAchievementsTask. Main thread, except the
// task's worker step.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/delegates.h"
#include "core/containers/hash_map.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/text/display_text.h"
#include "online/base/online_interfaces.h"
#include "online/base/online_service_base.h"
#include "online/base/online_task_runner.h"
#include "online/base/variant_value.h"
#include "online/platform/platform_collections.h"
#include "online/platform/service_events.h"

class OnlinePlatformService;

struct AchievementDescription {
  DisplayText Title;
  DisplayText Description;
  DisplayText Extra;  // only the configured defaults supply it
  bool Hidden = false;
  int64_t UnlockTicks = 0;  // DateTime ticks
  uint8_t Filled = 0;

  void Copy(const AchievementDescription& Source) { *this = Source; }
};
struct ConfiguredAchievement {
  String Name;
  double DefaultProgress = 0.0;
  AchievementDescription Defaults;
};
struct AchievementProgress {
  String Name;
  double Progress = 0.0;
};

// What a write asks for: the achievements by name (the values are not
// sent) and the write's state (3: failed).
struct AchievementWrite {
  IgnoreCaseStringMap<VariantValue> Achievements;
  int32_t WriteState = 0;
};
using AchievementWriteRef = SharedRef<AchievementWrite>;
using AchievementCompletion = BoundFunction<void(const PlatformUniqueId&, bool)>;

extern const char16_t* const WriteAchievementsKind;
extern const char16_t* const AchievementKeyFormat;        // with the index
extern const char* const AchievementTitleAttribute;       // the title
extern const char* const AchievementDescriptionAttribute;  // the description
extern const char* const AchievementHiddenAttribute;       // "1": hidden
inline constexpr double AchievedProgress = 100.0;
// 1970-01-01 00:00:00 in DateTime ticks.
inline constexpr int64_t UnixEpochTicks = 621355968000000000;
// The longest configured list read.
inline constexpr int32_t MaxConfiguredAchievements = 4096;

// Empties Out, then reads the numbered keys of Section; true when at least
// one entry was read.
bool LoadConfiguredAchievements(const char16_t* Section, DynArray<ConfiguredAchievement>& Out);

// The interface of getter 22, the progress interface of the other layers
// (its operations they do not find here answer as unsupported).
class PlatformAchievementsInterface final : public OnlineProgressInterface {
 public:
  explicit PlatformAchievementsInterface(OnlinePlatformService* Owner);
  ~PlatformAchievementsInterface() override;

  // Queues the query of Player's achievements (false and Completion run
  // with false when disabled); its finish fills them, then completes.
  bool QueryAchievements(const PlatformUniqueId& Player, const AchievementCompletion& Completion);
  // The player's progress and descriptions from the SDK (nothing without
  // its statistics interface); an achievement the SDK does not know is
  // left out.
  void FillAchievementsFromSdk(const PlatformUniqueId& Player);
  // Sets the named achievements that the local user's progress list holds
  // and queues the task that finishes the write; disabled, another user or
  // no list: state 3 and Completion (user, false), no task.
  void WriteAchievements(const PlatformUniqueId& User, const AchievementWriteRef& Write,
                         const AchievementCompletion& Completion);
  // The write's finish: on success each written achievement of the user's
  // list gets AchievedProgress and Unlocked fires; then Completion.
  void OnAchievementsWritten(const PlatformUniqueId& User, bool Succeeded, const AchievementWriteRef& Write,
                             const AchievementCompletion& Completion);

  const DynArray<AchievementProgress>* FindProgressList(const PlatformUniqueId& Player) const {
    return ProgressLists.Find(Player);
  }
  const AchievementDescription* FindDescription(const String& Name) const { return Descriptions.Find(Name); }
  void SetDescription(const String& Name, const AchievementDescription& Description) {
    Descriptions.Add(Name, Description);
  }
  void SetProgressList(const PlatformUniqueId& Player, DynArray<AchievementProgress>&& List) {
    ProgressLists.Add(Player, std::move(List));
  }

  // The lookups: 0 with the copy in Out, 1 (Out untouched) while disabled
  // or for a user, an achievement or a description that is not there.
  // GetUserValues copies the user's whole progress list.
  int32_t GetUserValue(const PlatformUniqueId& User, const String& Name, AchievementProgress& Out) const;
  int32_t GetUserValues(const PlatformUniqueId& User, DynArray<AchievementProgress>& Out) const;
  int32_t GetRecordByText(const String& Name, AchievementDescription& Out) const;
  // The progress interface's reads, by them: a user's progress of one
  // achievement (an id of another size than 8 bytes has none), and an
  // achievement's description (title, description, the defaults' third
  // text; the flag is the hidden flag).
  int32_t ReadUserProgress(const OnlineUniqueIdBase& User, const String& EntryName,
                           OnlineEntryProgress& Out) override;
  int32_t DescribeEntry(const String& EntryName, OnlineEntryDescription& Out) override;
  // The progress interface's requests, each completed once through the
  // caller's callable with the user's 64-bit value and the outcome: the
  // write of the entries Settings names (their values are not sent), and
  // the query of the user's progress (both toggles: one query fills the
  // progress and the descriptions). An id that is no platform id, or a
  // missing settings object, completes with (0 or the value, false) at once.
  void QuerySettings(const OnlineUniqueIdRef& User, const SharedRef<OnlineQuerySettings>& Settings,
                     OnlineValueCompletion Completion) override;
  void DisableForUser(const OnlineUniqueIdRef& User, OnlineValueCompletion Completion) override;
  void EnableForUser(const OnlineUniqueIdRef& User, OnlineValueCompletion Completion) override;

  ServiceEvent<const PlatformUniqueId&, const AchievementProgress&> Unlocked;

  OnlinePlatformService* Owner;  // not owned
  bool Enabled = false;           // the configured list was loaded
  DynArray<ConfiguredAchievement> Configured;
  HashMap<PlatformUniqueId, DynArray<AchievementProgress>> ProgressLists;
  HashMap<String, AchievementDescription> Descriptions;
};

// Stores the own statistics on the worker; its finish hands the answer to
// OnAchievementsWritten.
class WriteAchievementsTask final : public OnlineAsyncTask {
 public:
  WriteAchievementsTask(PlatformAchievementsInterface* Achievements, const PlatformUniqueId& User,
                        const AchievementWriteRef& Write, const AchievementCompletion& Completion)
      : Achievements(Achievements), User(User), Write(Write), Completion(Completion) {}
  // The task's kind and whether the statistics were stored.
  String GetDescription() const override;
  void TickOnWorker() override;
  void FinishOnMainThread() override;

  PlatformAchievementsInterface* Achievements;
  PlatformUniqueId User;
  AchievementWriteRef Write;
  AchievementCompletion Completion;
  bool Stored = false;
};

// Asks the SDK for the own statistics on the worker; its finish fills the
// player's achievements whatever the answer, then runs the completion with
// it.
class QueryAchievementsTask final : public OnlineAsyncTask {
 public:
  QueryAchievementsTask(PlatformAchievementsInterface* Achievements, const PlatformUniqueId& Player,
                        const AchievementCompletion& Completion)
      : Achievements(Achievements), Player(Player), Completion(Completion) {}
  String GetDescription() const override;
  void TickOnWorker() override;
  void FinishOnMainThread() override;

  PlatformAchievementsInterface* Achievements;
  PlatformUniqueId Player;
  AchievementCompletion Completion;
  bool Answered = false;
};
