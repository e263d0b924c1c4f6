/*
 * Turns the 2-D shapes of sprites and tiles into the elements of a collision setup. A builder
 * carries each shape through a transform and a tile offset in pixels, scales it to world units and
 * places it on the sprite plane; boxes and circles map to single elements, while polygons are
 * merged, triangulated and extruded into convex hulls. A tile map drives this per layer and per
 * cell, changing the builder's transform, offset and triangulation mode before adding that tile's
 * shapes. Physics data is recreated separately, once the elements are in place.
 */
#include "sprites/sprite_collision.h"

#include <cmath>

#include "core/math/polygon2d.h"
#include "core/math/transform_math.h"
#include "core/math/vector_math.h"
#include "sprites/sprite_plane.h"
#include "sprites/tile_geometry.h"

// Rotates the vertices about the shape's own origin, then moves them to BoxPosition. The angle is
// in degrees and is reduced to between -pi and pi: 270 becomes -pi/2, so vertex (1, 0) lands at
// (0, -1) plus BoxPosition. Points are appended, so a caller that wants just this shape must reset
// Out first.
void SpriteShapeRecord::GetPolygonPoints(DynArray<Vector2>& Out) const {
  const float Theta = std::remainder(Rotation * 0.017453292519943295f, 6.283185307179586f);
  const float C = std::cos(Theta), S = std::sin(Theta);
  for (const StoredVector2& V : Vertices)
    Out.Add({V.X * C - V.Y * S + BoxPosition[0], V.Y * C + V.X * S + BoxPosition[1]});
}

void TriangulateSpriteShapes(const DynArray<SpriteShapeRecord>& Shapes, DynArray<Vector2>& Out, bool IncludeBoxes,
                             uint8_t TriangulationMode) {
  Out.Reset();
  DynArray<Polygon2D> Polygons;
  DynArray<Vector2> Points;
  bool AnyFlagged = false;
  for (const SpriteShapeRecord& Shape : Shapes) {
    const bool Selected = Shape.ShapeType == SpriteShapePolygon || (IncludeBoxes && Shape.ShapeType == SpriteShapeBox);
    if (!Selected) continue;
    // Noted before the point count is checked, so even a flagged shape too small to become a
    // polygon prevents the rebuild of the triangle list below.
    AnyFlagged |= Shape.ShapeFlag != 0;
    if (Shape.Vertices.GetCount() < 3) continue;
    Points.Reset();
    Shape.GetPolygonPoints(Points);
    Polygon2D::Build(Polygons[Polygons.AddDefaulted()], Points, Shape.ShapeFlag != 0);
  }
  // Out was reset at the top, so leaving here hands back an empty list, not a partial one.
  if (!Polygon2D::AreValid(Polygons)) return;
  DynArray<Polygon2D> Merged;
  // Polygons is replaced only when the merge succeeds; otherwise the separate polygons are
  // triangulated as they are.
  if (Polygon2D::Merge(Polygons, Merged)) Polygons = static_cast<DynArray<Polygon2D>&&>(Merged);
  DynArray<Vector2> Triangles;
  for (const Polygon2D& Polygon : Polygons) Polygon2D::Triangulate(Triangles, Polygon, TriangulationMode);
  if (!AnyFlagged && TriangulationMode == 0 && Polygons.GetCount() > 1 && Triangles.GetCount() > 1) {
    // The rebuild writes into Triangles while reading its source, so the source has to be a
    // separate copy.
    const DynArray<Vector2> Copy = Triangles;
    Polygon2D::RebuildTriangleList(Triangles, Copy);
  }
  Out.Append(Triangles);
}

// Setup is held by reference and must outlive the builder. The transform starts as the identity
// and the tile offset as zero, so shapes can be added without setting either.
SpriteShapeCollisionBuilder::SpriteShapeCollisionBuilder(CollisionSetup& Setup, float UnitsPerPixel, float Thickness,
                                                         float NormalOffset, uint8_t CollisionMode)
    : Setup(Setup),
      UnitsPerPixel(UnitsPerPixel),
      Thickness(Thickness),
      NormalOffset(NormalOffset),
      CollisionMode(CollisionMode) {
  ShapeTransform.Rotation = {0, 0, 0, 1};
  ShapeTransform.Translation = {0, 0, 0, 0};
  ShapeTransform.Scale = {1, 1, 1, 0};
}

Vector2 SpriteShapeCollisionBuilder::TransformPoint(Vector2 Point) const {
  const SpritePlane& P = GetSpritePlane();
  // Shape pixels run y down and the plane's Y axis runs up, hence the minus. With the identity
  // transform and perpendicular unit axes, (3, 2) becomes (3, -2). TileOffset is added after the
  // transform, so flipping a tile does not move its cell.
  const Vector3 Moved = TransformPosition(ShapeTransform, P.AxisX * Point.x - P.AxisY * Point.y);
  return {Dot(Moved, P.AxisX) + TileOffset.x, Dot(Moved, P.AxisY) + TileOffset.y};
}

