#pragma once
// The module's assets: sprites, flipbooks, tile sets, tile maps with their
// layers and cells, and the terrain rule list. Each is a reflected object:
// its members are declared fields, stored by the host's reflected
// serialisation, after which the module declares its format version and
// applies the upkeep every load needs (a collision mode of 1 reads as 2).
//
// Sizes are in pixels; PixelsPerUnit turns them into world units.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/color_math.h"
#include "core/math/math_types.h"
#include "core/math/transform_math.h"
#include "host/text/display_text.h"
#include "host/objects/field_declarations.h"
#include "host/text/names.h"
#include "host/physics/collision_setup.h"
#include "host/objects/object_paths.h"
#include "host/objects/objects.h"
#include "host/render/texture.h"
#include "sprites/sprite_module.h"

// The newest format version of the module's stored objects.
inline constexpr int32_t SpriteFormatLatest = SpriteFormatVersionLatest;

class Archive;

// A LinearColor as a stored field.
struct StoredLinearColor {
  REFLECTED_STRUCT_BODY(StoredLinearColor)
  float R = 1.0f;
  float G = 1.0f;
  float B = 1.0f;
  float A = 1.0f;

  StoredLinearColor() = default;
  StoredLinearColor(const LinearColor& C) : R(C.R), G(C.G), B(C.B), A(C.A) {}
  LinearColor Get() const { return {R, G, B, A}; }
};
// The colour components and layers start with: opaque white.
inline constexpr LinearColor DefaultSpriteColor{1.0f, 1.0f, 1.0f, 1.0f};

// A render vertex of a sprite as stored: plane x, y and texture u, v.
struct StoredRenderVertex {
  REFLECTED_STRUCT_BODY(StoredRenderVertex)
  float X = 0;
  float Y = 0;
  float U = 0;
  float V = 0;
};

// One socket as listed for editors and scripts; sprite sockets are kind 2.
inline constexpr uint8_t SpriteSocketListKind = 2;
struct SocketListEntry {
  InternedName Name;
  uint8_t Kind = SpriteSocketListKind;
};

// A named attachment point; the translation is in pixels.
struct SpriteSocket {
  REFLECTED_STRUCT_BODY(SpriteSocket)
  float Rotation[4] = {0, 0, 0, 1};  // quaternion x, y, z, w
  float Translation[3] = {0, 0, 0};
  float Scale[3] = {1, 1, 1};
  InternedName SocketName;

  Transform GetLocalTransform() const;
  void SetLocalTransform(const Transform& T);
};

// The module's collision modes: 0 none; 2 (and a stored 1) a new collision
// setup per rebuild; other values reuse the existing setup.
inline constexpr uint8_t SpriteCollisionNone = 0;
inline constexpr uint8_t SpriteCollisionLegacy = 1;
inline constexpr uint8_t SpriteCollisionNewSetup = 2;

// The serialisation every asset of the module runs after the base form:
// declares the module's format version; a CollisionMode of 1 becomes 2.
// Returns the version the data was saved with (loading) or the latest.
int32_t SpriteModuleSerialize(ReflectedObject& Object, Archive& Ar, uint8_t* CollisionMode);
// The part after the base form, for objects whose base serialises itself.
int32_t FinishSpriteModuleSerialize(Archive& Ar, uint8_t* CollisionMode);
// The colour stored below version 17 as its sRGB-encoded bytes over 255.
LinearColor UpgradeStoredColor(const LinearColor& Stored);

// The part of a texture that shows a sprite as a flat image, in texture
// coordinates.
struct SpriteTextureRegion {
  Texture2D* Texture = nullptr;
  float StartU = 0, StartV = 0;
  float SizeU = 0, SizeV = 0;
};

