// The system scripts of a batch pass: every instance's inputs copied into a
// row of the two parameter data sets, the spawn script over the rows of the
// instances activated in the pass, the update script over all rows, and the
// scripts' results copied back into the instances and their emitters.
//
// The emitter-state write of the input copy goes to the current buffer of
// the system data, the rows the scripts read, so that they see each
// emitter's actual state (rows of instances activated in this pass do not
// exist yet and are written by the spawn script).
#include <cstring>

#include "effects/runtime/effect_batch.h"
#include "effects/runtime/effect_instance.h"
#include "effects/runtime/effects_settings.h"
#include "effects/runtime/emitter_runtime.h"
#include "core/diagnostics.h"

// RunInstanceGroup calls this from its parallel loop, one call per row, so a call may write
// nothing outside its own row. Row is both the instance's index in the group and its row in the
// data sets. Both parameter sets must already have destination buffers for the whole group, and
// the emitters' CurrentColumn pointers must be set.
void EffectBatch::CopyInstanceInputs(EffectBatchTickContext& Pass, int32_t Row) {
  EffectInstance& Instance = *(*Pass.GroupA)[Row];
  if ((Instance.Parameters.DirtyFlags & StoreDataChanged) && (Flags & BatchScriptsReady)) {
    SpawnInstanceTable.CopyRow(Instance.Parameters.Data.GetData(), SpawnParameterData, Row);
    UpdateInstanceTable.CopyRow(Instance.Parameters.Data.GetData(), UpdateParameterData, Row);
  }
  // One parity value selects the copy of the global, instance, owner and emitter parameters alike,
  // so the values in a row belong together.
  const uint32_t Parity = Instance.CurrentParity();
  struct Side {
    const SystemScriptBuiltInTables& Tables;
    ParticleDataSet& Set;
  };
  // The two scripts have their own tables, so the same source values are placed once per script,
  // through that script's tables and into its own set.
  const Side Sides[2] = {{SpawnBuiltIns, SpawnParameterData}, {UpdateBuiltIns, UpdateParameterData}};
  for (const Side& S : Sides) {
    S.Tables.Global.CopyRow(Instance.GlobalParameters[Parity], S.Set, Row);
    S.Tables.Instance.CopyRow(Instance.InstanceParameters[Parity], S.Set, Row);
    S.Tables.Owner.CopyRow(Instance.OwnerParameters[Parity], S.Set, Row);
    const int32_t Emitters = Instance.EmitterRuntimes.GetCount();
    // The emitters belong to the instance and the tables to the batch, so the loop stops at the
    // shorter of the two lists.
    for (int32_t i = 0; i < Emitters && i < S.Tables.Emitters.GetCount(); ++i) {
      const EmitterParameterRecord& Record = Instance.GetEmitterParameters(i, Parity);
      S.Tables.Emitters[i].CopyRow(reinterpret_cast<const uint8_t*>(Record.Words), S.Set, Row);
    }
  }
  const ParticleDataBuffer* Current = Pass.GroupB ? Pass.GroupB->CurrentBuffer : nullptr;
  for (int32_t i = 0; i < Instance.EmitterRuntimes.GetCount() && i < EmitterBindings.GetCount(); ++i) {
    int32_t* Column = EmitterBindings[i].CurrentColumn;
    // With 5 rows in the current buffer and a group of 7, rows 5 and 6 are skipped here. A null
    // column means that the emitter's state has no integer row in the system data.
    if (!Column || !Current || Row >= Current->NumInstances) continue;
    Column[Row] = int32_t(Instance.EmitterRuntimes[i]->GetExecutionState());
  }
}

// Both script passes come here when their context cannot be bound. ApplySystemOutputs then leaves
// these instances Disabled and skips their emitters, so no stale row is read back.
void EffectBatch::DisableInstancesOf(EffectBatchTickContext& Pass) {
  for (EffectInstance* Instance : *Pass.GroupA) {
    if (Instance->GetExecutionState() != ExecutionState::Disabled) Instance->State = ExecutionState::Disabled;
  }
}

