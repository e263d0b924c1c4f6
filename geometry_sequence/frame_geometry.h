#pragma once
// The decoded geometry of one frame of a geometry sequence, its raw stored
// form, and the counted array forms that the module's stored records use.
//
// FrameGeometryStreams holds per-vertex arrays (one element per vertex, all
// of the same count, the vertex count), the draw sections, the bounds, the
// triangle-list indices and the eight stream flags of the frame chunk
// format (frame_chunk.h). An array whose flag is clear holds zero bytes
// after a decode and nothing in the raw stored form.
//
// Raw stored form (SerializeFrameGeometry), both directions: the frame
// format version is declared; Bounds (six 4-byte floats, then the valid
// byte); Sections (counted, three 4-byte values each); the eight flags as
// 4-byte 0/1 values (non-zero loads as 1); int32 vertex count n; the raw
// bytes of Positions (n x 12), TexCoords (n x 8), Normals, Tangents,
// Colors (n x 4 each) and, with HasMotionVectors, MotionVectors (n x 12);
// int32 index count m and m x 4 index bytes.
// Validated when loading: n and m (negative, above 16 MiB of elements, or
// more than the remaining bytes hold) set the archive's error flag and
// nothing more is read; the record keeps what was read before.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "host/io/archive.h"
#include "host/objects/field_declarations.h"
#include "host/io/format_version.h"
#include "host/objects/math_reflection.h"

// Four bytes of a packed normal, tangent or colour.
struct PackedBytes4 {
  uint8_t Bytes[4];
  friend bool operator==(const PackedBytes4& A, const PackedBytes4& B) {
    return A.Bytes[0] == B.Bytes[0] && A.Bytes[1] == B.Bytes[1] && A.Bytes[2] == B.Bytes[2] &&
           A.Bytes[3] == B.Bytes[3];
  }
};
static_assert(sizeof(PackedBytes4) == 4);

// One draw section: TriangleCount triangles from index FirstIndex.
struct FrameSection {
  int32_t FirstIndex = 0;
  int32_t TriangleCount = 0;
  int32_t MaterialIndex = 0;
  friend bool operator==(const FrameSection&, const FrameSection&) = default;
};
static_assert(sizeof(FrameSection) == 12);

// The eight stream flags, in bit order of the payload's first byte.
namespace FrameStreamFlag {
inline constexpr int32_t HasNormals = 0;
inline constexpr int32_t HasTangents = 1;
inline constexpr int32_t HasTexCoords = 2;
inline constexpr int32_t HasColors = 3;
inline constexpr int32_t HasMotionVectors = 4;
inline constexpr int32_t ExtraFlag5 = 5;
inline constexpr int32_t ExtraFlag6 = 6;
inline constexpr int32_t IndicesUnchanged = 7;
inline constexpr int32_t Count = 8;
}  // namespace FrameStreamFlag

struct FrameGeometryStreams {
  DynArray<Vector3> Positions;
  DynArray<Vector2> TexCoords;
  DynArray<PackedBytes4> Normals;
  DynArray<PackedBytes4> Tangents;
  DynArray<PackedBytes4> Colors;
  DynArray<Vector3> MotionVectors;
  DynArray<FrameSection> Sections;
  BoundsRecord Bounds{};
  DynArray<int32_t> Indices;
  uint8_t StreamFlags[FrameStreamFlag::Count] = {};

  bool HasFlag(int32_t Flag) const { return StreamFlags[Flag] != 0; }
  int32_t GetVertexCount() const { return Positions.GetCount(); }
  // Both frames' motion vectors can be used: the flag is set and there is
  // one vector per position.
  bool HasUsableMotionVectors() const {
    return HasFlag(FrameStreamFlag::HasMotionVectors) && MotionVectors.GetCount() == Positions.GetCount();
  }

  // Every index below the vertex count and every section inside the
  // index array: what drawing the frame needs.
  bool ValidateForDrawing() const;

  // Empties and releases every array, resets both bound corners to zero
  // and clears the valid byte (the flags stay).
  void Destroy();

  // 12 x positions + 8 x texture coordinates + 4 x normals, tangents and
  // colours + 12 x motion vectors + 12 x sections + 124 + 4 x indices + 24:
  // the bytes a frame accounts for (element counts, not capacities).
  int64_t GetResourceBytes() const;
};

