/*
 * Carries one instance's entry arrays from the provider to the render proxy as a payload of
 * untyped slots, one per array index. BuildRenderPayload copies the arrays to the heap, and
 * TakeInstancePayload moves those copies into the instance's record, so the provider can refill
 * its own state for the next tick. Records come and go through commands that run at once or are
 * queued, and a payload finds its record only once the add has run.
 */
#include "effects/providers/spatial_query/spatial_query_render.h"

#include <utility>

namespace {

// The cast is unchecked: the index alone fixes the type, so slot 5 must hold a DynArray<int32_t>.
// Filling, taking and freeing all go through ForEachArray to keep that pairing.
template <typename Array>
Array* PayloadSlot(void* Slot) {
  return static_cast<Array*>(Slot);
}

}  // namespace

void SpatialQueryProvider::BuildRenderPayload(SpatialQueryRenderPayload& Out, const SpatialQueryInstanceState& State,
                                              uint64_t) const {
  // The assignment overwrites the slot pointers without deleting them, so Out must not own arrays
  // on entry.
  Out = SpatialQueryRenderPayload{};
  Out.SourceTime = SourceTime;
  Out.EntryIdBase = EntryIdBase;
  State.ForEachArray([&](int32_t Index, const auto& Array) {
    using ArrayType = std::remove_cvref_t<decltype(Array)>;
    if (Array.GetCount() > 0) Out.Arrays[Index] = new ArrayType(Array);
  });
}

void FreeSpatialQueryPayload(SpatialQueryRenderPayload& Payload) {
  // Stays empty; it only supplies the array type for each index, which delete needs. Null slots
  // pass through harmlessly.
  SpatialEntryArrays Shapes;
  Shapes.ForEachArray([&](int32_t Index, auto& Array) {
    using ArrayType = std::remove_reference_t<decltype(Array)>;
    delete PayloadSlot<ArrayType>(Payload.Arrays[Index]);
    Payload.Arrays[Index] = nullptr;
  });
}

void SpatialQueryRenderProxy::TakeInstancePayload(SpatialQueryRenderPayload& Payload, uint64_t InstanceId) {
  SpatialQueryRenderInstanceState* State = States.Find(InstanceId);
  if (!State) {
    FreeSpatialQueryPayload(Payload);
    return;
  }
  // A null slot stands for an empty array and is skipped below. After a tick with 8 entries and
  // then one with none, this reset is what brings the counts to 0.
  State->Reset();
  State->SourceTime = Payload.SourceTime;
  State->EntryIdBase = Payload.EntryIdBase;
  State->ForEachArray([&](int32_t Index, auto& Array) {
    using ArrayType = std::remove_reference_t<decltype(Array)>;
    if (ArrayType* Moved = PayloadSlot<ArrayType>(Payload.Arrays[Index])) {
      Array = std::move(*Moved);
      delete Moved;
      Payload.Arrays[Index] = nullptr;
    }
  });
}

void AddSpatialQueryStateBody(SpatialQueryStatePayload& Payload, GpuCommandList&) {
  if (Payload.Proxy) Payload.Proxy->States.Add(Payload.InstanceId, SpatialQueryRenderInstanceState{});
}

void RemoveSpatialQueryStateBody(SpatialQueryStatePayload& Payload, GpuCommandList&) {
  if (Payload.Proxy) Payload.Proxy->States.Remove(Payload.InstanceId);
}

void SetSpatialQueryValuesBody(SpatialQueryValuesPayload& Payload, GpuCommandList&) {
  if (!Payload.Proxy) return;
  // These are the proxy-wide values; each record keeps its own pair, set when its payload is
  // taken.
  Payload.Proxy->EntryIdBase = Payload.EntryIdBase;
  Payload.Proxy->SourceTime = Payload.SourceTime;
}

void AddSpatialQueryState(SpatialQueryRenderProxy* Proxy, uint64_t InstanceId) {
  if (Proxy) AddSpatialQueryStateCommand::RunOrEnqueue({Proxy, InstanceId});
}

void RemoveSpatialQueryState(SpatialQueryRenderProxy* Proxy, uint64_t InstanceId) {
  if (Proxy) RemoveSpatialQueryStateCommand::RunOrEnqueue({Proxy, InstanceId});
}

void SpatialQueryProvider::PushRenderValues() {
  if (SpatialQueryRenderProxy* Proxy = GetSpatialProxy())
    SetSpatialQueryValuesCommand::RunOrEnqueue({Proxy, EntryIdBase, SourceTime});
}

void SpatialQueryRenderProxy::TakePerInstanceData(void* Data, const uint64_t* OwnerKey) {
  if (Data && OwnerKey) TakeInstancePayload(*static_cast<SpatialQueryRenderPayload*>(Data), *OwnerKey);
}

bool SpatialQueryRenderProxy::IsListedForStage(int32_t Stage) const {
  // Going through uint32_t avoids sign extension: stage -1 is looked up as 4294967295.
  return !InstanceSetA.IsEmpty() && InstanceSetA.Contains(uint64_t(uint32_t(Stage)));
}

bool SpatialQueryRenderProxy::IsIterationSourceForStage(int32_t Stage) const {
  return !InstanceSetB.IsEmpty() && InstanceSetB.Contains(uint64_t(uint32_t(Stage)));
}

void SpatialQueryProvider::WriteGpuInstanceData(void* Destination, void* Data, uint64_t InstanceId) {
  BuildRenderPayload(*static_cast<SpatialQueryRenderPayload*>(Destination),
                     *static_cast<const SpatialQueryInstanceState*>(Data), InstanceId);
}

bool SpatialQueryProvider::ForwardToRenderProxy(void* Data, const uint64_t* OwnerKey) const {
  if (!RenderProxy) return false;
  RenderProxy->TakePerInstanceData(Data, OwnerKey);
  return true;
}

// WriteGpuInstanceData casts its destination to this type, so the size is the payload's, not the
// instance state's.
int32_t SpatialQueryProvider::GpuInstanceDataSize() const { return int32_t(sizeof(SpatialQueryRenderPayload)); }
