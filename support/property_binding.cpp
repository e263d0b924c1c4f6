// Property bindings: recording, applying and comparing one field's value.
#include "support/property_binding.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/text_compare.h"
#include "host/objects/reflected_serialization.h"
#include "host/world/scene_component.h"
#include "support/binding_collection.h"

DEFINE_REFLECTED_ENUM(PropertyValueKind, PropertyValueKind::Plain, PropertyValueKind::Location,
                      PropertyValueKind::Rotation, PropertyValueKind::Scale, PropertyValueKind::Visibility)

DEFINE_REFLECTED_STRUCT(PropertyPathSegment,
    REFLECTED_FIELD(PropertyName)
    REFLECTED_FIELD(ArrayIndex)
    REFLECTED_FIELD(ComponentName))

DEFINE_REFLECTED_STRUCT_NAMED(PropertyBindingBase::BoolResultParameters, u"BindingBoolResultParameters",
    REFLECTED_PARAMETER(Result, FieldFlagReturnParameter, nullptr))
DEFINE_REFLECTED_STRUCT_NAMED(PropertyBindingBase::StringResultParameters, u"BindingStringResultParameters",
    REFLECTED_PARAMETER(Result, FieldFlagReturnParameter, nullptr))
DEFINE_REFLECTED_STRUCT_NAMED(PropertyBindingBase::TextResultParameters, u"BindingTextResultOnlyParameters",
    REFLECTED_PARAMETER(Result, FieldFlagReturnParameter | FieldFlagOutParameter, nullptr))

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(PropertyBindingBase, PropertyBindingPackageName, 0,
    REFLECTED_FIELD(LegacyArrayIndices)
    REFLECTED_FIELD(Segments)
    REFLECTED_FIELD(DisplayPath)
    REFLECTED_FIELD(SetterFunctionName)
    REFLECTED_FIELD(SetterParameterDefaults)
    REFLECTED_FIELD(HasRecordedValue)
    REFLECTED_FIELD(LegacyLeafPropertyClass)
    REFLECTED_FIELD(ValueBytes)
    REFLECTED_FIELD(ValueKind)
    REFLECTED_FUNCTION_NAMED(u"HasRecordedValue", CallHasRecordedValue, PropertyBindingBase::BoolResultParameters)
    REFLECTED_FUNCTION_NAMED(u"GetDisplayPath", CallGetDisplayPath, PropertyBindingBase::StringResultParameters)
    REFLECTED_FUNCTION_NAMED(u"GetEmptyText", CallGetEmptyText, PropertyBindingBase::TextResultParameters))

