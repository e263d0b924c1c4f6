#pragma once
// Everything one compiled script needs to run over a batch of particles on
// the processor: its parameter values, the bound external functions, the
// providers' per-instance data and the data-set slots it reads and writes.
// A run is: BindForExecution, one Set...Binding per slot, Execute.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "effects/runtime/effect_script.h"
#include "effects/runtime/particle_data.h"
#include "host/vm/vm.h"

class EffectInstance;

// The constant chunks of one run, after the script's own literals.
struct ConstantChunkList {
  InlineDynArray<const uint8_t*, 12> Chunks;
  InlineDynArray<int32_t, 12> Sizes;
  void Append(const void* Chunk, int32_t Bytes) {
    Chunks.Add(static_cast<const uint8_t*>(Chunk));
    Sizes.Add(Bytes);
  }
};

struct ScriptBindingEntry {
  ParticleDataSet* DataSet = nullptr;
  ParticleDataBuffer* InputBuffer = nullptr;  // holds one reader count
  ParticleDataBuffer* DestinationBuffer = nullptr;
  int32_t StartInstance = -1;
  uint8_t Write = 0;
};

inline constexpr uint32_t ScriptContextPreviousCopy = 0x1;

// Runs of the interpreter through script contexts, process-wide.
extern std::atomic<int64_t> ScriptContextRunCount;

class EmitterScriptContext {
 public:
  EmitterScriptContext() = default;
  EmitterScriptContext(const EmitterScriptContext&) = delete;
  EmitterScriptContext& operator=(const EmitterScriptContext&) = delete;
  ~EmitterScriptContext();

  bool Initialize(EffectScript* NewScript, uint8_t SimulationTarget);
  void RequestRebind() { Parameters.DirtyFlags |= StoreProvidersChanged; }
  // Rebinds providers and functions when asked, then pushes changed
  // parameters into the bound stores. False when the store's providers no
  // longer match the script's or a function stays unbound (the rebind
  // request then stays set).
  bool BindForExecution(EffectInstance* Instance, uint8_t Ignored = 0);
  void SetDataSetBinding(int32_t Slot, ParticleDataSet& DataSet, int32_t StartInstance, bool Write);
  void SetBufferBinding(int32_t Slot, ParticleDataBuffer& Buffer, int32_t StartInstance, bool Write);
  // Runs the script over Count instances and releases the bindings.
  bool Execute(int32_t Count, const ConstantChunkList& Chunks);
  void SavePrevious();

  EffectScript* Script = nullptr;
  DynArray<VmBoundFunction> BoundFunctions;
  DynArray<void*> UserDataTable;
  ScriptParameterStore Parameters;
  InlineDynArray<VmDataSetRecord, 4> DataSetRecords;
  InlineDynArray<ScriptBindingEntry, 4> Bindings;
  uint32_t Flags = 0;

 private:
  void ReleaseBinding(ScriptBindingEntry& Entry);
  void GrowSlots(int32_t Slot);
  void FreeBoundFunctions();
};

// Fills Store with Script's parameters when the script supplies them for
// Target (see the .cpp); marks the store initialised either way.
void InitStoreFromScript(VariableStore& Store, const EffectScript* Script, uint8_t Target, bool Notify);
