#pragma once
// The batch that ticks every instance of one effect asset in one scene and
// tick group (or the one instance of a solo batch): its membership lists,
// whose entries each sit at their instance's Id and have the system data
// row of the same index, the asset's system scripts that run once over all
// its instances, the tables that carry instance inputs into the scripts'
// data sets and the scripts' results back into the instances and their
// emitters, the parameter store bound into every script, and its weak
// reference to its own shared block.
//
// One tick (effect_batch_tick.cpp): settle the previous pass, clamp the
// delta time, pre-tick the active instances (moving those whose tick group
// rose to a later group's batch), activate the pending ones, then run the
// instance group: owner parameters, inputs, the system spawn script over
// the new rows, the system update script over all of them, their outputs,
// and the instance ticks inline or in worker tasks. With FinalizeInTask the
// group runs in a worker task and the caller's completion waits for it.
//
// Threads: lists and data sets change on the thread of the registry's tick
// hooks (or a manual tick's caller) only, after the batch was settled
// (WaitForTickEvent); the group work may run on one worker.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "effects/runtime/effect_asset.h"
#include "effects/runtime/effect_tasks.h"
#include "effects/runtime/particle_data.h"
#include "effects/runtime/script_context.h"
#include "effects/runtime/variable_store.h"
#include "host/objects/objects.h"
#include "host/tasks/task_graph.h"

class EffectInstance;
class World;
struct EffectSharedSettings;

enum EffectBatchFlags : uint32_t {
  BatchScriptsReady = 0x1,
  BatchBindingsBuilt = 0x2,
  BatchLateTickRunning = 0x4,
  BatchSolo = 0x8,
};

inline constexpr int32_t SoloBatchTickGroup = 8;

// The name of the instance-state variable of the system data, and the
// suffix that makes an emitter's state variable of its name.
inline constexpr const char16_t* InstanceStateVariableName = u"System.ExecutionState";
inline constexpr const char16_t* EmitterStateVariableSuffix = u".ExecutionState";
// The parameters of the system scripts' stores the batch writes before every
// pass: the instance count, and two effect-wide floats.
inline constexpr const char16_t* BatchInstanceCountParameterName = u"Engine.System.InstanceCount";
inline constexpr const char16_t* BatchModuleFloatParameterName = u"Engine.System.ModuleFloat";
inline constexpr const char16_t* BatchSettingFloatParameterName = u"Engine.System.SettingFloat";
// The second module float the batch writes (the first is the setting).
inline constexpr float BatchModuleFloatValue = 1.0f;

// One variable of a system data set: its first float and int row and how
// many of each it has. Unbound (both -1) when the set lacks it.
struct SystemVariableAccessor {
  InternedName Name;
  int32_t FloatStart = -1;
  int32_t IntStart = -1;
  int32_t FloatCount = 0;
  int32_t IntCount = 0;

  bool IsBound() const { return FloatStart >= 0 || IntStart >= 0; }
  void Bind(const ParticleDataSet& Set, const VmVariable& Variable);
  void Clear() { *this = SystemVariableAccessor(); }
  int32_t ReadInt(const ParticleDataBuffer& Buffer, int32_t Component, int32_t Row) const {
    return Buffer.GetIntRow(uint32_t(IntStart + Component))[Row];
  }
  float ReadFloat(const ParticleDataBuffer& Buffer, int32_t Component, int32_t Row) const {
    return Buffer.GetFloatRow(uint32_t(FloatStart + Component))[Row];
  }
};

// What the batch reads and writes of one emitter's system data: its state
// column (with the column of the current and of the destination buffer
// cached for one pass) and its spawn requests.
struct EmitterSystemBinding {
  SystemVariableAccessor State;
  int32_t* CurrentColumn = nullptr;
  int32_t* DestinationColumn = nullptr;
  DynArray<SystemVariableAccessor> SpawnRequests;
};

