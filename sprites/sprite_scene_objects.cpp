/*
 * Registers the module's placeable objects for reflection and builds their components. The
 * constructors create named sub-objects, mostly through two helpers, choose the root and attach
 * further components to it. Base constructors run first, which lets AnimatedSpriteSceneObject
 * attach its flipbook to the Root that SpriteRootedSceneObject made.
 */
#include "sprites/sprite_scene_objects.h"

#include "host/objects/field_declarations.h"

InternedName SpriteSceneObjectComponentName(u"RenderComponent");
InternedName TerrainRootComponentName(u"RootComponent");
InternedName TerrainSplineComponentName(u"Spline");
// Same text as SpriteSceneObjectComponentName. The two don't clash, because no object here creates
// components under both.
InternedName TerrainComponentName(u"RenderComponent");

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(FlipbookSceneObject, u"/Script/Sprites", 0, REFLECTED_FIELD(Component))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(SpriteModuleSceneObjectB, u"/Script/Sprites", 0, REFLECTED_FIELD(Component))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(SpriteModuleSceneObjectC, u"/Script/Sprites", 0, REFLECTED_FIELD(Component))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(TileMapSceneObject, u"/Script/Sprites", 0, REFLECTED_FIELD(Component))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(SpriteModuleSceneObjectD, u"/Script/Sprites", 0,
    REFLECTED_FIELD(Root)
    REFLECTED_FIELD(SplineComponent)
    REFLECTED_FIELD(TerrainComponent))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(SpriteRootedSceneObject, u"/Script/Sprites", 0, REFLECTED_FIELD(Root))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(AnimatedSpriteSceneObject, u"/Script/Sprites", 0, REFLECTED_FIELD(Sprite))

namespace {

// A required, stored sub-object of exactly class T.
template <typename T>
T* CreateComponent(PlaceableObject* Owner, InternedName Name) {
  return static_cast<T*>(
      ReflectedObject::CreateNamedSubobject(Owner, Name, T::StaticClass(), T::StaticClass(), true, false));
}

// For objects with a single component: creates it under the shared name and makes it the root, so
// the constructor only has to store the pointer.
template <typename T>
T* CreateRootComponent(PlaceableObject* Owner) {
  T* Component = CreateComponent<T>(Owner, SpriteSceneObjectComponentName);
  Owner->SetRootComponent(Component);
  return Component;
}

}  // namespace

FlipbookSceneObject::FlipbookSceneObject() { Component = CreateRootComponent<FlipbookComponent>(this); }

SpriteModuleSceneObjectB::SpriteModuleSceneObjectB() {
  Component = CreateRootComponent<SpriteModuleComponentB>(this);
}

SpriteModuleSceneObjectC::SpriteModuleSceneObjectC() {
  Component = CreateRootComponent<SpriteModuleComponentC>(this);
  Component->SetCollisionProfileName(SpriteCollisionProfileName, true);
}

TileMapSceneObject::TileMapSceneObject() { Component = CreateRootComponent<TileMapComponent>(this); }

SpriteModuleSceneObjectD::SpriteModuleSceneObjectD() {
  // The root comes first because the spline and the terrain are both attached to it.
  Root = CreateComponent<SceneComponent>(this, TerrainRootComponentName);
  SetRootComponent(Root);
  SplineComponent = CreateComponent<SpriteModuleComponentE>(this, TerrainSplineComponentName);
  TerrainComponent = CreateComponent<SpriteModuleComponentD>(this, TerrainComponentName);
  SplineComponent->SetAttachParent(Root, InternedName());
  TerrainComponent->SetAttachParent(Root, InternedName());
  // The terrain component keeps a direct pointer to its sibling spline, so the spline has to be
  // created before this line.
  TerrainComponent->SplineComponent = SplineComponent;
}

SpriteRootedSceneObject::SpriteRootedSceneObject() {
  Root = CreateComponent<SceneComponent>(this, TerrainRootComponentName);
  SetRootComponent(Root);
}

AnimatedSpriteSceneObject::AnimatedSpriteSceneObject() {
  // Passes false where CreateComponent passes true, which makes the sub-object optional, so the
  // result can be null.
  Sprite = static_cast<FlipbookComponent*>(CreateNamedSubobject(
      this, FlipbookSubobjectName, FlipbookComponent::StaticClass(), FlipbookComponent::StaticClass(), false, false));
  // Without the component the object keeps just its base's root, and Sprite stays null for users
  // to check.
  if (!Sprite) return;
  Sprite->SetAttachParent(Root, InternedName());
  Sprite->SetCollisionProfileName(SpriteCollisionProfileName, true);
}
