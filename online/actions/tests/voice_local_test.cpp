// Local voice: the engine's set-up and its one local talker, capture
// requests that wait for a stop to finish, reads that encode whole frames
// with continuous positions, the deferred device step restarting capture,
// recorded remote values; the voice interface's set-up from configuration,
// collection into the outgoing packet, its copy, unregistering, the
// commands and the debug description.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/media/audio_engine.h"
#include "host/media/voice_capture.h"
#include "host/startup/startup_variables.h"
#include "host/testing/config_testing.h"
#include "host/testing/log_capture.h"
#include "online/actions/online_actions_declarations.h"
#include "online/actions/online_actions_module.h"
#include "online/actions/online_voice.h"
#include "online/actions/testing/scripted_online_service.h"
#include "online/actions/voice_engine.h"
#include "online/base/online_config.h"
#include "platform/performance_counter.h"

namespace {

// These tests drive the voice engine and the voice interface with a clock set by hand and samples
// fed by hand, so no sound device or real time is involved. Feeding samples moves the capture
// along, from starting to running and from stopping to stopped, and the engine's next call then
// reads frames or applies a waiting request. One fixture holds a bare engine with a stub source,
// the other an OnlineVoice on a scripted service that is set up from configuration values. The
// clock override and the capture module's availability outlive a test, so both fixtures put them
// back in TearDown.
constexpr int64_t VoiceSecond = 1000000000;

struct TestVoiceSource final : VoiceEngineSource {
  // A nonzero id lets the Init test tell this source from the 0 that an engine without a source
  // reports.
  uint64_t GetVoiceSourceId() const override { return 0x5151; }
  bool IsVoiceModeOff() const override { return ModeOff; }
  // Init asks for this each time, so a test can flip it between two Init calls on the same engine.
  bool ModeOff = false;
};

// First is the index of the first sample in the whole tone, so runs made one after another join
// without a jump in phase: 720 samples from 0 are continued by 240 from 720.
std::vector<int16_t> ToneSamples(int32_t Count, int32_t First = 0) {
  std::vector<int16_t> Samples(static_cast<size_t>(Count));
  for (int32_t Index = 0; Index < Count; ++Index)
    Samples[size_t(Index)] = int16_t(8000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * double(First + Index) / 48000.0));
  return Samples;
}

// Stands in for the device's delivery. Besides adding samples, a feed completes a pending start or
// stop of the capture, which is why some tests feed a stopping capture.
void FeedTone(VoiceCapture& Capture, int32_t Count, int32_t First = 0) {
  const std::vector<int16_t> Samples = ToneSamples(Count, First);
  Capture.Feed(Samples.data(), Count);
}

// The samples a run of encoded frames decodes to.
int32_t DecodedSamples(const uint8_t* Data, uint32_t Size) {
  // A new decoder for each call keeps the state of one run of frames out of the next one's count.
  auto Decoder = GetVoiceCodecModule().CreateDecoder(48000, 1);
  std::vector<uint8_t> Raw(size_t(GetVoiceCodecModule().GetMaxRawSize()));
  // Decode answers in bytes and a mono sample takes two, so 960 bytes count as 480 samples.
  return Decoder->Decode(Data, int32_t(Size), Raw.data(), int32_t(Raw.size())) / 2;
}

class VoiceEngineLocalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sample counts in these tests are written for frames of 480: 720 is a frame and a half,
    // 240 half a frame. With another frame size this assertion ends the test before its body runs.
    ASSERT_EQ(GetVoiceServiceValues().FrameValue, 480);
    // The clock starts at 50 s rather than 0, so a capture time of 50.0 can't be mistaken for a
    // value that was not set.
    SetPerformanceCounterOverride(50 * VoiceSecond);
  }
  void TearDown() override {
    ClearPerformanceCounterOverride();
    // TearDown also runs after a failed assertion, so a test that switched the module off can't
    // make later Init calls fail.
    GetVoiceCaptureModule().SetAvailable(true);
  }
  // An engine with user 0 registered and capturing.
  void StartTalker() {
    // Init(2) admits users 0 and 1. The order matters: a user has to be the registered talker
    // before its voice can be started.
    ASSERT_TRUE(Engine.Init(2));
    ASSERT_EQ(Engine.RegisterLocalTalker(0), 0);
    ASSERT_EQ(Engine.StartLocalVoice(0), 0);
  }
  // Size goes in as the room and comes back as the bytes written, and Out is cut to it. An empty
  // Out therefore means that the engine set the size to 0, with either result.
  int32_t Read(std::vector<uint8_t>& Out, uint32_t Room, uint64_t& Position) {
    Out.assign(Room, 0);
    uint32_t Size = Room;
    const int32_t Result = Engine.ReadLocalVoice(0, Out.data(), Size, &Position);
    Out.resize(Size);
    return Result;
  }

  // Engine keeps the address of Source. Members are destroyed in reverse order, so declaring
  // Source first makes it outlive the engine.
  TestVoiceSource Source;
  VoiceEngine Engine{&Source};
};

