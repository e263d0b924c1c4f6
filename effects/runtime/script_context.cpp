/*
 * Gets a compiled script ready for the bytecode interpreter, runs it over a number of instances,
 * and answers whether a script has code or can run on a target. Initialize copies the script's
 * parameter layout and raises dirty flags; BindForExecution turns those flags into a user-data
 * table and a list of bound functions. The slot setters then lock the buffers to read and fill the
 * interpreter's records. Execute runs the script, stores the written instance counts and gives the
 * locks back. Bindings and DataSetRecords are indexed by the same slot number.
 */
#include "effects/runtime/script_context.h"

#include <cstring>

#include "effects/runtime/builtin_vm_functions.h"
#include "effects/runtime/effect_instance.h"
#include "effects/runtime/effects_settings.h"
#include "effects/runtime/emitter_asset.h"
#include "effects/runtime/function_provider.h"

std::atomic<int64_t> ScriptContextRunCount{0};

namespace {

// Kinds 3 to 8 follow the simulation target of their emitter asset and kinds 9 to 12 run on the
// processor only; ScriptParameterTarget answers -1 for the rest.
constexpr uint8_t FirstEmitterScriptKind = 3;
constexpr uint8_t LastEmitterScriptKind = 8;
constexpr uint8_t LastEffectScriptKind = 12;
constexpr uint8_t CompiledWithoutCode = 4;

// OutputCounter holds the index of the last instance written, so -1 means that nothing was
// written.
void ClearRecord(VmDataSetRecord& Record) {
  Record.InputRegisters = nullptr;
  Record.OutputRegisters = nullptr;
  Record.OutputCounter = -1;
  Record.StartInstance = -1;
  Record.DestinationNumInstances = nullptr;
  Record.FreeIds = nullptr;
  Record.SpawnedIds = nullptr;
  Record.NumFreeIds = nullptr;
  Record.MaxUsedId = nullptr;
  Record.IdAcquireTag = uint32_t(-1);
  Record.IdToIndex = nullptr;
}

bool IsValidFunction(const VmBoundFunction& Function) { return Function.IsBound() && !Function.IsStale(); }

// The simulation target the script supplies parameters for, or -1.
int32_t ScriptParameterTarget(const EffectScript& Script) {
  const uint8_t Kind = Script.Usage;
  if (Kind < FirstEmitterScriptKind || Kind > LastEffectScriptKind) return -1;
  if (Kind <= LastEmitterScriptKind) {
    const EmitterAsset* Asset = static_cast<const EmitterAsset*>(Script.GetTypedOuter(EmitterAsset::StaticClass()));
    if (!Asset) return -1;
    // Only the processor target needs the executable flag; another target is returned without
    // looking at it.
    if (Asset->SimulationTarget == SimulationTargetCpu && !Script.Executable.ExecutableFlag) return -1;
    return Asset->SimulationTarget;
  }
  return Script.Executable.ExecutableFlag ? SimulationTargetCpu : -1;
}

}  // namespace

// The store is reset before the target is compared, so a script that does not serve Target leaves
// it without a copied layout. The -1 of ScriptParameterTarget matches no Target, which is
// unsigned.
void InitStoreFromScript(VariableStore& Store, const EffectScript* Script, uint8_t Target, bool Notify) {
  Store.Reset(false);
  auto* ScriptStore = dynamic_cast<ScriptParameterStore*>(&Store);
  if (ScriptStore) ScriptStore->CopyRanges.Reset();
  if (Script && ScriptParameterTarget(*Script) == int32_t(Target)) {
    Store.CopyLayoutFrom(Script->ScriptParameters, false);
    if (ScriptStore) {
      ScriptStore->ParameterByteSize = Script->ScriptParameters.ParameterByteSize;
      ScriptStore->GpuDataSize = Script->ScriptParameters.GpuDataSize;
      ScriptStore->CopyRanges = Script->ScriptParameters.CopyRanges;
    }
    if (Notify) {
      // Without the providers flag the next BindForExecution would skip its rebind and keep the
      // functions bound before.
      Store.DirtyFlags |= StoreDataChanged | StoreProvidersChanged;
      Store.AddVariableSpace();
    }
  }
  if (ScriptStore) ScriptStore->InitializedFromScript |= 1;
}

