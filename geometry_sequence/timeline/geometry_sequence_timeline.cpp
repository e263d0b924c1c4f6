/*
 * Drives geometry sequence components from timeline time, looping the sequence inside a section. A
 * section's parameters and range are copied into template data, the template emits a callable
 * holding its own copy, and at each evaluation that callable finds the bound components, saves
 * their state, marks them as externally driven and sets the time that MapTimeToSequence gives.
 * Split and Trim keep the picture continuous across a cut by recomputing the first-loop offset
 * with LoopOffsetAt. AfterLoad first brings older stored values, offsets in seconds or a component
 * path, into the form the rest works with.
 */
#include "geometry_sequence/timeline/geometry_sequence_timeline.h"

#include <cmath>
#include <mutex>

#include "core/diagnostics.h"
#include "core/math/scalar_math.h"
#include "host/io/archive.h"
#include "geometry_sequence/timeline/timeline_math.h"
#include "host/world/world.h"

DEFINE_REFLECTED_STRUCT(TimedSectionParams,
    REFLECTED_FIELD(Sequence)
    REFLECTED_FIELD(FirstLoopStartFrameOffset)
    REFLECTED_FIELD(StartFrameOffset)
    REFLECTED_FIELD(EndFrameOffset)
    REFLECTED_FIELD(PlayRate)
    REFLECTED_FIELD(FlagWord)
    REFLECTED_FIELD(StartOffsetSecondsLegacy)
    REFLECTED_FIELD(EndOffsetSecondsLegacy)
    REFLECTED_FIELD(SourceComponentPath))
DEFINE_REFLECTED_STRUCT(GeometrySequenceTemplateData,
    REFLECTED_FIELD(Params)
    REFLECTED_FIELD(SectionStartFrame)
    REFLECTED_FIELD(SectionEndFrame))
DEFINE_REFLECTED_DERIVED_STRUCT(GeometrySequenceTemplate, TimelineTemplate,
    REFLECTED_FIELD(Data))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(GeometrySequenceSection, u"/Script/GeometrySequenceTimeline", 0,
    REFLECTED_FIELD(Params))
DEFINE_REFLECTED_CLASS(GeometrySequenceTrack, u"/Script/GeometrySequenceTimeline", 0)

namespace {
// One cell for the whole file, so evaluations of different sections ask for their state key
// through the same place.
TimelineStateKeyValue GeometrySequenceStateKeyCell = nullptr;
}  // namespace

float GetSequenceDurationSeconds(const GeometrySequence* Sequence) {
  return Sequence ? Sequence->GetDuration() : 0.0f;
}

int32_t CoveringLengthFrames(float Duration, FrameRate Rate) {
  // The extra frame makes the last frame of the exclusive range show the sequence's end: 2 s at 30
  // frames per second is 60 frames, the length is 61, and frame 60 lies exactly at 2 s. The sum is
  // made in 64 bits and saturates at INT32_MAX.
  const int64_t Nearest = FrameTime::NearestFrame(SplitTimeToFrame(Duration, Rate));
  const int64_t Length = Nearest + 1;
  return Length > INT32_MAX ? INT32_MAX : int32_t(Length);
}

// ---------------------------------------------------------------------------
// Mapping.

float GeometrySequenceTemplateData::MapTimeToSequence(float SequenceDuration, FrameTime Time, FrameRate Rate) const {
  const int32_t S = SectionStartFrame;
  const int32_t E = SectionEndFrame;
  const FrameTime Clamped = ClampToSection(Time, S, E);
  const int64_t TrimFrames = int64_t(Params.StartFrameOffset) + Params.EndFrameOffset;
  // The part of the sequence that repeats, in seconds. It can be zero or negative when the trims
  // use up the duration; T is then left unwrapped.
  const float LoopLength = SequenceDuration - SecondsOfFrames(TrimFrames, Rate);
  const FrameTime Elapsed = FrameTime::Subtract(Clamped, {S, 0.0f});
  const FrameTime Scaled = FrameTime::Scale(Elapsed, EffectivePlayRate(Params.PlayRate));
  // The first-loop offset goes in before the wrap, so it shifts where in the loop the section
  // begins without changing the loop's length.
  float T = float(FrameTimeToSeconds(Scaled, Rate)) + SecondsOfFrames(Params.FirstLoopStartFrameOffset, Rate);
  if (LoopLength > 0.0f) {
    // Adding the trims to the section's length lets it be compared with the frames of the
    // untrimmed sequence.
    const int64_t SectionAndTrims = (int64_t(E) - S) + TrimFrames;
    const bool FitsOnePass = SectionAndTrims <= CoveringLengthFrames(SequenceDuration, Rate);
    // Without the exception the end of a single pass would wrap to the start. With a 2 s sequence
    // at 30 frames per second and no trims, a section of 61 frames keeps T = 2 at frame 60 and
    // shows the end, while one of 120 frames wraps there to 0 and starts the second loop.
    if (!(FitsOnePass && std::fabs(T - LoopLength) <= LoopEndEpsilon)) T = FloatModulo(T, LoopLength);
  }
  float Result = T + SecondsOfFrames(Params.StartFrameOffset, Rate);
  // Mirrors within the full duration, after the start offset: in a 2 s sequence a forward time of
  // 0.5 s becomes 1.5 s.
  if (Params.IsReverse()) Result = SequenceDuration - Result;
  return Result;
}

