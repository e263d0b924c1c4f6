/*
 * Implements geometry tracks and the codecs that turn stored chunks into drawable frames. A caller
 * passes a time; the track wraps it by Duration when looping, searches its key or frame times, and
 * reports a change only when the found index differs from the one the caller kept. In-memory and
 * static tracks return their frame directly. Streamed tracks return frame indices, and a codec
 * then borrows the chunk from the streaming manager, decodes it and hands it back. Chunk source,
 * decoder and fences are shared with the render side, so releases are queued before a fence
 * begins.
 */
#include "geometry_sequence/geometry_sequence_asset.h"

#include <algorithm>
#include <cmath>

#include "core/math/matrix_math.h"
#include "geometry_sequence/frame_constants.h"
#include "geometry_sequence/geometry_streaming.h"
#include "host/objects/field_declarations.h"
#include "host/startup/notifications.h"
#include "host/text/text.h"

// The extern declarations in the header give these constants external linkage; without them a
// namespace-scope const would be private to its source file.
const Guid GeometrySequenceFormatVersionKey{0x9a4f1c27u, 0x52e84b0du, 0xb3c67e19u, 0x0d5f28a4u};
const Guid SharedObjectFormatVersionKey{0x1e8b7d36u, 0x6c2a4f91u, 0x84d05b2eu, 0x7f13c9a8u};
const Guid AuxArrayFormatVersionKey{0x4d20a9e3u, 0x38f74c6bu, 0x9e1b5d07u, 0x26ca8f41u};

namespace {
// The initializer runs for its side effect: the three versions are registered during static
// initialization, after the keys above, which are defined earlier in the same source file. The
// bool only gives the lambda something to initialize.
[[maybe_unused]] const bool GeometryFormatVersionsRegistered = [] {
  FormatVersion::Register(&GeometrySequenceFormatVersionKey, GeometrySequenceFormatVersionLatest,
                          u"GeometrySequenceFormatVersion");
  FormatVersion::Register(&SharedObjectFormatVersionKey, SharedObjectFormatVersionLatest,
                          u"SharedObjectFormatVersion");
  FormatVersion::Register(&AuxArrayFormatVersionKey, AuxArrayFormatVersionLatest, u"AuxArrayFormatVersion");
  return true;
}();

GeometryRenderBufferNeeds NeedsOf(const FrameGeometryStreams& Frame) {
  return GeometryRenderBufferNeeds{Frame.Positions.GetCount(), Frame.Indices.GetCount()};
}
}  // namespace

// Members not listed in these tables, such as TransformKeys, Chunks, FrameInfos and TimeRanges,
// are stored by hand in the Serialize methods below. A new member needs one of the two routes to
// be stored.
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(GeometryTrack, u"/Script/GeometrySequence", 0x10000000,
    REFLECTED_FIELD(Duration))
DEFINE_REFLECTED_STRUCT_NAMED(InMemoryGeometryTrack::AddFrameParameters, u"InMemoryGeometryTrackAddFrameParameters",
    REFLECTED_PARAMETER(Frame, 0, nullptr)
    REFLECTED_PARAMETER(Time, 0, nullptr))
DEFINE_REFLECTED_STRUCT_NAMED(StaticGeometryTrack::SetFrameParameters, u"StaticGeometryTrackSetFrameParameters",
    REFLECTED_PARAMETER(Frame, 0, nullptr))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(InMemoryGeometryTrack, u"/Script/GeometrySequence", 0x12000000,
    REFLECTED_FUNCTION(AddFrame, InMemoryGeometryTrack::AddFrameParameters))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(StaticGeometryTrack, u"/Script/GeometrySequence", 0x12000000,
    REFLECTED_FUNCTION(SetFrame, StaticGeometryTrack::SetFrameParameters))