// A context dropped between a slot setter and Execute still holds reader counts, which have to go
// back before the arrays do.
EmitterScriptContext::~EmitterScriptContext() {
  for (ScriptBindingEntry& Entry : Bindings) ReleaseBinding(Entry);
  Bindings.Empty();
  DataSetRecords.Empty();
  UserDataTable.Empty();
  FreeBoundFunctions();
}

bool EmitterScriptContext::Initialize(EffectScript* NewScript, uint8_t SimulationTarget) {
  Script = NewScript;
  InitStoreFromScript(Parameters, NewScript, SimulationTarget, true);
  if (NewScript && (NewScript->ScriptFlags & EffectScriptWantsPreviousParameters)) {
    Flags |= ScriptContextPreviousCopy;
  } else {
    Flags &= ~ScriptContextPreviousCopy;
  }
  return true;
}

void EmitterScriptContext::FreeBoundFunctions() {
  for (VmBoundFunction& Function : BoundFunctions) Function.Unbind();
  BoundFunctions.Empty();
}

// The rebind goes in a fixed order: counts and slots are checked, the instance data is looked up,
// then the functions are bound with that data. Each return of false comes before the dirty flags
// are cleared, so the next call tries again.
bool EmitterScriptContext::BindForExecution(EffectInstance* Instance, uint8_t) {
  if ((Parameters.DirtyFlags & StoreProvidersChanged) && Script && Script->Executable.ExecutableFlag) {
    const ScriptVmExecutable& Vm = Script->Executable;
    // Entry i of DataInterfaceInfo describes ProviderObjects[i]; with differing counts the loops
    // below would pair them wrongly or index past the end.
    if (Parameters.ProviderObjects.GetCount() != Vm.DataInterfaceInfo.GetCount()) return false;
    // Every slot comes from the script, which is asset data: a slot outside
    // its own user-data table fails the bind rather than write past it.
    for (const ScriptProviderInfo& Info : Vm.DataInterfaceInfo) {
      if (Info.UserDataSlot < -1 || Info.UserDataSlot >= Vm.UserDataSlotCount) return false;
    }
    // Without an Instance the table stays as it was, which is why the read further down checks the
    // index as well as the -1 of a provider without a slot.
    if (Instance) {
      UserDataTable.SetCountZeroedElem(Vm.UserDataSlotCount, true);
      for (int32_t i = 0; i < Vm.DataInterfaceInfo.GetCount(); ++i) {
        const int32_t Slot = Vm.DataInterfaceInfo[i].UserDataSlot;
        if (Slot != -1) UserDataTable[Slot] = Instance->FindProviderInstanceData(Parameters.ProviderObjects[i]);
      }
    }
    FreeBoundFunctions();
    BoundFunctions.Reserve(Vm.CallEntries.GetCount());
    bool Ok = true;
    for (const ScriptCallEntry& Entry : Vm.CallEntries) {
      const VmFunctionBindingRequest Request = Entry.MakeRequest();
      VmBoundFunction BuiltIn;
      // A built-in is tried first, and an entry it serves never reaches the providers.
      if (BindBuiltInVmFunction(Request, BuiltIn) && IsValidFunction(BuiltIn)) {
        BoundFunctions.Add(BuiltIn);
        continue;
      }
      for (int32_t i = 0; i < Vm.DataInterfaceInfo.GetCount(); ++i) {
        const ScriptProviderInfo& Info = Vm.DataInterfaceInfo[i];
        if (Info.ProviderId != Entry.ProviderId) continue;
        // The element is added before the provider is asked, so a provider of the wrong class
        // leaves an unbound function here and the check below fails the bind.
        VmBoundFunction& Bound = BoundFunctions[BoundFunctions.AddDefaulted()];
        auto* Provider = CastObject<FunctionProvider>(Parameters.ProviderObjects[i]);
        void* Data = Info.UserDataSlot != -1 && UserDataTable.IsValidIndex(Info.UserDataSlot)
                         ? UserDataTable[Info.UserDataSlot]
                         : nullptr;
        if (Provider) Provider->BindExternalFunction(Request, Data, Bound);
        if (!IsValidFunction(Bound)) Ok = false;
      }
    }
    if (!Ok) {
      FreeBoundFunctions();
      return false;
    }
  }
  if (!Parameters.Bindings.IsEmpty() && (Parameters.DirtyFlags & StoreAllChanged)) Parameters.PushToBoundStores();
  Parameters.DirtyFlags &= ~StoreAllChanged;
  return true;
}