namespace {

// The module's stored format, announced before main.
[[maybe_unused]] const bool PropertyBindingFormatRegistered = [] {
  FormatVersion::Register(&PropertyBindingFormatVersionKey, PropertyBindingFormatVersionLatest,
                          PropertyBindingFormatName);
  return true;
}();

// Port flags of parameter defaults imported as text.
constexpr uint32_t SetterDefaultPortFlags = 0x8000000;

bool IsNameClass(const FieldClass* Class) { return Class && Class->HasAnyCastFlags(CastFlagName); }
bool IsStringClass(const FieldClass* Class) { return Class && Class->HasAnyCastFlags(CastFlagString); }
bool IsTextClass(const FieldClass* Class) { return Class && Class->HasAnyCastFlags(CastFlagText); }
bool IsObjectClass(const FieldClass* Class) { return Class && Class->HasAnyCastFlags(CastFlagObject); }

// A mask other than 0xFF means the bool shares its byte with other flags, so it has to be read
// through the field; copying the byte would bring its neighbours along.
bool IsBitField(const ReflectedField* Field) { return Field->GetKind() == FieldKind::Bool && Field->BoolMask != 0xFF; }

// Values of these kinds hold heap memory or references whose bytes mean
// nothing outside this process (names and object pointers inside a struct):
// copying their bytes would share (and later free twice) what they own, and
// stored bytes of them cannot be trusted.
bool FieldOwnsMemory(const ReflectedField* Field, bool Nested = false) {
  // A struct is searched recursively with Nested set. A struct of three floats gives false; adding
  // a name member gives true, although a name that is itself the leaf gives false because the
  // binding keeps it in NameValue.
  switch (Field->GetKind()) {
    case FieldKind::String:
    case FieldKind::Text:
    case FieldKind::Array:
    case FieldKind::Map:
    case FieldKind::Set:
    case FieldKind::SoftObject:
    case FieldKind::StructType: return true;
    case FieldKind::Name:
    case FieldKind::Object: return Nested;
    case FieldKind::Struct:
      for (ReflectedFieldIterator It(Field->Struct, true, true, true); It; ++It) {
        if (FieldOwnsMemory(*It, true)) return true;
      }
      return false;
    default: return false;
  }
}

// One element's value operations (a field's own operations cover its whole
// static array).
void CopyElement(const ReflectedField* Field, void* Destination, const void* Source) {
  Field->ValueOps->Copy(Destination, Source);
}

bool ElementsEqual(const ReflectedField* Field, const void* A, const void* B) {
  // With a single element the field's own comparison covers exactly that element. For a static
  // array it would cover all elements, so one element is compared through the struct or the value
  // operations instead; without an Equals operation the answer is unequal.
  if (Field->ArrayDimension == 1) return Field->ValuesEqual(A, B);
  if (Field->GetKind() == FieldKind::Struct) return StructValuesEqual(Field->Struct, A, B);
  return Field->ValueOps && Field->ValueOps->Equals && Field->ValueOps->Equals(A, B);
}

// Both range tests depend on the declaration order of FieldKind: signed kinds from Int8 to Int64,
// then unsigned ones up to UInt64. Reordering the enumerators would break them.
bool IsIntegerKind(FieldKind Kind) { return Kind >= FieldKind::Int8 && Kind <= FieldKind::UInt64; }
bool IsSignedKind(FieldKind Kind) { return Kind >= FieldKind::Int8 && Kind <= FieldKind::Int64; }

// The object lives in its table slot and is not being collected.
bool IsLiveObject(const ReflectedObject* Object) {
  if (!Object) return false;
  // The index comes out of the object itself, so the pointer has to be readable. For pointers
  // taken from recorded bytes use IsObjectInTable, which only compares addresses and pays for that
  // with a scan of the whole table.
  const ObjectTableEntry* Entry = GetObjectTableEntry(Object->GetObjectIndex());
  return Entry && Entry->Object.load(std::memory_order_acquire) == Object;
}

// The same for a pointer that may be anything (bytes of a recorded value):
// looked up in the table, never followed.
bool IsObjectInTable(const void* Pointer) {
  if (!Pointer) return false;
  const int32_t Count = GetObjectTableEntryCount();
  for (int32_t i = 0; i < Count; ++i) {
    const ObjectTableEntry* Entry = GetObjectTableEntry(i);
    if (Entry && Entry->Object.load(std::memory_order_acquire) == Pointer) return true;
  }
  return false;
}

// Widens 1, 2, 4 or 8 bytes to 64 bits. The byte 0xFF becomes -1 when Signed and 255 otherwise.
// Eight bytes are returned as they are, so a large unsigned value comes out negative. Other sizes,
// zero included, clear Valid.
int64_t ReadInteger(const uint8_t* Data, int32_t Size, bool Signed, bool& Valid) {
  Valid = true;
  switch (Size) {
    case 1: {
      uint8_t V;
      std::memcpy(&V, Data, 1);
      return Signed ? int64_t(int8_t(V)) : int64_t(V);
    }
    case 2: {
      uint16_t V;
      std::memcpy(&V, Data, 2);
      return Signed ? int64_t(int16_t(V)) : int64_t(V);
    }
    case 4: {
      uint32_t V;
      std::memcpy(&V, Data, 4);
      return Signed ? int64_t(int32_t(V)) : int64_t(V);
    }
    case 8: {
      int64_t V;
      std::memcpy(&V, Data, 8);
      return V;
    }
    default: Valid = false; return 0;
  }
}

bool EndsWith(const String& Text, const char16_t* Suffix) {
  const int32_t Length = Text.GetLength();
  int32_t SuffixLength = 0;
  while (Suffix[SuffixLength]) ++SuffixLength;
  // The length test keeps the start of the tail inside the text: 10 characters and a suffix of 4
  // compare from position 6 to the terminator.
  return Length >= SuffixLength && CompareWideText(Text.GetText() + (Length - SuffixLength), Suffix) == 0;
}

// Yields 0 when the array is too short; index 2 needs at least 12 bytes.
float ReadFloat(const DynArray<uint8_t>& Bytes, int32_t Index) {
  float V = 0.0f;
  if (Bytes.GetCount() >= (Index + 1) * 4) std::memcpy(&V, Bytes.GetData() + Index * 4, 4);
  return V;
}

// Angle difference reduced into (-half turn, half turn].
float ReduceTurn(float Difference) {
  // Drops whole turns, then folds the rest. A difference of 1.75 turns leaves 0.75 and ends as
  // -0.25; -0.75 becomes 0.25. Exactly half a turn stays positive, and minus half a turn becomes
  // plus half.
  float D = Difference - std::trunc(Difference / PropertyFullTurn) * PropertyFullTurn;
  // The remainder is below one turn apart from rounding, so these two limits matter only when the
  // division or the multiplication rounds.
  if (D > PropertyFullTurn) D = PropertyFullTurn;
  if (D < -PropertyFullTurn) D = -PropertyFullTurn;
  if (D < 0.0f) D += PropertyFullTurn;
  if (D > PropertyFullTurn * 0.5f) D -= PropertyFullTurn;
  return D;
}

}  // namespace

PropertyBindingBase::~PropertyBindingBase() { ReleaseOwnedValue(); }

void PropertyBindingBase::ReleaseOwnedValue() {
  if (!OwnedValue) return;
  // Destroyed by the field that made the value, not by ResolvedField, which may have moved on to
  // another field since. The delete has to use the same 16-byte alignment as the allocation in
  // SetValueBytes.
  OwnedField->ValueOps->Destroy(OwnedValue);
  ::operator delete(OwnedValue, std::align_val_t(16));
  OwnedValue = nullptr;
  OwnedField = nullptr;
}

void PropertyBindingBase::ClearObjectValueRef() { ObjectValueRef.Reset(); }

// Flags the collection's target and, on request, OwnerObject when it is a component. Resolve sets
// OwnerObject, so it has to run first.
void PropertyBindingBase::MarkTargetsWritten(bool OwnerComponentToo) {
  if (auto* Owner = CastObject<ObjectPropertyBindings>(GetOuter())) {
    if (ReflectedObject* Target = Owner->GetTarget()) Target->SetFlags(ObjectFlagWrittenByBinding);
  }
  if (OwnerComponentToo && OwnerObject && OwnerObject->IsA(GetComponentBaseClass())) {
    OwnerObject->SetFlags(ObjectFlagWrittenByBinding);
  }
}

bool PropertyBindingBase::IsObjectAlive(const ReflectedObject* Object) { return IsLiveObject(Object); }

bool PropertyBindingBase::HoldsObjectPointer() const { return IsObjectClass(GetLeafFieldClass()); }

// Tells whether the recorded value belongs in OwnedValue. Names, strings and texts answer false
// although the latter two hold heap memory, because each has a member of its own; object pointers
// are kept as bytes and a soft reference.
bool PropertyBindingBase::LeafOwnsMemory() const {
  if (HoldsObjectPointer()) return false;
  const FieldClass* Leaf = GetLeafFieldClass();
  if (IsNameClass(Leaf) || IsStringClass(Leaf) || IsTextClass(Leaf)) return false;
  return ResolvedField && FieldOwnsMemory(ResolvedField);
}