class Sprite : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(Sprite, ReflectedObject)

 public:
  Sprite();
  void Serialize(Archive& Ar) override;
  // The source rectangle over the base texture's size; without a base
  // texture a null texture and zero start and size; a texture of no size
  // keeps its pointer with zero start and size (nothing to divide by).
  SpriteTextureRegion& GetTextureRegion(SpriteTextureRegion& Out) const;
  // The first socket named Name, or null.
  const SpriteSocket* FindSocket(InternedName Name) const;
  // Appends {name, 2} for every socket in order.
  void ListSockets(DynArray<SocketListEntry>& Out) const;
  // The box of the render vertices on the plane, widened to hold -Normal/2
  // and +Normal/2 (just those two points without vertices).
  OriginExtentBounds GetRenderBounds() const;

  DynArray<ReflectedObject*> AdditionalTextures;
  ReflectedObject* BaseTexture = nullptr;
  ReflectedObject* PrimaryMaterial = nullptr;
  ReflectedObject* SecondaryMaterial = nullptr;
  DynArray<SpriteSocket> Sockets;
  uint8_t CollisionMode = SpriteCollisionNewSetup;
  float PixelsPerUnit = 2.56f;
  class CollisionSetup* CollisionSetup = nullptr;
  int32_t SecondaryMaterialStartIndex = -1;
  DynArray<StoredRenderVertex> RenderVertices;
  // The rectangle of BaseTexture the sprite was cut from, in pixels.
  float SourceOrigin[2] = {0, 0};
  float SourceSize[2] = {0, 0};
};

struct FlipbookKeyFrame {
  REFLECTED_STRUCT_BODY(FlipbookKeyFrame)
  Sprite* FrameSprite = nullptr;
  int32_t FrameCount = 1;
};

class Flipbook : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(Flipbook, ReflectedObject)

 public:
  Flipbook();
  void Serialize(Archive& Ar) override;

  // Key frame i lasts FrameCount / FramesPerSecond seconds; a time on a
  // boundary belongs to the earlier key frame.
  int32_t GetTotalFrameCount() const;
  // Total frames / FramesPerSecond; 0 for a rate of 0 or not a number.
  float GetTotalDuration() const;
  // -1 for a negative (or not-a-number) time unless Clamp, and without key
  // frames; 0 for a rate that is not positive; the last key frame past the
  // end.
  int32_t GetKeyFrameIndexAtTime(float Time, bool Clamp) const;
  class Sprite* GetSpriteAtTime(float Time, bool Clamp) const;
  class Sprite* GetSpriteAtKeyFrame(int32_t Index) const;
  // The sockets of every key frame's sprite, each name once, at its first
  // appearance.
  void ListSockets(DynArray<SocketListEntry>& Out) const;
  // The union of the bounds of the key frames' sprites; all zero when no
  // key frame has a sprite.
  OriginExtentBounds GetRenderBounds() const;

  float FramesPerSecond = 15.0f;
  DynArray<FlipbookKeyFrame> KeyFrames;
  ReflectedObject* PrimaryMaterial = nullptr;
  uint8_t CollisionFrameMode = 0;  // 0 none, 1 first key frame, 2 current key frame
};

// A 2-D point as a stored field.
struct StoredVector2 {
  REFLECTED_STRUCT_BODY(StoredVector2)
  float X = 0;
  float Y = 0;
};

// One collision shape of a sprite or tile, in pixels with y pointing down:
// a box, a circle (BoxSize holds its two diameters) or a polygon whose
// vertices are relative to BoxPosition before the rotation.
inline constexpr uint8_t SpriteShapeBox = 0;
inline constexpr uint8_t SpriteShapeCircle = 1;
inline constexpr uint8_t SpriteShapePolygon = 2;
struct SpriteShapeRecord {
  REFLECTED_STRUCT_BODY(SpriteShapeRecord)
  uint8_t ShapeType = SpriteShapeBox;
  DynArray<StoredVector2> Vertices;
  float BoxSize[2] = {0, 0};
  float BoxPosition[2] = {0, 0};
  float Rotation = 0;  // degrees
  uint8_t ShapeFlag = 0;  // set: the polygon keeps its authored winding

