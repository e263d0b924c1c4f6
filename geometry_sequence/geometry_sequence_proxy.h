#pragma once
// The render side of a geometry sequence component: GeometrySequenceProxy
// keeps one GeometryTrackRenderData per drawable track, with the two
// decoded frames around the playback time, grow-only GPU buffers for the
// vertex streams and indices, a vertex factory and the draw ranges of the
// frame shown.
//
// UpdateTracks brings every shown track to the playback time: moving on by
// one frame swaps the two records and decodes one frame; a jump decodes
// both (the first frame's indices are copied into the second record first,
// for chunks that keep their indices). With interpolation on (the
// render-thread copy of GeometrySequenceInterpolate), compatible frames of
// equal vertex count are blended and uploaded, nothing while the time
// stands still; otherwise the nearest frame is uploaded when it changes.
// Two position buffers alternate so the previous positions stay available,
// or carry the frames' motion vectors when both frames have them.
//
// Drawing: DrawDynamic collects one render batch per section and view
// (sections outer, views inner) for every track whose time range at the
// playback time is shown; CollectBatchGroups gives one batch group per such
// track. GetFrameToDraw chooses the record drawn: the first while frames
// are blended, else the nearer one.
//
// Threads: constructed where render state is created; everything else is
// render work, reached through the four render commands when the caller
// may not do render work now.
#include <cstdint>
#include <memory>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "geometry_sequence/frame_geometry.h"
#include "host/render/material.h"
#include "host/render/render_commands.h"
#include "host/render/render_proxy.h"
#include "host/render/render_resource.h"
#include "host/render/scene_drawing.h"
#include "host/tasks/shared_resource.h"
#include "host/render/vertex_factory.h"

class GeometrySequenceComponent;
class GeometryTrack;
struct OptionalTimeRange;

// A vertex buffer that only grows: an upload that fits reuses the device
// buffer, a larger one makes a buffer of exactly the new size.
class DynamicVertexBuffer : public GpuResource {
 public:
  ~DynamicVertexBuffer() override { ReleaseResource(); }
  void InitGpuSide() override;
  void ReleaseGpuSide() override { Buffer.Release(); }
  // Writes Count elements of ElementSize bytes, read SourceStride bytes
  // apart, to the start of the buffer.
  void Upload(const void* Source, int32_t Count, int32_t ElementSize, int32_t SourceStride);
  // The same upload written by the caller: Lock (growing the buffer as
  // Upload does) gives the memory for Count elements, null without a
  // device; Unlock ends the write (also after a null Lock).
  void* Lock(int32_t Count, int32_t ElementSize);
  void Unlock();

  SharedResourceHandle Buffer;
  int32_t CapacityBytes = 0;
  int32_t UploadCount = 0;
  int32_t LastUploadBytes = 0;
};

class DynamicIndexBuffer : public GpuResource {
 public:
  ~DynamicIndexBuffer() override { ReleaseResource(); }
  void InitGpuSide() override;
  void ReleaseGpuSide() override { Buffer.Release(); }
  void Upload(const DynArray<int32_t>& Indices);

  SharedResourceHandle Buffer;
  int32_t CapacityIndices = 0;
  int32_t UploadCount = 0;
};

// One draw range of a track: triangles of one section from the position
// buffer current when the ranges were built.
struct DrawRange {
  SharedResourceHandle PositionBuffer;
  int32_t ComponentCount = 3;
  int32_t Offset = 0;
  int32_t Stride = 12;
  int32_t FirstTriangle = 0;
  int32_t TriangleCount = 0;
  uint8_t Flags[3] = {0, 1, 1};
};

// The track's draw description on the device: the index buffer, the draw
// ranges and the device object built from them.
class TrackRenderGeometry : public GpuResource {
 public:
  ~TrackRenderGeometry() override { ReleaseResource(); }
  void InitGpuSide() override;
  void ReleaseGpuSide() override { DeviceObject.Release(); }
  // Asks for a rebuild of the device object (render side).
  void RequestUpdate();

  SharedResourceHandle IndexBuffer;
  int32_t RangeCount = 0;
  int32_t IndexCount = 0;
  int32_t TotalTriangleCount = 0;
  DynArray<DrawRange> DrawRanges;
  const void* IndexData = nullptr;
  SharedResourceHandle DeviceObject;
  int32_t Builds = 0;
};

// The module's vertex factory: positions, the previous positions, two
// tangent-frame streams, texture coordinates and colours.
class GeometryVertexFactory : public VertexFactory {
 public:
  // Stream components over the buffers: positions {12, Float3}, texture
  // coordinates {8, Float2}, the two tangent-frame streams {4,
  // PackedNormal} in the order given, colours {4, Color}.
  static void DeclareStreams(DynArray<VertexStreamComponent>& Out, const SharedResourceHandle* Positions,
                             const SharedResourceHandle* TexCoords, const SharedResourceHandle* TangentX,
                             const SharedResourceHandle* TangentZ, const SharedResourceHandle* Colors);
  // The layout of the per-draw shader parameters (built once).
  struct ShaderParameterStruct {
    uint32_t Size = 0;
    uint32_t Alignment = 0;
    uint64_t MemberNameHash = 0;
    uint32_t MemberArrayCount = 0;
  };
  static const ShaderParameterStruct& GetShaderParameterStruct();
};

// What a draw passes to the module's shaders.
struct GeometryShaderParameters {
  Vector4 OriginA;
  Vector4 ScaleA;
  Vector4 OriginB;
  Vector4 MotionVectorScale;
  float PreviousPositionWeight;
  float Padding[3];
};
static_assert(sizeof(GeometryShaderParameters) == 80);

