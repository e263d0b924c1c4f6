#pragma once
// Pose normalisation and reset module. Pose: Count Transforms, 16-byte
// aligned. Counts of 0 or less read and write nothing.
#include <cstdint>

#include "core/math/math_types.h"

// Every rotation to unit length (translation and scale untouched); squared
// lengths below 1e-8, or NaN, give the identity rotation. Joints are taken in
// groups (4 at the SSE levels, 8 at the AVX levels) whose reciprocal square
// root is refined once (twice at the levels with fused multiply-add), the
// remaining joints one by one with two refinements: results agree between
// levels up to the last bits.
void NormalizePoseRotations(Transform* Pose, int32_t Count);

// The neutral additive pose: identity rotation, zero translation, zero scale
// offset (all four lanes).
void ResetPose(Transform* Pose, int32_t Count);
