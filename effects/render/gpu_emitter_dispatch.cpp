/*
 * Records one emitter stage as a compute dispatch and plans which stages a tick runs.
 * RecordEmitterDispatch sets the program, then its values and the caller's resources, then the
 * caller's parameter blocks, dispatches, and undoes the bindings in the same call.
 * PlanEmitterStages touches no command list: it turns the stage count and the per-stage provider
 * flags into a list of steps that a caller walks, making one dispatch for each.
 */
#include "effects/render/gpu_emitter_dispatch.h"

#include <algorithm>

#include "core/diagnostics.h"
#include "effects/runtime/gpu_simulation_dispatcher.h"
#include "effects/runtime/runtime_module_settings.h"

namespace {

// Values of group 6, numbered from 1.
const ShaderParameter& Constant(const ScriptComputeProgram& Program, int32_t Number) {
  // Numbers start at 1 and the array at 0, so number 12 is Constants[11]. There is no range check.
  return Program.Constants[Number - 1];
}

void SetInt(GpuCommandList& Commands, const ScriptComputeProgram& Program, const ShaderParameter& Parameter,
            int32_t Value) {
  GpuCommandList::SetShaderParameterScalar(Commands, &Program, Parameter, &Value, 0);
}

// At most Limit bytes of the tick constants from word First, never more
// than the binding holds nor past the constants' end.
void SetTickConstants(GpuCommandList& Commands, const ScriptComputeProgram& Program, const ShaderParameter& Parameter,
                      const GpuSpawnBlock& Constants, int32_t First, int32_t Limit) {
  // A parameter with no bytes is one the program does not bind.
  if (Parameter.NumBytes == 0) return;
  // First counts 4-byte words: word 3 starts at byte 12, and the bytes before it are taken off
  // what may still be read.
  const int32_t Remaining = int32_t(sizeof(GpuSpawnBlock)) - First * 4;
  const int32_t Bytes = std::min({int32_t(Parameter.NumBytes), Limit, Remaining});
  GpuCommandList::SetShaderParameterBytes(Commands, &Program, Parameter,
                                          reinterpret_cast<const uint8_t*>(&Constants) + First * 4, Bytes);
}

}  // namespace

