#pragma once
// The render proxy: the copy of a drawn component that the rendering layer
// keeps. The component makes it when its render state is created
// (RenderComponentBase::CreateRenderState), the host owns it from then on,
// and everything after construction (updates, drawing, destruction) runs on
// the render side. A proxy never reads its component after construction:
// what it needs is copied in by the constructor or sent as render data.
//
// Threads: constructed on the component's thread; used and destroyed on the
// render side only.
#include <cstddef>
#include <cstdint>

#include "core/containers/dyn_array.h"

class SceneComponent;
class ReflectedObject;

class RenderProxy {
 public:
  // Copies what the rendering layer needs of Owner: the objects it is drawn
  // for (its owning entity, when it has one) and its visibility byte.
  explicit RenderProxy(const SceneComponent& Owner);
  virtual ~RenderProxy();
  RenderProxy(const RenderProxy&) = delete;
  RenderProxy& operator=(const RenderProxy&) = delete;

  // The proxy's own size plus 8 bytes per reserved owner entry; derived
  // proxies add their heap blocks.
  virtual size_t GetMemoryFootprint() const;

  const DynArray<const ReflectedObject*>& GetOwners() const { return Owners; }
  bool IsVisible() const { return Visible; }

 protected:
  size_t GetBaseAllocatedSize() const { return size_t(Owners.GetCapacity()) * 8u; }

 private:
  DynArray<const ReflectedObject*> Owners;
  bool Visible = true;
};
