#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <climits>
#include <string>
#include <vector>

#include "host/startup/modules.h"
#include "host/testing/config_testing.h"
#include "host/testing/text_testing.h"
#include "host/text/text.h"
#include "online/base/online_config.h"
#include "online/platform/friends_service.h"
#include "online/platform/identity_service.h"
#include "online/platform/achievements_service.h"
#include "online/platform/leaderboard_service.h"
#include "online/platform/local_user_agent.h"
#include "online/platform/platform_files.h"
#include "online/platform/presence_service.h"
#include "online/platform/platform_declarations.h"
#include "online/platform/platform_helper.h"
#include "online/platform/platform_service.h"
#include "online/platform/sdk_interfaces.h"
#include "online/platform/sdk_wrapper_module.h"
#include "online/platform/tests/service_ticks.h"
#include "online/platform/tests/started_service_fixture.h"
#include "online/sdk/online_sdk.h"
#include "online/sdk/online_sdk_controller.h"
#include "platform/dynamic_libraries.h"

namespace {

namespace Sdk = OnlineSdkController;

// The own user in both fixtures, 76561197960265735 in decimal.
constexpr uint64_t IdentityOwnId = 0x0110000100000007ull;

// A started platform service over the stand-in, with its identity service.
class IdentityServiceTest : public ::testing::Test {
 protected:
  // Stops short of making a service, so that a test can also build an identity service with no
  // client side up.
  void SetUp() override {
    Sdk::Reset();
    Sdk::SetAllInterfacesPresent();
    Sdk::SetOwnId(IdentityOwnId);
    // UTF-8 bytes; the nickname must come back as the single unit U+00E9 at its end.
    Sdk::SetOwnName("Ren\xC3\xA9");
    ASSERT_NE(GetModuleRegistry().Load(PlatformSdkModuleName), nullptr);
  }
  // Service is still null here for a test that did not call Start.
  void TearDown() override { ReleasePlatformServiceAndStandIn(Service); }
  // Makes and initialises the service and returns its identity service. The reference stays valid
  // after Made is gone because the service holds the interface too, until TearDown releases the
  // service.
  PlatformIdentityService& Start() {
    Service = new OnlinePlatformService(InternedName(PlatformServiceName), InternedName(u"Main"));
    EXPECT_TRUE(Service->Initialize());
    OnlineInterfaceRef Made = Service->GetInterfaceByNumber(16);
    EXPECT_TRUE(Made.IsValid());
    // The numbered getter and the named one must lead to the same object.
    EXPECT_EQ(Made.Get(), Service->GetIdentityService().Get());
    return *static_cast<PlatformIdentityService*>(Made.Get());
  }

