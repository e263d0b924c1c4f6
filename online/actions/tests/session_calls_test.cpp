/*
 * Checks when a session may be ended or destroyed and how the answers come back. The fixture
 * registers one session with the scripted interface and sets its state. Each test then makes calls
 * through an OnlineSessionCalls object and plays the interface's part by completing EndDone or
 * DestroyDone. Refused destroys answer at once with false, while accepted ones stay pending until
 * the interface answers or the object goes away.
 */
#include "online/actions/session_calls.h"

#include <gtest/gtest.h>

#include <vector>

#include "online/actions/tests/online_action_test_support.h"

namespace {

struct Heard {
  std::vector<std::pair<InternedName, bool>> Calls;
  OnlineNameCompletion Make() {
    // The lambda holds this object's address, so a Heard has to stay in place for as long as its
    // completion can still run.
    return OnlineNameCompletion::CreateLambda([this](const InternedName& Name, bool Ok) { Calls.emplace_back(Name, Ok); });
  }
};

class SessionCallsTest : public OnlineActionTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because the next line uses Service.
    OnlineActionTest::SetUp();
    Service->NamedEntry->Entries.Add(std::make_pair(Session, new OnlineSettingsRecord()));  // the interface owns it
  }
  void SetState(int32_t State) {
    // The list is emptied first so that the session has a single state, the one given last.
    Service->NamedEntry->EntryStates.Empty();
    Service->NamedEntry->EntryStates.Add(std::make_pair(Session, State));
  }
  const InternedName Session{u"GameSession"};
};

}  // namespace

TEST_F(SessionCallsTest, OnlySessionsInStateTwoOrSixAreEndedOrDestroyed) {
  for (const int32_t State : {0, 1, 2, 3, 6, 7}) {
    SCOPED_TRACE(State);
    SetState(State);
    const bool Allowed = State == 2 || State == 6;
    // A new object for each state goes out of scope with its destroy still pending, which is how
    // the checks after the loop see that its registrations are removed with it.
    OnlineSessionCalls Calls;
    Heard Destroyed;
    EXPECT_EQ(Calls.EndSessionAndNotify(TheWorld, Session), Allowed);
    Calls.DestroySessionWithCompletion(TheWorld, Session, Destroyed.Make());
    if (Allowed) {
      EXPECT_TRUE(Destroyed.Calls.empty());
      EXPECT_EQ(Calls.GetPendingDestroyCount(), 1);
    } else {
      ASSERT_EQ(Destroyed.Calls.size(), 1u);
      EXPECT_FALSE(Destroyed.Calls[0].second);
      EXPECT_EQ(Calls.GetPendingDestroyCount(), 0);
    }
  }
  // The interface's completions went with their objects.
  EXPECT_EQ(Service->NamedEntry->EndDone.GetKeptCount(), 0);
  EXPECT_EQ(Service->NamedEntry->DestroyDone.GetKeptCount(), 0);

  // An unknown session, or no interface: the completion runs at once.
  SetState(2);
  // States 2 and 6 each let one end and one destroy through, and the other four states add
  // nothing.
  EXPECT_EQ(Service->NamedEntry->Ends, 2);
  EXPECT_EQ(Service->NamedEntry->Destroys, 2);
  OnlineSessionCalls Calls;
  Heard Destroyed;
  EXPECT_FALSE(Calls.EndSessionAndNotify(TheWorld, InternedName(u"Other")));
  Calls.DestroySessionWithCompletion(TheWorld, InternedName(u"Other"), Destroyed.Make());
  Service->SetInterfacePresent(OnlineInterfaceNumbers::NamedEntry, false);
  EXPECT_FALSE(Calls.EndSessionAndNotify(TheWorld, Session));
  Calls.DestroySessionWithCompletion(TheWorld, Session, Destroyed.Make());
  ASSERT_EQ(Destroyed.Calls.size(), 2u);
  EXPECT_EQ(Destroyed.Calls[0].first, InternedName(u"Other"));
  EXPECT_FALSE(Destroyed.Calls[1].second);
  EXPECT_EQ(Service->NamedEntry->Ends, 2);
  EXPECT_EQ(Service->NamedEntry->Destroys, 2);
}

TEST_F(SessionCallsTest, TheAnswersReachTheirCompletionsOnceAndTheHandlesAreRemoved) {
  SetState(2);
  OnlineSessionCalls Calls;
  Heard Ended;
  // The end has no completion argument, so its answer is heard through this member, which is set
  // before the call.
  Calls.OnSessionEnded = Ended.Make();
  ASSERT_TRUE(Calls.EndSessionAndNotify(TheWorld, Session));
  EXPECT_EQ(Service->NamedEntry->Ends, 1);
  Service->NamedEntry->EndDone.Complete(Session, true);
  ASSERT_EQ(Ended.Calls.size(), 1u);
  EXPECT_TRUE(Ended.Calls[0].second);
  EXPECT_EQ(Service->NamedEntry->EndDone.GetKeptCount(), 0);

  Heard First, Second;
  // Destroying the same session twice sends two requests. Both completions wait on the same name,
  // so a single answer serves both and the pending count falls from 2 to 0.
  Calls.DestroySessionWithCompletion(TheWorld, Session, First.Make());
  Calls.DestroySessionWithCompletion(TheWorld, Session, Second.Make());
  EXPECT_EQ(Service->NamedEntry->Destroys, 2);
  EXPECT_EQ(Calls.GetPendingDestroyCount(), 2);
  Service->NamedEntry->DestroyDone.Complete(Session, true);
  ASSERT_EQ(First.Calls.size(), 1u);
  ASSERT_EQ(Second.Calls.size(), 1u);
  EXPECT_TRUE(First.Calls[0].second);
  EXPECT_EQ(Calls.GetPendingDestroyCount(), 0);
  EXPECT_EQ(Service->NamedEntry->DestroyDone.GetKeptCount(), 0);
  // A second answer finds nobody registered, so First still has its one call.
  Service->NamedEntry->DestroyDone.Complete(Session, false);
  EXPECT_EQ(First.Calls.size(), 1u);
}