  // Appends the shape's vertices, rotated and placed, in pixels.
  void GetPolygonPoints(DynArray<Vector2>& Out) const;
};

// The per-tile record of a tile set.
struct TileMetadataRecord {
  REFLECTED_STRUCT_BODY(TileMetadataRecord)
  ReflectedObject* Metadata = nullptr;
  DynArray<SpriteShapeRecord> CollisionShapes;
  uint8_t GeometryType = 3;
  int32_t SizeX = 32;
  int32_t SizeY = 32;
  uint8_t TriangulationMode = 0;
  int32_t Number = 0;
  float Weight = 0.5f;
  float Scale = 2.0f;
  uint8_t Marks[4] = {0xFF, 0xFF, 0xFF, 0xFF};
};

// The whole tiles of a tile set's texture: columns and rows, 0 and 0 without
// a texture of positive size or with a tile step that is not positive.
struct TileGrid {
  int32_t Columns = 0;
  int32_t Rows = 0;
  int64_t Count() const { return int64_t(Columns) * Rows; }
};

class TileSet;
TileGrid GetTileGrid(const TileSet& Set);

class TileSet : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(TileSet, ReflectedObject)

 public:
  TileSet() = default;
  void Serialize(Archive& Ar) override;
  void AfterLoad() override;

  int32_t TileWidth = 32;
  int32_t TileHeight = 32;
  Texture2D* Texture = nullptr;
  DynArray<ReflectedObject*> AdditionalTextures;
  int32_t MarginLeft = 0;
  int32_t MarginTop = 0;
  int32_t MarginRight = 0;
  int32_t MarginBottom = 0;
  int32_t SpacingX = 0;
  int32_t SpacingY = 0;
  int32_t DrawOffset[2] = {0, 0};
  int32_t ColumnCount = 0;  // computed, never stored
  int32_t RowCount = 0;     // computed, never stored
  int32_t MetadataColumns = 0;
  int32_t MetadataRows = 0;
  DynArray<TileMetadataRecord> PerTileRecords;
  int32_t LegacyTileWidth = 32;
  int32_t LegacyTileHeight = 32;
  int32_t LegacyMargin = 0;
  int32_t LegacySpacing = 0;
  // The format version the set was loaded with (the latest for a new set).
  int32_t LoadedFormatVersion = SpriteFormatLatest;

  int32_t GetTileCount() const { return ColumnCount * RowCount; }
  // Derives ColumnCount and RowCount from the texture size, margins,
  // spacing and tile size: 0 and 0 without a texture of positive size or
  // when a tile plus its spacing is not positive; never below 0.
  void ComputeTileCounts();
  // Rebuilds PerTileRecords for ColumnCount x RowCount tiles, keeping the
  // records of the overlap at their column and row.
  void ResizeTileMetadata();
};

// Tile-index bits of a cell.
inline constexpr int32_t TileIndexMask = 0x1FFFFFFF;
inline constexpr uint32_t TileFlipHorizontal = 1u << 31;
inline constexpr uint32_t TileFlipVertical = 1u << 30;
inline constexpr uint32_t TileFlipDiagonal = 1u << 29;

struct TileCell {
  REFLECTED_STRUCT_BODY(TileCell)
  TileSet* CellTileSet = nullptr;
  int32_t TileIndexAndFlags = -1;

  bool IsEmpty() const { return TileIndexAndFlags == -1 || CellTileSet == nullptr; }
  int32_t GetTileIndex() const { return TileIndexAndFlags == -1 ? -1 : (TileIndexAndFlags & TileIndexMask); }
  // The three flip bits as one number 0..7 (horizontal is the high bit),
  // read unsigned from every cell: the empty cell (-1) gives 7, the same
  // state its flip transform is looked up with.
  int32_t GetFlipState() const { return int32_t(uint32_t(TileIndexAndFlags) >> 29); }
  // The cell's parts: the masked tile index, the tile set and the three
  // flip bits (the empty cell gives 0x1FFFFFFF and all three flips).
  void Break(int32_t& TileIndex, TileSet*& Set, bool& FlipH, bool& FlipV, bool& FlipD) const {
    TileIndex = TileIndexAndFlags & TileIndexMask;
    Set = CellTileSet;
    FlipH = (uint32_t(TileIndexAndFlags) & TileFlipHorizontal) != 0;
    FlipV = (uint32_t(TileIndexAndFlags) & TileFlipVertical) != 0;
    FlipD = (uint32_t(TileIndexAndFlags) & TileFlipDiagonal) != 0;
  }
  friend bool operator==(const TileCell& A, const TileCell& B) {
    return A.CellTileSet == B.CellTileSet && A.TileIndexAndFlags == B.TileIndexAndFlags;
  }
};

