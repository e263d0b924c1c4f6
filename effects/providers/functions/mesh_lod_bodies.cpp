// The mesh-level provider's bodies over MeshLodInstanceData: triangle
// positions, normals, tangent frames and texture coordinates blended from
// three corners, vertex positions, and section and triangle picks. The
// level is taken once per call (its reference held until the call ends);
// the index width, tangent width and texture-coordinate precision are
// fixed before the instance loop.
//
// No-mesh answers, for a missing mesh or level, a level with fewer than
// three indices or without vertices (or, for normals and frames, without
// tangent data), and per instance for a negative triangle or vertex id or a
// channel outside the level's: normals (0, 0, 1); local positions 0; world
// and vertex positions the default point through LocalToWorld; frames the
// unit axes; texture coordinates (0, 0); picks the triangle -1 (section -1)
// with zero weights. None of them draws a random number.
#include <cmath>
#include <cstring>

#include "core/math/half_float.h"
#include "effects/providers/functions/provider_bodies.h"
#include "effects/providers/functions/provider_body_support.h"
#include "effects/providers/functions/provider_constants.h"

namespace {

using body_support::DecodeInputs;
using body_support::DecodeOutputs;
using body_support::FillOutputs;
using body_support::HeldMeshLod;

// The loaders copy 12 bytes straight from a vertex buffer into this struct, so it has to stay
// three packed floats in x, y, z order.
struct Corner3 {
  float x, y, z;
};

// A typed view over the raw index array. WithIndexWidth picks Index once, so the instance loops
// carry no test of the width.
template <typename Index>
struct IndexView {
  const Index* Data;
  void Corners(int32_t T, uint32_t (&Out)[3]) const {
    // The widening comes before the multiplication, so a large triangle number cannot overflow 32
    // bits. Triangle 5 reads entries 15, 16 and 17.
    const size_t First = size_t(T) * 3;
    Out[0] = Data[First];
    Out[1] = Data[First + 1];
    Out[2] = Data[First + 2];
  }
};

// The operands of the triangle bodies: handle, Triangle, three weights.
struct TriangleOperands {
  // May be null; the bodies read through it only after a level has been found, apart from
  // DefaultWorldPoint, which tests it.
  const MeshLodInstanceData* Data = nullptr;
  VmInputOperand Triangle;
  VmInputOperand Weights[3];
};

// Decoding moves through the context, so this order is the operand order of the instruction:
// handle, triangle, weights. Callers decode whatever follows, such as a channel or the outputs,
// afterwards and before an early return.
void DecodeTriangleOperands(TriangleOperands& Ops, VmContext& Context) {
  Ops.Data = static_cast<const MeshLodInstanceData*>(VmContext::ReadUserData(Context));
  VmContext::DecodeInputOperand(Ops.Triangle, Context);
  DecodeInputs(Ops.Weights, Context);
}

// The point given to world and vertex position lanes without a mesh. Without instance data there
// is no LocalToWorld, so DefaultMatrix stands in for it.
Vector3 DefaultWorldPoint(const MeshLodInstanceData* Data) {
  const Vector4& P = SamplingDefaultPoint;
  return TransformByRows(Data ? Data->LocalToWorld : DefaultMatrix, P.x, P.y, P.z, P.w);
}

// The level's triangle data, or none (a no-mesh call).
struct HeldTriangles {
  // Settles once per call whether triangles can be read. Every early return leaves Usable false,
  // and callers test it before they touch Indices or the instance data.
  explicit HeldTriangles(const MeshLodInstanceData* Data) : Held(Data) {
    const MeshLodResource* Lod = Held.Get();
    if (!Lod || Lod->GetVertexCount() == 0) return;
    Indices = Lod->GetIndexData();
    // The division drops an incomplete last triangle: 11 indices give 3 triangles, and 2 indices
    // give none, which leaves Usable false.
    TriangleCount = Indices.Count / 3;
    Usable = TriangleCount > 0;
  }
  // Keeps the level referenced for as long as this object lives. Indices points into the level's
  // data, so it must not be used beyond that.
  HeldMeshLod Held;
  MeshIndexData Indices;
  int32_t TriangleCount = 0;
  bool Usable = false;
};

// Calls Loop with the index view of the level's width.
template <typename LoopType>
void WithIndexWidth(const MeshIndexData& Indices, LoopType&& Loop) {
  // Two bytes select 16-bit indices; every other width is read as 32-bit. Loop is instantiated for
  // both views, so its body must compile with either.
  if (Indices.BytesPerIndex == 2) {
    Loop(IndexView<uint16_t>{static_cast<const uint16_t*>(Indices.Data)});
  } else {
    Loop(IndexView<uint32_t>{static_cast<const uint32_t*>(Indices.Data)});
  }
}

// Writes one instance's lane to N outputs. Out and Values share N, so a default of the wrong
// length does not compile.
template <int32_t N>
void WriteValues(VmOutputOperand (&Out)[N], const float (&Values)[N]) {
  for (int32_t k = 0; k < N; ++k) WriteLane(Out[k], Values[k]);
}

// Consumes one instance's lanes of the triangle operands.
inline void SkipTriangleLanes(TriangleOperands& Ops) {
  // The values are dropped; the reads matter because they move the operands on by one instance.
  ReadIntLane(Ops.Triangle);
  for (VmInputOperand& W : Ops.Weights) ReadFloatLane(W);
}

// The whole-call answer when nothing can be sampled. It consumes the triangle and weight lanes of
// all Count instances, then fills the outputs. An operand outside TriangleOperands, such as the
// texture-coordinate channel, has to be consumed by the caller.
template <int32_t N>
void FillNoMesh(TriangleOperands& Ops, VmOutputOperand (&Out)[N], const float (&Values)[N], int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) SkipTriangleLanes(Ops);
  FillOutputs(Out, Values, Count);
}