// Resetting the entry also nulls InputBuffer, so a second release of the same slot subtracts
// nothing.
void EmitterScriptContext::ReleaseBinding(ScriptBindingEntry& Entry) {
  if (Entry.InputBuffer) Entry.InputBuffer->LockCount.fetch_sub(1, std::memory_order_acq_rel);
  Entry = ScriptBindingEntry();
}

// Slots may be bound in any order: binding slot 2 first adds 0, 1 and 2, the unbound ones with
// cleared records. The arrays are grown separately because an Execute with Count 0 empties only
// Bindings.
void EmitterScriptContext::GrowSlots(int32_t Slot) {
  while (Bindings.GetCount() <= Slot) Bindings.AddDefaulted();
  while (DataSetRecords.GetCount() <= Slot) ClearRecord(DataSetRecords[DataSetRecords.AddDefaulted()]);
}

void EmitterScriptContext::SetDataSetBinding(int32_t Slot, ParticleDataSet& DataSet, int32_t StartInstance,
                                             bool Write) {
  // Growing comes before the references below are taken, as an array that grows may move its
  // elements.
  GrowSlots(Slot);
  ScriptBindingEntry& Entry = Bindings[Slot];
  // A slot bound twice must give back the old buffer's reader count first, or that buffer would
  // stay locked.
  ReleaseBinding(Entry);
  Entry = {&DataSet, DataSet.CurrentBuffer, DataSet.DestinationBuffer, StartInstance, uint8_t(Write)};
  if (Entry.InputBuffer) Entry.InputBuffer->LockCount.fetch_add(1, std::memory_order_acq_rel);
  VmDataSetRecord& Record = DataSetRecords[Slot];
  ParticleDataBuffer* Destination = DataSet.DestinationBuffer;
  Record.InputRegisters = Entry.InputBuffer ? &Entry.InputBuffer->RegisterTable : nullptr;
  // The destination is recorded whatever Write says; Write only decides whether Execute stores an
  // instance count in it.
  Record.OutputRegisters = Destination ? &Destination->RegisterTable : nullptr;
  Record.OutputCounter = -1;
  Record.StartInstance = StartInstance;
  Record.DestinationNumInstances = Destination ? &Destination->NumInstances : nullptr;
  Record.FreeIds = &DataSet.FreeIds;
  Record.SpawnedIds = &DataSet.SpawnedIds;
  Record.NumFreeIds = &DataSet.NumFreeIds;
  Record.MaxUsedId = &DataSet.MaxUsedId;
  Record.IdAcquireTag = DataSet.IdAcquireTag;
  Record.IdToIndex = Destination && DataSet.RequiresPersistentIds() ? &Destination->IdToIndex : nullptr;
}

// Reads one chosen buffer instead of the data set's current one. It has no destination, so Execute
// stores no count for this slot even when Write is true. Buffer.Owner must not be null, as the id
// fields come from it.
void EmitterScriptContext::SetBufferBinding(int32_t Slot, ParticleDataBuffer& Buffer, int32_t StartInstance,
                                            bool Write) {
  GrowSlots(Slot);
  ScriptBindingEntry& Entry = Bindings[Slot];
  ReleaseBinding(Entry);
  Entry = {Buffer.Owner, &Buffer, nullptr, StartInstance, uint8_t(Write)};
  Buffer.LockCount.fetch_add(1, std::memory_order_acq_rel);
  VmDataSetRecord& Record = DataSetRecords[Slot];
  ClearRecord(Record);
  Record.InputRegisters = &Buffer.RegisterTable;
  Record.StartInstance = StartInstance;
  Record.SpawnedIds = &Buffer.Owner->SpawnedIds;
  Record.NumFreeIds = &Buffer.Owner->NumFreeIds;
  Record.MaxUsedId = &Buffer.Owner->MaxUsedId;
  Record.IdAcquireTag = Buffer.Owner->IdAcquireTag;
}

