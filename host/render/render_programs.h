#pragma once
// GPU program types, their permutations, shader maps and parameter binding.
//
// A GpuProgramType lives in static storage and is registered by
// GpuProgramType::Construct with the 15 values of its declaration; other
// code names the type by its address. A shader map for one platform holds
// one program instance for every (type, permutation) whose CompileFilter
// accepts that platform: building it runs the type's EnvironmentHook into a
// recorded CompilationEnvironment and its CreateCompiled with a parameter
// map. No compiler runs here: the parameter map of a type is the list of
// names a test (or a declaring module) gave with SetCompiledParameters, and
// the binders look names up in it.
//
// Trusted: the declaration's callbacks are non-null except EnvironmentHook,
// FifthCallback and CreateInstance; PermutationCount >= 1 (a type with a
// smaller count is registered with 1). Registration and map building run on
// one thread at a time (start-up, then the render side).
#include <cstddef>
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/hash_set.h"
#include "core/containers/sparse_array.h"
#include "core/containers/string.h"
#include "host/render/render_program_types.h"
#include "host/text/names.h"

// The permutation a callback is asked about.
struct ProgramPermutation {
  int32_t PlatformCode = 0;
  int32_t PermutationIndex = 0;  // the particle shaders call it PermutationId
  uint32_t UsageFlags = 0;
};
// The names the particle shader module gives the two records.
using ProgramCompileParameters = ProgramPermutation;

// The environment one permutation is prepared in: definition name -> value
// (a String-keyed map: hashed ignoring case, compared exactly; adding a name
// again replaces its value).
class CompilationEnvironment {
 public:
  void SetDefineText(const char16_t* Name, const char16_t* Value);
  void SetDefineInt(const char16_t* Name, int32_t Value);
  void SetDefineUnsigned(const char16_t* Name, uint32_t Value);
  // The value of Name, or null when it is not defined.
  const String* FindDefine(const char16_t* Name) const;
  int32_t GetDefineCount() const { return Definitions.GetCount(); }

  HashMap<String, String> Definitions;
};
using ProgramCompileEnvironment = CompilationEnvironment;

// What CreateCompiled receives.
struct CompiledProgramInitializer {
  const GpuProgramType* Type = nullptr;
  int32_t PermutationIndex = 0;
  int32_t PlatformCode = 0;
  const ShaderParameterMap* Parameters = nullptr;
  // Programs compiled from an effect script (kind 3) also get the script's
  // description text and the opaque list of its provider records, which
  // only the declaring module reads (null for every other kind).
  const String* Description = nullptr;
  const void* ScriptInputs = nullptr;
};


// The class table every declared program type carries in its first word once
// its declaration has finished (whatever its Kind).
struct GpuProgramClassTable {
  const char* ClassName;
};
extern const GpuProgramClassTable DeclaredGpuProgramClassTable;

class GpuProgramType;
// A program type's link in its module's list of types: the next link, the
// pointer that points at this link (the list head or the previous link's
// Next) and the type.
struct GpuProgramTypeLink {
  GpuProgramTypeLink* Next = nullptr;
  GpuProgramTypeLink** PrevLink = nullptr;
  GpuProgramType* Owner = nullptr;
};

class GpuProgramType {
 public:
  // Registers the type in Storage (built in place) under its name. A second
  // registration of the same name is a fatal error.
  static GpuProgramType* Construct(GpuProgramType* Storage, int32_t Kind,
                                   const StaticTypeLayout* Layout, const char16_t* Name,
                                   const char16_t* SecondText, const char16_t* ThirdText,
                                   int32_t Stage, int32_t PermutationCount,
                                   CreateInstanceFunction CreateInstance,
                                   CreateCompiledFunction CreateCompiled,
                                   EnvironmentHookFunction EnvironmentHook,
                                   CompileFilterFunction CompileFilter,
                                   FifthCallbackFunction FifthCallback, int32_t InstanceSize,
                                   const GpuParameterStructType* ExtraLayout);
  // Removes the type from the registry (its destructor at exit does this).
  ~GpuProgramType();

