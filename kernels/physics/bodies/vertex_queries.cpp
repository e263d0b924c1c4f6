// Vertex-query bodies, built once per processor level: kLanes vertices per
// step, the last group masked (lanes past the count read nothing and count
// for nothing).
#include "kernels/physics/bodies/vertex_queries_bodies.h"
#include "kernels/physics/simd_lanes.h"

namespace SIMD_LEVEL_NAMESPACE {
namespace {

// Below this a squared length has no usable reciprocal-square-root estimate
// (zero and subnormal inputs give infinity); its length is taken as 0.
constexpr float SmallestNormalFloat = 1.17549435e-38f;

// One vertex per lane, split by component: lane i of X, Y and Z together is the i-th vertex of the
// group.
struct Vec3s {
  Floats X, Y, Z;
};

// The rigid transform, broadcast to every lane.
struct Placement {
  // Ax, Ay, Az and W are the rotation quaternion and Tx, Ty, Tz the translation. The transform's
  // scale is not carried, so it has no effect on these queries.
  Floats Ax, Ay, Az, W, Tx, Ty, Tz;
};

Placement MakePlacement(const Transform* T) {
  // Each query does this once, ahead of its loop, so the groups share the same seven broadcast
  // values.
  return {Broadcast(T->Rotation.x),    Broadcast(T->Rotation.y),    Broadcast(T->Rotation.z),
          Broadcast(T->Rotation.w),    Broadcast(T->Translation.x), Broadcast(T->Translation.y),
          Broadcast(T->Translation.z)};
}

// u = 2 (a x v), p = ((v + w u) + a x u) + t.
Vec3s Place(const Placement& Q, const Vec3s& V) {
  // The cross product a x v. The quaternion is not normalised here, so it must arrive with unit
  // length or the result is no longer a pure rotation.
  const Floats Cx = MulSub(Q.Ay, V.Z, Q.Az * V.Y);
  const Floats Cy = MulSub(Q.Az, V.X, Q.Ax * V.Z);
  const Floats Cz = MulSub(Q.Ax, V.Y, Q.Ay * V.X);
  // Doubling here supplies the factor 2 of the formula for both later uses of u. For a quarter
  // turn about z (Az = W = 0.7071) and v = (1, 0, 0), C is (0, 0.7071, 0) and U is (0, 1.4142, 0).
  const Floats Ux = Cx + Cx;
  const Floats Uy = Cy + Cy;
  const Floats Uz = Cz + Cz;
  // The second cross product, a x u. In the quarter-turn example it is (-1, 0, 0), which cancels
  // v's x, while W * Uy gives y = 1, so the vertex lands on (0, 1, 0) before translation.
  const Floats Dx = MulSub(Q.Ay, Uz, Q.Az * Uy);
  const Floats Dy = MulSub(Q.Az, Ux, Q.Ax * Uz);
  const Floats Dz = MulSub(Q.Ax, Uy, Q.Ay * Ux);
  return {(MulAdd(Q.W, Ux, V.X) + Dx) + Q.Tx, (MulAdd(Q.W, Uy, V.Y) + Dy) + Q.Ty,
          (MulAdd(Q.W, Uz, V.Z) + Dz) + Q.Tz};
}

// (x*x + y*y) + z*z.
Floats SquaredLength(Floats X, Floats Y, Floats Z) { return MulAdd(Z, Z, MulAdd(Y, Y, X * X)); }

// r = rsqrt(d2), r = r (3 - (d2 r) r) / 2; z = rcp(r), z = z (2 - r z).
Floats Length(Floats SquaredLengths) {
  // A fast estimate of 1 / sqrt(d2), sharpened by one Newton step: for d2 = 4 an estimate of 0.49
  // becomes 0.49 * (3 - 0.9604) / 2 = 0.4997. The length is therefore close to, but not bit for
  // bit, what a square root would give.
  Floats R = RsqrtEstimate(SquaredLengths);
  R = (R * NegMulAdd(SquaredLengths * R, R, Broadcast(3.0f))) * Broadcast(0.5f);
  // The length is the reciprocal of R, again an estimate with one Newton step: for R = 0.5 an
  // estimate of 1.98 becomes 1.98 * (2 - 0.99) = 1.9998.
  Floats Z = RcpEstimate(R);
  Z = Z * NegMulAdd(R, Z, Broadcast(2.0f));
  // The choice comes last because a zero input has already turned into 0 * infinity, a NaN, in the
  // steps above; selecting zero discards it for those lanes.
  return Select(Less(SquaredLengths, Broadcast(SmallestNormalFloat)), ZeroFloats(), Z);
}

// -- Vertex sources ---------------------------------------------------------

struct AllVertices {
  // Packed coordinates, three floats per vertex, so vertex n starts at Base + 3 * n.
  const float* Base;