// The frame records as reflected types, so that scripts can hand a frame to
// the tracks that take one ("FrameGeometryStreams" with all its arrays, the
// bounds and the flags; "PackedBytes4"; "FrameSection").
DECLARE_REFLECTED_EXTERNAL_STRUCT(PackedBytes4)
DECLARE_REFLECTED_EXTERNAL_STRUCT(FrameSection)
DECLARE_REFLECTED_EXTERNAL_STRUCT(FrameGeometryStreams)

// Every section inside an index array of IndexCount entries.
bool SectionsFitIndices(const DynArray<FrameSection>& Sections, int64_t IndexCount);
// Every index in [0, VertexCount).
bool IndicesBelowCount(const DynArray<int32_t>& Indices, int32_t VertexCount);

// Sizes a stream array for Count elements being read in: exactly Count of
// capacity, then count Count; Zeroed fills it with zero bytes (a stream the
// input does not carry), else the caller writes every element.
template <typename T, int32_t N>
void SizeExactly(DynArray<T, N>& Array, int32_t Count, bool Zeroed = false) {
  Array.Empty(Count);
  if (Zeroed)
    Array.AddZeroed(Count);
  else
    Array.AddUninitialized(Count);
}

// The frame format version key (registered at start-up, latest 1).
extern const Guid GeometryFrameFormatVersionKey;
inline constexpr int32_t GeometryFrameFormatVersionLatest = 1;

// The raw stored form (see the header comment).
Archive& SerializeFrameGeometry(Archive& Ar, FrameGeometryStreams& Frame);

// Destroys every record of Frames and releases the storage.
void DestroyFrameArray(DynArray<FrameGeometryStreams>& Frames);
// Destroys every record, leaves the count 0 and the capacity NewCapacity
// (0 frees the storage).
void ResetFrameArray(DynArray<FrameGeometryStreams>& Frames, int32_t NewCapacity);

// ---------------------------------------------------------------------------
// Counted array forms of the module's records (the SerializeArray rules of
// host/io/archive.h: a rejected count sets the error flag and leaves the array
// as it was; the size limit is 16 MiB of elements). The 4- and 12-byte
// forms are the host's SerializeElem4 and SerializeElem12.

// A bound of a time range: kind (FrameBoundKind: 0 exclusive, 1 inclusive,
// 2 open) and seconds.
struct TimeRangeBound {
  uint8_t Kind = 2;
  uint8_t Padding[3] = {};
  float Seconds = 0.0f;
};
// An optional time range: a track is drawn at the times of the range whose
// Shown byte is set (the stored set flag).
struct OptionalTimeRange {
  TimeRangeBound Lower;
  TimeRangeBound Upper;
  uint8_t Shown = 0;
  uint8_t Padding[3] = {};
  // Whether Seconds lies inside both bounds.
  bool Contains(float Seconds) const;
};
static_assert(sizeof(OptionalTimeRange) == 20);

// What a streamed track knows of each frame: its time and bounds, and two
// values carried through the stored form.
struct FrameInfoRecord {
  float Time = 0.0f;
  BoundsRecord Bounds{};
  int32_t InfoValue0 = 0;
  int32_t InfoValue1 = 0;
};
static_assert(sizeof(FrameInfoRecord) == 40);

// Bounds as six 4-byte floats and the valid byte.
void SerializeBoundsRecord(Archive& Ar, BoundsRecord& Bounds);

// 8-byte values through the archive's 8-byte path (limit 2,097,152).
void SerializeElem8(Archive& Ar, DynArray<uint64_t>& Array);
// Optional time ranges: lower {kind byte, 4-byte value}, upper {kind byte,
// 4-byte value}, the set flag as a 4-byte 0/1 (limit 838,860).
void SerializeElem20(Archive& Ar, DynArray<OptionalTimeRange>& Array);
// Frame infos: Time, Bounds, InfoValue0, InfoValue1 (limit 419,430).
void SerializeElem40(Archive& Ar, DynArray<FrameInfoRecord>& Array);
// Matrices: sixteen 4-byte values in memory order (limit 262,144).
void SerializeElem64(Archive& Ar, DynArray<Matrix44>& Array);