  ScopedConfigurationObject Config;
  OnlinePlatformService* Service = nullptr;
};

TEST_F(IdentityServiceTest, EveryQueryByIndexAndLoginState) {
  struct Case {
    int32_t Index;
    bool LoggedOn;
    bool HasId;
    int32_t Status;
    const char16_t* StatusText;
    bool HasName;
    bool HasToken;
  };
  // Two conditions are crossed here. The index decides whether there is a user at all; the login
  // state then decides only the status and the token. So slot 0 logged out keeps its id and name,
  // while index 4 has neither even when logged on.
  const Case Cases[] = {
      {0, true, true, 2, u"LoggedIn", true, true},
      {3, true, true, 2, u"LoggedIn", true, true},
      {4, true, false, 0, u"NotLoggedIn", false, false},
      {INT_MAX, true, false, 0, u"NotLoggedIn", false, false},
      // A negative index passes the signed test against 4: answered as slot 0.
      {-1, true, true, 2, u"LoggedIn", true, true},
      {INT_MIN, true, true, 2, u"LoggedIn", true, true},
      // Logged out: the id and the name still come from the SDK.
      {0, false, true, 0, u"NotLoggedIn", true, false},
      {4, false, false, 0, u"NotLoggedIn", false, false},
  };
  PlatformIdentityService& Identity = Start();
  for (const Case& Each : Cases) {
    SCOPED_TRACE(testing::Message() << "index " << Each.Index << (Each.LoggedOn ? " logged on" : " logged out"));
    Sdk::SetLoggedOn(SdkSide::Client, Each.LoggedOn);
    const PlatformUniqueIdRef Id = Identity.GetUniquePlayerId(Each.Index);
    ASSERT_EQ(Id.IsValid(), Each.HasId);
    if (Id.IsValid()) {
      EXPECT_EQ(Id->GetId().GetValue(), IdentityOwnId);
    }
    EXPECT_EQ(Identity.GetLocalUserId(Each.Index).IsValid(), Each.HasId);
    EXPECT_EQ(Identity.GetLoginStatus(Each.Index), Each.Status);
    EXPECT_EQ(Text(Identity.GetLoginStatusText(Each.Index)), std::u16string(Each.StatusText));
    EXPECT_EQ(Text(Identity.GetPlayerNickname(Each.Index)), Each.HasName ? std::u16string(u"Ren\u00E9") : u"");
    const int32_t KeptBefore = Sdk::GetKeptTicketCount();
    const String Token = Identity.GetAuthToken(Each.Index);
    EXPECT_EQ(Token.GetLength() > 0, Each.HasToken);
    // No ticket is asked for when no token can be given.
    EXPECT_EQ(Sdk::GetKeptTicketCount(), KeptBefore + (Each.HasToken ? 1 : 0));
  }
}

TEST_F(IdentityServiceTest, IdsAreFreshObjectsOfOneUserAndFindSlotZero) {
  PlatformIdentityService& Identity = Start();
  const PlatformUniqueIdRef First = Identity.GetUniquePlayerId(1);
  const PlatformUniqueIdRef Second = Identity.GetUniquePlayerId(1);
  ASSERT_TRUE(First.IsValid() && Second.IsValid());
  // Two calls give two objects, so ids must be compared by value with IsSameId and not by pointer.
  EXPECT_NE(First.Get(), Second.Get());
  EXPECT_TRUE(First->IsSameId(*Second));
  // The id was asked for slot 1, but slot 0 has the same user and so matches before it.
  EXPECT_EQ(Identity.GetLocalUserIndex(*First), 0) << "slot 0 is tried first";
  EXPECT_EQ(Identity.GetLocalUserIndex(PlatformUniqueIdObject(PlatformUniqueId(IdentityOwnId + 1))), -1);

  DynArray<String> Tokens;
  // With no token there is nothing to make an id from, and the result is an invalid reference.
  EXPECT_FALSE(Identity.MakeUserId(Tokens).IsValid());
  Tokens.Add(String(u"12345"));
  const OnlineUserIdRef Made = Identity.MakeUserId(Tokens);
  ASSERT_TRUE(Made.IsValid());
  // The first token is taken as the id's text, and it comes back unchanged.
  EXPECT_EQ(Text(Made->ToString()), u"12345");
}

TEST_F(IdentityServiceTest, TheTokenIsTheTicketInUpperCaseHexAndWaitsOnItsThread) {
  Sdk::SetLoggedOn(SdkSide::Client, true);
  PlatformIdentityService& Identity = Start();
  // The steady clock cannot be set back, so the measured wait is not disturbed by a change of the
  // system time.
  const auto Before = std::chrono::steady_clock::now();
  const String Token = Identity.GetAuthToken(0);
  const double Waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - Before).count();
  // The call blocks its caller for the delay; a tenth is allowed for timer differences.
  EXPECT_GE(Waited, AuthTokenDelaySeconds * 0.9);
  // Fatal, since the loop and the conversion below rely on the length: 16 bytes at two characters
  // each make 32.
  ASSERT_EQ(Token.GetLength(), 32) << "the stand-in's 16-byte ticket, two characters a byte";
  for (int32_t Index = 0; Index < Token.GetLength(); ++Index) {
    const char16_t C = Token.GetText()[Index];
    EXPECT_TRUE((C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'F')) << int(C);
  }
  // The text reads back as the ticket the stand-in issued to this user.
  uint8_t Bytes[HexTextByteRoom] = {};
  // The way back, 32 characters to 16 bytes, so that the SDK itself can judge the ticket.
  const int32_t Count = HexTextToBytes(Token.GetText(), Bytes);
  ASSERT_EQ(Count, 16);
  auto* User = GetSdkInterface<SdkUserInterface>(SdkContext1);
  ASSERT_NE(User, nullptr);
  // 0 is the SDK's answer for an accepted ticket; the bytes must therefore be unharmed and belong
  // to this user.
  EXPECT_EQ(User->BeginAuthSession(Bytes, Count, IdentityOwnId), 0);
  // A session begun has to be ended, or it would stay open for this user.
  User->EndAuthSession(IdentityOwnId);
}

