#pragma once
// Property bindings: one recorded value of one field of a target object.
//
// A binding names its field by a property path, a list of segments walked
// from the target through the host's reflected object system: object
// pointers, weak and soft references (never loading), nested structs,
// static arrays, dynamic arrays (an array costs two segments: the array
// field, then the element), arrays of components picked by name, and the
// component templates a class default object keeps.
//
// Main thread only: the walk reads object memory unlocked, so nothing it
// passes through may be destroyed while it runs.
//
// Validated: every segment (missing names, indexes outside a static array or
// a dynamic array's count, negative indexes other than -1, null and stale
// references) fails the resolution, so a stored path never addresses memory
// outside the object graph it walks.
#include <cstdint>

#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/string.h"
#include "host/text/display_text.h"
#include "host/objects/field_declarations.h"
#include "host/io/format_version.h"
#include "host/objects/fields.h"
#include "host/objects/functions.h"
#include "host/objects/object_paths.h"
#include "host/objects/objects.h"

// One step of a property path. ArrayIndex -1 means "none" and reads as 0.
// A dynamic array's element segment gives only the element (ArrayIndex) and,
// for arrays of components, the component's name; its PropertyName is not
// read.
struct PropertyPathSegment {
  REFLECTED_STRUCT_BODY(PropertyPathSegment)
  String PropertyName;
  int32_t ArrayIndex = -1;
  String ComponentName;
};

// Template objects kept by a class default object carry this suffix after
// the component name they stand for.
inline constexpr char16_t PropertyTemplateNameSuffix[] = u"_TemplateNode";
static_assert(sizeof(PropertyTemplateNameSuffix) / sizeof(char16_t) - 1 == 13);

// The format of what bindings store after their reflected members: 5 is
// current; below 4 paths were stored as one field path per hop, below 3 the
// value members were one 8-byte word (none at 0).
inline constexpr Guid PropertyBindingFormatVersionKey{0x2C5B9E17u, 0x4D0A63F8u, 0xB71E2A94u, 0x0F3C6D55u};
inline constexpr int32_t PropertyBindingFormatVersionLatest = 5;
inline constexpr char16_t PropertyBindingFormatName[] = u"PropertyBindingFormat";
// Setter names of old data, stored again with the prefix before them.
inline constexpr char16_t PropertyOldSetterNames[2][16] = {u"Visibility", u"HiddenInGame"};
inline constexpr char16_t PropertyOldSetterPrefix[] = u"Set";

// How a recorded value is compared with the current one.
enum class PropertyValueKind : uint8_t { Plain = 0, Location = 2, Rotation = 4, Scale = 8, Visibility = 16 };
DECLARE_REFLECTED_ENUM(PropertyValueKind)

// Largest difference per component at which Location, Scale and Rotation
// values still count as equal, and the turn Rotation angles wrap at.
inline constexpr float PropertyCompareTolerance = 1.0e-4f;
inline constexpr float PropertyFullTurn = 360.0f;
// The setter of visibility bindings; its second parameter byte (propagate to
// children) is set on every call.
inline constexpr char16_t PropertyVisibilitySetterName[] = u"SetVisibility";
// Object flag set on the objects a binding writes to.
inline constexpr uint32_t ObjectFlagWrittenByBinding = 0x8;
// Enum entries whose name ends so are the automatic last entry, never a value.
inline constexpr char16_t PropertyEnumAutomaticSuffix[] = u"_MAX";
// A value a signed integer field accepts and an unsigned one does not.
inline constexpr int64_t PropertySignednessTestValue = -1;