int32_t GeometrySequenceTemplateData::LoopOffsetAt(FrameTime Time, FrameRate TimeRate,
                                                   const TimedSectionParams& Params, int32_t InclusiveStart,
                                                   FrameRate Rate) {
  const float PlayRate = EffectivePlayRate(Params.PlayRate);
  // Time and InclusiveStart are subtracted without conversion, so both have to count frames at
  // TimeRate; Rate is used for the offsets and the result.
  const FrameTime Elapsed = FrameTime::Subtract(Time, {InclusiveStart, 0.0f});
  const float Played = float(FrameTimeToSeconds(Elapsed, TimeRate)) * PlayRate;
  const int64_t TrimFrames = int64_t(Params.StartFrameOffset) + Params.EndFrameOffset;
  const float LoopLength =
      GetSequenceDurationSeconds(Params.Sequence) - SecondsOfFrames(TrimFrames, Rate) / PlayRate;
  const float Within = FloatModulo(Played, LoopLength);
  // Whole frames in one loop, the divisor of the remainder below.
  const int64_t LoopFrames = FloorToFrameNumber(FramesOfSeconds(LoopLength, Rate));
  // A loop shorter than one frame has no offset of its own.
  if (LoopFrames == 0) return Params.FirstLoopStartFrameOffset;
  // For a 2 s loop at 30 frames per second, an offset of 50 and 0.5 s played, this is 50 + 15 =
  // 65, and 65 % 60 gives 5. The sum is made in 64 bits so that a large offset can't overflow it.
  const int64_t Offset = int64_t(Params.FirstLoopStartFrameOffset) + FloorToFrameNumber(FramesOfSeconds(Within, Rate));
  return int32_t(Offset % LoopFrames);
}

// ---------------------------------------------------------------------------
// The section.

GeometrySequenceSection::GeometrySequenceSection() {
  OptionPairA[0] = 1;
  OptionPairA[1] = 2;
  OptionPairB[0] = 1;
  OptionPairB[1] = 1;
}

// Copies the parameters, so the template keeps the values it was made with when the section
// changes. MapTimeToSequence on the section uses the same copy and so agrees with playback.
GeometrySequenceTemplateData GeometrySequenceSection::MakeTemplateData() const {
  GeometrySequenceTemplateData Data;
  Data.Params = Params;
  Data.SectionStartFrame = Range.InclusiveStart();
  Data.SectionEndFrame = Range.ExclusiveEnd();
  return Data;
}

OptionalFrameRange GeometrySequenceSection::GetAutoSizeRange() const {
  // Covers one pass of the untrimmed sequence at normal speed, including the extra frame that
  // shows its end; without a sequence the duration counts as 0.
  return MakeAutoSizeRange(Range.InclusiveStart(),
                           CoveringLengthFrames(GetSequenceDurationSeconds(Params.Sequence), GetTickResolution()));
}

void GeometrySequenceSection::GetBoundSnapTimes(DynArray<int32_t>& Out, bool IncludeBounds) const {
  AppendBoundSnapTimes(Range, Out, IncludeBounds);
}

