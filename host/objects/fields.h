#pragma once
// Reflected fields: what a struct, a class or a function's parameter block
// holds, described field by field so that generic code can walk, copy,
// compare, import text into and serialise values it knows nothing about.
//
// - FieldClass: the kind of a field, with CastFlags bits saying what it is
//   (every field kind has CastFlagField and CastFlagProperty; an object
//   pointer also has CastFlagObject and CastFlagObjectLike, and so on). The
//   process-wide table (GetFieldClassTable) finds a field class by name.
// - ReflectedField: one declared member: name, field class, element size,
//   byte offset, static array dimension, flag bits, and the descriptor its
//   kind needs (the struct of a struct field, the element field of an array,
//   the key and value fields of a map, the referenced class of an object
//   field, the enum of an enum field).
// - ReflectedStruct: size, 16-bit alignment, parent struct and the fields in
//   declaration order, plus an extra field list that only walks asking for
//   it see. A ReflectedClass is a ReflectedStruct (host/objects/objects.h).
// - ReflectedEnum: entries {name, value} with the automatic last entry
//   "<Enum>_MAX" one above the largest value.
//
// Declaring fields is done with the macros of host/objects/field_declarations.h.
// Descriptors are made at start-up and live until the process ends; after
// start-up they are read-only and may be read from any thread.
//
// Trusted: value addresses passed to the field operations point at live
// values of the field's type.
#include <cstdint>
#include <mutex>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/string.h"
#include "host/text/names.h"

class ReflectedObject;
class ReflectedClass;
class ReflectedStruct;
struct ReflectedEnum;

// ---------------------------------------------------------------------------
// Field classes and their CastFlags.

inline constexpr uint64_t CastFlagField = 1ull << 0;
inline constexpr uint64_t CastFlagInt8 = 1ull << 1;
inline constexpr uint64_t CastFlagInt16 = 1ull << 2;
inline constexpr uint64_t CastFlagInt32 = 1ull << 3;
inline constexpr uint64_t CastFlagInt64 = 1ull << 4;
inline constexpr uint64_t CastFlagUInt8 = 1ull << 5;
inline constexpr uint64_t CastFlagUInt16 = 1ull << 6;
inline constexpr uint64_t CastFlagUInt32 = 1ull << 7;
inline constexpr uint64_t CastFlagUInt64 = 1ull << 8;
inline constexpr uint64_t CastFlagFloat = 1ull << 9;
inline constexpr uint64_t CastFlagDouble = 1ull << 10;
inline constexpr uint64_t CastFlagMap = 1ull << 11;
inline constexpr uint64_t CastFlagName = 1ull << 13;
inline constexpr uint64_t CastFlagString = 1ull << 14;
inline constexpr uint64_t CastFlagProperty = 1ull << 15;
inline constexpr uint64_t CastFlagObject = 1ull << 16;
inline constexpr uint64_t CastFlagBool = 1ull << 17;
inline constexpr uint64_t CastFlagStruct = 1ull << 20;
inline constexpr uint64_t CastFlagArray = 1ull << 21;
inline constexpr uint64_t CastFlagNumeric = 1ull << 24;
inline constexpr uint64_t CastFlagObjectLike = 1ull << 26;
inline constexpr uint64_t CastFlagWeakObject = 1ull << 27;
inline constexpr uint64_t CastFlagSoftObject = 1ull << 29;
inline constexpr uint64_t CastFlagText = 1ull << 30;
inline constexpr uint64_t CastFlagStructType = 1ull << 32;
inline constexpr uint64_t CastFlagEnum = 1ull << 48;
inline constexpr uint64_t CastFlagSet = 1ull << 49;

// The bits every declared field carries.
inline constexpr uint64_t CastFlagsAnyProperty = CastFlagField | CastFlagProperty;

// What a field holds; decides how its values are stored and imported.
enum class FieldKind : uint8_t {
  None = 0,  // the abstract property class
  Int8,
  Int16,
  Int32,
  Int64,
  UInt8,
  UInt16,
  UInt32,
  UInt64,
  Float,
  Double,
  Bool,
  Enum,
  Name,
  String,
  Text,
  Object,
  WeakObject,
  SoftObject,
  Struct,
  Array,
  Map,
  StructType,  // a reference to a struct or class type (const ReflectedStruct*)
  Set,         // a HashSet of the element field
  Count
};

