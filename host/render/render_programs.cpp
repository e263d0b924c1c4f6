/*
 * Keeps the registries of GPU program types, parameter structs, pipelines and value types, and
 * fills shader maps from them. A type is constructed in storage its caller supplies, enters a
 * registry there, and leaves it in its destructor. Compiling a ShaderMap walks the program types
 * in name order, asks their callbacks whether and how to make a permutation, and owns the
 * ShaderObject that comes back; parameter maps and script inputs must be set before that.
 * Parameter records are bound by name, and DrawBindings writes values at offsets computed from a
 * DrawBindingLayout. The registries are shared and no lock is taken here, so callers must not
 * change them concurrently.
 */
#include "host/render/render_programs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <functional>
#include <vector>

#include "core/diagnostics.h"
#include "core/sorting.h"
#include "core/text_compare.h"

namespace {

// The registry: types by name, and the parameter maps set for them. Types
// register from static initializers and unregister from destructors at
// exit, in any order relative to this file's statics, so the registry is
// made on first use and never destroyed.
HashMap<String, GpuProgramType*>& TypesByName() {
  static auto* Types = new HashMap<String, GpuProgramType*>;
  return *Types;
}

// Numbers of the registered types: the lowest free one first.
std::vector<uint32_t>& FreeMapIndices() {
  static auto* Free = new std::vector<uint32_t>;
  return *Free;
}
// The next number never handed out yet; it is used only while the free heap is empty, so numbers
// stay dense.
uint32_t NextMapIndex = 0;

// The free list is a min-heap through std::greater, so pop_heap moves the smallest number to the
// back. With 5 and 2 given back, the next call returns 2. Low numbers matter because a ShaderMap
// grows its TypeSlots array up to the largest MapIndex it has compiled.
uint32_t TakeMapIndex() {
  std::vector<uint32_t>& Free = FreeMapIndices();
  if (Free.empty()) return NextMapIndex++;
  std::pop_heap(Free.begin(), Free.end(), std::greater<>());
  const uint32_t Index = Free.back();
  Free.pop_back();
  return Index;
}

// The push must be followed by push_heap, or the heap order that TakeMapIndex relies on is lost. A
// number may be given back once only, otherwise two live types would share it.
void GiveBackMapIndex(uint32_t Index) {
  FreeMapIndices().push_back(Index);
  std::push_heap(FreeMapIndices().begin(), FreeMapIndices().end(), std::greater<>());
}

// Keyed by the address a type was constructed at, so a pointer can be checked for a live
// registration without reading through it.
HashMap<const void*, GpuProgramType*>& TypesByStorage() {
  static auto* Types = new HashMap<const void*, GpuProgramType*>;
  return *Types;
}

// Struct types by name. One text may name struct types in different
// storage (the function-local struct types of two program types of one
// module): each is a registration of its own, and the name finds the first
// of them still registered.
HashMap<String, DynArray<GpuParameterStructType*>>& StructTypesByName() {
  static auto* Types = new HashMap<String, DynArray<GpuParameterStructType*>>;
  return *Types;
}

HashMap<String, GpuValueType*>& ValueTypesByName() {
  static auto* Types = new HashMap<String, GpuValueType*>;
  return *Types;
}

// Keyed by storage and not by name, so two pipelines may carry the same name.
HashMap<const void*, GpuProgramPipeline*>& Pipelines() {
  static auto* Registered = new HashMap<const void*, GpuProgramPipeline*>;
  return *Registered;
}

// Puts Type under Key in one of the by-name registries; a second type under
// the same name is a fatal error (What names the registry's kind).
template <typename Type>
bool ClaimName(HashMap<String, Type*>& Registry, const String& Key, Type* Claimant, const char16_t* What) {
  // A new key starts with a null slot, which counts as free. The same claimant may claim again; on
  // a clash the slot keeps its first owner and the caller gets false, and so must not mark its
  // type as registered.
  Type*& Slot = Registry.FindOrAdd(Key);
  if (Slot && Slot != Claimant) {
    ReportFatalError(__FILE__, __LINE__, u"%s %s is declared twice", What, Key.GetText());
    BreakAfterFatalError();
    return false;
  }
  Slot = Claimant;
  return true;
}

// Takes Key out of the registry if it is still Claimant's.
template <typename Type>
void ReleaseName(HashMap<String, Type*>& Registry, const String& Key, const Type* Claimant) {
  Type** Slot = Registry.Find(Key);
  if (Slot && *Slot == Claimant) Registry.Remove(Key);
}

// Widens one char at a time with no decoding, so it suits ASCII text such as the snprintf lines
// below. Narrow must not be null.
String NarrowToText(const char* Narrow) {
  String Text;
  for (const char* C = Narrow; *C; ++C) Text.AppendChar(char16_t(*C));
  return Text;
}

// Holds a copy of the parameter map set for each type. CompileType reads it, and the type's
// destructor removes the entry so that a later type at the same address does not inherit it.
HashMap<const GpuProgramType*, ShaderParameterMap>& CompiledParameters() {
  static auto* Maps = new HashMap<const GpuProgramType*, ShaderParameterMap>;
  return *Maps;
}

// Inputs is borrowed: only the pointer is kept and nothing here frees it, so it must stay valid
// until the type has been compiled.
struct ScriptInputs {
  String Description;
  const void* Inputs = nullptr;
};
HashMap<const GpuProgramType*, ScriptInputs>& CompiledScriptInputs() {
  static auto* Maps = new HashMap<const GpuProgramType*, ScriptInputs>;
  return *Maps;
}

// Stands in for a type with no map set, so a factory gets a non-null parameter map either way.
const ShaderParameterMap& EmptyParameterMap() {
  static const ShaderParameterMap Empty{};
  return Empty;
}

// Taking int64_t lets int32_t and uint32_t callers share this without a change of value. The
// longest result, -9223372036854775808, has 20 characters, so 24 leaves room for the terminator.
// Wide is not terminated; String gets the length instead.
String DecimalText(int64_t Value) {
  char Narrow[24];
  const int Length = std::snprintf(Narrow, sizeof(Narrow), "%lld", static_cast<long long>(Value));
  char16_t Wide[24];
  for (int i = 0; i < Length; ++i) Wide[i] = char16_t(Narrow[i]);
  return String(Wide, Length);
}

}  // namespace