TEST_F(VoiceEngineLocalTest, InitNeedsASourceThatAllowsVoiceAndTheVoiceModule) {
  VoiceEngine Orphan;
  EXPECT_EQ(Orphan.GetSourceId(), 0u);
  EXPECT_FALSE(Orphan.Init(1)) << "no creating object";
  EXPECT_EQ(Orphan.GetCapture(), nullptr);

  // Each reason to refuse is tried alone on the same engine. A refused Init leaves no capture
  // behind, and a later Init on that engine can still succeed.
  Source.ModeOff = true;
  EXPECT_FALSE(Engine.Init(1));
  Source.ModeOff = false;
  GetVoiceCaptureModule().SetAvailable(false);
  EXPECT_FALSE(Engine.Init(1));
  EXPECT_EQ(Engine.GetCapture(), nullptr);
  GetVoiceCaptureModule().SetAvailable(true);
  EXPECT_TRUE(Engine.Init(1));
  EXPECT_EQ(Engine.GetSourceId(), 0x5151u);
  ASSERT_NE(Engine.GetCapture(), nullptr);
  // Init makes the capture but does not start it; that takes StartLocalVoice.
  EXPECT_EQ(Engine.GetCaptureState(), int32_t(VoiceCaptureState::Stopped));
}

TEST_F(VoiceEngineLocalTest, OnlyOneLocalTalkerAtATime) {
  ASSERT_TRUE(Engine.Init(2));
  EXPECT_EQ(Engine.RegisterLocalTalker(0), 0);
  EXPECT_EQ(Engine.RegisterLocalTalker(0), 0) << "the same user again";
  EXPECT_EQ(Engine.RegisterLocalTalker(1), -1) << "a second talker";
  EXPECT_EQ(Engine.RegisterLocalTalker(2), -1) << "out of range";
  // User 1 is within the range given to Init, but is refused because user 0 holds the one talker's
  // place.
  EXPECT_EQ(Engine.StartLocalVoice(1), -1);
  EXPECT_EQ(Engine.UnregisterLocalTalker(1), -1);
  EXPECT_EQ(Engine.UnregisterLocalTalker(0), 0);
  EXPECT_EQ(Engine.GetLocalUser(), -1);
  // The same call was refused above; it succeeds once user 0 has given up the place.
  EXPECT_EQ(Engine.RegisterLocalTalker(1), 0);
  uint32_t Size = 16;
  uint8_t Data[16];
  EXPECT_EQ(Engine.ReadLocalVoice(0, Data, Size, nullptr), -1) << "user 0 is no longer the talker";
}

TEST_F(VoiceEngineLocalTest, AStartAskedDuringAStopWaitsUntilTheCaptureHasStopped) {
  StartTalker();
  VoiceCapture& Capture = *Engine.GetCapture();
  // The capture stays in its starting state until the first feed.
  EXPECT_EQ(Capture.GetState(), VoiceCaptureState::Starting);
  FeedTone(Capture, 480);
  EXPECT_EQ(Engine.GetVoiceAvailableMask(), 1u);
  EXPECT_TRUE(Engine.IsCapturing());

  EXPECT_EQ(Engine.StopLocalVoice(0), 0);
  EXPECT_EQ(Capture.GetState(), VoiceCaptureState::Stopping);
  EXPECT_EQ(Engine.GetVoiceAvailableMask(), 0u);
  // The 0 says that the request was accepted, not that the capture has started: it is kept as
  // pending while the capture is stopping.
  EXPECT_EQ(Engine.StartLocalVoice(0), 0);
  EXPECT_TRUE(Engine.IsCaptureRequestPending());
  EXPECT_EQ(Capture.GetState(), VoiceCaptureState::Stopping) << "the capture could not start yet";

  std::vector<uint8_t> Out;
  uint64_t Position = 0;
  EXPECT_EQ(Read(Out, 512, Position), -1) << "a stopping capture gives nothing";
  EXPECT_TRUE(Engine.IsCaptureRequestPending());
  FeedTone(Capture, 480);  // the device's step completes the stop
  EXPECT_EQ(Capture.GetState(), VoiceCaptureState::Stopped);
  // This read finds the capture stopped and applies the pending start. It still answers -1, since
  // the capture is only starting and has nothing to give.
  EXPECT_EQ(Read(Out, 512, Position), -1);
  EXPECT_FALSE(Engine.IsCaptureRequestPending()) << "applied by the read";
  EXPECT_EQ(Capture.GetState(), VoiceCaptureState::Starting);
  EXPECT_TRUE(Engine.IsCaptureRequested());
}

