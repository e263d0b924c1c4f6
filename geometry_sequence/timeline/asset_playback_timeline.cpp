/*
 * Plays an asset on bound mesh components over a span of timeline frames. A section's Data and
 * Range are copied into an AssetSectionTemplateData; GenerateTemplate puts that copy in a
 * template, Emit copies it into a callable, and the callable's Execute resolves the binding and
 * writes the playback fields of the components it finds. Before those writes it stores a saved
 * state, whose call operator later puts the component back. Split and Trim work on the section
 * itself: they recompute StartFrameOffset with StartOffsetAt, so that the part after the cut goes
 * on from the asset position reached there.
 */
#include "geometry_sequence/timeline/asset_playback_timeline.h"

#include <cmath>

#include "core/math/scalar_math.h"
#include "host/io/archive.h"
#include "geometry_sequence/timeline/timeline_math.h"

DEFINE_REFLECTED_STRUCT(TimelineSectionData,
    REFLECTED_FIELD(AssetPath)
    REFLECTED_FIELD(StartFrameOffset)
    REFLECTED_FIELD(EndFrameOffset)
    REFLECTED_FIELD(PlayRate))
DEFINE_REFLECTED_STRUCT(AssetSectionTemplateData,
    REFLECTED_FIELD(Data)
    REFLECTED_FIELD(SectionStartFrame)
    REFLECTED_FIELD(SectionEndFrame))
DEFINE_REFLECTED_DERIVED_STRUCT(AssetSectionTemplate, TimelineTemplate,
    REFLECTED_FIELD(Data))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(AssetPlaybackSection, u"/Script/AssetPlaybackTimeline", 0,
    REFLECTED_FIELD(Data))
DEFINE_REFLECTED_CLASS(AssetPlaybackTrack, u"/Script/AssetPlaybackTimeline", 0)

const Guid AssetPlaybackFormatVersionKey{0x85750b68u, 0xfa5940dbu, 0xb1d9c19au, 0xfbc826eeu};

namespace {
// Nothing reads this constant; it exists so that its initializer registers the version key during
// static initialization.
[[maybe_unused]] const bool AssetPlaybackFormatVersionRegistered = [] {
  FormatVersion::Register(&AssetPlaybackFormatVersionKey, AssetPlaybackFormatVersionLatest,
                          u"AssetPlaybackFormatVersion");
  return true;
}();

TimelineStateKeyValue AssetPlaybackStateKeyCell = nullptr;

// The asset's length less the trims, the trims divided by the play rate.
float UntrimmedAssetSeconds(const TimelineSectionData& Data, FrameRate Rate) {
  // Summed in 64 bits, since two int32 offsets can add up to more than an int32 holds.
  const int64_t TrimFrames = int64_t(Data.StartFrameOffset) + Data.EndFrameOffset;
  // At 30 frames per second, a 10 s asset with trims of 30 and 30 frames at play rate 2 gives 10 -
  // 2 / 2 = 9 s. Long trims make the result zero or negative, so callers have to test it before
  // using it as a divisor or a step.
  return Data.GetAssetLength() - SecondsOfFrames(TrimFrames, Rate) / EffectivePlayRate(Data.PlayRate);
}
}  // namespace

PlayableAsset* TimelineSectionData::FindAsset() const {
  return AssetPath.IsEmpty() ? nullptr : CastObject<PlayableAsset>(AssetPath.FindLoadedObject());
}

float TimelineSectionData::GetAssetLength() const {
  if (std::fabs(PlayRate) <= SectionPlayRateThreshold) return 0.0f;
  const PlayableAsset* Asset = FindAsset();
  return Asset ? Asset->GetLength() : 0.0f;
}

float AssetSectionTemplateData::MapTimeToAssetPosition(FrameTime Time, FrameRate Rate) const {
  const FrameTime Clamped = ClampToSection(Time, SectionStartFrame, SectionEndFrame);
  const int64_t TrimFrames = int64_t(Data.StartFrameOffset) + Data.EndFrameOffset;
  const float LoopLength = Data.GetAssetLength() - SecondsOfFrames(TrimFrames, Rate);
  const FrameTime Elapsed = FrameTime::Subtract(Clamped, {SectionStartFrame, 0.0f});
  const FrameTime Scaled = FrameTime::Scale(Elapsed, EffectivePlayRate(Data.PlayRate));
  float Position = float(FrameTimeToSeconds(Scaled, Rate));
  // The cap applies before the start offset is added. For a 10 s asset at 30 frames per second
  // with trims of 30 and 60 frames, LoopLength is 7; 8 s into the section Position is cut to 7 and
  // the result is 1 + 7 = 8 s, just where the end trim begins. With no length left there is no
  // cap.
  if (LoopLength > 0.0f && Position >= LoopLength) Position = LoopLength;  // held at the end
  return SecondsOfFrames(Data.StartFrameOffset, Rate) + Position;
}

