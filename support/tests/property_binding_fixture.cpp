#include "support/tests/property_binding_fixture.h"

DynArray<PropertyPathSegment> MakePath(std::initializer_list<SegmentText> Segments) {
  DynArray<PropertyPathSegment> Path;
  for (const SegmentText& Text : Segments) {
    PropertyPathSegment& Segment = Path.Emplace();
    Segment.PropertyName = Text.Name;
    Segment.ArrayIndex = Text.Index;
    Segment.ComponentName = Text.Component;
  }
  return Path;
}

void PropertyGraphTest::SetUp() {
  ReflectedObject* Owner = GetDefaultObjectOwner();
  Holder = ConstructObject<BindingTestHolder>(Owner);
  Child = ConstructObject<ReflectTestAllKinds>(Holder, u"Child");
  FillAllKinds(*Child, Holder);
  Holder->Child = Child;
  Holder->WeakChild = Child;
  Holder->SoftChild = SoftObjectReference(Child);
  Plain = ConstructObject<ReflectTestComponent>(Child, u"LampA");
  LampA = ConstructObject<BindingTestLight>(Holder, u"LampA");
  LampB = ConstructObject<BindingTestLight>(Holder, u"LampB");
  Bare = ConstructObject<Component>(Holder, u"Bare");
  LampA->Intensity = 2.0f;
  LampB->Intensity = 3.0f;
  Holder->Parts.Add(Plain);
  Holder->Parts.Add(LampA);
  Holder->Parts.Add(LampB);
  Holder->Parts.Add(Bare);
  Holder->Inners.Emplace().Count = 10;
  ReflectTestInner& Second = Holder->Inners.Emplace();
  Second.Count = 20;
  for (int32_t i = 0; i < 3; ++i) Second.Points.Emplace().X = float(i);
  Binding = ConstructObject<PropertyBindingBase>(Holder, u"Binding");
}

void PropertyGraphTest::TearDown() {
  Holder->MarkForDisposal();
  CollectGarbage();
}

bool PropertyGraphTest::ResolveFromHolder(std::initializer_list<SegmentText> Segments) {
  Binding->Segments = MakePath(Segments);
  Binding->OwnerObject = Holder;
  return PropertyBindingBase::ResolvePath(*Binding, Holder->GetClass(), Holder, 0);
}

PropertyBindingBase* PropertyGraphTest::MakeBinding(ReflectedObject* Target,
                                                    std::initializer_list<SegmentText> Segments) {
  auto* Bindings = ConstructObject<ObjectPropertyBindings>(Holder);
  Bindings->SetTarget(Target);
  auto* Made = ConstructObject<PropertyBindingBase>(Bindings);
  Made->Segments = MakePath(Segments);
  Bindings->Bindings.Add(Made);
  return Made;
}
