/*
 * Runs the provider functions on the processor, for 2D and volume textures, vector fields,
 * triangle meshes and curve sets. A body decodes its operands in bytecode order, resolves its
 * source into plain values or pointers, then fills the outputs, either with one answer for the
 * whole run or instance by instance. Mesh bodies hold the level while they use its buffers, choose
 * the index width, and pass the work to a loop template. Decoding order matters because the
 * operand codes form one stream in the context: handle first, then inputs, then outputs.
 */
#include "effects/providers/functions/provider_bodies.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstring>

#include "core/math/matrix_math.h"
#include "effects/providers/functions/provider_body_support.h"
#include "effects/providers/functions/provider_constants.h"
#include "host/world/sampled_mesh.h"
#include "host/render/texture.h"

using namespace body_support;

namespace {

// Consumes N inputs and writes the constant sample to four outputs.
template <int32_t N>
void WriteCpuSampleConstant(VmContext& Context) {
  // The input values go unused, but their codes precede the output codes in the stream. Without
  // this decode, the output decoder would start on an input code.
  VmInputOperand In[N];
  DecodeInputs(In, Context);
  VmOutputOperand Out[4];
  DecodeOutputs(Out, Context);
  const float Values[4] = {CpuSampleConstant.x, CpuSampleConstant.y, CpuSampleConstant.z, CpuSampleConstant.w};
  FillOutputs(Out, Values, Context.InstanceCount);
}

// The grid cell below G and the fraction past it. G is first brought into
// [-2^23, 2^23], where every float is a whole number (NaN goes to the low
// end), so that the conversion to int32 is defined and no library floor is
// called.
inline int32_t FloorCell(float G, float& Fraction) {
  constexpr float Limit = 8388608.0f;
  const float Bounded = G > -Limit ? (G < Limit ? G : Limit) : -Limit;
  int32_t Cell = int32_t(Bounded);
  // The cast truncates towards zero, which lands one cell too high for negative fractions. For
  // -1.25 the cast gives -1, this step makes it -2, and the fraction becomes 0.75, so the fraction
  // stays in [0, 1).
  Cell -= float(Cell) > Bounded ? 1 : 0;
  Fraction = Bounded - float(Cell);
  return Cell;
}

// The three corner indices of triangle T.

template <typename Index>
void ColorLoop(TriangleCoordOperands& Ops, VmOutputOperand (&Out)[4], const Index* Indices, int32_t TriangleCount,
               const MeshVertexBufferView& Colors, int32_t InstanceCount) {
  const uint32_t VertexCount = uint32_t(Colors.VertexCount);
  for (int32_t i = 0; i < InstanceCount; ++i) {
    // The lanes are read on every pass, even for an instance that ends up with the default colour,
    // because reading is what moves the operands on to the next instance.
    const int32_t T = TriangleOrNone(ReadIntLane(Ops.Triangle), TriangleCount);
    const float W[3] = {ReadFloatLane(Ops.Weights[0]), ReadFloatLane(Ops.Weights[1]), ReadFloatLane(Ops.Weights[2])};
    uint32_t Corners[3] = {VertexCount, VertexCount, VertexCount};  // none: the default colour
    if (T >= 0) TriangleCorners(Indices, T, Corners);
    float R = 0.0f, G = 0.0f, B = 0.0f, A = 0.0f;
    // One test covers both an absent triangle, whose corners still hold VertexCount, and an index
    // beyond the colour buffer. All three corners must pass, otherwise the whole instance takes
    // the default colour.
    if (Corners[0] < VertexCount && Corners[1] < VertexCount && Corners[2] < VertexCount) {
      for (int32_t k = 0; k < 3; ++k) {
        const uint8_t* Bytes = Colors.Base + size_t(Corners[k]) * Colors.Stride;
        // Folding the weight into the byte scale gives one multiplication per channel. The weights
        // are used as given, so weights that do not add up to 1 brighten or darken the result.
        const float Scale = ColorByteToUnit * W[k];
        // The bytes are stored blue, green, red, alpha, so red comes from byte 2 and blue from
        // byte 0.
        R += float(Bytes[2]) * Scale;
        G += float(Bytes[1]) * Scale;
        B += float(Bytes[0]) * Scale;
        A += float(Bytes[3]) * Scale;
      }
    } else {
      R = MeshDefaultColor.R, G = MeshDefaultColor.G, B = MeshDefaultColor.B, A = MeshDefaultColor.A;
    }
    WriteLane(Out[0], R);
    WriteLane(Out[1], G);
    WriteLane(Out[2], B);
    WriteLane(Out[3], A);
  }
}

// Blends the corner positions in mesh space, then sends that one point through the current and the
// previous matrix. The velocity therefore reflects movement of the transform, not any deformation
// of the mesh. Dense selects at compile time how lanes are read and stored, which keeps that
// choice out of the loop.
template <typename Index, bool Dense>
void PositionLoop(TriangleCoordOperands& Ops, VmOutputOperand (&Out)[6], const Index* Indices, int32_t TriangleCount,
                  const MeshVertexBufferView& Positions, int32_t InstanceCount) {
  using Lane = LaneAccess<Dense>;
  // Local copies of everything the loop reads: its stores go through byte
  // pointers, which could alias anything still reached through memory.
  const Matrix44 Current = Ops.Data->LocalToWorld;
  const Matrix44 Previous = Ops.Data->PreviousLocalToWorld;
  const float InverseStep = 1.0f / Ops.Data->DeltaTime;  // infinite or NaN for a step of 0, as stated
  const uint32_t VertexCount = uint32_t(Positions.VertexCount);
  const uint8_t* const PositionBase = Positions.Base;
  const size_t PositionStride = Positions.Stride;
  // This point does not depend on the instance, so it is transformed once and reused wherever no
  // triangle can be read.
  const Vector3 Fallback = Matrix44TransformPosition(Current, MeshDefaultPoint);
  VmInputOperand Triangle = Ops.Triangle;
  VmInputOperand Weights[3] = {Ops.Weights[0], Ops.Weights[1], Ops.Weights[2]};
  VmOutputOperand O[6] = {Out[0], Out[1], Out[2], Out[3], Out[4], Out[5]};
  for (int32_t i = 0; i < InstanceCount; ++i) {
    if constexpr (Dense) {
      // Triangles are picked at random: ask for a later instance's corner
      // indices now, so that their loads overlap this instance's work.
      constexpr int32_t Ahead = 16;
      // The last 16 instances have no lane that far ahead, so the look-ahead read must stop before
      // them.
      if (i + Ahead < InstanceCount) {
        const int32_t Later = TriangleOrNone(Lane::template Read<int32_t>(Triangle, i + Ahead), TriangleCount);
        // A negative result asks for triangle 0 instead, which exists because the caller has
        // already turned away a level without triangles. This keeps the address inside the index
        // data.
        __builtin_prefetch(Indices + size_t(Later < 0 ? 0 : Later) * 3);
      }
    }
    const int32_t T = TriangleOrNone(Lane::template Read<int32_t>(Triangle, i), TriangleCount);
    const float W0 = Lane::template Read<float>(Weights[0], i);
    const float W1 = Lane::template Read<float>(Weights[1], i);
    const float W2 = Lane::template Read<float>(Weights[2], i);
    uint32_t Corners[3] = {VertexCount, VertexCount, VertexCount};  // none: the fallback point
    if (T >= 0) TriangleCorners(Indices, T, Corners);
    // Both results start at their fallback values, so an instance that fails the corner test
    // reports the fallback point at rest.
    Vector3 C = Fallback, V{0.0f, 0.0f, 0.0f};
    if (Corners[0] < VertexCount && Corners[1] < VertexCount && Corners[2] < VertexCount) {
      Vector3 P[3];
      // Vertices lie PositionStride bytes apart with three floats at the front. Copying 12 bytes
      // avoids assuming that the address is aligned for a Vector3.
      for (int32_t k = 0; k < 3; ++k) std::memcpy(&P[k], PositionBase + size_t(Corners[k]) * PositionStride, 12);
      const Vector3 L{P[0].x * W0 + P[1].x * W1 + P[2].x * W2, P[0].y * W0 + P[1].y * W1 + P[2].y * W2,
                      P[0].z * W0 + P[1].z * W1 + P[2].z * W2};
      C = Matrix44TransformPosition(Current, L);
      const Vector3 Before = Matrix44TransformPosition(Previous, L);
      // Displacement over the step gives units per unit of time: moving from x = 10 to x = 13 in a
      // step of 0.5 gives 3 * 2 = 6.
      V = {(C.x - Before.x) * InverseStep, (C.y - Before.y) * InverseStep, (C.z - Before.z) * InverseStep};
    }
    Lane::Store(O[0], i, C.x);
    Lane::Store(O[1], i, C.y);
    Lane::Store(O[2], i, C.z);
    Lane::Store(O[3], i, V.x);
    Lane::Store(O[4], i, V.y);
    Lane::Store(O[5], i, V.z);
  }
}

template <typename Index>
void PositionLoopFor(TriangleCoordOperands& Ops, VmOutputOperand (&Out)[6], const Index* Indices,
                     int32_t TriangleCount, const MeshVertexBufferView& Positions, int32_t InstanceCount) {
  // The lane layout is tested once per run, and the answer must hold for the triangle, the weights
  // and all six outputs, since the dense loop uses one access scheme for all of them.
  if (AllLanesDense(Ops.Triangle, Ops.Weights, Out)) {
    PositionLoop<Index, true>(Ops, Out, Indices, TriangleCount, Positions, InstanceCount);
  } else {
    PositionLoop<Index, false>(Ops, Out, Indices, TriangleCount, Positions, InstanceCount);
  }
}

}  // namespace

