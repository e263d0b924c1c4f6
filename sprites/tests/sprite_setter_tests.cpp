/*
 * Checks what the setters of the sprite, flipbook, terrain and tile map components change, refuse
 * and request. Each test builds its components and assets on a fresh game world, calls a setter
 * and judges it by the fields and by the component's invalidation, physics-refresh and
 * asset-change counters. Those counters are running totals, so a test reads them just before the
 * call and compares the difference. The flags that guard a component are plain fields written
 * directly, and they matter to a setter only in combination with registration.
 */
#include <gtest/gtest.h>

#include <vector>

#include "host/world/world.h"
#include "sprites/sprite_assets.h"
#include "sprites/sprite_components.h"
#include "sprites/sprite_plane.h"
#include "sprites/sprite_render_proxies.h"
#include "sprites/tile_geometry.h"
#include "sprites/tile_map_component.h"
#include "sprites/tests/sprite_test_support.h"

namespace {

// Gives each test its own game world, which serves as the outer of the objects made in it and as
// the world they register with.
class SpriteSetterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SpritePlane::Reset();
    // Has to run before the first SpriteModuleComponentD is made, because that component's default
    // rules are loaded from the stored path. Only the first call in the process stores them; later
    // calls just check the remembered result.
    StoreDefaultRuleList();
    TheWorld = World::Create(nullptr, WorldTypeGame);
  }
  void TearDown() override { TheWorld->Destroy(); }

  World* TheWorld = nullptr;
};

// One row of the guard table. The first row meets all four conditions for a refusal: static,
// protected, registered and without permission to change while registered. Each other row alters
// exactly one of them and must be accepted.
struct GuardCase {
  const char* Name;
  uint8_t Mobility;
  bool Protect;
  bool AllowWhileRegistered;
  bool Register;
  bool Refused;
};

// Writes the flags first and registers last, so the component is already in its final
// configuration when the world receives it. The return type must be void because ASSERT_TRUE
// returns from the enclosing function without a value.
template <typename T>
void ApplyGuardCase(T& C, const GuardCase& G, World* W) {
  C.Mobility = G.Mobility;
  C.ProtectStaticData = G.Protect;
  C.AllowChangesWhileRegistered = G.AllowWhileRegistered;
  if (G.Register) {
    ASSERT_TRUE(C.RegisterWithWorld(W, 0));
  }
}

// Runs every row against four newly made components, so nothing carries over from one row to the
// next. A refusal must leave the field, the drawn data and the counters untouched, and the setters
// that return a bool must return false.
TEST_F(SpriteSetterTest, ChangeGuardRefusesStaticProtectedRegisteredComponents) {
  const GuardCase Cases[] = {
      {"static, protected, registered", ComponentMobilityStatic, true, false, true, true},
      {"... not registered", ComponentMobilityStatic, true, false, false, false},
      {"... changes allowed while registered", ComponentMobilityStatic, true, true, true, false},
      {"static, not protected", ComponentMobilityStatic, false, false, true, false},
      {"stationary, protected", ComponentMobilityStationary, true, false, true, false},
      {"movable, protected", ComponentMobilityMovable, true, false, true, false},
  };
  const LinearColor Red{1.0f, 0.0f, 0.0f, 1.0f};
  for (const GuardCase& G : Cases) {
    SCOPED_TRACE(G.Name);
    auto* SpriteC = ConstructObject<SpriteModuleComponentC>(TheWorld);
    auto* Flip = ConstructObject<FlipbookComponent>(TheWorld);
    auto* Terrain = ConstructObject<SpriteModuleComponentD>(TheWorld);
    auto* Map = ConstructObject<TileMapComponent>(TheWorld);
    ApplyGuardCase(*SpriteC, G, TheWorld);
    ApplyGuardCase(*Flip, G, TheWorld);
    ApplyGuardCase(*Terrain, G, TheWorld);
    ApplyGuardCase(*Map, G, TheWorld);
    // A drawn record whose colour SetColor rewrites.
    Terrain->DrawSections.AddDefaulted(1);
    Terrain->DrawSections[0].Records.AddDefaulted(1);
    // These values differ from red's 255, 0, 0, 255 in every channel, so the record shows whether
    // it was rewritten.
    Terrain->DrawSections[0].Records[0].Color = {1, 2, 3, 4};

    // Read after registration, so that only the setters below count towards the differences.
    const int32_t SpriteData = SpriteC->GetRenderDataInvalidationCount();
    const int32_t FlipData = Flip->GetRenderDataInvalidationCount();
    SpriteC->SetSpriteColor(Red);
    Flip->SetSpriteColor(Red);
    Terrain->SetColor(Red);
    EXPECT_EQ(SpriteC->GetRenderDataInvalidationCount() - SpriteData, G.Refused ? 0 : 1);
    EXPECT_EQ(Flip->GetRenderDataInvalidationCount() - FlipData, G.Refused ? 0 : 1);
    // Green tells the two outcomes apart because the colour a new component starts with has a
    // green other than 0; red sets it to 0.
    EXPECT_EQ(SpriteC->Color.G == 0.0f, !G.Refused);
    EXPECT_EQ(Terrain->Color.G == 0.0f, !G.Refused);
    const Color8 Drawn = Terrain->DrawSections[0].Records[0].Color;
    if (G.Refused) {
      EXPECT_EQ(Drawn.R, 1);
    } else {
      // The linear colour reaches the record as bytes: 1.0 becomes 255 and 0.0 becomes 0.
      EXPECT_EQ(Drawn.R, 255);
      EXPECT_EQ(Drawn.G, 0);
      EXPECT_EQ(Drawn.A, 255);
    }

    Sprite* S = ConstructObject<Sprite>(TheWorld);
    TileMap* M = ConstructObject<TileMap>(TheWorld);
    // Unlike the sprite and flipbook fields, which start null, this one is filled at construction.
    // A refused SetTileMap must therefore leave this very map in place, not null.
    TileMap* Own = Map->TileMapAsset;  // the one it was made with
    const int32_t MapPhysics = Map->GetPhysicsStateRefreshCount();
    EXPECT_EQ(SpriteC->SetSprite(S), !G.Refused);
    EXPECT_EQ(SpriteC->Sprite, G.Refused ? nullptr : S);
    EXPECT_EQ(Map->SetTileMap(M), !G.Refused);
    EXPECT_EQ(Map->TileMapAsset, G.Refused ? Own : M);
    EXPECT_EQ(Map->GetPhysicsStateRefreshCount() - MapPhysics, G.Refused ? 0 : 1);
    Flipbook* Book = ConstructObject<Flipbook>(TheWorld);
    EXPECT_EQ(Flip->SetFlipbook(Book), !G.Refused);
    EXPECT_EQ(Flip->Flipbook, G.Refused ? nullptr : Book);
  }
}

