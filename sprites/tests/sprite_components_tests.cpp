/*
 * Checks the sprite, flipbook, instanced, terrain and tile-map components from construction
 * through to editing: default values, material lookup, the textures they report, loading data of
 * earlier format versions, and the scene objects that hold them. The fixture makes its objects
 * inside one Package object and keeps three distinct materials for lookups to return. Old data is
 * imitated by Reload, which saves an object and reads it back under a chosen version number.
 * TileMapEditTest extends the fixture with a component that owns its map, because the edit calls
 * change owned maps and leave shared ones alone.
 */
#include <gtest/gtest.h>

#include "sprites/tests/sprite_test_support.h"

#include <vector>

#include "host/io/archive.h"
#include "host/objects/object_paths.h"
#include "sprites/sprite_components.h"
#include "sprites/sprite_plane.h"
#include "sprites/sprite_scene_objects.h"
#include "sprites/tile_map_component.h"

// A material as the components see it: an object they hand on.
class SpriteTestMaterial : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(SpriteTestMaterial, ReflectedObject)

 public:
  SpriteTestMaterial() = default;
};
DEFINE_REFLECTED_CLASS(SpriteTestMaterial, u"/Script/SpriteTests", 0)

namespace {

class SpriteComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SpritePlane::Reset();
    Package = ConstructObject(GetModuleRootClass(), nullptr, nullptr);
    MaterialA = ConstructObject<SpriteTestMaterial>(Package);
    // If the reflected class cannot be constructed, this fatal failure in SetUp keeps the test
    // body from running.
    ASSERT_NE(MaterialA, nullptr);
    MaterialB = ConstructObject<SpriteTestMaterial>(Package);
    MaterialC = ConstructObject<SpriteTestMaterial>(Package);
  }
  Texture2D* NewTexture(int32_t W, int32_t H) {
    Texture2D* T = ConstructObject<Texture2D>(Package);
    T->SizeX = W;
    T->SizeY = H;
    return T;
  }
  ReflectedObject* Package = nullptr;
  ReflectedObject* MaterialA = nullptr;
  ReflectedObject* MaterialB = nullptr;
  ReflectedObject* MaterialC = nullptr;
};

TEST_F(SpriteComponentTest, ComponentDefaults) {
  // Runs before the terrain component below is constructed, which must come out holding the
  // default rule list.
  StoreDefaultRuleList();
  const FlipbookComponent* F = ConstructObject<FlipbookComponent>(Package);
  EXPECT_EQ(F->Flipbook, nullptr);
  EXPECT_EQ(F->PlayRate, 1.0f);
  EXPECT_EQ(F->PlaybackFlags, FlipbookLooping | FlipbookPlaying);
  EXPECT_EQ(F->PlaybackTime, 0.0f);
  EXPECT_EQ(F->CachedKeyFrameIndex, -1);
  EXPECT_EQ(F->Color.R + F->Color.G + F->Color.B + F->Color.A, 4.0f);
  EXPECT_TRUE(F->PlaybackFinished.IsEmpty());
  EXPECT_EQ(F->GetCollisionProfileName(), SpriteCollisionProfileName);

  const SpriteModuleComponentC* C = ConstructObject<SpriteModuleComponentC>(Package);
  EXPECT_EQ(C->Sprite, nullptr);
  EXPECT_EQ(C->LegacyMaterial, nullptr);
  EXPECT_EQ(C->GetCollisionProfileName(), SpriteCollisionProfileName);

  const SpriteModuleComponentB* B = ConstructObject<SpriteModuleComponentB>(Package);
  EXPECT_TRUE(B->Materials.IsEmpty() && B->Instances.IsEmpty() && B->InstanceBodies.IsEmpty());
  const SpriteInstance Instance;
  EXPECT_EQ(Instance.MaterialIndex, -1);
  EXPECT_EQ(Instance.GetMatrix().M[3][3], 1.0f);

  const SpriteModuleComponentD* D = ConstructObject<SpriteModuleComponentD>(Package);
  ASSERT_NE(D->TerrainRuleList, nullptr);
  // Compared by pointer: the component refers to the shared list and does not make a copy.
  EXPECT_EQ(D->TerrainRuleList, GetDefaultTerrainRuleList());
  EXPECT_EQ(D->TerrainRuleList->Rules.GetCount(), 1);
  EXPECT_EQ(D->ClosedLoop, 0);
  EXPECT_EQ(D->FillInterior, 1);
  EXPECT_EQ(D->RandomSeed, 0);
  EXPECT_EQ(D->PieceOverlap, 100.0f);
  EXPECT_EQ(D->DistanceSamplesPerSegment, 8);
  EXPECT_EQ(D->CollisionMode, SpriteCollisionNewSetup);
  EXPECT_EQ(D->CollisionThickness, 200.0f);
  EXPECT_EQ(std::u16string(DefaultTerrainRuleListPath).size(), 36u);
}

