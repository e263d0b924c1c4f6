#pragma once
// Declaring a class's or a struct's fields and functions: one short block
// per type, in the .cpp file that defines it.
//
//   // In the class body (after DECLARE_REFLECTED_CLASS):
//   struct ScaleParameters { REFLECTED_STRUCT_BODY(ScaleParameters)
//    public: float Factor = 1; float Result = 0; };
//   void Scale(ScaleParameters& P);
//
//   // In one .cpp file (in the namespace of the type or an enclosing one):
//   DEFINE_REFLECTED_CLASS_WITH_MEMBERS(Mover, u"/Script/Game", 0,
//       REFLECTED_FIELD(Speed)
//       REFLECTED_FIELD_FLAGS(Target, FieldFlagEditorOnly)
//       REFLECTED_BIT_FIELD(StateBits, 0x1, u"IsActive")
//       REFLECTED_FUNCTION(Scale, Mover::ScaleParameters))
//   DEFINE_REFLECTED_STRUCT(Mover::ScaleParameters,
//       REFLECTED_PARAMETER(Factor, 0, u"2.0")
//       REFLECTED_PARAMETER(Result, FieldFlagReturnParameter, nullptr))
//
// The field's kind follows from its C++ type: integers of 8 to 64 bits,
// float, double, bool, enums declared with DECLARE_REFLECTED_ENUM /
// DEFINE_REFLECTED_ENUM, InternedName, String, DisplayText, pointers to
// reflected objects, const ReflectedStruct* (a type reference), WeakObjectReference, SoftObjectReference, reflected
// structs, DynArray, HashMap and HashSet of any of these; a one-dimensional C array
// of them gives the static array dimension. Another type does not compile.
// A bit field is a uint8_t member holding several booleans, one declared
// per bit. Fields of a struct or class are declared in member order.
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/string.h"
#include "host/text/display_text.h"
#include "host/objects/fields.h"
#include "host/objects/functions.h"
#include "host/text/names.h"
#include "host/objects/object_paths.h"
#include "host/objects/objects.h"

// Structs of the layers below the host (core's math records) cannot carry
// REFLECTED_STRUCT_BODY: a specialisation of ReflectedStructOf<T> with a
// static Get() names their reflected type instead. Such a specialisation
// must be visible wherever a field of T is declared
// (DEFINE_REFLECTED_EXTERNAL_STRUCT defines one; host/objects/math_reflection.h
// declares the math records').
template <typename T>
struct ReflectedStructOf;

// The reflected type of a struct of either form.
template <typename T>
const ReflectedStruct* StaticStructOf() {
  if constexpr (requires { T::StaticStruct(); }) {
    return T::StaticStruct();
  } else {
    return ReflectedStructOf<T>::Get();
  }
}

