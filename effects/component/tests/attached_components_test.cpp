/*
 * Checks the order and the filtering of the attached-component walk on a small tree: one parent
 * entity with three child-entity components, two of which hold a child entity. The same tree is
 * collected unfiltered, then by two classes, and last with no parent at all.
 */
#include "effects/component/attached_components.h"

#include <gtest/gtest.h>

#include "host/testing/world_testing.h"
#include "host/world/child_entity_component.h"
#include "host/world/world.h"

namespace {

// An entity with a root scene component made at construction.
class WalkedEntity : public PlaceableObject {
  DECLARE_REFLECTED_CLASS(WalkedEntity, PlaceableObject)

 public:
  // Gives each spawned entity exactly one component of its own, which the counts below rely on.
  void PostInitialize() override {
    Super::PostInitialize();
    SetRootComponent(ConstructObject<SceneComponent>(this, u"Root"));
  }
};
DEFINE_REFLECTED_CLASS(WalkedEntity, u"/Script/AttachedComponentTests", 0)

TEST(AttachedComponents, OwnComponentsFirstThenEachChildEntitysLevelByLevel) {
  TestWorldScope Scope;
  World& Scene = Scope.GetWorld();
  PlaceableObject* Parent = Scene.SpawnEntity(WalkedEntity::StaticClass());
  ASSERT_NE(Parent, nullptr);
  auto* First = ConstructObject<ChildEntityComponent>(Parent);
  First->SetChildEntityClass(WalkedEntity::StaticClass());
  // The child class is set before registering, and the child entity is expected to exist right
  // after it.
  First->RegisterWithWorld(&Scene);
  auto* Empty = ConstructObject<ChildEntityComponent>(Parent);  // holds no child: adds only itself
  auto* Second = ConstructObject<ChildEntityComponent>(Parent);
  Second->SetChildEntityClass(WalkedEntity::StaticClass());
  Second->RegisterWithWorld(&Scene);
  ASSERT_NE(First->GetChildEntity(), nullptr);
  ASSERT_NE(Second->GetChildEntity(), nullptr);

  DynArray<Component*> All;
  CollectAttachedComponents(Parent, nullptr, All);
  // The parent's root and its three child-entity components make four; the roots of the two child
  // entities make six.
  ASSERT_EQ(All.GetCount(), 6);
  EXPECT_EQ(All[0], Parent->GetRootComponent());
  EXPECT_EQ(All[1], First);
  EXPECT_EQ(All[2], Empty);
  EXPECT_EQ(All[3], Second);
  EXPECT_EQ(All[4], First->GetChildEntity()->GetRootComponent()) << "children in the order remembered";
  EXPECT_EQ(All[5], Second->GetChildEntity()->GetRootComponent());

  DynArray<Component*> Holders;
  CollectAttachedComponentsOfClass(Parent, GetChildEntityComponentClass(), Holders);
  ASSERT_EQ(Holders.GetCount(), 3);
  EXPECT_EQ(Holders[2], Second);
  DynArray<Component*> Scenes;
  CollectAttachedComponentsOfClass(Parent, SceneComponent::StaticClass(), Scenes);
  EXPECT_EQ(Scenes.GetCount(), 6) << "child-entity components are scene components too";

  DynArray<Component*> None;
  // A null parent is accepted and adds nothing.
  CollectAttachedComponents(nullptr, nullptr, None);
  EXPECT_EQ(None.GetCount(), 0);
}

}  // namespace