// Setting a name again replaces its value, so the last call wins.
void CompilationEnvironment::SetDefineText(const char16_t* Name, const char16_t* Value) {
  Definitions.FindOrAdd(String(Name)) = String(Value);
}

void CompilationEnvironment::SetDefineInt(const char16_t* Name, int32_t Value) {
  // The temporary String lives to the end of the full expression, so its text stays valid for the
  // whole call.
  SetDefineText(Name, DecimalText(Value).GetText());
}

// Kept apart from SetDefineInt so that large values stay positive: 4294967295 is written in full
// and not as -1.
void CompilationEnvironment::SetDefineUnsigned(const char16_t* Name, uint32_t Value) {
  SetDefineText(Name, DecimalText(Value).GetText());
}

const String* CompilationEnvironment::FindDefine(const char16_t* Name) const {
  return Definitions.Find(String(Name));
}

GpuProgramType* GpuProgramType::Construct(
    GpuProgramType* Storage, int32_t Kind, const StaticTypeLayout* Layout, const char16_t* Name,
    const char16_t* SecondText, const char16_t* ThirdText, int32_t Stage, int32_t PermutationCount,
    CreateInstanceFunction CreateInstance, CreateCompiledFunction CreateCompiled,
    EnvironmentHookFunction EnvironmentHook, CompileFilterFunction CompileFilter,
    FifthCallbackFunction FifthCallback, int32_t InstanceSize,
    const GpuParameterStructType* ExtraLayout) {
  // Placement new puts the object in the caller's memory, so Type and Storage are the same
  // address. The destructor depends on this when it removes `this` from the map keyed by storage.
  GpuProgramType* Type = ::new (Storage) GpuProgramType;
  Type->Kind = Kind;
  Type->Layout = Layout;
  Type->Name = Name ? Name : u"";
  Type->SecondText = SecondText ? SecondText : u"";
  Type->ThirdText = ThirdText ? ThirdText : u"";
  Type->Stage = Stage;
  // A count of 0 or less becomes 1, so CompileType still tries permutation 0.
  Type->PermutationCount = std::max(PermutationCount, 1);
  Type->CreateInstance = CreateInstance;
  Type->CreateCompiled = CreateCompiled;
  Type->EnvironmentHook = EnvironmentHook;
  Type->CompileFilter = CompileFilter;
  Type->FifthCallback = FifthCallback;
  Type->InstanceSize = InstanceSize;
  Type->ExtraLayout = ExtraLayout;
  // The caller's own pointers are kept next to the copied texts, so these three are only as
  // long-lived as what the caller passed.
  Type->NameSource = Name;
  Type->SecondTextSource = SecondText;
  Type->ThirdTextSource = ThirdText;
  // On a name clash the type is returned with Registered still unset. Its destructor then leaves
  // the registries alone, and the entry of the first owner survives.
  if (!ClaimName(TypesByName(), Type->Name, Type, u"GPU program type")) return Type;
  TypesByStorage().FindOrAdd(Storage) = Type;
  Type->MapIndex = TakeMapIndex();
  Type->Registered = true;
  return Type;
}

// Leaves the hashed registry and the module list first, since a type can be in those without being
// Registered. Shader maps hold plain pointers to their types and are not told here, so they must
// not be used with this type afterwards.
GpuProgramType::~GpuProgramType() {
  if (InHashedRegistry) RemoveHashedProgramType(this);
  // PrevLink points at whichever pointer leads to this type, either the list head or the previous
  // Next, so unlinking needs no special case for the first element.
  if (Link.PrevLink) {
    // Out of its module's list.
    *Link.PrevLink = Link.Next;
    if (Link.Next) Link.Next->PrevLink = Link.PrevLink;
  }
  if (!Registered) return;
  ReleaseName(TypesByName(), Name, this);
  TypesByStorage().Remove(this);
  // From here the number can go to another type. CompileType therefore compares the type stored in
  // a slot and does not trust the number alone.
  GiveBackMapIndex(MapIndex);
  CompiledParameters().Remove(this);
  CompiledScriptInputs().Remove(this);
}

const GpuProgramClassTable DeclaredGpuProgramClassTable{"DeclaredGpuProgramType"};

