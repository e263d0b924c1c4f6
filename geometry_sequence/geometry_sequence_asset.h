#pragma once
// The geometry sequence asset: a GeometrySequence holds tracks, each a
// GeometryTrack with an animated transform and per-frame meshes. Three track
// kinds: InMemoryGeometryTrack (frames in memory), StaticGeometryTrack (one
// constant frame) and StreamedGeometryTrack, whose frames stay in bulk data
// as stored chunks (one frame per chunk: the decode of frame i reads chunk
// i) that the streaming manager (geometry_streaming.h) keeps resident around
// the playback time and a frame codec decodes on demand.
//
// Time mapping (StreamedGeometryTrack::GetFramesAtTime): the frame at or
// before the time (plus FrameLookupOffset), the next one (wrapping when
// looping, else held at the last), and the blend between them; reversed
// playback swaps the two and mirrors the blend.
//
// Stored forms (Serialize of the sequence, the base track and the streamed
// track) declare GeometrySequenceFormatVersion (17) and, for the sequence,
// SharedObjectFormatVersion (43): from version 17 on the reflected fields
// are stored; a sequence stored below version 17, or with a shared-object
// version below 28, is outdated: it loads without tracks and materials and
// the user is notified. The streamed track adds its chunk table (bulk data,
// byte size, first and last frame per chunk; the count is checked against
// 16 MiB of chunk records), its frame infos and its time ranges.
//
// Lifetime: tracks are separate reflected objects (the sequence's inner
// objects). StartDestruction begins the fences the render side waits on;
// IsReadyForFinalDestroy answers once they completed.
//
// Threads: the asset and its tracks change on the main thread; DecodeFrame
// runs where a frame is needed (the render side), one decode per codec at a
// time.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "geometry_sequence/frame_chunk.h"
#include "geometry_sequence/frame_geometry.h"
#include "host/io/bulk_data.h"
#include "host/objects/object_metadata.h"
#include "host/objects/objects.h"
#include "host/render/render_frame.h"
#include "host/render/render_resource.h"

class GeometryFrameCodec;
class FrameDecoder;
class StreamedGeometryTrack;

// Format-version keys of the stored forms.
extern const Guid GeometrySequenceFormatVersionKey;
extern const Guid SharedObjectFormatVersionKey;
extern const Guid AuxArrayFormatVersionKey;
inline constexpr int32_t GeometrySequenceFormatVersionLatest = 17;
inline constexpr int32_t SharedObjectFormatVersionLatest = 43;
inline constexpr int32_t AuxArrayFormatVersionLatest = 37;
// Versions the loading code tests against.
inline constexpr int32_t GeometrySequenceReflectedFormVersion = 17;
inline constexpr int32_t SharedObjectCurrentFormVersion = 28;
inline constexpr int32_t AuxArrayStoredVersion = 17;

// The largest chunk count a streamed track loads under the size limit
// (16 MiB of chunk records).
inline constexpr int32_t MaxStoredChunkCount = 16 * 1024 * 1024 / 48;

// What the render buffers of a track must hold at a time.
struct GeometryRenderBufferNeeds {
  int32_t VertexCount = 0;
  int32_t IndexCount = 0;
};

// One stored chunk of a streamed track: its size, the frames it covers and
// the bulk data its bytes are read through.
struct FrameChunkRecord {
  int32_t ChunkByteSize = 0;
  uint32_t ChunkFirstFrame = 0;
  uint32_t ChunkLastFrame = 0;
  uint32_t Reserved = 0;
  BulkDataRef BulkData;
};

class GeometryTrack : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(GeometryTrack, ReflectedObject)

 public:
  float Duration = 0.0f;
  DynArray<Matrix44> TransformKeys;
  DynArray<float> TransformKeyTimes;
  int32_t MaxSectionCount = 0;

  // Appends a key; Duration becomes at least Time.
  virtual void AddTransformKey(const Matrix44& Key, float Time);
  // Appends the keys and the times (each array on its own; an empty input
  // leaves its target alone).
  void AddTransformKeys(const DynArray<Matrix44>& Keys, const DynArray<float>& Times);

  // The base: the last key time (0 without keys).
  virtual float GetDuration() const;
  float GetStoredDuration() const { return Duration; }
  virtual void SetDuration(float Seconds) { Duration = Seconds; }
  // The vertex and index counts the render buffers need at Time.
  virtual GeometryRenderBufferNeeds GetRenderBufferNeeds(float Time, bool Loop) const;

  // The key index of Time in TransformKeyTimes; when it differs from
  // KeyIndex, KeyIndex and Out are updated and true returned.
  virtual bool EvaluateTransform(float Time, bool Loop, int32_t& KeyIndex, Matrix44& Out) const;
  // The frame bounds at Time; true (and FrameIndex updated) when the frame
  // changed. The base has no frames.
  virtual bool EvaluateBounds(float Time, bool Loop, bool Reverse, int32_t& FrameIndex, BoundsRecord& Out) const;
  // In-place frame lookup of the tracks that hold their frames: true, with
  // Index and Out set, when the frame at Time differs from Index.
  virtual bool LookUpFrame(float Time, bool Loop, int32_t& Index, const FrameGeometryStreams*& Out) const;

  // The key search over Keys (see geometry_sequence_asset.cpp): the
  // halving search as the stored data expects it, including its uneven
  // answers between neighbouring keys.
  int32_t FindKeyIndex(const DynArray<float>& Keys, float Time, bool Loop) const;
  // Time wrapped into [0, Duration) by the floored quotient (an overflowing
  // quotient is used as it is).
  float WrapTime(float Time) const;

  void Serialize(Archive& Ar) override;
  virtual void CountResourceSize(ResourceSizeRecord& Out) const;
};

