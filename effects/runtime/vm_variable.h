#pragma once
// Named, typed values of the effects VM: particle attributes, script
// parameters and function pins. A variable's type is a reflected structure
// (host/objects/fields.h); kind 1 marks an object pin that carries no value bytes.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/hashing.h"
#include "host/text/names.h"

class ReflectedStruct;
class String;

// The type kinds of a variable.
inline constexpr uint16_t VmTypeKindObject = 1;  // an object pin without a value
inline constexpr uint16_t VmTypeKindStruct = 2;  // a value of a registered struct type
// A value of an enumeration: Type is the enumeration's type object, the value
// is laid out as the VM's int32.
inline constexpr uint16_t VmTypeKindEnum = 3;

// A type as the type lists of the effects runtime keep it: the type object,
// its kind and two caches (-1: not computed yet).
struct VmTypePair {
  const ReflectedStruct* TypeObject = nullptr;
  uint16_t TypeKind = 0;
  int16_t CachedAlignedSize = -1;
  int16_t CachedAlignment = -1;
  // Pairs are one type when object and kind agree (the caches do not count).
  friend bool operator==(const VmTypePair& A, const VmTypePair& B) {
    return A.TypeObject == B.TypeObject && A.TypeKind == B.TypeKind;
  }
};

// The type reference of a pin or variable (object, kind, aligned-size cache)
// under the name the provider code uses for it. VmVariable keeps the same
// triple inline (Type, TypeKind, CachedAlignedSize).
using VmTypeDefinition = VmTypePair;

// The type object whose size and alignment lay a value out: the VM's int32
// for an enumeration, else the type object itself (null stays null).
const ReflectedStruct* ResolveVmTypeObject(const ReflectedStruct* Type, uint16_t TypeKind);
inline const ReflectedStruct* ResolveVmTypeObject(const VmTypePair& Pair) {
  return ResolveVmTypeObject(Pair.TypeObject, Pair.TypeKind);
}

struct VmVariable {
  InternedName Name;
  const ReflectedStruct* Type = nullptr;
  uint16_t TypeKind = 0;
  int16_t CachedAlignedSize = -1;  // -1: not computed yet
  int16_t CachedAlignment = -1;    // filled when a store lays the variable out
  DynArray<uint8_t> Value;

  VmVariable() = default;
  VmVariable(InternedName Name, const ReflectedStruct* Type, uint16_t TypeKind)
      : Name(Name), Type(Type), TypeKind(TypeKind) {}
  VmVariable(InternedName Name, const VmTypePair& Pair) : Name(Name), Type(Pair.TypeObject), TypeKind(Pair.TypeKind) {}
  VmVariable(const VmVariable& Source) { CopyConstruct(*this, Source); }
  // Name, type, kind and both caches from Source, and a byte-for-byte copy
  // of its value (whatever its count).
  VmVariable& operator=(const VmVariable& Source) { return Assign(Source); }
  VmVariable& Assign(const VmVariable& Source);
  VmVariable(VmVariable&&) noexcept = default;
  VmVariable& operator=(VmVariable&&) noexcept = default;

  // Copies name, type and kind; the value bytes only when the source has a
  // type and exactly its aligned size of bytes (anything else is stale).
  static void CopyConstruct(VmVariable& Destination, const VmVariable& Source);

  // The type's size rounded up to its alignment; 0 without a type or for an
  // object pin. Cached in the variable.
  int32_t GetAlignedSize();
  int32_t GetAlignedSize() const;

  // Whether name, type and kind match (the value bytes are not compared).
  bool HasSameIdentity(const VmVariable& Other) const {
    return Name == Other.Name && Type == Other.Type && TypeKind == Other.TypeKind;
  }
  // Sizes the value bytes to the aligned size (new bytes zero).
  void AllocateValue();
  // Sizes the value as AllocateValue, then copies that many bytes from Bytes.
  void SetValueBytes(const void* Bytes);
  // Whether the value holds bytes, exactly the aligned size of them.
  bool HasFullValue();