// Runs one system script over Count rows from FirstRow. Slot 0 holds the instance rows and slot 1
// the inputs, both bound at the same first row, so element i of the run is row FirstRow + i in
// both. The caller must have bound the context and opened the write on the rows.
void EffectBatch::RunSystemScript(EmitterScriptContext& Context, EffectBatchTickContext& Pass, ParticleDataSet& Inputs,
                                  int32_t FirstRow, int32_t Count, bool SmallDeltaTime) {
  ParticleDataSet& Rows = *Pass.GroupB;
  Context.SetDataSetBinding(0, Rows, FirstRow, false);
  Context.SetDataSetBinding(1, Inputs, FirstRow, false);
  // The global values of the first instance serve the whole run, so the group must not be empty.
  const EffectInstance& First = *(*Pass.GroupA)[0];
  float Global[4];
  // Copied to a local array, since the replacement below must not reach the instance's own
  // parameters.
  std::memcpy(Global, First.GlobalParameters[First.CurrentParity()], sizeof(Global));
  if (SmallDeltaTime) {
    // The instances spawned in this pass are updated without advancing
    // their simulated time.
    Global[0] = OwnerMoveTolerance;
    // The second value is the reciprocal of the first and has to change with it: a step of 0.001
    // would go with 1000.
    Global[1] = 1.0f / OwnerMoveTolerance;
  }
  ConstantChunkList Chunks;
  BuildSystemConstantChunks(Global, Context, Context.Parameters.ParameterByteSize, Chunks);
  Context.Execute(Count, Chunks);
  if (EffectDumpParticleDataSetting != 0 || (Pass.Asset && Pass.Asset->DebugFlag)) {
    // The rows are still open for writing, so the results are read from the destination buffer.
    // The inputs were closed before the scripts ran, so theirs are in the current buffer.
    if (Rows.DestinationBuffer) {
      LogMessage(u"System data of a batch pass:", LogVerbosity::Log, u"Effects");
      LogMessage(Rows.DestinationBuffer->FormatInstancesAsText(FirstRow, Count).GetText(), LogVerbosity::Log, u"Effects");
    }
    if (Inputs.CurrentBuffer) {
      LogMessage(u"Inputs of a batch pass:", LogVerbosity::Log, u"Effects");
      LogMessage(Inputs.CurrentBuffer->FormatInstancesAsText(FirstRow, Count).GetText(), LogVerbosity::Log, u"Effects");
    }
  }
}

// The buffer is sized for the whole group, but the script runs over the last NewCount rows: with 7
// instances and 2 new ones, rows 5 and 6. This relies on ActivatePendingInstances appending new
// instances behind the settled ones.
void EffectBatch::RunSystemSpawnScript(EffectBatchTickContext& Pass) {
  DynArray<EffectInstance*>& Group = *Pass.GroupA;
  const int32_t Count = Group.GetCount();
  const int32_t New = Pass.NewCount;
  ParticleDataSet& Rows = *Pass.GroupB;
  Rows.BeginWriteBuffer(true);
  Rows.PrepareDestinationBuffer(Count, true);
  Rows.DestinationBuffer->NumInstances = Count;
  // The instance is handed to the binding when a solo batch holds exactly one; otherwise the
  // context is bound with null.
  EffectInstance* Bound = (Flags & BatchSolo) && Count == 1 ? Group[0] : nullptr;
  if (!SystemSpawnContext.BindForExecution(Bound)) {
    DisableInstancesOf(Pass);
    // The write opened above is closed on the failure path too, so that begin and end stay paired.
    Rows.EndWriteBuffer(true);
    return;
  }
  RunSystemScript(SystemSpawnContext, Pass, SpawnParameterData, Count - New, New, false);
  Rows.EndWriteBuffer(true);
}