// The system data columns copied into one emitter's script stores.
struct EmitterStoreTables {
  ParameterBindingTable Spawn;
  ParameterBindingTable Update;
  ParameterBindingTable Gpu;
  DynArray<ParameterBindingTable> Handlers;
};

class EffectBatch : public ReferenceReporter {
 public:
  EffectBatch();
  // Releases every instance, then frees what the batch holds.
  ~EffectBatch() override;
  EffectBatch(const EffectBatch&) = delete;
  EffectBatch& operator=(const EffectBatch&) = delete;

  // A batch in a shared block of its own, its SelfRef set.
  static SharedRef<EffectBatch> CreateShared();

  VariableStore& GetParameterStore() { return Parameters; }
  EffectAsset* GetEffectAsset() const { return static_cast<EffectAsset*>(EffectAssetRef.Get()); }
  // Asset still there, scripts ready, scene set.
  bool IsReadyToTick() const { return GetEffectAsset() && (Flags & BatchScriptsReady) && Scene; }

  // Points SelfRef at Block unless it already names a live block.
  static void InitSelfRef(const SharedRef<EffectBatch>& Block, EffectBatch& Batch);
  // The system scripts' constants: the 16-byte global block, then the
  // context's data split at SplitOffset into two chunks.
  static void BuildSystemConstantChunks(const void* GlobalBlock, const EmitterScriptContext& Context,
                                        int32_t SplitOffset, ConstantChunkList& Chunks);

  // Takes the asset's layouts, scripts and parameters. A batch whose system
  // scripts are not compiled holds instances but runs no script. Always
  // true.
  bool Init(EffectAsset* Asset, World* InScene, bool Solo, int32_t Group);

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
  // Moves an active instance and its row to the paused list and back;
  // nothing for a pending one (it stays in the pending list) or one the list
  // does not hold at its Id.
  void PauseInstance(EffectInstance& Instance);
  void ResumeInstance(EffectInstance& Instance);
  // The tables of the first instance that becomes active; once per batch.
  void BuildBindings(EffectInstance* Instance);
  // Removes every active and pending instance (through its component when it
  // has one) and unbinds the system script stores.
  void ReleaseAllInstances();

  // The tick (effect_batch_tick.cpp).
  void Tick(float DeltaTime, TaskEventRef* Completion);
  void TickLate(float DeltaTime);
  void RunInstanceGroup(EffectBatchTickContext& Context);
  void FlushInstanceTicks(EffectBatchTickContext& Context);
  void WriteBatchConstants();
  static void MoveInstance(EffectBatch& Destination, EffectBatch& Source, EffectInstance& Instance);
  void ApplyTickGroupChanges();
  // Waits, unbounded and draining the main thread's queue, for the batch's
  // last asynchronous pass, then drops it.
  void WaitForTickEvent();
  // Waits, the same way, for the finalise tasks of the last synchronous pass
  // with instance tick tasks, which nothing else waits for; then drops
  // them. Not from inside one of those tasks (it would wait for itself).
  void WaitForFinalizeTasks();
  // WaitForTickEvent, then settles every active instance's tick in flight,
  // then WaitForFinalizeTasks.
  void WaitForInstanceTicks();

  // The system scripts (effect_batch_scripts.cpp).
  void CopyInstanceInputs(EffectBatchTickContext& Context, int32_t Row);
  void RunSystemSpawnScript(EffectBatchTickContext& Context);
  void RunSystemUpdateScript(EffectBatchTickContext& Context);
  void ApplySystemOutputs(EffectBatchTickContext& Context);

  const String& GetDebugName();
  void AppendDebugText(String& Text);
  void ReportReferences(ReferenceCollector& Collector) override;