class InMemoryGeometryTrack : public GeometryTrack {
  DECLARE_REFLECTED_CLASS(InMemoryGeometryTrack, GeometryTrack)

 public:
  int32_t FrameCount = 0;
  DynArray<FrameGeometryStreams> Frames;
  DynArray<float> FrameTimes;

  // Appends a copy of Frame at Time (Duration is not changed).
  void AddFrame(const FrameGeometryStreams& Frame, float Time);
  // The same as scripts call it, with the frame by value.
  struct AddFrameParameters {
    REFLECTED_STRUCT_BODY(AddFrameParameters)
    FrameGeometryStreams Frame;
    float Time = 0.0f;
  };
  void AddFrame(AddFrameParameters& P) { AddFrame(P.Frame, P.Time); }
  float GetDuration() const override;
  GeometryRenderBufferNeeds GetRenderBufferNeeds(float Time, bool Loop) const override;
  bool LookUpFrame(float Time, bool Loop, int32_t& Index, const FrameGeometryStreams*& Out) const override;
  void StartDestruction() override;
  void CountResourceSize(ResourceSizeRecord& Out) const override;
};

class StaticGeometryTrack : public GeometryTrack {
  DECLARE_REFLECTED_CLASS(StaticGeometryTrack, GeometryTrack)

 public:
  FrameGeometryStreams Frame;

  // Frame becomes a copy of Source; MaxSectionCount its section count.
  void SetFrame(const FrameGeometryStreams& Source);
  // The same as scripts call it, with the frame by value.
  struct SetFrameParameters {
    REFLECTED_STRUCT_BODY(SetFrameParameters)
    FrameGeometryStreams Frame;
  };
  void SetFrame(SetFrameParameters& P) { SetFrame(P.Frame); }
  GeometryRenderBufferNeeds GetRenderBufferNeeds(float Time, bool Loop) const override;
  bool LookUpFrame(float Time, bool Loop, int32_t& Index, const FrameGeometryStreams*& Out) const override;
  void CountResourceSize(ResourceSizeRecord& Out) const override;
};

// A second registration of the static track (stored data names either).
class StaticGeometryTrackAlias : public StaticGeometryTrack {
  DECLARE_REFLECTED_CLASS(StaticGeometryTrackAlias, StaticGeometryTrack)
};

// The render-side resource of a streamed track: the frame decoder its
// render data decodes through, and the way back to the track.
class GeometryChunkSource : public GpuResource {
 public:
  ~GeometryChunkSource() override;
  FrameDecoder* Decoder = nullptr;  // owned
  StreamedGeometryTrack* Track = nullptr;
  // Replaces the decoder.
  void SetDecoder(FrameDecoder* NewDecoder);
};

class StreamedGeometryTrack : public GeometryTrack {
  DECLARE_REFLECTED_CLASS(StreamedGeometryTrack, GeometryTrack)

 public:
  StreamedGeometryTrack();
  ~StreamedGeometryTrack() override;

  GeometryFrameCodec* Codec = nullptr;
  DynArray<FrameChunkRecord> Chunks;
  DynArray<FrameInfoRecord> FrameInfos;
  DynArray<OptionalTimeRange> TimeRanges;
  GeometryChunkSource ChunkSource;
  ReusedRenderFence LoadFence;
  float FrameLookupOffset = 0.0f;

  // Registers with the streaming manager.
  void PostInitialize() override;
  // Registers, makes the frame decoder and asks for the chunk source's
  // render side.
  void AfterLoad() override;
  // Unregisters from the streaming manager, then the base teardown; ends
  // the chunk source, begins LoadFence, drops the codec and the chunks.
  void StartDestruction() override;
  bool IsReadyForFinalDestroy() const override;
  // The decoder is rebuilt around the new duration once the render side
  // let go of the old one.
  void SetDuration(float Seconds) override;
  // Makes a decoder of Codec for the chunk source (after loading or
  // building a track).
  void RebuildDecoder();

  float GetDuration() const override;
  GeometryRenderBufferNeeds GetRenderBufferNeeds(float Time, bool Loop) const override;
  bool EvaluateBounds(float Time, bool Loop, bool Reverse, int32_t& FrameIndex, BoundsRecord& Out) const override;

