/*
 * Runs the presence interface of a started platform service against a controllable SDK and checks
 * how user data becomes presence records. The tests set friends, games and key/value pairs in the
 * SDK, then either refresh a record directly or go through queries and change events, which fill
 * the interface's cache and fire completions or broadcasts. SDK data set in a test stays in force
 * for its later steps, so the order of the steps matters. Publishing the own presence is checked
 * in the other direction, by reading it back from the SDK.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "host/startup/modules.h"
#include "host/testing/config_testing.h"
#include "host/testing/text_testing.h"
#include "online/platform/platform_events.h"
#include "online/platform/platform_helper.h"
#include "online/platform/platform_service.h"
#include "online/platform/presence_service.h"
#include "online/platform/session_service.h"
#include "online/platform/tests/started_service_fixture.h"
#include "online/sdk/online_sdk_controller.h"

namespace {

namespace Sdk = OnlineSdkController;

// Handed to the fixture as the running application's id; a user's game counts as this application
// only when its id equals this one.
constexpr uint32_t PresenceAppId = 0x00123456u;
constexpr uint64_t PresenceOwnId = 0x011000010000000Bull;
constexpr uint64_t PresenceFriend = 0x0110000100000201ull;
constexpr uint64_t PresenceStranger = 0x0110000100000202ull;

class PresenceServiceTest : public StartedPlatformServiceTest {
 protected:
  PresenceServiceTest() : StartedPlatformServiceTest(PresenceOwnId, PresenceAppId) {}
  // Both users are added through AddFriend, but only the one added with 3 as second argument is
  // flagged as a friend in its record. The one added with 2 serves as the stranger. The third
  // argument is the status code.
  void Prepare() override {
    Sdk::AddFriend(PresenceFriend, 3, 1, "Fay");
    Sdk::AddFriend(PresenceStranger, 2, 3, "Sam");
  }
  // The base set-up has to run first, because the presence interface is fetched from the service
  // it starts. A failed assertion here keeps the test body from running.
  void SetUp() override {
    StartedPlatformServiceTest::SetUp();
    Presence = static_cast<PlatformPresenceInterface*>(Service.GetService10().Get());
    ASSERT_NE(Presence, nullptr);
  }
  // Gives "(none)" for a missing key, so that absence cannot be mistaken for an empty value.
  static std::u16string Property(const PresenceRecord& Record, const char16_t* Key) {
    const VariantValue* Value = Record.Properties.Find(String(Key));
    return Value ? Text(Value->ToText()) : u"(none)";
  }

  PlatformPresenceInterface* Presence = nullptr;
};

TEST_F(PresenceServiceTest, StatusCodesBecomeStates) {
  struct Case {
    int32_t Code;
    uint8_t State;
    bool Online;
  };
  // Codes 5 and 6 are treated like 1: state 0 and online. Codes outside the known range, here 7
  // and -1, fall back to the offline result of code 0.
  const Case Cases[] = {{0, 1, false}, {1, 0, true}, {2, 4, true}, {3, 2, true}, {4, 3, true},
                        {5, 0, true},  {6, 0, true}, {7, 1, false}, {-1, 1, false}};
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Code);
    // Adding the same user again replaces its status code, so each row starts from its own.
    Sdk::AddFriend(PresenceFriend, 3, Each.Code, "Fay");
    PresenceRecord Record;
    // Starting with the bits set also shows that a refresh clears them: code 0 has to remove the
    // Online bit, not merely leave it unset.
    Record.Flags = 0x7FFFFFFF;  // bits above 4 survive the refresh
    RefreshPresenceRecord(Record, PlatformUniqueId(PresenceFriend));
    EXPECT_EQ(Record.State, Each.State);
    EXPECT_EQ((Record.Flags & PresenceRecord::Online) != 0, Each.Online);
    EXPECT_EQ(Record.Flags & ~PresenceRecord::RefreshedBits, 0x7FFFFFFF & ~PresenceRecord::RefreshedBits);
    EXPECT_EQ(Record.ExtraFlags, PresenceRecord::IsFriend);
  }
}

// A reset (the first step of every refresh, and all a refresh without the
// social interface does) leaves the record offline (state 1, no flags, no
// data) with the latest time there is, whatever an earlier refresh found.
TEST_F(PresenceServiceTest, AResetRecordIsOfflineWhateverItHeldBefore) {
  Sdk::AddFriend(PresenceFriend, 3, 2, "Fay");
  Sdk::SetPresence(PresenceFriend, "status", "Racing");
  Sdk::SetPresence(PresenceFriend, "Mode", "first");
  PresenceRecord Record;
  // Zero differs from the expected end value, so the last time check cannot pass merely because
  // nothing wrote the field.
  Record.TimeTicks = 0;
  RefreshPresenceRecord(Record, PlatformUniqueId(PresenceFriend));
  // Confirms that the refresh really filled the record (code 2 gives state 4); otherwise the
  // checks after the reset would prove nothing.
  ASSERT_EQ(Record.State, 4);
  ASSERT_NE(Record.Flags & PresenceRecord::Online, 0);
  Record.Reset();
  EXPECT_EQ(Record.State, 1);
  EXPECT_EQ(Record.Flags & PresenceRecord::RefreshedBits, 0);
  EXPECT_EQ(Text(Record.StatusText), u"");
  EXPECT_EQ(Record.Properties.GetCount(), 0);
  EXPECT_EQ(Record.TimeTicks, DateTime::MaxTicks);
  EXPECT_EQ(DateTime{DateTime::MaxTicks}.GetYear(), 9999);
}

TEST_F(PresenceServiceTest, GameAndKeyValueData) {
  struct Case {
    const char* Label;
    uint32_t Application;  // 0: none
    int32_t GameBits;
  };
  // "no game" has to stay the first row: the loop sets a game but does not clear one, so a later
  // row would still see the previous game.
  const Case Cases[] = {
      {"no game", 0, 0},
      {"this application", PresenceAppId, PresenceRecord::InGame | PresenceRecord::InThisApplication},
      {"another application", 0x00000999u, PresenceRecord::InGame},
  };
  // Four pairs end as two properties: "status" moves to StatusText, "connect" stays, and "MODE"
  // overwrites the value of "Mode".
  Sdk::SetPresence(PresenceStranger, "connect", "+connect 1");
  Sdk::SetPresence(PresenceStranger, "status", "In the menus");
  Sdk::SetPresence(PresenceStranger, "Mode", "first");
  Sdk::SetPresence(PresenceStranger, "MODE", "second");
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Label);
    if (Each.Application) Sdk::SetFriendGame(PresenceStranger, Each.Application, 0x0110000100000777ull);
    PresenceRecord Record;
    RefreshPresenceRecord(Record, PlatformUniqueId(PresenceStranger));
    // Another application sets InGame alone; the own id sets both bits.
    EXPECT_EQ(Record.Flags & (PresenceRecord::InGame | PresenceRecord::InThisApplication), Each.GameBits);
    EXPECT_EQ(Record.ReferencedId.IsValid(), Each.Application != 0);
    if (Record.ReferencedId.IsValid()) {
      EXPECT_EQ(Record.ReferencedId->GetValue(), 0x0110000100000777ull);
    }
    EXPECT_EQ(Record.ExtraFlags, 0) << "not a friend";
    EXPECT_NE(Record.Flags & PresenceRecord::HasFirstMarker, 0);
    EXPECT_EQ(Property(Record, u"connect"), u"+connect 1") << "the first marker also lands in the properties";
    EXPECT_EQ(Text(Record.StatusText), u"In the menus");
    EXPECT_EQ(Property(Record, u"status"), u"(none)");
    EXPECT_EQ(Record.Properties.GetCount(), 2) << "keys differing in case are one entry";
    EXPECT_EQ(Property(Record, u"mode"), u"second");
  }
}

TEST_F(PresenceServiceTest, QueriesCompleteAtOnceOrOnTheChangeAndOthersBroadcast) {
  struct Seen {
    int32_t Completed = 0, Succeeded = 0, Received = 0, Changed = 0;
  } Log;
  // Completed counts each call, while Succeeded grows only when Ok is true, so the gap between
  // them is the number of failures.
  auto Completion = PresenceCompletion::CreateLambda([&Log](const PlatformUniqueId&, bool Ok) {
    ++Log.Completed;
    Log.Succeeded += Ok;
  });
  // Adds the number of records delivered, not the number of broadcasts; RecordChanged below counts
  // only calls with a valid record.
  Presence->RecordsReceived.AddEventDelegate(
      decltype(Presence->RecordsReceived)::FunctionType::CreateLambda(
          [&Log](const PlatformUniqueId&, const DynArray<PresenceRecordRef>& List) { Log.Received += List.GetCount(); }));
  Presence->RecordChanged.AddEventDelegate(decltype(Presence->RecordChanged)::FunctionType::CreateLambda(
      [&Log](const PlatformUniqueId&, const PresenceRecordRef& Record) { Log.Changed += Record.IsValid(); }));

  // A friend: refreshed and completed at once, nothing asked of the SDK.
  EXPECT_TRUE(Presence->QueryPresence(PlatformUniqueId(PresenceFriend), Completion));
  EXPECT_EQ(Log.Completed, 1);
  EXPECT_EQ(Log.Succeeded, 1);
  EXPECT_EQ(Sdk::CountCalls(2, 48), 0);
  ASSERT_TRUE(Presence->FindRecord(PlatformUniqueId(PresenceFriend)).IsValid());

  // A stranger: asked of the SDK, completed by its change event only.
  EXPECT_TRUE(Presence->QueryPresence(PlatformUniqueId(PresenceStranger), Completion));
  EXPECT_EQ(Log.Completed, 1);
  EXPECT_EQ(Sdk::CountCalls(2, 48), 1);
  // The service must be ticked for the SDK's change event to arrive. The wait is asserted because
  // the checks that follow need the record this event creates.
  ASSERT_TRUE(TickUntil([&] { return Log.Completed == 2; }));
  EXPECT_EQ(Log.Succeeded, 2);
  EXPECT_EQ(Log.Received + Log.Changed, 0) << "a kept query takes the change";
  // The stranger was added with status code 3, which becomes state 2.
  EXPECT_EQ(Presence->FindRecord(PlatformUniqueId(PresenceStranger))->State, 2);

  // The next change of that user is broadcast.
  Presence->OnPresenceChanged(PlatformUniqueId(PresenceStranger));
  // The kept query was used up by the first change, so this one completes nothing and goes to both
  // broadcasts instead, with one record each.
  EXPECT_EQ(Log.Completed, 2);
  EXPECT_EQ(Log.Received, 1);
  EXPECT_EQ(Log.Changed, 1);

  // Refusals complete with false at once.
  EXPECT_FALSE(Presence->QueryPresence(PlatformUniqueId(), Completion));
  // A default-made id is refused, yet the completion still runs: the call count rises to 3 while
  // the successes stay at 2.
  EXPECT_EQ(Log.Completed, 3);
  EXPECT_EQ(Log.Succeeded, 2);
  // The local user's own change makes no record.
  Presence->OnPresenceChanged(PlatformUniqueId(PresenceOwnId));
  EXPECT_FALSE(Presence->FindRecord(PlatformUniqueId(PresenceOwnId)).IsValid());
  EXPECT_EQ(Log.Received, 1);

  // The cached record is handed out as a copy; a user without one has
  // none.
  PresenceRecordRef Cached;
  // 0 means a record was found and 1 that there is none. The different pointer shows that a caller
  // changing its record does not touch the cached one.
  ASSERT_EQ(Presence->GetCachedPresence(PlatformUniqueId(PresenceStranger), Cached), 0);
  ASSERT_TRUE(Cached.IsValid());
  EXPECT_NE(Cached.Get(), Presence->FindRecord(PlatformUniqueId(PresenceStranger)).Get());
  EXPECT_EQ(Cached->State, 2);
  PresenceRecordRef None;
  EXPECT_EQ(Presence->GetCachedPresence(PlatformUniqueId(PresenceOwnId), None), 1);
  EXPECT_FALSE(None.IsValid());

  // The own presence is published through the presence interface.
  PlatformPresenceRecord Published;
  Published.Status = String(u"In a match");
  VariantValue Arena;
  Arena.SetTextFromString(String(u"Nord"));
  Published.Properties.Add(InternedName(u"PUBLISHEDARENA"), std::move(Arena));
  bool Done = false;
  Presence->PublishPresence(PlatformUniqueId(PresenceOwnId), Published,
                            PresenceCompletion::CreateLambda([&Done](const PlatformUniqueId&, bool Ok) { Done = Ok; }));
  // Checked without a tick in between, so the completion has to run inside PublishPresence.
  EXPECT_TRUE(Done);
  EXPECT_EQ(Sdk::GetPresence(PresenceOwnId, PresenceStatusKey), "In a match");
  // The expected key comes from the name's own text, so the check follows the spelling the name
  // table holds. Copying unit by unit into a narrow string works because the name is plain ASCII.
  const std::u16string Key = Text(InternedName(u"PUBLISHEDARENA").ToString());
  EXPECT_EQ(Sdk::GetPresence(PresenceOwnId, std::string(Key.begin(), Key.end()).c_str()), "Nord");

  // The change event describes itself with its id.
  const SdkIdEvent Event(&Service, 304, PlatformUniqueId(PresenceStranger));
  // The event prints the id in decimal: 76561197960265728 plus 0x202, which is 514, gives
  // 76561197960266242.
  EXPECT_EQ(Text(Event.GetDescription()), u"platform event 304 user PlatformId 76561197960266242");
}

}  // namespace