TEST_F(SpriteComponentTest, MaterialSlots) {
  Flipbook* Book = ConstructObject<Flipbook>(Package);
  Book->PrimaryMaterial = MaterialA;
  Sprite* TwoSections = ConstructObject<Sprite>(Package);
  TwoSections->PrimaryMaterial = MaterialA;
  TwoSections->SecondaryMaterial = MaterialB;
  // With 5 the sprite counts as two sections; setting -1 further down leaves one.
  TwoSections->SecondaryMaterialStartIndex = 5;
  TileMap* Map = ConstructObject<TileMap>(Package);
  Map->Material = MaterialA;

  FlipbookComponent* F = ConstructObject<FlipbookComponent>(Package);
  F->Flipbook = Book;
  F->OverrideMaterials.Add(MaterialC);
  // A null entry takes up a slot but does not hide the flipbook's own material.
  F->OverrideMaterials.Add(nullptr);
  SpriteModuleComponentC* C = ConstructObject<SpriteModuleComponentC>(Package);
  C->Sprite = TwoSections;
  SpriteModuleComponentC* Empty = ConstructObject<SpriteModuleComponentC>(Package);
  SpriteModuleComponentB* B = ConstructObject<SpriteModuleComponentB>(Package);
  B->Materials.Add(MaterialA);
  B->Materials.Add(nullptr);
  B->Materials.Add(MaterialB);
  TileMapComponent* T = ConstructObject<TileMapComponent>(Package);
  T->TileMapAsset = Map;
  TileMapComponent* NoMap = ConstructObject<TileMapComponent>(Package);

  struct Case {
    const char* Name;
    const RenderComponentBase* Component;
    int32_t Slot;
    ReflectedObject* Expected;
  };
  // The kinds fall back differently. A flipbook answers with its primary material where no
  // override applies, and a tile map with its one material, even for slots such as -1 or 40. A
  // sprite knows only slots 0 and 1, and an instanced component only its own list; elsewhere they
  // return null.
  const Case Cases[] = {
      {"flipbook override", F, 0, MaterialC},
      {"flipbook null override", F, 1, MaterialA},
      {"flipbook negative slot", F, -1, MaterialA},
      {"flipbook large slot", F, 40, MaterialA},
      {"sprite slot 0", C, 0, MaterialA},
      {"sprite slot 1", C, 1, MaterialB},
      {"sprite slot 2", C, 2, nullptr},
      {"no sprite", Empty, 0, nullptr},
      {"instanced own slot", B, 2, MaterialB},
      {"instanced null entry", B, 1, nullptr},
      {"instanced past the list", B, 3, nullptr},
      {"instanced negative", B, -1, nullptr},
      {"tile map any slot", T, 7, MaterialA},
      {"tile map negative", T, -2, MaterialA},
      {"no tile map", NoMap, 0, nullptr},
  };
  for (const Case& K : Cases) EXPECT_EQ(K.Component->GetMaterial(K.Slot), K.Expected) << K.Name;

  // Overrides can raise the count: C goes from 2 to 1 when its second section is dropped, then to
  // 3 once three override entries exist, although those are still null.
  EXPECT_EQ(F->GetMaterialCount(), 2);
  EXPECT_EQ(C->GetMaterialCount(), 2);
  TwoSections->SecondaryMaterialStartIndex = -1;
  EXPECT_EQ(C->GetMaterialCount(), 1);
  C->OverrideMaterials.AddZeroed(3);
  EXPECT_EQ(C->GetMaterialCount(), 3);
  C->OverrideMaterials[2] = MaterialC;
  EXPECT_EQ(C->GetMaterial(2), MaterialC);
  // Without a sprite or a map the count is still 1, although slot 0 then returns null.
  EXPECT_EQ(Empty->GetMaterialCount(), 1);
  EXPECT_EQ(B->GetMaterialCount(), 3);
  EXPECT_EQ(T->GetMaterialCount(), 1);
  EXPECT_EQ(NoMap->GetMaterialCount(), 1);
}

