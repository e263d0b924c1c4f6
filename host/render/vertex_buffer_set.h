#pragma once
// The vertex-buffer set of a drawn mesh, in the three buffers a vertex
// factory binds: tangent frames with texture coordinates, positions, and
// colours. The owner writes the processor-side copies (one record of each
// stream per vertex) and uploads them to the GPU buffers, each between a
// write lock (mode 1) and an unlock.
//
// Streams per vertex: position, three floats (12 bytes); tangent frame, two
// packed four-component vectors (tangent, then normal with the binormal
// sign), eight int8 or, with HighPrecisionTangents, eight int16; texture
// coordinates, TexCoordChannels pairs of two halves or, with
// FullPrecisionUVs, two floats; colour, four bytes.
//
// Threads: set up on any thread before the GPU side exists; the GPU side is
// made, written and released on the render side.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "host/tasks/shared_resource.h"

class VertexFactory;

struct VertexBufferSet {
  int32_t FeatureLevel = 0;
  int32_t VertexCount = 0;
  int32_t TexCoordChannels = 1;
  bool FullPrecisionUVs = false;
  bool HighPrecisionTangents = false;

  DynArray<uint8_t> TangentData;
  DynArray<uint8_t> TexCoordData;
  DynArray<uint8_t> PositionData;
  DynArray<uint8_t> ColorData;

  SharedResourceHandle TangentBuffer;
  SharedResourceHandle TexCoordBuffer;
  SharedResourceHandle PositionBuffer;
  SharedResourceHandle ColorBuffer;

  static constexpr uint32_t PositionStride = 12;
  static constexpr uint32_t ColorStride = 4;
  uint32_t GetTangentStride() const { return HighPrecisionTangents ? 16u : 8u; }
  uint32_t GetTexCoordStride() const { return uint32_t(TexCoordChannels) * (FullPrecisionUVs ? 8u : 4u); }

  // Sizes the processor-side copies for Count vertices (contents zero).
  void Init(int32_t InFeatureLevel, int32_t Count, int32_t Channels);
  // Render side: creates the four GPU buffers of the current sizes (an empty
  // stream gets no buffer).
  void CreateGpuBuffers();
  // Render side: copies each processor-side stream into its GPU buffer.
  void Upload() const;
  void ReleaseGpuBuffers();
  // Describes the streams to Factory (tangent and normal, texture
  // coordinates, position, colour) over the GPU buffers.
  void BindToFactory(VertexFactory& Factory) const;
};
