#pragma once
// The render side of the GPU simulation stages: the emitters' programs,
// their particle buffers and count slots, the records' parameter blocks,
// each emitter's stages with the providers' hooks around them, and the
// identifier-table compaction. The dispatcher (effects/runtime) owns the
// order of a stage and calls in here for every step; CreateGpuSimulation-
// Dispatcher and the module's start-up install it on every new dispatcher.
// Render thread only; everything is recorded on the command list.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "effects/runtime/gpu_simulation_dispatcher.h"

struct ScriptComputeProgram;
struct SharedShaderEntry;
struct GpuTickItem;
struct GpuTickRecord;
class GpuWritableView;

class GpuRenderStageMachinery final : public GpuStageMachinery {
 public:
  void BeginStage(GpuSimulationDispatcher& Dispatcher) override;
  bool FindProgram(const GpuTickItem& Item, bool& ReadsFrameBlock) override;
  void BuildParameterBlocks(GpuSimulationDispatcher& Dispatcher, GpuTickRecord& Record) override;
  void PrepareGroup(GpuSimulationDispatcher& Dispatcher, GpuTickRecord* const* Batch, int32_t Count,
                    GpuCommandList& Commands, bool LastBatch) override;
  void RunEmitterStages(GpuSimulationDispatcher& Dispatcher, GpuTickRecord& Record, GpuTickItem& Item,
                        GpuCommandList& Commands, const SharedResourceHandle* FrameBlock) override;
  void FinishBatch(GpuSimulationDispatcher& Dispatcher, GpuCommandList& Commands, bool LastBatch) override;
  void FinishStage(GpuSimulationDispatcher& Dispatcher, GpuCommandList& Commands) override;
  void CompactPendingIdTables(GpuSimulationDispatcher& Dispatcher, GpuCommandList& Commands) override;

  // Zeroes the scratch counters once after they were made or used.
  static void ClearScratchCounters(GpuSimulationDispatcher& Dispatcher, GpuCommandList& Commands);
  // Compacts the identifier tables of Items; item l counts in scratch
  // counter l.
  static void CompactIdTables(GpuSimulationDispatcher& Dispatcher, GpuCommandList& Commands,
                              GpuTickItem* const* Items, int32_t Count);

 private:
  ScriptComputeProgram* ProgramFor(const GpuTickItem& Item);
  struct CachedProgram {
    const SharedShaderEntry* Entry = nullptr;
    const void* Content = nullptr;
    ScriptComputeProgram* Program = nullptr;
  };
  CachedProgram Cached;
  const GpuWritableView* CountView = nullptr;  // of the count buffer, for the stage
  // The views handed to the graphics pipeline at the end of the stage, and
  // the items of the current batch whose identifier tables were grown. Both
  // keep their storage from frame to frame.
  DynArray<const GpuWritableView*> FinalViews;
  DynArray<GpuTickItem*> IdTableItems;
  // The buffer-map views one emitter dispatch used.
  DynArray<const GpuWritableView*> CollectedViews;
};

// Installs the stage machinery and the count pass on Dispatcher.
void InstallGpuRenderSide(GpuSimulationDispatcher& Dispatcher);
