/*
 * Registers the stored fields of the sprite assets and implements their loading, upgrading and
 * grid upkeep. A Serialize override runs the base form first, then the shared version step. The
 * assets that upgrade old data keep the returned version in LoadedFormatVersion, because AfterLoad
 * has no archive to ask. Tile sets derive their grid from the texture and then fit their per-tile
 * records to it, in that order. Tile layers hold their cells row by row, and a loaded map resizes
 * its layers to its own size.
 */
#include "sprites/sprite_assets.h"

#include <cmath>

#include "core/diagnostics.h"
#include "host/io/archive.h"
#include "host/text/text.h"
#include "sprites/default_objects.h"
#include "sprites/sprite_module.h"

// These lists decide what is stored: a member missing from its list is not a declared field.
// TileSet's ColumnCount and RowCount are left out on purpose, since they are computed again from
// the texture.
DEFINE_REFLECTED_STRUCT(StoredLinearColor,
    REFLECTED_FIELD(R)
    REFLECTED_FIELD(G)
    REFLECTED_FIELD(B)
    REFLECTED_FIELD(A))

DEFINE_REFLECTED_STRUCT(StoredRenderVertex,
    REFLECTED_FIELD(X)
    REFLECTED_FIELD(Y)
    REFLECTED_FIELD(U)
    REFLECTED_FIELD(V))

DEFINE_REFLECTED_STRUCT(SpriteSocket,
    REFLECTED_FIELD(Rotation)
    REFLECTED_FIELD(Translation)
    REFLECTED_FIELD(Scale)
    REFLECTED_FIELD(SocketName))

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(Sprite, u"/Script/Sprites", 0,
    REFLECTED_FIELD(AdditionalTextures)
    REFLECTED_FIELD(BaseTexture)
    REFLECTED_FIELD(PrimaryMaterial)
    REFLECTED_FIELD(SecondaryMaterial)
    REFLECTED_FIELD(Sockets)
    REFLECTED_FIELD(CollisionMode)
    REFLECTED_FIELD(PixelsPerUnit)
    REFLECTED_FIELD(CollisionSetup)
    REFLECTED_FIELD(SecondaryMaterialStartIndex)
    REFLECTED_FIELD(RenderVertices)
    REFLECTED_FIELD(SourceOrigin)
    REFLECTED_FIELD(SourceSize))

DEFINE_REFLECTED_STRUCT(FlipbookKeyFrame,
    REFLECTED_FIELD(FrameSprite)
    REFLECTED_FIELD(FrameCount))

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(Flipbook, u"/Script/Sprites", 0,
    REFLECTED_FIELD(FramesPerSecond)
    REFLECTED_FIELD(KeyFrames)
    REFLECTED_FIELD(PrimaryMaterial)
    REFLECTED_FIELD(CollisionFrameMode))

DEFINE_REFLECTED_STRUCT(StoredVector2,
    REFLECTED_FIELD(X)
    REFLECTED_FIELD(Y))

DEFINE_REFLECTED_STRUCT(SpriteShapeRecord,
    REFLECTED_FIELD(ShapeType)
    REFLECTED_FIELD(Vertices)
    REFLECTED_FIELD(BoxSize)
    REFLECTED_FIELD(BoxPosition)
    REFLECTED_FIELD(Rotation)
    REFLECTED_FIELD(ShapeFlag))

