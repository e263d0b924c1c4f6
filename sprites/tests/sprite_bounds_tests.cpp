/*
 * Checks the boxes and spheres that sprites, flipbooks, sprite components, instanced components
 * and terrain report against numbers worked out by hand. Small sprites are built from raw render
 * vertices, handed to a component, and measured through CalcBounds with a chosen transform. The
 * numbers hold for the plane axes that SpritePlane::Reset puts back before each test: plane x
 * becomes world x, plane y becomes world z, and the thin direction is world y. The last test
 * checks the union of two bounds on its own, without a component.
 */
#include <gtest/gtest.h>

#include "sprites/tests/sprite_test_support.h"

#include <cmath>

#include "core/math/transform_math.h"
#include "core/math/vector_math.h"
#include "host/physics/collision_setup.h"
#include "sprites/sprite_components.h"
#include "sprites/tile_map_component.h"

namespace {

class SpriteBoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StoreDefaultRuleList();
    SpritePlane::Reset();
    Package = ConstructObject(GetModuleRootClass(), nullptr, nullptr);
  }
  // A sprite covering plane x in [0, Width] and y in [0, 2].
  Sprite* MakeSprite(float Width) {
    Sprite* S = ConstructObject<Sprite>(Package);
    // The first two numbers are the plane position, which the bounds are taken from; three corners
    // are enough to span the whole rectangle.
    S->RenderVertices.Add({0, 0, 0, 0});
    S->RenderVertices.Add({Width, 0, 1, 0});
    S->RenderVertices.Add({Width, 2, 1, 1});
    return S;
  }
  static Transform At(float X, float Y, float Z) { return MakeTransform({0, 0, 0, 1}, {X, Y, Z}, {1, 1, 1}); }
  ReflectedObject* Package = nullptr;
};

TEST_F(SpriteBoundsTest, SpriteAndFlipbookLocalBounds) {
  // Plane x = (1, 0, 0), y = (0, 0, 1), normal (0, -1, 0).
  const OriginExtentBounds Quad = MakeSprite(4)->GetRenderBounds();
  EXPECT_EQ(Quad.Origin, (Vector3{2, 0, 1}));
  EXPECT_EQ(Quad.BoxExtent, (Vector3{2, 0.5f, 1}));
  // The radius is the length of the box extent, about 2.29 here.
  EXPECT_FLOAT_EQ(Quad.SphereRadius, std::sqrt(4.0f + 0.25f + 1.0f));

  const OriginExtentBounds Empty = ConstructObject<Sprite>(Package)->GetRenderBounds();
  EXPECT_EQ(Empty.Origin, (Vector3{0, 0, 0}));
  EXPECT_EQ(Empty.BoxExtent, (Vector3{0, 0.5f, 0})) << "just the two points along the normal";

  Flipbook* Book = ConstructObject<Flipbook>(Package);
  // A key frame without a sprite adds nothing, not even the half unit along the normal that an
  // empty sprite gives.
  Book->KeyFrames.AddDefaulted();
  const OriginExtentBounds None = Book->GetRenderBounds();
  EXPECT_EQ(None.Origin, (Vector3{0, 0, 0}));
  EXPECT_EQ(None.BoxExtent, (Vector3{0, 0, 0}));
  EXPECT_EQ(None.SphereRadius, 0.0f);
  Book->KeyFrames.AddDefaulted();
  Book->KeyFrames[1].FrameSprite = MakeSprite(4);
  Book->KeyFrames.AddDefaulted();
  Book->KeyFrames[2].FrameSprite = MakeSprite(10);
  // Frame 0 has no sprite; the others span x 0 to 4 and 0 to 10, so the union runs 0 to 10 with
  // its centre at 5.
  const OriginExtentBounds Both = Book->GetRenderBounds();
  EXPECT_EQ(Both.Origin, (Vector3{5, 0, 1}));
  EXPECT_EQ(Both.BoxExtent, (Vector3{5, 0.5f, 1}));
}

