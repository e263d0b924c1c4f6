// Palette-bounds body, built once per processor level: one box per lane,
// kLanes boxes per step, each lane keeping its own partial union until the
// lanes are merged into the record in lane order at the end.
#include "kernels/physics/bodies/geometry_bodies.h"
#include "kernels/physics/simd_lanes.h"

namespace SIMD_LEVEL_NAMESPACE {
namespace {

// Rows of four lanes' 16-byte groups, transposed so that element e of every
// lane lands in Out[e] (four consecutive outputs).
void TransposeFour(__m128 R0, __m128 R1, __m128 R2, __m128 R3, __m128* Out) {
  _MM_TRANSPOSE4_PS(R0, R1, R2, R3);
  Out[0] = R0;
  Out[1] = R1;
  Out[2] = R2;
  Out[3] = R3;
}

// The boxes of one group, one per lane: their corners and palette entries in
// lanes, and which lanes take part. Lanes that do not take part read the
// zero matrix instead of their palette entry, and lanes past the count read
// nothing at all.
struct BoxGroup {
  Floats Min[3], Max[3], G[16];
  Mask InUse;
};

BoxGroup LoadGroup(const int32_t* Keys, const int32_t* MatrixIndices, const Matrix44* Palette,
                   const BoundsRecord* Boxes, int32_t Valid) {
  static const Matrix44 Zero = {};
  static const BoundsRecord NoBox = {};
  const float* Matrix[kLanes];
  const float* Box[kLanes];
  FloatLanes InUse;
  for (int32_t Lane = 0; Lane < kLanes; ++Lane) {
    const bool Present = Lane < Valid;
    const bool Takes = Present && Boxes[Lane].IsValid != 0 && Keys[Lane] != -1;
    InUse.Lane[Lane] = Takes ? 1.0f : 0.0f;
    Matrix[Lane] = Takes ? &Palette[MatrixIndices[Lane]].M[0][0] : &Zero.M[0][0];
    Box[Lane] = Present ? &Boxes[Lane].Min.x : &NoBox.Min.x;
  }
  BoxGroup Group;
  Group.InUse = Greater(LoadFloats(InUse.Lane), ZeroFloats());
  // Per block of four lanes: G row by row, and the box as (Min, Max.x) and
  // (Max, the bytes from IsValid on), both 16-byte groups inside the 28-byte
  // record; the fourth float of the second group is discarded, so nothing of
  // the record beyond Min and Max enters the result.
  __m128 G[kLanes / 4][16], Corner[kLanes / 4][8];
  for (int32_t Block = 0; Block < kLanes / 4; ++Block) {
    const float* const* M = Matrix + 4 * Block;
    for (int32_t Row = 0; Row < 4; ++Row) {
      TransposeFour(_mm_loadu_ps(M[0] + 4 * Row), _mm_loadu_ps(M[1] + 4 * Row), _mm_loadu_ps(M[2] + 4 * Row),
                    _mm_loadu_ps(M[3] + 4 * Row), &G[Block][4 * Row]);
    }
    const float* const* B = Box + 4 * Block;
    TransposeFour(_mm_loadu_ps(B[0]), _mm_loadu_ps(B[1]), _mm_loadu_ps(B[2]), _mm_loadu_ps(B[3]), &Corner[Block][0]);
    TransposeFour(_mm_loadu_ps(B[0] + 3), _mm_loadu_ps(B[1] + 3), _mm_loadu_ps(B[2] + 3), _mm_loadu_ps(B[3] + 3),
                  &Corner[Block][4]);
  }
  const auto Join = [&](__m128 (*Part)[16], int32_t Element) {
#if SIMD_LEVEL >= 2
    return Floats{_mm256_insertf128_ps(_mm256_castps128_ps256(Part[0][Element]), Part[1][Element], 1)};
#else
    return Floats{Part[0][Element]};
#endif
  };
  const auto JoinCorner = [&](int32_t Element) {
#if SIMD_LEVEL >= 2
    return Floats{_mm256_insertf128_ps(_mm256_castps128_ps256(Corner[0][Element]), Corner[1][Element], 1)};
#else
    return Floats{Corner[0][Element]};
#endif
  };
  for (int32_t Element = 0; Element < 16; ++Element) Group.G[Element] = Join(G, Element);
  for (int32_t Axis = 0; Axis < 3; ++Axis) {
    Group.Min[Axis] = JoinCorner(Axis);
    Group.Max[Axis] = JoinCorner(4 + Axis);
  }
  return Group;
}

}  // namespace

void MergeBoxesUnderPaletteBounds(const int32_t* BoxKeys, const int32_t* MatrixIndices, const Matrix44* Palette,
                                  const BoundsRecord* Boxes, const Matrix44* World, BoundsRecord* Bounds,
                                  int32_t Count) {
  if (Count <= 0) return;
  // World rows 0..3, columns 0..2 (the fourth column plays no part).
  Floats W[4][3];
  for (int32_t Row = 0; Row < 4; ++Row) {
    for (int32_t Column = 0; Column < 3; ++Column) W[Row][Column] = Broadcast(World->M[Row][Column]);
  }
  const Floats Half = Broadcast(0.5f);
  const float Infinity = __builtin_inff();
  Floats UnionMin[3] = {Broadcast(Infinity), Broadcast(Infinity), Broadcast(Infinity)};
  Floats UnionMax[3] = {Broadcast(-Infinity), Broadcast(-Infinity), Broadcast(-Infinity)};
  Mask AnyInUse = Less(Broadcast(1.0f), ZeroFloats());

  for (int64_t First = 0; First < Count; First += kLanes) {
    const int32_t Valid = Count - First < kLanes ? static_cast<int32_t>(Count - First) : kLanes;
    const BoxGroup Group = LoadGroup(BoxKeys + First, MatrixIndices + First, Palette, Boxes + First, Valid);
    const Mask InUse = Group.InUse;
    if (MaskBits(InUse) == 0) continue;
    const Floats* G = Group.G;
    // O = G x W: O[r][c] = ((G[r][0] W[0][c] + G[r][1] W[1][c]) + G[r][2] W[2][c]) + G[r][3] W[3][c].
    Floats O[4][3];
    for (int32_t Row = 0; Row < 4; ++Row) {
      for (int32_t Column = 0; Column < 3; ++Column) {
        O[Row][Column] = MulAdd(G[4 * Row + 3], W[3][Column],
                                MulAdd(G[4 * Row + 2], W[2][Column],
                                       MulAdd(G[4 * Row + 1], W[1][Column], G[4 * Row] * W[0][Column])));
      }
    }
    Floats Centre[3], Extent[3];
    for (int32_t Axis = 0; Axis < 3; ++Axis) {
      const Floats Lo = Group.Min[Axis];
      const Floats Hi = Group.Max[Axis];
      Centre[Axis] = (Hi + Lo) * Half;
      Extent[Axis] = (Hi - Lo) * Half;
    }
    for (int32_t J = 0; J < 3; ++J) {
      const Floats WorldCentre =
          MulAdd(Centre[2], O[2][J], MulAdd(Centre[1], O[1][J], Centre[0] * O[0][J])) + O[3][J];
      const Floats WorldExtent =
          (Abs(O[1][J] * Extent[1]) + Abs(O[0][J] * Extent[0])) + Abs(O[2][J] * Extent[2]);
      UnionMin[J] = Select(InUse, Min(UnionMin[J], WorldCentre - WorldExtent), UnionMin[J]);
      UnionMax[J] = Select(InUse, Max(UnionMax[J], WorldExtent + WorldCentre), UnionMax[J]);
    }
    AnyInUse = AnyInUse | InUse;
  }

  const int32_t LanesInUse = MaskBits(AnyInUse);
  if (LanesInUse == 0) return;
  FloatLanes Low[3], High[3];
  for (int32_t Axis = 0; Axis < 3; ++Axis) {
    Low[Axis] = ToLanes(UnionMin[Axis]);
    High[Axis] = ToLanes(UnionMax[Axis]);
  }
  const bool WasValid = Bounds->IsValid != 0;
  float Result[6] = {Bounds->Min.x, Bounds->Min.y, Bounds->Min.z, Bounds->Max.x, Bounds->Max.y, Bounds->Max.z};
  bool HaveResult = WasValid;
  for (int32_t Lane = 0; Lane < kLanes; ++Lane) {
    if ((LanesInUse & (1 << Lane)) == 0) continue;
    for (int32_t Axis = 0; Axis < 3; ++Axis) {
      const float L = Low[Axis].Lane[Lane];
      const float H = High[Axis].Lane[Lane];
      Result[Axis] = HaveResult && Result[Axis] < L ? Result[Axis] : L;
      Result[3 + Axis] = HaveResult && Result[3 + Axis] > H ? Result[3 + Axis] : H;
    }
    HaveResult = true;
  }
  Bounds->Min = {Result[0], Result[1], Result[2]};
  Bounds->Max = {Result[3], Result[4], Result[5]};
  if (!WasValid) Bounds->IsValid = 1;
}

}  // namespace SIMD_LEVEL_NAMESPACE