DEFINE_REFLECTED_CLASS(StaticGeometryTrackAlias, u"/Script/GeometrySequence", 0x12000000)
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(StreamedGeometryTrack, u"/Script/GeometrySequence", 0x10000000,
    REFLECTED_FIELD(Codec)
    REFLECTED_FIELD(FrameLookupOffset))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(GeometrySequence, u"/Script/GeometrySequence", 0x10000000,
    REFLECTED_FIELD(AuxArray)
    REFLECTED_FIELD(Tracks))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(GeometryFrameCodec, u"/Script/GeometrySequence", 0x10000000,
    REFLECTED_FIELD(CodecParameters))
DEFINE_REFLECTED_CLASS(RawFrameCodec, u"/Script/GeometrySequence", 0x10000000)
DEFINE_REFLECTED_CLASS(HuffmanFrameCodec, u"/Script/GeometrySequence", 0x10000000)

// ---------------------------------------------------------------------------
// GeometryTrack

void GeometryTrack::AddTransformKey(const Matrix44& Key, float Time) {
  // Nothing is sorted here. Keys have to arrive in ascending time, because FindKeyIndex halves the
  // list and GetDuration takes the last entry as the latest.
  TransformKeys.Add(Key);
  TransformKeyTimes.Add(Time);
  Duration = std::max(Duration, Time);
}

void GeometryTrack::AddTransformKeys(const DynArray<Matrix44>& Keys, const DynArray<float>& Times) {
  // Unlike AddTransformKey this leaves Duration alone, so a looping track needs it set separately.
  // The two lists may end up with different lengths; EvaluateTransform clamps its index for that
  // case.
  if (!Keys.IsEmpty()) {
    TransformKeys.Reserve(TransformKeys.GetCount() + Keys.GetCount());
    TransformKeys.Append(Keys);
  }
  if (!Times.IsEmpty()) {
    TransformKeyTimes.Reserve(TransformKeyTimes.GetCount() + Times.GetCount());
    TransformKeyTimes.Append(Times);
  }
}

// Reads the key list, not the Duration field: after SetDuration(5) on a track whose last key is at
// 2, this still gives 2 while WrapTime wraps by 5.
float GeometryTrack::GetDuration() const { return TransformKeyTimes.IsEmpty() ? 0.0f : TransformKeyTimes.Last(); }

GeometryRenderBufferNeeds GeometryTrack::GetRenderBufferNeeds(float, bool) const { return {}; }

float GeometryTrack::WrapTime(float Time) const {
  // A track without a positive duration has nothing to wrap around.
  if (!(Duration > 0.0f)) return Time;
  // The quotient is floored, not truncated, so negative times wrap forward. With Duration 2, Time
  // 5 gives 2.5, floor 2, result 1; Time -0.5 gives -0.25, floor -1, result 1.5.
  float Quotient = Time / Duration;
  // Converting a float outside the int32_t range is undefined behaviour, so such quotients skip
  // the flooring. A NaN fails both comparisons and skips it too.
  if (Quotient > -2147483648.0f && Quotient < 2147483648.0f) {
    const float Truncated = float(int32_t(Quotient));
    // The cast rounds towards zero, which for a negative fraction lands above the quotient; one is
    // subtracted to reach the floor.
    Quotient = Truncated > Quotient ? Truncated - 1.0f : Truncated;
  }
  return Time - Quotient * Duration;
}

int32_t GeometryTrack::FindKeyIndex(const DynArray<float>& Keys, float Time, bool Loop) const {
  // An empty list also answers 0, so the result is not proof that an entry exists. Callers check
  // their own array before indexing.
  const int32_t Count = Keys.GetCount();
  if (Count <= 1) return 0;
  if (Loop) Time = WrapTime(Time);
  if (Time >= Keys.Last()) return Count - 1;
  if (Time <= Keys[0]) return 0;
  // For keys 0, 1, 2, 3 a Time of 0.5 probes key 1, sets High to 0 and stops with 0, the key
  // before; 1.5 probes keys 1 and 2 and ends with 2, the key after. The loop's High != 0 test
  // causes this difference, so a standard lower-bound search would not be equivalent. Middle - 1
  // cannot wrap below zero, since times up to Keys[0] have already returned.
  uint32_t Low = 0, High = uint32_t(Count - 1);
  while (High != 0 && High >= Low) {
    const uint32_t Middle = (High + Low) >> 1;
    if (Time <= Keys[int32_t(Middle)])
      High = Middle - 1;
    else
      Low = Middle + 1;
  }
  return int32_t(Low);
}