// Storage is only compared as a key and never dereferenced, so it may be the address of a type
// that is already gone; the answer is then null.
GpuProgramType* FindGpuProgramTypeByStorage(const void* Storage) {
  GpuProgramType** Slot = TypesByStorage().Find(Storage);
  return Slot ? *Slot : nullptr;
}

int32_t GetGpuProgramTypeCount() { return TypesByName().GetCount(); }

// The types come sorted by name, so the text does not depend on registration order. Names are
// appended separately and only numbers go through Line, so a long name cannot be cut by the
// 160-character buffer.
String ListGpuProgramTypes() {
  String Text;
  char Line[160];
  for (const GpuProgramType* Type : GetSortedProgramTypes()) {
    Text.Append(Type->Name);
    std::snprintf(Line, sizeof(Line), " kind=%d stage=%d permutations=%d size=%d extra=%s\n",
                  Type->Kind, Type->Stage, Type->PermutationCount, Type->InstanceSize,
                  Type->ExtraLayout ? "yes" : "no");
    Text.Append(NarrowToText(Line));
  }
  return Text;
}

// Unlike program types, several structs may share a name, so nothing is refused here. The member
// list is copied, while the name is read again in the destructor to find the registration and must
// still be valid then. The unnamed pointer argument is not used.
GpuParameterStructType* GpuParameterStructType::Construct(
    GpuParameterStructType* Storage, int32_t DeclarationFlag, const char16_t* Name,
    const char16_t* ShaderName, const char16_t* ThirdText, const void*, uint32_t Size,
    const DynArray<GpuParameterStructMember>* Members) {
  GpuParameterStructType* Type = ::new (Storage) GpuParameterStructType;
  Type->DeclarationFlag = DeclarationFlag;
  Type->Name = Name;
  Type->ShaderName = ShaderName;
  Type->ThirdText = ThirdText;
  Type->Size = Size;
  if (Members) Type->Members = *Members;
  DynArray<GpuParameterStructType*>& Named = StructTypesByName().FindOrAdd(String(Name ? Name : u""));
  // Constructing again in the same storage must not list the type twice, because the destructor
  // takes out one entry only.
  if (Named.Find(Type) < 0) Named.Add(Type);
  Type->Registered = true;
  return Type;
}

GpuParameterStructType::~GpuParameterStructType() {
  if (!Registered) return;
  const String Key(Name ? Name : u"");
  DynArray<GpuParameterStructType*>* Named = StructTypesByName().Find(Key);
  if (!Named) return;
  const int32_t At = Named->Find(this);
  if (At >= 0) Named->RemoveAt(At);
  // The name goes with its last type, so the registry holds no empty lists. With A and B
  // registered under one name, destroying A leaves B to be found, and destroying B removes the
  // name.
  if (Named->IsEmpty()) StructTypesByName().Remove(Key);
}

GpuParameterStructType* FindGpuParameterStructType(const char16_t* Name) {
  DynArray<GpuParameterStructType*>* Named = StructTypesByName().Find(String(Name ? Name : u""));
  return Named && !Named->IsEmpty() ? (*Named)[0] : nullptr;
}

// Counts registrations and not names: two structs sharing one name count as 2.
int32_t GetGpuParameterStructTypeCount() {
  int32_t Count = 0;
  for (auto& Pair : StructTypesByName()) Count += Pair.Value.GetCount();
  return Count;
}

// Flattens the per-name lists and sorts by name alone, so the order among structs sharing a name
// is not fixed by the comparison.
String ListGpuParameterStructTypes() {
  DynArray<const GpuParameterStructType*> Sorted;
  for (auto& Pair : StructTypesByName()) {
    for (const GpuParameterStructType* Type : Pair.Value) Sorted.Add(Type);
  }
  IntroSort(Sorted.GetData(), Sorted.GetCount(), [](auto* A, auto* B) {
    return String(A->Name).Compare(String(B->Name)) < 0;
  });
  String Text;
  char Line[160];
  for (const GpuParameterStructType* Type : Sorted) {
    Text.Append(Type->Name);
    std::snprintf(Line, sizeof(Line), " flag=%d size=%u members=%d\n", Type->DeclarationFlag,
                  Type->Size, Type->Members.GetCount());
    Text.Append(NarrowToText(Line));
    for (const GpuParameterStructMember& Member : Type->Members) {
      Text.Append(u"  ");
      Text.Append(Member.MemberName ? Member.MemberName : u"");
      std::snprintf(Line, sizeof(Line), " offset=%u type=%u flag=%u components=%u\n",
                    Member.MemberOffset, Member.TypeCode, Member.MemberFlag,
                    Member.ComponentCount);
      Text.Append(NarrowToText(Line));
    }
  }
  return Text;
}

// First and Last are stored unchecked, so a pipeline may be constructed before the types it points
// to. IsGpuProgramPipelineComplete tells later whether they are registered.
GpuProgramPipeline* GpuProgramPipeline::Construct(GpuProgramPipeline* Storage,
                                                  const char16_t* Name, const GpuProgramType* First,
                                                  int32_t Second, int32_t Third, int32_t Fourth,
                                                  const GpuProgramType* Last, uint8_t Flag) {
  GpuProgramPipeline* Pipeline = ::new (Storage) GpuProgramPipeline;
  Pipeline->Name = Name;
  Pipeline->First = First;
  Pipeline->Values[0] = Second;
  Pipeline->Values[1] = Third;
  Pipeline->Values[2] = Fourth;
  Pipeline->Last = Last;
  Pipeline->Flag = Flag;
  Pipelines().FindOrAdd(Storage) = Pipeline;
  Pipeline->Registered = true;
  return Pipeline;
}