// Records each component it hears of, with the component's render-state
// and physics requests at that moment.
class RecordingChangeNotifier final : public ComponentChangeNotifier {
 public:
  // Registers itself for as long as it lives. The destructor sets the notifier to null and does
  // not bring back an earlier one, so two of these must not be alive at once.
  RecordingChangeNotifier() { SetComponentChangeNotifier(this); }
  ~RecordingChangeNotifier() override { SetComponentChangeNotifier(nullptr); }
  void NotifyComponentChanged(RenderComponentBase& Changed) override {
    // The counters are copied at the moment of the call, which is what lets a test tell the order
    // of events afterwards.
    Heard.push_back({&Changed, Changed.GetRenderStateInvalidationCount(), Changed.GetPhysicsStateRefreshCount(),
                     Changed.GetAssetChangeCount()});
  }
  struct Notice {
    RenderComponentBase* Component;
    int32_t RenderStates, PhysicsRefreshes, AssetChanges;
  };
  std::vector<Notice> Heard;
};

TEST_F(SpriteSetterTest, NewAssetsAreAnnouncedAfterTheStateRequests) {
  RecordingChangeNotifier Notifier;
  auto* SpriteC = ConstructObject<SpriteModuleComponentC>(TheWorld);
  auto* Flip = ConstructObject<FlipbookComponent>(TheWorld);
  Sprite* S = ConstructObject<Sprite>(TheWorld);
  Flipbook* Book = ConstructObject<Flipbook>(TheWorld);

  ASSERT_TRUE(SpriteC->SetSprite(S));
  ASSERT_EQ(Notifier.Heard.size(), 1u);
  EXPECT_EQ(Notifier.Heard[0].Component, SpriteC);
  // The count at the time of the notice equals the count now, so no render-state request came
  // after the notice. The next line shows the same for physics.
  EXPECT_EQ(Notifier.Heard[0].RenderStates, SpriteC->GetRenderStateInvalidationCount());
  EXPECT_EQ(Notifier.Heard[0].PhysicsRefreshes, SpriteC->GetPhysicsStateRefreshCount());
  // Rules out the case where both counts agree merely because no refresh was requested.
  EXPECT_GE(Notifier.Heard[0].PhysicsRefreshes, 1);

  ASSERT_TRUE(Flip->SetFlipbook(Book));
  ASSERT_EQ(Notifier.Heard.size(), 2u);
  EXPECT_EQ(Notifier.Heard[1].Component, Flip);
  // The notice saw 0 while the component now has 1, so the asset change is counted after the
  // notifier has been called.
  EXPECT_EQ(Notifier.Heard[1].AssetChanges, 0) << "the notifier hears first";
  EXPECT_EQ(Flip->GetAssetChangeCount(), 1);

  // Setting the same asset again announces nothing.
  EXPECT_FALSE(SpriteC->SetSprite(S));
  EXPECT_FALSE(Flip->SetFlipbook(Book));
  EXPECT_EQ(Notifier.Heard.size(), 2u);
  EXPECT_EQ(Flip->GetAssetChangeCount(), 1);
}

