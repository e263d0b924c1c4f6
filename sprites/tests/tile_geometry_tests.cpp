/*
 * Checks the tile map math against hand-worked numbers: where cells sit in each projection, their
 * outlines and bounds, how flips are stored and drawn, and the vertices and sections built from a
 * map. The fixtures make a new map for each test, and the mesh fixture adds a tile set and a
 * texture to it. Tests set fields on the map and then call functions that read them, so a field
 * set early still counts in later expectations of the same test. Unless a test changes them, cells
 * are 32 by 32 units, with x to the right, z up and the plane's normal toward negative y.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/math/transform_math.h"
#include "core/math/vector_math.h"
#include "sprites/sprite_plane.h"
#include "sprites/tile_geometry.h"
#include "sprites/tile_mesh.h"

namespace {

// Uses EXPECT rather than ASSERT, so one call reports each axis that is off, with the case's
// label, and the test goes on.
void ExpectNear(const Vector3& A, const Vector3& B, const char* What, float Tolerance = 1.0e-4f) {
  EXPECT_NEAR(A.x, B.x, Tolerance) << What;
  EXPECT_NEAR(A.y, B.y, Tolerance) << What;
  EXPECT_NEAR(A.z, B.z, Tolerance) << What;
}

// Gives each test a map of its own and a reset sprite plane. The geometry code reads the plane
// through a global accessor, so axes changed by one test could otherwise reach the next.
class TileGeometryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SpritePlane::Reset();
    Map = ConstructObject<TileMap>(nullptr);
  }
  TileMap* Map = nullptr;
};

TEST_F(TileGeometryTest, CornersAndCentresPerProjection) {
  struct Case {
    const char* Name;
    uint8_t Mode;
    float Column, Row;
    Vector3 Corner, Centre;
  };
  // The centre of cell (0, 0) is the origin of the map. Orthogonal (1, 0) has its corner at x =
  // -16 + 32 = 16 and its centre half a cell further, at 32. Diamond (0, 1) steps by (-16, -16)
  // from the top point (0, 16) and lands on (-16, 0).
  const Case Cases[] = {
      {"orthogonal origin", 0, 0, 0, {-16, 0, 16}, {0, 0, 0}},
      {"orthogonal next column", 0, 1, 0, {16, 0, 16}, {32, 0, 0}},
      {"orthogonal next row", 0, 0, 1, {-16, 0, -16}, {0, 0, -32}},
      {"unknown mode is orthogonal", 9, 1, 1, {16, 0, -16}, {32, 0, -32}},
      // The diamond corner of (0, 0) is its top point; columns go right and down.
      {"diamond origin", 1, 0, 0, {0, 0, 16}, {0, 0, 0}},
      {"diamond next column", 1, 1, 0, {16, 0, 0}, {16, 0, -16}},
      {"diamond next row", 1, 0, 1, {-16, 0, 0}, {-16, 0, -16}},
      {"staggered even row", 2, 0, 2, {-16, 0, -16}, {0, 0, -32}},
      {"staggered odd row", 2, 0, 1, {0, 0, 0}, {16, 0, -16}},
      {"staggered row -1 is odd", 2, 0, -1, {0, 0, 32}, {16, 0, 16}},
      {"hexagonal odd row", 3, 1, 1, {32, 0, 0}, {48, 0, -16}},
  };
  for (const Case& C : Cases) {
    Map->ProjectionMode = C.Mode;
    ExpectNear(GetTilePosition(*Map, C.Column, C.Row, 0), C.Corner, C.Name);
    ExpectNear(GetTileCenter(*Map, C.Column, C.Row, 0), C.Centre, C.Name);
  }
}

TEST_F(TileGeometryTest, DepthStepsMoveAlongTheNormal) {
  Map->LayerDepthStep = 4;
  // Layer 2 lies 2 * 4 = 8 units along the normal, hence y = -8.
  ExpectNear(GetTilePosition(*Map, 0, 0, 2), {-16, -8, 16}, "layer 2");
  Map->TileDepthStepX = 1;
  Map->TileDepthStepY = 10;
  // Depth is 3 * 1 + 1 * 10 = 13, and x is -16 + 3 * 32 = 80.
  ExpectNear(GetTilePosition(*Map, 3, 1, 0), {80, -13, -16}, "column and row steps");
  // The centre is a half step further in both.
  ExpectNear(GetTileCenter(*Map, 3, 1, 0), {96, -18.5f, -32}, "centre");
  // A PixelsPerUnit that is not positive counts as 1.
  for (float Bad : {0.0f, -2.0f, NAN, INFINITY}) {
    Map->PixelsPerUnit = Bad;
    // Column 1 starts at x = -16 + 32 = 16. The y of -1 comes from TileDepthStepX, which is still
    // 1 from above.
    ExpectNear(GetTilePosition(*Map, 1, 0, 0), {16, -1, 16}, "guarded pixels per unit");
  }
  Map->PixelsPerUnit = 2;
  // Cells shrink to 16 units, so x is -8 + 16 = 8. Depth steps are not divided by PixelsPerUnit,
  // so y stays at -1.
  ExpectNear(GetTilePosition(*Map, 1, 0, 0), {8, -1, 8}, "two pixels per unit");
}

TEST_F(TileGeometryTest, OutlinesAppendInEveryMode) {
  DynArray<Vector3> Points;
  GetTilePolygon(*Map, 0, 0, 0, Points);
  GetTilePolygon(*Map, 0, 0, 0, Points);
  // Nothing empties the array between the two calls, so two outlines of four points make eight.
  ASSERT_EQ(Points.GetCount(), 8);
  ExpectNear(Points[0], {-16, 0, 16}, "ortho 0");
  ExpectNear(Points[1], {16, 0, 16}, "ortho 1");
  ExpectNear(Points[2], {16, 0, -16}, "ortho 2");
  ExpectNear(Points[3], {-16, 0, -16}, "ortho 3");

  Map->ProjectionMode = 2;
  Points.Empty();
  GetTilePolygon(*Map, 0, 0, 0, Points);
  ASSERT_EQ(Points.GetCount(), 4);
  // The cell's corner is (-16, 16); the top point lies half a width to its right, at x = 0.
  ExpectNear(Points[0], {0, 0, 16}, "stagger top");
  ExpectNear(Points[1], {16, 0, 0}, "stagger right");
  ExpectNear(Points[2], {0, 0, -16}, "stagger bottom");
  ExpectNear(Points[3], {-16, 0, 0}, "stagger left");

  Map->ProjectionMode = 3;
  Map->HexEdgeLength = 8;
  Points.Empty();
  GetTilePolygon(*Map, 0, 0, 0, Points);
  ASSERT_EQ(Points.GetCount(), 6);
  // Half of HexEdgeLength is 4, so the top point drops from 16 to 12 and each upright side runs
  // from z = 4 to z = -4.
  ExpectNear(Points[0], {0, 0, 12}, "hex top");
  ExpectNear(Points[1], {16, 0, 4}, "hex upper right");
  ExpectNear(Points[2], {16, 0, -4}, "hex lower right");
  ExpectNear(Points[3], {0, 0, -12}, "hex bottom");
  ExpectNear(Points[4], {-16, 0, -4}, "hex lower left");
  ExpectNear(Points[5], {-16, 0, 4}, "hex upper left");
}

TEST_F(TileGeometryTest, LocalBoundsPerProjection) {
  Map->MapWidth = 4;
  Map->MapHeight = 3;
  Map->LayerDepthStep = 4;
  // The layers need no cells here, because the bounds use only how many layers there are.
  Map->Layers.Add(ConstructObject<TileLayer>(Map));
  Map->Layers.Add(ConstructObject<TileLayer>(Map));
  struct Case {
    uint8_t Mode;
    float MinX, MaxX, MinZ, MaxZ;
  };
  // For 4 by 3 cells, orthogonal x runs from -16 to 3.5 * 32 = 112 and z from -2.5 * 32 = -80 to
  // 16. In staggered mode 3 rows round up to 2 full cell heights, so z starts at -64.
  const Case Cases[] = {{0, -16, 112, -80, 16}, {1, -64, 64, -96, 32}, {2, -16, 128, -64, 32}};
  for (const Case& C : Cases) {
    Map->ProjectionMode = C.Mode;
    const OriginExtentBounds B = GetTileMapRenderBounds(*Map);
    EXPECT_FLOAT_EQ(B.Origin.x - B.BoxExtent.x, C.MinX) << int(C.Mode);
    EXPECT_FLOAT_EQ(B.Origin.x + B.BoxExtent.x, C.MaxX) << int(C.Mode);
    EXPECT_FLOAT_EQ(B.Origin.z - B.BoxExtent.z, C.MinZ) << int(C.Mode);
    EXPECT_FLOAT_EQ(B.Origin.z + B.BoxExtent.z, C.MaxZ) << int(C.Mode);
    // Two layers are one step of 4 apart, and that step widens the box only on the negative y
    // side.
    EXPECT_FLOAT_EQ(B.Origin.y - B.BoxExtent.y, TileBoundsDepthBelow - 4) << int(C.Mode);
    EXPECT_FLOAT_EQ(B.Origin.y + B.BoxExtent.y, TileBoundsDepthAbove) << int(C.Mode);
    EXPECT_FLOAT_EQ(B.SphereRadius, std::sqrt(LengthSquared(B.BoxExtent)));
  }
}

// A marked tile: texture corner j sits at Corner[j] of the tile centred on
// the origin. The flip transform moves the texture corner a quad corner
// shows onto that quad corner.
TEST_F(TileGeometryTest, CornerTableShowsTheFlipTransforms) {
  const float Corner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  const SpritePlane& P = GetSpritePlane();
  for (int32_t State = 0; State < 8; ++State) {
    const Transform& Flip = GetTileFlipTransform(State);
    for (int Quad = 0; Quad < 4; ++Quad) {
      // For state 4, a plain mirror, quad corner 0 shows texture corner 1: the mirror takes (1,
      // -1) to (-1, -1), which is where quad corner 0 sits.
      const int Shown = TileCornerTable[State][Quad];
      const Vector3 Moved = TransformPosition(Flip, P.ToWorld(Corner[Shown][0], Corner[Shown][1]));
      ExpectNear(Moved, P.ToWorld(Corner[Quad][0], Corner[Quad][1]), "flip", 1.0e-5f);
    }
  }
  // Each row is a permutation of the four corners.
  for (const auto& Row : TileCornerTable) EXPECT_EQ(Row[0] + Row[1] + Row[2] + Row[3], 6);
}

TEST_F(TileGeometryTest, CellFlipStateAndMetadata) {
  TileSet* Set = ConstructObject<TileSet>(nullptr);
  Set->PerTileRecords.AddDefaulted(2);
  // The set serves as its own metadata object, since the lookup only needs some pointer to
  // compare. Record 0 is left without one.
  Set->PerTileRecords[1].Metadata = Set;
  struct Case {
    int32_t PackedIndex;
    bool FlipH, FlipV, FlipD;
    int32_t FlipState;
    bool HasMetadata;
  };
  // The state is 4 for a horizontal flip, 2 for a vertical and 1 for a diagonal one, so FlipH with
  // FlipD gives 5.
  const Case Cases[] = {
      {1, true, false, true, 5, true},
      {1, false, true, false, 2, true},
      {0, false, false, false, 0, false},  // a tile whose record holds no object
      {2, false, false, false, 0, false},  // past the record count
      {1, true, true, true, 7, true},
      {-1, false, false, false, 7, false},  // the empty cell reads as all three flips
  };
  for (const Case& C : Cases) {
    TileCell Cell;
    MakeTileCell(Cell, C.PackedIndex, Set, C.FlipH, C.FlipV, C.FlipD);
    EXPECT_EQ(Cell.GetFlipState(), C.FlipState) << C.PackedIndex << " " << C.FlipState;
    EXPECT_EQ(GetTileMetadata(Cell), C.HasMetadata ? Set : nullptr) << C.PackedIndex;
    // The transform is the one of the same state.
    EXPECT_EQ(&GetCellFlipTransform(Cell), &GetTileFlipTransform(C.FlipState)) << C.PackedIndex;
  }
  TileCell Empty;
  MakeTileCell(Empty, -1, Set, true, true, true);
  EXPECT_EQ(Empty.TileIndexAndFlags, -1);  // no flip bits set on the empty cell
}

// ---------------------------------------------------------------------------
// Mesh

class TileMeshTest : public TileGeometryTest {
 protected:
  void SetUp() override {
    // The base must run first, as it creates the map whose size is set below.
    TileGeometryTest::SetUp();
    Set = ConstructObject<TileSet>(nullptr);
    Texture = ConstructObject<Texture2D>(Set);
    // At 64 by 32 the texture holds two 32 by 32 tiles side by side, index 0 on the left and 1 on
    // the right. Index 2 is the first one out of range.
    Texture->SizeX = 64;
    Texture->SizeY = 32;
    Set->Texture = Texture;
    Map->MapWidth = 1;
    Map->MapHeight = 1;
  }
  // Sizes the layer from the map as it is at this moment, so a test has to set MapWidth and
  // MapHeight before calling it.
  TileLayer* AddLayer() {
    TileLayer* Layer = ConstructObject<TileLayer>(Map);
    Layer->Resize(Map->MapWidth, Map->MapHeight);
    Map->Layers.Add(Layer);
    return Layer;
  }
  TileSet* Set = nullptr;
  Texture2D* Texture = nullptr;
};

TEST_F(TileMeshTest, OneTileInEveryFlipState) {
  TileLayer* Layer = AddLayer();
  // Tile 1 is the right half of the texture: u 0.5..1, v 0..1.
  const float CornerUV[4][2] = {{0.5f, 1}, {1, 1}, {1, 0}, {0.5f, 0}};
  // Quad corners of the six vertices: bottom-right, top-right, bottom-left,
  // top-right, top-left, bottom-left.
  const int QuadCorner[6] = {1, 2, 0, 2, 3, 0};
  const Vector3 Position[4] = {{-16, 0, -16}, {16, 0, -16}, {16, 0, 16}, {-16, 0, 16}};
  for (int32_t State = 0; State < 8; ++State) {
    // Takes the state apart into its flags again: 5 is 4 + 1, so it sets the horizontal and the
    // diagonal flip.
    MakeTileCell(Layer->Cells[0], 1, Set, State & 4, State & 2, State & 1);
    DynArray<SpriteMeshSection> Sections;
    DynArray<SpriteVertex> Vertices;
    BuildTileMeshBuffers(Map, TileMeshSettings(), Sections, Vertices);
    ASSERT_EQ(Sections.GetCount(), 1);
    EXPECT_EQ(Sections[0].FirstVertex, 0);
    EXPECT_EQ(Sections[0].VertexCount, 6);
    EXPECT_EQ(Sections[0].Texture, Texture);
    ASSERT_EQ(Vertices.GetCount(), 6);
    EXPECT_EQ(Vertices.GetCapacity(), 6);
    for (int V = 0; V < 6; ++V) {
      const int Quad = QuadCorner[V];
      // With square tiles a flip never moves a vertex; it changes only which texture corner the
      // vertex shows.
      ExpectNear(Vertices[V].Position, Position[Quad], "position");
      const int Shown = TileCornerTable[State][Quad];
      for (const auto& Pair : Vertices[V].TexCoords) {
        EXPECT_FLOAT_EQ(Pair[0], CornerUV[Shown][0]) << State << " vertex " << V;
        EXPECT_FLOAT_EQ(Pair[1], CornerUV[Shown][1]) << State << " vertex " << V;
      }
      EXPECT_EQ(Vertices[V].Color, (Color8{255, 255, 255, 255}));
      EXPECT_EQ(Vertices[V].TangentZ[1], 127);
    }
  }
}

TEST_F(TileMeshTest, SectionsFollowTexturesAndLayers) {
  Map->MapWidth = 3;
  TileLayer* First = AddLayer();
  TileLayer* Second = AddLayer();
  TileSet* OtherSet = ConstructObject<TileSet>(nullptr);
  Texture2D* OtherTexture = ConstructObject<Texture2D>(OtherSet);
  OtherTexture->SizeX = OtherTexture->SizeY = 32;
  OtherSet->Texture = OtherTexture;
  // Alternating textures in one row: one section per tile.
  MakeTileCell(First->Cells[0], 0, Set, false, false, false);
  MakeTileCell(First->Cells[1], 0, OtherSet, false, false, false);
  MakeTileCell(First->Cells[2], 1, Set, false, false, false);
  // Past the tile count: no geometry, yet room was reserved for it.
  MakeTileCell(Second->Cells[0], 2, Set, false, false, false);
  MakeTileCell(Second->Cells[1], 1, Set, false, false, false);
  DynArray<SpriteMeshSection> Sections;
  DynArray<SpriteVertex> Vertices;
  BuildTileMeshBuffers(Map, TileMeshSettings(), Sections, Vertices);
  // Five cells are not empty, and each reserves six vertices. The one with tile index 2 emits
  // none, which leaves 24.
  EXPECT_EQ(Vertices.GetCapacity(), 30);
  ASSERT_EQ(Vertices.GetCount(), 24);
  // Second gives one section and First gives three. Sections 0 and 1 share a texture yet stay
  // apart, because they come from different layers.
  ASSERT_EQ(Sections.GetCount(), 4);
  // The last layer is built first.
  EXPECT_EQ(Sections[0].VertexCount, 6);
  EXPECT_EQ(Sections[0].Texture, Texture);
  EXPECT_EQ(Sections[1].FirstVertex, 6);
  EXPECT_EQ(Sections[2].Texture, OtherTexture);
  EXPECT_EQ(Sections[3].FirstVertex, 18);

  TileMeshSettings Only;
  Only.ShowOnlyOneLayer = true;
  Only.OnlyLayerIndex = 5;
  Sections.Empty();
  // Layer 5 does not exist. Vertices still holds the 24 from before, so the zeros below show that
  // the build clears the array and frees its room itself.
  BuildTileMeshBuffers(Map, Only, Sections, Vertices);
  EXPECT_TRUE(Sections.IsEmpty());
  EXPECT_EQ(Vertices.GetCount(), 0);
  EXPECT_EQ(Vertices.GetCapacity(), 0);

  // Without a map nothing is touched.
  Vertices.AddZeroed(2);
  BuildTileMeshBuffers(nullptr, TileMeshSettings(), Sections, Vertices);
  EXPECT_EQ(Vertices.GetCount(), 2);
}

TEST_F(TileMeshTest, StaggeredOddRowsShiftAndDiagonalSwapsTheQuad) {
  Map->MapHeight = 2;
  Map->ProjectionMode = 2;
  // A tile is now 32 by 16 in a cell of 32 by 32, so the effect of swapping width and height shows
  // in the positions.
  Set->TileHeight = 16;  // non-square tiles
  TileLayer* Layer = AddLayer();
  MakeTileCell(Layer->Cells[0], 0, Set, false, false, false);
  // The map is one column wide, so cell 1 is the first cell of row 1.
  MakeTileCell(Layer->Cells[1], 0, Set, false, false, true);
  DynArray<SpriteMeshSection> Sections;
  DynArray<SpriteVertex> Vertices;
  BuildTileMeshBuffers(Map, TileMeshSettings(), Sections, Vertices);
  ASSERT_EQ(Vertices.GetCount(), 12);
  // Row 0: top-left (-16, 16) less the draw offset of a shorter tile:
  // (16 - 0 - 32) = -16 along Y; 32 x 16 quad.
  ExpectNear(Vertices[4].Position, {-16, 0, 0}, "row 0 top-left");
  ExpectNear(Vertices[0].Position, {16, 0, -16}, "row 0 bottom-right");
  // Row 1 is half a cell right and half a cell down; its quad is 16 x 32.
  ExpectNear(Vertices[10].Position, {0, 0, -16}, "row 1 top-left");
  // The shifted corner is (0, 0) and the draw offset lowers it to (0, -16). From there the quad
  // goes 16 right and 32 down, to z = -48.
  ExpectNear(Vertices[6].Position, {16, 0, -48}, "row 1 bottom-right");
}

TEST_F(TileMeshTest, ShortLayersAndBadTileSetsGiveNoGeometry) {
  Map->MapWidth = 2;
  TileLayer* Layer = AddLayer();
  MakeTileCell(Layer->Cells[0], 0, Set, false, false, false);
  MakeTileCell(Layer->Cells[1], 0, Set, false, false, false);
  Layer->Cells.RemoveAt(1);  // stored with one cell too few
  TileSet* Broken = ConstructObject<TileSet>(nullptr);
  Broken->Texture = Texture;
  // With the width and the spacing both zero, the step from one tile to the next is zero, so it
  // cannot serve as a divisor.
  Broken->TileWidth = 0;
  Broken->SpacingX = 0;
  TileLayer* BrokenLayer = AddLayer();
  MakeTileCell(BrokenLayer->Cells[0], 0, Broken, false, false, false);
  // Zero counts as 1 here too, which keeps the positions finite.
  Map->PixelsPerUnit = 0;
  DynArray<SpriteMeshSection> Sections;
  DynArray<SpriteVertex> Vertices;
  BuildTileMeshBuffers(Map, TileMeshSettings(), Sections, Vertices);
  // Only the one good cell still stored gives a quad.
  EXPECT_EQ(Vertices.GetCount(), 6);
  for (const SpriteVertex& V : Vertices) EXPECT_TRUE(std::isfinite(V.Position.x) && std::isfinite(V.TexCoords[0][0]));
}

}  // namespace
