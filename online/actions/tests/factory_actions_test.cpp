/*
 * Drives the online factory actions against a scripted service and checks what a listener on their
 * success and failure events hears. The usual path is to create an action for a player, bind the
 * listener, complete the scripted interface by hand and call RunQueued, which delivers the
 * broadcasts still waiting in the queue. The first fixture takes ten factories through the endings
 * in which a needed piece is missing; the later tests follow single actions through completion,
 * the loss of their world and collection before the broadcast. Player, State, Service and Listener
 * are shared fixture state, so a test that changes them must restore what its next step relies on.
 */
#include "online/actions/factory_actions.h"

#include <functional>

#include "host/testing/counting_allocator.h"
#include "online/actions/tests/online_action_test_support.h"

namespace {

// The one piece that a run takes away. The number goes into the trace text, so "ending 2" in a
// failed run means ModuleNotLoaded.
enum class Ending { NoPlayerState, NoUserId, ModuleNotLoaded, ModuleUnavailable, NoService, NoInterface };

struct FactoryCase {
  const char* Name;
  // Makes the action (Player may be null) and binds the listener.
  std::function<OnlineFactoryAction*(PlayerObject*)> Make;
  // The interface that the NoInterface ending switches off. It has to be the one the action asks
  // for, or the expected warning would not come.
  int32_t InterfaceNumber;
  // True for the value request and the named value read, which are also run with an unset unique
  // id; the other eight skip that ending.
  bool ReadsStateId;
  // What the listener hears after the failure ending (no user id, no
  // interface: the same unless given).
  std::string Failure;
  std::string NoInterfaceFailure;
};

class FactoryActionEndings : public OnlineActionTest {
 protected:
  // The lambdas that need a text list capture an empty one by value, so they stay usable after
  // this function returns. The number in a failure text is the code the action reports when it
  // fails before any request has ended; for the value request it is the requested value, 77.
  std::vector<FactoryCase> Cases() {
    const DynArray<String> Texts;
    return {
        {"value request", [](PlayerObject* P) { return OnlineValueRequestAction::Create(P, 77); },
         OnlineInterfaceNumbers::Value, true, "failure 77", ""},
        {"user list send", [](PlayerObject* P) { return OnlineUserListAction::CreateSend(P, String(u"hi")); },
         OnlineInterfaceNumbers::UserList, false, "failure 1", ""},
        {"user list read", [](PlayerObject* P) { return OnlineUserListAction::CreateRead(P); },
         OnlineInterfaceNumbers::UserList, false, "failure 1", ""},
        {"user list from cache", [](PlayerObject* P) { return OnlineUserListAction::CreateFromCache(P); },
         OnlineInterfaceNumbers::UserList, false, "failure 1", ""},
        {"user list read action", [Texts](PlayerObject* P) { return OnlineUserListReadAction::Create(Texts, P); },
         OnlineInterfaceNumbers::UserList, false, "failure 0", ""},
        {"text query", [](PlayerObject* P) { return OnlineTextQueryAction::Create(P, String(u"q")); },
         OnlineInterfaceNumbers::Query, false, "failure 0 ", ""},
        {"text list query", [Texts](PlayerObject* P) { return OnlineTextListQueryAction::Create(P, Texts); },
         OnlineInterfaceNumbers::Query, false, "failure 0", ""},
        {"entry list query", [Texts](PlayerObject* P) { return OnlineEntryListQueryAction::Create(Texts, P); },
         OnlineInterfaceNumbers::Query, false, "failure 2", ""},
        {"id list query", [Texts](PlayerObject* P) { return OnlineIdListQueryAction::Create(P, Texts); },
         OnlineInterfaceNumbers::IdList, false, "failure 0", ""},
        {"named value read", [](PlayerObject* P) { return OnlineNamedValueReadAction::Create(P, InternedName(u"Key")); },
         OnlineInterfaceNumbers::Value, true, "failure 0", ""},
    };
  }
  // The kind is chosen by the case's name, so a new or renamed case must be matched here too. A
  // name without a match falls through to "Int", which is right for "named value read".
  static const char* PayloadKindFor(const FactoryCase& Case) {
    const std::string Name = Case.Name;
    if (Name == "value request") return "Value";
    // Searching backwards from position 0 makes this a starts-with test. It catches the four "user
    // list" cases, while "entry list query" has to be named separately.
    if (Name.rfind("user list", 0) == 0 || Name == "entry list query") return "Entries";
    if (Name == "text query") return "TextQuery";
    if (Name == "text list query") return "Records";
    if (Name == "id list query") return "Ids";
    return "Int";
  }
};

// Copies each char into one 16-bit unit without decoding UTF-8, so it suits plain ASCII such as
// the payload kinds.
std::u16string Widen(const char* Text) { return std::u16string(Text, Text + std::char_traits<char>::length(Text)); }

// Each pair of factory and ending gets a new environment with just one piece broken. Player and
// State are reused, so every pass sets them explicitly, to the broken or to the intact value, and
// never relies on the pass before.
TEST_F(FactoryActionEndings, EachMissingPieceLogsItsWarningAndBroadcastsOneFailure) {
  struct EndingCase {
    Ending Kind;
    // Part of the warning's text. Three endings share "not available", so this text alone does not
    // tell them apart.
    const char16_t* Warning;
  } const Endings[] = {
      {Ending::NoPlayerState, u"not ready"},        {Ending::NoUserId, u"no online user id"},
      {Ending::ModuleNotLoaded, u"not available"},  {Ending::ModuleUnavailable, u"not available"},
      {Ending::NoService, u"not available"},         {Ending::NoInterface, u"lacks the interface"},
  };
  int32_t Checked = 0;
  for (const FactoryCase& Case : Cases()) {
    for (const EndingCase& End : Endings) {
      // Without this skip, eight actions would be expected to fail for an id that their row says
      // they do not read.
      if (End.Kind == Ending::NoUserId && !Case.ReadsStateId) continue;
      ++Checked;
      SCOPED_TRACE(std::string(Case.Name) + " / ending " + std::to_string(int(End.Kind)));
      // Destroys the old environment first. Assigning alone would build the new one while the old
      // one still existed, because the right side is evaluated before the old object is released.
      Environment.reset();
      Environment = std::make_unique<ScriptedOnlineEnvironment>(End.Kind != Ending::NoService);
      // Fetched again on each pass because the former pointer belonged to the former environment.
      // Further down only the NoInterface ending goes through it, and that ending does have a
      // service.
      Service = Environment->GetService();
      Player->SetPlayerState(End.Kind == Ending::NoPlayerState ? nullptr : State);
      State->SetUniqueId(End.Kind == Ending::NoUserId ? OnlineUniqueIdRef() : MakeScriptedId(42));
      if (End.Kind == Ending::ModuleNotLoaded) Environment->UnloadModule();
      if (End.Kind == Ending::ModuleUnavailable) Environment->SetModuleAvailable(false);
      if (End.Kind == Ending::NoInterface) Service->SetInterfacePresent(Case.InterfaceNumber, false);

      LogCapture Log;
      Listener->Heard.clear();
      // The listener binds after the factory returns: failures that end the
      // activation at once are heard only through the queued broadcast, so
      // the direct ones bind through the class default object first.
      OnlineFactoryAction* Action = Case.Make(Player);
      ASSERT_NE(Action, nullptr);
      EXPECT_TRUE(Action->HasAnyFlags(ObjectFlagOnlineFactoryAction));
      EXPECT_EQ(Action->GetClass()->GetClassFlags(), OnlineActionClassFlags);
      const std::u16string Kind = Widen(PayloadKindFor(Case));
      Listener->Listen(Action->OnSuccess, Action->OnFailure, Kind);
      RunQueued();
      // At least one warning is asked for here, so a second one with the same text is tolerated.
      // The null caller test below insists on exactly one.
      EXPECT_GE(CountWarnings(Log, End.Warning), 1);
      // The value request broadcasts at once, before anyone could bind.
      const bool Direct = std::string(Case.Name) == "value request";
      // The value request has already broadcast inside Make, so its list stays empty. For the
      // others the whole list is compared, so a second broadcast would fail the test just as a
      // missing one would.
      EXPECT_EQ(Listener->Heard, Direct ? std::vector<std::string>{} : std::vector<std::string>{Case.Failure});
      Action->MarkForDisposal();
      Environment.reset();
      Service = nullptr;
    }
  }
  // Ten factories through five endings, plus the two that also run without a user id, make 52. A
  // row added to the table or a wrong skip shows up here.
  EXPECT_EQ(Checked, 10 * 5 + 2);
  CollectGarbage();
}

// With no player at all the action only logs, even though the listener is bound before the queue
// runs. A player without a state, as in the test above, still leads to a failure broadcast.
TEST_F(FactoryActionEndings, ANullCallerGetsTheWarningOnly) {
  for (const FactoryCase& Case : Cases()) {
    SCOPED_TRACE(Case.Name);
    LogCapture Log;
    OnlineFactoryAction* Action = Case.Make(nullptr);
    ASSERT_NE(Action, nullptr);
    Listener->Heard.clear();
    Listener->Listen(Action->OnSuccess, Action->OnFailure, Widen(PayloadKindFor(Case)));
    RunQueued();
    EXPECT_EQ(CountWarnings(Log, u"not ready"), 1);
    EXPECT_TRUE(Listener->Heard.empty());
    Action->MarkForDisposal();
  }
}

// The value request's immediate failure: heard by a listener bound before
// the activation (the action is made, bound, then activated).
TEST_F(OnlineActionTest, ValueRequestFailsAtOnceWithItsValueAndSucceedsOnCompletion) {
  // Constructed directly because Create activates the action before it returns, which would leave
  // no moment to bind the listener.
  auto* Failing = ConstructObject<OnlineValueRequestAction>(GetDefaultObjectOwner());
  Listener->Listen(Failing->OnSuccess, Failing->OnFailure, u"Value");
  Player->SetPlayerState(nullptr);
  // The player has no state, so the failure is broadcast within this call and is heard without
  // RunQueued. It carries the value passed in, 9.
  Failing->Activate(Player, 9);
  EXPECT_EQ(Listener->Heard, std::vector<std::string>{"failure 9"});

  Player->SetPlayerState(State);
  Listener->Heard.clear();
  OnlineValueRequestAction* Action = OnlineValueRequestAction::Create(Player, 5);
  Listener->Listen(Action->OnSuccess, Action->OnFailure, u"Value");
  // The request went out inside Create, so the count is already 1 before anything is queued or
  // completed.
  EXPECT_EQ(Service->Value->Requests, 1);
  EXPECT_EQ(Service->Value->LastRequestedValue, 5u);
  RunQueued();
  EXPECT_TRUE(Listener->Heard.empty());  // nothing until the completion
  ASSERT_EQ(Service->Value->RequestDone.GetKeptCount(), 1);
  EXPECT_EQ(Service->Value->RequestDone.Complete(5, true), 1);
  // There is no RunQueued between the completion and this check: the value request broadcasts
  // straight from the completion, unlike the user list and query actions.
  EXPECT_EQ(Listener->Heard, std::vector<std::string>{"success 5"});
  // The completion removed its registration.
  EXPECT_EQ(Service->Value->RequestDone.GetKeptCount(), 0);

  // It broadcasts even when its world is gone.
  Listener->Heard.clear();
  OnlineValueRequestAction* Second = OnlineValueRequestAction::Create(Player, 6);
  Listener->Listen(Second->OnSuccess, Second->OnFailure, u"Value");
  // The action is bound and waiting when its world goes. A text query in the same position stays
  // silent, as a later test shows.
  DestroyWorld();
  Service->Value->RequestDone.Complete(6, false);
  EXPECT_EQ(Listener->Heard, std::vector<std::string>{"failure 6"});
}

// Statuses 2 and 6 are accepted, 1 and 3 are not. From {2, 1, 6} the entries at 0 and 2 are
// reported and two users are acted on. A request that succeeds with nobody accepted is heard as a
// failure but keeps code 4; a failed request gives code 1 and acts on no one, although its list
// holds an accepted status.
TEST_F(OnlineActionTest, UserListSendAcceptsListedUsersAndReportsThem) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> Statuses;
    bool Succeeded;
    std::vector<std::string> Expected;
    int32_t ActedOn;
  } const Cases[] = {
      {"listed users accepted", {2, 1, 6}, true, {"success 4 a0b0c0 a2b2c2"}, 2},
      {"no listed user: failure even on success", {1, 3}, true, {"failure 4"}, 0},
      {"a failed request", {2}, false, {"failure 1"}, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The same interface serves all three cases, so its list and counter are reset by hand.
    Service->UserList->List.Empty();
    Service->UserList->ActedOn = 0;
    for (size_t I = 0; I < C.Statuses.size(); ++I) {
      // Numbers the texts by position: the third entry gets a2, b2 and c2, which the listener
      // joins to "a2b2c2". The suffix stays a digit for up to ten entries.
      const std::u16string N = std::u16string(1, char16_t(u'0' + I));
      Service->UserList->AddListed(C.Statuses[I], (u"a" + N).c_str(), (u"b" + N).c_str(), (u"c" + N).c_str());
    }
    Listener->Heard.clear();
    OnlineUserListAction* Action = OnlineUserListAction::CreateSend(Player, String(u"hello"));
    Listener->Listen(Action->OnSuccess, Action->OnFailure, u"Entries");
    ASSERT_EQ(Service->UserList->LastSent.GetCount(), 1);
    EXPECT_EQ(Service->UserList->LastSent[0].Text, String(u"hello"));
    OnlineResult Result;
    if (C.Succeeded) {
      OnlineResult::ConstructWithFlag(Result, true);
    } else {
      OnlineResult::ConstructFromCode(Result, 6);
    }
    EXPECT_EQ(Service->UserList->SendDone.Complete(Result), 1);
    EXPECT_TRUE(Listener->Heard.empty());  // queued for the main thread
    RunQueued();
    EXPECT_EQ(Listener->Heard, C.Expected);
    EXPECT_EQ(Service->UserList->ActedOn, C.ActedOn);
  }
}

