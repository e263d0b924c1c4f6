#pragma once
// Media on the host's timeline, in two track kinds:
// - MediaPlaybackTrack holds MediaPlaybackSections: each plays one media
//   source on a player of its own (or an external one the user chose),
//   routes it to two output objects and keeps its own timing (start offset,
//   loop; this kind always wraps its time into the media);
// - MediaPlayerPropertyTrack animates a media-player property of its bound
//   objects: its MediaTimedSections play one source on whatever player that
//   property holds, saving the player's state for restoration.
// On every evaluation a section's template turns the timeline frame into a
// media time (100-ns ticks) and emits one token that opens, seeks, plays or
// pauses the player. Main thread only.
#include <cstdint>

#include "host/media/media.h"
#include "host/objects/field_declarations.h"
#include "host/world/timeline_player.h"

// The lead-in a timed section gets by default.
inline constexpr double DefaultLeadInSeconds = 0.5;
// A player is re-seeked only when it is at least this far from the wanted time.
inline constexpr int64_t SeekTolerance = int64_t(0.1 * double(MediaTicksPerSecond));
// The rate that plays.
inline constexpr float PlayRateNormal = 1.0f;
// PendingSeekTime's value for "none".
inline constexpr int64_t NoPendingSeek = INT64_MIN;

// (X + D/2) / D for X >= 0, (X - D/2 + 1) / D below (truncating division).
// A D that is not positive gives 0.
int64_t DivideRoundNearest(int64_t X, int64_t D);
// The media time of Frames whole frames at Rate, rounded to the nearest
// tick (saturated to the int64 range); false (no time) for a rate whose
// terms are not both positive.
bool TicksFromFrames(int64_t Frames, FrameRate Rate, int64_t& OutTicks);

class MediaTimedSection : public TimelineSection {
  DECLARE_REFLECTED_CLASS(MediaTimedSection, TimelineSection)

 public:
  MediaTimedSection();
  MediaSource* Source = nullptr;
  bool Loop = false;

  // The lead-in of DefaultLeadInSeconds at the owning timeline's tick
  // resolution (24/1 without one), set when the section may be modified.
  void ApplyDefaultLeadIn();
  // Placing the section (the host's placement) also gives it the default
  // lead-in at the resolution of the timeline it is placed in now.
  void RefreshLeadIn(const DynArray<TimelineSection*>& Sections, int32_t Start, int32_t Length, int32_t Row);
  void InitialPlacement(const DynArray<TimelineSection*>& Sections, int32_t Start, int32_t Length,
                        int32_t Row) override {
    RefreshLeadIn(Sections, Start, Length, Row);
  }
  // Needs the property track that owns the section (nothing otherwise).
  void GenerateTemplate(TimelineTemplateHolder& Out) const override;
  void ReportReferences(ReferenceCollector& Collector) override;
};

class MediaPlaybackSection : public TimelineSection {
  DECLARE_REFLECTED_CLASS(MediaPlaybackSection, TimelineSection)

 public:
  MediaPlaybackSection();
  MediaSource* Source = nullptr;
  bool Loop = false;
  int32_t StartFrameOffset = 0;
  MediaOutputObject* OwnPlayerOutput = nullptr;
  MediaOutputObject* SharedOutput = nullptr;
  bool UseExternalPlayer = false;
  MediaPlayerObject* ExternalPlayer = nullptr;

  void GenerateTemplate(TimelineTemplateHolder& Out) const override;
  void ReportReferences(ReferenceCollector& Collector) override;
};

class MediaPlayerPropertyTrack : public TimelinePropertyTrack {
  DECLARE_REFLECTED_CLASS(MediaPlayerPropertyTrack, TimelinePropertyTrack)

 public:
  MediaPlayerPropertyTrack();
  TimelineSection* CreateNewSection() override;
  bool SupportsSectionClass(const ReflectedClass* Class) const override;
};

class MediaPlaybackTrack : public TimelineTrack {
  DECLARE_REFLECTED_CLASS(MediaPlaybackTrack, TimelineTrack)

 public:
  MediaPlaybackTrack();
  TimelineSection* CreateNewSection() override;
  bool SupportsSectionClass(const ReflectedClass* Class) const override;
  // A section of Source one second long (whole ticks) at Start on Row.
  MediaPlaybackSection* AddNewMediaSource(MediaSource* Source, int32_t Start, int32_t Row);
};