void WriteMatrixToOutputs(const Matrix44& M, VmContext& Context) {
  VmOutputOperand Out[16];
  DecodeOutputs(Out, Context);
  float Values[16];
  // The copy relies on Matrix44 being sixteen contiguous floats. With rows stored one after
  // another, the translation in row 3 lands in outputs 12 to 14, counted from 0.
  std::memcpy(Values, &M, sizeof(Values));
  FillOutputs(Out, Values, Context.InstanceCount);
}

void TextureSizeBody(Texture2dProvider* Provider, VmContext& Context) {
  VmOutputOperand Out[2];
  DecodeOutputs(Out, Context);
  float Values[2] = {0.0f, 0.0f};
  // A null provider and a failed cast both skip this block, so the zeros set above become the
  // answer.
  if (const Texture2D* Texture = Provider ? CastObject<Texture2D>(Provider->Source) : nullptr) {
    Values[0] = Texture->GetSurfaceWidth();
    Values[1] = Texture->GetSurfaceHeight();
  }
  FillOutputs(Out, Values, Context.InstanceCount);
}

void VolumeTextureSizeBody(Texture3dProvider* Provider, VmContext& Context) {
  VmOutputOperand Out[3];
  DecodeOutputs(Out, Context);
  float Values[3] = {0.0f, 0.0f, 0.0f};
  const VolumeTexture* Texture = Provider ? CastObject<VolumeTexture>(Provider->Source) : nullptr;
  // The description is a separate pointer that may be null even when the texture exists, so it
  // needs its own test before the three sizes are read.
  if (const VolumeTextureDescription* Description = Texture ? Texture->GetDescription() : nullptr) {
    Values[0] = float(Description->Width);
    Values[1] = float(Description->Height);
    Values[2] = float(Description->GetDepth());
  }
  FillOutputs(Out, Values, Context.InstanceCount);
}