namespace detail {

template <typename T>
struct DynArrayTraits;
template <typename T>
struct HashMapTraits;

template <typename T>
bool EqualValues(const T& A, const T& B) {
  if constexpr (DynArrayTraits<T>::value || HashMapTraits<T>::value || requires { T::StaticStruct(); } ||
                requires { ReflectedStructOf<T>::Get(); }) {
    return false;  // structs, arrays and maps compare field by field
  } else if constexpr (std::is_floating_point_v<T>) {
    // Stored values are compared as stored: the same bits (NaN equals itself).
    return std::memcmp(&A, &B, sizeof(T)) == 0;
  } else if constexpr (std::is_same_v<T, DisplayText>) {
    return DisplayText::Equals(A, B, 0);
  } else if constexpr (requires { A == B; }) {
    return A == B;
  } else {
    return false;  // structs, arrays and maps compare field by field
  }
}

template <typename T>
const FieldValueOperations* ValueOperationsOf() {
  static const FieldValueOperations Ops{
      [](void* Value) { new (Value) T(); },
      [](void* Value) { static_cast<T*>(Value)->~T(); },
      [](void* Destination, const void* Source) { *static_cast<T*>(Destination) = *static_cast<const T*>(Source); },
      [](const void* A, const void* B) { return EqualValues(*static_cast<const T*>(A), *static_cast<const T*>(B)); }};
  return &Ops;
}

template <typename T>
struct DynArrayTraits : std::false_type {};
template <typename E, int32_t N>
struct DynArrayTraits<DynArray<E, N>> : std::true_type {
  using Element = E;
};

template <typename T>
struct HashMapTraits : std::false_type {};
template <typename K, typename V, typename F>
struct HashMapTraits<HashMap<K, V, F>> : std::true_type {
  using Key = K;
  using Value = V;
};

template <typename T>
struct HashSetTraits : std::false_type {};
template <typename E, typename F>
struct HashSetTraits<HashSet<E, F>> : std::true_type {
  using Element = E;
};

template <typename T>
const ArrayValueOperations* ArrayOperationsOf() {
  static const ArrayValueOperations Ops{
      [](const void* Array) { return static_cast<const T*>(Array)->GetCount(); },
      [](void* Array, int32_t Index) -> void* { return &(*static_cast<T*>(Array))[Index]; },
      [](void* Array, int32_t Slack) { static_cast<T*>(Array)->Empty(Slack); },
      [](void* Array) { return static_cast<T*>(Array)->AddDefaulted(); }};
  return &Ops;
}

template <typename T>
const MapValueOperations* MapOperationsOf() {
  using K = typename HashMapTraits<T>::Key;
  using V = typename HashMapTraits<T>::Value;
  static const MapValueOperations Ops{
      [](const void* Map) { return static_cast<const T*>(Map)->GetCount(); },
      [](void* Map, void (*Visit)(void*, void*, void*), void* Context) {
        for (auto& Pair : *static_cast<T*>(Map)) Visit(Context, &Pair.Key, &Pair.Value);
      },
      [](void* Map, const void* Key) -> void* { return static_cast<T*>(Map)->Find(*static_cast<const K*>(Key)); },
      [](void* Map, void* Key, void* Value) {
        static_cast<T*>(Map)->Add(std::move(*static_cast<K*>(Key)), std::move(*static_cast<V*>(Value)));
      },
      [](void* Map) { static_cast<T*>(Map)->Empty(); }};
  return &Ops;
}

template <typename T>
const SetValueOperations* SetOperationsOf() {
  using E = typename HashSetTraits<T>::Element;
  static const SetValueOperations Ops{
      [](const void* Set) { return static_cast<const T*>(Set)->GetCount(); },
      [](void* Set, void (*Visit)(void*, void*), void* Context) {
        for (E& Element : *static_cast<T*>(Set)) Visit(Context, &Element);
      },
      [](const void* Set, const void* Element) {
        return static_cast<const T*>(Set)->Contains(*static_cast<const E*>(Element));
      },
      [](void* Set, void* Element) { static_cast<T*>(Set)->Add(std::move(*static_cast<E*>(Element))); },
      [](void* Set) { static_cast<T*>(Set)->Empty(); }};
  return &Ops;
}

template <typename T>
concept ReflectedStructType = requires {
  { T::StaticStruct() } -> std::convertible_to<const ReflectedStruct*>;
} || requires {
  { ReflectedStructOf<T>::Get() } -> std::convertible_to<const ReflectedStruct*>;
};

template <typename T>
concept ReflectedEnumType = std::is_enum_v<T> && requires(T* Probe) {
  { GetReflectedEnum(Probe) } -> std::convertible_to<const ReflectedEnum*>;
};

template <typename>
inline constexpr bool UnsupportedFieldType = false;

// Fills in the kind, sizes and descriptors of a field of C++ type T.
template <typename T>
void DescribeField(ReflectedField& Field) {
  Field.ElementSize = int32_t(sizeof(T));
  Field.ValueOps = ValueOperationsOf<T>();
  if constexpr (std::is_trivially_destructible_v<T>) Field.Flags |= FieldFlagNoDestructor;
  if constexpr (std::is_same_v<T, bool>) {
    Field.Class = GetBoolFieldClass();
  } else if constexpr (ReflectedEnumType<T>) {
    Field.Class = GetEnumFieldClass();
    Field.Enum = GetReflectedEnum(static_cast<T*>(nullptr));
    Field.EnumIsUnsigned = std::is_unsigned_v<std::underlying_type_t<T>>;
  } else if constexpr (std::is_same_v<T, int8_t>) {
    Field.Class = GetNumericFieldClass(FieldKind::Int8);
  } else if constexpr (std::is_same_v<T, int16_t>) {
    Field.Class = GetNumericFieldClass(FieldKind::Int16);
  } else if constexpr (std::is_same_v<T, int32_t>) {
    Field.Class = GetNumericFieldClass(FieldKind::Int32);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    Field.Class = GetNumericFieldClass(FieldKind::Int64);
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    Field.Class = GetNumericFieldClass(FieldKind::UInt8);
  } else if constexpr (std::is_same_v<T, uint16_t>) {
    Field.Class = GetNumericFieldClass(FieldKind::UInt16);
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    Field.Class = GetNumericFieldClass(FieldKind::UInt32);
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    Field.Class = GetNumericFieldClass(FieldKind::UInt64);
  } else if constexpr (std::is_same_v<T, float>) {
    Field.Class = GetNumericFieldClass(FieldKind::Float);
  } else if constexpr (std::is_same_v<T, double>) {
    Field.Class = GetNumericFieldClass(FieldKind::Double);
  } else if constexpr (std::is_same_v<T, InternedName>) {
    Field.Class = GetNameFieldClass();
  } else if constexpr (std::is_same_v<T, String>) {
    Field.Class = GetStringFieldClass();
  } else if constexpr (std::is_same_v<T, DisplayText>) {
    Field.Class = GetTextFieldClass();
  } else if constexpr (std::is_same_v<T, const ReflectedStruct*>) {
    Field.Class = GetStructTypeFieldClass();
  } else if constexpr (std::is_pointer_v<T>) {
    using Pointee = std::remove_cv_t<std::remove_pointer_t<T>>;
    static_assert(std::is_base_of_v<ReflectedObject, Pointee>, "a pointer field points at a reflected object");
    Field.Class = GetObjectFieldClass();
    Field.ReferencedClass = &Pointee::StaticClass;
  } else if constexpr (std::is_same_v<T, WeakObjectReference>) {
    Field.Class = GetWeakObjectFieldClass();
  } else if constexpr (std::is_same_v<T, SoftObjectReference>) {
    Field.Class = GetSoftObjectFieldClass();
  } else if constexpr (DynArrayTraits<T>::value) {
    Field.Class = GetArrayFieldClass();
    auto* Element = new ReflectedField();
    Element->Name = Field.Name;
    DescribeField<typename DynArrayTraits<T>::Element>(*Element);
    Field.ElementField = Element;
    Field.ArrayOps = ArrayOperationsOf<T>();
  } else if constexpr (HashMapTraits<T>::value) {
    Field.Class = GetMapFieldClass();
    auto* Key = new ReflectedField();
    auto* Value = new ReflectedField();
    Key->Name = Field.Name;
    Value->Name = Field.Name;
    DescribeField<typename HashMapTraits<T>::Key>(*Key);
    DescribeField<typename HashMapTraits<T>::Value>(*Value);
    Field.KeyField = Key;
    Field.ElementField = Value;
    Field.MapOps = MapOperationsOf<T>();
  } else if constexpr (HashSetTraits<T>::value) {
    Field.Class = GetSetFieldClass();
    auto* Element = new ReflectedField();
    Element->Name = Field.Name;
    DescribeField<typename HashSetTraits<T>::Element>(*Element);
    Field.ElementField = Element;
    Field.SetOps = SetOperationsOf<T>();
  } else if constexpr (ReflectedStructType<T>) {
    Field.Class = GetStructFieldClass();
    Field.Struct = StaticStructOf<T>();
  } else {
    static_assert(UnsupportedFieldType<T>, "this member type cannot be a reflected field");
  }
}

}  // namespace detail