  // The vertices First .. First + Valid - 1 (Valid <= kLanes); other lanes 0.
  Vec3s Load(int64_t First, int32_t Valid) const {
    Vec3s V;
    // First is 64-bit, so the multiplication by 3 cannot overflow even for counts near the 32-bit
    // limit.
    const float* Source = Base + 3 * First;
    if (Valid == kLanes) {
      LoadPackedVector3s(Source, V.X, V.Y, V.Z);
    } else {
      // A full-width load here would run past the last vertex, so the remaining ones go through a
      // local copy.
      const PackedGroup Group = CopyPartialGroup(Source, Valid);
      LoadPackedVector3s(Group.Value, V.X, V.Y, V.Z);
    }
    return V;
  }
  // Entry and vertex number coincide in this source. The narrowing loses nothing, since entries
  // stay below a 32-bit count.
  int32_t NumberOf(int64_t Entry) const { return static_cast<int32_t>(Entry); }
};

struct IndexedVertices {
  const float* Base;
  // One vertex number per entry; the query's count is the length of this list, not the number of
  // vertices.
  const int32_t* Indices;

  // The vertices named by entries First .. First + Valid - 1; the lanes past
  // them repeat the group's first entry, so only named vertices are read.
  Vec3s Load(int64_t First, int32_t Valid) const {
    const int32_t* Entries = Indices + First;
    IntLanes Numbers;
    if (Valid == kLanes) {
      Numbers = ToLanes(LoadInts(Entries));
    } else {
      // With entries 7, 4, 9 left for eight lanes, the lanes hold 7, 4, 9, 7, 7, 7, 7, 7. Entry 0
      // exists because the loops ask for groups with at least one vertex, and both query forms
      // mask out the repeats afterwards.
      for (int32_t Lane = 0; Lane < kLanes; ++Lane) Numbers.Lane[Lane] = Entries[Lane < Valid ? Lane : 0];
    }
    Vec3s V;
    LoadVector3sByNumber(Base, Numbers, V.X, V.Y, V.Z);
    return V;
  }
  // Translates a position in the list to the vertex number, so a hit is reported in terms of the
  // vertex array.
  int32_t NumberOf(int64_t Entry) const { return Indices[Entry]; }
};

// -- Shapes: signed distance of world positions ------------------------------

struct BoxShape {
  Floats MinX, MinY, MinZ, MaxX, MaxY, MaxZ;

  BoxShape(const Vector3* Min, const Vector3* Max)
      : MinX(Broadcast(Min->x)), MinY(Broadcast(Min->y)), MinZ(Broadcast(Min->z)),
        MaxX(Broadcast(Max->x)), MaxY(Broadcast(Max->y)), MaxZ(Broadcast(Max->z)) {}

  // The excess beyond the box on one axis: above the maximum first.
  static Floats Excess(Floats Above, Floats Below) {
    // For the interval [0, 2], position 3 gives Above = 1, position -1 gives Below = 1, and
    // position 1 makes both negative, so the excess is 0.
    const Floats Zero = ZeroFloats();
    return Select(Greater(Above, Zero), Above, Select(Greater(Below, Zero), Below, Zero));
  }

