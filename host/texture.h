#pragma once
// The host's texture object as the subsystems see it: an asset with a size
// in pixels. Its pixels live with the renderer; code that lays out tiles or
// sprites on a texture needs only the size.
#include <cstdint>

#include "host/objects.h"

class Texture2D : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(Texture2D, ReflectedObject)

 public:
  Texture2D() = default;
  int32_t SizeX = 0;
  int32_t SizeY = 0;
};
