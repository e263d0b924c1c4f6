/*
 * Registers GPU program types by name, keeps a parameter map for those that were given one, and
 * builds shader maps with one instance for each permutation that a type accepts. Construct puts a
 * type in the registry and its destructor takes it out. A shader map walks the types, asks the
 * filter, prepares the environment and calls the factory with the type's parameters. Parameters
 * therefore have to be set before a map compiles the type, since permutations it already holds are
 * skipped.
 */
#include "host/render_programs.h"

#include <algorithm>
#include <cstdio>

#include "host/core/diagnostics.h"

namespace {

// The registry: the registered types, and the parameter maps set for them.
// Types register from static initializers and unregister from destructors
// at exit, in any order relative to this file's statics, so the registry is
// made on first use and never destroyed. Lookups by name happen when types
// are declared and when maps are built, not per frame: a plain array does.
struct ParameterEntry {
  const GpuProgramType* Type;
  ShaderParameterMap Parameters;
};
struct Registry {
  DynArray<GpuProgramType*> Types;
  DynArray<ParameterEntry> Parameters;
};
Registry& GetRegistry() {
  static auto* Instance = new Registry;
  return *Instance;
}

GpuProgramType* FindTypeByName(const String& Name) {
  for (GpuProgramType* Type : GetRegistry().Types) {
    if (Type->Name == Name) return Type;
  }
  return nullptr;
}

// The result points into the registry's array, so it holds only until a parameter entry is added
// or removed.
ShaderParameterMap* FindParameters(const GpuProgramType* Type) {
  for (ParameterEntry& Entry : GetRegistry().Parameters) {
    if (Entry.Type == Type) return &Entry.Parameters;
  }
  return nullptr;
}

const ShaderParameterMap& EmptyParameterMap() {
  static const ShaderParameterMap Empty{};
  return Empty;
}

template <typename Array, typename Predicate>
void RemoveFirstIf(Array& Entries, Predicate Matches) {
  for (int32_t i = 0; i < Entries.GetCount(); ++i) {
    if (Matches(Entries[i])) {
      // Removal shifts the indexes and the count, so the loop ends here instead of going on.
      Entries.RemoveAt(i);
      return;
    }
  }
}

// Taking 64 bits lets signed and unsigned 32-bit values share this code: 4294967295 stays
// positive.
String DecimalText(int64_t Value) {
  // The longest 64-bit value, -9223372036854775808, needs 20 characters and a terminator, so 24
  // are enough.
  char Narrow[24];
  const int Length = std::snprintf(Narrow, sizeof(Narrow), "%lld", static_cast<long long>(Value));
  char16_t Wide[24];
  for (int i = 0; i < Length; ++i) Wide[i] = char16_t(Narrow[i]);
  return String(Wide, Length);
}

}  // namespace

// A name has one entry: setting it again replaces the value and keeps its place in the list.
void CompilationEnvironment::SetDefineText(const char16_t* Name, const char16_t* Value) {
  for (Definition& Existing : Definitions) {
    if (Existing.Name == Name) {
      Existing.Value = Value;
      return;
    }
  }
  Definitions.Add(Definition{String(Name), String(Value)});
}

void CompilationEnvironment::SetDefineInt(const char16_t* Name, int32_t Value) {
  // The temporary text lives until the end of this statement, so its pointer is valid throughout
  // the call.
  SetDefineText(Name, DecimalText(Value).GetText());
}

void CompilationEnvironment::SetDefineUnsigned(const char16_t* Name, uint32_t Value) {
  SetDefineText(Name, DecimalText(Value).GetText());
}

// The result points into the list, so it should not be kept across the addition of another define.
const String* CompilationEnvironment::FindDefine(const char16_t* Name) const {
  for (const Definition& Existing : Definitions) {
    if (Existing.Name == Name) return &Existing.Value;
  }
  return nullptr;
}

