#pragma once
// Named, typed values of the effects VM: particle attributes, script
// parameters and function pins. A variable's type is a reflected structure
// (host/objects/fields.h); kind 1 marks an object pin that carries no value bytes.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "host/text/names.h"

class ReflectedStruct;
class String;

// The type kinds of a variable.
inline constexpr uint16_t VmTypeKindObject = 1;  // an object pin without a value
inline constexpr uint16_t VmTypeKindStruct = 2;  // a value of a registered struct type

struct VmVariable {
  InternedName Name;
  const ReflectedStruct* Type = nullptr;
  uint16_t TypeKind = 0;
  int16_t CachedAlignedSize = -1;  // -1: not computed yet
  DynArray<uint8_t> Value;

  VmVariable() = default;
  VmVariable(InternedName Name, const ReflectedStruct* Type, uint16_t TypeKind)
      : Name(Name), Type(Type), TypeKind(TypeKind) {}
  VmVariable(const VmVariable& Source) { CopyConstruct(*this, Source); }
  VmVariable& operator=(const VmVariable& Source);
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
};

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