bool GeometryTrack::EvaluateTransform(float Time, bool Loop, int32_t& KeyIndex, Matrix44& Out) const {
  // Keys are stepped, not interpolated. False means either no keys or the same key as before, and
  // Out is untouched in both cases; a caller that starts with KeyIndex -1 gets the first key
  // reported.
  if (TransformKeys.IsEmpty()) return false;
  int32_t Index = FindKeyIndex(TransformKeyTimes, Time, Loop);
  // The index comes from the time list but is used on the matrix list, which may be shorter
  // because AddTransformKeys fills each on its own.
  Index = std::min(Index, TransformKeys.GetCount() - 1);
  if (Index == KeyIndex) return false;
  KeyIndex = Index;
  Out = TransformKeys[Index];
  return true;
}

bool GeometryTrack::EvaluateBounds(float, bool, bool, int32_t&, BoundsRecord&) const { return false; }

bool GeometryTrack::LookUpFrame(float, bool, int32_t&, const FrameGeometryStreams*&) const { return false; }

void GeometryTrack::Serialize(Archive& Ar) {
  // The order of the calls below is the stored layout. The reflected fields are present only from
  // the tested version on, while keys, times and section count follow in either case.
  Ar.DeclareFormatVersion(GeometrySequenceFormatVersionKey);
  if (Ar.GetFormatVersion(GeometrySequenceFormatVersionKey) >= GeometrySequenceReflectedFormVersion)
    ReflectedObject::Serialize(Ar);
  SerializeElem64(Ar, TransformKeys);
  SerializeElem4(Ar, TransformKeyTimes);
  Ar.SerializeFourBytes(&MaxSectionCount);
}

void GeometryTrack::CountResourceSize(ResourceSizeRecord& Out) const {
  GetBaseResourceSize(*this, Out);
  // The counts are widened before multiplying: 33554432 matrices of 64 bytes already reach 2 to
  // the power 31, which a 32-bit product cannot hold.
  Out.DedicatedBytes += 64 * int64_t(TransformKeys.GetCount()) + 4 * int64_t(TransformKeyTimes.GetCount());
}

// ---------------------------------------------------------------------------
// In-memory and static tracks

void InMemoryGeometryTrack::AddFrame(const FrameGeometryStreams& Frame, float Time) {
  // Frames and FrameTimes grow together so that one index serves both, and times have to be added
  // in ascending order for the search. Since Duration stays as it was, looping has no effect until
  // it is made positive: WrapTime returns the time unchanged and late times hold the last frame.
  Frames.Add(Frame);
  FrameTimes.Add(Time);
  ++FrameCount;
  MaxSectionCount = std::max(MaxSectionCount, Frame.Sections.GetCount());
}

float InMemoryGeometryTrack::GetDuration() const {
  const float Base = GeometryTrack::GetDuration();
  return FrameTimes.IsEmpty() ? Base : std::max(Base, FrameTimes.Last());
}

GeometryRenderBufferNeeds InMemoryGeometryTrack::GetRenderBufferNeeds(float Time, bool Loop) const {
  const int32_t Index = FindKeyIndex(FrameTimes, Time, Loop);
  // Without frames the search answers 0, which is not a valid index, and the needs come out as
  // zero.
  return Frames.IsValidIndex(Index) ? NeedsOf(Frames[Index]) : GeometryRenderBufferNeeds{};
}

bool InMemoryGeometryTrack::LookUpFrame(float Time, bool Loop, int32_t& Index,
                                        const FrameGeometryStreams*& Out) const {
  const int32_t Found = FindKeyIndex(FrameTimes, Time, Loop);
  if (Found == Index || !Frames.IsValidIndex(Found)) return false;
  Index = Found;
  // Out points into Frames, so it holds only until the array is changed or the track's destruction
  // starts.
  Out = &Frames[Found];
  return true;
}

