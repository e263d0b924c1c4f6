#pragma once
// Timeline tracks that animate one user parameter of the effect components
// they are bound to: a track kind per value type (bool, integer, float,
// color, vector), each with its section class holding keyed channels. A
// section builds an evaluation record (the track's parameter and copies of
// the section's channels); at every evaluation the record yields the value
// bytes at the player's time, which a parameter token writes into each
// bound component's overrides. The values that were there before are saved
// and written back when the player stops.
//
// Main thread only.
#include <cstdint>
#include <memory>

#include "core/containers/dyn_array.h"
#include "effects/runtime/vm_variable.h"
#include "host/world/timeline_channels.h"
#include "host/world/timeline_player.h"

class EffectComponent;
class OverrideParameterStore;
class EffectParameterTrack;

// The evaluation record of one section.
struct EffectParameterRecord {
  virtual ~EffectParameterRecord() = default;
  // Writes the value bytes at Frame (in the channels' frames) at the start
  // of Out (which it resizes). Current: the parameter's current bytes (null
  // or shorter when unknown); a channel with nothing to say keeps them.
  virtual void EvaluateIntoBytes(double Frame, const DynArray<uint8_t>& Current, DynArray<uint8_t>& Out) const = 0;
  // The channels' tick rate.
  virtual FrameRate GetTickRate() const = 0;

  uint8_t Completion = 0;
  uint8_t SecondByte = 0;
  WeakObjectReference Source;
  VmVariable Parameter;
};

struct BoolParameterRecord final : EffectParameterRecord {
  TimelineBoolChannel Channel;
  void EvaluateIntoBytes(double Frame, const DynArray<uint8_t>& Current, DynArray<uint8_t>& Out) const override;
  FrameRate GetTickRate() const override { return DefaultTickResolution; }
};
struct IntParameterRecord final : EffectParameterRecord {
  TimelineIntChannel Channel;
  void EvaluateIntoBytes(double Frame, const DynArray<uint8_t>& Current, DynArray<uint8_t>& Out) const override;
  FrameRate GetTickRate() const override { return DefaultTickResolution; }
};
struct FloatParameterRecord final : EffectParameterRecord {
  TimelineFloatChannel Channel;
  void EvaluateIntoBytes(double Frame, const DynArray<uint8_t>& Current, DynArray<uint8_t>& Out) const override;
  FrameRate GetTickRate() const override { return Channel.TickRate; }
};
struct ColorParameterRecord final : EffectParameterRecord {
  TimelineFloatChannel Channels[4];  // red, green, blue, alpha
  void EvaluateIntoBytes(double Frame, const DynArray<uint8_t>& Current, DynArray<uint8_t>& Out) const override;
  FrameRate GetTickRate() const override { return Channels[0].TickRate; }
};
struct VectorParameterRecord final : EffectParameterRecord {
  TimelineFloatChannel Channels[4];
  int32_t ChannelsUsed = 4;
  // 2, 3 or 4 floats as ChannelsUsed says; other counts write nothing.
  void EvaluateIntoBytes(double Frame, const DynArray<uint8_t>& Current, DynArray<uint8_t>& Out) const override;
  FrameRate GetTickRate() const override { return Channels[0].TickRate; }
};

// A record made for the player: bit 0 of Flags holds one, bit 1 is empty.
struct EffectParameterRecordHolder {
  std::unique_ptr<EffectParameterRecord> Record;
  uint8_t Flags = 2;
  void Set(std::unique_ptr<EffectParameterRecord> Made) {
    Record = std::move(Made);
    Flags = Record ? 1 : 2;
  }
};

// A value for one bound object: no bytes removes the override.
struct EffectParameterToken {
  VmVariable Parameter;
  DynArray<uint8_t> Bytes;
  // Writes Bytes into the overrides of Object (an effect component) through
  // the checked store access; other objects are left alone.
  void Execute(ReflectedObject* Object) const;
};

// Writes Parameter's value from Bytes (ByteCount of them) into Store: the
// parameter is added when missing, at most its aligned size of bytes is
// copied, never past the store's data, and the data is marked changed
// (also when Bytes already is the stored value).
void WriteParameterTokenValue(OverrideParameterStore& Store, const VmVariable& Parameter, const uint8_t* Bytes,
                              int32_t ByteCount);

