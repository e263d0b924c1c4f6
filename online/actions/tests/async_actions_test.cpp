/*
 * Runs online actions against a scripted service that completes nothing by itself. A test creates
 * an action, attaches the listener to its success and failure delegates, activates it, then fires
 * the scripted completion by hand and compares the strings heard. The listener's list and the
 * scripted counters add up over a test, so the list is cleared between stages while the counters
 * are compared with running totals. Whole lists are compared, so a second, unwanted broadcast
 * fails a check just as a missing one does.
 */
#include "online/actions/async_actions.h"

#include "host/io/archive.h"
#include "online/actions/tests/online_action_test_support.h"

namespace {

TEST_F(OnlineActionTest, LocalUserRequestAsksOncePerUserAndBroadcastsOnCompletion) {
  OnlineLocalUserRequestAction* Action = CreateLocalUserRequest(TheWorld, Player);
  ASSERT_NE(Action, nullptr);
  EXPECT_FALSE(Action->HasAnyFlags(ObjectFlagOnlineFactoryAction));
  Listener->Listen(Action->OnSuccess, Action->OnFailure, u"Int");
  Action->Activate();
  Action->Activate();  // already waiting for local user 1: no second request
  EXPECT_EQ(Service->Account->Requests[1], 1);
  EXPECT_EQ(Service->Account->RequestDone[1].GetKeptCount(), 1);
  EXPECT_TRUE(Listener->Heard.empty());
  // The completion reaches one registration; the action then takes it back, which the kept count
  // of 0 below confirms.
  EXPECT_EQ(Service->Account->RequestDone[1].Complete(1, true), 1);
  EXPECT_EQ(Listener->Heard, std::vector<std::string>{"success 0"});
  EXPECT_EQ(Service->Account->RequestDone[1].GetKeptCount(), 0);

  // No user id: the warning and OnFailure with 0.
  Listener->Heard.clear();
  // The earlier request has completed, so the next Activate is not swallowed as a repeat and gets
  // as far as the id check.
  State->SetUniqueId(OnlineUniqueIdRef());
  LogCapture Log;
  Action->Activate();
  EXPECT_EQ(Listener->Heard, std::vector<std::string>{"failure 0"});
  EXPECT_EQ(CountWarnings(Log, u"holds no online id"), 1);
}

TEST_F(OnlineActionTest, CreateAndStartRunsItsTwoStagesAndStopsAfterAFailedFirstOne) {
  OnlineCreateAndStartAction* Action = CreateCreateAndStart(TheWorld, Player, 8, true);
  Listener->Listen(Action->OnSuccess, Action->OnFailure);
  Action->Activate();
  ScriptedNamedEntryInterface& Entries = *Service->NamedEntry;
  EXPECT_EQ(Entries.Creates, 1);
  EXPECT_EQ(Entries.LastEntryName, InternedName(PredefinedName::MainSession));
  EXPECT_EQ(Entries.LastCreateSettings.CountFirst, 8);
  // The flags expected for a creation with 8 and true. The loop streams the index, so a mismatch
  // names the flag that differs.
  const uint8_t Flags[10] = {1, 1, 1, 0, 0, 0, 1, 1, 0, 0};
  for (int32_t I = 0; I < 10; ++I) EXPECT_EQ(Entries.LastCreateSettings.Flags[I], Flags[I]) << I;
  Entries.CreateDone.Complete(InternedName(PredefinedName::MainSession), true);
  EXPECT_EQ(Entries.CreateDone.GetKeptCount(), 0);
  EXPECT_EQ(Entries.Starts, 1);
  // The first stage's success starts the second stage but is not reported; the listener hears
  // nothing until the start completes too.
  EXPECT_TRUE(Listener->Heard.empty());
  Entries.StartDone.Complete(InternedName(PredefinedName::MainSession), true);
  EXPECT_EQ(Listener->Heard, std::vector<std::string>{"success"});
  EXPECT_EQ(Entries.StartDone.GetKeptCount(), 0);

  // A failed first stage: OnFailure once, the second never registered.
  Listener->Heard.clear();
  OnlineCreateAndStartAction* Failing = CreateCreateAndStart(TheWorld, Player, 2, false);
  Listener->Listen(Failing->OnSuccess, Failing->OnFailure);
  Failing->Activate();
  Entries.CreateDone.Complete(InternedName(PredefinedName::MainSession), false);
  EXPECT_EQ(Listener->Heard, std::vector<std::string>{"failure"});
  EXPECT_EQ(Entries.StartDone.GetKeptCount(), 0);
  // Still 1 from the first action: the counter is never reset, so a start by the failing action
  // would make it 2.
  EXPECT_EQ(Entries.Starts, 1);

  // The interface gone by the first completion: a success broadcasts nothing.
  Listener->Heard.clear();
  OnlineCreateAndStartAction* Orphan = CreateCreateAndStart(TheWorld, Player, 2, false);
  Listener->Listen(Orphan->OnSuccess, Orphan->OnFailure);
  Orphan->Activate();
  // Withdrawn after the activation, so the create registration already exists and the completion
  // still reaches the action. Entries refers to the scripted object itself, which lets the test
  // fire it although the service no longer offers it.
  Service->SetInterfacePresent(OnlineInterfaceNumbers::NamedEntry, false);
  Entries.CreateDone.Complete(InternedName(PredefinedName::MainSession), true);
  EXPECT_TRUE(Listener->Heard.empty());
}

TEST_F(OnlineActionTest, PrologueFailuresBroadcastTheClassesFailurePayloads) {
  struct Case {
    const char* Name;
    // A maker instead of a ready action, because the action has to be created after the round's
    // environment and id are in place.
    std::function<OnlineAsyncAction*()> Make;
    const char16_t* Kind;
    std::string Failure;
  };
  // Six cases with two causes each give twelve rounds. The payload must survive the failure: the
  // settings query is created with 3 and so has to report "failure 3".
  const std::vector<Case> Cases = {
      {"toggle on", [&] { return CreateUserToggleOn(TheWorld, Player); }, u"", "failure"},
      {"settings query", [&] { return CreateSettingsQuery(TheWorld, Player, InternedName(u"V"), 1.5f, 3); },
       u"Settings", "failure 3"},
      {"local user check", [&] { return CreateLocalUserCheck(TheWorld, Player); }, u"Player", "failure player"},
      {"named command", [&] { return CreateNamedCommand(TheWorld, Player); }, u"", "failure"},
      {"named read", [&] { return CreateNamedRead(TheWorld, Player, nullptr, String(u"L"), 1, 2); }, u"", "failure"},
      {"named range", [&] { return CreateNamedRange(TheWorld, Player, String(u"L"), 1, 2); }, u"", "failure"},
  };
  for (const Case& C : Cases) {
    for (const bool NoService : {true, false}) {
      SCOPED_TRACE(std::string(C.Name) + (NoService ? " / no service" : " / no id"));
      // Reset first, because a plain assignment would construct the new environment while the old
      // one still existed.
      Environment.reset();
      Environment = std::make_unique<ScriptedOnlineEnvironment>(!NoService);
      // One cause at a time: the round without a service gets a valid id, and the round without an
      // id gets a service, so the warning checked below can be tied to its cause.
      State->SetUniqueId(NoService ? MakeScriptedId(42) : OnlineUniqueIdRef());
      OnlineAsyncAction* Action = C.Make();
      Listener->Heard.clear();
      Listener->Listen(Action->OnSuccess, Action->OnFailure, C.Kind);
      LogCapture Log;
      Action->Activate();
      EXPECT_EQ(Listener->Heard, std::vector<std::string>{C.Failure});
      EXPECT_EQ(CountWarnings(Log, NoService ? u"no online service" : u"holds no online id"), 1);
    }
  }
  // The loop destroyed the environment that the fixture's Service belonged to, so the pointer is
  // cleared rather than left dangling.
  Service = nullptr;
}

TEST_F(OnlineActionTest, NamedListActionsBroadcastByTheirResult) {
  ScriptedNamedList& List = Service->NamedList->AddList(u"Saves", 1);
  OnlineNamedReadAction* Read = CreateNamedRead(TheWorld, Player, nullptr, String(u"Saves"), 4, 5);
  Listener->Listen(Read->OnSuccess, Read->OnFailure);
  Read->Activate();
  EXPECT_EQ(List.Reads, 1);
  EXPECT_EQ(List.LastFirst, 4);
  List.Done.Complete(String(u"Saves"), false);
  EXPECT_EQ(Listener->Heard, std::vector<std::string>{"failure"});

  Listener->Heard.clear();
  OnlineNamedWriteAction* Write = CreateNamedWrite(TheWorld, Player, String(u"Saves"), State);
  Listener->Listen(Write->OnSuccess, Write->OnFailure);
  Write->Activate();
  EXPECT_EQ(List.Writes, 1);
  // The read completed through this same delegate. Hearing a single "success" therefore also shows
  // that the finished read does not answer a second time.
  List.Done.Complete(String(u"Saves"), true);
  EXPECT_EQ(Listener->Heard, std::vector<std::string>{"success"});

  // Without an object: a warning and no broadcast; an unknown list fails.
  Listener->Heard.clear();
  // One capture spans both halves below; their warnings are told apart by text, so each count
  // stays 1.
  LogCapture Log;
  OnlineNamedWriteAction* Empty = CreateNamedWrite(TheWorld, Player, String(), nullptr);
  Listener->Listen(Empty->OnSuccess, Empty->OnFailure);
  Empty->Activate();
  EXPECT_TRUE(Listener->Heard.empty());
  EXPECT_EQ(CountWarnings(Log, u"no object to write"), 1);
  OnlineNamedRangeAction* Unknown = CreateNamedRange(TheWorld, Player, String(u"Nope"), 0, 1);
  Listener->Listen(Unknown->OnSuccess, Unknown->OnFailure);
  Unknown->Activate();
  EXPECT_EQ(Listener->Heard, std::vector<std::string>{"failure"});
  EXPECT_EQ(CountWarnings(Log, u"named Nope"), 1);
}

TEST_F(OnlineActionTest, LocalUserIdStoresTheIdOrReportsARefusal) {
  OnlineLocalUserIdAction* Action = CreateLocalUserId(TheWorld, Player);
  Listener->Listen(Action->OnSuccess, Action->OnFailure, u"Player");
  Action->Activate();
  EXPECT_EQ(Service->Auxiliary->LastIndex, 1);
  Service->Auxiliary->IdDone.Complete(MakeScriptedId(77));
  EXPECT_EQ(Listener->Heard, std::vector<std::string>{"success player"});
  // One completion has to update two places, the local user and the player state, or the two would
  // disagree about who is playing.
  EXPECT_TRUE(UniqueIdRefEquals(User->GetUniqueId(), MakeScriptedId(77)));
  EXPECT_TRUE(UniqueIdRefEquals(State->GetUniqueId(), MakeScriptedId(77)));

  Listener->Heard.clear();
  // With requests refused, the failure is broadcast from within Activate; no completion is fired
  // for it.
  Service->Auxiliary->AcceptRequests = false;
  LogCapture Log;
  Action->Activate();
  EXPECT_EQ(Listener->Heard, std::vector<std::string>{"failure player"});
  int32_t RefusalLines = 0;
  // Counts by verbosity number instead of by text, so the wording may change, but a second line of
  // verbosity 5 would fail the test.
  for (const LogCapture::Line& Line : Log.Lines()) RefusalLines += Line.Verbosity == 5 ? 1 : 0;
  EXPECT_EQ(RefusalLines, 1);
}

TEST_F(OnlineActionTest, TogglesAndSettingsQueriesCompleteThroughTheProgressInterface) {
  OnlineUserToggleAction* On = CreateUserToggleOn(TheWorld, Player);
  Listener->Listen(On->OnSuccess, On->OnFailure);
  On->Activate();
  EXPECT_EQ(Service->Progress->Enables, 1);
  Service->Progress->ToggleDone.Complete(0, true);
  EXPECT_EQ(Listener->Heard, std::vector<std::string>{"success"});

  Listener->Heard.clear();
  OnlineSettingsQueryAction* Query = CreateSettingsQuery(TheWorld, Player, InternedName(u"Gain"), 0.5f, 7);
  Listener->Listen(Query->OnSuccess, Query->OnFailure, u"Settings");
  // The settings are filled when the action is created, so they can be inspected before Activate.
  const VariantValue* Stored = Query->Settings->Values.Find(InternedName(u"Gain"));
  ASSERT_NE(Stored, nullptr);
  float Gain = 0.0f;
  Stored->GetFloat(Gain);
  // An exact comparison works here because 0.5 has an exact binary form; a value such as 0.1
  // written as a double would not match.
  EXPECT_EQ(Gain, 0.5f);
  Query->Activate();
  // Compares pointers: the interface receives the action's own settings object, not a copy.
  EXPECT_EQ(Service->Progress->LastSettings.Get(), Query->Settings.Get());
  // Gives up the scripted side's reference, so that it does not keep the settings alive past the
  // completion.
  Service->Progress->LastSettings.Reset();
  Service->Progress->SettingsDone.Complete(0, true);
  EXPECT_EQ(Listener->Heard, std::vector<std::string>{"success 7"});
  EXPECT_FALSE(Query->Settings.IsValid());
}

TEST_F(OnlineActionTest, ACompletionAfterTheActionWentDoesNothing) {
  OnlineNamedCommandAction* Action = CreateNamedCommand(TheWorld, Player);
  Listener->Listen(Action->OnSuccess, Action->OnFailure);
  Action->Activate();
  // Proves that a registration existed, so the 0 returned after the collection comes from the
  // action being gone and not from a missing registration.
  EXPECT_EQ(Service->NamedEntry->CommandDone.GetKeptCount(), 1);
  Action->MarkForDisposal();
  CollectGarbage();
  EXPECT_EQ(Service->NamedEntry->CommandDone.Complete(InternedName(PredefinedName::MainSession), true), 0);
  EXPECT_TRUE(Listener->Heard.empty());
}

}  // namespace

