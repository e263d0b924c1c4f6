// The platform service's voice interface: made by the creation table, set
// up (started) by its first request through the voice getter and only
// then, dropped when voice is not enabled, ticked once started, stopped by
// the shutdown.
#include "online/platform/platform_voice.h"

#include <gtest/gtest.h>

#include "host/startup/modules.h"
#include "host/testing/config_testing.h"
#include "online/base/online_config.h"
#include "online/base/online_interfaces.h"
#include "online/platform/platform_helper.h"
#include "online/platform/session_service.h"
#include "online/platform/session_tasks.h"
#include "online/platform/sdk_wrapper_module.h"
#include "online/platform/tests/started_service_fixture.h"
#include "online/sdk/online_sdk_controller.h"

namespace {

namespace VoiceSdk = OnlineSdkController;

class PlatformVoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VoiceSdk::Reset();
    VoiceSdk::SetAllInterfacesPresent();
    VoiceSdk::SetOwnId(0x0110000100000009ull);
    ASSERT_NE(GetModuleRegistry().Load(PlatformSdkModuleName), nullptr);
  }
  void TearDown() override { ReleasePlatformServiceAndStandIn(Service); }
  void Start(bool VoiceEnabled) {
    if (VoiceEnabled) Config->SetString(OnlineBaseModuleName, OnlineVoice::EnabledKey, u"true", nullptr);
    Service = new OnlinePlatformService(InternedName(PlatformServiceName), InternedName(u"Voice"));
    ASSERT_TRUE(Service->Initialize());
  }

  ScopedConfigurationObject Config;
  OnlinePlatformService* Service = nullptr;
};

TEST_F(PlatformVoiceTest, TheVoiceGetterStartsTheVoiceInterfaceOnce) {
  Start(true);
  ASSERT_TRUE(Service->GetInterface(OnlinePlatformService::Service7).IsValid()) << "made by its creation row";
  EXPECT_FALSE(Service->Service7Started) << "not started before it is asked for";

  const SharedRef<OnlineVoiceInterface> First = GetVoiceInterface(*Service);
  ASSERT_TRUE(First.IsValid());
  auto* Voice = dynamic_cast<PlatformVoiceInterface*>(First.Get());
  ASSERT_NE(Voice, nullptr) << "the reference points at the voice interface part";
  EXPECT_TRUE(Service->Service7Started);
  ASSERT_TRUE(Voice->Engine.IsValid()) << "the start set voice up";
  EXPECT_EQ(Voice->MaxLocalTalkers, OnlineVoice::DefaultMaxLocalTalkers);
  EXPECT_EQ(Voice->Owner, Service);
  VoiceEngine* Engine = Voice->Engine.Get();

  const SharedRef<OnlineVoiceInterface> Second = GetVoiceInterface(*Service);
  EXPECT_EQ(Second.Get(), First.Get());
  EXPECT_EQ(Voice->Engine.Get(), Engine) << "no second start";

  // Started, it is ticked with the service's frames while there is a
  // session (its engine refreshes the capture state).
  auto* Sessions = dynamic_cast<PlatformSessionService*>(Service->GetSessionService().Get());
  ASSERT_NE(Sessions, nullptr);
  Sessions->NamedSessions.Add(NamedSession(InternedName(u"GameSession"), OnlineSettingsEntry()));
  Voice->Engine->GetCapture()->SetDeviceFails(true);
  Service->Tick(0.016f);
  EXPECT_EQ(Voice->Engine->GetCaptureState(), int32_t(VoiceCaptureState::Error));

  Service->Shutdown();
  EXPECT_FALSE(Voice->Engine.IsValid()) << "the shutdown stopped it";
}

TEST_F(PlatformVoiceTest, WithoutTheEnableValueTheVoiceInterfaceIsDroppedAtItsFirstRequest) {
  Start(false);
  EXPECT_FALSE(GetVoiceInterface(*Service).IsValid());
  EXPECT_FALSE(GetVoiceInterface(*Service).IsValid());
  EXPECT_FALSE(Service->GetInterface(OnlinePlatformService::Service7).IsValid());
}

