#pragma once
// Where the cells of a tile map lie in the sprite plane: the tile basis of
// each projection mode, cell corners, centres and outlines, the eight flip
// transforms of a cell and the map's local bounds.
//
// Every size is in world units: pixels times 1 / PixelsPerUnit, where a
// PixelsPerUnit that is not positive and finite counts as 1.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "core/math/transform_math.h"
#include "sprites/sprite_assets.h"

struct TileBasis {
  Vector3 Origin;     // reference corner of cell (0, 0)
  Vector3 ColumnStep;
  Vector3 RowStep;
  Vector3 OddRowOffset;  // staggered and hexagonal maps only
};

TileBasis GetTileBasis(const TileMap& Map);
// The reference corner of the cell at (Column, Row) of layer Layer.
Vector3 GetTilePosition(const TileMap& Map, float Column, float Row, int32_t Layer);
Vector3 GetTileCenter(const TileMap& Map, float Column, float Row, int32_t Layer);
// Appends the cell's outline (clockwise when X points right and Y up) to
// Out: six points for hexagonal maps, four otherwise.
void GetTilePolygon(const TileMap& Map, int32_t Column, int32_t Row, int32_t Layer, DynArray<Vector3>& Out);
// The map's local box (x along (1, 0, 0), z along (0, 0, 1), y the depth).
OriginExtentBounds GetTileMapRenderBounds(const TileMap& Map);
// Bounds of the box [Min, Max]: its centre, half extent and half diagonal.
OriginExtentBounds BoundsOfBox(const Vector3& Min, const Vector3& Max);
// Depth margins of the local box: below the deepest layer and above the
// first.
inline constexpr float TileBoundsDepthBelow = -1.0f;
inline constexpr float TileBoundsDepthAbove = 1.0f;

// The flip transform of flip state 0..7 (4 horizontal, 2 vertical, 1
// diagonal); other values are taken modulo 8. Built from the plane on first
// use.
const Transform& GetTileFlipTransform(int32_t FlipState);
inline const Transform& GetCellFlipTransform(const TileCell& Cell) {
  return GetTileFlipTransform(Cell.GetFlipState());
}
// The metadata object of the cell's tile; null for an empty cell or an index
// past the tile set's records.
ReflectedObject* GetTileMetadata(const TileCell& Cell);

// The texture corner each quad corner shows, per flip state: corners are 0
// left-bottom, 1 right-bottom, 2 right-top, 3 left-top. Row k shows the
// tile image as GetTileFlipTransform(k) places it.
inline constexpr uint8_t TileCornerTable[8][4] = {
    {0, 1, 2, 3},  // none
    {2, 1, 0, 3},  // diagonal
    {3, 2, 1, 0},  // vertical
    {3, 0, 1, 2},  // vertical, diagonal
    {1, 0, 3, 2},  // horizontal
    {1, 2, 3, 0},  // horizontal, diagonal
    {2, 3, 0, 1},  // horizontal, vertical
    {0, 3, 2, 1},  // all three
};
// Sets the cell's tile set and index; the flip bits only when the cell then
// holds a tile.
void MakeTileCell(TileCell& Cell, int32_t PackedIndex, TileSet* Set, bool FlipH, bool FlipV, bool FlipD);
