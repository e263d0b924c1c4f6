/*
 * Writes position, velocity and tangent frame of mesh vertices for a batch of script instances, in
 * local or world space. Both entry points decode the same operands first. The sampling one then
 * resolves the mesh frame and binds a vertex source, and it hands over to the constant defaults
 * when there is no level, no vertex or no bound source. An output group is written only when its
 * flag is set, so the slot and flag numbers must stay in step with the decoded output block.
 */
#include "effects/providers/mesh_sampling/vertex_sampling.h"

#include <algorithm>

#include "effects/providers/mesh_sampling/vertex_fetch.h"

namespace {

// Slots of the output block and the flag that covers each.
enum : int { PositionSlot = 0, VelocitySlot = 3, NormalSlot = 6, BinormalSlot = 9, TangentSlot = 12 };
// The flags do not follow slot order: normal, binormal and tangent take slots 6, 9 and 12 but
// flags 4, 3 and 2. Index each table with its own enum.
enum : int { PositionFlag = 0, VelocityFlag = 1, TangentFlag = 2, BinormalFlag = 3, NormalFlag = 4 };

struct VertexOperands {
  const MeshInstanceData* Instance = nullptr;
  VmInputOperand Vertex;
  VmOutputBlock15 Out;
};

// The decode order is the operand order of the call: instance handle, vertex, outputs. Both entry
// points run this before any early exit, so the operands are consumed on every path.
void DecodeVertexOperands(VertexOperands& Ops, VmContext& Context) {
  Ops.Instance = static_cast<const MeshInstanceData*>(VmContext::ReadUserData(Context));
  VmContext::DecodeInputOperand(Ops.Vertex, Context);
  VmContext::DecodeOutputBlock15VertexOrder(Ops.Out, Context);
}

template <MeshSpace Space>
void WriteVertexDefaults(VertexOperands& Ops, int32_t InstanceCount) {
  const uint8_t* Flags = Ops.Out.GroupFlags;
  Vector3 Position = TriangleFrameFallbackVector, Velocity{0.0f, 0.0f, 0.0f};
  Vector3 Normal{0.0f, 0.0f, 1.0f}, Binormal{0.0f, -1.0f, 0.0f}, Tangent{1.0f, 0.0f, 0.0f};
  if constexpr (Space == MeshSpace::World) {
    // Without an instance both matrices are DefaultMatrix and the scale is 0, so the velocity
    // comes out as zero.
    const Matrix44& CurrentMatrix = Ops.Instance ? Ops.Instance->CurrentMatrix : DefaultMatrix;
    const Matrix44& PreviousMatrix = Ops.Instance ? Ops.Instance->PreviousMatrix : DefaultMatrix;
    const float Scale = Ops.Instance ? VelocityScale(Ops.Instance->DeltaTime) : 0.0f;
    Position = Matrix44TransformPosition(CurrentMatrix, TriangleFrameFallbackVector);
    Velocity = (Position - Matrix44TransformPosition(PreviousMatrix, TriangleFrameFallbackVector)) * Scale;
    Normal = NormalizePlain(RowTimesMatrix(DefaultNormalAxis, CurrentMatrix));
    Tangent = NormalizePlain(RowTimesMatrix(AxisRowA, CurrentMatrix));
    // This is Tangent x (0, 0, 1), so the world default ignores the transformed Normal. A tangent
    // of (1, 0, 0) gives (0, -1, 0), the local default above.
    Binormal = NormalizeSafe(Vector3{Tangent.y, -Tangent.x, 0.0f});
  }
  for (int32_t i = 0; i < InstanceCount; ++i) {
    // The value is dropped; the read only steps the vertex operand once per instance, as the
    // sampling loop does.
    ReadIntLane(Ops.Vertex);
    if (Flags[PositionFlag]) WriteVectorLanes(Ops.Out.Outputs + PositionSlot, Position);
    if (Flags[VelocityFlag]) WriteVectorLanes(Ops.Out.Outputs + VelocitySlot, Velocity);
    if (Flags[NormalFlag]) WriteVectorLanes(Ops.Out.Outputs + NormalSlot, Normal);
    if (Flags[BinormalFlag]) WriteVectorLanes(Ops.Out.Outputs + BinormalSlot, Binormal);
    if (Flags[TangentFlag]) WriteVectorLanes(Ops.Out.Outputs + TangentSlot, Tangent);
  }
}

}  // namespace

template <MeshSpace Space>
void GetVertexDataDefaults(const MeshProvider&, VmContext& Context) {
  VertexOperands Ops;
  DecodeVertexOperands(Ops, Context);
  WriteVertexDefaults<Space>(Ops, Context.InstanceCount);
}

