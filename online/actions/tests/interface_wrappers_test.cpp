/*
 * Checks the free functions that wrap calls to the online service's interfaces, and the task
 * object that starts entry and account requests and forwards their answers. The wrapper tests make
 * a call, read the scripted interface's counters, then take the interface away and expect nothing
 * more to happen. The task tests follow a registration from its start, through the handle kept on
 * the task object, to its removal by the answer or by the object's end. Service lives through a
 * whole test, so its counters add up unless a test clears them.
 */
#include "online/actions/interface_wrappers.h"

#include "host/testing/fatal_error_recorder.h"
#include "online/actions/tests/online_action_test_support.h"

namespace {

// The counters are not reset between the two halves. After the interfaces are switched off they
// must still show the first half's values, and the empty log shows that a missing interface is
// passed over without a warning.
TEST_F(OnlineActionTest, WrappersMakeTheirOneCallAndNothingWithoutTheInterface) {
  CallNamedEntryOperation(TheWorld);
  EXPECT_EQ(Service->NamedEntry->Refreshes, 1);
  const OnlineServiceNamed Owner{InternedName()};
  CallVoiceOperation(Owner, TheWorld);
  EXPECT_EQ(Service->Voice->VoiceCountQueries, 1);
  // Emptied so that the single lookup counted below belongs to TouchVoiceInterface, whose lookup
  // is the effect checked here.
  Service->Lookups.Empty();
  TouchVoiceInterface(TheWorld);
  EXPECT_EQ(Service->Lookups.GetCount(), 1);
  EXPECT_TRUE(Service->Lookups.Contains(OnlineInterfaceNumbers::Voice));
  CallServiceInterfaceA();
  // One call of the first wrapper and two of the second give different counts, so a mix-up of the
  // two cannot pass.
  CallServiceInterfaceB();
  CallServiceInterfaceB();
  EXPECT_EQ(Service->Users->Lists, 1);
  EXPECT_EQ(Service->Users->Clears, 2);

  for (const int32_t Number :
       {OnlineInterfaceNumbers::NamedEntry, OnlineInterfaceNumbers::Voice, OnlineInterfaceNumbers::Users}) {
    Service->SetInterfacePresent(Number, false);
  }
  LogCapture Log;
  CallNamedEntryOperation(TheWorld);
  CallVoiceOperation(Owner, TheWorld);
  CallServiceInterfaceA();
  EXPECT_EQ(Service->NamedEntry->Refreshes, 1);
  EXPECT_EQ(Service->Voice->VoiceCountQueries, 1);
  EXPECT_EQ(Service->Users->Lists, 1);
  EXPECT_TRUE(Log.Lines().empty());
}

// Of the three calls only id 9 reaches the interface. An id object that is not valid and an unset
// reference are both dropped on the way.
TEST_F(OnlineActionTest, ForwardEntryCallRegistersOnlyValidIds) {
  const InternedName Match(u"Match");
  ForwardEntryCall(TheWorld, Match, MakeScriptedId(9), true);
  ForwardEntryCall(TheWorld, Match, MakeScriptedId(0), true);  // not a valid id
  ForwardEntryCall(TheWorld, Match, OnlineUniqueIdRef(), false);
  ASSERT_EQ(Service->NamedEntry->RegisteredPlayers.GetCount(), 1);
  EXPECT_EQ(Service->NamedEntry->RegisteredPlayers[0].first, MakeScriptedId(9)->ToString());
  EXPECT_TRUE(Service->NamedEntry->RegisteredPlayers[0].second);
  EXPECT_EQ(Service->NamedEntry->LastEntryName, Match);
  Service->SetInterfacePresent(OnlineInterfaceNumbers::NamedEntry, false);
  ForwardEntryCall(TheWorld, Match, MakeScriptedId(9), false);
  EXPECT_EQ(Service->NamedEntry->RegisteredPlayers.GetCount(), 1);
}

// Takes the module from working to unavailable to unloaded. The order matters, since nothing in
// the test brings it back.
TEST_F(OnlineActionTest, TheModuleWrappersAnswerFromTheLoadedModule) {
  EXPECT_TRUE(CallModuleOperation(0));
  EXPECT_FALSE(CallModuleOperation(1));  // only key 0 names anything
  const OnlineServiceRef* Entry = FindModuleEntryByValue(InternedName());
  ASSERT_NE(Entry, nullptr);
  EXPECT_EQ(Entry->Get(), Service);
  EXPECT_EQ(GetServiceObject(InternedName()), Service);
  // The module is still loaded at this point, yet the operation already answers false: being
  // loaded is not enough.
  Environment->SetModuleAvailable(false);
  EXPECT_FALSE(CallModuleOperation(0));
  Environment->UnloadModule();
  EXPECT_FALSE(CallModuleOperation(0));
  EXPECT_EQ(FindModuleEntryByValue(InternedName()), nullptr);
  EXPECT_EQ(GetServiceObject(InternedName()), nullptr);
}

// The recorder takes the fatal report, so the call returns and its answer of 0 can be checked. The
// report has to name the operation.
TEST(OnlineUnsupportedOperation, ReportsAFatalErrorAndAnswersZero) {
  FatalErrorRecorder Recorder;
  EXPECT_EQ(UnsupportedOperation(u"GetLinkCount"), 0);
  ASSERT_EQ(Recorder.Reports().size(), 1u);
  EXPECT_NE(Recorder.Reports()[0].Text.find(u"GetLinkCount"), std::u16string::npos);
  EXPECT_EQ(Recorder.BreakCount(), 1);
}

}  // namespace

