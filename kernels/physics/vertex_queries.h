#pragma once
// Vertex queries: where the vertices of a body lie against a box, a sampled
// distance grid, a plane or an enclosing sphere once a rigid transform has
// placed them in the shape's (world) frame. Every entry point is a
// dispatcher over five processor-level bodies (simd_dispatch.h).
//
// Common inputs, all trusted (never checked):
//   Vertices       packed Vector3 (12-byte stride) in the body's frame.
//   Indices        (indexed forms) vertex numbers; only the first Count are
//                  read, they may repeat and are not range-checked.
//   BodyTransform  only its rotation (used unnormalised) and translation are
//                  read; 4-byte alignment is enough. World position of v:
//                  u = 2 (a x v), p = ((v + w u) + a x u) + t.
//   Count          vertices (or index entries) to visit; <= 0 visits none.
// Nothing past Count is read, whatever the processor level.
//
// First-hit form: finds the first vertex in list order with signed distance
// s(p) < *SignedDistance (the threshold on entry); on a hit writes its vertex
// number (the index entry's value in the indexed forms) to *HitIndex and s(p)
// to *SignedDistance and returns true; otherwise writes nothing. A NaN
// threshold never hits.
//
// Accumulate form: every vertex whose depth d = s(p) - Offset is below
// VertexContactThreshold adds d to *DepthSum and p * d to
// *WeightedPositionSum. The sums are read and written once per call (when
// Count > 0) and never cleared. A vertex whose distance is NaN is never
// selected and leaves the sums alone.
//
// Lengths are taken as the reciprocal of the reciprocal square root, each
// from the processor's estimate refined by one Newton step; a squared length
// of zero (or below the smallest normal float) is a length of 0. Levels 3
// and 5 fuse multiply-adds, and the accumulated lane sums are added in an
// order that depends on the lane count, so levels agree up to rounding.
#include <cstddef>
#include <cstdint>

#include "core/math/math_types.h"

// A vertex is selected by the accumulate kernels when its depth is strictly
// below this; the same value at every level and for every shape.
inline constexpr float VertexContactThreshold = 0.0f;

// The samples of a distance grid, laid out by the caller: sample (i, j, k)
// is Samples[(i * ExtentY + j) * ExtentZ + k] (z fastest), computed in 32-bit
// arithmetic, so an array holds fewer than 2^29 samples.
struct GridSampleArray {
  int32_t ExtentX;  // not read by the kernels
  int32_t ExtentY;
  int32_t ExtentZ;
  uint8_t Unused12[4];
  const float* Samples;
};
static_assert(sizeof(GridSampleArray) == 24);
static_assert(offsetof(GridSampleArray, ExtentY) == 4 && offsetof(GridSampleArray, ExtentZ) == 8 &&
              offsetof(GridSampleArray, Samples) == 16);

// -- Box: axis-aligned [BoxMin, BoxMax] (closed). Inside, s is minus the
// distance to the nearest face; outside, the Euclidean distance to the box.
// On an axis with BoxMin > BoxMax the excess above the maximum is taken first.

bool FindFirstVertexInBox(const Vector3* BoxMin, const Vector3* BoxMax, const Transform* BodyTransform,
                          const Vector3* Vertices, int32_t* HitIndex, float* SignedDistance, int32_t Count);
bool FindFirstVertexInBoxIndexed(const Vector3* BoxMin, const Vector3* BoxMax, const Transform* BodyTransform,
                                 const Vector3* Vertices, const int32_t* Indices, int32_t* HitIndex,
                                 float* SignedDistance, int32_t Count);
void AccumulateBoxPenetration(const Vector3* BoxMin, const Vector3* BoxMax, const Transform* BodyTransform,
                              const Vector3* Vertices, float Offset, float* DepthSum,
                              Vector3* WeightedPositionSum, int32_t Count);
void AccumulateBoxPenetrationIndexed(const Vector3* BoxMin, const Vector3* BoxMax, const Transform* BodyTransform,
                                     const Vector3* Vertices, const int32_t* Indices, float Offset,
                                     float* DepthSum, Vector3* WeightedPositionSum, int32_t Count);

// -- Sampled distance grid: GridMin, GridMax and CellSize in the world frame,
// SampleCounts = (NX, NY, NZ). Sample (i, j, k) stands for the centre of its
// cell; s is the trilinear interpolation of the samples at p clamped to the
// box of sample centres, plus the distance from p to that box. Trusted:
// positive cells, at least two samples per axis, a sample array holding every
// sample, and GridMin + CellSize <= GridMax <= GridMin + N * CellSize. A
// vertex whose position is not a number reads inside the grid and has a NaN
// distance (never a hit, never selected).

bool FindFirstVertexInGrid(const Vector3* GridMin, const Vector3* GridMax, const Vector3* CellSize,
                           const int32_t* SampleCounts, const GridSampleArray* Samples,
                           const Transform* BodyTransform, const Vector3* Vertices, int32_t* HitIndex,
                           float* SignedDistance, int32_t Count);
bool FindFirstVertexInGridIndexed(const Vector3* GridMin, const Vector3* GridMax, const Vector3* CellSize,
                                  const int32_t* SampleCounts, const GridSampleArray* Samples,
                                  const Transform* BodyTransform, const Vector3* Vertices, const int32_t* Indices,
                                  int32_t* HitIndex, float* SignedDistance, int32_t Count);
void AccumulateGridPenetration(const Vector3* GridMin, const Vector3* GridMax, const Vector3* CellSize,
                               const int32_t* SampleCounts, const GridSampleArray* Samples,
                               const Transform* BodyTransform, const Vector3* Vertices, float Offset,
                               float* DepthSum, Vector3* WeightedPositionSum, int32_t Count);
void AccumulateGridPenetrationIndexed(const Vector3* GridMin, const Vector3* GridMax, const Vector3* CellSize,
                                      const int32_t* SampleCounts, const GridSampleArray* Samples,
                                      const Transform* BodyTransform, const Vector3* Vertices,
                                      const int32_t* Indices, float Offset, float* DepthSum,
                                      Vector3* WeightedPositionSum, int32_t Count);

// -- Plane through Point with (unnormalised) Normal: s = Normal . (p - Point),
// positive on the side the normal points to.

bool FindFirstVertexBelowPlane(const Vector3* Normal, const Vector3* Point, const Transform* BodyTransform,
                               const Vector3* Vertices, int32_t* HitIndex, float* SignedDistance, int32_t Count);
void AccumulatePlanePenetration(const Vector3* Normal, const Vector3* Point, const Transform* BodyTransform,
                                const Vector3* Vertices, float Offset, float* DepthSum,
                                Vector3* WeightedPositionSum, int32_t Count);

// -- Enclosing sphere: s = *Radius - |p - Centre|, positive inside.

bool FindFirstVertexOutsideSphere(const float* Radius, const Vector3* Centre, const Transform* BodyTransform,
                                  const Vector3* Vertices, int32_t* HitIndex, float* SignedDistance, int32_t Count);
void AccumulateSpherePenetration(const float* Radius, const Vector3* Centre, const Transform* BodyTransform,
                                 const Vector3* Vertices, float Offset, float* DepthSum,
                                 Vector3* WeightedPositionSum, int32_t Count);
