#pragma once
// The scene component that draws a tile map: the map it shows (shared, or
// its own when the component is the map's outer), its colour and layer
// choice, and the scripted cell queries and edits. The edits of the map and
// its layers (size, tiles, layer colour and collision) change only a map the
// component owns; a shared map is never edited through a component.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "host/render/render_component.h"
#include "sprites/sprite_assets.h"
#include "sprites/tile_mesh.h"

class TileMapComponent : public RenderComponentBase {
  DECLARE_REFLECTED_CLASS(TileMapComponent, RenderComponentBase)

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
  // Installs Map and refreshes render and physics state and the bounds;
  // false when it is already set, or while registered when the change guard
  // refuses (RenderComponentBase::RefusesDataChange).
  virtual bool SetTileMap(TileMap* Map);
  bool HasTileMap() const { return TileMapAsset != nullptr; }
  // The own map's collision thickness (nothing for a shared map or none);
  // Rebuild rebuilds its collision and refreshes physics and the component.
  void SetCollisionThickness(float Thickness, bool Rebuild);
  // Makes an own map of Columns x Rows cells (refused with a warning, and
  // false, when the cell count is too large), with one layer when AddLayer.
  bool CreateNewTileMap(int32_t Columns, int32_t Rows, int32_t TileWidth, int32_t TileHeight, float PixelsPerUnit,
                        bool AddLayer);
  // A new layer of the own map; null for a shared map or none.
  TileLayer* AddNewLayer();
  // Resizes the own map and its layers; sizes below 1 become 1, a size too
  // large is refused with a warning.
  void SetMapSize(int32_t Columns, int32_t Rows);
  // The creation hook: a new component gets its own map (CreateOwnTileMap);
  // one being loaded gets the map its data names.
  void PostInitialize() override;
  // Makes an own, empty 4 x 4 map named "TileMap" when the component has
  // no map (what placing a new component for editing does); a component
  // that is a class default or template passes its flags & 0x69 on.
  void CreateOwnTileMap();
  // Replaces a shared map by an own copy of it.
  void MakeTileMapInstance();
  // Replaces the cell at (Column, Row) of layer Layer of the own map when it
  // lies inside that layer; any valid layer invalidates the render state.
  void SetTile(int32_t Column, int32_t Row, int32_t Layer, const TileCell& Cell);
  void SetLayerColor(const LinearColor& Color, int32_t Layer);
  // Sets the layer's collision flags and values; Rebuild rebuilds the own
  // map's collision at once.
  void SetLayerCollision(int32_t Layer, bool Collides, bool OverrideThickness, float Thickness,
                         bool OverrideOffset, float Offset, bool Rebuild);
  void SetColor(const LinearColor& NewColor);
  // Rebuilds the own map's collision, then refreshes physics and the
  // component.
  void NotifyAttachedHelperAndRefresh();
  // Brings the component's derived state (bounds) up to date after an edit.
  void RefreshComponent() { UpdateBounds(); }

  // Material slots: an override, else the map's material for every slot.
  ReflectedObject* GetMaterial(int32_t Slot) const override;
  int32_t GetMaterialCount() const override;
  // The texture of every tile set a drawn cell uses, each once.
  void GetReferencedTextures(DynArray<ReflectedObject*>& Out, int32_t QualityLevel) const override;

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
  // A proxy of the map, filled here on the calling thread.
  RenderProxy* CreateRenderProxy() override;
  // Bounds: the drawn content's under LocalToWorld, united with the
  // collision setup's box when it has one, scaled by BoundsScale.
  BoxSphereBounds& CalcBounds(BoxSphereBounds& Out, const Transform& LocalToWorld) const override;
  bool CalcBoundsAppliesScale() const override { return true; }
};
