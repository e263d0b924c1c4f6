// A timeline section's stored values from arbitrary bytes, for each of the
// four section kinds (geometry sequence, asset playback, media playback,
// media player property): the range, the tick resolution and display rate,
// the parameters and legacy seconds, the played media's length. The
// after-load upgrade runs, then the section is mapped, snapped, split,
// trimmed and evaluated at arbitrary times through the timeline player.
// Every value must give a defined result: no crash, no division by zero, no
// float-to-integer conversion out of range (UBSan stops the run).
#include <cstdint>
#include <cstring>

#include "geometry_sequence/timeline/asset_playback_timeline.h"
#include "geometry_sequence/timeline/geometry_sequence_timeline.h"
#include "media/timeline/media_timeline.h"

namespace {

// Decodes typed values from the input one after another. Past the end it supplies zero bytes, so
// an input of any length, even an empty one, decodes completely.
class ByteReader {
 public:
  ByteReader(const uint8_t* Data, size_t Size) : Data(Data), Size(Size) {}
  template <typename T>
  T Read() {
    T Value{};
    uint8_t Bytes[sizeof(T)] = {};
    // A value cut short by the end keeps the bytes it got: an int32 read from the last two bytes
    // 01 02 is 513 on a little-endian machine.
    for (size_t i = 0; i < sizeof(T); ++i) Bytes[i] = Offset < Size ? Data[Offset++] : 0;
    // Copying bytes avoids a misaligned read and lets a float take any bit pattern, NaN and
    // infinity included. T has to be trivially copyable.
    std::memcpy(&Value, Bytes, sizeof(T));
    return Value;
  }
  bool AtEnd() const { return Offset >= Size; }

