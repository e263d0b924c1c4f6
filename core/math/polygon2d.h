#pragma once
// Simple 2-D polygons: building one from points and cutting it into
// triangles by ear clipping.
//
// Build keeps the points in order, drops repeated neighbours and, unless
// the shape flag asks to keep the winding as authored, turns the polygon
// counter-clockwise (positive area). A polygon is valid with at least three
// distinct points and a non-zero area. Triangulate emits three points per
// triangle, each triangle counter-clockwise, and fails (emitting nothing)
// for a self-intersecting outline or a polygon that is not valid.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"

struct Polygon2D {
  DynArray<Vector2> Points;
  bool KeepWinding = false;

  static void Build(Polygon2D& Out, const DynArray<Vector2>& Points, bool KeepWinding);
  static bool AreValid(const DynArray<Polygon2D>& Polygons);
  // Appends the triangles of Polygon to Out; false (Out unchanged) when it
  // cannot be cut into triangles.
  static bool Triangulate(DynArray<Vector2>& Out, const Polygon2D& Polygon);

  float SignedArea() const;
  bool IsValid() const;
};
