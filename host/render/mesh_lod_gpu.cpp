/*
 * Turns the arrays of a mesh level into GPU buffers and describes those buffers as vertex streams.
 * InitMeshLodGpuBuffers uploads the indices, positions, tangent frames, texture coordinates and
 * colours; the stream getters then pair each buffer with offsets and strides that must match the
 * layout uploaded. Call it before the getters, since a stream over a buffer not yet made has a
 * null Buffer.
 */
#include "host/render/mesh_lod_gpu.h"

#include "host/render/render_device.h"
#include "host/world/sampled_mesh.h"

namespace {

SharedResourceHandle MakeVertexBuffer(GpuDevice& Device, const void* Data, uint64_t Bytes, const char16_t* Label) {
  // An absent stream or a size beyond 32 bits gives an empty handle, which the getters turn into a
  // null Buffer. The check comes before the narrowing cast below, which would otherwise cut the
  // size short.
  if (!Data || Bytes == 0 || Bytes > UINT32_MAX) return SharedResourceHandle();
  GpuResourceCreateInfo Info;
  Info.InitialData = Data;
  Info.Label = Label;
  return Device.CreateVertexBuffer(uint32_t(Bytes), GpuBufferUsage::Static, Info);
}

// Bytes of one half of a frame, the tangent or the normal: four components of one or two bytes.
uint8_t TangentHalfBytes(const MeshLodResource& Lod) { return Lod.HasHighPrecisionTangentFrames() ? 8 : 4; }
uint8_t UvBytes(const MeshLodResource& Lod) { return Lod.HasFullPrecisionUvs() ? 8 : 4; }

}  // namespace

void InitMeshLodGpuBuffers(MeshLodResource& Lod) {
  // An existing index buffer marks the level as already made.
  if (!GpuDeviceInstance || Lod.IndexBuffer) return;
  GpuDevice& Device = *GpuDeviceInstance;
  const MeshIndexData Indices = Lod.GetIndexData();
  // Widened before the multiply: 1,200,000,000 indices of 4 bytes give 4,800,000,000, which the
  // limit below rejects instead of wrapping to a small size.
  const uint64_t IndexBytes = uint64_t(Indices.Count) * Indices.BytesPerIndex;
  if (Indices.Data && IndexBytes > 0 && IndexBytes <= UINT32_MAX) {
    GpuResourceCreateInfo Info;
    Info.InitialData = Indices.Data;
    Info.Label = u"MeshLodIndices";
    Lod.IndexBuffer = Device.CreateIndexBuffer(Indices.BytesPerIndex, uint32_t(IndexBytes), GpuBufferUsage::Static, Info);
  }
  const int64_t Vertices = Lod.GetVertexCount();
  MeshLodResource::GpuVertexBuffers& Buffers = Lod.VertexBuffers;
  const MeshVertexBufferView Positions = Lod.GetPositionBuffer();
  Buffers.Positions = MakeVertexBuffer(Device, Positions.Base, uint64_t(Positions.VertexCount) * Positions.Stride,
                                       u"MeshLodPositions");
  const DynArray<uint8_t>& Tangents = Lod.GetPackedTangentFrames();
  Buffers.TangentFrames = MakeVertexBuffer(Device, Tangents.GetData(), uint64_t(Tangents.GetCount()),
                                           u"MeshLodTangentFrames");
  // A negative vertex count is taken as 0, which yields no buffer. For 1000 vertices with two
  // full-precision channels the total is 1000 * 2 * 8 = 16000 bytes.
  const uint64_t UvTotal = uint64_t(Vertices < 0 ? 0 : Vertices) * Lod.GetTextureCoordinateChannels() * UvBytes(Lod);
  Buffers.TexCoords = MakeVertexBuffer(Device, Lod.GetTextureCoordinates(), UvTotal, u"MeshLodTexCoords");
  Buffers.Colors = MakeVertexBuffer(Device, Lod.GetColors(), uint64_t(Lod.GetColorCount()) * 4, u"MeshLodColors");
}

VertexStreamComponent GetMeshLodPositionStream(const MeshLodResource& Lod) {
  const SharedResourceHandle& Buffer = Lod.VertexBuffers.Positions;
  // The stream points at the handle inside Lod, so it must not outlive the level. The stride is
  // fixed at 12, so the uploaded positions must be tightly packed.
  return VertexStreamComponent{Buffer ? &Buffer : nullptr, 0, 12, VertexElementType::Float3, 0};
}

void GetMeshLodTangentStreams(const MeshLodResource& Lod, VertexStreamComponent& TangentX,
                              VertexStreamComponent& TangentZ) {
  const SharedResourceHandle& Buffer = Lod.VertexBuffers.TangentFrames;
  const SharedResourceHandle* Bound = Buffer ? &Buffer : nullptr;
  const uint8_t Half = TangentHalfBytes(Lod);
  // Both halves share one buffer and one stride: with 4-byte halves the offsets are 0 and 4 and
  // the stride is 8.
  TangentX = VertexStreamComponent{Bound, 0, uint8_t(2 * Half), VertexElementType::PackedNormal, 0};
  TangentZ = VertexStreamComponent{Bound, Half, uint8_t(2 * Half), VertexElementType::PackedNormal, 0};
}

void GetMeshLodTexCoordStreams(const MeshLodResource& Lod, int32_t MaxChannels,
                               InlineDynArray<VertexStreamComponent, 4>& Out) {
  const SharedResourceHandle& Buffer = Lod.VertexBuffers.TexCoords;
  const SharedResourceHandle* Bound = Buffer ? &Buffer : nullptr;
  const uint32_t Channels = Lod.GetTextureCoordinateChannels();
  const uint32_t Bytes = UvBytes(Lod);
  // A record wider than a stride byte holds cannot be described.
  if (Channels * Bytes > 255) return;
  // Streams are appended to what Out already holds; a MaxChannels of 0 or less adds none. Two
  // full-precision channels get offsets 0 and 8 with stride 16.
  for (uint32_t Channel = 0; Channel < Channels && int32_t(Channel) < MaxChannels; ++Channel) {
    Out.Add(VertexStreamComponent{Bound, uint8_t(Channel * Bytes), uint8_t(Channels * Bytes),
                                  VertexElementType::Float2, 0});
  }
}

VertexStreamComponent GetMeshLodColorStream(const MeshLodResource& Lod) {
  const SharedResourceHandle& Buffer = Lod.VertexBuffers.Colors;
  return VertexStreamComponent{Buffer ? &Buffer : nullptr, 0, 4, VertexElementType::Color, 0};
}