// Bits of EffectStateToken::StateBits.
inline constexpr uint8_t EffectStateRenderingEnabled = 1u << 0;
inline constexpr uint8_t EffectStateTimelineLive = 1u << 1;  // the component's EffectTimelineLive mark

// The state a component-state track sets on one bound component.
struct EffectStateToken {
  bool Active = false;
  uint8_t StateBits = EffectStateRenderingEnabled;
  // Non-zero: the instance's requested execution state becomes
  // RequestedState.
  int32_t HasRequestedState = 0;
  int32_t RequestedState = 0;
  int32_t AgeUpdateMode = 0;
  float SeekStep = 1.0f / 30.0f;
  float DesiredAge = 0.0f;
  // On an effect component: activates it (no reset), or deactivates its
  // instance and then the component; a changed rendering option is taken
  // and the render state invalidated; the timeline-live mark is copied;
  // with an instance and HasRequestedState the instance's requested state
  // is set; then the age-update mode, the seek step and the desired age
  // are set and seeking stops. Other objects are left alone.
  void Execute(ReflectedObject* Object) const;
};

// The parameter's current bytes on Component: its override, else its
// asset's exposed value, else zeros of the aligned size.
DynArray<uint8_t> ReadCurrentParameterBytes(EffectComponent& Component, const VmVariable& Parameter);

// Sections.
class EffectBoolParameterSection : public TimelineSection {
  DECLARE_REFLECTED_CLASS(EffectBoolParameterSection, TimelineSection)
 public:
  void GenerateTemplate(TimelineTemplateHolder& Out) const override;
  TimelineBoolChannel Channel;
};
class EffectIntParameterSection : public TimelineSection {
  DECLARE_REFLECTED_CLASS(EffectIntParameterSection, TimelineSection)
 public:
  void GenerateTemplate(TimelineTemplateHolder& Out) const override;
  TimelineIntChannel Channel;
};
class EffectFloatParameterSection : public TimelineSection {
  DECLARE_REFLECTED_CLASS(EffectFloatParameterSection, TimelineSection)
 public:
  void GenerateTemplate(TimelineTemplateHolder& Out) const override;
  TimelineFloatChannel Channel;
};
class EffectColorParameterSection : public TimelineSection {
  DECLARE_REFLECTED_CLASS(EffectColorParameterSection, TimelineSection)
 public:
  void GenerateTemplate(TimelineTemplateHolder& Out) const override;
  TimelineFloatChannel Red;
  TimelineFloatChannel Green;
  TimelineFloatChannel Blue;
  TimelineFloatChannel Alpha;
};
class EffectVectorParameterSection : public TimelineSection {
  DECLARE_REFLECTED_CLASS(EffectVectorParameterSection, TimelineSection)
 public:
  void GenerateTemplate(TimelineTemplateHolder& Out) const override;
  // Keeps ChannelsUsed within 1..4 and gives the unused channels no keys.
  void RefreshChannels();
  TimelineFloatChannel X;
  TimelineFloatChannel Y;
  TimelineFloatChannel Z;
  TimelineFloatChannel W;
  int32_t ChannelsUsed = 4;
};

// A component-state section: the state its track sets on the bound
// components at every evaluation inside the section's range.
class EffectComponentStateSection : public TimelineSection {
  DECLARE_REFLECTED_CLASS(EffectComponentStateSection, TimelineSection)
 public:
  void GenerateTemplate(TimelineTemplateHolder& Out) const override;
  EffectStateToken State;
};

// The track that drives bound effect components' state (active or not,
// the age-update mode, the desired age) through its sections.
class EffectComponentStateTrack : public TimelineTrack {
  DECLARE_REFLECTED_CLASS(EffectComponentStateTrack, TimelineTrack)
 public:
  TimelineSection* CreateNewSection() override;
  bool SupportsSectionClass(const ReflectedClass* Class) const override;
};