DEFINE_REFLECTED_STRUCT(TileMetadataRecord,
    REFLECTED_FIELD(Metadata)
    REFLECTED_FIELD(CollisionShapes)
    REFLECTED_FIELD(GeometryType)
    REFLECTED_FIELD(SizeX)
    REFLECTED_FIELD(SizeY)
    REFLECTED_FIELD(TriangulationMode)
    REFLECTED_FIELD(Number)
    REFLECTED_FIELD(Weight)
    REFLECTED_FIELD(Scale)
    REFLECTED_FIELD(Marks))

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(TileSet, u"/Script/Sprites", 0,
    REFLECTED_FIELD(TileWidth)
    REFLECTED_FIELD(TileHeight)
    REFLECTED_FIELD(Texture)
    REFLECTED_FIELD(AdditionalTextures)
    REFLECTED_FIELD(MarginLeft)
    REFLECTED_FIELD(MarginTop)
    REFLECTED_FIELD(MarginRight)
    REFLECTED_FIELD(MarginBottom)
    REFLECTED_FIELD(SpacingX)
    REFLECTED_FIELD(SpacingY)
    REFLECTED_FIELD(DrawOffset)
    REFLECTED_FIELD(MetadataColumns)
    REFLECTED_FIELD(MetadataRows)
    REFLECTED_FIELD(PerTileRecords)
    REFLECTED_FIELD(LegacyTileWidth)
    REFLECTED_FIELD(LegacyTileHeight)
    REFLECTED_FIELD(LegacyMargin)
    REFLECTED_FIELD(LegacySpacing))

DEFINE_REFLECTED_STRUCT(TileCell,
    REFLECTED_FIELD(CellTileSet)
    REFLECTED_FIELD(TileIndexAndFlags))

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(TileLayer, u"/Script/Sprites", 0,
    REFLECTED_FIELD(LayerName)
    REFLECTED_FIELD(LayerColumns)
    REFLECTED_FIELD(LayerRows)
    REFLECTED_FIELD(LayerFlags)
    REFLECTED_FIELD(LayerCollisionThickness)
    REFLECTED_FIELD(LayerCollisionOffset)
    REFLECTED_FIELD(LayerColor)
    REFLECTED_FIELD(GridWidth)
    REFLECTED_FIELD(GridHeight)
    REFLECTED_FIELD(Cells)
    REFLECTED_FIELD(LegacyTileIndices)
    REFLECTED_FIELD(LegacyTileSet))

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(TileMap, u"/Script/Sprites", 0,
    REFLECTED_FIELD(MapWidth)
    REFLECTED_FIELD(MapHeight)
    REFLECTED_FIELD(TileWidth)
    REFLECTED_FIELD(TileHeight)
    REFLECTED_FIELD(PixelsPerUnit)
    REFLECTED_FIELD(TileDepthStepX)
    REFLECTED_FIELD(TileDepthStepY)
    REFLECTED_FIELD(LayerDepthStep)
    REFLECTED_FIELD(ActiveTileSet)
    REFLECTED_FIELD(Material)
    REFLECTED_FIELD(Layers)
    REFLECTED_FIELD(CollisionThickness)
    REFLECTED_FIELD(CollisionMode)
    REFLECTED_FIELD(ProjectionMode)
    REFLECTED_FIELD(HexEdgeLength)
    REFLECTED_FIELD(CollisionSetup)
    REFLECTED_FIELD(LayerNameCounter))

DEFINE_REFLECTED_STRUCT(TerrainRule,
    REFLECTED_FIELD(StartCap)
    REFLECTED_FIELD(BodySprites)
    REFLECTED_FIELD(EndCap)
    REFLECTED_FIELD(MinAngle)
    REFLECTED_FIELD(MaxAngle)
    REFLECTED_FIELD(EnableCollision)
    REFLECTED_FIELD(CollisionOffset)
    REFLECTED_FIELD(DrawOrder))

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(SpriteModuleEntryList, u"/Script/Sprites", 0,
    REFLECTED_FIELD(Rules)
    REFLECTED_FIELD(FillSprite))

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(SpriteModuleSettingsAsset, u"/Script/Sprites", 0,
    REFLECTED_FIELD(Reserved)
    REFLECTED_FIELD(Enabled))
DEFINE_REFLECTED_CLASS(SpriteModuleMarker, u"/Script/Sprites", 0)
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(SpriteTextureParameter, u"/Script/Sprites", 0,
    REFLECTED_FIELD(ParameterName)
    REFLECTED_FIELD(Optional)
    REFLECTED_FIELD(Index)
    REFLECTED_FIELD(Description))

// ---------------------------------------------------------------------------

void SpriteModuleSettingsAsset::Serialize(Archive& Ar) {
  LoadedFormatVersion = SpriteModuleSerialize(*this, Ar, nullptr);
}

