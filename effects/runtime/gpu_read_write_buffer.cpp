#include "effects/runtime/gpu_read_write_buffer.h"

bool GpuReadWriteBuffer::Initialize(uint32_t ElementSize, uint32_t Count, uint8_t Format, uint32_t Usage,
                                    const GpuResourceCreateInfo& Info) {
  Release();
  if (!GpuDeviceInstance) return false;
  const uint64_t Bytes = uint64_t(ElementSize) * Count;
  if (Bytes > UINT32_MAX) return false;
  NumBytes = uint32_t(Bytes);
  Buffer = GpuDeviceInstance->CreateBuffer(NumBytes, Usage | 0x208, Info);
  WriteView = GpuDeviceInstance->CreateWritableView(Buffer, Format);
  ReadView = GpuDeviceInstance->CreateShaderView(Buffer, ElementSize, Format);
  return true;
}

void GpuReadWriteBuffer::Release() {
  NumBytes = 0;
  Buffer.Release();
  WriteView.Release();
  ReadView.Release();
}
