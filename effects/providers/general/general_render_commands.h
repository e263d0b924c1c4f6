#pragma once
// The render commands of the general providers: each an instance of the
// pooled EffectRenderCommand over a payload and the body that applies it.
// Senders use RunOrEnqueue: the body runs at once where render work may run
// now (CanDoRenderWorkNow), else the payload travels in a pooled node to the
// render thread. The export delivery runs on the main thread instead and is
// always queued. Payloads own what they carry (set copies, array copies):
// their destructors free it once the body has run. An effect that finds no
// record for its instance id does nothing.
//
// The skeletal mesh's two commands (upload of the bone data, removal of its
// record) and the curve table upload are built beside those providers'
// proxies (effects/providers/mesh_sampling, effects/providers/functions)
// on the same template.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "effects/providers/general/general_providers.h"
#include "effects/runtime/effect_render_commands.h"
#include "host/objects/field_declarations.h"
#include "host/objects/objects.h"
#include "host/render/render_resource.h"

// Deletes a render-side GPU object (the skeletal mesh's per-instance GPU
// data) through its deleting destructor; null does nothing.
struct DeleteRenderObjectPayload {
  GpuResource* Object = nullptr;
};
void DeleteRenderObject(DeleteRenderObjectPayload& Payload, GpuCommandList& Commands);
using DeleteRenderObjectCommand = EffectRenderCommand<DeleteRenderObjectPayload, &DeleteRenderObject>;

// Adds an empty record (an existing one for the id is reset) / removes it.
struct AttributeReaderRecordPayload {
  AttributeReaderProxy* Proxy = nullptr;
  uint64_t InstanceId = 0;
};
void AddAttributeReaderRecord(AttributeReaderRecordPayload& Payload, GpuCommandList& Commands);
void RemoveAttributeReaderRecord(AttributeReaderRecordPayload& Payload, GpuCommandList& Commands);
using AddAttributeReaderRecordCommand =
    EffectRenderCommand<AttributeReaderRecordPayload, &AddAttributeReaderRecord>;
using RemoveAttributeReaderRecordCommand =
    EffectRenderCommand<AttributeReaderRecordPayload, &RemoveAttributeReaderRecord>;

// The removal of a grid record; Extra is a word of the effect instance the
// sender passes along (not read).
template <typename Proxy>
struct GridRecordRemovalPayload {
  Proxy* Target = nullptr;
  uint64_t InstanceId = 0;
  uint64_t Extra = 0;
};
void RemoveGrid2DRecord(GridRecordRemovalPayload<Grid2DCollectionProxy>& Payload, GpuCommandList& Commands);
void RemoveNeighbourGridRecord(GridRecordRemovalPayload<NeighbourGrid3DProxy>& Payload, GpuCommandList& Commands);
using RemoveGrid2DRecordCommand =
    EffectRenderCommand<GridRecordRemovalPayload<Grid2DCollectionProxy>, &RemoveGrid2DRecord>;
using RemoveNeighbourGridRecordCommand =
    EffectRenderCommand<GridRecordRemovalPayload<NeighbourGrid3DProxy>, &RemoveNeighbourGridRecord>;

// The grid's copies into a render target's texture (Attribute -1: the whole
// texture).
struct GridRenderTargetCopyPayload {
  Grid2DCollectionProxy* Proxy = nullptr;
  uint64_t InstanceId = 0;
  SharedResourceHandle Target;
  int32_t Attribute = -1;
};
void CopyGridToRenderTarget(GridRenderTargetCopyPayload& Payload, GpuCommandList& Commands);
void CopyGridAttributeToRenderTarget(GridRenderTargetCopyPayload& Payload, GpuCommandList& Commands);
using CopyGridToRenderTargetCommand = EffectRenderCommand<GridRenderTargetCopyPayload, &CopyGridToRenderTarget>;
using CopyGridAttributeToRenderTargetCommand =
    EffectRenderCommand<GridRenderTargetCopyPayload, &CopyGridAttributeToRenderTarget>;

struct NoiseOffsetPayload {
  CurlNoiseProxy* Proxy = nullptr;
  Vector3 RandomOffset = {0.0f, 0.0f, 0.0f};
};
void SetNoiseOffset(NoiseOffsetPayload& Payload, GpuCommandList& Commands);
using SetNoiseOffsetCommand = EffectRenderCommand<NoiseOffsetPayload, &SetNoiseOffset>;

// The record set-ups, with copies of the provider's stage sets (moved into
// the node, destroyed with it).
struct InitGrid2DRecordPayload {
  Grid2DCollectionProxy* Proxy = nullptr;
  uint64_t InstanceId = 0;
  Grid2DInstanceData Data;
  StageSet OutputStages;
  StageSet IterationStages;
};
void InitGrid2DRecord(InitGrid2DRecordPayload& Payload, GpuCommandList& Commands);
using InitGrid2DRecordCommand = EffectRenderCommand<InitGrid2DRecordPayload, &InitGrid2DRecord>;

struct InitNeighbourGridRecordPayload {
  NeighbourGrid3DProxy* Proxy = nullptr;
  int32_t NumCellsX = 0, NumCellsY = 0, NumCellsZ = 0, MaxNeighboursPerCell = 0;
  float WorldSize[3] = {0.0f, 0.0f, 0.0f};
  StageSet OutputStages;
  StageSet IterationStages;
  uint64_t InstanceId = 0;
};
void InitNeighbourGridRecord(InitNeighbourGridRecordPayload& Payload, GpuCommandList& Commands);
using InitNeighbourGridRecordCommand = EffectRenderCommand<InitNeighbourGridRecordPayload, &InitNeighbourGridRecord>;

// The particle export delivery: on the main thread, when the handler and
// the owner still resolve, the records go to the handler's delivery
// function (HandOverExportRecords); then they are freed.
struct ExportRecord {
  REFLECTED_STRUCT_BODY(ExportRecord)
  float Values[7] = {};
};
using ExportRecordHandler = void (*)(ReflectedObject* Handler, const DynArray<ExportRecord>& Records,
                                     ReflectedObject* Owner);
// The handing-over the delivery calls: by default the handler's script
// function or its export interface (HandOverExportRecordsToHandler,
// particle_export.h); null drops the records.
extern ExportRecordHandler HandOverExportRecords;
struct DeliverExportRecordsPayload {
  WeakObjectReference Handler;
  DynArray<ExportRecord> Records;
  WeakObjectReference Owner;
};
void DeliverExportRecords(DeliverExportRecordsPayload& Payload, GpuCommandList& Commands);
using DeliverExportRecordsCommand =
    EffectRenderCommand<DeliverExportRecordsPayload, &DeliverExportRecords, TaskThreadMain>;