// Opens a second write after the spawn script's, so the rows spawned in this pass can be read as
// input. Settled rows and new rows are run apart because they need different global values: with 7
// instances and 2 new ones, rows 0 to 4 run first, then rows 5 and 6 with the small step.
void EffectBatch::RunSystemUpdateScript(EffectBatchTickContext& Pass) {
  DynArray<EffectInstance*>& Group = *Pass.GroupA;
  const int32_t Count = Group.GetCount();
  // Group[0] is used for the binding below, so an empty group has to leave here.
  if (Count < 1) return;
  const int32_t New = Pass.NewCount;
  // In the late tick all instances are new, so this is 0 and the first run is skipped.
  const int32_t Settled = Count - New;
  ParticleDataSet& Rows = *Pass.GroupB;
  Rows.BeginWriteBuffer(true);
  Rows.DestinationBuffer->Allocate(Count, false);
  Rows.DestinationBuffer->NumInstances = Count;
  if (!SystemUpdateContext.BindForExecution(Group[0])) {
    DisableInstancesOf(Pass);
    Rows.EndWriteBuffer(true);
    return;
  }
  if (Settled > 0) RunSystemScript(SystemUpdateContext, Pass, UpdateParameterData, 0, Settled, false);
  if (New > 0 && EffectUpdateSpawnedInstancesSetting != 0) {
    RunSystemScript(SystemUpdateContext, Pass, UpdateParameterData, Settled, New, true);
  }
  Rows.EndWriteBuffer(true);
}

namespace {

// Copies the bound values of one row into a parameter store, four bytes at a time, and marks the
// store as changed. An empty table leaves the store and its flag alone.
void ApplyTable(const ParameterBindingTable& Table, const ParticleDataBuffer& Buffer, int32_t Row, VariableStore& Store) {
  if (Table.IsEmpty()) return;
  uint8_t* Data = Store.Data.GetData();
  const int32_t Size = Store.Data.GetCount();
  for (const ParameterBindingPair& Pair : Table.Floats) {
    // A value that would run past the end is skipped: in a store of 16 bytes, offset 12 fits and
    // offset 13 does not.
    if (Pair.Offset + 4 <= Size) std::memcpy(Data + Pair.Offset, Buffer.GetFloatRow(uint32_t(Pair.Row)) + Row, 4);
  }
  for (const ParameterBindingPair& Pair : Table.Ints) {
    if (Pair.Offset + 4 <= Size) std::memcpy(Data + Pair.Offset, Buffer.GetIntRow(uint32_t(Pair.Row)) + Row, 4);
  }
  Store.DirtyFlags |= StoreDataChanged;
}

}  // namespace