// Builds the type in the caller's memory and registers that address without taking ownership. The
// storage must stay in place until the type's destructor has run.
GpuProgramType* GpuProgramType::Construct(
    GpuProgramType* Storage, int32_t Kind, const StaticTypeLayout* Layout, const char16_t* Name,
    const char16_t* SecondText, const char16_t* ThirdText, int32_t Stage, int32_t PermutationCount,
    CreateInstanceFunction CreateInstance, CreateCompiledFunction CreateCompiled,
    EnvironmentHookFunction EnvironmentHook, CompileFilterFunction CompileFilter,
    FifthCallbackFunction FifthCallback, int32_t InstanceSize,
    const GpuParameterStructType* ExtraLayout) {
  GpuProgramType* Type = ::new (Storage) GpuProgramType;
  Type->Kind = Kind;
  Type->Layout = Layout;
  Type->Name = Name ? Name : u"";
  Type->SecondText = SecondText ? SecondText : u"";
  Type->ThirdText = ThirdText ? ThirdText : u"";
  Type->Stage = Stage;
  // A count of 0 or less becomes 1, so CompileType still considers permutation 0.
  Type->PermutationCount = std::max(PermutationCount, 1);
  Type->CreateInstance = CreateInstance;
  Type->CreateCompiled = CreateCompiled;
  Type->EnvironmentHook = EnvironmentHook;
  Type->CompileFilter = CompileFilter;
  Type->FifthCallback = FifthCallback;
  Type->InstanceSize = InstanceSize;
  Type->ExtraLayout = ExtraLayout;
  if (GpuProgramType* Existing = FindTypeByName(Type->Name)) {
    if (Existing == Type) return Type;
    // If the report returns, the second type is handed back without being added, and lookups by
    // name go on finding the first.
    ReportFatalError(__FILE__, __LINE__, u"GPU program type %s is declared twice",
                     Type->Name.GetText());
    BreakAfterFatalError();
    return Type;
  }
  GetRegistry().Types.Add(Type);
  Type->Registered = true;
  return Type;
}

GpuProgramType::~GpuProgramType() {
  if (!Registered) return;
  Registry& Types = GetRegistry();
  RemoveFirstIf(Types.Types, [this](GpuProgramType* Type) { return Type == this; });
  // The parameters are keyed by address, so they go too; otherwise a later type built at this
  // address would inherit them.
  RemoveFirstIf(Types.Parameters, [this](const ParameterEntry& Entry) { return Entry.Type == this; });
}

GpuProgramType* FindGpuProgramType(const char16_t* Name) {
  return Name ? FindTypeByName(String(Name)) : nullptr;
}

// Sorting a copy by name makes the compile order independent of the order in which static
// initializers ran, and leaves the registry's own order alone.
DynArray<GpuProgramType*> GetSortedProgramTypes() {
  DynArray<GpuProgramType*> Sorted(GetRegistry().Types);
  std::sort(Sorted.begin(), Sorted.end(), [](const GpuProgramType* A, const GpuProgramType* B) {
    return A->Name.Compare(B->Name) < 0;
  });
  return Sorted;
}

// The initializer's parameter map is not kept here, so parameters have to be bound while the
// initializer is still at hand.
void ShaderObject::ConstructBase(ShaderObject* Object,
                                 const CompiledProgramInitializer& Initializer) {
  Object->Type = Initializer.Type;
  Object->PermutationIndex = Initializer.PermutationIndex;
  Object->PlatformCode = Initializer.PlatformCode;
}

void ShaderObject::ConstructDefault(ShaderObject* Object) {
  Object->Type = nullptr;
  Object->PermutationIndex = 0;
  Object->PlatformCode = 0;
}

// --- Parameters -------------------------------------------------------------

void ShaderParameterMap::Set(const char16_t* Name, const Entry& Value) {
  for (NamedEntry& Existing : Entries) {
    if (Existing.Name == Name) {
      Existing.Value = Value;
      return;
    }
  }
  Entries.Add(NamedEntry{String(Name), Value});
}

// The three kinds of parameter share one entry layout. A value stores buffer index, offset and
// size; a resource stores base index and count; a buffer stores only its slot. The entry does not
// record its kind, so a name must be bound with the matching parameter type, and adding it again
// as another kind replaces the first.
void ShaderParameterMap::AddValue(const char16_t* Name, uint16_t BufferIndex, uint16_t Offset,
                                  uint16_t NumBytes) {
  Set(Name, Entry{BufferIndex, Offset, NumBytes});
}

void ShaderParameterMap::AddResource(const char16_t* Name, uint16_t BaseIndex, uint16_t Count) {
  Set(Name, Entry{BaseIndex, Count, 0});
}

void ShaderParameterMap::AddBuffer(const char16_t* Name, uint16_t Slot) {
  Set(Name, Entry{Slot, 0, 0});
}

const ShaderParameterMap::Entry* ShaderParameterMap::Find(const char16_t* Name) const {
  if (!Name) return nullptr;
  for (const NamedEntry& Existing : Entries) {
    if (Existing.Name == Name) return &Existing.Value;
  }
  return nullptr;
}

void ShaderParameter::Bind(ShaderParameter& Record, const ShaderParameterMap& Map,
                           const char16_t* Name, int32_t) {
  const ShaderParameterMap::Entry* Found = Map.Find(Name);
  // A name that is not found resets the record, so binding again never leaves the place from an
  // earlier map.
  Record = Found ? ShaderParameter{Found->First, Found->Second, Found->Bytes} : ShaderParameter{};
}