// Binds the path to Target, or to the owning collection's target when null is passed. The result
// is stored in the binding, so resolving against another object redirects later reads and writes
// until Resolve(nullptr) is called again. It can also clear HasRecordedValue while returning true,
// so callers have to test that flag afterwards.
bool PropertyBindingBase::Resolve(ReflectedObject* Target) {
  if (!Target) {
    auto* Owner = CastObject<ObjectPropertyBindings>(GetOuter());
    Target = Owner ? Owner->GetTarget() : nullptr;
    if (!Target) return false;
  }
  if (Segments.IsEmpty()) return false;
  OwnerObject = Target;
  if (!ResolvePath(*this, Target->GetClass(), Target, 0)) return false;
  if (LeafFieldClass != ResolvedField->GetFieldClass()) {
    // Bytes recorded for another kind of field (stored data that no longer
    // match the path) are in the wrong layout: they are no recorded value.
    if (LeafFieldClass) {
      HasRecordedValue = false;
      ValueBytes.Empty();
    }
    LeafFieldClass = ResolvedField->GetFieldClass();
  }
  // A value owning memory is only ever held as a real value; loaded bytes
  // of one are no recorded value.
  if (HasRecordedValue && LeafOwnsMemory() && OwnedField != ResolvedField) HasRecordedValue = false;
  // A setter is only kept when one of its fields carries the leaf's exact
  // kind: otherwise the value could never be handed to it.
  SetterFunction = nullptr;
  // Setters are looked up only when the leaf sits directly in a class. For a leaf inside a plain
  // struct the cast gives null, SetterFunction stays null and Apply writes to the address
  // directly.
  if (const auto* Class = dynamic_cast<const ReflectedClass*>(ContainerStruct)) {
    ReflectedFunction* Found = SetterFunctionName.IsNone()
                                   ? nullptr
                                   : ReflectedClass::FindFunction(Class, SetterFunctionName, true);
    if (Found) {
      for (ReflectedFieldIterator It(Found, true, true, true); It; ++It) {
        if (It->GetFieldClass() == GetLeafFieldClass()) {
          SetterFunction = Found;
          break;
        }
      }
    }
  }
  return true;
}

// The size of one element, even when the field is a static array, because a binding records one
// element. Zero while nothing is resolved.
int32_t PropertyBindingBase::GetValueSize() const { return ResolvedField ? ResolvedField->ElementSize : 0; }

// Integer fields can carry an enum too, so the enum checks cover them as well as fields of kind
// Enum.
const ReflectedEnum* PropertyBindingBase::GetLeafEnum() const {
  if (!ResolvedField) return nullptr;
  const FieldKind Kind = ResolvedField->GetKind();
  return Kind == FieldKind::Enum || IsIntegerKind(Kind) ? ResolvedField->Enum : nullptr;
}

const ReflectedStruct* PropertyBindingBase::GetLeafStruct() const {
  return ResolvedField && ResolvedField->GetKind() == FieldKind::Struct ? ResolvedField->Struct : nullptr;
}

ReflectedClass* PropertyBindingBase::GetLeafObjectClass() const {
  return ResolvedField && ResolvedField->HasAnyCastFlags(CastFlagObjectLike) ? ResolvedField->GetReferencedClass()
                                                                               : nullptr;
}

// Signedness decides how FindEnumEntryIndex widens the recorded bytes. An enum field takes it from
// EnumIsUnsigned, an integer field from its kind.
bool PropertyBindingBase::IsLeafSignedInteger() const {
  if (!ResolvedField) return false;
  const FieldKind Kind = ResolvedField->GetKind();
  if (Kind == FieldKind::Enum) return !ResolvedField->EnumIsUnsigned;
  return IsIntegerKind(Kind) && IsSignedKind(Kind) && PropertySignednessTestValue < 0;
}

bool PropertyBindingBase::IsLeafUnsignedInteger() const {
  if (!ResolvedField) return false;
  const FieldKind Kind = ResolvedField->GetKind();
  if (Kind == FieldKind::Enum) return ResolvedField->EnumIsUnsigned;
  return IsIntegerKind(Kind) && !IsSignedKind(Kind);
}

// More than a getter: it resizes the bytes to the resolved size and may load an object. Call it
// after a successful Resolve, since an unresolved field gives size zero, and test HasRecordedValue
// again afterwards for object leaves.
DynArray<uint8_t>& PropertyBindingBase::GetValueBytes() {
  ValueBytes.SetCountZeroedElem(GetValueSize(), true);
  // A loaded object value starts as a soft reference without bytes. The first read loads the
  // object and stores its pointer as the bytes, then drops the reference so that later reads use
  // the pointer. If the object cannot be found, the recorded value is dropped.
  if (HasRecordedValue && HoldsObjectPointer() && !ObjectValueRef.IsNull()) {
    ReflectedObject* Found = ObjectValueRef.LoadSynchronous();
    if (IsLiveObject(Found)) {
      ValueBytes.SetCountZeroedElem(8, true);
      std::memcpy(ValueBytes.GetData(), &Found, sizeof(Found));
    } else {
      HasRecordedValue = false;
    }
    ClearObjectValueRef();
  }
  return ValueBytes;
}

// Writes a piece and marks the value as recorded. On an empty array, 4 bytes at offset 4 give a
// count of 8 with the first four zero. The array is not shortened here, so bytes beyond the
// written piece keep their earlier content.
void PropertyBindingBase::WriteValueBytes(const void* Data, int32_t Length, int32_t Offset) {
  if (Length < 1 || Offset < 0) return;
  // Growing zero-fills, so bytes between the old count and Offset are zero,
  // never left over from an earlier value.
  if (ValueBytes.GetCount() < Length + Offset) ValueBytes.SetCountZeroedElem(Length + Offset, false);
  std::memmove(ValueBytes.GetData() + Offset, Data, size_t(Length));
  HasRecordedValue = true;
}

