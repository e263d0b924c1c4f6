/*
 * Checks the file player factory alone and then as the way into a whole player. The first tests
 * make a factory directly and ask for its lists, its verdict on sample URLs and its feature
 * numbers. The last one lets the host's media module find the factory by URL, opens a clip held in
 * memory, and ticks and fetches until the end has been reported and all frames have been seen. The
 * factory lists, the source registry and the session count are shared by the process, so the tests
 * undo their registrations.
 */
#include "media/platform/file_player_factory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/testing/text_testing.h"
#include "media/platform/tests/playback_testing.h"
#include "media/platform/platform_module.h"

namespace {

TEST(MediaFilePlayerFactory, ListsItsSchemesNamesAndExtensions) {
  MediaFilePlayerFactory Factory;
  Factory.Startup();
  // Reduces a list to its entries' lengths in order, so one comparison covers the count, the order
  // and the sizes.
  auto Lengths = [](const DynArray<String>& List) {
    std::vector<int32_t> Out;
    for (const String& Text : List) Out.push_back(Text.GetLength());
    return Out;
  };
  EXPECT_EQ(Lengths(Factory.GetSupportedUrlSchemes()), (std::vector<int32_t>{4, 4, 5}));
  EXPECT_EQ(Narrow(Factory.GetSupportedUrlSchemes()[0]), "file");
  EXPECT_EQ(Lengths(Factory.GetAuxiliaryNames()), (std::vector<int32_t>{3, 3}));
  EXPECT_EQ(Lengths(Factory.GetSupportedFileExtensions()),
            (std::vector<int32_t>{3, 3, 4, 4, 3, 3, 4, 4, 3, 2, 3, 3, 4, 3, 3, 3, 3, 3, 2, 3, 3, 3, 4}));
  // Registered with the host's media module while it is started.
  MediaModule* Media = LoadMediaModule();
  ASSERT_NE(Media, nullptr);
  EXPECT_TRUE(Media->GetPlayerFactories().Contains(&Factory));
  // Shutting down must take the factory's address out of the module, or the module would keep a
  // pointer to a local object that is about to go.
  Factory.Shutdown();
  EXPECT_FALSE(Media->GetPlayerFactories().Contains(&Factory));
}

TEST(MediaFilePlayerFactory, AnswersWhichUrlsItPlays) {
  MediaFilePlayerFactory Factory;
  Factory.Startup();
  // Schemes compare with case (FILE is refused), extensions without it (M2TS is accepted), and
  // only the part after the last dot counts, so clip.m2ts.txt is judged as txt.
  const struct {
    const char16_t* Url;
    bool Plays;
    const char* Error;  // nullptr: none
  } Cases[] = {
      {u"/movies/clip.mp4", false, "No URI scheme found"},
      {u"rtsp://host/clip.mp4", false, "The URI scheme 'rtsp' is not supported"},
      {u"FILE:///movies/clip.mp4", false, "The URI scheme 'FILE' is not supported"},
      {u"http://host/page.html", true, nullptr},  // not the file scheme: no extension test
      {u"https://host/stream", true, nullptr},
      {u"file:///movies/clip.mp4", true, nullptr},
      {u"file:///movies/CLIP.M2TS", true, nullptr},
      {u"file:///movies/clip.m2ts.txt", false, "The file extension 'txt' is not supported"},
      {u"file:///movies/clip", false, "The file extension '' is not supported"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(Narrow(String(C.Url)));
    DynArray<DisplayText> Errors;
    EXPECT_EQ(Factory.CanPlayUrl(C.Url, &Errors), C.Plays);
    // Stops here on a mismatch, because the next check reads Errors[0].
    ASSERT_EQ(Errors.GetCount(), C.Error ? 1 : 0);
    if (C.Error) {
      EXPECT_EQ(Narrow(Errors[0].ToString()), C.Error);
    }
    // The error list is optional: passing null must not change the answer.
    EXPECT_EQ(Factory.CanPlayUrl(C.Url, nullptr), C.Plays);
  }
  Factory.Shutdown();
}

// 0x517 has bits 0, 1, 2, 4, 8 and 10 set (1 + 2 + 4 + 16 + 256 + 1024 = 1303), which are the
// numbers accepted below.
TEST(MediaFilePlayerFactory, SupportsTheFeatureSet0x517) {
  MediaFilePlayerFactory Factory;
  for (int32_t Feature : {0, 1, 2, 4, 8, 10}) EXPECT_TRUE(Factory.SupportsFeature(Feature)) << Feature;
  // The numbers from 32 up and below 0 guard the range check: a bare shift by 32 may wrap to bit 0
  // and wrongly answer yes.
  for (int32_t Feature : {3, 5, 6, 7, 9, 11, 12, 31, 32, -1, INT_MIN, INT_MAX}) {
    EXPECT_FALSE(Factory.SupportsFeature(Feature)) << Feature;
  }
  EXPECT_EQ(Narrow(Factory.GetDisplayName().ToString()), "Media File Player");
  EXPECT_EQ(GetPlatformMediaSettings().Flags, 0u);
  EXPECT_NE(GetPlatformMediaSettings().GetFlags() & ObjectFlagClassDefault, 0u);
}

// End to end through the modules: the host's media module finds the file
// player factory by URL, the factory loads the back end by name, and its
// player plays a source supplied in process to the end and closes.
TEST(MediaFilePlayerFactory, PlaysAnInProcessSourceEndToEnd) {
  const std::u16string Url = u"file:///clips/counting.mp4";
  auto Clip = std::make_shared<InProcessMediaSource>();
  Clip->Streams.push_back({MediaStreamKind::Video, u"picture", u"", u"BGRA", 4, 1, 0, 0, 50, 1});
  Clip->Streams.push_back({MediaStreamKind::Audio, u"sound", u"", u"PCM16", 0, 0, 1, 8000});
  constexpr int32_t Frames = 40;
  // 50 frames a second at 100-nanosecond ticks is 10,000,000 / 50 = 200,000. An audio block of
  // that length is 160 samples of 2 bytes, hence 320.
  constexpr int64_t Step = 200'000;
  for (int32_t i = 0; i < Frames; ++i) {
    Clip->Samples.push_back({0, i * Step, Step, std::vector<uint8_t>(16, uint8_t(i))});
    Clip->Samples.push_back({1, i * Step, Step, std::vector<uint8_t>(320, uint8_t(i))});
  }
  Clip->Duration = Frames * Step;
  RegisterInProcessMediaSource(Url, Clip);

  // Loaded before the search by URL, since the factory is registered when its module starts.
  ASSERT_NE(GetModuleRegistry().Load(MediaFilePlayerModuleName), nullptr);
  MediaModule* Media = LoadMediaModule();
  ASSERT_NE(Media, nullptr);
  MediaPlayerFactory* Factory = Media->FindPlayerFactory(String(Url.c_str()), nullptr);
  ASSERT_NE(Factory, nullptr);
  RecordingSink Sink;
  SharedRef<MediaPlayer> Player = Factory->CreateMediaPlayer(Sink);
  ASSERT_TRUE(Player);
  ASSERT_TRUE(Player->Open(String(Url.c_str()), nullptr));

  std::vector<int32_t> Seen;
  int32_t Audio = 0;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  bool Playing = false;
  // Waits for both conditions, so neither an early end event nor an early last frame cuts the loop
  // short.
  while (std::chrono::steady_clock::now() < Deadline && !(Sink.Has(MediaEvent::EndReached) && Seen.size() == Frames)) {
    Player->TickInput(Step);
    // Playing keeps the result of SetRate, so a refused call is tried again on the next round.
    if (!Playing && Sink.Has(MediaEvent::Opened)) Playing = Player->SetRate(2.0f);
    SharedRef<MediaTextureSample> Frame;
    while (Player->FetchVideoSample(Frame)) Seen.push_back(static_cast<const uint8_t*>(Frame->GetBuffer())[0]);
    SharedRef<MediaAudioSample> Block;
    while (Player->FetchAudioSample(Block)) ++Audio;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  ASSERT_EQ(Seen.size(), size_t(Frames));
  for (int32_t i = 0; i < Frames; ++i) EXPECT_EQ(Seen[size_t(i)], i);
  // No exact count: a full audio queue gives up its oldest samples, unlike the video queue, which
  // makes the framework wait.
  EXPECT_GT(Audio, 0);
  EXPECT_TRUE(Sink.Has(MediaEvent::EndReached));
  Sink.Events.clear();
  Player->Close();
  EXPECT_EQ(Sink.Events, (std::vector<MediaEvent>{MediaEvent::TracksChanged, MediaEvent::Closed}));
  Player.Reset();
  EXPECT_EQ(GetLiveMediaSessionCount(), 0);
  UnregisterInProcessMediaSource(Url);
}

}  // namespace
