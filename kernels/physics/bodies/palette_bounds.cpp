// Palette-bounds body, built once per processor level: one box per lane,
// kLanes boxes per step, each lane keeping its own partial union until the
// lanes are merged into the record in lane order at the end.
#include "kernels/physics/bodies/geometry_bodies.h"
#include "kernels/physics/simd_lanes.h"

namespace SIMD_LEVEL_NAMESPACE {
namespace {

// The in-use boxes of one group, one per lane (zeros in the other lanes).
struct BoxGroup {
  FloatLanes Min[3], Max[3], Palette[16];
  FloatLanes InUse;  // 1 or 0
};

void LoadGroup(const int32_t* Keys, const int32_t* MatrixIndices, const Matrix44* Palette,
               const BoundsRecord* Boxes, int32_t Valid, BoxGroup& Group) {
  for (int32_t Lane = 0; Lane < kLanes; ++Lane) {
    const bool InUse = Lane < Valid && Boxes[Lane].IsValid != 0 && Keys[Lane] != -1;
    Group.InUse.Lane[Lane] = InUse ? 1.0f : 0.0f;
    if (!InUse) {
      for (int32_t Axis = 0; Axis < 3; ++Axis) Group.Min[Axis].Lane[Lane] = Group.Max[Axis].Lane[Lane] = 0.0f;
      for (int32_t Element = 0; Element < 16; ++Element) Group.Palette[Element].Lane[Lane] = 0.0f;
      continue;
    }
    const BoundsRecord& Box = Boxes[Lane];
    Group.Min[0].Lane[Lane] = Box.Min.x;
    Group.Min[1].Lane[Lane] = Box.Min.y;
    Group.Min[2].Lane[Lane] = Box.Min.z;
    Group.Max[0].Lane[Lane] = Box.Max.x;
    Group.Max[1].Lane[Lane] = Box.Max.y;
    Group.Max[2].Lane[Lane] = Box.Max.z;
    const float* G = &Palette[MatrixIndices[Lane]].M[0][0];
    for (int32_t Element = 0; Element < 16; ++Element) Group.Palette[Element].Lane[Lane] = G[Element];
  }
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

  BoxGroup Group;
  for (int64_t First = 0; First < Count; First += kLanes) {
    const int32_t Valid = Count - First < kLanes ? static_cast<int32_t>(Count - First) : kLanes;
    LoadGroup(BoxKeys + First, MatrixIndices + First, Palette, Boxes + First, Valid, Group);
    const Mask InUse = Greater(LoadFloats(Group.InUse.Lane), ZeroFloats());
    if (MaskBits(InUse) == 0) continue;

    Floats G[16];
    for (int32_t Element = 0; Element < 16; ++Element) G[Element] = LoadFloats(Group.Palette[Element].Lane);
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
      const Floats Lo = LoadFloats(Group.Min[Axis].Lane);
      const Floats Hi = LoadFloats(Group.Max[Axis].Lane);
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
