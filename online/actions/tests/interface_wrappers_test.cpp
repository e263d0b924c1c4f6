#include "online/actions/interface_wrappers.h"

#include "host/testing/fatal_error_recorder.h"
#include "online/actions/tests/online_action_test_support.h"

namespace {

TEST_F(OnlineActionTest, WrappersMakeTheirOneCallAndNothingWithoutTheInterface) {
  CallNamedEntryOperation(TheWorld);
  EXPECT_EQ(Service->NamedEntry->Refreshes, 1);
  const OnlineServiceNamed Owner{InternedName()};
  CallVoiceOperation(Owner, TheWorld);
  EXPECT_EQ(Service->Voice->VoiceCountQueries, 1);
  Service->Lookups.Empty();
  TouchVoiceInterface(TheWorld);
  EXPECT_EQ(Service->Lookups.GetCount(), 1);
  EXPECT_TRUE(Service->Lookups.Contains(OnlineInterfaceNumbers::Voice));
  CallServiceInterfaceA();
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

TEST_F(OnlineActionTest, TheModuleWrappersAnswerFromTheLoadedModule) {
  EXPECT_TRUE(CallModuleOperation(0));
  EXPECT_FALSE(CallModuleOperation(1));  // only key 0 names anything
  const OnlineServiceRef* Entry = FindModuleEntryByValue(InternedName());
  ASSERT_NE(Entry, nullptr);
  EXPECT_EQ(Entry->Get(), Service);
  EXPECT_EQ(GetServiceObject(InternedName()), Service);
  Environment->SetModuleAvailable(false);
  EXPECT_FALSE(CallModuleOperation(0));
  Environment->UnloadModule();
  EXPECT_FALSE(CallModuleOperation(0));
  EXPECT_EQ(FindModuleEntryByValue(InternedName()), nullptr);
  EXPECT_EQ(GetServiceObject(InternedName()), nullptr);
}

TEST(OnlineUnsupportedOperation, ReportsAFatalErrorAndAnswersZero) {
  FatalErrorRecorder Recorder;
  EXPECT_EQ(UnsupportedOperation(u"GetLinkCount"), 0);
  ASSERT_EQ(Recorder.Reports().size(), 1u);
  EXPECT_NE(Recorder.Reports()[0].Text.find(u"GetLinkCount"), std::u16string::npos);
  EXPECT_EQ(Recorder.BreakCount(), 1);
}

}  // namespace
