#pragma once
// The GPU storage records the effects runtime and its providers keep on the
// render side: a readable buffer (GpuReadBuffer), a readable and writable
// buffer (GpuReadWriteBuffer) and a readable and writable 2-D texture
// (GpuTextureRecord); and the reference from a compiled program to its GPU
// resource (GpuProgramRef).
//
// Sizes: the byte size is computed in 64 bits. A size above 4 GiB - 1 or
// above the device's limit (GpuDevice::MaxResourceBytes) creates nothing and
// leaves the record empty (Initialize answers false), so that a dispatch
// binds a fallback instead of a buffer too small for what the program
// writes. Without a device the record stays empty too.
//
// Release rule: when the record's buffer (or texture) is held by nobody
// else (reference count exactly 1, not counting the record's own views,
// which hold what they view) and still holds committed memory, the
// memory is discarded (where the device supports it) and the committed mark
// cleared; then the size is set to 0 and the handles are emptied in order
// (resource, writable view, shader view). Another holder's buffer keeps its
// memory; the record is emptied either way.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "host/render/render_device.h"
#include "host/render/render_programs.h"
#include "host/tasks/shared_resource.h"

// The largest byte size a storage record creates.
inline constexpr uint64_t GpuStorageMaxBytes =
    GpuDevice::MaxResourceBytes < uint64_t(UINT32_MAX) ? GpuDevice::MaxResourceBytes : uint64_t(UINT32_MAX);

struct GpuReadBuffer {
  SharedResourceHandle Buffer;
  SharedResourceHandle ShaderView;
  uint32_t ByteSize = 0;

  GpuReadBuffer() = default;
  GpuReadBuffer(const GpuReadBuffer&) = delete;
  GpuReadBuffer& operator=(const GpuReadBuffer&) = delete;
  ~GpuReadBuffer() { Release(); }

  // ElementSize x Count bytes (usage Usage | 0x200) and the shader view of
  // Format with stride ElementSize, replacing what the record held.
  bool Initialize(uint32_t ElementSize, uint32_t Count, uint8_t Format, uint32_t Usage,
                  const char16_t* Label = nullptr);
  // Size 0 and both handles emptied (the memory is not discarded: the
  // record's buffer may still be read by queued work).
  void Release();
};

struct GpuReadWriteBuffer {
  SharedResourceHandle Buffer;
  SharedResourceHandle WriteView;
  SharedResourceHandle ReadView;
  uint32_t NumBytes = 0;

  // Creates ElementSize x Count bytes (usage Usage | 0x208), then the
  // writable view and the shader-readable view of Format, replacing what the
  // record held. False, with the record released, without a device or for a
  // size past GpuStorageMaxBytes.
  bool Initialize(uint32_t ElementSize, uint32_t Count, uint8_t Format, uint32_t Usage,
                  const GpuResourceCreateInfo& Info);
  // The release rule (header comment).
  void Release();
  // The record's destruction: Release.
  void Destruct() { Release(); }
  // Releases what the record held (the release rule), then takes Other's
  // buffer, views, size and learnt view type, leaving Other empty: how a
  // grown buffer replaces the one it outgrew.
  void TakeFrom(GpuReadWriteBuffer& Other);

  // The writable view as the device's view type. The type is learnt once,
  // when the view is made (or KeepWritable is called), so that recording a
  // dispatch need not read each view object to check it; a handle replaced
  // behind the record's back is resolved afresh.
  const GpuWritableView* Writable() const {
    return WriteView.Get() == WritableKept ? WritableKept : GetGpuResource<GpuWritableView>(WriteView);
  }
  // Learns the type of a writable view assigned to WriteView directly.
  void KeepWritable() { WritableKept = GetGpuResource<GpuWritableView>(WriteView); }

 private:
  const GpuWritableView* WritableKept = nullptr;
};

struct GpuTextureRecord {
  SharedResourceHandle Texture;
  SharedResourceHandle WritableView;
  SharedResourceHandle ShaderView;
  uint32_t ByteSize = 0;

  GpuTextureRecord() = default;
  GpuTextureRecord(const GpuTextureRecord&) = delete;
  GpuTextureRecord& operator=(const GpuTextureRecord&) = delete;
  ~GpuTextureRecord() { Release(); }

  // A Width x Height texture of Format (BytesPerTexel each, one mip), its
  // writable view at mip 0 and its shader view, replacing what the record
  // held.
  bool Initialize(int32_t BytesPerTexel, uint32_t Width, uint32_t Height, uint8_t Format, uint32_t Flags);
  // The release rule (header comment).
  void Release();
};

// Releases and frees every record of Records (null entries skipped), then
// empties the array and frees its storage.
void FreeGpuTextureRecordArray(DynArray<GpuTextureRecord*>& Records);

// A compiled program and the shader map that built it.
struct GpuProgramRef {
  const ShaderObject* Shader = nullptr;
  const ShaderMap* Map = nullptr;

  // The program's GPU resource, made on first use by the map; null when the
  // reference holds no shader (or no map).
  GpuProgramResource* GetResource() const;
};