void SpriteModuleSettingsAsset::AfterLoad() {
  Super::AfterLoad();
  // Only data saved before this version needs the flag set here; a newly made asset starts at the
  // latest version and fails the test.
  if (LoadedFormatVersion < SpriteFormat::FlagsOnAssets) SetFlags(SpriteEditedObjectFlag);
}

void SpriteModuleMarker::Serialize(Archive& Ar) { LoadedFormatVersion = SpriteModuleSerialize(*this, Ar, nullptr); }

SpriteTextureParameter::SpriteTextureParameter() : ParameterName(BaseTextureParameterName) {}

void SpriteTextureParameter::Serialize(Archive& Ar) { SpriteModuleSerialize(*this, Ar, nullptr); }

TileMap* NewTileMap(ReflectedObject* Outer) {
  if (!ValidateNewObjectOwner(Outer, u"NewTileMap")) return nullptr;
  return ConstructObject<TileMap>(Outer);
}

// A BaseTexture that is not a Texture2D is treated like a missing one. For a texture 256 pixels
// wide, a source origin of 64 and a size of 32 give StartU 0.25 and SizeU 0.125. The returned
// reference is Out itself.
SpriteTextureRegion& Sprite::GetTextureRegion(SpriteTextureRegion& Out) const {
  Texture2D* Texture = CastObject<Texture2D>(BaseTexture);
  if (!Texture || Texture->SizeX <= 0 || Texture->SizeY <= 0) {
    Out = SpriteTextureRegion{Texture, 0, 0, 0, 0};
    return Out;
  }
  const float W = float(Texture->SizeX), H = float(Texture->SizeY);
  Out = SpriteTextureRegion{Texture, SourceOrigin[0] / W, SourceOrigin[1] / H, SourceSize[0] / W, SourceSize[1] / H};
  return Out;
}

Transform SpriteSocket::GetLocalTransform() const {
  Transform T;
  T.Rotation = {Rotation[0], Rotation[1], Rotation[2], Rotation[3]};
  // The translation is passed on in pixels; nothing here divides by PixelsPerUnit, so the caller
  // has to scale it.
  T.Translation = {Translation[0], Translation[1], Translation[2], 0.0f};
  T.Scale = {Scale[0], Scale[1], Scale[2], 0.0f};
  return T;
}

// Drops the fourth lane of translation and scale, which GetLocalTransform fills with 0, and leaves
// SocketName as it is.
void SpriteSocket::SetLocalTransform(const Transform& T) {
  Rotation[0] = T.Rotation.x;
  Rotation[1] = T.Rotation.y;
  Rotation[2] = T.Rotation.z;
  Rotation[3] = T.Rotation.w;
  Translation[0] = T.Translation.x;
  Translation[1] = T.Translation.y;
  Translation[2] = T.Translation.z;
  Scale[0] = T.Scale.x;
  Scale[1] = T.Scale.y;
  Scale[2] = T.Scale.z;
}

int32_t SpriteModuleSerialize(ReflectedObject& Object, Archive& Ar, uint8_t* CollisionMode) {
  // The qualified name calls the base form directly. A virtual call would land in the asset's own
  // Serialize, which calls this function again, and never end.
  Object.ReflectedObject::Serialize(Ar);
  return FinishSpriteModuleSerialize(Ar, CollisionMode);
}

int32_t FinishSpriteModuleSerialize(Archive& Ar, uint8_t* CollisionMode) {
  if (!Ar.IsLoading()) Ar.DeclareFormatVersion(SpriteFormatVersionKey);
  // This has to follow the base form, because loading fills the collision mode there. A null
  // pointer marks an asset without such a mode.
  if (CollisionMode && *CollisionMode == SpriteCollisionLegacy) *CollisionMode = SpriteCollisionNewSetup;
  return Ar.IsLoading() ? Ar.GetFormatVersion(SpriteFormatVersionKey) : SpriteFormatLatest;
}

