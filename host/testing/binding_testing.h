#pragma once
// A small reflected object graph for code that walks fields by path: a
// holder with an object pointer, weak and soft references, a component
// pointer (null in instances), an array of mixed objects and an array of
// structs, over the types of reflection_testing.h.
#include <cstdint>

#include "host/world/light_component.h"
#include "host/render/render_component.h"
#include "host/world/scene_component.h"
#include "host/testing/reflection_testing.h"

// Three floats, as locations, rotations and scales are laid out.
struct BindingTestVector {
  REFLECTED_STRUCT_BODY(BindingTestVector)
  float X = 0;
  float Y = 0;
  float Z = 0;
};

// A component with a number, structs, a string and setter functions.
class BindingTestLight : public Component {
  DECLARE_REFLECTED_CLASS(BindingTestLight, Component)

 public:
  BindingTestLight() = default;

  // Intensity = NewIntensity * Factor.
  struct IntensityParameters {
    REFLECTED_STRUCT_BODY(IntensityParameters)
    float NewIntensity = 0;
    float Factor = 0;  // default text "1"
  };
  // NewVisible and a propagate byte: a two-byte block.
  struct VisibilityParameters {
    REFLECTED_STRUCT_BODY(VisibilityParameters)
    bool NewVisible = false;
    bool Propagate = false;
  };
  // Takes a mode first and gives the float back: no value can be passed in.
  struct ReadBackParameters {
    REFLECTED_STRUCT_BODY(ReadBackParameters)
    int32_t Mode = 0;
    float Result = 0;  // return parameter
  };
  // Takes a double only.
  struct WideParameters {
    REFLECTED_STRUCT_BODY(WideParameters)
    double Value = 0;
  };
  void SetIntensity(IntensityParameters& P);
  void SetVisibility(VisibilityParameters& P);
  void ReadBack(ReadBackParameters& P);
  void SetWide(WideParameters& P);

  float Intensity = 1.0f;
  ReflectTestPoint Offset;
  String Label;
  bool Visible = true;
  BindingTestVector Turn;
  int32_t SetterCalls = 0;
  bool LastPropagate = false;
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
  // A drawn component with two material slots, and a light.
  RenderComponentBase* Drawn = nullptr;
  LightComponent* Light = nullptr;
};

// Holder (in Outer, under Name; null: a fresh name) with Child (a filled
// ReflectTestAllKinds) behind Child, WeakChild and SoftChild; Parts = [Plain
// "LampA" (not a component, inside Child), LampA (Intensity 2), LampB (3),
// Bare (a component without an Intensity)]; Inners = two structs, the
// second with three points whose X are 0, 1, 2; Drawn with slots
// [MaterialA, MaterialB] (two plain objects inside the holder); Light.
struct BindingTestGraph {
  BindingTestHolder* Holder = nullptr;
  ReflectTestAllKinds* Child = nullptr;
  ReflectTestComponent* Plain = nullptr;
  BindingTestLight* LampA = nullptr;
  BindingTestLight* LampB = nullptr;
  Component* Bare = nullptr;
  ReflectedObject* MaterialA = nullptr;
  ReflectedObject* MaterialB = nullptr;
};
BindingTestGraph MakeBindingTestGraph(ReflectedObject* Outer, const char16_t* Name = nullptr);