// Chooses the storage by the leaf's kind. Names, strings, texts and other values owning memory are
// kept as real values, and their ValueBytes are just an image that RecordedValueSource does not
// hand out. Everything else lives in ValueBytes alone.
void PropertyBindingBase::SetValueBytes(const void* Data, int32_t Size, int32_t Offset) {
  if (Size < 1) return;
  const FieldClass* Leaf = GetLeafFieldClass();
  if (Size == int32_t(sizeof(InternedName)) && IsNameClass(Leaf)) {
    std::memcpy(&NameValue, Data, sizeof(NameValue));
    WriteValueBytes(&NameValue, sizeof(NameValue), Offset);
    return;
  }
  if (Size == int32_t(sizeof(String)) && IsStringClass(Leaf)) {
    // Data has to point at a constructed String, not at detached bytes of one, because the
    // assignment follows its contents.
    StringValue = *static_cast<const String*>(Data);
    WriteValueBytes(&StringValue, sizeof(StringValue), Offset);
    return;
  }
  if (Size == int32_t(sizeof(DisplayText)) && IsTextClass(Leaf)) {
    TextValue = *static_cast<const DisplayText*>(Data);
    WriteValueBytes(&TextValue, sizeof(TextValue), Offset);
    return;
  }
  if (LeafOwnsMemory() && Offset == 0 && Size == ResolvedField->ElementSize) {
    // Kept as a real value, made by the field's own operations.
    if (OwnedField != ResolvedField) {
      // The old value has to go before OwnedField changes, since its destruction needs the old
      // field's operations.
      ReleaseOwnedValue();
      OwnedValue = ::operator new(size_t(Size), std::align_val_t(16));
      OwnedField = ResolvedField;
      // CopyElement assigns over an existing value, so the fresh memory is initialized before the
      // copy. When the field is unchanged, the value already held is simply assigned over.
      OwnedField->ValueOps->Initialize(OwnedValue);
    }
    CopyElement(OwnedField, OwnedValue, Data);
    WriteValueBytes(OwnedValue, Size, 0);
    return;
  }
  WriteValueBytes(Data, Size, Offset);
  // The new bytes replace any object still waiting to be loaded. If the reference stayed, the next
  // GetValueBytes would overwrite them with the old object.
  if (HoldsObjectPointer()) ClearObjectValueRef();
  if (GetLeafEnum()) RepairEnumValue();
}

// Returns a pointer into the binding and tells the caller how to copy it: through the field's
// operations when ThroughField is set, bytewise otherwise. The result is null when the owned value
// was made for another field. A pointer into ValueBytes lasts only until the array is next
// resized.
const void* PropertyBindingBase::RecordedValueSource(bool& ThroughField) {
  const FieldClass* Leaf = GetLeafFieldClass();
  ThroughField = true;
  if (IsNameClass(Leaf)) return &NameValue;
  if (IsStringClass(Leaf)) return &StringValue;
  if (IsTextClass(Leaf)) return &TextValue;
  if (LeafOwnsMemory()) return OwnedField == ResolvedField ? OwnedValue : nullptr;
  ThroughField = false;
  return GetValueBytes().GetData();
}

// The array's count serves as the integer's width, so it has to match the field's size. When
// several entries share a value the first one wins; an unreadable width or an unknown value gives
// -1.
int32_t PropertyBindingBase::FindEnumEntryIndex(const ReflectedEnum* Enum, const DynArray<uint8_t>& Bytes,
                                                bool Signed) {
  if (!Enum) return -1;
  bool Valid = false;
  const int64_t Value = ReadInteger(Bytes.GetData(), Bytes.GetCount(), Signed, Valid);
  if (!Valid) return -1;
  for (int32_t i = 0; i < Enum->GetEntryCount(); ++i) {
    if (Enum->Entries[i].Value == Value) return i;
  }
  return -1;
}

// Out ends up with Size bytes, all zero when the entry is unusable or Size is not 1, 2, 4 or 8.
// Otherwise the low bytes of the 64-bit value are copied, which relies on little-endian order: 258
// in two bytes gives 2, 1.
DynArray<uint8_t>& PropertyBindingBase::MakeEnumValueBytes(DynArray<uint8_t>& Out, const ReflectedEnum* Enum,
                                                           int32_t Entry, int32_t Size) {
  Out.Empty();
  Out.SetCountZeroedElem(Size > 0 ? Size : 0, false);
  if (!IsEnumEntryUsable(Enum, Entry)) return Out;
  const int64_t Value = Enum->Entries[Entry].Value;
  if (Size == 1 || Size == 2 || Size == 4 || Size == 8) std::memcpy(Out.GetData(), &Value, size_t(Size));
  return Out;
}

// Rejects null enums, indexes out of range (including the -1 of a failed search) and unnamed
// entries. An automatic entry is refused only if its name also ends in the automatic suffix.
bool PropertyBindingBase::IsEnumEntryUsable(const ReflectedEnum* Enum, int32_t Entry) {
  if (!Enum || Entry < 0 || Entry >= Enum->GetEntryCount()) return false;
  const ReflectedEnumEntry& Found = Enum->Entries[Entry];
  if (Found.Name.IsNone()) return false;
  // The enum's automatic last entry is no value a field should hold.
  return !(Enum->IsAutomaticEntry(&Found) && EndsWith(Found.Name.ToString(), PropertyEnumAutomaticSuffix));
}

void PropertyBindingBase::RepairEnumValue() {
  const ReflectedEnum* Enum = GetLeafEnum();
  if (!Enum) return;
  int32_t Index = -1;
  const bool Signed = IsLeafSignedInteger();
  // Index stays -1 when nothing is recorded, so a binding without a value also receives entry 0
  // and counts as recorded afterwards.
  if (HasRecordedValue && (Signed || IsLeafUnsignedInteger())) Index = FindEnumEntryIndex(Enum, GetValueBytes(), Signed);
  // Nothing changes if the recorded entry is usable or entry 0 is not. With entries valued 5, 6
  // and 7, a recorded 9 finds no entry and becomes 5, the value of entry 0 rather than zero.
  if (IsEnumEntryUsable(Enum, Index) || !IsEnumEntryUsable(Enum, 0)) return;
  DynArray<uint8_t> Repaired;
  MakeEnumValueBytes(Repaired, Enum, 0, GetValueSize());
  if (ValueBytes.GetCount() < Repaired.GetCount()) ValueBytes.SetCountZeroedElem(Repaired.GetCount(), false);
  if (Repaired.GetCount() > 0) std::memcpy(ValueBytes.GetData(), Repaired.GetData(), size_t(Repaired.GetCount()));
  HasRecordedValue = true;
}

