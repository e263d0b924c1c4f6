/*
 * Tests the component that places a tile map in a scene: its answers without a map, editing a map
 * it owns, leaving a shared map alone, loading old data and choosing the material for its proxy.
 * Ownership decides what an edit does: a map made by CreateNewTileMap can be resized and given
 * layers, while one handed in through SetTileMap is only read. The loading test writes a component
 * once and reads the same bytes back under two format versions.
 */
#include <gtest/gtest.h>

#include <vector>

#include "host/io/archive.h"
#include "host/render/material.h"
#include "host/render/render_frame.h"
#include "host/render/texture.h"
#include "host/testing/text_testing.h"
#include "sprites/sprite_plane.h"
#include "sprites/sprite_render_proxies.h"
#include "sprites/tile_map_component.h"

namespace {

class TileMapComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SpritePlane::Reset();
    Owner = ConstructObject(GetModuleRootClass(), nullptr, nullptr);
    Component = ConstructObject<TileMapComponent>(Owner);
  }
  ReflectedObject* Owner = nullptr;
  TileMapComponent* Component = nullptr;
};

TEST_F(TileMapComponentTest, DefaultsAndQueriesWithoutAMap) {
  // Replaces the fixture's component with one built under the loading flag, which starts without a
  // map, as the next check confirms.
  Component = ConstructObject<TileMapComponent>(Owner, nullptr, ObjectFlagLoading);
  EXPECT_EQ(Component->TileMapAsset, nullptr);
  EXPECT_EQ(Component->ShowOnlyOneLayer, 0);
  EXPECT_EQ(Component->LegacyMapWidth, 4);
  EXPECT_EQ(Component->LegacyTileHeight, 32);
  int32_t Columns = 0, Rows = 0, Layers = 0;
  Component->GetMapSize(Columns, Rows, Layers);
  // The sizes add up to 3 rather than 0, so a zero size is no way to detect a missing map.
  EXPECT_EQ(Columns + Rows + Layers, 3);
  EXPECT_EQ(Component->GetTile(0, 0, 0).TileIndexAndFlags, -1);
  EXPECT_EQ(Component->GetLayerColor(0).R, 1.0f);
  const Vector3 P = Component->GetTileCornerPosition(3, 3, 0, false);
  EXPECT_EQ(P.x + P.y + P.z, 0.0f);
}

TEST_F(TileMapComponentTest, OwnMapLayersAndNames) {
  ASSERT_TRUE(Component->CreateNewTileMap(3, 2, 16, 16, 1.0f, true));
  ASSERT_TRUE(Component->OwnsTileMap());
  EXPECT_EQ(Component->GetSharedTileMap(), nullptr);
  TileMap* Map = Component->TileMapAsset;
  ASSERT_EQ(Map->Layers.GetCount(), 1);
  EXPECT_EQ(Map->Layers[0]->Cells.GetCount(), 6);
  EXPECT_EQ(Text(Map->Layers[0]->LayerName.ToString()), u"Layer 1");
  TileLayer* Second = Component->AddNewLayer();
  TileLayer* Third = Component->AddNewLayer();
  EXPECT_EQ(Text(Third->LayerName.ToString()), u"Layer 3");
  // Takes out "Layer 2". Its number is not handed out again, because the map's counter only goes
  // up.
  Map->Layers.RemoveAt(1);
  (void)Second;
  // A hand-set name equal to the next one (ignoring case) is skipped.
  DisplayText::InitFromString(Map->Layers[0]->LayerName, u"LAYER 4");
  // The counter goes from 3 to 4, finds that name taken and moves on to 5. Index 0 puts the new
  // layer in front of the others.
  TileLayer* Front = Map->AddNewLayer(0);
  EXPECT_EQ(Map->Layers[0], Front);
  EXPECT_EQ(Text(Front->LayerName.ToString()), u"Layer 5");
  // An index equal to the count is not a position to insert at, so the layer goes to the end.
  Map->AddNewLayer(Map->Layers.GetCount());
  EXPECT_EQ(Text(Map->Layers.Last()->LayerName.ToString()), u"Layer 6");

  // The order is now "Layer 5", "LAYER 4", "Layer 3", "Layer 6", so index 1 is the renamed layer.
  Map->Layers[1]->SetCell(2, 1, TileCell{nullptr, 9});
  EXPECT_EQ(Component->GetTile(2, 1, 1).TileIndexAndFlags, 9);
  EXPECT_EQ(Component->GetTile(3, 1, 1).TileIndexAndFlags, -1);  // column == LayerColumns

  // Sizes below 1 are raised to 1, and the cells of each layer are cut to match.
  Component->SetMapSize(0, -3);
  int32_t Columns = 0, Rows = 0, Layers = 0;
  Component->GetMapSize(Columns, Rows, Layers);
  EXPECT_EQ(Columns, 1);
  EXPECT_EQ(Rows, 1);
  for (const TileLayer* L : Map->Layers) EXPECT_EQ(L->Cells.GetCount(), 1);
  // Refused sizes change nothing.
  Component->SetMapSize(100000, 100000);
  EXPECT_EQ(Map->MapWidth, 1);
  EXPECT_FALSE(Component->CreateNewTileMap(100000, 100000, 16, 16, 1, false));
  // A refused creation returns false and leaves the component with the map it had.
  EXPECT_EQ(Component->TileMapAsset, Map);
}