TEST_F(VoiceEngineLocalTest, ReadsEncodeWholeFramesAndTheirPositionsFollowOn) {
  StartTalker();
  VoiceCapture& Capture = *Engine.GetCapture();
  std::vector<uint8_t> Out;
  // The first read to succeed must report position 0; beginning with 99 shows that the read wrote
  // it.
  uint64_t Position = 99;
  EXPECT_EQ(Read(Out, 512, Position), -1) << "starting: not yet running";

  // 720 samples are one frame of 480 and a rest of 240, which stays with the engine until more
  // samples complete it.
  FeedTone(Capture, 720);
  ASSERT_EQ(Read(Out, 512, Position), 0);
  EXPECT_EQ(Position, 0u);
  ASSERT_FALSE(Out.empty());
  EXPECT_EQ(DecodedSamples(Out.data(), uint32_t(Out.size())), 480) << "one whole frame; 240 samples wait";
  EXPECT_DOUBLE_EQ(Engine.GetLastCaptureTime(), 50.0);

  // An answer of 0 with no bytes means running but short of a whole frame, here 240 of 480
  // samples. It differs from -1, which a starting or stopping capture gives.
  EXPECT_EQ(Read(Out, 512, Position), 0) << "nothing new: size 0";
  EXPECT_TRUE(Out.empty());

  // The 240 samples kept back and these 240 make the frame of samples 480 to 959, hence position
  // 480.
  FeedTone(Capture, 240, 720);
  ASSERT_EQ(Read(Out, 512, Position), 0);
  EXPECT_EQ(Position, 480u) << "the waiting samples come first";
  EXPECT_EQ(DecodedSamples(Out.data(), uint32_t(Out.size())), 480);

  // Room for no encoded frame (its length alone takes two bytes): nothing
  // is cut, the frame waits for the next read.
  FeedTone(Capture, 480, 960);
  EXPECT_EQ(Read(Out, 2, Position), -1);
  EXPECT_TRUE(Out.empty());
  // Ten samples are too few for a frame of their own, so the next read can only give the frame
  // that found no room before, and its position is still 960.
  FeedTone(Capture, 10, 1440);
  ASSERT_EQ(Read(Out, 512, Position), 0);
  EXPECT_EQ(Position, 960u);
  EXPECT_EQ(DecodedSamples(Out.data(), uint32_t(Out.size())), 480);
  // The tone's peak of 8000 is about 0.244 of full scale, while its root mean square is about
  // 0.173. The bound of 0.2 lies between them, so a level measured as a root mean square would
  // fail here.
  EXPECT_GT(Engine.GetLocalAmplitude(0), 0.2f);
  EXPECT_EQ(Engine.GetLocalAmplitude(1), 0.0f);
}

TEST_F(VoiceEngineLocalTest, TheDeferredDeviceStepRestartsACaptureThatWasOn) {
  StartTalker();
  VoiceCapture& Capture = *Engine.GetCapture();
  FeedTone(Capture, 480);
  Engine.OnAudioDeviceChanged();
  // The device step is deferred, so the clock is moved two seconds past the notice before the Tick
  // that carries it out.
  AdvancePerformanceCounterOverride(2 * VoiceSecond);
  Engine.Tick(0.016f);
  EXPECT_FALSE(Engine.IsDeviceChangePending());
  EXPECT_EQ(Capture.GetState(), VoiceCaptureState::Stopping);
  // The step stops the running capture and leaves a start request waiting, the same path as a
  // start asked during a stop.
  EXPECT_TRUE(Engine.IsCaptureRequestPending());
  FeedTone(Capture, 480);
  // Called for its effect and not its answer: asking for the mask also applies a pending request
  // once the capture has stopped, as a read does.
  Engine.GetVoiceAvailableMask();
  EXPECT_EQ(Capture.GetState(), VoiceCaptureState::Starting) << "started again";
  EXPECT_EQ(Engine.GetCaptureState(), int32_t(VoiceCaptureState::Starting));

  String Status;
  Engine.DescribeStatus(Status);
  EXPECT_NE(std::u16string_view(Status.GetText()).find(CaptureStateName(int32_t(VoiceCaptureState::Starting))),
            std::u16string_view::npos);
}