void GeometrySequenceSection::GetSnapTimes(DynArray<int32_t>& Out, bool IncludeBounds) const {
  GetBoundSnapTimes(Out, IncludeBounds);
  const FrameRate Rate = GetTickResolution();
  const float PlayRate = EffectivePlayRate(Params.PlayRate);
  const float Duration = GetSequenceDurationSeconds(Params.Sequence);
  const int64_t TrimFrames = int64_t(Params.StartFrameOffset) + Params.EndFrameOffset;
  // Only the trims and the offset are divided by the play rate.
  const float Loop = Duration - SecondsOfFrames(TrimFrames, Rate) / PlayRate;
  const FrameTime LoopStep = SplitTimeToFrame(Loop, Rate);
  // The first repeat comes sooner by the first-loop offset: with a loop of 60 frames, an offset of
  // 15 and rate 1, the first step is 45 frames and the later ones are 60.
  const FrameTime FirstStep =
      SplitTimeToFrame(Loop - SecondsOfFrames(Params.FirstLoopStartFrameOffset, Rate) / PlayRate, Rate);
  // Covers steps of one frame, zero and less, as given by long trims or a missing sequence. The
  // bound times are already in Out by then.
  if (LoopStep.FrameNumber <= 1) return;
  AppendLoopSnapTimes(Range, FirstStep, LoopStep, Out);
}

float GeometrySequenceSection::MapTimeToSequence(float SequenceDuration, FrameTime Time, FrameRate Rate) const {
  return MakeTemplateData().MapTimeToSequence(SequenceDuration, Time, Rate);
}

TimelineSection* GeometrySequenceSection::Split(FrameTime Time, FrameRate TimeRate, uint8_t Mode) {
  const int32_t Kept = Params.FirstLoopStartFrameOffset;
  // Taken before SplitBase, while Range still begins where the unsplit section does. With an open
  // lower bound there is no start to measure from, so the right part begins its loop at 0.
  const int32_t Offset =
      Range.HasOpenLower()
          ? 0
          : GeometrySequenceTemplateData::LoopOffsetAt(Time, TimeRate, Params, Range.InclusiveStart(),
                                                       GetTickResolution());
  TimelineSection* Made = SplitBase(Time, TimeRate, Mode);
  if (auto* Right = CastObject<GeometrySequenceSection>(Made)) Right->Params.FirstLoopStartFrameOffset = Offset;
  // The left part keeps its start and therefore its loop offset; only the right part gets the new
  // one.
  Params.FirstLoopStartFrameOffset = Kept;
  return Made;
}

void GeometrySequenceSection::Trim(FrameTime Time, FrameRate TimeRate, bool TrimLeft, uint8_t Mode) {
  SetFlags(ModifiedFlag);
  // A refused change leaves the offset and the range as they were, though the flag above is
  // already set.
  if (!TryModify(true)) return;
  if (TrimLeft) {
    // Must precede TrimBase, because the played time is measured from the old start. A trim at the
    // right end doesn't move the start, so the offset stays.
    Params.FirstLoopStartFrameOffset =
        Range.HasOpenLower()
            ? 0
            : GeometrySequenceTemplateData::LoopOffsetAt(Time, TimeRate, Params, Range.InclusiveStart(),
                                                         GetTickResolution());
  }
  TrimBase(Time, TimeRate, TrimLeft, Mode);
}

namespace {
// Legacy seconds at the display rate, as frames at the tick resolution.
int32_t UpgradeLegacySeconds(float Seconds, FrameRate DisplayRate, FrameRate TickResolution) {
  // Goes through the display rate first: 0.5 s at 30 frames per second is 15 display frames, which
  // at a tick resolution of 24000 per second become 12000. Any fraction of a tick is dropped.
  const FrameTime AtDisplayRate = SplitFrameCount(FramesOfSeconds(Seconds, DisplayRate));
  return ConvertFrameTime(AtDisplayRate, DisplayRate, TickResolution).FrameNumber;
}
}  // namespace

void GeometrySequenceSection::AfterLoad() {
  Super::AfterLoad();
  const FrameRate DisplayRate = GetOwningDisplayRate(this);
  const FrameRate TickResolution = GetTickResolution();
  // The marker tells a stored value from an absent one. Writing it back after the conversion keeps
  // a second AfterLoad from overwriting an offset that has been edited since.
  if (Params.StartOffsetSecondsLegacy != UnsetSecondsMarker) {
    Params.StartFrameOffset = UpgradeLegacySeconds(Params.StartOffsetSecondsLegacy, DisplayRate, TickResolution);
    Params.StartOffsetSecondsLegacy = UnsetSecondsMarker;
  }
  if (Params.EndOffsetSecondsLegacy != UnsetSecondsMarker) {
    Params.EndFrameOffset = UpgradeLegacySeconds(Params.EndOffsetSecondsLegacy, DisplayRate, TickResolution);
    Params.EndOffsetSecondsLegacy = UnsetSecondsMarker;
  }
  // A stored sequence takes precedence. The path is used just to fill a gap, and only if its
  // component is already loaded; otherwise Sequence stays null and evaluation uses the bound
  // component's own.
  if (!Params.Sequence && !Params.SourceComponentPath.IsEmpty()) {
    if (auto* Component = CastObject<GeometrySequenceComponent>(Params.SourceComponentPath.FindLoadedObject())) {
      Params.Sequence = Component->GetSequence();
    }
  }
}

