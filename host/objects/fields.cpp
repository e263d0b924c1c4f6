/*
 * Describes typed fields, structs and enums at run time and works on raw values through those
 * descriptions. Field classes come from one fixed table; structs are registered by name, receive
 * their fields through AddField, and are then walked, searched or flattened into a cached list for
 * storage. Value operations take an untyped pointer and choose their path from the field's kind,
 * its bit mask and its operation tables, recursing for structs and containers. Add all fields,
 * base struct first, before the first call to GetSerializedFields, since that list is built once
 * and never refreshed.
 */
#include "host/objects/fields.h"

#include <vector>
#include <cstring>
#include <string>
#include <unordered_map>

#include "core/diagnostics.h"
#include "host/text/display_text.h"
#include "host/objects/object_paths.h"
#include "host/objects/objects.h"
#include "host/text/registry_text.h"

namespace {

// ByName holds pointers into Classes, so a table must stay where it was built; copying or moving
// one would leave the map pointing at the old array.
struct FieldClassTable {
  FieldClass Classes[size_t(FieldKind::Count)];
  HashMap<InternedName, const FieldClass*> ByName;

  FieldClassTable() {
    struct Row {
      FieldKind Kind;
      const char16_t* Name;
      uint64_t Flags;
    };
    constexpr uint64_t Number = CastFlagsAnyProperty | CastFlagNumeric;
    constexpr uint64_t ObjectLike = CastFlagsAnyProperty | CastFlagObjectLike;
    const Row Rows[] = {
        {FieldKind::None, u"Property", CastFlagsAnyProperty},
        {FieldKind::Int8, u"Int8Property", Number | CastFlagInt8},
        {FieldKind::Int16, u"Int16Property", Number | CastFlagInt16},
        {FieldKind::Int32, u"IntProperty", Number | CastFlagInt32},
        {FieldKind::Int64, u"Int64Property", Number | CastFlagInt64},
        {FieldKind::UInt8, u"ByteProperty", Number | CastFlagUInt8},
        {FieldKind::UInt16, u"UInt16Property", Number | CastFlagUInt16},
        {FieldKind::UInt32, u"UInt32Property", Number | CastFlagUInt32},
        {FieldKind::UInt64, u"UInt64Property", Number | CastFlagUInt64},
        {FieldKind::Float, u"FloatProperty", Number | CastFlagFloat},
        {FieldKind::Double, u"DoubleProperty", Number | CastFlagDouble},
        {FieldKind::Bool, u"BoolProperty", CastFlagsAnyProperty | CastFlagBool},
        {FieldKind::Enum, u"EnumProperty", CastFlagsAnyProperty | CastFlagEnum},
        {FieldKind::Name, u"NameProperty", CastFlagsAnyProperty | CastFlagName},
        {FieldKind::String, u"StrProperty", CastFlagsAnyProperty | CastFlagString},
        {FieldKind::Text, u"TextProperty", CastFlagsAnyProperty | CastFlagText},
        {FieldKind::Object, u"ObjectProperty", ObjectLike | CastFlagObject},
        {FieldKind::WeakObject, u"WeakObjectProperty", ObjectLike | CastFlagWeakObject},
        {FieldKind::SoftObject, u"SoftObjectProperty", ObjectLike | CastFlagSoftObject},
        {FieldKind::Struct, u"StructProperty", CastFlagsAnyProperty | CastFlagStruct},
        {FieldKind::Array, u"ArrayProperty", CastFlagsAnyProperty | CastFlagArray},
        {FieldKind::Map, u"MapProperty", CastFlagsAnyProperty | CastFlagMap},
        {FieldKind::StructType, u"StructTypeProperty", CastFlagsAnyProperty | CastFlagStructType},
        {FieldKind::Set, u"SetProperty", CastFlagsAnyProperty | CastFlagSet},
    };
    // A kind added before Count without a matching row stops the build here. The check compares
    // counts only, so each row must still name a different kind.
    static_assert(sizeof(Rows) / sizeof(Rows[0]) == size_t(FieldKind::Count));
    for (const Row& R : Rows) {
      // Rows are placed by their kind, not by their position, so their order in the list does not
      // matter.
      FieldClass& Class = Classes[size_t(R.Kind)];
      Class.Name = InternedName(R.Name);
      Class.CastFlags = R.Flags;
      Class.Kind = R.Kind;
      ByName.Add(Class.Name, &Class);
    }
  }
};

const FieldClassTable& FieldClasses() {
  // Allocated once and never freed, so field class pointers handed out stay valid even while other
  // statics are being destroyed at exit. The language makes this first initialization thread-safe.
  static const FieldClassTable* const Instance = new FieldClassTable();
  return *Instance;
}

// Lock guards ByName for both registration and lookup. The structs it points to are never deleted,
// so a returned pointer may be used after the lock is released.
struct StructRegistry {
  std::mutex Lock;
  std::unordered_map<std::u16string, ReflectedStruct*> ByName;  // folded names
};

StructRegistry& Structs() {
  static StructRegistry* const Instance = new StructRegistry();
  return *Instance;
}

// Folds character by character, so names that differ only in case share one registry key.
std::u16string FoldedName(std::u16string_view Text) {
  std::u16string Key;
  for (char16_t C : Text) Key.push_back(detail::FoldCase(C));
  return Key;
}

// The 24-bit name hash of a stored tag; never 0, so that a tag is never 0
// (0 ends a stored field list).
uint32_t NameTagHash(InternedName Name) {
  const String Text = Name.ToString();
  // Dropping the low 8 bits leaves room for the kind code that GetSerializedFields puts there. A
  // hash of 0x12345678 becomes 0x123456, while 0x000000AB would become 0 and is replaced by 1.
  const uint32_t Hash = HashNameLiteral(Text.GetText(), Text.GetLength()) >> 8;
  return Hash ? Hash : 1;
}

// Gives a registered struct its identity and layout only; its fields are added afterwards through
// AddField.
class PlainStruct final : public ReflectedStruct {
 public:
  PlainStruct(const char16_t* Name, const ReflectedStruct* Super, int32_t Size, uint16_t Alignment,
              const FieldValueOperations* Ops) {
    StructName = InternedName(Name);
    SuperStruct = Super;
    StructSize = Size;
    MinAlignment = Alignment;
    StructOps = Ops;
  }
};

}  // namespace

