#pragma once
// Compiled effect scripts: the bytecode the processor runs over a particle
// data set, the record of the compute program the graphics processor runs
// instead, and the script's two parameter stores.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/string.h"
#include "effects/runtime/shared_shader_entry.h"
#include "effects/runtime/variable_store.h"
#include "effects/runtime/frozen_array.h"
#include "effects/runtime/vm_variable.h"
#include "host/objects/objects.h"
#include "host/tasks/shared_resource.h"
#include "host/startup/startup_variables.h"
#include "host/vm/vm.h"

// Binding texts of a GPU program.
struct ProgramBindingEntry {
  uint64_t Word = 0;
  String Text;
  DynArray<RawBytes16> Items;
};
struct TextPairRecord {
  String First;
  String Second;
  DynArray<ProgramBindingEntry> Entries;
};

// Parameter metadata of a compiled GPU program, as the host's compiler
// fills it.
struct ShaderParameterRecord {
  RawBytes16 Head;
  int32_t HostFeatureLevel = 0;
  RawBytes16 Middle;
  FrozenArray<FrozenArray<char16_t>> Texts;
  RawBytes16 Tail;
  uint64_t Word = 0;
  FrozenArray<RawBytes20> Entries;
  int32_t Index = -1;
  int32_t Extra = 0;
  uint64_t Version = 1;

  ShaderParameterRecord() = default;
  ShaderParameterRecord(const ShaderParameterRecord& Source) { Assign(Source); }
  ShaderParameterRecord& operator=(const ShaderParameterRecord& Source) {
    Assign(Source);
    return *this;
  }
  void Assign(const ShaderParameterRecord& Source);
};

// The record of one compute program of a script.
struct ScriptGpuProgramHolder {
  // Bits of HolderFlags: a cached key is present; the holder has compiled data.
  static constexpr uint32_t HolderFlagCachedKey = 1u << 0;
  static constexpr uint32_t HolderFlagCompiledData = 1u << 1;

  String SourceName;
  String EntryName;
  uint64_t Word2 = 0;
  DynArray<RawBytes16> Entries3;
  SharedShaderEntry* Program = nullptr;  // a counted reference, or null
  uint64_t Word5 = 0;
  DynArray<TextPairRecord> ProgramBindings;
  RawBytes16 Block7;
  DynArray<RawBytes16> Entries8;
  uint64_t Word9 = 1;
  DynArray<uint8_t> Bytes10;
  RawBytes16 Block11;
  DynArray<DynArray<uint8_t>> ByteArrays12;
  InlineDynArray<int32_t, 1> Indices13;
  int32_t HostFeatureLevel = 0;
  int32_t Value49 = 49;
  uint8_t FlagBits = 0;  // two bits
  ShaderParameterRecord Parameters;
  DynArray<RawBytes16> Entries17;
  String Name18;
  // The entry loading set (not counted: Program holds the reference), the
  // program mode (0: no GPU program needed), the flags above, the cached key
  // and the texts of the key.
  SharedShaderEntry* CurrentEntry = nullptr;
  int32_t ProgramMode = 0;
  uint32_t HolderFlags = 0;
  SharedShaderEntryKey CachedKey;
  DynArray<String> KeyTexts;

  ScriptGpuProgramHolder() = default;
  ScriptGpuProgramHolder(const ScriptGpuProgramHolder& Source);
  // Takes a reference on the source's program before releasing its own, so
  // that assigning a record to itself keeps the program alive.
  ScriptGpuProgramHolder& operator=(const ScriptGpuProgramHolder& Source);
  ~ScriptGpuProgramHolder() { Destruct(); }

  // Frees the arrays and texts and releases the program.
  void Destruct();
  void SetProgram(SharedShaderEntry* Entry);
  // Unless Source is this holder's own list: the binding text pairs become
  // a copy of Source.
  void AssignBindingTexts(const DynArray<TextPairRecord>& Source);
  // The stored fields one by one; the program as its target (platform and
  // feature level), loaded as a shared entry of that target.
  void Serialize(Archive& Ar);

  // Reads the holder's compiled program from an archive (shared_shader_entry.cpp):
  // a has-data word, then, unless the archive has a target, a has-entry word
  // and the entry's content. A has-data word of 0 is bad data: the archive's
  // error flag, a log line naming the holder, no entry kept. The holder
  // keeps a loaded entry (and the entry is registered in its platform's
  // table) only when its content loaded and the host does not bypass loaded
  // programs.
  void LoadSharedEntry(Archive& Ar);
  // The key of the holder's programs for a platform (the cached key when
  // the holder has one).
  void BuildShaderMapKey(int32_t PlatformCode, uint32_t FlagWord, SharedShaderEntryKey& Out) const;
};