// The format version of the media templates' stored form.
extern const Guid MediaTimelineFormatVersionKey;
inline constexpr int32_t MediaTimelineFormatVersionLatest = 1;

// Both templates are stored (SerializeTimelineTemplate) with the media
// timeline format version.
class MediaTimedSectionTemplate : public TimelinePropertyTemplate {
  REFLECTED_STRUCT_BODY(MediaTimedSectionTemplate)

 public:
  const ReflectedStruct* GetStruct() const override { return StaticStruct(); }
  void Serialize(Archive& Ar) override;
  MediaSource* Source = nullptr;
  int32_t SectionStartFrame = 0;  // the lower bound's value, 0 when open
  uint8_t Loop = 0;
  void Emit(const TimelineEvaluationContext& Context, TimelineCompileTarget& Target) const override;
};

struct MediaPlaybackParams {
  REFLECTED_STRUCT_BODY(MediaPlaybackParams)

  MediaOutputObject* SharedOutput = nullptr;
  MediaSource* Source = nullptr;
  MediaOutputObject* OwnPlayerOutput = nullptr;
  MediaPlayerObject* ExternalPlayer = nullptr;
  int32_t SectionStartFrame = 0;  // the lower bound's value, 0 when open
  int32_t SectionEndFrame = 0;    // the upper bound's value, 0 when open
  uint8_t Loop = 0;
  int32_t StartFrameOffset = 0;
};

class MediaPlaybackSectionTemplate : public TimelineTemplate {
  REFLECTED_STRUCT_BODY(MediaPlaybackSectionTemplate)

 public:
  const ReflectedStruct* GetStruct() const override { return StaticStruct(); }
  void Serialize(Archive& Ar) override;
  MediaPlaybackParams Params;
  void Emit(const TimelineEvaluationContext& Context, TimelineCompileTarget& Target) const override;
  void Setup(const TimelineTemplateScope& Scope) const override;
  void UpdateOutputs(const TimelineEvaluationContext& Context, const TimelineTemplateScope& Scope) const override;
  void TearDown(const TimelineTemplateScope& Scope) const override;
};

// Tokens: the callables the templates emit.
struct MediaPropertyPlayToken {
  int64_t Time = 0;
  MediaSource* Source = nullptr;
  uint8_t Loop = 0;
  InternedName Property;
  void Execute(const TimelineExecution& Run);
  void operator()(const TimelineExecution& Run) { Execute(Run); }
};
struct MediaPropertyLeadInToken {
  int64_t Time = 0;
  MediaSource* Source = nullptr;
  uint8_t Loop = 0;
  InternedName Property;
  void Execute(const TimelineExecution& Run) const;
  void operator()(const TimelineExecution& Run) const { Execute(Run); }
};
struct MediaPlaybackLeadInToken {
  MediaSource* Source = nullptr;
  int64_t Time = 0;
  void Execute(const TimelineExecution& Run) const;
  void operator()(const TimelineExecution& Run) const { Execute(Run); }
};
struct MediaPlaybackPlayToken {
  int64_t Time = 0;
  MediaSource* Source = nullptr;
  float Rate = 1.0f;
  void Execute(const TimelineExecution& Run) const;
  void operator()(const TimelineExecution& Run) const { Execute(Run); }
};

// The per-section state of a playback section: its player and a seek that
// waits for the media to open.
class MediaSectionPlayerState : public TimelinePersistentState {
 public:
  MediaSectionPlayerState() = default;
  ~MediaSectionPlayerState() override;
  MediaSectionPlayerState(const MediaSectionPlayerState&) = delete;
  MediaSectionPlayerState& operator=(const MediaSectionPlayerState&) = delete;

  // Uses External, or makes a player object when there is none yet; the
  // player stops playing on plain opens, reports its events here and is
  // held while the state lives.
  void AttachPlayer(MediaPlayerObject* External);
  void OnPlayerEvent(MediaEvent Event);
  MediaPlayerObject* GetPlayer() const;

  bool External = false;
  int64_t PendingSeekTime = NoPendingSeek;

 private:
  MediaPlayerObject* Player = nullptr;
  WeakObjectReference PlayerReference;
};

MediaSectionPlayerState* FindSectionPlayerState(const TimelinePersistentStates& States, const TimelineStateKey& Key);

// Saves a property's player for the timeline; its state pauses the player
// when the timeline restores it.
class MediaPlayerRestoreProducer : public TimelineStateProducer {
 public:
  void CreateSavedState(TimelineSavedStateCallable& Out, ReflectedObject& Object) const override;
};
