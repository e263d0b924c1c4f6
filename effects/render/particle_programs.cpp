/*
 * Builds the compute programs of the particle shader module. DeclareParticleProgramTypes
 * constructs the program types of one group in static storage from a constant table. Each type
 * carries a default factory for an empty instance, a compiled factory that binds fields by name, a
 * define callback and a compile filter. The compiled factory allocates, constructs the host base,
 * then looks up each field in the compiled parameter map. Script programs also own one parameter
 * object per function provider and release these when rebuilt or destroyed. A type's group must be
 * declared before the type is used.
 */
#include "effects/render/particle_programs.h"

#include <cstring>
#include <new>

#include "core/memory.h"
#include "effects/render/particle_program_layouts.h"
#include "effects/render/particle_shader_module.h"
#include "effects/render/provider_parameter_info.h"
#include "effects/runtime/function_provider.h"
#include "host/render/platform_features.h"
#include "host/render/type_layout.h"
#include "host/startup/exit_list.h"

using namespace ParticleProgramNames;
namespace Defines = ParticleProgramDefines;

const GpuProgramClassTable ProgramTypeClassTable{"ParticleProgramType"};

// The position is the family number that BindScriptFamilies passes to Name, and it decides the
// kind of field a name is bound to. Reordering the entries would look up a value's name for a
// read/write pair, so both places must change together. The lengths in the comments leave out the
// digit added later.
const char16_t* const ScriptFamilyPrefixes[ScriptFamilyCount] = {
    u"ProviderBufferA",                  // read/write pairs, 15 code units
    u"ProviderBufferRWB",                // read/write pairs, 17
    u"ProviderImageA",                   // resources, 14
    u"ProviderTextureB",                 // resources, 16
    u"ProviderParameterBlockVectorsCC",  // values, 31
    u"ProviderParameterBlockScalarB",    // values, 29
    u"ProviderParameterBlockScalarsA",   // values, 30
    u"ProviderParameterBlockFlagsD",     // values, 28
};

// Decodes the tagged reference. An offset counts from the address of the Parameters field itself,
// so a record in that form must not be copied elsewhere on its own: the same number would then
// lead to another address.
LaidOutObject* ProviderParameterRecord::GetParameters() const {
  if (!Parameters) return nullptr;
  // With 0x81, bit 0 is set and 0x81 >> 1 is 0x40, so the object lies 64 bytes past the field. An
  // even value is an ordinary pointer, which requires parameter objects to sit at even addresses.
  if (Parameters & 1)
    return reinterpret_cast<LaidOutObject*>(const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(&this->Parameters)) +
                                            (Parameters >> 1));
  return reinterpret_cast<LaidOutObject*>(Parameters);
}

// ---- Defines and predicates ------------------------------------------------------

void AddProgramADefines(const ProgramCompileParameters&, ProgramCompileEnvironment& Environment) {
  Environment.SetDefineUnsigned(Defines::GroupSizeT, 64);
}

// The thread group size depends on the platform: codes 2 and 4 compile with 64 threads, the others
// with 32.
void AddScriptProgramDefines(const ProgramCompileParameters& Parameters, ProgramCompileEnvironment& Environment) {
  const bool Wide = Parameters.PlatformCode == 2 || Parameters.PlatformCode == 4;
  Environment.SetDefineUnsigned(Defines::GroupSizeS, Wide ? 64 : 32);
}


// The type has two permutations, so index 0 defines CombinedP as 0 and index 1 defines it as 1.
// The other three defines are the same for both.
void AddProgramDDefines(const ProgramCompileParameters& Parameters, ProgramCompileEnvironment& Environment) {
  Environment.SetDefineInt(Defines::CombinedP, DecodePermutationBit(Parameters.PermutationIndex));
  Environment.SetDefineInt(Defines::GroupSizeT, 64);
  Environment.SetDefineInt(Defines::CountFirst, 5);
  Environment.SetDefineInt(Defines::CountSecond, 3);
}

// Repeats the shared values of D, whose source file E is compiled from too, but leaves CombinedP
// undefined because E has a single permutation.
void AddProgramEDefines(const ProgramCompileParameters&, ProgramCompileEnvironment& Environment) {
  Environment.SetDefineInt(Defines::GroupSizeT, 64);
  Environment.SetDefineInt(Defines::CountFirst, 5);
  Environment.SetDefineInt(Defines::CountSecond, 3);
}