GpuProgramPipeline::~GpuProgramPipeline() {
  if (Registered) Pipelines().Remove(this);
}

int32_t GetGpuProgramPipelineCount() { return Pipelines().GetCount(); }

// The pipeline is looked up by address before any of its fields is read, and its types are checked
// by address too, so stale pointers give false without being followed. First is required; a null
// Last is accepted, but a non-null one must be registered.
bool IsGpuProgramPipelineComplete(const GpuProgramPipeline* Pipeline) {
  if (!Pipeline || !Pipelines().Find(Pipeline)) return false;
  if (!Pipeline->First || FindGpuProgramTypeByStorage(Pipeline->First) != Pipeline->First) return false;
  return !Pipeline->Last || FindGpuProgramTypeByStorage(Pipeline->Last) == Pipeline->Last;
}

// Reads names through First and Last, so those types must still be alive when this is called.
String ListGpuProgramPipelines() {
  DynArray<const GpuProgramPipeline*> Sorted;
  for (auto& Pair : Pipelines()) Sorted.Add(Pair.Value);
  IntroSort(Sorted.GetData(), Sorted.GetCount(), [](auto* A, auto* B) {
    return String(A->Name).Compare(String(B->Name)) < 0;
  });
  String Text;
  for (const GpuProgramPipeline* Pipeline : Sorted) {
    Text.Append(Pipeline->Name);
    Text.Append(u" first=");
    Text.Append(Pipeline->First ? Pipeline->First->Name : String(u"none"));
    Text.Append(u" last=");
    Text.Append(Pipeline->Last ? Pipeline->Last->Name : String(u"none"));
    Text.Append(u"\n");
  }
  return Text;
}

GpuProgramType* FindGpuProgramType(const char16_t* Name) {
  if (!Name) return nullptr;
  GpuProgramType** Slot = TypesByName().Find(String(Name));
  return Slot ? *Slot : nullptr;
}

// A second type under the same hash replaces the first. This fills the map only: the sorted array
// and the type's InHashedRegistry flag are left to the caller.
void ProgramTypeNameMap::Add(ProgramTypeNameMap& Map, const uint64_t* HashedName, GpuProgramType* const* Type) {
  Map.Types.FindOrAdd(*HashedName) = *Type;
}

GpuProgramType* ProgramTypeNameMap::Find(uint64_t HashedName) const {
  GpuProgramType* const* Slot = Types.Find(HashedName);
  return Slot ? *Slot : nullptr;
}

ProgramTypeNameMap& GetProgramTypeNameMap() {
  static auto* Map = new ProgramTypeNameMap;
  return *Map;
}

// The argument is ignored; every value gets the same array. Its elements must stay in ascending
// HashedName order for the binary search below.
DynArray<GpuProgramType*>& GetProgramTypesSortedByHash(int32_t) {
  static auto* Sorted = new DynArray<GpuProgramType*>;
  return *Sorted;
}

// Returns the first position whose hash is not less than HashedName, or the count if there is
// none. The range halves each round whatever the comparison says. For hashes 10, 20, 30, 40, 50
// and a search for 40: the probe at 2 moves Start to 3 with Size 2, the probe at 4 leaves Start,
// and the probe at 3 leaves it again, so the answer is 3.
int32_t FindProgramTypeLowerBound(const DynArray<GpuProgramType*>& Sorted, uint64_t HashedName) {
  int32_t Start = 0;
  int32_t Size = Sorted.GetCount();
  GpuProgramType* const* Data = Sorted.GetData();
  while (Size > 0) {
    const int32_t Half = Size / 2;
    const int32_t Probe = Start + Half;
    // Below: move past the probe, keeping the odd element in the range.
    Start = Data[Probe]->HashedName < HashedName ? Probe + (Size - 2 * Half) : Start;
    Size = Half;
  }
  return Start;
}

// HashedName must be set before the call and must not change while the type is in the array. A
// type with an equal hash goes in front of those already there.
int32_t InsertSortedProgramType(DynArray<GpuProgramType*>& Sorted, GpuProgramType* Type) {
  const int32_t At = FindProgramTypeLowerBound(Sorted, Type->HashedName);
  Sorted.Insert(At, Type);
  return At;
}

void RemoveHashedProgramType(GpuProgramType* Type) {
  ProgramTypeNameMap& Map = GetProgramTypeNameMap();
  // Another type may have taken over this hash in the map, and its entry must stay.
  if (Map.Find(Type->HashedName) == Type) Map.Types.Remove(Type->HashedName);
  DynArray<GpuProgramType*>& Sorted = GetProgramTypesSortedByHash();
  // Equal hashes lie side by side, so the walk starts at the first and compares pointers until the
  // run ends. With hashes 10, 20, 20, removing the second 20 starts at index 1 and finds it at 2.
  for (int32_t i = FindProgramTypeLowerBound(Sorted, Type->HashedName); i < Sorted.GetCount(); ++i) {
    if (Sorted[i] == Type) {
      Sorted.RemoveAt(i);
      break;
    }
    if (Sorted[i]->HashedName != Type->HashedName) break;
  }
  Type->InHashedRegistry = false;
}