TEST_F(IdentityServiceTest, WithoutTheSdkInterfacesEveryAnswerIsNeutral) {
  // No client side is up: neither SDK interface is found.
  Sdk::SetLoggedOn(SdkSide::Client, true);
  PlatformIdentityService Identity(nullptr);
  // The two pointers are the test's precondition: if either were found, the answers below would
  // prove nothing.
  ASSERT_EQ(Identity.LocalUserInterface, nullptr);
  ASSERT_EQ(Identity.UsersInterface, nullptr);
  EXPECT_FALSE(Identity.GetUniquePlayerId(0).IsValid());
  EXPECT_EQ(Identity.GetLoginStatus(0), 0);
  EXPECT_EQ(Identity.GetPlayerNickname(0).GetLength(), 0);
  EXPECT_EQ(Identity.GetPlayerNickname(PlatformUniqueIdObject(PlatformUniqueId(IdentityOwnId))).GetLength(), 0);
  EXPECT_EQ(Identity.GetAuthToken(0).GetLength(), 0);
  EXPECT_EQ(Identity.GetLocalUserIndex(PlatformUniqueIdObject(PlatformUniqueId(IdentityOwnId))), -1);
  // Even a valid slot cannot log in, because there is no interface to ask.
  EXPECT_FALSE(Identity.Login(1));
}

TEST_F(IdentityServiceTest, LoginReportsItsIndexOrAFailureForSlotZero) {
  struct Seen {
    // -9 is no index used here, so a receiver that did not run cannot pass for one that did.
    int32_t Index = -9;
    bool Succeeded = false;
    bool HasId = false;
    std::u16string Error;
    int32_t Count = 0;
  };
  struct Case {
    const char* Name;
    bool LoggedOn;
    int32_t Index;
    int32_t ReportedTo;  // the slot whose receivers hear it, -1: none
    bool Succeeded;
  };
  // A success is reported to the index asked for, a failure to slot 0 whatever the index. The last
  // row is the odd one: Login returns true for slot 9, but the report has no slot to go to.
  const Case Cases[] = {
      {"logged on, slot 2", true, 2, 2, true},
      {"logged out, slot 2: the failure goes to slot 0", false, 2, 0, false},
      {"logged out, slot 9", false, 9, 0, false},
      {"logged on, slot 9: no slot hears it", true, 9, -1, true},
  };
  PlatformIdentityService& Identity = Start();
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    Sdk::SetLoggedOn(SdkSide::Client, Each.LoggedOn);
    // Fresh for each row, so a count above 1 means a double report and not one left from an
    // earlier row.
    Seen Heard[LocalUserSlotCount];
    uint64_t Handles[LocalUserSlotCount];
    // A receiver on each slot, as the test must also show who does not hear the report.
    for (int32_t Slot = 0; Slot < LocalUserSlotCount; ++Slot) {
      using Receiver = decltype(Identity.LoginComplete)::FunctionType;
      Handles[Slot] = Identity.LoginComplete.AddEventDelegate(
          Slot, Receiver::CreateLambda(
                    [&Heard, Slot](int32_t Index, bool Succeeded, const OnlineUserIdRef& Id, const String& Error) {
                      // The old count is read while the braced list is built, before the
                      // assignment replaces the record.
                      Heard[Slot] = {Index, Succeeded, Id.IsValid(), Text(Error), Heard[Slot].Count + 1};
                    }));
    }
    // The return value follows the login alone and does not tell whether a receiver heard it.
    EXPECT_EQ(Identity.Login(Each.Index), Each.Succeeded);
    for (int32_t Slot = 0; Slot < LocalUserSlotCount; ++Slot) {
      SCOPED_TRACE(Slot);
      if (Slot != Each.ReportedTo) {
        EXPECT_EQ(Heard[Slot].Count, 0);
      } else {
        EXPECT_EQ(Heard[Slot].Count, 1);
        // The reported index is the slot told, not the one asked for: a failed login for slot 2
        // arrives at slot 0 with index 0.
        EXPECT_EQ(Heard[Slot].Index, Slot);
        EXPECT_EQ(Heard[Slot].Succeeded, Each.Succeeded);
        // A failure comes without an id.
        EXPECT_EQ(Heard[Slot].HasId, Each.Succeeded);
        EXPECT_EQ(Heard[Slot].Error, Each.Succeeded ? u"" : std::u16string(LoginFailedText));
      }
      // The receivers refer to Heard, which ends with this round of the loop, so they must be gone
      // before the next login.
      Identity.LoginComplete.ClearEventDelegateByHandle(Slot, Handles[Slot]);
    }
  }
  // Pins the text's length, so an accidental change of the wording shows up here.
  EXPECT_EQ(std::u16string(LoginFailedText).size(), 49u);
}

