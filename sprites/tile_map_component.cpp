#include "sprites/tile_map_component.h"

#include "core/math/transform_math.h"
#include "host/field_declarations.h"
#include "sprites/tile_geometry.h"

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(TileMapComponent, u"/Script/Sprites", 0,
    REFLECTED_FIELD(LegacyMapWidth)
    REFLECTED_FIELD(LegacyMapHeight)
    REFLECTED_FIELD(LegacyTileWidth)
    REFLECTED_FIELD(LegacyTileHeight)
    REFLECTED_FIELD(LegacyTileSet)
    REFLECTED_FIELD(LegacyMaterial)
    REFLECTED_FIELD(LegacyLayers)
    REFLECTED_FIELD(Color)
    REFLECTED_FIELD(OnlyLayerIndex)
    REFLECTED_FIELD(ShowOnlyOneLayer)
    REFLECTED_FIELD(TileMapAsset))

TileMapComponent::TileMapComponent() {
  LegacyMaterial = GetDefaultSpriteMaterial();
  Color = DefaultSpriteColor;
}

void TileMapComponent::Serialize(Archive& Ar) {
  Super::Serialize(Ar);
  LoadedFormatVersion = FinishSpriteModuleSerialize(Ar, nullptr);
}

void TileMapComponent::AfterLoad() {
  Super::AfterLoad();
  if (LoadedFormatVersion < SpriteFormat::TileMapObjects) {
    TileMap* Map = ConstructObject<TileMap>(this);
    if (Map) {
      Map->SetFlags(0x8);
      Map->MapWidth = LegacyMapWidth;
      Map->MapHeight = LegacyMapHeight;
      Map->TileWidth = LegacyTileWidth;
      Map->TileHeight = LegacyTileHeight;
      Map->PixelsPerUnit = 1.0f;
      Map->ActiveTileSet = LegacyTileSet ? SoftObjectReference(LegacyTileSet) : SoftObjectReference();
      Map->Material = LegacyMaterial;
      Map->Layers = LegacyLayers;
      for (TileLayer* Layer : Map->Layers) {
        if (!Layer) continue;
        Layer->Rename(nullptr, Map);
        const int64_t Wanted = Layer->GridWidth > 0 && Layer->GridHeight > 0
                                   ? int64_t(Layer->GridWidth) * Layer->GridHeight
                                   : 0;
        const int32_t Count = Wanted <= MaxTileCellCount ? int32_t(Wanted) : 0;
        Layer->Cells.Empty(Count);
        // A short index array leaves the remaining cells empty.
        for (int32_t I = 0; I < Count; ++I) {
          TileCell Cell;
          if (I < Layer->LegacyTileIndices.GetCount()) Cell = TileCell{Layer->LegacyTileSet, Layer->LegacyTileIndices[I]};
          if (Cell.TileIndexAndFlags == -1) Cell.CellTileSet = nullptr;
          Layer->Cells.Add(Cell);
        }
        Layer->GridWidth = Layer->LayerColumns = Count ? Layer->GridWidth : 0;
        Layer->GridHeight = Layer->LayerRows = Count ? Layer->GridHeight : 0;
      }
      TileMapAsset = Map;
    }
    LegacyTileSet = nullptr;
    LegacyMaterial = nullptr;
    LegacyLayers.Empty();
  }
  if (LoadedFormatVersion < SpriteFormat::ColorsInSrgb) Color = UpgradeStoredColor(Color.Get());
}

bool TileMapComponent::SetTileMap(TileMap* Map) {
  if (Map == TileMapAsset) return false;
  TileMapAsset = Map;
  InvalidateRenderState();
  return true;
}

bool TileMapComponent::CreateNewTileMap(int32_t Columns, int32_t Rows, int32_t TileWidth, int32_t TileHeight,
                                        float PixelsPerUnit, bool AddLayer) {
  if (!IsTileGridSizeAllowed(Columns, Rows, u"TileMapComponent::CreateNewTileMap")) return false;
  if (!ValidateNewObjectOwner(this, u"TileMapComponent::CreateNewTileMap")) return false;
  TileMap* Map = ConstructObject<TileMap>(this);
  if (!Map) return false;
  Map->SetFlags(0x8);
  Map->PixelsPerUnit = PixelsPerUnit;
  Map->MapWidth = Columns;
  Map->MapHeight = Rows;
  Map->TileWidth = TileWidth;
  Map->TileHeight = TileHeight;
  if (AddLayer) Map->AddNewLayer(-1);
  return SetTileMap(Map);
}

