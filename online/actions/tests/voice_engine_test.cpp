// The voice engine's remote side: decoded voice reaching a talker's
// playback, idle and starved talkers reset, unregistering, and a burst of
// audio-device changes from another thread leading to one deferred step.
#include "online/actions/voice_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "core/containers/hashing.h"
#include "host/media/audio_engine.h"
#include "host/world/scene_component.h"
#include "host/world/sound_component.h"
#include "host/world/world.h"
#include "online/actions/testing/scripted_online_service.h"
#include "online/actions/tests/voice_world_testing.h"
#include "platform/performance_counter.h"

namespace {

constexpr int64_t OneSecond = 1000000000;

class VoiceEngineTest : public ::testing::Test {
 protected:
  // gtest builds the fixture's members before SetUp and destroys them after TearDown, so the
  // engine is constructed and destroyed outside this override. What a test does in between runs at
  // a fixed 100 s until it advances the counter.
  void SetUp() override { SetPerformanceCounterOverride(100 * OneSecond); }
  void TearDown() override { ClearPerformanceCounterOverride(); }

  // One encoded packet of two frames of a tone.
  std::vector<uint8_t> TonePacket() {
    const VoiceServiceValues& Values = GetVoiceServiceValues();
    auto Encoder = GetVoiceCodecModule().CreateEncoder(Values.SampleRate, Values.Channels);
    // With the frame value of 480 this is 960 samples, the number the tests later expect to find
    // queued in a playback.
    std::vector<int16_t> Raw(size_t(Values.FrameValue * 2));
    for (size_t I = 0; I < Raw.size(); ++I) Raw[I] = int16_t(6000.0 * std::sin(0.05 * double(I)));
    std::vector<uint8_t> Packet(size_t(Values.MaxPacketSize));
    // Size goes in as the room in the packet and comes back as the bytes written; the resize below
    // cuts the packet to that length. The encoder takes its input length in bytes, hence two for
    // each 16-bit sample.
    int32_t Size = int32_t(Packet.size());
    Encoder->Encode(reinterpret_cast<const uint8_t*>(Raw.data()), int32_t(Raw.size()) * 2, Packet.data(), Size);
    Packet.resize(size_t(Size));
    return Packet;
  }

  // A placeable of the voice world with a registered root: a talker's object.
  SceneComponent* SpawnTalkerRoot(PlaceableObject*& Object) {
    // The object goes back through the parameter because callers need it to end the talker's
    // object, while the returned root is what playbacks attach to.
    Object = Voice.GetWorld().SpawnEntity(PlaceableObject::StaticClass());
    auto* Root = ConstructObject<SceneComponent>(Object);
    Object->SetRootComponent(Root);
    EXPECT_TRUE(Root->RegisterWithWorld());
    return Root;
  }