// A session's players become talkers of the voice interface: the own user
// a local talker, the others remote ones (each once); a remote player who
// leaves the session is let go, and the last session's destruction lets
// every talker go. A process without local users registers none.
TEST_F(PlatformVoiceTest, ASessionsPlayersAreTalkersUntilTheyLeaveOrTheLastSessionGoes) {
  Start(true);
  const SharedRef<OnlineVoiceInterface> Held = GetVoiceInterface(*Service);
  auto* Voice = dynamic_cast<PlatformVoiceInterface*>(Held.Get());
  ASSERT_NE(Voice, nullptr);
  auto* Sessions = dynamic_cast<PlatformSessionService*>(Service->GetSessionService().Get());
  ASSERT_NE(Sessions, nullptr);
  const InternedName Game(u"GameSession");
  const uint64_t Self = 0x0110000100000009ull;
  const uint64_t Remote = 0x0110000100000021ull;
  const uint64_t Second = 0x0110000100000022ull;
  PlatformIdArray Players;
  for (const uint64_t Player : {Self, Remote, Second})
    Players.Add(MakeShared<PlatformUniqueId, RefMode::Plain>(PlatformUniqueId(Player)));
  const auto IdOf = [](uint64_t Value) -> OnlineUniqueIdRef {
    return MakeShared<const PlatformUniqueIdObject>(PlatformUniqueId(Value));
  };

  EXPECT_FALSE(Sessions->RegisterPlayers(Game, Players, false));
  EXPECT_TRUE(Voice->RemoteTalkers.IsEmpty()) << "no session: no talkers";
  NamedSession* Session = Sessions->AddNamedSessionFromSettings(Game, OnlineSettingsRecord());
  ASSERT_NE(Session, nullptr);
  Session->Info = MakeShared<PlatformSessionInfo, RefMode::Plain>();

  // Without local users nobody is registered.
  Service->ClientSdkUp = false;
  ASSERT_TRUE(Sessions->RegisterPlayers(Game, Players, false));
  EXPECT_TRUE(Voice->RemoteTalkers.IsEmpty());
  EXPECT_EQ(Voice->LocalTalkers[0].Registered, 0);
  Service->ClientSdkUp = true;

  // Registering again (the players are known now) still makes them talkers.
  for (int32_t Round = 0; Round < 2; ++Round) ASSERT_TRUE(Sessions->RegisterPlayers(Game, Players, false));
  EXPECT_EQ(Voice->LocalTalkers[0].Registered, 1) << "the own user";
  ASSERT_EQ(Voice->RemoteTalkers.GetCount(), 2) << "each remote player once";
  EXPECT_NE(Voice->FindRemoteTalker(IdOf(Remote)), nullptr);
  EXPECT_NE(Voice->FindRemoteTalker(IdOf(Second)), nullptr);
  EXPECT_EQ(Voice->FindRemoteTalker(IdOf(Self)), nullptr);

  EXPECT_TRUE(Sessions->UnregisterPlayer(Game, PlatformUniqueId(Remote)));
  EXPECT_EQ(Voice->FindRemoteTalker(IdOf(Remote)), nullptr);
  ASSERT_EQ(Voice->RemoteTalkers.GetCount(), 1);
  EXPECT_TRUE(Sessions->UnregisterPlayer(Game, PlatformUniqueId(Self)));
  EXPECT_EQ(Voice->LocalTalkers[0].Registered, 1) << "the own user stays a local talker";

  DestroySessionTask Destroy(Service, Game, OnlineNameCompletion());
  Destroy.FinishOnMainThread();
  EXPECT_EQ(Sessions->GetNamedSessionCount(), 0);
  EXPECT_EQ(Voice->LocalTalkers[0].Registered, 0);
  EXPECT_TRUE(Voice->RemoteTalkers.IsEmpty());
  EXPECT_EQ(Voice->Engine->GetLocalUser(), -1) << "the engine let the local user go";
}

}  // namespace