int32_t AssetSectionTemplateData::StartOffsetAt(FrameTime Time, FrameRate TimeRate, const TimelineSectionData& Data,
                                                int32_t InclusiveStart, FrameRate Rate) {
  // Subtract is given no rate, so Time and InclusiveStart have to count frames at the same rate.
  // Rate is used for the offsets and the result.
  const FrameTime Elapsed = FrameTime::Subtract(Time, {InclusiveStart, 0.0f});
  const float Played = float(FrameTimeToSeconds(Elapsed, TimeRate)) * EffectivePlayRate(Data.PlayRate);
  const float Length = UntrimmedAssetSeconds(Data, Rate);
  // No asset time left after the trims: the offset stays.
  if (!(Length > 0.0f)) return Data.StartFrameOffset;
  // The test above has ruled out a zero, negative or NaN divisor. Played time beyond the length
  // wraps: 12 s played of a 10 s length leaves 2 s.
  const float Within = FloatModulo(Played, Length);
  // Added as doubles, which hold any int32 exactly, and then saturated, so an offset near the
  // int32 limits stops at the limit instead of overflowing. A partial frame is dropped.
  return SaturateToInt32(double(Data.StartFrameOffset) + FloorToFrameNumber(FramesOfSeconds(Within, Rate)));
}

AssetPlaybackSection::AssetPlaybackSection() {
  OptionPairA[0] = 1;
  OptionPairA[1] = 1;
  OptionPairB[0] = 1;
  OptionPairB[1] = 1;
}

// The result is a copy, so later edits to the section don't reach templates already made. The
// section's own mapping goes through it too and so gives the same positions as playback.
AssetSectionTemplateData AssetPlaybackSection::MakeTemplateData() const {
  AssetSectionTemplateData Made;
  Made.Data = Data;
  Made.SectionStartFrame = Range.InclusiveStart();
  Made.SectionEndFrame = Range.ExclusiveEnd();
  return Made;
}

OptionalFrameRange AssetPlaybackSection::GetAutoSizeRange() const {
  // Sized by the asset's whole length: the trims don't shorten it, and the play rate matters only
  // when it is so near 0 that the length counts as 0.
  return MakeAutoSizeRange(Range.InclusiveStart(),
                           SplitTimeToFrame(Data.GetAssetLength(), GetTickResolution()).FrameNumber);
}

void AssetPlaybackSection::GetSnapTimes(DynArray<int32_t>& Out, bool IncludeBounds) const {
  AppendBoundSnapTimes(Range, Out, IncludeBounds);
  const FrameRate Rate = GetTickResolution();
  const FrameTime Step = SplitTimeToFrame(UntrimmedAssetSeconds(Data, Rate), Rate);
  // Also stops on the zero or negative step that long trims give. A one-frame step would put a
  // snap point on each frame of the range.
  if (Step.FrameNumber < 2) return;
  // The first step equals the later ones, because the start offset is already taken off the length
  // as a trim.
  AppendLoopSnapTimes(Range, Step, Step, Out);
}

float AssetPlaybackSection::MapTimeToAssetPosition(FrameTime Time, FrameRate Rate) const {
  return MakeTemplateData().MapTimeToAssetPosition(Time, Rate);
}

TimelineSection* AssetPlaybackSection::Split(FrameTime Time, FrameRate TimeRate, uint8_t Mode) {
  const int32_t Kept = Data.StartFrameOffset;
  // Worked out before SplitBase, from the start of the section as it still stands. With a start at
  // frame 100, an offset of 15, a 10 s asset and rate 1 at 30 frames per second, a split at frame
  // 160 gives 15 + 60 = 75. An open lower bound has no start to measure from, hence 0.
  const int32_t Offset =
      Range.HasOpenLower()
          ? 0
          : AssetSectionTemplateData::StartOffsetAt(Time, TimeRate, Data, Range.InclusiveStart(), GetTickResolution());
  TimelineSection* Made = SplitBase(Time, TimeRate, Mode);
  if (auto* Right = CastObject<AssetPlaybackSection>(Made)) Right->Data.StartFrameOffset = Offset;
  // The left part still begins where it did, so it keeps its own offset.
  Data.StartFrameOffset = Kept;
  return Made;
}

void AssetPlaybackSection::Trim(FrameTime Time, FrameRate TimeRate, bool TrimLeft, uint8_t Mode) {
  SetFlags(ModifiedFlag);
  if (!TryModify(true)) return;
  if (TrimLeft) {
    // Has to come before TrimBase, since the played time is measured from the start before the
    // cut. Trimming the right end leaves the offset alone.
    Data.StartFrameOffset =
        Range.HasOpenLower()
            ? 0
            : AssetSectionTemplateData::StartOffsetAt(Time, TimeRate, Data, Range.InclusiveStart(),
                                                      GetTickResolution());
  }
  TrimBase(Time, TimeRate, TrimLeft, Mode);
}

void AssetPlaybackSection::GenerateTemplate(TimelineTemplateHolder& Out) const {
  Out.Emplace<AssetSectionTemplate>().Data = MakeTemplateData();
}

AssetPlaybackTrack::AssetPlaybackTrack() {
  InitOptionSet(1);
  OptionWord |= (1u << 1) | (1u << 4);
}