// The section of an effect's own timeline track: a host section with its
// single option byte set and four plain fields of its own, which its
// template hands to an effect section token (effect_section_token.h) over
// the section's range: FirstWord its NoStartTransitions, SecondWord its
// EndBehavior (1 by default: stopped at once after the end), ThirdWord its
// NoSustain and FlagByte its AgeUpdateMode.
class EffectTimelineSection : public TimelineSection {
  DECLARE_REFLECTED_CLASS(EffectTimelineSection, TimelineSection)
 public:
  EffectTimelineSection();
  int32_t FirstWord = 0;
  int32_t SecondWord = 1;
  int32_t ThirdWord = 0;
  uint8_t FlagByte = 0;
  void GenerateTemplate(TimelineTemplateHolder& Out) const override;
};

// Tracks: the animated parameter, a section kind each.
class EffectParameterTrack : public TimelineTrack {
  DECLARE_REFLECTED_CLASS(EffectParameterTrack, TimelineTrack)
 public:
  // Builds the record of Section into Out; a section of another class
  // leaves Out empty.
  virtual void CreateEvaluationRecord(const TimelineSection& Section, EffectParameterRecordHolder& Out) const {
    (void)Section;
    Out.Set(nullptr);
  }
  virtual ReflectedClass* GetSectionClass() const { return nullptr; }
  TimelineSection* CreateNewSection() override;
  bool SupportsSectionClass(const ReflectedClass* Class) const override;

  VmVariable Parameter;
  int32_t ChannelsUsed = 4;  // vector tracks
};
class EffectBoolParameterTrack : public EffectParameterTrack {
  DECLARE_REFLECTED_CLASS(EffectBoolParameterTrack, EffectParameterTrack)
 public:
  void CreateEvaluationRecord(const TimelineSection& Section, EffectParameterRecordHolder& Out) const override;
  ReflectedClass* GetSectionClass() const override { return EffectBoolParameterSection::StaticClass(); }
};
class EffectIntParameterTrack : public EffectParameterTrack {
  DECLARE_REFLECTED_CLASS(EffectIntParameterTrack, EffectParameterTrack)
 public:
  void CreateEvaluationRecord(const TimelineSection& Section, EffectParameterRecordHolder& Out) const override;
  ReflectedClass* GetSectionClass() const override { return EffectIntParameterSection::StaticClass(); }
};
class EffectFloatParameterTrack : public EffectParameterTrack {
  DECLARE_REFLECTED_CLASS(EffectFloatParameterTrack, EffectParameterTrack)
 public:
  void CreateEvaluationRecord(const TimelineSection& Section, EffectParameterRecordHolder& Out) const override;
  ReflectedClass* GetSectionClass() const override { return EffectFloatParameterSection::StaticClass(); }
};
class EffectColorParameterTrack : public EffectParameterTrack {
  DECLARE_REFLECTED_CLASS(EffectColorParameterTrack, EffectParameterTrack)
 public:
  void CreateEvaluationRecord(const TimelineSection& Section, EffectParameterRecordHolder& Out) const override;
  ReflectedClass* GetSectionClass() const override { return EffectColorParameterSection::StaticClass(); }
};
class EffectVectorParameterTrack : public EffectParameterTrack {
  DECLARE_REFLECTED_CLASS(EffectVectorParameterTrack, EffectParameterTrack)
 public:
  TimelineSection* CreateNewSection() override;
  void CreateEvaluationRecord(const TimelineSection& Section, EffectParameterRecordHolder& Out) const override;
  ReflectedClass* GetSectionClass() const override { return EffectVectorParameterSection::StaticClass(); }
};

// The template a parameter section hands the player.
class EffectParameterTemplate : public TimelineTemplate {
 public:
  explicit EffectParameterTemplate(std::shared_ptr<const EffectParameterRecord> Record) : Record(std::move(Record)) {}
  void Emit(const TimelineEvaluationContext& Context, TimelineCompileTarget& Target) const override;

  std::shared_ptr<const EffectParameterRecord> Record;
  // The key of the values this template saves (one per template).
  mutable TimelineStateKeyValue SaveKeyCell = nullptr;
};