// The program must be set before any parameter, and Unbind must follow the dispatch, since the
// bindings have to hold while it is recorded. Input and the objects it points to are used only
// during the call.
uint32_t RecordEmitterDispatch(const ScriptComputeProgram& Program, GpuCommandList& Commands,
                               const EmitterDispatchInput& Input, GpuEmitterRecord* Context) {
  const uint32_t Threads = Input.ThreadCount;
  if (Threads == 0) return 0;
  Commands.SetComputeProgram(&Program);
  SetInt(Commands, Program, Constant(Program, 1), Input.ResetTick ? 1 : 0);
  if (Input.FrameBlock) {
    GpuCommandList::BindShaderParameterBuffer(Program.Slots[11], Commands, &Program, *Input.FrameBlock);
  }
  if (Input.Bindings) Input.Bindings->BindResources(Program, Commands);

  const ShaderReadWriteParameter& Counts = Program.Pairs[2];
  // Count values are set only when the program binds the count pair and the caller has a writable
  // view; without either the whole block is skipped, slots included.
  if ((Counts.Read.NumResources != 0 || Counts.Write.NumResources != 0) && Input.CountWriteView) {
    const GpuWritableView* View =
        Input.CountWritable ? Input.CountWritable : GetGpuResource<GpuWritableView>(*Input.CountWriteView);
    Commands.TransitionViews(&View, 1, 3, 3);
    GpuCommandList::BindShaderBuffer(Counts, Commands, &Program,
                                     Input.CountReadView ? *Input.CountReadView : SharedResourceHandle(),
                                     *Input.CountWriteView);
    const bool OverProvider = Input.IterationElements >= 0;
    // A reset tick's first stage counts from zero: it reads no slot.
    const int32_t Read = OverProvider || (Input.ResetTick && Input.StageIndex == 0) ? -1 : Input.ReadCountSlot;
    // A stage over a provider gets -1 for both slots, so it neither reads nor writes a particle
    // count slot.
    const int32_t Write = OverProvider ? -1 : Input.WriteCountSlot;
    SetInt(Commands, Program, Program.Values[0], Read);
    SetInt(Commands, Program, Program.Values[1], Write);
  }

  SetInt(Commands, Program, Constant(Program, 2), int32_t(Input.DispatchStamp));
  if (Input.TickConstants) {
    SetTickConstants(Commands, Program, Constant(Program, 3), *Input.TickConstants, 3, 128);
    SetTickConstants(Commands, Program, Constant(Program, 4), *Input.TickConstants, 11, 512);
  }
  SetInt(Commands, Program, Constant(Program, 9), 0);
  SetInt(Commands, Program, Constant(Program, 8), int32_t(Input.SpawnedCount));
  SetInt(Commands, Program, Constant(Program, 10), Input.StageValue);
  SetInt(Commands, Program, Constant(Program, 11), Input.StageIndex);
  SetInt(Commands, Program, Constant(Program, 12), -1);

  const uint32_t GroupSize = uint32_t(GpuSimulationDispatcher::ThreadGroupSize(Input.PlatformCode));
  // Constant 12 carries the element count only when a provider stage needs more than one group.
  // With groups of 64, 100 elements set it to 100, while 64 elements leave it at -1.
  const bool WideIteration = Input.IterationElements >= 0 && Threads > GroupSize;
  if (WideIteration) SetInt(Commands, Program, Constant(Program, 12), int32_t(Threads));
  if (Input.Bindings) Input.Bindings->BindBlocks(Program, Commands);
  const uint32_t Groups = GpuSimulationDispatcher::GroupCountFor(Threads, GroupSize);
  // With groups of 64 the limit is 65,535 * 64 = 4,194,240 threads. The flag lives in the
  // emitter's record, so later dispatches of that emitter stay quiet.
  if (Context && !Context->DispatchCutOffLogged && uint64_t(Threads) > uint64_t(Groups) * GroupSize) {
    Context->DispatchCutOffLogged = 1;
    LogMessage(u"A GPU emitter has more particles than one dispatch runs; the rest are not simulated",
               LogVerbosity::Warning, u"EffectSimulation");
  }
  DispatchComputeProgram(Commands, &Program, Groups, 1, 1);
  if (WideIteration) SetInt(Commands, Program, Constant(Program, 12), -1);
  if (Input.Bindings) Input.Bindings->Unbind(Program, Commands);
  if (Counts.Write.NumResources != 0 && Input.CountWriteView) {
    GpuCommandList::UnbindShaderWritableBuffer(Counts, Commands, &Program);
  }
  return Groups;
}

// Out must have room for StageCount steps, because without skipped stages each one is written.
int32_t PlanEmitterStages(int32_t StageCount, const HashSet<int32_t>& ResetOnlyStages, bool ResetTick,
                          const uint8_t* OverProvider, EmitterStageStep* Out) {
  int32_t Steps = 0;
  bool ParticleStageRan = false;
  for (int32_t i = 0; i < StageCount; ++i) {
    const bool Provider = OverProvider && OverProvider[i];
    // Example with stage 2 as the only reset-only stage and stages 1 and 2 over providers: a
    // normal tick runs 1 and skips 2, a reset tick skips 1 and runs 2. Particle stages are not
    // subject to this test.
    if (Provider && ResetOnlyStages.GetCount() > 0 && ResetTick != ResetOnlyStages.Contains(i)) continue;
    EmitterStageStep& Step = Out[Steps++];
    Step.Stage = i;
    Step.OverProvider = Provider;
    Step.LaterParticleStage = !Provider && ParticleStageRan;
    if (!Provider) ParticleStageRan = true;
    // The interval counts stage indices, not steps: with 4, the hint follows stages 3 and 7, and a
    // skipped stage 3 gives none.
    Step.SubmitHintAfter = GpuStagesPerSubmitHint != 0 && (i + 1) % GpuStagesPerSubmitHint == 0;
  }
  return Steps;
}
