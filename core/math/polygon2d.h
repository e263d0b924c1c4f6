#pragma once
// Simple 2-D polygons: building one from points, combining overlapping
// ones into their union and cutting them into triangles by ear clipping.
//
// Build keeps the points in order, drops repeated neighbours and, unless
// the shape flag asks to keep the winding as authored, turns the polygon
// counter-clockwise (positive area). A polygon is valid with at least three
// distinct points and a non-zero area. Triangulate emits three points per
// triangle, each triangle counter-clockwise, and fails (emitting nothing)
// for a self-intersecting outline or a polygon that is not valid.
//
// The shape flag (KeepWinding) marks a polygon that stands on its own: it
// keeps its authored outline and winding and is never combined by Merge.
// Polygons without the flag are counter-clockwise after Build, and Merge
// replaces every group of them that overlap or share edges by the outline
// of their union.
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
  // Mode 0 cuts the ears in outline order; any other mode cuts a convex
  // polygon as a fan around its first point (concave ones as mode 0).
  static bool Triangulate(DynArray<Vector2>& Out, const Polygon2D& Polygon, uint8_t Mode = 0);
  // The union of the polygons without the shape flag, followed by the
  // flagged ones unchanged, in their order. True (and Out filled) when at
  // least two polygons were combined; false, with Out untouched, when the
  // list stays as it is: nothing overlaps, or the union would enclose a
  // hole or cannot be traced as simple outlines (the polygons are then
  // kept as they were and their triangles may overlap).
  static bool Merge(const DynArray<Polygon2D>& Polygons, DynArray<Polygon2D>& Out);
  // Rebuilds a list of triangles (three points each) cut from several
  // polygons into Out: a trailing partial triangle, triangles without area
  // and repeats of an earlier triangle (the same points in any rotation)
  // are dropped; the rest keep their order and winding.
  static void RebuildTriangleList(DynArray<Vector2>& Out, const DynArray<Vector2>& Triangles);

  // Joins the triangles of a triangle list (three points each, counter-
  // clockwise) into convex pieces: neighbours that share an edge are merged
  // while the result stays convex. Every triangle ends in exactly one
  // piece; the pieces are counter-clockwise, without repeated corners.
  static void MergeIntoConvexPieces(DynArray<Polygon2D>& Out, const DynArray<Vector2>& Triangles);
  // The convex hull of Points, counter-clockwise from the lowest-leftmost
  // point, without collinear points; fewer than three distinct points give
  // those points.
  static void ConvexHull(DynArray<Vector2>& Out, const DynArray<Vector2>& Points);

  float SignedArea() const;
  bool IsValid() const;
};
