#pragma once
// An enumeration as an object: a list of {name, value} pairs that services
// hand around by object pointer (for instance as the result of an
// overridable event). The list is in declaration order; a position in it is
// what callers that keep one record per value index by.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/string.h"
#include "host/objects/fields.h"
#include "host/text/names.h"
#include "host/objects/objects.h"

class EnumObject : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(EnumObject, ReflectedObject)

 public:
  struct Value {
    InternedName Name;
    int64_t Number = 0;
  };

  EnumObject() = default;
  EnumObject& operator=(const EnumObject& Other) {
    Values = Other.Values;
    return *this;
  }

  // Replaces the list with the declared entries of Enum (its automatic last
  // entry left out).
  void SetFromReflectedEnum(const ReflectedEnum& Enum);
  void AddValue(const InternedName& Name, int64_t Number) { Values.Add(Value{Name, Number}); }

  const DynArray<Value>& GetValues() const { return Values; }
  int32_t GetValueCount() const { return Values.GetCount(); }
  // The position of Number in the list, or -1.
  int32_t FindValueIndex(int64_t Number) const;
  // The name of the value Number ("" when the list lacks it).
  String GetValueNameString(int64_t Number) const;

 private:
  DynArray<Value> Values;
};

// A structure type as an object, so that settings can name a type by its
// object path.
class StructTypeObject : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(StructTypeObject, ReflectedObject)

 public:
  const ReflectedStruct* Struct = nullptr;
};

// The type object an object stands for: a StructTypeObject's structure, an
// EnumObject's enumeration (as a ReflectedEnumType, made once per object
// from its values); null for any other object.
const ReflectedStruct* AsReflectedType(const ReflectedObject* Object);