// The packed tangent frame of a vertex: TangentX then TangentZ, each four
// signed components of the level's width.
template <bool Wide>
struct PackedFrames {
  // Start of the byte stream. TangentBody checks that it covers the level's vertex count before a
  // reader is built on it.
  const uint8_t* Base;
  void Read(uint32_t Vertex, float (&X)[4], float (&Z)[4]) const {
    if constexpr (Wide) {
      int16_t Raw[8];
      // A wide vertex takes 16 bytes, so vertex 5 starts at byte 80; the narrow form takes 8 and
      // starts at byte 40. Copying with memcpy avoids any demand on the alignment of the byte
      // pointer.
      std::memcpy(Raw, Base + size_t(Vertex) * 16, 16);
      for (int32_t k = 0; k < 4; ++k) {
        X[k] = float(Raw[k]) * PackedTangentScale16;
        Z[k] = float(Raw[4 + k]) * PackedTangentScale16;
      }
    } else {
      int8_t Raw[8];
      std::memcpy(Raw, Base + size_t(Vertex) * 8, 8);
      for (int32_t k = 0; k < 4; ++k) {
        X[k] = float(Raw[k]) * PackedTangentScale8;
        Z[k] = float(Raw[4 + k]) * PackedTangentScale8;
      }
    }
  }
};

// One random draw of the context's stream.
inline float Draw(VmContext& Context) { return Context.NextRandom(); }

// Truncate(U * N) kept below N (N > 0).
inline int32_t ScaledIndex(float U, int32_t N) {
  // With N = 4, U = 0.7 gives 2.8 and so index 2. U = 1, or a product rounded up to N, would give
  // 4, which the next line lowers to 3.
  const int32_t I = int32_t(U * float(N));
  return I < N ? I : N - 1;
}

// The barycentric draw of the picks.
inline void WriteBarycentric(VmContext& Context, VmOutputOperand (&Out)[4], int32_t Triangle) {
  // The two draws are separate statements because their order fixes which random number plays
  // which part; swapping them changes the result for the same stream.
  const float R1 = Draw(Context);
  const float R2 = Draw(Context);
  // The square root spreads the points evenly over the triangle's area; using R1 itself would
  // crowd them towards the first corner. With UnitValue as 1, R1 = 0.25 and R2 = 0.5 give Q = 0.5
  // and weights 0.5, 0.25 and 0.25, which sum to 1.
  const float Q = std::sqrt(R1);
  WriteLane(Out[0], Triangle);
  WriteLane(Out[1], UnitValue - Q);
  WriteLane(Out[2], (UnitValue - R2) * Q);
  WriteLane(Out[3], R2 * Q);
}

// Fills the same four outputs as WriteBarycentric but takes no draw, so instances without a mesh
// leave the random stream where it was.
inline void WriteNoTriangle(VmOutputOperand (&Out)[4]) {
  WriteLane(Out[0], int32_t(-1));
  WriteLane(Out[1], 0.0f);
  WriteLane(Out[2], 0.0f);
  WriteLane(Out[3], 0.0f);
}

// Sections store their start in indices while the picks count triangles: a FirstIndex of 36 is
// triangle 12.
inline int32_t SectionTriangleBase(const MeshRenderSection& Section) { return int32_t(Section.FirstIndex / 3u); }

}  // namespace

void IsLodMeshValidBody(MeshLodProvider&, VmContext& Context) {
  const auto* Data = static_cast<const MeshLodInstanceData*>(VmContext::ReadUserData(Context));
  VmOutputOperand Out;
  VmContext::DecodeOutputOperand(Out, Context);
  // Tests just the instance data and its Mesh, not the level or its triangles, so a true answer
  // does not promise that the sampling bodies find something to sample.
  const int32_t Value = Data && Data->Mesh ? VmTrue : VmFalse;
  for (int32_t i = 0; i < Context.InstanceCount; ++i) WriteLane(Out, Value);
}

