#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "host/startup/modules.h"
#include "host/testing/config_testing.h"
#include "host/testing/text_testing.h"
#include "online/platform/friends_service.h"
#include "online/platform/tests/started_service_fixture.h"
#include "online/platform/platform_helper.h"
#include "online/platform/platform_service.h"
#include "online/platform/platform_texts.h"
#include "online/sdk/online_sdk_controller.h"

namespace {

namespace Sdk = OnlineSdkController;

// Also given to the base fixture as the running application, so a friend whose game has this id
// counts as playing this application.
constexpr uint32_t FriendsAppId = 0x00ABCDEFu;
constexpr uint64_t FriendsOwnId = 0x0110000100000009ull;
// A row's id is this plus its index: the last row, index 7, is user 0x0110000100000107. Moving
// rows changes their ids.
constexpr uint64_t FriendBase = 0x0110000100000100ull;

// One friend of the stand-in and what the read makes of it.
struct FriendCase {
  const char* Label;
  // 3 makes the row a friend; the row with 2 is left out.
  int32_t Relationship;
  // The SDK's status, which the read translates into State. The rows pin 0 to 1, 1 to 0, 2 to 4, 3
  // to 2, 4 to 3 and 6 to 0.
  int32_t Status;
  const char* Name;
  uint32_t Application;  // 0: no game
  const char* Connect;   // presence values, null for none
  const char* Joinable;
  const char* Mode;
  // Flags and State are compared only for rows that end up in the list; the zeros of the two
  // left-out rows are never looked at.
  uint32_t Flags;  // expected
  uint8_t State;   // expected
};
using P = FriendPresence;
// The connect value does not decide whether a friend is joinable: Eve has one and is not, the last
// row has none and is. A joinable value of "true" is enough even in another application, as for
// Dan; an empty one is enough only in this application, so Ann is joinable and Bob is not.
const FriendCase FriendCases[] = {
    {"online here with a connect value", 3, 1, "Ann", FriendsAppId, "+connect 1", nullptr, nullptr,
     P::IsOnline | P::IsPlaying | P::IsPlayingThisApplication | P::IsJoinable, 0},
    {"online in another application", 3, 2, "Bob", 0x00000123u, "+connect 2", nullptr, nullptr,
     P::IsOnline | P::IsPlaying, 4},
    {"offline, no game", 3, 0, "Cat", 0, nullptr, nullptr, nullptr, 0, 1},
    {"state 6, joinable by the marker, marker mode", 3, 6, "Dan", 0x00000777u, nullptr, "true", "true",
     P::IsOnline | P::IsPlaying | P::IsJoinable | P::HasMarkerValue, 0},
    {"here, a joinable value other than the marker", 3, 3, "Eve", FriendsAppId, "+connect 5", "no", "false",
     P::IsOnline | P::IsPlaying | P::IsPlayingThisApplication, 2},
    {"no name: left out", 3, 1, "", FriendsAppId, nullptr, nullptr, nullptr, 0, 0},
    {"not a friend: not counted", 2, 1, "Gus", FriendsAppId, nullptr, nullptr, nullptr, 0, 0},
    // The stand-in, like the SDK, answers a missing key with an empty text,
    // which is not null: here without a joinable value is joinable.
    {"a name beyond the first plane, here", 3, 4, "\xF0\x9F\x98\x80x", FriendsAppId, nullptr, nullptr, nullptr,
     P::IsOnline | P::IsPlaying | P::IsPlayingThisApplication | P::IsJoinable, 3},
};

class FriendsServiceTest : public StartedPlatformServiceTest {
 protected:
  FriendsServiceTest() : StartedPlatformServiceTest(FriendsOwnId, FriendsAppId) {}
  void Prepare() override {
    for (int32_t Index = 0; Index < int32_t(std::size(FriendCases)); ++Index) {
      const FriendCase& Each = FriendCases[Index];
      const uint64_t Id = FriendBase + uint64_t(Index);
      Sdk::AddFriend(Id, Each.Relationship, Each.Status, Each.Name);
      if (Each.Application) Sdk::SetFriendGame(Id, Each.Application, 0);
      if (Each.Connect) Sdk::SetPresence(Id, FriendConnectKey, Each.Connect);
      if (Each.Joinable) Sdk::SetPresence(Id, FriendJoinableKey, Each.Joinable);
      if (Each.Mode) Sdk::SetPresence(Id, FriendModeKey, Each.Mode);
      // The label doubles as the status text, which gives each record a text that no other row
      // has.
      Sdk::SetPresence(Id, FriendStatusKey, Each.Label);
    }
  }
  void SetUp() override {
    // The base must come first: it starts the service that the friends service is fetched from.
    StartedPlatformServiceTest::SetUp();
    Friends = static_cast<PlatformFriendsService*>(Service.GetFriendsService().Get());
    ASSERT_NE(Friends, nullptr);
  }
  struct Report {
    int32_t Count = 0;
    int32_t Index = -9;
    bool Succeeded = false;
    std::u16string List, Error;
  };
  // The completion writes through a reference, so Out must outlive the read. The count goes up
  // with each run because the braced list reads the old Out.Count before the assignment replaces
  // it.
  FriendsListCompletion Recorder(Report& Out) {
    return FriendsListCompletion::CreateLambda(
        [&Out](int32_t Index, bool Succeeded, const String& List, const String& Error) {
          Out = {Out.Count + 1, Index, Succeeded, Text(List), Text(Error)};
        });
  }
  // Reads through the runner and the frame loop; the report of the read.
  Report Read(int32_t Index, const char16_t* ListName) {
    Report Seen;
    // EXPECT and not ASSERT, as a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(Friends->ReadFriendsList(Index, String(ListName), Recorder(Seen)));
    EXPECT_TRUE(TickUntil([&] { return Seen.Count != 0; }));
    EXPECT_EQ(Seen.Count, 1);
    return Seen;
  }
  std::vector<std::u16string> Names(int32_t Index) {
    DynArray<FriendRecordRef> List;
    EXPECT_TRUE(Friends->GetFriendsList(Index, String(), List));
    std::vector<std::u16string> Out;
    for (const FriendRecordRef& Each : List) Out.push_back(Text(Each->GetDisplayName()));
    return Out;
  }

