/*
 * Checks which tickets a running platform service accepts, how long an answer is kept, and when
 * sessions and issued tickets are given back. Typically a test stores a ticket with SetUserTicket,
 * asks with CheckUserTicket, and then compares the record's flags with the calls the scripted SDK
 * counted, so a right answer reached through a needless SDK call fails as well. The SDK's state
 * and the feature switch live outside the service, so they are set before it starts and put back
 * afterwards. The remaining tests cover how the checks are turned on and what a shutdown or a
 * released agent returns.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/startup/config.h"
#include "host/startup/modules.h"
#include "host/testing/config_testing.h"
#include "host/testing/text_testing.h"
#include "host/text/text.h"
#include "online/platform/identity_service.h"
#include "online/platform/local_user_agent.h"
#include "online/platform/platform_callables.h"
#include "online/platform/platform_declarations.h"
#include "online/platform/platform_events.h"
#include "online/platform/platform_helper.h"
#include "online/platform/platform_service.h"
#include "online/platform/tests/started_service_fixture.h"
#include "online/platform/ticket_service.h"
#include "online/sdk/online_sdk_controller.h"

namespace {

namespace Sdk = OnlineSdkController;

constexpr uint64_t TicketOwnId = 0x011000010000000Cull;
// Tests make further peers by adding small offsets to this id, so that each case gets a user
// without a record of its own yet.
constexpr uint64_t TicketPeerId = 0x0110000100000301ull;

// The base has already turned the feature on, started the service and asserted that Tickets is set
// and enabled, so the tests use Tickets without checking it.
class TicketServiceTest : public TicketChecksServiceTest {
 protected:
  TicketServiceTest() : TicketChecksServiceTest(TicketOwnId) {}
  uint8_t FlagsOf(uint64_t User) {
    const SharedRef<UserTicketRecord>* Record = Tickets->TicketRecords.Find(PlatformUniqueId(User));
    // 0xFF stands for no record at all. It has to differ from 0, which is a record whose ticket
    // has not been answered yet.
    return Record ? (*Record)->TicketFlags : 0xFF;
  }
};

// A failed peer session of a user with a ticket record answers it again:
// refused (so marked for removal) for a failure, accepted for status 0; the
// ticket text goes and the user-status callables are told.
TEST_F(TicketServiceTest, APeersSessionStatusAnswersItsRecordAndIsTold) {
  UserStatusCallables Callables;
  std::vector<std::string> Heard;
  Callables.StatusCallable = BoundFunction<void(const OnlineUniqueIdBase*, bool)>::CreateLambda(
      [&Heard](const OnlineUniqueIdBase* User, bool Ok) {
        Heard.push_back(std::string(Ok ? "ok " : "failed ") + (User ? "user" : "none"));
      });
  Callables.StatusDetailCallable = BoundFunction<void(const OnlineUniqueIdBase*, bool, bool)>::CreateLambda(
      [&Heard](const OnlineUniqueIdBase*, bool, bool Detail) { Heard.push_back(Detail ? "detail" : "no detail"); });
  // The service keeps a bare pointer to this local object, so it must be taken back before the
  // test returns.
  Tickets->StatusCallables = &Callables;
  const uint64_t Failed = TicketPeerId + 50;
  const uint64_t Fine = TicketPeerId + 51;
  Tickets->SetUserTicket(PlatformUniqueId(Failed), String(u"0AFF"));
  Tickets->SetUserTicket(PlatformUniqueId(Fine), String(u"0AFF"));
  // The events are handed straight to the service on the test's own thread, so their effect is
  // there when the call returns and no ticking is needed. The last argument is the session's
  // status: 1 is a failure, 0 is fine.
  Service.OnSdkEventFinished(SdkIdValueEvent(&Service, 1203, PlatformUniqueId(Failed), 1));
  Service.OnSdkEventFinished(SdkIdValueEvent(&Service, 1203, PlatformUniqueId(Fine), 0));
  // This user never had a ticket set. The event must neither create a record nor reach the
  // callables, which is why Heard ends with four entries and not six.
  Service.OnSdkEventFinished(SdkIdValueEvent(&Service, 1203, PlatformUniqueId(TicketPeerId + 52), 1));
  EXPECT_EQ(FlagsOf(Failed), UserTicketRecord::CheckRefused) << "refused, so marked for removal";
  EXPECT_EQ(FlagsOf(Fine), 0x01) << "accepted";
  EXPECT_EQ(FlagsOf(TicketPeerId + 52), 0xFF) << "no record is made";
  EXPECT_TRUE(Tickets->TicketRecords.Find(PlatformUniqueId(Failed))->Get()->Ticket.IsEmpty());
  // For each event the plain status is told before the detailed one, and the detail flag is true
  // for the failure and false for the success.
  EXPECT_EQ(Heard, (std::vector<std::string>{"failed user", "detail", "ok user", "no detail"}));
  // TearDown shuts the service down after Callables and Heard are gone, so a pointer left here
  // would dangle by then.
  Tickets->StatusCallables = nullptr;
}

// Shows which texts are refused on their form alone and which are passed on to the SDK. A row with
// AsksSdk false must be refused without a single call.
TEST_F(TicketServiceTest, TicketTextsOfEveryShape) {
  struct Case {
    const char* Label;
    std::u16string Ticket;
    bool Scripted;  // the bytes' answer scripted as 0 (accepted)
    bool AsksSdk;
    bool Accepted;
  };
  // 1024 hex digits make 512 bytes. Since A is a valid digit, the 1025-character row differs from
  // this one only in being too long and, with that, odd.
  const std::u16string Full(1024, u'A');
  const Case Cases[] = {
      {"1024 characters", Full, true, true, true},
      {"1025 characters", Full + u"A", true, false, false},
      {"empty", u"", false, false, false},
      {"a space", u"0A FF", true, false, false},
      {"a G", u"0AGF", true, false, false},
      {"an odd count of digits", u"0AF", true, false, false},
      {"lower case", u"0aff", true, true, true},
      {"a ticket the SDK never issued", u"0102", false, true, false},
  };
  uint64_t User = TicketPeerId;
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Label);
    // A new user for each row, so no row meets the answer kept for an earlier one.
    ++User;
    const String Ticket(Each.Ticket.c_str());
    if (Each.Scripted) {
      uint8_t Bytes[HexTextByteRoom];
      const int32_t Count = HexTextToBytes(Ticket, Bytes);
      // Malformed rows are scripted as accepted as well, whenever their text yields bytes. Their
      // refusal then cannot be owed to an SDK that merely does not know the ticket.
      if (Count > 0) Sdk::ScriptTicketCheck(std::vector<uint8_t>(Bytes, Bytes + Count), 0);
    }
    Tickets->SetUserTicket(PlatformUniqueId(User), Ticket);
    const int32_t CallsBefore = Sdk::CountCalls(1, 14);
    EXPECT_EQ(Tickets->CheckUserTicket(PlatformUniqueId(User)), Each.Accepted);
    EXPECT_EQ(Sdk::CountCalls(1, 14) - CallsBefore, Each.AsksSdk ? 1 : 0);
    EXPECT_EQ(FlagsOf(User), Each.Accepted ? UserTicketRecord::CheckAccepted : UserTicketRecord::CheckRefused);
    // The answer is kept: a second check asks nothing.
    EXPECT_EQ(Tickets->CheckUserTicket(PlatformUniqueId(User)), Each.Accepted);
    // Still measured from before the first check: an accepted ticket such as "0aff" stays at 1
    // call after two checks, not 2.
    EXPECT_EQ(Sdk::CountCalls(1, 14) - CallsBefore, Each.AsksSdk ? 1 : 0);
  }
}

// Sets the flags of a record by hand to show that they alone decide a later check, and which bits
// mean acceptance.
TEST_F(TicketServiceTest, KeptAnswersAndRefusalsBeforeAnyRecord) {
  struct Case {
    uint8_t Flags;
    bool Accepted;
  };
  // 0x01 and 0x04 accept, 0x02 and 0x08 refuse. In 0x09 both 0x01 and 0x08 are set and the
  // accepting bit wins.
  const Case Cases[] = {{0x01, true}, {0x04, true}, {0x02, false}, {0x08, false}, {0x09, true}};
  for (const Case& Each : Cases) {
    SCOPED_TRACE(int(Each.Flags));
    // This text could not pass a real check, so the rows that are accepted show that the ticket is
    // not looked at again once a flag is set.
    Tickets->SetUserTicket(PlatformUniqueId(TicketPeerId), String(u"not hex at all"));
    Tickets->TicketRecords.Find(PlatformUniqueId(TicketPeerId))->Get()->TicketFlags = Each.Flags;
    const int32_t CallsBefore = Sdk::CountCalls(1, 14);
    EXPECT_EQ(Tickets->CheckUserTicket(PlatformUniqueId(TicketPeerId)), Each.Accepted);
    EXPECT_EQ(Sdk::CountCalls(1, 14), CallsBefore);
    // Replacing the ticket must drop the old answer, or a user accepted once could go on to claim
    // anything.
    Tickets->SetUserTicket(PlatformUniqueId(TicketPeerId), String(u"another text"));
    EXPECT_EQ(FlagsOf(TicketPeerId), 0) << "a new ticket clears the answer";
  }
  // An empty id is refused and leaves nothing behind in the records.
  EXPECT_FALSE(Tickets->CheckUserTicket(PlatformUniqueId()));
  EXPECT_FALSE(Tickets->TicketRecords.Contains(PlatformUniqueId()));
  // The switch is read at the time of the check, so clearing it on the running service is enough.
  // The user is a fresh one because a kept answer could decide the check instead.
  Tickets->Enabled = false;
  EXPECT_FALSE(Tickets->CheckUserTicket(PlatformUniqueId(TicketPeerId + 50)));
  EXPECT_FALSE(Tickets->TicketRecords.Contains(PlatformUniqueId(TicketPeerId + 50))) << "the checks are off";
}

TEST_F(TicketServiceTest, TheSdksTicketsChecksAndRelease) {
  auto* Identity = static_cast<PlatformIdentityService*>(Service.GetIdentityService().Get());
  ASSERT_NE(Identity, nullptr);
  const String Token = Identity->GetAuthToken(0);
  ASSERT_GT(Token.GetLength(), 0);
  const int32_t Kept = Sdk::GetKeptTicketCount();
  ASSERT_GE(Kept, 1);

  // Claimed for the user it was issued to: accepted; for another: refused.
  Tickets->SetUserTicket(PlatformUniqueId(TicketOwnId), Token);
  EXPECT_TRUE(Tickets->CheckUserTicket(PlatformUniqueId(TicketOwnId)));
  Tickets->SetUserTicket(PlatformUniqueId(TicketPeerId), Token);
  // The SDK knows whom it issued the token to, so the same text is refused for the peer. The
  // refused claim opens no session either: the single open one belongs to the first user.
  EXPECT_FALSE(Tickets->CheckUserTicket(PlatformUniqueId(TicketPeerId)));
  EXPECT_EQ(Sdk::GetOpenAuthSessionCount(), 1);

  // A user's session ends with its record.
  Tickets->EndUserSession(PlatformUniqueId(TicketOwnId));
  EXPECT_EQ(Sdk::GetOpenAuthSessionCount(), 0);
  EXPECT_FALSE(Tickets->TicketRecords.Contains(PlatformUniqueId(TicketOwnId)));
  Tickets->EndUserSession(PlatformUniqueId(TicketOwnId));  // no record: nothing

  // The release ends every session and gives every issued ticket back (an
  // ended session's ticket is spent: a fresh one is checked).
  const String Fresh = Identity->GetAuthToken(0);
  const int32_t Issued = Sdk::GetKeptTicketCount();
  Tickets->SetUserTicket(PlatformUniqueId(TicketOwnId), Fresh);
  EXPECT_TRUE(Tickets->CheckUserTicket(PlatformUniqueId(TicketOwnId)));
  EXPECT_EQ(Sdk::GetOpenAuthSessionCount(), 1);
  // An assertion rather than an expectation, because the next lines index entries 0 and 1.
  ASSERT_EQ(Tickets->IssuedTickets.GetCount(), 2) << "the two tokens' tickets";
  Tickets->AddIssuedTicket(Tickets->IssuedTickets[0]);
  Tickets->AddIssuedTicket(Tickets->IssuedTickets[1]);
  EXPECT_EQ(Tickets->IssuedTickets.GetCount(), 2) << "each handle is kept once";
  EXPECT_GE(Issued, 1);
  // One call has to empty four places: the SDK's open sessions, the tickets it keeps, the
  // service's list of issued handles and its records.
  Tickets->ReleaseAll();
  EXPECT_EQ(Sdk::GetOpenAuthSessionCount(), 0);
  EXPECT_EQ(Sdk::GetKeptTicketCount(), 0);
  EXPECT_EQ(Tickets->IssuedTickets.GetCount(), 0);
  EXPECT_EQ(Tickets->TicketRecords.GetCount(), 0);
}

// The configured list turns the checks on too. The list is written before
// the service starts (and its worker with it), never while the worker runs.
class TicketServiceByListTest : public StartedPlatformServiceTest {
 protected:
  // Built on the plain fixture, since the Prepare of TicketChecksServiceTest would turn the
  // feature on and hide what the list does.
  TicketServiceByListTest() : StartedPlatformServiceTest(TicketOwnId) {}
  void Prepare() override {
    SetNamedHostFeature(TicketChecksFeatureName, false);
    Config->AddString(PlatformModuleName, TicketFeatureListKey, u"Other", DefaultConfigFileName);
    // The entry that counts comes second and has a leading plus sign, so the lookup must go past
    // u"Other" and see through the sign.
    Config->AddString(PlatformModuleName, TicketFeatureListKey, u"+onlineplatformticketauthentication",
                      DefaultConfigFileName);
  }
};

TEST_F(TicketServiceByListTest, TheChecksAreOnByTheConfiguredList) {
  EXPECT_TRUE(PlatformTicketService::ReadTicketChecksEnabled());
  auto* Tickets = static_cast<PlatformTicketService*>(Service.GetService11().Get());
  ASSERT_NE(Tickets, nullptr);
  EXPECT_TRUE(Tickets->Enabled);
}

// Needs no service: ReadTicketChecksEnabled looks at the feature and the configuration anew on
// each call, so one test can step through off, off with an unrelated entry, and on by the feature.
TEST(TicketServiceChecks, OnByTheFeatureOrAConfiguredListNamingIt) {
  ScopedConfigurationObject Config;
  SetNamedHostFeature(TicketChecksFeatureName, false);
  EXPECT_FALSE(PlatformTicketService::ReadTicketChecksEnabled());
  Config->AddString(PlatformModuleName, TicketFeatureListKey, u"Other", DefaultConfigFileName);
  EXPECT_FALSE(PlatformTicketService::ReadTicketChecksEnabled());
  SetNamedHostFeature(TicketChecksFeatureName, true);
  EXPECT_TRUE(PlatformTicketService::ReadTicketChecksEnabled());
  // The feature outlives this test, while the configuration is scoped; left on, it would change
  // what later tests start with.
  SetNamedHostFeature(TicketChecksFeatureName, false);
}

// Every token the identity service makes is a ticket the SDK keeps valid
// until it is given back: the ticket service holds its handle and gives it
// back at the shutdown, so no token outlives the service.
TEST_F(TicketServiceTest, TokensAreGivenBackAtTheShutdown) {
  auto* Identity = static_cast<PlatformIdentityService*>(Service.GetIdentityService().Get());
  ASSERT_NE(Identity, nullptr);
  const int32_t KeptBefore = Sdk::GetKeptTicketCount();
  ASSERT_GT(Identity->GetAuthToken(0).GetLength(), 0);
  ASSERT_GT(Identity->GetAuthToken(1).GetLength(), 0);
  EXPECT_EQ(Sdk::GetKeptTicketCount(), KeptBefore + 2);
  EXPECT_EQ(Tickets->IssuedTickets.GetCount(), 2);
  // Another holder of the ticket service does not keep the tickets alive.
  const OnlineInterfaceRef Held = Service.GetService11();
  // TearDown shuts the service down a second time, so Shutdown has to bear being repeated.
  Service.Shutdown();
  EXPECT_EQ(Sdk::GetKeptTicketCount(), 0);
  EXPECT_EQ(Sdk::CountCalls(1, 16), 2) << "each given back once";
}

TEST_F(TicketServiceTest, AReleasedAgentGivesItsUsersTicketBack) {
  // The agent of a checking service ends its user's session.
  uint8_t Buffer[64];
  uint32_t Size = 0;
  // Taken from the SDK interface directly, so the service knows nothing of the handle until
  // AddIssuedTicket is called with it.
  const uint32_t Handle = Tickets->LocalUserInterface->GetAuthTicket(Buffer, sizeof(Buffer), Size);
  ASSERT_NE(Handle, 0u);
  Tickets->AddIssuedTicket(Handle);
  // A made-up neighbour that no agent holds. It has to survive the whole test and shows that only
  // the matching entry is removed.
  Tickets->AddIssuedTicket(Handle + 1);
  Tickets->SetUserTicket(PlatformUniqueId(TicketOwnId), String(u"0A0B"));
  SharedRef<PlatformLocalUserAgent, RefMode::Plain> Agent;
  {
    // Made lives in its own block so that Agent is left as the single holder; otherwise the Reset
    // below would not destroy the agent.
    auto Made = MakeShared<PlatformLocalUserAgent, RefMode::Plain>();
    Made->TicketServiceRef = Service.GetService11().StaticCast<PlatformTicketService>();
    Made->LocalUserId = PlatformUniqueId(TicketOwnId);
    Made->EndSessionOnRelease = true;
    Agent = Made;
  }
  const int32_t Ends = Sdk::CountCalls(1, 15);
  Agent.Reset();
  EXPECT_EQ(Sdk::CountCalls(1, 15), Ends + 1);
  EXPECT_FALSE(Tickets->TicketRecords.Contains(PlatformUniqueId(TicketOwnId)));

  // Otherwise the ticket it holds is cancelled once and forgotten, the
  // other handles kept in order; a handle the service never issued is left.
  struct Case {
    uint32_t Held;
    bool Usable;
    int32_t Cancels;
  };
  // The list starts as Handle, Handle + 1. Handle + 7 is not in it, so nothing is cancelled;
  // Handle with unusable tickets is left as well; Handle with usable ones is cancelled once and
  // the list shrinks from 2 to 1. That row must come last, since it removes the entry the others
  // rely on.
  const Case Cases[] = {{Handle + 7, true, 0}, {Handle, false, 0}, {Handle, true, 1}};
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Held);
    const int32_t Before = Sdk::CountCalls(1, 16);
    const int32_t Issued = Tickets->IssuedTickets.GetCount();
    {
      // The agent's destruction at the end of this block is what is being tested, so the counts
      // are read only after it.
      PlatformLocalUserAgent Held;
      Held.TicketServiceRef = Service.GetService11().StaticCast<PlatformTicketService>();
      Held.TicketHandle = Each.Held;
      Held.TicketsUsable = Each.Usable;
    }
    EXPECT_EQ(Sdk::CountCalls(1, 16) - Before, Each.Cancels);
    EXPECT_EQ(Tickets->IssuedTickets.GetCount(), Issued - Each.Cancels);
  }
  ASSERT_EQ(Tickets->IssuedTickets.GetCount(), 1);
  EXPECT_EQ(Tickets->IssuedTickets[0], Handle + 1);
}

}  // namespace