template <MeshSpace Space, MeshVertexSource Source>
void GetVertexData(const MeshProvider&, VmContext& Context) {
  VertexOperands Ops;
  DecodeVertexOperands(Ops, Context);
  MeshSamplingFrame Frame;
  ResolveMeshSamplingFrame(Ops.Instance, Frame);
  MeshVertexFetch<Source> Fetch;
  // The order matters: Lod is read only once HasLodData holds, and a positive vertex count keeps
  // LastVertex at 0 or more, which std::clamp below needs for its bounds.
  if (!Frame.HasLodData() || Frame.Lod->GetVertexCount() <= 0 || !Fetch.Bind(Frame)) {
    WriteVertexDefaults<Space>(Ops, Context.InstanceCount);
    return;
  }
  const int32_t LastVertex = Frame.Lod->GetVertexCount() - 1;
  const float Scale = VelocityScale(Ops.Instance->DeltaTime);
  const Matrix44& CurrentMatrix = Ops.Instance->CurrentMatrix;
  const Matrix44& PreviousMatrix = Ops.Instance->PreviousMatrix;
  const uint8_t* Flags = Ops.Out.GroupFlags;
  const bool WantVelocity = Flags[VelocityFlag];
  // Velocity is a difference of positions, so asking for it alone still fetches the current
  // position, which is then not written.
  const bool WantPosition = Flags[PositionFlag] || WantVelocity;
  const bool WantFrame = Flags[NormalFlag] || Flags[BinormalFlag] || Flags[TangentFlag];

  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    // With 10 vertices LastVertex is 9, so an input of -3 reads vertex 0 and 42 reads vertex 9.
    const int32_t V = std::clamp(ReadIntLane(Ops.Vertex), 0, LastVertex);
    if (WantPosition) {
      Vector3 Position = Fetch.Current(V);
      if constexpr (Space == MeshSpace::World) Position = Matrix44TransformPosition(CurrentMatrix, Position);
      if (Flags[PositionFlag]) WriteVectorLanes(Ops.Out.Outputs + PositionSlot, Position);
      if (WantVelocity) {
        Vector3 Previous = Fetch.Previous(V);
        // The previous position goes through the previous matrix, so world velocity includes the
        // motion of the instance as well as the deformation of the mesh.
        if constexpr (Space == MeshSpace::World) Previous = Matrix44TransformPosition(PreviousMatrix, Previous);
        WriteVectorLanes(Ops.Out.Outputs + VelocitySlot, (Position - Previous) * Scale);
      }
    }
    if (WantFrame) {
      Vector3 Tangent = TriangleFrameFallbackVector, Normal = TriangleFrameFallbackVector;
      Fetch.Tangents(V, Tangent, Normal);
      if constexpr (Space == MeshSpace::World) {
        Tangent = NormalizePlain(Matrix44TransformVector(CurrentMatrix, Tangent));
        Normal = NormalizePlain(Matrix44TransformVector(CurrentMatrix, Normal));
      }
      if (Flags[NormalFlag]) WriteVectorLanes(Ops.Out.Outputs + NormalSlot, Normal);
      // If Tangents fills nothing, both directions hold the same fallback and their cross product
      // has zero length, hence the safe normalisation here.
      if (Flags[BinormalFlag]) WriteVectorLanes(Ops.Out.Outputs + BinormalSlot, NormalizeSafe(Cross(Tangent, Normal)));
      if (Flags[TangentFlag]) WriteVectorLanes(Ops.Out.Outputs + TangentSlot, Tangent);
    }
  }
}

// The templates are defined in this file only, so a new space or vertex source needs its own line
// here before other files can link to it.
template void GetVertexDataDefaults<MeshSpace::World>(const MeshProvider&, VmContext&);
template void GetVertexDataDefaults<MeshSpace::Local>(const MeshProvider&, VmContext&);
template void GetVertexData<MeshSpace::World, MeshVertexSource::Reference>(const MeshProvider&, VmContext&);
template void GetVertexData<MeshSpace::World, MeshVertexSource::Skinned>(const MeshProvider&, VmContext&);
template void GetVertexData<MeshSpace::World, MeshVertexSource::Cached>(const MeshProvider&, VmContext&);
template void GetVertexData<MeshSpace::Local, MeshVertexSource::Reference>(const MeshProvider&, VmContext&);
template void GetVertexData<MeshSpace::Local, MeshVertexSource::Skinned>(const MeshProvider&, VmContext&);
template void GetVertexData<MeshSpace::Local, MeshVertexSource::Cached>(const MeshProvider&, VmContext&);