// Unlike Login, a failure here goes to the slot that was asked for and not to slot 0.
TEST_F(IdentityServiceTest, LogInLocalUserReportsForItsOwnSlot) {
  struct Case {
    const char* Name;
    bool LoggedOn;
    int32_t Index;
    bool Succeeded;
    const char16_t* Error;  // null: no slot hears it
  };
  const Case Cases[] = {
      {"logged on, slot 1", true, 1, true, u""},
      {"logged off, slot 1", false, 1, false, u"The platform user is logged off"},
      {"slot 4: its text has no slot to reach", true, 4, false, nullptr},
  };
  PlatformIdentityService& Identity = Start();
  // Counts the status changes by slot over the whole test, which is why its receivers are added
  // once, outside the loop over the rows.
  int32_t Marked[LocalUserSlotCount] = {};
  for (int32_t Slot = 0; Slot < LocalUserSlotCount; ++Slot)
    Identity.LoginStatusChanged.AddEventDelegate(
        Slot, decltype(Identity.LoginStatusChanged)::FunctionType::CreateLambda([&Marked, Slot] { ++Marked[Slot]; }));
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    Sdk::SetLoggedOn(SdkSide::Client, Each.LoggedOn);
    // A mark that no report contains. A success reports an empty text, so an empty start value
    // could not tell it from silence.
    std::u16string Heard = u"(none)";
    int32_t HeardSlot = -1;
    uint64_t Handles[LocalUserSlotCount];
    using Receiver = decltype(Identity.LoginComplete)::FunctionType;
    for (int32_t Slot = 0; Slot < LocalUserSlotCount; ++Slot)
      Handles[Slot] = Identity.LoginComplete.AddEventDelegate(
          Slot, Receiver::CreateLambda([&](int32_t Index, bool, const OnlineUserIdRef&, const String& Error) {
            // Keeps the index carried by the report, not the receiver's own slot, so a report
            // naming the wrong user is caught.
            HeardSlot = Index;
            Heard = Text(Error);
          }));
    EXPECT_EQ(Identity.LogInLocalUser(Each.Index), Each.Succeeded);
    EXPECT_EQ(HeardSlot, Each.Error ? Each.Index : -1);
    EXPECT_EQ(Heard, Each.Error ? std::u16string(Each.Error) : u"(none)");
    // These receivers refer to Heard and HeardSlot of this round, so they are taken off before the
    // two end.
    for (int32_t Slot = 0; Slot < LocalUserSlotCount; ++Slot)
      Identity.LoginComplete.ClearEventDelegateByHandle(Slot, Handles[Slot]);
  }
  EXPECT_EQ(std::u16string(LogInLoggedOffText).size(), 31u);
  // Only the login that succeeded marked its slot's user.
  EXPECT_EQ(Marked[1], 1);
  // A failed login, logged off or with slot 4, must leave the status receivers alone.
  EXPECT_EQ(Marked[0] + Marked[2] + Marked[3], 0);
}

