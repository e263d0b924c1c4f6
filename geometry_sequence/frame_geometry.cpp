/*
 * Moves decoded geometry frames and the module's counted record arrays between memory and an
 * archive, and tests whether a frame can be drawn. One set of functions serves both directions:
 * the archive's loading state decides whether arrays are first sized or simply written out, so the
 * order of calls is itself the stored layout. Counts are accepted before storage is sized, and the
 * stream flags are read before the vertex data whose layout depends on them. Index and section
 * contents are tested separately from loading.
 */
#include "geometry_sequence/frame_geometry.h"

#include <cstring>

DEFINE_REFLECTED_EXTERNAL_STRUCT(PackedBytes4, u"PackedBytes4",
    REFLECTED_FIELD(Bytes))
DEFINE_REFLECTED_EXTERNAL_STRUCT(FrameSection, u"FrameSection",
    REFLECTED_FIELD(FirstIndex)
    REFLECTED_FIELD(TriangleCount)
    REFLECTED_FIELD(MaterialIndex))
DEFINE_REFLECTED_EXTERNAL_STRUCT(FrameGeometryStreams, u"FrameGeometryStreams",
    REFLECTED_FIELD(Positions)
    REFLECTED_FIELD(TexCoords)
    REFLECTED_FIELD(Normals)
    REFLECTED_FIELD(Tangents)
    REFLECTED_FIELD(Colors)
    REFLECTED_FIELD(MotionVectors)
    REFLECTED_FIELD(Sections)
    REFLECTED_FIELD(Bounds)
    REFLECTED_FIELD(Indices)
    REFLECTED_FIELD(StreamFlags))

const Guid GeometryFrameFormatVersionKey{0x3c71e0a5u, 0x4b2f9d18u, 0x8e05a6c3u, 0x17d94b62u};

namespace {

// The variable exists so that its initialiser registers the version at start-up. It stands after
// the key, because the initialiser passes the key's address.
[[maybe_unused]] const bool FrameFormatVersionRegistered = [] {
  FormatVersion::Register(&GeometryFrameFormatVersionKey, GeometryFrameFormatVersionLatest,
                          u"GeometryFrameFormatVersion");
  return true;
}();

// One raw block of Count elements: read into or written from the array.
template <typename T, int32_t N>
void SerializeRawElements(Archive& Ar, DynArray<T, N>& Array, int32_t Count) {
  // The array must already hold Count elements, since the archive works directly on its memory.
  // The product is taken in 64 bits so that a large count cannot wrap.
  if (Count > 0) Ar.Serialize(Array.GetData(), int64_t(Count) * int64_t(sizeof(T)));
}

void SerializeFlag(Archive& Ar, uint8_t& Flag) {
  uint32_t Value = Flag;
  Ar.SerializeFourBytes(&Value);
  if (Ar.IsLoading()) Flag = Value != 0 ? 1 : 0;
}

}  // namespace

// As the flags stay, a frame with the motion flag set still answers true from
// HasUsableMotionVectors afterwards, comparing 0 vectors with 0 positions.
void FrameGeometryStreams::Destroy() {
  Positions.Empty();
  TexCoords.Empty();
  Normals.Empty();
  Tangents.Empty();
  Colors.Empty();
  MotionVectors.Empty();
  Sections.Empty();
  Indices.Empty();
  Bounds.Min = Vector3{0, 0, 0};
  Bounds.Max = Vector3{0, 0, 0};
  Bounds.IsValid = 0;
}

bool SectionsFitIndices(const DynArray<FrameSection>& Sections, int64_t IndexCount) {
  for (const FrameSection& Section : Sections) {
    if (Section.FirstIndex < 0 || Section.TriangleCount < 0) return false;
    // Widening comes before the multiplication: 1,000,000,000 triangles need 3,000,000,000
    // indices, beyond int32_t. A section at 6 with 2 triangles ends at 12 and fits exactly 12
    // indices.
    if (int64_t(Section.FirstIndex) + 3 * int64_t(Section.TriangleCount) > IndexCount) return false;
  }
  return true;
}

bool IndicesBelowCount(const DynArray<int32_t>& Indices, int32_t VertexCount) {
  // The unsigned comparison covers both ends at once: -1 becomes 4294967295 and fails. VertexCount
  // must not be negative.
  for (int32_t Index : Indices)
    if (uint32_t(Index) >= uint32_t(VertexCount)) return false;
  return true;
}

bool FrameGeometryStreams::ValidateForDrawing() const {
  return IndicesBelowCount(Indices, Positions.GetCount()) && SectionsFitIndices(Sections, Indices.GetCount());
}

int64_t FrameGeometryStreams::GetResourceBytes() const {
  // With 4 vertices in every stream but motion vectors, 1 section and 6 indices this gives 128 +
  // 12 + 124 + 24 + 24 = 312.
  return 12 * int64_t(Positions.GetCount()) + 8 * int64_t(TexCoords.GetCount()) +
         4 * int64_t(Normals.GetCount()) + 4 * int64_t(Tangents.GetCount()) + 4 * int64_t(Colors.GetCount()) +
         12 * int64_t(MotionVectors.GetCount()) + 12 * int64_t(Sections.GetCount()) + 124 +
         4 * int64_t(Indices.GetCount()) + 24;
}

void SerializeBoundsRecord(Archive& Ar, BoundsRecord& Bounds) {
  Ar.SerializeFourBytes(&Bounds.Min.x);
  Ar.SerializeFourBytes(&Bounds.Min.y);
  Ar.SerializeFourBytes(&Bounds.Min.z);
  Ar.SerializeFourBytes(&Bounds.Max.x);
  Ar.SerializeFourBytes(&Bounds.Max.y);
  Ar.SerializeFourBytes(&Bounds.Max.z);
  Ar.SerializeUInt8(Bounds.IsValid);
}

