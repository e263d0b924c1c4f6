/*
 * Runs the media player object against a scripted back end, so the test decides when an open
 * completes. OpenSource leaves the player preparing; FinishOpen then supplies the duration, raises
 * Opened and lets the seek, loop and play choices take effect. Time moves when the test ticks the
 * player or the media clock.
 */
#include <gtest/gtest.h>

#include "host/media/media.h"
#include "host/testing/media_testing.h"

namespace {

class MediaPlayerObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Player = ConstructObject<MediaPlayerObject>(GetDefaultObjectOwner());
    Source = ConstructObject<ScriptedMediaSource>(GetDefaultObjectOwner());
    Source->Url = String(u"scripted://clip");
    // The handler captures the fixture, so TearDown closes the player and marks it for disposal
    // while Events still exists.
    Player->GetEvents().AddLambda([this](MediaEvent Event) { Events.push_back(Event); });
  }
  void TearDown() override {
    Player->Close();
    Player->MarkForDisposal();
    Source->MarkForDisposal();
  }
  // Needs an earlier open that was accepted: until then Made is empty and has no last element.
  ScriptedMediaPlayer& Scripted() { return *Factory.Made.back(); }

  ScopedScriptedPlayerFactory Factory;
  MediaPlayerObject* Player = nullptr;
  ScriptedMediaSource* Source = nullptr;
  std::vector<MediaEvent> Events;
};

TEST_F(MediaPlayerObjectTest, APlainOpenPlaysOnceOpenUnlessTurnedOff) {
  EXPECT_EQ(GetMediaPlayerClass(), MediaPlayerObject::StaticClass());
  EXPECT_TRUE(Player->GetUrl().IsEmpty());
  EXPECT_EQ(Player->GetCurrentSource(), nullptr);
  ASSERT_TRUE(Player->OpenSource(Source));
  EXPECT_TRUE(Player->IsPreparing());
  EXPECT_EQ(Player->GetCurrentSource(), Source);
  EXPECT_EQ(Player->GetUrl(), String(u"scripted://clip"));
  EXPECT_FALSE(Player->SupportsSeeking());
  Scripted().FinishOpen(1000);
  EXPECT_TRUE(Player->IsPlaying());
  EXPECT_EQ(Player->GetDuration(), 1000);
  ASSERT_EQ(Events.size(), 1u);
  EXPECT_EQ(Events[0], MediaEvent::Opened);

  Player->PlayOnOpen = 0;
  ASSERT_TRUE(Player->OpenSource(Source));
  Scripted().FinishOpen(1000);
  EXPECT_FALSE(Player->IsPlaying());
  EXPECT_EQ(Factory.Made.size(), 1u);  // the same factory keeps its player
}

TEST_F(MediaPlayerObjectTest, OptionsSeekLoopAndPlayOnceOpen) {
  MediaOpenOptions Options;
  Options.SeekTime = 400;
  // Here 2 keeps the player stopped after opening, and 1 further down starts it.
  Options.PlayOnOpen = 2;
  Options.LoopMode = 1;
  ASSERT_TRUE(Player->OpenSourceWithOptions(Source, Options));
  Scripted().FinishOpen(1000);
  EXPECT_EQ(Player->GetTime(), 400);
  EXPECT_TRUE(Player->IsLooping());
  EXPECT_TRUE(Scripted().IsLooping());
  EXPECT_FALSE(Player->IsPlaying());
  // A seek time outside the media is not applied.
  Options.SeekTime = 5000;
  Options.PlayOnOpen = 1;
  ASSERT_TRUE(Player->OpenSourceWithOptions(Source, Options));
  Scripted().FinishOpen(1000);
  EXPECT_EQ(Player->GetTime(), 0);
  EXPECT_TRUE(Player->IsPlaying());
  Player->TickPlayer(300);
  EXPECT_EQ(Player->GetTime(), 300);
  // The direct tick brought the time to 300; 200 more through the clock make 500.
  LoadMediaModule()->GetClock().Tick(200);  // the media clock ticks the player too
  EXPECT_EQ(Player->GetTime(), 500);
  EXPECT_TRUE(Player->Pause());
  EXPECT_FALSE(Player->IsPlaying());
  Player->SetBlockOnTime(250);
  EXPECT_EQ(Player->GetBlockOnTime(), 250);
  // Close also drops the block time and the source, so neither carries over into the next open.
  Player->Close();
  EXPECT_EQ(Player->GetBlockOnTime(), MediaNoBlockTime);
  EXPECT_EQ(Player->GetCurrentSource(), nullptr);
  EXPECT_EQ(Events.back(), MediaEvent::Closed);
}

TEST_F(MediaPlayerObjectTest, SourcesNoFactoryPlaysAreRefused) {
  EXPECT_FALSE(Player->OpenSource(nullptr));
  Source->Url = String(u"other://clip");
  EXPECT_FALSE(Player->OpenSource(Source));
  Source->Url = String();
  EXPECT_FALSE(Player->OpenSource(Source));  // does not validate
  EXPECT_EQ(Player->GetCurrentSource(), nullptr);
  // No open has succeeded, so there is no player to take the rate.
  EXPECT_FALSE(Player->SetRate(1.0f));
}

TEST_F(MediaPlayerObjectTest, OutputsShowThePlayerTheyAreGiven) {
  auto* Output = ConstructObject<MediaOutputObject>(GetDefaultObjectOwner());
  EXPECT_EQ(Output->GetPlayer(), nullptr);
  Output->SetPlayer(Player);
  EXPECT_EQ(Output->GetPlayer(), Player);
  // Passing null detaches the output from the player.
  Output->SetPlayer(nullptr);
  EXPECT_EQ(Output->GetPlayer(), nullptr);
  Output->MarkForDisposal();
}

}  // namespace
