#pragma once
// Ready-made placeable objects of the module: each owns one of the sprite
// components as its root (the terrain object a plain root with the spline
// and the terrain attached under it; the animated-sprite object adds a
// flipbook component under the root of its base).
#include "host/world/scene_component.h"
#include "host/world/world.h"
#include "sprites/sprite_components.h"
#include "sprites/tile_map_component.h"

// Name of the component a single-component object makes.
extern InternedName SpriteSceneObjectComponentName;
// Names of the terrain object's root and spline components.
extern InternedName TerrainRootComponentName;
extern InternedName TerrainSplineComponentName;
extern InternedName TerrainComponentName;

class FlipbookSceneObject : public PlaceableObject {
  DECLARE_REFLECTED_CLASS(FlipbookSceneObject, PlaceableObject)

 public:
  FlipbookSceneObject();
  FlipbookComponent* Component = nullptr;
};

class SpriteModuleSceneObjectB : public PlaceableObject {
  DECLARE_REFLECTED_CLASS(SpriteModuleSceneObjectB, PlaceableObject)

 public:
  SpriteModuleSceneObjectB();
  SpriteModuleComponentB* Component = nullptr;
};

class SpriteModuleSceneObjectC : public PlaceableObject {
  DECLARE_REFLECTED_CLASS(SpriteModuleSceneObjectC, PlaceableObject)

 public:
  SpriteModuleSceneObjectC();
  SpriteModuleComponentC* Component = nullptr;
};

class TileMapSceneObject : public PlaceableObject {
  DECLARE_REFLECTED_CLASS(TileMapSceneObject, PlaceableObject)

 public:
  TileMapSceneObject();
  TileMapComponent* Component = nullptr;
};

class SpriteModuleSceneObjectD : public PlaceableObject {
  DECLARE_REFLECTED_CLASS(SpriteModuleSceneObjectD, PlaceableObject)

 public:
  SpriteModuleSceneObjectD();
  SceneComponent* Root = nullptr;
  SpriteModuleComponentE* SplineComponent = nullptr;
  SpriteModuleComponentD* TerrainComponent = nullptr;
};

// A placeable object whose own root is a plain scene component: the base
// the animated sprite object extends.
class SpriteRootedSceneObject : public PlaceableObject {
  DECLARE_REFLECTED_CLASS(SpriteRootedSceneObject, PlaceableObject)

 public:
  SpriteRootedSceneObject();
  SceneComponent* Root = nullptr;
};

// Its flipbook component is optional: a derived class may leave it out.
class AnimatedSpriteSceneObject : public SpriteRootedSceneObject {
  DECLARE_REFLECTED_CLASS(AnimatedSpriteSceneObject, SpriteRootedSceneObject)

 public:
  AnimatedSpriteSceneObject();
  FlipbookComponent* Sprite = nullptr;
};