void InMemoryGeometryTrack::StartDestruction() {
  GeometryTrack::StartDestruction();
  FrameCount = 0;
  DestroyFrameArray(Frames);
  FrameTimes.Empty();
}

void InMemoryGeometryTrack::CountResourceSize(ResourceSizeRecord& Out) const {
  GeometryTrack::CountResourceSize(Out);
  for (const FrameGeometryStreams& Frame : Frames) Out.SharedBytes += Frame.GetResourceBytes();
  Out.DedicatedBytes += 16 + 4 * int64_t(FrameTimes.GetCount()) + 20;
}

void StaticGeometryTrack::SetFrame(const FrameGeometryStreams& Source) {
  // Source may be the track's own Frame, edited in place; the copy is then skipped but the section
  // count is still refreshed.
  if (&Source != &Frame) Frame = Source;
  MaxSectionCount = Frame.Sections.GetCount();
}

GeometryRenderBufferNeeds StaticGeometryTrack::GetRenderBufferNeeds(float, bool) const { return NeedsOf(Frame); }

bool StaticGeometryTrack::LookUpFrame(float, bool, int32_t& Index, const FrameGeometryStreams*& Out) const {
  // Index -1 stands for a caller that has no frame yet. The frame is reported once, so a later
  // SetFrame is not noticed by a caller holding 0 until it resets its index to -1.
  if (Index != -1) return false;
  Index = 0;
  Out = &Frame;
  return true;
}

void StaticGeometryTrack::CountResourceSize(ResourceSizeRecord& Out) const {
  GeometryTrack::CountResourceSize(Out);
  Out.SharedBytes += Frame.GetResourceBytes();
}

// ---------------------------------------------------------------------------
// Streamed tracks

GeometryChunkSource::~GeometryChunkSource() {
  // The render side decodes through Decoder, so the resource is released before the decoder is
  // deleted.
  ReleaseResource();
  delete Decoder;
}

void GeometryChunkSource::SetDecoder(FrameDecoder* NewDecoder) {
  // Takes ownership and deletes the old decoder at once, without any wait. The render side must be
  // done with it, and NewDecoder must not be the decoder already held. Null is accepted.
  delete Decoder;
  Decoder = NewDecoder;
}

StreamedGeometryTrack::StreamedGeometryTrack() { ChunkSource.Track = this; }

StreamedGeometryTrack::~StreamedGeometryTrack() {
  // Repeats the removal made in StartDestruction, so that the manager is told even if that step
  // never ran. RemoveTrack therefore has to accept a track that is already gone.
  GeometryStreamingManager::Get().RemoveTrack(this);
}

void StreamedGeometryTrack::PostInitialize() {
  GeometryTrack::PostInitialize();
  // Template objects are kept out of the manager here and in AfterLoad.
  if (!IsTemplateObject(this)) GeometryStreamingManager::Get().RegisterTrack(this);
}

void StreamedGeometryTrack::RebuildDecoder() {
  // The new decoder copies the codec's parameters, so a later change to them takes effect in the
  // decoder only after another rebuild. A track without a codec gets no decoder.
  ChunkSource.SetDecoder(Codec ? Codec->CreateFrameDecoder() : nullptr);
  ChunkSource.Track = this;
  EnqueueGpuResourceInit(&ChunkSource);
}

void StreamedGeometryTrack::AfterLoad() {
  GeometryTrack::AfterLoad();
  if (IsTemplateObject(this)) return;
  // PostInitialize may have registered the track while its chunk table was still empty; this call
  // comes once loading has filled it.
  GeometryStreamingManager::Get().RegisterTrack(this);
  RebuildDecoder();
}

