#pragma once
// A GPU buffer with its writable and shader-readable views, as the effects
// runtime keeps particle data and id tables on the graphics processor.
#include <cstdint>

#include "host/render/render_device.h"
#include "host/tasks/shared_resource.h"

struct GpuReadWriteBuffer {
  SharedResourceHandle Buffer;
  SharedResourceHandle WriteView;
  SharedResourceHandle ReadView;
  uint32_t NumBytes = 0;

  // Creates ElementSize x Count bytes (usage Usage | 0x208), then the
  // writable view and the shader-readable view of Format, replacing what the
  // record held. False, with the record released, without a device.
  bool Initialize(uint32_t ElementSize, uint32_t Count, uint8_t Format, uint32_t Usage,
                  const GpuResourceCreateInfo& Info);
  // Size 0 and the three references released.
  void Release();
};
