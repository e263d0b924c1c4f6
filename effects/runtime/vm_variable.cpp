/*
 * Implements typed, named variables whose value is a plain byte array, along with their scalar
 * types, text form, hashes and array helpers. A value's expected length comes from its type:
 * enumerations are laid out as int32, object types have no bytes, and other sizes are rounded up
 * to their alignment. Allocation, copying and the full-value test all compare against that length
 * through GetAlignedSize, which caches it in the variable.
 */
#include "effects/runtime/vm_variable.h"

#include <cstdio>
#include <cstring>

#include "core/containers/string.h"
#include "host/objects/field_declarations.h"
#include "host/objects/fields.h"

namespace {

// The scalar types wrap one four-byte member each, so that a scalar has a reflected structure type
// with a size and alignment like any other VM type.
struct VmFloatValue {
  REFLECTED_STRUCT_BODY(VmFloatValue)
  float Value = 0;
};
struct VmInt32Value {
  REFLECTED_STRUCT_BODY(VmInt32Value)
  int32_t Value = 0;
};
// Held as an int32 in which -1 is true and 0 is false, the convention AppendBoolText reads.
struct VmBoolValue {
  REFLECTED_STRUCT_BODY(VmBoolValue)
  int32_t Value = 0;
};

}  // namespace

DEFINE_REFLECTED_STRUCT_NAMED(VmFloatValue, u"VmFloat", REFLECTED_FIELD(Value))
DEFINE_REFLECTED_STRUCT_NAMED(VmInt32Value, u"VmInt32", REFLECTED_FIELD(Value))
DEFINE_REFLECTED_STRUCT_NAMED(VmBoolValue, u"VmBool", REFLECTED_FIELD(Value))

const ReflectedStruct* GetVmFloatType() { return VmFloatValue::StaticStruct(); }
const ReflectedStruct* GetVmInt32Type() { return VmInt32Value::StaticStruct(); }
const ReflectedStruct* GetVmBoolType() { return VmBoolValue::StaticStruct(); }

namespace {

void AppendNarrow(String& Out, const char* Text) {
  while (*Text) Out += char16_t(*Text++);
}

void AppendFloatText(String& Out, float Value) {
  // The longest finite float needs a sign, 39 digits, a point, four decimals and the terminator:
  // 46 characters. A value of 1.5 prints as 1.5000.
  char Text[64];
  std::snprintf(Text, sizeof(Text), "%.4f", double(Value));
  AppendNarrow(Out, Text);
}

void AppendIntText(String& Out, int64_t Value) {
  char Text[32];
  std::snprintf(Text, sizeof(Text), "%lld", static_cast<long long>(Value));
  AppendNarrow(Out, Text);
}

void AppendBoolText(String& Out, int32_t Value) {
  Out += Value == -1 ? u"true" : Value == 0 ? u"false" : u"invalid";
}

int32_t ReadInt32(const void* Value) {
  int32_t Read = 0;
  // Copies the bytes because a value inside a byte array need not be aligned for an int32.
  std::memcpy(&Read, Value, 4);
  return Read;
}

// An integer member of any width, widened.
int64_t ReadInteger(const ReflectedField& Field, const void* Value) {
  switch (Field.GetKind()) {
    case FieldKind::Int8: return *static_cast<const int8_t*>(Value);
    case FieldKind::UInt8: return *static_cast<const uint8_t*>(Value);
    case FieldKind::Int16: { int16_t V; std::memcpy(&V, Value, 2); return V; }
    case FieldKind::UInt16: { uint16_t V; std::memcpy(&V, Value, 2); return V; }
    case FieldKind::UInt32: { uint32_t V; std::memcpy(&V, Value, 4); return V; }
    case FieldKind::Int64:
    case FieldKind::UInt64: { int64_t V; std::memcpy(&V, Value, 8); return V; }
    default: return ReadInt32(Value);
  }
}

bool IsIntegerKind(FieldKind Kind) {
  // Relies on the integer kinds standing together in FieldKind; a kind inserted between these two
  // would be read as an integer.
  return Kind >= FieldKind::Int8 && Kind <= FieldKind::UInt64;
}

// Appends one value and calls itself for nested structures. The scalar types are tested before the
// member walk because they are structures too: a VmFloat of 1.5 would otherwise print as
// "Value=1.5000 ". Value must hold as many bytes as Type describes.
void AppendValueText(String& Out, const uint8_t* Value, const ReflectedStruct* Type) {
  if (!Type) return;
  if (const ReflectedEnumType* Enum = ReflectedEnumType::Cast(Type)) {
    // A number with no matching entry adds no text.
    if (const ReflectedEnumEntry* Entry = Enum->GetEnum()->FindByValue(ReadInt32(Value))) {
      Out += Entry->Name.ToString();
    }
    return;
  }
  if (Type == GetVmFloatType()) {
    float Read = 0;
    std::memcpy(&Read, Value, 4);
    AppendFloatText(Out, Read);
    return;
  }
  if (Type == GetVmInt32Type()) {
    AppendIntText(Out, ReadInt32(Value));
    return;
  }
  if (Type == GetVmBoolType()) {
    AppendBoolText(Out, ReadInt32(Value));
    return;
  }
  // Each member ends with a space, the last included: floats X=1 and Y=2 give "X=1.0000 Y=2.0000
  // ". A member of a kind not handled here shows its name and the equals sign alone.
  for (ReflectedFieldIterator It(Type); It; ++It) {
    const ReflectedField& Field = **It;
    const uint8_t* Member = static_cast<const uint8_t*>(Field.ContainerToValue(Value));
    Out += Field.Name.ToString();
    Out += u'=';
    if (Field.GetKind() == FieldKind::Float) {
      float Read = 0;
      std::memcpy(&Read, Member, 4);
      AppendFloatText(Out, Read);
    } else if (IsIntegerKind(Field.GetKind())) {
      AppendIntText(Out, ReadInteger(Field, Member));
    } else if (Field.GetKind() == FieldKind::Bool) {
      // Turns the field's bool into the -1 or 0 that AppendBoolText expects.
      AppendBoolText(Out, Field.GetBoolValue(Member) ? -1 : 0);
    } else if (Field.GetKind() == FieldKind::Struct) {
      AppendValueText(Out, Member, Field.Struct);
    }
    Out += u' ';
  }
}

}  // namespace

