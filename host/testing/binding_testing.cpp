/*
 * Registers the reflected members of the binding test types, gives the light's setters their
 * bodies and builds the object graph. Each setter takes one parameter block by reference and
 * counts its call in SetterCalls, which tells a call through the function from a direct write to
 * the field. The graph builder makes the holder first, because the later objects are constructed
 * inside it or inside its child.
 */
#include "host/testing/binding_testing.h"

DEFINE_REFLECTED_STRUCT(BindingTestVector,
    REFLECTED_FIELD(X)
    REFLECTED_FIELD(Y)
    REFLECTED_FIELD(Z))

DEFINE_REFLECTED_STRUCT_NAMED(BindingTestLight::IntensityParameters, u"BindingTestIntensityParameters",
    REFLECTED_PARAMETER(NewIntensity, 0, nullptr)
    REFLECTED_PARAMETER(Factor, 0, u"1"))
DEFINE_REFLECTED_STRUCT_NAMED(BindingTestLight::VisibilityParameters, u"BindingTestVisibilityParameters",
    REFLECTED_PARAMETER(NewVisible, 0, nullptr)
    REFLECTED_PARAMETER(Propagate, 0, nullptr))
DEFINE_REFLECTED_STRUCT_NAMED(BindingTestLight::ReadBackParameters, u"BindingTestReadBackParameters",
    REFLECTED_PARAMETER(Mode, 0, nullptr)
    REFLECTED_PARAMETER(Result, FieldFlagReturnParameter, nullptr))
DEFINE_REFLECTED_STRUCT_NAMED(BindingTestLight::WideParameters, u"BindingTestWideParameters",
    REFLECTED_PARAMETER(Value, 0, nullptr))

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(BindingTestLight, u"/Script/BindingTests", 0,
    REFLECTED_FIELD(Intensity)
    REFLECTED_FIELD(Offset)
    REFLECTED_FIELD(Label)
    REFLECTED_FIELD(Visible)
    REFLECTED_FIELD(Turn)
    REFLECTED_FUNCTION(SetIntensity, BindingTestLight::IntensityParameters)
    REFLECTED_FUNCTION(SetVisibility, BindingTestLight::VisibilityParameters)
    REFLECTED_FUNCTION(ReadBack, BindingTestLight::ReadBackParameters)
    REFLECTED_FUNCTION(SetWide, BindingTestLight::WideParameters))

void BindingTestLight::SetIntensity(IntensityParameters& P) {
  ++SetterCalls;
  // A block built in C++ whose Factor is left alone holds 0, so a finite NewIntensity then gives
  // Intensity 0. With NewIntensity 2 and Factor 1.5 the result is 3.
  Intensity = P.NewIntensity * P.Factor;
}

void BindingTestLight::SetVisibility(VisibilityParameters& P) {
  ++SetterCalls;
  Visible = P.NewVisible;
  // LastPropagate is not among the registered fields, so only C++ code can check which byte
  // arrived.
  LastPropagate = P.Propagate;
}

void BindingTestLight::ReadBack(ReadBackParameters& P) {
  ++SetterCalls;
  P.Result = Intensity;
}

void BindingTestLight::SetWide(WideParameters& P) {
  ++SetterCalls;
  // The double is narrowed to float, so 0.1 is stored as the nearest float and no longer compares
  // equal to the double.
  Intensity = float(P.Value);
}

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(BindingTestHolder, u"/Script/BindingTests", 0,
    REFLECTED_FIELD(Child)
    REFLECTED_FIELD(WeakChild)
    REFLECTED_FIELD(SoftChild)
    REFLECTED_FIELD(Lamp)
    REFLECTED_FIELD(Parts)
    REFLECTED_FIELD(Inners)
    REFLECTED_FIELD(Triple)
    REFLECTED_FIELD(Drawn)
    REFLECTED_FIELD(Light))

BindingTestGraph MakeBindingTestGraph(ReflectedObject* Outer, const char16_t* Name) {
  BindingTestGraph G;
  G.Holder = ConstructObject<BindingTestHolder>(Outer, Name);
  G.Child = ConstructObject<ReflectTestAllKinds>(G.Holder, u"Child");
  FillAllKinds(*G.Child, G.Holder);
  G.Holder->Child = G.Child;
  G.Holder->WeakChild = G.Child;
  G.Holder->SoftChild = SoftObjectReference(G.Child);
  // Shares its name with the light made next, but has Child as its outer instead of the holder. It
  // is also added to Parts first, so a search by name alone meets this object before the light.
  G.Plain = ConstructObject<ReflectTestComponent>(G.Child, u"LampA");
  G.LampA = ConstructObject<BindingTestLight>(G.Holder, u"LampA");
  G.LampB = ConstructObject<BindingTestLight>(G.Holder, u"LampB");
  G.Bare = ConstructObject<Component>(G.Holder, u"Bare");
  // Both values differ from the default of 1, so the number read shows which lamp a path reached.
  G.LampA->Intensity = 2.0f;
  G.LampB->Intensity = 3.0f;
  G.Holder->Parts.Add(G.Plain);
  G.Holder->Parts.Add(G.LampA);
  G.Holder->Parts.Add(G.LampB);
  G.Holder->Parts.Add(G.Bare);
  G.Holder->Inners.Emplace().Count = 10;
  // The reference is taken after the last addition to Inners, because growing the array may move
  // its elements.
  ReflectTestInner& Second = G.Holder->Inners.Emplace();
  Second.Count = 20;
  for (int32_t i = 0; i < 3; ++i) Second.Points.Emplace().X = float(i);
  G.Holder->Drawn = ConstructObject<RenderComponentBase>(G.Holder, u"Drawn");
  G.Holder->Light = ConstructObject<LightComponent>(G.Holder, u"Light");
  G.MaterialA = ConstructObject<ReflectTestComponent>(G.Holder, u"MaterialA");
  G.MaterialB = ConstructObject<ReflectTestComponent>(G.Holder, u"MaterialB");
  G.Holder->Drawn->SetMaterial(0, G.MaterialA);
  G.Holder->Drawn->SetMaterial(1, G.MaterialB);
  return G;
}