// The template argument is the number of input codes in the call. It must match the function's
// signature, or the outputs are decoded from the wrong place in the stream.
void TextureSampleCpuBody(Texture2dProvider&, VmContext& Context) { WriteCpuSampleConstant<2>(Context); }

void TextureSampleTiledVolumeCpuBody(Texture2dProvider&, VmContext& Context) { WriteCpuSampleConstant<12>(Context); }

void VolumeTextureSampleCpuBody(Texture3dProvider&, VmContext& Context) { WriteCpuSampleConstant<4>(Context); }

void VectorFieldSampleBody(VectorFieldProvider& Provider, VmContext& Context) {
  VmInputOperand In[3];
  DecodeInputs(In, Context);
  VmOutputOperand Out[3];
  DecodeOutputs(Out, Context);
  const int32_t Count = Context.InstanceCount;

  const VectorField* Field = CastObject<VectorField>(Provider.Source);
  // A missing field gives zero extents here, so the bounds are not touched before the combined
  // test below sends that case to the zero answer.
  const float Extent[3] = {Field ? Field->BoundsMax.x - Field->BoundsMin.x : 0.0f,
                           Field ? Field->BoundsMax.y - Field->BoundsMin.y : 0.0f,
                           Field ? Field->BoundsMax.z - Field->BoundsMin.z : 0.0f};
  const float Smallest = std::min(Extent[0], std::min(Extent[1], Extent[2]));
  // The smallest extent decides for all three axes, because each extent becomes a divisor when
  // Scale is computed. A flat field, with one thin axis, therefore answers zero.
  if (!Field || !Field->HasCpuData() || !(Smallest > VectorFieldMinExtent)) {
    const float Zero[3] = {0.0f, 0.0f, 0.0f};
    for (int32_t i = 0; i < Count; ++i) {
      for (VmInputOperand& Operand : In) ReadFloatLane(Operand);
    }
    FillOutputs(Out, Zero, Count);
    return;
  }
  const float Min[3] = {Field->BoundsMin.x, Field->BoundsMin.y, Field->BoundsMin.z};
  const int32_t Size[3] = {int32_t(Field->SizeX), int32_t(Field->SizeY), int32_t(Field->SizeZ)};
  const bool Tiled[3] = {Provider.TilingX != 0, Provider.TilingY != 0, Provider.TilingZ != 0};
  float Scale[3];
  const float SizeF[3] = {float(Size[0]), float(Size[1]), float(Size[2])};
  for (int32_t a = 0; a < 3; ++a) Scale[a] = VectorFieldAxisFactor / Extent[a];
  const float* Cells = Field->CpuData.GetData();
  // Cells run along x first, then y, then z. In a 4 x 3 x 2 grid, one step in y skips 4 cells and
  // one step in z skips 12.
  const size_t RowStride = size_t(Size[0]);
  const size_t SliceStride = RowStride * size_t(Size[1]);

  for (int32_t i = 0; i < Count; ++i) {
    int32_t Lo[3], Hi[3];
    float Fraction[3];
    for (int32_t a = 0; a < 3; ++a) {
      const float G = SizeF[a] * ((ReadFloatLane(In[a]) - Min[a]) * Scale[a]) - VectorFieldHalfCell;
      // FloorCell also bounds the coordinate, so a huge or NaN input still gives a defined cell
      // number for the wrapping or clamping below.
      const int32_t C = FloorCell(G, Fraction[a]);
      const int32_t Last = Size[a] - 1;
      if (Tiled[a]) {
        // A tiling axis wraps by whole grid sizes.
        int32_t Wrapped = C % Size[a];
        // The remainder of a negative number is negative in C++. With 8 cells, C = -1 gives -1,
        // which becomes 7 here; its upper neighbour is then cell 0, so the blend crosses the seam.
        Wrapped += Wrapped < 0 ? Size[a] : 0;
        Lo[a] = Wrapped;
        Hi[a] = Wrapped == Last ? 0 : Wrapped + 1;
      } else {
        // The others clamp to the edge cells.
        Lo[a] = C < 0 ? 0 : (C > Last ? Last : C);
        // Outside the grid Hi equals Lo, so both ends of the blend are the same cell and the
        // fraction has no effect. With 8 cells, C = 7 or more gives 7 and 7, and C = -1 gives 0
        // and 0.
        Hi[a] = C < 0 ? 0 : (C >= Last ? Last : C + 1);
      }
    }
    const size_t X[2] = {size_t(Lo[0]), size_t(Hi[0])};
    const size_t Y[2] = {size_t(Lo[1]) * RowStride, size_t(Hi[1]) * RowStride};
    const size_t Z[2] = {size_t(Lo[2]) * SliceStride, size_t(Hi[2]) * SliceStride};
    float Result[3];
    for (int32_t c = 0; c < 3; ++c) {
      // A cell occupies four floats, of which the first three are sampled. X, Y and Z are already
      // offsets counted in cells, so a corner needs two additions before the scaling by 4.
      auto At = [&](int32_t x, int32_t y, int32_t z) { return Cells[4 * (X[x] + Y[y] + Z[z]) + size_t(c)]; };
      // Eight corners reduce to four values along x, then two along y, then one along z. The same
      // fractions serve all three components.
      const float X00 = At(0, 0, 0) + (At(1, 0, 0) - At(0, 0, 0)) * Fraction[0];
      const float X10 = At(0, 1, 0) + (At(1, 1, 0) - At(0, 1, 0)) * Fraction[0];
      const float X01 = At(0, 0, 1) + (At(1, 0, 1) - At(0, 0, 1)) * Fraction[0];
      const float X11 = At(0, 1, 1) + (At(1, 1, 1) - At(0, 1, 1)) * Fraction[0];
      const float Y0 = X00 + (X10 - X00) * Fraction[1];
      const float Y1 = X01 + (X11 - X01) * Fraction[1];
      Result[c] = Y0 + (Y1 - Y0) * Fraction[2];
    }
    WriteLane(Out[0], Result[0]);
    WriteLane(Out[1], Result[1]);
    WriteLane(Out[2], Result[2]);
  }
}