// Adds the declared members to a struct or class. Made by the definition
// macros; the field macros below call it.
class MemberDeclarer {
 public:
  MemberDeclarer(ReflectedStruct& InStruct, ReflectedClass* InClass) : Struct(InStruct), Class(InClass) {}

  template <typename Member>
  void Field(const char16_t* Name, size_t Offset, uint64_t Flags = 0, const char16_t* DefaultText = nullptr,
             bool Extra = false) {
    static_assert(std::rank_v<Member> <= 1, "only one-dimensional static arrays");
    using Element = std::remove_all_extents_t<Member>;
    auto* Made = new ReflectedField();
    Made->Name = InternedName(Name);
    Made->Offset = int32_t(Offset);
    Made->ArrayDimension = int32_t(sizeof(Member) / sizeof(Element));
    detail::DescribeField<Element>(*Made);
    Made->Flags |= Flags;
    if (DefaultText) Made->DefaultValueText = DefaultText;
    Add(Made, Extra);
  }

  // One boolean kept as the bits Mask of the byte at Offset.
  void BitField(const char16_t* Name, size_t Offset, uint8_t Mask, uint64_t Flags = 0);

  // A function of the class being declared (ignored for structs).
  void Function(const char16_t* Name, const ReflectedStruct* Parameters, NativeFunction Native);

