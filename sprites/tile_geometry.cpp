/*
 * Turns cell coordinates into positions on the sprite plane, and derives cell centres, outlines,
 * map bounds and flip transforms. GetTileBasis picks an origin and two steps for the projection;
 * GetTilePosition combines them with the depth, and the centre and outline functions build on
 * that. Sizes are divided by the guarded PixelsPerUnit, while depth steps are used as they are.
 * The last part packs flip flags into cells and looks up a tile's metadata.
 */
#include "sprites/tile_geometry.h"

#include <cmath>

#include "core/math/quaternion_math.h"
#include "core/math/vector_math.h"
#include "sprites/sprite_plane.h"

namespace {

struct TileSize {
  float W;
  float H;
};

TileSize CellSize(const TileMap& Map) {
  const float Inverse = 1.0f / Map.GetSafePixelsPerUnit();
  return {float(Map.TileWidth) * Inverse, float(Map.TileHeight) * Inverse};
}

bool IsStaggered(TileProjection Mode) {
  return Mode == TileProjection::StaggeredDiamond || Mode == TileProjection::Hexagonal;
}

}  // namespace

// The origin is the corner of cell (0, 0). For 32 by 32 cells, Diamond starts at its top point (0,
// 16) and steps (16, -16) per column and (-16, -16) per row. The staggered modes move down only
// half a height per row, and OddRowOffset is half a width. Unknown modes take the orthogonal
// default.
TileBasis GetTileBasis(const TileMap& Map) {
  const SpritePlane& P = GetSpritePlane();
  const TileSize S = CellSize(Map);
  const Vector3 X = P.AxisX, Y = P.AxisY;
  switch (GetTileProjection(Map)) {
    case TileProjection::Diamond:
      return {0.5f * S.H * Y, 0.5f * S.W * X - 0.5f * S.H * Y, -0.5f * S.W * X - 0.5f * S.H * Y, {0, 0, 0}};
    case TileProjection::StaggeredDiamond:
    case TileProjection::Hexagonal:
      return {-0.5f * S.W * X + 0.5f * S.H * Y, S.W * X, -0.5f * S.H * Y, 0.5f * S.W * X};
    default:
      return {-0.5f * S.W * X + 0.5f * S.H * Y, S.W * X, -S.H * Y, {0, 0, 0}};
  }
}

Vector3 GetTilePosition(const TileMap& Map, float Column, float Row, int32_t Layer) {
  const TileBasis B = GetTileBasis(Map);
  const float Depth = float(Layer) * Map.LayerDepthStep + Column * Map.TileDepthStepX + Row * Map.TileDepthStepY;
  Vector3 Base = B.Origin;
  // A float outside the int32_t range, or a NaN, must not be converted, as the result is
  // undefined; such rows count as even.
  if (IsStaggered(GetTileProjection(Map))) {
    // Truncated toward zero, so row -1 is odd too.
    const int32_t Whole = std::isfinite(Row) && std::fabs(Row) < 2.0e9f ? int32_t(Row) : 0;
    if (Whole & 1) Base = Base + B.OddRowOffset;
  }
  return Base + Column * B.ColumnStep + Row * B.RowStep + Depth * GetSpritePlane().Normal;
}

// In the staggered modes a row step is half a cell high, so adding 0.5 to the row would go down
// only a quarter. The half cell is added directly instead, and the depth stays that of the corner.
Vector3 GetTileCenter(const TileMap& Map, float Column, float Row, int32_t Layer) {
  if (IsStaggered(GetTileProjection(Map))) {
    const TileSize S = CellSize(Map);
    const SpritePlane& P = GetSpritePlane();
    return GetTilePosition(Map, Column, Row, Layer) + 0.5f * S.W * P.AxisX - 0.5f * S.H * P.AxisY;
  }
  return GetTilePosition(Map, Column + 0.5f, Row + 0.5f, Layer);
}

