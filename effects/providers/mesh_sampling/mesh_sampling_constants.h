#pragma once
// The configured constants of the mesh sampling functions, one value each,
// shared by every function. UnitValue and RandomScale come with the operand
// protocol (host/vm/vm_context.h), SmallSquaredLength with the scalar helpers
// (core/math/scalar_math.h), DefaultRotation and TriangleFrameFallbackVector
// with the math helpers (core/math/quaternion_math.h, vector_math.h).
#include "core/math/math_types.h"
#include "core/math/quaternion_math.h"
#include "core/math/scalar_math.h"
#include "core/math/vector_math.h"
#include "host/vm/vm_context.h"

// The half of the refinement step of the reciprocal square root; the one
// refinement of the program (RefinePortableReciprocalSqrt) uses this value.
inline constexpr float NewtonHalf = 0.5f;

// The point (0, 0, 0, 1): through a matrix, its translation.
inline constexpr float HomogeneousRow[4] = {0.0f, 0.0f, 0.0f, 1.0f};
// Pick the first row of a surface frame (change per unit of u): the
// binormal of a triangle sample; also the tangent axis of the world vertex
// defaults.
inline constexpr float AxisRowA[4] = {1.0f, 0.0f, 0.0f, 0.0f};
// Pick the second row (change per unit of v): the tangent of a triangle
// sample.
inline constexpr float AxisRowB[4] = {0.0f, 1.0f, 0.0f, 0.0f};
// The normal axis of the world vertex defaults (a direction: w = 0).
inline constexpr float DefaultNormalAxis[4] = {0.0f, 0.0f, 1.0f, 0.0f};
// A colour byte to [0, 1].
inline constexpr float ColorByteScale = 1.0f / 255.0f;