 private:
  void Add(ReflectedField* Field, bool Extra);

  ReflectedStruct& Struct;
  ReflectedClass* Class;
};

// ---------------------------------------------------------------------------
// Member macros (inside the member list of the definition macros).

#define REFLECTED_FIELD(Member) \
  Declare.Field<decltype(ThisType::Member)>(u## #Member, offsetof(ThisType, Member));
#define REFLECTED_FIELD_FLAGS(Member, FlagBits) \
  Declare.Field<decltype(ThisType::Member)>(u## #Member, offsetof(ThisType, Member), FlagBits);
// A field in the extra list (walked only when a walk asks for extras).
#define REFLECTED_EXTRA_FIELD(Member) \
  Declare.Field<decltype(ThisType::Member)>(u## #Member, offsetof(ThisType, Member), 0, nullptr, true);
// A parameter of a parameter-block struct: FieldFlagParameter plus
// FlagBits, with its default value as text (nullptr: none).
#define REFLECTED_PARAMETER(Member, FlagBits, DefaultText)                                   \
  Declare.Field<decltype(ThisType::Member)>(u## #Member, offsetof(ThisType, Member), \
                                                     FieldFlagParameter | (FlagBits), DefaultText);
#define REFLECTED_BIT_FIELD(ByteMember, Mask, NameText) \
  Declare.BitField(NameText, offsetof(ThisType, ByteMember), Mask);
// A member function void Method(ParameterStruct&) callable by name.
#define REFLECTED_FUNCTION(Method, ParameterStruct)                                          \
  Declare.Function(u## #Method, ParameterStruct::StaticStruct(),                             \
                   [](ReflectedObject& Object, void* Parameters) {                           \
                     static_cast<ThisType&>(Object).Method(*static_cast<ParameterStruct*>(Parameters)); \
                   });

// The same under a script name of its own (when the C++ name is taken by an
// overload with another signature).
#define REFLECTED_FUNCTION_NAMED(NameText, Method, ParameterStruct)                          \
  Declare.Function(NameText, ParameterStruct::StaticStruct(),                                \
                   [](ReflectedObject& Object, void* Parameters) {                           \
                     static_cast<ThisType&>(Object).Method(*static_cast<ParameterStruct*>(Parameters)); \
                   });

// A function without parameters: it is called with a null block (as an
// event broadcast without parameters is).
#define REFLECTED_FUNCTION_NO_PARAMETERS(Method)                                        \
  Declare.Function(u## #Method, nullptr,                                                \
                   [](ReflectedObject& Object, void*) { static_cast<ThisType&>(Object).Method(); });

// offsetof of members of classes with virtual functions is supported by the
// compilers we use (no virtual bases allowed); the warning is off for the
// declaration function only.
#define REFLECTED_DECLARATION_BEGIN \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"")
#define REFLECTED_DECLARATION_END _Pragma("GCC diagnostic pop")

// In one .cpp file, at the namespace scope of the class: DEFINE_REFLECTED_CLASS
// with the member list.
#define DEFINE_REFLECTED_CLASS_WITH_MEMBERS(ThisClass, PackageText, ClassFlagBits, ...)                 \
  REFLECTED_DECLARATION_BEGIN                                                                       \
  void ThisClass::DeclareReflectedMembers(MemberDeclarer& Declare) {                                \
    using ThisType = ThisClass;                                                                     \
    (void)Declare;                                                                                  \
    __VA_ARGS__                                                                                     \
  }                                                                                                 \
  REFLECTED_DECLARATION_END                                                                         \
  ReflectedClass* ThisClass::StaticClass() {                                                        \
    static ReflectedClass* const Class = [] {                                                       \
      ReflectedClassDescription Description = detail::MakeClassDescription<ThisClass>(              \
          u## #ThisClass, PackageText, ThisClass::Super::StaticClass(), ClassFlagBits);             \
      Description.DeclareMembers = [](ReflectedClass& Made) {                                       \
        MemberDeclarer Declare(Made, &Made);                                                        \
        ThisClass::DeclareReflectedMembers(Declare);                                                \
      };                                                                                            \
      return RegisterReflectedClass(Description);                                                   \
    }();                                                                                            \
    return Class;                                                                                   \
  }                                                                                                 \
  [[maybe_unused]] static ReflectedClass* const ThisClass##RegisteredAtStartup = ThisClass::StaticClass();

namespace detail {

// Registers the plain struct T under Name once and declares its members
// (a repeat registration of the name returns the first one as it is).
// Super: the struct whose fields come first (null for none). An abstract
// type has no value operations (nothing can make one by its structure).
template <typename T>
const ReflectedStruct* RegisterReflectedStruct(const char16_t* Name, void (*DeclareMembers)(MemberDeclarer&),
                                               const ReflectedStruct* Super = nullptr) {
  const FieldValueOperations* Ops = nullptr;
  if constexpr (!std::is_abstract_v<T>) Ops = ValueOperationsOf<T>();
  ReflectedStruct* Made =
      ReflectedStructRegistrar::Register(Name, Super, int32_t(sizeof(T)), uint16_t(alignof(T)), Ops);
  if (Made->GetOwnFields().IsEmpty()) {
    MemberDeclarer Declare(*Made, nullptr);
    DeclareMembers(Declare);
  }
  return Made;
}

}  // namespace detail

// In the body of a reflected struct (a plain C++ struct or class).
#define REFLECTED_STRUCT_BODY(ThisStruct)        \
 public:                                         \
  static const ReflectedStruct* StaticStruct();  \
  static void DeclareReflectedMembers(MemberDeclarer& Declare);

// In one .cpp file: the struct's members. The struct registers under its
// name (the text of ThisStruct) before main.
#define DEFINE_REFLECTED_STRUCT(ThisStruct, ...) DEFINE_REFLECTED_STRUCT_NAMED(ThisStruct, u## #ThisStruct, __VA_ARGS__)
#define DEFINE_REFLECTED_STRUCT_NAMED(ThisStruct, NameText, ...) \
  REFLECTED_STRUCT_DEFINITION(ThisStruct, NameText, nullptr, __VA_ARGS__)

// A struct (or a class with virtual functions) that extends another
// reflected struct: the base's fields are stored first, then its own. The
// base must be its only base class. It registers before main, so that a
// stored value can name it before anything else used it.
#define DEFINE_REFLECTED_DERIVED_STRUCT(ThisStruct, SuperStruct, ...)                                \
  static_assert(std::is_base_of_v<SuperStruct, ThisStruct>);                                       \
  REFLECTED_STRUCT_DEFINITION(ThisStruct, u## #ThisStruct, SuperStruct::StaticStruct(), __VA_ARGS__) \
  [[maybe_unused]] static const ReflectedStruct* const ThisStruct##RegisteredAtStartup = ThisStruct::StaticStruct();

// The members and the registration of a struct over Super (null: none).
#define REFLECTED_STRUCT_DEFINITION(ThisStruct, NameText, Super, ...)                                \
  REFLECTED_DECLARATION_BEGIN                                                                      \
  void ThisStruct::DeclareReflectedMembers(MemberDeclarer& Declare) {                              \
    using ThisType = ThisStruct;                                                                   \
    (void)Declare;                                                                                 \
    __VA_ARGS__                                                                                    \
  }                                                                                                \
  REFLECTED_DECLARATION_END                                                                        \
  const ReflectedStruct* ThisStruct::StaticStruct() {                                              \
    static const ReflectedStruct* const Struct =                                                   \
        detail::RegisterReflectedStruct<ThisStruct>(NameText, &ThisStruct::DeclareReflectedMembers, Super); \
    return Struct;                                                                                 \
  }

// A struct of a lower layer as a reflected type: DECLARE_REFLECTED_EXTERNAL_STRUCT
// in a host header (at global scope), DEFINE_REFLECTED_EXTERNAL_STRUCT in one
// .cpp file with the members, as for DEFINE_REFLECTED_STRUCT_NAMED.
#define DECLARE_REFLECTED_EXTERNAL_STRUCT(ThisStruct)  \
  template <>                                         \
  struct ReflectedStructOf<ThisStruct> {              \
    static const ReflectedStruct* Get();              \
    static void DeclareReflectedMembers(MemberDeclarer& Declare); \
  };
#define DEFINE_REFLECTED_EXTERNAL_STRUCT(ThisStruct, NameText, ...)                                \
  REFLECTED_DECLARATION_BEGIN                                                                      \
  void ReflectedStructOf<ThisStruct>::DeclareReflectedMembers(MemberDeclarer& Declare) {           \
    using ThisType = ThisStruct;                                                                   \
    (void)Declare;                                                                                 \
    __VA_ARGS__                                                                                    \
  }                                                                                                \
  REFLECTED_DECLARATION_END                                                                        \
  const ReflectedStruct* ReflectedStructOf<ThisStruct>::Get() {                                    \
    static const ReflectedStruct* const Struct =                                                   \
        detail::RegisterReflectedStruct<ThisStruct>(NameText, &DeclareReflectedMembers);           \
    return Struct;                                                                                 \
  }                                                                                                \
  [[maybe_unused]] static const ReflectedStruct* const ThisStruct##RegisteredAtStartup =           \
      ReflectedStructOf<ThisStruct>::Get();

// Enums: DECLARE_REFLECTED_ENUM after the enum (in its namespace), and
// DEFINE_REFLECTED_ENUM in one .cpp file with the entries.
#define DECLARE_REFLECTED_ENUM(EnumType) const ReflectedEnum* GetReflectedEnum(EnumType*);
#define DEFINE_REFLECTED_ENUM(EnumType, ...)                                                       \
  const ReflectedEnum* GetReflectedEnum(EnumType*) {                                               \
    static const ReflectedEnum* const Enum = [] {                                                  \
      const EnumType Values[] = {__VA_ARGS__};                                                     \
      const char16_t* const Names = u## #__VA_ARGS__;                                              \
      return detail::RegisterEnumFromList(u## #EnumType, Names, Values, int32_t(sizeof(Values) / sizeof(Values[0]))); \
    }();                                                                                           \
    return Enum;                                                                                   \
  }

namespace detail {

// Parses the entry list text ("A, B, EnumType::C") for the entry names.
const ReflectedEnum* RegisterEnumEntries(const char16_t* EnumName, const char16_t* EntryListText,
                                         const int64_t* Values, int32_t Count);

template <typename EnumType>
const ReflectedEnum* RegisterEnumFromList(const char16_t* EnumName, const char16_t* EntryListText,
                                          const EnumType* Values, int32_t Count) {
  DynArray<int64_t> Wide;
  for (int32_t i = 0; i < Count; ++i) Wide.Add(int64_t(Values[i]));
  return RegisterEnumEntries(EnumName, EntryListText, Wide.GetData(), Count);
}

}  // namespace detail