  // First word: the class table (null until a declaration stores one).
  const GpuProgramClassTable* ClassTable = nullptr;
  int32_t Kind = 0;
  const StaticTypeLayout* Layout = nullptr;
  String Name;
  String SecondText;
  String ThirdText;
  int32_t Stage = 0;
  int32_t PermutationCount = 1;
  CreateInstanceFunction CreateInstance = nullptr;
  CreateCompiledFunction CreateCompiled = nullptr;
  EnvironmentHookFunction EnvironmentHook = nullptr;
  CompileFilterFunction CompileFilter = nullptr;
  FifthCallbackFunction FifthCallback = nullptr;
  int32_t InstanceSize = 0;
  const GpuParameterStructType* ExtraLayout = nullptr;
  // The text addresses the declaration passed (texts are kept as copies too).
  const char16_t* NameSource = nullptr;
  const char16_t* SecondTextSource = nullptr;
  const char16_t* ThirdTextSource = nullptr;
  // A small number of the type's own while it is registered (the numbers of
  // destroyed types are given out again); shader maps index by it.
  uint32_t MapIndex = 0;
  bool Registered = false;
  // What a type built in place (field by field, not through Construct)
  // carries besides: its interned name and that name's hash, the key of its
  // second text, its link in its module's list, a flag cleared once its
  // layout is registered, and a set of entries that starts empty.
  InternedName NameId;
  uint64_t HashedName = 0;
  uint64_t SecondTextKey = 0;
  GpuProgramTypeLink Link;
  uint8_t Flag = 0;
  HashSet<uint64_t> Entries;
  // Set while the type is in the name map and the sorted array (its
  // destructor takes it out).
  bool InHashedRegistry = false;
};

// The type whose storage is at Storage, or null when none is registered there.
GpuProgramType* FindGpuProgramTypeByStorage(const void* Storage);
int32_t GetGpuProgramTypeCount();
// Every registered type, one line each, sorted by name (stable text).
String ListGpuProgramTypes();

// One member of a parameter-struct type: a 48-byte record exchanged with the
// registry, which copies it.
struct GpuParameterStructMember {
  const char16_t* MemberName;
  const char16_t* KindText;
  uint32_t MemberOffset;
  uint8_t TypeCode;
  uint8_t Unused[3];
  uint32_t MemberFlag;
  uint32_t Multiplicity;
  uint32_t ComponentCount;
  uint32_t Reserved;
  const void* ExtraPointer;
};
static_assert(sizeof(GpuParameterStructMember) == 48);
static_assert(offsetof(GpuParameterStructMember, MemberOffset) == 16);
static_assert(offsetof(GpuParameterStructMember, TypeCode) == 20);
static_assert(offsetof(GpuParameterStructMember, MemberFlag) == 24);
static_assert(offsetof(GpuParameterStructMember, ExtraPointer) == 40);

// A block of shader parameters. Construct builds the type in Storage,
// copying the members (the caller frees its array right after), and registers
// it; the destructor unregisters it. A second type of the same name is a
// fatal error.
class GpuParameterStructType {
 public:
  static GpuParameterStructType* Construct(GpuParameterStructType* Storage, int32_t DeclarationFlag,
                                           const char16_t* Name, const char16_t* ShaderName,
                                           const char16_t* ThirdText, const void* Reserved,
                                           uint32_t Size,
                                           const DynArray<GpuParameterStructMember>* Members);
  ~GpuParameterStructType();

  int32_t DeclarationFlag = 0;
  const char16_t* Name = nullptr;
  const char16_t* ShaderName = nullptr;
  const char16_t* ThirdText = nullptr;
  uint32_t Size = 0;
  DynArray<GpuParameterStructMember> Members;
  bool Registered = false;
};
// The first registered struct type of Name (struct types in different
// storage may share a name: each counts as a registration of its own).
GpuParameterStructType* FindGpuParameterStructType(const char16_t* Name);
int32_t GetGpuParameterStructTypeCount();
// Every registered struct type with its members, sorted by name.
String ListGpuParameterStructTypes();

// A group of program types by stage: a stage-0 type, three values (0 in
// every declaration) and a stage-3 type or null.
class GpuProgramPipeline {
 public:
  static GpuProgramPipeline* Construct(GpuProgramPipeline* Storage, const char16_t* Name,
                                       const GpuProgramType* First, int32_t Second, int32_t Third,
                                       int32_t Fourth, const GpuProgramType* Last, uint8_t Flag);
  ~GpuProgramPipeline();

  const char16_t* Name = nullptr;
  const GpuProgramType* First = nullptr;
  int32_t Values[3] = {};
  const GpuProgramType* Last = nullptr;
  uint8_t Flag = 0;
  bool Registered = false;
};
int32_t GetGpuProgramPipelineCount();
// True while Pipeline is registered and both program types it names are.
bool IsGpuProgramPipelineComplete(const GpuProgramPipeline* Pipeline);
String ListGpuProgramPipelines();