void StreamedGeometryTrack::SetDuration(float Seconds) {
  // The release is queued before the fence begins, so a completed fence means the render side has
  // processed it. Only then may RebuildDecoder delete the old decoder. The wait blocks the calling
  // thread.
  EnqueueGpuResourceRelease(&ChunkSource);
  LoadFence.Begin();
  LoadFence.Wait();
  Duration = Seconds;
  RebuildDecoder();
}

void StreamedGeometryTrack::StartDestruction() {
  // The manager lets go first, as it reads through the Chunks emptied below. The decoder is not
  // deleted here: it lives until the chunk source's destructor, after the fence has been passed.
  GeometryStreamingManager::Get().RemoveTrack(this);
  GeometryTrack::StartDestruction();
  EnqueueGpuResourceRelease(&ChunkSource);
  LoadFence.Begin();
  Codec = nullptr;
  for (FrameChunkRecord& Record : Chunks) Record.BulkData.Release();
  Chunks.Empty();
  FrameInfos.Empty();
}

// Polls without blocking. ChunkSource is a member of the track, so freeing the track earlier would
// take the resource away from under the render side.
bool StreamedGeometryTrack::IsReadyForFinalDestroy() const { return LoadFence.IsComplete(); }

float StreamedGeometryTrack::GetDuration() const {
  const float Base = GeometryTrack::GetDuration();
  return FrameInfos.IsEmpty() ? Base : std::max(Base, FrameInfos.Last().Time);
}

GeometryRenderBufferNeeds StreamedGeometryTrack::GetRenderBufferNeeds(float, bool) const {
  // The counts of a streamed frame are known once it is decoded: a track
  // with frames asks for one vertex, and its buffers grow on upload.
  return FrameInfos.IsEmpty() ? GeometryRenderBufferNeeds{} : GeometryRenderBufferNeeds{1, 0};
}

int32_t StreamedGeometryTrack::FindFrameIndex(float Time, bool Loop) const {
  const int32_t Count = FrameInfos.GetCount();
  if (Count <= 1) return 0;
  if (Loop) Time = WrapTime(Time);
  // The offset is added after wrapping and the sum is not wrapped again: a looping time pushed
  // past the last frame stays on that frame.
  Time += FrameLookupOffset;
  if (Time >= FrameInfos.Last().Time) return Count - 1;
  if (Time <= FrameInfos[0].Time) return 0;
  int32_t Low = 0, High = Count - 1;
  while (High > 0 && High > Low) {
    // Middle rounds up so that Low = Middle always advances; rounding down would loop forever with
    // High = Low + 1. For frames at 0, 0.5 and 1 and time 0.7, Middle 1 sets Low to 1, Middle 2
    // sets High to 1, and the answer is 1, the last frame not after the time.
    const int32_t Middle = (Low + 1 + High) / 2;
    if (FrameInfos[Middle].Time <= Time)
      Low = Middle;
    else
      High = Middle - 1;
  }
  return Low;
}

void StreamedGeometryTrack::GetFramesAtTime(float Time, bool Loop, bool Reverse, int32_t& FrameA, int32_t& FrameB,
                                            float& Blend) const {
  const int32_t Count = FrameInfos.GetCount();
  if (Count <= 1) {
    FrameA = FrameB = 0;
    Blend = 0.0f;
    return;
  }
  FrameA = FindFrameIndex(Time, Loop);
  // With three frames, frame 2 is followed by frame 0 when looping and by itself otherwise.
  FrameB = Loop ? (FrameA + 1) % Count : std::min(FrameA + 1, Count - 1);
  const float Delta = FrameInfos[FrameB].Time - FrameInfos[FrameA].Time;
  // Frames with nearly equal times, including a last frame paired with itself, would divide by
  // about zero.
  if (std::fabs(Delta) <= GeometrySequenceConstants::BlendTimeEpsilon) {
    Blend = 0.0f;
  } else {
    const float Local = Loop ? WrapTime(Time) : std::clamp(Time, 0.0f, FrameInfos.Last().Time);
    // With frames at 0, 0.5 and 1, no lookup offset and time 0.6, the pair is 1 and 2, Delta is
    // 0.5 and Blend is 0.2. Reversed, the pair becomes 2 and 1 and Blend becomes BlendOne - 0.2.
    Blend = (Local - FrameInfos[FrameA].Time) / Delta;
  }
  if (Reverse) {
    std::swap(FrameA, FrameB);
    Blend = GeometrySequenceConstants::BlendOne - Blend;
  }
}