// The round trip through bytes leaves each channel a multiple of 1/255 between 0 and 1. It is not
// repeatable: a second pass would encode the encoded colour again, so callers must check the
// stored version first.
LinearColor UpgradeStoredColor(const LinearColor& Stored) {
  const Color8 C = LinearColorToColor8(Stored, true);
  return {C.R / 255.0f, C.G / 255.0f, C.B / 255.0f, C.A / 255.0f};
}

ReflectedObject* GetDefaultSpriteMaterial() {
  // The function-local static runs the lookup on the first call only; later calls reuse the same
  // finder. The constructors of Sprite, Flipbook and TileMap come through here, so the first of
  // them to run triggers it.
  static DefaultObjectFinder Finder(nullptr, DefaultSpriteMaterialPath);
  return Finder.Get();
}

ReflectedObject* GetDefaultSecondaryMaterial() {
  static DefaultObjectFinder Finder(nullptr, DefaultSecondaryMaterialPath);
  return Finder.Get();
}

Sprite::Sprite() {
  PrimaryMaterial = GetDefaultSpriteMaterial();
  SecondaryMaterial = GetDefaultSecondaryMaterial();
}

// The returned version is dropped because a sprite has no upgrade step that depends on it.
void Sprite::Serialize(Archive& Ar) { SpriteModuleSerialize(*this, Ar, &CollisionMode); }

Flipbook::Flipbook() { PrimaryMaterial = GetDefaultSpriteMaterial(); }

// Passes null although a flipbook has CollisionFrameMode: there 1 means the first key frame and
// must not be turned into 2.
void Flipbook::Serialize(Archive& Ar) { SpriteModuleSerialize(*this, Ar, nullptr); }

void TileSet::Serialize(Archive& Ar) { LoadedFormatVersion = SpriteModuleSerialize(*this, Ar, nullptr); }

void TileSet::AfterLoad() {
  if (LoadedFormatVersion < SpriteFormat::TileSetGridFields) {
    // Older data held one margin and one spacing, which now apply to all four sides and both axes.
    // This must come before the counts below, which are computed from these fields.
    MarginLeft = MarginTop = MarginRight = MarginBottom = LegacyMargin;
    SpacingX = SpacingY = LegacySpacing;
    TileWidth = LegacyTileWidth;
    TileHeight = LegacyTileHeight;
  }
  if (Texture) {
    // The texture has to finish its own load first, as its size feeds the tile counts. Without a
    // texture, the counts and the stored records are left untouched.
    Texture->AfterLoadIfNeeded();
    ComputeTileCounts();
    ResizeTileMetadata();
  }
  ReflectedObject::AfterLoad();
}

TileGrid GetTileGrid(const TileSet& Set) {
  TileGrid Grid;
  const Texture2D* Texture = Set.Texture;
  if (!Texture || Texture->SizeX <= 0 || Texture->SizeY <= 0) return Grid;
  // Widened to 64 bits so that a large tile size plus spacing cannot overflow before the test for
  // a positive step.
  const int64_t StepX = int64_t(Set.TileWidth) + Set.SpacingX;
  const int64_t StepY = int64_t(Set.TileHeight) + Set.SpacingY;
  if (StepX <= 0 || StepY <= 0) return Grid;
  // One spacing is added because the last tile needs no gap after it. With a 256 pixel texture, 32
  // pixel tiles, spacing 2 and margins of 4, (256 + 2 - 4 - 4) / 34 gives 7 whole columns.
  const int64_t Columns = (int64_t(Texture->SizeX) + Set.SpacingX - Set.MarginRight - Set.MarginLeft) / StepX;
  const int64_t Rows = (int64_t(Texture->SizeY) + Set.SpacingY - Set.MarginBottom - Set.MarginTop) / StepY;
  // Margins larger than the texture end up here as zero or negative counts. A grid over the cell
  // limit is also reported as 0 x 0, not cut down to fit.
  if (Columns <= 0 || Rows <= 0 || Columns * Rows > MaxTileCellCount) return Grid;
  Grid.Columns = int32_t(Columns);
  Grid.Rows = int32_t(Rows);
  return Grid;
}