TEST_F(VoiceEngineLocalTest, RecordedRemoteValuesCountForTheSharedConstantsSeconds) {
  const OnlineUniqueIdRef Talker = MakeScriptedId(8);
  // An engine that was not initialized still keeps remote values. A talker without a record gets
  // the default.
  EXPECT_EQ(Engine.GetRemoteValue(Talker), VoiceEngine::RemoteValueDefault);
  Engine.RecordRemoteValue(Talker, 0.75);
  // At an age of exactly the constant's seconds the value still counts. A hundredth of a second
  // later it reads 0, not the default that a talker without a record gets.
  AdvancePerformanceCounterOverride(int64_t(double(GetSharedFloatConstant()) * double(VoiceSecond)));
  EXPECT_FLOAT_EQ(Engine.GetRemoteValue(Talker), 0.75f);
  AdvancePerformanceCounterOverride(VoiceSecond / 100);
  EXPECT_EQ(Engine.GetRemoteValue(Talker), 0.0f);
}

class OnlineVoiceSetUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPerformanceCounterOverride(50 * VoiceSecond);
    ASSERT_NE(Service, nullptr);
    // One entry stands for an existing session; with 0 entries a remote talker can't be
    // registered, as a later test checks.
    Service->NamedEntry->EntryCount = 1;
    // The id of local user 0, which collection later writes into the packet as its sender.
    Service->Account->LocalIds[0] = MakeScriptedId(1);
  }
  void TearDown() override {
    ClearPerformanceCounterOverride();
    GetVoiceCaptureModule().SetAvailable(true);
  }
  // Init reads the configuration when it runs, so tests call this before Voice.Init. Voice is
  // constructed by the fixture but not initialized, which leaves tests free to check its answers
  // without an engine.
  void Enable() { Config->SetString(OnlineBaseModuleName, OnlineVoice::EnabledKey, u"true", nullptr); }

  ScopedConfigurationObject Config;
  ScriptedOnlineEnvironment Environment;
  // Service is taken from Environment and Voice is built on Service, so these three must stay in
  // this order. Reverse destruction then ends Voice while its service still exists.
  ScriptedOnlineService* Service = Environment.GetService();
  OnlineVoice Voice{Service};
};