void GeometrySequenceSection::GenerateTemplate(TimelineTemplateHolder& Out) const {
  Out.Emplace<GeometrySequenceTemplate>().Data = MakeTemplateData();
}

void GeometrySequenceSection::SetOptionPair(uint8_t Value) {
  // A value the option context doesn't accept is ignored without a report, and both entries stay
  // as they were.
  if (!GetOptionContext().Accepts(Value)) return;
  OptionPairB[0] = Value;
  OptionPairB[1] = 1;
}

void GeometrySequenceSection::ReportReferences(ReferenceCollector& Collector) {
  Super::ReportReferences(Collector);
  // Tells the collector about the sequence this section uses, on top of what the base class
  // reports.
  Collector.AddReference(Params.Sequence, this);
}

// ---------------------------------------------------------------------------
// The track.

GeometrySequenceTrack::GeometrySequenceTrack() {
  InitOptionSet(1);
  OptionWord |= (1u << 1) | (1u << 4);
}

TimelineSection* GeometrySequenceTrack::CreateNewSection() {
  if (!ValidateNewObjectOwner(this, u"GeometrySequenceTrack::CreateNewSection")) return nullptr;
  // Owned by the track but not yet in its list; AddSectionForComponent adds it once it is placed.
  return ConstructObject<GeometrySequenceSection>(this, nullptr, TimelineSection::ModifiedFlag);
}

bool GeometrySequenceTrack::SupportsSectionClass(const ReflectedClass* Class) const {
  // Compares for the exact class, so a derived section class isn't supported; null gives false.
  return Class && Class == GeometrySequenceSection::StaticClass();
}

GeometrySequenceSection* GeometrySequenceTrack::AddSectionForComponent(int32_t StartFrame,
                                                                      GeometrySequenceComponent* Component) {
  auto* Section = CastObject<GeometrySequenceSection>(CreateNewSection());
  if (!Section || !Component) return nullptr;
  // The length comes from the component's duration, as the section has no sequence of its own
  // until the assignment below.
  const int32_t Length = CoveringLengthFrames(Component->GetDurationSeconds(), Section->GetTickResolution());
  // Called while Sections still lacks the new section, so it is placed against the others alone.
  Section->InitialPlacement(Sections, StartFrame, Length, -1);
  Section->Params.Sequence = Component->GetSequence();
  AddSection(Section);
  return Section;
}

namespace {
// Shared by the Unprovided methods. Line is a number each caller passes as a literal, so it
// doesn't follow edits to this file.
void ReportUnprovided(int32_t Line, const char16_t* Operation) {
  ReportFatalError(GeometryTimelineModuleText, Line, u"Pure virtual not implemented (%s)", Operation);
  BreakAfterFatalError();
}
}  // namespace

bool GeometrySequenceTrack::UnprovidedQueryTrue() {
  ReportUnprovided(271, u"UnprovidedQueryTrue");
  // Gives the caller a defined value should the fatal report return; the other Unprovided methods
  // with a result do the same.
  return true;
}
bool GeometrySequenceTrack::UnprovidedQueryFalse() {
  ReportUnprovided(328, u"UnprovidedQueryFalse");
  return false;
}
void GeometrySequenceTrack::UnprovidedNotify() { ReportUnprovided(335, u"UnprovidedNotify"); }
int32_t GeometrySequenceTrack::UnprovidedCount() {
  ReportUnprovided(342, u"UnprovidedCount");
  return 0;
}
// Returns a reference, so the array has to outlive the call.
const uint8_t (&GeometrySequenceTrack::UnprovidedValue())[16] {
  ReportUnprovided(349, u"UnprovidedValue");
  // Zeroed once, thread-safely (a function-local static).
  static const uint8_t Zeroed[16] = {};
  return Zeroed;
}
bool GeometrySequenceTrack::UnprovidedTest() {
  ReportUnprovided(357, u"UnprovidedTest");
  return false;
}
void GeometrySequenceTrack::UnprovidedUpdate() { ReportUnprovided(364, u"UnprovidedUpdate"); }
void GeometrySequenceTrack::UnprovidedRefresh() { ReportUnprovided(371, u"UnprovidedRefresh"); }