// This action reports only the entry with status 6. Status 2, which the send action also accepts,
// is left out.
TEST_F(OnlineActionTest, UserListReadActionReportsAcceptedEntriesWithCodeFive) {
  Service->UserList->AddListed(6, u"x", u"y", u"z");
  Service->UserList->AddListed(2, u"p", u"q", u"r");
  const DynArray<String> Unused;
  OnlineUserListReadAction* Action = OnlineUserListReadAction::Create(Unused, Player);
  Listener->Listen(Action->OnSuccess, Action->OnFailure, u"Entries");
  EXPECT_EQ(Service->UserList->LastReadFlags, 1);
  Service->UserList->ReadDone.Complete(MakeScriptedId(42), true);
  RunQueued();
  EXPECT_EQ(Listener->Heard, std::vector<std::string>{"success 5 xyz"});
}

// The code depends on the result's text: the four known texts give 1, 3, 2 and 0 in table order. A
// text that matches none gives 1, the same as the first one, and a succeeded result gives 4.
TEST_F(OnlineActionTest, MapOnlineResultToUserListCodeByTextInItsOrder) {
  for (int32_t I = 0; I < 4; ++I) EXPECT_GT(String(UserListCodeTexts[I]).GetLength(), 0);
  // The lengths are pinned so that an accidental edit of a text shows up here, not as a result
  // quietly mapped to the fallback code.
  EXPECT_EQ(String(UserListCodeTexts[0]).GetLength(), 30);
  EXPECT_EQ(String(UserListCodeTexts[1]).GetLength(), 43);
  EXPECT_EQ(String(UserListCodeTexts[2]).GetLength(), 31);
  EXPECT_EQ(String(UserListCodeTexts[3]).GetLength(), 30);
  const uint8_t Expected[4] = {1, 3, 2, 0};
  for (int32_t I = 0; I < 4; ++I) {
    OnlineResult Result;
    Result.CodeText = String(UserListCodeTexts[I]);
    EXPECT_EQ(MapOnlineResultToUserListCode(Result), Expected[I]);
  }
  OnlineResult Other;
  Other.CodeText = String(u"THE USER LIST REFUSED THE USER");  // case matters
  EXPECT_EQ(MapOnlineResultToUserListCode(Other), 1);
  OnlineResult Succeeded;
  Succeeded.Succeeded = true;
  EXPECT_EQ(MapOnlineResultToUserListCode(Succeeded), 4);
}