void VectorFieldBoundsBody(VectorFieldProvider* Provider, VmContext& Context) {
  VmOutputOperand Out[6];
  DecodeOutputs(Out, Context);
  float Values[6] = {VectorFieldDefaultMinBound, VectorFieldDefaultMinBound, VectorFieldDefaultMinBound,
                     VectorFieldDefaultMaxBound, VectorFieldDefaultMaxBound, VectorFieldDefaultMaxBound};
  if (const VectorField* Field = Provider ? CastObject<VectorField>(Provider->Source) : nullptr) {
    // The order is minimum x, y, z and then maximum x, y, z, matching the defaults that this block
    // replaces as a whole.
    const float Bounds[6] = {Field->BoundsMin.x, Field->BoundsMin.y, Field->BoundsMin.z,
                             Field->BoundsMax.x, Field->BoundsMax.y, Field->BoundsMax.z};
    std::memcpy(Values, Bounds, sizeof(Values));
  }
  FillOutputs(Out, Values, Context.InstanceCount);
}

void VectorFieldDimensionsBody(VectorFieldProvider* Provider, VmContext& Context) {
  VmOutputOperand Out[3];
  DecodeOutputs(Out, Context);
  float Values[3] = {VectorFieldDefaultDimension, VectorFieldDefaultDimension, VectorFieldDefaultDimension};
  if (const VectorField* Field = Provider ? CastObject<VectorField>(Provider->Source) : nullptr) {
    Values[0] = float(Field->SizeX);
    Values[1] = float(Field->SizeY);
    Values[2] = float(Field->SizeZ);
  }
  FillOutputs(Out, Values, Context.InstanceCount);
}

