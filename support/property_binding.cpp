// Property bindings: recording, applying and comparing one field's value.
#include "support/property_binding.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/text_compare.h"
#include "host/scene_component.h"
#include "support/binding_collection.h"

namespace {

// Object flag set on objects a binding writes to.
constexpr uint32_t ObjectFlagWrittenByBinding = 0x8;
// Port flags of parameter defaults imported as text.
constexpr uint32_t SetterDefaultPortFlags = 0x8000000;

bool IsNameClass(const FieldClass* Class) { return Class && Class->HasAnyCastFlags(CastFlagName); }
bool IsStringClass(const FieldClass* Class) { return Class && Class->HasAnyCastFlags(CastFlagString); }
bool IsTextClass(const FieldClass* Class) { return Class && Class->HasAnyCastFlags(CastFlagText); }
bool IsObjectClass(const FieldClass* Class) { return Class && Class->HasAnyCastFlags(CastFlagObject); }

bool IsBitField(const ReflectedField* Field) { return Field->GetKind() == FieldKind::Bool && Field->BoolMask != 0xFF; }

// Values of these kinds hold heap memory: copying their bytes would share
// (and later free twice) what they own.
bool FieldOwnsMemory(const ReflectedField* Field) {
  switch (Field->GetKind()) {
    case FieldKind::String:
    case FieldKind::Text:
    case FieldKind::Array:
    case FieldKind::Map:
    case FieldKind::SoftObject: return true;
    case FieldKind::Struct:
      for (ReflectedFieldIterator It(Field->Struct, true, true, true); It; ++It) {
        if (FieldOwnsMemory(*It)) return true;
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
  if (Field->ArrayDimension == 1) return Field->ValuesEqual(A, B);
  if (Field->GetKind() == FieldKind::Struct) return StructValuesEqual(Field->Struct, A, B);
  return Field->ValueOps && Field->ValueOps->Equals && Field->ValueOps->Equals(A, B);
}

bool IsIntegerKind(FieldKind Kind) { return Kind >= FieldKind::Int8 && Kind <= FieldKind::UInt64; }
bool IsSignedKind(FieldKind Kind) { return Kind >= FieldKind::Int8 && Kind <= FieldKind::Int64; }

// The object lives in its table slot and is not being collected.
bool IsLiveObject(const ReflectedObject* Object) {
  if (!Object) return false;
  const ObjectTableEntry* Entry = GetObjectTableEntry(Object->GetObjectIndex());
  return Entry && Entry->Object.load(std::memory_order_acquire) == Object;
}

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
  return Length >= SuffixLength && CompareWideText(Text.GetText() + (Length - SuffixLength), Suffix) == 0;
}

float ReadFloat(const DynArray<uint8_t>& Bytes, int32_t Index) {
  float V = 0.0f;
  if (Bytes.GetCount() >= (Index + 1) * 4) std::memcpy(&V, Bytes.GetData() + Index * 4, 4);
  return V;
}

// Angle difference reduced into (-half turn, half turn].
float ReduceTurn(float Difference) {
  float D = Difference - std::trunc(Difference / PropertyFullTurn) * PropertyFullTurn;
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
  OwnedField->ValueOps->Destroy(OwnedValue);
  ::operator delete(OwnedValue, std::align_val_t(16));
  OwnedValue = nullptr;
  OwnedField = nullptr;
}

void PropertyBindingBase::ClearObjectValueRef() { ObjectValueRef.Reset(); }

bool PropertyBindingBase::LeafOwnsMemory() const {
  const FieldClass* Leaf = GetLeafFieldClass();
  if (IsNameClass(Leaf) || IsStringClass(Leaf) || IsTextClass(Leaf)) return false;
  return ResolvedField && FieldOwnsMemory(ResolvedField);
}

bool PropertyBindingBase::Resolve(ReflectedObject* Target) {
  if (!Target) {
    auto* Owner = CastObject<ObjectPropertyBindings>(GetOuter());
    Target = Owner ? Owner->GetTarget() : nullptr;
    if (!Target) return false;
  }
  if (Segments.IsEmpty()) return false;
  OwnerObject = Target;
  if (!ResolvePath(*this, Target->GetClass(), Target, 0)) return false;
  if (!LeafFieldClass) LeafFieldClass = ResolvedField->GetFieldClass();
  // A setter is only kept when one of its fields carries the leaf's exact
  // kind: otherwise the value could never be handed to it.
  SetterFunction = nullptr;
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

int32_t PropertyBindingBase::GetValueSize() const { return ResolvedField ? ResolvedField->ElementSize : 0; }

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

DynArray<uint8_t>& PropertyBindingBase::GetValueBytes() {
  ValueBytes.SetCountZeroedElem(GetValueSize(), true);
  if (HasRecordedValue && IsObjectClass(GetLeafFieldClass()) && !ObjectValueRef.IsNull()) {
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

void PropertyBindingBase::WriteValueBytes(const void* Data, int32_t Length, int32_t Offset) {
  if (Length < 1 || Offset < 0) return;
  // Growing zero-fills, so bytes between the old count and Offset are zero,
  // never left over from an earlier value.
  if (ValueBytes.GetCount() < Length + Offset) ValueBytes.SetCountZeroedElem(Length + Offset, false);
  std::memmove(ValueBytes.GetData() + Offset, Data, size_t(Length));
  HasRecordedValue = true;
}

void PropertyBindingBase::SetValueBytes(const void* Data, int32_t Size, int32_t Offset) {
  if (Size < 1) return;
  const FieldClass* Leaf = GetLeafFieldClass();
  if (Size == int32_t(sizeof(InternedName)) && IsNameClass(Leaf)) {
    std::memcpy(&NameValue, Data, sizeof(NameValue));
    WriteValueBytes(&NameValue, sizeof(NameValue), Offset);
    return;
  }
  if (Size == int32_t(sizeof(String)) && IsStringClass(Leaf)) {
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
      ReleaseOwnedValue();
      OwnedValue = ::operator new(size_t(Size), std::align_val_t(16));
      OwnedField = ResolvedField;
      OwnedField->ValueOps->Initialize(OwnedValue);
    }
    CopyElement(OwnedField, OwnedValue, Data);
    WriteValueBytes(OwnedValue, Size, 0);
    return;
  }
  WriteValueBytes(Data, Size, Offset);
  if (IsObjectClass(Leaf)) ClearObjectValueRef();
  if (GetLeafEnum()) RepairEnumValue();
}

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

DynArray<uint8_t>& PropertyBindingBase::MakeEnumValueBytes(DynArray<uint8_t>& Out, const ReflectedEnum* Enum,
                                                           int32_t Entry, int32_t Size) {
  Out.Empty();
  Out.SetCountZeroedElem(Size > 0 ? Size : 0, false);
  if (!IsEnumEntryUsable(Enum, Entry)) return Out;
  const int64_t Value = Enum->Entries[Entry].Value;
  if (Size == 1 || Size == 2 || Size == 4 || Size == 8) std::memcpy(Out.GetData(), &Value, size_t(Size));
  return Out;
}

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
  if (HasRecordedValue && (Signed || IsLeafUnsignedInteger())) Index = FindEnumEntryIndex(Enum, GetValueBytes(), Signed);
  if (IsEnumEntryUsable(Enum, Index) || !IsEnumEntryUsable(Enum, 0)) return;
  DynArray<uint8_t> Repaired;
  MakeEnumValueBytes(Repaired, Enum, 0, GetValueSize());
  if (ValueBytes.GetCount() < Repaired.GetCount()) ValueBytes.SetCountZeroedElem(Repaired.GetCount(), false);
  if (Repaired.GetCount() > 0) std::memcpy(ValueBytes.GetData(), Repaired.GetData(), size_t(Repaired.GetCount()));
  HasRecordedValue = true;
}

void PropertyBindingBase::Apply() {
  if (!HasRecordedValue || !Resolve(nullptr)) return;
  if (auto* Owner = CastObject<ObjectPropertyBindings>(GetOuter())) {
    if (ReflectedObject* Target = Owner->GetTarget()) Target->SetFlags(ObjectFlagWrittenByBinding);
  }
  if (OwnerObject && OwnerObject->IsA(GetComponentBaseClass())) OwnerObject->SetFlags(ObjectFlagWrittenByBinding);

  if (SetterFunction) {
    ApplyThroughSetter(static_cast<ReflectedObject*>(ContainerAddress));
  } else if (IsBitField(ResolvedField)) {
    DynArray<uint8_t>& Bytes = GetValueBytes();
    ResolvedField->SetBoolValue(ValueAddress, Bytes.GetCount() > 0 && Bytes[0] != 0);
  } else if (ResolvedField->GetKind() == FieldKind::Enum) {
    const int32_t Size = ResolvedField->ElementSize;
    ValueBytes.SetCountZeroedElem(Size, true);
    std::memcpy(ValueAddress, ValueBytes.GetData(), size_t(Size));
  } else {
    bool ThroughField = false;
    const void* Source = RecordedValueSource(ThroughField);
    if (!Source) return;
    if (ThroughField) {
      CopyElement(ResolvedField, ValueAddress, Source);
    } else {
      std::memcpy(ValueAddress, Source, size_t(GetValueSize()));
    }
  }
  OnApplied.Broadcast();
}

void PropertyBindingBase::ApplyThroughSetter(ReflectedObject* Container) {
  if (!Container || !SetterFunction) return;
  const int32_t Size = SetterFunction->GetParametersSize();
  uint8_t* Block = Size > 0 ? static_cast<uint8_t*>(::operator new(size_t(Size), std::align_val_t(16))) : nullptr;
  if (Block) std::memset(Block, 0, size_t(Size));

  auto IsParameter = [](const ReflectedField* Field) { return Field->HasAnyFlags(FieldFlagParameter); };
  for (ReflectedFieldIterator It(SetterFunction, true, true, true); It; ++It) {
    if (IsParameter(*It) && !It->HasAnyFlags(FieldFlagZeroConstructor)) It->InitializeValue(It->ContainerToValue(Block));
  }
  bool Placed = false;
  for (ReflectedFieldIterator It(SetterFunction, true, true, true); It; ++It) {
    const ReflectedField* Parameter = *It;
    if (!IsParameter(Parameter) || Parameter->HasAnyFlags(FieldFlagOutParameter | FieldFlagReturnParameter)) break;
    void* Value = Parameter->ContainerToValue(Block);
    if (const String* Default = SetterParameterDefaults.Find(Parameter->Name.ToString())) {
      if (Parameter->CanImportText()) Parameter->ImportText(Default->GetText(), Value, SetterDefaultPortFlags);
    }
    if (Placed || Parameter->GetFieldClass() != GetLeafFieldClass()) continue;
    if (Parameter->GetKind() == FieldKind::Struct && Parameter->Struct != GetLeafStruct()) continue;
    bool ThroughField = false;
    const void* Source = RecordedValueSource(ThroughField);
    if (!Source || Parameter->ElementSize != GetValueSize()) continue;
    if (ThroughField) {
      CopyElement(Parameter, Value, Source);
    } else {
      std::memcpy(Value, Source, size_t(GetValueSize()));
    }
    Placed = true;
  }
  if (Size == 2 && Block && SetterFunction->GetName().ToString() == String(PropertyVisibilitySetterName)) {
    Block[1] = 1;
  }
  if (Placed) {
    ScriptCallGuard Guard;
    Container->CallFunction(SetterFunction, Block);
  }
  for (ReflectedFieldIterator It(SetterFunction, true, true, true); It; ++It) {
    if (IsParameter(*It) && !It->HasAnyFlags(FieldFlagNoDestructor)) It->DestroyValue(It->ContainerToValue(Block));
  }
  if (Block) ::operator delete(Block, std::align_val_t(16));
}

DynArray<uint8_t>& PropertyBindingBase::ReadCurrentValue(DynArray<uint8_t>& Out) {
  Out.Empty();
  const int32_t Size = GetValueSize();
  Out.SetCountZeroedElem(Size, false);
  if (!IsTargetUsable() || Size == 0) return Out;
  if (IsBitField(ResolvedField)) {
    Out[0] = ResolvedField->GetBoolValue(ValueAddress) ? 1 : 0;
  } else {
    std::memcpy(Out.GetData(), ValueAddress, size_t(Size));
  }
  return Out;
}

bool PropertyBindingBase::IsTargetUsable() const {
  if (!ContainerAddress || !ContainerStruct || !ValueAddress) return false;
  if (!dynamic_cast<const ReflectedClass*>(ContainerStruct)) return true;  // a plain struct
  if (!IsLiveObject(this)) return false;
  const auto* Container = static_cast<const ReflectedObject*>(ContainerAddress);
  if (!IsLiveObject(Container) || !Container->GetClass()) return false;
  const ObjectTableEntry* Entry = GetObjectTableEntry(Container->GetObjectIndex());
  if (Entry->Flags.load(std::memory_order_relaxed) & ObjectTableFlagsDoomed) return false;
  return !Container->HasAnyFlags(ObjectFlagDestructionStarted | ObjectFlagDestructionFinished);
}

const DynArray<uint8_t>& PropertyBindingBase::GetDefaultValueBytes() {
  if (!DefaultValueBytes.IsEmpty()) return DefaultValueBytes;
  auto* Owner = CastObject<ObjectPropertyBindings>(GetOuter());
  ReflectedObject* Target = Owner ? Owner->GetTarget() : nullptr;
  if (!Target) return DefaultValueBytes;
  DefaultValueBytes.SetCountZeroedElem(GetValueSize(), true);
  ReflectedObject* Default = Target->GetClass()->GetDefaultObject(true);
  if (Default && Resolve(Default)) {
    const int32_t Size = GetValueSize();
    DefaultValueBytes.SetCountZeroedElem(Size, true);
    if (IsBitField(ResolvedField)) {
      if (Size > 0) DefaultValueBytes[0] = ResolvedField->GetBoolValue(ValueAddress) ? 1 : 0;
    } else if (ResolvedField->GetKind() == FieldKind::SoftObject) {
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
      if (!IsEnumEntryUsable(Enum, Entry) && IsEnumEntryUsable(Enum, 0)) {
        MakeEnumValueBytes(DefaultValueBytes, Enum, 0, GetValueSize());
      }
    }
  }
  Resolve(nullptr);
  return DefaultValueBytes;
}

bool PropertyBindingBase::IsValueCurrent() {
  if (!Resolve(nullptr) || !HasRecordedValue) return false;
  const FieldClass* Leaf = GetLeafFieldClass();
  if (IsNameClass(Leaf) || IsStringClass(Leaf) || IsTextClass(Leaf) || LeafOwnsMemory()) {
    if (!IsTargetUsable()) return false;
    if (IsNameClass(Leaf) && ResolvedField->ElementSize == int32_t(sizeof(InternedName))) {
      return std::memcmp(&NameValue, ValueAddress, sizeof(NameValue)) == 0;
    }
    if (IsStringClass(Leaf)) {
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
        if (std::fabs(ReadFloat(Current, i) - ReadFloat(Recorded, i)) > PropertyCompareTolerance) return false;
      }
      return true;
    case PropertyValueKind::Rotation:
      for (int32_t i = 0; i < 3; ++i) {
        if (std::fabs(ReduceTurn(ReadFloat(Current, i) - ReadFloat(Recorded, i))) > PropertyCompareTolerance) {
          return false;
        }
      }
      return true;
    default:
      return Recorded.GetCount() == Current.GetCount() &&
             std::memcmp(Recorded.GetData(), Current.GetData(), size_t(Recorded.GetCount())) == 0;
  }
}

void PropertyBindingBase::RecordCurrentValue() {
  if (!Resolve(nullptr)) return;
  if (IsBitField(ResolvedField) || !FieldOwnsMemory(ResolvedField)) {
    DynArray<uint8_t> Current;
    ReadCurrentValue(Current);
    SetValueBytes(Current.GetData(), Current.GetCount(), 0);
  } else if (IsTargetUsable()) {
    // Values owning memory are copied from the live value itself.
    SetValueBytes(ValueAddress, GetValueSize(), 0);
  }
  OnRecorded.Broadcast();
}