namespace {

// Corner indices of a later instance are asked for ahead of use: the
// triangles are random, so their loads would otherwise wait one by one.
constexpr int32_t PrefetchAhead = 16;

// Compiles to nothing for lanes that are not dense, because it has to look at a lane out of turn
// and the loop must still read that lane when it gets there.
template <bool Dense, typename IndexType>
inline void PrefetchCorners(VmInputOperand& Triangle, int32_t i, int32_t Count, IndexType Indices,
                            int32_t TriangleCount) {
  if constexpr (Dense) {
    // With 100 instances, instance 0 looks at lane 16 and instance 83 at lane 99; from 84 on there
    // is no later lane to look at.
    if (i + PrefetchAhead < Count) {
      const int32_t Later = body_support::TriangleOrNone(
          body_support::LaneAccess<true>::Read<int32_t>(Triangle, i + PrefetchAhead), TriangleCount);
      // A lane without a triangle is pointed at triangle 0 so that the address stays inside the
      // index array. This is a hint to the processor and changes no result.
      __builtin_prefetch(Indices.Data + size_t(Later < 0 ? 0 : Later) * 3);
    }
  }
}

// The loop behind SampleLodTrianglePositionBody. It dereferences Ops.Data and the position buffer,
// so it may run only once the level is known to be usable.
template <bool World, bool Dense, typename IndexType>
void PositionLoop(TriangleOperands& Ops, VmOutputOperand (&Out)[3], IndexType Indices, int32_t TriangleCount,
                  const MeshVertexBufferView& Positions, const float (&Default)[3], int32_t Count) {
  using Lane = body_support::LaneAccess<Dense>;
  // Local copies of what the loop reads: its stores go through byte
  // pointers, which could alias anything still reached through memory.
  const Matrix44 M = Ops.Data->LocalToWorld;
  const uint8_t* const Base = Positions.Base;
  const size_t Stride = Positions.Stride;
  VmInputOperand Triangle = Ops.Triangle;
  VmInputOperand W[3] = {Ops.Weights[0], Ops.Weights[1], Ops.Weights[2]};
  VmOutputOperand O[3] = {Out[0], Out[1], Out[2]};
  for (int32_t i = 0; i < Count; ++i) {
    PrefetchCorners<Dense>(Triangle, i, Count, Indices, TriangleCount);
    // A negative T marks a lane without a triangle. The weights are read regardless, which keeps
    // operands that advance lane by lane in step.
    const int32_t T = body_support::TriangleOrNone(Lane::template Read<int32_t>(Triangle, i), TriangleCount);
    const float W0 = Lane::template Read<float>(W[0], i);
    const float W1 = Lane::template Read<float>(W[1], i);
    const float W2 = Lane::template Read<float>(W[2], i);
    float X = Default[0], Y = Default[1], Z = Default[2];
    if (T >= 0) {
      uint32_t C[3];
      Indices.Corners(T, C);
      Corner3 P[3];
      // Stride is in bytes and may exceed the 12 that are copied, as when positions sit among
      // other vertex data.
      for (int32_t k = 0; k < 3; ++k) std::memcpy(&P[k], Base + size_t(C[k]) * Stride, 12);
      // The weights are used as given, without dividing by their sum. Weights 0.5, 0.25 and 0.25
      // over x values 0, 4 and 8 give 0 + 1 + 2 = 3.
      X = W0 * P[0].x + W1 * P[1].x + W2 * P[2].x;
      Y = W0 * P[0].y + W1 * P[1].y + W2 * P[2].y;
      Z = W0 * P[0].z + W1 * P[1].z + W2 * P[2].z;
      // Transforming the blended point once gives the same point as transforming three corners
      // when the weights sum to one, at a third of the cost. Default skips this step because it is
      // already in its final space.
      if constexpr (World) {
        const Vector3 Q = TransformByRows(M, X, Y, Z, UnitValue);
        X = Q.x, Y = Q.y, Z = Q.z;
      }
    }
    Lane::Store(O[0], i, X);
    Lane::Store(O[1], i, Y);
    Lane::Store(O[2], i, Z);
  }
}

}  // namespace