  // Declared before the engine on purpose: members are destroyed in reverse order, so the engine
  // and its playbacks go while the world and its audio device still exist.
  VoiceWorldScope Voice;
  VoiceEngine Engine;
};

TEST_F(VoiceEngineTest, ATalkerRecordsSizesFollowTheFrameValue) {
  // Pinned first because the numbers below follow from it: 480 samples of two bytes make 960 bytes
  // a frame, and the queue holds five such frames, 4800 bytes.
  ASSERT_EQ(GetVoiceServiceValues().FrameValue, 480);
  RemoteTalkerRecord Talker;
  EXPECT_EQ(Talker.FrameBytes, 960);
  EXPECT_EQ(Talker.QueueBytes, 4800);
  EXPECT_NE(Talker.Decoder, nullptr);
  EXPECT_EQ(Talker.GetPlayback(), nullptr);
  EXPECT_EQ(Talker.QueuedData.GetCount(), 0);
  EXPECT_EQ(Talker.QueuedData.GetCapacity(), 4800);

  // A move takes the sizes, the decoder and the queue, and leaves the
  // attach target and the flags behind.
  Talker.LastReceiveTime = 3.5;
  Talker.Started = 1;
  Talker.ListenerBound = 1;
  auto* Target = ConstructObject<SceneComponent>(&Voice.GetWorld());
  Talker.AttachTarget.Set(Target);
  Talker.QueuedData.Add(7);
  // Kept from before the move: finding the same address in the new record proves that the decoder
  // was handed over, not created again.
  const VoiceDecoder* Decoder = Talker.Decoder.get();
  RemoteTalkerRecord Moved(std::move(Talker));
  EXPECT_EQ(Moved.QueueBytes, 4800);
  EXPECT_EQ(Moved.LastReceiveTime, 3.5);
  EXPECT_EQ(Moved.Decoder.get(), Decoder);
  EXPECT_EQ(Moved.QueuedData.GetCount(), 1);
  EXPECT_EQ(Moved.Started, 0);
  EXPECT_EQ(Moved.ListenerBound, 0);
  EXPECT_EQ(Moved.AttachTarget.Get(), nullptr);
  // Reading the moved-from record is intended here. Its sizes must drop to zero together with its
  // decoder and queue, so that it does not claim storage it no longer has.
  EXPECT_EQ(Talker.QueueBytes, 0);
  EXPECT_EQ(Talker.Decoder, nullptr);
  EXPECT_TRUE(Talker.QueuedData.IsEmpty());

  // The map's find-or-add gives one record per id.
  RemoteTalkerMap Map;
  const UniqueIdKey Key(MakeScriptedId(8));
  // The caller supplies the hash, which has to be that of the same key, or a later search for the
  // id would miss the record.
  RemoteTalkerRecord* First = FindOrAddTalkerState(Map, VoiceTalkerKeyFuncs::HashKey(Key), Key);
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(First->QueuedData.GetCapacity(), 4800) << "a default record moved in";
  First->Started = 1;
  // This key is built from a separately made id 8, so finding the first record shows that keys
  // match by the id's content and not by the object that holds it.
  EXPECT_EQ(FindOrAddTalkerState(Map, VoiceTalkerKeyFuncs::HashKey(Key), UniqueIdKey(MakeScriptedId(8))), First);
  const UniqueIdKey Other(MakeScriptedId(9));
  // After this insertion the test uses First as an address to compare and does not read through
  // it.
  EXPECT_NE(FindOrAddTalkerState(Map, VoiceTalkerKeyFuncs::HashKey(Other), Other), First);
  EXPECT_EQ(Map.GetCount(), 2);
}

TEST_F(VoiceEngineTest, DecodedVoiceReachesTheTalkersPlayback) {
  const std::vector<uint8_t> Packet = TonePacket();
  // The size is passed by reference and can be changed by the call, so tests that submit again set
  // it anew each time.
  int32_t Size = int32_t(Packet.size());
  EXPECT_EQ(Engine.SubmitRemoteVoice(MakeScriptedId(4), Packet.data(), Size, 480), 0);
  // An unchanged size is the sign of a successful decode; a failed one sets it to zero, while the
  // returned value is 0 in both cases.
  EXPECT_EQ(Size, int32_t(Packet.size()));
  RemoteTalkerRecord* Talker = Engine.FindRemoteTalker(MakeScriptedId(4));
  ASSERT_NE(Talker, nullptr);
  VoicePlaybackComponent* Playback = Talker->GetPlayback();
  ASSERT_NE(Playback, nullptr);
  EXPECT_EQ(Talker->Started, 1);
  int32_t Queued = 0;
  Playback->WithBuffer([&](VoiceJitterBuffer* Buffer) { Queued = Buffer->GetQueuedSamples(); });
  EXPECT_EQ(Queued, 960);
  // The playback is a component of the engine's world, playing on its
  // audio device; the base engine knows no talker object to attach it to.
  EXPECT_TRUE(Playback->IsA(VoicePlaybackComponent::StaticClass()));
  // Masking first requires the component's own flags to be present but lets the class carry
  // further ones.
  EXPECT_EQ(Playback->GetClass()->GetClassFlags() & VoicePlaybackComponent::ClassFlags,
            VoicePlaybackComponent::ClassFlags);
  EXPECT_EQ(Engine.GetWorld(), &Voice.GetWorld());
  EXPECT_TRUE(Playback->IsRegistered());
  EXPECT_EQ(Playback->GetWorld(), &Voice.GetWorld());
  EXPECT_TRUE(Playback->IsPlaying());
  EXPECT_TRUE(Voice.GetDevice().IsPlayingOn(Playback));
  EXPECT_EQ(Playback->GetAttachParent(), nullptr);
  EXPECT_EQ(Playback->GetSynthSampleRate(), 48000);
}

TEST_F(VoiceEngineTest, WithoutAWorldThatHasAnAudioDeviceTheVoiceIsDropped) {
  const std::vector<uint8_t> Packet = TonePacket();
  // Taking the device away separates the two halves of a submit: decoding and keeping the talker's
  // record still work, while no playback component can be made.
  Voice.GetWorld().SetAudioDevice(nullptr);
  int32_t Size = int32_t(Packet.size());
  EXPECT_EQ(Engine.SubmitRemoteVoice(MakeScriptedId(4), Packet.data(), Size, 0), 0);
  EXPECT_EQ(Size, int32_t(Packet.size())) << "it decoded";
  ASSERT_NE(Engine.FindRemoteTalker(MakeScriptedId(4)), nullptr);
  EXPECT_EQ(Engine.FindRemoteTalker(MakeScriptedId(4))->GetPlayback(), nullptr);
  // The device back: the next packet makes the component.
  Voice.GetWorld().SetAudioDevice(&Voice.GetDevice());
  Size = int32_t(Packet.size());
  Engine.SubmitRemoteVoice(MakeScriptedId(4), Packet.data(), Size, 960);
  EXPECT_NE(Engine.FindRemoteTalker(MakeScriptedId(4))->GetPlayback(), nullptr);
}

TEST_F(VoiceEngineTest, APlaybackWhoseWorldGoesIsResetAndTheNextPacketPlaysInTheEnginesWorld) {
  World* Other = World::Create(nullptr, WorldTypeGame);
  AudioDevice OtherDevice(48000, 1);
  Other->SetAudioDevice(&OtherDevice);
  // A world set explicitly comes before the one the engine would otherwise find, so the first
  // packet must play on OtherDevice.
  Engine.SetWorld(Other);
  const std::vector<uint8_t> Packet = TonePacket();
  int32_t Size = int32_t(Packet.size());
  Engine.SubmitRemoteVoice(MakeScriptedId(4), Packet.data(), Size, 0);
  // This pointer is used to the end of the test; that holds because no talker is added or removed
  // after it is taken.
  RemoteTalkerRecord* Talker = Engine.FindRemoteTalker(MakeScriptedId(4));
  ASSERT_TRUE(Talker && Talker->GetPlayback());
  VoicePlaybackComponent* First = Talker->GetPlayback();
  EXPECT_EQ(First->GetWorld(), Other);
  EXPECT_TRUE(OtherDevice.IsPlayingOn(First));
  Other->Destroy();
  // The record lets go of a playback whose world has ended during the tick, so the checks come
  // after one.
  Engine.Tick(0.016f);
  EXPECT_EQ(Talker->GetPlayback(), nullptr);
  EXPECT_EQ(OtherDevice.GetPlayingCount(), 0);
  // The set world gone, the engine plays in the engine object's world.
  Size = int32_t(Packet.size());
  Engine.SubmitRemoteVoice(MakeScriptedId(4), Packet.data(), Size, 480);
  ASSERT_NE(Talker->GetPlayback(), nullptr);
  EXPECT_EQ(Talker->GetPlayback()->GetWorld(), &Voice.GetWorld());
  // OtherDevice is a local and dies with this test, so the ended world is parted from it before
  // the collection rather than left pointing at it.
  Other->SetAudioDevice(nullptr);
  CollectGarbage();
}

TEST_F(VoiceEngineTest, DataThatDoesNotDecodeSetsTheSizeToZero) {
  const uint8_t Damaged[] = {50, 0, 1, 2};
  // The size matches the four bytes of the array; it has to be right even for bad data, since the
  // decoder relies on it for how far it may read.
  int32_t Size = 4;
  EXPECT_EQ(Engine.SubmitRemoteVoice(MakeScriptedId(4), Damaged, Size, 0), 0);
  EXPECT_EQ(Size, 0);
  ASSERT_NE(Engine.FindRemoteTalker(MakeScriptedId(4)), nullptr) << "the record is kept";
  EXPECT_EQ(Engine.FindRemoteTalker(MakeScriptedId(4))->GetPlayback(), nullptr);
}

TEST_F(VoiceEngineTest, IdleTalkersAreResetAndUnregisteredOnesGo) {
  const std::vector<uint8_t> Packet = TonePacket();
  int32_t Size = int32_t(Packet.size());
  Engine.SubmitRemoteVoice(MakeScriptedId(4), Packet.data(), Size, 0);
  // A tick with no time passed must leave the playback alone; otherwise the reset after the five
  // seconds below would prove nothing about idleness.
  Engine.Tick(0.016f);
  VoicePlaybackComponent* Playback = Engine.FindRemoteTalker(MakeScriptedId(4))->GetPlayback();
  ASSERT_NE(Playback, nullptr) << "fresh voice, not starved";
  AdvancePerformanceCounterOverride(5 * OneSecond);
  Engine.Tick(0.016f);
  RemoteTalkerRecord* Talker = Engine.FindRemoteTalker(MakeScriptedId(4));
  EXPECT_EQ(Talker->GetPlayback(), nullptr);
  // The reset took the component off the device and out of the world.
  EXPECT_EQ(Voice.GetDevice().GetPlayingCount(), 0);
  // The component can still be read after its reset: it is marked as being destroyed, but no
  // garbage collection has run in this test.
  EXPECT_FALSE(Playback->IsRegistered());
  EXPECT_TRUE(Playback->IsBeingDestroyed());
  EXPECT_EQ(Talker->Started, 0);
  // The reset parks the receive time far beyond any clock reading, instead of leaving the old
  // time, which would keep looking idle.
  EXPECT_GT(Talker->LastReceiveTime, 1e38);
  // The idle reset kept the record, as the lookup above shows; unregistering is what removes it
  // and brings the count to zero.
  EXPECT_EQ(Engine.UnregisterRemoteTalker(MakeScriptedId(4)), 0);
  EXPECT_EQ(Engine.GetRemoteTalkerCount(), 0);
}

TEST_F(VoiceEngineTest, TheHostsStopBroadcastStopsEveryLiveEnginesPlayback) {
  const std::vector<uint8_t> Packet = TonePacket();
  int32_t Size = int32_t(Packet.size());
  Engine.SubmitRemoteVoice(MakeScriptedId(4), Packet.data(), Size, 0);
  RemoteTalkerRecord* Talker = Engine.FindRemoteTalker(MakeScriptedId(4));
  ASSERT_TRUE(Talker && Talker->GetPlayback() && Talker->Started);
  VoicePlaybackComponent* Playback = Talker->GetPlayback();
  int32_t Queued = 0;
  Playback->WithBuffer([&Queued](VoiceJitterBuffer* Buffer) { Queued = Buffer->GetQueuedSamples(); });
  // There must be samples left in the buffer, or the last check of this test could not tell an
  // emptied buffer from one that never held anything.
  ASSERT_GT(Queued, 0);
  {
    // Every live engine hears it; this one's end leaves no entry bound to
    // it (the broadcast below would reach a destroyed engine).
    VoiceEngine Other;
    int32_t OtherSize = int32_t(Packet.size());
    Other.SubmitRemoteVoice(MakeScriptedId(5), Packet.data(), OtherSize, 0);
    ASSERT_EQ(Other.FindRemoteTalker(MakeScriptedId(5))->Started, 1);
    GetSubscriberClassDelegates().Broadcast();
    EXPECT_EQ(Other.FindRemoteTalker(MakeScriptedId(5))->Started, 0);
    Size = int32_t(Packet.size());
    // The first broadcast stopped this engine too, so it is started again to give the second
    // broadcast something to stop.
    Engine.SubmitRemoteVoice(MakeScriptedId(4), Packet.data(), Size, 480);
  }
  GetSubscriberClassDelegates().Broadcast();
  EXPECT_EQ(Talker->Started, 0);
  EXPECT_FALSE(Playback->IsPlaying());
  EXPECT_FALSE(Voice.GetDevice().IsPlayingOn(Playback));
  Size = int32_t(Packet.size());
  Engine.SubmitRemoteVoice(MakeScriptedId(4), Packet.data(), Size, 960);
  EXPECT_EQ(Talker->Started, 1) << "the next packet plays again";
  EXPECT_TRUE(Voice.GetDevice().IsPlayingOn(Playback));
  // Playing again starts from an emptied buffer: only the new packet.
  Playback->WithBuffer([&Queued](VoiceJitterBuffer* Buffer) { Queued = Buffer->GetQueuedSamples(); });
  // Samples kept across the stop would show up here as more than the 960 of one packet.
  EXPECT_EQ(Queued, 960);
}

// An engine whose talkers play attached to one scene component, with the
// attachment's own socket, attenuation and sound class.
class AttachingVoiceEngine final : public VoiceEngine {
 public:
  // Answers with the test's fixed settings and counts how often it is asked. The target is held
  // weakly, so if it no longer resolves the answer is false, meaning no attachment. Fall is handed
  // out by address and lives as long as the engine.
  bool QueryTalkerAttachment(const OnlineUniqueIdRef& Talker, VoiceAttachment& Out) override {
    (void)Talker;
    ++Queries;
    Out.Target = static_cast<SceneComponent*>(Target.Get());
    Out.Socket = InternedName(u"Mouth");
    Out.Attenuation = &Fall;
    Out.SoundClassOverride = Class;
    return Out.Target != nullptr;
  }
  WeakObjectReference Target;
  AudioAttenuation Fall{true, 10.0f, 20.0f};
  SoundClass* Class = nullptr;
  int32_t Queries = 0;
};

TEST_F(VoiceEngineTest, APlaybackStartsAttachedWithTheTalkersSettingsAndAStopRestartsIt) {
  PlaceableObject* Object = nullptr;
  SceneComponent* Root = SpawnTalkerRoot(Object);
  AttachingVoiceEngine Attaching;
  Attaching.Target.Set(Root);
  Attaching.Class = ConstructObject<SoundClass>(&Voice.GetWorld());
  // The envelope and the device's setting are put in place before the first packet because the
  // playback takes them over when it starts.
  Attaching.PlaybackEnvelope.AttackSeconds = 0.05f;
  Voice.GetDevice().SpatializeVoice = true;

  const std::vector<uint8_t> Packet = TonePacket();
  int32_t Size = int32_t(Packet.size());
  Attaching.SubmitRemoteVoice(MakeScriptedId(6), Packet.data(), Size, 0);
  RemoteTalkerRecord* Talker = Attaching.FindRemoteTalker(MakeScriptedId(6));
  ASSERT_TRUE(Talker && Talker->GetPlayback());
  VoicePlaybackComponent* Playback = Talker->GetPlayback();
  EXPECT_EQ(Playback->GetAttachParent(), Root);
  EXPECT_EQ(Playback->GetAttachSocketName(), InternedName(u"Mouth"));
  EXPECT_TRUE(Playback->Spatialize) << "the device's setting";
  EXPECT_EQ(Playback->Attenuation.InnerRadius, 10.0f);
  EXPECT_EQ(Playback->GetSoundClass(), Attaching.Class);
  EXPECT_EQ(Playback->Envelope.AttackSeconds, 0.05f);
  EXPECT_EQ(Talker->ListenerBound, 1);
  // Further packets of a started playback ask nothing again.
  Size = int32_t(Packet.size());
  Attaching.SubmitRemoteVoice(MakeScriptedId(6), Packet.data(), Size, 960);
  // Two packets, one query: the second went to a playback already started. The count rises to 2
  // after the stop, which shows that a restart asks for the attachment afresh.
  EXPECT_EQ(Attaching.Queries, 1);
  // A stop while the talker's object lives: the next packet starts it again.
  Playback->Stop();
  // No tick lies between the stop and this check, so the record must hear of the stop directly
  // from the component.
  EXPECT_EQ(Talker->Started, 0);
  Size = int32_t(Packet.size());
  Attaching.SubmitRemoteVoice(MakeScriptedId(6), Packet.data(), Size, 1920);
  EXPECT_EQ(Attaching.Queries, 2);
  // The restart uses the component from before the stop; the pointer taken after the first packet
  // is still the one on the device.
  EXPECT_TRUE(Voice.GetDevice().IsPlayingOn(Playback));
  // The object goes: so does the playback, at the engine's next tick.
  Object->DestroySelf();
  Attaching.Tick(0.016f);
  EXPECT_EQ(Talker->GetPlayback(), nullptr);
  EXPECT_TRUE(Playback->IsBeingDestroyed());
  EXPECT_EQ(Voice.GetDevice().GetPlayingCount(), 0);
}

TEST_F(VoiceEngineTest, ARemoteTalkerTalksWhilePlayingAndRecentlyHeard) {
  EXPECT_FALSE(Engine.IsRemoteTalking(MakeScriptedId(4)));
  const std::vector<uint8_t> Packet = TonePacket();
  int32_t Size = int32_t(Packet.size());
  Engine.SubmitRemoteVoice(MakeScriptedId(4), Packet.data(), Size, 0);
  EXPECT_TRUE(Engine.IsRemoteTalking(MakeScriptedId(4)));
  EXPECT_FALSE(Engine.IsRemoteTalking(MakeScriptedId(5)));
  // The time moves by exactly the idle limit and no tick follows, so the answer must come from the
  // age of the last packet, with the limit itself counting as silent, and not from a reset.
  AdvancePerformanceCounterOverride(int64_t(VoiceEngine::IdleSeconds) * OneSecond);
  EXPECT_FALSE(Engine.IsRemoteTalking(MakeScriptedId(4))) << "silent for the idle time";
}

TEST_F(VoiceEngineTest, TheTalkersObjectIsToldOfItsPlaybackUntilTheTalkerIsReset) {
  PlaceableObject* Object = nullptr;
  SceneComponent* Root = SpawnTalkerRoot(Object);
  AttachingVoiceEngine Attaching;
  Attaching.Target.Set(Root);
  const std::vector<uint8_t> Packet = TonePacket();
  int32_t Size = int32_t(Packet.size());
  Attaching.SubmitRemoteVoice(MakeScriptedId(6), Packet.data(), Size, 0);
  RemoteTalkerRecord* Talker = Attaching.FindRemoteTalker(MakeScriptedId(6));
  ASSERT_TRUE(Talker && Talker->GetPlayback());
  // The link runs both ways: the playback is attached to the root, and the root names the playback
  // as its audio. The reset has to undo the second part, or the root would go on naming a
  // destroyed component.
  EXPECT_EQ(Root->GetAttachedAudio(), Talker->GetPlayback());
  Attaching.UnregisterRemoteTalker(MakeScriptedId(6));
  EXPECT_EQ(Root->GetAttachedAudio(), nullptr) << "the reset lets it go";

  // A target that names another playback by then keeps it.
  Size = int32_t(Packet.size());
  Attaching.SubmitRemoteVoice(MakeScriptedId(7), Packet.data(), Size, 0);
  auto* Elsewhere = ConstructObject<SceneComponent>(Object);
  // Another component takes the place of talker 7's playback. The reset must therefore compare
  // before it clears, so that ending one talker does not cut off what the target names now.
  Root->SetAttachedAudio(Elsewhere);
  Attaching.UnregisterRemoteTalker(MakeScriptedId(7));
  EXPECT_EQ(Root->GetAttachedAudio(), Elsewhere);
  Object->DestroySelf();
}

TEST_F(VoiceEngineTest, ABurstOfDeviceChangesGivesOneStepTwoSecondsAfterTheLast) {
  const std::vector<uint8_t> Packet = TonePacket();
  int32_t Size = int32_t(Packet.size());
  Engine.SubmitRemoteVoice(MakeScriptedId(4), Packet.data(), Size, 0);
  // Three changes from the notifier's thread, 0.5 s apart.
  std::thread Notifier([this] {
    for (int32_t Change = 0; Change < 3; ++Change) {
      if (Change > 0) AdvancePerformanceCounterOverride(OneSecond / 2);
      Engine.OnAudioDeviceChanged();
    }
  });
  Notifier.join();
  ASSERT_TRUE(Engine.IsDeviceChangePending());
  AdvancePerformanceCounterOverride(OneSecond * 19 / 10);
  Engine.Tick(0.016f);
  EXPECT_TRUE(Engine.IsDeviceChangePending()) << "1.9 s after the last change";
  EXPECT_EQ(Engine.GetRemoteTalkerCount(), 1);
  AdvancePerformanceCounterOverride(OneSecond / 10);
  Engine.Tick(0.016f);
  EXPECT_FALSE(Engine.IsDeviceChangePending());
  // An idle reset would keep the record, so a count of zero can be put down to the device step.
  EXPECT_EQ(Engine.GetRemoteTalkerCount(), 0) << "the step resets and removes the talkers";
}

TEST(VoiceMixChannels, TwoToOneAveragesAndOneToTwoCopies) {
  struct Case {
    int32_t In, Out;
    std::vector<float> Input, Expected;
  };
  const Case Cases[] = {
      {2, 1, {1.0f, 3.0f, -2.0f, 4.0f}, {2.0f, 1.0f}},           // gain 0.5: the mean
      {1, 2, {1.5f, -0.5f}, {1.5f, 1.5f, -0.5f, -0.5f}},         // gain 2 clamped to 1
      {0, 2, {}, {0.0f, 0.0f, 0.0f, 0.0f}},                      // no inputs: silence
  };
  for (const Case& C : Cases) {
    // The output starts at 9 so that a sample left unwritten is noticed, above all in the silent
    // case, where zeros must really be written.
    std::vector<float> Out(C.Expected.size(), 9.0f);
    // Two frames in each case, so an input holds 2 * In samples and an output 2 * Out. From two
    // channels to one, the first frame gives (1 + 3) * 0.5 = 2 and the second (-2 + 4) * 0.5 = 1,
    // both exact in floating point.
    MixChannels(C.Input.data(), Out.data(), 2, C.In, C.Out);
    for (size_t I = 0; I < Out.size(); ++I) EXPECT_EQ(Out[I], C.Expected[I]) << C.In << "->" << C.Out << " at " << I;
  }
}

// Where the processor runs the wide body, it gives the plain body's bits for
// every frame count (remainders included) and for edge values: signed zeros,
// infinities, NaN, the largest and the smallest floats.
TEST(VoiceMixChannels, TheWideBodyGivesThePlainBodysBits) {
  const float Edge[] = {0.0f, -0.0f, INFINITY, -INFINITY, NAN, FLT_MAX, -FLT_MAX, FLT_MIN, 1e-45f, 0.3f, -7.25f};
  // Room for the largest case, 480 frames of two input channels; the smaller ones read a leading
  // part of it.
  std::vector<float> Input(2 * 480);
  for (size_t I = 0; I < Input.size(); ++I) Input[I] = Edge[(I * 7 + I / 3) % (sizeof(Edge) / sizeof(Edge[0]))];
  // The widest body first (AVX-512 where the processor has it), then at
  // most the AVX2 one. The output starts at every float offset within a
  // cache line, and the floats around it must stay untouched.
  alignas(64) static float WideArea[2 * 480 + 48], PlainArea[2 * 480 + 48];
  for (const bool Avx2AtMost : {false, true}) {
    MixChannelsAvx2AtMostForTesting = Avx2AtMost;
    for (const auto& Counts : {std::pair<int32_t, int32_t>{2, 1}, std::pair<int32_t, int32_t>{1, 2}}) {
      // The counts lie on and around multiples of 8 and 16, so that loops over whole vectors are
      // tried with nothing left over, with one frame left and with nearly a full vector left.
      for (const int32_t Frames : {1, 7, 8, 9, 15, 16, 17, 31, 33, 47, 48, 49, 64, 67, 480}) {
        // Sixteen floats make the 64 bytes of the areas' alignment. The furthest write, at offset
        // 15 with 960 floats, ends at 975 of 1008, so untouched floats remain behind it.
        for (int32_t Shift = 0; Shift < 16; ++Shift) {
          std::fill(std::begin(WideArea), std::end(WideArea), 5.0f);
          std::fill(std::begin(PlainArea), std::end(PlainArea), 5.0f);
          MixChannels(Input.data(), WideArea + Shift, Frames, Counts.first, Counts.second);
          MixChannelsPlainOnlyForTesting = true;
          MixChannels(Input.data(), PlainArea + Shift, Frames, Counts.first, Counts.second);
          // Cleared before the ASSERT, which leaves the test when it fails; later tests would
          // otherwise be kept on the plain body.
          MixChannelsPlainOnlyForTesting = false;
          // Comparing bytes tells -0.0 from 0.0 and accepts equal NaN bits, neither of which ==
          // does. It spans the whole areas, so a write outside the output shows as a lost 5.0.
          ASSERT_EQ(std::memcmp(WideArea, PlainArea, sizeof(WideArea)), 0)
              << Counts.first << "->" << Counts.second << " over " << Frames << " frames at offset " << Shift
              << ", AVX2 at most " << Avx2AtMost;
        }
      }
    }
  }
  // The last pass leaves this switch on, and it is global, so it is put back for the tests that
  // follow.
  MixChannelsAvx2AtMostForTesting = false;
}

TEST(VoiceTalkerKeys, TheHashIsThatOfTheIdsBytesAndAllOnesForAnInvalidId) {
  const OnlineUniqueIdRef Id = MakeScriptedId(77);
  EXPECT_EQ(VoiceTalkerKeyFuncs::HashKey(UniqueIdKey(Id)), HashMemoryBlock(Id->GetBytes(), Id->GetSize()));
  // Ties the block hash to the 32-bit memory hash with 0 as its last argument, so a change to
  // either function shows up here and not as talkers that cannot be found.
  EXPECT_EQ(HashMemoryBlock(Id->GetBytes(), Id->GetSize()), MemoryHash32(Id->GetBytes(), size_t(Id->GetSize()), 0));
  // An id made from 0 is an invalid one. It and a key without any id share one fixed hash, so
  // hashing such keys needs no bytes to read.
  EXPECT_EQ(VoiceTalkerKeyFuncs::HashKey(UniqueIdKey(MakeScriptedId(0))), 0xFFFFFFFFu);
  EXPECT_EQ(VoiceTalkerKeyFuncs::HashKey(UniqueIdKey()), 0xFFFFFFFFu);
}

}  // namespace