// Writes the recorded value to the target, preferring a setter over direct memory access. Without
// one, the field's kind selects the way, because bools, enums and object pointers each need a
// check that a plain copy would skip.
void PropertyBindingBase::Apply() {
  // Resolving may drop a recorded value that does not fit the field.
  if (!HasRecordedValue || !Resolve(nullptr) || !HasRecordedValue) return;
  MarkTargetsWritten(true);

  if (SetterFunction) {
    // The cast holds because Resolve keeps a setter only when the container is a class, which
    // makes ContainerAddress an object.
    ApplyThroughSetter(static_cast<ReflectedObject*>(ContainerAddress));
  } else if (ResolvedField->GetKind() == FieldKind::Bool) {
    // Through the field, so that a plain bool only ever holds 0 or 1.
    DynArray<uint8_t>& Bytes = GetValueBytes();
    ResolvedField->SetBoolValue(ValueAddress, Bytes.GetCount() > 0 && Bytes[0] != 0);
  } else if (ResolvedField->GetKind() == FieldKind::Enum) {
    RepairEnumValue();
    const int32_t Size = ResolvedField->ElementSize;
    // Brings the array to exactly the field's size, so the copy below neither reads past the bytes
    // nor writes past the element.
    ValueBytes.SetCountZeroedElem(Size, true);
    std::memcpy(ValueAddress, ValueBytes.GetData(), size_t(Size));
  } else if (ResolvedField->GetKind() == FieldKind::Object) {
    // Through the field, which refuses an object of another class.
    ReflectedObject* Recorded = nullptr;
    DynArray<uint8_t>& Bytes = GetValueBytes();
    if (!HasRecordedValue) return;  // its object could not be found again
    // Recorded stays null if fewer than 8 bytes are held, and the field is then asked to store
    // null.
    if (Bytes.GetCount() >= 8) std::memcpy(&Recorded, Bytes.GetData(), sizeof(Recorded));
    // A refused object leaves without the broadcast, although the targets were already marked as
    // written.
    if (!ResolvedField->SetObjectValue(ValueAddress, Recorded)) return;
  } else {
    bool ThroughField = false;
    const void* Source = RecordedValueSource(ThroughField);
    if (!Source) return;
    if (ThroughField) {
      // Assigning through the field gives the target its own copy of any heap memory; copying raw
      // bytes would leave the binding and the target owning the same block.
      CopyElement(ResolvedField, ValueAddress, Source);
    } else {
      std::memcpy(ValueAddress, Source, size_t(GetValueSize()));
    }
  }
  OnApplied.Broadcast();
}

// Builds the setter's parameter block by hand: zeroed memory, constructed parameters, defaults and
// the recorded value, then the call and the destruction of what was constructed. Each stage relies
// on the one before it.
void PropertyBindingBase::ApplyThroughSetter(ReflectedObject* Container) {
  if (!Container || !SetterFunction) return;
  const int32_t Size = SetterFunction->GetParametersSize();
  uint8_t* Block = Size > 0 ? static_cast<uint8_t*>(::operator new(size_t(Size), std::align_val_t(16))) : nullptr;
  if (Block) std::memset(Block, 0, size_t(Size));

  auto IsParameter = [](const ReflectedField* Field) { return Field->HasAnyFlags(FieldFlagParameter); };
  for (ReflectedFieldIterator It(SetterFunction, true, true, true); It; ++It) {
    // Parameters flagged as zero-constructed are already complete after the memset; the others
    // need a real construction before text or a value can be assigned to them.
    if (IsParameter(*It) && !It->HasAnyFlags(FieldFlagZeroConstructor)) It->InitializeValue(It->ContainerToValue(Block));
  }
  bool Placed = false;
  for (ReflectedFieldIterator It(SetterFunction, true, true, true); It; ++It) {
    const ReflectedField* Parameter = *It;
    // The walk ends at the first output or return parameter, so inputs declared after one receive
    // neither a default nor the value.
    if (!IsParameter(Parameter) || Parameter->HasAnyFlags(FieldFlagOutParameter | FieldFlagReturnParameter)) break;
    void* Value = Parameter->ContainerToValue(Block);
    // The default is imported before the recorded value is placed, so the recorded value wins for
    // its own parameter.
    if (const String* Default = SetterParameterDefaults.Find(Parameter->Name.ToString())) {
      if (Parameter->CanImportText()) Parameter->ImportText(Default->GetText(), Value, SetterDefaultPortFlags);
    }
    // Only the first fitting parameter takes the value. For a float leaf and a setter taking
    // float, float, bool, the first float gets the recorded value while the other two keep their
    // defaults or initial state.
    if (Placed || Parameter->GetFieldClass() != GetLeafFieldClass()) continue;
    Placed = PlaceSetterValue(Parameter, Value);
  }
  // Runs after the loop, so for this one setter the second byte is 1 whatever default was
  // imported. The size test confirms that the block has exactly that second byte.
  if (Size == 2 && Block && SetterFunction->GetName().ToString() == String(PropertyVisibilitySetterName)) {
    Block[1] = 1;
  }
  // If no parameter accepted the value the setter is not called, but the block is still torn down
  // below.
  if (Placed) {
    ScriptCallGuard Guard;
    Container->CallFunction(SetterFunction, Block);
  }
  // Covers output and return parameters too, since the call may have left values in them. It has
  // to come before the block is freed.
  for (ReflectedFieldIterator It(SetterFunction, true, true, true); It; ++It) {
    if (IsParameter(*It) && !It->HasAnyFlags(FieldFlagNoDestructor)) It->DestroyValue(It->ContainerToValue(Block));
  }
  if (Block) ::operator delete(Block, std::align_val_t(16));
}

