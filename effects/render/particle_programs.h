#pragma once
// The compute programs of the particle shader module: eight program types
// (declared before main), their instance classes with the binding records
// that their compiled factories fill by name, the permutation decoding,
// the compile defines and the should-compile rules.
//
// An instance is the host's 280-byte program base followed by its binding
// fields in the order below; an unbound field stays empty (count 0, size 0,
// or slot 0xFFFF) and the code that records the program skips it.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/string.h"
#include "effects/runtime/frozen_array.h"
#include "host/render/render_programs.h"
#include "host/startup/constant_callbacks.h"
#include "effects/render/gpu_program_entries.h"

// The parameter names every program of the module binds; a name shared by
// several programs (or bound with different kinds in different programs) is
// one text, K1 to K9.
namespace ParticleProgramNames {
inline constexpr char16_t K1[] = u"IdToIndexTable";
inline constexpr char16_t K2[] = u"FreeIdList";
inline constexpr char16_t K3[] = u"InstanceCounts";
inline constexpr char16_t K4[] = u"CountSource";
inline constexpr char16_t K5[] = u"CountOffsets";
inline constexpr char16_t K6[] = u"ParticleData";
inline constexpr char16_t K7[] = u"ParticleStride";
inline constexpr char16_t K8[] = u"SecondaryData";
inline constexpr char16_t K9[] = u"SecondaryStride";
}  // namespace ParticleProgramNames

// ---- Instance classes -------------------------------------------------------

struct ParticleComputeProgramAInstance : ShaderObject {  // copies the old entries of a grown id table
  ShaderReadWriteParameter Table;
  ShaderResourceParameter Source;
  ShaderParameter CopyCount;
  ShaderParameter FirstEntry;
};
struct ParticleComputeProgramBInstance : ShaderObject {  // id-table compaction
  ShaderResourceParameter FreeIds;  // K2
  ShaderReadWriteParameter IdTable;  // K1
  ShaderReadWriteParameter Counts;
  ShaderParameter Value;
};
struct ParticleComputeProgramCInstance : ShaderObject {  // fills a buffer with one value
  ShaderResourceParameter Target;
  ShaderParameter FillValue;
  ShaderParameter ElementCount;
};
struct ParticleComputeProgramDInstance : ShaderObject {  // count pass
  ShaderResourceParameter Source;   // K4
  ShaderReadWriteParameter Counts;  // K3
  ShaderReadWriteParameter Second;
  ShaderParameter Offsets;          // K5
};
struct ParticleComputeProgramEInstance : ShaderObject {  // count pass, single form
  ShaderResourceParameter Source;   // K4
  ShaderReadWriteParameter Counts;  // K3
  ShaderParameter Offsets;          // K5
};
struct ParticleComputeProgramFInstance : ShaderObject {  // mesh secondary instances
  ShaderParameter First;
  ShaderParameter Block;
  ShaderResourceParameter Output;
  ShaderResourceParameter Particles;  // K6
  ShaderParameter Stride;
  ShaderParameter ParticleStride;     // K7
  ShaderParameter Counts;
  ShaderResourceParameter Extra;
};
struct ParticleComputeProgramGInstance : ShaderObject {  // keyed compute pass
  ShaderResourceParameter Particles;  // K6
  ShaderParameter ParticleStride;     // K7
  ShaderResourceParameter Keys;
  ShaderParameter Values[5];
  ShaderResourceParameter OutputA;
  ShaderResourceParameter OutputB;
};
static_assert(sizeof(ParticleComputeProgramAInstance) == 304);
static_assert(sizeof(ParticleComputeProgramBInstance) == 312);
static_assert(sizeof(ParticleComputeProgramCInstance) == 296);
static_assert(sizeof(ParticleComputeProgramDInstance) == 312);
static_assert(sizeof(ParticleComputeProgramEInstance) == 304);
static_assert(sizeof(ParticleComputeProgramFInstance) == 328);
static_assert(sizeof(ParticleComputeProgramGInstance) == 336);

struct LaidOutObject;

// One function provider of a script program: the provider's default object
// (from the lookup) and its GPU parameter object, a tagged pointer (bit 0:
// inside a memory image at (value >> 1) bytes from the field; 0: none).
struct ProviderParameterRecord {
  void* Provider = nullptr;
  uintptr_t Parameters = 0;
  LaidOutObject* GetParameters() const;
};
static_assert(sizeof(ProviderParameterRecord) == 16);

struct ProviderGpuParameterInfo;

// The numbered families: four fields each, named prefix + n for n = 1 to 4.
inline constexpr int32_t ScriptFamilyCount = 8;
inline constexpr int32_t ScriptFamilySize = 4;
extern const char16_t* const ScriptFamilyPrefixes[ScriptFamilyCount];

struct ScriptComputeProgram : ShaderObject {
  ScriptComputeProgram() = default;
  ~ScriptComputeProgram() override;
  ScriptComputeProgram(const ScriptComputeProgram&) = delete;
  ScriptComputeProgram& operator=(const ScriptComputeProgram&) = delete;