TEST_F(SpriteComponentTest, ReferencedTexturesAreAddedOnce) {
  Texture2D* Base = NewTexture(8, 8);
  Texture2D* Extra = NewTexture(8, 8);
  Texture2D* Other = NewTexture(8, 8);
  Sprite* S = ConstructObject<Sprite>(Package);
  S->BaseTexture = Base;
  S->AdditionalTextures.Add(Extra);
  S->AdditionalTextures.Add(nullptr);
  // The repeated base and the null entry must both be left out of the lists.
  S->AdditionalTextures.Add(Base);
  Sprite* S2 = ConstructObject<Sprite>(Package);
  S2->BaseTexture = Other;

  Flipbook* Book = ConstructObject<Flipbook>(Package);
  Book->KeyFrames.Add({S, 1});
  Book->KeyFrames.Add({nullptr, 1});
  Book->KeyFrames.Add({S2, 1});
  FlipbookComponent* F = ConstructObject<FlipbookComponent>(Package);
  F->Flipbook = Book;
  DynArray<ReflectedObject*> List;
  F->GetReferencedTextures(List, 0);
  ASSERT_EQ(List.GetCount(), 2);  // key frames add their base textures only
  EXPECT_EQ(List[0], Base);
  EXPECT_EQ(List[1], Other);

  SpriteModuleComponentC* C = ConstructObject<SpriteModuleComponentC>(Package);
  C->Sprite = S;
  List.Reset();
  List.Add(Extra);  // already present on entry
  // Extra is found in the list and skipped, so Base is the one texture appended.
  C->GetReferencedTextures(List, 0);
  ASSERT_EQ(List.GetCount(), 2);
  EXPECT_EQ(List[0], Extra);
  EXPECT_EQ(List[1], Base);

  SpriteModuleComponentB* B = ConstructObject<SpriteModuleComponentB>(Package);
  // One local is filled again for each instance, so Add has to store a copy of it.
  SpriteInstance I;
  I.Sprite = S2;
  B->Instances.Add(I);
  I.Sprite = nullptr;
  B->Instances.Add(I);
  I.Sprite = S;
  B->Instances.Add(I);
  List.Reset();
  // Unlike the flipbook, instances also report additional textures, so S gives both Base and
  // Extra, after the texture of the earlier instance.
  B->GetReferencedTextures(List, 0);
  ASSERT_EQ(List.GetCount(), 3);
  EXPECT_EQ(List[0], Other);
  EXPECT_EQ(List[1], Base);
  EXPECT_EQ(List[2], Extra);
}