void VectorFieldTilingBody(VectorFieldProvider* Provider, VmContext& Context) {
  VmOutputOperand Out[3];
  DecodeOutputs(Out, Context);
  float Values[3] = {0.0f, 0.0f, 0.0f};
  if (Provider) {
    // The stored numbers are passed on unchanged, whereas VectorFieldSampleBody treats anything
    // other than 0 as tiled.
    Values[0] = float(Provider->TilingX);
    Values[1] = float(Provider->TilingY);
    Values[2] = float(Provider->TilingZ);
  }
  FillOutputs(Out, Values, Context.InstanceCount);
}

void MeshTriangleColorBody(VmContext& Context) {
  TriangleCoordOperands Ops;
  DecodeTriangleCoord(Ops, Context);
  VmOutputOperand Out[4];
  DecodeOutputs(Out, Context);
  const int32_t Count = Context.InstanceCount;
  const float Default[4] = {MeshDefaultColor.R, MeshDefaultColor.G, MeshDefaultColor.B, MeshDefaultColor.A};
  // A named local keeps the holder in scope until the body returns, because the buffer views and
  // the loop work through pointers obtained from this level.
  const HeldMeshLod Held(Ops.Data);
  const MeshLodResource* Lod = Held.Get();
  const MeshVertexBufferView Colors = Lod ? Lod->GetColorBuffer() : MeshVertexBufferView();
  const MeshIndexData Indices = Lod ? Lod->GetIndexData() : MeshIndexData();
  // Leftover indices that do not complete a triangle are dropped: 8 indices give 2 triangles, and
  // 2 give none.
  const int32_t TriangleCount = Indices.Count / 3;
  if (!Lod || Colors.VertexCount == 0 || TriangleCount == 0) {
    FillOutputs(Out, Default, Count);
    return;
  }
  // An index size of 2 bytes selects 16-bit indices, and every other size is read as 32-bit.
  if (Indices.BytesPerIndex == 2) {
    ColorLoop(Ops, Out, static_cast<const uint16_t*>(Indices.Data), TriangleCount, Colors, Count);
  } else {
    ColorLoop(Ops, Out, static_cast<const uint32_t*>(Indices.Data), TriangleCount, Colors, Count);
  }
}