bool StreamedGeometryTrack::EvaluateBounds(float Time, bool Loop, bool Reverse, int32_t& FrameIndex,
                                           BoundsRecord& Out) const {
  if (FrameInfos.IsEmpty()) return false;
  int32_t A = 0, B = 0;
  float Blend = 0.0f;
  GetFramesAtTime(Time, Loop, Reverse, A, B, Blend);
  const BoundsRecord& BoundsA = FrameInfos[A].Bounds;
  const BoundsRecord& BoundsB = FrameInfos[B].Bounds;
  // Out is written before the frame comparison, so it is fresh even when false is returned for an
  // unchanged frame; only a track without frame infos leaves it alone. The union encloses both
  // frames being blended.
  Out = BoundsRecordUnion(BoundsA, BoundsB);
  // A is compared after the reverse swap, so in reversed playback FrameIndex follows the later
  // frame of the pair.
  if (A == FrameIndex) return false;
  FrameIndex = A;
  return true;
}

const FrameInfoRecord* StreamedGeometryTrack::GetFrameInfoAtTime(float Time, bool Loop) const {
  if (FrameInfos.IsEmpty()) return nullptr;
  return &FrameInfos[FindFrameIndex(Time, Loop)];
}

const OptionalTimeRange* StreamedGeometryTrack::GetTimeRangeAt(float Time, bool Loop) const {
  if (TimeRanges.IsEmpty()) return nullptr;
  // FrameLookupOffset is not applied here, unlike in the frame search. Where ranges overlap, the
  // first in the list wins.
  if (Loop) Time = WrapTime(Time);
  for (const OptionalTimeRange& Range : TimeRanges)
    if (Range.Contains(Time)) return &Range;
  return &TimeRanges.Last();
}

void StreamedGeometryTrack::AddChunk(const void* Bytes, int32_t Size, const FrameInfoRecord& Info) {
  FrameChunkRecord& Record = Chunks[Chunks.AddDefaulted()];
  Record.ChunkByteSize = Size;
  // The new chunk's index doubles as its frame number: the third chunk added covers frame 2. One
  // frame info is added per chunk to keep both lists in step, and its time must not be earlier
  // than the previous one.
  Record.ChunkFirstFrame = Record.ChunkLastFrame = uint32_t(Chunks.GetCount() - 1);
  Record.BulkData.SetPayload(Bytes, Size);
  FrameInfos.Add(Info);
}

void StreamedGeometryTrack::Serialize(Archive& Ar) {
  GeometryTrack::Serialize(Ar);
  // When loading, this starting value is replaced by the stored count. A refused count returns
  // before the table is resized, and the frame infos and time ranges are then not read.
  int32_t Count = Chunks.GetCount();
  // A stored record takes at least 20 bytes: the bulk-data size and three
  // 4-byte values.
  if (!SerializeArrayCount(Ar, Count, 48, 20)) return;
  if (Ar.IsLoading()) {
    // The records must exist before the loop reads into them by index. When saving, the table is
    // left as it is.
    Chunks.Empty(Count);
    Chunks.AddDefaulted(Count);
  }
  // An archive error ends the loop with the remaining records at their defaults, so whoever loads
  // a track has to check HasError before using it.
  for (int32_t Index = 0; Index < Count && !Ar.HasError(); ++Index) {
    FrameChunkRecord& Record = Chunks[Index];
    // The flag has to be set before the bulk data is serialized, so that the payload stays at its
    // stored place for the streaming manager to read later.
    Record.BulkData.SetFlags(BulkDataFlag::LoadOnDemand);
    Record.BulkData.Serialize(Ar, this, Index, 0, 1);
    Ar.SerializeFourBytes(&Record.ChunkByteSize);
    Ar.SerializeFourBytes(&Record.ChunkFirstFrame);
    Ar.SerializeFourBytes(&Record.ChunkLastFrame);
  }
  SerializeElem40(Ar, FrameInfos);
  SerializeElem20(Ar, TimeRanges);
}

