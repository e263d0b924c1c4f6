// Dispatchers of the vertex-query module (one cached level for all twelve).
#include "kernels/physics/vertex_queries.h"

#include "kernels/physics/bodies/vertex_queries_bodies.h"
#include "kernels/physics/physics_modules.h"

// Tests the vertices of a placed body against a box, distance grid, plane or sphere by handing
// each call unchanged to the body chosen for the processor. Each shape has a search that reports
// one vertex with its distance, and an accumulation that adds to sums the caller owns. The
// functions share only this module, which constinit sets up before any dynamic initialiser runs. A
// changed parameter list must change here, in the header and in the bodies together.
constinit SimdKernelModule VertexQueryModule;

// Set *SignedDistance before each call. Reusing it afterwards narrows the search: starting from 0,
// a hit at -0.1 lets the next call accept only distances below -0.1.
bool FindFirstVertexInBox(const Vector3* BoxMin, const Vector3* BoxMax, const Transform* BodyTransform,
                          const Vector3* Vertices, int32_t* HitIndex, float* SignedDistance, int32_t Count) {
  // No return statement follows, so the macro itself must return the body's bool. Swapping BoxMin
  // and BoxMax here would compile unnoticed.
  SIMD_DISPATCH(VertexQueryModule, FindFirstVertexInBox, BoxMin, BoxMax, BodyTransform, Vertices, HitIndex,
                SignedDistance, Count);
}

// With threshold 0, Indices {7, 2} and only vertex 2 inside, *HitIndex becomes 2, not list
// position 1.
bool FindFirstVertexInBoxIndexed(const Vector3* BoxMin, const Vector3* BoxMax, const Transform* BodyTransform,
                                 const Vector3* Vertices, const int32_t* Indices, int32_t* HitIndex,
                                 float* SignedDistance, int32_t Count) {
  SIMD_DISPATCH(VertexQueryModule, FindFirstVertexInBoxIndexed, BoxMin, BoxMax, BodyTransform, Vertices, Indices,
                HitIndex, SignedDistance, Count);
}

// In a box from 0 to 1, a vertex at (0.5, 0.5, 0.9) has s = -0.1; with Offset 0 it adds -0.1 and
// (-0.05, -0.05, -0.09). Dividing the position sum by the depth sum gives a weighted mean
// position, once the depth sum is known to be non-zero.
void AccumulateBoxPenetration(const Vector3* BoxMin, const Vector3* BoxMax, const Transform* BodyTransform,
                              const Vector3* Vertices, float Offset, float* DepthSum,
                              Vector3* WeightedPositionSum, int32_t Count) {
  SIMD_DISPATCH(VertexQueryModule, AccumulateBoxPenetration, BoxMin, BoxMax, BodyTransform, Vertices, Offset,
                DepthSum, WeightedPositionSum, Count);
}

// A vertex listed twice is added twice and so counts double in that mean.
void AccumulateBoxPenetrationIndexed(const Vector3* BoxMin, const Vector3* BoxMax, const Transform* BodyTransform,
                                     const Vector3* Vertices, const int32_t* Indices, float Offset,
                                     float* DepthSum, Vector3* WeightedPositionSum, int32_t Count) {
  SIMD_DISPATCH(VertexQueryModule, AccumulateBoxPenetrationIndexed, BoxMin, BoxMax, BodyTransform, Vertices,
                Indices, Offset, DepthSum, WeightedPositionSum, Count);
}

// Strides come from Samples, not SampleCounts: with ExtentY 4 and ExtentZ 5, sample (1, 2, 3) is
// element (1 * 4 + 2) * 5 + 3 = 33.
bool FindFirstVertexInGrid(const Vector3* GridMin, const Vector3* GridMax, const Vector3* CellSize,
                           const int32_t* SampleCounts, const GridSampleArray* Samples,
                           const Transform* BodyTransform, const Vector3* Vertices, int32_t* HitIndex,
                           float* SignedDistance, int32_t Count) {
  SIMD_DISPATCH(VertexQueryModule, FindFirstVertexInGrid, GridMin, GridMax, CellSize, SampleCounts, Samples,
                BodyTransform, Vertices, HitIndex, SignedDistance, Count);
}