  VmTypePair GetTypePair() const { return {Type, TypeKind, CachedAlignedSize, CachedAlignment}; }
};

// The mixes of the shared hash containers under the names the effects code
// uses for them.
constexpr uint32_t CombineHashes(uint32_t A, uint32_t C) { return HashCombine(A, C); }
inline uint32_t PointerHash(const void* Pointer) { return HashPointer(Pointer); }

// The hash of a type pair: the resolved type object's pointer hash combined
// with the enumeration's (kind 3) or null's.
uint32_t HashVmTypePair(const ReflectedStruct* Type, uint16_t TypeKind);
inline uint32_t HashVmTypePair(const VmTypePair& Pair) { return HashVmTypePair(Pair.TypeObject, Pair.TypeKind); }
// The hash of a variable as a key: its type pair's hash combined with its
// name's.
uint32_t HashVmVariable(const VmVariable& Variable);

// A variable as a map key: two keys are equal when name, type object and
// kind are (caches and value bytes take no part).
struct VariableMapKey {
  VmVariable Variable;
  friend bool operator==(const VariableMapKey& A, const VariableMapKey& B) {
    return A.Variable.HasSameIdentity(B.Variable);
  }
};
inline uint32_t GetKeyHash(const VariableMapKey& Key) { return HashVmVariable(Key.Variable); }

// The variable-keyed maps: one template over the shared HashMap, whose
// add replaces an equal key's element in place (the old index is kept, the
// old element's bytes are released, the new slot is freed) and whose bucket
// count is 1 below 4 elements, else the smallest power of two above n/2 + 7.
template <typename Value>
using VariableHashMap = HashMap<VariableMapKey, Value>;
// Variable to variable (the attribute tables, the override name map).
using VariablePairMap = VariableHashMap<VmVariable>;
// Name to variable.
using NameVariableMap = HashMap<InternedName, VmVariable>;

// The index of Key's element in Map, or -1 (at once for an empty map).
template <typename Value>
int32_t FindInVariableHashMap(const VariableHashMap<Value>& Map, const VmVariable& Key) {
  if (Map.IsEmpty()) return -1;
  return Map.FindIndex(VariableMapKey{Key});
}

// A copy of Source whose name loses the module's namespace text at its
// start (compared ignoring case); a name without it is kept as it is.
inline constexpr const char16_t* VmModuleNamespaceText = u"Module.";
VmVariable& CopyVariableStrippingNamespace(VmVariable& Out, const VmVariable& Source);

using VmVariableArray = DynArray<VmVariable>;

// The aligned size of a type (0 for null).
int32_t GetVmTypeAlignedSize(const ReflectedStruct* Type);

// Sets Array to Count copies of Source (by VmVariable::CopyConstruct),
// reserving at least Reserve + Extra elements.
void CopyVmVariableArray(VmVariableArray& Array, const VmVariable* Source, int32_t Count, int32_t Reserve = 0,
                         int32_t Extra = 0);
// Replaces Array's variables with copies of Source's; nothing when both are
// the same array.
void AssignVmVariableArray(VmVariableArray& Array, const VmVariableArray& Source);
// Frees every variable's value bytes, then the array storage.
void FreeVmVariableArray(VmVariableArray& Array);

// The VM's own value types: a float, a 32-bit integer and a boolean held as
// an int32 (-1 true, 0 false), each a struct of one member "Value".
const ReflectedStruct* GetVmFloatType();
const ReflectedStruct* GetVmInt32Type();
const ReflectedStruct* GetVmBoolType();

// A debugging text of the value at Value of type Type, into Out (which is
// emptied first): the VM's float, int32 and bool types by their one value;
// any other struct type member by member in declaration order ("Name=text "
// each; float, integer and bool members by value, struct members by this
// text of their own type). A null type, or a member of another kind, gives
// no text. Value holds Type's size of bytes.
String& FormatVmValueAsText(String& Out, const void* Value, const ReflectedStruct* Type);
inline String& FormatVmValueText(String& Out, const void* Value, const ReflectedStruct* Type) {
  return FormatVmValueAsText(Out, Value, Type);
}