const FieldClass* GetFieldClassOfKind(FieldKind Kind) {
  // Count itself and any value beyond it fall back to entry 0, so callers get a valid pointer for
  // whatever kind they pass.
  const size_t Index = size_t(Kind) < size_t(FieldKind::Count) ? size_t(Kind) : 0;
  return &FieldClasses().Classes[Index];
}
const FieldClass* GetPropertyFieldClass() { return GetFieldClassOfKind(FieldKind::None); }
const FieldClass* GetNumericFieldClass(FieldKind Kind) {
  // Depends on the numeric kinds being contiguous in FieldKind, from Int8 to Double. A kind
  // inserted between them would be treated as numeric here and in GetSerializedFields.
  return Kind >= FieldKind::Int8 && Kind <= FieldKind::Double ? GetFieldClassOfKind(Kind) : nullptr;
}
const FieldClass* GetBoolFieldClass() { return GetFieldClassOfKind(FieldKind::Bool); }
const FieldClass* GetEnumFieldClass() { return GetFieldClassOfKind(FieldKind::Enum); }
const FieldClass* GetNameFieldClass() { return GetFieldClassOfKind(FieldKind::Name); }
const FieldClass* GetStringFieldClass() { return GetFieldClassOfKind(FieldKind::String); }
const FieldClass* GetTextFieldClass() { return GetFieldClassOfKind(FieldKind::Text); }
const FieldClass* GetObjectFieldClass() { return GetFieldClassOfKind(FieldKind::Object); }
const FieldClass* GetWeakObjectFieldClass() { return GetFieldClassOfKind(FieldKind::WeakObject); }
const FieldClass* GetSoftObjectFieldClass() { return GetFieldClassOfKind(FieldKind::SoftObject); }
const FieldClass* GetStructFieldClass() { return GetFieldClassOfKind(FieldKind::Struct); }
const FieldClass* GetArrayFieldClass() { return GetFieldClassOfKind(FieldKind::Array); }
const FieldClass* GetMapFieldClass() { return GetFieldClassOfKind(FieldKind::Map); }
const FieldClass* GetStructTypeFieldClass() { return GetFieldClassOfKind(FieldKind::StructType); }
const FieldClass* GetSetFieldClass() { return GetFieldClassOfKind(FieldKind::Set); }

const HashMap<InternedName, const FieldClass*>& GetFieldClassTable() { return FieldClasses().ByName; }

// ---------------------------------------------------------------------------
// Field value operations