bool PropertyBindingBase::PlaceSetterValue(const ReflectedField* Parameter, void* Value) {
  // All struct parameters share one field class, so the caller's comparison cannot tell them
  // apart. Two different structs of 12 bytes would pass the size test as well; only the struct
  // type separates them.
  if (Parameter->GetKind() == FieldKind::Struct && Parameter->Struct != GetLeafStruct()) return false;
  bool ThroughField = false;
  const void* Source = RecordedValueSource(ThroughField);
  if (!Source || Parameter->ElementSize != GetValueSize()) return false;
  if (ThroughField) {
    CopyElement(Parameter, Value, Source);
  } else {
    std::memcpy(Value, Source, size_t(GetValueSize()));
  }
  return true;
}

// Out holds GetValueSize() bytes on return, all zero when the target cannot be read, so zeros
// alone do not prove that the target holds zero. For a field owning memory the bytes are a shallow
// image that must not be used as a value.
DynArray<uint8_t>& PropertyBindingBase::ReadCurrentValue(DynArray<uint8_t>& Out) {
  Out.Empty();
  const int32_t Size = GetValueSize();
  Out.SetCountZeroedElem(Size, false);
  if (!IsTargetUsable() || Size == 0 || !ValueAddress || !ResolvedField) return Out;
  if (IsBitField(ResolvedField)) {
    // Stored as 0 or 1 regardless of the bit's position, so comparisons do not depend on the other
    // flags in that byte.
    Out[0] = ResolvedField->GetBoolValue(ValueAddress) ? 1 : 0;
  } else {
    std::memcpy(Out.GetData(), ValueAddress, size_t(Size));
  }
  return Out;
}

// ContainerStruct decides what ContainerAddress points to. Only a class makes it an object, which
// then has to be live, not doomed and not in destruction; a plain struct has no table entry to
// look up.
bool PropertyBindingBase::IsTargetUsable() const {
  if (!ContainerAddress || !ContainerStruct) return false;
  if (!dynamic_cast<const ReflectedClass*>(ContainerStruct)) return true;  // a plain struct
  if (!IsLiveObject(this)) return false;
  const auto* Container = static_cast<const ReflectedObject*>(ContainerAddress);
  if (!IsLiveObject(Container) || !Container->GetClass()) return false;
  // Entry cannot be null here, because IsLiveObject has just found the container under the same
  // index.
  const ObjectTableEntry* Entry = GetObjectTableEntry(Container->GetObjectIndex());
  if (Entry->Flags.load(std::memory_order_relaxed) & ObjectTableFlagsDoomed) return false;
  return !Container->HasAnyFlags(ObjectFlagDestructionStarted | ObjectFlagDestructionFinished);
}

// Reads the value from the class's default object once and caches it; loading empties the cache.
// The binding is resolved against the default object for the duration and then turned back to its
// real target.
const DynArray<uint8_t>& PropertyBindingBase::GetDefaultValueBytes() {
  if (!DefaultValueBytes.IsEmpty()) return DefaultValueBytes;
  auto* Owner = CastObject<ObjectPropertyBindings>(GetOuter());
  ReflectedObject* Target = Owner ? Owner->GetTarget() : nullptr;
  if (!Target) return DefaultValueBytes;
  // Sized before resolving, so that a default that cannot be reached still yields zeros of the
  // size known so far.
  DefaultValueBytes.SetCountZeroedElem(GetValueSize(), true);
  ReflectedObject* Default = Target->GetClass()->GetDefaultObject(true);
  if (Default && Resolve(Default)) {
    // The size is read again because the Resolve above may be the first to find the field.
    const int32_t Size = GetValueSize();
    DefaultValueBytes.SetCountZeroedElem(Size, true);
    if (IsBitField(ResolvedField)) {
      if (Size > 0) DefaultValueBytes[0] = ResolvedField->GetBoolValue(ValueAddress) ? 1 : 0;
    } else if (ResolvedField->GetKind() == FieldKind::SoftObject) {
      // A soft reference is reduced to the pointer of the object it names, 8 bytes instead of the
      // element size. This case has to precede the LeafOwnsMemory test, which would leave soft
      // references zero.
      ReflectedObject* Referenced = ResolvedField->GetObjectValue(ValueAddress);
      DefaultValueBytes.SetCountZeroedElem(8, true);
      std::memcpy(DefaultValueBytes.GetData(), &Referenced, sizeof(Referenced));
    } else if (!LeafOwnsMemory() && !IsNameClass(GetLeafFieldClass()) && !IsStringClass(GetLeafFieldClass()) &&
               !IsTextClass(GetLeafFieldClass())) {
      // Values owning memory have no meaning as detached bytes: they stay zero.
      std::memcpy(DefaultValueBytes.GetData(), ValueAddress, size_t(Size));
    }
    const ReflectedEnum* Enum = GetLeafEnum();
    if (Enum && (IsLeafSignedInteger() || IsLeafUnsignedInteger())) {
      const int32_t Entry = FindEnumEntryIndex(Enum, DefaultValueBytes, IsLeafSignedInteger());
      // A default that matches no usable entry is replaced by entry 0, the same rule
      // RepairEnumValue applies to recorded values.
      if (!IsEnumEntryUsable(Enum, Entry) && IsEnumEntryUsable(Enum, 0)) {
        MakeEnumValueBytes(DefaultValueBytes, Enum, 0, GetValueSize());
      }
    }
  }
  // Without this, the addresses would keep pointing into the default object, and ReadCurrentValue
  // would report its value as the target's.
  Resolve(nullptr);
  return DefaultValueBytes;
}