// The completions carry only a code or a flag. The data travels in the result object shared with
// the interface, so each part fills that object before it completes the query.
TEST_F(OnlineActionTest, QueriesBroadcastTheirResultsThroughTheQueue) {
  // Text query: code 1 is success with the record.
  OnlineTextQueryAction* Text = OnlineTextQueryAction::Create(Player, String(u"who"));
  Listener->Listen(Text->OnSuccess, Text->OnFailure, u"TextQuery");
  ASSERT_TRUE(Service->Query->LastTextResult.IsValid());
  Service->Query->LastTextResult->Record.Texts[0] = String(u"found");
  Service->Query->TextDone.Complete(1);
  RunQueued();
  EXPECT_EQ(Listener->Heard, std::vector<std::string>{"success 1 found"});
  // Once it has broadcast, the action has let go of its share of the result, and its registration
  // on the interface is gone.
  EXPECT_FALSE(Text->Result.IsValid());
  EXPECT_EQ(Service->Query->TextDone.GetKeptCount(), 0);

  // Entry list: only code 6 counts; code 1 fails with no entries.
  for (const int32_t Code : {6, 1}) {
    SCOPED_TRACE(Code);
    Listener->Heard.clear();
    const DynArray<String> Texts;
    OnlineEntryListQueryAction* Entries = OnlineEntryListQueryAction::Create(Texts, Player);
    Listener->Listen(Entries->OnSuccess, Entries->OnFailure, u"Entries");
    // AddDefaulted gives the index of the new entry, so the reference is to that entry. Another
    // add could move the array's storage and leave the reference dangling.
    OnlineUserEntry& Entry = Service->Query->LastEntryListResult->Entries[
        Service->Query->LastEntryListResult->Entries.AddDefaulted()];
    Entry.Text0 = String(u"e");
    Service->Query->EntryListDone.Complete(Code);
    RunQueued();
    // The entry is present in both runs, so the code alone decides whether it is reported.
    EXPECT_EQ(Listener->Heard, std::vector<std::string>{Code == 6 ? "success 6 e" : "failure 1"});
  }

  // Text list: the result's records on success.
  Listener->Heard.clear();
  DynArray<String> Texts;
  Texts.Add(String(u"a"));
  OnlineTextListQueryAction* List = OnlineTextListQueryAction::Create(Player, Texts);
  Listener->Listen(List->OnSuccess, List->OnFailure, u"Records");
  EXPECT_EQ(Service->Query->LastTexts.GetCount(), 1);
  Service->Query->LastTextListResult->Records.AddDefaulted(2);
  Service->Query->TextListDone.Complete(true);
  RunQueued();
  EXPECT_EQ(Listener->Heard, std::vector<std::string>{"success 2"});
}