  // Negative inside the box, zero on its surface, positive outside. Lanes may fall on different
  // sides, so both cases are computed for the whole group and chosen per lane at the end.
  Floats Distance(const Vec3s& P) const {
    const Floats AboveX = P.X - MaxX, BelowX = MinX - P.X;
    const Floats AboveY = P.Y - MaxY, BelowY = MinY - P.Y;
    const Floats AboveZ = P.Z - MaxZ, BelowZ = MinZ - P.Z;
    // The comparisons include equality, so a vertex on a face counts as inside and gets 0 from the
    // face distances.
    const Mask Inside = LessEqual(MinX, P.X) & LessEqual(P.X, MaxX) & LessEqual(MinY, P.Y) &
                        LessEqual(P.Y, MaxY) & LessEqual(MinZ, P.Z) & LessEqual(P.Z, MaxZ);
    // Inside, all six differences are at most zero and the largest belongs to the closest face: in
    // the box [0, 2] on each axis, (1.5, 1, 1) gives -0.5.
    const Floats Nearest = Max(Max(Max(AboveX, BelowX), Max(AboveY, BelowY)), Max(AboveZ, BelowZ));
    // Outside, the excesses form the vector from the nearest box point: for the same box, (5, 6,
    // 1) has excesses 3, 4, 0 and so a distance of about 5.
    const Floats Outside =
        Length(SquaredLength(Excess(AboveX, BelowX), Excess(AboveY, BelowY), Excess(AboveZ, BelowZ)));
    return Select(Inside, Nearest, Outside);
  }
};

// One axis of the grid.
struct GridAxis {
  // Sample i is centred at Start + i * Cell + HalfCell. Lo is the first centre; Hi is the last one
  // provided that GridMax equals GridMin + Samples * CellSize.
  Floats Start, Cell, HalfCell, Lo, Hi, LastSample, LastCell;

  // Samples must be at least 2, because interpolation reads a sample and its successor and
  // LastCell is the highest index that has one.
  GridAxis(float GridMin, float GridMax, float CellSize, int32_t Samples)
      : Start(Broadcast(GridMin)), Cell(Broadcast(CellSize)), HalfCell(Broadcast(0.5f * CellSize)),
        Lo(Broadcast(GridMin + 0.5f * CellSize)), Hi(Broadcast(GridMax - 0.5f * CellSize)),
        LastSample(Broadcast(static_cast<float>(Samples - 1))), LastCell(Broadcast(static_cast<float>(Samples - 2))) {}

  // Clamps P to the box of sample centres and finds the cell (the last
  // sample whose centre lies strictly below the clamped coordinate) and the
  // fraction within it. The cell is finally clamped to [0, N - 2], which
  // changes nothing for finite positions and keeps NaN inside the grid.
  void Locate(Floats P, Floats& Clamped, Floats& CellIndex, Floats& Fraction) const {
    // Take GridMin 0, GridMax 4, cell size 1 and 4 samples: the centres run from 0.5 to 3.5, and
    // anything beyond is pulled back to those ends.
    Clamped = Select(Greater(P, Hi), Hi, Select(Less(P, Lo), Lo, P));
    // Truncation acts as a floor here, since a clamped coordinate is half a cell above Start or
    // more.
    Floats I = TruncateFloats((Clamped - Start) / Cell);
    const Mask Back = !Less(MulAdd(I, Cell, Start) + HalfCell, Clamped);
    I = Select(Back, I - Broadcast(1.0f), I);
    Floats F = (Clamped - (MulAdd(I, Cell, Start) + HalfCell)) / Cell;
    // A coordinate on the first centre steps back to -1, which has no sample. Cell 0 with fraction
    // 0 denotes the same place.
    const Mask First = Equal(I, Broadcast(-1.0f));
    I = Select(First, ZeroFloats(), I);
    F = Select(First, ZeroFloats(), F);
    const Mask Last = Equal(I, LastSample);
    I = Select(Last, LastCell, I);
    F = Select(Last, Broadcast(1.0f), F);
    CellIndex = Min(Max(I, ZeroFloats()), LastCell);
    Fraction = F;
  }
};

// (a1 - a0) t + a0.
Floats Lerp(Floats A0, Floats A1, Floats T) { return MulAdd(A1 - A0, T, A0); }

struct GridShape {
  GridAxis X, Y, Z;
  // Extents of the sample array, used as strides. They must stay declared ahead of StrideX, which
  // is computed from them, as members are initialised in declaration order.
  int32_t SY, SZ;
  int32_t StrideX;  // SY * SZ: from sample i to sample i + 1
  const float* Samples;

