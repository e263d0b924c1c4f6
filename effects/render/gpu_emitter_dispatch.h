#pragma once
// One compute dispatch of an emitter's simulation program for one stage:
// the program, the reset flag, the frame parameter block, the count slots
// with the count buffer, the dispatch stamp, the two ranges of the tick's
// constants, the spawned count, the stage values and the dispatch itself,
// in thread groups of 64 (platforms 2 and 4) or 32, at most 65,535 groups.
// Render thread only; everything is recorded on the command list.
#include <cstdint>

#include "core/containers/hash_set.h"
#include "effects/render/particle_programs.h"
#include "effects/runtime/gpu_emitter_record.h"
#include "host/render/render_commands.h"

// What the caller binds around the dispatch besides the values: resources
// (providers, particle buffers, tables) after the frame block, parameter
// blocks just before the dispatch, and the undoing of both after it.
class EmitterDispatchBindings {
 public:
  virtual void BindResources(const ScriptComputeProgram& Program, GpuCommandList& Commands) = 0;
  virtual void BindBlocks(const ScriptComputeProgram& Program, GpuCommandList& Commands) = 0;
  virtual void Unbind(const ScriptComputeProgram& Program, GpuCommandList& Commands) = 0;

 protected:
  ~EmitterDispatchBindings() = default;
};

struct EmitterDispatchInput {
  uint32_t ThreadCount = 0;
  int32_t PlatformCode = 0;
  uint8_t ResetTick = 0;
  uint32_t DispatchStamp = 0;
  int32_t StageValue = 0;
  int32_t StageIndex = 0;
  // The elements of the provider the stage iterates over, or -1 for a
  // stage over particles.
  int32_t IterationElements = -1;
  int32_t ReadCountSlot = -1;
  int32_t WriteCountSlot = -1;
  uint32_t SpawnedCount = 0;  // the caller passes 0 for later particle stages
  const GpuSpawnBlock* TickConstants = nullptr;
  const SharedResourceHandle* FrameBlock = nullptr;
  const SharedResourceHandle* CountReadView = nullptr;
  const SharedResourceHandle* CountWriteView = nullptr;
  // CountWriteView's view when the caller has it at hand (null: looked up).
  const GpuWritableView* CountWritable = nullptr;
  EmitterDispatchBindings* Bindings = nullptr;
};

// Records the dispatch; nothing at all for a thread count of 0. Answers
// the groups dispatched (0 for none). Threads beyond 65,535 groups are not
// run; with Context given, that is logged once per emitter.
uint32_t RecordEmitterDispatch(const ScriptComputeProgram& Program, GpuCommandList& Commands,
                               const EmitterDispatchInput& Input, GpuEmitterRecord* Context = nullptr);

// One stage of an emitter's staged dispatch, in the order they run.
struct EmitterStageStep {
  int32_t Stage = 0;
  bool OverProvider = false;        // iterates over a provider's elements
  bool LaterParticleStage = false;  // a particle stage already ran: spawned count 0
  bool SubmitHintAfter = false;     // every GpuStagesPerSubmitHint stages
};
// The steps of StageCount stages. A stage over a provider is skipped when
// reset-only stages exist and it is reset-only in a normal tick, or not
// reset-only in a reset tick; OverProvider[i] says whether stage i has an
// iteration source. Answers the number of steps written (at most
// StageCount).
int32_t PlanEmitterStages(int32_t StageCount, const HashSet<int32_t>& ResetOnlyStages, bool ResetTick,
                          const uint8_t* OverProvider, EmitterStageStep* Out);