// A size has no position or direction, so neither the y flip nor the tile offset applies. A
// mirroring transform can still make the result negative, which is why callers take absolute
// values.
Vector2 SpriteShapeCollisionBuilder::TransformSize(Vector2 Size) const {
  const SpritePlane& P = GetSpritePlane();
  const Vector3 Scaled = P.AxisX * Size.x + P.AxisY * Size.y;
  const Vector3 Moved = QuaternionRotateVector(
      ShapeTransform.Rotation,
      {Scaled.x * ShapeTransform.Scale.x, Scaled.y * ShapeTransform.Scale.y, Scaled.z * ShapeTransform.Scale.z});
  return {Dot(Moved, P.AxisX), Dot(Moved, P.AxisY)};
}

void SpriteShapeCollisionBuilder::AddShapes(const DynArray<SpriteShapeRecord>& Shapes) {
  AddBoxes(Shapes);
  AddPolygons(Shapes);
  AddCircles(Shapes);
}

void SpriteShapeCollisionBuilder::Finish() {
  Setup.InvalidatePhysicsData();
  Setup.CreatePhysicsData();
}

void SpriteShapeCollisionBuilder::AddBoxes(const DynArray<SpriteShapeRecord>& Shapes) {
  const SpritePlane& P = GetSpritePlane();
  for (const SpriteShapeRecord& Shape : Shapes) {
    if (Shape.ShapeType != SpriteShapeBox) continue;
    const Vector2 C = TransformPoint({Shape.BoxPosition[0], Shape.BoxPosition[1]});
    const Vector2 S = TransformSize({Shape.BoxSize[0], Shape.BoxSize[1]});
    // Elements are created only in the new-setup mode; in any other mode the shapes leave the
    // setup untouched.
    if (CollisionMode != SpriteCollisionNewSetup) continue;
    CollisionBoxElement& Box = Setup.Boxes[Setup.Boxes.AddDefaulted()];
    Box.Center = P.AxisX * (C.x * UnitsPerPixel) + P.AxisY * (C.y * UnitsPerPixel) + P.Normal * NormalOffset;
    Box.Rotation[0] = Shape.Rotation;
    // The full size and the whole thickness go into the extent, not their halves. The sum may be
    // negative along an axis, through mirroring or the direction of a plane axis, so each
    // component is made positive.
    const Vector3 E = P.AxisX * (S.x * UnitsPerPixel) + P.AxisY * (S.y * UnitsPerPixel) + P.Normal * Thickness;
    Box.Extent[0] = std::fabs(E.x);
    Box.Extent[1] = std::fabs(E.y);
    Box.Extent[2] = std::fabs(E.z);
  }
}

void SpriteShapeCollisionBuilder::AddCircles(const DynArray<SpriteShapeRecord>& Shapes) {
  const SpritePlane& P = GetSpritePlane();
  for (const SpriteShapeRecord& Shape : Shapes) {
    if (Shape.ShapeType != SpriteShapeCircle) continue;
    const Vector2 C = TransformPoint({Shape.BoxPosition[0], Shape.BoxPosition[1]});
    const Vector2 S = TransformSize({Shape.BoxSize[0], Shape.BoxSize[1]});
    if (CollisionMode != SpriteCollisionNewSetup) continue;
    CollisionSphereElement& Sphere = Setup.Spheres[Setup.Spheres.AddDefaulted()];
    Sphere.Center = P.AxisX * (C.x * UnitsPerPixel) + P.AxisY * (C.y * UnitsPerPixel) + P.Normal * NormalOffset;
    // BoxSize holds diameters, so the radius is the mean of the two half sizes. A 40 by 20 shape
    // at 0.1 units per pixel gives (4 + 2) / 4 = 1.5.
    Sphere.Radius = (std::fabs(S.x * UnitsPerPixel) + std::fabs(S.y * UnitsPerPixel)) / 4.0f;
  }
}

