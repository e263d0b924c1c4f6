/*
 * Declares twelve vertex-query kernels for boxes, sample grids, planes and spheres, repeated in
 * each of the five level namespaces. The list is written once as a macro and handed to
 * SIMD_DECLARE_LEVEL_BODIES, which pastes it into simd_sse2 through simd_avx512. A dispatcher then
 * picks one namespace at run time with SIMD_DISPATCH and calls the function of the same name
 * there. The header holds declarations only, with no state and no level check: choosing a level
 * the processor can run is left to the dispatch code.
 */
#pragma once
// The vertex-query bodies, one set per processor level (simd_dispatch.h).
#include "kernels/physics/simd_dispatch.h"
#include "kernels/physics/vertex_queries.h"

// The FindFirst kernels return bool and hand their hit back through HitIndex and SignedDistance;
// the Accumulate kernels return nothing and work through DepthSum and WeightedPositionSum. Boxes
// and grids also have Indexed forms, which take an Indices array beside Vertices; planes and
// spheres have none. A signature changed here must change in the body source too: a definition
// with other parameter types is a separate overload, so the declared function stays undefined and
// a dispatcher calling it fails to link. Do not put a line comment inside the list, because the
// trailing backslash would pull the following lines into it.
#define VERTEX_QUERY_BODIES                                                                                      \
  bool FindFirstVertexInBox(const Vector3* BoxMin, const Vector3* BoxMax, const Transform* BodyTransform,        \
                            const Vector3* Vertices, int32_t* HitIndex, float* SignedDistance, int32_t Count);   \
  bool FindFirstVertexInBoxIndexed(const Vector3* BoxMin, const Vector3* BoxMax, const Transform* BodyTransform, \
                                   const Vector3* Vertices, const int32_t* Indices, int32_t* HitIndex,          \
                                   float* SignedDistance, int32_t Count);                                        \
  void AccumulateBoxPenetration(const Vector3* BoxMin, const Vector3* BoxMax, const Transform* BodyTransform,    \
                                const Vector3* Vertices, float Offset, float* DepthSum,                          \
                                Vector3* WeightedPositionSum, int32_t Count);                                    \
  void AccumulateBoxPenetrationIndexed(const Vector3* BoxMin, const Vector3* BoxMax,                             \
                                       const Transform* BodyTransform, const Vector3* Vertices,                  \
                                       const int32_t* Indices, float Offset, float* DepthSum,                    \
                                       Vector3* WeightedPositionSum, int32_t Count);                             \
  bool FindFirstVertexInGrid(const Vector3* GridMin, const Vector3* GridMax, const Vector3* CellSize,            \
                             const int32_t* SampleCounts, const GridSampleArray* Samples,                        \
                             const Transform* BodyTransform, const Vector3* Vertices, int32_t* HitIndex,         \
                             float* SignedDistance, int32_t Count);                                              \
  bool FindFirstVertexInGridIndexed(const Vector3* GridMin, const Vector3* GridMax, const Vector3* CellSize,     \
                                    const int32_t* SampleCounts, const GridSampleArray* Samples,                 \
                                    const Transform* BodyTransform, const Vector3* Vertices,                     \
                                    const int32_t* Indices, int32_t* HitIndex, float* SignedDistance,            \
                                    int32_t Count);                                                              \
  void AccumulateGridPenetration(const Vector3* GridMin, const Vector3* GridMax, const Vector3* CellSize,        \
                                 const int32_t* SampleCounts, const GridSampleArray* Samples,                    \
                                 const Transform* BodyTransform, const Vector3* Vertices, float Offset,          \
                                 float* DepthSum, Vector3* WeightedPositionSum, int32_t Count);                  \
  void AccumulateGridPenetrationIndexed(const Vector3* GridMin, const Vector3* GridMax, const Vector3* CellSize, \
                                        const int32_t* SampleCounts, const GridSampleArray* Samples,             \
                                        const Transform* BodyTransform, const Vector3* Vertices,                 \
                                        const int32_t* Indices, float Offset, float* DepthSum,                   \
                                        Vector3* WeightedPositionSum, int32_t Count);                            \
  bool FindFirstVertexBelowPlane(const Vector3* Normal, const Vector3* Point, const Transform* BodyTransform,    \
                                 const Vector3* Vertices, int32_t* HitIndex, float* SignedDistance,              \
                                 int32_t Count);                                                                 \
  void AccumulatePlanePenetration(const Vector3* Normal, const Vector3* Point, const Transform* BodyTransform,    \
                                  const Vector3* Vertices, float Offset, float* DepthSum,                        \
                                  Vector3* WeightedPositionSum, int32_t Count);                                  \
  bool FindFirstVertexOutsideSphere(const float* Radius, const Vector3* Centre, const Transform* BodyTransform,   \
                                    const Vector3* Vertices, int32_t* HitIndex, float* SignedDistance,           \
                                    int32_t Count);                                                              \
  void AccumulateSpherePenetration(const float* Radius, const Vector3* Centre, const Transform* BodyTransform,   \
                                   const Vector3* Vertices, float Offset, float* DepthSum,                       \
                                   Vector3* WeightedPositionSum, int32_t Count);

// Expands to 12 declarations in 5 namespaces, 60 functions in all. The list counts as a single
// macro argument, since its commas appear only after the argument has been identified. No
// semicolon follows because the expansion ends with a namespace's closing brace. Processor level 4
// gets no set of its own, as SimdBodyForLevel sends it to the level 3 bodies in simd_avx2.
SIMD_DECLARE_LEVEL_BODIES(VERTEX_QUERY_BODIES)
