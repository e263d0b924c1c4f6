/*
 * Runs the query and forwarding functions against a scripted online service and compares their
 * answers, outputs and warnings. The OnlineActionTest fixture supplies the world, player, player
 * state and service. A test sets the scripted interfaces' answers, calls the function, then reads
 * back either its outputs or what the interface recorded. Two ways of failing are kept apart: the
 * queries log a warning naming the missing piece, while the plain forwarders return a neutral
 * value and log nothing. LogCapture objects are created just before the calls whose log lines
 * matter.
 */
#include "online/actions/online_queries.h"

#include "online/actions/tests/online_action_test_support.h"

namespace {

TEST_F(OnlineActionTest, ProgressQueriesResetTheirOutputsAndWarnForMissingPieces) {
  struct Case {
    const char* Name;
    bool WithState;
    bool ModuleLoaded;
    bool WithInterface;
    int32_t Status;
    bool ExpectFound;
    const char16_t* Warning;  // null: none
  } const Cases[] = {
      {"found", true, true, true, OnlineStatusOk, true, nullptr},
      {"no player state: the id warning, no interface asked", false, true, true, OnlineStatusOk, false,
       u"no player state"},
      {"module not loaded: the service warning only", true, false, true, OnlineStatusOk, false,
       u"no online service"},
      {"no interface", true, true, false, OnlineStatusOk, false, u"found no interface"},
      {"a status other than 0", true, true, true, 3, false, nullptr},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The old environment is destroyed before the next is built. Assigning the new one directly
    // would construct it while the old one was still alive.
    Environment.reset();
    Environment = std::make_unique<ScriptedOnlineEnvironment>();
    // Fetched again because the previous pointer came from the environment just destroyed.
    Service = Environment->GetService();
    Player->SetPlayerState(C.WithState ? State : nullptr);
    Service->Progress->ProgressStatus = C.Status;
    Service->Progress->Progress = 0.75;
    Service->SetInterfacePresent(OnlineInterfaceNumbers::Progress, C.WithInterface);
    if (!C.ModuleLoaded) Environment->UnloadModule();
    // Starts after the setup, so only lines logged by the query itself are counted.
    LogCapture Log;
    // Both outputs start with values that no failing case expects, so a query that returned early
    // without resetting them would be caught.
    bool Found = true;
    float Progress = 9.0f;
    QueryEntryProgress(TheWorld, Player, InternedName(u"Trophy"), Found, Progress);
    EXPECT_EQ(Found, C.ExpectFound);
    // 0.75 has an exact binary form, so it can be compared for equality after becoming a float.
    EXPECT_EQ(Progress, C.ExpectFound ? 0.75f : 0.0f);
    int32_t Warnings = 0;
    // Counts warnings of whatever text, verbosity 3 being the warning level. Together with the
    // text check below, this shows that a missing piece is reported once and that no later step
    // adds a second warning.
    for (const LogCapture::Line& Line : Log.Lines()) Warnings += Line.Verbosity == 3 ? 1 : 0;
    EXPECT_EQ(Warnings, C.Warning ? 1 : 0);
    if (C.Warning) {
      EXPECT_EQ(CountWarnings(Log, C.Warning), 1);
    }
  }
  // The description: texts and the flag on success.
  Environment.reset();
  Environment = std::make_unique<ScriptedOnlineEnvironment>();
  Service = Environment->GetService();
  Player->SetPlayerState(State);
  Service->Progress->Description.Flag = 3;
  bool Found = false;
  DisplayText Texts[3];
  // Starts at 9 so that the 3 read later must have come from the description.
  uint8_t Flag = 9;
  QueryEntryDescription(TheWorld, Player, InternedName(u"Trophy"), Found, Texts, Flag);
  EXPECT_TRUE(Found);
  EXPECT_EQ(Flag, 3);
  EXPECT_EQ(Service->Progress->LastEntryName, String(u"Trophy"));
}

TEST_F(OnlineActionTest, NamedListQueriesAnswerFromTheList) {
  // The number given to AddList is the size the list is meant to reach, separate from the items
  // added to it. A list is complete when the two agree, so "Partial", with 1 item of 3, is not.
  ScriptedNamedList& Full = Service->NamedList->AddList(u"Full", 2);
  Full.Items.Add(String(u"a"));
  Full.Items.Add(String(u"b"));
  Service->NamedList->AddList(u"Empty", 0);
  Service->NamedList->AddList(u"Partial", 3).Items.Add(String(u"x"));

  EXPECT_TRUE(QueryNamedListComplete(TheWorld, Player, String(u"Full")));
  EXPECT_TRUE(QueryNamedListComplete(TheWorld, Player, String(u"Empty")));  // 0 = 0
  EXPECT_FALSE(QueryNamedListComplete(TheWorld, Player, String(u"Partial")));
  // The answer is the declared size 3, not the single item present.
  EXPECT_EQ(QueryNamedListCount(TheWorld, Player, String(u"Partial")), 3);
  {
    LogCapture Log;
    // -1 marks a list that does not exist, since 0 is a real answer for an empty one.
    EXPECT_EQ(QueryNamedListCount(TheWorld, Player, String(u"Missing")), -1);
    EXPECT_EQ(CountWarnings(Log, u"named Missing"), 1);
  }
  String Item(u"untouched");
  // Indices start at 0, so 1 is the second item.
  QueryNamedListItem(TheWorld, Player, String(u"Full"), 1, Item);
  EXPECT_EQ(Item, String(u"b"));
  {
    LogCapture Log;
    String Kept(u"untouched");
    QueryNamedListItem(TheWorld, Player, String(u"Full"), 5, Kept);
    // Unlike the progress query, a failed item query leaves the caller's output as it was.
    EXPECT_EQ(Kept, String(u"untouched"));
    EXPECT_EQ(CountWarnings(Log, u"no item 5"), 1);
  }
}

TEST_F(OnlineActionTest, ResolvePlayerUniqueIdDropsAnInvalidIdWithAWarning) {
  OnlinePlayerContext Holder;
  Holder.OperationName = u"Resolve";
  ResolvePlayerUniqueId(Holder, Player);
  // The fixture's player state starts with id 42.
  EXPECT_TRUE(UniqueIdRefEquals(Holder.PlayerId, MakeScriptedId(42)));
  State->SetUniqueId(MakeScriptedId(0));  // says it is not valid
  LogCapture Log;
  // Uses the same holder again, still filled with the valid id, to show that a failed resolve
  // clears the old id and does not keep it. The operation name is put in front of the warning.
  ResolvePlayerUniqueId(Holder, Player);
  EXPECT_FALSE(Holder.PlayerId.IsValid());
  EXPECT_EQ(CountWarnings(Log, u"Resolve: the player state holds no online id"), 1);
}

TEST_F(OnlineActionTest, WritePlayerValuesAlwaysCommitsAndAnswersBoth) {
  struct Case {
    bool Write;
    bool Commit;
    bool Expected;
  } const Cases[] = {{true, true, true}, {false, true, false}, {true, false, false}};
  // The second case matters most: the write is refused, yet the commit count still rises by one,
  // so the commit must not be skipped by short-circuit evaluation. The answer is true only if both
  // steps succeed.
  for (const Case& C : Cases) {
    Service->Value->WriteAnswer = C.Write;
    Service->Value->CommitAnswer = C.Commit;
    const int32_t CommitsBefore = Service->Value->Commits;
    EXPECT_EQ(WritePlayerValue(Player, InternedName(u"Kills"), 4), C.Expected);
    EXPECT_EQ(Service->Value->Commits, CommitsBefore + 1);
    EXPECT_EQ(Service->Value->LastStateName, InternedName(u"GameState"));
    int32_t Written = 0;
    // Find returns a pointer that is null for an absent name, so this must stop the test before
    // the next line follows it.
    ASSERT_NE(Service->Value->LastWritten.Find(InternedName(u"Kills")), nullptr);
    Service->Value->LastWritten.Find(InternedName(u"Kills"))->GetInt32(Written);
    EXPECT_EQ(Written, 4);
  }
  LogCapture Log;
  Player->SetPlayerState(nullptr);
  // Without a player state there is no id to write for, so the call answers false and warns once.
  EXPECT_FALSE(WritePlayerValue(Player, InternedName(u"Kills"), 1));
  EXPECT_EQ(CountWarnings(Log, u"no player state"), 1);
}

TEST_F(OnlineActionTest, ForwardersAnswerNeutrallyWithoutTheirInterface) {
  // Only login state 2 counts as logged in. User 1 has state 1 and is refused below, although it
  // does have an id.
  Service->Account->LoginStates[0] = 2;
  Service->Account->LoginStates[1] = 1;
  Service->Account->LocalIds[1] = MakeScriptedId(5);
  Service->Account->DisplayNames.Add({5u, String(u"Fiver")});
  EXPECT_TRUE(IsLocalUserLoggedIn(0));
  for (const int32_t Index : {1, 2, 3, 7}) EXPECT_FALSE(IsLocalUserLoggedIn(Index));
  EXPECT_TRUE(UniqueIdRefEquals(GetLocalUserId(InternedName(), 1), MakeScriptedId(5)));
  EXPECT_EQ(GetUserDisplayName(ScriptedUniqueId(5)), String(u"Fiver"));
  EXPECT_EQ(GetUserDisplayName(ScriptedUniqueId(6)), String(UnknownDisplayName));
  EXPECT_EQ(String(UnknownDisplayName).GetLength(), 14);

  // Entry settings: flag 7 only when F is set and C is 0.
  auto* Record = new OnlineSettingsRecord();
  // Record is kept as a raw pointer so that the flags written through the service can be read
  // directly from the same object.
  Service->NamedEntry->Entries.Add({InternedName(u"Match"), Record});
  SetEntrySettings(TheWorld, InternedName(u"Match"), 1, 1, true, 1);
  EXPECT_EQ(Record->Flags[7], 0);
  EXPECT_EQ(Record->Flags[8], 1);
  EXPECT_TRUE(Service->NamedEntry->LastRefresh);
  // The call before passed 1 on either side of the true, this one passes 0 on both sides. Flag 7
  // was 0 then and reads 1 now.
  SetEntrySettings(TheWorld, InternedName(u"Match"), 1, 0, true, 0);
  OnlineEntrySettings Read;
  ASSERT_TRUE(GetEntrySettings(TheWorld, InternedName(u"Match"), Read));
  EXPECT_EQ(Read.Flag0, 1);
  EXPECT_EQ(Read.Flag5, 0);
  EXPECT_EQ(Read.Flag7, 1);
  EXPECT_FALSE(GetEntrySettings(TheWorld, InternedName(u"Other"), Read));
  OnlineEntrySettingsRecord FromRecord;
  FromRecord.EntryName = InternedName(u"Match");
  FromRecord.F = 1;
  FromRecord.PublicSlots = 12;
  SetEntrySettingsFromRecord(TheWorld, FromRecord);
  // The record's PublicSlots value ends up in CountFirst.
  EXPECT_EQ(Record->CountFirst, 12);
  EXPECT_EQ(Record->Flags[7], 1);
  // This was true after the first call with separate arguments, so setting from a record asks for
  // no refresh.
  EXPECT_FALSE(Service->NamedEntry->LastRefresh);
  EXPECT_TRUE(HasNamedEntry(TheWorld, InternedName(u"Match")));
  EXPECT_FALSE(HasNamedEntry(TheWorld, InternedName(u"Other")));
  Service->Auxiliary->Flag = true;
  EXPECT_TRUE(QueryAuxiliaryFlag());
  EXPECT_TRUE(StartNamedEntry(3, 4));
  // The caller gives no entry name, so the forwarder supplies this fixed one.
  EXPECT_EQ(Service->NamedEntry->LastEntryName, InternedName(PredefinedName::HostPort));

  // The scripted data stays in place and only access to the interfaces goes. User 0 still has
  // state 2 and id 5 still has a display name, so the changed answers below come from the missing
  // interfaces alone.
  Service->SetInterfacePresent(OnlineInterfaceNumbers::Account, false);
  Service->SetInterfacePresent(OnlineInterfaceNumbers::Voice, false);
  Service->SetInterfacePresent(OnlineInterfaceNumbers::NamedEntry, false);
  LogCapture Log;
  EXPECT_FALSE(IsLocalUserLoggedIn(0));
  EXPECT_FALSE(GetLocalUserId(InternedName(), 1).IsValid());
  EXPECT_EQ(GetUserDisplayName(ScriptedUniqueId(5)), String(UnknownDisplayName));
  const OnlineServiceNamed Named{InternedName()};
  EXPECT_EQ(GetVoiceCountOf(Named), 0);
  EXPECT_FALSE(MuteTalkerThroughService(Named, 0, ScriptedUniqueId(5), false));
  EXPECT_FALSE(GetEntrySettings(TheWorld, InternedName(u"Match"), Read));
  EXPECT_FALSE(StartNamedEntry(1, 2));
  EXPECT_FALSE(HasNamedEntry(TheWorld, InternedName(u"Match")));
  Service->SetInterfacePresent(OnlineInterfaceNumbers::Auxiliary, false);
  EXPECT_FALSE(QueryAuxiliaryFlag());
  EXPECT_TRUE(Log.Lines().empty());  // the forwarders never log
  // A null world gives an invalid reference, which callers have to test before use.
  EXPECT_FALSE(GetNamedEntryInterfaceOfWorld(nullptr).IsValid());
}

}  // namespace