// Runs after the scripts have closed their writes, so the current buffer holds their results. Row
// k is read for Group[k], which means the order of the group must not change between the input
// copy and this call.
void EffectBatch::ApplySystemOutputs(EffectBatchTickContext& Pass) {
  DynArray<EffectInstance*>& Group = *Pass.GroupA;
  if (Group.IsEmpty()) return;
  const ParticleDataBuffer* Buffer = Pass.GroupB ? Pass.GroupB->CurrentBuffer : nullptr;
  const int32_t Rows = Buffer ? Buffer->NumInstances : 0;
  // Without a bound state, the value read below falls back to Disabled, and the instance is
  // disabled with it.
  const bool InstanceBound = InstanceStateAccessor.IntStart >= 0 && !InstanceStateAccessor.Name.IsNone() && Buffer;
  for (EmitterSystemBinding& Binding : EmitterBindings) {
    // The columns are fetched again because the scripts' writes have changed which buffer is
    // current since RunInstanceGroup set them.
    Binding.CurrentColumn = Buffer && Binding.State.IntStart >= 0 ? const_cast<int32_t*>(Buffer->GetIntRow(uint32_t(Binding.State.IntStart))) : nullptr;
    Binding.DestinationColumn = nullptr;
  }
  for (int32_t k = 0; k < Group.GetCount(); ++k) {
    EffectInstance& Instance = *Group[k];
    const int32_t Read = InstanceBound && k < Rows ? InstanceStateAccessor.ReadInt(*Buffer, 0, k)
                                                   : int32_t(ExecutionState::Disabled);
    // The unsigned comparison rejects negative values as well: 3 is taken as it is, while 7 and -1
    // both become Disabled.
    const ExecutionState NewState = uint32_t(Read) <= 4 ? ExecutionState(Read) : ExecutionState::Disabled;
    // Disabled is final here: whatever the script reports, it does not bring such an instance
    // back.
    if (NewState != Instance.State && Instance.State != ExecutionState::Disabled) {
      Instance.State = NewState;
      if (NewState == ExecutionState::Active) {
        Instance.Flags |= InstanceCompletionPending;
        for (EmitterRuntimeRef& Runtime : Instance.EmitterRuntimes) {
          // Set before the emitter loop below, which skips ended emitters, so that an instance
          // turning Active takes its emitters along.
          Runtime->SetExecutionStateDirect(uint32_t(ExecutionState::Active));
        }
      }
    }
    if (Instance.State == ExecutionState::Disabled) continue;
    for (int32_t m = 0; m < Instance.EmitterRuntimes.GetCount(); ++m) {
      EmitterRuntime& Runtime = *Instance.EmitterRuntimes[m].Get();
      // An ended emitter keeps its state and receives no spawn requests or parameters from this
      // pass.
      if (IsEndState(Runtime.GetExecutionState())) continue;
      const EmitterSystemBinding* Binding = EmitterBindings.IsValidIndex(m) ? &EmitterBindings[m] : nullptr;
      const bool StateBound = Binding && Binding->CurrentColumn && k < Rows;
      Runtime.SetExecutionStateDirect(StateBound ? uint32_t(Binding->CurrentColumn[k]) : uint32_t(ExecutionState::Disabled));
      if (!Binding || !Buffer || k >= Rows) continue;
      const int32_t Requests = Binding->SpawnRequests.GetCount() < Runtime.SpawnInfos.GetCount()
                                   ? Binding->SpawnRequests.GetCount()
                                   : Runtime.SpawnInfos.GetCount();
      for (int32_t r = 0; r < Requests; ++r) {
        const SystemVariableAccessor& Request = Binding->SpawnRequests[r];
        // A request fills two integers and two floats. One with a smaller layout leaves the
        // emitter's spawn info as it was.
        if (Request.IntCount < 2 || Request.FloatCount < 2) continue;
        SpawnInfo& Info = Runtime.SpawnInfos[r];
        Info.Count = Request.ReadInt(*Buffer, 0, k);
        Info.Parameter0 = uint32_t(Request.ReadInt(*Buffer, 1, k));
        Info.Parameter1 = Request.ReadFloat(*Buffer, 0, k);
        const float Parameter2 = Request.ReadFloat(*Buffer, 1, k);
        // The four bytes are copied as they are, without a numeric conversion of the value.
        std::memcpy(&Info.Parameter2, &Parameter2, 4);
      }
      if (!EmitterTables.IsValidIndex(m)) continue;
      const EmitterStoreTables& Tables = EmitterTables[m];
      ApplyTable(Tables.Spawn, *Buffer, k, Runtime.SpawnContext.Parameters);
      ApplyTable(Tables.Update, *Buffer, k, Runtime.UpdateContext.Parameters);
      if (Runtime.GpuRecord) ApplyTable(Tables.Gpu, *Buffer, k, Runtime.GpuRecord->Parameters);
      // Handler tables and handler contexts are paired by index, and the shorter list ends the
      // loop.
      for (int32_t h = 0; h < Tables.Handlers.GetCount() && h < Runtime.EventHandlerContexts.GetCount(); ++h) {
        ApplyTable(Tables.Handlers[h], *Buffer, k, Runtime.EventHandlerContexts[h]->Parameters);
      }
    }
  }
}
