#pragma once
// The render side of the spatial query provider: the per-tick hand-over of
// an instance's entry arrays (the payload), the proxy operation that adopts
// them, and the three render commands (add a record, remove it, set the
// proxy's two values), each run at once where render work may run now and
// otherwise queued in a pooled node.
//
// A payload slot is null for an empty array, else a heap DynArray the
// receiver takes over: arrays travel by moving their storage.
#include <cstdint>

#include "effects/providers/spatial_query/spatial_query_provider.h"
#include "effects/runtime/effect_render_commands.h"

struct SpatialQueryRenderPayload {
  void* Arrays[SpatialEntryArrayCount] = {};
  float SourceTime = 0.0f;
  int32_t EntryIdBase = -1;
};

// (Built by SpatialQueryProvider::BuildRenderPayload, adopted by
// SpatialQueryRenderProxy::TakeInstancePayload.)
// Frees every non-null slot and clears it.
void FreeSpatialQueryPayload(SpatialQueryRenderPayload& Payload);

struct SpatialQueryStatePayload {
  SpatialQueryRenderProxy* Proxy = nullptr;
  uint64_t InstanceId = 0;
};
struct SpatialQueryValuesPayload {
  SpatialQueryRenderProxy* Proxy = nullptr;
  int32_t EntryIdBase = -1;
  float SourceTime = 0.0f;
};
void AddSpatialQueryStateBody(SpatialQueryStatePayload& Payload, GpuCommandList& Commands);
void RemoveSpatialQueryStateBody(SpatialQueryStatePayload& Payload, GpuCommandList& Commands);
void SetSpatialQueryValuesBody(SpatialQueryValuesPayload& Payload, GpuCommandList& Commands);
using AddSpatialQueryStateCommand = EffectRenderCommand<SpatialQueryStatePayload, &AddSpatialQueryStateBody>;
using RemoveSpatialQueryStateCommand = EffectRenderCommand<SpatialQueryStatePayload, &RemoveSpatialQueryStateBody>;
using SetSpatialQueryValuesCommand = EffectRenderCommand<SpatialQueryValuesPayload, &SetSpatialQueryValuesBody>;

// The senders (null proxy: nothing).
void AddSpatialQueryState(SpatialQueryRenderProxy* Proxy, uint64_t InstanceId);
void RemoveSpatialQueryState(SpatialQueryRenderProxy* Proxy, uint64_t InstanceId);