Archive& SerializeFrameGeometry(Archive& Ar, FrameGeometryStreams& Frame) {
  Ar.DeclareFormatVersion(GeometryFrameFormatVersionKey);
  const bool Loading = Ar.IsLoading();
  SerializeBoundsRecord(Ar, Frame.Bounds);
  SerializeElem12(Ar, Frame.Sections);
  for (uint8_t& Flag : Frame.StreamFlags) SerializeFlag(Ar, Flag);
  // Taken only after the flags are serialized, because when loading it decides both the smallest
  // size of a vertex and whether a motion block follows.
  const bool HasMotion = Frame.HasFlag(FrameStreamFlag::HasMotionVectors);

  int32_t VertexCount = Loading ? 0 : Frame.Positions.GetCount();
  // A vertex takes 32 bytes (44 with motion vectors) of the stored form.
  if (!SerializeArrayCount(Ar, VertexCount, 12, HasMotion ? 44 : 32)) return Ar;
  if (Loading) {
    SizeExactly(Frame.Positions, VertexCount);
    SizeExactly(Frame.TexCoords, VertexCount);
    SizeExactly(Frame.Normals, VertexCount);
    SizeExactly(Frame.Tangents, VertexCount);
    SizeExactly(Frame.Colors, VertexCount);
    // A reused record may hold vectors of an earlier frame, so they are dropped when the input has
    // none.
    if (HasMotion)
      SizeExactly(Frame.MotionVectors, VertexCount);
    else
      Frame.MotionVectors.Empty();
  }
  // These five blocks are stored whatever their flags say, so when saving each array needs at
  // least VertexCount elements.
  SerializeRawElements(Ar, Frame.Positions, VertexCount);
  SerializeRawElements(Ar, Frame.TexCoords, VertexCount);
  SerializeRawElements(Ar, Frame.Normals, VertexCount);
  SerializeRawElements(Ar, Frame.Tangents, VertexCount);
  SerializeRawElements(Ar, Frame.Colors, VertexCount);
  if (HasMotion) SerializeRawElements(Ar, Frame.MotionVectors, VertexCount);

  int32_t IndexCount = Loading ? 0 : Frame.Indices.GetCount();
  if (!SerializeArrayCount(Ar, IndexCount, 4)) return Ar;
  if (Loading) SizeExactly(Frame.Indices, IndexCount);
  // Index values are taken as read; ValidateForDrawing is what compares them with the vertex
  // count.
  SerializeRawElements(Ar, Frame.Indices, IndexCount);
  return Ar;
}

void DestroyFrameArray(DynArray<FrameGeometryStreams>& Frames) { Frames.Empty(); }

void ResetFrameArray(DynArray<FrameGeometryStreams>& Frames, int32_t NewCapacity) {
  Frames.Empty(NewCapacity > 0 ? NewCapacity : 0);
}

// Kind 2 ignores its Seconds, and any kind other than 1 or 2 acts as exclusive. An inclusive lower
// bound of 1 with an exclusive upper bound of 2 holds 1.0 but not 2.0. Shown is not consulted.
bool OptionalTimeRange::Contains(float Seconds) const {
  const bool LowerHolds = Lower.Kind == 2 || Seconds > Lower.Seconds || (Seconds == Lower.Seconds && Lower.Kind == 1);
  const bool UpperHolds = Upper.Kind == 2 || Seconds < Upper.Seconds || (Seconds == Upper.Seconds && Upper.Kind == 1);
  return LowerHolds && UpperHolds;
}

void SerializeElem8(Archive& Ar, DynArray<uint64_t>& Array) {
  SerializeArray(Ar, Array, 8, [](Archive& Inner, uint64_t& Value) { Inner.SerializeEightBytes(&Value); });
}

namespace {
void SerializeTimeRangeBound(Archive& Ar, TimeRangeBound& Bound) {
  Ar.SerializeUInt8(Bound.Kind);
  Ar.SerializeFourBytes(&Bound.Seconds);
}
}  // namespace

void SerializeElem20(Archive& Ar, DynArray<OptionalTimeRange>& Array) {
  // A stored range takes 14 bytes: two {byte, 4 bytes} bounds and the flag.
  SerializeArray(
      Ar, Array, 20,
      [](Archive& Inner, OptionalTimeRange& Range) {
        SerializeTimeRangeBound(Inner, Range.Lower);
        SerializeTimeRangeBound(Inner, Range.Upper);
        SerializeFlag(Inner, Range.Shown);
      },
      14);
}

// The 40 is the size in memory, while a stored record takes 4 + 25 + 4 + 4 = 37 bytes because the
// padding after the valid byte is not written.
void SerializeElem40(Archive& Ar, DynArray<FrameInfoRecord>& Array) {
  SerializeArray(
      Ar, Array, 40,
      [](Archive& Inner, FrameInfoRecord& Info) {
        Inner.SerializeFourBytes(&Info.Time);
        SerializeBoundsRecord(Inner, Info.Bounds);
        Inner.SerializeFourBytes(&Info.InfoValue0);
        Inner.SerializeFourBytes(&Info.InfoValue1);
      },
      37);
}

void SerializeElem64(Archive& Ar, DynArray<Matrix44>& Array) {
  SerializeArray(Ar, Array, 64, [](Archive& Inner, Matrix44& Matrix) {
    for (auto& Row : Matrix.M)
      for (float& Value : Row) Inner.SerializeFourBytes(&Value);
  });
}