TileLayer* TileMapComponent::AddNewLayer() {
  if (!OwnsTileMap()) return nullptr;
  TileLayer* Layer = TileMapAsset->AddNewLayer(-1);
  InvalidateRenderState();
  return Layer;
}

void TileMapComponent::SetMapSize(int32_t Columns, int32_t Rows) {
  if (!OwnsTileMap()) return;
  Columns = Columns > 0 ? Columns : 1;
  Rows = Rows > 0 ? Rows : 1;
  if (!IsTileGridSizeAllowed(Columns, Rows, u"TileMapComponent::SetMapSize")) return;
  TileMapAsset->MapWidth = Columns;
  TileMapAsset->MapHeight = Rows;
  for (TileLayer* Layer : TileMapAsset->Layers)
    if (Layer) Layer->Resize(Columns, Rows);
  InvalidateRenderState();
}

Vector3 TileMapComponent::GetTileCenterPosition(int32_t Column, int32_t Row, int32_t Layer, bool WorldSpace) const {
  Vector3 Out{0, 0, 0};
  if (TileMapAsset) Out = GetTileCenter(*TileMapAsset, float(Column), float(Row), Layer);
  return WorldSpace ? TransformPosition(GetWorldTransform(), Out) : Out;
}

Vector3 TileMapComponent::GetTileCornerPosition(int32_t Column, int32_t Row, int32_t Layer, bool WorldSpace) const {
  Vector3 Out{0, 0, 0};
  if (TileMapAsset) Out = GetTilePosition(*TileMapAsset, float(Column), float(Row), Layer);
  return WorldSpace ? TransformPosition(GetWorldTransform(), Out) : Out;
}

void TileMapComponent::GetTilePolygon(int32_t Column, int32_t Row, DynArray<Vector3>& Out, int32_t Layer,
                                      bool WorldSpace) const {
  Out.Reset();
  if (TileMapAsset) ::GetTilePolygon(*TileMapAsset, Column, Row, Layer, Out);
  if (WorldSpace)
    for (Vector3& P : Out) P = TransformPosition(GetWorldTransform(), P);
}

TileCell TileMapComponent::GetTile(int32_t Column, int32_t Row, int32_t Layer) const {
  if (!TileMapAsset || Layer < 0 || Layer >= TileMapAsset->Layers.GetCount() || !TileMapAsset->Layers[Layer])
    return TileCell();
  return TileMapAsset->Layers[Layer]->GetCell(Column, Row);
}

void TileMapComponent::GetMapSize(int32_t& Columns, int32_t& Rows, int32_t& LayerCount) const {
  if (!TileMapAsset) {
    Columns = Rows = LayerCount = 1;
    return;
  }
  Columns = TileMapAsset->MapWidth;
  Rows = TileMapAsset->MapHeight;
  LayerCount = TileMapAsset->Layers.GetCount();
}

LinearColor TileMapComponent::GetLayerColor(int32_t Layer) const {
  if (!TileMapAsset || Layer < 0 || Layer >= TileMapAsset->Layers.GetCount() || !TileMapAsset->Layers[Layer])
    return DefaultSpriteColor;
  return TileMapAsset->Layers[Layer]->LayerColor.Get();
}

void TileMapComponent::BuildMeshBuffers(DynArray<SpriteMeshSection>& Sections, DynArray<SpriteVertex>& Vertices) const {
  TileMeshSettings Settings;
  Settings.Color = Color.Get();
  Settings.ShowOnlyOneLayer = ShowOnlyOneLayer != 0;
  Settings.OnlyLayerIndex = OnlyLayerIndex;
  BuildTileMeshBuffers(TileMapAsset, Settings, Sections, Vertices);
}