TEST_F(TileMapComponentTest, SharedMapsAreNotEdited) {
  // The owner is the component's parent, not the component, which makes this map a shared one.
  TileMap* Shared = ConstructObject<TileMap>(Owner);
  EXPECT_TRUE(Component->SetTileMap(Shared));
  // Setting the map that is already set reports no change.
  EXPECT_FALSE(Component->SetTileMap(Shared));
  EXPECT_EQ(Component->GetSharedTileMap(), Shared);
  EXPECT_EQ(Component->AddNewLayer(), nullptr);
  EXPECT_TRUE(Shared->Layers.IsEmpty());
  Component->SetMapSize(9, 9);
  // 4 is the map's default width, so the resize above had no effect.
  EXPECT_EQ(Shared->MapWidth, 4);
  // World space goes through the component's transform (identity here).
  const Vector3 Local = Component->GetTileCenterPosition(1, 0, 0, false);
  // The centre of column 1 is at -16 + 1.5 * 32 = 32.
  EXPECT_EQ(Local.x, 32.0f);
  DynArray<Vector3> Outline;
  // Three points are put in first to show that this method replaces the contents, unlike the free
  // function of the same name, which appends.
  Outline.AddZeroed(3);
  Component->GetTilePolygon(0, 0, Outline, 0, true);
  EXPECT_EQ(Outline.GetCount(), 4);
}

