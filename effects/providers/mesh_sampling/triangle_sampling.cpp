/*
 * Computes position, velocity, normal and surface directions at weighted points on mesh triangles,
 * one result per VM instance. A member decodes its operands, resolves a sampling frame and binds a
 * vertex fetch; if the frame or the fetch is unusable, the whole batch goes to the default writer,
 * which steps the same inputs. Otherwise the loop fetches three corners for the current and, where
 * needed, the previous frame, and writes the output groups whose flags are set. The decoded
 * operands carry the read and write positions, so both paths must decode once and step each input
 * once per instance.
 */
#include "effects/providers/mesh_sampling/triangle_sampling.h"

#include "effects/providers/mesh_sampling/vertex_fetch.h"

namespace {

// Each value indexes GroupFlags and, through Group, a run of three outputs, so the numbering must
// follow the order in which the output block lays out its groups.
enum : int { PositionGroup = 0, VelocityGroup = 1, NormalGroup = 2, BinormalGroup = 3, TangentGroup = 4 };

struct TriangleOperands {
  const MeshInstanceData* Instance = nullptr;
  VmInputOperand Triangle, Weights[3], Factor;
  VmOutputBlock15 Out;
};

// The calls follow the operand order in the stream. Factor is decoded for the interpolated form
// alone; decoding it for the other form would take the first output's operand and shift all that
// follow.
template <MeshForm Form>
void DecodeTriangleOperands(TriangleOperands& Ops, VmContext& Context) {
  Ops.Instance = static_cast<const MeshInstanceData*>(VmContext::ReadUserData(Context));
  VmContext::DecodeInputOperand(Ops.Triangle, Context);
  for (VmInputOperand& Weight : Ops.Weights) VmContext::DecodeInputOperand(Weight, Context);
  if constexpr (Form == MeshForm::Interpolated) VmContext::DecodeInputOperand(Ops.Factor, Context);
  VmContext::DecodeOutputBlock15(Ops.Out, Context);
}

// Three outputs per group: BinormalGroup (3) starts at output 9 and covers 9, 10 and 11.
VmOutputOperand* Group(VmOutputBlock15& Out, int Index) { return Out.Outputs + 3 * Index; }

// Without an instance both matrices fall back to DefaultMatrix and Scale is zero, so nothing is
// dereferenced. In local space the points and Scale stay zero, which makes position and velocity
// zero as well.
template <MeshSpace Space, MeshForm Form>
void WriteTriangleDefaults(TriangleOperands& Ops, int32_t InstanceCount) {
  const uint8_t* Flags = Ops.Out.GroupFlags;
  Vector3 Current{0.0f, 0.0f, 0.0f}, Previous{0.0f, 0.0f, 0.0f};
  float Scale = 0.0f;
  if constexpr (Space == MeshSpace::World) {
    const Matrix44& CurrentMatrix = Ops.Instance ? Ops.Instance->CurrentMatrix : DefaultMatrix;
    const Matrix44& PreviousMatrix = Ops.Instance ? Ops.Instance->PreviousMatrix : DefaultMatrix;
    Current = RowTimesMatrix(HomogeneousRow, CurrentMatrix);
    Previous = RowTimesMatrix(HomogeneousRow, PreviousMatrix);
    Scale = Ops.Instance ? VelocityScale(Ops.Instance->DeltaTime) : 0.0f;
  }
  const Vector3 Normal{0.0f, 0.0f, 1.0f}, Binormal{0.0f, 1.0f, 0.0f}, Tangent{1.0f, 0.0f, 0.0f};
  for (int32_t i = 0; i < InstanceCount; ++i) {
    // The values are discarded; the reads step the inputs as the sampling loop does.
    ReadIntLane(Ops.Triangle);
    for (VmInputOperand& Weight : Ops.Weights) ReadFloatLane(Weight);
    Vector3 Position = Current;
    if constexpr (Form == MeshForm::Interpolated) {
      // Read in local space too, where the value has no use, so that the operand still advances.
      const float Factor = ReadFloatLane(Ops.Factor);
      if constexpr (Space == MeshSpace::World) Position = Lerp(Previous, Current, Factor);
    }
    if (Flags[PositionGroup]) WriteVectorLanes(Group(Ops.Out, PositionGroup), Position);
    if (Flags[VelocityGroup]) WriteVectorLanes(Group(Ops.Out, VelocityGroup), (Position - Previous) * Scale);
    if (Flags[NormalGroup]) WriteVectorLanes(Group(Ops.Out, NormalGroup), Normal);
    if (Flags[BinormalGroup]) WriteVectorLanes(Group(Ops.Out, BinormalGroup), Binormal);
    if (Flags[TangentGroup]) WriteVectorLanes(Group(Ops.Out, TangentGroup), Tangent);
  }
}

// Selector . (Inverse . Edges): the surface direction that Selector picks,
// Edges holding the rows (b - a, 0), (c - a, 0), (a, 0), HomogeneousRow.
Vector3 SurfaceDirection(const Matrix44& InverseUv, const Vector3& A, const Vector3& B, const Vector3& C,
                         const float (&Selector)[4]) {
  const Matrix44 Edges{{{B.x - A.x, B.y - A.y, B.z - A.z, 0.0f},
                        {C.x - A.x, C.y - A.y, C.z - A.z, 0.0f},
                        {A.x, A.y, A.z, 0.0f},
                        {HomogeneousRow[0], HomogeneousRow[1], HomogeneousRow[2], HomogeneousRow[3]}}};
  // Solves UvMatrix . Frame = Edges. The first two rows of Frame are then the change of position
  // per unit of u and per unit of v.
  const Matrix44 Frame = InverseUv * Edges;
  return RowTimesMatrix(Selector, Frame);
}

// World directions are normalized again because the matrix may scale them; local ones pass through
// unchanged and M is ignored.
template <MeshSpace Space>
Vector3 ToSpace(const Vector3& Direction, const Matrix44& M) {
  if constexpr (Space == MeshSpace::World) {
    return NormalizePlain(Matrix44TransformVector(M, Direction));
  } else {
    return Direction;
  }
}

// Unlike ToSpace, a point takes the position transform and is not normalized, since its length
// carries meaning.
template <MeshSpace Space>
Vector3 PointToSpace(const Vector3& Point, const Matrix44& M) {
  if constexpr (Space == MeshSpace::World) {
    return Matrix44TransformPosition(M, Point);
  } else {
    return Point;
  }
}

}  // namespace