// Destroys each binding record (its entries) and frees the array's storage.
void FreeBindingRecordArray(DynArray<TextPairRecord>& Records);

// A provider parameter of a script: its class, the user-data slot its
// per-instance data takes, and its id among the instance's providers.
struct ScriptProviderInfo {
  InternedName Name;
  ReflectedClass* Class = nullptr;
  // The provider object the script was compiled with: the parameter's
  // default (VariableStore::AddScriptObjectDefaults).
  ReflectedObject* DefaultObject = nullptr;
  int32_t UserDataSlot = -1;
  uint64_t ProviderId = 0;
  // The readiness query of the GPU path; null answers ready.
  bool (*ReadyQuery)(const ScriptProviderInfo& Info, int32_t Stage) = nullptr;
  bool IsReady(int32_t Stage) const { return !ReadyQuery || ReadyQuery(*this, Stage); }
};

// One external function call site of a script.
struct ScriptCallEntry {
  InternedName Name;
  uint64_t ProviderId = 0;  // whose BindExternalFunction binds it; 0 = built-in
  DynArray<uint8_t> ConstantInputs;  // one byte per input: non-zero = constant
  int32_t NumOutputs = 0;
  DynArray<VmFunctionSpecifier> Specifiers;

  VmFunctionBindingRequest MakeRequest() const;
  // Inputs plus outputs, cut to 8 bits.
  uint8_t GetOperandCount() const { return uint8_t(NumOutputs + ConstantInputs.GetCount()); }
};

struct ScriptVmExecutable {
  DynArray<uint8_t> ByteCode;
  DynArray<uint8_t> OptimizedByteCode;
  DynArray<uint8_t> Constants;
  DynArray<VmVariable> Attributes;
  DynArray<ScriptProviderInfo> DataInterfaceInfo;
  DynArray<ScriptCallEntry> CallEntries;
  // The binding text pairs of the compiled GPU program.
  DynArray<TextPairRecord> BindingTexts;
  int32_t OpCount = 0;
  int32_t UserDataSlotCount = 0;
  uint8_t ExecutableFlag = 0;  // the compile status: 0 = not compiled

  // The program to run: the optimized copy when there is one.
  const DynArray<uint8_t>& GetRunnableByteCode() const {
    return OptimizedByteCode.IsEmpty() ? ByteCode : OptimizedByteCode;
  }
  // One operand count per call entry, in order.
  DynArray<uint8_t> BuildCallOperandCounts() const;
};

// The three fields that say which compile a script holds.
struct ScriptIdentityKey {
  uint8_t Guid[16] = {};
  uint8_t Byte = 0;
  int32_t Values[4] = {};
  uint8_t LowBits = 0;  // three bits
  friend bool operator==(const ScriptIdentityKey& A, const ScriptIdentityKey& B);
};

// A range of a store's data copied into the GPU layout of its values.
struct GpuCopyRange {
  uint16_t SourceOffset = 0;
  uint16_t TargetOffset = 0;
  uint16_t Size = 0;
  uint16_t SlotSize = 0;  // the room the value takes in the GPU layout
};

// The parameter store class of scripts and script contexts.
class ScriptParameterStore : public VariableStore {
 public:
  void Reset(bool Unbind) override {
    VariableStore::Reset(Unbind);
    ClearScriptFields();
  }
  void Empty(bool Unbind) override {
    VariableStore::Empty(Unbind);
    ClearScriptFields();
  }

  int32_t ParameterByteSize = 0;  // one copy; a previous copy may follow it
  int32_t GpuDataSize = 0;
  DynArray<GpuCopyRange> CopyRanges;
  uint8_t InitializedFromScript = 0;  // bit 0

 private:
  void ClearScriptFields() {
    CopyRanges.Reset();
    InitializedFromScript &= uint8_t(~1);
    GpuDataSize = 0;
  }
};

// One simulation stage of a GPU script: the provider whose elements it
// iterates, the providers it lists and its iterations.
struct SimulationStageEntry {
  uint64_t IterationSourceId = 0;
  uint32_t Flags = 0;  // bit 0: enabled
  DynArray<uint64_t> ProviderIds;
  int32_t FirstIteration = 0;
  int32_t EndIteration = 0;  // exclusive
};

inline constexpr uint8_t EffectScriptWantsPreviousParameters = 0x2;