// The completion brings no entries. On success the action reads the interface's own list and
// converts it into Records.
TEST_F(OnlineActionTest, IdListQueryConvertsTheListOnSuccess) {
  const DynArray<String> Texts;
  OnlineIdListQueryAction* Action = OnlineIdListQueryAction::Create(Player, Texts);
  Listener->Listen(Action->OnSuccess, Action->OnFailure, u"Ids");
  EXPECT_EQ(Service->IdList->Reads, 1);
  for (int32_t I = 0; I < 3; ++I) {
    SharedRef<OnlineIdListEntry> Entry(new OnlineIdListEntry());
    Entry->Name = String(u"n");
    Entry->Id = MakeScriptedId(uint32_t(I + 1));
    Entry->Attributes.Add(String(u"k"), String(u"v"));
    Service->IdList->List.Add(Entry);
  }
  Service->IdList->ReadDone.Complete(true, 0, 0);
  RunQueued();
  EXPECT_EQ(Listener->Heard, std::vector<std::string>{"success 3"});
  ASSERT_EQ(Action->Records.GetCount(), 3);
  // The ids were given out as position plus one, so the record at index 2 must hold id 3.
  EXPECT_TRUE(UniqueIdRefEquals(Action->Records[2].Id, MakeScriptedId(3)));
  EXPECT_EQ(*Action->Records[0].Attributes.Find(String(u"k")), String(u"v"));
}