// Takes the same operands as GetTriangleData but never resolves a frame, so it touches no mesh
// data, only the instance's matrices and time step.
template <MeshSpace Space, MeshForm Form>
void GetTriangleDataDefaults(const MeshProvider&, VmContext& Context) {
  TriangleOperands Ops;
  DecodeTriangleOperands<Form>(Ops, Context);
  WriteTriangleDefaults<Space, Form>(Ops, Context.InstanceCount);
}

template <MeshSpace Space, MeshForm Form, MeshVertexSource Source, MeshUvPrecision Uv>
void GetTriangleData(const MeshProvider&, VmContext& Context) {
  constexpr bool Interpolated = Form == MeshForm::Interpolated;
  TriangleOperands Ops;
  DecodeTriangleOperands<Form>(Ops, Context);

  MeshSamplingFrame Frame;
  ResolveMeshSamplingFrame(Ops.Instance, Frame);
  MeshVertexFetch<Source> Fetch;
  // Bind comes last so that it sees a frame already known to have level data. Below this return
  // the instance and the level are dereferenced without a test, so every unusable case has to
  // leave here.
  if (!Frame.HasLodData() || Frame.TriangleCount <= 0 || !Fetch.Bind(Frame)) {
    WriteTriangleDefaults<Space, Form>(Ops, Context.InstanceCount);
    return;
  }
  MeshUvFetch<Uv> Uvs;
  Uvs.Bind(*Frame.Lod);
  const MeshIndexSource& Indices = Frame.Lod->GetIndexSource();
  const int32_t LastTriangle = Frame.TriangleCount - 1;
  const float Scale = VelocityScale(Ops.Instance->DeltaTime);
  const Matrix44& CurrentMatrix = Ops.Instance->CurrentMatrix;
  const Matrix44& PreviousMatrix = Ops.Instance->PreviousMatrix;

  const uint8_t* Flags = Ops.Out.GroupFlags;
  const bool WantPoint = Flags[PositionGroup] || Flags[VelocityGroup];
  const bool WantVelocity = Flags[VelocityGroup];
  const bool WantNormal = Flags[NormalGroup];
  const bool WantSurface = Flags[BinormalGroup] || Flags[TangentGroup];
  const bool WantAny = WantPoint || WantNormal || WantSurface;
  // The interpolated form blends two frames for each group it writes; the current form needs the
  // previous one for velocity alone and otherwise saves the second fetch.
  const bool WantPrevious = Interpolated || WantVelocity;

  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    int32_t T = ReadIntLane(Ops.Triangle);
    float W0 = ReadFloatLane(Ops.Weights[0]);
    float W1 = ReadFloatLane(Ops.Weights[1]);
    float W2 = ReadFloatLane(Ops.Weights[2]);
    const float S = Interpolated ? ReadFloatLane(Ops.Factor) : UnitValue;
    // Placed after the reads so that the inputs advance even when no group is wanted.
    if (!WantAny) continue;
    // The weights are replaced together with the triangle. With 12 triangles, T = 12 becomes
    // triangle 0 with weights (UnitValue, 0, 0), instead of applying the caller's weights to a
    // triangle it did not ask for.
    if (T < 0 || T > LastTriangle) {
      T = 0;
      W0 = UnitValue;
      W1 = 0.0f;
      W2 = 0.0f;
    }
    // T is now within 0 to LastTriangle, so 3 * T + 2 stays inside the last whole triangle; T = 4
    // reads indices 12, 13 and 14.
    const int32_t Ia = Indices.GetIndex(3 * T);
    const int32_t Ib = Indices.GetIndex(3 * T + 1);
    const int32_t Ic = Indices.GetIndex(3 * T + 2);
    const Vector3 Pa = Fetch.Current(Ia), Pb = Fetch.Current(Ib), Pc = Fetch.Current(Ic);
    // Starting from the current corners covers sources without a previous frame: any motion they
    // show comes from the two instance matrices.
    Vector3 Qa = Pa, Qb = Pb, Qc = Pc;
    if constexpr (MeshVertexFetch<Source>::HasPreviousFrame) {
      if (WantPrevious) {
        Qa = Fetch.Previous(Ia);
        Qb = Fetch.Previous(Ib);
        Qc = Fetch.Previous(Ic);
      }
    }

    if (WantPoint) {
      const Vector3 P = PointToSpace<Space>((Pa * W0 + Pb * W1) + Pc * W2, CurrentMatrix);
      Vector3 Q = P;
      if (WantPrevious) Q = PointToSpace<Space>((Qa * W0 + Qb * W1) + Qc * W2, PreviousMatrix);
      const Vector3 Position = Interpolated ? Lerp(Q, P, S) : P;
      if (Flags[PositionGroup]) WriteVectorLanes(Group(Ops.Out, PositionGroup), Position);
      // Velocity runs from the previous point to the written one, not to the current one. With Q.x
      // = 6, P.x = 10 and S = 0.25, Position.x is 7 and the velocity is 1 * Scale.
      if (WantVelocity) WriteVectorLanes(Group(Ops.Out, VelocityGroup), (Position - Q) * Scale);
    }

    if (WantNormal) {
      // The operand order fixes the facing. For a = (0,0,0), b = (1,0,0), c = (0,1,0) the product
      // is (1,-1,0) x (0,-1,0) = (0,0,-1); swapping the two edges would flip every normal.
      Vector3 Normal = ToSpace<Space>(NormalizeSafe(Cross(Pb - Pc, Pa - Pc)), CurrentMatrix);
      if constexpr (Interpolated) {
        const Vector3 Previous = ToSpace<Space>(NormalizeSafe(Cross(Qb - Qc, Qa - Qc)), PreviousMatrix);
        // Normal is both the result and the current direction, so a copy is passed to keep the
        // input intact while the result is written.
        ResolveSampledDirection(Normal, Previous, Vector3(Normal), S, UnitValue);
      }
      WriteVectorLanes(Group(Ops.Out, NormalGroup), Normal);
    }

    if (WantSurface) {
      float Ua, Va, Ub, Vb, Uc, Vc;
      Uvs.Read(Ia, Ua, Va);
      Uvs.Read(Ib, Ub, Vb);
      Uvs.Read(Ic, Uc, Vc);
      // Rows match those of Edges in SurfaceDirection. With texture edges (2,0) and (0,4) and
      // position edges (6,0,0) and (0,0,8), the inverse scales by 1/2 and 1/4, giving (3,0,0) per
      // u and (0,0,2) per v before normalizing. Texture edges that are parallel or zero make this
      // matrix singular.
      const Matrix44 UvMatrix{{{Ub - Ua, Vb - Va, 0.0f, 0.0f},
                               {Uc - Ua, Vc - Va, 0.0f, 0.0f},
                               {Ua, Va, 1.0f, 0.0f},
                               {HomogeneousRow[0], HomogeneousRow[1], HomogeneousRow[2], HomogeneousRow[3]}}};
      Matrix44 InverseUv;
      Matrix44Inverse(UvMatrix, InverseUv);
      Vector3 Binormal = ToSpace<Space>(NormalizeGuarded(SurfaceDirection(InverseUv, Pa, Pb, Pc, AxisRowA)),
                                        CurrentMatrix);
      Vector3 Tangent = ToSpace<Space>(NormalizeGuarded(SurfaceDirection(InverseUv, Pa, Pb, Pc, AxisRowB)),
                                       CurrentMatrix);
      if constexpr (Interpolated) {
        // InverseUv is reused because texture coordinates do not change between frames; only the
        // corners and the matrix differ.
        const Vector3 PreviousBinormal =
            ToSpace<Space>(NormalizeGuarded(SurfaceDirection(InverseUv, Qa, Qb, Qc, AxisRowA)), PreviousMatrix);
        const Vector3 PreviousTangent =
            ToSpace<Space>(NormalizeGuarded(SurfaceDirection(InverseUv, Qa, Qb, Qc, AxisRowB)), PreviousMatrix);
        ResolveSampledDirection(Binormal, PreviousBinormal, Vector3(Binormal), S, UnitValue);
        ResolveSampledDirection(Tangent, PreviousTangent, Vector3(Tangent), S, UnitValue);
      }
      if (Flags[BinormalGroup]) WriteVectorLanes(Group(Ops.Out, BinormalGroup), Binormal);
      if (Flags[TangentGroup]) WriteVectorLanes(Group(Ops.Out, TangentGroup), Tangent);
    }
  }
}