inline constexpr uint8_t EffectScriptUsageGpuCompute = 8;
inline constexpr uint8_t EffectScriptUsageSystemSpawn = 11;
inline constexpr uint8_t EffectScriptUsageSystemUpdate = 12;

class EffectScript : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(EffectScript, ReflectedObject)

 public:
  EffectScript();
  EffectScript(const EffectScript&) = delete;
  EffectScript& operator=(const EffectScript&) = delete;
  ~EffectScript() override;

  // Makes an optimized copy of the bytecode when the host asks for it: at
  // once, or on a worker whose result the main thread takes only while the
  // script still exists and holds the same compile.
  void RequestOptimizedByteCode();
  bool IsGpuScriptReady() const;

  // Whether the script has code to run on the processor (Gpu false) or a
  // program for the graphics processor.
  bool HasCode(bool Gpu) const;
  bool HasNoCode(bool Gpu) const;
  // Settled once its compile produced code or produced none; only an open
  // compile is unsettled.
  bool IsSettled(bool Gpu) const { return HasNoCode(Gpu) || HasCode(Gpu); }
  // Whether the script can run on Target (0 processor, 1 GPU).
  bool CanRunOn(uint8_t Target) const;

  uint8_t Usage = 0;
  int32_t UsageId = 0;
  uint64_t Words[2] = {};
  VariableStore Parameters;
  ScriptParameterStore ScriptParameters;
  uint64_t Word5 = 0;
  DynArray<uint8_t> Bytes5;
  uint64_t Word5b = 0;
  uint8_t ScriptFlags = 0;  // EffectScriptWantsPreviousParameters
  ScriptIdentityKey IdentityKey;
  uint32_t FlagWord = 1;
  uint64_t Words9[2] = {};
  DynArray<uint8_t> Array9;
  DynArray<ScriptGpuProgramHolder> ProgramVariants;
  ScriptGpuProgramHolder GpuProgram;
  SharedResourceHandle ShaderMap;
  ScriptVmExecutable Executable;
  DynArray<uint8_t> TrailingA;
  DynArray<uint8_t> TrailingB;
  // The key objects of the scene-wide parameters the script reads: each
  // scene keeps an object per key whose store is bound into the script's.
  DynArray<ReflectedObject*> ParameterCollections;
  // The simulation stages of a GPU script, in iteration order.
  DynArray<SimulationStageEntry> StageEntries;

  // The program kept for each feature level, made when a loaded variant
  // of that level is taken.
  static constexpr int32_t FeatureLevelCount = 5;
  ScriptGpuProgramHolder* PerLevelGpuPrograms[FeatureLevelCount] = {};
  // Binding records stored with the script, moved into the parameter
  // bindings after loading.
  DynArray<VariableMapping> StoredBindings;
  uint8_t StoredBindingsApplied = 0;  // bit 0: moved into the parameter bindings
  // Objects the script depends on, loaded before it is used.
  DynArray<ReflectedObject*> DependencyObjects;

  // The reflected fields, then the GPU program variants when the stored
  // data carries them (by format version and usage).
  void Serialize(Archive& Ar) override;
  // Sorts the parameter lists, binds the stored bindings, loads the
  // dependencies and keeps the variant for the running shader platform.
  void AfterLoad() override;
  void PostLoad() { AfterLoad(); }
  // Whether data stored at Version carries the variant list.
  bool CarriesVariants(int32_t Version) const;
  // Saving: an empty list. Loading: the stored variants appended to List;
  // a negative count, or one the rest of the data cannot hold, sets the
  // error flag and reads nothing.
  static void SerializeGpuProgramVariants(Archive& Ar, DynArray<ScriptGpuProgramHolder>& List);
};

// The provider classes whose scripts stored before format 44 carry no
// variants (found by name; null while the class is not part of the
// program).
ReflectedClass* GetEffectsModuleClass184();
ReflectedClass* GetEffectsModuleClass96();

// The names of the two host settings the optimization asks for: the first
// turns it on, the second makes it run at once on the calling thread.
// The first is bound by a host module declared at start-up.
inline constexpr const char16_t* OptimizeByteCodeSettingName = ScriptOptimizeSettingName;
inline constexpr const char16_t* OptimizeByteCodeNowSettingName = u"vm.OptimizeByteCodeNow";

// A new script inside Outer (null: the default owner). Without a name the
// owner is checked first: one being disposed of is a fatal error and gives
// null.
EffectScript* NewEffectScript(ReflectedObject* Outer, const char16_t* Name, uint32_t Flags = 0);
