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
  static_cast<BindingTestGraph&>(*this) = MakeBindingTestGraph(GetDefaultObjectOwner());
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