struct FieldClass {
  InternedName Name;  // "IntProperty", "StructProperty", ...
  uint64_t CastFlags = 0;
  FieldKind Kind = FieldKind::None;

  bool HasAllCastFlags(uint64_t Mask) const { return (CastFlags & Mask) == Mask; }
  bool HasAnyCastFlags(uint64_t Mask) const { return (CastFlags & Mask) != 0; }
};

// The field class of each kind (never null; FieldKind::None is the property
// class every other kind derives from).
const FieldClass* GetFieldClassOfKind(FieldKind Kind);
const FieldClass* GetPropertyFieldClass();
const FieldClass* GetNumericFieldClass(FieldKind Kind);
const FieldClass* GetBoolFieldClass();
const FieldClass* GetEnumFieldClass();
const FieldClass* GetNameFieldClass();
const FieldClass* GetStringFieldClass();
const FieldClass* GetTextFieldClass();
const FieldClass* GetObjectFieldClass();
const FieldClass* GetWeakObjectFieldClass();
const FieldClass* GetSoftObjectFieldClass();
const FieldClass* GetStructFieldClass();
const FieldClass* GetArrayFieldClass();
const FieldClass* GetMapFieldClass();
const FieldClass* GetStructTypeFieldClass();
const FieldClass* GetSetFieldClass();

// Every field class by its name (HashUInt32(name index) + number).
const HashMap<InternedName, const FieldClass*>& GetFieldClassTable();

// ---------------------------------------------------------------------------
// Field flags (ReflectedField::Flags).

inline constexpr uint64_t FieldFlagParameter = 1ull << 7;         // a function parameter
inline constexpr uint64_t FieldFlagOutParameter = 1ull << 8;      // written by the function
inline constexpr uint64_t FieldFlagZeroConstructor = 1ull << 9;   // zero bytes are its initial value
inline constexpr uint64_t FieldFlagReturnParameter = 1ull << 10;  // the function's result
inline constexpr uint64_t FieldFlagTransient = 1ull << 15;        // never saved
inline constexpr uint64_t FieldFlagDeprecated = 1ull << 27;       // kept for old data, not offered to callers
inline constexpr uint64_t FieldFlagEditorOnly = 1ull << 29;       // walks skip it unless asked
inline constexpr uint64_t FieldFlagNoDestructor = 1ull << 36;     // needs no destruction

// The C++ operations of one value type, made per type by the declaration
// templates. Initialize constructs a default value in raw memory; Destroy
// ends one; Copy assigns; Equals compares.
struct FieldValueOperations {
  void (*Initialize)(void* Value) = nullptr;
  void (*Destroy)(void* Value) = nullptr;
  void (*Copy)(void* Destination, const void* Source) = nullptr;
  bool (*Equals)(const void* A, const void* B) = nullptr;
};

// Operations of a dynamic array value (a DynArray of the element field).
struct ArrayValueOperations {
  int32_t (*GetCount)(const void* Array) = nullptr;
  void* (*GetElement)(void* Array, int32_t Index) = nullptr;
  // Empties the array, keeping room for Slack elements.
  void (*Empty)(void* Array, int32_t Slack) = nullptr;
  // Appends a default element; returns its index.
  int32_t (*AddDefaulted)(void* Array) = nullptr;
};

// Operations of a map value (a HashMap of key field to value field).
struct MapValueOperations {
  int32_t (*GetCount)(const void* Map) = nullptr;
  // Calls Visit with each pair's key and value, in the map's order.
  void (*ForEachPair)(void* Map, void (*Visit)(void* Context, void* Key, void* Value), void* Context) = nullptr;
  void* (*FindValue)(void* Map, const void* Key) = nullptr;
  // Moves Key and Value into the map (replacing an equal key's value).
  void (*AddMoved)(void* Map, void* Key, void* Value) = nullptr;
  void (*Empty)(void* Map) = nullptr;
};

// Operations of a set value (a HashSet of the element field).
struct SetValueOperations {
  int32_t (*GetCount)(const void* Set) = nullptr;
  // Calls Visit with each element, in the set's slot order.
  void (*ForEachElement)(void* Set, void (*Visit)(void* Context, void* Element), void* Context) = nullptr;
  bool (*Contains)(const void* Set, const void* Element) = nullptr;
  // Moves Element into the set (an equal element is replaced).
  void (*AddMoved)(void* Set, void* Element) = nullptr;
  void (*Empty)(void* Set) = nullptr;
};

