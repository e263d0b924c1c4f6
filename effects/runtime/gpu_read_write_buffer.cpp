/*
 * Creates, hands over and releases the GPU buffers and textures that the effects runtime binds.
 * Each Initialize checks the byte size in 64 bits first, then makes the resource and its views,
 * and leaves the record empty if it refuses. The writable kinds release through a shared helper
 * that discards memory only when no outside holder remains, and that helper needs the handles
 * still in place. The plain read buffer just drops its handles.
 */
#include "effects/runtime/gpu_read_write_buffer.h"

#include <utility>

namespace {

// The 64-bit size, or 0 with Fits false when it is past the limit.
uint32_t CheckedStorageBytes(uint64_t Bytes, bool& Fits) {
  // The limit is inclusive. 16 bytes times 268435456 elements is 4294967296, one more than 32 bits
  // can hold; a 32-bit product would wrap to 0 and pass.
  Fits = Bytes <= GpuStorageMaxBytes;
  return Fits ? uint32_t(Bytes) : 0;
}

GpuResourceCreateInfo CreateInfoWithLabel(const char16_t* Label) {
  GpuResourceCreateInfo Info;
  Info.Label = Label;
  return Info;
}

// Whether View is a view of Viewed (views of this device hold the resource
// they view).
bool Views(const SharedResourceHandle& View, const SharedResource* Viewed) {
  // The handle may hold either view type, so both are tried; an empty or unrelated handle counts
  // as no view.
  if (const auto* Read = GetGpuResource<GpuShaderView>(View)) return Read->Viewed.Get() == Viewed;
  if (const auto* Write = GetGpuResource<GpuWritableView>(View)) return Write->Viewed.Get() == Viewed;
  return false;
}

// The first step of the release rule. The record's own views hold the
// resource as well: "nobody else" is the record's handle and those views.
template <typename Resource>
void DiscardIfLastHolder(const SharedResourceHandle& Handle, const SharedResourceHandle& ViewA,
                         const SharedResourceHandle& ViewB,
                         void (GpuDevice::*Discard)(const SharedResourceHandle&)) {
  Resource* Held = GetGpuResource<Resource>(Handle);
  // A cleared mark means the memory was already given up, so it is not discarded twice.
  if (!Held || !Held->Committed) return;
  // With both views made on the resource, the record itself accounts for 1 + 1 + 1 = 3 references;
  // a fourth means somebody else still uses the memory.
  const int32_t OwnHolders = 1 + (Views(ViewA, Held) ? 1 : 0) + (Views(ViewB, Held) ? 1 : 0);
  if (Held->GetReferenceCount() != OwnHolders) return;
  if (GpuDeviceInstance && GpuDeviceInstance->SupportsMemoryDiscard()) (GpuDeviceInstance->*Discard)(Handle);
  // The mark is cleared even where the device cannot discard, since the last holder is letting go
  // in either case.
  Held->Committed = 0;
}

}  // namespace

bool GpuReadBuffer::Initialize(uint32_t ElementSize, uint32_t Count, uint8_t Format, uint32_t Usage,
                               const char16_t* Label) {
  bool Fits = false;
  const uint32_t Bytes = CheckedStorageBytes(uint64_t(ElementSize) * Count, Fits);
  if (!GpuDeviceInstance || !Fits) {
    Release();
    return false;
  }
  ByteSize = Bytes;
  // The new buffer is made before the old handle is replaced, so a record that is initialized
  // again holds both for a moment.
  SharedResourceHandle Made = GpuDeviceInstance->CreateBuffer(ByteSize, Usage | 0x200, CreateInfoWithLabel(Label));
  Buffer.MoveAssign(Made);
  SharedResourceHandle View = GpuDeviceInstance->CreateShaderView(Buffer, ElementSize, Format);
  ShaderView.MoveAssign(View);
  return true;
}

void GpuReadBuffer::Release() {
  ByteSize = 0;
  Buffer.Release();
  ShaderView.Release();
}

