/*
 * Keeps one spawned entity in step with a scene component. Setting a class and registering both
 * lead to CreateChild, while changing the class and destroying the component lead to DestroyChild.
 * The two free functions at the end reach an entity through its root component and do nothing
 * without one.
 */
#include "host/world/child_entity_component.h"

#include "host/world/world.h"

DEFINE_REFLECTED_CLASS(ChildEntityComponent, u"/Script/Engine", 0)

ReflectedClass* GetChildEntityComponentClass() { return ChildEntityComponent::StaticClass(); }

void ChildEntityComponent::SetChildEntityClass(ReflectedClass* Class, int32_t Flags) {
  (void)Flags;
  // The old child goes even when the same class is set again; a class that is not placeable
  // becomes null and leaves no child.
  DestroyChild();
  ChildClass = Class && Class->IsChildOf(GetPlaceableObjectClass()) ? Class : nullptr;
  if (IsRegistered()) CreateChild();
}

void ChildEntityComponent::OnRegister() {
  Super::OnRegister();
  if (!Child) CreateChild();
}

void ChildEntityComponent::OnDestroyed(bool PromoteChildren) {
  DestroyChild();
  Super::OnDestroyed(PromoteChildren);
}

void ChildEntityComponent::ReportReferences(ReferenceCollector& Collector) {
  Super::ReportReferences(Collector);
  Collector.AddReference(Child, this);
}

void ChildEntityComponent::CreateChild() {
  World* Scene = GetWorld();
  if (!ChildClass || !Scene || Scene->IsTearingDown()) return;
  const Transform& Placement = GetWorldTransform();
  const Vector3 Location = TransformGetLocation(Placement);
  Child = Scene->SpawnEntity(ChildClass, &Location, &Placement.Rotation);
  if (Child) AttachEntityToComponent(Child, this, 0);
}

void ChildEntityComponent::DestroyChild() {
  if (!Child) return;
  PlaceableObject* Going = Child;
  // Cleared before the call, so code running during the destruction finds no child and a nested
  // DestroyChild returns at once.
  Child = nullptr;
  Going->DestroySelf();
}

bool AttachEntityToComponent(PlaceableObject* Entity, SceneComponent* Parent, uint32_t RulesWord) {
  SceneComponent* Root = Entity ? Entity->GetRootComponent() : nullptr;
  if (!Root || !Parent) return false;
  // For example, 0x01000201 gives location rule 1, rotation rule 2, scale rule 0 and weld on.
  const AttachmentRules Rules{uint8_t(RulesWord & 0xFF), uint8_t((RulesWord >> 8) & 0xFF),
                              uint8_t((RulesWord >> 16) & 0xFF), (RulesWord & (1u << 24)) != 0};
  return Root->AttachToParent(Parent, Rules);
}

void SetEntityRelativeLocation(PlaceableObject* Entity, const Vector3& Location) {
  if (SceneComponent* Root = Entity ? Entity->GetRootComponent() : nullptr) Root->SetRelativeLocation(Location);
}
