/*
 * Plays clips held in memory through the platform module and its player, and checks what the host
 * sees: events, tracks, samples in time order, and nothing left over after closing. Most player
 * tests open a clip, tick the player until an event has come, and then play, select or seek.
 * Further tests cover the module's start and end, the list of handlers and the reference counts of
 * the sinks. Sources, libraries, the framework's start result and its call counters are shared by
 * the process, so tests restore what they change and compare counters with values read beforehand.
 */
#include "media/platform/platform_module.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/testing/text_testing.h"
#include "media/platform/tests/playback_testing.h"
#include "platform/dynamic_libraries.h"

namespace {

// Times are in 100-nanosecond ticks: 10,000,000 a second / 25 = 400,000, or 40 ms.
constexpr int64_t FrameTicks = 400'000;  // 25 frames per second

// Ten 2 x 2 frames (every byte the frame's number), audio blocks, two
// captions and a metadata block, in time order.
std::shared_ptr<InProcessMediaSource> MakeClip(int32_t Frames = 10) {
  // A sample's first number is the index of its stream in the order added here: 0 and 4 are video,
  // 1 is audio, 2 captions and 3 metadata.
  auto Clip = std::make_shared<InProcessMediaSource>();
  Clip->Streams.push_back({MediaStreamKind::Video, u"picture", u"", u"BGRA", 2, 2, 0, 0, 25, 1});
  Clip->Streams.push_back({MediaStreamKind::Audio, u"sound", u"en", u"PCM16", 0, 0, 2, 48000});
  Clip->Streams.push_back({MediaStreamKind::Caption, u"words", u"en", u"UTF8"});
  Clip->Streams.push_back({MediaStreamKind::Metadata, u"data", u"", u"BIN"});
  // Tracks are numbered within their kind, so stream 4 is video track 1.
  Clip->Streams.push_back({MediaStreamKind::Video, u"second picture", u"", u"BGRA", 2, 2, 0, 0, 25, 1});
  for (int32_t i = 0; i < Frames; ++i) {
    const int64_t T = i * FrameTicks;
    Clip->Samples.push_back({0, T, FrameTicks, std::vector<uint8_t>(16, uint8_t(i))});
    // Counting from 100 shows which of the two video tracks a fetched frame came from.
    Clip->Samples.push_back({4, T, FrameTicks, std::vector<uint8_t>(16, uint8_t(100 + i))});
    // 480 audio frames of two 16-bit channels, so 4 bytes each.
    Clip->Samples.push_back({1, T, FrameTicks, std::vector<uint8_t>(4 * 480, 0)});
    if (i < 2) Clip->Samples.push_back({2, T, FrameTicks, std::vector<uint8_t>{'h', 'i', uint8_t('0' + i)}});
    if (i == 3) Clip->Samples.push_back({3, T, FrameTicks, std::vector<uint8_t>{1, 2, 3}});
  }
  // The clip ends with its last frame, not at that frame's start: 10 frames give 4,000,000 ticks.
  Clip->Duration = Frames * FrameTicks;
  return Clip;
}

// Ticks the player until Done() holds, or gives up with false after five seconds so that a stuck
// player fails the test instead of hanging it. Done runs before each tick and may fetch samples
// itself. The default Delta of 0 lets waiting events through without moving the play time on; the
// short sleep leaves room for the framework's thread.
template <typename Condition>
bool TickUntil(PlatformMediaPlayer& Player, Condition&& Done, int64_t Delta = 0) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > Deadline) return false;
    Player.TickInput(Delta);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

class PlatformPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registered before any test opens the address; TearDown goes the other way and removes it
    // after the module has shut down.
    RegisterInProcessMediaSource(u"mem://clip", MakeClip());
    Module.Startup();
    ASSERT_TRUE(Module.IsInitialized());
  }
  void TearDown() override {
    Module.Shutdown();
    UnregisterInProcessMediaSource(u"mem://clip");
  }
  bool Has(MediaEvent Event) const { return Sink.Has(Event); }
  PlatformMediaModule Module;
  RecordingSink Sink;
};