bool GpuReadWriteBuffer::Initialize(uint32_t ElementSize, uint32_t Count, uint8_t Format, uint32_t Usage,
                                    const GpuResourceCreateInfo& Info) {
  // Releasing first lets the old memory go before the new buffer is made, and means every early
  // return below leaves an empty record.
  Release();
  bool Fits = false;
  const uint32_t Bytes = CheckedStorageBytes(uint64_t(ElementSize) * Count, Fits);
  if (!GpuDeviceInstance || !Fits) return false;
  NumBytes = Bytes;
  Buffer = GpuDeviceInstance->CreateBuffer(NumBytes, Usage | 0x208, Info);
  WriteView = GpuDeviceInstance->CreateWritableView(Buffer, Format);
  ReadView = GpuDeviceInstance->CreateShaderView(Buffer, ElementSize, Format);
  // The kept view pointer has to be learnt again for the new WriteView, because Release cleared
  // it.
  KeepWritable();
  return true;
}

void GpuReadWriteBuffer::TakeFrom(GpuReadWriteBuffer& Other) {
  // Without this test, taking from itself would release the very buffer it is meant to keep.
  if (&Other == this) return;
  Release();
  Buffer = std::move(Other.Buffer);
  WriteView = std::move(Other.WriteView);
  ReadView = std::move(Other.ReadView);
  NumBytes = std::exchange(Other.NumBytes, 0u);
  WritableKept = std::exchange(Other.WritableKept, nullptr);
}

void GpuReadWriteBuffer::Release() {
  // This has to come before the handles are emptied: the helper finds the resource through Buffer
  // and counts the record's own references through the two views.
  DiscardIfLastHolder<GpuBuffer>(Buffer, WriteView, ReadView, &GpuDevice::DiscardBufferMemory);
  NumBytes = 0;
  Buffer.Release();
  WriteView.Release();
  ReadView.Release();
  WritableKept = nullptr;
}

bool GpuTextureRecord::Initialize(int32_t BytesPerTexel, uint32_t Width, uint32_t Height, uint8_t Format,
                                  uint32_t Flags) {
  bool Fits = false;
  const uint64_t Texels = uint64_t(Width) * Height;
  // A texel size of zero or less is replaced by a size of 0, so a negative value is not cast to a
  // huge unsigned one; the test below then refuses it. A 256 x 128 texture at 4 bytes gives
  // 131072.
  const uint32_t Bytes = CheckedStorageBytes(BytesPerTexel > 0 ? Texels * uint64_t(BytesPerTexel) : 0, Fits);
  if (!GpuDeviceInstance || !Fits || BytesPerTexel <= 0) {
    Release();
    return false;
  }
  ByteSize = Bytes;
  SharedResourceHandle Made =
      GpuDeviceInstance->CreateTexture2D(Width, Height, Format, 1, 1, Flags, GpuResourceCreateInfo());
  Texture.MoveAssign(Made);
  SharedResourceHandle Writable = GpuDeviceInstance->CreateTextureWritableView(Texture, 0);
  WritableView.MoveAssign(Writable);
  SharedResourceHandle Readable = GpuDeviceInstance->CreateTextureShaderView(Texture, Format, 0, 1);
  ShaderView.MoveAssign(Readable);
  return true;
}

void GpuTextureRecord::Release() {
  // Same order as for buffers: the holder count needs the texture and both views still in place.
  DiscardIfLastHolder<GpuTexture>(Texture, WritableView, ShaderView, &GpuDevice::DiscardTextureMemory);
  ByteSize = 0;
  Texture.Release();
  WritableView.Release();
  ShaderView.Release();
}

void FreeGpuTextureRecordArray(DynArray<GpuTextureRecord*>& Records) {
  for (GpuTextureRecord* Record : Records) delete Record;  // the destructor releases
  Records.Empty();
}

GpuProgramResource* GpuProgramRef::GetResource() const {
  // The map is what looks the program up, so a shader without its map has no resource.
  if (!Shader || !Map) return nullptr;
  return Map->GetProgramResource(Shader);
}