// Returns a separate array, so a caller such as CompileAll can walk it even if callbacks change
// the registry. Registered names are unique, which makes the order the same on each run.
DynArray<GpuProgramType*> GetSortedProgramTypes() {
  DynArray<GpuProgramType*> Sorted;
  for (auto& Pair : TypesByName()) Sorted.Add(Pair.Value);
  IntroSort(Sorted.GetData(), Sorted.GetCount(), [](const GpuProgramType* A, const GpuProgramType* B) {
    return A->Name.Compare(B->Name) < 0;
  });
  return Sorted;
}

// Sets only what the initializer knows. ResourceIndex is assigned later by CompileType, once the
// program's place in the map is known.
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

// Makes an object of Size bytes with a plain ShaderObject at its front, or returns null when
// memory runs out. A Size too small for the base is raised to it.
ShaderObject* CreateDefaultProgramInstance(int32_t Size, int32_t ZeroedBytes) {
  // Deleted through ShaderObject's virtual destructor: the derived class
  // gives back the whole block, whatever its size.
  struct Instance : ShaderObject {
    static void operator delete(void* Block) { ::operator delete(Block); }
  };
  if (Size < int32_t(sizeof(ShaderObject))) Size = int32_t(sizeof(ShaderObject));
  void* Block = ::operator new(size_t(Size), std::nothrow);
  if (!Block) return nullptr;
  auto* Object = ::new (Block) Instance;
  ShaderObject::ConstructDefault(Object);
  const int32_t Room = Size - int32_t(sizeof(ShaderObject));
  // The zeroing begins after the ShaderObject part, so it leaves the fields just set alone, and it
  // is cut to the space that exists: with 16 bytes of room, a request for 32 clears 16. Bytes
  // beyond ZeroedBytes stay uninitialized.
  if (ZeroedBytes > Room) ZeroedBytes = Room;
  if (ZeroedBytes > 0) {
    std::memset(static_cast<unsigned char*>(Block) + sizeof(ShaderObject), 0, size_t(ZeroedBytes));
  }
  return Object;
}

// --- Parameters -------------------------------------------------------------

void ShaderParameterMap::AddValue(const char16_t* Name, uint16_t BufferIndex, uint16_t Offset,
                                  uint16_t NumBytes) {
  Entries.FindOrAdd(String(Name)) = Entry{BufferIndex, Offset, NumBytes};
}

// All three kinds share one Entry and one set of names, so the middle field is an offset for a
// value but a count for a resource. AddResource with base 3 and count 2 stores {3, 2, 0}. A name
// must be bound through the record kind it was added for, and adding it again replaces the entry.
void ShaderParameterMap::AddResource(const char16_t* Name, uint16_t BaseIndex, uint16_t Count) {
  Entries.FindOrAdd(String(Name)) = Entry{BaseIndex, Count, 0};
}

void ShaderParameterMap::AddBuffer(const char16_t* Name, uint16_t Slot) {
  Entries.FindOrAdd(String(Name)) = Entry{Slot, 0, 0};
}

const ShaderParameterMap::Entry* ShaderParameterMap::Find(const char16_t* Name) const {
  if (!Name) return nullptr;
  return Entries.Find(String(Name));
}

