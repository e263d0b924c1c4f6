#include "online/actions/factory_actions.h"
#include "online/actions/tests/online_action_test_support.h"

namespace {

// A script listener on a factory-made action started by a host player hears
// one OnSuccess with the payload once the main thread's queue runs the
// broadcast; a second action whose world went first hears nothing.
TEST_F(OnlineActionTest, OnlineActionsEndToEndScriptListenerHearsOneBroadcast) {
  Service->UserList->AddListed(6, u"Ann", u"Bo", u"Cy");
  OnlineUserListAction* Heard = OnlineUserListAction::CreateRead(Player);
  Listener->Listen(Heard->OnSuccess, Heard->OnFailure, u"Entries");
  ASSERT_EQ(Service->UserList->Reads, 1);
  Service->UserList->ReadDone.Complete(MakeScriptedId(42), true);
  EXPECT_TRUE(Listener->Heard.empty());
  RunQueued();
  EXPECT_EQ(Listener->Heard, std::vector<std::string>{"success 4"});
  RunQueued();
  EXPECT_EQ(Listener->Heard.size(), 1u);

  OnlineTestListener* Second = ConstructObject<OnlineTestListener>(GetDefaultObjectOwner());
  OnlineUserListAction* Silent = OnlineUserListAction::CreateRead(Player);
  Second->Listen(Silent->OnSuccess, Silent->OnFailure, u"Entries");
  DestroyWorld();
  Service->UserList->ReadDone.Complete(MakeScriptedId(42), true);
  while (GetTaskScheduler().ProcessThreadQueue(TaskThreadMain) > 0) {
  }
  EXPECT_TRUE(Second->Heard.empty());
  Second->MarkForDisposal();
}

}  // namespace