class ReflectedField {
 public:
  const FieldClass* GetFieldClass() const { return Class; }
  FieldKind GetKind() const { return Class->Kind; }
  bool HasAllCastFlags(uint64_t Mask) const { return Class->HasAllCastFlags(Mask); }
  bool HasAnyCastFlags(uint64_t Mask) const { return Class->HasAnyCastFlags(Mask); }
  bool HasAnyFlags(uint64_t Mask) const { return (Flags & Mask) != 0; }

  // The address of element Index of this field inside Container.
  void* ContainerToValue(void* Container, int32_t Index = 0) const {
    return static_cast<uint8_t*>(Container) + Offset + int64_t(ElementSize) * Index;
  }
  const void* ContainerToValue(const void* Container, int32_t Index = 0) const {
    return static_cast<const uint8_t*>(Container) + Offset + int64_t(ElementSize) * Index;
  }

  // The value operations over all ArrayDimension elements at Value.
  void InitializeValue(void* Value) const;
  void DestroyValue(void* Value) const;
  void CopyValue(void* Destination, const void* Source) const;
  bool ValuesEqual(const void* A, const void* B) const;
  // The same, found through the container.
  void InitializeInContainer(void* Container) const { InitializeValue(ContainerToValue(Container)); }
  void DestroyInContainer(void* Container) const { DestroyValue(ContainerToValue(Container)); }

  // Whether the field takes a value as text: numbers, booleans, enums (by
  // entry name or value), names, strings, display texts, object and soft
  // references (by path); not structs, arrays, maps, sets or weak references.
  bool CanImportText() const;
  // Parses Text into the single element at Value. False, with the value
  // unchanged, when the text does not fit the field (or it takes no text).
  bool ImportText(const char16_t* Text, void* Value, uint32_t PortFlags = 0) const;

  // Object fields: the object pointer at Value (for weak and soft references
  // the object they resolve to without loading). Null for other kinds.
  ReflectedObject* GetObjectValue(const void* Value) const;
  // Object fields: stores Object (null clears). False for other kinds or
  // when Object is not of the referenced class.
  bool SetObjectValue(void* Value, ReflectedObject* Object) const;

  // The referenced class of an object-like field (made ready on first ask).
  ReflectedClass* GetReferencedClass() const { return ReferencedClass ? ReferencedClass() : nullptr; }

  // Boolean fields: the bit of the byte at Value that holds the value (0xFF
  // for a plain bool).
  bool GetBoolValue(const void* Value) const;
  void SetBoolValue(void* Value, bool State) const;

  // Enum fields: the value at Value widened to 64 bits, and stored back.
  int64_t GetEnumValue(const void* Value) const;
  void SetEnumValue(void* Value, int64_t State) const;

  const FieldClass* Class = nullptr;
  InternedName Name;
  int32_t ElementSize = 0;
  int32_t Offset = 0;
  int32_t ArrayDimension = 1;
  uint64_t Flags = 0;
  // Dynamic arrays: bit 0 marks an array whose data word may be self-relative.
  uint32_t ArrayOptions = 0;
  uint8_t BoolMask = 0xFF;
  // Enum fields: the underlying type is unsigned.
  bool EnumIsUnsigned = false;
  // The struct of a struct field; the element field of an array or a set;
  // the value field of a map (KeyField its key).
  const ReflectedStruct* Struct = nullptr;
  const ReflectedField* ElementField = nullptr;
  const ReflectedField* KeyField = nullptr;
  ReflectedClass* (*ReferencedClass)() = nullptr;
  const ReflectedEnum* Enum = nullptr;
  const FieldValueOperations* ValueOps = nullptr;
  const ArrayValueOperations* ArrayOps = nullptr;
  const MapValueOperations* MapOps = nullptr;
  const SetValueOperations* SetOps = nullptr;
  const ReflectedStruct* Owner = nullptr;
  // A parameter's default value as text (empty: none).
  String DefaultValueText;
  // The stored tag: a 24-bit hash of the name above the 8-bit kind code.
  uint32_t StoredTag = 0;
};