// Builds a map of one cell whose tile has one box shape, so that the thickness can be read from a
// single collision box.
TEST_F(SpriteSetterTest, CollisionThicknessOfTheOwnMapOnly) {
  auto* Component = ConstructObject<TileMapComponent>(TheWorld);
  ASSERT_TRUE(Component->CreateNewTileMap(1, 1, 32, 32, 1.0f, true));
  TileMap* Own = Component->TileMapAsset;
  TileSet* Set = ConstructObject<TileSet>(TheWorld);
  Set->PerTileRecords.AddDefaulted(1);
  SpriteShapeRecord Box;
  Box.ShapeType = SpriteShapeBox;
  Box.BoxSize[0] = Box.BoxSize[1] = 32;
  // The box belongs to record 0 of the set, the tile that the only cell is given below.
  Set->PerTileRecords[0].CollisionShapes.Add(Box);
  MakeTileCell(Own->Layers[0]->Cells[0], 0, Set, false, false, false);
  Own->RebuildCollision();
  ASSERT_NE(Own->CollisionSetup, nullptr);
  ASSERT_EQ(Own->CollisionSetup->Boxes.GetCount(), 1);
  const float ExtentBefore = Own->CollisionSetup->Boxes[0].Extent[1];

  // Without a rebuild only the value changes.
  int32_t Physics = Component->GetPhysicsStateRefreshCount();
  Component->SetCollisionThickness(10.0f, false);
  EXPECT_EQ(Own->CollisionThickness, 10.0f);
  EXPECT_EQ(Own->CollisionSetup->Boxes[0].Extent[1], ExtentBefore);
  EXPECT_EQ(Component->GetPhysicsStateRefreshCount(), Physics);
  // With one, the collision follows and physics is refreshed.
  Component->SetCollisionThickness(10.0f, true);
  EXPECT_FLOAT_EQ(Own->CollisionSetup->Boxes[0].Extent[1], 10.0f);
  // Had the extent been 10 from the start, the checks before and after the rebuild could not tell
  // the two calls apart.
  EXPECT_NE(ExtentBefore, 10.0f);
  EXPECT_EQ(Component->GetPhysicsStateRefreshCount(), Physics + 1);

  // A shared map is left as it is.
  TileMap* Shared = ConstructObject<TileMap>(TheWorld);
  ASSERT_TRUE(Component->SetTileMap(Shared));
  // Read again because SetTileMap itself refreshes physics.
  Physics = Component->GetPhysicsStateRefreshCount();
  Component->SetCollisionThickness(3.0f, true);
  // 50 is the thickness a new map starts with, so neither the value nor the physics state was
  // touched.
  EXPECT_EQ(Shared->CollisionThickness, 50.0f);
  EXPECT_EQ(Component->GetPhysicsStateRefreshCount(), Physics);
}

TEST_F(SpriteSetterTest, ReapplyingTheSpriteRemakesItsStateUnlessUnchanged) {
  auto* Component = ConstructObject<SpriteModuleComponentC>(TheWorld);
  Sprite* S = ConstructObject<Sprite>(TheWorld);
  Sprite* Other = ConstructObject<Sprite>(TheWorld);
  ASSERT_TRUE(Component->SetSprite(S));
  int32_t State = Component->GetRenderStateInvalidationCount();
  // The argument names the object that did not change. It is the component's own sprite here, so
  // nothing has to be remade.
  Component->ReapplyAssetUnless(S);
  EXPECT_EQ(Component->GetRenderStateInvalidationCount(), State) << "the sprite is the unchanged object";
  // With another object as the argument, the component's own sprite is installed again. The state
  // count rises by one although the field ends up the same, which a plain SetSprite with an equal
  // sprite would not do.
  Component->ReapplyAssetUnless(Other);
  EXPECT_EQ(Component->Sprite, S);
  EXPECT_EQ(Component->GetRenderStateInvalidationCount(), State + 1);

  // A guard that refuses the re-install leaves the sprite in place.
  Component->Mobility = ComponentMobilityStatic;
  Component->ProtectStaticData = true;
  ASSERT_TRUE(Component->RegisterWithWorld(TheWorld, 0));
  // Read after registration, so that only the refused call is measured.
  State = Component->GetRenderStateInvalidationCount();
  Component->ReapplyAssetUnless(Other);
  EXPECT_EQ(Component->Sprite, S);
  EXPECT_EQ(Component->GetRenderStateInvalidationCount(), State);
}

}  // namespace