TEST_F(OnlineVoiceSetUpTest, InitFollowsTheConfigurationAndTheService) {
  struct Case {
    const char* Name;
    bool Enabled;
    bool VoiceOff;
    bool ModuleAvailable;
    bool Result;
    int32_t LocalTalkers;
    bool HasEngine;
  };
  // Voice off differs from the other two rows without an engine: Init answers true, having nothing
  // to set up, while a missing enable value or voice module makes it false.
  const Case Cases[] = {
      {"no enable value", false, false, true, false, 0, false},
      {"voice off", true, true, true, true, 0, false},
      {"no voice module", true, false, false, false, 0, false},
      {"enabled", true, false, true, true, 1, true},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    // A new configuration for each row keeps the enable value of one row out of the next.
    ScopedConfigurationObject Fresh;
    if (Each.Enabled) Fresh->SetString(OnlineBaseModuleName, OnlineVoice::EnabledKey, u"true", nullptr);
    Service->VoiceOff = Each.VoiceOff;
    GetVoiceCaptureModule().SetAvailable(Each.ModuleAvailable);
    OnlineVoice Made(Service);
    EXPECT_EQ(Made.Init(), Each.Result);
    EXPECT_EQ(Made.LocalTalkers.GetCount(), Each.LocalTalkers);
    EXPECT_EQ(Made.Engine.IsValid(), Each.HasEngine);
    if (Each.VoiceOff) {
      EXPECT_EQ(Made.MaxRemoteTalkers, 0);
    }
    if (Each.HasEngine) {
      EXPECT_EQ(Made.MaxRemoteTalkers, OnlineVoice::DefaultMaxRemoteTalkers);
      // Room for the remote talkers is reserved at Init up to their maximum; their records come
      // later, with registration.
      EXPECT_EQ(Made.RemoteTalkers.GetCapacity(), OnlineVoice::DefaultMaxRemoteTalkers);
      EXPECT_FLOAT_EQ(Made.HoldTime, OnlineVoice::DefaultHoldTime);
    }
    // An Init that fails must not leave storage for local talkers behind.
    if (!Each.Result) {
      EXPECT_EQ(Made.LocalTalkers.GetCapacity(), 0);
    }
  }
  Service->VoiceOff = false;

  // Configured maxima and hold time; the service's interfaces are needed.
  Enable();
  Config->SetString(OnlineBaseModuleName, OnlineVoice::MaxLocalTalkersKey, u"2", nullptr);
  Config->SetString(OnlineBaseModuleName, OnlineVoice::HoldTimeKey, u"0.5", nullptr);
  ASSERT_TRUE(Voice.Init());
  // Local talkers, unlike remote ones, get their records at Init, one for each user allowed.
  EXPECT_EQ(Voice.LocalTalkers.GetCount(), 2);
  EXPECT_FLOAT_EQ(Voice.HoldTime, 0.5f);
  // Counts out of range are clamped, with a log line.
  {
    ScopedConfigurationObject Wild;
    Wild->SetString(OnlineBaseModuleName, OnlineVoice::EnabledKey, u"true", nullptr);
    Wild->SetString(OnlineBaseModuleName, OnlineVoice::MaxLocalTalkersKey, u"-3", nullptr);
    Wild->SetString(OnlineBaseModuleName, OnlineVoice::MaxRemoteTalkersKey, u"2000000000", nullptr);
    LogCapture Log;
    OnlineVoice Clamped(Service);
    // Values out of range don't make Init fail: -3 becomes 0 and 2000000000 becomes the largest
    // maximum.
    EXPECT_TRUE(Clamped.Init());
    EXPECT_EQ(Clamped.MaxLocalTalkers, 0);
    EXPECT_EQ(Clamped.MaxRemoteTalkers, OnlineVoice::LargestMaxRemoteTalkers);
    EXPECT_FALSE(Log.Texts().empty());
  }
  Service->SetInterfacePresent(16, false);
  OnlineVoice WithoutAccount(Service);
  EXPECT_FALSE(WithoutAccount.Init());
  EXPECT_FALSE(WithoutAccount.Engine.IsValid());
  Service->SetInterfacePresent(16, true);
}

TEST_F(OnlineVoiceSetUpTest, CollectedVoiceFillsTheOutgoingPacketOnlyWhileNetworked) {
  Enable();
  ASSERT_TRUE(Voice.Init());
  ASSERT_TRUE(Voice.RegisterLocalTalker(0));
  // Without a configured value the maximum is one local talker, so 0 is the only valid user
  // number.
  EXPECT_FALSE(Voice.RegisterLocalTalker(1)) << "out of range";
  VoiceCapture& Capture = *Voice.Engine->GetCapture();
  FeedTone(Capture, 480);

  // The frame is taken from the engine although no packet receives it, so old voice does not wait
  // to be sent once networking starts.
  Voice.CollectLocalVoice();
  EXPECT_EQ(Voice.OutgoingPacket.GetSize(), 0) << "not networked: read and thrown away";
  EXPECT_FALSE(Voice.GetLocalUserVoiceObject(0).IsValid());

  Voice.EnableLocalUser(0);
  EXPECT_EQ(Voice.LocalTalkers[0].Networked, 1);
  FeedTone(Capture, 480, 480);
  Voice.CollectLocalVoice();
  const uint16_t First = Voice.OutgoingPacket.GetSize();
  ASSERT_GT(First, 0);
  EXPECT_TRUE(UniqueIdRefEquals(Voice.OutgoingPacket.SenderId, MakeScriptedId(1)));
  // The position is 480 and not 0 because the frame thrown away before networking still counted in
  // the engine's positions.
  EXPECT_EQ(Voice.OutgoingPacket.GetSamplePosition(), 480u);
  // The peak of 8000 is a level of about 0.244, and 0.244 times 32767 gives about 8000, well over
  // the bound.
  EXPECT_GT(Voice.OutgoingPacket.Amplitude, 6000) << "the tone's level times 32767";
  EXPECT_EQ(Voice.LocalTalkers[0].IsTalking, 1);

  // A second collection before a send adds on; the packet keeps the
  // position of its first sample.
  FeedTone(Capture, 480, 960);
  Voice.CollectLocalVoice();
  EXPECT_GT(Voice.OutgoingPacket.GetSize(), First);
  EXPECT_EQ(Voice.OutgoingPacket.GetSamplePosition(), 480u);
  // The two collected frames lie one after the other in the packet, and one decoder reads them as
  // a single run: 480 + 480 samples.
  EXPECT_EQ(DecodedSamples(Voice.OutgoingPacket.Data.GetData(), Voice.OutgoingPacket.GetSize()), 960);

  const SharedRef<OnlineInterfaceBase> Copy = Voice.GetLocalUserVoiceObject(0);
  const auto* Packet = dynamic_cast<const VoicePacket*>(Copy.Get());
  ASSERT_NE(Packet, nullptr);
  EXPECT_EQ(Packet->GetSize(), Voice.OutgoingPacket.GetSize());
  // The copy's Data holds just the bytes in use, whereas a new packet's Data is sized for the
  // largest packet. Code that reads the copy can go by either count.
  EXPECT_EQ(Packet->Data.GetCount(), int32_t(Packet->GetSize()));
  EXPECT_EQ(std::memcmp(Packet->Data.GetData(), Voice.OutgoingPacket.Data.GetData(), Packet->GetSize()), 0);
  EXPECT_FALSE(Voice.GetLocalUserVoiceObject(1).IsValid()) << "only user 0 is served";

  Voice.DisableLocalUser(0);
  EXPECT_EQ(Voice.LocalTalkers[0].Networked, 0);
  // Leaving the network also withdraws the capture request, not just the talker's Networked mark.
  EXPECT_FALSE(Voice.Engine->IsCaptureRequested());
}