// ---------------------------------------------------------------------------
// Structs.

class ReflectedStruct {
 public:
  ReflectedStruct() = default;
  virtual ~ReflectedStruct() = default;
  ReflectedStruct(const ReflectedStruct&) = delete;
  ReflectedStruct& operator=(const ReflectedStruct&) = delete;

  InternedName GetStructName() const { return StructName; }
  const ReflectedStruct* GetSuperStruct() const { return SuperStruct; }
  int32_t GetStructSize() const { return StructSize; }
  uint16_t GetMinAlignment() const { return MinAlignment; }
  bool IsChildOfStruct(const ReflectedStruct* Base) const;

  // Own fields in declaration order, and the extra list.
  const DynArray<ReflectedField*>& GetOwnFields() const { return Fields; }
  const DynArray<ReflectedField*>& GetExtraFields() const { return ExtraFields; }

  // Adds a field made by the declaration templates (owned by the struct from
  // now on). Two fields of one struct chain whose names (or stored tags)
  // clash are a fatal error.
  void AddField(ReflectedField* Field);
  void AddExtraField(ReflectedField* Field);

  // The C++ operations of a plain struct's whole value (null for classes).
  const FieldValueOperations* GetValueOperations() const { return StructOps; }

  // Every field that the reflected serialisation stores (inherited first,
  // extras included, transient fields left out), built on first use: one
  // compact entry per field, so that a load walks one array.
  struct StoredFieldEntry {
    uint32_t Tag = 0;  // the field's StoredTag with its kind code
    int32_t Offset = 0;
    int32_t ElementSize = 0;
    bool Bare = false;  // a plain number: its stored bytes are its memory
    const ReflectedField* Field = nullptr;
  };
  const DynArray<StoredFieldEntry>& GetSerializedFields() const;

 protected:
  friend class ReflectedStructRegistrar;
  InternedName StructName;
  const ReflectedStruct* SuperStruct = nullptr;
  int32_t StructSize = 0;
  uint16_t MinAlignment = 1;
  const FieldValueOperations* StructOps = nullptr;

 private:
  DynArray<ReflectedField*> Fields;
  DynArray<ReflectedField*> ExtraFields;
  mutable std::once_flag SerializedOnce;
  mutable DynArray<StoredFieldEntry> SerializedFields;
};

// A plain (non-object) struct type registered under its name.
class ReflectedStructRegistrar {
 public:
  // Registers a struct type once per name; a repeat returns the first one.
  static ReflectedStruct* Register(const char16_t* Name, const ReflectedStruct* Super, int32_t Size,
                                   uint16_t Alignment, const FieldValueOperations* Ops);
  // Sets the struct part of a class (host/objects/objects.h).
  static void InitializeClassStruct(ReflectedStruct& Struct, const char16_t* Name, const ReflectedStruct* Super,
                                    int32_t Size, uint16_t Alignment);
};

// A registered plain struct by name (letter case ignored), or null.
const ReflectedStruct* FindReflectedStruct(const char16_t* Name);

// ---------------------------------------------------------------------------
// Enums.

struct ReflectedEnumEntry {
  InternedName Name;
  int64_t Value = 0;
};

struct ReflectedEnum {
  InternedName Name;
  // Declared entries, then the automatic "<Enum>_MAX" entry.
  DynArray<ReflectedEnumEntry> Entries;

  int32_t GetEntryCount() const { return Entries.GetCount(); }
  // The entry of Value, or null (the automatic last entry counts).
  const ReflectedEnumEntry* FindByValue(int64_t Value) const;
  // The entry named Text ("Entry" or "Enum::Entry", letter case ignored).
  const ReflectedEnumEntry* FindByName(const char16_t* Text) const;
  // True for a declared entry's value (not the automatic last one).
  bool IsDeclaredValue(int64_t Value) const;
  bool IsAutomaticEntry(const ReflectedEnumEntry* Entry) const {
    return Entry && Entry == &Entries[Entries.GetCount() - 1];
  }
};

// Makes an enum (never freed) from its declared entries; appends the
// automatic entry. Entries: names as texts, with their values.
const ReflectedEnum* RegisterReflectedEnum(const char16_t* Name, const char16_t* const* EntryNames,
                                           const int64_t* EntryValues, int32_t EntryCount);

// ---------------------------------------------------------------------------
// Walking fields.

