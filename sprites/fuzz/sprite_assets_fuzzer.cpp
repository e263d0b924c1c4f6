// Loads a tile set, a tile layer, a tile map, a sprite, a flipbook and a
// tile-map, flipbook, sprite and spline-terrain component from arbitrary bytes under one of
// the format versions the readers tell apart, checks that what loaded
// saves, reloads and saves to the same bytes, then runs the after-load
// upkeep and builds the tile mesh and collision of the maps.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/io/archive.h"
#include "host/render/render_frame.h"
#include "host/objects/objects.h"
#include "sprites/sprite_assets.h"
#include "sprites/sprite_collision.h"
#include "sprites/sprite_components.h"
#include "sprites/sprite_module.h"
#include "sprites/sprite_render_proxies.h"
#include "sprites/tile_geometry.h"
#include "sprites/tile_map_component.h"
#include "sprites/tile_mesh.h"

namespace {

// One version below each threshold the readers test, and the latest.
constexpr int32_t FuzzVersions[] = {2, 6, 7, 9, 14, 16, SpriteFormatVersionLatest};

ReflectedObject* FuzzPackage() {
  static ReflectedObject* const Package = [] {
    ReflectedObject* Made = ConstructObject(GetModuleRootClass(), nullptr, u"/Fuzz/Sprites");
    SetObjectHeld(Made, true);
    // Objects that stored paths may name.
    TileSet* Set = ConstructObject<TileSet>(Made, u"Set");
    Texture2D* Texture = ConstructObject<Texture2D>(Made, u"Texture");
    Texture->SizeX = 256;
    Texture->SizeY = 128;
    Set->Texture = Texture;
    return Made;
  }();
  // A legacy tile-map component moves the layers it names into its own map:
  // the named layer is made again for the next input.
  if (!FindObjectByName(TileLayer::StaticClass(), Package, u"Layer", true))
    ConstructObject<TileLayer>(Package, u"Layer");
  return Package;
}

template <typename T>
std::vector<uint8_t> SaveObject(T& Object) {
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  Object.Serialize(Writer);
  if (Writer.HasError()) std::abort();
  return Bytes;
}

// Saves Object, loads the bytes into a fresh object and saves that: both
// saves must agree.
template <typename T>
void CheckRoundTrip(T& Object, ReflectedObject* Outer) {
  const std::vector<uint8_t> Saved = SaveObject(Object);
  T* Copy = ConstructObject<T>(Outer);
  MemoryReader Reader(Saved);
  Copy->Serialize(Reader);
  if (Reader.HasError()) std::abort();
  if (SaveObject(*Copy) != Saved) std::abort();
  Copy->MarkForDisposal();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  ReflectedObject* Package = FuzzPackage();
  const int32_t Version = FuzzVersions[Data[0] % (sizeof(FuzzVersions) / sizeof(FuzzVersions[0]))];
  MemoryReader Reader(Data + 1, int64_t(Size - 1));
  Reader.SetFormatVersion(SpriteFormatVersionKey, Version);

  TileSet* Set = ConstructObject<TileSet>(Package);
  TileLayer* Layer = ConstructObject<TileLayer>(Package);
  TileMap* Map = ConstructObject<TileMap>(Package);
  Sprite* OneSprite = ConstructObject<Sprite>(Package);
  Flipbook* Book = ConstructObject<Flipbook>(Package);
  TileMapComponent* MapComponent = ConstructObject<TileMapComponent>(Package);
  FlipbookComponent* BookComponent = ConstructObject<FlipbookComponent>(Package);
  SpriteModuleComponentC* SpriteComponent = ConstructObject<SpriteModuleComponentC>(Package);
  SpriteModuleComponentD* Terrain = ConstructObject<SpriteModuleComponentD>(Package);
  Set->Serialize(Reader);
  Layer->Serialize(Reader);
  Map->Serialize(Reader);
  OneSprite->Serialize(Reader);
  Book->Serialize(Reader);
  MapComponent->Serialize(Reader);
  BookComponent->Serialize(Reader);
  SpriteComponent->Serialize(Reader);
  Terrain->Serialize(Reader);

  if (!Reader.HasError()) {
    CheckRoundTrip(*Set, Package);
    CheckRoundTrip(*Layer, Package);
    CheckRoundTrip(*Map, Package);
    CheckRoundTrip(*OneSprite, Package);
    CheckRoundTrip(*Book, Package);
    CheckRoundTrip(*MapComponent, Package);
    CheckRoundTrip(*BookComponent, Package);
    CheckRoundTrip(*SpriteComponent, Package);
    CheckRoundTrip(*Terrain, Package);
  }

  Map->Layers.Add(Layer);
  Set->AfterLoad();
  Map->AfterLoad();
  if (Set->ColumnCount < 0 || Set->RowCount < 0) std::abort();
  for (const TileLayer* Each : Map->Layers) {
    if (!Each) continue;
    // Every cell a reader may ask for is inside the array or reads as empty.
    const TileCell Last = Each->GetCell(Each->LayerColumns - 1, Each->LayerRows - 1);
    (void)Last;
  }
  DynArray<SpriteMeshSection> Sections;
  DynArray<SpriteVertex> Vertices;
  BuildTileMeshBuffers(Map, TileMeshSettings(), Sections, Vertices);
  Map->RebuildCollision();
  DynArray<Vector3> Outline;
  GetTilePolygon(*Map, 0, 0, 0, Outline);

  // A stored collision mode of 1 never survives a load.
  if (Map->CollisionMode == SpriteCollisionLegacy || OneSprite->CollisionMode == SpriteCollisionLegacy ||
      Terrain->CollisionMode == SpriteCollisionLegacy)
    std::abort();
  // The terrain rebuilds from what it loaded (no spline: no sprites).
  Terrain->AfterLoad();
  Terrain->Rebuild();

  MapComponent->AfterLoad();
  BookComponent->AfterLoad();
  SpriteComponent->AfterLoad();
  // Playback, render data and sockets of what was loaded: every wrap ends,
  // every section stays inside its record.
  BookComponent->Flipbook = Book;
  SpriteComponent->Sprite = OneSprite;
  for (float Step : {0.1f, -3.0f, 1.0e30f}) BookComponent->Tick(Step);
  for (RenderComponentBase* Drawn : {static_cast<RenderComponentBase*>(BookComponent),
                                     static_cast<RenderComponentBase*>(SpriteComponent)}) {
    Drawn->CreateRenderState();
    Drawn->SendRenderData();
    const auto* Proxy = static_cast<const SingleSpriteProxy*>(Drawn->GetRenderProxy());
    for (const SpriteMeshSection& Section : Proxy->Sections)
      if (Section.VertexCount > 0 && Section.FirstVertex + Section.VertexCount > Proxy->Vertices.GetCount())
        std::abort();
    Transform Socket;
    for (const SpriteSocket& Each : OneSprite->Sockets)
      for (int32_t Space = 0; Space < 5; ++Space) Drawn->GetSocketTransform(Socket, Each.SocketName, Space);
    Drawn->DestroyRenderState();
  }
  FlushRenderCommands();
  MapComponent->BuildMeshBuffers(Sections, Vertices);
  if (MapComponent->OwnsTileMap()) MapComponent->TileMapAsset->RebuildCollision();
  DynArray<ReflectedObject*> Textures;
  MapComponent->GetReferencedTextures(Textures, 0);
  BookComponent->GetReferencedTextures(Textures, 0);
  SpriteComponent->GetReferencedTextures(Textures, 0);

  Set->MarkForDisposal();
  Layer->MarkForDisposal();
  Map->MarkForDisposal();
  OneSprite->MarkForDisposal();
  Book->MarkForDisposal();
  MapComponent->MarkForDisposal();
  BookComponent->MarkForDisposal();
  SpriteComponent->MarkForDisposal();
  Terrain->MarkForDisposal();
  CollectGarbage();
  return 0;
}
