/*
 * Checks media sections on a timeline from tick arithmetic through template generation and storage
 * to full evaluation. The plain tests build tracks and sections by hand and read back the template
 * each section generates. The fixture tests put sections into an asset, compile it into a timeline
 * player, evaluate chosen frames and read what reached the scripted media player. Opening ends
 * when a test calls FinishOpen, so the time between the request and the opened event can be
 * inspected. Sections, outputs and bindings have to be in place before Compile, because evaluation
 * works from what was compiled.
 */
#include "media/timeline/media_timeline.h"

#include <gtest/gtest.h>

#include "host/objects/field_declarations.h"
#include "host/testing/media_testing.h"
#include "host/testing/timeline_testing.h"

// An object with a media-player property, for the property track.
class MediaScreenObject : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(MediaScreenObject, ReflectedObject)

 public:
  MediaScreenObject() = default;
  // The property track finds this pointer through its reflected name, so the u"Screen" strings
  // passed to SetProperty must match the field's name.
  MediaPlayerObject* Screen = nullptr;
};
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(MediaScreenObject, u"/Script/MediaTimelineTests", 0, REFLECTED_FIELD(Screen))

namespace {

TEST(MediaTicks, FramesRoundToTheNearestTick) {
  // Ticks are ten-millionths of a second: Frames * denominator * 10,000,000 / numerator. One frame
  // at 30000/1001 is 333,666.67 ticks and rounds to 333,667; its negative mirrors it.
  struct Case {
    int64_t Frames;
    FrameRate Rate;
    int64_t Ticks;
  };
  const Case Cases[] = {
      {12, {24, 1}, 5'000'000},
      {1, {30000, 1001}, 333'667},
      {-1, {30000, 1001}, -333'667},
      {0, {24, 1}, 0},
      {int64_t(INT32_MAX) - INT32_MIN, {1, INT32_MAX}, INT64_MAX},  // saturates instead of overflowing
  };
  for (const Case& C : Cases) {
    int64_t Ticks = 0;
    ASSERT_TRUE(TicksFromFrames(C.Frames, C.Rate, Ticks));
    EXPECT_EQ(Ticks, C.Ticks) << C.Frames;
  }
  // A rate with a zero numerator or a negative denominator is refused, and the 7 shows that a
  // refused conversion leaves the output as it was.
  int64_t Unchanged = 7;
  EXPECT_FALSE(TicksFromFrames(3, {0, 1}, Unchanged));
  EXPECT_FALSE(TicksFromFrames(3, {24, -1}, Unchanged));
  EXPECT_EQ(Unchanged, 7);

  // Exact halves go towards positive infinity: -2.5 becomes -2 while 2.5 becomes 3. Other values
  // go to the nearer integer, so -1.33 becomes -1.
  EXPECT_EQ(DivideRoundNearest(-5, 2), -2);
  EXPECT_EQ(DivideRoundNearest(-4, 3), -1);
  EXPECT_EQ(DivideRoundNearest(5, 2), 3);
  // The largest dividend shows that rounding must not add to it in signed arithmetic, which would
  // overflow. The expected value is therefore built in unsigned arithmetic.
  EXPECT_EQ(DivideRoundNearest(INT64_MAX, 2), int64_t(uint64_t(INT64_MAX) / 2 + 1));
  // A zero divisor yields 0 instead of trapping.
  EXPECT_EQ(DivideRoundNearest(9, 0), 0);
}

TEST(MediaSections, LeadInFollowsTheTickResolution) {
  // The lead-in is half a second counted in frames of the tick resolution: 12 at 24/1, 12000 at
  // 24000/1 and 15 at 30/1. This section has no timeline among its owners, so the 24/1 fallback
  // applies.
  auto* Outside = ConstructObject<MediaTimedSection>(GetDefaultObjectOwner());
  EXPECT_EQ(Outside->LeadInFrames, 12);  // 24/1 without a timeline
  auto* Asset = ConstructObject<TimelineAsset>(GetDefaultObjectOwner());
  Asset->TickResolution = {24000, 1};
  auto* Track = ConstructObject<MediaPlayerPropertyTrack>(Asset);
  auto* Inside = static_cast<MediaTimedSection*>(Track->CreateNewSection());
  EXPECT_EQ(Inside->LeadInFrames, 12000);
  EXPECT_FALSE(Inside->Loop);
  EXPECT_EQ(Inside->OptionByte, 1);
  // Placing the section takes the lead-in at the timeline's resolution of
  // now, through the host's placement operation.
  Asset->TickResolution = {30, 1};
  // The calls go through the base class reference, so the lead-in update has to be reachable from
  // there and not just from the media section's own type.
  TimelineSection& Placed = *Inside;
  Inside->Locked = true;
  Placed.InitialPlacement(Track->Sections, 40, 10, -1);
  EXPECT_EQ(Inside->LeadInFrames, 12000);  // a locked section keeps it
  Inside->Locked = false;
  Placed.InitialPlacement(Track->Sections, 40, 10, -1);
  EXPECT_EQ(Inside->LeadInFrames, 15);
  // Placement takes a start and a length, so 40 and 10 give the half-open range [40, 50).
  EXPECT_EQ(Inside->Range.InclusiveStart(), 40);
  EXPECT_EQ(Inside->Range.ExclusiveEnd(), 50);
  EXPECT_TRUE(Track->SupportsSectionClass(MediaTimedSection::StaticClass()));
  EXPECT_FALSE(Track->SupportsSectionClass(MediaPlaybackSection::StaticClass()));
  EXPECT_FALSE(Track->SupportsSectionClass(nullptr));
  // The mask limits the check to the low four bits: bits 2 and 3 set, bits 0 and 1 clear. Higher
  // bits may hold anything.
  EXPECT_EQ(Track->OptionWord & 0xFu, 0xCu);
  Outside->MarkForDisposal();
  Asset->MarkForDisposal();
}

TEST(MediaSections, NewSourcesAreOneWholeSecondLong) {
  auto* Asset = ConstructObject<TimelineAsset>(GetDefaultObjectOwner());
  auto* Track = ConstructObject<MediaPlaybackTrack>(Asset);
  auto* Source = ConstructObject<ScriptedMediaSource>(GetDefaultObjectOwner());
  // One second at 30000/1001 is 29.97 frames, and the new section gets the 29 whole ones, not a
  // rounded 30. Starting at frame 100 it ends at 129.
  Asset->TickResolution = {30000, 1001};
  MediaPlaybackSection* First = Track->AddNewMediaSource(Source, 100, 2);
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(First->Range.ExclusiveEnd() - First->Range.InclusiveStart(), 29);
  EXPECT_EQ(First->RowIndex, 2);
  EXPECT_EQ(First->Source, Source);
  Asset->TickResolution = {24000, 1};
  MediaPlaybackSection* Second = Track->AddNewMediaSource(Source, 0, 0);
  EXPECT_EQ(Second->Range.ExclusiveEnd(), 24000);
  // AddNewMediaSource puts the section into the track itself. A section from CreateNewSection has
  // to be added by the caller, as the fixture does.
  EXPECT_EQ(Track->Sections.GetCount(), 2);
  EXPECT_TRUE(Track->SupportsSectionClass(MediaPlaybackSection::StaticClass()));
  Asset->MarkForDisposal();
  Source->MarkForDisposal();
}

TEST(MediaSections, TemplatesTakeTheRawBoundValues) {
  auto* Asset = ConstructObject<TimelineAsset>(GetDefaultObjectOwner());
  auto* Track = ConstructObject<MediaPlaybackTrack>(Asset);
  auto* Section = static_cast<MediaPlaybackSection*>(Track->CreateNewSection());
  auto* Own = ConstructObject<MediaOutputObject>(GetDefaultObjectOwner());
  auto* Shared = ConstructObject<MediaOutputObject>(GetDefaultObjectOwner());
  auto* External = ConstructObject<MediaPlayerObject>(GetDefaultObjectOwner());
  // The own output and the external player are both set on purpose: UseExternalPlayer decides
  // which of them reaches the template, and the other must come out null. The shared output passes
  // through either way.
  Section->OwnPlayerOutput = Own;
  Section->SharedOutput = Shared;
  Section->ExternalPlayer = External;
  Section->UseExternalPlayer = true;
  Section->StartFrameOffset = 4;
  // An exclusive lower bound: the raw value, where the inclusive start is one more.
  Section->Range.Lower = {FrameBoundKind::Exclusive, 9};
  // The 77 left in an open bound must not leak into the template, which gets 0 for an open end.
  Section->Range.Upper = {FrameBoundKind::Open, 77};
  EXPECT_EQ(Section->Range.InclusiveStart(), 10);
  TimelineTemplateHolder Holder;
  Section->GenerateTemplate(Holder);
  EXPECT_EQ(Holder.Flags, 3);
  const MediaPlaybackParams& Params = static_cast<MediaPlaybackSectionTemplate&>(*Holder.Template).Params;
  EXPECT_EQ(Params.OwnPlayerOutput, nullptr);
  EXPECT_EQ(Params.ExternalPlayer, External);
  EXPECT_EQ(Params.SharedOutput, Shared);
  EXPECT_EQ(Params.SectionStartFrame, 9);
  EXPECT_EQ(Params.SectionEndFrame, 0);  // open upper bound
  EXPECT_EQ(Params.StartFrameOffset, 4);
  // The second GenerateTemplate fills the same holder, so the parameters are fetched again
  // afterwards and the earlier reference is not read past this point.
  Section->UseExternalPlayer = false;
  // Changing just the kind leaves the value 9 stored in the bound, so the expected 0 comes from
  // the bound being open.
  Section->Range.Lower.Kind = FrameBoundKind::Open;
  Section->GenerateTemplate(Holder);
  const MediaPlaybackParams& Own2 = static_cast<MediaPlaybackSectionTemplate&>(*Holder.Template).Params;
  EXPECT_EQ(Own2.OwnPlayerOutput, Own);
  EXPECT_EQ(Own2.ExternalPlayer, nullptr);
  EXPECT_EQ(Own2.SectionStartFrame, 0);

  auto* PropertyTrack = ConstructObject<MediaPlayerPropertyTrack>(Asset);
  // The name has to be set before GenerateTemplate runs, since the template carries the property
  // name it finds on the track at that moment.
  PropertyTrack->SetProperty(InternedName(u"Screen"), String(u"Screen"));
  auto* Timed = static_cast<MediaTimedSection*>(PropertyTrack->CreateNewSection());
  Timed->Range.Lower = {FrameBoundKind::Exclusive, 9};
  Timed->Loop = true;
  Timed->GenerateTemplate(Holder);
  const auto& TimedTemplate = static_cast<MediaTimedSectionTemplate&>(*Holder.Template);
  EXPECT_EQ(TimedTemplate.SectionStartFrame, 9);
  EXPECT_EQ(TimedTemplate.Loop, 1);
  EXPECT_EQ(TimedTemplate.PropertyName, InternedName(u"Screen"));
  // The tracks and sections were constructed under the asset and are not marked one by one; the
  // objects listed here have the default owner and need their own call.
  for (ReflectedObject* Made : {static_cast<ReflectedObject*>(Asset), static_cast<ReflectedObject*>(Own),
                                static_cast<ReflectedObject*>(Shared), static_cast<ReflectedObject*>(External)}) {
    Made->MarkForDisposal();
  }
}

TEST(MediaSections, BothTemplatesAreStoredWithTheMediaTimelineFormatVersion) {
  auto* Asset = ConstructObject<TimelineAsset>(GetDefaultObjectOwner());
  auto* Source = ConstructObject<ScriptedMediaSource>(GetDefaultObjectOwner());
  auto* Shared = ConstructObject<MediaOutputObject>(GetDefaultObjectOwner());
  auto* Track = ConstructObject<MediaPlaybackTrack>(Asset);
  auto* Section = static_cast<MediaPlaybackSection*>(Track->CreateNewSection());
  Section->Source = Source;
  Section->SharedOutput = Shared;
  Section->Loop = true;
  // A negative offset checks that the sign survives storing and loading.
  Section->StartFrameOffset = -3;
  // Start 5 and length 40 give the end frame 45 expected after loading.
  Section->InitialPlacement(Track->Sections, 5, 40, 0);
  TimelineTemplateHolder Playback;
  Section->GenerateTemplate(Playback);
  StoredTimelineTemplate Stored;
  auto* LoadedPlayback = ExpectStoredTemplateLoadsAs<MediaPlaybackSectionTemplate>(
      Playback, MediaTimelineFormatVersionKey, TimelineTemplate::StaticStruct(), Stored);
  ASSERT_NE(LoadedPlayback, nullptr);
  const MediaPlaybackParams& Params = LoadedPlayback->Params;
  EXPECT_EQ(Params.Source, Source);
  EXPECT_EQ(Params.SharedOutput, Shared);
  EXPECT_EQ(Params.OwnPlayerOutput, nullptr);
  EXPECT_EQ(Params.SectionStartFrame, 5);
  EXPECT_EQ(Params.SectionEndFrame, 45);
  EXPECT_EQ(Params.Loop, 1);
  EXPECT_EQ(Params.StartFrameOffset, -3);

  // The property template keeps its header's property name and path.
  auto* PropertyTrack = ConstructObject<MediaPlayerPropertyTrack>(Asset);
  // The path differs from the name so that a load which mixed up the two fields would be noticed.
  PropertyTrack->SetProperty(InternedName(u"Screen"), String(u"Screen.Inner"));
  auto* Timed = static_cast<MediaTimedSection*>(PropertyTrack->CreateNewSection());
  Timed->Source = Source;
  Timed->Range.Lower = {FrameBoundKind::Inclusive, 8};
  TimelineTemplateHolder Property;
  Timed->GenerateTemplate(Property);
  // Stored is reused for the second round trip; the checks on the playback template are finished
  // by then. The base struct differs here because this template also has the property header.
  auto* LoadedProperty = ExpectStoredTemplateLoadsAs<MediaTimedSectionTemplate>(
      Property, MediaTimelineFormatVersionKey, TimelinePropertyTemplate::StaticStruct(), Stored);
  ASSERT_NE(LoadedProperty, nullptr);
  EXPECT_EQ(LoadedProperty->PropertyName, InternedName(u"Screen"));
  EXPECT_EQ(LoadedProperty->PropertyPath, String(u"Screen.Inner"));
  EXPECT_EQ(LoadedProperty->Source, Source);
  EXPECT_EQ(LoadedProperty->SectionStartFrame, 8);
  for (ReflectedObject* Made : {static_cast<ReflectedObject*>(Asset), static_cast<ReflectedObject*>(Source),
                                static_cast<ReflectedObject*>(Shared)}) {
    Made->MarkForDisposal();
  }
}

// A timeline at 24/1 with one media section [0, 240) bound to nothing in
// particular, played through the scripted player.
class MediaEvaluationTest : public ::testing::Test {
 protected:
  // At 24/1 a frame number divided by 24 is the time in seconds, which is how the expected seek
  // times in the tests below are worked out.
  void SetUp() override {
    Asset = ConstructObject<TimelineAsset>(GetDefaultObjectOwner());
    Asset->TickResolution = {24, 1};
    Source = ConstructObject<ScriptedMediaSource>(GetDefaultObjectOwner());
    Source->Url = String(u"scripted://movie");
  }
  void TearDown() override {
    // Stopping comes first so that the player lets go of its section states while the asset and
    // the source are still unmarked. A test may already have stopped the player; a second Stop is
    // harmless to the close count.
    Player.Stop();
    Asset->MarkForDisposal();
    Source->MarkForDisposal();
  }
  // Builds the context for one evaluation. The default status is playing; passing 0 evaluates the
  // same frame with the media paused.
  TimelineEvaluationContext At(int32_t Frame, int32_t Status = TimelineStatusPlaying, uint8_t Flags = 0) {
    TimelineEvaluationContext Context;
    Context.Rate = Asset->TickResolution;
    Context.Frame = Frame;
    Context.Status = Status;
    Context.Flags = Flags;
    return Context;
  }
  // The track has to be in the asset and the section in the track before Compile. Placement is
  // given the track's existing sections, so it runs before the new one is added.
  MediaPlaybackSection* AddPlaybackSection() {
    auto* Track = ConstructObject<MediaPlaybackTrack>(Asset);
    Asset->Tracks.Add(Track);
    auto* Section = static_cast<MediaPlaybackSection*>(Track->CreateNewSection());
    Section->InitialPlacement(Track->Sections, 0, 240, 0);
    Section->Source = Source;
    Track->Sections.Add(Section);
    return Section;
  }
  // A playback section with a shared output, compiled: its player state.
  MediaSectionPlayerState* CompileSectionWithOutput(MediaPlaybackSection*& Section, MediaOutputObject*& Shared) {
    // The output is attached before Compile so that the compiled section knows it. The caller owns
    // the disposal of Shared, which TearDown does not cover.
    Section = AddPlaybackSection();
    Shared = ConstructObject<MediaOutputObject>(GetDefaultObjectOwner());
    Section->SharedOutput = Shared;
    Player.Compile(*Asset);
    return FindSectionPlayerState(Player.GetPersistentStates(), {0, 0, 0});
  }
  // Gives the player made last, so a test must have caused one to be made, by evaluating or
  // opening a source, before calling this.
  ScriptedMediaPlayer& Scripted() { return *Factory.Made.back(); }

  // Declared before the timeline player because members are destroyed in reverse order: the
  // factory then outlives the player that uses what it made.
  ScopedScriptedPlayerFactory Factory;
  TimelinePlayer Player;
  TimelineAsset* Asset = nullptr;
  ScriptedMediaSource* Source = nullptr;
};

TEST_F(MediaEvaluationTest, PlaybackSectionsOpenSeekOnceOpenAndWrap) {
  MediaPlaybackSection* Section = nullptr;
  MediaOutputObject* Shared = nullptr;
  MediaSectionPlayerState* State = CompileSectionWithOutput(Section, Shared);
  ASSERT_NE(State, nullptr);
  MediaPlayerObject* Made = State->GetPlayer();
  ASSERT_NE(Made, nullptr);
  EXPECT_FALSE(State->External);
  // Opening must not start playback by itself; the evaluated status decides whether the media
  // runs.
  EXPECT_EQ(Made->PlayOnOpen, 0);

  // Frame 12 at 24/1 is half a second, or 5,000,000 ticks. The media is not open yet, so the time
  // is kept as a pending seek.
  Player.Evaluate(At(12));
  EXPECT_EQ(State->PendingSeekTime, 5'000'000);
  EXPECT_TRUE(Made->IsPreparing());
  EXPECT_EQ(Shared->GetPlayer(), Made);
  Player.Evaluate(At(24));  // still preparing: the pending time moves on
  EXPECT_EQ(State->PendingSeekTime, 10'000'000);
  // The opened event applies just the latest pending time: two evaluations ran during the opening,
  // yet there is one seek, to 10,000,000.
  Scripted().FinishOpen(8 * MediaTicksPerSecond);
  EXPECT_EQ(State->PendingSeekTime, NoPendingSeek);
  ASSERT_EQ(Scripted().Seeks.size(), 1u);
  EXPECT_EQ(Scripted().Seeks[0], 10'000'000);

  // Playing past the media's end wraps (this kind always wraps).
  Player.Evaluate(At(9 * 24));
  EXPECT_TRUE(Made->IsPlaying());
  EXPECT_EQ(Scripted().Seeks.back(), 1 * MediaTicksPerSecond);
  EXPECT_EQ(Made->GetBlockOnTime(), Made->GetTime());
  // Frame 228 is 9.5 s and wraps to 1.5 s, written as fifteen tenths to stay in integers.
  Player.Evaluate(At(228, 0));  // stopped: pause, seek, no block time
  EXPECT_FALSE(Made->IsPlaying());
  EXPECT_EQ(Scripted().Seeks.back(), 15 * MediaTicksPerSecond / 10);
  EXPECT_EQ(Made->GetBlockOnTime(), MediaNoBlockTime);

  Player.Evaluate(At(300));  // past the section: the output lets go
  EXPECT_EQ(Shared->GetPlayer(), nullptr);
  // Leaving the section only detached the output; the state and its player survived, so coming
  // back attaches the same player again.
  Player.Evaluate(At(5));
  EXPECT_EQ(Shared->GetPlayer(), Made);
  Player.Stop();
  EXPECT_EQ(Shared->GetPlayer(), nullptr);
  EXPECT_EQ(Scripted().Closes, 1);
  EXPECT_TRUE(Made->IsPendingDisposal());  // the section's own player goes back to the host
  Shared->MarkForDisposal();
}

TEST_F(MediaEvaluationTest, OpenedEventsWithoutAPendingSeekOrDurationDoNothing) {
  AddPlaybackSection();
  Player.Compile(*Asset);
  MediaSectionPlayerState* State = FindSectionPlayerState(Player.GetPersistentStates(), {0, 0, 0});
  // The source is opened directly, not by an evaluation, so no pending seek is recorded and the
  // opened event has nothing to apply.
  ASSERT_TRUE(State->GetPlayer()->OpenSource(Source));
  Scripted().FinishOpen(1000);
  EXPECT_TRUE(Scripted().Seeks.empty());
  EXPECT_TRUE(Scripted().Rates.empty());
  // A pending seek on media without a duration waits rather than dividing by zero.
  State->PendingSeekTime = 400;
  ASSERT_TRUE(State->GetPlayer()->OpenSource(Source));
  Scripted().FinishOpen(0);
  EXPECT_TRUE(Scripted().Seeks.empty());
  EXPECT_EQ(State->PendingSeekTime, 400);
  // A token on media of duration 0 seeks nothing either.
  Player.Evaluate(At(30));
  EXPECT_TRUE(Scripted().Seeks.empty());
}

TEST_F(MediaEvaluationTest, LeadInAndQuietEvaluations) {
  MediaPlaybackSection* Section = AddPlaybackSection();
  // 24 frames at 24/1 shift the media by one second.
  Section->StartFrameOffset = 24;
  Player.Compile(*Asset);
  MediaSectionPlayerState* State = FindSectionPlayerState(Player.GetPersistentStates(), {0, 0, 0});
  Player.Evaluate(At(0, TimelineStatusPlaying, TimelineFlagQuiet));
  EXPECT_FALSE(State->GetPlayer()->IsPreparing());  // nothing emitted
  EXPECT_EQ(Player.GetCompileTarget().Records.GetCount(), 0);
  TimelineEvaluationContext LeadIn = At(0, TimelineStatusPlaying, TimelineFlagLeadInFromStart);
  // The offset of 24 and the lead-in of 12 add up to 36 frames, so the pending seek is 1.5 s, or
  // 15,000,000 ticks. The media starts to open during the lead-in.
  LeadIn.LeadInFrame = 12;
  Player.Evaluate(LeadIn);
  EXPECT_EQ(State->PendingSeekTime, int64_t(36) * MediaTicksPerSecond / 24);
  EXPECT_TRUE(State->GetPlayer()->IsPreparing());
  // A rate whose terms are not positive emits no token.
  Player.Evaluate(TimelineEvaluationContext{{0, 1}, 3});
  EXPECT_EQ(Player.GetCompileTarget().Records.GetCount(), 0);
}

TEST_F(MediaEvaluationTest, ASectionThatGoesTakesItsPlayerStateWithIt) {
  MediaPlaybackSection* Section = nullptr;
  MediaOutputObject* Shared = nullptr;
  MediaSectionPlayerState* State = CompileSectionWithOutput(Section, Shared);
  ASSERT_NE(State, nullptr);
  EXPECT_EQ(State->GetSection(), Section);
  Player.Evaluate(At(12));
  ASSERT_NE(State->GetPlayer(), nullptr);
  EXPECT_EQ(Shared->GetPlayer(), State->GetPlayer());

  // The section goes while the timeline plays: its shared object goes with
  // it, and the next evaluation closes the section's player at once.
  Section->MarkForDisposal();
  CollectGarbage();
  EXPECT_EQ(State->GetSection(), nullptr);
  // This evaluation removes the player state, so State must not be read after it.
  Player.Evaluate(At(13));
  EXPECT_EQ(FindSectionPlayerState(Player.GetPersistentStates(), {0, 0, 0}), nullptr);
  EXPECT_EQ(Scripted().Closes, 1);
  EXPECT_EQ(Shared->GetPlayer(), nullptr);
  // The player was closed when its state went, and Stop must not close it a second time.
  Player.Stop();
  EXPECT_EQ(Scripted().Closes, 1);
  Shared->MarkForDisposal();
}

TEST_F(MediaEvaluationTest, ExternalPlayersAreAdoptedAndClosedToo) {
  auto* External = ConstructObject<MediaPlayerObject>(GetDefaultObjectOwner());
  MediaPlaybackSection* Section = AddPlaybackSection();
  Section->UseExternalPlayer = true;
  Section->ExternalPlayer = External;
  Player.Compile(*Asset);
  MediaSectionPlayerState* State = FindSectionPlayerState(Player.GetPersistentStates(), {0, 0, 0});
  EXPECT_TRUE(State->External);
  EXPECT_EQ(State->GetPlayer(), External);
  // While compiled in, the adopted player carries the held flag in the object table, and Stop has
  // to clear it again. The flags are read afresh there because this copy is a snapshot.
  const int32_t Flags = GetObjectTableEntry(External->GetObjectIndex())->Flags.load();
  EXPECT_NE(Flags & ObjectTableFlagHeld, 0);
  Player.Evaluate(At(1));
  Scripted().FinishOpen(MediaTicksPerSecond);
  Player.Stop();
  EXPECT_EQ(Scripted().Closes, 1);
  EXPECT_EQ(GetObjectTableEntry(External->GetObjectIndex())->Flags.load() & ObjectTableFlagHeld, 0);
  EXPECT_FALSE(External->IsPendingDisposal());  // the user's player stays
  External->MarkForDisposal();
}

TEST_F(MediaEvaluationTest, PropertySectionsDriveThePlayerTheObjectHolds) {
  auto* Track = ConstructObject<MediaPlayerPropertyTrack>(Asset);
  Track->SetProperty(InternedName(u"Screen"), String(u"Screen"));
  // BindObjects is given this same binding; that is how the track's sections reach the bound
  // objects.
  Track->Binding = {Guid{1, 1, 1, 1}, 0, 9};
  Asset->Tracks.Add(Track);
  auto* Section = static_cast<MediaTimedSection*>(Track->CreateNewSection());
  Section->InitialPlacement(Track->Sections, 0, 480, 0);
  Section->Source = Source;
  Track->Sections.Add(Section);
  auto* Screen = ConstructObject<MediaScreenObject>(GetDefaultObjectOwner());
  auto* Held = ConstructObject<MediaPlayerObject>(GetDefaultObjectOwner());
  Screen->Screen = Held;
  // Its Screen stays null, so evaluation has to pass over it. Only Held gets a saved state, hence
  // the count of 1.
  auto* Empty = ConstructObject<MediaScreenObject>(GetDefaultObjectOwner());
  Player.BindObjects(Track->Binding, {Screen, Empty});
  Player.Compile(*Asset);

  Player.Evaluate(At(48));  // opens with a seek to 2 s, playing
  ASSERT_EQ(Held->GetCurrentSource(), Source);
  Scripted().FinishOpen(4 * MediaTicksPerSecond);
  EXPECT_EQ(Held->GetTime(), 2 * MediaTicksPerSecond);
  EXPECT_TRUE(Held->IsPlaying());
  EXPECT_EQ(Player.GetSavedStates().GetCount(), 1);

  // Frame 50 is about 83 ms past the 2 s position the media still holds.
  Player.Evaluate(At(50, TimelineStatusPlaying, TimelineFlagJump));  // close enough: no seek
  EXPECT_TRUE(Scripted().Seeks.size() == 1u);
  // Frame 96 is exactly the 4 s duration and is still sought to; the pause comes beyond it, at
  // frame 120 or 5 s.
  Player.Evaluate(At(96, TimelineStatusPlaying, TimelineFlagJump));
  EXPECT_EQ(Scripted().Seeks.back(), 4 * MediaTicksPerSecond);
  // Not looping: past the media's duration the player pauses.
  Player.Evaluate(At(120));
  EXPECT_FALSE(Held->IsPlaying());
  // Looping: the time wraps into the media.
  Section->Loop = true;
  // The compiled template has its own copy of Loop, so the change takes effect after compiling
  // again. Frame 120 then wraps from 5 s to 1 s.
  Player.Compile(*Asset);
  Player.Evaluate(At(120, 0));
  EXPECT_EQ(Scripted().Seeks.back(), 1 * MediaTicksPerSecond);
  // The last evaluation left the media paused. It is set running here so that the pause made by
  // Stop can be seen.
  Held->SetRate(1.0f);
  Player.Stop();  // the saved state pauses the player
  EXPECT_FALSE(Held->IsPlaying());
  Screen->MarkForDisposal();
  Empty->MarkForDisposal();
  Held->MarkForDisposal();
}

}  // namespace
