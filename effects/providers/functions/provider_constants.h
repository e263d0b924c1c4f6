#pragma once
// The configured constants of the providers' bodies.
#include "core/math/math_types.h"

// Mesh bodies without a mesh (or outside their data): the colour, and the
// point whose transform is the position.
inline constexpr LinearColor MeshDefaultColor{1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr Vector3 MeshDefaultPoint{0.0f, 0.0f, 0.0f};
// A colour byte times this is the unit value.
inline constexpr float ColorByteToUnit = 1.0f / 255.0f;

// The range sampler: a range start of s and a size of z cover the buckets
// trunc(s * RangeBucketScale) .. + trunc(z * RangeBucketScale + RangeSpanBias).
inline constexpr float RangeBucketScale = 255.0f;
inline constexpr float RangeSpanBias = 0.5f;

// Vector-field sampling: a box whose smallest extent is at or below
// VectorFieldMinExtent samples to zero; the grid coordinate of a point is
// size * ((p - min) * (VectorFieldAxisFactor / extent)) - VectorFieldHalfCell.
inline constexpr float VectorFieldMinExtent = 1.0e-4f;
inline constexpr float VectorFieldAxisFactor = 1.0f;
inline constexpr float VectorFieldHalfCell = 0.5f;
// The query bodies' answers without a field of the vector-field class.
inline constexpr float VectorFieldDefaultMinBound = -1.0f;
inline constexpr float VectorFieldDefaultMaxBound = 1.0f;
inline constexpr float VectorFieldDefaultDimension = 1.0f;
// The highest mip level the field's sampler states reach.
inline constexpr float VectorFieldSamplerMaxLevel = 16.0f;

// The compute-program-only sampling functions write this on the processor.
inline constexpr Vector4 CpuSampleConstant{1.0f, 0.0f, 1.0f, 1.0f};

// A lookup table of n points spans LookupTableSpan / (n - 1) per step in
// units of the curves' time range.
inline constexpr float LookupTableSpan = 1.0f;

// Spline and mesh bodies: the point that stands for a missing spline or
// mesh in world space (its own w), and the gone-spline directions of the
// right, direction and up queries (w 0: directions).
inline constexpr Vector4 SamplingDefaultPoint{0.0f, 0.0f, 0.0f, 1.0f};
inline constexpr Vector4 SplineGoneRight{0.0f, 1.0f, 0.0f, 0.0f};
inline constexpr Vector4 SplineGoneDirection{-1.0f, 0.0f, 0.0f, 0.0f};
inline constexpr Vector4 SplineGoneUp{0.0f, 0.0f, 1.0f, 0.0f};

// Packed tangent components: a signed value times its width's scale.
inline constexpr float PackedTangentScale16 = 1.0f / 32767.0f;
inline constexpr float PackedTangentScale8 = 1.0f / 127.0f;