// Records one value of one field of a target object and puts it back.
//
// The value is kept in the field's memory layout in ValueBytes, except that
// names, strings, display texts and values owning memory (arrays, maps, soft
// references, structs holding any of these) are kept as real values (the
// bytes only mirror their records), so they are copied, compared and passed
// to setters through the field's own operations. An object value is kept
// as an object pointer in the bytes and, in stored data, only as the path in
// ObjectValueRef.
//
// The target is supplied by the ObjectPropertyBindings that is the
// binding's outer (Resolve(nullptr)); every operation that needs the path
// resolves it first.
class PropertyBindingBase : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(PropertyBindingBase, ReflectedObject)

 public:
  PropertyBindingBase() = default;
  ~PropertyBindingBase() override;
  PropertyBindingBase& operator=(const PropertyBindingBase&) = delete;

  // Walks Binding.Segments from SegmentIndex on, starting in an instance of
  // Struct at Container. On success the five resolution members describe the
  // final value; on failure ResolvedField, ContainerStruct, ContainerAddress
  // and ValueAddress are null (OwnerObject keeps the last object reached).
  // Callers start at index 0 with the target's class and the target, and
  // refuse an empty path before calling.
  static bool ResolvePath(PropertyBindingBase& Binding, const ReflectedStruct* Struct, void* Container,
                          int32_t SegmentIndex);
  // The struct member of Object's resolution (null for null).
  static const ReflectedStruct* GetContainerStruct(const PropertyBindingBase* Object) {
    return Object ? Object->ContainerStruct : nullptr;
  }

  // Resolves the path from Target (null: the outer's target). Keeps the
  // leaf's field class at the first success and looks the setter up.
  virtual bool Resolve(ReflectedObject* Target);
  // The value now in the target, in the field's layout (zero-filled when the
  // target is not usable).
  virtual DynArray<uint8_t>& ReadCurrentValue(DynArray<uint8_t>& Out);
  // Writes the recorded value into the target (directly or via the setter).
  virtual void Apply();
  virtual const FieldClass* GetLeafFieldClass() const { return LeafFieldClass; }
  virtual const ReflectedStruct* GetLeafStruct() const;
  virtual int32_t GetValueSize() const;
  virtual void SetValueBytes(const void* Data, int32_t Size, int32_t Offset);
  virtual bool IsValueCurrent();
  // Calls the setter on Container with a parameter block: parameter
  // defaults imported as text, the recorded value placed into the first
  // parameter of the leaf's field class (PlaceSetterValue), the visibility
  // setter's propagate byte set. No call when the value could not be placed.
  virtual void ApplyThroughSetter(ReflectedObject* Container);
  virtual const DynArray<uint8_t>& GetDefaultValueBytes();
  virtual bool IsResolvedTo(const ReflectedField* Field) const { return ResolvedField && ResolvedField == Field; }
  virtual const ReflectedEnum* GetLeafEnum() const;
  virtual ReflectedClass* GetLeafObjectClass() const;
  virtual void RecordCurrentValue();
  // The reflected members, then the format versions, the leaf's field
  // class, the object value's path and the name, string and text values.
  // Loading converts older data and never takes an object pointer from the
  // stored bytes: an object value without a path is no recorded value.
  void Serialize(Archive& Ar) override;

  // ValueBytes sized to the value size (an object value found again first).
  DynArray<uint8_t>& GetValueBytes();
  // Copies Length bytes to Offset, growing the bytes (zero-filled) to fit.
  void WriteValueBytes(const void* Data, int32_t Length, int32_t Offset);
  // False unless the resolution reached a live container.
  bool IsTargetUsable() const;
  bool IsLeafSignedInteger() const;
  bool IsLeafUnsignedInteger() const;
  // A recorded number that is no usable entry of the leaf enum becomes
  // entry 0's value (when entry 0 is usable).
  void RepairEnumValue();

  static int32_t FindEnumEntryIndex(const ReflectedEnum* Enum, const DynArray<uint8_t>& Bytes, bool Signed);
  static DynArray<uint8_t>& MakeEnumValueBytes(DynArray<uint8_t>& Out, const ReflectedEnum* Enum, int32_t Entry,
                                               int32_t Size);
  static bool IsEnumEntryUsable(const ReflectedEnum* Enum, int32_t Entry);

  // What scripts call on a binding ("HasRecordedValue", "GetDisplayPath",
  // "GetEmptyText").
  struct BoolResultParameters {
    REFLECTED_STRUCT_BODY(BoolResultParameters)
    bool Result = false;
  };
  struct StringResultParameters {
    REFLECTED_STRUCT_BODY(StringResultParameters)
    String Result;
  };
  struct TextResultParameters {
    REFLECTED_STRUCT_BODY(TextResultParameters)
    DisplayText Result;
  };
  void CallHasRecordedValue(BoolResultParameters& P) { P.Result = HasRecordedValue; }
  void CallGetDisplayPath(StringResultParameters& P) { P.Result = DisplayPath; }
  void CallGetEmptyText(TextResultParameters& P) { GetEmptyText(P.Result); }

  bool GetHasRecordedValue() const { return HasRecordedValue; }
  // Object is live in its object-table slot (never dereferenced to find out).
  static bool IsObjectAlive(const ReflectedObject* Object);
  const String& GetDisplayPath() const { return DisplayPath; }
  static DisplayText& GetEmptyText(DisplayText& Out) { return DisplayText::InitEmpty(Out); }

  MulticastDelegate<> OnApplied;
  MulticastDelegate<> OnRecorded;

  // Results of the last resolution (never saved).
  const ReflectedField* ResolvedField = nullptr;
  const ReflectedStruct* ContainerStruct = nullptr;
  void* ContainerAddress = nullptr;
  ReflectedObject* OwnerObject = nullptr;
  void* ValueAddress = nullptr;
  ReflectedFunction* SetterFunction = nullptr;

  // Path storage of old data, converted to Segments on load.
  DynArray<FieldPath> LegacyFieldPaths;
  DynArray<int32_t> LegacyArrayIndices;
  DynArray<PropertyPathSegment> Segments;
  String DisplayPath;
  InternedName SetterFunctionName;
  HashMap<String, String> SetterParameterDefaults;
  bool HasRecordedValue = false;
  // The leaf's kind in old data: an object named as the field class.
  ReflectedObject* LegacyLeafPropertyClass = nullptr;
  const FieldClass* LeafFieldClass = nullptr;
  DynArray<uint8_t> ValueBytes;
  PropertyValueKind ValueKind = PropertyValueKind::Plain;
  DynArray<uint8_t> DefaultValueBytes;
  SoftObjectReference ObjectValueRef;
  InternedName NameValue;
  String StringValue;
  DisplayText TextValue;

 protected:
  // Where the authoritative recorded value lies, and whether it is copied
  // through the leaf field's operations (false: plain bytes).
  const void* RecordedValueSource(bool& ThroughField);
  // The leaf is of a kind whose values own memory (not names, strings or
  // texts, which have their own members).
  bool LeafOwnsMemory() const;
  // The value is one object pointer (an object field's, or a kind's that
  // binds objects): it is kept in the bytes while in memory and only as its
  // path (ObjectValueRef) in stored data.
  virtual bool HoldsObjectPointer() const;
  // Writes the recorded value into Value, the setter's parameter Parameter
  // (of the leaf's field class); false when it does not fit.
  virtual bool PlaceSetterValue(const ReflectedField* Parameter, void* Value);
  // Marks the outer's target (and, with OwnerComponentToo, a component the
  // resolution ended in) as written by a binding.
  void MarkTargetsWritten(bool OwnerComponentToo);


 private:
  void ClearObjectValueRef();
  void ConvertLegacyPath();
  void ReleaseOwnedValue();

  // The recorded value of a leaf that owns memory, made by OwnedField's
  // operations.
  const ReflectedField* OwnedField = nullptr;
  void* OwnedValue = nullptr;
};
