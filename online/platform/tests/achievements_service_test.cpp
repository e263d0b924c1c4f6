/*
 * Tests the platform achievements interface against a controllable SDK. Names come from
 * configuration, a fill copies the SDK's state into per-user progress lists and shared
 * descriptions, and queries and writes then work on those lists. Accepted requests complete
 * through a task while the test ticks, and refused ones complete before the call returns. The
 * tests tell these apart by reading the completion counters before and after ticking. A write
 * needs the user's progress list first, so tests of successful writes fill it beforehand.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "host/startup/config.h"
#include "host/startup/host_time.h"
#include "host/startup/modules.h"
#include "host/testing/config_testing.h"
#include "host/testing/text_testing.h"
#include "online/platform/achievements_service.h"
#include "online/platform/tests/started_service_fixture.h"
#include "online/platform/platform_declarations.h"
#include "online/platform/platform_helper.h"
#include "online/platform/platform_service.h"
#include "online/platform/platform_unique_id.h"
#include "online/sdk/online_sdk.h"
#include "online/sdk/online_sdk_controller.h"

namespace {

namespace Sdk = OnlineSdkController;

// The user the service is started for; the tests use this value plus one as a user who has no
// progress list.
constexpr uint64_t AchieverId = 0x011000010000000Dull;

// Holds the interface under test and two counters that completions add to. Its setup gives three
// configured names, of which the SDK knows two, so a filled list has "first" at index 0 and
// "second" at index 1.
class AchievementsTest : public StartedPlatformServiceTest {
 protected:
  AchievementsTest() : StartedPlatformServiceTest(AchieverId) {}
  void Prepare() override {
    const char16_t* Names[] = {u"first", u"second", u"unknown"};
    for (int32_t Index = 0; Index < 3; ++Index) {
      // The index becomes one digit character, so index 2 gives "Achievement_2"; this works for
      // indices 0 to 9 only.
      const std::u16string Key = u"Achievement_" + std::u16string(1, char16_t(u'0' + Index));
      Config->SetString(PlatformModuleName, Key.c_str(), Names[Index], DefaultConfigFileName);
    }
    // Key 3 is missing on purpose: loading stops there, so this entry must not show up and the
    // count stays 3.
    Config->SetString(PlatformModuleName, u"Achievement_4", u"after a gap", DefaultConfigFileName);
    // Achieved with unlock time 0 and all three attributes, while "second" is not achieved, has
    // time 1000 and lacks a description and a hidden mark. The pair covers both the present and
    // the absent values.
    Sdk::SetAchievement("first", true, 0, {{"name", "First!"}, {"desc", "Do it"}, {"hidden", "1"}});
    Sdk::SetAchievement("second", false, 1000, {{"name", "Second"}});
  }
  void SetUp() override {
    StartedPlatformServiceTest::SetUp();
    // The base setup has to run first, because the interface is taken from the started service.
    // The cast is unchecked, so the assertion below catches only a null pointer.
    Achievements = static_cast<PlatformAchievementsInterface*>(Service.GetService9().Get());
    ASSERT_NE(Achievements, nullptr);
  }
  // Builds a write request whose values are left empty; the tests that use it depend on the names
  // alone.
  static AchievementWriteRef WriteOf(std::initializer_list<const char16_t*> Names) {
    AchievementWriteRef Write = MakeShared<AchievementWrite>();
    for (const char16_t* Name : Names) Write->Achievements.Add(String(Name), VariantValue());
    return Write;
  }
  // Each call raises Completed, and Succeeded grows by one only for a true outcome, so a failure
  // shows as Completed moving alone. The callback points into the fixture.
  AchievementCompletion Recorder() {
    return AchievementCompletion::CreateLambda([this](const PlatformUniqueId&, bool Ok) {
      ++Completed;
      Succeeded += Ok;
    });
  }

  PlatformAchievementsInterface* Achievements = nullptr;
  int32_t Completed = 0, Succeeded = 0;
};

TEST_F(AchievementsTest, TheConfiguredListStopsAtTheFirstGap) {
  ASSERT_TRUE(Achievements->Enabled);
  ASSERT_EQ(Achievements->Configured.GetCount(), 3);
  EXPECT_EQ(Text(Achievements->Configured[2].Name), u"unknown");
  DynArray<ConfiguredAchievement> Other;
  // One entry is put in beforehand, so that a count of 0 proves the failed load emptied the list
  // rather than leaving it untouched.
  Other.Add(ConfiguredAchievement{});
  EXPECT_FALSE(LoadConfiguredAchievements(u"NoSuchSection", Other));
  EXPECT_EQ(Other.GetCount(), 0) << "emptied first";
}

TEST_F(AchievementsTest, TheFillTakesWhatTheSdkKnows) {
  const PlatformUniqueId Own(AchieverId);
  // Called directly, without a task, so the results can be read on the next line.
  Achievements->FillAchievementsFromSdk(Own);
  const DynArray<AchievementProgress>* List = Achievements->FindProgressList(Own);
  ASSERT_NE(List, nullptr);
  ASSERT_EQ(List->GetCount(), 2) << "an achievement the SDK does not know is left out";
  EXPECT_EQ(Text((*List)[0].Name), u"first");
  EXPECT_EQ((*List)[0].Progress, AchievedProgress);
  EXPECT_EQ((*List)[1].Progress, 0.0) << "not achieved still gets an entry";

  const AchievementDescription* First = Achievements->FindDescription(String(u"first"));
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(First->UnlockTicks, UnixEpochTicks);
  EXPECT_TRUE(First->Hidden);
  EXPECT_EQ(First->Filled, 1);
  EXPECT_EQ(Text(First->Title.ToString()), u"First!");
  EXPECT_EQ(Text(First->Description.ToString()), u"Do it");
  const AchievementDescription* Second = Achievements->FindDescription(String(u"second"));
  ASSERT_NE(Second, nullptr);
  // The SDK's time is in seconds from the Unix epoch: 1000 becomes 1000 times TicksPerSecond on
  // top of the epoch. It is kept although the achievement is not achieved.
  EXPECT_EQ(Second->UnlockTicks, UnixEpochTicks + 1000 * DateTime::TicksPerSecond);
  EXPECT_FALSE(Second->Hidden);
  EXPECT_EQ(Text(Second->Description.ToString()), u"");
  EXPECT_EQ(Achievements->FindDescription(String(u"unknown")), nullptr);

}

// What the progress interface (getter 22) reads of the filled lists: a
// user's progress of one achievement and an achievement's description,
// status 0 with the copy, 1 and nothing copied otherwise (also while the
// interface is disabled).
TEST_F(AchievementsTest, TheProgressInterfaceReadsTheFilledProgressAndDescriptions) {
  const PlatformUniqueId Own(AchieverId);
  Achievements->FillAchievementsFromSdk(Own);
  OnlineProgressInterface* Progress = Achievements;
  ASSERT_EQ(Service.GetInterfaceByNumber(22).Get(), Achievements);
  const PlatformUniqueIdObject OwnId(Own);
  struct Case {
    const char16_t* Name;
    const char* Label;
    int32_t Status;
    double Progress;
  };
  const Case Cases[] = {
      {u"first", "first", 0, AchievedProgress}, {u"second", "second", 0, 0.0}, {u"unknown", "unknown", 1, -1.0}};
  for (const Case& Each : Cases) {
    OnlineEntryProgress Out;
    // A value no fill produces; the "unknown" row expects it back, which shows that status 1
    // leaves the output alone.
    Out.Progress = -1.0;
    EXPECT_EQ(Progress->ReadUserProgress(OwnId, String(Each.Name), Out), Each.Status) << Each.Label;
    EXPECT_EQ(Out.Progress, Each.Progress) << Each.Label;
  }
  OnlineEntryProgress Other;
  EXPECT_EQ(Progress->ReadUserProgress(PlatformUniqueIdObject(PlatformUniqueId(AchieverId + 1)), String(u"first"),
                                       Other),
            1)
      << "another user has no list";
  OnlineEntryDescription Described;
  ASSERT_EQ(Progress->DescribeEntry(String(u"first"), Described), 0);
  EXPECT_EQ(Text(Described.Texts[0].ToString()), u"First!");
  EXPECT_EQ(Text(Described.Texts[1].ToString()), u"Do it");
  EXPECT_EQ(Described.Flag, 1) << "hidden";
  EXPECT_EQ(Progress->DescribeEntry(String(u"unknown"), Described), 1);
  DynArray<AchievementProgress> All;
  EXPECT_EQ(Achievements->GetUserValues(Own, All), 0);
  EXPECT_EQ(All.GetCount(), 2);
  // The lists stay filled, so the refusals below come from this switch alone.
  Achievements->Enabled = false;
  AchievementProgress One;
  EXPECT_EQ(Achievements->GetUserValue(Own, String(u"first"), One), 1) << "disabled: not looked at";
  EXPECT_EQ(Achievements->GetUserValues(Own, All), 1);
  EXPECT_EQ(Progress->DescribeEntry(String(u"first"), Described), 1);
}

TEST_F(AchievementsTest, AQueryFillsThroughItsTask) {
  const PlatformUniqueId Own(AchieverId);
  ASSERT_TRUE(Achievements->QueryAchievements(Own, Recorder()));
  EXPECT_EQ(Achievements->FindProgressList(Own), nullptr) << "filled by the task's finish";
  ASSERT_TRUE(TickUntil([&] { return Completed != 0; }));
  EXPECT_EQ(Succeeded, 1);
  ASSERT_NE(Achievements->FindProgressList(Own), nullptr);
  EXPECT_EQ(Achievements->FindProgressList(Own)->GetCount(), 2);

  Achievements->Enabled = false;
  // No tick follows: the refused query has already run its completion, taking Completed from 1 to
  // 2 while Succeeded stays 1.
  EXPECT_FALSE(Achievements->QueryAchievements(Own, Recorder()));
  EXPECT_EQ(Completed, 2);
  EXPECT_EQ(Succeeded, 1);
}

TEST_F(AchievementsTest, WritesRefusedAtOnceOrFinishedByTheirTask) {
  const PlatformUniqueId Own(AchieverId);
  struct Case {
    const char* Label;
    uint64_t User;
    bool Filled;
    bool Enabled;
  };
  // The order matters: the first row needs a user without a progress list, and the last row fills
  // that same user's list.
  const Case Refused[] = {
      {"no progress list yet", AchieverId, false, true},
      {"another user", AchieverId + 1, true, true},
      {"disabled", AchieverId, true, false},
  };
  for (const Case& Each : Refused) {
    SCOPED_TRACE(Each.Label);
    // Filling comes before the switch is set, so in the "disabled" row it still runs with the
    // interface enabled, and only the write meets the disabled state.
    if (Each.Filled) Achievements->FillAchievementsFromSdk(PlatformUniqueId(Each.User));
    Achievements->Enabled = Each.Enabled;
    const AchievementWriteRef Write = WriteOf({u"second"});
    const int32_t Before = Completed;
    const int32_t SetsBefore = Sdk::CountCalls(8, 7);
    Achievements->WriteAchievements(PlatformUniqueId(Each.User), Write, Recorder());
    EXPECT_EQ(Completed, Before + 1);
    EXPECT_EQ(Write->WriteState, 3);
    EXPECT_EQ(Sdk::CountCalls(8, 7), SetsBefore);
  }
  EXPECT_EQ(Succeeded, 0);

  // The last refused row left the interface disabled.
  Achievements->Enabled = true;
  Achievements->FillAchievementsFromSdk(Own);
  std::vector<std::u16string> Unlocked;
  Achievements->Unlocked.AddEventDelegate(decltype(Achievements->Unlocked)::FunctionType::CreateLambda(
      [&Unlocked](const PlatformUniqueId&, const AchievementProgress& Entry) { Unlocked.push_back(Text(Entry.Name)); }));
  const int32_t SetsBefore = Sdk::CountCalls(8, 7);
  Achievements->WriteAchievements(Own, WriteOf({u"second", u"not configured"}), Recorder());
  EXPECT_EQ(Sdk::CountCalls(8, 7), SetsBefore + 1) << "only the listed achievement is set";
  EXPECT_TRUE(Sdk::IsAchieved("second"));
  // Taken after the write call, so a completion made inside that call would already be counted and
  // the wait would see no change. Reaching Before + 1 therefore shows that the task completed it.
  const int32_t Before = Completed;
  TickUntil([&] { return Completed != Before; });
  ASSERT_EQ(Completed, Before + 1);
  EXPECT_EQ(Succeeded, 1);
  // Built only for its description and never queued, hence "succeeded 0".
  WriteAchievementsTask Described(Achievements, Own, WriteOf({}), AchievementCompletion());
  EXPECT_EQ(Text(Described.GetDescription()), u"WriteAchievementsTask kind AchievementsWrite succeeded 0");
  EXPECT_EQ(Unlocked, std::vector<std::u16string>{u"second"});
  EXPECT_EQ((*Achievements->FindProgressList(Own))[1].Progress, AchievedProgress);
}

// The progress interface's requests as the online actions make them through
// getter 22: the write of the entries a settings object names and the two
// toggles (both the query), each completing once with the user's value and
// the outcome, at once when refused, else when its task finishes.
TEST_F(AchievementsTest, TheProgressRequestsCompleteOnceOnSuccessAndOnFailure) {
  auto* Progress = dynamic_cast<OnlineProgressInterface*>(Service.GetInterfaceByNumber(22).Get());
  ASSERT_EQ(Progress, Achievements);
  const PlatformUniqueId Own(AchieverId);
  enum class Request { Write, Disable, Enable };
  struct Case {
    const char* Label;
    Request Kind;
    bool Enabled;
    bool Filled;   // the user's progress list is there before the request
    bool HasUser;  // an empty reference names no user
    bool Succeeded;
    bool AtOnce;
  };
  const Case Cases[] = {
      {"query while disabled", Request::Disable, false, false, true, false, true},
      {"query without a user", Request::Enable, true, false, false, false, true},
      {"query", Request::Disable, true, false, true, true, false},
      {"the other toggle queries too", Request::Enable, true, false, true, true, false},
      {"write before any query", Request::Write, true, false, true, false, true},
      {"write without a user", Request::Write, true, true, false, false, true},
      {"write", Request::Write, true, true, true, true, false},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Label);
    Achievements->Enabled = Each.Enabled;
    // Drops the list an earlier row left behind; otherwise the second toggle row would find the
    // first one's list and prove nothing.
    Achievements->ProgressLists.Empty();
    if (Each.Filled) Achievements->FillAchievementsFromSdk(Own);
    std::vector<std::pair<uint64_t, bool>> Heard;
    OnlineValueCompletion Done =
        OnlineValueCompletion::CreateLambda([&Heard](uint64_t Value, bool Ok) { Heard.push_back({Value, Ok}); });
    const OnlineUniqueIdRef User =
        Each.HasUser ? OnlineUniqueIdRef(MakeShared<const PlatformUniqueIdObject>(Own)) : OnlineUniqueIdRef();
    // "second" stays unachieved until the last row, so the earlier write rows check that a refusal
    // changes nothing in the SDK.
    const bool AchievedBefore = Sdk::IsAchieved("second");
    if (Each.Kind == Request::Write) {
      SharedRef<OnlineQuerySettings> Settings = MakeShared<OnlineQuerySettings>();
      // Through the name table: the name's letter case is not kept.
      Settings->SetFloat(InternedName(u"SeCoNd"), 100.0f);
      // Despite its name, this request is the write: the settings' names choose the achievements
      // to set.
      Progress->QuerySettings(User, Settings, std::move(Done));
    } else if (Each.Kind == Request::Disable) {
      Progress->DisableForUser(User, std::move(Done));
    } else {
      Progress->EnableForUser(User, std::move(Done));
    }
    EXPECT_EQ(Heard.size(), Each.AtOnce ? 1u : 0u);
    // Waiting for the runner to go idle as well gives a wrong second completion time to arrive
    // before the comparison below.
    TickUntil([&] { return !Heard.empty() && RunnerIdle(); });
    // Without a user the completion carries 0, so "write without a user" expects exactly one pair,
    // 0 and false.
    const std::vector<std::pair<uint64_t, bool>> Once{{Each.HasUser ? AchieverId : 0, Each.Succeeded}};
    EXPECT_EQ(Heard, Once);
    if (Each.Kind != Request::Write) {
      EXPECT_EQ(Achievements->FindProgressList(Own) != nullptr, Each.Succeeded) << "the query fills the list";
    } else {
      EXPECT_EQ(Sdk::IsAchieved("second"), AchievedBefore || Each.Succeeded) << "only a write that went through sets it";
    }
  }
  // The last row's fill put 0.0 here, so the achieved value comes from its write.
  EXPECT_EQ((*Achievements->FindProgressList(Own))[1].Progress, AchievedProgress);
}

}  // namespace
