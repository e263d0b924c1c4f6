/*
 * Turns the editable sections and tracks into templates: tracks create sections, and a section's
 * GenerateTemplate copies its settings and frame bounds into a template, so evaluation need not go
 * back to the section. A timed section must sit under a property track, because the name and path
 * of the animated property come from there. The reflected fields and the format version that both
 * templates declare are registered here too, next to the helpers that convert frame counts to
 * media ticks in 128-bit arithmetic.
 */
#include "media/timeline/media_timeline.h"

#include <cmath>

#include "host/io/archive.h"

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(MediaTimedSection, u"/Script/MediaTimeline", 0,
    REFLECTED_FIELD(Source)
    REFLECTED_FIELD(Loop))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(MediaPlaybackSection, u"/Script/MediaTimeline", 0,
    REFLECTED_FIELD(Source)
    REFLECTED_FIELD(Loop)
    REFLECTED_FIELD(StartFrameOffset)
    REFLECTED_FIELD(OwnPlayerOutput)
    REFLECTED_FIELD(SharedOutput)
    REFLECTED_FIELD(UseExternalPlayer)
    REFLECTED_FIELD(ExternalPlayer))
DEFINE_REFLECTED_STRUCT(MediaPlaybackParams,
    REFLECTED_FIELD(SharedOutput)
    REFLECTED_FIELD(Source)
    REFLECTED_FIELD(OwnPlayerOutput)
    REFLECTED_FIELD(ExternalPlayer)
    REFLECTED_FIELD(SectionStartFrame)
    REFLECTED_FIELD(SectionEndFrame)
    REFLECTED_FIELD(Loop)
    REFLECTED_FIELD(StartFrameOffset))
DEFINE_REFLECTED_DERIVED_STRUCT(MediaTimedSectionTemplate, TimelinePropertyTemplate,
    REFLECTED_FIELD(Source)
    REFLECTED_FIELD(SectionStartFrame)
    REFLECTED_FIELD(Loop))
DEFINE_REFLECTED_DERIVED_STRUCT(MediaPlaybackSectionTemplate, TimelineTemplate,
    REFLECTED_FIELD(Params))
DEFINE_REFLECTED_CLASS(MediaPlayerPropertyTrack, u"/Script/MediaTimeline", 0)
DEFINE_REFLECTED_CLASS(MediaPlaybackTrack, u"/Script/MediaTimeline", 0)

const Guid MediaTimelineFormatVersionKey{0x6ce1b948u, 0xcdbb45bfu, 0xb51b706cu, 0xcffdb546u};

namespace {

// Registration is a side effect of initializing this bool. The key is defined earlier in the same
// file, and a file's objects are initialized in order, so it has its value by then.
[[maybe_unused]] const bool MediaTimelineFormatVersionRegistered = [] {
  FormatVersion::Register(&MediaTimelineFormatVersionKey, MediaTimelineFormatVersionLatest,
                          u"MediaTimelineFormatVersion");
  return true;
}();

// Both track constructors set bits 2 and 3, clear bits 0 and 1 and keep the rest: 0x13 becomes
// 0x1C.
constexpr uint32_t MediaTrackOptionSet = (1u << 2) | (1u << 3);
constexpr uint32_t MediaTrackOptionClear = (1u << 0) | (1u << 1);

int32_t LowerValueOrZero(const FrameRange& Range) { return Range.HasOpenLower() ? 0 : Range.Lower.Value; }
int32_t UpperValueOrZero(const FrameRange& Range) { return Range.HasOpenUpper() ? 0 : Range.Upper.Value; }

}  // namespace

int64_t DivideRoundNearest(int64_t X, int64_t D) {
  if (D <= 0) return 0;
  // In 128 bits, so that X near either end of the range cannot overflow.
  const __int128 Half = D / 2;
  // The division truncates, so half the divisor goes in first: 7 by 2 becomes 8 / 2 = 4 instead of
  // 3.
  const __int128 Shifted = X >= 0 ? __int128(X) + Half : __int128(X) - Half + 1;
  return int64_t(Shifted / D);
}

