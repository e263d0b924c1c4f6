/*
 * Connects one component to the tile map it shows. Loading runs Serialize and then AfterLoad,
 * which turns inline map data into a map object; a component created fresh gets its map in
 * PostInitialize instead. Edits to the map first ask OwnsTileMap, directly or through
 * EditableLayer, and do nothing when the map is shared, so MakeTileMapInstance has to come before
 * editing one. After a change, the methods refresh just the derived state it affects: render
 * state, physics, bounds or a mix of them. Queries read through TileMapAsset and fall back to
 * fixed values without a map, and BuildMeshBuffers hands map, colour and material to the mesh
 * builder.
 */
#include "sprites/tile_map_component.h"

#include "core/math/transform_math.h"
#include "host/objects/field_declarations.h"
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
  // AfterLoad hands this material to a converted map, so it is the fallback when loading leaves
  // the field alone.
  LegacyMaterial = GetDefaultSpriteMaterial();
  Color = DefaultSpriteColor;
  AttachesWhenRegistered = true;
}

void TileMapComponent::Serialize(Archive& Ar) {
  Super::Serialize(Ar);
  // AfterLoad picks its upgrades by this number. A component that was never serialized keeps
  // SpriteFormatLatest and so gets none of them.
  LoadedFormatVersion = FinishSpriteModuleSerialize(Ar, nullptr);
}