// The map from hashed type name to type that types built in place enter.
// An equal hashed name replaces the earlier entry without a report.
struct ProgramTypeNameMap {
  HashMap<uint64_t, GpuProgramType*> Types;
  static void Add(ProgramTypeNameMap& Map, const uint64_t* HashedName, GpuProgramType* const* Type);
  GpuProgramType* Find(uint64_t HashedName) const;
};
ProgramTypeNameMap& GetProgramTypeNameMap();
// The array of those types sorted by HashedName (the same array each call;
// Flags is unused and 0).
DynArray<GpuProgramType*>& GetProgramTypesSortedByHash(int32_t Flags = 0);
// The lower bound of HashedName in Sorted, found without branches: the
// first place whose type's hashed name is not below it (unsigned).
int32_t FindProgramTypeLowerBound(const DynArray<GpuProgramType*>& Sorted, uint64_t HashedName);
// Inserts Type at the lower bound of its HashedName (before an equal one)
// and returns the place.
int32_t InsertSortedProgramType(DynArray<GpuProgramType*>& Sorted, GpuProgramType* Type);
// Takes a type out of the name map and the sorted array (its destructor
// does this for a type that entered them).
void RemoveHashedProgramType(GpuProgramType* Type);

// The type registered under Name, or null.
GpuProgramType* FindGpuProgramType(const char16_t* Name);
// Every registered type, sorted by name.
DynArray<GpuProgramType*> GetSortedProgramTypes();

// The base part of every program instance (280 bytes: instances of
// InstanceSize bytes put their own members from byte 280 on).
class ShaderObject {
 public:
  virtual ~ShaderObject() = default;
  // Fills the base part from a compiled initializer / as an empty instance.
  static void ConstructBase(ShaderObject* Object, const CompiledProgramInitializer& Initializer);
  static void ConstructDefault(ShaderObject* Object);

  const GpuProgramType* Type = nullptr;
  int32_t PermutationIndex = 0;
  int32_t PlatformCode = 0;
  // The parameter structs the compiled program reads, with their slots
  // (null: none); the caller keeps the list alive with the program.
  const struct ProgramStructReferences* StructReferences = nullptr;
  // The program's place in the resource table of the shader map that built
  // it (-1 for an instance no map built).
  int32_t ResourceIndex = -1;

 private:
  [[maybe_unused]] uint8_t Reserved[280 - sizeof(void*) * 3 - sizeof(int32_t) * 3] = {};
};

// Parallel lists: a referenced struct type and its uniform-buffer slot.
struct ProgramStructReferences {
  DynArray<const GpuParameterStructType*> Structs;
  DynArray<uint16_t> Slots;
};
static_assert(sizeof(ShaderObject) == 280);

// A program instance of Size bytes made the way declared program types make
// theirs: allocated with the global allocation operator (null when that
// fails, and nothing is built), the base part built by ConstructDefault, and
// the ZeroedBytes bytes from byte 280 on set to zero (the rest unwritten).
// The instance is deleted through ShaderObject like any other.
ShaderObject* CreateDefaultProgramInstance(int32_t Size, int32_t ZeroedBytes);

// Binding records, filled by the binders from a parameter map; an empty
// record means the program has no such parameter.
struct ShaderParameter {
  uint16_t BufferIndex = 0;
  uint16_t BaseIndex = 0;  // byte offset in the parameter buffer
  uint16_t NumBytes = 0;   // 0 = unbound
  static void Bind(ShaderParameter& Record, const ShaderParameterMap& Map, const char16_t* Name,
                   int32_t Flags);
};
static_assert(sizeof(ShaderParameter) == 6);

struct ShaderResourceParameter {
  uint16_t BaseIndex = 0;
  uint16_t NumResources = 0;  // 0 = unbound
  static void Bind(ShaderResourceParameter& Record, const ShaderParameterMap& Map,
                   const char16_t* Name, int32_t Flags);
};
static_assert(sizeof(ShaderResourceParameter) == 4);

struct ShaderBufferParameter {
  static constexpr uint16_t Unbound = 0xffff;
  uint16_t Slot = Unbound;
  static void Bind(ShaderBufferParameter& Record, const ShaderParameterMap& Map,
                   const char16_t* Name, int32_t Flags);
};
static_assert(sizeof(ShaderBufferParameter) == 2);