// Appends to Out and never clears it. Points run clockwise, from the top point or, in orthogonal
// mode, from the top-left corner.
void GetTilePolygon(const TileMap& Map, int32_t Column, int32_t Row, int32_t Layer, DynArray<Vector3>& Out) {
  const SpritePlane& P = GetSpritePlane();
  const Vector3 X = P.AxisX, Y = P.AxisY;
  const TileSize S = CellSize(Map);
  const TileProjection Mode = GetTileProjection(Map);
  const Vector3 Corner = GetTilePosition(Map, float(Column), float(Row), Layer);
  if (Mode == TileProjection::StaggeredDiamond) {
    const Vector3 T = Corner + 0.5f * S.W * X;
    Out.Add(T);
    Out.Add(T + 0.5f * S.W * X - 0.5f * S.H * Y);
    Out.Add(T - S.H * Y);
    Out.Add(T - 0.5f * S.W * X - 0.5f * S.H * Y);
    return;
  }
  if (Mode == TileProjection::Hexagonal) {
    // Corner is the top left of the cell's box, so half a width to the right is the top centre.
    const Vector3 T = Corner + 0.5f * S.W * X;
    const float Edge = 0.5f * float(Map.HexEdgeLength) * (1.0f / Map.GetSafePixelsPerUnit());
    Out.Add(T - Edge * Y);
    Out.Add(T + 0.5f * S.W * X - (0.5f * S.H - Edge) * Y);
    Out.Add(T + 0.5f * S.W * X - (0.5f * S.H + Edge) * Y);
    Out.Add(T - (S.H - Edge) * Y);
    Out.Add(T - 0.5f * S.W * X - (0.5f * S.H + Edge) * Y);
    Out.Add(T - 0.5f * S.W * X - (0.5f * S.H - Edge) * Y);
    return;
  }
  // Integer neighbours, wrapping like the int32 arithmetic they are.
  const int32_t Next = int32_t(uint32_t(Column) + 1u), Below = int32_t(uint32_t(Row) + 1u);
  // The corners of the neighbouring cells close the outline, each at its own depth. In Diamond
  // mode they are (0, 16), (16, 0), (0, -16) and (-16, 0) for cell (0, 0).
  Out.Add(Corner);
  Out.Add(GetTilePosition(Map, float(Next), float(Row), Layer));
  Out.Add(GetTilePosition(Map, float(Next), float(Below), Layer));
  Out.Add(GetTilePosition(Map, float(Column), float(Below), Layer));
}

OriginExtentBounds GetTileMapRenderBounds(const TileMap& Map) {
  const TileSize S = CellSize(Map);
  const float W = float(Map.MapWidth), H = float(Map.MapHeight);
  const float Depth = float(Map.Layers.GetCount() - 1) * Map.LayerDepthStep;
  float MinX, MaxX, MinZ, MaxZ;
  switch (GetTileProjection(Map)) {
    case TileProjection::Diamond:
      MinX = -0.5f * W * S.W;
      MaxX = 0.5f * W * S.W;
      MinZ = -H * S.H;
      MaxZ = S.H;
      break;
    case TileProjection::StaggeredDiamond:
    case TileProjection::Hexagonal:
      MinX = -0.5f * S.W;
      MaxX = W * S.W;
      // Two rows take one cell height, rounded up: 3 rows give (3 + 1) / 2 = 2. The sum is done in
      // 64 bits so that the largest MapHeight does not overflow.
      MinZ = -float((int64_t(Map.MapHeight) + 1) / 2) * S.H;
      MaxZ = S.H;
      break;
    default:
      MinX = -0.5f * S.W;
      MaxX = (W - 0.5f) * S.W;
      MinZ = -(H - 0.5f) * S.H;
      MaxZ = 0.5f * S.H;
      break;
  }
  const float MinY = TileBoundsDepthBelow - Depth, MaxY = TileBoundsDepthAbove;
  return BoundsOfBox({MinX, MinY, MinZ}, {MaxX, MaxY, MaxZ});
}