TEST_F(SpriteComponentTest, TileMapTexturesFollowTheDrawnCells) {
  TileMapComponent* T = ConstructObject<TileMapComponent>(Package);
  ASSERT_TRUE(T->CreateNewTileMap(3, 2, 16, 16, 1.0f, false));
  TileMap* Map = T->TileMapAsset;
  TileSet* Shared = ConstructObject<TileSet>(Package);
  Shared->Texture = NewTexture(64, 64);
  TileSet* Corner = ConstructObject<TileSet>(Package);
  Corner->Texture = NewTexture(32, 32);
  TileSet* Unused = ConstructObject<TileSet>(Package);
  Unused->Texture = NewTexture(32, 32);
  for (int32_t L = 0; L < 3; ++L) {
    TileLayer* Layer = Map->AddNewLayer(-1);
    // All three layers draw from Shared, each in another column of row 1, yet its texture must be
    // listed once.
    Layer->SetCell(L, 1, TileCell{Shared, L});
  }
  Map->Layers[1]->SetCell(0, 0, TileCell{Unused, -1});  // empty: not referenced
  Map->Layers.Add(nullptr);
  // A layer smaller than the map holds only its own cells; one larger than
  // the map holds cells that are not drawn.
  TileLayer* Small = Map->AddNewLayer(-1);
  Small->Resize(1, 1);
  Small->SetCell(0, 0, TileCell{Corner, 0});
  TileLayer* Large = Map->AddNewLayer(-1);
  Large->Resize(5, 5);
  // Column 4, row 4 lies outside the 3 by 2 map, so Unused stays out of the list.
  Large->SetCell(4, 4, TileCell{Unused, 0});
  DynArray<ReflectedObject*> List;
  T->GetReferencedTextures(List, 0);
  ASSERT_EQ(List.GetCount(), 2);
  EXPECT_EQ(List[0], Shared->Texture);
  EXPECT_EQ(List[1], Corner->Texture);
}

TEST_F(SpriteComponentTest, TextureRegion) {
  struct Case {
    const char* Name;
    int32_t W, H;  // 0: no texture
    float Origin[2], Size[2];
    // StartU, StartV, SizeU, SizeV. For the first case 64 / 256 = 0.25, 32 / 128 = 0.25, 32 / 256
    // = 0.125 and 32 / 128 = 0.25.
    float Expected[4];
  };
  const Case Cases[] = {
      {"region", 256, 128, {64, 32}, {32, 32}, {0.25f, 0.25f, 0.125f, 0.25f}},
      {"whole", 32, 16, {0, 0}, {32, 16}, {0, 0, 1, 1}},
      {"no texture", 0, 0, {64, 32}, {32, 32}, {0, 0, 0, 0}},
  };
  for (const Case& C : Cases) {
    Sprite* S = ConstructObject<Sprite>(Package);
    if (C.W) S->BaseTexture = NewTexture(C.W, C.H);
    S->SourceOrigin[0] = C.Origin[0];
    S->SourceOrigin[1] = C.Origin[1];
    S->SourceSize[0] = C.Size[0];
    S->SourceSize[1] = C.Size[1];
    SpriteTextureRegion R;
    // A leftover value, so that the case without a texture shows the region is overwritten with
    // zeros and not left as it was.
    R.StartU = 9;
    S->GetTextureRegion(R);
    EXPECT_EQ(R.Texture, S->BaseTexture) << C.Name;
    EXPECT_FLOAT_EQ(R.StartU, C.Expected[0]) << C.Name;
    EXPECT_FLOAT_EQ(R.StartV, C.Expected[1]) << C.Name;
    EXPECT_FLOAT_EQ(R.SizeU, C.Expected[2]) << C.Name;
    EXPECT_FLOAT_EQ(R.SizeV, C.Expected[3]) << C.Name;
  }
  // A texture of no size cannot be divided by: zero region, no infinities.
  Sprite* S = ConstructObject<Sprite>(Package);
  S->BaseTexture = NewTexture(0, 64);
  // 4 / 0 would be infinite in floating point, so the zero width has to be caught before the
  // division.
  S->SourceSize[0] = 4;
  SpriteTextureRegion R;
  S->GetTextureRegion(R);
  EXPECT_EQ(R.SizeU, 0.0f);
}

