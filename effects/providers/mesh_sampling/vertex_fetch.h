#pragma once
// Where the members read vertex positions, tangent frames and texture
// coordinates: one policy per vertex source and per texture-coordinate
// precision, each set up once per call from the frame. The policies are
// fixed when a member is bound, so the instance loop tests none of them.
#include <cstdint>
#include <cstring>

#include "core/math/half_float.h"
#include "effects/providers/mesh_sampling/mesh_frame.h"

template <MeshVertexSource Source>
struct MeshVertexFetch;

// Stored positions: the previous frame is the current one.
template <>
struct MeshVertexFetch<MeshVertexSource::Reference> {
  static constexpr bool HasPreviousFrame = false;
  const SampledMesh* Mesh = nullptr;
  const MeshLodResource* Lod = nullptr;
  const MeshLodRenderData* RenderData = nullptr;

  bool Bind(const MeshSamplingFrame& Frame) {
    Mesh = Frame.Mesh;
    Lod = Frame.Lod;
    RenderData = Frame.RenderData;
    return Mesh && Lod;
  }
  Vector3 Current(int32_t Vertex) const {
    Vector3 P;
    GetMeshVertexPosition(P, *Mesh, *Lod, RenderData, Vertex);
    return P;
  }
  Vector3 Previous(int32_t Vertex) const { return Current(Vertex); }
  void Tangents(int32_t Vertex, Vector3& Tangent, Vector3& Normal) const {
    GetMeshVertexTangents(*Mesh, *Lod, RenderData, Vertex, Tangent, Normal);
  }
};

// Skinned by the pose's bone matrices: set b for this frame, b ^ 1 for the
// previous one. The tangent frame follows the previous frame's set.
template <>
struct MeshVertexFetch<MeshVertexSource::Skinned> {
  static constexpr bool HasPreviousFrame = true;
  const SampledMeshComponent* Component = nullptr;
  const MeshLodResource* Lod = nullptr;
  const MeshLodRenderData* RenderData = nullptr;
  const MeshBoneMatrixSet* CurrentBones = nullptr;
  const MeshBoneMatrixSet* PreviousBones = nullptr;

  bool Bind(const MeshSamplingFrame& Frame) {
    if (!Frame.Lod || !Frame.Pose) return false;
    Component = Frame.Component;
    Lod = Frame.Lod;
    RenderData = Frame.RenderData;
    CurrentBones = &Frame.Pose->BoneMatrices[Frame.Pose->GetCurrentBuffer()];
    PreviousBones = &Frame.Pose->BoneMatrices[Frame.Pose->GetPreviousBuffer()];
    return true;
  }
  Vector3 Current(int32_t Vertex) const {
    Vector3 P;
    GetSkinnedVertexPosition(P, Component, Vertex, *Lod, RenderData, *CurrentBones);
    return P;
  }
  Vector3 Previous(int32_t Vertex) const {
    Vector3 P;
    GetSkinnedVertexPosition(P, Component, Vertex, *Lod, RenderData, *PreviousBones);
    return P;
  }
  void Tangents(int32_t Vertex, Vector3& Tangent, Vector3& Normal) const {
    GetSkinnedVertexTangents(Component, Vertex, *Lod, RenderData, *PreviousBones, Tangent, Normal);
  }
};

// Positions the pose state cached for the level, both buffers, and its one
// array of tangent frames.
template <>
struct MeshVertexFetch<MeshVertexSource::Cached> {
  static constexpr bool HasPreviousFrame = true;
  const Vector3* CurrentPositions = nullptr;
  const Vector3* PreviousPositions = nullptr;
  const Vector3* TangentFrames = nullptr;

  bool Bind(const MeshSamplingFrame& Frame) {
    const MeshPoseLodCache* Cache = Frame.Pose ? Frame.Pose->GetLodCache(Frame.LodIndex) : nullptr;
    if (!Frame.Lod || !Cache) return false;
    // A pose made for another mesh: its arrays may be shorter than the level.
    const int32_t VertexCount = Frame.Lod->GetVertexCount();
    if (Cache->Positions[0].GetCount() < VertexCount || Cache->Positions[1].GetCount() < VertexCount ||
        Cache->TangentFrames.GetCount() < 2 * VertexCount) {
      return false;
    }
    CurrentPositions = Cache->Positions[Frame.Pose->GetCurrentBuffer()].GetData();
    PreviousPositions = Cache->Positions[Frame.Pose->GetPreviousBuffer()].GetData();
    TangentFrames = Cache->TangentFrames.GetData();
    return true;
  }
  Vector3 Current(int32_t Vertex) const { return CurrentPositions[Vertex]; }
  Vector3 Previous(int32_t Vertex) const { return PreviousPositions[Vertex]; }
  void Tangents(int32_t Vertex, Vector3& Tangent, Vector3& Normal) const {
    Tangent = TangentFrames[2 * Vertex];
    Normal = TangentFrames[2 * Vertex + 1];
  }
};

// One texture-coordinate channel of a level. A level without channels
// reads (0, 0) for every vertex.
template <MeshUvPrecision Precision>
struct MeshUvFetch {
  static constexpr uint32_t ElementBytes = Precision == MeshUvPrecision::Full ? 8 : 4;
  const uint8_t* Base = nullptr;
  uint32_t VertexStride = 0;  // bytes per vertex
  uint32_t LastChannel = 0;

  void Bind(const MeshLodResource& Lod) {
    static constexpr uint8_t Zero[8] = {};
    const uint32_t Channels = Lod.GetTextureCoordinateChannels();
    Base = Channels ? Lod.GetTextureCoordinates() : Zero;
    VertexStride = ElementBytes * Channels;
    LastChannel = Channels ? Channels - 1 : 0;
  }
  // The byte offset of a channel within a vertex's elements, the channel
  // clamped into the level's channels (0 without channels).
  uint32_t ChannelOffset(int32_t Channel) const {
    const uint32_t Clamped = Channel < 0 ? 0u : (uint32_t(Channel) > LastChannel ? LastChannel : uint32_t(Channel));
    return VertexStride ? ElementBytes * Clamped : 0u;
  }
  void Read(int32_t Vertex, float& U, float& V, uint32_t ChannelOffset = 0) const {
    const uint8_t* At = Base + uint32_t(Vertex) * VertexStride + ChannelOffset;
    if constexpr (Precision == MeshUvPrecision::Full) {
      std::memcpy(&U, At, 4);
      std::memcpy(&V, At + 4, 4);
    } else {
      uint16_t Halves[2];
      std::memcpy(Halves, At, 4);
      U = HalfToFloat(Halves[0]);
      V = HalfToFloat(Halves[1]);
    }
  }
};