inline constexpr uint32_t LayerHasCollision = 1u << 1;
inline constexpr uint32_t UseLayerCollisionThickness = 1u << 2;
inline constexpr uint32_t UseLayerCollisionOffset = 1u << 3;

// The largest cell count of a layer or map, and of a tile set's grid:
// 4,194,304 cells (2048 x 2048), far inside what an int32 count and the
// int32 byte size of a cell array allow. Larger sizes are refused.
inline constexpr int64_t MaxTileCellCount = int64_t(1) << 22;
// False (and a warning) when Columns x Rows cells would not fit.
bool IsTileGridSizeAllowed(int32_t Columns, int32_t Rows, const char16_t* Context);

class TileMap;

class TileLayer : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(TileLayer, ReflectedObject)

 public:
  TileLayer();

  DisplayText LayerName;
  int32_t LayerColumns = 4;
  int32_t LayerRows = 4;
  uint32_t LayerFlags = LayerHasCollision;
  float LayerCollisionThickness = 50.0f;
  float LayerCollisionOffset = 0.0f;
  StoredLinearColor LayerColor;
  int32_t GridWidth = 4;
  int32_t GridHeight = 4;
  DynArray<TileCell> Cells;
  // Data older than tile-map objects kept one tile set per layer and a tile
  // index per cell.
  DynArray<int32_t> LegacyTileIndices;
  TileSet* LegacyTileSet = nullptr;

  // The cell at (Column, Row); an empty cell for a position outside the
  // layer or a cell the stored array does not hold.
  TileCell GetCell(int32_t Column, int32_t Row) const;
  // Writes the cell when it exists; false otherwise.
  bool SetCell(int32_t Column, int32_t Row, const TileCell& Cell);
  // Empties the layer and sizes it to LayerColumns x LayerRows empty cells
  // (0 or fewer of either: no cells). A size whose cell count does not fit
  // an int32 is refused with a warning and nothing changes; returns whether
  // the cells were reset.
  bool ResetCells();
  // The same for a Columns x Rows grid, stored as the layer's size.
  bool ResetCells(int32_t Columns, int32_t Rows);
  // Sizes the layer to Columns x Rows, keeping every existing cell at its
  // (column, row) of the old GridWidth x GridHeight grid; nothing when the
  // size is unchanged or refused.
  void Resize(int32_t Columns, int32_t Rows);
  // Adds the collision of every tile of the layer (when its collision flag
  // is set) to Setup, at NormalOffset along the plane normal unless the
  // layer has its own offset.
  void AddCollision(const TileMap& Map, CollisionSetup& Setup, float NormalOffset) const;
};