struct ShaderReadWriteParameter {
  ShaderResourceParameter Read;
  ShaderResourceParameter Write;
};
static_assert(sizeof(ShaderReadWriteParameter) == 8);

// The parameters a compiled program has, by name.
class ShaderParameterMap {
 public:
  void AddValue(const char16_t* Name, uint16_t BufferIndex, uint16_t Offset, uint16_t NumBytes);
  void AddResource(const char16_t* Name, uint16_t BaseIndex, uint16_t Count);
  void AddBuffer(const char16_t* Name, uint16_t Slot);

  struct Entry {
    uint16_t First = 0;   // buffer index / base index / slot
    uint16_t Second = 0;  // offset / count
    uint16_t Bytes = 0;
  };
  const Entry* Find(const char16_t* Name) const;

  HashMap<String, Entry> Entries;
};

// Sets the parameter map CreateCompiled receives for a type (replacing an
// earlier one). Without one the map is empty and every binding stays empty.
void SetCompiledParameters(const GpuProgramType* Type, const ShaderParameterMap& Parameters);
// Sets the description text and script inputs CreateCompiled receives for a
// type (kind-3 types read them; null inputs: none). The inputs are not
// copied: the caller keeps them alive while maps are built.
void SetCompiledScriptInputs(const GpuProgramType* Type, const String& Description, const void* Inputs);

// The name under which a program declares the pass parameter structure
// (the per-view constants every pass binds as one parameter buffer).
inline constexpr char16_t PassParameterStructName[] = u"PassParameters";

// Binds a read/write pair by name: the read view under Name, the writable
// view under WritableViewPrefix followed by Name (the prefix alone for a
// null or empty name).
inline constexpr char16_t WritableViewPrefix[] = u"RW";
void BindShaderParameterByComposedName(ShaderReadWriteParameter& Parameter, const ShaderParameterMap& Map,
                                       const char16_t* Name);

// The GPU object of one compiled program: what a command list binds when a
// pass sets the program. Its device object is made the first time a pass
// needs it (Shader::EnsureComputeResource), not when the map is built, so a
// program no pass runs costs nothing on the device. Render thread only.
class GpuProgramResource {
 public:
  explicit GpuProgramResource(const ShaderObject* Program) : Program(Program) {}
  GpuProgramResource(const GpuProgramResource&) = delete;
  GpuProgramResource& operator=(const GpuProgramResource&) = delete;

  const ShaderObject* const Program;
  bool IsCreated() const { return DeviceObjectsMade != 0; }
  // How often the device object was made (1 once created; never more).
  int32_t GetDeviceObjectsMade() const { return DeviceObjectsMade; }

 private:
  friend struct Shader;
  int32_t DeviceObjectsMade = 0;
};

struct Shader {
  // Makes the resource's device object unless it exists; null does nothing.
  static void EnsureComputeResource(GpuProgramResource* Resource);
};

// One slot per program of a shader map, indexed by the programs'
// ResourceIndex, empty until its program is first used. Owns its entries.
class TypeIndexedTable {
 public:
  TypeIndexedTable() = default;
  ~TypeIndexedTable();
  TypeIndexedTable(const TypeIndexedTable&) = delete;
  TypeIndexedTable& operator=(const TypeIndexedTable&) = delete;

  // The entry at Index, or null (empty, or outside the table).
  GpuProgramResource* Find(int32_t Index) const {
    return Index >= 0 && Index < Entries.GetCount() ? Entries[Index] : nullptr;
  }
  // Makes the entry at Index for Program when the slot is empty and returns
  // the slot's entry; null for a negative index or a null program.
  static GpuProgramResource* CreateEntry(TypeIndexedTable& Table, int32_t Index, const ShaderObject* Program);
  int32_t GetEntryCount() const;

 private:
  DynArray<GpuProgramResource*> Entries;
};

// The programs of one platform.
class ShaderMap {
 public:
  explicit ShaderMap(int32_t PlatformCode) : PlatformCode(PlatformCode) {}
  ~ShaderMap();
  ShaderMap(const ShaderMap&) = delete;
  ShaderMap& operator=(const ShaderMap&) = delete;

  // Builds an instance of every registered (type, permutation) that its
  // CompileFilter accepts for this platform (types already built are kept).
  void CompileAll();
  // Builds the permutations of one type.
  void CompileType(const GpuProgramType& Type);