// Decodes the operands, settles the level, and then runs one of four loops, chosen by index width
// and by whether the lanes are dense.
template <bool World>
void SampleLodTrianglePositionBody(MeshLodProvider&, VmContext& Context) {
  TriangleOperands Ops;
  DecodeTriangleOperands(Ops, Context);
  VmOutputOperand Out[3];
  DecodeOutputs(Out, Context);
  const int32_t Count = Context.InstanceCount;
  // Local positions fall back to the origin; the world variant replaces it with the transformed
  // default point before the level is looked at, so both no-mesh paths share one value.
  Vector3 NoMesh{0.0f, 0.0f, 0.0f};
  if constexpr (World) NoMesh = DefaultWorldPoint(Ops.Data);
  const float Default[3] = {NoMesh.x, NoMesh.y, NoMesh.z};
  const HeldTriangles Level(Ops.Data);
  if (!Level.Usable) return FillNoMesh(Ops, Out, Default, Count);
  const MeshVertexBufferView Positions = Level.Held.Get()->GetPositionBuffer();
  // The dense loop addresses lanes by instance number, so inputs and outputs must all qualify; a
  // single one that does not sends the call to the general loop.
  const bool Dense = body_support::AllLanesDense(Ops.Triangle, Ops.Weights, Out);
  WithIndexWidth(Level.Indices, [&](auto Indices) {
    if (Dense) {
      PositionLoop<World, true>(Ops, Out, Indices, Level.TriangleCount, Positions, Default, Count);
    } else {
      PositionLoop<World, false>(Ops, Out, Indices, Level.TriangleCount, Positions, Default, Count);
    }
  });
}

namespace {

// The tangent-data loops: Frame true writes tangent, binormal and normal
// (9 outputs), else the normal alone (3).
template <bool World, bool Wide, bool Frame, bool Dense, int32_t N, typename IndexType>
void TangentLoop(TriangleOperands& Ops, VmOutputOperand (&Out)[N], IndexType Indices, int32_t TriangleCount,
                 const uint8_t* Packed, const float (&Default)[N], int32_t Count) {
  using Lane = body_support::LaneAccess<Dense>;
  const PackedFrames<Wide> Frames{Packed};
  // The inverse transpose keeps normals perpendicular to the surface under non-uniform scale. The
  // loop applies it to tangents and binormals as well.
  const Matrix44 M = Ops.Data->LocalToWorldInverseTransposed;
  VmInputOperand Triangle = Ops.Triangle;
  VmInputOperand Weights[3] = {Ops.Weights[0], Ops.Weights[1], Ops.Weights[2]};
  VmOutputOperand O[N];
  for (int32_t k = 0; k < N; ++k) O[k] = Out[k];
  for (int32_t i = 0; i < Count; ++i) {
    PrefetchCorners<Dense>(Triangle, i, Count, Indices, TriangleCount);
    const int32_t T = body_support::TriangleOrNone(Lane::template Read<int32_t>(Triangle, i), TriangleCount);
    const float W[3] = {Lane::template Read<float>(Weights[0], i), Lane::template Read<float>(Weights[1], i),
                        Lane::template Read<float>(Weights[2], i)};
    if (T < 0) {
      // The lane's triangle and weights have been read by now, so skipping the rest leaves the
      // operands in step.
      for (int32_t k = 0; k < N; ++k) Lane::Store(O[k], i, Default[k]);
      continue;
    }
    uint32_t C[3];
    Indices.Corners(T, C);
    float Tx = 0, Ty = 0, Tz = 0, Bx = 0, By = 0, Bz = 0, Nx = 0, Ny = 0, Nz = 0;
    for (int32_t k = 0; k < 3; ++k) {
      float X[4], Z[4];
      Frames.Read(C[k], X, Z);
      // The normal comes from the packed Z vector; its fourth component is not part of the sum and
      // serves the binormal below.
      Nx += W[k] * Z[0];
      Ny += W[k] * Z[1];
      Nz += W[k] * Z[2];
      if constexpr (Frame) {
        Tx += W[k] * X[0];
        Ty += W[k] * X[1];
        Tz += W[k] * X[2];
        // The binormal is not stored. It is the cross product of Z and X at each corner,
        // multiplied by the sign in Z[3] and by the weight. Z = (0, 0, 1) and X = (1, 0, 0) give
        // (0, 1, 0), or (0, -1, 0) when Z[3] is -1. Building it per corner lets corners of
        // opposite handedness blend.
        const float S = W[k] * Z[3];
        Bx += S * (Z[1] * X[2] - Z[2] * X[1]);
        By += S * (Z[2] * X[0] - Z[0] * X[2]);
        Bz += S * (Z[0] * X[1] - Z[1] * X[0]);
      }
    }
    const Vector3 Vectors[3] = {{Tx, Ty, Tz}, {Bx, By, Bz}, {Nx, Ny, Nz}};
    // Without Frame the loop starts at the normal, so o is 0 and the normal fills outputs 0 to 2.
    // With Frame it starts at the tangent and the normal lands in outputs 6 to 8.
    constexpr int32_t First = Frame ? 0 : 2;
    for (int32_t v = First; v < 3; ++v) {
      Vector3 V = Vectors[v];
      // A w of zero keeps translation out of a direction. The local variant stores the weighted
      // sum as it is, so its length may differ from one.
      if constexpr (World) V = NormalizeDirection(TransformByRows(M, V.x, V.y, V.z, 0.0f));
      const int32_t o = (v - First) * 3;
      Lane::Store(O[o], i, V.x);
      Lane::Store(O[o + 1], i, V.y);
      Lane::Store(O[o + 2], i, V.z);
    }
  }
}

// Shared by the normal and frame bodies. N is the output count, 3 or 9, and is deduced from
// Default, so the fallback and the outputs have the same length.
template <bool World, bool Wide, bool Frame, int32_t N>
void TangentBody(VmContext& Context, const float (&Default)[N]) {
  TriangleOperands Ops;
  DecodeTriangleOperands(Ops, Context);
  VmOutputOperand Out[N];
  DecodeOutputs(Out, Context);
  const int32_t Count = Context.InstanceCount;
  const HeldTriangles Level(Ops.Data);
  const MeshLodResource* Lod = Level.Held.Get();
  // The stream must hold a full record for each vertex: 100 vertices need 1600 bytes when Wide and
  // 800 otherwise. A missing level gives zero, which the next test rejects before Lod is
  // dereferenced.
  const size_t Needed = size_t(Lod ? Lod->GetVertexCount() : 0) * (Wide ? 16u : 8u);
  if (!Level.Usable || Needed == 0 || size_t(Lod->GetPackedTangentFrames().GetCount()) < Needed) {
    return FillNoMesh(Ops, Out, Default, Count);
  }
  const uint8_t* Packed = Lod->GetPackedTangentFrames().GetData();
  const bool Dense = body_support::AllLanesDense(Ops.Triangle, Ops.Weights, Out);
  WithIndexWidth(Level.Indices, [&](auto Indices) {
    if (Dense) {
      TangentLoop<World, Wide, Frame, true>(Ops, Out, Indices, Level.TriangleCount, Packed, Default, Count);
    } else {
      TangentLoop<World, Wide, Frame, false>(Ops, Out, Indices, Level.TriangleCount, Packed, Default, Count);
    }
  });
}

constexpr float NoMeshNormal[3] = {0.0f, 0.0f, 1.0f};
// Three rows for tangent, binormal and normal, in the order in which TangentLoop writes its
// outputs.
constexpr float NoMeshFrame[9] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};

}  // namespace

