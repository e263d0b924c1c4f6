/*
 * Places an asset-playback section on a timeline at 30 frames per second and checks the positions,
 * snap times, loop offsets and stored template it gives. The section tests change Section->Data
 * and then ask the section or its template data for results, so they need neither a player nor a
 * component. The last test runs the whole path: components are bound to the track, the player
 * compiles the timeline, evaluates a frame and finally puts the components back. Expected values
 * are written relative to the section start S, with 30 frames to the second.
 */
#include "geometry_sequence/timeline/asset_playback_timeline.h"

#include <gtest/gtest.h>

#include "host/testing/timeline_testing.h"
#include "host/testing/world_testing.h"

namespace {

constexpr FrameRate AssetRate{30, 1};

// A timeline at 30/1 with an asset-playback track; the section runs
// [S, S + 300) over a playable asset of 3 seconds.
class AssetSectionTest : public ::testing::Test {
 protected:
  // A nonzero start keeps timeline frames and offsets into the section apart: S + 45 is frame 65
  // but only 45 frames, or 1.5 seconds, into playback.
  static constexpr int32_t S = 20;
  void SetUp() override {
    Asset = ConstructObject<TimelineAsset>(GetDefaultObjectOwner());
    Asset->TickResolution = AssetRate;
    Track = ConstructObject<AssetPlaybackTrack>(Asset);
    Asset->Tracks.Add(Track);
    Playable = ConstructObject<PlayableAsset>(GetDefaultObjectOwner());
    // Together the segments give a length of 3 seconds, which is 90 frames at AssetRate; the loop
    // points and sizes below are multiples of that.
    Playable->Segments.Add({0.0f, 1.0f});
    Playable->Segments.Add({1.0f, 3.0f});
    Section = static_cast<AssetPlaybackSection*>(Track->CreateNewSection());
    // The section is placed against the track's existing sections before it joins them, and covers
    // frames 20 to 319.
    Section->InitialPlacement(Track->Sections, S, 300, -1);
    Section->Data.AssetPath = ObjectPath::FromObject(Playable);
    Track->AddSection(Section);
  }
  void TearDown() override {
    // Both objects were made under the default object owner and not in a test world, so each test
    // marks its own pair for disposal.
    Asset->MarkForDisposal();
    Playable->MarkForDisposal();
  }
  float At(int32_t Frame) const { return Section->MapTimeToAssetPosition({Frame, 0.0f}, AssetRate); }

