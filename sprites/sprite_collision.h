#pragma once
// Collision elements from the 2-D shapes of sprites and tiles: boxes,
// spheres and one six-point convex element per polygon triangle, placed on
// the sprite plane with a thickness along its normal.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "host/physics/collision_setup.h"
#include "sprites/sprite_assets.h"

// Triangles of the polygon shapes (and of the boxes when IncludeBoxes), in
// pixels, three points per triangle; empty when a polygon is not valid.
// Overlapping shapes without the shape flag are first combined into their
// union; TriangulationMode is the shape list's mode (Polygon2D::Triangulate).
void TriangulateSpriteShapes(const DynArray<SpriteShapeRecord>& Shapes, DynArray<Vector2>& Out, bool IncludeBoxes,
                             uint8_t TriangulationMode = 0);

class SpriteShapeCollisionBuilder {
 public:
  SpriteShapeCollisionBuilder(CollisionSetup& Setup, float UnitsPerPixel, float Thickness, float NormalOffset,
                              uint8_t CollisionMode);
  virtual ~SpriteShapeCollisionBuilder() = default;

  // Pixel point (y down) through the transform, back on the plane, plus
  // the tile offset.
  virtual Vector2 TransformPoint(Vector2 Point) const;
  // A size through the transform's scale and rotation only.
  virtual Vector2 TransformSize(Vector2 Size) const;
  virtual void AddShapes(const DynArray<SpriteShapeRecord>& Shapes);
  // Invalidates and recreates the setup's physics data.
  virtual void Finish();

  void AddBoxes(const DynArray<SpriteShapeRecord>& Shapes);
  void AddCircles(const DynArray<SpriteShapeRecord>& Shapes);
  void AddPolygons(const DynArray<SpriteShapeRecord>& Shapes);

  CollisionSetup& Setup;
  float UnitsPerPixel;
  float Thickness;
  float NormalOffset;
  uint8_t CollisionMode;
  Transform ShapeTransform;
  Vector2 TileOffset{0, 0};
  // The triangulation mode of the shape list being added.
  uint8_t TriangulationMode = 0;
};
