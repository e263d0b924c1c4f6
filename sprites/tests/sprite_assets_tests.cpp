/*
 * Takes sprite assets from construction through saving to loading, and checks their defaults, tile
 * cell packing, grid sizes and the upgrades applied to older data. Save turns an object into
 * bytes, a MemoryReader feeds them to a second object, and AfterLoad then works out the layout or
 * brings old fields up to date. References between objects are restored by path, so their targets
 * live in named packages. The object table and the package store outlast a single test, which is
 * why reports are compared as a difference and the stored package is removed.
 */
#include <gtest/gtest.h>

#include <vector>

#include "host/io/archive.h"
#include "host/objects/object_paths.h"
#include "sprites/default_objects.h"
#include "sprites/sprite_assets.h"
#include "sprites/sprite_module.h"

namespace {

TEST(SpriteAssetDefaults, NewAssetsHoldTheirDefaults) {
  Flipbook* Book = ConstructObject<Flipbook>(nullptr);
  ASSERT_NE(Book, nullptr);
  EXPECT_EQ(Book->FramesPerSecond, 15.0f);
  EXPECT_TRUE(Book->KeyFrames.IsEmpty());

  TileMap* Map = ConstructObject<TileMap>(nullptr);
  EXPECT_EQ(Map->MapWidth, 4);
  EXPECT_EQ(Map->MapHeight, 4);
  EXPECT_EQ(Map->TileWidth, 32);
  EXPECT_EQ(Map->TileHeight, 32);
  EXPECT_EQ(Map->PixelsPerUnit, 1.0f);
  EXPECT_EQ(GetTileProjection(*Map), TileProjection::Orthogonal);
  EXPECT_TRUE(Map->Layers.IsEmpty());
  EXPECT_EQ(Map->LayerDepthStep, 4.0f);
  EXPECT_EQ(Map->CollisionMode, 2);

  TileLayer* Layer = ConstructObject<TileLayer>(Map);
  // One cell for each place in the default 4 by 4 map. An empty cell is a null tile set with index
  // -1, not index 0, which is a real tile.
  ASSERT_EQ(Layer->Cells.GetCount(), 16);
  for (const TileCell& Cell : Layer->Cells) {
    EXPECT_EQ(Cell.CellTileSet, nullptr);
    EXPECT_EQ(Cell.TileIndexAndFlags, -1);
  }
  EXPECT_EQ(Layer->LayerFlags, LayerHasCollision);
  EXPECT_EQ(Layer->GridWidth, 4);

  TileSet* Set = ConstructObject<TileSet>(nullptr);
  EXPECT_EQ(Set->TileWidth, 32);
  EXPECT_EQ(Set->TileHeight, 32);
  EXPECT_EQ(Set->MarginLeft + Set->MarginTop + Set->MarginRight + Set->MarginBottom, 0);
  EXPECT_EQ(Set->SpacingX + Set->SpacingY + Set->DrawOffset[0] + Set->DrawOffset[1], 0);

  SpriteModuleEntryList* Rules = ConstructObject<SpriteModuleEntryList>(nullptr);
  ASSERT_EQ(Rules->Rules.GetCount(), 1);
  EXPECT_EQ(Rules->Rules[0].MinAngle, 0.0f);
  EXPECT_EQ(Rules->Rules[0].MaxAngle, 360.0f);
  EXPECT_EQ(Rules->Rules[0].EnableCollision, 1);
  EXPECT_TRUE(Rules->Rules[0].BodySprites.IsEmpty());
  EXPECT_EQ(Rules->Rules[0].StartCap, nullptr);

  Sprite* S = ConstructObject<Sprite>(nullptr);
  EXPECT_EQ(S->PixelsPerUnit, 2.56f);
  EXPECT_EQ(S->SecondaryMaterialStartIndex, -1);
}

template <typename T>
std::vector<uint8_t> Save(T& Object) {
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  Object.Serialize(Writer);
  EXPECT_FALSE(Writer.HasError());
  return Bytes;
}

TEST(SpriteAssetStorage, CollisionModeOneReadsAsTwoAndFieldsRoundTrip) {
  // The named package gives the tile set a path, through which the cell read back below can find
  // the same object.
  ReflectedObject* Package = ConstructObject(GetModuleRootClass(), nullptr, u"/SpriteTests/RoundTrip");
  TileSet* Set = ConstructObject<TileSet>(Package, u"RoundTripSet");
  TileMap* Map = ConstructObject<TileMap>(nullptr);
  Map->CollisionMode = 1;
  Map->MapWidth = 7;
  Map->ProjectionMode = 3;
  Map->HexEdgeLength = 9;
  TileLayer* Layer = ConstructObject<TileLayer>(Map);
  Layer->LayerColor = LinearColor{0.25f, 0.5f, 0.75f, 1.0f};
  // One integer packs the tile index in its low bits and the flips in its high bits. This cell
  // must read back as index 3 with flip state 2, the vertical bit alone.
  Layer->Cells[5] = TileCell{Set, 3 | int32_t(TileFlipVertical)};
  const std::vector<uint8_t> MapBytes = Save(*Map);
  const std::vector<uint8_t> LayerBytes = Save(*Layer);

  TileMap* Loaded = ConstructObject<TileMap>(nullptr);
  MemoryReader Reader(MapBytes);
  Loaded->Serialize(Reader);
  EXPECT_FALSE(Reader.HasError());
  EXPECT_EQ(Loaded->CollisionMode, 2);
  EXPECT_EQ(Loaded->MapWidth, 7);
  EXPECT_EQ(Loaded->ProjectionMode, 3);
  EXPECT_EQ(Loaded->HexEdgeLength, 9);
  EXPECT_EQ(Reader.GetFormatVersion(SpriteFormatVersionKey), SpriteFormatVersionLatest);

  TileLayer* LoadedLayer = ConstructObject<TileLayer>(Loaded);
  MemoryReader LayerReader(LayerBytes);
  LoadedLayer->Serialize(LayerReader);
  EXPECT_FALSE(LayerReader.HasError());
  EXPECT_EQ(LoadedLayer->LayerColor.G, 0.5f);
  EXPECT_EQ(LoadedLayer->Cells[5].CellTileSet, Set);
  EXPECT_EQ(LoadedLayer->Cells[5].GetTileIndex(), 3);
  EXPECT_EQ(LoadedLayer->Cells[5].GetFlipState(), 2);

  Sprite* S = ConstructObject<Sprite>(nullptr);
  S->CollisionMode = 1;
  Save(*S);
  // Saving applies the upgrade too: 1 never survives.
  EXPECT_EQ(S->CollisionMode, 2);
}

TEST(DefaultObjects, PathsGetTheirShortNameAndMissingObjectsAreReported) {
  struct Case {
    const char16_t* Path;
    const char16_t* Expected;
  };
  // A path without a dot gets a dot and the text after its last slash. One that already names an
  // object, or has no slash, stays as it is.
  const Case Cases[] = {
      {u"/Game/Materials/Base", u"/Game/Materials/Base.Base"},
      {u"/Game/Materials/Base.Other", u"/Game/Materials/Base.Other"},
      {u"NoSlash", u"NoSlash"},
  };
  for (const Case& C : Cases) EXPECT_EQ(std::u16string(MakeDefaultObjectPath(C.Path).GetText()), C.Expected);

  // The report count runs across the whole process, so only its growth is checked.
  const int32_t Reports = GetMissingObjectReportCount();
  DefaultObjectFinder Missing(nullptr, u"/Sprites/Nothing/Here");
  EXPECT_EQ(Missing.Get(), nullptr);
  // The finder registers itself even when the lookup finds nothing.
  EXPECT_TRUE(Missing.IsRegistered());
  EXPECT_EQ(GetMissingObjectReportCount(), Reports + 1);
}

TEST(DefaultObjects, AStoredObjectIsLoadedAndHeld) {
  ReflectedObject* Package = ConstructObject(GetModuleRootClass(), nullptr, u"/SpriteTests/Holder");
  TileSet* Stored = ConstructObject<TileSet>(Package, u"Holder");
  ASSERT_NE(Stored, nullptr);
  Stored->TileWidth = 48;
  ASSERT_TRUE(SavePackageToStore(Package));
  // The live objects have to go before the lookup, or the finder could return the one still in
  // memory and nothing would be read from the store. Stored must not be used after the collection.
  Package->MarkForDisposal();
  CollectGarbage();
  // Loaded from the store under the path with its short name appended.
  DefaultObjectFinder Finder(TileSet::StaticClass(), u"/SpriteTests/Holder");
  ASSERT_NE(Finder.Get(), nullptr);
  EXPECT_EQ(static_cast<TileSet*>(Finder.Get())->TileWidth, 48);
  const ObjectTableEntry* Entry = GetObjectTableEntry(Finder.Get()->GetObjectIndex());
  ASSERT_NE(Entry, nullptr);
  EXPECT_NE(Entry->Flags.load() & ObjectTableFlagHeld, 0);
  // Keeps the package from being found by later tests.
  RemoveStoredPackage(u"/SpriteTests/Holder");
}

TEST(TileLayerCells, SizesAndMissingCells) {
  TileLayer* Layer = ConstructObject<TileLayer>(nullptr);
  struct Case {
    int32_t Columns;
    int32_t Rows;
    bool Accepted;
    int32_t Cells;
  };
  // A zero or negative side is accepted and gives no cells. 2049 x 2048 = 4,196,352 cells is
  // refused. 70000 x 70000 does not fit in 32 bits and would wrap to the positive 605,032,704, so
  // the product has to be checked before it is narrowed.
  const Case Cases[] = {{3, 2, true, 6}, {0, 5, true, 0}, {-3, 4, true, 0}, {2049, 2048, false, 0}, {70000, 70000, false, 0}};
  for (const Case& C : Cases) {
    // Starting each case from a 2 x 2 grid shows that a refused size leaves the old 4 cells
    // untouched.
    Layer->LayerColumns = 2;
    Layer->LayerRows = 2;
    Layer->ResetCells();
    Layer->LayerColumns = C.Columns;
    Layer->LayerRows = C.Rows;
    EXPECT_EQ(Layer->ResetCells(), C.Accepted) << C.Columns;
    EXPECT_EQ(Layer->Cells.GetCount(), C.Accepted ? C.Cells : 4) << C.Columns;
  }
  // A stored cell array shorter than the grid: missing cells read as empty.
  Layer->LayerColumns = 3;
  Layer->LayerRows = 3;
  Layer->ResetCells();
  Layer->Cells[1].TileIndexAndFlags = 7;
  // Four of nine cells remain. Cells are stored row by row, so (1, 0) at index 1 survives while
  // (2, 2) at index 2 * 3 + 2 = 8 is gone. Reading it gives an empty cell; writing it is refused
  // and does not grow the array.
  Layer->Cells.RemoveAt(4, 5);
  EXPECT_EQ(Layer->GetCell(1, 0).TileIndexAndFlags, 7);
  EXPECT_TRUE(Layer->GetCell(2, 2).IsEmpty());
  EXPECT_FALSE(Layer->SetCell(2, 2, TileCell{nullptr, 1}));
  // Growing keeps every cell that exists at its place.
  Layer->Resize(4, 3);
  ASSERT_EQ(Layer->Cells.GetCount(), 12);
  EXPECT_EQ(Layer->GetCell(1, 0).TileIndexAndFlags, 7);
  // At width 3 this cell had index 6, beyond the four that were stored, so the resize had nothing
  // to carry over.
  EXPECT_TRUE(Layer->GetCell(0, 2).IsEmpty());
  struct BreakCase {
    int32_t Packed;
    int32_t Index;
    bool H, V, D;
  };
  // The index takes the low 29 bits and the flips the top three. Break does not treat the empty
  // value -1 specially: with every bit set it yields the largest index and all three flips.
  const BreakCase Breaks[] = {{-1, 0x1FFFFFFF, true, true, true},
                              {5 | int32_t(TileFlipVertical), 5, false, true, false},
                              {int32_t(TileFlipHorizontal | TileFlipDiagonal) | 77, 77, true, false, true}};
  for (const BreakCase& B : Breaks) {
    const TileCell Cell{nullptr, B.Packed};
    int32_t Index = 0;
    // A non-null marker that is never dereferenced. It proves that Break overwrites the output
    // even when the cell's tile set is null.
    TileSet* Set = reinterpret_cast<TileSet*>(uintptr_t(1));
    bool H = false, V = false, D = false;
    Cell.Break(Index, Set, H, V, D);
    EXPECT_EQ(Index, B.Index);
    EXPECT_EQ(Set, nullptr);
    EXPECT_EQ(H, B.H);
    EXPECT_EQ(V, B.V);
    EXPECT_EQ(D, B.D);
  }
}

TEST(TileSetLayout, TileCountsFromTextureAndSpacing) {
  struct Case {
    const char* Name;
    int32_t TextureX, TextureY, TileW, TileH, Margin, Spacing;
    int32_t Columns, Rows;
  };
  // Spacing lies only between tiles, so the last one needs none after it: 2 + 3 * 30 + 2 * 3 + 2 =
  // 100 fits three columns exactly. When either direction has no whole tile, both counts become 0:
  // a 100 x 31 texture has room for three columns of 32 but reports none.
  const Case Cases[] = {
      {"plain grid", 128, 64, 32, 32, 0, 0, 4, 2},
      {"margins and spacing", 100, 100, 30, 30, 2, 3, 3, 3},
      {"partial tiles are dropped", 100, 31, 32, 32, 0, 0, 0, 0},
      {"zero tile step", 128, 128, 0, 32, 0, 0, 0, 0},
      {"negative tile step", 128, 128, 4, 32, 0, -4, 0, 0},
      {"empty texture", 0, 128, 32, 32, 0, 0, 0, 0},
      {"margins wider than the texture", 64, 64, 8, 8, 40, 0, 0, 0},
  };
  for (const Case& C : Cases) {
    TileSet* Set = ConstructObject<TileSet>(nullptr);
    Texture2D* Texture = ConstructObject<Texture2D>(Set);
    Texture->SizeX = C.TextureX;
    Texture->SizeY = C.TextureY;
    Set->Texture = Texture;
    Set->TileWidth = C.TileW;
    Set->TileHeight = C.TileH;
    Set->MarginLeft = Set->MarginRight = Set->MarginTop = Set->MarginBottom = C.Margin;
    Set->SpacingX = Set->SpacingY = C.Spacing;
    // The counts and the per-tile records are derived here, so the texture, sizes, margins and
    // spacing must be set first.
    Set->AfterLoad();
    EXPECT_EQ(Set->ColumnCount, C.Columns) << C.Name;
    EXPECT_EQ(Set->RowCount, C.Rows) << C.Name;
    EXPECT_EQ(Set->PerTileRecords.GetCount(), C.Columns * C.Rows) << C.Name;
  }
}

TEST(TileSetLayout, GrowingTextureKeepsMetadataInPlace) {
  TileSet* Set = ConstructObject<TileSet>(nullptr);
  Texture2D* Texture = ConstructObject<Texture2D>(Set);
  Texture->SizeX = 64;
  Texture->SizeY = 64;
  Set->Texture = Texture;
  Set->AfterLoad();
  ASSERT_EQ(Set->PerTileRecords.GetCount(), 4);
  EXPECT_EQ(Set->PerTileRecords[0].GeometryType, 3);
  EXPECT_EQ(Set->PerTileRecords[0].Scale, 2.0f);
  // Records are stored row by row, so in the 2-wide grid this is index 1 * 2 + 1 = 3.
  Set->PerTileRecords[3].Number = 33;  // column 1, row 1
  Texture->SizeX = 96;
  Texture->SizeY = 96;
  Set->AfterLoad();
  ASSERT_EQ(Set->PerTileRecords.GetCount(), 9);
  // In the 3-wide grid column 1, row 1 moves to index 4. Index 3 now means column 0, row 1, a new
  // tile, and must not inherit the old number.
  EXPECT_EQ(Set->PerTileRecords[1 * 3 + 1].Number, 33);
  EXPECT_EQ(Set->PerTileRecords[3].Number, 0);
}

TEST(TileSetLayout, DataBelowVersion15TakesTheLegacyFields) {
  // The two versions on either side of the upgrade step. The bytes have the same layout in both
  // passes; only the version reported by the reader differs.
  for (int32_t Version : {14, 15}) {
    TileSet* Set = ConstructObject<TileSet>(nullptr);
    Set->LegacyTileWidth = 16;
    Set->LegacyTileHeight = 8;
    Set->LegacyMargin = 1;
    Set->LegacySpacing = 2;
    std::vector<uint8_t> Bytes = Save(*Set);
    TileSet* Loaded = ConstructObject<TileSet>(nullptr);
    MemoryReader Reader(Bytes);
    Reader.SetFormatVersion(SpriteFormatVersionKey, Version);
    Loaded->Serialize(Reader);
    Loaded->AfterLoad();
    EXPECT_EQ(Loaded->TileWidth, Version < 15 ? 16 : 32) << Version;
    EXPECT_EQ(Loaded->TileHeight, Version < 15 ? 8 : 32) << Version;
    EXPECT_EQ(Loaded->MarginBottom, Version < 15 ? 1 : 0) << Version;
    EXPECT_EQ(Loaded->SpacingY, Version < 15 ? 2 : 0) << Version;
  }
}

TEST(TileMapUpkeep, LoadSizesLayersAndUpgradesOldColours) {
  ReflectedObject* Package = ConstructObject(GetModuleRootClass(), nullptr, u"/SpriteTests/Upkeep");
  for (int32_t Version : {16, 17}) {
    // Each pass needs a new map and layer, because loading resolves to this same layer object and
    // changes it. A reused layer would enter the second pass already resized and recoloured.
    TileMap* Map = ConstructObject<TileMap>(Package);
    // The loaded map refers to this layer by its path.
    TileLayer* Layer = ConstructObject<TileLayer>(Map);
    Layer->LayerColor = LinearColor{0.5f, 0.5f, 0.5f, 1.0f};
    Layer->Cells[1].TileIndexAndFlags = 4;
    // Eight cells are left, the first two rows at width 4. The map then becomes 5 x 2, so loading
    // must produce 10 cells, keep (1, 0) in place and leave the new column, such as (4, 1), empty.
    Layer->Cells.RemoveAt(8, 8);  // stored data with too few cells
    Map->Layers.Add(Layer);
    Map->MapWidth = 5;
    Map->MapHeight = 2;
    std::vector<uint8_t> Bytes = Save(*Map);
    TileMap* Loaded = ConstructObject<TileMap>(nullptr);
    MemoryReader Reader(Bytes);
    Reader.SetFormatVersion(SpriteFormatVersionKey, Version);
    Loaded->Serialize(Reader);
    ASSERT_FALSE(Reader.HasError());
    Loaded->AfterLoad();
    ASSERT_EQ(Loaded->Layers.GetCount(), 1);
    const TileLayer* L = Loaded->Layers[0];
    ASSERT_EQ(L, Layer);
    EXPECT_EQ(L->Cells.GetCount(), 10) << Version;
    EXPECT_EQ(L->GetCell(1, 0).TileIndexAndFlags, 4) << Version;
    EXPECT_TRUE(L->GetCell(4, 1).IsEmpty()) << Version;
    // Below version 17 the colour is converted from linear to sRGB in 8-bit steps: 0.5 encodes to
    // about 0.735, and 0.735 * 255 rounds to 188. Alpha is not converted.
    const float Expected = Version < 17 ? 188.0f / 255.0f : 0.5f;
    EXPECT_FLOAT_EQ(L->LayerColor.R, Expected) << Version;
    EXPECT_FLOAT_EQ(L->LayerColor.A, 1.0f) << Version;
  }
}

}  // namespace