void ShaderResourceParameter::Bind(ShaderResourceParameter& Record, const ShaderParameterMap& Map,
                                   const char16_t* Name, int32_t) {
  const ShaderParameterMap::Entry* Found = Map.Find(Name);
  Record = Found ? ShaderResourceParameter{Found->First, Found->Second} : ShaderResourceParameter{};
}

void ShaderBufferParameter::Bind(ShaderBufferParameter& Record, const ShaderParameterMap& Map,
                                 const char16_t* Name, int32_t) {
  const ShaderParameterMap::Entry* Found = Map.Find(Name);
  Record.Slot = Found ? Found->First : Unbound;
}

// Stores a copy, replacing any earlier one for the type. Instances that a shader map already holds
// are not made again.
void SetCompiledParameters(const GpuProgramType* Type, const ShaderParameterMap& Parameters) {
  if (ShaderParameterMap* Existing = FindParameters(Type)) {
    *Existing = Parameters;
  } else {
    GetRegistry().Parameters.Add(ParameterEntry{Type, Parameters});
  }
}

// --- Shader maps --------------------------------------------------------------

ShaderMap::~ShaderMap() {
  // The map owns its instances, so shaders obtained through FindShader end with it.
  for (Program& Entry : Programs) delete Entry.Instance;
}

// The result points into the program array and holds only until another program is added; the same
// goes for what FindEnvironment returns.
const ShaderMap::Program* ShaderMap::FindProgram(const GpuProgramType* Type,
                                                 int32_t Permutation) const {
  for (const Program& Entry : Programs) {
    if (Entry.Type == Type && Entry.Permutation == Permutation) return &Entry;
  }
  return nullptr;
}

// Can be run again, because only permutations not yet held are tried. With a count of 4 and a
// filter that refuses 2, the map gets 0, 1 and 3.
void ShaderMap::CompileType(const GpuProgramType& Type) {
  const ShaderParameterMap* Found = FindParameters(&Type);
  const ShaderParameterMap& Parameters = Found ? *Found : EmptyParameterMap();
  for (int32_t Permutation = 0; Permutation < Type.PermutationCount; ++Permutation) {
    if (FindProgram(&Type, Permutation)) continue;
    const ProgramPermutation Asked{PlatformCode, Permutation, 0};
    // A missing filter counts as a refusal, so such a type is never compiled, whereas a missing
    // environment hook merely leaves the environment as it was made.
    if (!Type.CompileFilter || !Type.CompileFilter(Asked)) continue;
    Program Entry;
    Entry.Type = &Type;
    Entry.Permutation = Permutation;
    if (Type.EnvironmentHook) Type.EnvironmentHook(Asked, Entry.Environment);
    // This points at the registry's own parameter map, not at a copy, so a factory must not add or
    // remove parameter entries while it runs.
    const CompiledProgramInitializer Initializer{&Type, Permutation, PlatformCode, &Parameters};
    Entry.Instance = Type.CreateCompiled ? Type.CreateCompiled(Initializer) : nullptr;
    if (!Entry.Instance) continue;  // a failed factory leaves the permutation out
    Programs.Add(std::move(Entry));
  }
}

void ShaderMap::CompileAll() {
  for (GpuProgramType* Type : GetSortedProgramTypes()) CompileType(*Type);
}

ShaderObject* ShaderMap::FindShader(const ShaderMap& Map, ShaderObject*& Out,
                                    const GpuProgramType* Type, int32_t Permutation) {
  const Program* Found = Map.FindProgram(Type, Permutation);
  // Out is overwritten even when nothing is found, so the caller cannot go on with an earlier
  // shader.
  Out = Found ? Found->Instance : nullptr;
  return Out;
}

const CompilationEnvironment* ShaderMap::FindEnvironment(const GpuProgramType* Type,
                                                         int32_t Permutation) const {
  const Program* Found = FindProgram(Type, Permutation);
  return Found ? &Found->Environment : nullptr;
}

namespace {
// Made on first use and kept to the end, like the registry.
DynArray<ShaderMap*>& SharedMaps() {
  static auto* Maps = new DynArray<ShaderMap*>;
  return *Maps;
}
}  // namespace

// The first request for a platform compiles the types registered by then. A type registered later
// does not appear in that map until the maps are reset and requested again.
ShaderMap& GetSharedGpuProgramMap(int32_t PlatformCode) {
  for (ShaderMap* Map : SharedMaps()) {
    if (Map->PlatformCode == PlatformCode) return *Map;
  }
  auto* Map = new ShaderMap(PlatformCode);
  Map->CompileAll();
  SharedMaps().Add(Map);
  return *Map;
}

// Ends the maps together with their shaders, so references and pointers taken from them must be
// dropped first. The next request compiles with the types and parameters of that moment.
void ResetSharedGpuProgramMaps() {
  for (ShaderMap* Map : SharedMaps()) delete Map;
  SharedMaps().Reset();
}
