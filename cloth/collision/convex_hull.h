#pragma once
// Convex shapes from point clouds: a three-dimensional quickhull (initial
// tetrahedron, per-face outside lists, farthest point as the next eye, the
// horizon of the faces it sees, a cone of new faces) and the planes, face
// index lists, compact vertices and bounds of a convex built from it. Flat
// input is thickened into a thin slab first so that it has a volume.
//
// Tolerances:
// - ConvexHullThickness τ (1e-3): the slab thickness of flat input and the
//   height above a face beyond which the eye sees it.
// - ConvexHullEpsilon ε1 (1e-4, the squared-length threshold of the
//   constraint rules): minimum spread of the first tetrahedron, the margin
//   a point needs above a face to be outside it, and the plane tolerance of
//   IsPlanarPointSet.
// - ConvexHullPlanarNormalEpsilon ε2 (1e-4): the squared length at which
//   IsPlanarPointSet normalises its normal (else the zero vector).
// - ConvexHullAreaEpsilon δ (1e-12, double): squared cross-product lengths
//   below it are degenerate triangles.
#include <cstdint>

#include "cloth/collision/collision_shapes.h"
#include "core/containers/dyn_array.h"
#include "host/physics/cloth_solver.h"

inline constexpr float ConvexHullThickness = 1.0e-3f;
inline constexpr float ConvexHullEpsilon = 1.0e-4f;
inline constexpr float ConvexHullPlanarNormalEpsilon = 1.0e-4f;
inline constexpr double ConvexHullAreaEpsilon = 1.0e-12;

// Out = the points followed by the points moved by Thickness * Normal.
void ExtrudeFlatPoints(const DynArray<Vector3>& Points, DynArray<Vector3>& Out, const Vector3& Normal,
                       float Thickness);

// True when there are at least 4 points and every point lies within
// ConvexHullEpsilon of the plane of the first three; Normal is that plane's.
bool IsPlanarPointSet(const DynArray<Vector3>& Points, Vector3& Normal);

// The hull's triangles in point indices, counter-clockwise seen from
// outside. Empty when the points span no volume.
void BuildConvexHullTriangles(const DynArray<Vector3>& Points, DynArray<ClothTriangle>& Triangles);

// One plane and one list of three compact vertex indices per hull triangle;
// Vertices holds the used points in order of first use; Bounds covers every
// (thickened) point.
void BuildConvexFromPoints(const DynArray<Vector3>& Points, DynArray<ConvexFace>& Planes,
                           DynArray<DynArray<int32_t>>& FaceIndices, DynArray<Vector3>& Vertices,
                           AxisAlignedBox& Bounds);

// A convex shape from a point cloud: planes, surface particles and bounds.
void BuildConvexShape(const DynArray<Vector3>& Points, CollisionConvex& Shape);
