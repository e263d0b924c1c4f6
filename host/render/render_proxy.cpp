#include "host/render/render_proxy.h"

#include "core/math/transform_math.h"
#include "host/objects/objects.h"
#include "host/render/render_component.h"
#include "host/world/scene_component.h"
#include "host/render/scene_drawing.h"
#include "host/world/world.h"

RenderProxy::RenderProxy(const SceneComponent& Owner)
    : LocalToWorld(TransformToMatrix(Owner.GetWorldTransform())), Visible(Owner.IsVisible()) {
  if (const ReflectedObject* Entity = Owner.GetOwner()) Owners.Add(Entity);
  if (const auto* Drawn = CastObject<RenderComponentBase>(&Owner)) Settings = Drawn->ProxySettings;
}

bool RenderProxy::IsShownInView(const SceneView& View) const {
  if (!Visible || !View.ShowFlags.Test(Settings.ShowFlag)) return false;
  const bool OwnedView = HasOwner(View.Owner);
  if (Settings.OwnerOnlySee && !OwnedView) return false;
  if (Settings.OwnerNoSee && OwnedView) return false;
  if (Settings.Editor && !View.ShowFlags.Test(ViewShowFlag::Editor)) return false;
  return !View.HiddenProxies.Contains(this);
}

bool RenderProxy::QueryViewFlag(const SceneView& View) const {
  return Settings.CastShadow && View.ShowFlags.Test(ViewShowFlag::Shadows);
}

uint8_t RenderProxy::GetDepthPriorityGroup(const SceneView& View) const {
  if ((Settings.PriorityByte & ProxyPriorityUseOwnerGroup) && HasOwner(View.Owner))
    return uint8_t(Settings.OwnerDepthPriorityGroup & 7);
  return uint8_t((Settings.PriorityByte >> 4) & 7);
}

RenderProxy::~RenderProxy() = default;

size_t RenderProxy::GetMemoryFootprint() const { return sizeof(*this) + GetBaseAllocatedSize(); }
