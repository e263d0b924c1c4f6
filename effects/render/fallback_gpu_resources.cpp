/*
 * Hands out placeholder GPU resources: one single-element buffer for each format code asked for,
 * one 1 x 1 texture and one 1 x 1 x 1 volume texture. The getters make the object on first use,
 * queue its GPU initialisation and return a reference to a handle inside it, which InitGpuSide
 * fills. The objects are not deleted, so these references stay valid.
 */
#include "effects/render/fallback_gpu_resources.h"

#include <cstring>
#include <mutex>

#include "core/containers/hash_map.h"
#include "host/render/render_device.h"

FallbackGpuBuffer::FallbackGpuBuffer(int32_t FormatCode, const char16_t* Name) : FormatCode(FormatCode), Name(Name) {}

FallbackGpuBuffer::~FallbackGpuBuffer() { ReleaseResource(); }

void FallbackGpuBuffer::InitGpuSide() {
  const uint32_t Bytes = GetFallbackElementBytes(FormatCode);
  GpuResourceCreateInfo Info;
  Info.Label = Name.GetText();
  void* Mapped = nullptr;
  Buffer = GpuDeviceInstance->CreateBufferMapped(Bytes, GpuBufferUsage::VertexBuffer, Info, &Mapped);
  if (Mapped) {
    std::memset(Mapped, 0, Bytes);
    // Overwrites the first 4 zeroed bytes, so the element size for code 37 must be at least 4.
    if (FormatCode == 37) std::memcpy(Mapped, &InitialValue, 4);
    GpuDeviceInstance->UnlockBuffer(Buffer);
  }
  // The code is narrowed to 8 bits, so it must lie between 0 and 255; 256 would arrive as 0.
  View = GpuDeviceInstance->CreateShaderView(Buffer, Bytes, uint8_t(FormatCode));
}

void FallbackGpuBuffer::ReleaseGpuSide() {
  // The view goes first because it was made from the buffer.
  View.Release();
  Buffer.Release();
}

FallbackGpuTexture::FallbackGpuTexture(int32_t FormatCode, const char16_t* Name, bool Volume)
    : FormatCode(FormatCode), Name(Name), Volume(Volume) {}

FallbackGpuTexture::~FallbackGpuTexture() { ReleaseResource(); }

void FallbackGpuTexture::InitGpuSide() {
  GpuResourceCreateInfo Info;
  Info.Label = Name.GetText();
  Texture = Volume ? GpuDeviceInstance->CreateTexture3D(1, 1, 1, uint8_t(FormatCode), 1, 8, Info)
                   : GpuDeviceInstance->CreateTexture2D(1, 1, uint8_t(FormatCode), 1, 1, 8, Info);
}

void FallbackGpuTexture::ReleaseGpuSide() { Texture.Release(); }

uint32_t GetFallbackElementBytes(int32_t FormatCode) { return GetGpuFormatElementBytes(FormatCode); }

const SharedResourceHandle& GetFallbackGpuBuffer(int32_t FormatCode) {
  // Kept to exit: render work may read a placeholder until the end.
  static std::mutex Lock;
  static auto* Buffers = new HashMap<int32_t, FallbackGpuBuffer*>();
  FallbackGpuBuffer* Buffer = nullptr;
  bool Made = false;
  {
    // One lock spans the search and the insertion, so two threads asking for the same new code get
    // the same buffer.
    std::lock_guard<std::mutex> Guard(Lock);
    if (FallbackGpuBuffer** Found = Buffers->Find(FormatCode)) {
      Buffer = *Found;
    } else {
      Buffer = new FallbackGpuBuffer(FormatCode, FormatCode == 37 ? u"EffectsFallbackColorBuffer" : u"EffectsFallbackBuffer");
      // Set before the buffer is queued, because InitGpuSide copies this value.
      if (FormatCode == 37) Buffer->InitialValue = PackFallbackColor(HostDefaultColor);
      Buffers->Add(FormatCode, Buffer);
      Made = true;
    }
  }
  // Only the call that made the buffer queues it, and does so after the lock is released.
  if (Made) EnqueueGpuResourceInit(Buffer);
  return Buffer->View;
}

namespace {

FallbackGpuTexture& MakeFallbackTexture(bool Volume) {
  auto* Texture = new FallbackGpuTexture(13, Volume ? u"EffectsFallbackVolumeTexture" : u"EffectsFallbackTexture", Volume);
  EnqueueGpuResourceInit(Texture);
  return *Texture;
}

}  // namespace

const SharedResourceHandle& GetFallbackGpuTexture() {
  // A local static is initialised once even with several threads calling, so one texture is made
  // and queued.
  static FallbackGpuTexture& Texture = MakeFallbackTexture(false);
  return Texture.Texture;
}

const SharedResourceHandle& GetFallbackGpuVolumeTexture() {
  static FallbackGpuTexture& Texture = MakeFallbackTexture(true);
  return Texture.Texture;
}