// The template bodies live in this source file, so callers link only against the combinations
// instantiated here. One use yields a default writer and six readers, three vertex sources times
// two precisions; a new source or precision needs its lines added.
#define MESH_TRIANGLE_MEMBERS(SPACE, FORM)                                                                  \
  template void GetTriangleDataDefaults<MeshSpace::SPACE, MeshForm::FORM>(const MeshProvider&, VmContext&); \
  template void GetTriangleData<MeshSpace::SPACE, MeshForm::FORM, MeshVertexSource::Reference,              \
                                MeshUvPrecision::Full>(const MeshProvider&, VmContext&);                    \
  template void GetTriangleData<MeshSpace::SPACE, MeshForm::FORM, MeshVertexSource::Skinned,                \
                                MeshUvPrecision::Full>(const MeshProvider&, VmContext&);                    \
  template void GetTriangleData<MeshSpace::SPACE, MeshForm::FORM, MeshVertexSource::Cached,                 \
                                MeshUvPrecision::Full>(const MeshProvider&, VmContext&);                    \
  template void GetTriangleData<MeshSpace::SPACE, MeshForm::FORM, MeshVertexSource::Reference,              \
                                MeshUvPrecision::Half>(const MeshProvider&, VmContext&);                    \
  template void GetTriangleData<MeshSpace::SPACE, MeshForm::FORM, MeshVertexSource::Skinned,                \
                                MeshUvPrecision::Half>(const MeshProvider&, VmContext&);                    \
  template void GetTriangleData<MeshSpace::SPACE, MeshForm::FORM, MeshVertexSource::Cached,                 \
                                MeshUvPrecision::Half>(const MeshProvider&, VmContext&);

MESH_TRIANGLE_MEMBERS(World, Interpolated)
MESH_TRIANGLE_MEMBERS(World, Current)
MESH_TRIANGLE_MEMBERS(Local, Interpolated)
MESH_TRIANGLE_MEMBERS(Local, Current)