// The users hold Score 3, Score 8 and no Score at all. A later value replaces an earlier one and a
// user without the name changes nothing, so the answer is 8.
TEST_F(OnlineActionTest, NamedValueReadTakesTheLastUsersValueThroughTheTimer) {
  OnlineNamedValueReadAction* Action = OnlineNamedValueReadAction::Create(Player, InternedName(u"Score"));
  Listener->Listen(Action->OnSuccess, Action->OnFailure, u"Int");
  ASSERT_EQ(Service->Value->LastReadUsers.GetCount(), 1);
  EXPECT_TRUE(UniqueIdRefEquals(Service->Value->LastReadUsers[0], MakeScriptedId(42)));
  ASSERT_EQ(Service->Value->LastReadResult->Requests.GetCount(), 1);
  EXPECT_EQ(Service->Value->LastReadResult->Requests[0].Flag, 1);
  NameVariantMap First;
  First.SetInt32(InternedName(u"Score"), 3);
  NameVariantMap Second;
  Second.SetInt32(InternedName(u"Score"), 8);
  NameVariantMap Third;
  Third.SetInt32(InternedName(u"Other"), 1);
  // Holds plain pointers to the three maps above, so they must stay alive until CompleteRead
  // returns.
  DynArray<NameVariantMap*> Users;
  Users.Add(&First);
  Users.Add(&Second);
  Users.Add(&Third);
  Service->Value->CompleteRead(true, Users);
  EXPECT_TRUE(Listener->Heard.empty());  // the timer broadcasts
  RunQueued();
  EXPECT_EQ(Listener->Heard, std::vector<std::string>{"success 8"});
  EXPECT_FALSE(Action->Result.IsValid());
}

