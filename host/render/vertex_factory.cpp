/*
 * Copies the stream descriptions and packs them into a GPU buffer, so five streams give a block of
 * 20 bytes. The block is a snapshot: streams set after InitGpuSide reach it only when that runs
 * again.
 */
#include "host/render/vertex_factory.h"

#include "host/render/render_device.h"

// A virtual call from a destructor runs this class's version, so a derived factory must release
// its own additions itself.
VertexFactory::~VertexFactory() { ReleaseGpuSide(); }

void VertexFactory::SetStreamData(const VertexStreamComponent* Components, int32_t Count, int32_t InTexCoordChannels,
                                  int32_t InLightMapChannel) {
  Streams.Reset();
  for (int32_t I = 0; I < Count; ++I) Streams.Add(Components[I]);
  TexCoordChannels = InTexCoordChannels;
  LightMapChannel = InLightMapChannel;
}

void VertexFactory::InitGpuSide() {
  if (Initialized) ReleaseGpuSide();
  DynArray<uint8_t> Block;
  for (const VertexStreamComponent& Stream : Streams) {
    Block.Add(Stream.Offset);
    Block.Add(Stream.Stride);
    Block.Add(Stream.Type);
    Block.Add(Stream.Flags);
  }
  GpuResourceCreateInfo Info;
  // Info only points at the bytes, so Block must live through the CreateBuffer call.
  Info.InitialData = Block.GetData();
  UniformBuffer = InitializeGpuDevice().CreateBuffer(uint32_t(Block.GetCount()), GpuBufferUsage::ShaderResource, Info);
  Initialized = true;
  ++InitCount;
}

void VertexFactory::ReleaseGpuSide() {
  UniformBuffer.Release();
  Initialized = false;
}
