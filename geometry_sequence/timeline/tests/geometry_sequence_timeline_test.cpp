/*
 * Checks the geometry-sequence track from the time mapping up to a playing component. The fixture
 * builds a timeline at 30 frames per second whose single section, 100 frames long, loops a
 * 2-second sequence; most tests change Section->Params or its range and ask the section again.
 * Split, trim, loading and template storage are checked through the state they leave behind. The
 * player tests bind the owner of a registered component, compile, evaluate frames and read the
 * component's CurrentTime. In those tests binding comes before compiling, and the component is
 * unregistered at the end.
 */
#include "geometry_sequence/timeline/geometry_sequence_timeline.h"

#include <gtest/gtest.h>

#include "geometry_sequence/tests/sequence_test_support.h"
#include "host/render/render_device.h"
#include "host/testing/fatal_error_recorder.h"
#include "host/testing/timeline_testing.h"
#include "host/testing/world_testing.h"

namespace {

constexpr FrameRate Rate30{30, 1};

// A timeline asset at 30/1 with one geometry-sequence track; the section
// runs [S, S + 100) over a sequence of 2 seconds.
class GeometrySectionTest : public ::testing::Test {
 protected:
  // A nonzero start separates timeline frames from offsets: S + 60 is frame 70, but 60 frames or
  // one full loop into the section.
  static constexpr int32_t S = 10;
  void SetUp() override {
    InitializeGpuDevice();
    Asset = ConstructObject<TimelineAsset>(Owner);
    // Offsets and ranges in the section count in this resolution, so 30 frames are one second
    // unless a test changes it.
    Asset->TickResolution = Rate30;
    Track = ConstructObject<GeometrySequenceTrack>(Asset);
    Asset->Tracks.Add(Track);
    Sequence = ConstructObject<GeometrySequence>(Owner);
    // The last sample time makes the sequence 2 seconds long: 60 frames to a loop, and 61 frames
    // to include the one at 2.0 seconds.
    Sequence->Tracks.Add(MakeStreamedTrack(Owner, {0.0f, 1.0f, 2.0f}));
    Section = static_cast<GeometrySequenceSection*>(Track->CreateNewSection());
    // The section covers frames 10 to 109, longer than one loop, so wrapping can be seen inside
    // it.
    Section->InitialPlacement(Track->Sections, S, 100, -1);
    Section->Params.Sequence = Sequence;
    Track->AddSection(Section);
  }
  // A registered sequence component of the owner, which the track is bound
  // to (the placeable: its sequence component is found); Player compiled.
  GeometrySequenceComponent* PlayOwnersComponent(TimelinePlayer& Player) {
    auto* Component = ConstructObject<GeometrySequenceComponent>(Owner);
    Component->Sequence = Sequence;
    // A failed registration gives null, which callers must test before they use the component or
    // evaluate the player.
    if (!Component->RegisterWithWorld(&Scope.GetWorld())) return nullptr;
    // Kept equal to the length of the fixture's sequence, so the component and the section agree
    // on where the loop ends.
    Component->LoopDuration = 2.0f;
    // The Guid must not be all zero: such a binding drives nothing, as the player test below
    // shows.
    Track->Binding = {Guid{1, 0, 0, 0}, 3, 4};
    Player.BindObjects(Track->Binding, {Owner});
    Player.Compile(*Asset);
    return Component;
  }
  // The duration is passed in as 2 seconds and not read from the sequence, so the mapping is
  // tested on its own.
  float Map(int32_t Frame) const { return Section->MapTimeToSequence(2.0f, {Frame, 0.0f}, Rate30); }