TEST_F(OnlineVoiceSetUpTest, UnregisteringTellsOnlyOfTalkersThatWereTalking) {
  Enable();
  ASSERT_TRUE(Voice.Init());
  std::vector<std::pair<uint32_t, bool>> Told;
  Voice.TalkingListeners.AddLambda([&Told](const OnlineUniqueIdRef& Id, bool Talking) {
    // The first byte of a scripted id is enough to tell these talkers apart; an empty id is
    // recorded as 0.
    Told.emplace_back(Id ? uint32_t(Id->GetBytes()[0]) : 0u, Talking);
  });
  EXPECT_TRUE(Voice.UnregisterLocalTalker(5)) << "beyond the maximum: nothing to do";
  EXPECT_TRUE(Voice.UnregisterLocalTalker(0)) << "not registered";

  ASSERT_TRUE(Voice.RegisterRemoteTalker(MakeScriptedId(7)));
  ASSERT_TRUE(Voice.RegisterRemoteTalker(MakeScriptedId(9)));
  // Registering a talker again answers true but adds no second record, so the count stays at 2.
  ASSERT_TRUE(Voice.RegisterRemoteTalker(MakeScriptedId(9)));
  EXPECT_EQ(Voice.RemoteTalkers.GetCount(), 2);
  // Index 1 is talker 9, the second one registered. Talker 7 stays silent, so removing both must
  // tell the listeners once, with false.
  Voice.RemoteTalkers[1].IsTalking = 1;
  Voice.UnregisterAllRemoteTalkers();
  EXPECT_TRUE(Voice.RemoteTalkers.IsEmpty());
  ASSERT_EQ(Told.size(), 1u);
  EXPECT_FALSE(Told[0].second);

  ASSERT_TRUE(Voice.RegisterLocalTalker(0));
  // WasTalking set on its own, with IsTalking left alone, is enough for the listeners to be told
  // of the end.
  Voice.LocalTalkers[0].WasTalking = 1;
  EXPECT_TRUE(Voice.UnregisterLocalTalker(0));
  EXPECT_EQ(Told.size(), 2u);
  // A local talker's record stays in the list with its mark cleared, whereas remote talkers'
  // records are removed.
  EXPECT_EQ(Voice.LocalTalkers[0].Registered, 0);
  EXPECT_EQ(Voice.Engine->GetLocalUser(), -1);

  Service->NamedEntry->EntryCount = 0;
  EXPECT_FALSE(Voice.RegisterRemoteTalker(MakeScriptedId(7))) << "no session";
}

