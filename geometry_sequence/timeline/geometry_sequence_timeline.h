#pragma once
// The geometry-sequence timeline track: its sections play a sequence on the
// GeometrySequenceComponent of the objects bound to the track, mapping the
// timeline's time into the sequence (play rate, start and end trims, a
// first-loop offset, looping, reverse). While a timeline drives a component
// it is externally driven; the player restores the earlier byte and time 0
// when it stops.
//
// Every position is a frame at the tick resolution of the owning timeline
// asset (24000/1 without one). Stored values are not trusted: every
// division and float-to-frame conversion has a defined answer for any value.
#include <cstdint>

#include "geometry_sequence/geometry_sequence_asset.h"
#include "geometry_sequence/geometry_sequence_component.h"
#include "geometry_sequence/timeline/timeline_math.h"
#include "host/objects/field_declarations.h"
#include "host/objects/object_paths.h"
#include "host/world/timeline_player.h"

struct TimedSectionParams {
  REFLECTED_STRUCT_BODY(TimedSectionParams)

  GeometrySequence* Sequence = nullptr;
  int32_t FirstLoopStartFrameOffset = 0;
  int32_t StartFrameOffset = 0;
  int32_t EndFrameOffset = 0;
  float PlayRate = 1.0f;
  uint32_t FlagWord = 0;  // bit 0: reverse
  float StartOffsetSecondsLegacy = UnsetSecondsMarker;
  float EndOffsetSecondsLegacy = UnsetSecondsMarker;
  ObjectPath SourceComponentPath;

  bool IsReverse() const { return (FlagWord & 1u) != 0; }
  void SetReverse(bool Reverse) { FlagWord = Reverse ? (FlagWord | 1u) : (FlagWord & ~1u); }
};

struct GeometrySequenceTemplateData {
  REFLECTED_STRUCT_BODY(GeometrySequenceTemplateData)

  TimedSectionParams Params;
  int32_t SectionStartFrame = 0;  // inclusive
  int32_t SectionEndFrame = 0;    // exclusive

  // The time in the sequence (seconds) of Time at Rate.
  float MapTimeToSequence(float SequenceDuration, FrameTime Time, FrameRate Rate) const;
  // The first-loop offset a section starting at {Time, TimeRate} needs; the
  // current offset when a loop is no whole frame long.
  static int32_t LoopOffsetAt(FrameTime Time, FrameRate TimeRate, const TimedSectionParams& Params,
                              int32_t InclusiveStart, FrameRate Rate);
};

// The sequence's duration in seconds (0 without one).
float GetSequenceDurationSeconds(const GeometrySequence* Sequence);
// NearestFrame(SplitTimeToFrame(Duration, Rate)) + 1, saturated.
int32_t CoveringLengthFrames(float Duration, FrameRate Rate);

class GeometrySequenceSection : public TimelineSection {
  DECLARE_REFLECTED_CLASS(GeometrySequenceSection, TimelineSection)

 public:
  GeometrySequenceSection();
  TimedSectionParams Params;

  // The editor's operations (the host's forms with the mode byte 0 call
  // these too).
  using TimelineSection::Split;
  using TimelineSection::Trim;
  OptionalFrameRange GetAutoSizeRange() const override;
  OptionalInt32 GetOffsetTime() const override { return {Params.FirstLoopStartFrameOffset, true}; }
  void GetSnapTimes(DynArray<int32_t>& Out, bool IncludeBounds) const override;
  void GetBoundSnapTimes(DynArray<int32_t>& Out, bool IncludeBounds) const;
  float MapTimeToSequence(float SequenceDuration, FrameTime Time, FrameRate Rate) const;
  TimelineSection* Split(FrameTime Time, FrameRate TimeRate, uint8_t Mode) override;
  void Trim(FrameTime Time, FrameRate TimeRate, bool TrimLeft, uint8_t Mode) override;
  // The upgrade of legacy seconds, and the sequence of a named component.
  void AfterLoad() override;
  void GenerateTemplate(TimelineTemplateHolder& Out) const override;
  void SetOptionPair(uint8_t Value);
  // Bounds and loop points.
  int32_t GetSnapTimeKindCount() const override { return 2; }
  void ReportReferences(ReferenceCollector& Collector) override;

  GeometrySequenceTemplateData MakeTemplateData() const;
};

class GeometrySequenceTrack : public TimelineTrack {
  DECLARE_REFLECTED_CLASS(GeometrySequenceTrack, TimelineTrack)

 public:
  GeometrySequenceTrack();
  TimelineSection* CreateNewSection() override;
  bool SupportsSectionClass(const ReflectedClass* Class) const override;
  GeometrySequenceSection* AddSectionForComponent(int32_t StartFrame, GeometrySequenceComponent* Component);

  // The base operations this track kind does not provide: each reports a
  // fatal error and returns its neutral value.
  bool UnprovidedQueryTrue();
  bool UnprovidedQueryFalse();
  void UnprovidedNotify();
  int32_t UnprovidedCount();
  const uint8_t (&UnprovidedValue())[16];
  bool UnprovidedTest();
  void UnprovidedUpdate();
  void UnprovidedRefresh();
};

// Stored (SerializeTimelineTemplate) with the geometry sequence format
// version.
class GeometrySequenceTemplate : public TimelineTemplate {
  REFLECTED_STRUCT_BODY(GeometrySequenceTemplate)

 public:
  const ReflectedStruct* GetStruct() const override { return StaticStruct(); }
  void Serialize(Archive& Ar) override;
  GeometrySequenceTemplateData Data;
  void Emit(const TimelineEvaluationContext& Context, TimelineCompileTarget& Target) const override;
};

// The callable a template hands the player.
struct GeometrySequenceEvaluation {
  GeometrySequenceTemplateData Data;
  void Execute(const TimelineExecution& Run);
  void operator()(const TimelineExecution& Run) { Execute(Run); }
};

class GeometrySequenceStateProducer : public TimelineStateProducer {
 public:
  void CreateSavedState(TimelineSavedStateCallable& Out, ReflectedObject& Object) const override;
};

struct GeometrySequenceSavedState {
  uint8_t WasExternallyDriven = 0;
  void Restore(GeometrySequenceComponent& Component) const;
  void operator()(ReflectedObject* Object) const;
};

// The component of Object: a placeable's first sequence component, or the
// object itself when it is a sequence component with a sequence.
GeometrySequenceComponent* FindGeometrySequenceComponent(ReflectedObject* Object);

// The module text of this track kind's fatal errors.
inline constexpr const char* GeometryTimelineModuleText = "GeometrySequenceTimeline";
