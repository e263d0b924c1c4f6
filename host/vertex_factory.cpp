/*
 * Stores a factory's streams and channel numbers and tracks whether it is initialised.
 */
#include "host/vertex_factory.h"

VertexFactory::~VertexFactory() { ReleaseGpuSide(); }

void VertexFactory::SetStreamData(const VertexStreamComponent* Components, int32_t Count, int32_t InTexCoordChannels,
                                  int32_t InLightMapChannel) {
  // Emptied before the copy, so Components must not point into Streams.
  Streams.Reset();
  for (int32_t I = 0; I < Count; ++I) Streams.Add(Components[I]);
  TexCoordChannels = InTexCoordChannels;
  LightMapChannel = InLightMapChannel;
}

void VertexFactory::InitGpuSide() {
  if (Initialized) ReleaseGpuSide();
  Initialized = true;
  // Counts every call, including one that first releases.
  ++InitCount;
}

void VertexFactory::ReleaseGpuSide() { Initialized = false; }