// Saves Object to memory and loads the bytes into a new object as if they had been written in
// format Version. Only the reader is told the version, and it must be told before Serialize runs.
// AfterLoad comes last, once the fields are filled, so the caller sees the object with its upgrade
// steps done. Object itself stays the source for the next call.
template <typename T>
T* Reload(ReflectedObject* Outer, T& Object, int32_t Version) {
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  Object.Serialize(Writer);
  EXPECT_FALSE(Writer.HasError());
  T* Loaded = ConstructObject<T>(Outer);
  MemoryReader Reader(Bytes);
  Reader.SetFormatVersion(SpriteFormatVersionKey, Version);
  Loaded->Serialize(Reader);
  EXPECT_FALSE(Reader.HasError());
  Loaded->AfterLoad();
  return Loaded;
}

TEST_F(SpriteComponentTest, OlderDataMovesMaterialsAndUpgradesColours) {
  StoreDefaultRuleList();
  // The sRGB curve turns 0.5 into about 0.735, which is 187.5 of 255 and rounds to 188.
  const float Upgraded = 188.0f / 255.0f;  // 0.5 stored linear, read back sRGB-encoded
  FlipbookComponent* F = ConstructObject<FlipbookComponent>(Package);
  F->LegacyMaterial = MaterialB;
  F->Color = LinearColor{0.5f, 0.5f, 0.5f, 1.0f};
  SpriteModuleComponentC* C = ConstructObject<SpriteModuleComponentC>(Package);
  C->LegacyMaterial = MaterialB;
  C->Color = LinearColor{0.5f, 0.5f, 0.5f, 1.0f};
  SpriteModuleComponentD* D = ConstructObject<SpriteModuleComponentD>(Package);
  D->Color = LinearColor{0.5f, 0.5f, 0.5f, 1.0f};
  // Stored as legacy, yet each load below must come out with SpriteCollisionNewSetup, whatever the
  // version.
  D->CollisionMode = SpriteCollisionLegacy;
  SpriteModuleSettingsAsset* Settings = ConstructObject<SpriteModuleSettingsAsset>(Package);
  Settings->Enabled = 0;
  struct Case {
    int32_t Version;
    bool FlipbookMoves, SpriteMoves, ColoursUpgrade, Flagged;
  };
  // The versions sit on both sides of each threshold: the edited flag is set below 7, sprite
  // materials move below 8, flipbook materials below 10, and colours are upgraded below 17.
  // Version 8, for example, moves the flipbook's material but leaves the sprite's where it is.
  const Case Cases[] = {
      {6, true, true, true, true},      {7, true, true, true, false},   {8, true, false, true, false},
      {9, true, false, true, false},    {10, false, false, true, false}, {16, false, false, true, false},
      {17, false, false, false, false},
  };
  for (const Case& K : Cases) {
    const FlipbookComponent* LF = Reload(Package, *F, K.Version);
    // Moving means that slot 0 of the overrides receives the material and LegacyMaterial becomes
    // null, so it is not held in both places.
    EXPECT_EQ(LF->GetOverrideMaterial(0), K.FlipbookMoves ? MaterialB : nullptr) << K.Version;
    EXPECT_EQ(LF->LegacyMaterial, K.FlipbookMoves ? nullptr : MaterialB) << K.Version;
    EXPECT_FLOAT_EQ(LF->Color.G, K.ColoursUpgrade ? Upgraded : 0.5f) << K.Version;
    const SpriteModuleComponentC* LC = Reload(Package, *C, K.Version);
    EXPECT_EQ(LC->GetOverrideMaterial(0), K.SpriteMoves ? MaterialB : nullptr) << K.Version;
    EXPECT_FLOAT_EQ(LC->Color.B, K.ColoursUpgrade ? Upgraded : 0.5f) << K.Version;
    const SpriteModuleComponentD* LD = Reload(Package, *D, K.Version);
    EXPECT_FLOAT_EQ(LD->Color.R, K.ColoursUpgrade ? Upgraded : 0.5f) << K.Version;
    EXPECT_FLOAT_EQ(LD->Color.A, 1.0f) << K.Version;
    EXPECT_EQ(LD->CollisionMode, SpriteCollisionNewSetup) << K.Version;
    const SpriteModuleSettingsAsset* LS = Reload(Package, *Settings, K.Version);
    EXPECT_EQ(LS->HasAnyFlags(SpriteEditedObjectFlag), K.Flagged) << K.Version;
    EXPECT_EQ(LS->Enabled, 0) << K.Version;
  }
}