// For x from -16 to 112 the extent is 64 and the origin 48. The sphere reaches the corners of the
// box.
OriginExtentBounds BoundsOfBox(const Vector3& Min, const Vector3& Max) {
  OriginExtentBounds Out;
  Out.BoxExtent = (Max - Min) * 0.5f;
  Out.Origin = Min + Out.BoxExtent;
  Out.SphereRadius = std::sqrt(LengthSquared(Out.BoxExtent));
  return Out;
}

namespace {

struct FlipTransformTable {
  Transform Entries[8];
};

Transform MakeFlip(float Pitch, const Vector3& Scale) {
  Transform T;
  T.Rotation = EulerRotationToQuaternion(EulerRotation{Pitch, 0.0f, 0.0f});
  T.Translation = {0, 0, 0, 0};
  T.Scale = {Scale.x, Scale.y, Scale.z, 0};
  return T;
}

FlipTransformTable BuildFlipTransformTable() {
  const SpritePlane& P = GetSpritePlane();
  // A scale that mirrors along the plane's x axis: with x along (1, 0, 0), y along (0, 0, 1) and
  // the normal along (0, -1, 0) it is (-1, 1, 1).
  const Vector3 M{std::fabs(P.Normal.x) - std::fabs(P.AxisX.x) + std::fabs(P.AxisY.x),
                  std::fabs(P.Normal.y) - std::fabs(P.AxisX.y) + std::fabs(P.AxisY.y),
                  std::fabs(P.Normal.z) - std::fabs(P.AxisX.z) + std::fabs(P.AxisY.z)};
  const Vector3 Unit{1, 1, 1};
  FlipTransformTable Table;
  // The index is 4 for horizontal, 2 for vertical and 1 for diagonal. Entry 6, both straight
  // flips, is a plain half turn; a single one needs the mirror, and odd entries use a quarter
  // turn.
  Table.Entries[0] = MakeFlip(0.0f, Unit);
  Table.Entries[1] = MakeFlip(90.0f, M);
  Table.Entries[2] = MakeFlip(-180.0f, M);
  Table.Entries[3] = MakeFlip(90.0f, Unit);
  Table.Entries[4] = MakeFlip(0.0f, M);
  Table.Entries[5] = MakeFlip(-90.0f, Unit);
  Table.Entries[6] = MakeFlip(-180.0f, Unit);
  Table.Entries[7] = MakeFlip(-90.0f, M);
  return Table;
}

}  // namespace

// The table is built on the first call and kept, so the plane's axes must be set before then. The
// mask keeps the index within 0 to 7.
const Transform& GetTileFlipTransform(int32_t FlipState) {
  static const FlipTransformTable Table = BuildFlipTransformTable();
  return Table.Entries[FlipState & 7];
}

ReflectedObject* GetTileMetadata(const TileCell& Cell) {
  if (!Cell.CellTileSet) return nullptr;
  // Drops the flip bits, so a flipped tile finds the same record as an unflipped one.
  const int32_t Index = Cell.TileIndexAndFlags & TileIndexMask;
  if (Index >= Cell.CellTileSet->PerTileRecords.GetCount()) return nullptr;
  return Cell.CellTileSet->PerTileRecords[Index].Metadata;
}

void MakeTileCell(TileCell& Cell, int32_t PackedIndex, TileSet* Set, bool FlipH, bool FlipV, bool FlipD) {
  Cell.CellTileSet = Set;
  Cell.TileIndexAndFlags = PackedIndex;
  // -1 marks the empty cell and must be stored unchanged. Without a set, the index is also kept as
  // given and the flip arguments are ignored.
  if (!Set || PackedIndex == -1) return;
  // Flip bits already in PackedIndex are cleared first, so only the three arguments decide the
  // flips.
  uint32_t Bits = uint32_t(PackedIndex) & ~(TileFlipHorizontal | TileFlipVertical | TileFlipDiagonal);
  if (FlipH) Bits |= TileFlipHorizontal;
  if (FlipV) Bits |= TileFlipVertical;
  if (FlipD) Bits |= TileFlipDiagonal;
  Cell.TileIndexAndFlags = int32_t(Bits);
}