  PlatformFriendsService* Friends = nullptr;
};

TEST_F(FriendsServiceTest, EachFriendsFlagsStateAndTexts) {
  const Report Seen = Read(1, u"");
  EXPECT_TRUE(Seen.Succeeded);
  EXPECT_EQ(Seen.Index, 1);
  EXPECT_EQ(Seen.Error, u"");
  for (int32_t Index = 0; Index < int32_t(std::size(FriendCases)); ++Index) {
    const FriendCase& Each = FriendCases[Index];
    SCOPED_TRACE(Each.Label);
    const PlatformUniqueIdObject Id{PlatformUniqueId(FriendBase + uint64_t(Index))};
    const FriendRecordRef Record = Friends->GetFriend(1, Id, String());
    // The nameless row is where the two queries part: IsFriend is true for it, yet GetFriend has
    // no record.
    const bool Listed = Each.Relationship == FriendRelationship && *Each.Name;
    ASSERT_EQ(Record.IsValid(), Listed);
    EXPECT_EQ(Friends->IsFriend(1, Id), Each.Relationship == FriendRelationship);
    if (!Listed) continue;
    EXPECT_EQ(Record->Presence.Flags, Each.Flags);
    EXPECT_EQ(Record->Presence.State, Each.State);
    EXPECT_EQ(Text(Record->Presence.StatusText), Text(SdkTextToString(Each.Label)));
    EXPECT_EQ(Text(Record->GetDisplayName()), Text(SdkTextToString(Each.Name)));
  }
  // The name beyond the first plane is kept as a surrogate pair.
  const FriendRecordRef Wide = Friends->GetFriend(1, PlatformUniqueIdObject(PlatformUniqueId(FriendBase + 7)), String());
  ASSERT_TRUE(Wide.IsValid());
  // U+1F600 takes two UTF-16 units, D83D and DE00, so this name has three units with the x.
  EXPECT_EQ(Text(Wide->GetDisplayName()), u"\U0001F600x");
  // Other slots were not read.
  DynArray<FriendRecordRef> Untouched;
  EXPECT_FALSE(Friends->GetFriendsList(0, String(), Untouched));
}

TEST_F(FriendsServiceTest, ListFiltersByName) {
  struct Case {
    const char16_t* ListName;
    std::vector<std::u16string> Kept;
  };
  // Against the flags in the table, the first named list drops Cat, who is offline. The second
  // keeps those playing this application. The third also wants them joinable, so Dan, joinable but
  // in another application, is missing.
  const Case Cases[] = {
      {u"", {u"Ann", u"Bob", u"Cat", u"Dan", u"Eve", u"\U0001F600x"}},
      {FriendsListReadTask::ListNames[0], {u"Ann", u"Bob", u"Dan", u"Eve", u"\U0001F600x"}},
      {FriendsListReadTask::ListNames[1], {u"Ann", u"Eve", u"\U0001F600x"}},
      {FriendsListReadTask::ListNames[2], {u"Ann", u"\U0001F600x"}},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(&Each - Cases);
    const Report Seen = Read(0, Each.ListName);
    EXPECT_EQ(Seen.List, std::u16string(Each.ListName));
    EXPECT_EQ(Names(0), Each.Kept) << "a read replaces the whole list";
  }
}

TEST_F(FriendsServiceTest, AReadOfNoFriendsEmptiesTheListAndKeepsHeldRecords) {
  Read(2, u"");
  const FriendRecordRef Held = Friends->GetFriend(2, PlatformUniqueIdObject(PlatformUniqueId(FriendBase)), String());
  ASSERT_TRUE(Held.IsValid());
  for (int32_t Index = 0; Index < int32_t(std::size(FriendCases)); ++Index)
    Sdk::AddFriend(FriendBase + uint64_t(Index), 1, 1, "x");
  Read(2, u"");
  DynArray<FriendRecordRef> List;
  // True with an empty list: the slot has been read, unlike a slot without any read, for which the
  // call returns false.
  ASSERT_TRUE(Friends->GetFriendsList(2, String(), List));
  EXPECT_EQ(List.GetCount(), 0);
  EXPECT_EQ(Text(Held->GetDisplayName()), u"Ann") << "a record held elsewhere survives";

  // The out array keeps what it had; an unknown key leaves the out text.
  Read(2, u"");
  DynArray<FriendRecordRef> Kept;
  Kept.Add(Held);
  EXPECT_TRUE(Friends->GetFriendsList(2, String(), Kept));
  EXPECT_EQ(Kept.GetCount(), 1);
  String Out(u"unchanged");
  EXPECT_FALSE(Held->GetAttribute(String(u"missing"), Out));
  EXPECT_EQ(Text(Out), u"unchanged");
  EXPECT_TRUE(Held->GetAttribute(String(FriendDisplayNameKey), Out));
  EXPECT_EQ(Text(Out), u"Ann");
  EXPECT_EQ(Text(FriendRecord().GetDisplayName()), u"");
}

TEST_F(FriendsServiceTest, RefusedReadsReportAtOnceAndQueueNothing) {
  struct Case {
    const char* Label;
    int32_t Index;
    bool LoggedOn;
    const char16_t* Expected;  // the index's text
  };
  const Case Cases[] = {
      {"slot 4", 4, true, u"4"},
      {"a large slot", 1000, true, u"1000"},
      {"a negative slot", -1, true, u"-1"},
      {"logged out", 0, false, u"0"}};
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Label);
    Sdk::SetLoggedOn(SdkSide::Client, Each.LoggedOn);
    Report Seen;
    EXPECT_FALSE(Friends->ReadFriendsList(Each.Index, String(u"default"), Recorder(Seen)));
    // Counted without a tick, so the completion ran inside the call.
    EXPECT_EQ(Seen.Count, 1);
    EXPECT_FALSE(Seen.Succeeded);
    EXPECT_EQ(Seen.Index, Each.Index);
    EXPECT_EQ(Seen.List, u"default");
    EXPECT_EQ(Seen.Error, u"Cannot read the friends list of local user " + std::u16string(Each.Expected));
    DynArray<FriendRecordRef> Out;
    EXPECT_FALSE(Friends->GetFriendsList(Each.Index, String(), Out));
    EXPECT_FALSE(Friends->IsFriend(Each.Index, PlatformUniqueIdObject(PlatformUniqueId(FriendBase))));
  }
  // An unbound completion is simply not run.
  EXPECT_FALSE(Friends->ReadFriendsList(4, String(), FriendsListCompletion()));
}

}  // namespace
