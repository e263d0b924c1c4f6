/*
 * Turns the cells of a tile map into textured quads in two passes over the included layers. The
 * first counts cells that name a tile, to reserve vertex storage; the second places each drawable
 * tile in the sprite plane, picks its texture rectangle and writes six vertices. Both passes share
 * the same layer and cell tests, so the reservation covers what the second one writes unless the
 * count hits its cap. Values that depend on the tile set are cached across runs of one set, and a
 * section grows until the texture or the layer changes.
 */
#include "sprites/tile_mesh.h"

#include "core/math/color_math.h"
#include "core/math/vector_math.h"
#include "host/render/material.h"
#include "sprites/tile_geometry.h"

namespace {

bool IsLayerIncluded(const TileMap& Map, const TileMeshSettings& Settings, int32_t Index) {
  return Map.Layers[Index] && (!Settings.ShowOnlyOneLayer || Index == Settings.OnlyLayerIndex);
}

// Compares the whole packed value, flip bits included: -1 has all bits set.
bool NamesTile(const TileCell& Cell) { return Cell.CellTileSet && Cell.TileIndexAndFlags != -1; }

// What a run of tiles of one tile set shares.
struct TileSetValues {
  const TileSet* Set = nullptr;
  TileGrid Grid;
  float InverseWidth = 0, InverseHeight = 0;
  float QuadW = 0, QuadH = 0;
  float DU = 0, DV = 0;
  Vector3 DrawOffset{0, 0, 0};
};

TileSetValues ValuesOf(const TileSet& Set, const TileMap& Map, float InversePixels, const SpritePlane& Plane) {
  TileSetValues V;
  V.Set = &Set;
  V.Grid = GetTileGrid(Set);
  // Returns before the texture is read. With a count of 0, the caller's index test then rejects
  // all tiles of this set.
  if (V.Grid.Count() == 0) return V;
  V.InverseWidth = 1.0f / float(Set.Texture->SizeX);
  V.InverseHeight = 1.0f / float(Set.Texture->SizeY);
  V.QuadW = float(Set.TileWidth) * InversePixels;
  V.QuadH = float(Set.TileHeight) * InversePixels;
  V.DU = float(Set.TileWidth) * V.InverseWidth;
  V.DV = float(Set.TileHeight) * V.InverseHeight;
  // Lines up tile and cell at their lower edges. A 64 pixel tile on a map with 32 pixel cells and
  // no draw offset moves up 64 - 0 - 32 = 32 pixels; its quad reaches 64 down from there and ends
  // 32 below the reference corner, just as a 32 pixel tile does.
  V.DrawOffset = (float(Set.DrawOffset[0]) * InversePixels) * Plane.AxisX +
                 (float(Set.TileHeight - Set.DrawOffset[1] - Map.TileHeight) * InversePixels) * Plane.AxisY;
  return V;
}

}  // namespace