// Uses the define name of the script program's group size, but with 64 on every platform.
void AddProgramFDefines(const ProgramCompileParameters&, ProgramCompileEnvironment& Environment) {
  Environment.SetDefineUnsigned(Defines::GroupSizeS, 64);
}

// The comparison with 1 reduces the decoded bit to 0 or 1 before it becomes unsigned. A remainder
// of -1 would give 0 here and not a huge number.
void AddProgramGDefines(const ProgramCompileParameters& Parameters, ProgramCompileEnvironment& Environment) {
  Environment.SetDefineUnsigned(Defines::KeyedQ, DecodePermutationBit(Parameters.PermutationIndex) == 1 ? 1 : 0);
  Environment.SetDefineInt(Defines::GroupSizeT, 64);
  // Numbers the four stages from 1: KEY_STAGE_CLEAR is 1 and KEY_STAGE_SCATTER is 4.
  for (int32_t i = 0; i < 4; ++i) Environment.SetDefineInt(Defines::KeyedNumbered[i], i + 1);
}

namespace {

// Guards the index into PlatformCapabilityTable and the shift in the enabled mask, so callers must
// test it before using either.
bool IsValidPlatformCode(int32_t Code) { return Code >= 0 && Code < PlatformCodeCount; }

// Shares no code with IsFullPlatform, so the order in which the two lists are tested does not
// matter. Codes in neither list, such as 1 or 3, take their level from the capability table.
bool IsLimitedPlatform(int32_t Code) {
  switch (Code) {
    case 11: case 14: case 15: case 17: case 21: case 22: case 24: case 26: case 29: case 30:
      return true;
    default:
      return false;
  }
}

bool IsFullPlatform(int32_t Code) {
  switch (Code) {
    case 0: case 2: case 4: case 6: case 12: case 13: case 16: case 18: case 20: case 25: case 27: case 28:
    case 31: case 48:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Stricter filter, used by program F. Every test must pass: capability bit 19 set, the platform
// enabled in the mask and supported, not on the limited list, and capability bit 0 clear.
bool ShouldCompileOnCapablePlatform(const ProgramCompileParameters& Parameters) {
  const int32_t Code = Parameters.PlatformCode;
  // Codes outside the tables read no entry and no mask bit.
  if (!IsValidPlatformCode(Code)) return false;
  const PlatformCapabilityEntry& Entry = PlatformCapabilityTable[Code];
  if (!(Entry.CapabilityFlags & (1u << 19))) return false;
  // The 1 is widened to 64 bits before the shift because platform codes go past 31; code 48 would
  // overflow a 32-bit shift.
  if (!(EnabledPlatformMask & (uint64_t(1) << Code))) return false;
  if (!IsPlatformFeatureSupported(uint32_t(Code))) return false;
  if (IsLimitedPlatform(Code)) return false;
  return (Entry.CapabilityFlags & 1u) == 0;
}

// The two fixed lists take precedence over the table. Code 4 reaches levels up to 3 and code 11
// levels up to 1, whatever their table entries say. Level has no lower bound, so a negative level
// passes for any valid code.
bool PlatformSupportsFeatureLevel(int32_t Code, int32_t Level) {
  if (!IsValidPlatformCode(Code)) return false;
  if (IsFullPlatform(Code)) return Level <= 3;
  if (IsLimitedPlatform(Code)) return Level <= 1;
  return Level <= PlatformCapabilityTable[Code].FeatureLevel;
}

// ---- Factories --------------------------------------------------------------------

namespace {

// The nothrow form turns a failed allocation into null, which the factories test before they
// construct or bind anything.
template <typename T>
T* AllocateProgram() {
  return new (std::nothrow) T();
}

using Resource = ShaderResourceParameter;
using Value = ShaderParameter;
using Slot = ShaderBufferParameter;

// Takes one base name for both halves of a pair, so callers pass no separate names for the read
// and the write side.
void BindPair(ShaderReadWriteParameter& Pair, const ShaderParameterMap& Map, const char16_t* Name) {
  BindShaderParameterByComposedName(Pair, Map, Name);
}

// Like the other Bind routines, expects a non-null instance whose host base is already
// constructed, and only fills its binding fields.
ShaderObject* BindA(ParticleComputeProgramAInstance* P, const ShaderParameterMap& M) {
  BindPair(P->Table, M, u"CopyTable");
  Resource::Bind(P->Source, M, u"CopySource", 0);
  Value::Bind(P->CopyCount, M, u"CopyCount", 0);
  Value::Bind(P->FirstEntry, M, u"CopyFirst", 0);
  return P;
}
// K2 is bound as a resource and K1 as a read/write pair. The script program binds the same two
// names the other way round, so the texts are shared but the field kinds are not.
ShaderObject* BindB(ParticleComputeProgramBInstance* P, const ShaderParameterMap& M) {
  Resource::Bind(P->FreeIds, M, K2, 0);
  BindPair(P->IdTable, M, K1);
  BindPair(P->Counts, M, u"FreeIdCounts");
  Value::Bind(P->Value, M, u"FreeIdTarget", 0);
  return P;
}
ShaderObject* BindC(ParticleComputeProgramCInstance* P, const ShaderParameterMap& M) {
  Resource::Bind(P->Target, M, u"FillTarget", 0);
  Value::Bind(P->FillValue, M, u"FillValue", 0);
  Value::Bind(P->ElementCount, M, u"FillCount", 0);
  return P;
}
// Binds the same K3, K4 and K5 as E, plus the second pair that E does not have.
ShaderObject* BindD(ParticleComputeProgramDInstance* P, const ShaderParameterMap& M) {
  Resource::Bind(P->Source, M, K4, 0);
  BindPair(P->Counts, M, K3);
  BindPair(P->Second, M, u"CombinedCounts");
  Value::Bind(P->Offsets, M, K5, 0);
  return P;
}
ShaderObject* BindE(ParticleComputeProgramEInstance* P, const ShaderParameterMap& M) {
  Resource::Bind(P->Source, M, K4, 0);
  BindPair(P->Counts, M, K3);
  Value::Bind(P->Offsets, M, K5, 0);
  return P;
}
// The field names do not follow the parameter names here: Stride takes SecondaryOffsets, while the
// particle stride K7 goes to ParticleStride.
ShaderObject* BindF(ParticleComputeProgramFInstance* P, const ShaderParameterMap& M) {
  Value::Bind(P->First, M, u"SecondaryTransform", 0);
  Value::Bind(P->Block, M, u"SecondaryBlock", 0);
  Resource::Bind(P->Output, M, u"SecondaryOutput", 0);
  Resource::Bind(P->Particles, M, K6, 0);
  Value::Bind(P->Stride, M, u"SecondaryOffsets", 0);
  Value::Bind(P->ParticleStride, M, K7, 0);
  Value::Bind(P->Counts, M, u"SecondaryCounts", 0);
  Resource::Bind(P->Extra, M, u"SecondaryExtra", 0);
  return P;
}
// The five values are matched by position, so Values[0] is KeyCounts and Values[4] is KeyExtent.
// Code that sets them by index depends on this order.
ShaderObject* BindG(ParticleComputeProgramGInstance* P, const ShaderParameterMap& M) {
  static constexpr const char16_t* ValueNames[5] = {u"KeyCounts", u"KeyParameters", u"KeyRange", u"KeyOrigin",
                                                    u"KeyExtent"};
  Resource::Bind(P->Particles, M, K6, 0);
  Value::Bind(P->ParticleStride, M, K7, 0);
  Resource::Bind(P->Keys, M, u"KeySource", 0);
  for (int32_t i = 0; i < 5; ++i) Value::Bind(P->Values[i], M, ValueNames[i], 0);
  Resource::Bind(P->OutputA, M, u"KeyOutput", 0);
  Resource::Bind(P->OutputB, M, u"KeyOutputIndices", 0);
  return P;
}

// Binds the fields whose names are fixed. Slots and constants are matched to their name tables by
// position, so a new name in the middle would shift the fields after it.
void BindScriptFixed(ScriptComputeProgram* P, const ShaderParameterMap& M) {
  Resource::Bind(P->Resources[0], M, u"InputData", 0);
  Resource::Bind(P->Resources[1], M, u"InputDataHalf", 0);
  BindPair(P->Pairs[0], M, u"OutputData");
  BindPair(P->Pairs[1], M, u"OutputDataHalf");
  BindPair(P->Pairs[2], M, K3);
  Value::Bind(P->Values[0], M, u"InstanceCountOffset", 0);
  Value::Bind(P->Values[1], M, u"ReleasedIdCountOffset", 0);
  Resource::Bind(P->IdTable, M, K1, 0);
  BindPair(P->FreeIds, M, K2);
  // The second, fourth, sixth and eighth slot are one family of names of
  // equal length; the eleventh slot stays unbound.
  static constexpr const char16_t* SlotNames[12] = {
      u"GlobalParameters",  u"SystemParamsA", u"OwnerParameters", u"SystemParamsB",
      u"EmitterParameters", u"SystemParamsC", u"ExternalParameters", u"SystemParamsD",
      u"ViewParameters",    u"SceneParameters", nullptr,             u"StageParameters"};
  // The null entry at index 10 keeps the positions of the later names and is skipped, as there is
  // no name to look up.
  for (int32_t i = 0; i < 12; ++i)
    if (SlotNames[i]) Slot::Bind(P->Slots[i], M, SlotNames[i], 0);
  static constexpr const char16_t* ConstantNames[14] = {
      u"SimStart",        u"EmitterTickCounter", u"UpdateStartInstance", u"NumSpawnedInstances",
      u"CopyInstancesBeforeStart", u"SimulationStageIndex", u"SimulationStageIterationIndex",
      u"SimulationStageNormalizedIterationIndex", u"DispatchThreadIdToLinear", u"DispatchThreadIdBounds",
      u"DispatchThreadIdShift", u"ParticleDataStride", u"ParticleDataHalfStride", u"RandomSeed"};
  for (int32_t i = 0; i < 14; ++i) Value::Bind(P->Constants[i], M, ConstantNames[i], 0);
}

// Binds fields with numbered names. Numbers start at 1 and array indices at 0: for n = 3, Name(2)
// gives ProviderImageA3, which goes to FamilyResourcesA[2].
void BindScriptFamilies(ScriptComputeProgram* P, const ShaderParameterMap& M) {
  for (int32_t n = 1; n <= ScriptFamilySize; ++n) {
    // Makes a one-character text, which holds for numbers up to 9; a larger ScriptFamilySize would
    // need real number formatting.
    const char16_t Digits[2] = {char16_t(u'0' + n), 0};
    const int32_t i = n - 1;
    auto Name = [&](int32_t Family) {
      String Text(ScriptFamilyPrefixes[Family]);
      Text += Digits;
      return Text;
    };
    // The temporary String lives until the end of the full statement, so the pointer from GetText
    // stays valid for the whole bind call. It must not be kept beyond that.
    BindPair(P->FamilyPairsA[i], M, Name(0).GetText());
    BindPair(P->FamilyPairsB[i], M, Name(1).GetText());
    Resource::Bind(P->FamilyResourcesA[i], M, Name(2).GetText(), 0);
    Resource::Bind(P->FamilyResourcesB[i], M, Name(3).GetText(), 0);
    Value::Bind(P->FamilyValuesA[i], M, Name(4).GetText(), 0);
    Value::Bind(P->FamilyValuesB[i], M, Name(5).GetText(), 0);
    Value::Bind(P->FamilyValuesC[i], M, Name(6).GetText(), 0);
    Value::Bind(P->FamilyValuesD[i], M, Name(7).GetText(), 0);
  }
}

// Stands in when an initializer has no parameter map. The names are then not found and the fields
// stay empty. The map is made on first use and never deleted, so it outlives every caller,
// including those running at exit.
const ShaderParameterMap& EmptyMap() {
  static const ShaderParameterMap* Map = new ShaderParameterMap();
  return *Map;
}

}  // namespace

// The records hold their parameter objects as plain integers, which no member destructor would
// release, so it is done here.
ScriptComputeProgram::~ScriptComputeProgram() { ReleaseProviderParameters(); }

// Destroys the parameter objects but not the providers, which the records only refer to. Records
// without a parameter object are just dropped.
void ScriptComputeProgram::ReleaseProviderParameters() {
  for (int32_t i = 0; i < ProviderParameters.Count; ++i) {
    ProviderParameterRecord& Record = ProviderParameters[i];
    if (Record.Parameters) {
      // The last argument tells whether the object lies inside a memory image, so that it can be
      // told apart from one allocated separately. The tag must be read before the field is set to
      // 0.
      DestroyFrozenObject(Record.GetParameters(), GetStaticTypeLayoutB(), (Record.Parameters & 1) != 0);
      Record.Parameters = 0;
    }
  }
  ProviderParameters.Clear();
}

// The old objects go first, since clearing the array alone would leak them. A record is added even
// when its class is not found, so record i always belongs to Providers[i]: with three entries and
// an unknown second name, the middle record is {null, 0}.
void ScriptComputeProgram::RebuildProviderParameters(const DynArray<ProviderGpuParameterInfo>& Providers,
                                                     const ShaderParameterMap& Map) {
  ReleaseProviderParameters();
  for (const ProviderGpuParameterInfo& Info : Providers) {
    ProviderParameterRecord Record;
    void* Found = LookupProviderClassThroughShaderModule(Info.ClassName.GetText());
    if (Found) {
      // The lookup hands out providers' default objects.
      auto* Provider = dynamic_cast<FunctionProvider*>(static_cast<ReflectedObject*>(Found));
      // Stored even when the object turns out not to be a FunctionProvider; such a record has a
      // provider but no parameter object.
      Record.Provider = Found;
      LaidOutObject* Parameters = Provider ? Provider->CreateGpuParameterObject() : nullptr;
      // A fresh object's address is stored directly with bit 0 clear, so the record can be copied
      // into the array without changing what it refers to. The array's record then owns the
      // object.
      Record.Parameters = reinterpret_cast<uintptr_t>(Parameters);
      if (Parameters) {
        // The owner is set before the provider binds the object, so it is already in place during
        // that call.
        Parameters->Owner = Found;
        Provider->BindGpuParameterObject(Parameters, Info, Map);
      }
    }
    ProviderParameters.Add(Record);
  }
}

// Allocates the class of the program and lets the host construct its base as a default object. No
// names are looked up, so the binding fields keep their empty state. A value outside the
// enumeration gives null.
ShaderObject* CreateDefaultParticleProgram(ParticleProgram Program) {
  ShaderObject* Made = nullptr;
  switch (Program) {
    case ParticleProgram::A: Made = AllocateProgram<ParticleComputeProgramAInstance>(); break;
    case ParticleProgram::Script: Made = AllocateProgram<ScriptComputeProgram>(); break;
    case ParticleProgram::B: Made = AllocateProgram<ParticleComputeProgramBInstance>(); break;
    case ParticleProgram::C: Made = AllocateProgram<ParticleComputeProgramCInstance>(); break;
    case ParticleProgram::D: Made = AllocateProgram<ParticleComputeProgramDInstance>(); break;
    case ParticleProgram::E: Made = AllocateProgram<ParticleComputeProgramEInstance>(); break;
    case ParticleProgram::F: Made = AllocateProgram<ParticleComputeProgramFInstance>(); break;
    case ParticleProgram::G: Made = AllocateProgram<ParticleComputeProgramGInstance>(); break;
  }
  if (Made) ShaderObject::ConstructDefault(Made);
  return Made;
}

// Works in a fixed order: allocate, construct the host base from the initializer, then bind. A
// failed allocation returns null before any Bind routine sees the instance.
ShaderObject* CreateCompiledParticleProgram(ParticleProgram Program, const CompiledProgramInitializer& Initializer) {
  const ShaderParameterMap& M = Initializer.Parameters ? *Initializer.Parameters : EmptyMap();
  // Constructs the base only for a real instance and keeps the concrete pointer type, which the
  // matching Bind routine needs.
  auto Build = [&](auto* Instance) -> decltype(Instance) {
    if (Instance) ShaderObject::ConstructBase(Instance, Initializer);
    return Instance;
  };
  switch (Program) {
    case ParticleProgram::A:
      if (auto* P = Build(AllocateProgram<ParticleComputeProgramAInstance>())) return BindA(P, M);
      return nullptr;
    case ParticleProgram::B:
      if (auto* P = Build(AllocateProgram<ParticleComputeProgramBInstance>())) return BindB(P, M);
      return nullptr;
    case ParticleProgram::C:
      if (auto* P = Build(AllocateProgram<ParticleComputeProgramCInstance>())) return BindC(P, M);
      return nullptr;
    case ParticleProgram::D:
      if (auto* P = Build(AllocateProgram<ParticleComputeProgramDInstance>())) return BindD(P, M);
      return nullptr;
    case ParticleProgram::E:
      if (auto* P = Build(AllocateProgram<ParticleComputeProgramEInstance>())) return BindE(P, M);
      return nullptr;
    case ParticleProgram::F:
      if (auto* P = Build(AllocateProgram<ParticleComputeProgramFInstance>())) return BindF(P, M);
      return nullptr;
    case ParticleProgram::G:
      if (auto* P = Build(AllocateProgram<ParticleComputeProgramGInstance>())) return BindG(P, M);
      return nullptr;
    case ParticleProgram::Script: {
      auto* P = Build(AllocateProgram<ScriptComputeProgram>());
      if (!P) return nullptr;
      if (Initializer.Description) {
        const String& Text = *Initializer.Description;
        // Copies exactly GetLength code units and adds no terminator, so readers of Description
        // must go by its count.
        for (int32_t i = 0; i < Text.GetLength(); ++i) P->Description.Add(Text.GetText()[i]);
      }
      BindScriptFixed(P, M);
      BindScriptFamilies(P, M);
      // ScriptInputs is untyped, so the caller must pass a DynArray of ProviderGpuParameterInfo.
      // Without it the program has no provider records.
      if (Initializer.ScriptInputs)
        P->RebuildProviderParameters(*static_cast<const DynArray<ProviderGpuParameterInfo>*>(Initializer.ScriptInputs),
                                     M);
      return P;
    }
  }
  return nullptr;
}

// The two masks together cover bits 0 to 10, so these always end up as 0x31A whatever the caller
// passes; higher bits go through. For example 0 and 0x7FF both give 0x31A, and 0x800 gives 0xB1A.
// The two references are kept as plain pointers and not owned.
ParticleProgramCompileJob::ParticleProgramCompileJob(int32_t JobId, const void* First, const void* Second,
                                                     int32_t Value, uint32_t InitialFlags)
    : JobId(JobId), First(First), Second(Second), Value(Value), Flags((InitialFlags & ~ClearedFlags) | SetFlags) {
  // Room for the defines the environment callbacks add.
  Environment.Definitions.Empty(50);
}

// ---- Declarations --------------------------------------------------------------

namespace {

// Raw bytes rather than objects, so no constructor runs until the group is declared, while the
// address of each type is fixed from the start. Rows are a multiple of the type's alignment in
// size, so every row is aligned.
alignas(GpuProgramType) uint8_t TypeStorage[ParticleProgramCount][sizeof(GpuProgramType)];

// Carries the program as a template argument, because the type stores a plain function pointer
// that has no room for one.
template <ParticleProgram P>
ShaderObject* DefaultFactory() {
  return CreateDefaultParticleProgram(P);
}
template <ParticleProgram P>
ShaderObject* CompiledFactory(const CompiledProgramInitializer& Initializer) {
  return CreateCompiledParticleProgram(P, Initializer);
}

// One row of the declaration table. Group selects the call that declares the row; most of the
// other fields are handed to GpuProgramType::Construct as they are.
struct ProgramDeclaration {
  ParticleProgram Program;
  int32_t Kind;
  const char16_t* Name;
  const char16_t* Source;
  const char16_t* Entry;
  int32_t Permutations;
  CreateInstanceFunction Default;
  CreateCompiledFunction Compiled;
  EnvironmentHookFunction Environment;
  CompileFilterFunction ShouldCompile;
  int32_t InstanceSize;
  int32_t Group;
};

#define PROGRAM(P) ParticleProgram::P, &DefaultFactory<ParticleProgram::P>, &CompiledFactory<ParticleProgram::P>
// The instance sizes repeat the static_asserts of the header, so a class that gains a field needs
// both changed. D and G have two permutations, matching the single bit their define callbacks
// decode.
constexpr ProgramDeclaration ProgramDeclarations[ParticleProgramCount] = {
    {ParticleProgram::A, 0, u"ParticleComputeProgramA", u"/Plugin/EffectsGpu/IdTableCopy.usf", u"CopyEntries", 1,
     &DefaultFactory<ParticleProgram::A>, &CompiledFactory<ParticleProgram::A>, &AddProgramADefines,
     &ShouldCompileIfPlatformSupported, 304, 1},
    {ParticleProgram::Script, 3, u"ScriptComputeProgram", u"/Plugin/EffectsGpu/ScriptProgram.usf", u"SimulateMain", 1,
     &DefaultFactory<ParticleProgram::Script>, &CompiledFactory<ParticleProgram::Script>, &AddScriptProgramDefines,
     &ShouldCompileIfPlatformSupported, 672, 1},
    {ParticleProgram::B, 0, u"ParticleComputeProgramB", u"/Plugin/EffectsGpu/FreeIds.usf", u"CompactIds", 1,
     &DefaultFactory<ParticleProgram::B>, &CompiledFactory<ParticleProgram::B>, static_cast<EnvironmentHookFunction>(&DoNothing),
     &ShouldCompileIfPlatformSupported, 312, 1},
    {ParticleProgram::C, 0, u"ParticleComputeProgramC", u"/Plugin/EffectsGpu/FillBuffer.usf", u"FillMain", 1,
     &DefaultFactory<ParticleProgram::C>, &CompiledFactory<ParticleProgram::C>, static_cast<EnvironmentHookFunction>(&DoNothing),
     &ShouldCompileIfPlatformSupported, 296, 1},
    // D shares the default factory of B (the same size, all fields empty).
    {ParticleProgram::D, 0, u"ParticleComputeProgramD", u"/Plugin/EffectsGpu/CountPass.usf", u"CountMain", 2,
     &DefaultFactory<ParticleProgram::B>, &CompiledFactory<ParticleProgram::D>, &AddProgramDDefines,
     &ShouldCompileIfPlatformSupported, 312, 7},
    {ParticleProgram::E, 0, u"ParticleComputeProgramE", u"/Plugin/EffectsGpu/CountPass.usf", u"CountSingleMain", 1,
     &DefaultFactory<ParticleProgram::E>, &CompiledFactory<ParticleProgram::E>, &AddProgramEDefines,
     &ShouldCompileIfPlatformSupported, 304, 7},
    {ParticleProgram::F, 0, u"ParticleComputeProgramF", u"/Plugin/EffectsGpu/MeshSecondary.usf", u"SecondaryMain", 1,
     &DefaultFactory<ParticleProgram::F>, &CompiledFactory<ParticleProgram::F>, &AddProgramFDefines,
     &ShouldCompileOnCapablePlatform, 328, 7},
    {ParticleProgram::G, 0, u"ParticleComputeProgramG", u"/Plugin/EffectsGpu/KeyedPass.usf", u"KeyedMain", 2,
     &DefaultFactory<ParticleProgram::G>, &CompiledFactory<ParticleProgram::G>, &AddProgramGDefines,
     &ShouldCompileIfPlatformSupported, 336, 9},
};
#undef PROGRAM

// Calls the destructor without freeing memory, since the object lives in TypeStorage. The void
// pointer signature is what the exit list takes.
void DestroyProgramType(void* Global) { static_cast<GpuProgramType*>(Global)->~GpuProgramType(); }

}  // namespace

// Returns only the address in static storage and does not check whether the type has been
// constructed. DeclareParticleProgramTypes relies on this to get the place to construct into.
GpuProgramType& GetParticleProgramType(ParticleProgram Program) {
  return *reinterpret_cast<GpuProgramType*>(TypeStorage[int32_t(Program)]);
}

// Run this once per group: a second call would construct over live types and register their
// destruction again. A number that matches no row does nothing.
void DeclareParticleProgramTypes(int32_t Group) {
  for (const ProgramDeclaration& D : ProgramDeclarations) {
    if (D.Group != Group) continue;
    GpuProgramType* Storage = &GetParticleProgramType(D.Program);
    GpuProgramType* Type = GpuProgramType::Construct(Storage, D.Kind, GetParticleProgramLayout(D.Program), D.Name, D.Source,
                                                     D.Entry, 5, D.Permutations, D.Default, D.Compiled,
                                                     D.Environment, D.ShouldCompile, &ReturnTrue, D.InstanceSize,
                                                     nullptr);
    Type->ClassTable = &ProgramTypeClassTable;
    // Registered after construction, so the exit list never holds a type that was not built.
    RegisterExitStep(&DestroyProgramType, Storage);
  }
}