// The account interface's request and check, as the online actions use
// them through getter 16: each completes once for its slot, on success and
// on failure, and a completion removed while it runs does not run again. A
// slot outside 0..3 has no user, yet its caller waits for the completion:
// it completes at once with failure, and only for its own index.
TEST_F(IdentityServiceTest, LocalUserRequestsAndChecksCompleteForTheirSlot) {
  // Records the completions it gets. With RemoveWhenDone set it also takes itself off the list
  // from inside its own run, the case in which a careless walk over the list would break.
  struct Listener {
    void Done(int32_t Index, bool Ok) {
      Heard.push_back({Index, Ok});
      // Handle must be filled in by then. It is, as the request that leads here is made after the
      // Add call has returned it.
      if (Account && RemoveWhenDone) Account->RemoveLocalUserRequestCompletion(Index, Handle);
    }
    OnlineIdentityCommands* Account = nullptr;
    bool RemoveWhenDone = false;
    uint64_t Handle = 0;
    // Index and result of each run in order, so one comparison checks the count and both values.
    std::vector<std::pair<int32_t, bool>> Heard;
  };
  struct Case {
    const char* Name;
    bool LoggedOn;
    int32_t Index;
    bool Succeeded;
  };
  // Slot 4 and slot -1 are refused although the user is logged on. Here a negative index is not
  // taken for slot 0, as the plain queries take it.
  const Case Cases[] = {
      {"logged on, slot 2", true, 2, true},
      {"logged off, slot 0", false, 0, false},
      {"slot 4", true, 4, false},
      {"slot -1", true, -1, false},
  };
  Start();
  // Reaches the interface as its users do, by number, and checks with the cast that the object
  // there really offers these commands.
  auto* Account = dynamic_cast<OnlineIdentityCommands*>(Service->GetInterfaceByNumber(16).Get());
  ASSERT_NE(Account, nullptr);
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    Sdk::SetLoggedOn(SdkSide::Client, Each.LoggedOn);
    // The expected record: a single run with the row's own index and result.
    const std::vector<std::pair<int32_t, bool>> Once{{Each.Index, Each.Succeeded}};
    // Kept for another index outside 0..3: none of these requests runs it.
    Listener Bystander;
    // No Account is set on it, so it does not remove itself and stays until it is taken off below.
    Bystander.Handle = Account->AddLocalUserRequestCompletion(
        9, OnlineIndexCompletion::CreateObject(&Bystander, &Listener::Done));

    Listener Request;
    Request.Account = Account;
    Request.RemoveWhenDone = true;
    // Bound to a bare pointer to the local Request, so the completion has to be off the list
    // before this round ends; here it removes itself.
    Request.Handle = Account->AddLocalUserRequestCompletion(
        Each.Index, OnlineIndexCompletion::CreateObject(&Request, &Listener::Done));
    EXPECT_NE(Request.Handle, 0u);
    EXPECT_TRUE(Account->HasLocalUserRequestFor(Each.Index, &Request));
    EXPECT_EQ(Account->RequestLocalUser(Each.Index, OnlineLocalUserRequest()), Each.Succeeded);
    // Already filled when the call returns: the completion runs inside RequestLocalUser and needs
    // no tick.
    EXPECT_EQ(Request.Heard, Once);
    EXPECT_FALSE(Account->HasLocalUserRequestFor(Each.Index, &Request)) << "removed by its own completion";
    // A second request with the completion gone; what was heard must stay as it was.
    Account->RequestLocalUser(Each.Index, OnlineLocalUserRequest());
    EXPECT_EQ(Request.Heard, Once);

    Listener Check;
    Check.Handle = Account->AddLocalUserCheckCompletion(Each.Index,
                                                        OnlineIndexCompletion::CreateObject(&Check, &Listener::Done));
    // Checks have a list apart from the requests, with their own add, remove and lookup calls.
    EXPECT_TRUE(Account->HasLocalUserCheckFor(Each.Index, &Check));
    EXPECT_EQ(Account->CheckLocalUser(Each.Index), Each.Succeeded);
    EXPECT_EQ(Check.Heard, Once);
    // This listener does not remove itself, so it is taken off by hand before the local object
    // ends.
    Account->RemoveLocalUserCheckCompletion(Each.Index, Check.Handle);
    EXPECT_FALSE(Account->HasLocalUserCheckFor(Each.Index, &Check));

    // The rows with 4 and -1 matter here: if indices outside 0..3 shared one list, these requests
    // would have run the completion kept for 9.
    EXPECT_TRUE(Bystander.Heard.empty());
    EXPECT_TRUE(Account->HasLocalUserRequestFor(9, &Bystander));
    Account->RemoveLocalUserRequestCompletion(9, Bystander.Handle);
    EXPECT_FALSE(Account->HasLocalUserRequestFor(9, &Bystander));
    // Asks for the bystander's own index, so silence now can only come from its removal.
    Account->RequestLocalUser(9, OnlineLocalUserRequest());
    EXPECT_TRUE(Bystander.Heard.empty()) << "removed before its request";
  }
}

// ---- The platform module's hook-up

class PlatformModuleTest : public ::testing::Test {
 protected:
  // Loads no module, since each test chooses which ones are there and in which order.
  void SetUp() override {
    Sdk::Reset();
    Sdk::SetAllInterfacesPresent();
    Sdk::SetOwnId(IdentityOwnId);
    Sdk::SetLoggedOn(SdkSide::Client, true);
  }
  void TearDown() override {
    // A test may have unloaded some of these already. The order is the reverse of their
    // dependence: the platform module uses both of the others.
    GetModuleRegistry().Unload(PlatformModuleName);
    GetModuleRegistry().Unload(OnlineBaseModuleName);
    GetModuleRegistry().Unload(PlatformSdkModuleName);
    // Restored here as well, so a test that made library loads fail cannot spoil the next one.
    SetDynamicLibraryLoadsFail(false);
    // The helper is not deleted with the modules; it goes by hand, and the cleared pointer lets
    // the next test start without one.
    delete PlatformHelperInstance;
    PlatformHelperInstance = nullptr;
    Sdk::Reset();
  }
  ScopedConfigurationObject Config;
};

