#pragma once
// Placeholders for shader resources that an emitter or a provider does not
// have: one process-wide, read-only, one-element buffer per format code, a
// 1x1 texture and a 1x1x1 volume texture. Each is made on first use as a
// render-side resource (host/render/render_resource.h: at once where render work
// may run now and the device exists, else queued) and kept until exit; the
// getters return its shader view, empty until the render side has made it.
//
// The buffer of format 37 holds the host's default colour (HostDefaultColor,
// host/render/render_device.h) packed in its element, read when the buffer
// is made; every other placeholder holds zeros.
#include <cstdint>

#include "core/containers/string.h"
#include "host/render/render_resource.h"
#include "host/tasks/shared_resource.h"

// Four colour bytes b0..b3 packed as format 37 stores them: b2, b1, b0, b3
// from the high byte down.
constexpr uint32_t PackFallbackColor(const uint8_t (&Bytes)[4]) {
  return uint32_t(Bytes[2]) << 24 | uint32_t(Bytes[1]) << 16 | uint32_t(Bytes[0]) << 8 | uint32_t(Bytes[3]);
}
// The host's default colour as it starts (opaque white), packed.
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
  // The first element's value: the packed default colour for format 37.
  uint32_t InitialValue = 0;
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

// The bytes of one element of a format code as the placeholders size them
// (the host's table).
uint32_t GetFallbackElementBytes(int32_t FormatCode);

// The shader view of the placeholder buffer of FormatCode (any code; each
// code gets its own buffer).
const SharedResourceHandle& GetFallbackGpuBuffer(int32_t FormatCode);
// The placeholders of the formats the programs bind, by name; each is the
// object GetFallbackGpuBuffer gives for its code.
inline const SharedResourceHandle& GetFallbackGpuBufferFormat1() { return GetFallbackGpuBuffer(1); }
inline const SharedResourceHandle& GetFallbackGpuBufferFormat13() { return GetFallbackGpuBuffer(13); }
inline const SharedResourceHandle& GetFallbackGpuBufferFormat15() { return GetFallbackGpuBuffer(15); }
inline const SharedResourceHandle& GetFallbackGpuBufferFormat28() { return GetFallbackGpuBuffer(28); }
inline const SharedResourceHandle& GetFallbackGpuBufferFormat29() { return GetFallbackGpuBuffer(29); }
inline const SharedResourceHandle& GetFallbackGpuBufferFormat37() { return GetFallbackGpuBuffer(37); }
inline const SharedResourceHandle& GetFallbackGpuBufferFormat48() { return GetFallbackGpuBuffer(48); }
// The 1x1 texture and the 1x1x1 volume texture (format 13) themselves (a
// texture binds as a texture, not through a view).
const SharedResourceHandle& GetFallbackGpuTexture();
const SharedResourceHandle& GetFallbackGpuVolumeTexture();
