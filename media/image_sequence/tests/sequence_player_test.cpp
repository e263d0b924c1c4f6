/*
 * Drives an image sequence player through its public interface against small EXR files written to
 * a scratch folder. Loading runs on scheduler workers, so the tests tick the player in short
 * polling loops with a five-second deadline and then check state, play position and the events
 * gathered by a recording sink. Time is passed in by hand as tick deltas, 10,000,000 to the
 * second, which keeps wrap, end and reverse positions exact. Sequences of different lengths show,
 * through the duration alone, which folder was opened.
 */
#include "media/image_sequence/sequence_player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "host/testing/text_testing.h"
#include "media/exr/tests/exr_test_files.h"
#include "media/image_sequence/sequence_timing.h"

namespace {

namespace fs = std::filesystem;
using Event = ImageSequencePlayerEvent;
using State = ImageSequencePlayerState;

// Stores events in arrival order, so the tests can compare whole sequences and notice an extra or
// misplaced event as well as a missing one.
class RecordingSink : public ImageSequenceEventSink {
 public:
  void ReceiveEvent(ImageSequencePlayerEvent E) override { Events.push_back(E); }
  // Leaves the list empty behind it: each check sees just the events since the previous Take, and
  // calling it without using the result discards what came before.
  std::vector<ImageSequencePlayerEvent> Take() { return std::exchange(Events, {}); }
  std::vector<ImageSequencePlayerEvent> Events;
};

// Open options backed by two maps keyed by the interned name's word. A name that was not set gives
// back the caller's default, so a test states only the options it cares about.
class MapOptions : public ImageSequenceOpenOptions {
 public:
  String GetMediaOptionString(const InternedName& Name, const String& Default) const override {
    auto It = Strings.find(Name.ToWord());
    return It == Strings.end() ? Default : String(It->second.c_str(), int32_t(It->second.size()));
  }
  int64_t GetMediaOptionInt(const InternedName& Name, int64_t Default) const override {
    auto It = Ints.find(Name.ToWord());
    return It == Ints.end() ? Default : It->second;
  }
  std::map<uint64_t, std::u16string> Strings;
  std::map<uint64_t, int64_t> Ints;
};

// Shared set-up for the player tests. Player is declared last because members are built in
// declaration order and destroyed in reverse: the sink, settings, scheduler and cache passed to
// its constructor exist before it and outlive it.
class SequencePlayerTest : public ::testing::Test {
 protected:
  SequencePlayerTest()
      : Scratch("sequence_player_test"),
        Scheduler(ImageSequenceScheduler::Create()),
        Global(MakeShared<ImageSequenceGlobalCache>(uint64_t(1) << 30)),
        Player(Sink, Scheduler, Global, Settings) {
    // Two workers are started before any test body runs; frames then load in the background, which
    // is why the tests poll for them.
    Scheduler->Initialize(2, 0);
  }

  String SequenceUrl(int32_t Frames, const std::string& Folder = "seq") {
    fs::create_directories(Scratch.Get() / Folder);
    for (int32_t i = 0; i < Frames; ++i) {
      char Name[16];
      std::snprintf(Name, sizeof(Name), "f%03d.exr", i);
      WriteExrFile(Scratch.Get() / Folder / Name, {});
    }
    return String((u"img://" + std::u16string(HostPath(Scratch.Get() / Folder).GetText())).c_str());
  }

