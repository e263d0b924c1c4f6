#pragma once
// The components attached to an entity, and, through its child-entity
// components, those of its child entities, level by level: an entity's own
// components in order, then each child entity's the same way. An entity met
// again in one walk (a child that leads back to an ancestor) is not walked
// again.
#include "core/containers/dyn_array.h"

class Component;
class PlaceableObject;
class ReflectedClass;

// Appends every non-null component. Class is passed down the walk and not
// otherwise used.
void CollectAttachedComponents(PlaceableObject* Entity, const ReflectedClass* Class, DynArray<Component*>& Out);
// Appends the components of Class (or a class derived from it).
void CollectAttachedComponentsOfClass(PlaceableObject* Entity, const ReflectedClass* Class, DynArray<Component*>& Out);
