#pragma once
// Placeholders for shader resources that an emitter or a provider does not
// have: one process-wide, read-only, one-element buffer per format code, a
// 1x1 texture and a 1x1x1 volume texture. Each is made on first use as a
// render-side resource (host/render/render_resource.h: at once where render work
// may run now and the device exists, else queued) and kept until exit; the
// getters return its shader view, empty until the render side has made it.
//
// The buffer of format 37 holds the packed default colour in its element
// (FallbackColorValue); every other placeholder holds zeros.
#include <cstdint>

#include "core/containers/string.h"
#include "host/render/render_resource.h"
#include "host/tasks/shared_resource.h"

// The default colour (opaque white) packed as format 37 stores it.
inline constexpr uint32_t FallbackColorValue = 0xffffffffu;

class FallbackGpuBuffer final : public GpuResource {
 public:
  FallbackGpuBuffer(int32_t FormatCode, const char16_t* Name);
  ~FallbackGpuBuffer() override;
  void InitGpuSide() override;
  void ReleaseGpuSide() override;

  const int32_t FormatCode;
  const String Name;
  SharedResourceHandle Buffer;
  SharedResourceHandle View;
};

class FallbackGpuTexture final : public GpuResource {
 public:
  FallbackGpuTexture(int32_t FormatCode, const char16_t* Name, bool Volume);
  ~FallbackGpuTexture() override;
  void InitGpuSide() override;
  void ReleaseGpuSide() override;

  const int32_t FormatCode;
  const String Name;
  const bool Volume;
  SharedResourceHandle Texture;
};

// The bytes of one element of a format code as the placeholders size them.
uint32_t GetFallbackElementBytes(int32_t FormatCode);

// The shader view of the placeholder buffer of FormatCode (any code; each
// code gets its own buffer).
const SharedResourceHandle& GetFallbackGpuBuffer(int32_t FormatCode);
// The 1x1 texture and the 1x1x1 volume texture (format 13) themselves (a
// texture binds as a texture, not through a view).
const SharedResourceHandle& GetFallbackGpuTexture();
const SharedResourceHandle& GetFallbackGpuVolumeTexture();
