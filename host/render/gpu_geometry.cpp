/*
 * Builds a triangle count and bounding box from a mesh description by reading its index and vertex
 * buffers in host memory, and answers whether a platform may use the feature. Results gather in
 * locals and are published only once every enabled segment has passed, so a failed build stays
 * invalid with no triangles.
 */
#include "host/render/gpu_geometry.h"

#include <cstring>

#include "core/math/matrix_math.h"
#include "host/render/platform_features.h"
#include "host/render/render_device.h"

uint8_t GpuGeometryEnableByte = 0;
uint64_t GpuGeometryPlatformMask = uint64_t(1) << PlatformCodeStandIn;

bool IsGpuGeometryPlatformEnabled(int32_t Platform) {
  // The range test comes first because shifting a 64-bit value by 64 or more, or by a negative
  // amount, is undefined.
  if (Platform < 0 || Platform >= 64 || (GpuGeometryPlatformMask & (uint64_t(1) << Platform)) == 0) return false;
  const PlatformCapabilityEntry* Entry = FindPlatformCapabilityEntry(uint32_t(Platform));
  return Entry && (Entry->CapabilityFlags & PlatformCapabilityGpuGeometry) != 0;
}

bool IsGpuGeometryEnabled(int32_t Platform) {
  // Unlike IsGpuGeometryPlatformEnabled, this needs the enable byte and platform support but
  // ignores GpuGeometryPlatformMask.
  if (GpuGeometryEnableByte == 0 || Platform < 0) return false;
  const PlatformCapabilityEntry* Entry = FindPlatformCapabilityEntry(uint32_t(Platform));
  return Entry && IsPlatformFeatureSupported(uint32_t(Platform)) &&
         (Entry->CapabilityFlags & PlatformCapabilityGpuGeometry) != 0;
}

namespace {
const GpuBuffer* AsBuffer(const SharedResourceHandle& Handle) {
  // An object of another type gives null, which InitGpuSide treats as a missing buffer.
  return dynamic_cast<const GpuBuffer*>(Handle.Get());
}
}  // namespace

void GpuGeometry::InitGpuSide() {
  ++Builds;
  Valid = false;
  BuiltTriangles = 0;
  Bounds = BoundsRecord{DefaultVector, DefaultVector, 0, {}};
  const RenderMeshSection& D = Description;
  const GpuBuffer* Indices = AsBuffer(D.IndexBuffer);
  if (!Indices || D.IndexOffset < 0 || D.TriangleCount < 0) return;
  const uint64_t IndexCount = uint64_t(Indices->Memory.GetCount()) / 4u;
  // Offset 6 with 2 triangles needs 12 indices. The 64-bit sum cannot wrap.
  if (uint64_t(D.IndexOffset) + uint64_t(D.TriangleCount) * 3u > IndexCount) return;

  BoundsRecord Box{DefaultVector, DefaultVector, 0, {}};
  int32_t Built = 0;
  for (const RenderMeshSegment& Segment : D.Segments) {
    // A disabled segment is passed over before its checks, so its buffer may be absent.
    if (!Segment.Enabled) continue;
    const GpuBuffer* Vertices = AsBuffer(Segment.VertexBuffer);
    if (!Vertices || Segment.VertexFormat != GpuGeometryVertexFloat3 || Segment.VertexOffset < 0 ||
        Segment.VertexStride < 12 || Segment.FirstTriangle < 0 || Segment.TriangleCount < 0 ||
        int64_t(Segment.FirstTriangle) + Segment.TriangleCount > D.TriangleCount)
      return;
    const uint64_t Bytes = uint64_t(Vertices->Memory.GetCount());
    for (int32_t T = Segment.FirstTriangle; T < Segment.FirstTriangle + Segment.TriangleCount; ++T) {
      for (int32_t Corner = 0; Corner < 3; ++Corner) {
        uint32_t Index = 0;
        std::memcpy(&Index, Indices->Memory.GetData() + (uint64_t(D.IndexOffset) + uint64_t(T) * 3u + Corner) * 4u, 4);
        // Offset 16, stride 24 and index 2 give byte 64, so the stream must hold at least 76
        // bytes.
        const uint64_t At = uint64_t(Segment.VertexOffset) + uint64_t(Index) * uint64_t(Segment.VertexStride);
        // An index past the stream: the description is not buildable.
        if (At + 12u > Bytes) return;
        Vector3 P;
        std::memcpy(&P, Vertices->Memory.GetData() + At, 12);
        BoundsRecordAddPoint(Box, P);
      }
      ++Built;
    }
  }
  Valid = true;
  BuiltTriangles = Built;
  Bounds = Box;
}

void GpuGeometry::ReleaseGpuSide() {
  Valid = false;
  BuiltTriangles = 0;
}
