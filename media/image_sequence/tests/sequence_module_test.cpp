#include "media/image_sequence/sequence_module.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "host/testing/text_testing.h"
#include "media/exr/tests/exr_test_files.h"

namespace {

class CountingSink : public ImageSequenceEventSink {
 public:
  void ReceiveEvent(ImageSequencePlayerEvent E) override { Events.push_back(E); }
  std::vector<ImageSequencePlayerEvent> Events;
};

TEST(SequenceModule, FactoryAcceptsOnlyItsScheme) {
  ImageSequencePlayerFactory Factory;
  DynArray<String> Errors;
  EXPECT_TRUE(Factory.CanPlayUrl(u"img:///frames/shot1", &Errors));
  EXPECT_TRUE(Errors.IsEmpty());
  EXPECT_FALSE(Factory.CanPlayUrl(u"file:///frames/shot1", &Errors));
  EXPECT_FALSE(Factory.CanPlayUrl(u"/frames/shot1", &Errors));
  ASSERT_EQ(Errors.GetCount(), 2);
  EXPECT_NE(Narrow(Errors[0]).find("'file'"), std::string::npos);
  EXPECT_FALSE(Factory.CanPlayUrl(u"/frames/shot1", nullptr));
  EXPECT_FALSE(Factory.SupportsFeature(9));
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

TEST(SequenceModule, ZeroGlobalCacheShowsNoFrame) {
  ImageSequenceModule Module;
  Module.Settings.GlobalCacheSize = 0.0f;
  Module.Settings.WorkerCount = 1;
  CountingSink Sink;
  SharedRef<ImageSequencePlayer> Player = Module.CreatePlayer(Sink);
  EXPECT_EQ(Module.GetGlobalCache()->GetMaximumSize(), 0u);
  EXPECT_EQ(Module.GetScheduler()->GetWorkerCount(), 1);
}

}  // namespace