void TileMapComponent::AfterLoad() {
  Super::AfterLoad();
  // The two version tests are independent: data of version 2 gets both the map conversion and the
  // colour upgrade, data of version 10 only the colour upgrade.
  if (LoadedFormatVersion < SpriteFormat::TileMapObjects) {
    TileMap* Map = NewTileMap(this);
    if (Map) {
      Map->SetFlags(SpriteEditedObjectFlag);
      Map->MapWidth = LegacyMapWidth;
      Map->MapHeight = LegacyMapHeight;
      Map->TileWidth = LegacyTileWidth;
      Map->TileHeight = LegacyTileHeight;
      // At one pixel per unit, world sizes equal the stored pixel sizes: a 32 pixel tile is 32
      // units wide.
      Map->PixelsPerUnit = 1.0f;
      Map->ActiveTileSet = LegacyTileSet ? SoftObjectReference(LegacyTileSet) : SoftObjectReference();
      Map->Material = LegacyMaterial;
      Map->Layers = LegacyLayers;
      for (TileLayer* Layer : Map->Layers) {
        if (!Layer) continue;
        // The layers were stored with the component; the new map has to become their outer,
        // because MakeTileMapInstance recognises a map's own layers by it.
        Layer->Rename(nullptr, Map);
        // The product is formed in 64 bits, since two large 32-bit sizes could overflow before the
        // limit is tested. A size that is not positive, or a product above MaxTileCellCount,
        // leaves the layer with no cells.
        const int64_t Wanted = Layer->GridWidth > 0 && Layer->GridHeight > 0
                                   ? int64_t(Layer->GridWidth) * Layer->GridHeight
                                   : 0;
        const int32_t Count = Wanted <= MaxTileCellCount ? int32_t(Wanted) : 0;
        Layer->Cells.Empty(Count);
        // A short index array leaves the remaining cells empty.
        for (int32_t I = 0; I < Count; ++I) {
          TileCell Cell;
          if (I < Layer->LegacyTileIndices.GetCount()) Cell = TileCell{Layer->LegacyTileSet, Layer->LegacyTileIndices[I]};
          // An index of -1 means no tile, so the tile set is dropped as well and the cell is
          // wholly empty.
          if (Cell.TileIndexAndFlags == -1) Cell.CellTileSet = nullptr;
          Layer->Cells.Add(Cell);
        }
        // Grid size and cell array must agree: when Count is 0, both sizes become 0 too. Otherwise
        // a 4 x 3 layer keeps 4 and 3 beside its 12 cells.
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
  // Setting the current map again returns false before the change guard is asked, and triggers no
  // refresh.
  if (Map == TileMapAsset) return false;
  if (RefusesDataChange()) return false;
  TileMapAsset = Map;
  InvalidateRenderState();
  RefreshPhysicsState();
  RefreshComponent();
  return true;
}

void TileMapComponent::SetCollisionThickness(float Thickness, bool Rebuild) {
  if (!OwnsTileMap()) return;
  // Without Rebuild only the number is stored here, which lets a caller change several collision
  // values and rebuild once at the end.
  TileMapAsset->CollisionThickness = Thickness;
  if (Rebuild) NotifyAttachedHelperAndRefresh();
}

bool TileMapComponent::CreateNewTileMap(int32_t Columns, int32_t Rows, int32_t TileWidth, int32_t TileHeight,
                                        float PixelsPerUnit, bool AddLayer) {
  // Both checks come before construction, so a refused call leaves no half-made map behind.
  if (!IsTileGridSizeAllowed(Columns, Rows, u"TileMapComponent::CreateNewTileMap")) return false;
  if (!ValidateNewObjectOwner(this, u"TileMapComponent::CreateNewTileMap")) return false;
  TileMap* Map = ConstructObject<TileMap>(this);
  if (!Map) return false;
  Map->SetFlags(SpriteEditedObjectFlag);
  // The map is filled in before SetTileMap installs it, so the refreshes there see its final sizes
  // and layer. The result is also false when SetTileMap refuses the finished map.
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
  RefreshPhysicsState();
  RefreshComponent();
  return Layer;
}

void TileMapComponent::PostInitialize() {
  // This runs before the base class initialises, so the base already finds a map in place.
  if (!HasAnyFlags(ObjectFlagLoading)) CreateOwnTileMap();
  Super::PostInitialize();
}

void TileMapComponent::CreateOwnTileMap() {
  if (TileMapAsset) return;
  if (!ValidateNewObjectOwner(this, u"TileMapComponent::CreateOwnTileMap")) return;
  // Of the two bits tested, only 0x20 can be passed on, as 0x10 is not part of 0x69. Flags of
  // 0x31, for example, give 0x21.
  const uint32_t Flags = HasAnyFlags(0x30) ? (GetFlags() & 0x69) : 0;
  TileMap* Map = CastObject<TileMap>(ConstructObject(TileMap::StaticClass(), this, u"TileMap", Flags));
  if (!Map) return;
  Map->SetFlags(SpriteEditedObjectFlag);
  // Assigned directly, not through SetTileMap: neither the change guard nor a refresh runs here.
  TileMapAsset = Map;
}

void TileMapComponent::MakeTileMapInstance() {
  if (!TileMapAsset || OwnsTileMap()) return;
  // Duplicating with this component as the outer is what makes OwnsTileMap true once the copy is
  // installed.
  TileMap* Copy = CastObject<TileMap>(DuplicateObject(TileMapAsset, this));
  if (!Copy) return;
  // The copy's state still points at the shared map's layers: point it at
  // the layers copied with it, so that editing the instance never edits the
  // shared map.
  for (TileLayer*& Layer : Copy->Layers)
    if (Layer && Layer->GetOuter() == TileMapAsset)
      Layer = CastObject<TileLayer>(FindObjectByName(TileLayer::StaticClass(), Copy, Layer->GetName(), true));
  // Installed last, after the layers are repointed, so the refreshes do not work on the shared
  // map's layers.
  SetTileMap(Copy);
}

namespace {

// The common gate of the layer edits. Null stands for a shared or absent map, an index out of
// range and an empty layer slot alike, so callers need a single test.
TileLayer* EditableLayer(TileMapComponent& Component, int32_t Layer) {
  if (!Component.OwnsTileMap()) return nullptr;
  TileMap* Map = Component.TileMapAsset;
  return Layer >= 0 && Layer < Map->Layers.GetCount() ? Map->Layers[Layer] : nullptr;
}

}  // namespace

// Asks only for a new render state. After changing tiles that collide,
// NotifyAttachedHelperAndRefresh brings collision up to date, once for a whole batch.
void TileMapComponent::SetTile(int32_t Column, int32_t Row, int32_t Layer, const TileCell& Cell) {
  TileLayer* Target = EditableLayer(*this, Layer);
  if (!Target) return;
  Target->SetCell(Column, Row, Cell);
  InvalidateRenderState();
}

void TileMapComponent::SetLayerColor(const LinearColor& NewColor, int32_t Layer) {
  TileLayer* Target = EditableLayer(*this, Layer);
  if (!Target) return;
  Target->LayerColor = NewColor;
  InvalidateRenderState();
}

void TileMapComponent::SetLayerCollision(int32_t Layer, bool Collides, bool OverrideThickness, float Thickness,
                                         bool OverrideOffset, float Offset, bool Rebuild) {
  TileLayer* Target = EditableLayer(*this, Layer);
  if (!Target) return;
  // The mask limits the change to these three bits; other layer flags survive. Each of the three
  // is overwritten, so passing false clears a bit set earlier.
  const uint32_t Mask = LayerHasCollision | UseLayerCollisionThickness | UseLayerCollisionOffset;
  Target->LayerFlags = (Target->LayerFlags & ~Mask) | (Collides ? LayerHasCollision : 0u) |
                       (OverrideThickness ? UseLayerCollisionThickness : 0u) |
                       (OverrideOffset ? UseLayerCollisionOffset : 0u);
  // Both values are stored even when their override flag is off.
  Target->LayerCollisionThickness = Thickness;
  Target->LayerCollisionOffset = Offset;
  if (Rebuild) NotifyAttachedHelperAndRefresh();
}

// The colour belongs to the component, so this also works with a shared map and leaves the map's
// other users unaffected.
void TileMapComponent::SetColor(const LinearColor& NewColor) {
  Color = NewColor;
  InvalidateRenderState();
}

void TileMapComponent::NotifyAttachedHelperAndRefresh() {
  // Collision is rebuilt first so that the physics refresh picks up the new shapes. With a shared
  // map only the two refreshes run.
  if (OwnsTileMap()) TileMapAsset->RebuildCollision();
  RefreshPhysicsState();
  RefreshComponent();
}

ReflectedObject* TileMapComponent::GetMaterial(int32_t Slot) const {
  if (ReflectedObject* Override = GetOverrideMaterial(Slot)) return Override;
  // May be null; BuildTileMeshBuffers then uses the default surface material.
  return TileMapAsset ? TileMapAsset->Material : nullptr;
}

int32_t TileMapComponent::GetMaterialCount() const { return MaterialCountAtLeast(1); }

void TileMapComponent::GetReferencedTextures(DynArray<ReflectedObject*>& Out, int32_t QualityLevel) const {
  if (TileMapAsset) {
    for (const TileLayer* Layer : TileMapAsset->Layers) {
      if (!Layer) continue;
      // Cells outside the layer's own grid are empty: read only the overlap.
      const int32_t Rows = TileMapAsset->MapHeight < Layer->LayerRows ? TileMapAsset->MapHeight : Layer->LayerRows;
      const int32_t Columns =
          TileMapAsset->MapWidth < Layer->LayerColumns ? TileMapAsset->MapWidth : Layer->LayerColumns;
      // Skips repeated work within a run of one tile set. For sets A, A, B, A the texture of A is
      // offered twice, and AddUniqueTexture has to drop the second.
      const TileSet* Last = nullptr;
      for (int32_t Row = 0; Row < Rows; ++Row)
        for (int32_t Column = 0; Column < Columns; ++Column) {
          const TileCell Cell = Layer->GetCell(Column, Row);
          if (!Cell.CellTileSet || Cell.TileIndexAndFlags == -1 || Cell.CellTileSet == Last) continue;
          Last = Cell.CellTileSet;
          AddUniqueTexture(Out, Cell.CellTileSet->Texture);
        }
    }
  }
  Super::GetReferencedTextures(Out, QualityLevel);
}

void TileMapComponent::SetMapSize(int32_t Columns, int32_t Rows) {
  if (!OwnsTileMap()) return;
  // Sizes are raised to 1 before the limit test, so (0, 5) is tested and applied as 1 x 5. A
  // refused size leaves map and layers untouched.
  Columns = Columns > 0 ? Columns : 1;
  Rows = Rows > 0 ? Rows : 1;
  if (!IsTileGridSizeAllowed(Columns, Rows, u"TileMapComponent::SetMapSize")) return;
  TileMapAsset->MapWidth = Columns;
  TileMapAsset->MapHeight = Rows;
  for (TileLayer* Layer : TileMapAsset->Layers)
    if (Layer) Layer->Resize(Columns, Rows);
  InvalidateRenderState();
  RefreshPhysicsState();
  RefreshComponent();
}

Vector3 TileMapComponent::GetTileCenterPosition(int32_t Column, int32_t Row, int32_t Layer, bool WorldSpace) const {
  Vector3 Out{0, 0, 0};
  // Without a map the point stays at the local origin, which in world space is the component's own
  // position.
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
  // The global function appends, so old points must go first. Its leading :: is needed because the
  // member of the same name hides it.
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
    // Without a map all three values are 1, so the layer count cannot tell whether there is one;
    // HasTileMap does.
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
  // Going through GetMaterial lets an override on slot 0 win over the map's material.
  Settings.Material = GetMaterial(0);
  BuildTileMeshBuffers(TileMapAsset, Settings, Sections, Vertices);
}