TimelineSection* AssetPlaybackTrack::CreateNewSection() {
  if (!ValidateNewObjectOwner(this, u"AssetPlaybackTrack::CreateNewSection")) return nullptr;
  // The track owns the new section but doesn't list it yet; the caller places it and then calls
  // AddSection.
  return ConstructObject<AssetPlaybackSection>(this, nullptr, TimelineSection::ModifiedFlag);
}

bool AssetPlaybackTrack::SupportsSectionClass(const ReflectedClass* Class) const {
  // An exact match: classes derived from AssetPlaybackSection are refused.
  return Class && Class == AssetPlaybackSection::StaticClass();
}

AssetPlaybackSection* AssetPlaybackTrack::AddSectionForComponent(int32_t StartFrame, SampledMeshComponent* Component) {
  auto* Section = CastObject<AssetPlaybackSection>(CreateNewSection());
  if (!Section || !Component) return nullptr;
  const FrameRate Rate = Section->GetTickResolution();
  const PlayableAsset* Asset = Component->PlaybackAsset;
  FrameTime Length;
  if (Asset && !Asset->Segments.IsEmpty()) Length = SplitTimeToFrame(Asset->GetLength(), Rate);
  // Reached with zero when the component plays nothing, when the asset has no segments or when its
  // length is zero. At 30 frames per second the default of 5 s makes 150 frames.
  if (Length == FrameTime{}) Length = SplitTimeToFrame(DefaultAssetSectionSeconds, Rate);
  // Sections doesn't contain the new section yet, so it is placed against the others alone.
  Section->InitialPlacement(Sections, StartFrame, Length.FrameNumber, -1);
  Section->Data.AssetPath = ObjectPath::FromObject(Component->PlaybackAsset);
  AddSection(Section);
  return Section;
}

void AssetSectionTemplate::Serialize(Archive& Ar) {
  // Declared ahead of the fields; moving it would change the stored order.
  Ar.DeclareFormatVersion(AssetPlaybackFormatVersionKey);
  SerializeBase(Ar);
}

void AssetSectionTemplate::Emit(const TimelineEvaluationContext& Context, TimelineCompileTarget& Target) const {
  (void)Context;
  TimedRecordCallable Callable = AssetSectionEvaluation{Data};
  Target.Append(Callable);
}

void AssetSectionEvaluation::Execute(const TimelineExecution& Run) const {
  DynArray<WeakObjectReference> Objects;
  if (const TimelineSequenceInstance* Instance = Run.Player.FindSequenceInstance(Run.Binding.SequenceKey)) {
    ResolveTimelineBinding(*Instance, Objects, Run.Binding, Run.Player);
  }
  static const AssetPlaybackStateProducer Producer;
  for (const WeakObjectReference& Reference : Objects) {
    ReflectedObject* Object = Reference.Get();
    // The weak reference may have lost its object, and the class test is what makes the
    // static_cast below valid.
    if (!Object || !Object->IsA(GetSampledMeshComponentClass())) continue;
    auto* Component = static_cast<SampledMeshComponent*>(Object);
    PlayableAsset* Asset = Data.Data.FindAsset();
    if (!PlayableAsset::IsCompatibleWith(Asset, Component->GetPlaybackMeshData())) continue;
    // Must stay ahead of the writes below: CreateSavedState reads the mode, asset and flag B from
    // the component and would otherwise record the timeline's own values.
    Run.Player.GetSavedStates().Upsert(AllocateTimelineStateKey(AssetPlaybackStateKeyCell), Producer, Component,
                                       Run.Player.EnabledByte, Run.Player.SaveContext);
    Component->PlaybackMode = 2;
    Component->PlaybackFlagA = 1;
    Component->PlaybackFlagB = 0;
    Component->PlaybackAsset = Asset;
    Component->PlaybackPosition = Data.MapTimeToAssetPosition(Run.Context.GetCurrentTime(), Run.Context.Rate);
  }
}

void AssetPlaybackStateProducer::CreateSavedState(TimelineSavedStateCallable& Out, ReflectedObject& Object) const {
  // Relies on the caller to pass a SampledMeshComponent; Execute has tested the class by then.
  auto& Component = static_cast<SampledMeshComponent&>(Object);
  Out = AssetPlaybackSavedState{Component.PlaybackMode, WeakObjectReference(Component.PlaybackAsset),
                                Component.PlaybackFlagB};
}

void AssetPlaybackSavedState::Restore(SampledMeshComponent& Component) const {
  // Becomes null if the saved asset has gone in the meantime.
  Component.PlaybackAsset = static_cast<PlayableAsset*>(PlaybackAsset.Get());
  Component.PlaybackMode = PlaybackMode;
  Component.PlaybackFlagB = PlaybackFlagB;
  Component.PlaybackPosition = -1.0f;
  Component.PlaybackFlagA = 1;
}

void AssetPlaybackSavedState::operator()(ReflectedObject* Object) const {
  if (auto* Component = CastObject<SampledMeshComponent>(Object)) Restore(*Component);
}
