// Dispatcher of the transformed-box-bounds module.
#include "kernels/physics/transformed_box_bounds.h"

#include "kernels/physics/bodies/geometry_bodies.h"
#include "kernels/physics/physics_modules.h"

// Forwards each bounds request unchanged to the body chosen for the processor; constinit sets the
// module up before any dynamic initialiser runs, so early callers find it ready.
constinit SimdKernelModule TransformedBoxBoundsModule;

void ComputeTransformedBoxBounds(const Transform* BodyTransform, const Vector3* BoxMin, const Vector3* BoxMax,
                                 Vector3* OutMin, Vector3* OutMax) {
  SIMD_DISPATCH(TransformedBoxBoundsModule, ComputeTransformedBoxBounds, BodyTransform, BoxMin, BoxMax, OutMin,
                OutMax);
}
