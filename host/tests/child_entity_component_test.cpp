// Child-entity components, attaching entities to components, the walk over
// a world's entities and moving a component to another outer.
#include "host/world/child_entity_component.h"

#include <gtest/gtest.h>

#include "host/testing/world_testing.h"
#include "host/world/world.h"

namespace {

// An entity with a root component made at construction.
class RootedEntity : public PlaceableObject {
  DECLARE_REFLECTED_CLASS(RootedEntity, PlaceableObject)

 public:
  void PostInitialize() override {
    Super::PostInitialize();
    // This root is what makes the entity attachable; a plain PlaceableObject serves below as the
    // entity without one.
    SetRootComponent(ConstructObject<SceneComponent>(this, u"Root"));
  }
};
DEFINE_REFLECTED_CLASS(RootedEntity, u"/Script/ChildEntityTests", 0)

TEST(ChildEntityComponent, TheChildIsSpawnedAttachedReplacedAndDestroyedWithTheComponent) {
  TestWorldScope Scope;
  World& Scene = Scope.GetWorld();
  EXPECT_EQ(GetChildEntityComponentClass(), ChildEntityComponent::StaticClass());
  auto* Holder = ConstructObject<ChildEntityComponent>(&Scene);
  Holder->SetChildEntityClass(RootedEntity::StaticClass());
  EXPECT_EQ(Holder->GetChildEntity(), nullptr) << "not registered yet";
  // Setting the class earlier only stored it; registration is what spawns the child and attaches
  // its root to Holder.
  Holder->RegisterWithWorld(&Scene);
  PlaceableObject* First = Holder->GetChildEntity();
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(First->GetRootComponent()->GetAttachParent(), Holder);
  // Setting the same class again is not a no-op: it spawns a new child and destroys the old one.
  // First is still read afterwards, so the test relies on a destroyed entity staying in memory,
  // marked, for that long.
  Holder->SetChildEntityClass(RootedEntity::StaticClass());
  PlaceableObject* Second = Holder->GetChildEntity();
  EXPECT_NE(Second, First);
  EXPECT_TRUE(First->IsBeingDestroyed());
  // A class that is not an entity class is stored as null, and the present child is destroyed all
  // the same.
  Holder->SetChildEntityClass(SceneComponent::StaticClass());
  EXPECT_EQ(Holder->GetChildEntityClass(), nullptr) << "not an entity class";
  EXPECT_EQ(Holder->GetChildEntity(), nullptr);
  EXPECT_TRUE(Second->IsBeingDestroyed());
  // Holder is still registered, so a valid class brings a child back at once.
  Holder->SetChildEntityClass(RootedEntity::StaticClass());
  PlaceableObject* Third = Holder->GetChildEntity();
  ASSERT_NE(Third, nullptr);
  Holder->Destroy(false);
  EXPECT_TRUE(Third->IsBeingDestroyed());
}

TEST(ChildEntityComponent, AttachingNeedsAnEntityWithARootAndAParent) {
  TestWorldScope Scope;
  World& Scene = Scope.GetWorld();
  auto* Parent = ConstructObject<SceneComponent>(&Scene);
  Parent->RegisterWithWorld(&Scene);
  Parent->SetWorldLocation({10.0f, 0.0f, 0.0f});
  PlaceableObject* Entity = Scene.SpawnEntity(RootedEntity::StaticClass());
  PlaceableObject* Bare = Scene.SpawnEntity(PlaceableObject::StaticClass());
  ASSERT_NE(Entity, nullptr);
  // The three refusals are, in turn, no entity, an entity without a root and no parent.
  EXPECT_FALSE(AttachEntityToComponent(nullptr, Parent, 0));
  EXPECT_FALSE(AttachEntityToComponent(Bare, Parent, 0));
  EXPECT_FALSE(AttachEntityToComponent(Entity, nullptr, 0));
  EXPECT_TRUE(AttachEntityToComponent(Entity, Parent, 0));
  EXPECT_EQ(Entity->GetRootComponent()->GetAttachParent(), Parent);
  SetEntityRelativeLocation(Entity, {1.0f, 2.0f, 3.0f});
  EXPECT_FLOAT_EQ(Entity->GetRootComponent()->GetRelativeLocation().y, 2.0f);
  // Both calls have nothing to move, for want of an entity or of a root, and must simply return.
  SetEntityRelativeLocation(nullptr, {1.0f, 2.0f, 3.0f});
  SetEntityRelativeLocation(Bare, {1.0f, 2.0f, 3.0f});
}

TEST(WorldActorWalk, AnEmptyWorldEndsAtOnceAndTheHandlerLeavesWithTheWalk) {
  TestWorldScope Scope;
  World& Scene = Scope.GetWorld();
  // The world may hold entities of its own from the start, so the walk is measured against this
  // count and not against zero.
  const int32_t Held = Scene.GetEntities().GetCount();
  int32_t Seen = 0;
  {
    // The block ends the walk's life before the spawn below, which would call into a dead object
    // if the walk left its spawn handler in the world.
    WorldActorWalk Walk(Scene);
    while (Walk.Next()) ++Seen;
    EXPECT_EQ(Walk.Next(), nullptr) << "stays at the end";
  }
  EXPECT_EQ(Seen, Held);
  EXPECT_NE(Scene.SpawnEntity(PlaceableObject::StaticClass()), nullptr);
}

TEST(WorldActorWalk, AClassWalkSeesItsSpawnedEntitiesAndANonEntityClassNothing) {
  TestWorldScope Scope;
  World& Scene = Scope.GetWorld();
  PlaceableObject* Held = Scene.SpawnEntity(RootedEntity::StaticClass());
  Scene.SpawnEntity(PlaceableObject::StaticClass());
  DynArray<PlaceableObject*> Seen;
  {
    WorldActorWalk Walk(Scene, RootedEntity::StaticClass());
    // Made before the spawns in the loop, so its class filter has to turn away entities added
    // later as well as those already there.
    WorldActorWalk Nothing(Scene, SceneComponent::StaticClass());
    // Limits the loop to one round of spawning. Without it each entity returned would add another
    // of the walked class, and the walk would not end.
    PlaceableObject* Spawned = nullptr;
    while (PlaceableObject* Entity = Walk.Next()) {
      Seen.Add(Entity);
      // Spawned while the walk runs: one of the class, one not.
      if (!Spawned) {
        Spawned = Scene.SpawnEntity(RootedEntity::StaticClass());
        Scene.SpawnEntity(PlaceableObject::StaticClass());
      }
    }
    // Of the four entities spawned here, the two plain ones are filtered out. The one added during
    // the walk is reported after the one that was there before.
    ASSERT_EQ(Seen.GetCount(), 2);
    EXPECT_EQ(Seen[0], Held);
    EXPECT_EQ(Seen[1], Spawned);
    EXPECT_EQ(Nothing.Next(), nullptr) << "not an entity class";
  }
  // Both walks took their spawn callbacks with them.
  EXPECT_NE(Scene.SpawnEntity(RootedEntity::StaticClass()), nullptr);
}

TEST(SceneComponentMove, OnlyAnUnregisteredComponentMovesToAnotherOuter) {
  TestWorldScope Scope;
  World& Scene = Scope.GetWorld();
  PlaceableObject* Entity = Scene.SpawnEntity(RootedEntity::StaticClass());
  ASSERT_NE(Entity, nullptr);
  auto* Moving = ConstructObject<SceneComponent>(&Scene);
  EXPECT_EQ(Moving->RenderSideVisible, 1);
  Moving->RegisterWithWorld(&Scene);
  EXPECT_FALSE(Moving->MoveToOuter(Entity)) << "registered";
  // Leaving the world first is what allows the move; the same call was refused a moment ago.
  Moving->UnregisterFromWorld();
  EXPECT_TRUE(Moving->MoveToOuter(Entity));
  EXPECT_EQ(Moving->GetOuter(), Entity);
  // The component is unregistered and its outer is now Entity, yet its world is still found to be
  // Scene, where Entity was spawned.
  EXPECT_EQ(Moving->LookUpWorld(), &Scene);
}

}  // namespace
