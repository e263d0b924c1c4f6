// Dispatchers of the shape bounds module (one cached level for the module).
#include "kernels/animation/shape_bounds.h"

#include "kernels/animation/animation_modules.h"
#include "kernels/animation/bodies/animation_bodies.h"

// Forwards the box and capsule bounds calls to the body that suits the processor's SIMD level.
// Both entry points hand the same module object to the dispatch macro, so they share its cached
// level: the first call of either settles it for both, and a pinned level applies to both.
constinit SimdKernelModule ShapeBoundsModule;

void ComputeBoxShapeBounds(BoundsRecord* Output, const Transform* Base, float ScaleFactor,
                           const EulerRotation* Rotation, const Vector3* Center, float SizeX, float SizeY, float SizeZ) {
  SIMD_DISPATCH(ShapeBoundsModule, ComputeBoxShapeBounds, Output, Base, ScaleFactor, Rotation, Center, SizeX, SizeY, SizeZ);
}

void ComputeCapsuleShapeBounds(BoundsRecord* Output, const Transform* Base, float ScaleFactor,
                               const EulerRotation* Rotation, const Vector3* Center, float Radius, float Length) {
  SIMD_DISPATCH(ShapeBoundsModule, ComputeCapsuleShapeBounds, Output, Base, ScaleFactor, Rotation, Center, Radius, Length);
}