TEST_F(SpriteComponentTest, SceneObjectsOwnTheirComponents) {
  StoreDefaultRuleList();
  const FlipbookSceneObject* F = ConstructObject<FlipbookSceneObject>(Package);
  ASSERT_NE(F->Component, nullptr);
  EXPECT_EQ(F->GetRootComponent(), F->Component);
  EXPECT_EQ(F->Component->GetOuter(), F);
  EXPECT_EQ(F->Component->GetName(), std::u16string(u"RenderComponent"));
  const SpriteModuleSceneObjectB* B = ConstructObject<SpriteModuleSceneObjectB>(Package);
  EXPECT_EQ(B->GetRootComponent(), B->Component);
  const SpriteModuleSceneObjectC* C = ConstructObject<SpriteModuleSceneObjectC>(Package);
  EXPECT_EQ(C->GetRootComponent(), C->Component);
  const TileMapSceneObject* T = ConstructObject<TileMapSceneObject>(Package);
  ASSERT_NE(T->Component, nullptr);
  EXPECT_EQ(T->GetRootComponent(), T->Component);
  ASSERT_NE(T->Component->TileMapAsset, nullptr) << "a new tile-map component gets a map of its own";
  EXPECT_TRUE(T->Component->OwnsTileMap());

  const SpriteModuleSceneObjectD* D = ConstructObject<SpriteModuleSceneObjectD>(Package);
  // Here a separate root holds the spline and the terrain as children, three components in all.
  // The terrain must refer to the same spline object that sits beside it.
  ASSERT_NE(D->Root, nullptr);
  EXPECT_EQ(D->GetRootComponent(), D->Root);
  EXPECT_EQ(D->SplineComponent->GetAttachParent(), D->Root);
  EXPECT_EQ(D->TerrainComponent->GetAttachParent(), D->Root);
  EXPECT_EQ(D->TerrainComponent->SplineComponent, D->SplineComponent);
  EXPECT_EQ(D->GetComponents().GetCount(), 3);

  const AnimatedSpriteSceneObject* A = ConstructObject<AnimatedSpriteSceneObject>(Package);
  ASSERT_NE(A->Sprite, nullptr);
  // Unlike in FlipbookSceneObject, the flipbook component is a child of a separate root.
  EXPECT_EQ(A->GetRootComponent(), A->Root);
  EXPECT_EQ(A->Sprite->GetAttachParent(), A->Root);
  EXPECT_EQ(A->Sprite->GetName(), std::u16string(u"FlipbookComponent"));
}

TEST_F(SpriteComponentTest, SplineChangesReachTheTerrain) {
  SpriteModuleComponentE* E = ConstructObject<SpriteModuleComponentE>(Package);
  E->NotifyChanged();  // nothing installed: nothing runs
  int32_t Calls = 0;
  E->OnSplineChanged = BoundFunction<void()>::CreateLambda([&Calls] { ++Calls; });
  VectorCurveKey Key;
  E->Path.PositionCurve.Keys.Add(Key);
  // The same Key is changed and added a second time; the two keys make a straight path 10 long.
  Key.Input = 1.0f;
  Key.Value = {10, 0, 0};
  E->Path.PositionCurve.Keys.Add(Key);
  E->NotifyChanged();
  EXPECT_EQ(Calls, 1);
  EXPECT_NEAR(E->Path.GetLength(), 10.0f, 1e-3f);
}