// Tells whether the target already holds the recorded value. It resolves first, since that may
// discard a recorded value that no longer fits. A missing value or an unresolved path counts as
// not current.
bool PropertyBindingBase::IsValueCurrent() {
  if (!Resolve(nullptr) || !HasRecordedValue) return false;
  const FieldClass* Leaf = GetLeafFieldClass();
  if (IsNameClass(Leaf) || IsStringClass(Leaf) || IsTextClass(Leaf) || LeafOwnsMemory()) {
    if (!IsTargetUsable() || !ValueAddress || !ResolvedField) return false;
    if (IsNameClass(Leaf) && ResolvedField->ElementSize == int32_t(sizeof(InternedName))) {
      return std::memcmp(&NameValue, ValueAddress, sizeof(NameValue)) == 0;
    }
    if (IsStringClass(Leaf)) {
      // The text comparison sees no lengths and stops at a terminator, so the length test
      // separates strings that differ only after an embedded null character.
      return CompareWideText(StringValue.GetText(), static_cast<const String*>(ValueAddress)->GetText()) == 0 &&
             StringValue.GetLength() == static_cast<const String*>(ValueAddress)->GetLength();
    }
    if (IsTextClass(Leaf)) return DisplayText::Equals(TextValue, *static_cast<const DisplayText*>(ValueAddress), 0);
    bool ThroughField = false;
    const void* Source = RecordedValueSource(ThroughField);
    return Source && ElementsEqual(ResolvedField, Source, ValueAddress);
  }
  const DynArray<uint8_t> Recorded = GetValueBytes();
  DynArray<uint8_t> Current;
  ReadCurrentValue(Current);
  switch (ValueKind) {
    case PropertyValueKind::Location:
    case PropertyValueKind::Scale:
      for (int32_t i = 0; i < 3; ++i) {
        // Each of the three components is judged alone, so one beyond the tolerance is enough to
        // differ.
        if (std::fabs(ReadFloat(Current, i) - ReadFloat(Recorded, i)) > PropertyCompareTolerance) return false;
      }
      return true;
    case PropertyValueKind::Rotation:
      for (int32_t i = 0; i < 3; ++i) {
        // Reducing the difference makes equivalent angles match: just below a full turn against
        // just above zero is a small step, not nearly a whole turn.
        if (std::fabs(ReduceTurn(ReadFloat(Current, i) - ReadFloat(Recorded, i))) > PropertyCompareTolerance) {
          return false;
        }
      }
      return true;
    default:
      // An exact byte comparison without tolerance: the floats 0.0 and -0.0 count as different,
      // and so do structs whose padding differs.
      return Recorded.GetCount() == Current.GetCount() &&
             std::memcmp(Recorded.GetData(), Current.GetData(), size_t(Recorded.GetCount())) == 0;
  }
}

void PropertyBindingBase::RecordCurrentValue() {
  if (!Resolve(nullptr)) return;
  // Names and object pointers may travel as bytes here, and a bit field has to be extracted first.
  // Strings, texts and containers take the other branch, because SetValueBytes treats Data as a
  // live value for them.
  if (!ResolvedField || IsBitField(ResolvedField) || !FieldOwnsMemory(ResolvedField)) {
    DynArray<uint8_t> Current;
    ReadCurrentValue(Current);
    SetValueBytes(Current.GetData(), Current.GetCount(), 0);
  } else if (IsTargetUsable() && ValueAddress) {
    // Values owning memory are copied from the live value itself.
    SetValueBytes(ValueAddress, GetValueSize(), 0);
  }
  OnRecorded.Broadcast();
}

// Turns the old field paths into named segments, all of them or none. There has to be at least one
// path, because the last one is read at once; Serialize checks that before calling.
void PropertyBindingBase::ConvertLegacyPath() {
  const int32_t Count = LegacyFieldPaths.GetCount();
  FieldPath Last = LegacyFieldPaths[Count - 1];
  const ReflectedField* LastField = FieldPath::Resolve(Last, nullptr, 0);
  LeafFieldClass = nullptr;
  if (LastField) {
    // The leaf's class is looked up by name in the table; it stays null when the last path or its
    // class cannot be found.
    const FieldClass* const* Found = GetFieldClassTable().Find(LastField->GetFieldClass()->Name);
    LeafFieldClass = Found ? *Found : nullptr;
  }
  Segments.Empty();
  Segments.Reserve(Count);
  int32_t Converted = 0;
  for (; Converted < Count; ++Converted) {
    FieldPath Copy = LegacyFieldPaths[Converted];
    // Stops at a path that cannot be resolved or has no array index. With three paths and two
    // indices Converted ends at 2, so the segments are thrown away and the old arrays remain.
    if (FieldPath::IsUnresolved(Copy) || Converted >= LegacyArrayIndices.GetCount()) break;
    const ReflectedField* Field = FieldPath::Resolve(Copy, nullptr, 0);
    if (!Field || !Field->HasAnyCastFlags(CastFlagProperty)) break;
    PropertyPathSegment& Segment = Segments.Emplace();
    Segment.PropertyName = Field->Name.ToString();
    Segment.ArrayIndex = LegacyArrayIndices[Converted];
  }
  if (Converted == Count) {
    LegacyFieldPaths.Empty(LegacyFieldPaths.GetCount());
    LegacyArrayIndices.Empty(LegacyArrayIndices.GetCount());
  } else {
    // Kept for a later reader that may convert them completely.
    Segments.Empty(Segments.GetCount());
  }
}

