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

#include "core/containers/dyn_array.h"
#include "core/containers/string.h"
#include "host/fields.h"
#include "host/objects.h"

// One step of a property path. ArrayIndex -1 means "none" and reads as 0.
// A dynamic array's element segment gives only the element (ArrayIndex) and,
// for arrays of components, the component's name; its PropertyName is not
// read.
struct PropertyPathSegment {
  String PropertyName;
  int32_t ArrayIndex = -1;
  String ComponentName;
};

// Template objects kept by a class default object carry this suffix after
// the component name they stand for.
inline constexpr char16_t PropertyTemplateNameSuffix[] = u"_TemplateNode";
static_assert(sizeof(PropertyTemplateNameSuffix) / sizeof(char16_t) - 1 == 13);

class PropertyBindingBase : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(PropertyBindingBase, ReflectedObject)

 public:
  PropertyBindingBase() = default;

  // Walks Binding.Segments from SegmentIndex on, starting in an instance of
  // Struct at Container. On success the five resolution members describe the
  // final value; on failure ResolvedField, ContainerStruct, ContainerAddress
  // and ValueAddress are null (OwnerObject keeps the last object reached).
  // Callers start at index 0 with the target's class and the target, and
  // refuse an empty path before calling.
  static bool ResolvePath(PropertyBindingBase& Binding, const ReflectedStruct* Struct, void* Container,
                          int32_t SegmentIndex);

  // Results of the last resolution (never saved).
  const ReflectedField* ResolvedField = nullptr;
  const ReflectedStruct* ContainerStruct = nullptr;
  void* ContainerAddress = nullptr;
  ReflectedObject* OwnerObject = nullptr;
  void* ValueAddress = nullptr;

  DynArray<PropertyPathSegment> Segments;
};
