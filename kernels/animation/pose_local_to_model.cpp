// Dispatchers of the pose local to model module (one cached level for the module).
#include "kernels/animation/pose_local_to_model.h"

#include "kernels/animation/animation_modules.h"
#include "kernels/animation/bodies/animation_bodies.h"

constinit SimdKernelModule PoseLocalToModelModule;

void ConvertPoseLocalToModel(Transform* Model, const Transform* Local, const uint16_t* Order,
                             const uint8_t* ParentTable, int32_t RowStride, int32_t ParentOffset, int32_t Count) {
  SIMD_DISPATCH(PoseLocalToModelModule, ConvertPoseLocalToModel, Model, Local, Order, ParentTable, RowStride, ParentOffset, Count);
}
