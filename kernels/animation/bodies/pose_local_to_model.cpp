// Pose local-to-model body, built once per processor level: one joint per
// step in the caller's order (each parent is composed before its children).
#include <cstring>

#include "kernels/animation/bodies/animation_bodies.h"
#include "kernels/animation/bodies/pose_lanes.h"
#include "kernels/animation/transform_compose.h"

namespace SIMD_LEVEL_NAMESPACE {

void ConvertPoseLocalToModel(Transform* Model, const Transform* Local, const uint16_t* Order,
                             const uint8_t* ParentTable, int32_t RowStride, int32_t ParentOffset, int32_t Count) {
  for (int32_t k = 1; k < Count; ++k) {
    const int32_t Joint = Order[k];
    // Row offsets are 32-bit products and sums, wrapping as the processor's.
    const int32_t Offset = static_cast<int32_t>(static_cast<uint32_t>(Joint) * static_cast<uint32_t>(RowStride) +
                                                static_cast<uint32_t>(ParentOffset));
    int32_t ParentIndex;
    std::memcpy(&ParentIndex, ParentTable + Offset, 4);
    const Transform& Parent = Model[ParentIndex];
    const Transform& Child = Local[Joint];
    const Float4 Ps = LoadScale(Parent);
    const Float4 Cs = LoadScale(Child);
    if (HasNegativeLane4(Ps) || HasNegativeLane4(Cs)) {
      // Mirroring: through matrices, as one scalar routine at every level.
      Model[Joint] = compose::ComposeThroughMatrices(Child, Parent);
      continue;
    }
    const Float4 Pq = LoadRotation(Parent);
    const Float4 Moved = RotateVector(Pq, Ps * LoadTranslation(Child));
    StoreRotation(Model[Joint], NormalizeRotation(QuaternionProduct(Pq, LoadRotation(Child))));
    StoreTranslation(Model[Joint], LoadTranslation(Parent) + Moved);
    StoreScale(Model[Joint], Ps * Cs);
  }
}

}  // namespace SIMD_LEVEL_NAMESPACE
