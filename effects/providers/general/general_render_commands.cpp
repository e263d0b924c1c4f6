/*
 * Applies queued provider changes to the proxies: a body gets its payload by reference, tests the
 * proxy pointer and, when it is set, hands the instance id and the carried values on. Adding,
 * setting up and removing a record are separate commands, so those for one instance id depend on
 * running in the order they were sent. Only the two grid copies use the command list. The deletion
 * and the export delivery work on objects instead of proxies.
 */
#include "effects/providers/general/general_render_commands.h"

#include "effects/providers/general/particle_export.h"

DEFINE_REFLECTED_STRUCT(ExportRecord, REFLECTED_FIELD(Values))

ExportRecordHandler HandOverExportRecords = &HandOverExportRecordsToHandler;

void DeleteRenderObject(DeleteRenderObjectPayload& Payload, GpuCommandList&) {
  delete Payload.Object;
  // The payload outlives this body, so the pointer is cleared to leave nothing dangling in it.
  Payload.Object = nullptr;
}

void AddAttributeReaderRecord(AttributeReaderRecordPayload& Payload, GpuCommandList&) {
  if (Payload.Proxy) Payload.Proxy->Records.Add(Payload.InstanceId, AttributeReaderInstanceRecord());
}

void RemoveAttributeReaderRecord(AttributeReaderRecordPayload& Payload, GpuCommandList&) {
  if (Payload.Proxy) Payload.Proxy->Records.Remove(Payload.InstanceId);
}

void RemoveGrid2DRecord(GridRecordRemovalPayload<Grid2DCollectionProxy>& Payload, GpuCommandList&) {
  if (Payload.Target) Payload.Target->Records.Remove(Payload.InstanceId);
}

void RemoveNeighbourGridRecord(GridRecordRemovalPayload<NeighbourGrid3DProxy>& Payload, GpuCommandList&) {
  if (Payload.Target) Payload.Target->Records.Remove(Payload.InstanceId);
}

// Shares its payload type with the attribute copy but does not read Attribute, so its value has no
// effect here.
void CopyGridToRenderTarget(GridRenderTargetCopyPayload& Payload, GpuCommandList& Commands) {
  if (Payload.Proxy) Payload.Proxy->CopyToRenderTarget(Payload.InstanceId, Payload.Target, Commands);
}

void CopyGridAttributeToRenderTarget(GridRenderTargetCopyPayload& Payload, GpuCommandList& Commands) {
  if (Payload.Proxy) {
    Payload.Proxy->CopyAttributeToRenderTarget(Payload.InstanceId, Payload.Target, Payload.Attribute, Commands);
  }
}

void SetNoiseOffset(NoiseOffsetPayload& Payload, GpuCommandList&) {
  if (Payload.Proxy) Payload.Proxy->RandomOffset = Payload.RandomOffset;
}

void InitGrid2DRecord(InitGrid2DRecordPayload& Payload, GpuCommandList&) {
  if (Payload.Proxy) {
    Payload.Proxy->InitRecord(Payload.InstanceId, Payload.Data, Payload.OutputStages, Payload.IterationStages);
  }
  // Emptied with or without a proxy; InitRecord therefore must not keep references to these sets.
  Payload.OutputStages.Empty();
  Payload.IterationStages.Empty();
}

void InitNeighbourGridRecord(InitNeighbourGridRecordPayload& Payload, GpuCommandList&) {
  if (Payload.Proxy) {
    NeighbourGrid3DInstanceData Settings;
    Settings.NumCellsX = Payload.NumCellsX;
    Settings.NumCellsY = Payload.NumCellsY;
    Settings.NumCellsZ = Payload.NumCellsZ;
    Settings.MaxNeighboursPerCell = Payload.MaxNeighboursPerCell;
    for (int32_t k = 0; k < 3; ++k) Settings.WorldSize[k] = Payload.WorldSize[k];
    Payload.Proxy->InitRecord(Payload.InstanceId, Settings, Payload.OutputStages, Payload.IterationStages);
  }
  Payload.OutputStages.Empty();
  Payload.IterationStages.Empty();
}

void DeliverExportRecords(DeliverExportRecordsPayload& Payload, GpuCommandList&) {
  // Both references are weak because either object may be gone by the time the queued command
  // runs.
  ReflectedObject* Handler = Payload.Handler.Get();
  ReflectedObject* Owner = Payload.Owner.Get();
  if (Handler && Owner && HandOverExportRecords) HandOverExportRecords(Handler, Payload.Records, Owner);
  Payload.Records.Empty();
}