void ReflectedField::InitializeValue(void* Value) const {
  for (int32_t i = 0; i < ArrayDimension; ++i) {
    // The size is widened to 64 bits before the multiplication so that the offset of a late
    // element cannot overflow 32 bits.
    void* Element = static_cast<uint8_t*>(Value) + int64_t(ElementSize) * i;
    // A mask other than 0xFF marks a bool stored as bits of a shared byte. The same test is made
    // for fields of every kind, so anything that is not such a bool must carry 0xFF. Only the
    // masked bits are cleared, because the rest of the byte belongs to other data.
    if (BoolMask != 0xFF) {
      *static_cast<uint8_t*>(Element) &= uint8_t(~BoolMask);
    } else if (ValueOps && ValueOps->Initialize && !(Flags & FieldFlagZeroConstructor)) {
      ValueOps->Initialize(Element);
    } else {
      // Reached when the field is flagged as zero-constructed or has no initializer; all-zero
      // bytes are then its starting value.
      std::memset(Element, 0, size_t(ElementSize));
    }
  }
}

void ReflectedField::DestroyValue(void* Value) const {
  // Bits in a shared byte and types without a destroy operation have nothing to release, so the
  // call does nothing for them.
  if (!ValueOps || !ValueOps->Destroy || BoolMask != 0xFF) return;
  for (int32_t i = 0; i < ArrayDimension; ++i) ValueOps->Destroy(static_cast<uint8_t*>(Value) + int64_t(ElementSize) * i);
}

void ReflectedField::CopyValue(void* Destination, const void* Source) const {
  if (BoolMask != 0xFF) {
    // Goes through the mask so that the neighbouring bits in the destination byte survive; copying
    // the whole byte would overwrite them.
    SetBoolValue(Destination, GetBoolValue(Source));
    return;
  }
  for (int32_t i = 0; i < ArrayDimension; ++i) {
    // Copying has no fallback to raw bytes: a field that is not a masked bool needs ValueOps with
    // a Copy operation. The destination must already hold an initialized value if that operation
    // assigns over it.
    ValueOps->Copy(static_cast<uint8_t*>(Destination) + int64_t(ElementSize) * i,
                   static_cast<const uint8_t*>(Source) + int64_t(ElementSize) * i);
  }
}

namespace {

// Carries state through the plain callback of ForEachPair, which cannot capture variables.
// ValueField describes the map's values; keys are matched by FindValue instead.
struct MapCompare {
  const ReflectedField* ValueField;
  void* Other;
  const MapValueOperations* Ops;
  bool Equal = true;
};

// Serves the set walk in the same way, without a value field, because membership alone decides
// equality.
struct SetCompare {
  const void* Other;
  const SetValueOperations* Ops;
  bool Equal = true;
};

}  // namespace

bool ReflectedField::ValuesEqual(const void* A, const void* B) const {
  // Compares the masked bits only, so a difference in other bits of the shared byte does not make
  // the fields unequal.
  if (BoolMask != 0xFF) return GetBoolValue(A) == GetBoolValue(B);
  for (int32_t i = 0; i < ArrayDimension; ++i) {
    const void* EA = static_cast<const uint8_t*>(A) + int64_t(ElementSize) * i;
    const void* EB = static_cast<const uint8_t*>(B) + int64_t(ElementSize) * i;
    // Structs, arrays, maps and sets are compared part by part, which leads back into this method
    // for nested values; the remaining kinds use their own Equals operation. The first difference
    // in any element of a fixed array ends the comparison.
    switch (GetKind()) {
      case FieldKind::Struct:
        if (!StructValuesEqual(Struct, EA, EB)) return false;
        break;
      case FieldKind::Array: {
        void* MA = const_cast<void*>(EA);
        void* MB = const_cast<void*>(EB);
        const int32_t Count = ArrayOps->GetCount(MA);
        if (Count != ArrayOps->GetCount(MB)) return false;
        for (int32_t j = 0; j < Count; ++j) {
          if (!ElementField->ValuesEqual(ArrayOps->GetElement(MA, j), ArrayOps->GetElement(MB, j))) return false;
        }
        break;
      }
      case FieldKind::Map: {
        void* MA = const_cast<void*>(EA);
        void* MB = const_cast<void*>(EB);
        // Keys are unique, so with equal counts it is enough to find each pair of A in B; no
        // second walk from B to A is needed. The order of the pairs plays no part.
        if (MapOps->GetCount(MA) != MapOps->GetCount(MB)) return false;
        MapCompare Compare{ElementField, MB, MapOps};
        MapOps->ForEachPair(
            MA,
            [](void* Context, void* Key, void* Value) {
              auto& C = *static_cast<MapCompare*>(Context);
              // The callback has no return value with which to stop the walk, so after a mismatch
              // the remaining pairs are skipped here.
              if (!C.Equal) return;
              void* OtherValue = C.Ops->FindValue(C.Other, Key);
              C.Equal = OtherValue && C.ValueField->ValuesEqual(Value, OtherValue);
            },
            &Compare);
        if (!Compare.Equal) return false;
        break;
      }
      case FieldKind::Set: {
        void* SA = const_cast<void*>(EA);
        if (SetOps->GetCount(SA) != SetOps->GetCount(EB)) return false;
        SetCompare Compare{EB, SetOps};
        SetOps->ForEachElement(
            SA,
            [](void* Context, void* Element) {
              auto& C = *static_cast<SetCompare*>(Context);
              if (C.Equal) C.Equal = C.Ops->Contains(C.Other, Element);
            },
            &Compare);
        if (!Compare.Equal) return false;
        break;
      }
      default:
        if (!ValueOps->Equals(EA, EB)) return false;
        break;
    }
  }
  return true;
}