  // The instance of (Type, Permutation), or null when it was filtered out or
  // never built. Out receives it too.
  static ShaderObject* FindShader(const ShaderMap& Map, ShaderObject*& Out,
                                  const GpuProgramType* Type, int32_t Permutation) {
    const int32_t Slot = Type ? Map.FindSlot(Type, Permutation) : -1;
    Out = Slot >= 0 ? Map.InstanceOfSlot[Slot] : nullptr;
    return Out;
  }

  // The environment a built permutation was prepared in, or null.
  const CompilationEnvironment* FindEnvironment(const GpuProgramType* Type,
                                                int32_t Permutation) const;
  int32_t GetProgramCount() const { return Programs.GetCount(); }
  // The types the map built programs of, each once, in building order.
  void ListProgramTypes(DynArray<const GpuProgramType*>& Out) const;

  // The resource of a program this map built, made on first use; null for
  // a program of another map (or none). Render thread only.
  GpuProgramResource* GetProgramResource(const ShaderObject* Program) const;

  const int32_t PlatformCode;

 private:
  struct Program {
    const GpuProgramType* Type = nullptr;
    int32_t Permutation = 0;
    ShaderObject* Instance = nullptr;
    CompilationEnvironment Environment;
  };
  const Program* FindProgram(const GpuProgramType* Type, int32_t Permutation) const;
  // The place of (Type, Permutation) in the per-permutation arrays, or -1.
  int32_t FindSlot(const GpuProgramType* Type, int32_t Permutation) const {
    if (Type->MapIndex >= uint32_t(TypeSlots.GetCount())) return -1;
    const TypeSlot& Slot = TypeSlots[int32_t(Type->MapIndex)];
    if (Slot.Type != Type || uint32_t(Permutation) >= uint32_t(Slot.PermutationCount)) return -1;
    return Slot.First + Permutation;
  }
  DynArray<Program> Programs;
  // Indexed by the types' MapIndex: where a type's permutations start in the
  // two arrays below, so that a lookup is two array reads however many
  // programs the map holds. The type pointer tells a reused number apart.
  struct TypeSlot {
    const GpuProgramType* Type = nullptr;
    int32_t First = 0;
    int32_t PermutationCount = 0;
  };
  DynArray<TypeSlot> TypeSlots;
  DynArray<ShaderObject*> InstanceOfSlot;  // null: filtered out or not built
  DynArray<int32_t> ProgramOfSlot;         // index in Programs, -1 when none
  mutable TypeIndexedTable Resources;      // indexed like Programs
};

// The process-wide shader map of a platform, built on first use.
ShaderMap& GetSharedGpuProgramMap(int32_t PlatformCode);
// Tests: drops every shared map (types stay registered).
void ResetSharedGpuProgramMaps();

// The directories of program sources, by virtual shader path. Mapping a
// virtual path again replaces its directory; entries keep their slot, so a
// walk of the map (in slot order) meets them in the order they were first
// mapped. Main thread only.
struct ShaderDirectoryMapping {
  String VirtualPath;
  String Directory;
};
template <>
struct IsTriviallyRelocatable<ShaderDirectoryMapping> : std::true_type {};
void MapShaderDirectory(const char16_t* VirtualPath, const String& Directory);
const SparseArray<ShaderDirectoryMapping>& GetShaderDirectoryMap();
// Tests: forgets every mapping.
void ResetShaderDirectoryMap();

// The compiled programs of one effect script for one platform: the content
// a shared script program entry holds. FindProgram answers null for a null
// content or a program the content does not hold.
class ShaderMapContent {
 public:
  explicit ShaderMapContent(int32_t PlatformCode) : Programs(PlatformCode) {}
  virtual ~ShaderMapContent() = default;
  ShaderMapContent(const ShaderMapContent&) = delete;
  ShaderMapContent& operator=(const ShaderMapContent&) = delete;

  static ShaderObject* FindProgram(const ShaderMapContent* Content, const GpuProgramType* Type,
                                   int32_t Permutation) {
    ShaderObject* Found = nullptr;
    if (Content) ShaderMap::FindShader(Content->Programs, Found, Type, Permutation);
    return Found;
  }

  ShaderMap Programs;
};

// The host's identity of its program cache (16 bytes; part of every script
// program key) and the two switches loading a script's programs tests: with
// the first set and the second clear, loaded programs are not kept.
extern uint8_t GpuProgramCacheId[16];
extern bool GpuProgramCacheBypass;
extern bool GpuProgramCacheBypassOverride;
// The two host words of a script program key: the registered program type
// count and the platform count.
void FillGpuProgramKeyHostWords(int32_t& WordA, int32_t& WordB);