  uint8_t Registered = 0;
  WeakRef<EffectBatch> SelfRef;
  WeakObjectReference EffectAssetRef;
  EffectSharedSettings* SharedSettings = nullptr;  // its InstanceCount counts the members
  int32_t TickGroup = SoloBatchTickGroup;
  World* Scene = nullptr;
  ParticleDataSet SystemData;
  ParticleDataSet LateSystemData;
  ParticleDataSet PausedSystemData;
  ParticleDataSet SpawnParameterData;
  ParticleDataSet UpdateParameterData;
  EmitterScriptContext SystemSpawnContext;
  EmitterScriptContext SystemUpdateContext;
  ParameterBindingTable SpawnInstanceTable;
  ParameterBindingTable UpdateInstanceTable;
  SystemScriptBuiltInTables SpawnBuiltIns;
  SystemScriptBuiltInTables UpdateBuiltIns;
  DynArray<EmitterStoreTables> EmitterTables;
  // Data offsets in the spawn store, then the update store (-1: none).
  int32_t InstanceCountOutputs[2] = {-1, -1};
  int32_t GlobalFloatOutputs[4] = {-1, -1, -1, -1};
  DynArray<EffectInstance*> ActiveInstances;
  DynArray<EffectInstance*> LateInstances;
  DynArray<EffectInstance*> PausedInstances;
  DynArray<EffectInstance*> PendingSpawnInstances;
  DynArray<EffectInstance*> TickGroupChanges;  // active instances also listed here; no Id kept
  SystemVariableAccessor InstanceStateAccessor;
  DynArray<EmitterSystemBinding> EmitterBindings;
  uint32_t Flags = 0;  // EffectBatchFlags
  VariableStore Parameters;
  float MaxDeltaTime = 0.0f;
  uint8_t ClampDeltaTime = 0;  // set when a script of the asset limits the delta time
  InlineDynArray<EffectInstance*, 4> InstanceTickBatch;
  TaskEventRef TickEvent;
  // The completion of the last synchronous pass's instance tick tasks and
  // finalise tasks (the caller's completion does not wait for them), or null.
  TaskEventRef FinalizeEvent;
  String DebugName;

 private:
  // Moves the member at Instance.Id of From, with its row of FromRows, to
  // the end of To and ToRows; false when the Id is no index of From.
  static bool MoveMember(EffectInstance& Instance, DynArray<EffectInstance*>& From, ParticleDataSet& FromRows,
                         DynArray<EffectInstance*>& To, ParticleDataSet& ToRows);
  void PreTickActiveInstances(EffectAsset* Asset, float DeltaTime);
  int32_t ActivatePendingInstances(EffectAsset* Asset, float DeltaTime);
  // Sends a pending instance to the pending list of Target.
  void MovePendingTo(int32_t Index, EffectBatch& Target);
  // Sends the pending instance at Index to the batch of the tick group it
  // now computes, when that is another batch (false when it stays).
  bool MovePendingToItsGroup(int32_t Index, EffectAsset* Asset);
  // Pre-ticks the pending instance at Index and, unless that took it out of
  // this batch, moves it from the pending list to Into (false when not).
  bool TakePendingInstance(int32_t Index, DynArray<EffectInstance*>& Into, float DeltaTime);
  // The registry batch of Group for the asset, or null without a registry.
  SharedRef<EffectBatch> FindGroupBatch(int32_t Group, EffectAsset* Asset) const;
  void RunSystemScript(EmitterScriptContext& Context, EffectBatchTickContext& Pass, ParticleDataSet& Inputs,
                       int32_t FirstRow, int32_t Count, bool SmallDeltaTime);
  void DisableInstancesOf(EffectBatchTickContext& Context);
};

// List steps of the batch: removal moves the last entry into the gap and
// gives it that index as its Id; appending sets the Id.
void RemoveListEntrySwapLast(DynArray<EffectInstance*>& List, int32_t Index);
void AppendListEntry(DynArray<EffectInstance*>& List, EffectInstance& Instance);

// Whether an instance may stay in the batch that holds it (its Batch is the
// batch and it still has an Id).
bool IsInstanceMemberOf(const EffectInstance& Instance, const EffectBatch& Batch);
