/*
 * Derives what shaders read for a primitive from one matrix and its local bounds, overwriting
 * every field on each call.
 */
#include "host/render/primitive_shader_data.h"

#include "core/math/matrix_math.h"
#include "core/math/vector_math.h"

void PrimitiveShaderData::Fill(const Matrix44& InLocalToWorld, const BoxSphereBounds& LocalBounds) {
  LocalToWorld = InLocalToWorld;
  Matrix44Inverse(InLocalToWorld, WorldToLocal);
  const BoxSphereBounds World = BoxSphereBoundsTransformByMatrix(LocalBounds, InLocalToWorld);
  WorldBoundsOrigin = World.Origin;
  WorldBoundsExtent = World.BoxExtent;
  WorldBoundsRadius = World.SphereRadius;
  LocalBoundsMin = LocalBounds.Origin - LocalBounds.BoxExtent;
  LocalBoundsMax = LocalBounds.Origin + LocalBounds.BoxExtent;
  // A determinant of exactly 0 gives 1, so the sign is never 0.
  DeterminantSign = Matrix44Determinant(InLocalToWorld) < 0.0f ? -1.0f : 1.0f;
}