// Changes the counts only; PerTileRecords keeps its old layout until ResizeTileMetadata runs.
void TileSet::ComputeTileCounts() {
  const TileGrid Grid = GetTileGrid(*this);
  ColumnCount = Grid.Columns;
  RowCount = Grid.Rows;
}

void TileSet::ResizeTileMetadata() {
  const int32_t Columns = ColumnCount > 0 ? ColumnCount : 0;
  const int32_t Rows = RowCount > 0 ? RowCount : 0;
  // The record count is compared too, so an array that does not match its stored dimensions is
  // rebuilt even when those dimensions are right.
  if (MetadataColumns == Columns && MetadataRows == Rows &&
      PerTileRecords.GetCount() == int64_t(Columns) * Rows)
    return;
  // The old records are moved aside because the array is refilled in place with a different row
  // length.
  DynArray<TileMetadataRecord> Old = static_cast<DynArray<TileMetadataRecord>&&>(PerTileRecords);
  const int32_t OldColumns = MetadataColumns > 0 ? MetadataColumns : 0;
  PerTileRecords.Empty(Columns * Rows);
  PerTileRecords.AddDefaulted(Columns * Rows);
  for (int32_t Row = 0; Row < Rows && Row < MetadataRows; ++Row)
    for (int32_t Column = 0; Column < Columns && Column < OldColumns; ++Column) {
      // Rows have the old length on the reading side and the new one on the writing side. Going
      // from 4 x 2 to 3 x 3, the record at column 1, row 1 moves from index 5 to index 4. The test
      // below covers an old array shorter than its dimensions claim.
      const int64_t From = int64_t(Row) * OldColumns + Column;
      if (From < Old.GetCount()) PerTileRecords[Row * Columns + Column] = Old[int32_t(From)];
    }
  // Stored last, since the copy loop still reads the old MetadataRows.
  MetadataColumns = Columns;
  MetadataRows = Rows;
}

bool IsTileGridSizeAllowed(int32_t Columns, int32_t Rows, const char16_t* Context) {
  if (Columns <= 0 || Rows <= 0) return true;  // an empty grid
  // The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass. 2048 x
  // 2048 is the largest square allowed.
  if (int64_t(Columns) * int64_t(Rows) <= MaxTileCellCount) return true;
  String Text;
  FormatString(Text, u"%s: a grid of %d x %d cells is too large; the size is unchanged", Context, Columns, Rows);
  LogMessage(Text.GetText(), LogVerbosity::Warning, u"Sprites");
  return false;
}

TileLayer::TileLayer() {
  LayerColor = DefaultSpriteColor;
  // Fills the default 4 x 4 grid, so a new layer holds 16 empty cells that match its size fields.
  ResetCells();
}

TileCell TileLayer::GetCell(int32_t Column, int32_t Row) const {
  // Both coordinates are checked before the index is formed. In a layer 4 columns wide, column 4
  // of row 0 would otherwise give index 4, which is column 0 of row 1.
  if (Column < 0 || Row < 0 || Column >= LayerColumns || Row >= LayerRows) return TileCell();
  const int64_t Index = int64_t(Row) * LayerColumns + Column;
  if (Index >= Cells.GetCount()) return TileCell();
  return Cells[int32_t(Index)];
}

bool TileLayer::SetCell(int32_t Column, int32_t Row, const TileCell& Cell) {
  if (Column < 0 || Row < 0 || Column >= LayerColumns || Row >= LayerRows) return false;
  const int64_t Index = int64_t(Row) * LayerColumns + Column;
  if (Index >= Cells.GetCount()) return false;
  Cells[int32_t(Index)] = Cell;
  return true;
}

bool TileLayer::ResetCells(int32_t Columns, int32_t Rows) {
  // Checked before the size is stored, so a refused size leaves the layer as it was.
  if (!IsTileGridSizeAllowed(Columns, Rows, u"TileLayer::ResetCells")) return false;
  LayerColumns = Columns;
  LayerRows = Rows;
  return ResetCells();
}