TEST_F(SpriteBoundsTest, ComponentBoundsWithCollisionAndScale) {
  auto* Component = ConstructObject<SpriteModuleComponentC>(Package);
  BoxSphereBounds Out;
  Component->CalcBounds(Out, At(7, 8, 9));
  EXPECT_EQ(Out.Origin, (Vector3{7, 8, 9})) << "no sprite: a point at the translation";
  EXPECT_EQ(Out.SphereRadius, 0.0f);

  Component->Sprite = MakeSprite(4);
  Component->CalcBounds(Out, At(10, 0, 0));
  EXPECT_EQ(Out.Origin, (Vector3{12, 0, 1}));
  const BoxSphereBounds Plain = Out;

  // A collision setup without elements gives no valid box: no change.
  Component->Sprite->CollisionSetup = ConstructObject<CollisionSetup>(Package);
  Component->CalcBounds(Out, At(10, 0, 0));
  EXPECT_EQ(Out.Origin, Plain.Origin);
  EXPECT_EQ(Out.BoxExtent, Plain.BoxExtent);
  // One that reaches further widens the result.
  Component->Sprite->CollisionSetup->Spheres.Add({{0, 0, 0}, 3.0f});
  Component->CalcBounds(Out, At(10, 0, 0));
  EXPECT_EQ(Out.Origin.x, 10.5f);  // the box x spans 7 .. 14
  EXPECT_EQ(Out.BoxExtent.x, 3.5f);
  EXPECT_LE(Out.SphereRadius, std::sqrt(LengthSquared(Out.BoxExtent)) + 1e-6f);

  Component->BoundsScale = 2.0f;
  BoxSphereBounds Scaled;
  Component->CalcBounds(Scaled, At(10, 0, 0));
  // BoundsScale grows the extent and radius about an unchanged centre.
  EXPECT_EQ(Scaled.Origin, Out.Origin);
  EXPECT_EQ(Scaled.BoxExtent, Out.BoxExtent * 2.0f);
  EXPECT_EQ(Scaled.SphereRadius, Out.SphereRadius * 2.0f);
  // The stored bounds are scaled once.
  Component->SetWorldTransform(At(10, 0, 0));
  // UpdateBounds must store 3.5 * 2 = 7 for x; scaling what CalcBounds has already scaled would
  // give 14.
  Component->UpdateBounds();
  EXPECT_EQ(Component->GetBounds().BoxExtent, Scaled.BoxExtent);
}

TEST_F(SpriteBoundsTest, InstancedBoundsIgnoreTheScaleSetting) {
  auto* Component = ConstructObject<SpriteModuleComponentB>(Package);
  BoxSphereBounds Out;
  Component->CalcBounds(Out, At(1, 2, 3));
  EXPECT_EQ(Out.Origin, (Vector3{1, 2, 3}));
  Sprite* S = MakeSprite(4);
  Component->AddInstance(At(0, 0, 0), S, nullptr, false, {1, 1, 1, 1});
  // Scaled by 2 and moved by 100, the 4 by 2 sprite spans x 100 to 108 and z 0 to 4.
  Component->AddInstance(MakeTransform({0, 0, 0, 1}, {100, 0, 0}, {2, 2, 2}), S, nullptr, false, {1, 1, 1, 1});
  Component->AddInstance(At(-50, 0, 0), nullptr, nullptr, false, {1, 1, 1, 1});  // no sprite: not counted
  Component->BoundsScale = 3.0f;
  Component->CalcBounds(Out, At(0, 0, 0));
  EXPECT_FLOAT_EQ(Out.Origin.x - Out.BoxExtent.x, 0.0f);
  // With BoundsScale applied, the half width of 54 would be 162 and both edges would move.
  EXPECT_FLOAT_EQ(Out.Origin.x + Out.BoxExtent.x, 108.0f);
  EXPECT_FLOAT_EQ(Out.BoxExtent.z, 2.0f);
}

TEST_F(SpriteBoundsTest, FlatTerrainGeometryGetsDepthAlongTheNormal) {
  auto* Terrain = ConstructObject<SpriteModuleComponentD>(Package);
  Terrain->DrawSections.Empty();
  SpriteRecordSection& Section = Terrain->DrawSections[Terrain->DrawSections.AddDefaulted()];
  SpriteDrawRecord& Record = Section.Records[Section.Records.AddDefaulted()];
  Record.RenderVertices.Add({0, 0, 0, 0});
  Record.RenderVertices.Add({6, 0, 0, 0});
  BoxSphereBounds Out;
  Terrain->CalcBounds(Out, At(0, 0, 0));
  EXPECT_EQ(Out.Origin, (Vector3{3, 0, 0}));
  EXPECT_EQ(Out.BoxExtent, (Vector3{3, 0.5f, 0})) << "half the normal's y magnitude on each side";
}

TEST_F(SpriteBoundsTest, UnionRadiusNeverExceedsTheHalfDiagonal) {
  const BoxSphereBounds A{{0, 0, 0}, {1, 1, 1}, 100.0f};  // a sphere far larger than its box
  const BoxSphereBounds B{{4, 0, 0}, {1, 1, 1}, 1.5f};
  // The joined box spans x -1 to 5. A's sphere would reach 2 + 100 = 102 from the new centre, so
  // the half diagonal sqrt(9 + 1 + 1) is the smaller and wins.
  const BoxSphereBounds U = BoxSphereBoundsUnion(A, B);
  EXPECT_EQ(U.Origin, (Vector3{2, 0, 0}));
  EXPECT_EQ(U.BoxExtent, (Vector3{3, 1, 1}));
  EXPECT_FLOAT_EQ(U.SphereRadius, std::sqrt(11.0f));
  const BoxSphereBounds Tight{{0, 0, 0}, {10, 10, 10}, 1.0f};
  // Here the half diagonal is about 17.3 but the spheres reach only 1, so 1 is kept.
  EXPECT_FLOAT_EQ(BoxSphereBoundsUnion(Tight, Tight).SphereRadius, 1.0f) << "the spheres' reach when smaller";
}

}  // namespace
