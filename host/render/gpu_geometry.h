#pragma once
// GPU geometry: a second description of a drawn mesh's triangles (an index
// buffer and one or more vertex streams by segment) that render features
// other than rasterisation read, for example to trace rays against it. A
// `RenderMeshSection` describes it; a `GpuGeometry` is the render-side
// resource built from that description.
//
// The stand-in builds the geometry in host memory: it reads the 32-bit
// indices out of the index buffer and the positions (vertex format 3, three
// floats) out of each segment's vertex buffer, and keeps the built triangle
// count and their box. A description that names memory outside its buffers
// builds nothing (the geometry stays invalid) instead of reading past them.
//
// The feature is used only where it is enabled: the host's enable byte is
// set and the shader platform has an entry that is supported
// (`IsPlatformFeatureSupported`) and carries the GPU-geometry capability bit.
//
// Threads: descriptions are plain values; InitGpuSide and ReleaseGpuSide run
// on the render side, as for every GpuResource.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "host/render/render_resource.h"
#include "host/tasks/shared_resource.h"

// Vertex format code of a segment whose stream holds three floats.
inline constexpr int32_t GpuGeometryVertexFloat3 = 3;

// One vertex stream of a geometry and the triangles drawn from it.
struct RenderMeshSegment {
  SharedResourceHandle VertexBuffer;
  int32_t VertexFormat = 0;
  int32_t VertexOffset = 0;  // bytes from the buffer's start
  int32_t VertexStride = 0;  // bytes
  int32_t FirstTriangle = 0;
  int32_t TriangleCount = 0;
  uint8_t ForceOpaque = 0;
  uint8_t Enabled = 1;
  uint8_t CastsShadow = 1;
};

struct RenderMeshSection {
  SharedResourceHandle IndexBuffer;
  int32_t IndexOffset = 0;  // in indices
  int32_t FirstTriangle = 0;
  int32_t TriangleCount = 0;
  // Inline room for one segment, on the heap beyond it. Copying copies the
  // segments with a reference on each of their buffers; the old segments'
  // references are given back.
  InlineDynArray<RenderMeshSegment, 1> Segments;
  int32_t LodIndex = 0;
  uint8_t StaticGeometry = 1;
  uint8_t AllowUpdate = 0;

  // The empty description: no buffers, zeros, no segments, static.
  void Reset() { *this = RenderMeshSection(); }
};

class GpuGeometry final : public GpuResource {
 public:
  GpuGeometry() = default;
  ~GpuGeometry() override { ReleaseResource(); }

  RenderMeshSection Description;

  // Builds the geometry from Description (see above).
  void InitGpuSide() override;
  void ReleaseGpuSide() override;

  bool IsValid() const { return Valid; }
  int32_t GetBuiltTriangleCount() const { return BuiltTriangles; }
  const BoundsRecord& GetBounds() const { return Bounds; }
  // Times InitGpuSide built something (tests).
  int32_t GetBuildCount() const { return Builds; }

 private:
  bool Valid = false;
  int32_t BuiltTriangles = 0;
  int32_t Builds = 0;
  BoundsRecord Bounds;
};

// The host's GPU-geometry enable byte (0: off, the default).
extern uint8_t GpuGeometryEnableByte;
// Bit n set: platform code n may build the renderers' GPU geometry (only the
// stand-in's code by default; tests change it).
extern uint64_t GpuGeometryPlatformMask;
// Platform's entry carries the GPU-geometry capability bit and its bit of
// GpuGeometryPlatformMask is set (the renderers' test, apart from the
// enable byte).
bool IsGpuGeometryPlatformEnabled(int32_t Platform);
// The enable byte is set and Platform's entry is supported and has the bit.
bool IsGpuGeometryEnabled(int32_t Platform);