bool ReflectedField::GetBoolValue(const void* Value) const {
  if (BoolMask == 0xFF) return *static_cast<const bool*>(Value);
  return (*static_cast<const uint8_t*>(Value) & BoolMask) != 0;
}

void ReflectedField::SetBoolValue(void* Value, bool State) const {
  if (BoolMask == 0xFF) {
    *static_cast<bool*>(Value) = State;
    return;
  }
  uint8_t& Byte = *static_cast<uint8_t*>(Value);
  Byte = State ? uint8_t(Byte | BoolMask) : uint8_t(Byte & ~BoolMask);
}

// Widens the stored number to 64 bits according to EnumIsUnsigned. The single byte 0xFF reads as
// 255 when unsigned and as -1 when signed; eight-byte values are read as signed either way.
int64_t ReflectedField::GetEnumValue(const void* Value) const {
  switch (ElementSize) {
    case 1: return EnumIsUnsigned ? int64_t(*static_cast<const uint8_t*>(Value)) : *static_cast<const int8_t*>(Value);
    case 2: return EnumIsUnsigned ? int64_t(*static_cast<const uint16_t*>(Value)) : *static_cast<const int16_t*>(Value);
    case 4: return EnumIsUnsigned ? int64_t(*static_cast<const uint32_t*>(Value)) : *static_cast<const int32_t*>(Value);
    default: return *static_cast<const int64_t*>(Value);
  }
}

// Keeps the low bytes that fit the field, which is right for both signednesses: -1 stored in one
// byte becomes 0xFF and GetEnumValue reads it back as -1 for a signed enum. Range is not checked
// here, so the caller must pass a value that fits.
void ReflectedField::SetEnumValue(void* Value, int64_t State) const {
  switch (ElementSize) {
    case 1: *static_cast<uint8_t*>(Value) = uint8_t(State); break;
    case 2: *static_cast<uint16_t*>(Value) = uint16_t(State); break;
    case 4: *static_cast<uint32_t*>(Value) = uint32_t(State); break;
    default: *static_cast<int64_t*>(Value) = State; break;
  }
}

// Must agree with the switch in ImportText: a kind given a case there has to be removed from this
// list, and the reverse.
bool ReflectedField::CanImportText() const {
  switch (GetKind()) {
    case FieldKind::Struct:
    case FieldKind::Array:
    case FieldKind::Map:
    case FieldKind::Set:
    case FieldKind::WeakObject:
    case FieldKind::StructType:
    case FieldKind::None:
    case FieldKind::Count:
      return false;
    default:
      return true;
  }
}