void BuildTileMeshBuffers(const TileMap* Map, const TileMeshSettings& Settings, DynArray<SpriteMeshSection>& Sections,
                          DynArray<SpriteVertex>& Vertices) {
  if (!Map) return;
  const SpritePlane& Plane = GetSpritePlane();
  const TileBasis Basis = GetTileBasis(*Map);
  const TileProjection Mode = GetTileProjection(*Map);
  const int32_t Width = Map->MapWidth > 0 ? Map->MapWidth : 0;
  const int32_t Height = Map->MapHeight > 0 ? Map->MapHeight : 0;

  // An upper bound: the second pass also skips cells beyond the map's size and indices past the
  // tile grid. The 64-bit count keeps the multiplication by 6 from overflowing.
  int64_t Counted = 0;
  for (int32_t L = Map->Layers.GetCount() - 1; L >= 0; --L) {
    if (!IsLayerIncluded(*Map, Settings, L)) continue;
    for (const TileCell& Cell : Map->Layers[L]->Cells) Counted += NamesTile(Cell) ? 1 : 0;
  }
  // Count 0; the storage is kept when it already has exactly the room.
  const int64_t Wanted = Counted * 6 < 0x7FFFFFFF ? Counted * 6 : 0x7FFFFFFF;
  Vertices.Empty(int32_t(Wanted));

  ReflectedObject* Material =
      Settings.Material ? Settings.Material : GetDefaultMaterial(MaterialDomainSurface);
  const float InversePixels = 1.0f / Map->GetSafePixelsPerUnit();
  const SpriteTangents Tangents = GetSpriteTangents();
  const float NormalLengthSquared = Dot(Plane.Normal, Plane.Normal);

  for (int32_t L = Map->Layers.GetCount() - 1; L >= 0; --L) {
    if (!IsLayerIncluded(*Map, Settings, L)) continue;
    const TileLayer& Layer = *Map->Layers[L];
    const LinearColor LayerColor = Layer.LayerColor.Get();
    const Color8 VertexColor = LinearColorToColor8(
        {Settings.Color.R * LayerColor.R, Settings.Color.G * LayerColor.G, Settings.Color.B * LayerColor.B,
         Settings.Color.A * LayerColor.A},
        false);
    // Reset for each layer, so a layer starts a new section even if the previous one ended on the
    // same texture.
    SpriteMeshSection* Section = nullptr;
    const ReflectedObject* SectionTexture = nullptr;
    TileSetValues Values;
    const int32_t CellCount = Layer.Cells.GetCount();
    // Runs row by row in the map's width: at width 4, row 2, column 1 reads cell 9. It advances on
    // skipped cells too.
    int64_t Next = 0;
    for (int32_t Row = 0; Row < Height; ++Row) {
      Vector3 RowOrigin = Basis.Origin;
      // Diamond maps shift all rows by the same half step; staggered and hexagonal maps shift only
      // odd rows, so row 3 gets OddRowOffset once and row 2 not at all.
      if (Mode == TileProjection::Diamond) RowOrigin = Basis.Origin + (Basis.RowStep - Basis.ColumnStep) * 0.5f;
      else if (Mode == TileProjection::StaggeredDiamond || Mode == TileProjection::Hexagonal)
        RowOrigin = Basis.Origin + Basis.OddRowOffset * float(Row % 2);
      for (int32_t Column = 0; Column < Width; ++Column, ++Next) {
        if (Next >= CellCount) break;  // a short stored layer: the rest is empty
        const TileCell& Cell = Layer.Cells[int32_t(Next)];
        if (!NamesTile(Cell)) continue;
        const TileSet& Set = *Cell.CellTileSet;
        if (Values.Set != &Set) Values = ValuesOf(Set, *Map, InversePixels, Plane);
        const int32_t Index = Cell.TileIndexAndFlags & TileIndexMask;
        // Tested before a section is opened, so a section always holds at least one tile.
        if (Index >= Values.Grid.Count()) continue;

        // Compares textures, not tile sets: textures A, A, B, A in one layer give three sections,
        // while two sets sharing a texture continue the same one.
        if (!Section || Set.Texture != SectionTexture) {
          SpriteMeshSection& Made = Sections[Sections.AddDefaulted()];
          Made.Material = Material;
          Made.Texture = Set.Texture;
          Made.AdditionalTextures.Empty();
          for (ReflectedObject* Extra : Set.AdditionalTextures) Made.AdditionalTextures.Add(Extra);
          Made.FirstVertex = Vertices.GetCount();
          Made.VertexCount = 0;
          // Adding a section may move the array's storage, so the pointer is taken anew after each
          // addition.
          Section = &Made;
          SectionTexture = Set.Texture;
        }

        const float Depth = float(L) * Map->LayerDepthStep + float(Column) * Map->TileDepthStepX +
                            float(Row) * Map->TileDepthStepY;
        const Vector3 P = RowOrigin + Basis.ColumnStep * float(Column) + Basis.RowStep * float(Row) +
                          Plane.Normal * Depth;
        // With 10 columns, index 23 is column 3, row 2. Given margins of 2, tiles of 16 and
        // spacing of 1, its left edge is 2 + 3 * 17 = 53 and its top 2 + 2 * 17 = 36.
        const int32_t TileColumn = Index % Values.Grid.Columns;
        const int32_t TileRow = Index / Values.Grid.Columns;
        const float Left = float(Set.MarginLeft + TileColumn * (Set.TileWidth + Set.SpacingX));
        const float Top = float(Set.MarginTop + TileRow * (Set.TileHeight + Set.SpacingY));
        const Vector3 Corner = P + Values.DrawOffset;
        const float X = Dot(Corner, Plane.AxisX), Y = Dot(Corner, Plane.AxisY);
        const bool Diagonal = (uint32_t(Cell.TileIndexAndFlags) & TileFlipDiagonal) != 0;
        // A diagonal flip swaps the quad's sides, so a 16 x 32 tile covers 32 x 16. The texture
        // rectangle stays as it is; the corner table does the turning.
        const float QW = Diagonal ? Values.QuadH : Values.QuadW;
        const float QH = Diagonal ? Values.QuadW : Values.QuadH;
        const float U = Left * Values.InverseWidth, V = Top * Values.InverseHeight;
        const float Corners[4][2] = {
            {U, V + Values.DV}, {U + Values.DU, V + Values.DV}, {U + Values.DU, V}, {U, V}};
        // The unsigned shift leaves the three flip bits as 0..7; a signed one would smear the top
        // bit. 0x80000005 selects row 4, the horizontal flip.
        const uint8_t* T = TileCornerTable[uint32_t(Cell.TileIndexAndFlags) >> 29];
        // Dividing by the squared length recovers the depth factor for a normal of any length:
        // with length 2 and factor 3, 12 / 4 = 3.
        const float N = NormalLengthSquared > 0.0f ? Dot(P, Plane.Normal) / NormalLengthSquared : 0.0f;
        const Vector3 Lift = Plane.Normal * N;
        SpriteVertex* Out = Vertices.GetData() + Vertices.AddUninitialized(6);
        auto Emit = [&](SpriteVertex& V, float A, float B, int Which) {
          const Vector3 Position = Plane.AxisX * A + Plane.AxisY * B + Lift;
          WriteSpriteVertex(V, Position, Corners[T[Which]][0], Corners[T[Which]][1], Tangents, VertexColor);
        };
        Emit(Out[0], X + QW, Y - QH, 1);
        Emit(Out[1], X + QW, Y, 2);
        Emit(Out[2], X, Y - QH, 0);
        // The triangles share an edge, so two finished vertices are copied; both copies must
        // follow the writes to Out[1] and Out[2].
        Out[3] = Out[1];
        Emit(Out[4], X, Y, 3);
        Out[5] = Out[2];
        Section->VertexCount += 6;
      }
      // The break above leaves only the column loop; this one ends the rows.
      if (Next >= CellCount) break;  // the layer's stored cells are used up
    }
  }
}