bool EmitterScriptContext::Execute(int32_t Count, const ConstantChunkList& Chunks) {
  // An empty run leaves the NumInstances of the destinations untouched, but the reader counts
  // still have to be given back.
  if (Count == 0) {
    for (ScriptBindingEntry& Entry : Bindings) ReleaseBinding(Entry);
    Bindings.Reset();
    return true;
  }
  ScriptContextRunCount.fetch_add(1, std::memory_order_relaxed);
  // With the setting at 0 the interpreter is skipped and the steps after it still run:
  // OutputCounter stays -1, so a written destination ends with NumInstances equal to
  // StartInstance.
  if (EffectRunVmSetting != 0 && Script) {
    const ScriptVmExecutable& Vm = Script->Executable;
    const DynArray<uint8_t>& Code = Vm.GetRunnableByteCode();
    RunVmBytecode(std::span<const uint8_t>(Code.GetData(), size_t(Code.GetCount())),
                  std::span<const uint8_t>(Vm.Constants.GetData(), size_t(Vm.Constants.GetCount())), Vm.OpCount,
                  Chunks.Chunks.GetCount(), Chunks.Chunks.GetData(), Chunks.Sizes.GetData(),
                  std::span<VmDataSetRecord>(DataSetRecords.GetData(), size_t(DataSetRecords.GetCount())),
                  std::span<const VmBoundFunction>(BoundFunctions.GetData(), size_t(BoundFunctions.GetCount())),
                  std::span<void* const>(UserDataTable.GetData(), size_t(UserDataTable.GetCount())), Count);
  }
  for (int32_t i = 0; i < Bindings.GetCount(); ++i) {
    ScriptBindingEntry& Entry = Bindings[i];
    if (Entry.Write && Entry.DestinationBuffer) {
      // The counter is relative to StartInstance: a start of 100 and a last index of 49 give 100 +
      // 49 + 1 = 150 instances.
      Entry.DestinationBuffer->NumInstances = Entry.StartInstance + DataSetRecords[i].OutputCounter + 1;
    }
  }
  // This has to follow the loop above, since it wipes the counters and destinations that loop
  // reads.
  for (int32_t i = 0; i < Bindings.GetCount(); ++i) {
    ReleaseBinding(Bindings[i]);
    ClearRecord(DataSetRecords[i]);
  }
  return true;
}

// Data holds the current values in its first ParameterByteSize bytes and the previous ones right
// after them. With a size of 64, bytes 0 to 63 are copied to 64 to 127, so Data needs 128; the
// doubling is done in 64 bits so that it cannot overflow.
void EmitterScriptContext::SavePrevious() {
  if (!(Flags & ScriptContextPreviousCopy)) return;
  const int32_t Size = Parameters.ParameterByteSize;
  if (Size <= 0 || int64_t(Size) * 2 > Parameters.Data.GetCount()) return;
  std::memcpy(Parameters.Data.GetData() + Size, Parameters.Data.GetData(), size_t(Size));
}

bool EffectScript::HasCode(bool Gpu) const {
  if (Gpu) return bool(ShaderMap);
  return Executable.ExecutableFlag && (!Executable.ByteCode.IsEmpty() || !Executable.OptimizedByteCode.IsEmpty() ||
                                       !Executable.Constants.IsEmpty());
}

// On the processor side this is not the opposite of HasCode: a script with ExecutableFlag 0 and
// empty arrays answers false to both. Only the flag value 4 says that it was compiled and came out
// empty.
bool EffectScript::HasNoCode(bool Gpu) const {
  if (Gpu) return !ShaderMap;
  return Executable.ExecutableFlag == CompiledWithoutCode && Executable.ByteCode.IsEmpty() &&
         Executable.OptimizedByteCode.IsEmpty() && Executable.Constants.IsEmpty();
}

bool EffectScript::CanRunOn(uint8_t Target) const {
  if (Target == SimulationTargetCpu) return Executable.ExecutableFlag != 0;
  if (Target != SimulationTargetGpu) return false;
  if (Usage != EffectScriptUsageGpuCompute || !Executable.ExecutableFlag) return false;
  // A single provider that cannot serve the target rules out the whole script.
  for (const ScriptProviderInfo& Info : Executable.DataInterfaceInfo) {
    if (!ProviderEntryCanServeTarget(VmVariable(Info.Name, Info.Class, VmTypeKindObject), SimulationTargetGpu)) {
      return false;
    }
  }
  return true;
}
