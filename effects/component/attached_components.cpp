/*
 * Gathers components by a depth-first walk that starts at one entity and goes down through
 * child-entity components. Both entry points begin with an empty visited list and append to the
 * caller's array without clearing it; they differ only in whether the class filter applies.
 */
#include "effects/component/attached_components.h"

#include "host/world/child_entity_component.h"
#include "host/world/world.h"

namespace {

void WalkAttached(PlaceableObject* Entity, const ReflectedClass* Class, bool OnlyOfClass, DynArray<Component*>& Out,
                  DynArray<const PlaceableObject*>& Visited) {
  if (!Entity) return;
  for (const PlaceableObject* Seen : Visited) {
    if (Seen == Entity) return;
  }
  Visited.Add(Entity);
  // Children wait here until the entity's own components are all in Out, which keeps the order
  // level by level.
  DynArray<PlaceableObject*, 24> Children;
  const ReflectedClass* ChildClass = GetChildEntityComponentClass();
  for (Component* Item : Entity->GetComponents()) {
    if (!Item) continue;
    if (!OnlyOfClass || Item->IsA(Class)) Out.Add(Item);
    // Tested apart from the class filter, so a child entity is still walked when the component
    // leading to it was not collected.
    if (Item->IsA(ChildClass)) {
      if (PlaceableObject* Child = static_cast<ChildEntityComponent*>(Item)->GetChildEntity()) Children.Add(Child);
    }
  }
  for (PlaceableObject* Child : Children) WalkAttached(Child, Class, OnlyOfClass, Out, Visited);
}

}  // namespace

void CollectAttachedComponents(PlaceableObject* Entity, const ReflectedClass* Class, DynArray<Component*>& Out) {
  DynArray<const PlaceableObject*> Visited;
  WalkAttached(Entity, Class, false, Out, Visited);
}

void CollectAttachedComponentsOfClass(PlaceableObject* Entity, const ReflectedClass* Class, DynArray<Component*>& Out) {
  DynArray<const PlaceableObject*> Visited;
  WalkAttached(Entity, Class, true, Out, Visited);
}