  ShaderResourceParameter Resources[2];
  ShaderReadWriteParameter Pairs[3];  // the third named K3
  ShaderParameter Values[2];
  ShaderResourceParameter IdTable;     // K1
  ShaderReadWriteParameter FreeIds;    // K2
  ShaderBufferParameter Slots[12];     // the eleventh is never bound
  ShaderParameter Constants[14];
  ShaderReadWriteParameter FamilyPairsA[4];
  ShaderReadWriteParameter FamilyPairsB[4];
  ShaderResourceParameter FamilyResourcesA[4];
  ShaderResourceParameter FamilyResourcesB[4];
  ShaderParameter FamilyValuesA[4];
  ShaderParameter FamilyValuesB[4];
  ShaderParameter FamilyValuesC[4];
  ShaderParameter FamilyValuesD[4];
  ShaderBufferParameter FurtherSlot;
  FrozenArray<ProviderParameterRecord> ProviderParameters;
  FrozenArray<char16_t> Description;

  // Releases every record's parameter object, then makes one record per
  // entry of Providers (ProviderGpuParameterInfo), in order, each filled
  // through the started shader module's provider lookup.
  void RebuildProviderParameters(const DynArray<ProviderGpuParameterInfo>& Providers,
                                 const ShaderParameterMap& Map);
  void ReleaseProviderParameters();
};
static_assert(sizeof(ScriptComputeProgram) == 672);

// ---- Program types ------------------------------------------------------------

enum class ParticleProgram : uint8_t { A, Script, B, C, D, E, F, G };
inline constexpr int32_t ParticleProgramCount = 8;
// The declared type of a program (its static storage).
GpuProgramType& GetParticleProgramType(ParticleProgram Program);

// The class table all eight types carry once declared.
extern const GpuProgramClassTable ProgramTypeClassTable;

// Define names.
namespace ParticleProgramDefines {
inline constexpr char16_t GroupSizeT[] = u"THREADGROUP_SIZE";
inline constexpr char16_t GroupSizeS[] = u"SCRIPT_THREADGROUP_SIZE";
inline constexpr char16_t CombinedP[] = u"COMBINED_COUNT";
inline constexpr char16_t KeyedQ[] = u"KEYED_PERMUTATION";
inline constexpr char16_t CountFirst[] = u"COUNT_CHANNELS";
inline constexpr char16_t CountSecond[] = u"COUNT_STRIDE";
inline constexpr char16_t KeyedNumbered[4][20] = {u"KEY_STAGE_CLEAR", u"KEY_STAGE_COUNT", u"KEY_STAGE_SCAN",
                                                   u"KEY_STAGE_SCATTER"};
}  // namespace ParticleProgramDefines

// The remainder of PermutationId by 2, with the dividend's sign.
inline int32_t DecodePermutationBit(int32_t PermutationId) { return PermutationId % 2; }

// Environment callbacks, one per type (B and C pass DoNothing).
void AddProgramADefines(const ProgramCompileParameters& Parameters, ProgramCompileEnvironment& Environment);
void AddScriptProgramDefines(const ProgramCompileParameters& Parameters, ProgramCompileEnvironment& Environment);
void AddProgramDDefines(const ProgramCompileParameters& Parameters, ProgramCompileEnvironment& Environment);
void AddProgramEDefines(const ProgramCompileParameters& Parameters, ProgramCompileEnvironment& Environment);
void AddProgramFDefines(const ProgramCompileParameters& Parameters, ProgramCompileEnvironment& Environment);
void AddProgramGDefines(const ProgramCompileParameters& Parameters, ProgramCompileEnvironment& Environment);

// Should-compile predicates. A platform code outside 0 to 48 answers false.
// ShouldCompileIfPlatformSupported is the effect module's platform filter
// (TestCompileParametersPlatform, effects/render/gpu_program_entries.h):
// IsPlatformFeatureSupported answers false for those codes too.
inline constexpr auto& ShouldCompileIfPlatformSupported = SharedCompileFilter8;
bool ShouldCompileOnCapablePlatform(const ProgramCompileParameters& Parameters);
// Whether platform Code reaches feature level Level; false outside 0 to 48.
bool PlatformSupportsFeatureLevel(int32_t Code, int32_t Level);

// Default factories (empty instances) and compiled factories (bound by
// name); null when the allocation fails.
ShaderObject* CreateDefaultParticleProgram(ParticleProgram Program);
ShaderObject* CreateCompiledParticleProgram(ParticleProgram Program, const CompiledProgramInitializer& Initializer);

// The record of one compile job of these programs, filled by the host: a
// base part, two references and a value given at construction, the flags
// word (the constructor clears bits 0, 2, 5, 6, 7 and 10 and sets bits 1,
// 3, 4, 8 and 9), the compile input with its environment, and the output.
struct ParticleProgramCompileJob {
  static constexpr uint32_t ClearedFlags = 0x4E5;
  static constexpr uint32_t SetFlags = 0x31A;
  ParticleProgramCompileJob(int32_t JobId, const void* First, const void* Second, int32_t Value,
                            uint32_t InitialFlags = 0);

  int32_t JobId = 0;
  uint16_t ShortField = 0;
  uint8_t ByteField = 0;
  const void* First = nullptr;
  const void* Second = nullptr;
  int32_t Value = 0;
  uint32_t Flags = 0;
  ProgramCompileEnvironment Environment;
  DynArray<String> InputTexts;
  DynArray<String> OutputTexts;
  DynArray<uint8_t> Output;
};

// Runs the program-type declarations of one link-order group: group 1 (A,
// Script, B, C), 7 (D, E, F) or 9 (G).
void DeclareParticleProgramTypes(int32_t Group);
