/*
 * Reads texture coordinates and corner vertex numbers from a mesh level for each VM instance. Each
 * function decodes its operands in the constructor of Operands, then asks ReadableLod for the
 * level; without usable data it hands the batch to WriteConstant. Otherwise it clamps the
 * requested numbers per instance and reads through the index source, the texture-coordinate fetch
 * or both. The constant writers use the same operand layouts, so they consume exactly what their
 * reading counterparts do.
 */
#include "effects/providers/mesh_sampling/uv_sampling.h"

#include <algorithm>

#include "effects/providers/mesh_sampling/vertex_fetch.h"

namespace {

// The operands of the three functions: the handle, Inputs inputs, Outputs
// outputs.
template <int Inputs, int Outputs>
struct Operands {
  const MeshInstanceData* Instance = nullptr;
  VmInputOperand In[Inputs];
  VmOutputOperand Out[Outputs];

  // Decoding advances the context, so the order is fixed: handle, inputs, outputs. Construct this
  // once per call.
  explicit Operands(VmContext& Context) {
    Instance = static_cast<const MeshInstanceData*>(VmContext::ReadUserData(Context));
    for (VmInputOperand& Input : In) VmContext::DecodeInputOperand(Input, Context);
    for (VmOutputOperand& Output : Out) VmContext::DecodeOutputOperand(Output, Context);
  }
  // Steps every input and writes Value to every output, for each instance.
  template <typename T>
  void WriteConstant(int32_t InstanceCount, T Value) {
    for (int32_t i = 0; i < InstanceCount; ++i) {
      // Float inputs are stepped this way too, since the value is thrown away.
      for (VmInputOperand& Input : In) ReadIntLane(Input);
      // T sets the lane type: 0.0f writes floats, while int32_t(-1) writes integer lanes.
      for (VmOutputOperand& Output : Out) WriteLane(Output, Value);
    }
  }
};

using TriangleUvOperands = Operands<5, 2>;  // triangle, three weights, channel
using VertexUvOperands = Operands<2, 2>;    // vertex, channel
using CornerOperands = Operands<1, 3>;      // triangle

// The level's frame when its index and vertex data may be read, else null.
const MeshLodResource* ReadableLod(const MeshInstanceData* Instance, MeshSamplingFrame& Frame) {
  // Frame is filled for the caller as well, which tests the returned level before using the
  // triangle count.
  ResolveMeshSamplingFrame(Instance, Frame);
  return Frame.HasLodData() ? Frame.Lod : nullptr;
}

}  // namespace

template <MeshUvPrecision Uv>
void GetTriangleUV(const MeshProvider&, VmContext& Context) {
  TriangleUvOperands Ops(Context);
  MeshSamplingFrame Frame;
  const MeshLodResource* Lod = ReadableLod(Ops.Instance, Frame);
  // Besides choosing the constant, this guarantees LastTriangle >= 0, without which the clamp
  // bounds below would be reversed.
  if (!Lod || Frame.TriangleCount <= 0) return Ops.WriteConstant(Context.InstanceCount, 0.0f);
  MeshUvFetch<Uv> Uvs;
  Uvs.Bind(*Lod);
  const MeshIndexSource& Indices = Lod->GetIndexSource();
  const int32_t LastTriangle = Frame.TriangleCount - 1;
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    // Only the triangle is clamped and the weights are kept: with 12 triangles, 12 becomes 11 and
    // -3 becomes 0. GetTriangleData instead falls back to one corner of triangle 0.
    const int32_t T = std::clamp(ReadIntLane(Ops.In[0]), 0, LastTriangle);
    const float B0 = ReadFloatLane(Ops.In[1]), B1 = ReadFloatLane(Ops.In[2]), B2 = ReadFloatLane(Ops.In[3]);
    // The channel is an input lane and may differ per instance. At half precision with 3 channels,
    // channel 5 clamps to 2 and gives byte offset 8.
    const uint32_t Channel = Uvs.ChannelOffset(ReadIntLane(Ops.In[4]));
    float U0, V0, U1, V1, U2, V2;
    Uvs.Read(Indices.GetIndex(3 * T), U0, V0, Channel);
    Uvs.Read(Indices.GetIndex(3 * T + 1), U1, V1, Channel);
    Uvs.Read(Indices.GetIndex(3 * T + 2), U2, V2, Channel);
    // The weights are not normalized. U values 0, 1 and 0.5 with weights 0.2, 0.3 and 0.5 give
    // 0.55; doubling the weights doubles the result.
    WriteLane(Ops.Out[0], B2 * U2 + (B1 * U1 + B0 * U0));
    WriteLane(Ops.Out[1], B2 * V2 + (B1 * V1 + B0 * V0));
  }
}

