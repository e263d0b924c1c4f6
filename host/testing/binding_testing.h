#pragma once
// A small reflected object graph for code that walks fields by path: a
// holder with an object pointer, weak and soft references, a component
// pointer (null in instances), an array of mixed objects and an array of
// structs, over the types of reflection_testing.h.
#include <cstdint>

#include "host/scene_component.h"
#include "host/testing/reflection_testing.h"

// A component with a number, a struct and a string.
class BindingTestLight : public Component {
  DECLARE_REFLECTED_CLASS(BindingTestLight, Component)

 public:
  BindingTestLight() = default;
  float Intensity = 1.0f;
  ReflectTestPoint Offset;
  String Label;
};

class BindingTestHolder : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(BindingTestHolder, ReflectedObject)

 public:
  BindingTestHolder() = default;
  ReflectTestAllKinds* Child = nullptr;
  WeakObjectReference WeakChild;
  SoftObjectReference SoftChild;
  // Never set by the holder: in its class default object the class's
  // component templates stand in for it.
  BindingTestLight* Lamp = nullptr;
  // Components and plain objects mixed.
  DynArray<ReflectedObject*> Parts;
  DynArray<ReflectTestInner> Inners;
  int32_t Triple[3] = {0, 0, 0};
};
