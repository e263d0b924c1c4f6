#pragma once
// Vertex factories: the description of where a drawn object's vertex
// attributes live (stream components over GPU buffers) that the rendering
// layer binds when it draws with the object's buffers. The GPU side of a
// factory is initialised once its streams are set and released before the
// factory goes or is set up again.
//
// Threads: the streams are set and the GPU side initialised and released on
// the render side.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "host/tasks/shared_resource.h"

// The vertex-element type codes of stream components.
namespace VertexElementType {
inline constexpr uint8_t Float2 = 2;
inline constexpr uint8_t Float3 = 3;
inline constexpr uint8_t PackedNormal = 5;
inline constexpr uint8_t Color = 8;
inline constexpr uint8_t UInt = 9;  // one 32-bit unsigned integer
}  // namespace VertexElementType

// One attribute stream: Stride-byte records in Buffer from byte Offset.
struct VertexStreamComponent {
  const SharedResourceHandle* Buffer = nullptr;
  uint8_t Offset = 0;
  uint8_t Stride = 0;
  uint8_t Type = 0;
  uint8_t Flags = 0;
};

// One element of a vertex declaration: a stream bound to an attribute.
struct VertexElement {
  VertexStreamComponent Stream;
  uint8_t Attribute = 0;
};
inline VertexElement MakeVertexElement(const VertexStreamComponent& Stream, uint8_t Attribute) {
  return VertexElement{Stream, Attribute};
}

class VertexFactory {
 public:
  VertexFactory() = default;
  virtual ~VertexFactory();
  VertexFactory(const VertexFactory&) = delete;
  VertexFactory& operator=(const VertexFactory&) = delete;

  // Replaces the stream description; TexCoordChannels texture-coordinate
  // channels, LightMapChannel -1 for none.
  void SetStreamData(const VertexStreamComponent* Components, int32_t Count, int32_t TexCoordChannels,
                     int32_t LightMapChannel);
  const DynArray<VertexStreamComponent>& GetStreams() const { return Streams; }
  int32_t GetTexCoordChannels() const { return TexCoordChannels; }
  int32_t GetLightMapChannel() const { return LightMapChannel; }

  // The GPU side: initialising an initialised factory releases it first.
  // It is the factory's uniform block: the offset, stride, type and flags
  // of every stream, four bytes each, in a GPU buffer.
  virtual void InitGpuSide();
  virtual void ReleaseGpuSide();
  // The uniform block (empty while the GPU side is not initialised).
  const SharedResourceHandle& GetUniformBuffer() const { return UniformBuffer; }
  bool IsInitialized() const { return Initialized; }
  // How many times the GPU side was initialised.
  int32_t GetInitCount() const { return InitCount; }

 private:
  DynArray<VertexStreamComponent> Streams;
  int32_t TexCoordChannels = 0;
  int32_t LightMapChannel = -1;
  bool Initialized = false;
  int32_t InitCount = 0;
  SharedResourceHandle UniformBuffer;
};
