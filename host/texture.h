#pragma once
// The host's texture object as the subsystems see it: an asset with a size
// in pixels. Its pixels live with the renderer; code that lays out tiles or
// sprites on a texture needs only the size.
#include <cstdint>

#include "host/objects.h"
#include "host/shared_resource.h"

class Texture2D : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(Texture2D, ReflectedObject)

 public:
  Texture2D() = default;
  int32_t SizeX = 0;
  int32_t SizeY = 0;
  // The texture's GPU resource once its pixels reached the render side
  // (empty before): drawing code skips textures without one.
  SharedResourceHandle Resource;
  bool HasGpuResource() const { return Resource.Get() != nullptr; }
};
// Whether Object is a texture whose GPU resource exists.
inline bool TextureHasGpuResource(const ReflectedObject* Object) {
  const Texture2D* Texture = CastObject<Texture2D>(Object);
  return Texture && Texture->HasGpuResource();
}