void MeshTrianglePositionAndVelocityBody(VmContext& Context) {
  TriangleCoordOperands Ops;
  DecodeTriangleCoord(Ops, Context);
  VmOutputOperand Out[6];
  DecodeOutputs(Out, Context);
  const int32_t Count = Context.InstanceCount;
  const HeldMeshLod Held(Ops.Data);
  const MeshLodResource* Lod = Held.Get();
  const MeshIndexData Indices = Lod ? Lod->GetIndexData() : MeshIndexData();
  const int32_t TriangleCount = Indices.Count / 3;
  // PositionLoop reads Ops.Data without testing it and wraps triangle numbers by the count, so a
  // missing level or an empty index list has to leave here.
  if (!Lod || TriangleCount == 0) {
    const Vector3 P = Matrix44TransformPosition(Ops.Data ? Ops.Data->LocalToWorld : DefaultMatrix, MeshDefaultPoint);
    const float Values[6] = {P.x, P.y, P.z, 0.0f, 0.0f, 0.0f};
    FillOutputs(Out, Values, Count);
    return;
  }
  // An empty position buffer needs no separate exit. No corner index is below a vertex count of 0,
  // so the loop writes its fallback point with zero velocity for each instance.
  const MeshVertexBufferView Positions = Lod->GetPositionBuffer();
  if (Indices.BytesPerIndex == 2) {
    PositionLoopFor(Ops, Out, static_cast<const uint16_t*>(Indices.Data), TriangleCount, Positions, Count);
  } else {
    PositionLoopFor(Ops, Out, static_cast<const uint32_t*>(Indices.Data), TriangleCount, Positions, Count);
  }
}