class TileMap : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(TileMap, ReflectedObject)

 public:
  TileMap();
  void Serialize(Archive& Ar) override;
  // Sizes every layer to the map and upgrades colours of older data.
  void AfterLoad() override;
  int32_t LoadedFormatVersion = SpriteFormatLatest;

  int32_t MapWidth = 4;
  int32_t MapHeight = 4;
  int32_t TileWidth = 32;
  int32_t TileHeight = 32;
  float PixelsPerUnit = 1.0f;
  float TileDepthStepX = 0.0f;
  float TileDepthStepY = 0.0f;
  float LayerDepthStep = 4.0f;
  SoftObjectReference ActiveTileSet;
  ReflectedObject* Material = nullptr;
  DynArray<TileLayer*> Layers;
  float CollisionThickness = 50.0f;
  uint8_t CollisionMode = SpriteCollisionNewSetup;
  uint8_t ProjectionMode = 0;  // TileProjection
  int32_t HexEdgeLength = 0;
  class CollisionSetup* CollisionSetup = nullptr;
  int32_t LayerNameCounter = 0;

  // A new layer of MapWidth x MapHeight empty cells with a fresh name,
  // inserted at Index when 0 <= Index < the layer count, else appended.
  TileLayer* AddNewLayer(int32_t Index);
  // The next "Layer N" whose text (ignoring case) no layer carries; the
  // counter only grows, so names of removed layers are not reused.
  DisplayText GenerateNewLayerName();
  // Rebuilds CollisionSetup from the layers' tile shapes: none in mode 0,
  // a new setup in mode 2, the existing one otherwise.
  void RebuildCollision();
  // PixelsPerUnit when positive and finite, else 1.
  float GetSafePixelsPerUnit() const;
};

enum class TileProjection : uint8_t { Orthogonal = 0, Diamond = 1, StaggeredDiamond = 2, Hexagonal = 3 };
// The map's projection; an unknown value is orthogonal.
TileProjection GetTileProjection(const TileMap& Map);

struct TerrainRule {
  REFLECTED_STRUCT_BODY(TerrainRule)
  Sprite* StartCap = nullptr;
  DynArray<Sprite*> BodySprites;
  Sprite* EndCap = nullptr;
  float MinAngle = 0.0f;
  float MaxAngle = 360.0f;
  uint8_t EnableCollision = 1;
  float CollisionOffset = 0.0f;
  int32_t DrawOrder = 0;
};

class SpriteModuleEntryList : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(SpriteModuleEntryList, ReflectedObject)

 public:
  SpriteModuleEntryList();
  void Serialize(Archive& Ar) override;

  DynArray<TerrainRule> Rules;
  Sprite* FillSprite = nullptr;
};

// Object flag of the module's objects whose edits are recorded for undo.
inline constexpr uint32_t SpriteEditedObjectFlag = 0x8;

// A new tile map inside Outer (a fatal error when Outer cannot own one).
TileMap* NewTileMap(ReflectedObject* Outer);

// Registered classes of the module that nothing here creates or reads
// besides their constructors: the settings asset, whose data older than
// version 7 gets SpriteEditedObjectFlag after load; a marker object; and
// the parameter description of a sprite material's texture.
class SpriteModuleSettingsAsset : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(SpriteModuleSettingsAsset, ReflectedObject)

 public:
  SpriteModuleSettingsAsset() = default;
  void Serialize(Archive& Ar) override;
  void AfterLoad() override;
  int32_t LoadedFormatVersion = SpriteFormatLatest;

  int16_t Reserved = 0;
  uint8_t Enabled = 1;
};

class SpriteModuleMarker : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(SpriteModuleMarker, ReflectedObject)

 public:
  SpriteModuleMarker() = default;
  void Serialize(Archive& Ar) override;
  int32_t LoadedFormatVersion = SpriteFormatLatest;
};

class SpriteTextureParameter : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(SpriteTextureParameter, ReflectedObject)

 public:
  SpriteTextureParameter();
  void Serialize(Archive& Ar) override;

  InternedName ParameterName;
  uint8_t Optional = 0;
  int32_t Index = 0;
  DisplayText Description;
};

// The default materials of sprites, flipbooks and tile maps, and of a
// sprite's second section, loaded once per process by path.
inline constexpr const char16_t* DefaultSpriteMaterialPath = u"/Sprites/Materials/SpriteMaterial";
inline constexpr const char16_t* DefaultSecondaryMaterialPath = u"/Sprites/Materials/SpriteMaterialOpaque";
ReflectedObject* GetDefaultSpriteMaterial();
ReflectedObject* GetDefaultSecondaryMaterial();
