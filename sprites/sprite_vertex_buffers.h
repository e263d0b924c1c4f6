#pragma once
// The GPU copy of a sprite proxy's vertices: four vertex streams
// (positions, packed tangents, the first texture-coordinate pair, colours)
// and an identity index buffer, with shader views of the streams, and the
// vertex factory that describes them.
//
// Buffers are recreated only when the vertex count changes; an upload of
// the same count rewrites them in place. The CPU copy waiting for upload
// is freed after each upload.
//
// Threads: render side only, except SpriteVertexFactory::Init, which may be
// called anywhere and hands itself to the render side.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "host/render/render_resource.h"
#include "host/tasks/shared_resource.h"
#include "host/render/vertex_factory.h"
#include "sprites/sprite_plane.h"

class SpriteVertexBuffers final : public GpuResource {
 public:
  SpriteVertexBuffers() = default;
  ~SpriteVertexBuffers() override { ReleaseResource(); }
  // As a GPU resource: initialising uploads, releasing drops the buffers.
  void InitGpuSide() override { Upload(); }
  void ReleaseGpuSide() override { ReleaseGpuData(); }

  // Bytes per vertex of each stream, and per index.
  static constexpr uint32_t PositionBytes = 12;
  static constexpr uint32_t TangentBytes = 8;
  static constexpr uint32_t TexCoordBytes = 8;
  static constexpr uint32_t ColorBytes = 4;
  static constexpr uint32_t IndexBytes = 4;

  // Writes PendingVertices to the GPU buffers (recreated first when the
  // count differs from AllocatedVertexCount) and frees them; nothing when
  // none wait.
  void Upload();
  // Releases the old buffers and views and creates them for VertexCount.
  void Recreate(int32_t VertexCount);
  void ReleaseGpuData();

  SharedResourceHandle Positions;
  SharedResourceHandle Tangents;
  SharedResourceHandle TexCoords;
  SharedResourceHandle Colors;
  SharedResourceHandle Indices;
  // Views of tangents, texture coordinates, colours and positions.
  SharedResourceHandle Views[4];
  DynArray<SpriteVertex> PendingVertices;
  uint8_t UsageSelect = 1;  // 1: index-buffer usage flags, 0: vertex-buffer ones
  int32_t AllocatedVertexCount = 0;
};

// Whether shader platform Platform can make typed views of vertex buffers
// (asked once per Recreate, for the current shader platform): not on
// platforms 6, 13, 15 and 24 or of the family without views
// (PlatformFamilyWithoutBufferViews), unless the platform is 25 or 26 or of
// the family with views; never on 11, 14, 15, 17, 21, 22, 24, 26, 29 and
// 30, nor where the platform's flag byte says it has none.
bool PlatformSupportsVertexBufferViews(int32_t Platform);

class SpriteVertexFactory final : public VertexFactory {
 public:
  // Describes Buffers' streams: at once on the render side, else through a
  // render command.
  static void Init(SpriteVertexFactory& Factory, SpriteVertexBuffers& Buffers);

  SharedResourceHandle Views[4];
  SpriteVertexBuffers* Buffers = nullptr;

 private:
  void InitOnRenderSide(SpriteVertexBuffers& Buffers);
};