  // Ticks until the open has finished (or a time-out).
  void WaitForOpen() {
    // The deadline turns an open that never finishes into a failed state check in the caller
    // instead of a hanging test.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Player.GetState() == State::Preparing && std::chrono::steady_clock::now() < Deadline) {
      Player.TickInput(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // For tests that are not about opening: the open's own events are thrown away, so later checks
  // start from an empty list. False covers a refused URL, a failed open and a time-out alike,
  // since only Stopped counts as success.
  bool OpenAndWait(const String& Url, const ImageSequenceOpenOptions* Options = nullptr) {
    if (!Player.Open(Url, Options)) return false;
    WaitForOpen();
    Sink.Take();
    return Player.GetState() == State::Stopped;
  }

  ScratchDirectory Scratch;
  ImageSequenceSettings Settings;
  RecordingSink Sink;
  SharedRef<ImageSequenceScheduler> Scheduler;
  SharedRef<ImageSequenceGlobalCache> Global;
  ImageSequencePlayer Player;
};

TEST_F(SequencePlayerTest, OpensPlaysAndHandsOutOneSamplePerFrame) {
  MapOptions Options;
  Options.Ints[FrameRateOverrideNumeratorOption.ToWord()] = 24;
  Options.Ints[FrameRateOverrideDenominatorOption.ToWord()] = 1;
  ASSERT_TRUE(Player.Open(SequenceUrl(10), &Options));
  EXPECT_EQ(Player.GetState(), State::Preparing);
  WaitForOpen();
  ASSERT_EQ(Player.GetState(), State::Stopped);
  EXPECT_EQ(Sink.Take(), (std::vector<Event>{Event::TracksChanged, Event::Opened}));
  // Ten frames at 24 per second last 10 * 10,000,000 / 24 = 4,166,666.67 ticks, rounded to the
  // nearest tick.
  EXPECT_EQ(Player.GetDuration(), 4'166'667);

  ASSERT_TRUE(Player.SetRate(1.0f));
  EXPECT_EQ(Sink.Take(), (std::vector<Event>{Event::PlaybackResumed}));
  ImageSequenceSampleRef Sample;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool Fetched = false;
  // The frame arrives from a worker at an unknown moment. Ticking with a zero delta keeps the
  // position at 0 however many rounds this takes, so the sample's time can be checked exactly.
  while (!Fetched && std::chrono::steady_clock::now() < Deadline) {
    Player.TickInput(0);
    Player.TickFetch();
    Player.TickFetch();
    Fetched = Player.FetchVideo(Sample);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(Fetched);
  EXPECT_EQ(Sample->Time, 0);
  EXPECT_EQ(Sample->OutputWidth, 4);
  // The same frame is not handed out twice until the samples are flushed.
  EXPECT_FALSE(Player.FetchVideo(Sample));
  Player.FlushSamples();
  EXPECT_TRUE(Player.FetchVideo(Sample));

  TimeRangeSet Cached;
  // State 1 reports the cached time ranges, which cannot be empty after a frame was handed out; 7
  // is not a known state and makes the query itself fail.
  ASSERT_TRUE(Player.QueryCacheState(1, Cached));
  EXPECT_FALSE(Cached.GetRanges().IsEmpty());
  EXPECT_FALSE(Player.QueryCacheState(7, Cached));

  Player.Close();
  EXPECT_EQ(Player.GetState(), State::Closed);
  EXPECT_EQ(Sink.Take(), (std::vector<Event>{Event::TracksChanged, Event::Closed}));
  // Closing must also take the player's loader off the scheduler, or the workers would go on
  // serving a sequence nobody plays.
  EXPECT_EQ(Scheduler->GetLoaderCount(), 0);
}

// Separates two kinds of failure. A wrong scheme or a URL shorter than the prefix is refused by
// Open at once and leaves the player Closed. An empty folder passes that check, so Open returns
// true and the failure shows up later as the Error state with a single OpenFailed event; from
// there, neither a rate nor a seek is accepted.
TEST_F(SequencePlayerTest, RejectedUrlsAndFailedOpens) {
  EXPECT_FALSE(Player.Open(u"file:///frames", nullptr));
  EXPECT_FALSE(Player.Open(u"i", nullptr));
  EXPECT_EQ(Player.GetState(), State::Closed);
  fs::create_directories(Scratch.Get() / "empty");
  const String Empty((u"IMG://" + std::u16string(HostPath(Scratch.Get() / "empty").GetText())).c_str());
  ASSERT_TRUE(Player.Open(Empty, nullptr));
  EXPECT_EQ(Player.GetState(), State::Preparing);
  WaitForOpen();
  EXPECT_EQ(Player.GetState(), State::Error);
  EXPECT_EQ(Sink.Take(), (std::vector<Event>{Event::OpenFailed}));
  EXPECT_FALSE(Player.SetRate(1.0f));
  EXPECT_FALSE(Player.Seek(0));
}

TEST_F(SequencePlayerTest, LoopingWrapsAndEndStops) {
  ASSERT_TRUE(OpenAndWait(SequenceUrl(10)));
  ASSERT_EQ(Player.GetDuration(), 4'166'667);
  Player.SetLooping(true);
  ASSERT_TRUE(Player.SetRate(1.0f));
  Player.TickInput(0);  // the first tick after a start does not advance
  Sink.Take();
  // The step is longer than the sequence: 4,200,000 - 4,166,667 leaves 33,333 ticks into the next
  // pass. Wrapping reports EndReached but playback goes on.
  Player.TickInput(4'200'000);
  EXPECT_EQ(Player.GetTime(), 33'333);
  EXPECT_EQ(Sink.Take(), (std::vector<Event>{Event::EndReached}));
  EXPECT_EQ(Player.GetState(), State::Playing);

  Player.SetLooping(false);
  // From 33,333 this step reaches 4,233,333, past the end again. Without looping the player stops,
  // returns to time 0 and drops its rate to 0, reporting the end before the suspension.
  Player.TickInput(4'200'000);
  EXPECT_EQ(Sink.Take(), (std::vector<Event>{Event::EndReached, Event::PlaybackSuspended}));
  EXPECT_EQ(Player.GetState(), State::Stopped);
  EXPECT_EQ(Player.GetTime(), 0);
  EXPECT_EQ(Player.GetRate(), 0.0f);
}

TEST_F(SequencePlayerTest, ReverseStartAndSeeks) {
  ASSERT_TRUE(OpenAndWait(SequenceUrl(10)));
  ASSERT_TRUE(Player.SetRate(-1.0f));
  // Starting backwards from time 0 would leave nothing to play, so the position jumps to the last
  // valid tick. That is the duration minus one, as the duration itself lies outside the sequence.
  EXPECT_EQ(Player.GetTime(), Player.GetDuration() - 1);
  Player.TickInput(100'000);  // skipped: starts from the end
  EXPECT_EQ(Player.GetTime(), Player.GetDuration() - 1);
  Player.TickInput(100'000);
  // Only the second tick counts: Duration - 1 - 100,000.
  EXPECT_EQ(Player.GetTime(), Player.GetDuration() - 100'001);
  ASSERT_TRUE(Player.SetRate(0.0f));
  EXPECT_EQ(Player.GetState(), State::Paused);
  Sink.Take();
  // Valid seek targets run from 0 up to, but not including, the duration. A refused seek must
  // leave no event behind, while an accepted one moves the position at once, even when paused.
  EXPECT_FALSE(Player.Seek(Player.GetDuration()));
  EXPECT_FALSE(Player.Seek(-1));
  EXPECT_TRUE(Sink.Take().empty());
  EXPECT_TRUE(Player.Seek(1'000'000));
  EXPECT_EQ(Player.GetTime(), 1'000'000);
  EXPECT_EQ(Sink.Take(), (std::vector<Event>{Event::SeekCompleted}));
}

TEST_F(SequencePlayerTest, DeselectedTrackFetchesNothing) {
  ASSERT_TRUE(OpenAndWait(SequenceUrl(3)));
  EXPECT_EQ(Player.GetSelectedTrack(VideoTrackType), 0);
  // The sequence has a single video track, index 0, so index 1 and the other track type are
  // refused. Index -1 is valid and means no track.
  EXPECT_FALSE(Player.SelectTrack(VideoTrackType, 1));
  EXPECT_FALSE(Player.SelectTrack(2, 0));
  ASSERT_TRUE(Player.SelectTrack(VideoTrackType, -1));
  ASSERT_TRUE(Player.SetRate(1.0f));
  // Twenty rounds of 1,000 ticks stay well inside the first frame, which lasts 416,667, and the
  // sleeps give the workers time to deliver it if it had been requested. The missing sample below
  // is therefore due to the deselected track.
  for (int32_t i = 0; i < 20; ++i) {
    Player.TickInput(1000);
    Player.TickFetch();
    Player.TickFetch();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ImageSequenceSampleRef Sample;
  EXPECT_FALSE(Player.FetchVideo(Sample));
  TimeRangeSet Pending;
  ASSERT_TRUE(Player.QueryCacheState(3, Pending));
}

// What the host's media framework asks of the player's media and its one
// video track: neutral answers until the open has finished.
TEST_F(SequencePlayerTest, DescribesItsMediaAndItsOneVideoTrackOnceReady) {
  // Queries go through the host's const interface, as the media framework would make them; calls
  // that change the player use Player directly.
  const MediaPlayer& Asked = Player;
  // Run before opening, while preparing and after closing: in all three, track queries must give
  // empty or -1 answers rather than details of a sequence that is not ready or already gone.
  auto ExpectNeutral = [&] {
    EXPECT_EQ(Asked.GetTrackFormat(VideoTrackType, 0), -1);
    EXPECT_TRUE(Asked.GetTrackDisplayName(VideoTrackType, 0).IsEmpty());
    EXPECT_TRUE(Asked.GetTrackLanguage(VideoTrackType, 0).IsEmpty());
    EXPECT_TRUE(Asked.GetTrackName(VideoTrackType, 0).IsEmpty());
    MediaVideoTrackFormat Format;
    EXPECT_FALSE(Asked.GetVideoTrackFormat(0, 0, Format));
  };
  ExpectNeutral();
  EXPECT_EQ(Asked.GetNumTrackFormats(VideoTrackType, 0), 0);  // no loader yet
  EXPECT_TRUE(Asked.GetMediaName().IsEmpty());
  EXPECT_EQ(Asked.GetPlayerName(), InternedName(u"ImgMedia"));
  EXPECT_EQ(Asked.GetStats().GetLength(), 20);

  MapOptions Options;
  // A rate that is no whole number, about 29.97, shows that both terms of the override reach the
  // reported format.
  Options.Ints[FrameRateOverrideNumeratorOption.ToWord()] = 30000;
  Options.Ints[FrameRateOverrideDenominatorOption.ToWord()] = 1001;
  const String Url = SequenceUrl(3, "shots");
  ASSERT_TRUE(Player.Open(Url, &Options));
  ExpectNeutral();  // preparing
  WaitForOpen();
  ASSERT_EQ(Player.GetState(), State::Stopped);
  EXPECT_EQ(Asked.GetUrl(), Url);
  // The media name is the last folder of the URL.
  EXPECT_EQ(Narrow(Asked.GetMediaName().ToString()), "shots");
  EXPECT_NE(Narrow(Asked.GetInfo()).find("Frames: 3"), std::string::npos);
  EXPECT_EQ(Asked.GetNumTrackFormats(VideoTrackType, 0), 1);
  EXPECT_EQ(Asked.GetNumTrackFormats(VideoTrackType, 1), 0);
  EXPECT_EQ(Asked.GetNumTrackFormats(MediaAudioTrackType, 0), 0);
  EXPECT_EQ(Asked.GetTrackFormat(VideoTrackType, 0), 0);
  EXPECT_TRUE(Player.SetTrackFormat(VideoTrackType, 0, 0));
  EXPECT_FALSE(Player.SetTrackFormat(VideoTrackType, 0, 1));
  EXPECT_FALSE(Asked.GetTrackDisplayName(VideoTrackType, 0).IsEmpty());
  EXPECT_TRUE(Asked.GetTrackDisplayName(MediaAudioTrackType, 0).IsEmpty());
  EXPECT_EQ(Narrow(Asked.GetTrackLanguage(VideoTrackType, 0)), "und");
  EXPECT_EQ(Asked.GetTrackName(VideoTrackType, 0).GetLength(), 10);
  EXPECT_TRUE(Asked.GetTrackName(VideoTrackType, 1).IsEmpty());
  MediaVideoTrackFormat Format;
  ASSERT_TRUE(Asked.GetVideoTrackFormat(0, 0, Format));
  EXPECT_EQ(Format.Width, 4);
  EXPECT_EQ(Format.Height, 2);
  EXPECT_FLOAT_EQ(Format.FrameRate, float(30000.0 / 1001.0));
  // A sequence has one fixed rate, so the range of supported rates shrinks to that value,
  // inclusive at both ends.
  EXPECT_TRUE(FloatRange::Equals(Format.FrameRates, FloatRange{FrameBoundKind::Inclusive, Format.FrameRate,
                                                               FrameBoundKind::Inclusive, Format.FrameRate}));
  EXPECT_EQ(Format.TypeName.GetLength(), 5);
  EXPECT_FALSE(Asked.GetVideoTrackFormat(0, 1, Format));
  // A deselected track has no current format.
  ASSERT_TRUE(Player.SelectTrack(VideoTrackType, -1));
  EXPECT_EQ(Asked.GetTrackFormat(VideoTrackType, 0), -1);
  Player.Close();
  ExpectNeutral();
  EXPECT_EQ(Asked.GetNumTrackFormats(VideoTrackType, 0), 0);
}

// Guards the check that keeps a proxy name from leading out of the sequence folder: dots, either
// kind of slash and absolute paths are refused. An empty name passes, so callers have to handle it
// themselves.
TEST(ProxyNames, OnlySingleComponentsAreJoined) {
  struct Case {
    const char16_t* Name;
    bool Accepted;
  };
  const Case Cases[] = {{u"proxy", true}, {u"", true}, {u"..", false}, {u".", false},
                        {u"a/b", false},  {u"..\\up", false}, {u"/abs", false}};
  for (const Case& C : Cases) EXPECT_EQ(IsSinglePathComponent(String(C.Name)), C.Accepted);
}

// The main folder holds four frames and "half" two, so the duration tells which was opened:
// 833,333 ticks for the proxy, 1,666,667 for the main sequence. "../seq/half" leads to the same
// existing folder but is not a single path component, so it is ignored and the main sequence opens
// instead of the open failing.
TEST_F(SequencePlayerTest, ProxyFolderIsUsedWhenPresent) {
  const String Url = SequenceUrl(4);
  SequenceUrl(2, "seq/half");
  MapOptions Options;
  Options.Strings[ProxyOverrideOption.ToWord()] = u"half";
  ASSERT_TRUE(OpenAndWait(Url, &Options));
  EXPECT_EQ(Player.GetDuration(), SequenceDuration(2, {24, 1}));
  Options.Strings[ProxyOverrideOption.ToWord()] = u"../seq/half";
  ASSERT_TRUE(OpenAndWait(Url, &Options));
  EXPECT_EQ(Player.GetDuration(), SequenceDuration(4, {24, 1}));
}

// Without a proxy name of two or more units the settings' default proxy
// folder is used when the flag is set (and the folder exists).
TEST_F(SequencePlayerTest, DefaultProxyStandsInForAMissingName) {
  const String Url = SequenceUrl(4);
  SequenceUrl(2, "seq/proxy");
  // The one-unit name "x" counts as missing and gets the default folder. "missing" is long enough
  // to be taken as a real choice, so although no such folder exists the main sequence plays, not
  // the default proxy; "../up" ends the same way because it is not a single component.
  struct Case {
    uint8_t UseDefault;
    const char16_t* Option;
    int32_t Frames;
  } Cases[] = {{1, u"", 2}, {0, u"", 4}, {1, u"x", 2}, {1, u"missing", 4}, {1, u"../up", 4}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << int(C.UseDefault) << " " << Narrow(String(C.Option)));
    ImageSequenceSettings WithDefault;
    WithDefault = Settings;
    WithDefault.UseDefaultProxy = C.UseDefault;
    RecordingSink ProxySink;
    // Each case needs its own player because the settings are passed in at construction. The
    // scheduler and global cache are the fixture's.
    ImageSequencePlayer ProxyPlayer(ProxySink, Scheduler, Global, WithDefault);
    MapOptions Options;
    Options.Strings[ProxyOverrideOption.ToWord()] = C.Option;
    ASSERT_TRUE(ProxyPlayer.Open(Url, &Options));
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Repeats the fixture's waiting loop, since WaitForOpen ticks only the fixture's own player.
    while (ProxyPlayer.GetState() == State::Preparing && std::chrono::steady_clock::now() < Deadline) {
      ProxyPlayer.TickInput(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(ProxyPlayer.GetDuration(), SequenceDuration(C.Frames, {24, 1}));
  }
}

// A looping sequence that fits in the cache is read once: after every frame
// is cached, two whole loops queue and load nothing again.
TEST_F(SequencePlayerTest, LoopingSequenceInCacheIsReadOnce) {
  Player.SetLooping(true);
  ASSERT_TRUE(OpenAndWait(SequenceUrl(6)));
  ASSERT_TRUE(Player.SetRate(1.0f));
  const int64_t Duration = Player.GetDuration();
  // Adds up the ticks covered in one cache state. The set merges ranges that overlap or touch, so
  // no tick is counted twice and full coverage equals the duration exactly.
  auto CoveredTicks = [&](int32_t CacheState) {
    TimeRangeSet Ranges;
    EXPECT_TRUE(Player.QueryCacheState(CacheState, Ranges));
    int64_t Covered = 0;
    for (const auto& Range : Ranges.GetRanges()) Covered += Range.Upper.Value - Range.Lower.Value;
    return Covered;
  };
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Zero deltas hold the position at 0 until all six frames are cached, so the stepping below
  // starts from a full cache and any later load would be a repeated one.
  while (CoveredTicks(1) < Duration && std::chrono::steady_clock::now() < Deadline) {
    Player.TickInput(0);
    Player.TickFetch();
    Player.TickFetch();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(CoveredTicks(1), Duration);
  const int64_t Step = Duration / 6;
  // Six frames last 2,500,000 ticks, so Step is 416,666 and twelve steps move 4,999,992, nearly
  // two passes with the wrap on the seventh. A frame dropped and requested again would show up in
  // state 2 or 3, or as a gap in state 1.
  for (int32_t i = 0; i < 12; ++i) {
    Player.TickInput(Step);
    Player.TickFetch();
    Player.TickFetch();
    EXPECT_EQ(CoveredTicks(2), 0) << "tick " << i;
    EXPECT_EQ(CoveredTicks(3), 0) << "tick " << i;
    EXPECT_EQ(CoveredTicks(1), Duration) << "tick " << i;
  }
  EXPECT_EQ(Player.GetState(), State::Playing);
}

}  // namespace
