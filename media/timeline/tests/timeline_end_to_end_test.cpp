// One timeline asset with a geometry-sequence track and a media playback
// track, compiled and evaluated by the host's timeline player: the sequence
// component and an image-sequence player follow the timeline, and both are
// restored when the player stops.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "geometry_sequence/tests/sequence_test_support.h"
#include "geometry_sequence/timeline/geometry_sequence_timeline.h"
#include "host/render/render_device.h"
#include "host/testing/image_testing.h"
#include "host/testing/world_testing.h"
#include "media/exr/tests/exr_test_files.h"
#include "media/image_sequence/sequence_media_source.h"
#include "media/image_sequence/sequence_module.h"
#include "media/timeline/media_timeline.h"

namespace {

constexpr FrameRate TimelineRate{30, 1};

TEST(TimelineEndToEnd, SequenceAndMediaFollowThePlayerAndAreRestored) {
  InitializeGpuDevice();
  TestWorldScope Scope;
  PlaceableObject* Owner = Scope.GetWorld().SpawnEntity(PlaceableObject::StaticClass());

  // A 4-second geometry sequence of chunk-writer frames on a registered component.
  auto* Sequence = ConstructObject<GeometrySequence>(Owner);
  Sequence->Tracks.Add(MakeStreamedTrack(Owner, {0.0f, 1.0f, 2.0f, 3.0f, 4.0f}));
  auto* Component = ConstructObject<GeometrySequenceComponent>(Owner);
  Component->Sequence = Sequence;
  ASSERT_TRUE(Component->RegisterWithWorld(&Scope.GetWorld()));
  ASSERT_FALSE(Component->IsExternallyDriven());

  // Eight PNG frames at 4 frames a second: 2 seconds of media.
  ScratchDirectory Scratch("timeline_end_to_end");
  for (int32_t i = 0; i < 8; ++i) {
    WriteTestBytes(Scratch.Get() / ("shot." + std::to_string(i) + ".png"), EncodeTestPng(4, 2, uint8_t(20 + i)));
  }
  ASSERT_NE(LoadMediaModule(), nullptr);
  ASSERT_NE(GetModuleRegistry().Load(ImageSequenceFactoryModuleName), nullptr);
  auto* Source = ConstructObject<ImageSequenceMediaSource>(GetDefaultObjectOwner());
  Source->SetSequencePath(HostPath(Scratch.Get() / "shot.0.png"));
  Source->FrameRateOverrideNumerator = 4;
  Source->FrameRateOverrideDenominator = 1;
  ASSERT_TRUE(Source->Validate());

  auto* Asset = ConstructObject<TimelineAsset>(GetDefaultObjectOwner());
  Asset->TickResolution = TimelineRate;
  auto* GeometryTrack = ConstructObject<GeometrySequenceTrack>(Asset);
  GeometryTrack->Binding = {Guid{7, 0, 0, 1}, 1, 1};
  Asset->Tracks.Add(GeometryTrack);
  GeometrySequenceSection* GeometrySection = GeometryTrack->AddSectionForComponent(0, Component);
  ASSERT_NE(GeometrySection, nullptr);
  GeometrySection->Range.Upper.Value = 300;  // 10 s: the 4-second sequence loops
  auto* MediaTrack = ConstructObject<MediaPlaybackTrack>(Asset);
  Asset->Tracks.Add(MediaTrack);
  MediaPlaybackSection* MediaSection = MediaTrack->AddNewMediaSource(Source, 0, 0);
  ASSERT_NE(MediaSection, nullptr);
  MediaSection->Range.Upper.Value = 300;
  auto* Output = ConstructObject<MediaOutputObject>(GetDefaultObjectOwner());
  MediaSection->SharedOutput = Output;

  TimelinePlayer Player;
  Player.BindObjects(GeometryTrack->Binding, {Owner});
  Player.Compile(*Asset);
  MediaSectionPlayerState* State = FindSectionPlayerState(Player.GetPersistentStates(), {0, 1, 0});
  ASSERT_NE(State, nullptr);
  MediaPlayerObject* MediaPlayer = State->GetPlayer();
  ASSERT_NE(MediaPlayer, nullptr);

  TimelineEvaluationContext Context;
  Context.Rate = TimelineRate;
  Context.Status = 0;  // scrubbing: the media is paused at the timeline's time
  Context.Frame = 15;
  Player.Evaluate(Context);
  EXPECT_TRUE(Component->IsExternallyDriven());
  EXPECT_NEAR(Component->CurrentTime, 0.5f, 1e-4f);
  EXPECT_EQ(Output->GetPlayer(), MediaPlayer);
  EXPECT_EQ(State->PendingSeekTime, MediaTicksPerSecond / 2);

  // The image sequence opens on a pool thread; the opened event applies the
  // pending seek.
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (MediaPlayer->IsPreparing() && std::chrono::steady_clock::now() < Deadline) {
    MediaPlayer->TickPlayer(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(MediaPlayer->IsPreparing());
  EXPECT_EQ(MediaPlayer->GetDuration(), 2 * MediaTicksPerSecond);
  EXPECT_EQ(State->PendingSeekTime, NoPendingSeek);
  EXPECT_EQ(MediaPlayer->GetTime(), MediaTicksPerSecond / 2);

  struct Step {
    int32_t Frame;
    float SequenceTime;
    int64_t MediaTime;
  };
  const Step Steps[] = {
      {45, 1.5f, 3 * MediaTicksPerSecond / 2},
      {150, 1.0f, 1 * MediaTicksPerSecond},  // 5 s: the sequence loops at 4 s, the media wraps at 2 s
      {75, 2.5f, MediaTicksPerSecond / 2},
  };
  for (const Step& S : Steps) {
    Context.Frame = S.Frame;
    Player.Evaluate(Context);
    EXPECT_NEAR(Component->CurrentTime, S.SequenceTime, 1e-4f) << S.Frame;
    EXPECT_EQ(MediaPlayer->GetTime(), S.MediaTime) << S.Frame;
    EXPECT_FALSE(MediaPlayer->IsPlaying());
  }
  // Playing: the media runs at the normal rate from the timeline's time.
  Context.Status = TimelineStatusPlaying;
  Context.Frame = 30;
  Player.Evaluate(Context);
  EXPECT_TRUE(MediaPlayer->IsPlaying());
  EXPECT_EQ(MediaPlayer->GetTime(), MediaTicksPerSecond);

  Player.Stop();
  EXPECT_FALSE(Component->IsExternallyDriven());
  EXPECT_EQ(Component->CurrentTime, 0.0f);
  EXPECT_EQ(Output->GetPlayer(), nullptr);
  EXPECT_TRUE(MediaPlayer->GetUrl().IsEmpty());  // closed with its state

  Component->UnregisterFromWorld();
  Asset->MarkForDisposal();
  Output->MarkForDisposal();
  Source->MarkForDisposal();
}

}  // namespace