  // Must stay declared before Owner: members are initialized in declaration order, and Owner's
  // initializer already uses the world of this scope.
  TestWorldScope Scope;
  PlaceableObject* Owner = Scope.GetWorld().SpawnEntity(PlaceableObject::StaticClass());
  TimelineAsset* Asset = nullptr;
  GeometrySequenceTrack* Track = nullptr;
  GeometrySequence* Sequence = nullptr;
  GeometrySequenceSection* Section = nullptr;
};

TEST_F(GeometrySectionTest, MapsTimelineFramesIntoTheLoopingSequence) {
  struct Case {
    const char* Name;
    int32_t Frame;
    bool Reverse;
    float PlayRate;
    float Expected;
  };
  // Forward time is the frames since S divided by 30, times the play rate, wrapped at 2 seconds;
  // reverse subtracts that from 2. The last row is clamped to S + 99 first, so 3.3 seconds wrap to
  // 1.3.
  const Case Cases[] = {
      {"inside the first pass", S + 59, false, 1.0f, 59.0f / 30.0f},
      {"wraps at the loop end", S + 60, false, 1.0f, 0.0f},
      {"reverse at the start", S, true, 1.0f, 2.0f},
      {"reverse near the loop end", S + 59, true, 1.0f, 2.0f - 59.0f / 30.0f},
      {"play rate 0 plays at 1", S + 45, false, 0.0f, 1.5f},
      {"play rate 2", S + 15, false, 2.0f, 1.0f},
      {"before the start evaluates as the start", S - 40, false, 1.0f, 0.0f},
      {"past the end evaluates as the last frame", S + 500, false, 1.0f, std::fmod(99.0f / 30.0f, 2.0f)},
  };
  for (const Case& C : Cases) {
    // Both settings are written for every row, so no row depends on the one before it.
    Section->Params.SetReverse(C.Reverse);
    Section->Params.PlayRate = C.PlayRate;
    EXPECT_NEAR(Map(C.Frame), C.Expected, 1e-4f) << C.Name;
  }
}

TEST_F(GeometrySectionTest, ASectionAsLongAsTheCoveringLengthHoldsTheLastFrame) {
  // 2 seconds are 60 frames, and one more is added so that the frame at exactly 2.0 seconds is
  // covered too.
  EXPECT_EQ(CoveringLengthFrames(2.0f, Rate30), 61);
  // The range is now exactly 61 frames. Only this length holds the final frame; with 100 frames
  // the same frame S + 60 wraps to 0, as checked next.
  Section->Range.Upper.Value = S + 61;
  EXPECT_NEAR(Map(S + 60), 2.0f, 1e-5f);  // held, not wrapped to 0
  Section->Range.Upper.Value = S + 100;
  EXPECT_NEAR(Map(S + 60), 0.0f, 1e-5f);
  // Trims shorten the loop and shift the result.
  Section->Params.StartFrameOffset = 15;
  EXPECT_NEAR(Map(S + 45), 0.0f + 0.5f, 1e-4f);  // loop of 1.5 s wraps, then + 0.5 s
}

TEST_F(GeometrySectionTest, AutoSizeAndSnapTimesFollowTheSequence) {
  const OptionalFrameRange Auto = Section->GetAutoSizeRange();
  ASSERT_TRUE(Auto.IsSet);
  EXPECT_EQ(Auto.Range.Lower.Value, S);
  // The automatic size is the covering length of 61 frames and not the 60 of the loop, so a
  // section sized this way ends on the held last frame.
  EXPECT_EQ(Auto.Range.ExclusiveEnd(), S + 61);

  // An editor asking through the host's section learns of the loop points.
  EXPECT_EQ(static_cast<const TimelineSection&>(*Section).GetSnapTimeKindCount(), 2);
  DynArray<int32_t> Snaps;
  Section->GetSnapTimes(Snaps, true);
  // Two bounds, then the loop points S and S + 60. The next one, S + 120, lies past the section's
  // end, and S appears twice because bounds and loop points are not merged.
  ASSERT_EQ(Snaps.GetCount(), 4);
  EXPECT_EQ(Snaps[0], S);
  EXPECT_EQ(Snaps[1], S + 100);
  EXPECT_EQ(Snaps[2], S);
  EXPECT_EQ(Snaps[3], S + 60);

  // The first step leaves out the first-loop offset; trims are divided by
  // the play rate, the duration is not.
  Section->Params.FirstLoopStartFrameOffset = 30;
  Section->Params.PlayRate = 2.0f;
  Section->Params.EndFrameOffset = 30;
  Snaps.Reset();
  Section->GetSnapTimes(Snaps, false);
  // Loop: 2 - 1/2 = 1.5 s = 45 frames; first: 1.5 - 0.5 = 1 s = 30 frames.
  // S + 120 lies past the last frame S + 99.
  ASSERT_EQ(Snaps.GetCount(), 3);
  EXPECT_EQ(Snaps[0], S);
  EXPECT_EQ(Snaps[1], S + 30);
  // The second step is a full 45-frame loop, 30 + 45 = 75; the shortened first step is not
  // repeated.
  EXPECT_EQ(Snaps[2], S + 75);

  // A first-loop offset past the loop makes a first step that does not move
  // forward: the list ends instead of repeating.
  Section->Params.FirstLoopStartFrameOffset = 300;
  Snaps.Reset();
  Section->GetSnapTimes(Snaps, false);
  // 300 frames are 10 seconds, or 5 at play rate 2, so the first step would be 1.5 - 5 = -3.5
  // seconds. The start itself is still listed.
  ASSERT_EQ(Snaps.GetCount(), 1);
  EXPECT_EQ(Snaps[0], S);
}

TEST_F(GeometrySectionTest, LoopOffsetsOfSplitsAndTrims) {
  // 45 frames into a 2-second loop at play rate 1: offset 45.
  EXPECT_EQ(GeometrySequenceTemplateData::LoopOffsetAt({S + 45, 0.0f}, Rate30, Section->Params, S, Rate30), 45);
  // 75 frames are past one loop of 60, so the offset is the remainder, 15.
  EXPECT_EQ(GeometrySequenceTemplateData::LoopOffsetAt({S + 75, 0.0f}, Rate30, Section->Params, S, Rate30), 15);
  // A loop of no frames keeps the current offset (no division by zero).
  TimedSectionParams Empty = Section->Params;
  // Without a sequence the duration is 0, which makes the loop zero frames long.
  Empty.Sequence = nullptr;
  Empty.FirstLoopStartFrameOffset = 7;
  EXPECT_EQ(GeometrySequenceTemplateData::LoopOffsetAt({S + 45, 0.0f}, Rate30, Empty, S, Rate30), 7);

  // The editor reaches the section through the host's section, also by the
  // forms without the mode byte.
  TimelineSection& Edited = *Section;
  Section->Params.FirstLoopStartFrameOffset = 3;
  auto* Right = CastObject<GeometrySequenceSection>(Edited.Split({S + 45, 0.0f}, Rate30));
  ASSERT_NE(Right, nullptr);
  // The existing offset is carried on: 3 frames plus the 45 up to the cut. The left half keeps its
  // 3, since its start has not moved.
  EXPECT_EQ(Right->Params.FirstLoopStartFrameOffset, 48);
  EXPECT_EQ(Section->Params.FirstLoopStartFrameOffset, 3);
  EXPECT_EQ(Right->Range.InclusiveStart(), S + 45);
  EXPECT_EQ(Section->Range.ExclusiveEnd(), S + 45);

  // Trimming the left edge moves the start by 20 frames, so the offset grows from 3 to 23 and each
  // remaining frame still shows the same moment of the sequence.
  Edited.Trim({S + 20, 0.0f}, Rate30, true);
  EXPECT_EQ(Section->Params.FirstLoopStartFrameOffset, 23);
  EXPECT_EQ(Section->Range.InclusiveStart(), S + 20);
  const OptionalInt32 Offset = Edited.GetOffsetTime();
  EXPECT_TRUE(Offset.IsSet);
  EXPECT_EQ(Offset.Value, 23);
  EXPECT_TRUE(Edited.GetAutoSizeRange().IsSet);
  // An open lower bound has no start frame to measure from; the trim then sets the offset to 0
  // instead of building on the 23 it had.
  Section->Range.Lower.Kind = FrameBoundKind::Open;
  Section->Trim({S + 25, 0.0f}, Rate30, true, 0);
  EXPECT_EQ(Section->Params.FirstLoopStartFrameOffset, 0);
}

TEST_F(GeometrySectionTest, AfterLoadUpgradesLegacySecondsAndTakesTheComponentsSequence) {
  Asset->DisplayRate = Rate30;
  // At this resolution half a second is 12000 ticks, clearly different from the 15 frames it would
  // be at the fixture's 30/1.
  Asset->TickResolution = {24000, 1};
  Section->Params.StartOffsetSecondsLegacy = 0.5f;
  // Cleared so that the sequence can only come from the component named by SourceComponentPath.
  Section->Params.Sequence = nullptr;
  auto* Component = ConstructObject<GeometrySequenceComponent>(Owner);
  Component->Sequence = Sequence;
  Section->Params.SourceComponentPath = ObjectPath::FromObject(Component);
  Section->AfterLoad();
  EXPECT_EQ(Section->Params.StartFrameOffset, 12000);
  // The old field returns to the unset marker once its value has moved to the frame offset. The
  // end offset was never set, so its frame value stays 0.
  EXPECT_EQ(Section->Params.StartOffsetSecondsLegacy, UnsetSecondsMarker);
  EXPECT_EQ(Section->Params.EndFrameOffset, 0);
  EXPECT_EQ(Section->Params.Sequence, Sequence);
}

TEST_F(GeometrySectionTest, StoredSectionsLoadThenUpgradeTheirLegacySeconds) {
  Section->Params.StartOffsetSecondsLegacy = 0.5f;
  Section->Params.EndFrameOffset = 3;
  Section->Params.SetReverse(true);
  Section->Params.SourceComponentPath = ObjectPath::FromText(u"/Game/Level.Component");
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  Section->Serialize(Writer);

  // The resolution changes between writing and reading. Loading copies the stored values as they
  // are; the seconds become frames only in AfterLoad, at the resolution the timeline has by then.
  Asset->DisplayRate = Rate30;
  Asset->TickResolution = {24000, 1};
  // Made by the track, so the new section belongs to the same timeline and finds its resolution
  // there.
  auto* Loaded = static_cast<GeometrySequenceSection*>(Track->CreateNewSection());
  MemoryReader Reader(Bytes);
  Loaded->Serialize(Reader);
  ASSERT_FALSE(Reader.HasError());
  EXPECT_EQ(Loaded->Range, Section->Range);
  EXPECT_EQ(Loaded->Params.Sequence, Sequence);
  EXPECT_EQ(Loaded->Params.EndFrameOffset, 3);
  EXPECT_TRUE(Loaded->Params.IsReverse());
  EXPECT_EQ(Loaded->Params.SourceComponentPath, Section->Params.SourceComponentPath);
  // Still in seconds at this point, which shows that Serialize itself upgrades nothing.
  EXPECT_EQ(Loaded->Params.StartOffsetSecondsLegacy, 0.5f);
  Loaded->AfterLoad();
  EXPECT_EQ(Loaded->Params.StartFrameOffset, 12000);
  EXPECT_EQ(Loaded->Params.StartOffsetSecondsLegacy, UnsetSecondsMarker);

  // The template takes the derived inclusive start and exclusive end.
  Loaded->Range.Lower = {FrameBoundKind::Exclusive, 9};
  Loaded->Range.Upper = {FrameBoundKind::Inclusive, 40};
  TimelineTemplateHolder Holder;
  Loaded->GenerateTemplate(Holder);
  const GeometrySequenceTemplateData& Data = static_cast<GeometrySequenceTemplate&>(*Holder.Template).Data;
  EXPECT_EQ(Data.SectionStartFrame, 10);
  EXPECT_EQ(Data.SectionEndFrame, 41);
  EXPECT_EQ(Data.Params.EndFrameOffset, 3);
}

TEST_F(GeometrySectionTest, TemplatesAreStoredWithTheSequenceFormatVersion) {
  Section->Params.FirstLoopStartFrameOffset = 7;
  Section->Params.PlayRate = 0.5f;
  Section->Params.SetReverse(true);
  Section->Params.SourceComponentPath = ObjectPath::FromText(u"/Game/Level.Component");
  TimelineTemplateHolder Holder;
  Section->GenerateTemplate(Holder);
  // HeaderPair belongs to the base template, so changing one entry checks that the base part is
  // stored along with the sequence data. The other entry must come back as -1.
  Holder.Template->HeaderPair[1] = 3;

  StoredTimelineTemplate Stored;
  auto* Loaded = ExpectStoredTemplateLoadsAs<GeometrySequenceTemplate>(Holder, GeometrySequenceFormatVersionKey,
                                                                        TimelineTemplate::StaticStruct(), Stored);
  ASSERT_NE(Loaded, nullptr);
  EXPECT_EQ(Loaded->HeaderPair[0], -1);
  EXPECT_EQ(Loaded->HeaderPair[1], 3);
  const GeometrySequenceTemplateData& Data = Loaded->Data;
  EXPECT_EQ(Data.SectionStartFrame, S);
  EXPECT_EQ(Data.SectionEndFrame, S + 100);
  // The loaded template refers to the same sequence object, not to a copy.
  EXPECT_EQ(Data.Params.Sequence, Sequence);
  EXPECT_EQ(Data.Params.FirstLoopStartFrameOffset, 7);
  EXPECT_EQ(Data.Params.PlayRate, 0.5f);
  EXPECT_TRUE(Data.Params.IsReverse());
  EXPECT_EQ(Data.Params.SourceComponentPath, Section->Params.SourceComponentPath);
  // The loaded template plays as the one the section made.
  EXPECT_FLOAT_EQ(Data.MapTimeToSequence(2.0f, {S + 20, 0.0f}, Rate30),
                  static_cast<GeometrySequenceTemplate&>(*Holder.Template).Data.MapTimeToSequence(
                      2.0f, {S + 20, 0.0f}, Rate30));
}

TEST_F(GeometrySectionTest, TrackCreatesPlacesAndAcceptsOnlyItsSections) {
  EXPECT_TRUE(Track->SupportsSectionClass(GeometrySequenceSection::StaticClass()));
  // The base section class is refused as well, and so is null: only the track's own kind is
  // accepted.
  EXPECT_FALSE(Track->SupportsSectionClass(TimelineSection::StaticClass()));
  EXPECT_FALSE(Track->SupportsSectionClass(nullptr));
  EXPECT_EQ(Track->GetOptionMask(), 15u);
  // Only these two bits are required; other bits of the word may have any value.
  EXPECT_EQ(Track->OptionWord & 0x12u, 0x12u);
  EXPECT_EQ(Section->OptionPairA[1], 2);
  auto* Component = ConstructObject<GeometrySequenceComponent>(Owner);
  Component->Sequence = Sequence;
  Component->LoopDuration = 2.0f;
  GeometrySequenceSection* Added = Track->AddSectionForComponent(200, Component);
  ASSERT_NE(Added, nullptr);
  EXPECT_EQ(Added->Range.InclusiveStart(), 200);
  // A 2-second sequence needs 61 covering frames, so the section placed at 200 ends at 261.
  EXPECT_EQ(Added->Range.ExclusiveEnd(), 261);
  EXPECT_EQ(Added->Params.Sequence, Sequence);
  EXPECT_TRUE(Added->HasAnyFlags(TimelineSection::ModifiedFlag));
  EXPECT_TRUE(Track->HasSection(Added));
  // Index 0 is the fixture's own section, which was added before the one placed at 200.
  Track->RemoveSectionAt(0);
  EXPECT_FALSE(Track->HasSection(Section));
}

TEST_F(GeometrySectionTest, UnprovidedOperationsReportTheirLinesAndReturnNeutralValues) {
  // Must exist before the first call below, because it collects the fatal errors that the checks
  // at the end read.
  FatalErrorRecorder Recorder;
  EXPECT_TRUE(Track->UnprovidedQueryTrue());
  EXPECT_FALSE(Track->UnprovidedQueryFalse());
  Track->UnprovidedNotify();
  EXPECT_EQ(Track->UnprovidedCount(), 0);
  const uint8_t(&Zeroed)[16] = Track->UnprovidedValue();
  for (uint8_t Byte : Zeroed) EXPECT_EQ(Byte, 0);
  // Every call returns a reference to the same 16 bytes, so callers share them and must not write
  // to them. This second call also adds a report of its own.
  EXPECT_EQ(&Track->UnprovidedValue(), &Zeroed);
  EXPECT_FALSE(Track->UnprovidedTest());
  Track->UnprovidedUpdate();
  Track->UnprovidedRefresh();
  const std::vector<FatalErrorRecorder::Record> Reports = Recorder.Reports();
  // Listed in call order. 349 stands twice because UnprovidedValue is called twice above, which
  // makes nine reports from eight operations.
  const int32_t Lines[] = {271, 328, 335, 342, 349, 349, 357, 364, 371};
  // Stops the test on a mismatch, since the loop below indexes Lines by the number of reports.
  ASSERT_EQ(Reports.size(), std::size(Lines));
  for (size_t i = 0; i < Reports.size(); ++i) {
    EXPECT_EQ(Reports[i].Line, Lines[i]);
    EXPECT_EQ(Reports[i].SourceText, GeometryTimelineModuleText);
  }
  EXPECT_EQ(Recorder.BreakCount(), 9);
}

TEST_F(GeometrySectionTest, ThePlayerDrivesTheComponentAndRestoresIt) {
  TimelinePlayer Player;
  GeometrySequenceComponent* Component = PlayOwnersComponent(Player);
  ASSERT_NE(Component, nullptr);
  TimelineEvaluationContext Context;
  Context.Rate = Rate30;
  Context.Frame = S + 45;
  Player.Evaluate(Context);
  EXPECT_TRUE(Component->IsExternallyDriven());
  EXPECT_NEAR(Component->CurrentTime, 1.5f, 1e-4f);
  Context.Frame = S + 75;
  Player.Evaluate(Context);
  // 75 frames are 2.5 seconds, which wraps in the 2-second loop to 0.5.
  EXPECT_NEAR(Component->CurrentTime, 0.5f, 1e-4f);
  // An edit of the playing section reaches the next evaluation.
  ASSERT_TRUE(Section->TryModify(true));
  Section->Params.PlayRate = 0.5f;
  Context.Frame = S + 45;
  Player.Evaluate(Context);
  EXPECT_NEAR(Component->CurrentTime, 0.75f, 1e-4f);
  Player.Stop();
  EXPECT_FALSE(Component->IsExternallyDriven());
  // Stopping sets the time to 0; it does not keep the last evaluated 0.75.
  EXPECT_EQ(Component->CurrentTime, 0.0f);

  // A binding with an all-zero Guid drives nothing.
  Track->Binding = {Guid{}, 3, 4};
  // The new binding takes effect through binding and compiling again. The component and the owner
  // are unchanged, so only the zero Guid can keep it from being driven.
  Player.BindObjects(Track->Binding, {Owner});
  Player.Compile(*Asset);
  Player.Evaluate(Context);
  EXPECT_FALSE(Component->IsExternallyDriven());
  Component->UnregisterFromWorld();
}

// The split's right half is a section of its own to the player: an edit of
// it changes what it plays and leaves the left half as it was.
TEST_F(GeometrySectionTest, AnEditOfASplitOffHalfDrivesOnlyThatHalf) {
  TimelinePlayer Player;
  GeometrySequenceComponent* Component = PlayOwnersComponent(Player);
  ASSERT_NE(Component, nullptr);
  TimelineEvaluationContext Context;
  Context.Rate = Rate30;
  // Evaluates one frame and returns the time the component was left at, so each check below is a
  // full pass through the player.
  auto TimeAt = [&](int32_t Frame) {
    Context.Frame = Frame;
    Player.Evaluate(Context);
    return Component->CurrentTime;
  };
  EXPECT_NEAR(TimeAt(S + 30), 1.0f, 1e-4f);
  // The split happens while the player is already running, and Compile is not called again
  // afterwards.
  auto* Right = CastObject<GeometrySequenceSection>(Section->Split({S + 45, 0.0f}, Rate30, 0));
  ASSERT_NE(Right, nullptr);
  // The right half must not take over change handlers from the section it was split from.
  EXPECT_EQ(Right->GetChangeHandlerCount(), 0);
  // 5 frames into the right half, which starts 45 frames into the loop.
  EXPECT_NEAR(TimeAt(S + 50), 1.6667f, 1e-4f);
  ASSERT_TRUE(Right->TryModify(true));
  Right->Params.PlayRate = 0.5f;
  // Only the 5 frames since the cut run at half speed: 45 + 2.5 = 47.5 frames, or 1.5833 seconds.
  // The starting offset of 45 is not scaled again.
  EXPECT_NEAR(TimeAt(S + 50), 1.5833f, 1e-4f);
  EXPECT_NEAR(TimeAt(S + 30), 1.0f, 1e-4f);  // the left half at its own rate
  Player.Stop();
  // The player may leave no handler behind on a section it has stopped playing.
  EXPECT_EQ(Right->GetChangeHandlerCount(), 0);
  Component->UnregisterFromWorld();
}

// Covers the cases that give null: no object, a placeable without a sequence component, and a
// component without a sequence. Once it has a sequence, the component is returned itself, with no
// need to be registered.
TEST(FindGeometrySequenceComponentTest, APlainComponentNeedsASequence) {
  TestWorldScope Scope;
  PlaceableObject* Owner = Scope.GetWorld().SpawnEntity(PlaceableObject::StaticClass());
  EXPECT_EQ(FindGeometrySequenceComponent(nullptr), nullptr);
  EXPECT_EQ(FindGeometrySequenceComponent(Owner), nullptr);
  auto* Component = ConstructObject<GeometrySequenceComponent>(Owner);
  EXPECT_EQ(FindGeometrySequenceComponent(Component), nullptr);
  Component->Sequence = ConstructObject<GeometrySequence>(Owner);
  EXPECT_EQ(FindGeometrySequenceComponent(Component), Component);
}

}  // namespace