// Saving and loading have to visit the same items in the same order. The base call comes first
// because it brings the reflected fields, such as HasRecordedValue, ValueBytes and
// SetterFunctionName, which the steps below correct.
void PropertyBindingBase::Serialize(Archive& Ar) {
  Super::Serialize(Ar);
  // The old path storage holds records the reflected walk does not know.
  int32_t LegacyCount = LegacyFieldPaths.GetCount();
  Ar.SerializeInt32(LegacyCount);
  if (Ar.IsLoading()) {
    LegacyFieldPaths.Empty();
    // A negative or huge count marks the archive as failed before a single path is allocated; the
    // error handling at the end then clears the value.
    if (LegacyCount < 0 || LegacyCount > 1024) {
      Ar.SetError();
      LegacyCount = 0;
    }
    for (int32_t i = 0; i < LegacyCount && !Ar.HasError(); ++i) SerializeFieldPath(Ar, LegacyFieldPaths.Emplace());
  } else {
    for (FieldPath& Path : LegacyFieldPaths) SerializeFieldPath(Ar, Path);
  }

  Ar.DeclareFormatVersion(PropertyBindingFormatVersionKey);
  Ar.DeclareFormatVersion(HostFieldFormatVersionKey);
  const int32_t Version = Ar.GetFormatVersion(PropertyBindingFormatVersionKey);
  const int32_t HostVersion = Ar.GetFormatVersion(HostFieldFormatVersionKey);

  // Newer data store the leaf's class directly. Older data name it through
  // LegacyLeafPropertyClass, which is translated through the class table and gives null for an
  // unknown name.
  if (HostVersion >= 4) {
    Ar.SerializeFieldClass(LeafFieldClass);
  } else if (Ar.IsLoading() && LegacyLeafPropertyClass) {
    const FieldClass* const* Found =
        GetFieldClassTable().Find(InternedName(LegacyLeafPropertyClass->GetName(), NameMode::FindOnly));
    LeafFieldClass = Found ? *Found : nullptr;
  }

  if (!Ar.IsLoading()) {
    // A reference that is already set belongs to an object not loaded yet and is written
    // unchanged. Otherwise the recorded pointer is turned into a reference, since its bytes mean
    // nothing in another process.
    if (ObjectValueRef.IsNull()) {
      if (HoldsObjectPointer() && HasRecordedValue) {
        ReflectedObject* Recorded = nullptr;
        if (ValueBytes.GetCount() >= 8) std::memcpy(&Recorded, ValueBytes.GetData(), sizeof(Recorded));
        // The object may be gone since it was recorded, so its address is looked up before
        // anything follows it; if absent, the null reference is saved.
        if (IsObjectInTable(Recorded)) ObjectValueRef = SoftObjectReference(Recorded);
      } else {
        ClearObjectValueRef();
      }
    }
    Ar.SerializeSoftObjectReference(ObjectValueRef);
    // All three values are written whatever the leaf's kind, so the loading side can read them
    // without knowing it. Versions 1 and 2 hold a single name instead.
    if (Version >= 3) {
      Ar.SerializeName(NameValue);
      Ar.SerializeString(StringValue);
      Ar.SerializeDisplayText(TextValue);
    } else if (Version >= 1) {
      InternedName Word;
      if (IsNameClass(GetLeafFieldClass()) && ValueBytes.GetCount() >= 8) std::memcpy(&Word, ValueBytes.GetData(), 8);
      Ar.SerializeName(Word);
    }
    return;
  }

  // The cached default belongs to the path held before loading.
  DefaultValueBytes.Empty();
  // An old setter name gets the prefix put in front, and the search ends at the first match so
  // that it is applied once. An unset name stays unset.
  for (const char16_t* OldName : PropertyOldSetterNames) {
    if (SetterFunctionName == InternedName(OldName, NameMode::FindOnly) && !SetterFunctionName.IsNone()) {
      String Renamed = PropertyOldSetterPrefix;
      Renamed += OldName;
      SetterFunctionName = InternedName(Renamed.GetText());
      break;
    }
  }
  Ar.SerializeSoftObjectReference(ObjectValueRef);
  // Has to run before Leaf is taken below, because the conversion sets LeafFieldClass anew.
  if (Version < 4 && !LegacyFieldPaths.IsEmpty()) ConvertLegacyPath();

  // Stored bytes never hold a usable pointer or heap record: values that
  // need one are rebuilt from their own members or dropped.
  ReleaseOwnedValue();
  const FieldClass* Leaf = GetLeafFieldClass();
  if (Version >= 3) {
    Ar.SerializeName(NameValue);
    Ar.SerializeString(StringValue);
    Ar.SerializeDisplayText(TextValue);
    if (!Leaf) {
      HasRecordedValue = false;
    } else if (IsNameClass(Leaf)) {
      // Replaces the stored bytes by those of the name just read and marks the value as recorded,
      // even if the stored flag said otherwise.
      WriteValueBytes(&NameValue, sizeof(NameValue), 0);
    } else if (IsStringClass(Leaf)) {
      ValueBytes.Empty();
      WriteValueBytes(&StringValue, sizeof(StringValue), 0);
    } else if (IsTextClass(Leaf)) {
      ValueBytes.Empty();
      WriteValueBytes(&TextValue, sizeof(TextValue), 0);
    }
  } else if (Version >= 1) {
    InternedName Word;
    // Read for each leaf kind to keep the archive's position right, although only a name leaf uses
    // it.
    Ar.SerializeName(Word);
    if (!Leaf) {
      HasRecordedValue = false;
    } else if (Leaf == GetNameFieldClass()) {
      NameValue = Word;
      if (ValueBytes.GetCount() < 8) ValueBytes.SetCountZeroedElem(8, false);
      std::memcpy(ValueBytes.GetData(), &NameValue, sizeof(NameValue));
      HasRecordedValue = true;
    }
  }
  // A value without the kind of its field cannot be read back (data of any
  // version): it is no recorded value.
  if (!Leaf) {
    HasRecordedValue = false;
    ValueBytes.Empty();
  }
  if (HoldsObjectPointer()) {
    // The object is found again by its path when the bytes are next read.
    ValueBytes.Empty();
    // Without a reference there is nothing left to find the object by.
    if (ObjectValueRef.IsNull()) HasRecordedValue = false;
  }
  // Comes after the rebuilding steps because they may set HasRecordedValue again. With the
  // segments emptied, Resolve fails, so a binding from a damaged archive writes nothing.
  if (Ar.HasError()) {
    HasRecordedValue = false;
    ValueBytes.Empty();
    Segments.Empty();
  }
  // A binding not resolved yet has no known enum; for a field of kind Enum, Apply makes this
  // repair before a direct write.
  if (ResolvedField && GetLeafEnum()) RepairEnumValue();
}