template <bool World>
void SampleLodTriangleNormalBody(MeshLodProvider&, VmContext& Context) {
  // The tangent width is the level's: read once, before the loop.
  VmContext Ahead = Context;
  const HeldMeshLod Peek(static_cast<const MeshLodInstanceData*>(VmContext::ReadUserData(Ahead)));
  if (Peek.Get() && Peek.Get()->HasHighPrecisionTangentFrames()) {
    TangentBody<World, true, false>(Context, NoMeshNormal);
  } else {
    TangentBody<World, false, false>(Context, NoMeshNormal);
  }
}

template <bool World, bool Wide>
void SampleLodTriangleTangentFrameBody(MeshLodProvider&, VmContext& Context) {
  TangentBody<World, Wide, true>(Context, NoMeshFrame);
}

// Frames for a level sampled without tangent data: the unit axes take the place of the three
// corner frames, so the blend reduces to each axis times the sum of the weights.
template <bool World>
void SampleLodTriangleTangentFrameDefaultBody(MeshLodProvider&, VmContext& Context) {
  TriangleOperands Ops;
  DecodeTriangleOperands(Ops, Context);
  VmOutputOperand Out[9];
  DecodeOutputs(Out, Context);
  const int32_t Count = Context.InstanceCount;
  const HeldMeshLod Held(Ops.Data);
  if (!Held.Get()) return FillNoMesh(Ops, Out, NoMeshFrame, Count);
  const Matrix44& M = Ops.Data->LocalToWorldInverseTransposed;
  for (int32_t i = 0; i < Count; ++i) {
    // The triangle has no influence on the result, but its lane still has to be consumed.
    ReadIntLane(Ops.Triangle);
    // Weights 0.2, 0.3 and 0.5 give S = 1 and plain unit axes. In local space another sum scales
    // the axes; in world space the result is normalized.
    const float S = ReadFloatLane(Ops.Weights[0]) + ReadFloatLane(Ops.Weights[1]) + ReadFloatLane(Ops.Weights[2]);
    for (int32_t Axis = 0; Axis < 3; ++Axis) {
      Vector3 V{Axis == 0 ? S : 0.0f, Axis == 1 ? S : 0.0f, Axis == 2 ? S : 0.0f};
      if constexpr (World) V = NormalizeDirection(TransformByRows(M, V.x, V.y, V.z, 0.0f));
      WriteLane(Out[Axis * 3], V.x);
      WriteLane(Out[Axis * 3 + 1], V.y);
      WriteLane(Out[Axis * 3 + 2], V.z);
    }
  }
}