TEST_F(PlatformModuleTest, ByNameTheServiceIsFoundWithItsIdentityAndGoesWithTheModule) {
  // Must come first: the platform module's start registers its factory here and fails without it.
  ASSERT_NE(GetModuleRegistry().Load(OnlineBaseModuleName), nullptr);
  auto* Module = static_cast<PlatformModule*>(GetModuleRegistry().Load(PlatformModuleName));
  ASSERT_NE(Module, nullptr);
  ASSERT_NE(Module->ServiceFactory, nullptr);
  EXPECT_TRUE(GetModuleRegistry().IsLoaded(PlatformSdkModuleName)) << "the start loads the wrapper";

  OnlineServiceBase* Found = GetOnlineService(InternedName(PlatformServiceName));
  ASSERT_NE(Found, nullptr);
  // The lookup by name and the global must lead to the same service, or callers would work with
  // two.
  EXPECT_EQ(Found, PlatformServiceInstance.Get());
  auto Identity = PlatformServiceInstance->GetInterfaceByNumber(16).StaticCast<OnlineIdentityCommands>();
  ASSERT_TRUE(Identity.IsValid());
  const OnlineUserIdRef Own = Identity->GetLocalUserId(0);
  ASSERT_TRUE(Own.IsValid());
  // The id is sent through its text and back, so the text form must hold the whole number.
  EXPECT_EQ(CreateUniqueIdFromText(Own->ToString())->GetId().GetValue(), IdentityOwnId);
  EXPECT_EQ(Identity->GetLoginStatus(0), OnlineIdentityCommands::SignedIn);

  // The module's end unregisters and destroys the factory, which shuts the
  // service down.
  EXPECT_TRUE(GetModuleRegistry().Unload(PlatformModuleName));
  EXPECT_FALSE(PlatformServiceInstance.IsValid());
  EXPECT_FALSE(Sdk::IsSideUp(SdkSide::Client));
  // The services module is loaded afresh and asked again; a factory still registered would make it
  // find or build a service.
  GetModuleRegistry().Unload(OnlineBaseModuleName);
  ASSERT_NE(GetModuleRegistry().Load(OnlineBaseModuleName), nullptr);
  EXPECT_EQ(GetOnlineService(InternedName(PlatformServiceName)), nullptr) << "no factory is left behind";
}

TEST_F(PlatformModuleTest, StartRefusals) {
  // Without the SDK's library no factory is made.
  SetDynamicLibraryLoadsFail(true);
  {
    // Started by hand on the stack and not through the registry, so the test can read the refused
    // module's state.
    PlatformModule Module;
    EXPECT_FALSE(Module.Start());
    EXPECT_EQ(Module.ServiceFactory, nullptr);
  }
  // Clears the wrapper left by the failed start, so the next start loads it again with library
  // loads working.
  GetModuleRegistry().Unload(PlatformSdkModuleName);
  SetDynamicLibraryLoadsFail(false);
  // Without the online services module the factory waits for the shutdown.
  {
    PlatformModule Module;
    EXPECT_FALSE(Module.Start());
    // This start fails later than the first one: the factory has been made already, so it has to
    // be freed by Shutdown.
    EXPECT_NE(Module.ServiceFactory, nullptr);
    Module.Shutdown();
    EXPECT_EQ(Module.ServiceFactory, nullptr);
  }
}

}  // namespace