// ---------------------------------------------------------------------------
// Template, evaluation and saved state.

void GeometrySequenceTemplate::Serialize(Archive& Ar) {
  // The version goes ahead of the fields; the stored form depends on this order.
  Ar.DeclareFormatVersion(GeometrySequenceFormatVersionKey);
  SerializeBase(Ar);
}

void GeometrySequenceTemplate::Emit(const TimelineEvaluationContext& Context, TimelineCompileTarget& Target) const {
  (void)Context;
  // The callable gets its own copy of Data. Execute may write a sequence into that copy, which
  // leaves the template unchanged.
  TimedRecordCallable Callable = GeometrySequenceEvaluation{Data};
  Target.Append(Callable);
}

GeometrySequenceComponent* FindGeometrySequenceComponent(ReflectedObject* Object) {
  if (!Object) return nullptr;
  if (Object->IsA(GetPlaceableObjectClass())) {
    for (Component* Held : static_cast<PlaceableObject*>(Object)->GetComponents()) {
      // For a placeable object the first matching component wins, with or without a sequence.
      if (auto* Found = CastObject<GeometrySequenceComponent>(Held)) return Found;
    }
    return nullptr;
  }
  auto* Found = CastObject<GeometrySequenceComponent>(Object);
  // A component bound directly counts only when it has a sequence, unlike one found through its
  // object.
  return Found && Found->GetSequence() ? Found : nullptr;
}

void GeometrySequenceEvaluation::Execute(const TimelineExecution& Run) {
  // A binding without a valid id has no objects to look up, so nothing is saved or changed.
  if (!Run.Binding.BindingGuid.IsValid()) return;
  DynArray<WeakObjectReference> Objects;
  if (const TimelineSequenceInstance* Instance = Run.Player.FindSequenceInstance(Run.Binding.SequenceKey)) {
    ResolveTimelineBinding(*Instance, Objects, Run.Binding, Run.Player);
  }
  static const GeometrySequenceStateProducer Producer;
  for (const WeakObjectReference& Reference : Objects) {
    GeometrySequenceComponent* Component = FindGeometrySequenceComponent(Reference.Get());
    if (!Component || !Component->IsRegistered()) continue;
    // The section's sequence replaces a different one on the component. A section without one
    // takes over the component's and keeps it in this callable, so components handled later are
    // switched to that sequence as well.
    if (Data.Params.Sequence && Data.Params.Sequence != Component->GetSequence()) {
      Component->SetSequence(Data.Params.Sequence);
    } else {
      Data.Params.Sequence = Component->GetSequence();
    }
    // Has to run before SetExternallyDriven(true), or the saved flag would be the timeline's own
    // value.
    Run.Player.GetSavedStates().Upsert(AllocateTimelineStateKey(GeometrySequenceStateKeyCell), Producer, Component,
                                       Run.Player.EnabledByte, Run.Player.SaveContext);
    Component->SetExternallyDriven(true);
    // Reads the duration after the sequence has been settled above, so the loop length fits the
    // sequence that is really shown.
    const float Time = Data.MapTimeToSequence(Component->GetDurationSeconds(), Run.Context.GetCurrentTime(),
                                              Run.Context.Rate);
    Component->SetTimeFromTimeline(Time, true, Data.Params.IsReverse(), true);
  }
}

void GeometrySequenceStateProducer::CreateSavedState(TimelineSavedStateCallable& Out, ReflectedObject& Object) const {
  auto& Component = static_cast<GeometrySequenceComponent&>(Object);
  // Saves nothing but the driven flag; the component's sequence and time aren't part of the state.
  Out = GeometrySequenceSavedState{uint8_t(Component.IsExternallyDriven() ? 1 : 0)};
}

void GeometrySequenceSavedState::Restore(GeometrySequenceComponent& Component) const {
  // Hands control back as it was before the timeline took over. The time is reset, not returned to
  // its earlier value.
  Component.SetExternallyDriven(WasExternallyDriven != 0);
  Component.ResetTime();
}

void GeometrySequenceSavedState::operator()(ReflectedObject* Object) const {
  // An object that isn't a GeometrySequenceComponent is left alone.
  if (auto* Component = CastObject<GeometrySequenceComponent>(Object)) Restore(*Component);
}