// ---- Draw bindings --------------------------------------------------------------------
//
// The bindings of one draw for one program: its binding layout (sorted slot
// lists of uniform buffers, samplers and resources, and the loose-parameter
// buffers with their parameters) and a data block in the layout's order:
// one pointer per uniform-buffer slot, per sampler slot, per resource slot,
// a bit per resource slot (whole bytes), then each loose buffer's bytes.
struct DrawBindingLayout {
  struct LooseBuffer {
    uint16_t BufferIndex = 0;
    uint16_t Size = 0;
    DynArray<uint32_t> Parameters;  // {16-bit base offset, 16-bit byte size}
  };
  DynArray<uint16_t> UniformBufferSlots;
  DynArray<uint16_t> SamplerSlots;
  DynArray<uint16_t> ResourceSlots;
  DynArray<LooseBuffer> LooseBuffers;
  // The data block's size in bytes.
  int32_t GetDataSize() const;
  int32_t GetResourceBitsOffset() const;
  int32_t GetLooseOffset() const;
};

class DrawBindings {
 public:
  const DrawBindingLayout* Layout = nullptr;
  uint8_t* Data = nullptr;

  // Stores Buffer at Slot's place; nothing when the layout has no such slot.
  static void SetUniformBuffer(DrawBindings& Bindings, const void* Buffer, uint16_t Slot);
  // Record: a ShaderResourceParameter as one word (base index low, count
  // high). Nothing for count 0 or a slot the layout lacks.
  static void SetResource(DrawBindings& Bindings, uint32_t Record, const void* Resource);
  // Copies min(size, 4) bytes of Value to the parameter's place and zeroes
  // its other bytes; nothing for size 0 or a parameter the layout lacks.
  static void SetLooseValue(DrawBindings& Bindings, const ShaderParameter& Parameter, const void* Value);

  const void* GetUniformBuffer(int32_t Index) const;
  const void* GetResource(int32_t Index) const;
  bool IsResourceSet(int32_t Index) const;
};

inline uint32_t PackResourceRecord(const ShaderResourceParameter& Record) {
  return uint32_t(Record.BaseIndex) | (uint32_t(Record.NumResources) << 16);
}

// ---- Value types ------------------------------------------------------------------------
//
// A GPU value type (the particle renderers' vertex-input types are ones): a
// name, a second text, seven flag bytes whose meaning lies with the
// renderer, and seven operations in this order: per program stage, the
// parameter object the stage's programs need and its layout; the writer of a
// draw's bindings from a renderer's instance; the compile filter and the
// compile-environment hook of its programs; a sixth operation of no
// arguments and a final yes or no.
// (The operation types are in host/render/render_program_types.h.)
class GpuValueType {
 public:
  static constexpr int32_t FlagCount = 7;
  // Registers the type in Storage (built in place) under its name; a second
  // type of the same name is a fatal error. The destructor removes it.
  static GpuValueType* Construct(GpuValueType* Storage, const char16_t* Name, const char16_t* SecondText,
                                 uint8_t Flag1, uint8_t Flag2, uint8_t Flag3, uint8_t Flag4, uint8_t Flag5,
                                 uint8_t Flag6, uint8_t Flag7, VertexParameterFactory Operation1,
                                 VertexParameterLayoutFunction Operation2, VertexElementBindingsFunction Operation3,
                                 CompileFilterFunction Operation4, EnvironmentHookFunction Operation5,
                                 GpuValueOperation Operation6, FifthCallbackFunction Operation7);
  ~GpuValueType();

  const char16_t* Name = nullptr;
  const char16_t* SecondText = nullptr;
  uint8_t Flags[FlagCount] = {};
  VertexParameterFactory ParameterFactory = nullptr;
  VertexParameterLayoutFunction ParameterLayout = nullptr;
  VertexElementBindingsFunction ElementBindings = nullptr;
  CompileFilterFunction CompileFilter = nullptr;
  EnvironmentHookFunction EnvironmentHook = nullptr;
  GpuValueOperation SixthCallback = nullptr;
  FifthCallbackFunction FinalPredicate = nullptr;
  bool Registered = false;
};
GpuValueType* FindGpuValueType(const char16_t* Name);
int32_t GetGpuValueTypeCount();
