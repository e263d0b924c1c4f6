// Bounds of the sprite-module components: what they draw, united with
// their collision setup's box, scaled by the component's BoundsScale.
#include <algorithm>
#include <cmath>

#include "core/math/matrix_math.h"
#include "core/math/transform_math.h"
#include "core/math/vector_math.h"
#include "host/physics/collision_setup.h"
#include "sprites/sprite_components.h"
#include "sprites/tile_geometry.h"
#include "sprites/tile_map_component.h"

namespace {

// Fallback for a component with nothing to draw: only the origin is filled in, from the
// component's world location, and the extent and radius keep their defaults. Callers return this
// directly, so neither collision nor BoundsScale is applied to it.
OriginExtentBounds DegenerateBounds(const Transform& LocalToWorld) {
  OriginExtentBounds Out;
  Out.Origin = TransformGetLocation(LocalToWorld);
  return Out;
}

// World bounds of Local united with Setup's box, then scaled.
OriginExtentBounds& FinishBounds(OriginExtentBounds& Out, const OriginExtentBounds& Local,
                                 const CollisionSetup* Setup, const Transform& LocalToWorld, float Scale) {
  // Drawn content has to be in world space before the union, because CalcBoxBounds already answers
  // for LocalToWorld.
  Out = BoxSphereBoundsTransformBy(Local, LocalToWorld);
  if (Setup) {
    const BoundsRecord Box = Setup->GetElements().CalcBoxBounds(LocalToWorld);
    // A setup can exist without giving a valid box; its Min and Max are then ignored, so they
    // cannot stretch the drawn bounds.
    if (Box.IsValid) Out = BoxSphereBoundsUnion(Out, BoundsOfBox(Box.Min, Box.Max));
  }
  // Scaling comes after the union, so it covers the collision box too. The origin is left alone:
  // an extent of 10 with Scale 2 becomes 20 around the same centre.
  Out.BoxExtent = Out.BoxExtent * Scale;
  Out.SphereRadius *= Scale;
  return Out;
}

}  // namespace

OriginExtentBounds Sprite::GetRenderBounds() const {
  const SpritePlane& Plane = GetSpritePlane();
  BoundsRecord Box{};
  for (const StoredRenderVertex& V : RenderVertices) BoundsRecordAddPoint(Box, Plane.ToWorld(V.X, V.Y));
  // These two points give the flat sprite a depth of one unit. They lie on the normal through the
  // local origin, so the resulting box also reaches that origin, even when all vertices are to one
  // side of it.
  BoundsRecordAddPoint(Box, Plane.Normal * -0.5f);
  BoundsRecordAddPoint(Box, Plane.Normal * 0.5f);
  return BoundsOfBox(Box.Min, Box.Max);
}

// Unites the bounds of every key frame that has a sprite, so the drawn part of the bounds does not
// depend on the frame being shown. First makes the initial frame replace the default value instead
// of being united with it. Without any usable frame the default bounds are returned.
OriginExtentBounds Flipbook::GetRenderBounds() const {
  OriginExtentBounds Out;
  bool First = true;
  for (const FlipbookKeyFrame& Frame : KeyFrames) {
    if (!Frame.FrameSprite) continue;
    const OriginExtentBounds FrameBounds = Frame.FrameSprite->GetRenderBounds();
    Out = First ? FrameBounds : BoxSphereBoundsUnion(Out, FrameBounds);
    First = false;
  }
  return Out;
}

BoxSphereBounds& FlipbookComponent::CalcBounds(BoxSphereBounds& Out, const Transform& LocalToWorld) const {
  if (!Flipbook) return Out = DegenerateBounds(LocalToWorld);
  // The drawn part covers all frames, but the collision part is just the setup currently cached.
  return FinishBounds(Out, Flipbook->GetRenderBounds(), CachedCollisionSetup, LocalToWorld, BoundsScale);
}

BoxSphereBounds& SpriteModuleComponentC::CalcBounds(BoxSphereBounds& Out, const Transform& LocalToWorld) const {
  if (!Sprite) return Out = DegenerateBounds(LocalToWorld);
  return FinishBounds(Out, Sprite->GetRenderBounds(), Sprite->CollisionSetup, LocalToWorld, BoundsScale);
}

BoxSphereBounds& TileMapComponent::CalcBounds(BoxSphereBounds& Out, const Transform& LocalToWorld) const {
  if (!TileMapAsset) return Out = DegenerateBounds(LocalToWorld);
  return FinishBounds(Out, GetTileMapRenderBounds(*TileMapAsset), TileMapAsset->CollisionSetup, LocalToWorld,
                      BoundsScale);
}

// Gathers the vertices of all draw records on the sprite plane. Depth is added by widening the
// finished box, not by adding points at the origin as Sprite::GetRenderBounds does. The absolute
// values matter: a normal of (0, -1, 0) gives a margin of (0, 0.5, 0), where a signed margin would
// shrink the box.
BoxSphereBounds& SpriteModuleComponentD::CalcBounds(BoxSphereBounds& Out, const Transform& LocalToWorld) const {
  const SpritePlane& Plane = GetSpritePlane();
  BoundsRecord Box{};
  for (const SpriteRecordSection& Section : DrawSections)
    for (const SpriteDrawRecord& Record : Section.Records)
      for (const SpriteRenderVertex& V : Record.RenderVertices) BoundsRecordAddPoint(Box, Plane.ToWorld(V.X, V.Y));
  // Flat geometry still gets depth along the plane's normal.
  const Vector3 Margin{std::fabs(Plane.Normal.x) * 0.5f, std::fabs(Plane.Normal.y) * 0.5f,
                       std::fabs(Plane.Normal.z) * 0.5f};
  return FinishBounds(Out, BoundsOfBox(Box.Min - Margin, Box.Max + Margin), CollisionSetupRef, LocalToWorld,
                      BoundsScale);
}

BoxSphereBounds& SpriteModuleComponentB::CalcBounds(BoxSphereBounds& Out, const Transform& LocalToWorld) const {
  const Matrix44 ComponentMatrix = TransformToMatrix(LocalToWorld);
  bool First = true;
  for (const SpriteInstance& Instance : Instances) {
    if (!Instance.Sprite) continue;
    // The instance's matrix is applied first and the component's second; translation sits in row
    // 3, so the product reads left to right. Each instance reaches world space before the union.
    const OriginExtentBounds World =
        BoxSphereBoundsTransformByMatrix(Instance.Sprite->GetRenderBounds(), Instance.GetMatrix() * ComponentMatrix);
    Out = First ? World : BoxSphereBoundsUnion(Out, World);
    First = false;
  }
  // First is still set when the list is empty or no instance has a sprite.
  if (First) Out = DegenerateBounds(LocalToWorld);
  return Out;
}