template <bool FullPrecision>
void SampleLodTriangleUvBody(MeshLodProvider&, VmContext& Context) {
  TriangleOperands Ops;
  DecodeTriangleOperands(Ops, Context);
  VmInputOperand Channel;
  // The channel follows the weights and precedes the outputs in the instruction, so it is decoded
  // between the two.
  VmContext::DecodeInputOperand(Channel, Context);
  VmOutputOperand Out[2];
  DecodeOutputs(Out, Context);
  const int32_t Count = Context.InstanceCount;
  constexpr float Default[2] = {0.0f, 0.0f};
  const HeldTriangles Level(Ops.Data);
  const MeshLodResource* Lod = Level.Held.Get();
  const uint32_t Channels = Lod ? Lod->GetTextureCoordinateChannels() : 0u;
  // The precision bound at bind time must still be the level's.
  if (!Level.Usable || Channels == 0 || Lod->HasFullPrecisionUvs() != FullPrecision) {
    // FillNoMesh knows nothing of the channel operand, so its lanes are consumed here first.
    for (int32_t i = 0; i < Count; ++i) ReadIntLane(Channel);
    return FillNoMesh(Ops, Out, Default, Count);
  }
  const uint8_t* Pairs = Lod->GetTextureCoordinates();
  WithIndexWidth(Level.Indices, [&](auto Indices) {
    for (int32_t i = 0; i < Count; ++i) {
      const int32_t T = body_support::TriangleOrNone(ReadIntLane(Ops.Triangle), Level.TriangleCount);
      const float W[3] = {ReadFloatLane(Ops.Weights[0]), ReadFloatLane(Ops.Weights[1]),
                          ReadFloatLane(Ops.Weights[2])};
      // The cast turns a negative channel into a very large number, so the single comparison with
      // Channels rejects both ends of the range. The lane is read before that test to stay in
      // step.
      const uint32_t Ch = uint32_t(ReadIntLane(Channel));
      if (T < 0 || Ch >= Channels) {
        WriteValues(Out, Default);
        continue;
      }
      uint32_t C[3];
      Indices.Corners(T, C);
      float U = 0.0f, V = 0.0f;
      for (int32_t k = 0; k < 3; ++k) {
        // The pairs of one vertex lie together, one per channel. Vertex 10 with 2 channels and
        // channel 1 is pair 21, at byte 168 in full precision or byte 84 with half floats.
        const size_t Pair = size_t(C[k]) * Channels + Ch;
        if constexpr (FullPrecision) {
          float Uv[2];
          std::memcpy(Uv, Pairs + Pair * 8, 8);
          U += W[k] * Uv[0];
          V += W[k] * Uv[1];
        } else {
          uint16_t Uv[2];
          std::memcpy(Uv, Pairs + Pair * 4, 4);
          U += W[k] * HalfToFloat(Uv[0]);
          V += W[k] * HalfToFloat(Uv[1]);
        }
      }
      WriteLane(Out[0], U);
      WriteLane(Out[1], V);
    }
  });
}

// Answers zero for the whole call, yet decodes and consumes the same operands as the sampling
// variant, so both fit the same instruction.
void SampleLodTriangleUvNoneBody(MeshLodProvider&, VmContext& Context) {
  TriangleOperands Ops;
  DecodeTriangleOperands(Ops, Context);
  VmInputOperand Channel;
  VmContext::DecodeInputOperand(Channel, Context);
  VmOutputOperand Out[2];
  DecodeOutputs(Out, Context);
  const HeldMeshLod Held(Ops.Data);  // held for the call, as every mesh body does
  constexpr float Zero[2] = {0.0f, 0.0f};
  for (int32_t i = 0; i < Context.InstanceCount; ++i) ReadIntLane(Channel);
  FillNoMesh(Ops, Out, Zero, Context.InstanceCount);
}

template <bool World>
void GetLodVertexPositionBody(MeshLodProvider&, VmContext& Context) {
  const auto* Data = static_cast<const MeshLodInstanceData*>(VmContext::ReadUserData(Context));
  VmInputOperand Vertex;
  VmContext::DecodeInputOperand(Vertex, Context);
  VmOutputOperand Out[3];
  DecodeOutputs(Out, Context);
  const int32_t Count = Context.InstanceCount;
  // Computed for the local variant too: both share the transformed default point as their
  // fallback, unlike the triangle positions.
  const Vector3 NoMesh = DefaultWorldPoint(Data);
  const float Default[3] = {NoMesh.x, NoMesh.y, NoMesh.z};
  const HeldMeshLod Held(Data);
  const MeshVertexBufferView Positions = Held.Get() ? Held.Get()->GetPositionBuffer() : MeshVertexBufferView();
  // An absent level yields an empty view and takes this path as well. Beyond it VertexCount is
  // positive, which the remainder below relies on.
  if (Positions.VertexCount <= 0) {
    for (int32_t i = 0; i < Count; ++i) ReadIntLane(Vertex);
    FillOutputs(Out, Default, Count);
    return;
  }
  const Matrix44& M = Data->LocalToWorld;
  for (int32_t i = 0; i < Count; ++i) {
    const int32_t Id = ReadIntLane(Vertex);
    if (Id < 0) {
      WriteValues(Out, Default);
      continue;
    }
    Corner3 P;
    // Ids past the end wrap around: with 100 vertices, id 250 reads vertex 50. Negative ids were
    // answered above, so the remainder cannot be negative.
    std::memcpy(&P, Positions.Base + size_t(Id % Positions.VertexCount) * Positions.Stride, 12);
    Vector3 V{P.x, P.y, P.z};
    if constexpr (World) V = TransformByRows(M, V.x, V.y, V.z, UnitValue);
    WriteLane(Out[0], V.x);
    WriteLane(Out[1], V.y);
    WriteLane(Out[2], V.z);
  }
}

