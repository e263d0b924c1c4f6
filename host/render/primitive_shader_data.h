#pragma once
// The per-primitive values a drawn batch's shaders read: the transform both
// ways, the bounds in world and local space, and the sign of the
// transform's determinant (negative: the primitive is mirrored and drawn
// with reversed culling).
//
// Threads: filled and read on the render side.
#include "core/math/math_types.h"
#include "core/math/transform_math.h"

struct PrimitiveShaderData {
  Matrix44 LocalToWorld{};
  Matrix44 WorldToLocal{};
  Vector3 WorldBoundsOrigin{0, 0, 0};
  Vector3 WorldBoundsExtent{0, 0, 0};
  float WorldBoundsRadius = 0.0f;
  Vector3 LocalBoundsMin{0, 0, 0};
  Vector3 LocalBoundsMax{0, 0, 0};
  float DeterminantSign = 1.0f;

  // From a proxy's local-to-world matrix and its local bounds (the world
  // bounds are the local ones moved by the matrix).
  void Fill(const Matrix44& InLocalToWorld, const BoxSphereBounds& LocalBounds);
};