// Starts each test from an owned map of 3 columns and 2 rows with a first layer at index 0. The
// base SetUp has to run first, since Package is created there.
class TileMapEditTest : public SpriteComponentTest {
 protected:
  void SetUp() override {
    SpriteComponentTest::SetUp();
    Component = ConstructObject<TileMapComponent>(Package);
    ASSERT_TRUE(Component->CreateNewTileMap(3, 2, 16, 16, 1.0f, true));
    Map = Component->TileMapAsset;
  }
  TileMapComponent* Component = nullptr;
  TileMap* Map = nullptr;
};

TEST_F(TileMapEditTest, SetTileStoresInsideTheLayerOnly) {
  struct Case {
    int32_t Column, Row, Layer;
    bool Stored, Invalidated;
  };
  // Valid columns are 0 to 2 and rows 0 to 1. A cell outside still invalidates the render state as
  // long as the layer exists; with no such layer nothing is stored or invalidated.
  const Case Cases[] = {
      {2, 1, 0, true, true},   {3, 1, 0, false, true},  {0, 2, 0, false, true},
      {-1, 0, 0, false, true}, {0, 0, 1, false, false}, {0, 0, -1, false, false},
  };
  for (const Case& C : Cases) {
    const int32_t Before = Component->GetRenderStateInvalidationCount();
    // Clears what the case before stored, so a cell holding 7 can only come from this SetTile.
    Map->Layers[0]->ResetCells(3, 2);
    Component->SetTile(C.Column, C.Row, C.Layer, TileCell{nullptr, 7});
    int32_t Stored = 0;
    for (const TileCell& Cell : Map->Layers[0]->Cells) Stored += Cell.TileIndexAndFlags == 7;
    EXPECT_EQ(Stored, C.Stored ? 1 : 0) << C.Column << "," << C.Row << "," << C.Layer;
    EXPECT_EQ(Component->GetRenderStateInvalidationCount() - Before, C.Invalidated ? 1 : 0)
        << C.Column << "," << C.Row << "," << C.Layer;
  }
  // The last case reset the cells and stored nothing, so even the cell written in the first case
  // is empty again.
  EXPECT_EQ(Map->Layers[0]->GetCell(2, 1).TileIndexAndFlags, -1);
}

TEST_F(TileMapEditTest, LayerColourCollisionAndRebuild) {
  TileLayer* Layer = Map->Layers[0];
  Layer->LayerFlags |= 1u;  // a bit the edits do not own
  Component->SetLayerColor(LinearColor{0.25f, 0.5f, 0.75f, 1.0f}, 0);
  EXPECT_EQ(Component->GetLayerColor(0).G, 0.5f);
  Component->SetLayerColor(LinearColor{0, 0, 0, 0}, 3);  // no such layer
  EXPECT_EQ(Component->GetLayerColor(0).G, 0.5f);

  const int32_t Refreshes = Component->GetPhysicsStateRefreshCount();
  // Collision off, thickness 12 and offset -3 both in use, and no rebuild: the fields change, but
  // neither the collision setup nor the physics state is touched.
  Component->SetLayerCollision(0, false, true, 12.0f, true, -3.0f, false);
  EXPECT_EQ(Layer->LayerFlags, 1u | UseLayerCollisionThickness | UseLayerCollisionOffset);
  EXPECT_EQ(Layer->LayerCollisionThickness, 12.0f);
  EXPECT_EQ(Layer->LayerCollisionOffset, -3.0f);
  EXPECT_EQ(Map->CollisionSetup, nullptr);
  EXPECT_EQ(Component->GetPhysicsStateRefreshCount(), Refreshes);
  // The reverse: the two override bits are cleared, the collision bit is set, and the final true
  // rebuilds the setup and refreshes the physics state once. The unrelated bit stays set
  // throughout.
  Component->SetLayerCollision(0, true, false, 1.0f, false, 0.0f, true);
  EXPECT_EQ(Layer->LayerFlags, 1u | LayerHasCollision);
  EXPECT_NE(Map->CollisionSetup, nullptr);  // rebuilt
  EXPECT_EQ(Component->GetPhysicsStateRefreshCount(), Refreshes + 1);

  Component->SetColor(LinearColor{0.5f, 0.5f, 0.5f, 1.0f});
  EXPECT_EQ(Component->GetMapColor().R, 0.5f);
}