TEST_F(OnlineActionTest, AWorldGoneBeforeTheCompletionSilencesTheActionAndReleasesItsResult) {
  OnlineTextQueryAction* Action = OnlineTextQueryAction::Create(Player, String(u"q"));
  Listener->Listen(Action->OnSuccess, Action->OnFailure, u"TextQuery");
  const SharedRef<OnlineTextQueryResult> Held = Service->Query->LastTextResult;
  // The holders are the action, the interface's LastTextResult and Held. The interface's share is
  // dropped next, so a final count of 1 shows that the action released its own, although it
  // broadcast nothing.
  EXPECT_EQ(Held.GetSharedReferenceCount(), 3);
  Service->Query->LastTextResult.Reset();
  DestroyWorld();
  Service->Query->TextDone.Complete(1);
  RunQueued();
  EXPECT_TRUE(Listener->Heard.empty());
  EXPECT_EQ(Held.GetSharedReferenceCount(), 1);
}

// The broadcast already sits in the queue when the action is collected, so what is queued has to
// notice that its action is gone. A bare pointer would be followed into freed memory.
TEST_F(OnlineActionTest, AnActionCollectedBeforeItsQueuedBroadcastIsNotTouched) {
  OnlineEntryListQueryAction* Action = OnlineEntryListQueryAction::Create(DynArray<String>(), Player);
  Listener->Listen(Action->OnSuccess, Action->OnFailure, u"Entries");
  Service->Query->EntryListDone.Complete(6);  // queues the broadcast
  Action->MarkForDisposal();
  CollectGarbage();  // the action's memory is gone
  RunQueued();
  EXPECT_TRUE(Listener->Heard.empty());
}

TEST_F(OnlineActionTest, FreshActionsHoldTheirStartingValuesAndNeverActivatedOnesDestroyCleanly) {
  OnlineUserListAction* List = ConstructOnlineAction<OnlineUserListAction>();
  ASSERT_NE(List, nullptr);
  // The starting codes, 1 here and 0 for the text query, are the ones their early failures report
  // in the table of cases.
  EXPECT_EQ(List->ResultCode, 1);
  EXPECT_EQ(List->Succeeded, 0);
  EXPECT_EQ(List->World.Get(), nullptr);
  EXPECT_FALSE(List->Interface.IsValid());
  // The flag comes with the static factories, not with construction: the endings test finds it on
  // each action that Make returns.
  EXPECT_FALSE(List->HasAnyFlags(ObjectFlagOnlineFactoryAction));
  OnlineTextQueryAction* Text = ConstructOnlineAction<OnlineTextQueryAction>();
  ASSERT_NE(Text, nullptr);
  EXPECT_EQ(Text->ResultCode, 0);
  EXPECT_EQ(Text->CompletionHandle, 0u);
  EXPECT_FALSE(Text->Result.IsValid());
  List->MarkForDisposal();
  Text->MarkForDisposal();
  CollectGarbage();
  EXPECT_TRUE(Listener->Heard.empty());
}

}  // namespace
