#pragma once
// A scene component that owns one entity of a chosen class: the entity is
// spawned in the component's world (when the class is set on a registered
// component, or when the component registers), its root component attached
// to this component, and destroyed with the component or when the class
// changes.
//
// Main thread only.
#include <cstdint>

#include "host/world/scene_component.h"

class PlaceableObject;

class ChildEntityComponent : public SceneComponent {
  DECLARE_REFLECTED_CLASS(ChildEntityComponent, SceneComponent)

 public:
  ChildEntityComponent() = default;
  ChildEntityComponent& operator=(const ChildEntityComponent&) = delete;

  // Replaces the child entity with one of Class (null: none). Flags are
  // kept for the callers' bookkeeping.
  void SetChildEntityClass(ReflectedClass* Class, int32_t Flags = 0);
  ReflectedClass* GetChildEntityClass() const { return ChildClass; }
  PlaceableObject* GetChildEntity() const { return Child; }

  void OnRegister() override;
  void OnDestroyed(bool PromoteChildren) override;
  void ReportReferences(ReferenceCollector& Collector) override;

 private:
  void CreateChild();
  void DestroyChild();

  ReflectedClass* ChildClass = nullptr;
  PlaceableObject* Child = nullptr;
};

// The class of child-entity components.
ReflectedClass* GetChildEntityComponentClass();

// Attaches Entity's root component to Parent (Rules: location, rotation and
// scale rules in the bytes of the word from the lowest; weld in bit 24).
// False without an entity, a root component or a parent.
bool AttachEntityToComponent(PlaceableObject* Entity, SceneComponent* Parent, uint32_t RulesWord);
// Sets the relative location of Entity's root component.
void SetEntityRelativeLocation(PlaceableObject* Entity, const Vector3& Location);