TEST_F(TileMapEditTest, SharedMapsAreCopiedNotEdited) {
  TileMap* Shared = ConstructObject<TileMap>(Package);
  TileLayer* Layer = Shared->AddNewLayer(-1);
  Layer->SetCell(1, 1, TileCell{nullptr, 3});
  TileMapComponent* User = ConstructObject<TileMapComponent>(Package);
  // The component now uses a map it does not own, so the three edits that follow must all be
  // ignored, including the rebuild asked for by the last one.
  User->SetTileMap(Shared);
  User->SetTile(0, 0, 0, TileCell{nullptr, 5});
  User->SetLayerColor(LinearColor{0, 0, 0, 0}, 0);
  User->SetLayerCollision(0, false, false, 0, false, 0, true);
  EXPECT_EQ(Layer->GetCell(0, 0).TileIndexAndFlags, -1);
  EXPECT_EQ(Layer->LayerColor.R, 1.0f);
  EXPECT_NE(Layer->LayerFlags & LayerHasCollision, 0u);
  EXPECT_EQ(Shared->CollisionSetup, nullptr);

  // Copies the map along with its layers and cells, so the same SetTile that was ignored above now
  // works and reaches only the copy.
  User->MakeTileMapInstance();
  ASSERT_TRUE(User->OwnsTileMap());
  TileMap* Copy = User->TileMapAsset;
  EXPECT_NE(Copy, Shared);
  ASSERT_EQ(Copy->Layers.GetCount(), 1);
  EXPECT_EQ(User->GetTile(1, 1, 0).TileIndexAndFlags, 3);
  User->SetTile(0, 0, 0, TileCell{nullptr, 5});
  EXPECT_EQ(User->GetTile(0, 0, 0).TileIndexAndFlags, 5);
  EXPECT_EQ(Layer->GetCell(0, 0).TileIndexAndFlags, -1);  // the shared map is untouched
  User->MakeTileMapInstance();                               // already owned: no new copy
  EXPECT_EQ(User->TileMapAsset, Copy);

  // A new component is made with a map of its own; one being loaded is not
  // (its data names its map).
  TileMapComponent* Fresh = ConstructObject<TileMapComponent>(Package);
  ASSERT_TRUE(Fresh->OwnsTileMap());
  EXPECT_EQ(Fresh->TileMapAsset->GetName(), std::u16string(u"TileMap"));
  EXPECT_TRUE(Fresh->TileMapAsset->HasAnyFlags(SpriteEditedObjectFlag));
  EXPECT_EQ(Fresh->TileMapAsset->MapWidth, 4);
  EXPECT_TRUE(Fresh->TileMapAsset->Layers.IsEmpty());
  TileMap* First = Fresh->TileMapAsset;
  Fresh->CreateOwnTileMap();
  EXPECT_EQ(Fresh->TileMapAsset, First) << "a component with a map keeps it";
  EXPECT_EQ(ConstructObject<TileMapComponent>(Package, nullptr, ObjectFlagLoading)->TileMapAsset, nullptr);
}

}  // namespace