// Seconds are frames times denominator over numerator. At 30000/1001, 30 frames give 30 * 1001 *
// 10,000,000 / 30000 = 10,010,000 ticks. On false OutTicks keeps its old value, so callers must
// test the result first.
bool TicksFromFrames(int64_t Frames, FrameRate Rate, int64_t& OutTicks) {
  if (Rate.Numerator <= 0 || Rate.Denominator <= 0) return false;
  // |Frames| < 2^33, the denominator < 2^31 and the tick rate < 2^24: the
  // product needs 88 bits.
  const __int128 Scaled = __int128(Frames) * Rate.Denominator * MediaTicksPerSecond;
  const __int128 Half = Rate.Numerator / 2;
  const __int128 Rounded = (Scaled >= 0 ? Scaled + Half : Scaled - Half + 1) / Rate.Numerator;
  // A very slow rate can push the quotient past 64 bits; without the clamp the narrowing cast
  // would drop the high bits.
  if (Rounded > __int128(INT64_MAX)) {
    OutTicks = INT64_MAX;
  } else if (Rounded < __int128(INT64_MIN)) {
    OutTicks = INT64_MIN;
  } else {
    OutTicks = int64_t(Rounded);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Sections.

MediaTimedSection::MediaTimedSection() {
  OptionByte = 1;
  Loop = false;
  ApplyDefaultLeadIn();
}

// At 24/1 the lead-in is 12 frames; at 30000/1001 it is about 14.985, which becomes 15. An invalid
// rate returns before the division and leaves LeadInFrames alone.
void MediaTimedSection::ApplyDefaultLeadIn() {
  const FrameRate Rate = GetOwningTickResolution(this, DefaultTickResolution);
  if (!Rate.IsValid()) return;
  const double Frames = double(Rate.Numerator) * DefaultLeadInSeconds / double(Rate.Denominator);
  const int32_t LeadIn = FrameTime::NearestFrame(SplitFrameCount(Frames));
  if (TryModify(true)) LeadInFrames = LeadIn;
}

void MediaTimedSection::RefreshLeadIn(const DynArray<TimelineSection*>& Sections, int32_t Start, int32_t Length,
                                      int32_t Row) {
  // The base class is named explicitly: a plain InitialPlacement call would dispatch to the
  // override, which calls RefreshLeadIn again without end.
  TimelineSection::InitialPlacement(Sections, Start, Length, Row);
  ApplyDefaultLeadIn();
}

void MediaTimedSection::GenerateTemplate(TimelineTemplateHolder& Out) const {
  const auto* Track = CastObject<TimelinePropertyTrack>(GetOuter());
  if (!Track) return;
  auto& Made = Out.Emplace<MediaTimedSectionTemplate>();
  TimelinePropertyTemplate::Construct(Made, Track->PropertyName, Track->PropertyPath);
  Made.Source = Source;
  Made.SectionStartFrame = LowerValueOrZero(Range);
  Made.Loop = Loop ? 1 : 0;
}

void MediaTimedSection::ReportReferences(ReferenceCollector& Collector) {
  Super::ReportReferences(Collector);
  Collector.AddReference(Source, this);
}

MediaPlaybackSection::MediaPlaybackSection() { OptionByte = 1; }

// The external player and the section's own output exclude each other: the flag picks one and the
// other is stored as null. With the flag set but no player chosen both are null, and AttachPlayer
// then makes a player as usual.
void MediaPlaybackSection::GenerateTemplate(TimelineTemplateHolder& Out) const {
  MediaPlaybackParams& Params = Out.Emplace<MediaPlaybackSectionTemplate>().Params;
  Params.SharedOutput = SharedOutput;
  Params.Source = Source;
  Params.OwnPlayerOutput = UseExternalPlayer ? nullptr : OwnPlayerOutput;
  Params.ExternalPlayer = UseExternalPlayer ? ExternalPlayer : nullptr;
  Params.SectionStartFrame = LowerValueOrZero(Range);
  Params.SectionEndFrame = UpperValueOrZero(Range);
  Params.Loop = Loop ? 1 : 0;
  Params.StartFrameOffset = StartFrameOffset;
}

void MediaPlaybackSection::ReportReferences(ReferenceCollector& Collector) {
  Super::ReportReferences(Collector);
  Collector.AddReference(Source, this);
  Collector.AddReference(OwnPlayerOutput, this);
  Collector.AddReference(SharedOutput, this);
  Collector.AddReference(ExternalPlayer, this);
}

// ---------------------------------------------------------------------------
// Tracks.

MediaPlayerPropertyTrack::MediaPlayerPropertyTrack() {
  OptionWord = (OptionWord | MediaTrackOptionSet) & ~MediaTrackOptionClear;
}

TimelineSection* MediaPlayerPropertyTrack::CreateNewSection() {
  if (!ValidateNewObjectOwner(this, u"MediaPlayerPropertyTrack::CreateNewSection")) return nullptr;
  return ConstructObject<MediaTimedSection>(this, nullptr, TimelineSection::ModifiedFlag);
}

bool MediaPlayerPropertyTrack::SupportsSectionClass(const ReflectedClass* Class) const {
  // Compared by identity, so a class derived from MediaTimedSection is refused, as is null.
  return Class && Class == MediaTimedSection::StaticClass();
}

MediaPlaybackTrack::MediaPlaybackTrack() { OptionWord = (OptionWord | MediaTrackOptionSet) & ~MediaTrackOptionClear; }

TimelineSection* MediaPlaybackTrack::CreateNewSection() {
  if (!ValidateNewObjectOwner(this, u"MediaPlaybackTrack::CreateNewSection")) return nullptr;
  return ConstructObject<MediaPlaybackSection>(this, nullptr, TimelineSection::ModifiedFlag);
}

bool MediaPlaybackTrack::SupportsSectionClass(const ReflectedClass* Class) const {
  return Class && Class == MediaPlaybackSection::StaticClass();
}

// Null comes back when the owner check or the construction fails, and Sections is then unchanged.
MediaPlaybackSection* MediaPlaybackTrack::AddNewMediaSource(MediaSource* NewSource, int32_t Start, int32_t Row) {
  if (!ValidateNewObjectOwner(this, u"MediaPlaybackTrack::AddNewMediaSource")) return nullptr;
  auto* Section = ConstructObject<MediaPlaybackSection>(this, nullptr, 0);
  if (!Section) return nullptr;
  const FrameRate Rate = Section->GetTickResolution();
  // One second in ticks, without its fraction.
  const int32_t Length =
      Rate.Denominator != 0 ? FloorToFrameNumber(double(Rate.Numerator) / double(Rate.Denominator)) : 0;
  // Placement comes before the section joins Sections, so it is not among the sections it is
  // placed against. At 30000/1001 the length passed is 29; a zero denominator passes 0 instead of
  // dividing.
  Section->InitialPlacement(Sections, Start, Length, Row);
  Section->Source = NewSource;
  Sections.Add(Section);
  return Section;
}

void MediaTimedSectionTemplate::Serialize(Archive& Ar) {
  // Declared ahead of the base serialization. Both templates use the same key, so raising the
  // latest version number concerns both stored forms.
  Ar.DeclareFormatVersion(MediaTimelineFormatVersionKey);
  SerializeBase(Ar);
}

void MediaPlaybackSectionTemplate::Serialize(Archive& Ar) {
  Ar.DeclareFormatVersion(MediaTimelineFormatVersionKey);
  SerializeBase(Ar);
}