void StreamedGeometryTrack::CountResourceSize(ResourceSizeRecord& Out) const {
  GeometryTrack::CountResourceSize(Out);
  Out.DedicatedBytes += 4 * int64_t(Chunks.GetCount()) + 16 + 40 * int64_t(FrameInfos.GetCount()) + 16;
}

// ---------------------------------------------------------------------------
// The sequence

float GeometrySequence::GetDuration() const {
  // Asks the virtual GetDuration of the tracks, which follows their stored keys and frames, not
  // the Duration field used for wrapping.
  float Longest = 0.0f;
  for (const GeometryTrack* Track : Tracks)
    if (Track) Longest = std::max(Longest, Track->GetDuration());
  return Longest;
}

void GeometrySequence::DiscardOutdatedData() {
  // The array holds plain pointers: emptying it drops the references and does not destroy the
  // track objects here.
  Tracks.Empty();
  AuxArray.Empty();
  HostNotification Notice;
  DisplayText::InitFromLiterals(Notice.Title, u"GeometrySequence", u"OutdatedDataTitle",
                                u"Geometry sequence data is outdated");
  DisplayText::InitFromLiterals(Notice.Body, u"GeometrySequence", u"OutdatedDataBody",
                                u"The sequence was stored in a form no longer read; import it again.");
  Notice.FadeInSeconds = 0.2f;
  Notice.ExpireSeconds = 8.0f;
  Notice.FadeOutSeconds = 1.0f;
  PostHostNotification(Notice);
}

void GeometrySequence::StartDestruction() {
  ReflectedObject::StartDestruction();
  // Begun on the main thread and polled by IsReadyForFinalDestroy, so the sequence outlives render
  // work queued before this point.
  ReleaseFence.Begin();
}

bool GeometrySequence::IsReadyForFinalDestroy() const {
  return ReleaseFence.IsComplete();
}

void GeometrySequence::Serialize(Archive& Ar) {
  Ar.DeclareFormatVersion(GeometrySequenceFormatVersionKey);
  Ar.DeclareFormatVersion(SharedObjectFormatVersionKey);
  // Sequence version 17 with shared-object version 30 returns after the reflected fields. Version
  // 17 with 20 reads those fields and then falls through to be discarded. Version 16 takes the
  // older layout and is discarded as well.
  if (Ar.GetFormatVersion(GeometrySequenceFormatVersionKey) >= GeometrySequenceReflectedFormVersion) {
    ReflectedObject::Serialize(Ar);
    if (Ar.GetFormatVersion(SharedObjectFormatVersionKey) >= SharedObjectCurrentFormVersion) return;
  } else {
    // The older form: read past it; it is not converted.
    DynArray<uint64_t> OldTracks;
    // The values are unused, but they have to be consumed in stored order so that the archive ends
    // up behind this object's data.
    SerializeElem8(Ar, OldTracks);
    int32_t Dropped[2] = {0, 0};
    Ar.SerializeInt32(Dropped[0]);
    Ar.SerializeInt32(Dropped[1]);
    if (Ar.GetFormatVersion(AuxArrayFormatVersionKey) >= AuxArrayStoredVersion) {
      DynArray<uint64_t> OldMaterials;
      SerializeElem8(Ar, OldMaterials);
    }
  }
  if (Ar.IsLoading()) DiscardOutdatedData();
}