struct VertexStreamParameters {
  const SharedResourceHandle* CurrentPositions = nullptr;
  const SharedResourceHandle* PreviousPositions = nullptr;
  Vector3 OriginA{0, 0, 0};
  Vector3 ScaleA{1, 1, 1};
  Vector3 OriginB{0, 0, 0};
  Vector3 MotionVectorScale{0, 0, 0};
  float PreviousPositionWeight = 0.0f;
  SharedResourceHandle UniformBuffer;
};

// The per-draw objects kept until the frame has been drawn.
class GeometryDrawParameters final : public OneFrameResource {
 public:
  VertexStreamParameters Streams;
  Matrix44 LocalToWorld;
  int32_t Section = 0;
};

class GeometryTrackRenderData {
 public:
  GeometryTrackRenderData();
  virtual ~GeometryTrackRenderData();
  GeometryTrackRenderData(const GeometryTrackRenderData&) = delete;
  GeometryTrackRenderData& operator=(const GeometryTrackRenderData&) = delete;

  // Decodes (or looks up) the frame at Time into Out; true when Index
  // changed.
  virtual bool InitialDecode(float Time, bool Loop, int32_t& Index, FrameGeometryStreams& Out);
  virtual bool DecodeFrame(int32_t FrameIndex, FrameGeometryStreams& Out);
  virtual bool AreFramesCompatible(int32_t FrameX, int32_t FrameY) const;
  // The time range of the track at Time; the shared default (shown) for
  // tracks without ranges.
  virtual const OptionalTimeRange& GetTrackState(float Time, bool Loop) const;
  virtual void GetFramesAtTime(float Time, bool Loop, bool Reverse, int32_t& FrameA, int32_t& FrameB,
                               float& Blend) const;
  // The record drawn at Time: FrameA while blending, else the nearer frame.
  FrameGeometryStreams* GetFrameToDraw(float Time, bool Loop, bool Reverse) const;
  // Both frames set, compatible, of equal vertex count, and interpolation
  // on (the render-thread value).
  bool CanInterpolate() const;
  // The position buffer drawn now (buffer 0 before any upload).
  DynamicVertexBuffer& GetCurrentPositionBuffer();

  std::unique_ptr<FrameGeometryStreams> FrameA;
  std::unique_ptr<FrameGeometryStreams> FrameB;
  int32_t FrameIndexA = -1;
  int32_t FrameIndexB = -1;
  float Blend = 0.0f;
  DynArray<Material*> Materials;
  DynamicVertexBuffer PositionBuffers[2];
  int32_t UploadedFrame[2] = {-1, -1};
  float UploadedTime[2] = {-1.0f, -1.0f};
  int32_t PositionBufferCounter = -1;
  DynamicVertexBuffer NormalBuffer;
  DynamicVertexBuffer TangentBuffer;
  DynamicVertexBuffer TexCoordBuffer;
  DynamicVertexBuffer ColorBuffer;
  DynamicIndexBuffer IndexBuffer;
  GeometryVertexFactory Factory;
  Matrix44 LocalTransform;
  GeometryTrack* Track = nullptr;
  int32_t FeatureLevel = 0;
  TrackRenderGeometry DrawUniforms;
  // Decodes asked of the track (tests and benchmarks).
  int32_t DecodeCalls = 0;
};

// Makes a track's render data for a feature level.
using TrackRenderDataCreator = GeometryTrackRenderData* (*)(int32_t FeatureLevel);
GeometryTrackRenderData* CreateTrackRenderData(int32_t FeatureLevel);

class GeometrySequenceProxy final : public RenderProxy {
 public:
  GeometrySequenceProxy(const GeometrySequenceComponent& Component, TrackRenderDataCreator Creator);
  ~GeometrySequenceProxy() override;

  void UpdateTracks();
  void RebuildDrawRanges(GpuCommandList& Commands);
  void FillVertexStreamParameters(GeometryTrackRenderData& Track, const FrameSection& Section,
                                  VertexStreamParameters& Out, GeometryDrawParameters& Block,
                                  RenderBatch& Batch) const;
  // New playback state from the component; with eager updates the tracks
  // and their draw ranges follow at once.
  void SetPlaybackState(float Time, bool Loop, bool Reverse, float Speed);
  // Views whose bit is set in VisibilityMask get one batch per shown
  // section.
  void DrawDynamic(const DynArray<const SceneView*>& Views, uint32_t VisibilityMask,
                   RenderBatchCollector& Collector);
  void CollectBatchGroups(DynArray<RenderBatchGroup>& Out);
  void GetViewRelevance(const SceneView& View, ViewRelevance& Out) const;
  size_t GetMemoryFootprint() const override;

  MaterialRelevance Relevance;
  float PlaybackTime = 0.0f;
  uint8_t IsLooping = 0;
  uint8_t IsReversed = 0;
  float MotionScale = 0.0f;
  int32_t LastUpdateFrame = 0;
  DynArray<GeometryTrackRenderData*> TrackRenderData;

 private:
  void UpdateTrack(GeometryTrackRenderData& Track);
  void PrepareBatch(GeometryTrackRenderData& Track, const FrameGeometryStreams& Frame, int32_t Section,
                    RenderBatch& Batch, RenderBatchCollector* Collector);
  TrackRenderDataCreator Creator;
};

// The render commands of the proxy, each run at once where render work may
// run now, else queued to the render side.
void RunRebuildDrawRanges(GeometrySequenceProxy* Proxy);
void RunUpdateTracks(GeometrySequenceProxy* Proxy);
void RunPlaybackState(GeometrySequenceProxy* Proxy, float Time, bool Loop, bool Reverse, float Speed);
void RunInitTrackBuffers(GeometryTrackRenderData* Track);
