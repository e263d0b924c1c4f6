// Palette-point-transform body, built once per processor level: kLanes
// points per step; within a group each distinct matrix index is visited once,
// lowest lane first, and its result kept for the lanes that carry it. The
// last group reads and writes only the points below the count.
#include "kernels/physics/bodies/geometry_bodies.h"
#include "kernels/physics/simd_lanes.h"

namespace SIMD_LEVEL_NAMESPACE {

void TransformPointsByPalette(Vector3* Output, int32_t Count, int32_t /*Reserved*/, const int32_t* MatrixIndices,
                              const Matrix44* Palette, const Vector3* Input) {
  if (Count <= 0) return;
  const float* Source = reinterpret_cast<const float*>(Input);
  float* Destination = reinterpret_cast<float*>(Output);
  for (int64_t First = 0; First < Count; First += kLanes) {
    const int32_t Valid = Count - First < kLanes ? static_cast<int32_t>(Count - First) : kLanes;
    Floats X, Y, Z;
    Ints Indices;
    if (Valid == kLanes) {
      LoadPackedVector3s(Source + 3 * First, X, Y, Z);
      Indices = LoadInts(MatrixIndices + First);
    } else {
      const PackedGroup Group = CopyPartialGroup(Source + 3 * First, Valid);
      LoadPackedVector3s(Group.Value, X, Y, Z);
      IntLanes Partial;
      for (int32_t Lane = 0; Lane < kLanes; ++Lane) Partial.Lane[Lane] = MatrixIndices[First + (Lane < Valid ? Lane : 0)];
      Indices = LoadInts(Partial.Lane);
    }
    const IntLanes IndexLanes = ToLanes(Indices);

    Floats OutX = ZeroFloats(), OutY = ZeroFloats(), OutZ = ZeroFloats();
    int32_t Remaining = (1 << Valid) - 1;
    while (Remaining != 0) {
      const int32_t Index = IndexLanes.Lane[__builtin_ctz(static_cast<uint32_t>(Remaining))];
      const float(&M)[4][4] = Palette[Index].M;
      // (p.x M[0][c] + p.y M[1][c]) + (p.z M[2][c] + M[3][c]).
      const Floats ResultX = MulAdd(X, Broadcast(M[0][0]), Y * Broadcast(M[1][0])) +
                             MulAdd(Z, Broadcast(M[2][0]), Broadcast(M[3][0]));
      const Floats ResultY = MulAdd(X, Broadcast(M[0][1]), Y * Broadcast(M[1][1])) +
                             MulAdd(Z, Broadcast(M[2][1]), Broadcast(M[3][1]));
      const Floats ResultZ = MulAdd(X, Broadcast(M[0][2]), Y * Broadcast(M[1][2])) +
                             MulAdd(Z, Broadcast(M[2][2]), Broadcast(M[3][2]));
      const Mask Carries = EqualInts(Indices, BroadcastInt(Index));
      OutX = Select(Carries, ResultX, OutX);
      OutY = Select(Carries, ResultY, OutY);
      OutZ = Select(Carries, ResultZ, OutZ);
      Remaining &= ~MaskBits(Carries);
    }

    if (Valid == kLanes) {
      StorePackedVector3s(Destination + 3 * First, OutX, OutY, OutZ);
    } else {
      PackedGroup Group;
      StorePackedVector3s(Group.Value, OutX, OutY, OutZ);
      for (int32_t i = 0; i < 3 * Valid; ++i) Destination[3 * First + i] = Group.Value[i];
    }
  }
}

}  // namespace SIMD_LEVEL_NAMESPACE