  // Counts limits the cells that Locate can return, while the strides come from the array's own
  // extents, so Counts must not exceed what the array holds on each axis.
  GridShape(const Vector3* GridMin, const Vector3* GridMax, const Vector3* CellSize, const int32_t* Counts,
            const GridSampleArray* Array)
      : X(GridMin->x, GridMax->x, CellSize->x, Counts[0]),
        Y(GridMin->y, GridMax->y, CellSize->y, Counts[1]),
        Z(GridMin->z, GridMax->z, CellSize->z, Counts[2]),
        SY(Array->ExtentY),
        SZ(Array->ExtentZ),
        StrideX(static_cast<int32_t>(static_cast<uint32_t>(SY) * static_cast<uint32_t>(SZ))),
        Samples(Array->Samples) {}

  // Interpolates the grid at the position clamped to the sample centres, then adds how far the
  // real position lies from the clamped one.
  Floats Distance(const Vec3s& P) const {
    Floats Cx, Cy, Cz, Ix, Iy, Iz, Fx, Fy, Fz;
    X.Locate(P.X, Cx, Ix, Fx);
    Y.Locate(P.Y, Cy, Iy, Fy);
    Z.Locate(P.Z, Cz, Iz, Fz);

    // Element offset of sample (i, j, k): (i SY + j) SZ + k, 32-bit. The
    // samples at k and k + 1 are neighbours, so each lane loads them as pairs.
    IntLanes Offset;
#if SIMD_LEVEL >= 3
    // Same formula as ElementOffset, done on all lanes at once. With SY = 4 and SZ = 5, sample (1,
    // 2, 3) is at (1 * 4 + 2) * 5 + 3 = 33.
    Offset = ToLanes((TruncateToInts(Ix) * BroadcastInt(SY) + TruncateToInts(Iy)) * BroadcastInt(SZ) +
                     TruncateToInts(Iz));
#else
    // At the lower levels the indices leave the vector registers and each lane's offset is worked
    // out by scalar arithmetic.
    const IntLanes I = ToLanes(TruncateToInts(Ix));
    const IntLanes J = ToLanes(TruncateToInts(Iy));
    const IntLanes K = ToLanes(TruncateToInts(Iz));
    for (int32_t Lane = 0; Lane < kLanes; ++Lane) Offset.Lane[Lane] = ElementOffset(I.Lane[Lane], J.Lane[Lane], K.Lane[Lane]);
#endif
    // The digits are the steps in x, y and z from the cell's lowest corner. Each LoadPairs call
    // fills the z and z + 1 corners; shifting the base by StrideX or SZ moves one sample in x or
    // y, as from offset 33 to 53 or 38 in the example.
    Floats S000, S100, S010, S110, S001, S101, S011, S111;
    LoadPairs(Samples, Offset, S000, S001);
    LoadPairs(Samples + StrideX, Offset, S100, S101);
    LoadPairs(Samples + SZ, Offset, S010, S011);
    LoadPairs(Samples + StrideX + SZ, Offset, S110, S111);
    // Eight corners shrink to four along x, then to two along y and one along z. Another order
    // would round differently.
    const Floats X00 = Lerp(S000, S100, Fx);
    const Floats X10 = Lerp(S010, S110, Fx);
    const Floats X01 = Lerp(S001, S101, Fx);
    const Floats X11 = Lerp(S011, S111, Fx);
    const Floats G = Lerp(Lerp(X00, X10, Fy), Lerp(X01, X11, Fy), Fz);
    // Zero exactly when clamping changed nothing, in which case the interpolated value stands
    // alone. A vertex 2 beyond the last centre in x with an interpolated 0.5 gets about 2.5.
    const Floats D2 = SquaredLength(P.X - Cx, P.Y - Cy, P.Z - Cz);
    return Select(Equal(D2, ZeroFloats()), G, G + Length(D2));
  }

  // (i SY + j) SZ + k in wrapping 32-bit arithmetic, as the layout defines it.
  int32_t ElementOffset(int32_t I, int32_t J, int32_t K) const {
    // Unsigned, because overflow of signed integers is undefined in C++ while unsigned arithmetic
    // wraps.
    const uint32_t Row = static_cast<uint32_t>(I) * static_cast<uint32_t>(SY) + static_cast<uint32_t>(J);
    return static_cast<int32_t>(Row * static_cast<uint32_t>(SZ) + static_cast<uint32_t>(K));
  }
};

struct PlaneShape {
  // N is the plane's normal and O a point on the plane.
  Floats Nx, Ny, Nz, Ox, Oy, Oz;