String& FormatVmValueAsText(String& Out, const void* Value, const ReflectedStruct* Type) {
  // Cleared first, so a null value or a null type yields empty text.
  Out = String();
  if (Value) AppendValueText(Out, static_cast<const uint8_t*>(Value), Type);
  return Out;
}

const ReflectedStruct* ResolveVmTypeObject(const ReflectedStruct* Type, uint16_t TypeKind) {
  if (TypeKind == VmTypeKindEnum) return GetVmInt32Type();
  return Type;
}

int32_t GetVmTypeAlignedSize(const ReflectedStruct* Type) {
  if (!Type) return 0;
  // Power-of-two alignments round by mask; anything else (0 included) by
  // the next multiple, so a type with an odd alignment still gets its size.
  const uint32_t Alignment = Type->GetMinAlignment() ? Type->GetMinAlignment() : 1;
  const uint32_t Size = uint32_t(Type->GetStructSize());
  // Size 10 with alignment 4 gives 13 with the low two bits cleared, which is 12. With alignment 3
  // the division below gives 12 / 3 * 3, also 12.
  if ((Alignment & (Alignment - 1)) == 0) return int32_t((Size + Alignment - 1) & ~(Alignment - 1));
  return int32_t((Size + Alignment - 1) / Alignment * Alignment);
}

// Copies the value bytes and caches as they stand, even when the byte count does not fit the type,
// whereas CopyConstruct drops such a value.
VmVariable& VmVariable::Assign(const VmVariable& Source) {
  Name = Source.Name;
  Type = Source.Type;
  TypeKind = Source.TypeKind;
  CachedAlignedSize = Source.CachedAlignedSize;
  CachedAlignment = Source.CachedAlignment;
  if (this != &Source) {
    const int32_t Count = Source.Value.GetCount();
    // With no bytes to copy and no storage to clear, the array is left untouched.
    if (Count == 0 && Value.GetCapacity() == 0) return *this;
    Value.Empty(Count);
    Value.Append(Source.Value.GetData(), Count);
  }
  return *this;
}

// Carries the value over only when it is complete: a 12-byte type holding 4 bytes arrives without
// a value. Source must be another variable, since the destination's value is reset before the
// source's is read.
void VmVariable::CopyConstruct(VmVariable& Destination, const VmVariable& Source) {
  Destination.Name = Source.Name;
  Destination.Type = Source.Type;
  Destination.TypeKind = Source.TypeKind;
  Destination.CachedAlignedSize = -1;
  Destination.CachedAlignment = -1;
  Destination.Value.Reset();
  // Filling the source's cache is what reading its size does; the source is
  // logically unchanged.
  if (Source.Type && !Source.Value.IsEmpty() &&
      Source.Value.GetCount() == const_cast<VmVariable&>(Source).GetAlignedSize()) {
    Destination.Value = Source.Value;
  }
}