// ---- Picks.

namespace {

// The instance's section list and sampler with the held level; Usable is
// false (a no-mesh call) without a level or without sections to pick.
struct HeldSections {
  explicit HeldSections(const MeshLodInstanceData* Data) : Held(Data) {
    Lod = Held.Get();
    // Sections and Sampler stay null without a level, which is why HasUniform tests Lod before it
    // looks at Sections.
    if (!Lod) return;
    Sections = &Data->Sections;
    Sampler = Data->SectionSampler.Get() ? &Data->SectionSampler->Alias : nullptr;
  }
  bool HasUniform() const { return Lod && !Sections->IsEmpty(); }
  // Without a filled sampler the weighted picks have no answer; they do not fall back to a uniform
  // pick.
  bool HasWeighted() const { return HasUniform() && Sampler && !Sampler->IsEmpty(); }
  HeldMeshLod Held;
  const MeshLodResource* Lod = nullptr;
  const DynArray<int32_t>* Sections = nullptr;
  const AliasSampler* Sampler = nullptr;
};

// Requires the matching HasWeighted or HasUniform test to have passed, since it dereferences the
// lists unchecked. It takes two draws when weighted and one otherwise.
template <bool Weighted>
int32_t PickSection(VmContext& Context, const HeldSections& Level) {
  if constexpr (Weighted) {
    // Named variables fix the order of the draws; C++ leaves the evaluation order of function
    // arguments open.
    const float Decide = Draw(Context);
    const float Choose = Draw(Context);
    const int32_t Entry = Level.Sampler->Pick(Decide, Choose);
    // The sampler and the section list are separate data, so an entry past the end of the list is
    // replaced by the first section.
    return (*Level.Sections)[Entry < Level.Sections->GetCount() ? Entry : 0];
  } else {
    return (*Level.Sections)[ScaledIndex(Draw(Context), Level.Sections->GetCount())];
  }
}

// The triangle of Section picked by its own sampler or uniformly; 0 for a
// section the level lacks (or, weighted, that has no sampler record).
template <bool Weighted>
int32_t PickTriangleOfSection(VmContext& Context, const MeshLodResource& Lod, int32_t Section) {
  if (Section < 0 || Section >= Lod.GetSectionCount()) return 0;
  const MeshRenderSection& Record = Lod.GetSections()[Section];
  const int32_t Base = SectionTriangleBase(Record);
  if constexpr (Weighted) {
    const DynArray<AliasSampler>& Samplers = Lod.GetSectionTriangleSamplers();
    if (Section >= Samplers.GetCount()) return 0;
    const AliasSampler& Sampler = Samplers[Section];
    // A section without weights answers its first triangle and takes no draw, so the number of
    // draws per instance can vary between sections.
    if (Sampler.IsEmpty()) return Base;
    const float Decide = Draw(Context);
    const float Choose = Draw(Context);
    return Base + Sampler.Pick(Decide, Choose);
  } else {
    const int32_t Triangles = int32_t(Record.TriangleCount);
    // ScaledIndex needs a positive count, so an empty section answers its base without drawing.
    // With base 12 and 8 triangles, a draw of 0.5 gives triangle 16.
    return Base + (Triangles >= 1 ? ScaledIndex(Draw(Context), Triangles) : 0);
  }
}

}  // namespace

template <bool Weighted>
void PickLodSectionBody(MeshLodProvider&, VmContext& Context) {
  const auto* Data = static_cast<const MeshLodInstanceData*>(VmContext::ReadUserData(Context));
  VmOutputOperand Out;
  VmContext::DecodeOutputOperand(Out, Context);
  const HeldSections Level(Data);
  // Decided once for the call. An unusable level writes -1 to each lane without touching the
  // random stream.
  const bool Usable = Weighted ? Level.HasWeighted() : Level.HasUniform();
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    WriteLane(Out, Usable ? PickSection<Weighted>(Context, Level) : int32_t(-1));
  }
}

void PickLodSectionNoneBody(MeshLodProvider&, VmContext& Context) {
  // The handle is not used, but reading it moves the context on to the output operand.
  VmContext::ReadUserData(Context);
  VmOutputOperand Out;
  VmContext::DecodeOutputOperand(Out, Context);
  for (int32_t i = 0; i < Context.InstanceCount; ++i) WriteLane(Out, int32_t(-1));
}