TEST_F(OnlineVoiceSetUpTest, MuteStatesAndRecordedValuesAreReportedPerTalker) {
  struct Recorder final : VoiceMuteStateListener {
    // The text belongs to a temporary string, so it is copied into a std::u16string before the
    // statement ends.
    void OnTalkerMuted(const OnlineUniqueIdRef& Id) override { Heard.emplace_back(Id->ToString().GetText(), true); }
    void OnTalkerNotMuted(const OnlineUniqueIdRef& Id) override {
      Heard.emplace_back(Id->ToString().GetText(), false);
    }
    std::vector<std::pair<std::u16string, bool>> Heard;
  } Listener;
  EXPECT_EQ(Voice.EngineIdQuery(MakeScriptedId(7)), 0.0f) << "no engine";
  Enable();
  ASSERT_TRUE(Voice.Init());
  ASSERT_TRUE(Voice.RegisterRemoteTalker(MakeScriptedId(7)));
  ASSERT_TRUE(Voice.RegisterRemoteTalker(MakeScriptedId(9)));
  // The false does not mean that the mute failed: the report below lists talker 9 as muted.
  EXPECT_FALSE(Voice.MuteRemoteTalker(0, MakeScriptedId(9), true)) << "a system-wide mute answers false";
  Voice.ReportMuteStates(Listener);
  // The report covers muted and unmuted talkers alike, in the order of their registration.
  const std::vector<std::pair<std::u16string, bool>> Expected = {{MakeScriptedId(7)->ToString().GetText(), false},
                                                                 {MakeScriptedId(9)->ToString().GetText(), true}};
  EXPECT_EQ(Listener.Heard, Expected);
  Voice.Engine->RecordRemoteValue(MakeScriptedId(7), 0.5);
  EXPECT_FLOAT_EQ(Voice.EngineIdQuery(MakeScriptedId(7)), 0.5f);
}

TEST_F(OnlineVoiceSetUpTest, TheCommandKeywordsSetTheVoiceSettings) {
  Enable();
  ASSERT_TRUE(Voice.Init());
  // The settings are global variables that outlive the test, so their values are kept here and put
  // back at the end.
  const int32_t Flag = VoiceFlagVariable;
  const int32_t Count = VoiceCountVariable;
  const float Value = VoiceFloatVariable;
  struct Case {
    const char16_t* Text;
    bool Taken;
    int32_t FlagAfter;
    int32_t CountAfter;
    float ValueAfter;
  };
  // The rows run in order and each one expects what the earlier ones left. Taken says that the
  // keyword was known, not that its value was accepted: a count of 0, a value of -2 or a missing
  // number is taken but changes nothing. Keywords match in any case but as whole words, so
  // VoiceFlagged is refused. VoiceReset leaves these three settings as they are.
  const Case Cases[] = {
      {u"VoiceFlag 1", true, 1, Count, Value},     {u"voiceflag 0", true, 0, Count, Value},
      {u"VoiceCount 0", true, 0, Count, Value},    {u"VoiceCount 6", true, 0, 6, Value},
      {u"VoiceCount", true, 0, 6, Value},          {u"VoiceValue -2", true, 0, 6, Value},
      {u"VoiceValue", true, 0, 6, Value},          {u"VoiceValue 3", true, 0, 6, 3.0f},
      {u"VoiceReset", true, 0, 6, 3.0f},           {u"VoiceFlagged 1", false, 0, 6, 3.0f},
      {u"Something", false, 0, 6, 3.0f},
  };
  for (const Case& Each : Cases) {
    // The trace names a row by its index, found from its address in the array, because the text is
    // UTF-16.
    SCOPED_TRACE(::testing::Message() << &Each - Cases);
    EXPECT_EQ(Voice.HandleCommand(Each.Text), Each.Taken);
    EXPECT_EQ(VoiceFlagVariable, Each.FlagAfter);
    EXPECT_EQ(VoiceCountVariable, Each.CountAfter);
    EXPECT_FLOAT_EQ(VoiceFloatVariable, Each.ValueAfter);
  }
  // The module's command words arrive as one text, each word followed by a
  // space, through both word-carrying operations.
  DynArray<String> Words;
  Words.Add(String(u"VoiceFlag"));
  Words.Add(String(u"1"));
  Voice.RunVoiceCommand(JoinVoiceCommandWords(Words));
  EXPECT_EQ(VoiceFlagVariable, 1);
  Words[1] = String(u"0");
  Voice.RunVoiceCommandFlagged(JoinVoiceCommandWords(Words), true);
  EXPECT_EQ(VoiceFlagVariable, 0);
  VoiceFlagVariable = Flag;
  VoiceCountVariable = Count;
  VoiceFloatVariable = Value;
}