namespace {

// Adds a task object, one entry known to the interface and a log of the callbacks. Ran is filled
// both by the object's OnEntryTaskDone and by callbacks passed to StartNamedEntryTask, so a double
// report shows up as a second element.
class EntryTaskTest : public OnlineActionTest {
 protected:
  void SetUp() override {
    // Has to come first: it provides the world and the service that the next lines use.
    OnlineActionTest::SetUp();
    Tasks = ConstructObject<OnlineEntryTaskObject>(TheWorld);
    Tasks->OnEntryTaskDone = Record();
    // The interface owns its entries.
    Entries().Entries.Add(std::make_pair(Entry, new OnlineSettingsRecord()));
  }
  // The callback holds a pointer to the fixture, so it must not run after the test has ended.
  OnlineNameCompletion Record() {
    return OnlineNameCompletion::CreateLambda(
        [this](const InternedName& Name, bool Success) { Ran.emplace_back(Name, Success); });
  }
  ScriptedNamedEntryInterface& Entries() { return *Service->NamedEntry; }
  const InternedName Entry{u"Match"};
  OnlineEntryTaskObject* Tasks = nullptr;
  std::vector<std::pair<InternedName, bool>> Ran;
};

TEST_F(EntryTaskTest, AnEntryTaskStartsOnlyForAnEntryInStateFour) {
  for (const int32_t State : {0, 2, 3, 5}) {
    // States are added as pairs, so the old one is removed first to leave the entry with a single
    // state.
    Entries().EntryStates.Empty();
    Entries().EntryStates.Add(std::make_pair(Entry, State));
    StartEntryTaskWhenReady(*Tasks, Entry);
    EXPECT_EQ(Entries().Starts, 0) << State;
    EXPECT_EQ(Tasks->TaskHandle, 0u) << State;
  }
  // An entry the interface has no state for is treated like one that is not ready.
  StartEntryTaskWhenReady(*Tasks, InternedName(u"Unknown"));
  EXPECT_EQ(Entries().Starts, 0);

  Entries().EntryStates.Empty();
  Entries().EntryStates.Add(std::make_pair(Entry, EntryTaskReadyState));
  StartEntryTaskWhenReady(*Tasks, Entry);
  EXPECT_EQ(Entries().Starts, 1);
  EXPECT_EQ(Entries().LastEntryName, Entry);
  EXPECT_NE(Tasks->TaskHandle, 0u);
  EXPECT_EQ(Entries().StartDone.GetKeptCount(), 1);
  Entries().StartDone.Complete(Entry, true);
  EXPECT_EQ(Entries().StartDone.GetKeptCount(), 0) << "its registration left";
  // A handle of 0 means that nothing is waiting, so it must return to 0 with the answer.
  EXPECT_EQ(Tasks->TaskHandle, 0u);
  EXPECT_EQ(Ran, (std::vector<std::pair<InternedName, bool>>{{Entry, true}}));
}

TEST_F(EntryTaskTest, ANamedEntryTaskKeepsItsHandleByWorldUntilItsAnswer) {
  // No entry state is set in this test and the task starts all the same; the check for the ready
  // state belongs to StartEntryTaskWhenReady.
  StartNamedEntryTask(*Tasks, TheWorld, Entry, Record());
  const uint64_t Key = OnlineWorldKey(TheWorld);
  ASSERT_NE(Tasks->NamedHandles.Find(Key), nullptr);
  EXPECT_EQ(Entries().Starts, 1);
  // A second task for the same world replaces the first registration.
  StartNamedEntryTask(*Tasks, TheWorld, Entry, Record());
  EXPECT_EQ(Tasks->NamedHandles.GetCount(), 1);
  EXPECT_EQ(Entries().StartDone.GetKeptCount(), 1);
  // Two tasks were started, but one registration is left, so this answer runs one callback and Ran
  // gets one element.
  Entries().StartDone.Complete(Entry, false);
  EXPECT_EQ(Ran, (std::vector<std::pair<InternedName, bool>>{{Entry, false}}));
  EXPECT_EQ(Tasks->NamedHandles.Find(Key), nullptr);
  EXPECT_EQ(Entries().StartDone.GetKeptCount(), 0);

  // Without the interface the completion runs at once with false.
  Ran.clear();
  Service->SetInterfacePresent(OnlineInterfaceNumbers::NamedEntry, false);
  StartNamedEntryTask(*Tasks, TheWorld, InternedName(u"Other"), Record());
  EXPECT_EQ(Ran, (std::vector<std::pair<InternedName, bool>>{{InternedName(u"Other"), false}}));
  EXPECT_EQ(Tasks->NamedHandles.GetCount(), 0);
}

// Sets up four registrations: two for the start of an entry, one account request and one on the
// module's list. Each would point at the task object after its end, so each has to go with it.
TEST_F(EntryTaskTest, AGoneObjectTakesEveryWaitingRegistrationOffItsInterfaces) {
  Entries().EntryStates.Add(std::make_pair(Entry, EntryTaskReadyState));
  StartEntryTaskWhenReady(*Tasks, Entry);
  StartNamedEntryTask(*Tasks, TheWorld, Entry, Record());
  ASSERT_TRUE(StartLocalUserAccountRequest(*Tasks, TheWorld, 1, BoundFunction<void(bool)>()));
  int32_t Heard = 0;
  SubscribeToModule(*Tasks, BoundFunction<void(OnlineServiceBase*)>::CreateLambda([&Heard](OnlineServiceBase*) { ++Heard; }));
  EXPECT_EQ(Entries().StartDone.GetKeptCount(), 2);
  EXPECT_EQ(Service->Account->RequestDone[1].GetKeptCount(), 1);
  // Hearing one broadcast first proves that the subscription works; otherwise the unchanged count
  // after the collection would show nothing.
  OnlineServiceCreatedListeners.Broadcast(Service);
  EXPECT_EQ(Heard, 1);

  Tasks->MarkForDisposal();
  CollectGarbage();
  EXPECT_EQ(Entries().StartDone.GetKeptCount(), 0);
  EXPECT_EQ(Service->Account->RequestDone[1].GetKeptCount(), 0);
  OnlineServiceCreatedListeners.Broadcast(Service);
  EXPECT_EQ(Heard, 1) << "the module's list forgot it";
  EXPECT_TRUE(Ran.empty());
}

// Registrations are kept per local user, here number 2. The interface answers with the user and
// the flag, and the callback is given the flag alone.
TEST_F(EntryTaskTest, AnAccountRequestForwardsItsSuccessAndLeavesTheInterface) {
  std::vector<bool> Answers;
  const auto Done = BoundFunction<void(bool)>::CreateLambda([&Answers](bool Success) { Answers.push_back(Success); });
  EXPECT_TRUE(StartLocalUserAccountRequest(*Tasks, TheWorld, 2, Done));
  EXPECT_EQ(Service->Account->Requests[2], 1);
  EXPECT_EQ(Service->Account->RequestDone[2].GetKeptCount(), 1);
  EXPECT_EQ(Tasks->AccountHandles.GetCount(), 1);
  Service->Account->RequestDone[2].Complete(2, true);
  EXPECT_EQ(Answers, std::vector<bool>{true});
  EXPECT_EQ(Service->Account->RequestDone[2].GetKeptCount(), 0);
  EXPECT_EQ(Tasks->AccountHandles.GetCount(), 0);

  Service->SetInterfacePresent(OnlineInterfaceNumbers::Account, false);
  // Without the interface the function's own return value reports the failure, and no handle is
  // left behind.
  EXPECT_FALSE(StartLocalUserAccountRequest(*Tasks, TheWorld, 2, Done));
  EXPECT_EQ(Tasks->AccountHandles.GetCount(), 0);
}

TEST_F(OnlineActionTest, IdsFromTextComeFromTheOwnersServiceOrTheNamedOne) {
  const OnlineServiceNamed Default{InternedName()};
  OnlineUniqueIdRef Id;
  MakeUniqueIdFromText(Default, Id, String(u"id77"), InternedName());
  ASSERT_TRUE(Id.IsValid());
  EXPECT_EQ(Id->ToString(), MakeScriptedId(77)->ToString());
  OnlineUniqueIdRef None;
  MakeUniqueIdFromText(Default, None, String(u"not an id"), InternedName());
  EXPECT_FALSE(None.IsValid());
  // A name the owner does not serve is asked of the module's service of
  // that name (none here).
  OnlineUniqueIdRef Other;
  MakeUniqueIdFromText(Default, Other, String(u"id5"), InternedName(u"NoSuchService"));
  EXPECT_FALSE(Other.IsValid());
}

TEST_F(OnlineActionTest, AVoiceObjectIsAskedOfTheOwnersServiceForTheUser) {
  Service->Voice->VoiceObject = SharedRef<OnlineInterfaceBase>(new OnlineInterfaceBase());
  const OnlineServiceNamed Owner{InternedName()};
  SharedRef<OnlineInterfaceBase> Out;
  QueryVoiceForPlayer(Owner, Out, TheWorld, Player, 3);
  EXPECT_EQ(Out.Get(), Service->Voice->VoiceObject.Get());
  EXPECT_EQ(Service->Voice->VoiceObjectUsers, DynArray<uint8_t>{3});
  Service->SetInterfacePresent(OnlineInterfaceNumbers::Voice, false);
  // Out still holds the voice object from the first query, so the check below shows that a missing
  // interface clears it instead of leaving the old value.
  QueryVoiceForPlayer(Owner, Out, TheWorld, Player, 3);
  EXPECT_FALSE(Out.IsValid());
}

}  // namespace