int32_t VmVariable::GetAlignedSize() const {
  // A negative cache means not yet known; a cached 0 is a real answer.
  if (CachedAlignedSize >= 0) return CachedAlignedSize;
  if (!Type || TypeKind == VmTypeKindObject) return 0;
  return GetVmTypeAlignedSize(ResolveVmTypeObject(Type, TypeKind));
}

int32_t VmVariable::GetAlignedSize() {
  if (CachedAlignedSize < 0) {
    const int32_t Size = static_cast<const VmVariable*>(this)->GetAlignedSize();
    // Value types of the VM are small; a size beyond 16 bits is not cached
    // (a 16-bit cache would turn it negative).
    if (Size <= INT16_MAX) CachedAlignedSize = int16_t(Size);
    return Size;
  }
  return CachedAlignedSize;
}

void VmVariable::AllocateValue() {
  const int32_t Size = GetAlignedSize();
  // A value that already has the right length keeps its bytes. For an object type or no type the
  // size is 0, which leaves no value.
  if (Size != Value.GetCount()) Value.SetCountZeroedElem(Size, true);
}

// Bytes must supply the full aligned size. With null the value is still allocated, but nothing is
// written over it.
void VmVariable::SetValueBytes(const void* Bytes) {
  AllocateValue();
  if (Bytes && !Value.IsEmpty()) std::memcpy(Value.GetData(), Bytes, size_t(Value.GetCount()));
}

// A type of size 0 never counts as having a full value.
bool VmVariable::HasFullValue() { return !Value.IsEmpty() && Value.GetCount() == GetAlignedSize(); }

uint32_t HashVmTypePair(const ReflectedStruct* Type, uint16_t TypeKind) {
  // All enumerations resolve to int32, so the second hash adds the enumeration itself to tell them
  // apart; other kinds add a null pointer there.
  return CombineHashes(PointerHash(ResolveVmTypeObject(Type, TypeKind)),
                       PointerHash(TypeKind == VmTypeKindEnum ? Type : nullptr));
}

uint32_t HashVmVariable(const VmVariable& Variable) {
  // Value bytes and caches stay out of the hash, so setting a value does not change it.
  return CombineHashes(HashVmTypePair(Variable.Type, Variable.TypeKind), GetKeyHash(Variable.Name));
}

VmVariable& CopyVariableStrippingNamespace(VmVariable& Out, const VmVariable& Source) {
  VmVariable::CopyConstruct(Out, Source);
  const String Text = Source.Name.ToString();
  // A name without the prefix stays as CopyConstruct set it. The match ignores case, and the
  // remainder keeps its own.
  if (Text.StartsWith(VmModuleNamespaceText, SearchCase::IgnoreCase)) {
    int32_t Cut = 0;
    while (VmModuleNamespaceText[Cut]) ++Cut;
    Out.Name = InternedName(Text.GetText() + Cut);
  }
  return Out;
}

void CopyVmVariableArray(VmVariableArray& Array, const VmVariable* Source, int32_t Count, int32_t Reserve,
                         int32_t Extra) {
  // Source must not point into Array, whose elements go here. Count 3, Reserve 8 and Extra 2 make
  // room for 10.
  Array.Reset();
  const int32_t Wanted = Count > Reserve ? Count : Reserve;
  Array.Reserve(Wanted + Extra);
  for (int32_t i = 0; i < Count; ++i) Array.Add(Source[i]);
}

void AssignVmVariableArray(VmVariableArray& Array, const VmVariableArray& Source) {
  // Without this test, self-assignment would release the very values it is about to copy.
  if (&Array == &Source) return;
  for (VmVariable& Variable : Array) Variable.Value.Empty();
  Array.Reset();
  Array.Reserve(Source.GetCount());
  for (const VmVariable& Variable : Source) Array.Add(Variable);
}

void FreeVmVariableArray(VmVariableArray& Array) {
  // Releases each variable's value bytes before the array drops the variables themselves.
  for (VmVariable& Variable : Array) Variable.Value.Empty();
  Array.Empty();
}