bool TileLayer::ResetCells() {
  if (!IsTileGridSizeAllowed(LayerColumns, LayerRows, u"TileLayer::ResetCells")) return false;
  // The product fits an int32 because the check above limits it to MaxTileCellCount.
  const int32_t Count = (LayerColumns > 0 && LayerRows > 0) ? LayerColumns * LayerRows : 0;
  Cells.Empty(Count);
  for (int32_t I = 0; I < Count; ++I) Cells.Add(TileCell());
  GridWidth = LayerColumns;
  GridHeight = LayerRows;
  return true;
}

void TileLayer::Resize(int32_t Columns, int32_t Rows) {
  // Comparing the cell count as well lets a layer whose array is too short or too long be rebuilt
  // at the same size.
  if (Columns == LayerColumns && Rows == LayerRows &&
      Cells.GetCount() == (Columns > 0 && Rows > 0 ? int64_t(Columns) * Rows : 0))
    return;
  if (!IsTileGridSizeAllowed(Columns, Rows, u"TileLayer::Resize")) return;
  LayerColumns = Columns;
  LayerRows = Rows;
  // If either side is 0 or less, both become 0, so 5 x 0 is kept as a 0 x 0 grid while
  // LayerColumns still says 5.
  const int32_t NewColumns = Columns > 0 && Rows > 0 ? Columns : 0;
  const int32_t NewRows = NewColumns > 0 ? Rows : 0;
  DynArray<TileCell> Resized;
  Resized.Reserve(NewColumns * NewRows);
  // Cells are appended row by row, which makes their order the new index. Going from 4 x 4 to 6 x
  // 3, the cell at column 1, row 2 moves from index 9 to 13, columns 4 and 5 start empty and row 3
  // is dropped.
  for (int32_t Row = 0; Row < NewRows; ++Row)
    for (int32_t Column = 0; Column < NewColumns; ++Column) {
      TileCell Cell;
      if (Column < GridWidth && Row < GridHeight) {
        // Only cells the stored array holds are copied.
        const int64_t Old = int64_t(Row) * GridWidth + Column;
        if (Old < Cells.GetCount()) Cell = Cells[int32_t(Old)];
      }
      Resized.Add(Cell);
    }
  // The cells and grid size are replaced only now, because the loop reads the old array with the
  // old GridWidth as its row length.
  Cells = static_cast<DynArray<TileCell>&&>(Resized);
  GridWidth = NewColumns;
  GridHeight = NewRows;
}

TileMap::TileMap() { Material = GetDefaultSpriteMaterial(); }

void TileMap::Serialize(Archive& Ar) { LoadedFormatVersion = SpriteModuleSerialize(*this, Ar, &CollisionMode); }

void TileMap::AfterLoad() {
  ReflectedObject::AfterLoad();
  for (TileLayer* Layer : Layers) {
    if (!Layer) continue;
    // The layer must complete its own load before its cells are resized and its colour is changed.
    Layer->AfterLoadIfNeeded();
    Layer->Resize(MapWidth, MapHeight);
    // The map's version decides for its layers, which keep none of their own. The conversion must
    // run once per load, as it changes an already converted colour again.
    if (LoadedFormatVersion < SpriteFormat::ColorsInSrgb) Layer->LayerColor = UpgradeStoredColor(Layer->LayerColor.Get());
  }
}

float TileMap::GetSafePixelsPerUnit() const {
  // The comparison already rejects NaN; isfinite is needed for infinity, which is greater than 0.
  // The result can therefore be used as a divisor.
  return (PixelsPerUnit > 0.0f && std::isfinite(PixelsPerUnit)) ? PixelsPerUnit : 1.0f;
}

TileProjection GetTileProjection(const TileMap& Map) {
  // The limit 3 is the last TileProjection value, Hexagonal, and has to grow with the enum.
  return Map.ProjectionMode <= 3 ? TileProjection(Map.ProjectionMode) : TileProjection::Orthogonal;
}

// A new list starts with one default rule: angles 0 to 360, collision on and no sprites.
SpriteModuleEntryList::SpriteModuleEntryList() { Rules.Add(TerrainRule()); }

void SpriteModuleEntryList::Serialize(Archive& Ar) { SpriteModuleSerialize(*this, Ar, nullptr); }
