/*
 * Keeps a mesh's four vertex streams as byte arrays, mirrors them in GPU buffers and describes
 * those buffers to a vertex factory. Init fixes the counts from which the array sizes follow,
 * CreateGpuBuffers makes buffers of those sizes, and Upload fills them, so the three run in that
 * order. The precision flags have to be set before Init and then left alone, because the strides
 * are worked out from them again in BindToFactory.
 */
#include "host/render/vertex_buffer_set.h"

#include <cstring>

#include "host/render/render_device.h"
#include "host/render/vertex_factory.h"

void VertexBufferSet::Init(int32_t InFeatureLevel, int32_t Count, int32_t Channels) {
  FeatureLevel = InFeatureLevel;
  VertexCount = Count > 0 ? Count : 0;
  TexCoordChannels = Channels > 0 ? Channels : 1;
  auto Size = [&](DynArray<uint8_t>& Data, uint32_t Stride) {
    Data.Empty();
    // With 100 vertices and two half-precision channels, the texture coordinates take 100 * (2 *
    // 4) = 800 bytes.
    Data.AddZeroed(int32_t(uint32_t(VertexCount) * Stride));
  };
  Size(TangentData, GetTangentStride());
  Size(TexCoordData, GetTexCoordStride());
  Size(PositionData, PositionStride);
  Size(ColorData, ColorStride);
}

void VertexBufferSet::CreateGpuBuffers() {
  GpuDevice& Device = InitializeGpuDevice();
  GpuResourceCreateInfo Info;
  auto Create = [&](SharedResourceHandle& Buffer, const DynArray<uint8_t>& Data) {
    // The old buffer goes first, so a stream that has become empty does not keep one of an earlier
    // size.
    Buffer = SharedResourceHandle();
    if (!Data.IsEmpty()) Buffer = Device.CreateVertexBuffer(uint32_t(Data.GetCount()), GpuBufferUsage::Static, Info);
  };
  Create(TangentBuffer, TangentData);
  Create(TexCoordBuffer, TexCoordData);
  Create(PositionBuffer, PositionData);
  Create(ColorBuffer, ColorData);
}

void VertexBufferSet::Upload() const {
  GpuDevice& Device = InitializeGpuDevice();
  auto Copy = [&](const SharedResourceHandle& Buffer, const DynArray<uint8_t>& Data) {
    if (!Buffer.Get() || Data.IsEmpty()) return;
    void* Target = Device.LockBuffer(Buffer, 0, uint32_t(Data.GetCount()), 1);
    // Without a lock there is nothing to unlock, so this stream is left unwritten and the next one
    // is tried.
    if (!Target) return;
    std::memcpy(Target, Data.GetData(), size_t(Data.GetCount()));
    Device.UnlockBuffer(Buffer);
  };
  Copy(PositionBuffer, PositionData);
  Copy(TangentBuffer, TangentData);
  Copy(TexCoordBuffer, TexCoordData);
  Copy(ColorBuffer, ColorData);
}

void VertexBufferSet::ReleaseGpuBuffers() {
  TangentBuffer = SharedResourceHandle();
  TexCoordBuffer = SharedResourceHandle();
  PositionBuffer = SharedResourceHandle();
  ColorBuffer = SharedResourceHandle();
}

void VertexBufferSet::BindToFactory(VertexFactory& Factory) const {
  const uint8_t TangentStride = uint8_t(GetTangentStride());
  // The normal follows the tangent in the same record: at byte 4 of 8, or at byte 8 of 16 with
  // high precision.
  const uint8_t Half = uint8_t(TangentStride / 2);
  // Each component points at a handle inside this set, so the set must neither move nor go away
  // while the factory uses the streams.
  const VertexStreamComponent Streams[5] = {
      {&TangentBuffer, 0, TangentStride, VertexElementType::PackedNormal, 0},
      {&TangentBuffer, Half, TangentStride, VertexElementType::PackedNormal, 0},
      {&TexCoordBuffer, 0, uint8_t(GetTexCoordStride()), VertexElementType::Float2, 0},
      {&PositionBuffer, 0, uint8_t(PositionStride), VertexElementType::Float3, 0},
      {&ColorBuffer, 0, uint8_t(ColorStride), VertexElementType::Color, 0},
  };
  Factory.SetStreamData(Streams, 5, TexCoordChannels, -1);
}
