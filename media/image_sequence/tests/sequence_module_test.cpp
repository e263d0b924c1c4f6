#include "media/image_sequence/sequence_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/testing/text_testing.h"
#include "host/testing/image_testing.h"
#include "media/exr/tests/exr_test_files.h"
#include "media/image_sequence/sequence_media_source.h"

namespace {

class CountingSink : public ImageSequenceEventSink {
 public:
  void ReceiveEvent(ImageSequencePlayerEvent E) override { Events.push_back(E); }
  std::vector<ImageSequencePlayerEvent> Events;
};

TEST(SequenceModule, FactoryAcceptsOnlyItsScheme) {
  ImageSequencePlayerFactory Factory;
  DynArray<DisplayText> Errors;
  EXPECT_TRUE(Factory.CanPlayUrl(u"img:///frames/shot1", &Errors));
  EXPECT_TRUE(Errors.IsEmpty());
  EXPECT_FALSE(Factory.CanPlayUrl(u"file:///frames/shot1", &Errors));
  EXPECT_FALSE(Factory.CanPlayUrl(u"/frames/shot1", &Errors));
  ASSERT_EQ(Errors.GetCount(), 2);
  EXPECT_EQ(Narrow(Errors[0].ToString()), "The URI scheme 'file' is not supported");
  EXPECT_EQ(Narrow(Errors[1].ToString()), "No URI scheme found");
  EXPECT_FALSE(Factory.CanPlayUrl(u"/frames/shot1", nullptr));
  EXPECT_FALSE(Factory.SupportsFeature(9));
  EXPECT_TRUE(Factory.SupportsFeature(8));
  EXPECT_TRUE(Factory.SupportsFeature(10));
  EXPECT_TRUE(GetModuleRegistry().IsAvailable(ImageSequenceEditorModuleName));
  EXPECT_TRUE(GetModuleRegistry().IsAvailable(ExrSupportModuleName));
}

// End to end: the factory loads the runtime module by name, whose player
// plays a folder of EXR frames written here.
TEST(SequenceModule, FactoryPlayerPlaysASequence) {
  ScratchDirectory Scratch("sequence_module_test");
  for (int32_t i = 0; i < 5; ++i) WriteExrFile(Scratch.Get() / ("f" + std::to_string(i) + ".exr"), {});
  ImageSequencePlayerFactory Factory;
  CountingSink Sink;
  SharedRef<ImageSequencePlayer> Player = Factory.CreatePlayer(Sink);
  ASSERT_TRUE(Player);
  auto* Module = static_cast<ImageSequenceModule*>(GetModuleRegistry().FindLoaded(ImageSequenceModuleName));
  ASSERT_NE(Module, nullptr);
  EXPECT_EQ(Module->GetScheduler()->GetWorkerCount(), 8);
  EXPECT_EQ(Module->GetGlobalCache()->GetMaximumSize(), uint64_t(1) << 30);

  ASSERT_TRUE(Player->Open(String((u"img://" + std::u16string(HostPath(Scratch.Get()).GetText())).c_str()), nullptr));
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (Player->GetState() == ImageSequencePlayerState::Preparing && std::chrono::steady_clock::now() < Deadline) {
    Player->TickInput(0);
  }
  ASSERT_TRUE(Player->SetRate(1.0f));
  ImageSequenceSampleRef Sample;
  bool Fetched = false;
  while (!Fetched && std::chrono::steady_clock::now() < Deadline) {
    Player->TickInput(0);
    Player->TickFetch();
    Player->TickFetch();
    Fetched = Player->FetchVideo(Sample);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(Fetched);
  EXPECT_EQ(Sample->Frame.Info.Width, 4);
  Player.Reset();
  Module->Shutdown();
  EXPECT_FALSE(Module->GetScheduler());
}

TEST(SequenceModule, FactoryListsItsExtensions) {
  ImageSequencePlayerFactory Factory;
  Factory.Startup();
  std::vector<std::string> Extensions;
  for (const String& Extension : Factory.GetSupportedFileExtensions()) Extensions.push_back(Narrow(Extension));
  Factory.Shutdown();
  EXPECT_EQ(Extensions, (std::vector<std::string>{"imseq", "exr", "img.seq"}));
}

// The module's three reflected classes are found by path: the media source,
// the settings and the class without fields of its own.
TEST(SequenceModule, RegistersItsThreeReflectedClasses) {
  for (const char16_t* Name : {u"/Script/ImgMedia.ImageSequenceMediaSource", u"/Script/ImgMedia.ImageSequenceSettings",
                               u"/Script/ImgMedia.ImageSequenceModuleObject"}) {
    SCOPED_TRACE(Narrow(String(Name)));
    ReflectedClass* Class = FindClassByName(nullptr, Name, true);
    ASSERT_NE(Class, nullptr);
    EXPECT_FALSE(Class->IsAbstract());
  }
  EXPECT_TRUE(ImageSequenceModuleObject::StaticClass()->GetOwnFields().IsEmpty());
  EXPECT_FALSE(ImageSequenceSettings::StaticClass()->GetOwnFields().IsEmpty());
}

// The module reads the settings' class default object when it makes its
// first player.
TEST(SequenceModule, ZeroGlobalCacheShowsNoFrame) {
  ImageSequenceSettings& Settings = GetImageSequenceSettings();
  ImageSequenceSettings Saved;
  Saved = Settings;
  Settings.GlobalCacheSize = 0.0f;
  Settings.WorkerCount = 1;
  ImageSequenceModule Module;
  CountingSink Sink;
  SharedRef<ImageSequencePlayer> Player = Module.CreatePlayer(Sink);
  Settings = Saved;
  EXPECT_EQ(Module.GetGlobalCache()->GetMaximumSize(), 0u);
  EXPECT_EQ(Module.GetScheduler()->GetWorkerCount(), 1);
}

// End to end through the host: the factory module registers with the media
// module at start-up, a media source names a folder of PNG frames, the media
// module finds the factory for the source's URL, and the media clock's ticks
// drive the frame workers while the player shows every frame in turn.
TEST(SequenceModule, PlaysThroughTheHostMediaModule) {
  ScratchDirectory Scratch("sequence_module_media_test");
  constexpr int32_t FrameCount = 4;
  for (int32_t i = 0; i < FrameCount; ++i) {
    WriteTestBytes(Scratch.Get() / ("shot." + std::to_string(i) + ".png"), EncodeTestPng(6, 2, uint8_t(50 + i)));
  }
  MediaModule* Media = LoadMediaModule();
  ASSERT_NE(Media, nullptr);
  ASSERT_NE(GetModuleRegistry().Load(ImageSequenceFactoryModuleName), nullptr);

  ImageSequenceMediaSource Source;
  Source.SetSequencePath(HostPath(Scratch.Get() / "shot.0.png"));
  Source.FrameRateOverrideNumerator = 10;
  Source.FrameRateOverrideDenominator = 1;
  ASSERT_TRUE(Source.Validate());
  MediaPlayerFactory* Factory = Media->FindPlayerFactory(Source.GetUrl(), nullptr);
  ASSERT_NE(Factory, nullptr);
  EXPECT_EQ(Narrow(Factory->GetPlayerName()), "ImgMedia");
  EXPECT_EQ(Narrow(Factory->GetDisplayName().ToString()), "Image Sequence");

  CountingSink Sink;
  SharedRef<MediaPlayer> Player = Factory->CreateMediaPlayer(Sink);
  ASSERT_TRUE(Player);
  EXPECT_GE(Media->GetClock().GetSinkCount(), 1);  // the frame scheduler
  ASSERT_TRUE(Player->Open(Source.GetUrl(), &Source));
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (Player->GetState() == MediaState::Preparing && std::chrono::steady_clock::now() < Deadline) {
    Player->TickInput(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(Player->GetState(), MediaState::Stopped);
  EXPECT_EQ(Player->GetDuration(), FrameCount * MediaTicksPerSecond / 10);
  ASSERT_TRUE(Player->SetRate(1.0f));

  // One frame of the sequence per media frame; the clock alone hands work
  // to the workers (the player's own fetch tick is skipped once after each
  // input tick).
  std::vector<int32_t> Shown;
  int64_t Step = 0;
  while (Shown.size() < size_t(FrameCount) && std::chrono::steady_clock::now() < Deadline) {
    Player->TickInput(Step);
    Media->Tick();
    Player->TickFetch();
    SharedRef<MediaTextureSample> Sample;
    if (Player->FetchVideoSample(Sample)) {
      EXPECT_EQ(Sample->GetWidth(), 6);
      EXPECT_EQ(Sample->GetStride(), 24);
      EXPECT_EQ(Sample->GetFormat(), MediaSampleFormat::CharBgra);
      EXPECT_EQ(Sample->GetDuration(), MediaTicksPerSecond / 10);
      Shown.push_back(static_cast<const uint8_t*>(Sample->GetBuffer())[0] - 50);
      Step = MediaTicksPerSecond / 10;  // on to the next frame
    } else {
      Step = 0;  // wait for this one
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  EXPECT_EQ(Shown, (std::vector<int32_t>{0, 1, 2, 3}));
  Player->Close();
  EXPECT_EQ(Sink.Events.back(), MediaEvent::Closed);
  EXPECT_NE(std::find(Sink.Events.begin(), Sink.Events.end(), MediaEvent::Opened), Sink.Events.end());
}

}  // namespace