namespace {

// Reads an optional sign and decimal digits, with surrounding space trimmed. Empty text, a lone
// sign, any other character or a number out of range returns false and leaves Value untouched.
template <typename T>
bool ImportInteger(std::u16string_view Text, void* Value, int64_t Min, uint64_t Max) {
  Text = detail::Trim(Text);
  if (Text.empty()) return false;
  bool Negative = false;
  size_t At = 0;
  if (Text[0] == u'-' || Text[0] == u'+') {
    Negative = Text[0] == u'-';
    At = 1;
  }
  if (At >= Text.size()) return false;
  uint64_t Magnitude = 0;
  for (; At < Text.size(); ++At) {
    const char16_t C = Text[At];
    if (C < u'0' || C > u'9') return false;
    const uint64_t Digit = uint64_t(C - u'0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With Magnitude at
    // 1844674407370955161, a digit of 5 still fits and gives UINT64_MAX, while 6 is refused.
    if (Magnitude > (UINT64_MAX - Digit) / 10) return false;
    Magnitude = Magnitude * 10 + Digit;
  }
  if (Negative) {
    // The limit is built from Min + 1 because negating INT64_MIN would overflow. For int8_t,
    // -(-128 + 1) + 1 gives 128, so "-128" passes and "-129" fails. The store below likewise
    // negates Magnitude - 1 and then subtracts 1. Types with a minimum of 0 refuse any minus sign,
    // even "-0".
    if (Min == 0 || Magnitude > uint64_t(-(Min + 1)) + 1) return false;
    *static_cast<T*>(Value) = T(-int64_t(Magnitude - 1) - 1);
  } else {
    if (Magnitude > Max) return false;
    *static_cast<T*>(Value) = T(Magnitude);
  }
  return true;
}

}  // namespace

// Value is written only after the text has been accepted, so a failed import leaves the old value
// in place. It must point to an initialized value, as strings, texts and references are assigned
// over it.
bool ReflectedField::ImportText(const char16_t* Text, void* Value, uint32_t PortFlags) const {
  (void)PortFlags;
  const std::u16string_view View = detail::ViewOf(Text);
  switch (GetKind()) {
    case FieldKind::Int8: return ImportInteger<int8_t>(View, Value, INT8_MIN, INT8_MAX);
    case FieldKind::Int16: return ImportInteger<int16_t>(View, Value, INT16_MIN, INT16_MAX);
    case FieldKind::Int32: return ImportInteger<int32_t>(View, Value, INT32_MIN, INT32_MAX);
    case FieldKind::Int64: return ImportInteger<int64_t>(View, Value, INT64_MIN, INT64_MAX);
    case FieldKind::UInt8: return ImportInteger<uint8_t>(View, Value, 0, UINT8_MAX);
    case FieldKind::UInt16: return ImportInteger<uint16_t>(View, Value, 0, UINT16_MAX);
    case FieldKind::UInt32: return ImportInteger<uint32_t>(View, Value, 0, UINT32_MAX);
    case FieldKind::UInt64: return ImportInteger<uint64_t>(View, Value, 0, UINT64_MAX);
    case FieldKind::Float: {
      float Parsed = 0;
      if (!detail::ParseFloat(View, Parsed)) return false;
      *static_cast<float*>(Value) = Parsed;
      return true;
    }
    case FieldKind::Double: {
      double Parsed = 0;
      if (!detail::ParseDouble(View, Parsed)) return false;
      *static_cast<double*>(Value) = Parsed;
      return true;
    }
    case FieldKind::Bool: {
      bool Parsed = false;
      if (!detail::ParseBool(View, Parsed)) return false;
      SetBoolValue(Value, Parsed);
      return true;
    }
    case FieldKind::Enum: {
      const ReflectedEnumEntry* Entry = Enum->FindByName(Text);
      int64_t Parsed = 0;
      // The entry name is tried first and a plain number second; a number counts only if an entry
      // was declared with it.
      if (Entry) {
        Parsed = Entry->Value;
      } else if (!ImportInteger<int64_t>(View, &Parsed, INT64_MIN, INT64_MAX) || !Enum->IsDeclaredValue(Parsed)) {
        return false;
      }
      // The name lookup can also find the entry that RegisterReflectedEnum appends by itself. It
      // marks the end of the range and is not a value to store, so it is refused here.
      if (Enum->IsAutomaticEntry(Enum->FindByValue(Parsed))) return false;
      SetEnumValue(Value, Parsed);
      return true;
    }
    case FieldKind::Name:
      *static_cast<InternedName*>(Value) = InternedName(Text ? Text : u"");
      return true;
    case FieldKind::String:
      *static_cast<String*>(Value) = String(Text ? Text : u"");
      return true;
    case FieldKind::Text:
      *static_cast<DisplayText*>(Value) = DisplayText::FromString(String(Text ? Text : u""));
      return true;
    case FieldKind::Object: {
      // Empty text or exactly "None" clears the reference and counts as success.
      if (View.empty() || View == u"None") {
        *static_cast<ReflectedObject**>(Value) = nullptr;
        return true;
      }
      // Only an object that is already loaded can be assigned. SetObjectValue then checks its
      // class, so an object of the wrong class also fails the import.
      ReflectedObject* Found = ObjectPath::FromText(Text).FindLoadedObject();
      return Found && SetObjectValue(Value, Found);
    }
    case FieldKind::SoftObject: {
      SoftObjectReference& Reference = *static_cast<SoftObjectReference*>(Value);
      // The old reference is cleared before the new path is set, so nothing from the earlier
      // target remains. The path is stored without looking for the object or checking its class.
      Reference.Reset();
      Reference.Path = ObjectPath::FromText(Text);
      return true;
    }
    default:
      return false;
  }
}

ReflectedObject* ReflectedField::GetObjectValue(const void* Value) const {
  switch (GetKind()) {
    case FieldKind::Object: return *static_cast<ReflectedObject* const*>(Value);
    case FieldKind::WeakObject: return static_cast<const WeakObjectReference*>(Value)->Get();
    case FieldKind::SoftObject: {
      // Get is called on a local copy, so resolving the reference does not alter the value passed
      // in as const.
      SoftObjectReference Copy = *static_cast<const SoftObjectReference*>(Value);
      return Copy.Get();
    }
    default: return nullptr;
  }
}

bool ReflectedField::SetObjectValue(void* Value, ReflectedObject* Object) const {
  ReflectedClass* Referenced = GetReferencedClass();
  // Null passes, which is how a reference is cleared, and a field with no referenced class accepts
  // any object. A refused object leaves the stored value unchanged.
  if (Object && Referenced && !Object->IsA(Referenced)) return false;
  switch (GetKind()) {
    case FieldKind::Object: *static_cast<ReflectedObject**>(Value) = Object; return true;
    case FieldKind::WeakObject: static_cast<WeakObjectReference*>(Value)->Set(Object); return true;
    case FieldKind::SoftObject: *static_cast<SoftObjectReference*>(Value) = SoftObjectReference(Object); return true;
    default: return false;
  }
}

// ---------------------------------------------------------------------------
// Structs

bool ReflectedStruct::IsChildOfStruct(const ReflectedStruct* Base) const {
  for (const ReflectedStruct* Walk = this; Walk; Walk = Walk->SuperStruct) {
    if (Walk == Base) return true;
  }
  return false;
}

// Takes a field into this struct after comparing it with those already in the struct and its
// ancestors. Structs derived from this one are not searched, so a base must have its fields before
// a derived struct adds its own.
void ReflectedStruct::AddField(ReflectedField* Field) {
  Field->Owner = this;
  Field->StoredTag = 0;  // set below once the name is checked
  for (const ReflectedStruct* Walk = this; Walk; Walk = Walk->SuperStruct) {
    for (const DynArray<ReflectedField*>* List : {&Walk->Fields, &Walk->ExtraFields}) {
      for (const ReflectedField* Other : *List) {
        // Two different names with the same 24-bit hash are refused as well, because their stored
        // tags could not be told apart.
        if (Other->Name == Field->Name || (Other->StoredTag >> 8) == NameTagHash(Field->Name)) {
          const String Text = Field->Name.ToString();
          ReportFatalError(__FILE__, __LINE__, u"Field \"%s\" clashes with another field of its struct",
                           Text.GetText());
          BreakAfterFatalError();
          return;
        }
      }
    }
  }
  // The low byte stays 0 here and receives the kind code in GetSerializedFields.
  Field->StoredTag = (NameTagHash(Field->Name) << 8);
  Fields.Add(Field);
}

void ReflectedStruct::AddExtraField(ReflectedField* Field) {
  // AddField reports a clash only by not growing the list, so the count is compared before and
  // after. An accepted field sits last, at index Before, and is moved from there to ExtraFields.
  const int32_t Before = Fields.GetCount();
  AddField(Field);
  if (Fields.GetCount() == Before) return;
  Fields.RemoveAt(Before);
  ExtraFields.Add(Field);
}

const DynArray<ReflectedStruct::StoredFieldEntry>& ReflectedStruct::GetSerializedFields() const {
  // Built on the first call, with other threads waiting until it is complete. Fields added later
  // do not appear in the list.
  std::call_once(SerializedOnce, [this] {
    DynArray<const ReflectedStruct*> Chain;
    for (const ReflectedStruct* Walk = this; Walk; Walk = Walk->SuperStruct) Chain.Add(Walk);
    // The chain was collected from this struct upwards and is read backwards, so the fields of the
    // root struct come first and this struct's own come last.
    for (int32_t i = Chain.GetCount() - 1; i >= 0; --i) {
      for (const DynArray<ReflectedField*>* List : {&Chain[i]->Fields, &Chain[i]->ExtraFields}) {
        for (const ReflectedField* Field : *List) {
          if (Field->HasAnyFlags(FieldFlagTransient)) continue;
          StoredFieldEntry Entry;
          // The high bit marks a fixed array and the low bits hold the kind. With a StoredTag of
          // 0x12345600 and a kind value of 5, a single value gets the tag 0x12345605 and an array
          // of three gets 0x12345685.
          const uint8_t Code = uint8_t(uint8_t(Field->GetKind()) | (Field->ArrayDimension != 1 ? 0x80 : 0));
          Entry.Tag = Field->StoredTag | Code;
          Entry.Offset = Field->Offset;
          Entry.ElementSize = Field->ElementSize;
          // True for a single numeric value only; fixed arrays and all other kinds are excluded.
          Entry.Bare = Field->ArrayDimension == 1 && Field->GetKind() >= FieldKind::Int8 &&
                       Field->GetKind() <= FieldKind::Double;
          Entry.Field = Field;
          SerializedFields.Add(Entry);
        }
      }
    }
  });
  return SerializedFields;
}

ReflectedStruct* ReflectedStructRegistrar::Register(const char16_t* Name, const ReflectedStruct* Super, int32_t Size,
                                                    uint16_t Alignment, const FieldValueOperations* Ops) {
  StructRegistry& Registry = Structs();
  std::lock_guard<std::mutex> Guard(Registry.Lock);
  ReflectedStruct*& Slot = Registry.ByName[FoldedName(detail::ViewOf(Name))];
  // The first registration wins: a later call with the same name in any case returns the existing
  // struct and ignores its own base, size, alignment and operations.
  if (!Slot) Slot = new PlainStruct(Name, Super, Size, Alignment, Ops);
  return Slot;
}

// Fills in a struct that the caller already owns. It is not entered in the registry, so this call
// does not make it visible to FindReflectedStruct.
void ReflectedStructRegistrar::InitializeClassStruct(ReflectedStruct& Struct, const char16_t* Name,
                                                     const ReflectedStruct* Super, int32_t Size, uint16_t Alignment) {
  Struct.StructName = InternedName(Name);
  Struct.SuperStruct = Super;
  Struct.StructSize = Size;
  Struct.MinAlignment = Alignment;
}

const ReflectedStruct* FindReflectedStruct(const char16_t* Name) {
  StructRegistry& Registry = Structs();
  std::lock_guard<std::mutex> Guard(Registry.Lock);
  auto Found = Registry.ByName.find(FoldedName(detail::ViewOf(Name)));
  return Found == Registry.ByName.end() ? nullptr : Found->second;
}

// ---------------------------------------------------------------------------
// Enums

const ReflectedEnumEntry* ReflectedEnum::FindByValue(int64_t Value) const {
  // When several entries share a value, the one added first is returned.
  for (const ReflectedEnumEntry& Entry : Entries) {
    if (Entry.Value == Value) return &Entry;
  }
  return nullptr;
}

const ReflectedEnumEntry* ReflectedEnum::FindByName(const char16_t* Text) const {
  std::u16string_view View = detail::Trim(detail::ViewOf(Text));
  // Splits at the last "::", so "A::B::C" needs an enum named "A::B" and looks for entry "C". Text
  // without a scope is matched against the entry names directly, ignoring case in both forms.
  const size_t Scope = View.rfind(u"::");
  if (Scope != std::u16string_view::npos) {
    const String EnumText = Name.ToString();
    if (!detail::EqualsIgnoreCase(View.substr(0, Scope), detail::ViewOf(EnumText))) return nullptr;
    View = View.substr(Scope + 2);
  }
  for (const ReflectedEnumEntry& Entry : Entries) {
    const String EntryText = Entry.Name.ToString();
    if (detail::EqualsIgnoreCase(detail::ViewOf(EntryText), View)) return &Entry;
  }
  return nullptr;
}

bool ReflectedEnum::IsDeclaredValue(int64_t Value) const {
  const ReflectedEnumEntry* Entry = FindByValue(Value);
  return Entry && !IsAutomaticEntry(Entry);
}

const ReflectedEnum* RegisterReflectedEnum(const char16_t* Name, const char16_t* const* EntryNames,
                                           const int64_t* EntryValues, int32_t EntryCount) {
  auto* Enum = new ReflectedEnum();
  Enum->Name = InternedName(Name);
  int64_t Largest = -1;
  for (int32_t i = 0; i < EntryCount; ++i) {
    Enum->Entries.Add(ReflectedEnumEntry{InternedName(EntryNames[i]), EntryValues[i]});
    // Taking the first value unconditionally matters when all are negative: -5 and -3 give a
    // largest of -3 and an automatic entry of -2. Values 0, 1 and 5 give 6, and an enum without
    // entries gives 0.
    if (i == 0 || EntryValues[i] > Largest) Largest = EntryValues[i];
  }
  const std::u16string Automatic = std::u16string(detail::ViewOf(Name)) + u"_MAX";
  Enum->Entries.Add(ReflectedEnumEntry{InternedName(Automatic.c_str()), Largest + 1});
  return Enum;
}

// ---------------------------------------------------------------------------
// Walks and lookups

ReflectedFieldIterator::ReflectedFieldIterator(const ReflectedStruct* Start, bool InIncludeSuper,
                                               bool InIncludeEditorOnly, bool InIncludeExtra,
                                               uint64_t InRequiredCastFlags)
    : Struct(Start),
      IncludeSuper(InIncludeSuper),
      IncludeEditorOnly(InIncludeEditorOnly),
      IncludeExtra(InIncludeExtra),
      RequiredCastFlags(InRequiredCastFlags) {
  Advance();
}

// Moves to the next field that passes the filters, or leaves Field null when the chain is
// exhausted. One index runs over both lists: with three own and two extra fields, 0 to 2 are own,
// 3 and 4 extra, and 5 moves on to the base struct. Derived fields therefore come before inherited
// ones, unlike in GetSerializedFields.
void ReflectedFieldIterator::Advance() {
  Field = nullptr;
  while (Struct) {
    ++Index;
    const DynArray<ReflectedField*>& Own = Struct->GetOwnFields();
    const DynArray<ReflectedField*>& Extra = Struct->GetExtraFields();
    const ReflectedField* Candidate = nullptr;
    if (Index < Own.GetCount()) {
      Candidate = Own[Index];
    } else if (IncludeExtra && Index - Own.GetCount() < Extra.GetCount()) {
      Candidate = Extra[Index - Own.GetCount()];
    } else {
      Struct = IncludeSuper ? Struct->GetSuperStruct() : nullptr;
      // The loop increments before reading, so -1 makes the next struct start at its field 0.
      Index = -1;
      continue;
    }
    if (!Candidate->HasAllCastFlags(RequiredCastFlags)) continue;
    if (!IncludeEditorOnly && Candidate->HasAnyFlags(FieldFlagEditorOnly)) continue;
    Field = Candidate;
    return;
  }
}

const ReflectedField* FindFieldByName(const ReflectedStruct* Struct, InternedName Name) {
  if (!Struct || Name.IsNone()) return nullptr;
  // The nearest struct is searched first, and extra fields are always included.
  for (const ReflectedStruct* Walk = Struct; Walk; Walk = Walk->GetSuperStruct()) {
    for (const ReflectedField* Field : Walk->GetOwnFields()) {
      if (Field->Name == Name) return Field;
    }
    for (const ReflectedField* Field : Walk->GetExtraFields()) {
      if (Field->Name == Name) return Field;
    }
  }
  return nullptr;
}

const ReflectedField* FindFieldByNameText(const ReflectedStruct* Struct, const char16_t* Text) {
  const InternedName Name(Text, NameMode::FindOnly);
  return Name.IsNone() ? nullptr : FindFieldByName(Struct, Name);
}

void TrackedFieldList::Add(const ReflectedField* Field, TrackedFieldList& List, uint32_t ConditionA,
                           uint32_t ConditionB) {
  // A null field is dropped silently, so callers can pass on the result of a failed lookup.
  // Repeated fields are kept as separate entries.
  if (Field) List.Entries.Add(Entry{Field, ConditionA, ConditionB});
}

bool TrackedFieldList::Contains(const ReflectedField* Field) const {
  for (const Entry& E : Entries) {
    if (E.Field == Field) return true;
  }
  return false;
}

bool StructValuesEqual(const ReflectedStruct* Struct, const void* A, const void* B) {
  // Inherited, editor-only and extra fields all take part, and transient ones are not skipped, so
  // this compares more than what is stored.
  for (ReflectedFieldIterator It(Struct, true, true, true); It; ++It) {
    if (!It->ValuesEqual(It->ContainerToValue(A), It->ContainerToValue(B))) return false;
  }
  return true;
}

ReflectedEnumType::ReflectedEnumType(const ReflectedEnum* InEnum) : Enum(InEnum) {
  StructName = InEnum->Name;
  StructSize = 4;
  MinAlignment = 4;
}

const ReflectedEnumType* ReflectedEnumType::Get(const ReflectedEnum* Enum) {
  if (!Enum) return nullptr;
  static std::mutex Lock;
  // Never destroyed: the types outlive every reader.
  static std::vector<const ReflectedEnumType*>& Types = *new std::vector<const ReflectedEnumType*>();
  // Held over both the search and the insertion, so two threads asking for the same enum receive
  // the same type object. Enums are matched by address, not by name.
  std::lock_guard<std::mutex> Guard(Lock);
  for (const ReflectedEnumType* Type : Types) {
    if (Type->Enum == Enum) return Type;
  }
  const ReflectedEnumType* Made = new ReflectedEnumType(Enum);
  Types.push_back(Made);
  return Made;
}