void SpriteShapeCollisionBuilder::AddPolygons(const DynArray<SpriteShapeRecord>& Shapes) {
  const SpritePlane& P = GetSpritePlane();
  DynArray<Vector2> Points;
  // Boxes are excluded because AddBoxes already gives them elements of their own.
  // TriangulationMode must match this shape list before the call.
  TriangulateSpriteShapes(Shapes, Points, false, TriangulationMode);
  for (Vector2& Point : Points) {
    const Vector2 T = TransformPoint(Point);
    Point = {T.x * UnitsPerPixel, T.y * UnitsPerPixel};
  }
  if (CollisionMode != SpriteCollisionNewSetup) return;
  const Vector3 Half = P.Normal * (Thickness * 0.5f);
  // A polygon may be concave but a triangle never is, so each triangle can become a convex element
  // of its own.
  for (int32_t Triangle = 0; Triangle < Points.GetCount() / 3; ++Triangle) {
    ConvexHullShape& Hull = Setup.Convexes[Setup.Convexes.AddDefaulted()];
    Hull.Vertices.Empty(6);
    for (int32_t K = 0; K < 3; ++K) {
      const Vector2& Q = Points[Triangle * 3 + K];
      const Vector3 Center = P.AxisX * Q.x + P.AxisY * Q.y + P.Normal * NormalOffset;
      // Each corner is added on both faces, giving six points per hull. With Thickness 10 and
      // NormalOffset 2 the faces lie at -3 and 7 along the normal.
      Hull.Vertices.Add(Center - Half);
      Hull.Vertices.Add(Center + Half);
    }
    Hull.UpdateFromVertices();
  }
}

// ---------------------------------------------------------------------------
// Tile maps

void TileLayer::AddCollision(const TileMap& Map, CollisionSetup& Setup, float Offset) const {
  if (!(LayerFlags & LayerHasCollision)) return;
  // A layer's own thickness or offset replaces the map's value when its flag is set; the two are
  // not added together. One builder serves the whole layer.
  SpriteShapeCollisionBuilder Builder(
      Setup, 1.0f / Map.GetSafePixelsPerUnit(),
      (LayerFlags & UseLayerCollisionThickness) ? LayerCollisionThickness : Map.CollisionThickness,
      (LayerFlags & UseLayerCollisionOffset) ? LayerCollisionOffset : Offset, Map.CollisionMode);
  const float W = float(Map.TileWidth), H = float(Map.TileHeight);
  const TileProjection Mode = GetTileProjection(Map);
  for (int32_t Row = 0; Row < LayerRows; ++Row)
    for (int32_t Column = 0; Column < LayerColumns; ++Column) {
      const TileCell Cell = GetCell(Column, Row);
      // The empty marker -1 must be tested before masking, which would otherwise turn it into an
      // ordinary tile index.
      if (!Cell.CellTileSet || Cell.TileIndexAndFlags == -1) continue;
      const int32_t Index = Cell.TileIndexAndFlags & TileIndexMask;
      if (Index >= Cell.CellTileSet->PerTileRecords.GetCount()) continue;
      float X, Y;
      if (Mode == TileProjection::Diamond) {
        // Columns step right and down, rows left and down. With 64 by 32 tiles, column 2, row 1 is
        // at (32, -48).
        X = float(Column - Row) * W / 2;
        Y = -float(Column + Row) * H / 2;
      } else if (Mode == TileProjection::StaggeredDiamond || Mode == TileProjection::Hexagonal) {
        // Odd rows shift right by half a tile, and rows are half a tile height apart. With 64 by
        // 32 tiles, column 2, row 1 is at (160, -16).
        X = float(Column) * W + float(Row % 2) * W / 2;
        Y = -float(Row) * H / 2;
      } else {
        X = float(Column) * W;
        Y = -float(Row) * H;
      }
      // Tiles of a set larger than the map's cell are shifted right and up by half the difference:
      // a 64 by 64 tile in a 64 by 32 cell moves up 16.
      Builder.TileOffset = {X + (float(Cell.CellTileSet->TileWidth) - W) / 2,
                            Y + (float(Cell.CellTileSet->TileHeight) - H) / 2};
      Builder.ShapeTransform = GetCellFlipTransform(Cell);
      const TileMetadataRecord& Record = Cell.CellTileSet->PerTileRecords[Index];
      const DynArray<SpriteShapeRecord>& Shapes = Record.CollisionShapes;
      Builder.TriangulationMode = Record.TriangulationMode;
      Builder.AddShapes(Shapes);
    }
}

void TileMap::RebuildCollision() {
  if (CollisionMode == SpriteCollisionNone) {
    CollisionSetup = nullptr;
    return;
  }
  // The new-setup mode starts from a fresh setup on each rebuild, so elements from an earlier one
  // do not pile up. Other modes keep an existing setup, and the builder adds nothing to it.
  if (CollisionMode == SpriteCollisionNewSetup || !CollisionSetup) CollisionSetup = NewCollisionSetup(this);
  if (!CollisionSetup) return;
  CollisionSetup->CollisionMode = SpriteCollisionNewSetup;
  // The index counts empty layer slots too, so a null layer does not change the depth of those
  // after it. Layer 2 with a step of 4 gets offset 8.
  for (int32_t I = 0; I < Layers.GetCount(); ++I)
    if (Layers[I]) Layers[I]->AddCollision(*this, *CollisionSetup, float(I) * LayerDepthStep);
  // Done once here, after all layers, because AddCollision does not call the builder's Finish.
  CollisionSetup->InvalidatePhysicsData();
  CollisionSetup->CreatePhysicsData();
}