namespace {

// The whole road: the module by name, the service through the services
// module with every interface but voice, a login, then friends, presence,
// a leaderboard read and write, achievements and user files answered by
// the stand-in through the frame loop, the local-user agent, and the
// shutdown and unloads in order.
TEST_F(PlatformModuleTest, PlatformUserServicesEndToEndModuleByNameToShutdown) {
  constexpr uint64_t FriendId = 0x0110000100000501ull;
  Sdk::AddFriend(FriendId, 3, 1, "Pat");
  // Two entries, so the read below can check the order: 45 must be listed before 30.
  Sdk::AddLeaderboard("Laps", 2, 1, {{IdentityOwnId, 30}, {FriendId, 45}});
  Sdk::SetAchievement("first", false, 0, {{"name", "First!"}});
  Sdk::SetUserFile(IdentityOwnId, "save.sav", {1, 2, 3});
  Config->SetString(PlatformModuleName, u"Achievement_0", u"first", DefaultConfigFileName);
  ASSERT_NE(GetModuleRegistry().Load(OnlineBaseModuleName), nullptr);
  ASSERT_NE(GetModuleRegistry().Load(PlatformModuleName), nullptr);
  ASSERT_NE(GetOnlineService(InternedName(PlatformServiceName)), nullptr);
  OnlinePlatformService& Service = *PlatformServiceInstance;
  // The streamed slot tells which interface was missing if a row fails.
  for (auto Slot : {OnlinePlatformService::SessionService, OnlinePlatformService::IdentityService,
                    OnlinePlatformService::FriendsService, OnlinePlatformService::Service4,
                    OnlinePlatformService::Service5, OnlinePlatformService::LeaderboardService,
                    OnlinePlatformService::Service9, OnlinePlatformService::Service10,
                    OnlinePlatformService::Service11, OnlinePlatformService::Service14})
    EXPECT_TRUE(Service.GetInterface(Slot).IsValid()) << Slot;
  EXPECT_FALSE(Service.GetInterface(OnlinePlatformService::Service13).IsValid()) << "voice is set from outside";

  auto* Identity = static_cast<PlatformIdentityService*>(Service.GetIdentityService().Get());
  EXPECT_TRUE(Identity->Login(0));

  auto* Friends = static_cast<PlatformFriendsService*>(Service.GetFriendsService().Get());
  // Adds 1 for a success and 100 for a failure, so a final 1 means exactly one good answer: a
  // failure gives 100, a double success 2. The presence and achievement counters work the same
  // way.
  int32_t Reports = 0;
  ASSERT_TRUE(Friends->ReadFriendsList(
      0, String(), FriendsListCompletion::CreateLambda([&](int32_t, bool Ok, const String&, const String&) {
        Reports += Ok ? 1 : 100;
      })));
  auto* Presence = static_cast<PlatformPresenceInterface*>(Service.GetService10().Get());
  int32_t PresenceAnswers = 0;
  ASSERT_TRUE(Presence->QueryPresence(PlatformUniqueId(FriendId), PresenceCompletion::CreateLambda(
                                                                      [&](const PlatformUniqueId&, bool Ok) {
                                                                        PresenceAnswers += Ok ? 1 : 100;
                                                                      })));
  // Checked before the first tick, so the answer came within the call.
  EXPECT_EQ(PresenceAnswers, 1) << "a friend is answered at once";

  auto* Boards = static_cast<PlatformLeaderboardService*>(Service.GetLeaderboardService().Get());
  std::vector<bool> Reads;
  Boards->ReadComplete.GetDelegate().Add(
      ServiceEvent<bool>::FunctionType::CreateLambda([&](bool Ok) { Reads.push_back(Ok); }));
  LeaderboardReadRef Read = MakeShared<LeaderboardRead>();
  Read->Name = InternedName(u"Laps");
  // Ranks 1 to 5 are asked for while the board has two entries, so the read must cope with a range
  // longer than the board.
  ASSERT_TRUE(Boards->ReadLeaderboardRange(1, 5, Read));

  auto* Achievements = static_cast<PlatformAchievementsInterface*>(Service.GetService9().Get());
  int32_t AchievementAnswers = 0;
  // Kept in a variable because the query and the later write both use it; their two successes
  // bring the counter to 2.
  const AchievementCompletion CountAnswers =
      AchievementCompletion::CreateLambda([&](const PlatformUniqueId&, bool Ok) { AchievementAnswers += Ok ? 1 : 100; });
  ASSERT_TRUE(Achievements->QueryAchievements(PlatformUniqueId(IdentityOwnId), CountAnswers));

  auto* Files = static_cast<PlatformUserFileService*>(Service.GetService5().Get());
  std::vector<bool> FileEnds;
  // The listing and the reading both append to FileEnds, so its length tells how far the file
  // steps have come.
  Files->EnumerateComplete.GetDelegate().Add(ServiceEvent<bool, const PlatformUniqueId&>::FunctionType::CreateLambda(
      [&](bool Ok, const PlatformUniqueId&) { FileEnds.push_back(Ok); }));
  Files->ReadComplete.GetDelegate().Add(
      ServiceEvent<bool, const PlatformUniqueId&, const String&>::FunctionType::CreateLambda(
          [&](bool Ok, const PlatformUniqueId&, const String&) { FileEnds.push_back(Ok); }));
  ASSERT_TRUE(Files->RequestUserFileList(PlatformUniqueId(IdentityOwnId)));

  // The requests run side by side and may end in any order, so the wait is for all four together
  // before the results are checked.
  ASSERT_TRUE(TickServiceUntil(Service, [&] {
    return Reports != 0 && Reads.size() == 1 && AchievementAnswers != 0 && FileEnds.size() == 1;
  }));
  EXPECT_EQ(Reports, 1);
  DynArray<FriendRecordRef> List;
  ASSERT_TRUE(Friends->GetFriendsList(0, String(), List));
  ASSERT_EQ(List.GetCount(), 1);
  EXPECT_EQ(Text(List[0]->GetDisplayName()), u"Pat");
  EXPECT_EQ(Reads, std::vector<bool>{true});
  ASSERT_EQ(Read->Rows.GetCount(), 2);
  // Pat's 45 beats the own user's 30, which puts the friend at rank 1.
  EXPECT_EQ(Read->Rows[0].Rank, 1);
  EXPECT_EQ(Text(Read->Rows[0].NickName), u"Pat");
  EXPECT_EQ(AchievementAnswers, 1);
  ASSERT_NE(Achievements->FindProgressList(PlatformUniqueId(IdentityOwnId)), nullptr);

  // The listed file is read; the achievement written; a score uploaded.
  ASSERT_TRUE(Files->RequestUserFileRead(PlatformUniqueId(IdentityOwnId), String(u"save.sav")));
  AchievementWriteRef Write = MakeShared<AchievementWrite>();
  Write->Achievements.Add(String(u"first"), VariantValue());
  Achievements->WriteAchievements(PlatformUniqueId(IdentityOwnId), Write, CountAnswers);
  LeaderboardWriteRef Score = MakeShared<LeaderboardWrite>();
  Score->Boards.Add(InternedName(u"Laps"));
  Score->Columns.SetInt32(InternedName(u"Best"), 50);
  // Says which column holds the score for the board; its name must match the column filled above.
  Score->RatingColumn = InternedName(u"Best");
  std::vector<bool> Uploads;
  Boards->UploadComplete.GetDelegate().Add(ServiceEvent<const InternedName&, bool>::FunctionType::CreateLambda(
      [&](const InternedName&, bool Ok) { Uploads.push_back(Ok); }));
  ASSERT_TRUE(Boards->WriteLeaderboards(InternedName(), PlatformUniqueId(IdentityOwnId), Score));
  // The counter must be exactly 2: a failed write would make it 101, and the wait would end
  // without success.
  ASSERT_TRUE(TickServiceUntil(Service, [&] { return FileEnds.size() == 2 && AchievementAnswers == 2 && Uploads.size() == 1; }));
  EXPECT_EQ(FileEnds, (std::vector<bool>{true, true}));
  DynArray<uint8_t> Bytes;
  EXPECT_TRUE(Files->GetUserFileContents(PlatformUniqueId(IdentityOwnId), String(u"save.sav"), Bytes));
  EXPECT_EQ(Bytes.GetCount(), 3);
  EXPECT_TRUE(Sdk::IsAchieved("first"));
  EXPECT_EQ(Uploads, std::vector<bool>{true});

  // The local-user agent finds the ticket service through the same road.
  SharedRef<PlatformLocalUserAgent, RefMode::Plain> Agent;
  ASSERT_TRUE(CreatePlatformLocalUserAgent(nullptr, Agent).IsValid());
  EXPECT_EQ(Agent->LocalUserId.GetValue(), IdentityOwnId);
  EXPECT_EQ(Agent->TicketServiceRef.Get(), Service.GetService11().Get());
  EXPECT_FALSE(Agent->TicketsUsable) << "the ticket checks are off";
  // The agent holds a reference to the ticket service, so it is released before the module that
  // owns the service goes.
  Agent.Reset();

  // The platform module goes first, while the services module it registered with is still loaded.
  EXPECT_TRUE(GetModuleRegistry().Unload(PlatformModuleName));
  EXPECT_FALSE(PlatformServiceInstance.IsValid());
  EXPECT_TRUE(GetModuleRegistry().Unload(OnlineBaseModuleName));
  EXPECT_FALSE(Sdk::IsSideUp(SdkSide::Client));
  // Without the service the agent still knows the SDK's user, and no
  // tickets.
  ASSERT_TRUE(CreatePlatformLocalUserAgent(nullptr, Agent).IsValid());
  // The agent is made all the same, so callers have to check this reference before using it.
  EXPECT_FALSE(Agent->TicketServiceRef.IsValid());
  EXPECT_FALSE(Agent->TicketsUsable);
}

}  // namespace
