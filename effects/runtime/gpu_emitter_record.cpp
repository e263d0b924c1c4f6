/*
 * Keeps the render-side state of one GPU-simulated emitter: its parameter copy, stage layout,
 * compiled program and input buffer. Init fills the record, BindForExecution and SavePrevious
 * handle parameter changes and the previous copy, and Release hands the dispatcher slot and the
 * program back through a render command. The program and the read buffer are counted, so both are
 * swapped through TakeProgram and SetReadBuffer to keep the counts balanced.
 */
#include "effects/runtime/gpu_emitter_record.h"

#include <cstring>

#include "effects/runtime/function_provider.h"
#include "effects/runtime/particle_data.h"
#include "effects/runtime/script_context.h"

// Passing null returns the reader count and the program reference still held; after Release the
// program is already null and the second call does nothing.
GpuEmitterRecord::~GpuEmitterRecord() {
  SetReadBuffer(nullptr);
  TakeProgram(nullptr);
}

void GpuEmitterRecord::Init(EffectScript* GpuScript, uint8_t Target, int32_t NewStageValue,
                            int32_t NewIterationCount, DynArray<int32_t>& EnabledStages) {
  Script = GpuScript;
  InitStoreFromScript(Parameters, GpuScript, Target, true);
  StageValue = NewStageValue;
  IterationCount = NewIterationCount;
  EnabledStageStarts.Empty();
  for (int32_t Stage : EnabledStages) EnabledStageStarts.Add(Stage);
  DoubleBuffered = GpuScript && (GpuScript->ScriptFlags & EffectScriptWantsPreviousParameters) ? 1 : 0;
  if (GpuScript) TakeProgram(GpuScript->GpuProgram.Program);
  // Compiled stage entries override the caller's settings. With entries starting at 0 and 2, the
  // last ending at 6 and only the first having flag bit 1, IterationCount becomes 6 and the
  // enabled starts are just 0.
  if (GpuScript && GpuScript->Executable.ExecutableFlag != 0 && !GpuScript->StageEntries.IsEmpty()) {
    StageEntries = GpuScript->StageEntries;
    IterationCount = StageEntries.Last().EndIteration;
    EnabledStageStarts.Empty();
    for (const SimulationStageEntry& Entry : StageEntries)
      if (Entry.Flags & 1) EnabledStageStarts.Add(Entry.FirstIteration);
    for (const VariableEntry& Variable : Parameters.Variables) {
      if (ClassifyStoreVariable(Variable.TypeObject, Variable.TypeKind) != StoreVariableClass::Provider) continue;
      // A variable without a valid place in ProviderObjects is skipped, which keeps the lookup
      // below in range.
      if (Variable.Slot < 0 || Variable.Slot >= Parameters.ProviderObjects.GetCount()) continue;
      const FunctionProvider* Provider = CastObject<FunctionProvider>(Parameters.ProviderObjects[Variable.Slot]);
      if (Provider && Provider->GetRenderProxy()) Provider->GetRenderProxy()->ParameterName = Variable.Name;
    }
  }
  EnabledStages.Empty();
}

bool GpuEmitterRecord::BindForExecution(EffectInstance*) {
  // Other dirty flags alone do nothing here: they stay pending until the provider flag is set, for
  // instance by RequestRebind.
  if (Parameters.DirtyFlags & StoreProvidersChanged) {
    if (!Parameters.Bindings.IsEmpty() && (Parameters.DirtyFlags & StoreAllChanged)) Parameters.PushToBoundStores();
    Parameters.DirtyFlags &= ~StoreAllChanged;
  }
  return true;
}

void GpuEmitterRecord::SavePrevious() {
  if (!DoubleBuffered) return;
  const int32_t Size = Parameters.ParameterByteSize;
  // Data must hold the current block and its previous copy back to back: 64 parameter bytes need
  // at least 128. The 64-bit product keeps a large size from overflowing the test.
  if (Size <= 0 || int64_t(Size) * 2 > Parameters.Data.GetCount()) return;
  std::memcpy(Parameters.Data.GetData() + Size, Parameters.Data.GetData(), size_t(Size));
}

void GpuEmitterRecord::SetReadBuffer(ParticleDataBuffer* Buffer) {
  if (ReadBuffer) ReadBuffer->LockCount.fetch_sub(1, std::memory_order_acq_rel);
  ReadBuffer = Buffer;
  if (ReadBuffer) ReadBuffer->LockCount.fetch_add(1, std::memory_order_acq_rel);
}

void GpuEmitterRecord::TakeProgram(SharedShaderEntry* Entry) {
  // The new reference is taken before the old one is dropped, so passing the entry already held
  // cannot bring its count to zero.
  if (Entry) Entry->AddRef();
  if (Program) Program->Release();
  Program = Entry;
}

void ReleaseGpuEmitterRecordOnRenderThread(ReleaseGpuEmitterRecordPayload& Payload, GpuCommandList&) {
  GpuEmitterRecord& Record = *Payload.Record;
  if (Payload.Dispatcher) {
    Payload.Dispatcher->FreeList.Release(&Record.DispatcherIndex);
  } else {
    Record.DispatcherIndex = -1;
  }
  Record.TakeProgram(nullptr);
}

void GpuEmitterRecord::Release(GpuSimulationDispatcher* Dispatcher) {
  // A dispatcher that is shutting down takes no slots back.
  if (Dispatcher && Dispatcher->FirstDataWord != 0) Dispatcher = nullptr;
  // The payload carries a bare pointer, so the record has to outlive the command when it is queued
  // and not run at once.
  ReleaseGpuEmitterRecordCommand::RunOrEnqueue({Dispatcher, this});
}