TEST_F(OnlineVoiceSetUpTest, TheDebugDescriptionAndItsCommand) {
  String Bare;
  // Before Init there is no engine and there are no talkers, yet each heading is still written.
  Voice.DescribeVoiceState(Bare);
  EXPECT_EQ(std::u16string_view(Bare.GetText()),
            u"Voice state\nNo voice engine\nLocal talkers:\nRemote talkers:\nSystem-wide mutes:\nLocal mutes:\n");

  Enable();
  ASSERT_TRUE(Voice.Init());
  ASSERT_TRUE(Voice.RegisterLocalTalker(0));
  ASSERT_TRUE(Voice.RegisterRemoteTalker(MakeScriptedId(7)));
  Voice.MuteRemoteTalker(0, MakeScriptedId(7), false);
  // An empty id gives the system-wide list an entry, which the description shows as invalid; the
  // last check on the text looks for it.
  Voice.MuteRemoteTalker(0, OnlineUniqueIdRef(), true);
  String Full;
  Voice.DescribeVoiceState(Full);
  const std::u16string Text(Full.GetText());
  EXPECT_NE(Text.find(u"Capturing"), std::u16string::npos) << "the engine's status";
  EXPECT_NE(Text.find(u"  0: " + std::u16string(MakeScriptedId(1)->ToString().GetText()) + u" registered 1"),
            std::u16string::npos);
  EXPECT_NE(Text.find(u"muted timer"), std::u16string::npos);
  EXPECT_NE(Text.find(u"System-wide mutes:\n  0: invalid\n"), std::u16string::npos);

  LogCapture Log;
  // Words that are not this command also get true, so the answer can't tell whether anything was
  // written; the empty log does.
  EXPECT_TRUE(DumpVoiceStateCommand(*Service, u"Other words"));
  EXPECT_TRUE(Log.Texts().empty());
  // Set after Voice.Init, so the 5 in the log line can only come from reading the configuration
  // when the command runs.
  Config->SetString(OnlineBaseModuleName, OnlineVoice::MaxRemoteTalkersKey, u"5", nullptr);
  EXPECT_TRUE(DumpVoiceStateCommand(*Service, u"VoiceState"));
  ASSERT_EQ(Log.Texts().size(), 2u);
  EXPECT_EQ(Log.Texts()[0],
            u"Voice configuration: enabled 1, local talkers 1, remote talkers 5, hold 0.20 s, mute 0, latency trim 0")
      << "the configuration as read now";
  EXPECT_EQ(Log.Texts()[1], u"No voice interface") << "the scripted service's voice is not this one";
  Voice.RunVoiceCommandWithoutWords();
  // The log keeps its two earlier lines, so index 2 is the first line that this command wrote.
  const std::vector<std::u16string> Lines = Log.Texts();
  ASSERT_GE(Lines.size(), 4u);
  EXPECT_EQ(Lines[2], u"Voice state");
}

TEST_F(OnlineVoiceSetUpTest, TheEngineQueriesAnswerForTheUsersDeviceTalkAndARemoteTalker) {
  EXPECT_FALSE(Voice.EngineQueryA(0)) << "no engine";
  EXPECT_FALSE(Voice.EngineQueryB(0));
  EXPECT_FALSE(Voice.EngineQueryC(MakeScriptedId(7)));
  Enable();
  ASSERT_TRUE(Voice.Init());
  EXPECT_FALSE(Voice.EngineQueryA(0)) << "no user registered yet";
  ASSERT_TRUE(Voice.RegisterLocalTalker(0));
  // Registration alone is enough for this answer, while EngineQueryB stays false until there are
  // captured samples.
  EXPECT_TRUE(Voice.EngineQueryA(0));
  EXPECT_FALSE(Voice.EngineQueryA(1));
  EXPECT_FALSE(Voice.EngineQueryB(0)) << "nothing captured";
  Voice.StartNetworkedVoice(0);
  VoiceCapture* Capture = Voice.Engine->GetCapture();
  ASSERT_NE(Capture, nullptr);
  // Two frames of a constant 3000, 960 samples at the expected frame size, so at least one whole
  // frame is ready when the query is made.
  std::vector<int16_t> Tone(size_t(GetVoiceServiceValues().FrameValue * 2), 3000);
  Capture->Feed(Tone.data(), int32_t(Tone.size()));
  EXPECT_TRUE(Voice.EngineQueryB(0));
  // An unknown talker gets the same false as a missing engine, so a caller can't tell the two
  // apart by this answer.
  EXPECT_FALSE(Voice.EngineQueryC(MakeScriptedId(7))) << "no such talker";
}

}  // namespace
