#pragma once
// The scene component that draws a tile map: the map it shows (shared, or
// its own when the component is the map's outer), its colour and layer
// choice, and the scripted cell queries and edits.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "host/scene_component.h"
#include "sprites/sprite_assets.h"
#include "sprites/tile_mesh.h"

class TileMapComponent : public SceneComponent {
  DECLARE_REFLECTED_CLASS(TileMapComponent, SceneComponent)

 public:
  TileMapComponent();
  void Serialize(Archive& Ar) override;
  // Moves the inline map of data older than version 3 into an own tile
  // map, and upgrades the colour of data older than 17.
  void AfterLoad() override;
  int32_t LoadedFormatVersion = SpriteFormatLatest;

  // Map data stored inline by data older than separate tile-map objects.
  int32_t LegacyMapWidth = 4;
  int32_t LegacyMapHeight = 4;
  int32_t LegacyTileWidth = 32;
  int32_t LegacyTileHeight = 32;
  TileSet* LegacyTileSet = nullptr;
  ReflectedObject* LegacyMaterial = nullptr;
  DynArray<TileLayer*> LegacyLayers;
  StoredLinearColor Color;
  int32_t OnlyLayerIndex = 0;
  uint8_t ShowOnlyOneLayer = 0;
  TileMap* TileMapAsset = nullptr;

  bool OwnsTileMap() const { return TileMapAsset && TileMapAsset->GetOuter() == this; }
  // The map when it is shared, null when the component owns it.
  TileMap* GetSharedTileMap() const { return OwnsTileMap() ? nullptr : TileMapAsset; }
  // Installs Map; false when it is already set.
  virtual bool SetTileMap(TileMap* Map);
  // Makes an own map of Columns x Rows cells (refused with a warning, and
  // false, when the cell count is too large), with one layer when AddLayer.
  bool CreateNewTileMap(int32_t Columns, int32_t Rows, int32_t TileWidth, int32_t TileHeight, float PixelsPerUnit,
                        bool AddLayer);
  // A new layer of the own map; null for a shared map or none.
  TileLayer* AddNewLayer();
  // Resizes the own map and its layers; sizes below 1 become 1, a size too
  // large is refused with a warning.
  void SetMapSize(int32_t Columns, int32_t Rows);

  // Queries; positions optionally through the component's world transform.
  Vector3 GetTileCenterPosition(int32_t Column, int32_t Row, int32_t Layer, bool WorldSpace) const;
  Vector3 GetTileCornerPosition(int32_t Column, int32_t Row, int32_t Layer, bool WorldSpace) const;
  void GetTilePolygon(int32_t Column, int32_t Row, DynArray<Vector3>& Out, int32_t Layer, bool WorldSpace) const;
  TileCell GetTile(int32_t Column, int32_t Row, int32_t Layer) const;
  void GetMapSize(int32_t& Columns, int32_t& Rows, int32_t& LayerCount) const;
  LinearColor GetLayerColor(int32_t Layer) const;
  LinearColor GetMapColor() const { return Color.Get(); }

  // The sections and vertices of the map as this component draws it.
  void BuildMeshBuffers(DynArray<SpriteMeshSection>& Sections, DynArray<SpriteVertex>& Vertices) const;
};
