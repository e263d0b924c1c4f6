/*
 * Copies the component's visibility and a pointer to its owning entity; without an owner, the list
 * stays empty.
 */
#include "host/render_proxy.h"

#include "host/objects.h"
#include "host/scene_component.h"
#include "host/world.h"

RenderProxy::RenderProxy(const SceneComponent& Owner) : Visible(Owner.IsVisible()) {
  if (const ReflectedObject* Entity = Owner.GetOwner()) Owners.Add(Entity);
}

RenderProxy::~RenderProxy() = default;

size_t RenderProxy::GetMemoryFootprint() const { return sizeof(*this) + GetBaseAllocatedSize(); }
