/*
 * Checks how collision shapes given in sprite pixels turn into physics elements: boxes, spheres,
 * and convex pieces cut from polygons. The first tests feed shape records to
 * SpriteShapeCollisionBuilder, which appends to the fixture's shared Setup, so counts carry over
 * between calls unless a list is emptied. The later ones put the same kind of records on a tile
 * set and let TileMap::RebuildCollision place them cell by cell. Pixel y points down and plane y
 * maps to world z, so lower shapes come out with a more negative z.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "sprites/sprite_collision.h"
#include "sprites/sprite_plane.h"
#include "sprites/tile_geometry.h"

namespace {

class SpriteCollisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SpritePlane::Reset();
    Setup = ConstructObject<CollisionSetup>(nullptr);
  }
  CollisionSetup* Setup = nullptr;
};

// X and Y are the centre in pixels, W and H the full side lengths. The circle case reuses this
// with W and H as the two diameters.
SpriteShapeRecord Box(float X, float Y, float W, float H, float Rotation) {
  SpriteShapeRecord S;
  S.ShapeType = SpriteShapeBox;
  S.BoxPosition[0] = X;
  S.BoxPosition[1] = Y;
  S.BoxSize[0] = W;
  S.BoxSize[1] = H;
  S.Rotation = Rotation;
  return S;
}

TEST_F(SpriteCollisionTest, BoxesCirclesAndModes) {
  DynArray<SpriteShapeRecord> Shapes;
  Shapes.Add(Box(10, 4, 8, 6, 30));
  SpriteShapeRecord Circle = Box(0, 0, 4, 8, 0);
  Circle.ShapeType = SpriteShapeCircle;
  Shapes.Add(Circle);
  for (uint8_t Mode : {0, 1, 3}) {
    SpriteShapeCollisionBuilder Builder(*Setup, 0.5f, 20, 3, Mode);
    Builder.AddShapes(Shapes);
    EXPECT_EQ(Setup->GetElementCount(), 0) << int(Mode);
  }
  SpriteShapeCollisionBuilder Builder(*Setup, 0.5f, 20, 3, SpriteCollisionNewSetup);
  Builder.AddShapes(Shapes);
  ASSERT_EQ(Setup->Boxes.GetCount(), 1);
  const CollisionBoxElement& B = Setup->Boxes[0];
  // Pixel y points down: (10, 4) is at plane (5, -2); the normal offset 3
  // lies along (0, -1, 0).
  EXPECT_FLOAT_EQ(B.Center.x, 5);
  EXPECT_FLOAT_EQ(B.Center.y, -3);
  EXPECT_FLOAT_EQ(B.Center.z, -2);
  EXPECT_EQ(B.Rotation[0], 30);
  EXPECT_EQ(B.Rotation[1], 0);
  // Extents are full lengths: 8 * 0.5 = 4 and 6 * 0.5 = 3, while the thickness 20 is not scaled.
  EXPECT_FLOAT_EQ(B.Extent[0], 4);
  EXPECT_FLOAT_EQ(B.Extent[1], 20);
  EXPECT_FLOAT_EQ(B.Extent[2], 3);
  ASSERT_EQ(Setup->Spheres.GetCount(), 1);
  // The diameters 4 and 8 give radii 2 and 4; their mean 3 times the scale 0.5 is 1.5.
  EXPECT_FLOAT_EQ(Setup->Spheres[0].Radius, (2.0f + 4.0f) / 4);
  Builder.Finish();
  EXPECT_TRUE(Setup->HasPhysicsData());
}

TEST_F(SpriteCollisionTest, PolygonTrianglesBecomeSixPointConvexes) {
  SpriteShapeRecord Quad;
  Quad.ShapeType = SpriteShapePolygon;
  for (const StoredVector2& V : {StoredVector2{0, 0}, StoredVector2{4, 0}, StoredVector2{4, 4}, StoredVector2{0, 4}})
    Quad.Vertices.Add(V);
  DynArray<SpriteShapeRecord> Shapes;
  Shapes.Add(Quad);
  SpriteShapeCollisionBuilder Builder(*Setup, 1.0f, 10, 0, SpriteCollisionNewSetup);
  Builder.AddShapes(Shapes);
  ASSERT_EQ(Setup->Convexes.GetCount(), 2);
  for (const ConvexHullShape& Hull : Setup->Convexes) {
    // Three corners at each of two depths make the 6 points; thickness 10 around offset 0 runs
    // from -5 to 5.
    EXPECT_EQ(Hull.Vertices.GetCount(), 6);
    EXPECT_FLOAT_EQ(Hull.BoundsMin.y, -5);
    EXPECT_FLOAT_EQ(Hull.BoundsMax.y, 5);
  }
  // A polygon of two points is no polygon: nothing.
  Shapes[0].Vertices.RemoveAt(2, 2);
  // The same builder goes on adding to Setup, so the old convexes are emptied first; otherwise
  // they would hide the result.
  Setup->Convexes.Empty();
  Builder.AddShapes(Shapes);
  EXPECT_TRUE(Setup->Convexes.IsEmpty());
}

// A Side of 0 puts all four points in one spot, which serves as the bad polygon below. A Flag of 1
// keeps the square out of the union.
SpriteShapeRecord Square(float X, float Y, float Side, uint8_t Flag = 0) {
  SpriteShapeRecord S;
  S.ShapeType = SpriteShapePolygon;
  S.ShapeFlag = Flag;
  for (const StoredVector2& V : {StoredVector2{X, Y}, StoredVector2{X + Side, Y}, StoredVector2{X + Side, Y + Side},
                                 StoredVector2{X, Y + Side}})
    S.Vertices.Add(V);
  return S;
}

// Overlapping shapes are cut as their union: the triangles cover the union
// once instead of covering the overlap twice.
TEST_F(SpriteCollisionTest, OverlappingPolygonsAreCombinedBeforeCutting) {
  struct Case {
    const char* Name;
    DynArray<SpriteShapeRecord> Shapes;
    uint8_t Mode;
    int32_t Triangles;
    float Area;  // total area of the triangles
  };
  // Two 4 by 4 squares apart have area 32. Shifted by 2 they share 8, so the union is 6 by 4 = 24
  // and two triangles cover it; the flagged pair stays uncombined at 32.
  Case Cases[] = {
      {"apart", {}, 0, 4, 32},
      {"overlapping", {}, 0, 2, 24},
      {"flagged stands alone", {}, 0, 4, 32},
      {"fan mode", {}, 1, 2, 24},
      {"a bad polygon cuts nothing", {}, 0, 0, 0},
  };
  Cases[0].Shapes.Add(Square(0, 0, 4));
  Cases[0].Shapes.Add(Square(10, 0, 4));
  Cases[1].Shapes.Add(Square(0, 0, 4));
  Cases[1].Shapes.Add(Square(2, 0, 4));
  Cases[2].Shapes.Add(Square(0, 0, 4));
  Cases[2].Shapes.Add(Square(2, 0, 4, 1));
  Cases[3].Shapes = Cases[1].Shapes;
  Cases[4].Shapes = Cases[1].Shapes;
  // One degenerate polygon empties the result for the two good squares as well.
  Cases[4].Shapes.Add(Square(0, 0, 0));
  for (Case& C : Cases) {
    DynArray<Vector2> Points;
    TriangulateSpriteShapes(C.Shapes, Points, false, C.Mode);
    ASSERT_EQ(Points.GetCount(), 3 * C.Triangles) << C.Name;
    float Area = 0;
    for (int32_t I = 0; I < Points.GetCount(); I += 3) {
      const Vector2 &A = Points[I], &B = Points[I + 1], &P = Points[I + 2];
      // Half the cross product is the triangle's area, and fabs makes the winding irrelevant. An
      // overlap cut twice would show up as 32 in place of 24.
      Area += std::fabs(0.5f * ((B.x - A.x) * (P.y - A.y) - (B.y - A.y) * (P.x - A.x)));
    }
    EXPECT_NEAR(Area, C.Area, 1e-4f) << C.Name;
  }
  // The builder adds one convex element per triangle of the union.
  SpriteShapeCollisionBuilder Builder(*Setup, 1.0f, 10, 0, SpriteCollisionNewSetup);
  Builder.AddShapes(Cases[1].Shapes);
  EXPECT_EQ(Setup->Convexes.GetCount(), 2);
}

TEST_F(SpriteCollisionTest, TileLayersPlaceShapesPerCell) {
  TileMap* Map = ConstructObject<TileMap>(nullptr);
  Map->MapWidth = 2;
  Map->MapHeight = 2;
  TileSet* Set = ConstructObject<TileSet>(nullptr);
  Set->PerTileRecords.AddDefaulted(1);
  Set->PerTileRecords[0].CollisionShapes.Add(Box(16, 16, 32, 32, 0));
  TileLayer* Layer = ConstructObject<TileLayer>(Map);
  Layer->Resize(2, 2);
  Map->Layers.Add(Layer);
  // Cells are stored row by row, so with width 2 the index is row * 2 + column. Cells[1] is left
  // as Resize made it.
  MakeTileCell(Layer->Cells[0], 0, Set, false, false, false);
  MakeTileCell(Layer->Cells[2], 0, Set, false, false, false);  // column 0, row 1
  MakeTileCell(Layer->Cells[3], 5, Set, false, false, false);  // no such record

  struct Case {
    uint8_t Projection;
    float Row1X;  // box centre x of the cell in row 1
    float Row1Z;  // the cell offset along y; the box adds -16
  };
  // Projection 0 moves row 1 straight down by 32. The others move it down by 16 and sideways by
  // 16: right for 2 (16 + 16 = 32), left for 1 (16 - 16 = 0).
  const Case Cases[] = {{0, 16, -32}, {2, 32, -16}, {1, 0, -16}};
  for (const Case& C : Cases) {
    Map->ProjectionMode = C.Projection;
    Map->RebuildCollision();
    ASSERT_NE(Map->CollisionSetup, nullptr);
    ASSERT_EQ(Map->CollisionSetup->Boxes.GetCount(), 2) << int(C.Projection);
    EXPECT_FLOAT_EQ(Map->CollisionSetup->Boxes[0].Center.x, 16) << int(C.Projection);
    EXPECT_FLOAT_EQ(Map->CollisionSetup->Boxes[1].Center.x, C.Row1X) << int(C.Projection);
    EXPECT_FLOAT_EQ(Map->CollisionSetup->Boxes[1].Center.z, C.Row1Z - 16) << int(C.Projection);
    EXPECT_TRUE(Map->CollisionSetup->HasPhysicsData());
  }
  // A PixelsPerUnit that is not positive and finite counts as 1; 2 halves.
  Map->ProjectionMode = 0;
  for (const float Ppu : {0.0f, -2.0f, NAN, INFINITY, 2.0f}) {
    Map->PixelsPerUnit = Ppu;
    Map->RebuildCollision();
    ASSERT_EQ(Map->CollisionSetup->Boxes.GetCount(), 2) << Ppu;
    const CollisionBoxElement& B = Map->CollisionSetup->Boxes[1];
    // NAN == 2.0f is false, so NAN gets scale 1 like the other rejected values. For 2, z is -24
    // and the extent 16.
    const float Scale = Ppu == 2.0f ? 0.5f : 1.0f;
    EXPECT_FLOAT_EQ(B.Center.z, -48 * Scale) << Ppu;
    EXPECT_FLOAT_EQ(B.Extent[0], 32 * Scale) << Ppu;
  }
  Map->PixelsPerUnit = 1;
  // Layer collision off, then mode 0.
  Layer->LayerFlags &= ~LayerHasCollision;
  Map->RebuildCollision();
  // Switching off the layer's collision leaves an empty setup in place, while mode 0 removes the
  // setup itself.
  EXPECT_EQ(Map->CollisionSetup->GetElementCount(), 0);
  Map->CollisionMode = 0;
  Map->RebuildCollision();
  EXPECT_EQ(Map->CollisionSetup, nullptr);
}

TEST_F(SpriteCollisionTest, FlippedTilesMirrorTheirShapes) {
  TileMap* Map = ConstructObject<TileMap>(nullptr);
  Map->MapWidth = Map->MapHeight = 1;
  TileSet* Set = ConstructObject<TileSet>(nullptr);
  Set->PerTileRecords.AddDefaulted(1);
  Set->PerTileRecords[0].CollisionShapes.Add(Box(6, 2, 4, 2, 0));
  TileLayer* Layer = ConstructObject<TileLayer>(Map);
  Layer->Resize(1, 1);
  Map->Layers.Add(Layer);
  MakeTileCell(Layer->Cells[0], 0, Set, true, false, false);
  Map->RebuildCollision();
  ASSERT_EQ(Map->CollisionSetup->Boxes.GetCount(), 1);
  // The horizontal flip mirrors x about the plane's origin.
  EXPECT_FLOAT_EQ(Map->CollisionSetup->Boxes[0].Center.x, -6);
  EXPECT_FLOAT_EQ(Map->CollisionSetup->Boxes[0].Center.z, -2);
  // The mirrored box keeps a positive width; only the centre changes sign.
  EXPECT_FLOAT_EQ(Map->CollisionSetup->Boxes[0].Extent[0], 4);
}

}  // namespace