TEST_F(TileMapComponentTest, DataBelowVersion3MovesIntoAnOwnMap) {
  ReflectedObject* Package = ConstructObject(GetModuleRootClass(), nullptr, u"/SpriteTests/Legacy");
  TileSet* Set = ConstructObject<TileSet>(Package, u"LegacySet");
  TileMapComponent* Old = ConstructObject<TileMapComponent>(Package, u"Old");
  TileLayer* Layer = ConstructObject<TileLayer>(Old, u"OldLayer");
  Layer->GridWidth = 3;
  Layer->GridHeight = 2;
  Layer->LegacyTileSet = Set;
  // Six cells are expected for 3 by 2; the missing last two must load as empty cells.
  for (int32_t Index : {4, -1, 7, 2}) Layer->LegacyTileIndices.Add(Index);  // two short
  Old->LegacyLayers.Add(Layer);
  Old->LegacyTileSet = Set;
  Old->LegacyMapWidth = 3;
  Old->LegacyMapHeight = 2;
  Old->LegacyTileWidth = 8;
  Old->Color = LinearColor{0.5f, 0.5f, 0.5f, 1.0f};
  Old->TileMapAsset = nullptr;  // data of that age names no map
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  Old->Serialize(Writer);
  // Version 2 must convert the old fields, while version 3 must leave them as they were read.
  for (int32_t Version : {2, 3}) {
    TileMapComponent* Loaded = ConstructObject<TileMapComponent>(Package, nullptr, ObjectFlagLoading);
    MemoryReader Reader(Bytes);
    Reader.SetFormatVersion(SpriteFormatVersionKey, Version);
    Loaded->Serialize(Reader);
    ASSERT_FALSE(Reader.HasError());
    Loaded->AfterLoad();
    if (Version >= 3) {
      EXPECT_EQ(Loaded->TileMapAsset, nullptr);
      EXPECT_EQ(Loaded->LegacyLayers.GetCount(), 1);
      continue;
    }
    ASSERT_NE(Loaded->TileMapAsset, nullptr);
    EXPECT_TRUE(Loaded->OwnsTileMap());
    TileMap* Map = Loaded->TileMapAsset;
    EXPECT_EQ(Map->MapWidth, 3);
    EXPECT_EQ(Map->TileWidth, 8);
    EXPECT_EQ(Map->ActiveTileSet.Get(), Set);
    ASSERT_EQ(Map->Layers.GetCount(), 1);
    const TileLayer* L = Map->Layers[0];
    // The old layer belonged to the component; the one in the new map has to belong to that map.
    EXPECT_EQ(L->GetOuter(), Map);
    ASSERT_EQ(L->Cells.GetCount(), 6);
    EXPECT_EQ(L->Cells[0].CellTileSet, Set);
    EXPECT_EQ(L->Cells[0].TileIndexAndFlags, 4);
    EXPECT_TRUE(L->Cells[1].IsEmpty());
    // Index 3 is column 0 of row 1 in a map three cells wide.
    EXPECT_EQ(L->Cells[3].TileIndexAndFlags, 2);
    EXPECT_TRUE(L->Cells[5].IsEmpty());
    EXPECT_TRUE(Loaded->LegacyLayers.IsEmpty());
    // Linear 0.5 is about 0.7354 in sRGB, and 0.7354 * 255 = 187.5 rounds to 188. The loaded
    // colour is that byte divided by 255.
    EXPECT_FLOAT_EQ(Loaded->Color.R, 188.0f / 255.0f);
  }
}

// The tile sections draw with the component's material slot 0: an
// override, else the map's material, else the host's default material.
TEST_F(TileMapComponentTest, TileSectionsDrawWithTheComponentsMaterial) {
  ASSERT_TRUE(Component->CreateNewTileMap(1, 1, 32, 32, 1.0f, true));
  TileMap* Map = Component->TileMapAsset;
  auto* Set = ConstructObject<TileSet>(Owner);
  Set->Texture = ConstructObject<Texture2D>(Set);
  Set->Texture->SizeX = Set->Texture->SizeY = 32;
  // One textured tile is enough to give the proxy the single section checked below.
  Map->Layers[0]->SetCell(0, 0, TileCell{Set, 0});
  auto* MapMaterial = ConstructObject<Material>(Owner);
  auto* Override = ConstructObject<Material>(Owner);
  struct Case {
    const char* Name;
    ReflectedObject* MapMaterial;
    ReflectedObject* SlotOverride;
    ReflectedObject* Expected;
  };
  const Case Cases[] = {
      {"the map's material", MapMaterial, nullptr, MapMaterial},
      {"an override of slot 0", MapMaterial, Override, Override},
      {"neither: the default material", nullptr, nullptr, GetDefaultMaterial(MaterialDomainSurface)},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Map->Material = C.MapMaterial;
    // Clears the override left by the case before, which would otherwise hide the map's material
    // or the default.
    Component->OverrideMaterials.Reset();
    if (C.SlotOverride) Component->SetMaterial(0, C.SlotOverride);
    RenderProxy* Proxy = Component->CreateRenderProxy();
    const auto* Tiles = static_cast<const TileMapProxy*>(Proxy);
    ASSERT_EQ(Tiles->Sections.GetCount(), 1);
    EXPECT_EQ(Tiles->Sections[0].Material, C.Expected);
    // The test asked for this proxy itself, so it also deletes it.
    delete Proxy;
  }
  FlushRenderCommands();
}

}  // namespace