  TimelineAsset* Asset = nullptr;
  AssetPlaybackTrack* Track = nullptr;
  PlayableAsset* Playable = nullptr;
  AssetPlaybackSection* Section = nullptr;
};

// Unlike a geometry-sequence section, this kind does not loop its position. Frame S + 90 is
// exactly 3.0 seconds and stays there, S + 200 would be 6.67 seconds and is held at 3.0, and a
// frame before the section counts as its start.
TEST_F(AssetSectionTest, PositionsAreHeldAtTheEndOfTheAsset) {
  EXPECT_FLOAT_EQ(Section->Data.GetAssetLength(), 3.0f);
  EXPECT_NEAR(At(S + 45), 1.5f, 1e-5f);
  EXPECT_NEAR(At(S + 90), 3.0f, 1e-5f);
  EXPECT_NEAR(At(S + 200), 3.0f, 1e-5f);
  EXPECT_NEAR(At(S - 5), 0.0f, 1e-5f);
  Section->Data.StartFrameOffset = 15;  // 0.5 s trimmed: the loop is 2.5 s, then + 0.5 s
  EXPECT_NEAR(At(S + 200), 3.0f, 1e-5f);
  EXPECT_NEAR(At(S + 30), 1.5f, 1e-5f);
}

// A play rate of 0 has two separate effects: the length becomes 0, while time still advances at
// speed 1. 120 frames therefore give 4.0 seconds, past the 3-second asset, because a zero length
// leaves no end to hold at.
TEST_F(AssetSectionTest, PlayRateZeroMeansNoLengthAndUnitSpeed) {
  Section->Data.PlayRate = 0.0f;
  EXPECT_EQ(Section->Data.GetAssetLength(), 0.0f);
  EXPECT_NEAR(At(S + 120), 4.0f, 1e-5f);  // no clamping at the end
  DynArray<int32_t> Snaps;
  Section->GetSnapTimes(Snaps, false);
  EXPECT_TRUE(Snaps.IsEmpty());
  // With no length the automatic range is empty: it ends on the frame where it starts.
  EXPECT_EQ(Section->GetAutoSizeRange().Range.ExclusiveEnd(), S);
}

TEST_F(AssetSectionTest, SnapsAutoSizeAndStartOffsets) {
  DynArray<int32_t> Snaps;
  Section->GetSnapTimes(Snaps, true);
  // The two bounds come first, then the loop points 90 frames apart. S is listed twice, once as a
  // bound and once as the first loop point, so callers must accept duplicates and an unsorted
  // list.
  const int32_t Expected[] = {S, S + 300, S, S + 90, S + 180, S + 270};
  ASSERT_EQ(Snaps.GetCount(), int32_t(std::size(Expected)));
  for (int32_t i = 0; i < Snaps.GetCount(); ++i) EXPECT_EQ(Snaps[i], Expected[i]);
  EXPECT_EQ(static_cast<const TimelineSection&>(*Section).GetSnapTimeKindCount(), 2);
  // The size is exactly the 90 frames of the asset; the geometry-sequence section adds one
  // covering frame here.
  EXPECT_EQ(Section->GetAutoSizeRange().Range.ExclusiveEnd(), S + 90);
  EXPECT_EQ(Section->GetOffsetTime().Value, 0);

  // 105 frames in: 3.5 s wraps in the 3-second asset to 15 frames.
  EXPECT_EQ(AssetSectionTemplateData::StartOffsetAt({S + 105, 0.0f}, AssetRate, Section->Data, S, AssetRate), 15);
  // Trims that use up the asset keep the offset (no remainder by zero).
  TimelineSectionData Used = Section->Data;
  // 50 + 40 frames trim away all 90 frames, so the remaining loop has no length.
  Used.StartFrameOffset = 50;
  Used.EndFrameOffset = 40;
  EXPECT_EQ(AssetSectionTemplateData::StartOffsetAt({S + 100, 0.0f}, AssetRate, Used, S, AssetRate), 50);

  // Through the host's section, as the editor calls them.
  TimelineSection& Edited = *Section;
  auto* Right = CastObject<AssetPlaybackSection>(Edited.Split({S + 45, 0.0f}, AssetRate));
  ASSERT_NE(Right, nullptr);
  EXPECT_EQ(Right->Data.StartFrameOffset, 45);
  // Only the right half takes the new offset; the left half still begins at the start of the
  // asset.
  EXPECT_EQ(Section->Data.StartFrameOffset, 0);
  static_cast<TimelineSection&>(*Right).Trim({S + 60, 0.0f}, AssetRate, true);
  EXPECT_EQ(Right->Data.StartFrameOffset, 60);  // 45 + 15 frames further in
  EXPECT_EQ(Right->Range.InclusiveStart(), S + 60);
}

TEST_F(AssetSectionTest, TemplatesAreStoredWithTheAssetPlaybackFormatVersion) {
  // Trim and play rate are changed from what the other tests start with, so a value lost in
  // storage shows up below.
  Section->Data.StartFrameOffset = 4;
  Section->Data.PlayRate = 1.5f;
  TimelineTemplateHolder Holder;
  Section->GenerateTemplate(Holder);
  StoredTimelineTemplate Stored;
  auto* Loaded = ExpectStoredTemplateLoadsAs<AssetSectionTemplate>(Holder, AssetPlaybackFormatVersionKey,
                                                                    TimelineTemplate::StaticStruct(), Stored);
  ASSERT_NE(Loaded, nullptr);
  EXPECT_EQ(Loaded->Data.SectionStartFrame, S);
  EXPECT_EQ(Loaded->Data.SectionEndFrame, S + 300);
  EXPECT_EQ(Loaded->Data.Data.AssetPath, Section->Data.AssetPath);
  EXPECT_EQ(Loaded->Data.Data.StartFrameOffset, 4);
  EXPECT_EQ(Loaded->Data.Data.PlayRate, 1.5f);
  // The loaded path still names the asset: the position is held at its end.
  EXPECT_FLOAT_EQ(Loaded->Data.MapTimeToAssetPosition({S + 290, 0.0f}, AssetRate),
                  Section->MapTimeToAssetPosition({S + 290, 0.0f}, AssetRate));
}

TEST_F(AssetSectionTest, NewSectionsTakeTheComponentsAssetLengthOrTheDefault) {
  auto* Component = ConstructObject<SampledMeshComponent>(GetDefaultObjectOwner());
  AssetPlaybackSection* Default = Track->AddSectionForComponent(500, Component);
  ASSERT_NE(Default, nullptr);
  // Without an asset on the component the section gets 150 frames, 5 seconds at 30/1, and an empty
  // path.
  EXPECT_EQ(Default->Range.ExclusiveEnd() - Default->Range.InclusiveStart(), 150);
  EXPECT_TRUE(Default->Data.AssetPath.IsEmpty());
  Component->PlaybackAsset = Playable;
  AssetPlaybackSection* Sized = Track->AddSectionForComponent(700, Component);
  // The 3-second asset gives 90 frames, so the section runs from 700 to 790.
  EXPECT_EQ(Sized->Range.ExclusiveEnd(), 790);
  EXPECT_EQ(Sized->Data.AssetPath.FindLoadedObject(), Playable);
  EXPECT_TRUE(Track->SupportsSectionClass(AssetPlaybackSection::StaticClass()));
  EXPECT_FALSE(Track->SupportsSectionClass(GeometrySequenceSection::StaticClass()));
  Component->MarkForDisposal();
}

TEST_F(AssetSectionTest, ThePlayerSwitchesCompatibleComponentsAndRestoresThem) {
  auto* Component = ConstructObject<SampledMeshComponent>(GetDefaultObjectOwner());
  auto* Other = ConstructObject<PlayableAsset>(GetDefaultObjectOwner());
  // These values differ from what the player writes (mode 2, Playable, flag B 0), so the restore
  // at the end can be told from no change.
  Component->PlaybackMode = 1;
  Component->PlaybackAsset = Other;
  Component->PlaybackFlagB = 1;
  auto* Incompatible = ConstructObject<SampledMeshComponent>(GetDefaultObjectOwner());
  SampledMesh MeshData;
  SampledMesh* Mesh = &MeshData;
  Incompatible->SetMesh(Mesh);
  Playable->TargetMesh = nullptr;
  Track->Binding = {Guid{}, 1, 2};  // this kind does not test the Guid
  TimelinePlayer Player;
  // The third bound object is the timeline asset, which is no mesh component; evaluation has to
  // pass over it.
  Player.BindObjects(Track->Binding, {Component, Incompatible, Asset});
  Player.Compile(*Asset);
  TimelineEvaluationContext Context;
  Context.Rate = AssetRate;
  Context.Frame = S + 45;
  Player.Evaluate(Context);
  EXPECT_EQ(Component->PlaybackMode, 2);
  EXPECT_EQ(Component->PlaybackAsset, Playable);
  EXPECT_EQ(Component->PlaybackFlagA, 1);
  EXPECT_EQ(Component->PlaybackFlagB, 0);
  EXPECT_NEAR(Component->PlaybackPosition, 1.5f, 1e-5f);
  EXPECT_EQ(Incompatible->PlaybackMode, 2);  // any mesh: compatible

  Playable->TargetMesh = Mesh;  // now only the component showing Mesh plays it
  // Component shows no mesh, so it no longer matches the target. The marker value 0.25 must
  // survive, where a component being played would get 1.5.
  Component->PlaybackPosition = 0.25f;
  Player.Evaluate(Context);
  EXPECT_EQ(Component->PlaybackPosition, 0.25f);
  // Component gets its mode, asset and flag B back although the second evaluation skipped it. The
  // position is not restored: it becomes -1, not 0.25.
  Player.Stop();
  EXPECT_EQ(Component->PlaybackMode, 1);
  EXPECT_EQ(Component->PlaybackAsset, Other);
  EXPECT_EQ(Component->PlaybackFlagB, 1);
  EXPECT_EQ(Component->PlaybackFlagA, 1);
  EXPECT_EQ(Component->PlaybackPosition, -1.0f);
  EXPECT_EQ(Incompatible->PlaybackPosition, -1.0f);
  // The mesh is a local variable, so the component must let go of it before the function returns.
  Incompatible->SetMesh(nullptr);
  Component->MarkForDisposal();
  Other->MarkForDisposal();
  Incompatible->MarkForDisposal();
}

}  // namespace