  int32_t FindFrameIndex(float Time, bool Loop) const;
  void GetFramesAtTime(float Time, bool Loop, bool Reverse, int32_t& FrameA, int32_t& FrameB, float& Blend) const;
  // The frame info at Time; null without frame infos.
  const FrameInfoRecord* GetFrameInfoAtTime(float Time, bool Loop) const;
  // The time range that contains Time (wrapped when looping), else the
  // last one; null without time ranges.
  const OptionalTimeRange* GetTimeRangeAt(float Time, bool Loop) const;

  // Appends a chunk whose bytes are Bytes, covering frame Frame, with its
  // frame info (authoring and tests).
  void AddChunk(const void* Bytes, int32_t Size, const FrameInfoRecord& Info);

  void Serialize(Archive& Ar) override;
  void CountResourceSize(ResourceSizeRecord& Out) const override;
};

class GeometrySequence : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(GeometrySequence, ReflectedObject)

 public:

  // The sequence's materials, by section material index.
  DynArray<ReflectedObject*> AuxArray;
  DynArray<GeometryTrack*> Tracks;
  ReusedRenderFence ReleaseFence;

  // The largest track duration, from 0.
  float GetDuration() const;
  // Empties Tracks and AuxArray and tells the user the stored data was
  // outdated.
  void DiscardOutdatedData();
  void StartDestruction() override;
  bool IsReadyForFinalDestroy() const override;
  void Serialize(Archive& Ar) override;
  // Appends the track-count tag, then the base tags.
  void AppendTags(DynArray<ObjectTag>& Out) const;

  // The module's fixed texts: the asset category (10 characters, widened
  // from 8-bit text), the asset's display name (23) and the description of
  // its tracks (20).
  static String GetCategoryText();
  static String GetDisplayText();
  static String GetTrackDescriptionText();
};

// A decode request of one frame of a streamed track.
struct FrameDecodeRequest {
  GeometryChunkSource* Source = nullptr;
  DynArray<FrameChunkRecord>* Chunks = nullptr;
  int32_t FrameIndex = -1;
  FrameGeometryStreams* Output = nullptr;
};

class GeometryFrameCodec : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(GeometryFrameCodec, ReflectedObject)

 public:
  // Segment start frames (sorted): frames of one segment share a vertex
  // layout, so one may follow another in the same buffers.
  DynArray<int32_t> CodecParameters;

  // A decoder with a copy of CodecParameters (the caller owns it).
  FrameDecoder* CreateFrameDecoder();
  // Fetches the chunk of the frame from the streaming manager, decodes it
  // into the request's record and hands the chunk back. False when the
  // chunk is not resident or its decode failed.
  bool DecodeFrame(const FrameDecodeRequest& Request);
  bool AreInSameSegment(int32_t FrameA, int32_t FrameB) const;
  // Decodes made (tests).
  int32_t GetDecodeCount() const { return Decodes; }

 protected:
  // The decode of one chunk's bytes; the base reads the raw stored form.
  virtual bool DecodeBytes(Archive& Reader, FrameGeometryStreams& Output);

 private:
  int32_t Decodes = 0;
};

class RawFrameCodec : public GeometryFrameCodec {
  DECLARE_REFLECTED_CLASS(RawFrameCodec, GeometryFrameCodec)
};

class HuffmanFrameCodec : public GeometryFrameCodec {
  DECLARE_REFLECTED_CLASS(HuffmanFrameCodec, GeometryFrameCodec)

 public:
  HuffmanFrameCodec();
  ~HuffmanFrameCodec() override;
  FrameDecodeContext* GetContext() const { return Context; }

 protected:
  bool DecodeBytes(Archive& Reader, FrameGeometryStreams& Output) override;

 private:
  FrameDecodeContext* Context = nullptr;
};

// A frame decoder: a copy of its codec's parameters and the codec whose
// decoding it runs.
class FrameDecoder {
 public:
  FrameDecoder(GeometryFrameCodec& Codec, const DynArray<int32_t>& Parameters)
      : Codec(&Codec), CodecParameters(Parameters) {}
  virtual ~FrameDecoder() = default;
  bool DecodeFrame(const FrameDecodeRequest& Request) { return Codec->DecodeFrame(Request); }
  bool AreInSameSegment(int32_t FrameA, int32_t FrameB) const;
  GeometryFrameCodec* GetCodec() const { return Codec; }
  const DynArray<int32_t>& GetParameters() const { return CodecParameters; }

 private:
  GeometryFrameCodec* Codec;
  DynArray<int32_t> CodecParameters;
};

// Whether frames A and B lie in the same segment of the sorted segment
// starts Starts (an empty list: one segment).
bool AreFramesInSameSegment(const DynArray<int32_t>& Starts, int32_t FrameA, int32_t FrameB);
