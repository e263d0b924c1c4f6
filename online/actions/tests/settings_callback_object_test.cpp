/*
 * Drives the settings callback object through joining, ending and leaving a session by playing the
 * online interface's part. The fixture builds the object inside a player and binds its handlers. A
 * test then completes one of the interface's lists, such as FoundDone, JoinDone or CommandDone,
 * and checks the next request or the player's pending travel. A found entry leads to a join and
 * then to travel, while a finished step leads to an end and then to a join of the embedded entry.
 * The Busy flag and the stored handles show which step is under way.
 */
#include "online/actions/settings_callback_object.h"

#include "online/actions/tests/online_action_test_support.h"

namespace {

// A controller that takes the entry updates made while no session runs.
class EntryTakingPlayer : public PlayerObject, public OnlineEntryUpdateTarget {
  DECLARE_REFLECTED_CLASS(EntryTakingPlayer, PlayerObject)

 public:
  void TakeEntryUpdate(int32_t LocalUserIndex, const OnlineSettingsEntry& Entry) override {
    ++Taken;
    // The initial -1 is no real user index, so the test can tell an index that was passed in from
    // one that was never set.
    TakenUser = LocalUserIndex;
    TakenOwner = Entry.OwnerName;
  }
  int32_t Taken = 0;
  int32_t TakenUser = -1;
  String TakenOwner;
};
DEFINE_REFLECTED_CLASS(EntryTakingPlayer, u"/Script/OnlineActionsTests", 0)

int32_t BoundEntries(const MulticastDelegate<>& List) {
  int32_t Count = 0;
  // An entry that is unbound or stale does not count, so a slot left behind in the list cannot
  // pass for a live registration.
  for (const auto& Entry : List.GetEntries()) Count += Entry.IsBound() && !Entry.IsStale() ? 1 : 0;
  return Count;
}

class SettingsCallbackTest : public OnlineActionTest {
 protected:
  void SetUp() override {
    OnlineActionTest::SetUp();
    // The player is the object's outer, and it is on this player that the tests look for travel.
    // Handlers are bound here, so each test starts with a registered object.
    Callbacks = ConstructObject<OnlineSettingsCallbackObject>(Player);
    Callbacks->BindHandlers();
  }
  static SessionSearchResult FoundEntry(const char16_t* Owner) {
    SessionSearchResult Found;
    Found.Session.OwnerName = String(Owner);
    // The session information is filled in because a found entry without it is not joined, as one
    // of the cases below shows.
    Found.Session.Info = SharedRef<PlatformSessionInfo, RefMode::Plain>(new PlatformSessionInfo());
    return Found;
  }
  ScriptedNamedEntryInterface& Entries() { return *Service->NamedEntry; }
  const InternedName MainSession{PredefinedName::MainSession};
  OnlineSettingsCallbackObject* Callbacks = nullptr;
};

TEST_F(SettingsCallbackTest, StartsEmptyAndBindsItsHandlersOnce) {
  // This object never has BindHandlers called on it, so it shows the values that construction
  // alone leaves.
  auto* Fresh = ConstructObject<OnlineSettingsCallbackObject>(Player);
  EXPECT_EQ(Fresh->Entry.GetPing(), 9999);
  EXPECT_EQ(Fresh->TravelOption, 0);
  EXPECT_EQ(Fresh->Busy, 0);
  EXPECT_FALSE(Fresh->JoinCompletion.IsBound());
  EXPECT_EQ(Fresh->FoundForwardHandle, 0u);
  EXPECT_EQ(String(OnlineSettingsCallbackObject::TravelOptionText).GetLength(), 14);
  EXPECT_EQ(OnlineSettingsCallbackObject::StaticClass()->GetClassFlags(), OnlineActionClassFlags);

  EXPECT_EQ(Entries().FoundDone.GetKeptCount(), 1);  // the fixture's object
  for (const bool Bound : {Callbacks->StepCompletion.IsBound(), Callbacks->JoinCompletion.IsBound(),
                           Callbacks->LeftCompletion.IsBound(), Callbacks->EndedCompletion.IsBound(),
                           Callbacks->ServiceEventForward.IsBound(), Callbacks->FoundForward.IsBound()})
    EXPECT_TRUE(Bound);
  EXPECT_NE(Callbacks->ServiceEventHandle, 0u) << "the event forward is registered with the service";
  EXPECT_EQ(BoundEntries(Service->ServiceEvents[0]), 1);
  // Binding again must not add a second registration, or one event would run the same handler
  // twice.
  Callbacks->BindHandlers();
  EXPECT_EQ(BoundEntries(Service->ServiceEvents[0]), 1);
  EXPECT_EQ(Entries().FoundDone.GetKeptCount(), 1);
  EXPECT_NE(Callbacks->FoundForwardHandle, 0u);
  // Unsubscribing removes the registration and also sets the stored handle back to 0, the value
  // for not registered.
  UnsubscribeFromService(*Callbacks);
  EXPECT_EQ(Entries().FoundDone.GetKeptCount(), 0);
  EXPECT_EQ(Callbacks->FoundForwardHandle, 0u);
}

TEST_F(SettingsCallbackTest, AnAcceptedFoundEntryIsJoinedAndTravelledToWithTheOptionOnce) {
  // Complete returns how many handlers ran. The one handler asks the interface whether to accept
  // the entry and then joins it under the main session's name.
  EXPECT_EQ(Entries().FoundDone.Complete(true, 1, MakeScriptedId(42), FoundEntry(u"Host")), 1);
  EXPECT_EQ(Entries().AcceptQueries, 1);
  EXPECT_EQ(Entries().Joins, 1);
  EXPECT_EQ(Entries().LastEntryName, MainSession);
  EXPECT_EQ(Entries().LastJoined.OwnerName, String(u"Host"));
  // The found path raises this option, and the travel after the join uses it up.
  EXPECT_EQ(Callbacks->TravelOption, 1);
  // The address is set before the join completes, because the completion is what asks for it.
  Entries().ConnectText = String(u"10.0.0.9:7777");
  EXPECT_EQ(Entries().JoinDone.Complete(MainSession, 0), 1);
  EXPECT_EQ(Entries().JoinDone.GetKeptCount(), 0);
  EXPECT_EQ(Entries().LastPortKind, InternedName(PredefinedName::HostPort));
  EXPECT_EQ(Player->GetPendingTravelAddress(), String(u"10.0.0.9:7777?JoinedByEntry"));
  EXPECT_EQ(Callbacks->TravelOption, 0);

  // A later join travels to the plain address.
  ASSERT_TRUE(Callbacks->JoinSession(MainSession, FoundEntry(u"Other").Session));
  Entries().JoinDone.Complete(MainSession, 0);
  EXPECT_EQ(Player->GetPendingTravelAddress(), String(u"10.0.0.9:7777"));
}

// Each case breaks the chain from found entry to travel at one point. Joined tells whether the
// break comes after the join was sent, which holds for the failed join and the missing address.
TEST_F(SettingsCallbackTest, FoundEntriesAndJoinsThatDoNotLeadToTravel) {
  struct Case {
    const char* Name;
    bool Success;
    bool WithInfo;
    bool Accept;
    int32_t Code;
    const char16_t* Address;
    bool Joined;
  };
  const Case Cases[] = {
      {"found failed", false, true, true, 0, u"a:1", false},
      {"no session information", true, false, true, 0, u"a:1", false},
      {"refused by the interface", true, true, false, 0, u"a:1", false},
      {"join failed", true, true, true, 2, u"a:1", true},
      {"no address", true, true, true, 0, u"", true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The counter runs on through all the cases, so each one is compared with its value just
    // before.
    const int32_t JoinsBefore = Entries().Joins;
    Entries().AcceptFound = C.Accept;
    SessionSearchResult Found = FoundEntry(u"Host");
    if (!C.WithInfo) Found.Session.Info.Reset();
    Entries().FoundDone.Complete(C.Success, 0, MakeScriptedId(42), Found);
    EXPECT_EQ(Entries().Joins, JoinsBefore + (C.Joined ? 1 : 0));
    Entries().ConnectText = String(C.Address);
    // This runs even where no join was sent. Nobody is registered then, and the checks hold all
    // the same.
    Entries().JoinDone.Complete(MainSession, C.Code);
    EXPECT_EQ(Entries().JoinDone.GetKeptCount(), 0);
    EXPECT_FALSE(Player->HasPendingTravel());
    // A case that joins but never travels may leave the option raised, so it is put back before
    // the next case.
    Callbacks->TravelOption = 0;
  }
}

TEST_F(SettingsCallbackTest, ASessionStepEndsTheSessionAndAnEndedSessionJoinsTheEmbeddedEntry) {
  Callbacks->Entry = FoundEntry(u"Next").Session;
  // Calling the task directly skips the code that marks the object busy, so the flag is set by
  // hand to let the test see it cleared.
  Callbacks->Busy = 1;
  StartEntryTask(*Callbacks, Callbacks->StepHandle, MainSession, Callbacks->StepCompletion);
  EXPECT_EQ(Entries().Starts, 1);
  EXPECT_NE(Callbacks->StepHandle, 0u);
  // The answer to the step is not yet the end: it sends the command that ends the session, and the
  // join waits for that command's own answer.
  Entries().StartDone.Complete(MainSession, true);
  EXPECT_EQ(Entries().StartDone.GetKeptCount(), 0);
  EXPECT_EQ(Entries().Commands, 1);
  EXPECT_EQ(Entries().CommandDone.GetKeptCount(), 1);
  EXPECT_EQ(Entries().Joins, 0);
  // When the end succeeds, the entry embedded in the object is joined and the busy flag falls.
  Entries().CommandDone.Complete(MainSession, true);
  EXPECT_EQ(Entries().CommandDone.GetKeptCount(), 0);
  EXPECT_EQ(Entries().Joins, 1);
  EXPECT_EQ(Entries().LastJoined.OwnerName, String(u"Next"));
  EXPECT_EQ(Callbacks->Busy, 0);

  // An end that failed joins nothing but still clears the busy flag.
  Callbacks->Busy = 1;
  // This starts at the end command directly, without the step before it.
  StartEntryTaskB(*Callbacks, Callbacks->EndHandle, MainSession, Callbacks->EndedCompletion);
  Entries().CommandDone.Complete(MainSession, false);
  // The count stays at the one join made earlier, because the failed end sends no second one.
  EXPECT_EQ(Entries().Joins, 1);
  EXPECT_EQ(Callbacks->Busy, 0);
}

TEST_F(SettingsCallbackTest, AWorldNoticeEndsTheMainSessionOnceAndItsEndTellsTheEngine) {
  auto* Engine = ConstructObject<RunningEngine>(GetDefaultObjectOwner());
  // Publishing makes this engine the one that receives the notices checked below.
  PublishedEngine Published(Engine);
  World* Other = World::Create(GetDefaultObjectOwner(), WorldTypeGame, false);
  // The object belongs to TheWorld, so it declines another world, or none, without sending a
  // command or becoming busy.
  EXPECT_FALSE(Callbacks->StartOnceForWorld(Other));
  EXPECT_FALSE(Callbacks->StartOnceForWorld(nullptr));
  EXPECT_TRUE(QueryOrEngineFallback(*Callbacks, Other, nullptr)) << "another world's notice goes to the engine";
  ASSERT_EQ(Engine->GetWorldNotices().GetCount(), 1);
  EXPECT_EQ(Engine->GetWorldNotices()[0].InWorld, Other);
  EXPECT_EQ(Entries().Commands, 0);
  EXPECT_EQ(Callbacks->Busy, 0);
  Other->MarkForDisposal();
  const int32_t NoticesBefore = Engine->GetWorldNotices().GetCount();

  // A joinable entry is in place, so the later check for no joins shows that this kind of end
  // skips it and not that there was nothing to join.
  Callbacks->Entry = FoundEntry(u"Next").Session;
  EXPECT_TRUE(QueryOrEngineFallback(*Callbacks, TheWorld, nullptr)) << "the object takes its own world's notice";
  EXPECT_EQ(Engine->GetWorldNotices().GetCount(), NoticesBefore) << "not passed on while the session ends";
  EXPECT_EQ(Callbacks->Busy, 1);
  EXPECT_EQ(Entries().Commands, 1);
  EXPECT_EQ(Entries().LastEntryName, MainSession);
  // Both kinds of end wait on the same CommandDone list, so the handle that is set tells which
  // handler will take the answer.
  EXPECT_NE(Callbacks->LeaveHandle, 0u);
  EXPECT_EQ(Callbacks->EndHandle, 0u) << "not the end that joins the embedded entry";
  // While the first end is pending, a repeated notice returns true but sends no second command.
  EXPECT_TRUE(Callbacks->StartOnceForWorld(TheWorld)) << "already under way";
  EXPECT_EQ(Entries().Commands, 1);
  Entries().CommandDone.Complete(MainSession, true);
  EXPECT_EQ(Entries().CommandDone.GetKeptCount(), 0) << "its registration left";
  EXPECT_EQ(Callbacks->LeaveHandle, 0u);
  EXPECT_EQ(Callbacks->Busy, 0);
  EXPECT_EQ(Entries().Joins, 0) << "a world notice's end joins nothing";
  ASSERT_EQ(Engine->GetWorldNotices().GetCount(), NoticesBefore + 1);
  // The notice held back earlier reaches the engine now that the session has ended, and it names
  // the object's own world.
  EXPECT_EQ(Engine->GetWorldNotices().Last().InWorld, TheWorld);

  // The default service's event is such a notice for the object's world.
  ASSERT_NE(Callbacks->ServiceEventHandle, 0u);
  // The event carries no world, so the object acts for its own and sends a second end command, the
  // first having finished.
  Service->ServiceEvents[0].Broadcast();
  EXPECT_EQ(Entries().Commands, 2);
  EXPECT_EQ(Callbacks->Busy, 1);
  // The end started by the event is still pending here, and unsubscribing must clear the event
  // registration all the same.
  UnsubscribeFromService(*Callbacks);
  EXPECT_EQ(Callbacks->ServiceEventHandle, 0u);
  EXPECT_EQ(BoundEntries(Service->ServiceEvents[0]), 0);
  Engine->MarkForDisposal();
}

TEST_F(SettingsCallbackTest, WithoutTheInterfaceAStepCompletesAtOnceWithHandleZero) {
  Service->SetInterfacePresent(OnlineInterfaceNumbers::NamedEntry, false);
  std::vector<std::pair<InternedName, bool>> Ran;
  const auto Record = BoundFunction<void(const InternedName&, bool)>::CreateLambda(
      [&Ran](const InternedName& Name, bool Success) { Ran.emplace_back(Name, Success); });
  // The handles start with nonzero values, so the zeros read afterwards must have been written by
  // the calls.
  uint64_t Handle = 77;
  StartEntryTask(*Callbacks, Handle, MainSession, Record);
  EXPECT_EQ(Handle, 0u);
  Handle = 78;
  StartEntryTaskB(*Callbacks, Handle, InternedName(u"Other"), Record);
  EXPECT_EQ(Handle, 0u);
  ASSERT_EQ(Ran.size(), 2u);
  // Without the interface there is nothing to wait for, so the completion runs inside the call,
  // with the given name and true. A join is different and reports failure.
  EXPECT_EQ(Ran[0], std::make_pair(MainSession, true));
  EXPECT_EQ(Ran[1], std::make_pair(InternedName(u"Other"), true));
  EXPECT_FALSE(Callbacks->JoinSession(MainSession, Callbacks->Entry));
}

TEST_F(SettingsCallbackTest, CompletionsAfterTheObjectWentDoNothing) {
  // The join is left pending on purpose, so that its answer arrives after the object has been
  // collected.
  Callbacks->JoinSession(MainSession, FoundEntry(u"Host").Session);
  Callbacks->MarkForDisposal();
  CollectGarbage();
  // With a valid address in place, the missing travel can only come from the object being gone.
  Entries().ConnectText = String(u"a:1");
  EXPECT_EQ(Entries().JoinDone.Complete(MainSession, 0), 0);
  EXPECT_EQ(Entries().FoundDone.Complete(true, 0, MakeScriptedId(42), FoundEntry(u"Host")), 0);
  // The one join is the call made before disposal, and the late found entry adds none.
  EXPECT_EQ(Entries().Joins, 1);
  EXPECT_FALSE(Player->HasPendingTravel());
}

}  // namespace

TEST_F(SettingsCallbackTest, UpdateSettingsEntryCopiesTheEntryAndStartsTheNextStepOnlyForARunningSession) {
  OnlineSettingsEntry Update = FoundEntry(u"Updated").Session;
  // The value set here comes back through GetPing at the end of the running-session part, which
  // shows that the copy takes in more than the owner's name.
  Update.ResultMetric = 42;
  const String Before = Callbacks->Entry.OwnerName;

  EXPECT_FALSE(Callbacks->UpdateSettingsEntry(MainSession, Update));  // state 0, an outer that takes nothing
  EXPECT_EQ(Callbacks->Entry.OwnerName, Before);
  EXPECT_EQ(Entries().Starts, 0);
  // An outer that takes entries gets it, with its controller's user.
  auto* Taker = ConstructObject<EntryTakingPlayer>(TheWorld);
  auto* TakerUser = ConstructObject<LocalUser>(TheWorld);
  // Index 2 differs from both the default 0 and the initial -1, so finding it in TakenUser proves
  // that it came from this local user.
  TakerUser->SetLocalUserIndex(2);
  Taker->SetLocalUser(TakerUser);
  auto* Inner = ConstructObject<OnlineSettingsCallbackObject>(Taker);
  EXPECT_TRUE(Inner->UpdateSettingsEntry(MainSession, Update));
  EXPECT_EQ(Taker->Taken, 1);
  EXPECT_EQ(Taker->TakenUser, 2);
  EXPECT_EQ(Taker->TakenOwner, String(u"Updated"));
  EXPECT_EQ(Inner->Entry.OwnerName, String()) << "the object's own entry stays";
  EXPECT_EQ(Entries().Starts, 0);

  // State 2 counts as a running session. The object now keeps the entry itself and starts the next
  // step, where before it offered the entry to its outer.
  Entries().EntryStates.Add(std::make_pair(MainSession, 2));
  EXPECT_TRUE(Callbacks->UpdateSettingsEntry(MainSession, Update));
  EXPECT_EQ(Callbacks->Entry.OwnerName, String(u"Updated"));
  EXPECT_EQ(Callbacks->Entry.GetPing(), 42);
  EXPECT_EQ(Entries().Starts, 1);
  EXPECT_NE(Callbacks->StepHandle, 0u);

  // Without the interface no session state can be asked for, so the call fails and the entry
  // copied before stays.
  Service->SetInterfacePresent(OnlineInterfaceNumbers::NamedEntry, false);
  EXPECT_FALSE(Callbacks->UpdateSettingsEntry(MainSession, FoundEntry(u"Other").Session));
  EXPECT_EQ(Callbacks->Entry.OwnerName, String(u"Updated"));
}
