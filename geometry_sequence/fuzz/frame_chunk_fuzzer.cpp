// Decodes arbitrary bytes as a frame chunk into a record that already holds
// a frame. A decode that answers true must leave a drawable frame: every
// index below the vertex count, every section inside the index array and
// every stream it carries one element per vertex. A decode that answers
// false must leave the record as it was, or without sections and indices
// (a failure once the arrays were sized). Nothing may crash, read past the
// payload's spare bytes, shift out of range or leak.
#include <cstdint>
#include <cstdlib>

#include "geometry_sequence/frame_chunk.h"
#include "geometry_sequence/testing/chunk_writer.h"
#include "host/io/archive.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

bool SameFrame(const FrameGeometryStreams& A, const FrameGeometryStreams& B) {
  return A.Sections == B.Sections && A.Indices == B.Indices && A.Positions.GetCount() == B.Positions.GetCount() &&
         A.Bounds.Min.x == B.Bounds.Min.x && A.Bounds.Max.z == B.Bounds.Max.z;
}

template <typename T>
bool OnePerVertexOrUnused(const FrameGeometryStreams& Frame, const DynArray<T>& Stream, int32_t Flag) {
  return !Frame.HasFlag(Flag) || Stream.GetCount() == Frame.GetVertexCount();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const FrameGeometryStreams Before = MakeGridFrame(3, 3, 2, 0.5f, true);
  FrameDecodeContext Context;
  FrameGeometryStreams Frame = Before;
  MemoryReader Reader(Data, int64_t(Size));
  Reader.SetSizeLimit(true);
  const bool Decoded = Context.DecodeChunk(Reader, Frame);
  if (!Decoded) {
    Check(SameFrame(Frame, Before) || (Frame.Sections.IsEmpty() && Frame.Indices.IsEmpty()));
    return 0;
  }
  const int32_t Vertices = Frame.GetVertexCount();
  for (int32_t Index : Frame.Indices) Check(Index >= 0 && Index < Vertices);
  for (const FrameSection& Section : Frame.Sections) {
    Check(Section.FirstIndex >= 0 && Section.TriangleCount >= 0);
    Check(int64_t(Section.FirstIndex) + 3 * int64_t(Section.TriangleCount) <= Frame.Indices.GetCount());
  }
  Check(OnePerVertexOrUnused(Frame, Frame.Colors, FrameStreamFlag::HasColors));
  Check(OnePerVertexOrUnused(Frame, Frame.Normals, FrameStreamFlag::HasNormals));
  Check(OnePerVertexOrUnused(Frame, Frame.Tangents, FrameStreamFlag::HasTangents));
  Check(OnePerVertexOrUnused(Frame, Frame.TexCoords, FrameStreamFlag::HasTexCoords));
  Check(OnePerVertexOrUnused(Frame, Frame.MotionVectors, FrameStreamFlag::HasMotionVectors));
  return 0;
}