namespace {

TEST_F(OnlineActionTest, NamedLoadReadsTheBytesIntoItsObjectAndIgnoresAGoneAction) {
  // The bytes a state writes are read back into another one.
  std::vector<uint8_t> Saved;
  {
    // The inner block ends the writer's life before Saved is read.
    MemoryWriter Writer(Saved);
    State->Serialize(Writer);
  }
  DynArray<uint8_t> Bytes;
  for (const uint8_t Byte : Saved) Bytes.Add(Byte);
  auto* Target = ConstructObject<PlayerStateObject>(TheWorld);
  OnlineNamedLoadAction* Action = CreateNamedLoad(TheWorld, Player, Target, 1, 2, 3, true);
  Listener->Listen(Action->OnSuccess, Action->OnFailure, u"Text");
  Action->Activate();
  EXPECT_EQ(Service->NamedList->Loads, 1);
  EXPECT_EQ(Service->NamedList->LastLoad.Third, 3);
  EXPECT_EQ(Service->NamedList->LastLoad.Flag, 1);
  Service->NamedList->FinishLoad(true, true, Bytes, String(u"slot"));
  EXPECT_EQ(Listener->Heard, std::vector<std::string>{"success slot"});
  Listener->Heard.clear();
  // A second finish without a new Activate still reaches the action, so one load does not detach
  // it. The expected "failure " ends in a space because the text after it is empty.
  Service->NamedList->FinishLoad(false, false, Bytes, String());
  EXPECT_EQ(Listener->Heard, std::vector<std::string>{"failure "});

  // The listener outlives its action: a late load touches nothing.
  Listener->Heard.clear();
  Action->MarkForDisposal();
  CollectGarbage();
  Service->NamedList->FinishLoad(true, true, Bytes, String(u"late"));
  EXPECT_TRUE(Listener->Heard.empty());
}

}  // namespace