 private:
  const uint8_t* Data;
  size_t Size;
  size_t Offset = 0;
};

// One set of objects shared by all runs. The Fuzz functions overwrite the values they depend on,
// and RunPlayer refills the track and section lists, so that a run doesn't build on an earlier
// one.
struct Fixture {
  TimelineAsset* Asset = nullptr;
  GeometrySequenceTrack* SequenceTimelineTrack = nullptr;
  AssetPlaybackTrack* AssetTrack = nullptr;
  MediaPlaybackTrack* PlaybackTrack = nullptr;
  MediaPlayerPropertyTrack* PropertyTrack = nullptr;
  GeometrySequence* Sequence = nullptr;
  GeometryTrack* SequenceTrack = nullptr;
  PlayableAsset* Playable = nullptr;
  TimelinePlayer Player;
};

Fixture& GetFixture() {
  // Made on the first call and never deleted, so no destructor runs at exit.
  static Fixture* const Made = [] {
    auto* F = new Fixture;
    ReflectedObject* Owner = GetDefaultObjectOwner();
    F->Asset = ConstructObject<TimelineAsset>(Owner);
    // The hold keeps the asset alive through the CollectGarbage calls between runs; the objects
    // below are made with the asset as their owner.
    SetObjectHeld(F->Asset, true);
    F->SequenceTimelineTrack = ConstructObject<GeometrySequenceTrack>(F->Asset);
    F->AssetTrack = ConstructObject<AssetPlaybackTrack>(F->Asset);
    F->PlaybackTrack = ConstructObject<MediaPlaybackTrack>(F->Asset);
    F->PropertyTrack = ConstructObject<MediaPlayerPropertyTrack>(F->Asset);
    F->PropertyTrack->SetProperty(InternedName(u"Screen"), String(u"Screen"));
    F->Sequence = ConstructObject<GeometrySequence>(F->Asset);
    F->SequenceTrack = ConstructObject<GeometryTrack>(F->Asset);
    F->Sequence->Tracks.Add(F->SequenceTrack);
    F->Playable = ConstructObject<PlayableAsset>(F->Asset);
    // FuzzAsset writes Segments[0], so one segment has to exist.
    F->Playable->Segments.AddDefaulted();
    return F;
  }();
  return *Made;
}

FrameRange ReadRange(ByteReader& In) {
  FrameRange Range;
  // The remainder keeps the kind within three values, while the frame numbers stay arbitrary, so
  // the lower bound may lie above the upper one. Braces fix the order of the two reads, left to
  // right.
  Range.Lower = {FrameBoundKind(In.Read<uint8_t>() % 3), In.Read<int32_t>()};
  Range.Upper = {FrameBoundKind(In.Read<uint8_t>() % 3), In.Read<int32_t>()};
  return Range;
}

FrameRate ReadRate(ByteReader& In) { return {In.Read<int32_t>(), In.Read<int32_t>()}; }

FrameTime ReadTime(ByteReader& In) { return {In.Read<int32_t>(), In.Read<float>()}; }

// Snap lists only for ranges whose list stays small (a step is at least two
// frames, so a long range would only take memory).
bool SnapsStaySmall(const FrameRange& Range) {
  // The limit is 1048576 frames, which at the smallest step of two means about 524288 points. The
  // difference is taken in 64 bits because the bounds can lie further apart than an int32 holds.
  return int64_t(Range.LastFrame()) - int64_t(Range.InclusiveStart()) < (int64_t(1) << 20);
}

void RunPlayer(Fixture& F, TimelineTrack& Track, TimelineSection& Section, ByteReader& In) {
  // Both lists are emptied first, so the player compiles just this one section on this one track.
  Track.Sections.Reset();
  Track.Sections.Add(&Section);
  F.Asset->Tracks.Reset();
  F.Asset->Tracks.Add(&Track);
  F.Player.Compile(*F.Asset);
  // Three evaluations at most, fewer when the bytes run out; with none left the section is still
  // compiled and the player stopped.
  for (int32_t i = 0; i < 3 && !In.AtEnd(); ++i) {
    TimelineEvaluationContext Context;
    Context.Rate = ReadRate(In);
    Context.Frame = In.Read<int32_t>();
    Context.Times[0] = ReadTime(In);
    Context.Times[1] = ReadTime(In);
    Context.UseSecondTime = In.Read<uint8_t>() & 1;
    Context.LeadInFrame = In.Read<int32_t>();
    Context.Status = In.Read<int32_t>() & 1;
    Context.Flags = In.Read<uint8_t>();
    F.Player.Evaluate(Context);
  }
  F.Player.Stop();
  // The caller marks the section for disposal next, so the track must not keep listing it.
  Track.Sections.Reset();
}

template <typename SectionType>
void SplitAndTrim(SectionType& Section, TimelineTrack& Track, ByteReader& In) {
  const FrameTime At = ReadTime(In);
  const FrameRate AtRate = ReadRate(In);
  if (TimelineSection* Made = Section.Split(At, AtRate, 0)) {
    // The split-off part is taken from the track and disposed of here, since the callers know only
    // the original section. Split may also return null.
    Track.RemoveSection(Made);
    Made->MarkForDisposal();
  }
  Section.Trim(ReadTime(In), ReadRate(In), In.Read<uint8_t>() & 1, 0);
}

void FuzzGeometry(Fixture& F, ByteReader& In) {
  auto* Section = static_cast<GeometrySequenceSection*>(F.SequenceTimelineTrack->CreateNewSection());
  Section->Range = ReadRange(In);
  TimedSectionParams& P = Section->Params;
  P.Sequence = (In.Read<uint8_t>() & 1) ? F.Sequence : nullptr;
  // Set even when the section has no sequence, because the track is shared and would otherwise
  // keep an earlier run's duration.
  F.SequenceTrack->Duration = In.Read<float>();
  P.FirstLoopStartFrameOffset = In.Read<int32_t>();
  P.StartFrameOffset = In.Read<int32_t>();
  P.EndFrameOffset = In.Read<int32_t>();
  P.PlayRate = In.Read<float>();
  P.FlagWord = In.Read<uint32_t>();
  // Read only when the bit is set; otherwise the field keeps its default and the input spends no
  // bytes on it.
  if (In.Read<uint8_t>() & 1) P.StartOffsetSecondsLegacy = In.Read<float>();
  if (In.Read<uint8_t>() & 1) P.EndOffsetSecondsLegacy = In.Read<float>();
  // Has to follow the legacy reads above, as it turns those seconds into the frame offsets used
  // from here on.
  Section->AfterLoad();
  (void)Section->MapTimeToSequence(In.Read<float>(), ReadTime(In), ReadRate(In));
  (void)Section->GetAutoSizeRange();
  (void)GeometrySequenceTemplateData::LoopOffsetAt(ReadTime(In), ReadRate(In), P, In.Read<int32_t>(), ReadRate(In));
  DynArray<int32_t> Snaps;
  if (SnapsStaySmall(Section->Range)) Section->GetSnapTimes(Snaps, true);
  // Runs before the player, which therefore plays the section as the split and the trim left it.
  SplitAndTrim(*Section, *F.SequenceTimelineTrack, In);
  RunPlayer(F, *F.SequenceTimelineTrack, *Section, In);
  Section->MarkForDisposal();
}

void FuzzAsset(Fixture& F, ByteReader& In) {
  auto* Section = static_cast<AssetPlaybackSection*>(F.AssetTrack->CreateNewSection());
  Section->Range = ReadRange(In);
  F.Playable->Segments[0].EndTime = In.Read<float>();
  // Without the path the asset length is 0, which tests the branches for a section with nothing to
  // play.
  if (In.Read<uint8_t>() & 1) Section->Data.AssetPath = ObjectPath::FromObject(F.Playable);
  Section->Data.StartFrameOffset = In.Read<int32_t>();
  Section->Data.EndFrameOffset = In.Read<int32_t>();
  Section->Data.PlayRate = In.Read<float>();
  (void)Section->MapTimeToAssetPosition(ReadTime(In), ReadRate(In));
  (void)Section->GetAutoSizeRange();
  (void)AssetSectionTemplateData::StartOffsetAt(ReadTime(In), ReadRate(In), Section->Data, In.Read<int32_t>(),
                                                ReadRate(In));
  DynArray<int32_t> Snaps;
  if (SnapsStaySmall(Section->Range)) Section->GetSnapTimes(Snaps, true);
  SplitAndTrim(*Section, *F.AssetTrack, In);
  RunPlayer(F, *F.AssetTrack, *Section, In);
  Section->MarkForDisposal();
}

void FuzzMediaPlayback(Fixture& F, ByteReader& In) {
  MediaPlaybackSection* Section = F.PlaybackTrack->AddNewMediaSource(nullptr, In.Read<int32_t>(), In.Read<int32_t>());
  if (!Section) return;
  // Replaces whatever range the placement gave, so playback is tested with open, reversed and
  // extreme bounds too.
  Section->Range = ReadRange(In);
  Section->Loop = In.Read<uint8_t>() & 1;
  Section->StartFrameOffset = In.Read<int32_t>();
  RunPlayer(F, *F.PlaybackTrack, *Section, In);
  Section->MarkForDisposal();
}

void FuzzMediaProperty(Fixture& F, ByteReader& In) {
  auto* Section = static_cast<MediaTimedSection*>(F.PropertyTrack->CreateNewSection());
  // Placing it takes the lead-in at the timeline's resolution.
  const int32_t Start = In.Read<int32_t>();
  const int32_t Length = In.Read<int32_t>();
  Section->InitialPlacement(F.PropertyTrack->Sections, Start, Length, -1);
  // Set after the placement so that the arbitrary range is the one that gets played.
  Section->Range = ReadRange(In);
  Section->Loop = In.Read<uint8_t>() & 1;
  RunPlayer(F, *F.PropertyTrack, *Section, In);
  Section->MarkForDisposal();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  Fixture& F = GetFixture();
  ByteReader In(Data, Size);
  // The first 17 bytes mean the same for each kind: one byte for the kind, then two rates of two
  // int32 each. A kind byte of 5 gives 5 % 4 = 1, the asset section.
  const uint8_t Kind = In.Read<uint8_t>();
  // Set before a section is made, because placing, splitting and upgrading convert with the
  // timeline's rates.
  F.Asset->TickResolution = ReadRate(In);
  F.Asset->DisplayRate = ReadRate(In);
  switch (Kind % 4) {
    case 0: FuzzGeometry(F, In); break;
    case 1: FuzzAsset(F, In); break;
    case 2: FuzzMediaPlayback(F, In); break;
    default: FuzzMediaProperty(F, In); break;
  }
  static int32_t Runs = 0;
  // Disposed sections pile up between collections; collecting on each 64th run limits them without
  // paying for a collection in each run.
  if (++Runs % 64 == 0) CollectGarbage();
  return 0;
}