// An in-process source plays end to end: opened with its tracks, every
// selected video frame in order through the pools and queues, the other
// kinds beside it, the end reported, and closed.
TEST_F(PlatformPlayer, PlaysAnInProcessSourceEndToEnd) {
  SharedRef<PlatformMediaPlayer> Player = Module.CreatePlayer(Sink);
  ASSERT_TRUE(Player);
  ASSERT_TRUE(Player->Open(u"mem://clip", nullptr));
  ASSERT_TRUE(TickUntil(*Player, [&] { return Has(MediaEvent::Opened); }));
  EXPECT_EQ(Sink.Events, (std::vector<MediaEvent>{MediaEvent::TracksChanged, MediaEvent::Opened}));
  EXPECT_EQ(Player->GetDuration(), 10 * FrameTicks);
  EXPECT_EQ(Player->GetNumTracks(MediaVideoTrackType), 2);
  EXPECT_EQ(Player->GetNumTracks(MediaAudioTrackType), 1);
  EXPECT_EQ(Player->GetNumTracks(MediaCaptionTrackType), 1);
  EXPECT_EQ(Player->GetNumTracks(MediaMetadataTrackType), 1);
  EXPECT_EQ(Player->GetSelectedTrack(MediaVideoTrackType), 0);
  // The host's media framework asks the player itself.
  const MediaPlayer& Asked = *Player;
  EXPECT_EQ(Narrow(Asked.GetTrackDisplayName(MediaVideoTrackType, 1).ToString()), "second picture");
  EXPECT_EQ(Narrow(Asked.GetUrl()), "mem://clip");
  // There are two video tracks, 0 and 1, so 2 is just outside the range.
  EXPECT_FALSE(Player->SelectTrack(MediaVideoTrackType, 2));

  ASSERT_TRUE(Player->SetRate(1.0f));
  std::vector<int32_t> Frames;
  int32_t AudioBlocks = 0;
  std::vector<std::string> Captions;
  int32_t Metadata = 0;
  // All kinds are drained in every round. The clip has ten frames and the video queue holds eight,
  // so play could not reach the end if the frames were left unfetched.
  ASSERT_TRUE(TickUntil(*Player, [&] {
    SharedRef<MediaTextureSample> Frame;
    while (Player->FetchVideoSample(Frame)) {
      EXPECT_EQ(Frame->GetWidth(), 2);
      // Two pixels of 4 bytes each make a row of 8.
      EXPECT_EQ(Frame->GetStride(), 8);
      EXPECT_EQ(Frame->GetFormat(), MediaSampleFormat::CharBgra);
      // Frames holds the earlier frames at this point, so its size is this frame's number: the
      // third must be at 2 x 400,000.
      EXPECT_EQ(Frame->GetTime(), int64_t(Frames.size()) * FrameTicks);
      // Reads the last of the 16 bytes, which is right only if the whole picture was copied.
      Frames.push_back(static_cast<const uint8_t*>(Frame->GetBuffer())[15]);
    }
    SharedRef<MediaAudioSample> Block;
    while (Player->FetchAudioSample(Block)) {
      // 1,920 bytes / (2 channels x 2 bytes) = 480.
      EXPECT_EQ(Block->GetFrames(), 480);
      EXPECT_EQ(Block->GetChannels(), 2);
      ++AudioBlocks;
    }
    SharedRef<MediaOverlaySample> Caption;
    while (Player->FetchCaptionSample(Caption)) Captions.push_back(Narrow(Caption->GetText().ToString()));
    SharedRef<MediaBinarySample> Data;
    while (Player->FetchMetadataSample(Data)) Metadata += Data->GetSize();
    // The end event may come while frames are still queued, so the frame count is waited for too.
    return Has(MediaEvent::EndReached) && Frames.size() == 10;
  }, FrameTicks / 2));
  EXPECT_EQ(Frames, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // A full audio queue drops its oldest blocks, so ten are not guaranteed.
  EXPECT_GE(AudioBlocks, 1);
  EXPECT_EQ(Captions, (std::vector<std::string>{"hi0", "hi1"}));
  EXPECT_EQ(Metadata, 3);
  EXPECT_EQ(Player->GetState(), MediaState::Stopped);
  EXPECT_TRUE(Has(MediaEvent::PlaybackResumed));

  Sink.Events.clear();
  Player->Close();
  EXPECT_EQ(Sink.Events, (std::vector<MediaEvent>{MediaEvent::TracksChanged, MediaEvent::Closed}));
  EXPECT_EQ(Player->GetNumTracks(MediaVideoTrackType), 0);
  // The player has to be released before the count below, which must find no session left.
  Player.Reset();
  EXPECT_EQ(GetLiveMediaSessionCount(), 0);
}

// The second video track once selected: only its frames come.
TEST_F(PlatformPlayer, ASelectedTrackIsTheOneShown) {
  SharedRef<PlatformMediaPlayer> Player = Module.CreatePlayer(Sink);
  ASSERT_TRUE(Player->Open(u"mem://clip", nullptr));
  ASSERT_TRUE(TickUntil(*Player, [&] { return Has(MediaEvent::Opened); }));
  // Chosen before the rate is set, so no frame of track 0 may show up first.
  ASSERT_TRUE(Player->SelectTrack(MediaVideoTrackType, 1));
  // Selecting -1 turns the kind off; its samples are then dropped on arrival.
  ASSERT_TRUE(Player->SelectTrack(MediaAudioTrackType, -1));
  Player->SetRate(1.0f);
  std::vector<int32_t> Frames;
  ASSERT_TRUE(TickUntil(*Player, [&] {
    SharedRef<MediaTextureSample> Frame;
    while (Player->FetchVideoSample(Frame)) Frames.push_back(static_cast<const uint8_t*>(Frame->GetBuffer())[0]);
    return Frames.size() >= 10;
  }, FrameTicks));
  // Frames 0 to 9 of the second track carry the bytes 100 to 109.
  EXPECT_EQ(Frames.front(), 100);
  EXPECT_EQ(Frames.back(), 109);
  SharedRef<MediaAudioSample> Block;
  EXPECT_FALSE(Player->FetchAudioSample(Block));
}

// A seek goes on from the first frame at or after the target.
TEST_F(PlatformPlayer, SeekGoesOnFromTheTarget) {
  SharedRef<PlatformMediaPlayer> Player = Module.CreatePlayer(Sink);
  ASSERT_TRUE(Player->Open(u"mem://clip", nullptr));
  ASSERT_TRUE(TickUntil(*Player, [&] { return Has(MediaEvent::Opened); }));
  // 11 x 400,000 = 4,400,000 lies beyond the duration of 4,000,000.
  EXPECT_FALSE(Player->Seek(11 * FrameTicks));  // past the end
  EXPECT_FALSE(Player->Seek(-1));
  ASSERT_TRUE(Player->Seek(6 * FrameTicks));
  ASSERT_TRUE(TickUntil(*Player, [&] { return Has(MediaEvent::SeekCompleted); }));
  // The time already stands at the target although no rate has been set yet.
  EXPECT_EQ(Player->GetTime(), 6 * FrameTicks);
  Player->SetRate(1.0f);
  SharedRef<MediaTextureSample> First;
  ASSERT_TRUE(TickUntil(*Player, [&] { return Player->FetchVideoSample(First); }, FrameTicks / 4));
  // Frame 6 starts exactly at the target, so none of the frames 0 to 5 may be handed out after the
  // seek.
  EXPECT_EQ(First->GetTime(), 6 * FrameTicks);
}

TEST_F(PlatformPlayer, AnUnknownSourceFailsTheOpen) {
  SharedRef<PlatformMediaPlayer> Player = Module.CreatePlayer(Sink);
  // Open reports success even here: the source is looked for later, and the failure arrives as an
  // event.
  ASSERT_TRUE(Player->Open(u"mem://missing", nullptr));
  ASSERT_TRUE(TickUntil(*Player, [&] { return Has(MediaEvent::OpenFailed); }));
  EXPECT_EQ(Player->GetState(), MediaState::Error);
  EXPECT_FALSE(Player->SetRate(1.0f));
}

TEST(PlatformPlayerLifetime, AClosedPlayerSendsNoEventsAndAnOpenOneNineThenOne) {
  RegisterInProcessMediaSource(u"mem://clip", MakeClip());
  PlatformMediaModule Module;
  Module.Startup();
  RecordingSink Quiet, Told;
  // This player is released without having been opened, so there is nothing to close or report.
  Module.CreatePlayer(Quiet).Reset();
  EXPECT_TRUE(Quiet.Events.empty());

  SharedRef<PlatformMediaPlayer> Player = Module.CreatePlayer(Told);
  ASSERT_TRUE(Player->Open(u"mem://clip", nullptr));
  // Two events, the changed tracks and the opening, mean that the open is complete.
  ASSERT_TRUE(TickUntil(*Player, [&] { return Told.Events.size() == 2; }));
  Told.Events.clear();
  // Released without a call to Close: the player closes itself on the way out and sends the same
  // two events.
  Player.Reset();
  EXPECT_EQ(Told.Events, (std::vector<MediaEvent>{MediaEvent::TracksChanged, MediaEvent::Closed}));
  EXPECT_EQ(GetLiveMediaSessionCount(), 0);  // its controls and session are gone
  Module.Shutdown();
  UnregisterInProcessMediaSource(u"mem://clip");
}

TEST(PlatformMediaModuleLifetime, PlayersOnlyWhileInitialised) {
  PlatformMediaModule Module;
  RecordingSink Sink;
  EXPECT_FALSE(Module.CreatePlayer(Sink));  // before start-up
  Module.Startup();
  ASSERT_TRUE(Module.IsInitialized());
  ASSERT_NE(Module.GetHandlerList(), nullptr);
  EXPECT_EQ(Module.GetHandlerList()->GetCount(), 0);
  // The temporary player is gone at the end of this statement, so it holds nothing when the module
  // shuts down.
  EXPECT_TRUE(Module.CreatePlayer(Sink));
  Module.Shutdown();
  EXPECT_FALSE(Module.IsInitialized());
  EXPECT_FALSE(Module.CreatePlayer(Sink));  // after shut-down
}

// A handler that answers every question with one fixed answer and counts
// how often it was asked; the list owns it.
class FixedHandler final : public MediaHandler {
 public:
  // Keeps references to the caller's counters and flags, which must therefore outlive the list
  // that owns the handler.
  FixedHandler(bool Answer, int32_t& Asked, bool& Deleted) : Answer(Answer), Asked(Asked), Deleted(Deleted) {}
  ~FixedHandler() override { Deleted = true; }
  // The comma counts the question first and then gives the answer.
  bool HandlesUrl(const String&, const MediaOptions*) override { return ++Asked, Answer; }
  bool HandlesFormat(int32_t, const String&) override { return ++Asked, Answer; }
  bool OverridesOutput(int32_t, int32_t, int32_t, const String&) override { return ++Asked, Answer; }

 private:
  bool Answer;
  int32_t& Asked;
  bool& Deleted;
};

// Each query asks the handlers in order and stops at the first yes.
TEST(PlatformMediaHandlers, AQueryStopsAtTheFirstYes) {
  using Query = bool (*)(const MediaHandlerList&);
  // Lambdas without captures convert to plain function pointers, so three different queries fit in
  // one array and share the checks below.
  const Query Queries[] = {
      [](const MediaHandlerList& List) { return List.AnyFirst(String(u"file:///a.mp4"), nullptr); },
      [](const MediaHandlerList& List) { return List.AnySecond(0, String(u"PCM16")); },
      [](const MediaHandlerList& List) { return List.AnyThird(3, 0, 0, String(u"BGRA")); },
  };
  for (const Query Ask : Queries) {
    int32_t Asked[3] = {};
    bool Deleted[3] = {};
    {
      // With no handlers the answer is no.
      MediaHandlerList Nobody;
      EXPECT_FALSE(Ask(Nobody));
      MediaHandlerList List;
      List.Add(new FixedHandler(false, Asked[0], Deleted[0]));
      List.Add(new FixedHandler(true, Asked[1], Deleted[1]));
      List.Add(new FixedHandler(true, Asked[2], Deleted[2]));
      EXPECT_TRUE(Ask(List));
      EXPECT_EQ(Asked[0], 1);
      EXPECT_EQ(Asked[1], 1);
      // The second handler said yes, so the third is not asked.
      EXPECT_EQ(Asked[2], 0);
      MediaHandlerList Refusing;
      // Slot 2 still stands at 0 here, so the 1 expected below is this list's own question.
      Refusing.Add(new FixedHandler(false, Asked[2], Deleted[2]));
      EXPECT_FALSE(Ask(Refusing));
      EXPECT_EQ(Asked[2], 1);
    }
    // Checked after the block, once the lists have gone and deleted their handlers.
    for (const bool Gone : Deleted) EXPECT_TRUE(Gone);
  }
}

TEST(PlatformMediaModuleLifetime, AMissingLibraryNeverStartsTheFramework) {
  for (const char16_t* Missing : MediaFrameworkLibraryNames) {
    SCOPED_TRACE(Narrow(String(Missing)));
    // Takes away one library per round, so a start is tried with each of them missing in turn.
    ASSERT_TRUE(UnregisterDynamicLibrary(Missing));
    const int32_t Calls = GetMediaFrameworkStartupCalls();
    std::vector<int32_t> Before;
    for (const char16_t* Name : MediaFrameworkLibraryNames) Before.push_back(GetDynamicLibraryReferenceCount(Name));
    {
      // The block ends the module before the reference counts are read again.
      PlatformMediaModule Module;
      Module.Startup();
      EXPECT_FALSE(Module.IsInitialized());
    }
    EXPECT_EQ(GetMediaFrameworkStartupCalls(), Calls);
    // The libraries it did load were given back.
    std::vector<int32_t> After;
    for (const char16_t* Name : MediaFrameworkLibraryNames) After.push_back(GetDynamicLibraryReferenceCount(Name));
    EXPECT_EQ(After, Before);
    // Brings the removed library back, so the next round lacks only its own.
    RegisterMediaFrameworkLibraries();
  }
  // A failing start leaves it uninitialised too.
  SetMediaFrameworkStartupResult(PlatformFail);
  PlatformMediaModule Module;
  Module.Startup();
  // Set back straight after the attempt, because the result applies to the whole process and would
  // make later starts fail.
  SetMediaFrameworkStartupResult(PlatformOk);
  EXPECT_FALSE(Module.IsInitialized());
}

// The framework ends only after the last player that holds it has gone.
TEST(PlatformMediaModuleLifetime, ShutDownWaitsForTheLastPlayer) {
  RegisterInProcessMediaSource(u"mem://clip", MakeClip());
  PlatformMediaModule Module;
  Module.Startup();
  RecordingSink Sink;
  SharedRef<PlatformMediaPlayer> Player = Module.CreatePlayer(Sink);
  // Read after the start and just before the shut-down, so calls made by earlier tests do not
  // matter.
  const int32_t ShutdownCalls = GetMediaFrameworkShutdownCalls();
  Module.Shutdown();
  // The module has let go, but the player still holds the framework, so its shut-down has not been
  // called yet.
  EXPECT_EQ(GetMediaFrameworkShutdownCalls(), ShutdownCalls);
  // Still usable: it opens and closes on the framework it holds.
  ASSERT_TRUE(Player->Open(u"mem://clip", nullptr));
  ASSERT_TRUE(TickUntil(*Player, [&] { return Sink.Events.size() == 2; }));
  EXPECT_EQ(Sink.Events.back(), MediaEvent::Opened);
  Player.Reset();
  // Releasing the last holder brings exactly one call.
  EXPECT_EQ(GetMediaFrameworkShutdownCalls(), ShutdownCalls + 1);
  UnregisterInProcessMediaSource(u"mem://clip");
}

TEST(PlatformMediaSinks, StreamSinksAreFixed) {
  auto Tracks = MakeSharedInOneBlock<PlatformMediaTracks, RefMode::ThreadSafe>();
  std::vector<MediaStreamDescription> Streams(2);
  // Starts with one reference, ours. The destructor is private, so the object ends through Release
  // and not through delete.
  auto* Sink = new PlatformMediaSink(Tracks, Streams);
  uint32_t Count = 0;
  ASSERT_EQ(Sink->GetStreamSinkCount(&Count), PlatformOk);
  EXPECT_EQ(Count, 2u);
  MediaStreamSinkInterface* Added = nullptr;
  EXPECT_EQ(Sink->AddStreamSink(7, &Added), MF_E_STREAMSINKS_FIXED);
  EXPECT_EQ(Sink->RemoveStreamSink(0), MF_E_STREAMSINKS_FIXED);
  ASSERT_EQ(Sink->GetStreamSinkCount(&Count), PlatformOk);
  EXPECT_EQ(Count, 2u);
  MediaStreamSinkInterface* First = nullptr;
  // Hands out a reference of its own, which the caller has to release.
  ASSERT_EQ(Sink->GetStreamSinkByIndex(0, &First), PlatformOk);
  EXPECT_EQ(First->AddRef(), 3);  // the sink's, ours, this one
  EXPECT_EQ(First->Release(), 2);
  // Gives back the reference from GetStreamSinkByIndex; the Release before it undid the AddRef.
  First->Release();
  // Ours was the last reference to the media sink, so the count falls to 0 and the sink goes.
  EXPECT_EQ(Sink->Release(), 0);
}

}  // namespace