void MeshRandomTriangleInRangeBody(VmContext& Context) {
  // The handle comes first in the stream, so it must be read before the two range inputs are
  // decoded.
  const auto* Data = static_cast<const MeshLodInstanceData*>(VmContext::ReadUserData(Context));
  VmInputOperand In[2];
  DecodeInputs(In, Context);
  VmOutputOperand Out[4];
  DecodeOutputs(Out, Context);
  const int32_t Count = Context.InstanceCount;
  const HeldMeshLod Held(Data);
  // Data is dereferenced only after a level was obtained, which protects against a null handle.
  const TriangleBucketTable* Table = Held.Get() ? Data->Buckets.Get() : nullptr;
  const int32_t Total = Table ? Table->TriangleStarts.GetCount() : 0;
  const int32_t BucketCount = Table ? Table->BucketStarts.GetCount() : 0;
  if (!Table || Total == 0 || BucketCount == 0) {
    // No triangle to reach: the widening below could never end.
    for (int32_t i = 0; i < Count; ++i) {
      ReadFloatLane(In[0]);
      ReadFloatLane(In[1]);
      // Triangle -1 is the value the other mesh bodies treat as no triangle, so feeding it to them
      // yields their no-mesh answers.
      WriteLane(Out[0], int32_t(-1));
      WriteLane(Out[1], 0.0f);
      WriteLane(Out[2], 0.0f);
      WriteLane(Out[3], 0.0f);
    }
    return;
  }
  const int32_t* Starts = Table->BucketStarts.GetData();
  const int32_t* Triangles = Table->TriangleStarts.GetData();
  const uint32_t Last = uint32_t(BucketCount - 1);
  for (int32_t i = 0; i < Count; ++i) {
    int32_t Start = TruncateSaturated(ReadFloatLane(In[0]) * RangeBucketScale);
    int32_t Span = TruncateSaturated(ReadFloatLane(In[1]) * RangeBucketScale + RangeSpanBias);
    // The sum is formed in unsigned arithmetic because a large Start plus a large Span could
    // overflow a signed integer, which is undefined.
    int32_t End = int32_t(uint32_t(Start) + uint32_t(Span));
    uint32_t S = 0, E = 0;
    int32_t N = 0;
    for (;;) {
      // The unsigned cast makes a negative Start very large, so it clamps to the last bucket along
      // with starts beyond the table.
      S = std::min(uint32_t(Start), Last);
      // An End that falls before S is raised to S, so the window covers at least one bucket.
      E = uint32_t(End) < S ? S : std::min(uint32_t(End), Last);
      // N counts the triangles in buckets S to E inclusive, using the start of the bucket after E,
      // or Total when E is the last. With Starts {0, 4, 4, 9}, S = E = 1 gives 4 - 4 = 0; widening
      // gives S = 0, E = 1 and 4 - 0 = 4 triangles.
      N = (E < Last ? Starts[E + 1] : Total) - Starts[S];
      if (N != 0) break;
      // Widen to the left one bucket at a time; the table holds a triangle,
      // so the window reaches it by the time it covers every bucket.
      Start = S > 0 ? int32_t(S) - 1 : 0;
      // Span grows as Start steps back, which keeps the right edge in place; once Start stays at
      // 0, the growth moves the right edge instead. The test stops Span from overflowing.
      Span = Span < INT32_MAX ? Span + 1 : Span;
      End = int32_t(uint32_t(Start) + uint32_t(Span));
    }
    const float U1 = Context.NextRandom();
    // The cap keeps the pick inside the window if the product reaches N. With N = 5, a draw of
    // 0.75 gives 3.75 and picks entry 3.
    const int32_t Pick = std::min(int32_t(U1 * float(N)), N - 1);
    // The table keeps each triangle's first index position: a triangle
    // number is a third of it, as the other mesh functions read Triangle.
    const int32_t Triangle = Triangles[Starts[S] + Pick] / 3;
    const float U2 = Context.NextRandom();
    const float U3 = Context.NextRandom();
    // The square root spreads points evenly over the triangle's area; using U2 directly would
    // crowd them towards the first corner. The three weights add up to 1: U2 = 0.25 and U3 = 0.5
    // give R = 0.5 and weights 0.5, 0.25 and 0.25.
    const float R = std::sqrt(U2);
    WriteLane(Out[0], Triangle);
    WriteLane(Out[1], 1.0f - R);
    WriteLane(Out[2], (1.0f - U3) * R);
    WriteLane(Out[3], U3 * R);
  }
}

