#pragma once
// The batch that ticks every instance of one effect asset in one scene and
// tick group (or the one instance of a solo batch): its membership lists,
// whose entries each sit at their instance's Id and have the system data
// row of the same index, the parameter store bound into its emitters'
// scripts, its weak reference to its own shared block, and the constant
// chunks of its system scripts.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "effects/runtime/particle_data.h"
#include "effects/runtime/script_context.h"
#include "effects/runtime/variable_store.h"
#include "host/task_graph.h"

class EffectInstance;
struct EffectSharedSettings;

enum EffectBatchFlags : uint32_t {
  BatchScriptsReady = 0x1,
  BatchBindingsBuilt = 0x2,
  BatchLateTickRunning = 0x4,
  BatchSolo = 0x8,
};

inline constexpr int32_t SoloBatchTickGroup = 8;

class EffectBatch {
 public:
  VariableStore& GetParameterStore() { return Parameters; }

  // Points SelfRef at Block unless it already names a live block.
  static void InitSelfRef(const SharedRef<EffectBatch>& Block, EffectBatch& Batch);
  // The system scripts' constants: the 16-byte global block, then the
  // context's data split at SplitOffset into two chunks.
  static void BuildSystemConstantChunks(const void* GlobalBlock, const EmitterScriptContext& Context,
                                        int32_t SplitOffset, ConstantChunkList& Chunks);

  // The delta time a tick runs with: unchanged unless ClampDeltaTime is set;
  // then negative and not-a-number times give 0 and longer ones MaxDeltaTime.
  float ClampTickDeltaTime(float DeltaTime) const {
    if (!ClampDeltaTime) return DeltaTime;
    if (!(DeltaTime >= 0.0f)) return 0.0f;
    return DeltaTime < MaxDeltaTime ? DeltaTime : MaxDeltaTime;
  }

  // The three system data sets take the asset's system data layout, each
  // with a fresh empty buffer.
  void BindSystemDataLayout(const NamedArraySetRecord& Layout);

  // Membership. Lists lose an entry by moving their last one into the gap
  // (whose Id follows), and the matching data set loses the row the same
  // way, so rows and entries stay parallel. An instance is in the list its
  // flags name: pending spawn (the late list while a late tick runs),
  // paused, else active.
  void AddInstance(EffectInstance& Instance);
  // Nothing for an instance without an Id, or an active one whose Id is out
  // of range; an active one's tick is waited for first.
  void RemoveInstance(EffectInstance& Instance);
  // Moves an active instance and its row to the paused list and back.
  void PauseInstance(EffectInstance& Instance);
  void ResumeInstance(EffectInstance& Instance);

  // Waits, unbounded and draining the main thread's queue, for the batch's
  // last asynchronous pass, then drops it.
  void WaitForTickEvent();

  VariableStore Parameters;
  EffectSharedSettings* SharedSettings = nullptr;  // its InstanceCount counts the members
  int32_t TickGroup = SoloBatchTickGroup;
  ParticleDataSet SystemData;
  ParticleDataSet LateSystemData;
  ParticleDataSet PausedSystemData;
  DynArray<EffectInstance*> ActiveInstances;
  DynArray<EffectInstance*> LateInstances;
  DynArray<EffectInstance*> PausedInstances;
  DynArray<EffectInstance*> PendingSpawnInstances;
  DynArray<EffectInstance*> TickGroupChanges;  // active instances also listed here; no Id kept
  TaskEventRef TickEvent;
  float MaxDeltaTime = 0.0f;
  uint8_t ClampDeltaTime = 0;  // set when a script of the asset limits the delta time
  uint32_t Flags = 0;          // EffectBatchFlags
  WeakRef<EffectBatch> SelfRef;

 private:
  // Moves the member at Instance.Id of From, with its row of FromRows, to
  // the end of To and ToRows; false when the Id is no index of From.
  static bool MoveMember(EffectInstance& Instance, DynArray<EffectInstance*>& From, ParticleDataSet& FromRows,
                         DynArray<EffectInstance*>& To, ParticleDataSet& ToRows);
};