template <bool Weighted>
void PickLodTriangleBody(MeshLodProvider&, VmContext& Context) {
  const auto* Data = static_cast<const MeshLodInstanceData*>(VmContext::ReadUserData(Context));
  VmOutputOperand Out[4];
  DecodeOutputs(Out, Context);
  const HeldSections Level(Data);
  const bool Usable = Weighted ? Level.HasWeighted() : Level.HasUniform();
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    if (!Usable) {
      WriteNoTriangle(Out);
      continue;
    }
    const int32_t Section = PickSection<Weighted>(Context, Level);
    // The triangle is an argument, so its draws come before the two for the weights. The order per
    // instance is section, triangle, barycentric weights.
    WriteBarycentric(Context, Out, PickTriangleOfSection<Weighted>(Context, *Level.Lod, Section));
  }
}

void PickLodTriangleNoneBody(MeshLodProvider&, VmContext& Context) {
  VmContext::ReadUserData(Context);
  VmOutputOperand Out[4];
  DecodeOutputs(Out, Context);
  for (int32_t i = 0; i < Context.InstanceCount; ++i) WriteNoTriangle(Out);
}

template <bool Weighted>
void PickLodTriangleInSectionBody(MeshLodProvider&, VmContext& Context) {
  const auto* Data = static_cast<const MeshLodInstanceData*>(VmContext::ReadUserData(Context));
  VmInputOperand SectionIn;
  VmContext::DecodeInputOperand(SectionIn, Context);
  VmOutputOperand Out[4];
  DecodeOutputs(Out, Context);
  const HeldMeshLod Held(Data);
  const MeshLodResource* Lod = Held.Get();
  // Index of the last section; -1 covers both a missing level and a level without sections, so one
  // test in the loop serves both.
  const int32_t Last = Lod ? Lod->GetSectionCount() - 1 : -1;
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    const int32_t Asked = ReadIntLane(SectionIn);
    if (Last < 0) {
      WriteNoTriangle(Out);
      continue;
    }
    // Out-of-range requests are clamped: with three sections, 7 becomes 2 and -4 becomes 0. The
    // range check in PickTriangleOfSection therefore passes for this caller.
    const int32_t Section = Asked < 0 ? 0 : (Asked > Last ? Last : Asked);
    WriteBarycentric(Context, Out, PickTriangleOfSection<Weighted>(Context, *Lod, Section));
  }
}

void PickLodTriangleInSectionNoneBody(MeshLodProvider&, VmContext& Context) {
  VmContext::ReadUserData(Context);
  VmInputOperand SectionIn;
  VmContext::DecodeInputOperand(SectionIn, Context);
  VmOutputOperand Out[4];
  DecodeOutputs(Out, Context);
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    // Consumed although the answer does not depend on it, as in the variant that picks.
    ReadIntLane(SectionIn);
    WriteNoTriangle(Out);
  }
}

// The template bodies are defined in this source file, so other translation units can link only to
// the variants instantiated here; a new combination of arguments needs its own entry.
template void SampleLodTrianglePositionBody<false>(MeshLodProvider&, VmContext&);
template void SampleLodTrianglePositionBody<true>(MeshLodProvider&, VmContext&);
template void SampleLodTriangleNormalBody<false>(MeshLodProvider&, VmContext&);
template void SampleLodTriangleNormalBody<true>(MeshLodProvider&, VmContext&);
template void SampleLodTriangleTangentFrameBody<false, false>(MeshLodProvider&, VmContext&);
template void SampleLodTriangleTangentFrameBody<false, true>(MeshLodProvider&, VmContext&);
template void SampleLodTriangleTangentFrameBody<true, false>(MeshLodProvider&, VmContext&);
template void SampleLodTriangleTangentFrameBody<true, true>(MeshLodProvider&, VmContext&);
template void SampleLodTriangleTangentFrameDefaultBody<false>(MeshLodProvider&, VmContext&);
template void SampleLodTriangleTangentFrameDefaultBody<true>(MeshLodProvider&, VmContext&);
template void SampleLodTriangleUvBody<false>(MeshLodProvider&, VmContext&);
template void SampleLodTriangleUvBody<true>(MeshLodProvider&, VmContext&);
template void GetLodVertexPositionBody<false>(MeshLodProvider&, VmContext&);
template void GetLodVertexPositionBody<true>(MeshLodProvider&, VmContext&);
template void PickLodSectionBody<false>(MeshLodProvider&, VmContext&);
template void PickLodSectionBody<true>(MeshLodProvider&, VmContext&);
template void PickLodTriangleBody<false>(MeshLodProvider&, VmContext&);
template void PickLodTriangleBody<true>(MeshLodProvider&, VmContext&);
template void PickLodTriangleInSectionBody<false>(MeshLodProvider&, VmContext&);
template void PickLodTriangleInSectionBody<true>(MeshLodProvider&, VmContext&);