void MeshVelocityBody(VmContext& Context) {
  const auto* Data = static_cast<const MeshLodInstanceData*>(VmContext::ReadUserData(Context));
  VmOutputOperand Out[3];
  DecodeOutputs(Out, Context);
  float Values[3] = {0.0f, 0.0f, 0.0f};
  // A step of zero, a negative step or a NaN leaves the velocity at zero, so the division below
  // has a positive divisor.
  if (Data && Data->DeltaTime > 0.0f) {
    const float Inverse = 1.0f / Data->DeltaTime;
    for (int32_t a = 0; a < 3; ++a) {
      // Row 3 holds the translation, so this is the movement of the mesh origin. Rotation and
      // scaling add nothing here, unlike in the per-point velocity of
      // MeshTrianglePositionAndVelocityBody.
      Values[a] = (Data->LocalToWorld.M[3][a] - Data->PreviousLocalToWorld.M[3][a]) * Inverse;
    }
  }
  FillOutputs(Out, Values, Context.InstanceCount);
}

template <int32_t N>
void SampleCurveTableBody(CurveSetProvider<N>& Provider, VmContext& Context) {
  VmInputOperand X;
  VmContext::DecodeInputOperand(X, Context);
  VmOutputOperand Out[N];
  DecodeOutputs(Out, Context);
  const int32_t Count = Context.InstanceCount;
  // An entry is one float for each of the N curves, and a partial entry at the end is ignored: 11
  // floats with N = 4 make 2 entries.
  const int32_t Entries = Provider.LookupTable.GetCount() / N;
  if (Entries == 0) {
    // An empty table holds nothing to read: every curve answers 0.
    const float Zero[N] = {};
    for (int32_t i = 0; i < Count; ++i) ReadFloatLane(X);
    FillOutputs(Out, Zero, Count);
    return;
  }
  const float* Table = Provider.LookupTable.GetData();
  // The last index also scales the lookup position, so a short table is stretched over the whole
  // input range. With a provider answer of 127 but 64 entries, the range maps onto indices 0 to
  // 63.
  const float LastIndex = std::min(Provider.GetLutLastIndex(), float(Entries - 1));
  const float Start = Provider.LookupStart;
  const float InverseRange = Provider.LookupInvRange;
  SampleLutLanes<N>(X, Out, Count, Table, Start, InverseRange, LastIndex);
}

template <int32_t N>
void EvaluateCurvesBody(CurveSetProvider<N>& Provider, VmContext& Context) {
  VmInputOperand X;
  VmContext::DecodeInputOperand(X, Context);
  VmOutputOperand Out[N];
  DecodeOutputs(Out, Context);
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    // Reading moves the operand on, so the input is read once per instance and shared by all N
    // curves.
    const float Input = ReadFloatLane(X);
    for (int32_t k = 0; k < N; ++k) WriteLane(Out[k], Provider.Curves[k].Evaluate(Input, 0.0f));
  }
}

// The template definitions live in this source file, so the sizes used by the binders in other
// files must be instantiated here for the program to link. A new curve count needs its own pair of
// lines.
template void SampleCurveTableBody<2>(CurveSetProvider<2>&, VmContext&);
template void SampleCurveTableBody<3>(CurveSetProvider<3>&, VmContext&);
template void SampleCurveTableBody<4>(CurveSetProvider<4>&, VmContext&);
template void EvaluateCurvesBody<2>(CurveSetProvider<2>&, VmContext&);
template void EvaluateCurvesBody<3>(CurveSetProvider<3>&, VmContext&);
template void EvaluateCurvesBody<4>(CurveSetProvider<4>&, VmContext&);

void EvaluateFloatCurveBody(FloatCurveProvider& Provider, VmContext& Context) {
  VmInputOperand Time;
  VmContext::DecodeInputOperand(Time, Context);
  VmOutputOperand Out;
  VmContext::DecodeOutputOperand(Out, Context);
  // The read inside the call advances Time once per pass, in step with the write to Out. This
  // single-curve body evaluates the curve directly and consults no lookup table.
  for (int32_t i = 0; i < Context.InstanceCount; ++i) WriteLane(Out, Provider.FloatCurve.Evaluate(ReadFloatLane(Time), 0.0f));
}