// A name that is not in the map resets the record to its defaults, so binding again leaves nothing
// from an earlier map. The two other Bind functions follow the same rule.
void ShaderParameter::Bind(ShaderParameter& Record, const ShaderParameterMap& Map,
                           const char16_t* Name, int32_t) {
  const ShaderParameterMap::Entry* Found = Map.Find(Name);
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

// Call this before the type is compiled: CompileType skips permutations a map already has, so
// their programs do not see a later change.
void SetCompiledParameters(const GpuProgramType* Type, const ShaderParameterMap& Parameters) {
  CompiledParameters().FindOrAdd(Type) = Parameters;
}

void SetCompiledScriptInputs(const GpuProgramType* Type, const String& Description, const void* Inputs) {
  ScriptInputs& Entry = CompiledScriptInputs().FindOrAdd(Type);
  Entry.Description = Description;
  Entry.Inputs = Inputs;
}

// One name fills both halves: Read looks up Name itself, Write looks up WritableViewPrefix
// followed by Name. Either may be missing from the map, which resets that half alone.
void BindShaderParameterByComposedName(ShaderReadWriteParameter& Parameter, const ShaderParameterMap& Map,
                                       const char16_t* Name) {
  ShaderResourceParameter::Bind(Parameter.Read, Map, Name, 0);
  String Composed(WritableViewPrefix);
  if (Name && *Name) Composed += Name;
  ShaderResourceParameter::Bind(Parameter.Write, Map, Composed.GetText(), 0);
}

// --- Shader maps --------------------------------------------------------------

ShaderMap::~ShaderMap() {
  // The map owns the instances its factories returned, so they must not be deleted elsewhere.
  for (Program& Entry : Programs) delete Entry.Instance;
}

// Lists each type once, in the order its first program was added, however many permutations it
// has. Out is emptied first.
void ShaderMap::ListProgramTypes(DynArray<const GpuProgramType*>& Out) const {
  Out.Reset();
  for (const Program& Entry : Programs) {
    bool Listed = false;
    for (const GpuProgramType* Type : Out) Listed = Listed || Type == Entry.Type;
    if (!Listed) Out.Add(Entry.Type);
  }
}

GpuProgramResource* ShaderMap::GetProgramResource(const ShaderObject* Instance) const {
  if (!Instance) return nullptr;
  const int32_t Index = Instance->ResourceIndex;
  // ResourceIndex is only meaningful in the map that assigned it. An instance from another map can
  // have an index in range here, so the pointer is compared as well.
  if (Index < 0 || Index >= Programs.GetCount() || Programs[Index].Instance != Instance) return nullptr;
  if (GpuProgramResource* Found = Resources.Find(Index)) return Found;
  // The resource is made on the first request and the same one is returned from then on.
  return TypeIndexedTable::CreateEntry(Resources, Index, Instance);
}

void Shader::EnsureComputeResource(GpuProgramResource* Resource) {
  if (Resource && Resource->DeviceObjectsMade == 0) Resource->DeviceObjectsMade = 1;
}

TypeIndexedTable::~TypeIndexedTable() {
  for (GpuProgramResource* Entry : Entries) delete Entry;
}

// Fills the gap up to Index with nulls, so asking for index 4 in an empty table makes five
// entries, four of them null. An existing entry is returned unchanged, even for a different
// Program. The table owns what it creates.
GpuProgramResource* TypeIndexedTable::CreateEntry(TypeIndexedTable& Table, int32_t Index,
                                                  const ShaderObject* Program) {
  if (Index < 0 || !Program) return nullptr;
  while (Table.Entries.GetCount() <= Index) Table.Entries.Add(nullptr);
  if (!Table.Entries[Index]) Table.Entries[Index] = new GpuProgramResource(Program);
  return Table.Entries[Index];
}

int32_t TypeIndexedTable::GetEntryCount() const {
  int32_t Count = 0;
  for (const GpuProgramResource* Entry : Entries) Count += Entry != nullptr;
  return Count;
}

// Goes from type and permutation to a slot, and from the slot to an index into Programs; -1 at
// either step means the program was not compiled. The pointer leads into Programs, so do not keep
// it across a CompileType call, which adds to that array.
const ShaderMap::Program* ShaderMap::FindProgram(const GpuProgramType* Type,
                                                 int32_t Permutation) const {
  const int32_t Slot = Type ? FindSlot(Type, Permutation) : -1;
  const int32_t Index = Slot >= 0 ? ProgramOfSlot[Slot] : -1;
  return Index >= 0 ? &Programs[Index] : nullptr;
}

void ShaderMap::CompileType(const GpuProgramType& Type) {
  const ShaderParameterMap* Found = CompiledParameters().Find(&Type);
  const ShaderParameterMap& Parameters = Found ? *Found : EmptyParameterMap();
  for (int32_t Permutation = 0; Permutation < Type.PermutationCount; ++Permutation) {
    // Programs already present are kept, so compiling a type again only adds those that were left
    // out before.
    if (FindProgram(&Type, Permutation)) continue;
    const ProgramPermutation Asked{PlatformCode, Permutation, 0};
    // A type without a filter gets no programs at all; the filter has to accept each permutation.
    if (!Type.CompileFilter || !Type.CompileFilter(Asked)) continue;
    Program Entry;
    Entry.Type = &Type;
    Entry.Permutation = Permutation;
    // The hook runs before the factory and writes into the entry's own environment, which
    // FindEnvironment hands out later.
    if (Type.EnvironmentHook) Type.EnvironmentHook(Asked, Entry.Environment);
    const ScriptInputs* Script = CompiledScriptInputs().Find(&Type);
    const CompiledProgramInitializer Initializer{&Type, Permutation, PlatformCode, &Parameters,
                                                 Script ? &Script->Description : nullptr,
                                                 Script ? Script->Inputs : nullptr};
    Entry.Instance = Type.CreateCompiled ? Type.CreateCompiled(Initializer) : nullptr;
    if (!Entry.Instance) continue;  // a failed factory leaves the permutation out
    // Must equal the index Programs.Add gives this entry below, because GetProgramResource uses it
    // to find the instance again.
    Entry.Instance->ResourceIndex = Programs.GetCount();
    while (TypeSlots.GetCount() <= int32_t(Type.MapIndex)) TypeSlots.Add(TypeSlot{});
    TypeSlot& Slot = TypeSlots[int32_t(Type.MapIndex)];
    // True for a type new to this map, and also when its MapIndex belonged to a type that has
    // gone. Either way a fresh run with one place per permutation is added at the end. With 4
    // places in use and 3 permutations, First is 4 and permutation 2 lands at 6.
    if (Slot.Type != &Type) {
      Slot = TypeSlot{&Type, InstanceOfSlot.GetCount(), Type.PermutationCount};
      for (int32_t i = 0; i < Type.PermutationCount; ++i) {
        InstanceOfSlot.Add(nullptr);
        ProgramOfSlot.Add(-1);
      }
    }
    InstanceOfSlot[Slot.First + Permutation] = Entry.Instance;
    ProgramOfSlot[Slot.First + Permutation] = Programs.GetCount();
    Programs.Add(std::move(Entry));
  }
}

void ShaderMap::CompileAll() {
  for (GpuProgramType* Type : GetSortedProgramTypes()) CompileType(*Type);
}

const CompilationEnvironment* ShaderMap::FindEnvironment(const GpuProgramType* Type,
                                                         int32_t Permutation) const {
  const Program* Found = FindProgram(Type, Permutation);
  return Found ? &Found->Environment : nullptr;
}

namespace {
// Made on first use and kept to the end, like the registry.
HashMap<int32_t, ShaderMap*>& SharedMaps() {
  static auto* Maps = new HashMap<int32_t, ShaderMap*>;
  return *Maps;
}
}  // namespace

// The first request for a platform code compiles everything registered by then; types registered
// later are not picked up by asking again. The reference is valid until ResetSharedGpuProgramMaps.
ShaderMap& GetSharedGpuProgramMap(int32_t PlatformCode) {
  ShaderMap*& Slot = SharedMaps().FindOrAdd(PlatformCode);
  if (!Slot) {
    // The map is stored before it is compiled, so a callback asking for the same platform code
    // gets this partly filled map and does not start a second one.
    Slot = new ShaderMap(PlatformCode);
    Slot->CompileAll();
  }
  return *Slot;
}

void ResetSharedGpuProgramMaps() {
  for (auto& Pair : SharedMaps()) delete Pair.Value;
  SharedMaps().Empty();
}

namespace {
SparseArray<ShaderDirectoryMapping>& ShaderDirectoryMap() {
  static SparseArray<ShaderDirectoryMapping> Map;
  return Map;
}
}  // namespace

// Mapping a path again replaces its directory, so each virtual path has one entry. A null or empty
// path is ignored.
void MapShaderDirectory(const char16_t* VirtualPath, const String& Directory) {
  if (!VirtualPath || !VirtualPath[0]) return;
  SparseArray<ShaderDirectoryMapping>& Map = ShaderDirectoryMap();
  for (ShaderDirectoryMapping& Entry : Map) {
    if (CompareWideText(Entry.VirtualPath.GetText(), VirtualPath) == 0) {
      Entry.Directory = Directory;
      return;
    }
  }
  Map.Emplace(ShaderDirectoryMapping{String(VirtualPath), Directory});
}

const SparseArray<ShaderDirectoryMapping>& GetShaderDirectoryMap() { return ShaderDirectoryMap(); }

void ResetShaderDirectoryMap() { ShaderDirectoryMap().Reset(); }

uint8_t GpuProgramCacheId[16] = {0x45, 0x46, 0x58, 0x50, 0x52, 0x4F, 0x47, 0x52,
                                 0x41, 0x4D, 0x43, 0x41, 0x43, 0x48, 0x45, 0x31};
bool GpuProgramCacheBypass = false;
bool GpuProgramCacheBypassOverride = false;

// WordA is the number of types registered at the time of the call, so the result changes as types
// come and go.
void FillGpuProgramKeyHostWords(int32_t& WordA, int32_t& WordB) {
  WordA = GetGpuProgramTypeCount();
  WordB = 49;
}

// ---- Draw bindings --------------------------------------------------------------------

namespace {

// The index of Slot in a sorted slot list, or -1.
int32_t FindSortedSlot(const DynArray<uint16_t>& Slots, uint16_t Slot) {
  const int32_t Count = Slots.GetCount();
  if (Count == 0) return -1;
  int32_t Low = 0, High = Count - 1;
  while (Low < High) {
    const int32_t Mid = (Low + High) / 2;
    if (Slots[Mid] >= Slot)
      High = Mid;
    else
      Low = Low == Mid ? Low + 1 : Mid;
  }
  return Slots[Low] == Slot ? Low : -1;
}

}  // namespace

// Data holds the uniform buffer, sampler and resource pointers, then one bit per resource, then
// the loose values. With 8-byte pointers, 2 uniform buffers, 1 sampler and 9 resources, the bits
// start at 96, the loose bytes at 98 after rounding up to 2 bytes, and a 16-byte loose buffer
// gives a total of 114.
int32_t DrawBindingLayout::GetResourceBitsOffset() const {
  return int32_t(sizeof(void*)) * (UniformBufferSlots.GetCount() + SamplerSlots.GetCount() + ResourceSlots.GetCount());
}
int32_t DrawBindingLayout::GetLooseOffset() const { return GetResourceBitsOffset() + (ResourceSlots.GetCount() + 7) / 8; }
int32_t DrawBindingLayout::GetDataSize() const {
  int32_t Size = GetLooseOffset();
  for (const LooseBuffer& Buffer : LooseBuffers) Size += Buffer.Size;
  return Size;
}

// A slot the layout does not list is ignored, so callers may set more than a program uses.
void DrawBindings::SetUniformBuffer(DrawBindings& Bindings, const void* Buffer, uint16_t Slot) {
  const int32_t Index = FindSortedSlot(Bindings.Layout->UniformBufferSlots, Slot);
  if (Index < 0) return;
  std::memcpy(Bindings.Data + sizeof(void*) * size_t(Index), &Buffer, sizeof(void*));
}

// Record packs the slot in its low 16 bits; a zero upper half means there is nothing to set.
void DrawBindings::SetResource(DrawBindings& Bindings, uint32_t Record, const void* Resource) {
  if ((Record >> 16) == 0) return;
  const DrawBindingLayout& L = *Bindings.Layout;
  const int32_t Index = FindSortedSlot(L.ResourceSlots, uint16_t(Record & 0xFFFF));
  if (Index < 0) return;
  // The bit records that the resource was set, even if the pointer is null. Index 8 goes to bit 0
  // of the second byte.
  Bindings.Data[L.GetResourceBitsOffset() + Index / 8] |= uint8_t(1u << (Index % 8));
  const size_t At = sizeof(void*) * size_t(L.UniformBufferSlots.GetCount() + L.SamplerSlots.GetCount() + Index);
  std::memcpy(Bindings.Data + At, &Resource, sizeof(void*));
}

// Value must be readable for 4 bytes, or for the size written if that is smaller. Finds the
// matching buffer while adding up the sizes of those before it, then the matching parameter in the
// same way. If either is not in the layout, nothing is written.
void DrawBindings::SetLooseValue(DrawBindings& Bindings, const ShaderParameter& Parameter, const void* Value) {
  if (Parameter.NumBytes == 0) return;
  const DrawBindingLayout& L = *Bindings.Layout;
  int32_t Offset = L.GetLooseOffset();
  for (const DrawBindingLayout::LooseBuffer& Buffer : L.LooseBuffers) {
    if (Buffer.BufferIndex != Parameter.BufferIndex) {
      Offset += Buffer.Size;
      continue;
    }
    int32_t Within = 0;
    for (uint32_t Entry : Buffer.Parameters) {
      // Each entry packs the parameter's base in the low half and its size in the high half:
      // 0x00080010 is base 16 with 8 bytes.
      const uint16_t Base = uint16_t(Entry & 0xFFFF);
      if (Base != Parameter.BaseIndex) {
        Within += int32_t(Entry >> 16);
        continue;
      }
      // Never past the buffer's bytes, whatever the parameter claims.
      const int32_t Room = std::max(0, int32_t(Buffer.Size) - Within);
      const int32_t Size = std::min<int32_t>(Parameter.NumBytes, Room);
      // At most 4 bytes come from Value and the rest is cleared. A 12-byte parameter placed 8
      // bytes into a 16-byte buffer has room for 8, so 4 are copied and 4 zeroed.
      const int32_t Copied = std::min(Size, 4);
      uint8_t* To = Bindings.Data + Offset + Within;
      std::memcpy(To, Value, size_t(Copied));
      std::memset(To + Copied, 0, size_t(Size - Copied));
      return;
    }
    return;
  }
}

// Index is the position in the layout's sorted list and not the slot number: with slots {2, 5},
// slot 5 is index 1. It is not range-checked, and a pointer that was never set reads back whatever
// Data held.
const void* DrawBindings::GetUniformBuffer(int32_t Index) const {
  const void* Out = nullptr;
  std::memcpy(&Out, Data + sizeof(void*) * size_t(Index), sizeof(void*));
  return Out;
}
const void* DrawBindings::GetResource(int32_t Index) const {
  const void* Out = nullptr;
  const size_t At = sizeof(void*) * size_t(Layout->UniformBufferSlots.GetCount() + Layout->SamplerSlots.GetCount() + Index);
  std::memcpy(&Out, Data + At, sizeof(void*));
  return Out;
}
bool DrawBindings::IsResourceSet(int32_t Index) const {
  return (Data[Layout->GetResourceBitsOffset() + Index / 8] >> (Index % 8)) & 1;
}

// ---- Value types ------------------------------------------------------------------------

GpuValueType* GpuValueType::Construct(GpuValueType* Storage, const char16_t* Name, const char16_t* SecondText,
                                      uint8_t Flag1, uint8_t Flag2, uint8_t Flag3, uint8_t Flag4, uint8_t Flag5,
                                      uint8_t Flag6, uint8_t Flag7, VertexParameterFactory Operation1,
                                      VertexParameterLayoutFunction Operation2,
                                      VertexElementBindingsFunction Operation3, CompileFilterFunction Operation4,
                                      EnvironmentHookFunction Operation5, GpuValueOperation Operation6,
                                      FifthCallbackFunction Operation7) {
  GpuValueType* Type = ::new (Storage) GpuValueType;
  Type->Name = Name ? Name : u"";
  Type->SecondText = SecondText;
  const uint8_t Flags[FlagCount] = {Flag1, Flag2, Flag3, Flag4, Flag5, Flag6, Flag7};
  std::memcpy(Type->Flags, Flags, sizeof(Flags));
  Type->ParameterFactory = Operation1;
  Type->ParameterLayout = Operation2;
  Type->ElementBindings = Operation3;
  Type->CompileFilter = Operation4;
  Type->EnvironmentHook = Operation5;
  Type->SixthCallback = Operation6;
  Type->FinalPredicate = Operation7;
  if (!ClaimName(ValueTypesByName(), String(Type->Name), Type, u"GPU value type")) return Type;
  Type->Registered = true;
  return Type;
}

GpuValueType::~GpuValueType() {
  if (!Registered) return;
  // The key is built again from Name, so Name must not change, and its text must still be valid,
  // until this point.
  ReleaseName(ValueTypesByName(), String(Name), this);
  Registered = false;
}

GpuValueType* FindGpuValueType(const char16_t* Name) {
  GpuValueType** Found = Name ? ValueTypesByName().Find(String(Name)) : nullptr;
  return Found ? *Found : nullptr;
}

int32_t GetGpuValueTypeCount() { return ValueTypesByName().GetCount(); }