// SampleCounts and Indices share a type but not a length: three entries against Count.
bool FindFirstVertexInGridIndexed(const Vector3* GridMin, const Vector3* GridMax, const Vector3* CellSize,
                                  const int32_t* SampleCounts, const GridSampleArray* Samples,
                                  const Transform* BodyTransform, const Vector3* Vertices, const int32_t* Indices,
                                  int32_t* HitIndex, float* SignedDistance, int32_t Count) {
  SIMD_DISPATCH(VertexQueryModule, FindFirstVertexInGridIndexed, GridMin, GridMax, CellSize, SampleCounts, Samples,
                BodyTransform, Vertices, Indices, HitIndex, SignedDistance, Count);
}

// A positive Offset also selects vertices just outside: s = 0.02 with Offset 0.05 gives depth
// -0.03.
void AccumulateGridPenetration(const Vector3* GridMin, const Vector3* GridMax, const Vector3* CellSize,
                               const int32_t* SampleCounts, const GridSampleArray* Samples,
                               const Transform* BodyTransform, const Vector3* Vertices, float Offset,
                               float* DepthSum, Vector3* WeightedPositionSum, int32_t Count) {
  SIMD_DISPATCH(VertexQueryModule, AccumulateGridPenetration, GridMin, GridMax, CellSize, SampleCounts, Samples,
                BodyTransform, Vertices, Offset, DepthSum, WeightedPositionSum, Count);
}

// One index list may be split over several calls with the same sums; the totals agree up to
// rounding.
void AccumulateGridPenetrationIndexed(const Vector3* GridMin, const Vector3* GridMax, const Vector3* CellSize,
                                      const int32_t* SampleCounts, const GridSampleArray* Samples,
                                      const Transform* BodyTransform, const Vector3* Vertices,
                                      const int32_t* Indices, float Offset, float* DepthSum,
                                      Vector3* WeightedPositionSum, int32_t Count) {
  SIMD_DISPATCH(VertexQueryModule, AccumulateGridPenetrationIndexed, GridMin, GridMax, CellSize, SampleCounts,
                Samples, BodyTransform, Vertices, Indices, Offset, DepthSum, WeightedPositionSum, Count);
}

// Scale the threshold with the length of Normal: at length 2, a vertex 0.1 below the plane gives s
// = -0.2.
bool FindFirstVertexBelowPlane(const Vector3* Normal, const Vector3* Point, const Transform* BodyTransform,
                               const Vector3* Vertices, int32_t* HitIndex, float* SignedDistance, int32_t Count) {
  SIMD_DISPATCH(VertexQueryModule, FindFirstVertexBelowPlane, Normal, Point, BodyTransform, Vertices, HitIndex,
                SignedDistance, Count);
}

// With Offset 0 the length of Normal scales both sums alike and cancels in their quotient; any
// other Offset must be scaled with it.
void AccumulatePlanePenetration(const Vector3* Normal, const Vector3* Point, const Transform* BodyTransform,
                                const Vector3* Vertices, float Offset, float* DepthSum,
                                Vector3* WeightedPositionSum, int32_t Count) {
  SIMD_DISPATCH(VertexQueryModule, AccumulatePlanePenetration, Normal, Point, BodyTransform, Vertices, Offset,
                DepthSum, WeightedPositionSum, Count);
}

// With Radius 5, a vertex 6 from Centre gives s = -1 and is a hit for threshold 0.
bool FindFirstVertexOutsideSphere(const float* Radius, const Vector3* Centre, const Transform* BodyTransform,
                                  const Vector3* Vertices, int32_t* HitIndex, float* SignedDistance, int32_t Count) {
  SIMD_DISPATCH(VertexQueryModule, FindFirstVertexOutsideSphere, Radius, Centre, BodyTransform, Vertices, HitIndex,
                SignedDistance, Count);
}

// Radius goes by pointer, Offset by value. With Radius 5 and Offset 0.5, a vertex 4.8 from Centre
// has depth 0.2 - 0.5 = -0.3, so it is selected while still inside.
void AccumulateSpherePenetration(const float* Radius, const Vector3* Centre, const Transform* BodyTransform,
                                 const Vector3* Vertices, float Offset, float* DepthSum,
                                 Vector3* WeightedPositionSum, int32_t Count) {
  SIMD_DISPATCH(VertexQueryModule, AccumulateSpherePenetration, Radius, Centre, BodyTransform, Vertices, Offset,
                DepthSum, WeightedPositionSum, Count);
}
