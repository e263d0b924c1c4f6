#pragma once
// The asset-playback timeline track: each section names a playable asset by
// path and, while the timeline plays it, switches the bound
// SampledMeshComponent into single-asset playback of that asset at the
// position the timeline time gives. Past the asset's end the position stays
// at the end (no looping). The player restores the component's mode, asset
// and flag when it stops (the position becomes -1).
#include <cstdint>

#include "geometry_sequence/timeline/geometry_sequence_timeline.h"
#include "host/world/sampled_mesh.h"

// The length of a section made for a component that plays nothing.
inline constexpr float DefaultAssetSectionSeconds = 5.0f;

struct TimelineSectionData {
  REFLECTED_STRUCT_BODY(TimelineSectionData)

  ObjectPath AssetPath;
  int32_t StartFrameOffset = 0;
  int32_t EndFrameOffset = 0;
  float PlayRate = 1.0f;

  // The asset's length in seconds: 0 for a play rate of 0 or without a
  // loaded playable asset at AssetPath.
  float GetAssetLength() const;
  // The playable asset AssetPath names, when it is loaded.
  PlayableAsset* FindAsset() const;
};

struct AssetSectionTemplateData {
  REFLECTED_STRUCT_BODY(AssetSectionTemplateData)

  TimelineSectionData Data;
  int32_t SectionStartFrame = 0;  // inclusive
  int32_t SectionEndFrame = 0;    // exclusive

  float MapTimeToAssetPosition(FrameTime Time, FrameRate Rate) const;
  // The start offset a section starting at {Time, TimeRate} needs;
  // StartFrameOffset when the asset is no longer than its trims.
  static int32_t StartOffsetAt(FrameTime Time, FrameRate TimeRate, const TimelineSectionData& Data,
                               int32_t InclusiveStart, FrameRate Rate);
};

class AssetPlaybackSection : public TimelineSection {
  DECLARE_REFLECTED_CLASS(AssetPlaybackSection, TimelineSection)

 public:
  AssetPlaybackSection();
  TimelineSectionData Data;

  using TimelineSection::Split;
  using TimelineSection::Trim;
  OptionalFrameRange GetAutoSizeRange() const override;
  OptionalInt32 GetOffsetTime() const override { return {Data.StartFrameOffset, true}; }
  void GetSnapTimes(DynArray<int32_t>& Out, bool IncludeBounds) const override;
  // Bounds and the points where the asset would repeat.
  int32_t GetSnapTimeKindCount() const override { return 2; }
  float MapTimeToAssetPosition(FrameTime Time, FrameRate Rate) const;
  TimelineSection* Split(FrameTime Time, FrameRate TimeRate, uint8_t Mode) override;
  void Trim(FrameTime Time, FrameRate TimeRate, bool TrimLeft, uint8_t Mode) override;
  void GenerateTemplate(TimelineTemplateHolder& Out) const override;
  AssetSectionTemplateData MakeTemplateData() const;
};

class AssetPlaybackTrack : public TimelineTrack {
  DECLARE_REFLECTED_CLASS(AssetPlaybackTrack, TimelineTrack)

 public:
  AssetPlaybackTrack();
  TimelineSection* CreateNewSection() override;
  bool SupportsSectionClass(const ReflectedClass* Class) const override;
  AssetPlaybackSection* AddSectionForComponent(int32_t StartFrame, SampledMeshComponent* Component);
};

// The format version of this track kind's stored templates.
extern const Guid AssetPlaybackFormatVersionKey;
inline constexpr int32_t AssetPlaybackFormatVersionLatest = 1;

// Stored (SerializeTimelineTemplate) with the asset playback format version.
class AssetSectionTemplate : public TimelineTemplate {
  REFLECTED_STRUCT_BODY(AssetSectionTemplate)

 public:
  const ReflectedStruct* GetStruct() const override { return StaticStruct(); }
  void Serialize(Archive& Ar) override;
  AssetSectionTemplateData Data;
  void Emit(const TimelineEvaluationContext& Context, TimelineCompileTarget& Target) const override;
};

struct AssetSectionEvaluation {
  AssetSectionTemplateData Data;
  void Execute(const TimelineExecution& Run) const;
  void operator()(const TimelineExecution& Run) const { Execute(Run); }
};

class AssetPlaybackStateProducer : public TimelineStateProducer {
 public:
  void CreateSavedState(TimelineSavedStateCallable& Out, ReflectedObject& Object) const override;
};

struct AssetPlaybackSavedState {
  uint8_t PlaybackMode = 0;
  WeakObjectReference PlaybackAsset;  // weak: the asset may go while saved
  uint8_t PlaybackFlagB = 0;
  void Restore(SampledMeshComponent& Component) const;
  void operator()(ReflectedObject* Object) const;
};