// Walks the fields of a struct whose field class has every bit of
// RequiredCastFlags: its own fields, then (with IncludeSuper) those of each
// ancestor; with IncludeExtra each struct's extra fields follow its own.
// Fields flagged FieldFlagEditorOnly are admitted only with IncludeEditorOnly.
// Field is null once the walk has ended.
struct ReflectedFieldIterator {
  const ReflectedStruct* Struct = nullptr;  // the struct being walked now
  const ReflectedField* Field = nullptr;
  int32_t Index = -1;  // position in Struct's own fields, then its extras
  bool IncludeSuper = true;
  bool IncludeEditorOnly = false;
  bool IncludeExtra = false;
  uint64_t RequiredCastFlags = CastFlagsAnyProperty;

  ReflectedFieldIterator() = default;
  explicit ReflectedFieldIterator(const ReflectedStruct* Start, bool InIncludeSuper = true,
                                  bool InIncludeEditorOnly = false, bool InIncludeExtra = false,
                                  uint64_t InRequiredCastFlags = CastFlagsAnyProperty);

  // Moves to the next admitted field.
  void Advance();
  explicit operator bool() const { return Field != nullptr; }
  const ReflectedField* operator*() const { return Field; }
  const ReflectedField* operator->() const { return Field; }
  ReflectedFieldIterator& operator++() {
    Advance();
    return *this;
  }
};

// The walks over dynamic arrays and object references only.
inline ReflectedFieldIterator MakeArrayFieldIterator(const ReflectedStruct* Start, bool IncludeSuper = true,
                                                     bool IncludeEditorOnly = false, bool IncludeExtra = false) {
  return ReflectedFieldIterator(Start, IncludeSuper, IncludeEditorOnly, IncludeExtra,
                                CastFlagsAnyProperty | CastFlagArray);
}
inline ReflectedFieldIterator MakeObjectFieldIterator(const ReflectedStruct* Start, bool IncludeSuper = true,
                                                      bool IncludeEditorOnly = false, bool IncludeExtra = false) {
  return ReflectedFieldIterator(Start, IncludeSuper, IncludeEditorOnly, IncludeExtra,
                                CastFlagsAnyProperty | CastFlagObject | CastFlagObjectLike);
}

// The first field named Name in Struct or its ancestors (extras included);
// null for a null struct or the empty name.
const ReflectedField* FindFieldByName(const ReflectedStruct* Struct, InternedName Name);
// The same by text: a text the name table does not hold gives null at once.
const ReflectedField* FindFieldByNameText(const ReflectedStruct* Struct, const char16_t* Text);

// A list of fields with two condition words each, kept by callers that
// replicate or watch chosen fields.
class TrackedFieldList {
 public:
  struct Entry {
    const ReflectedField* Field = nullptr;
    uint32_t ConditionA = 0;
    uint32_t ConditionB = 0;
  };

  // Appends Field (a null field is ignored).
  static void Add(const ReflectedField* Field, TrackedFieldList& List, uint32_t ConditionA, uint32_t ConditionB);

  int32_t GetCount() const { return Entries.GetCount(); }
  const Entry& operator[](int32_t Index) const { return Entries[Index]; }
  bool Contains(const ReflectedField* Field) const;

 private:
  DynArray<Entry> Entries;
};

// Every field of Struct (ancestors and extras included) equal between the
// two instances.
bool StructValuesEqual(const ReflectedStruct* Struct, const void* A, const void* B);

// An enumeration as a type object: what the type of an enumerated value
// names. The values are 32-bit integers, so it reports 4 bytes at alignment
// 4, under the enumeration's name; its enumerators are those of the
// enumeration. One per enumeration, made on first request and never freed.
class ReflectedEnumType final : public ReflectedStruct {
 public:
  const ReflectedEnum* GetEnum() const { return Enum; }
  // The type object of Enum (null for null).
  static const ReflectedEnumType* Get(const ReflectedEnum* Enum);
  // Type as an enumeration's type object, or null.
  static const ReflectedEnumType* Cast(const ReflectedStruct* Type) {
    return dynamic_cast<const ReflectedEnumType*>(Type);
  }

 private:
  explicit ReflectedEnumType(const ReflectedEnum* InEnum);
  const ReflectedEnum* Enum = nullptr;
};
