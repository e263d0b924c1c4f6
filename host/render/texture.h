#pragma once
// The host's texture objects as the subsystems see them: assets with a size
// in pixels and, once the renderer has made it, a GPU resource (a
// GpuTexture of host/render/render_device.h). Code that lays out tiles or sprites
// on a texture needs only the size; effect providers also bind the
// resource.
//
// Texture2D: a 2-D texture; its two size answers are virtual so that kinds
// of texture with another notion of size (render targets) answer theirs.
// VolumeTexture: a 3-D texture whose size description, when it has one,
// packs the depth into the low 30 bits of its third word (the top two bits
// are flags). VectorField: a grid of vectors over a box, with CPU data of
// four floats per cell (x, y, z and an unused fourth) in x-fastest order.
//
// Trusted, not checked here: nothing; readers check CpuData against the
// grid (a field whose data is shorter than its grid counts as one without
// data).
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "host/objects/objects.h"
#include "host/tasks/shared_resource.h"

class Texture2D : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(Texture2D, ReflectedObject)

 public:
  Texture2D() = default;
  int32_t SizeX = 0;
  int32_t SizeY = 0;
  // The GPU texture once its pixels reached the render side (empty before:
  // drawing code skips textures without one) and the sampler the texture
  // asks for (empty: the renderer's default).
  SharedResourceHandle Resource;
  SharedResourceHandle Sampler;
  bool HasGpuResource() const { return Resource.Get() != nullptr; }

  // The two size answers: width and height in pixels.
  virtual float GetSurfaceWidth() const { return float(SizeX); }
  virtual float GetSurfaceHeight() const { return float(SizeY); }
};

// A texture the renderer draws into. Its pixel format is the explicit
// format byte when set, else the one its format setting (a small enumeration
// of render-target formats) stands for; the caller that needs a host pixel
// format maps the setting itself.
class RenderTargetTexture : public Texture2D {
  DECLARE_REFLECTED_CLASS(RenderTargetTexture, Texture2D)

 public:
  RenderTargetTexture() = default;
  uint8_t ExplicitFormat = 0;
  int32_t FormatSetting = 0;
};

inline constexpr uint32_t VolumeDepthMask = 0x3fffffffu;

struct VolumeTextureDescription {
  int32_t Width = 0;
  int32_t Height = 0;
  uint32_t DepthAndFlags = 0;  // depth in the low 30 bits

  uint32_t GetDepth() const { return DepthAndFlags & VolumeDepthMask; }
};

class VolumeTexture : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(VolumeTexture, ReflectedObject)

 public:
  VolumeTexture() = default;
  // Null until the texture has its description (a texture not yet built).
  const VolumeTextureDescription* GetDescription() const { return HasDescription ? &Description : nullptr; }
  void SetDescription(const VolumeTextureDescription& NewDescription) {
    Description = NewDescription;
    HasDescription = true;
  }
  SharedResourceHandle Resource;

 private:
  VolumeTextureDescription Description;
  bool HasDescription = false;
};

class VectorField : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(VectorField, ReflectedObject)

 public:
  VectorField() = default;
  uint32_t SizeX = 0;
  uint32_t SizeY = 0;
  uint32_t SizeZ = 0;
  Vector3 BoundsMin{-1.0f, -1.0f, -1.0f};
  Vector3 BoundsMax{1.0f, 1.0f, 1.0f};
  DynArray<float> CpuData;  // 4 floats per cell
  SharedResourceHandle Resource;

  uint64_t GetCellCount() const { return uint64_t(SizeX) * SizeY * SizeZ; }
  // CPU data for every cell of the grid (and a grid of at least one cell).
  bool HasCpuData() const {
    const uint64_t Cells = GetCellCount();
    return Cells > 0 && uint64_t(CpuData.GetCount()) >= 4 * Cells;
  }
};
// Whether Object is a texture whose GPU resource exists.
inline bool TextureHasGpuResource(const ReflectedObject* Object) {
  const Texture2D* Texture = CastObject<Texture2D>(Object);
  return Texture && Texture->HasGpuResource();
}