void GeometrySequence::AppendTags(DynArray<ObjectTag>& Out) const {
  ObjectTag Tag;
  Tag.Name = InternedName(u"TrackCount");
  FormatString(Tag.Value, u"%d", Tracks.GetCount());
  Tag.Kind = ObjectTagKindNumber;
  // The cast moves Tag into the array, so it must not be read afterwards.
  Out.Add(static_cast<ObjectTag&&>(Tag));
  AppendBaseTags(*this, Out);
}

String GeometrySequence::GetCategoryText() { return String(u"MeshFrames"); }

String GeometrySequence::GetDisplayText() { return String(u"Geometry sequence asset"); }

String GeometrySequence::GetTrackDescriptionText() { return String(u"Recorded mesh frames"); }

// ---------------------------------------------------------------------------
// Codecs

FrameDecoder* GeometryFrameCodec::CreateFrameDecoder() { return new FrameDecoder(*this, CodecParameters); }

bool GeometryFrameCodec::DecodeFrame(const FrameDecodeRequest& Request) {
  if (!Request.Source || !Request.Source->Track || !Request.Output) return false;
  GeometryStreamingManager& Manager = GeometryStreamingManager::Get();
  int32_t Size = 0;
  const uint8_t* Bytes = Manager.GetChunk(Request.Source->Track, Request.FrameIndex, &Size);
  // Nothing was borrowed in this case, so there is nothing to release. Past this point each path
  // reaches ReleaseChunk.
  if (!Bytes) return false;
  MemoryReader Reader(Bytes, Size);
  Reader.SetSizeLimit(true);
  const bool Decoded = DecodeBytes(Reader, *Request.Output);
  // Reader works directly on the resident bytes, so the chunk is released only after decoding,
  // whether that succeeded or not. The counter below includes failed decodes but not chunks that
  // were absent.
  Manager.ReleaseChunk(Request.Source->Track, Request.FrameIndex);
  ++Decodes;
  return Decoded;
}

bool GeometryFrameCodec::DecodeBytes(Archive& Reader, FrameGeometryStreams& Output) {
  SerializeFrameGeometry(Reader, Output);
  // A damaged raw frame must not be drawn out of range either.
  const bool Ok = !Reader.HasError() && Output.ValidateForDrawing();
  if (!Ok) {
    // Without sections and indices a failed frame has nothing to draw, even if the caller ignores
    // the result.
    Output.Sections.Empty();
    Output.Indices.Empty();
  }
  return Ok;
}

bool GeometryFrameCodec::AreInSameSegment(int32_t FrameA, int32_t FrameB) const {
  return AreFramesInSameSegment(CodecParameters, FrameA, FrameB);
}

// The codec owns this one context and reuses it for its decodes, which is why two decodes on the
// same codec must not overlap.
HuffmanFrameCodec::HuffmanFrameCodec() : Context(new FrameDecodeContext()) {}

HuffmanFrameCodec::~HuffmanFrameCodec() { delete Context; }

bool HuffmanFrameCodec::DecodeBytes(Archive& Reader, FrameGeometryStreams& Output) {
  return Context->DecodeChunk(Reader, Output);
}

bool FrameDecoder::AreInSameSegment(int32_t FrameA, int32_t FrameB) const {
  // Answers from the decoder's own copy of the segment starts, not from the codec's current list.
  return AreFramesInSameSegment(CodecParameters, FrameA, FrameB);
}

bool AreFramesInSameSegment(const DynArray<int32_t>& Starts, int32_t FrameA, int32_t FrameB) {
  if (Starts.IsEmpty()) return true;
  // The last segment has no end, and frames before the first start form a segment of their own.
  if (FrameA >= Starts.Last()) return FrameB >= Starts.Last();
  if (FrameA < Starts[0]) return FrameB < Starts[0];
  int32_t K = 0;
  while (K + 1 < Starts.GetCount() && Starts[K + 1] <= FrameA) ++K;
  // Starts[K + 1] exists because FrameA is below the last start here, which stops the loop
  // earlier. With starts 0, 10, 25 and FrameA 12, K is 1: FrameB 24 is in the segment, 25 is not.
  return Starts[K] <= FrameB && FrameB < Starts[K + 1];
}
