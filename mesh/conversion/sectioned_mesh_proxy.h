#pragma once
// The render proxy of a SectionedMeshComponent: per drawn section, its
// vertex-buffer set, index buffer, vertex factory and material. Vertex
// updates and visibility changes arrive as render commands; drawing emits
// one batch per visible section and view.
//
// Threads: built on the component's thread, used and destroyed on the
// render side.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "host/render/gpu_geometry.h"
#include "host/render/material.h"
#include "host/render/primitive_shader_data.h"
#include "host/render/render_proxy.h"
#include "host/render/scene_drawing.h"
#include "host/render/vertex_buffer_set.h"
#include "host/render/vertex_factory.h"
#include "mesh/conversion/conversion_library.h"
#include "mesh/conversion/mesh_section.h"

class SectionedMeshComponent;

// Render vertex of a section as the buffers store it.
struct SectionRenderVertex {
  Vector3 Position;
  int8_t PackedTangent[4];
  int8_t PackedNormal[4];
  Color8 Color;
  Vector2 UVs[4];
};

// Texture-coordinate channels of every section's buffers.
inline constexpr int32_t SectionTexCoordChannels = 4;
// Sections store tangent frames in 16 bits and texture coordinates as
// floats when these are set (the defaults: 8 bits and halves).
extern bool SectionHighPrecisionTangents;
extern bool SectionFullPrecisionUVs;

struct SectionRenderDataRecord {
  const Material* SectionMaterial = nullptr;
  VertexBufferSet VertexBuffers;
  SharedResourceHandle IndexBuffer;
  DynArray<uint32_t> IndexCopy;
  VertexFactory Factory;
  uint8_t Visible = 1;
  uint8_t DrawFlag = 0;
  // The section's GPU geometry, built only where the feature is enabled.
  GpuGeometry Geometry;

  // Render side: describes the section's triangles over its position
  // stream (one segment) and builds the geometry anew.
  void InitGpuGeometry();
};

// One entry of the GPU-geometry instance list: where a section's geometry
// is placed and the batch it draws with.
struct GpuGeometryInstance {
  const GpuGeometry* Geometry = nullptr;
  Matrix44 LocalToWorld{};
  RenderBatch Batch;
};

// The per-frame record of a drawn proxy: taken from the drawing thread's
// frame scratch and put on the collector's frame list (Allocate), filled by
// the drawing code with the primitive's shader values that the frame's
// batches point at, and destroyed with the frame. The other fields start
// as a record the renderer has not bound yet: no GPU buffer (-1), usage 4,
// kind 2, no buffer and no layout.
class FramePrimitiveRecord final : public FrameRecord {
 public:
  // Null when out of memory.
  static FramePrimitiveRecord* Allocate(RenderBatchCollector& Collector);

  int32_t BufferId = -1;
  uint8_t Usage = 4;
  int32_t Kind = 2;
  const void* Buffer = nullptr;
  const void* Layout = nullptr;
  PrimitiveShaderData Data;
};

// A vertex update on its way to the render side: the section and a copy of
// its vertices.
struct SectionUpdateRecord {
  int32_t SectionIndex = 0;
  DynArray<MeshSectionVertex> Vertices;
};

class SectionedMeshRenderProxy final : public RenderProxy {
 public:
  explicit SectionedMeshRenderProxy(const SectionedMeshComponent& Component);
  ~SectionedMeshRenderProxy() override;

  void CreateRenderResources() override;
  size_t GetMemoryFootprint() const override;

  // Render side. Takes the record and frees it. Dropped (only freed) when
  // the section has no render data or the vertex count differs from the
  // section's buffers.
  void UpdateSection(SectionUpdateRecord* Record);
  void SetSectionVisible(int32_t Index, bool Visible);
  // One batch per visible section for every view whose bit is set.
  void GetDynamicBatches(const DynArray<const SceneView*>& Views, uint32_t VisibilityMask,
                         RenderBatchCollector& Collector) const;
  ViewRelevance GetViewRelevance(const SceneView& View) const;
  // One instance per visible section whose GPU geometry is valid.
  void GetGpuGeometryInstances(DynArray<GpuGeometryInstance>& Out) const;

  const DynArray<SectionRenderDataRecord*>& GetSectionRenderData() const { return SectionRenderData; }

 private:
  void FillBatch(RenderBatch& Batch, int32_t Section, const PrimitiveShaderData* Data) const;

  DynArray<SectionRenderDataRecord*> SectionRenderData;
  MaterialRelevance Relevance;
  BoxSphereBounds LocalBounds;
  // Whether the sections' GPU geometry was built (the feature was enabled
  // for the shader platform when the proxy was made).
  bool UsesGpuGeometry = false;
  // Refilled each time GPU-geometry instances are listed (their batches
  // point at it), and for dynamic batches when no frame record could be
  // made.
  mutable PrimitiveShaderData PrimitiveData;
};

// Writes vertex I of Buffers from Vertex (positions, tangent frame,
// texture coordinates, colour).
void WriteSectionVertex(VertexBufferSet& Buffers, int32_t I, const MeshSectionVertex& Vertex);
// Writes vertices 0 .. Count - 1 of Buffers from Vertices, with the bytes
// WriteSectionVertex gives each. The tangent frames are computed one by one
// or eight at a time (processors with AVX2 and F16C); Fastest picks the
// second where the processor runs it, and EightLanes falls back to the
// first where it does not. Tests compare the two.
enum class SectionVertexBody : uint8_t { Fastest, OneByOne, EightLanes };
void WriteSectionVertices(VertexBufferSet& Buffers, const MeshSectionVertex* Vertices, int32_t Count,
                          SectionVertexBody Body = SectionVertexBody::Fastest);
bool SectionVertexLanesAvailable();
