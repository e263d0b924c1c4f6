// The online platform's token path for the links: the token's form, the
// fetch and the check through the SDK's tickets, the proof given back, the
// handlers installed while the service runs, and a link host on loopback
// that binds only the id a peer's ticket proves.
#include "online/platform/link_tokens.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "host/text/text.h"
#include "host/world/engine_object.h"
#include "host/world/players.h"
#include "host/world/world.h"
#include "online/actions/link_placeables.h"
#include "online/platform/identity_service.h"
#include "online/platform/tests/started_service_fixture.h"
#include "online/sdk/online_sdk_controller.h"

namespace {

namespace Sdk = OnlineSdkController;

constexpr uint64_t TokenUserId = 0x0110000100000042ull;
constexpr uint64_t TokenOtherUserId = 0x0110000100000043ull;

TEST(PlatformLinkTokenForm, TheIdThenTheTicket) {
  const PlatformUniqueId Own(TokenUserId);
  const String Token = PlatformLinkTokens::FormatToken(Own, String(u"0A0B"));
  PlatformUniqueId User;
  String Ticket;
  ASSERT_TRUE(PlatformLinkTokens::ReadToken(Token, User, Ticket));
  EXPECT_EQ(User, Own);
  EXPECT_TRUE(Ticket == String(u"0A0B"));
  struct Case {
    const char* Name;
    const char16_t* Text;
  };
  const Case Refused[] = {{"no colon", u"0A0B"},        {"no id", u":0A0B"},       {"no ticket", u"76561202255233090:"},
                          {"a signed id", u"-5:0A0B"},  {"an invalid id", u"0:0A0B"}, {"letters in the id", u"7x:0A"}};
  for (const Case& Each : Refused) EXPECT_FALSE(PlatformLinkTokens::ReadToken(String(Each.Text), User, Ticket)) << Each.Name;
}

class PlatformLinkTokensTest : public StartedPlatformServiceTest {
 protected:
  PlatformLinkTokensTest() : StartedPlatformServiceTest(TokenUserId) {}
  void SetUp() override {
    StartedPlatformServiceTest::SetUp();
    Tokens = Service.LinkTokens;
    ASSERT_NE(Tokens, nullptr);
  }
  // Runs the handler; the result it completed with.
  LinkTokenResult Run(const String& Token) {
    LinkTokenResult Got;
    Got.Status = 0xFF;
    Tokens->Start(Token, LinkTokenCompletion::CreateLambda([&Got](const LinkTokenResult& Result) { Got = Result; }));
    return Got;
  }
  std::shared_ptr<PlatformLinkTokens> Tokens;
};

TEST_F(PlatformLinkTokensTest, TheServiceInstallsBothHandlersWhileItRuns) {
  EXPECT_EQ(HostLinkTokenHandler(), Tokens);
  EXPECT_EQ(ClientLinkTokenHandler(), Tokens);
  EXPECT_TRUE(Tokens->IsReady());
  Service.Shutdown();
  EXPECT_EQ(HostLinkTokenHandler(), nullptr);
  EXPECT_EQ(ClientLinkTokenHandler(), nullptr);
  EXPECT_FALSE(Tokens->IsReady()) << "a handler someone still holds answers as not ready";
  EXPECT_EQ(Run(String()).Status, 4);
}

// A fetched token proves its user's id, once a connection: another id, a
// bad text or the same token after its proof went back prove nothing.
TEST_F(PlatformLinkTokensTest, ATicketProvesTheIdItWasIssuedToOnce) {
  const LinkTokenResult Fetched = Run(String());
  ASSERT_EQ(Fetched.Status, 1);
  PlatformUniqueId User;
  String Ticket;
  ASSERT_TRUE(PlatformLinkTokens::ReadToken(Fetched.Token, User, Ticket));
  EXPECT_EQ(User, PlatformUniqueId(TokenUserId));

  const LinkTokenResult Checked = Run(Fetched.Token);
  ASSERT_EQ(Checked.Status, 1);
  ASSERT_TRUE(Checked.ProvedId.IsValid());
  EXPECT_TRUE(UniqueIdRefEquals(Checked.ProvedId, OnlineUniqueIdRef(MakeShared<const PlatformUniqueIdObject>(User))));
  EXPECT_EQ(Sdk::GetOpenAuthSessionCount(), 1);

  EXPECT_EQ(Run(PlatformLinkTokens::FormatToken(PlatformUniqueId(TokenOtherUserId), Ticket)).Status, 5) << "another user's id";
  EXPECT_EQ(Run(String(u"not a token")).Status, 5);
  EXPECT_EQ(Run(PlatformLinkTokens::FormatToken(User, String(u"0A0B"))).Status, 5) << "a ticket never issued";

  Tokens->Release(Checked.ProvedId);
  EXPECT_EQ(Sdk::GetOpenAuthSessionCount(), 0);
  EXPECT_EQ(Run(Fetched.Token).Status, 5) << "a spent ticket proves nothing again";
}

// A link host on loopback with the platform's token path: a client link
// fetches and sends its token, and its connection is bound to the id the
// ticket proved; a second peer sending a copy of that token while the first
// is connected, and again after it left, proves nothing.
TEST_F(PlatformLinkTokensTest, ALinkHostBindsTheIdATicketProved) {
  EngineObject* Engine = ConstructObject<EngineObject>(GetDefaultObjectOwner());
  EngineObject* Previous = GetEngineObject();
  SetEngineObject(Engine);
  InstallLinkTransportFactory(*Engine);
  World* HostWorld = World::Create(GetDefaultObjectOwner(), WorldTypeGame, false);
  World* ClientWorld = World::Create(GetDefaultObjectOwner(), WorldTypeGame, false);
  auto* Player = ConstructObject<PlayerObject>(ClientWorld);
  auto* State = ConstructObject<PlayerStateObject>(ClientWorld);
  State->SetUniqueId(OnlineUniqueIdRef(MakeShared<const PlatformUniqueIdObject>(PlatformUniqueId(TokenUserId))));
  Player->SetPlayerState(State);
  ClientWorld->AddViewer(Player);

  auto* Host = CastObject<OnlineLinkHostPlaceable>(HostWorld->SpawnEntity(OnlineLinkHostPlaceable::StaticClass()));
  auto* Handler = CastObject<OnlineLinkPlaceableVariantF>(HostWorld->SpawnEntity(OnlineLinkPlaceableVariantF::StaticClass()));
  ASSERT_TRUE(Host && Handler);
  Host->RegisterHandler(*Handler);
  ASSERT_TRUE(Host->StartListening());
  ASSERT_TRUE(Host->LinkDriver->UsesPlainSockets());
  String Address;
  FormatString(Address, u"127.0.0.1:%d", Host->ListenPort);
  const auto Frames = [&](auto Done) {
    for (int32_t Count = 0; Count < 2000 && !Done(); ++Count) {
      ClientWorld->Tick(0.01f);
      HostWorld->Tick(0.01f);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return Done();
  };
  const auto Connect = [&](const char16_t* TransportName, const String& Token) {
    auto* Client =
        CastObject<OnlineLinkPlaceableVariantE>(ClientWorld->SpawnEntity(OnlineLinkPlaceableVariantE::StaticClass()));
    Client->TransportName = InternedName(TransportName);
    Client->Token = Token;
    EXPECT_TRUE(Client->ConnectToHost(MakeLinkAddress(Address)));
    return Client;
  };

  auto* Client = Connect(u"PlatformLinkClient", String());
  ASSERT_TRUE(Frames([&] { return Host->LinkObjects.GetCount() == 1; }));
  auto* Accepted = CastObject<OnlineLinkPlaceableDerived>(Host->LinkObjects[0].Get());
  ASSERT_NE(Accepted, nullptr);
  const OnlineUniqueIdRef Own(MakeShared<const PlatformUniqueIdObject>(PlatformUniqueId(TokenUserId)));
  EXPECT_TRUE(UniqueIdRefEquals(Host->GetBoundId(*Accepted->GetConnection()), Own));
  PlatformUniqueId Sent;
  String Ticket;
  ASSERT_TRUE(PlatformLinkTokens::ReadToken(Client->Token, Sent, Ticket)) << "the fetched token, sent in the Greeting";
  EXPECT_EQ(Sent, PlatformUniqueId(TokenUserId));

  // A copy of the token while its owner is connected.
  const WeakObjectReference FirstCopy(Connect(u"PlatformLinkCopy", Client->Token));
  EXPECT_TRUE(Frames([&] { return !FirstCopy.Get() || static_cast<OnlineLinkPlaceableDerived*>(FirstCopy.Get())->IsBeingDestroyed(); }))
      << "refused: another connection holds the id";
  EXPECT_EQ(Host->LinkObjects.GetCount(), 1);

  // The owner leaves: its proof goes back, and its ticket is spent.
  const String Copied = Client->Token;
  Host->CloseConnection(*Accepted->GetConnection());
  EXPECT_EQ(Sdk::GetOpenAuthSessionCount(), 0);
  const WeakObjectReference SecondCopy(Connect(u"PlatformLinkLateCopy", Copied));
  EXPECT_TRUE(Frames([&] { return !SecondCopy.Get() || static_cast<OnlineLinkPlaceableDerived*>(SecondCopy.Get())->IsBeingDestroyed(); }))
      << "refused: the ticket is spent";
  EXPECT_TRUE(Host->LinkObjects.IsEmpty());

  Host->TearDown();
  HostWorld->Destroy();
  ClientWorld->Destroy();
  Engine->FinishExit();
  SetEngineObject(Previous);
}

}  // namespace