void GetTriangleUVZero(const MeshProvider&, VmContext& Context) {
  // The temporary decodes the operands on construction and lives until the write has finished.
  TriangleUvOperands(Context).WriteConstant(Context.InstanceCount, 0.0f);
}

template <MeshUvPrecision Uv>
void GetVertexUV(const MeshProvider&, VmContext& Context) {
  VertexUvOperands Ops(Context);
  MeshSamplingFrame Frame;
  const MeshLodResource* Lod = ReadableLod(Ops.Instance, Frame);
  // Tests vertices rather than triangles, so a level that has vertices but no whole triangle still
  // answers here.
  if (!Lod || Lod->GetVertexCount() <= 0) return Ops.WriteConstant(Context.InstanceCount, 0.0f);
  MeshUvFetch<Uv> Uvs;
  Uvs.Bind(*Lod);
  const int32_t LastVertex = Lod->GetVertexCount() - 1;
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    const int32_t V = std::clamp(ReadIntLane(Ops.In[0]), 0, LastVertex);
    const uint32_t Channel = Uvs.ChannelOffset(ReadIntLane(Ops.In[1]));
    float U, W;
    Uvs.Read(V, U, W, Channel);
    WriteLane(Ops.Out[0], U);
    WriteLane(Ops.Out[1], W);
  }
}

void GetVertexUVZero(const MeshProvider&, VmContext& Context) {
  VertexUvOperands(Context).WriteConstant(Context.InstanceCount, 0.0f);
}

void GetTriangleVertexIndices(const MeshProvider&, VmContext& Context) {
  CornerOperands Ops(Context);
  MeshSamplingFrame Frame;
  const MeshLodResource* Lod = ReadableLod(Ops.Instance, Frame);
  // Zero is a valid vertex number, so -1 marks the absence of a triangle.
  if (!Lod || Frame.TriangleCount <= 0) return Ops.WriteConstant(Context.InstanceCount, int32_t(-1));
  const MeshIndexSource& Indices = Lod->GetIndexSource();
  const int32_t LastTriangle = Frame.TriangleCount - 1;
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    const int32_t T = std::clamp(ReadIntLane(Ops.In[0]), 0, LastTriangle);
    // Corners keep their order in the index data; T = 4 writes entries 12, 13 and 14.
    for (int k = 0; k < 3; ++k) WriteLane(Ops.Out[k], Indices.GetIndex(3 * T + k));
  }
}

void GetTriangleVertexIndicesInvalid(const MeshProvider&, VmContext& Context) {
  CornerOperands(Context).WriteConstant(Context.InstanceCount, int32_t(-1));
}

// Both precisions are instantiated here because the bodies are in this source file. The index
// functions read no texture coordinates and so are not templates.
template void GetTriangleUV<MeshUvPrecision::Full>(const MeshProvider&, VmContext&);
template void GetTriangleUV<MeshUvPrecision::Half>(const MeshProvider&, VmContext&);
template void GetVertexUV<MeshUvPrecision::Full>(const MeshProvider&, VmContext&);
template void GetVertexUV<MeshUvPrecision::Half>(const MeshProvider&, VmContext&);