  PlaneShape(const Vector3* Normal, const Vector3* Point)
      : Nx(Broadcast(Normal->x)), Ny(Broadcast(Normal->y)), Nz(Broadcast(Normal->z)),
        Ox(Broadcast(Point->x)), Oy(Broadcast(Point->y)), Oz(Broadcast(Point->z)) {}

  // (nx (px - ox) + ny (py - oy)) + nz (pz - oz).
  Floats Distance(const Vec3s& P) const {
    // Negative on the side the normal points away from: normal (0, 0, 1) through (0, 0, 2) gives
    // -0.5 for a vertex at z = 1.5. The normal is used as given, so the value is a true distance
    // for a unit normal alone.
    return MulAdd(Nz, P.Z - Oz, MulAdd(Ny, P.Y - Oy, Nx * (P.X - Ox)));
  }
};

struct SphereShape {
  Floats Radius, Cx, Cy, Cz;

  SphereShape(const float* R, const Vector3* Centre)
      : Radius(Broadcast(*R)), Cx(Broadcast(Centre->x)), Cy(Broadcast(Centre->y)), Cz(Broadcast(Centre->z)) {}

  // The sign is the reverse of the box's: positive inside, negative outside. With radius 2, a
  // vertex 3 from the centre gives -1, so the queries' less-than tests pick vertices that have
  // left the sphere.
  Floats Distance(const Vec3s& P) const { return Radius - Length(SquaredLength(P.X - Cx, P.Y - Cy, P.Z - Cz)); }
};

// -- The two query forms -----------------------------------------------------

// MakeShape reads the shape's parameters; it runs only when there are
// vertices to visit, so a call with no vertices reads nothing.
template <typename Source, typename ShapeFactory>
bool FindFirst(const Source& Vertices, const Transform* BodyTransform, ShapeFactory MakeShape, int32_t* HitIndex,
               float* SignedDistance, int32_t Count) {
  if (Count <= 0) return false;
  const auto S = MakeShape();
  const Placement Q = MakePlacement(BodyTransform);
  // SignedDistance is both input and output: it brings in the limit that a hit must lie strictly
  // below, and is overwritten on a hit.
  const Floats Threshold = Broadcast(*SignedDistance);
  for (int64_t First = 0; First < Count; First += kLanes) {
    const int32_t Valid = Count - First < kLanes ? static_cast<int32_t>(Count - First) : kLanes;
    const Floats Distance = S.Distance(Place(Q, Vertices.Load(First, Valid)));
    // Lanes past the count still hold a placed dummy or repeated vertex that could pass the test,
    // so their bits are cleared: Valid = 3 keeps the mask 0b111.
    const int32_t Hits = MaskBits(Less(Distance, Threshold)) & ((1 << Valid) - 1);
    if (Hits != 0) {
      // The lowest set bit is the earliest entry, and groups run in ascending order, so this is
      // the first hit in entry order, not the deepest. Hits = 0b0110 in the group starting at 8
      // gives entry 9.
      const int32_t Lane = __builtin_ctz(static_cast<uint32_t>(Hits));
      *HitIndex = Vertices.NumberOf(First + Lane);
      *SignedDistance = ToLanes(Distance).Lane[Lane];
      return true;
    }
  }
  // On a miss both outputs keep the values they came in with.
  return false;
}

// Adds to the caller's sums, so they must be initialised beforehand. Dividing the position sum by
// the depth sum gives a depth-weighted mean: depths -1 at x = 2 and -3 at x = 6 sum to -4 and -20,
// hence x = 5.
template <typename Source, typename ShapeFactory>
void Accumulate(const Source& Vertices, const Transform* BodyTransform, ShapeFactory MakeShape, float Offset,
                float* DepthSum, Vector3* WeightedPositionSum, int32_t Count) {
  if (Count <= 0) return;
  const auto S = MakeShape();
  const Placement Q = MakePlacement(BodyTransform);
  const Floats OffsetLanes = Broadcast(Offset);
  const Floats Limit = Broadcast(VertexContactThreshold);
  // Each lane sums its own vertices, and the lanes are joined after the loop. The order of
  // additions thus follows the lane count, and levels of different width may differ in the last
  // bits.
  Floats Depths = ZeroFloats(), Wx = ZeroFloats(), Wy = ZeroFloats(), Wz = ZeroFloats();
  for (int64_t First = 0; First < Count; First += kLanes) {
    const int32_t Valid = Count - First < kLanes ? static_cast<int32_t>(Count - First) : kLanes;
    const Vec3s P = Place(Q, Vertices.Load(First, Valid));
    // A positive Offset lowers the depth and so lets more vertices under the limit; the same
    // shifted depth also serves as the weight.
    const Floats Depth = S.Distance(P) - OffsetLanes;
    Mask Selected = Less(Depth, Limit);
    // Without this, the filler lanes of the last group could add a vertex that does not exist or
    // count a named one again.
    if (Valid < kLanes) Selected = Selected & FirstLanes(Valid);
    // Unselected lanes keep their old sum instead of adding a zeroed term, so a NaN or infinity in
    // such a lane cannot spoil it.
    Depths = Select(Selected, Depths + Depth, Depths);
    Wx = Select(Selected, MulAdd(P.X, Depth, Wx), Wx);
    Wy = Select(Selected, MulAdd(P.Y, Depth, Wy), Wy);
    Wz = Select(Selected, MulAdd(P.Z, Depth, Wz), Wz);
  }
  *DepthSum = *DepthSum + SumLanes(Depths);
  WeightedPositionSum->x = WeightedPositionSum->x + SumLanes(Wx);
  WeightedPositionSum->y = WeightedPositionSum->y + SumLanes(Wy);
  WeightedPositionSum->z = WeightedPositionSum->z + SumLanes(Wz);
}

// Relies on Vector3 being three consecutive floats without padding, as the sources step by 3 per
// vertex.
const float* Floats3(const Vector3* V) { return reinterpret_cast<const float*>(V); }

}  // namespace

// The lambda copies the two pointers, not the box, so the corners are first read when FindFirst
// builds the shape.
bool FindFirstVertexInBox(const Vector3* BoxMin, const Vector3* BoxMax, const Transform* BodyTransform,
                          const Vector3* Vertices, int32_t* HitIndex, float* SignedDistance, int32_t Count) {
  return FindFirst(AllVertices{Floats3(Vertices)}, BodyTransform, [=] { return BoxShape(BoxMin, BoxMax); }, HitIndex,
                   SignedDistance, Count);
}

// HitIndex receives the vertex number taken from Indices, not the position within that list.
bool FindFirstVertexInBoxIndexed(const Vector3* BoxMin, const Vector3* BoxMax, const Transform* BodyTransform,
                                 const Vector3* Vertices, const int32_t* Indices, int32_t* HitIndex,
                                 float* SignedDistance, int32_t Count) {
  return FindFirst(IndexedVertices{Floats3(Vertices), Indices}, BodyTransform, [=] { return BoxShape(BoxMin, BoxMax); }, HitIndex,
                   SignedDistance, Count);
}

void AccumulateBoxPenetration(const Vector3* BoxMin, const Vector3* BoxMax, const Transform* BodyTransform,
                              const Vector3* Vertices, float Offset, float* DepthSum,
                              Vector3* WeightedPositionSum, int32_t Count) {
  Accumulate(AllVertices{Floats3(Vertices)}, BodyTransform, [=] { return BoxShape(BoxMin, BoxMax); }, Offset, DepthSum,
             WeightedPositionSum, Count);
}

// A vertex named more than once in Indices is added once per mention.
void AccumulateBoxPenetrationIndexed(const Vector3* BoxMin, const Vector3* BoxMax, const Transform* BodyTransform,
                                     const Vector3* Vertices, const int32_t* Indices, float Offset,
                                     float* DepthSum, Vector3* WeightedPositionSum, int32_t Count) {
  Accumulate(IndexedVertices{Floats3(Vertices), Indices}, BodyTransform, [=] { return BoxShape(BoxMin, BoxMax); }, Offset,
             DepthSum, WeightedPositionSum, Count);
}

// The grid bounds are compared with placed vertices, so they must be in the space that
// BodyTransform maps into.
bool FindFirstVertexInGrid(const Vector3* GridMin, const Vector3* GridMax, const Vector3* CellSize,
                           const int32_t* SampleCounts, const GridSampleArray* Samples,
                           const Transform* BodyTransform, const Vector3* Vertices, int32_t* HitIndex,
                           float* SignedDistance, int32_t Count) {
  return FindFirst(AllVertices{Floats3(Vertices)}, BodyTransform,
                   [=] { return GridShape(GridMin, GridMax, CellSize, SampleCounts, Samples); }, HitIndex, SignedDistance, Count);
}

bool FindFirstVertexInGridIndexed(const Vector3* GridMin, const Vector3* GridMax, const Vector3* CellSize,
                                  const int32_t* SampleCounts, const GridSampleArray* Samples,
                                  const Transform* BodyTransform, const Vector3* Vertices, const int32_t* Indices,
                                  int32_t* HitIndex, float* SignedDistance, int32_t Count) {
  return FindFirst(IndexedVertices{Floats3(Vertices), Indices}, BodyTransform,
                   [=] { return GridShape(GridMin, GridMax, CellSize, SampleCounts, Samples); }, HitIndex, SignedDistance, Count);
}

// DepthSum and WeightedPositionSum grow by this body's share, so successive calls can gather
// several vertex sets into one total.
void AccumulateGridPenetration(const Vector3* GridMin, const Vector3* GridMax, const Vector3* CellSize,
                               const int32_t* SampleCounts, const GridSampleArray* Samples,
                               const Transform* BodyTransform, const Vector3* Vertices, float Offset,
                               float* DepthSum, Vector3* WeightedPositionSum, int32_t Count) {
  Accumulate(AllVertices{Floats3(Vertices)}, BodyTransform,
             [=] { return GridShape(GridMin, GridMax, CellSize, SampleCounts, Samples); }, Offset, DepthSum, WeightedPositionSum,
             Count);
}

void AccumulateGridPenetrationIndexed(const Vector3* GridMin, const Vector3* GridMax, const Vector3* CellSize,
                                      const int32_t* SampleCounts, const GridSampleArray* Samples,
                                      const Transform* BodyTransform, const Vector3* Vertices,
                                      const int32_t* Indices, float Offset, float* DepthSum,
                                      Vector3* WeightedPositionSum, int32_t Count) {
  Accumulate(IndexedVertices{Floats3(Vertices), Indices}, BodyTransform,
             [=] { return GridShape(GridMin, GridMax, CellSize, SampleCounts, Samples); }, Offset, DepthSum, WeightedPositionSum,
             Count);
}

// With an incoming limit of 0, a vertex exactly on the plane is no hit, as the comparison is
// strict.
bool FindFirstVertexBelowPlane(const Vector3* Normal, const Vector3* Point, const Transform* BodyTransform,
                               const Vector3* Vertices, int32_t* HitIndex, float* SignedDistance, int32_t Count) {
  return FindFirst(AllVertices{Floats3(Vertices)}, BodyTransform, [=] { return PlaneShape(Normal, Point); }, HitIndex,
                   SignedDistance, Count);
}

void AccumulatePlanePenetration(const Vector3* Normal, const Vector3* Point, const Transform* BodyTransform,
                                const Vector3* Vertices, float Offset, float* DepthSum,
                                Vector3* WeightedPositionSum, int32_t Count) {
  Accumulate(AllVertices{Floats3(Vertices)}, BodyTransform, [=] { return PlaneShape(Normal, Point); }, Offset, DepthSum,
             WeightedPositionSum, Count);
}

// With an incoming limit of 0, this finds the first vertex strictly beyond the radius.
bool FindFirstVertexOutsideSphere(const float* Radius, const Vector3* Centre, const Transform* BodyTransform,
                                  const Vector3* Vertices, int32_t* HitIndex, float* SignedDistance, int32_t Count) {
  return FindFirst(AllVertices{Floats3(Vertices)}, BodyTransform, [=] { return SphereShape(Radius, Centre); }, HitIndex,
                   SignedDistance, Count);
}

// The depths follow the sphere's reversed sign, so vertices further outside contribute more
// negative weights.
void AccumulateSpherePenetration(const float* Radius, const Vector3* Centre, const Transform* BodyTransform,
                                 const Vector3* Vertices, float Offset, float* DepthSum,
                                 Vector3* WeightedPositionSum, int32_t Count) {
  Accumulate(AllVertices{Floats3(Vertices)}, BodyTransform, [=] { return SphereShape(Radius, Centre); }, Offset, DepthSum,
             WeightedPositionSum, Count);
}

}  // namespace SIMD_LEVEL_NAMESPACE
