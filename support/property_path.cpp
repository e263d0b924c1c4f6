// Property path resolution.
#include <cstring>

#include "core/text_compare.h"
#include "host/objects/object_paths.h"
#include "host/world/scene_component.h"
#include "support/property_binding.h"


namespace {

// A segment's index into a static array: -1 reads as element 0; any other
// negative index and any index past the field's dimension is refused, so the
// walk never leaves the container.
bool StaticElementIndex(const PropertyPathSegment& Segment, const ReflectedField& Field, int32_t& Out) {
  Out = Segment.ArrayIndex == -1 ? 0 : Segment.ArrayIndex;
  return Out >= 0 && Out < Field.ArrayDimension;
}

// A dynamic array in memory is {data word, int32 count, int32 capacity}. With
// the field's option bit 0 set, a data word whose low bit is 1 is an offset
// (shifted left by one) from the data word's own address.
struct ArrayView {
  uint8_t* Data = nullptr;
  int32_t Count = 0;
};

ArrayView ViewArray(const ReflectedField& ArrayField, uint8_t* ArrayAddress) {
  uint64_t Word = 0;
  std::memcpy(&Word, ArrayAddress, sizeof(Word));
  ArrayView View;
  std::memcpy(&View.Count, ArrayAddress + sizeof(Word), sizeof(View.Count));
  if ((ArrayField.ArrayOptions & 1u) && (Word & 1u)) {
    View.Data = ArrayAddress + (int64_t(Word) >> 1);
  } else {
    View.Data = reinterpret_cast<uint8_t*>(Word);
  }
  return View;
}

bool IsComponent(const ReflectedObject* Object) { return Object && Object->IsA(GetComponentBaseClass()); }

bool Fail(PropertyBindingBase& Binding) {
  Binding.ResolvedField = nullptr;
  Binding.ContainerStruct = nullptr;
  Binding.ContainerAddress = nullptr;
  Binding.ValueAddress = nullptr;
  return false;
}

// Continues the walk inside Object (reached through a reference).
bool EnterObject(PropertyBindingBase& Binding, ReflectedObject* Object, int32_t NextSegment) {
  Binding.ContainerStruct = Object->GetClass();
  Binding.ContainerAddress = Object;
  Binding.OwnerObject = Object;
  return PropertyBindingBase::ResolvePath(Binding, Object->GetClass(), Object, NextSegment);
}

// A null object field of a class default object: the component template
// named "<ComponentName><suffix>" of the field's referenced class stands in.
bool EnterComponentTemplate(PropertyBindingBase& Binding, const ReflectedStruct* Struct, void* Container,
                            const ReflectedField& Field, const PropertyPathSegment& Segment,
                            int32_t NextSegment) {
  const auto* Class = dynamic_cast<const ReflectedClass*>(Struct);
  if (!Class) return false;
  if (Container != const_cast<ReflectedClass*>(Class)->GetDefaultObject(true)) return false;
  ReflectedClass* Referenced = Field.GetReferencedClass();
  if (!Referenced) return false;
  String Wanted = Segment.ComponentName;
  Wanted += PropertyTemplateNameSuffix;
  for (const ComponentTemplateNode& Node : Class->GetComponentTemplates()) {
    if (!Node.ComponentClass || !Node.Template || !Node.ComponentClass->IsChildOf(Referenced)) continue;
    if (CompareWideText(Node.Template->GetName(), Wanted.GetText()) != 0) continue;
    Binding.ContainerStruct = Node.ComponentClass;
    Binding.ContainerAddress = Node.Template;
    Binding.OwnerObject = Node.Template;
    return PropertyBindingBase::ResolvePath(Binding, Node.ComponentClass, Node.Template, NextSegment);
  }
  return false;
}

// The element segment after a dynamic-array field.
bool EnterArrayElement(PropertyBindingBase& Binding, const ReflectedField& ArrayField, uint8_t* ArrayAddress,
                       int32_t SegmentIndex) {
  const DynArray<PropertyPathSegment>& Segments = Binding.Segments;
  const PropertyPathSegment& ElementSegment = Segments[SegmentIndex + 1];
  const int32_t Element = ElementSegment.ArrayIndex == -1 ? 0 : ElementSegment.ArrayIndex;
  const ReflectedField* ElementField = ArrayField.ElementField;
  const ArrayView View = ViewArray(ArrayField, ArrayAddress);
  if (!ElementField || Element < 0 || Element >= View.Count) return false;
  auto ElementAt = [&](int32_t Index) { return View.Data + int64_t(ElementField->ElementSize) * Index; };

  if (SegmentIndex == Segments.GetCount() - 2) {
    Binding.ResolvedField = ElementField;
    Binding.ValueAddress = ElementAt(Element);
    return true;
  }
  const int32_t Next = SegmentIndex + 2;
  if (ElementField->HasAllCastFlags(CastFlagStruct)) {
    Binding.ContainerStruct = ElementField->Struct;
    Binding.ContainerAddress = ElementAt(Element);
    return PropertyBindingBase::ResolvePath(Binding, ElementField->Struct, ElementAt(Element), Next);
  }
  if (!ElementField->HasAllCastFlags(CastFlagObject)) return false;

  if (!ElementSegment.ComponentName.IsEmpty()) {
    for (int32_t j = 0; j < View.Count; ++j) {
      ReflectedObject* Candidate = ElementField->GetObjectValue(ElementAt(j));
      if (!IsComponent(Candidate)) continue;
      if (CompareWideText(Candidate->GetName(), ElementSegment.ComponentName.GetText()) != 0) continue;
      return EnterObject(Binding, Candidate, Next);
    }
    return false;
  }
  // No name: the given element first, then every other one in order.
  auto TryElement = [&](int32_t Index) {
    ReflectedObject* Candidate = ElementField->GetObjectValue(ElementAt(Index));
    if (!IsComponent(Candidate)) return false;
    if (!PropertyBindingBase::ResolvePath(Binding, Candidate->GetClass(), Candidate, Next)) return false;
    Binding.ContainerStruct = Candidate->GetClass();
    Binding.ContainerAddress = Candidate;
    Binding.OwnerObject = Candidate;
    return true;
  };
  if (TryElement(Element)) return true;
  for (int32_t j = 0; j < View.Count; ++j) {
    if (j != Element && TryElement(j)) return true;
  }
  return false;
}

bool ResolveFrom(PropertyBindingBase& Binding, const ReflectedStruct* Struct, void* Container,
                 int32_t SegmentIndex) {
  const DynArray<PropertyPathSegment>& Segments = Binding.Segments;
  if (SegmentIndex < 0 || SegmentIndex >= Segments.GetCount()) return false;
  const PropertyPathSegment& Segment = Segments[SegmentIndex];
  if (SegmentIndex == 0) {
    Binding.ContainerStruct = Struct;
    Binding.ContainerAddress = Container;
  }
  if (!Struct || !Container) return false;
  const ReflectedField* Field = FindFieldByNameText(Struct, Segment.PropertyName.GetText());
  if (!Field) return false;
  uint8_t* Base = static_cast<uint8_t*>(Container);

  const bool IsDynamicArray = Field->HasAllCastFlags(CastFlagArray);
  const bool IsLast = SegmentIndex >= Segments.GetCount() - 1;
  int32_t Index = 0;
  if (IsDynamicArray && !IsLast) {
    // The element segment that follows picks the element; the array
    // field's own index is not applied.
    if (Segment.ArrayIndex < -1) return false;
  } else if (!StaticElementIndex(Segment, *Field, Index)) {
    return false;
  }

  if (IsLast) {
    Binding.ResolvedField = Field;
    Binding.ValueAddress = Field->ContainerToValue(Base, Index);
    return true;
  }
  void* Value = Field->ContainerToValue(Base, Index);
  const int32_t Next = SegmentIndex + 1;
  if (Field->HasAllCastFlags(CastFlagObject)) {
    ReflectedObject* Pointed = *static_cast<ReflectedObject**>(Value);
    if (Pointed) return EnterObject(Binding, Pointed, Next);
    return EnterComponentTemplate(Binding, Struct, Container, *Field, Segment, Next);
  }
  if (Field->HasAllCastFlags(CastFlagWeakObject)) {
    ReflectedObject* Referenced = static_cast<const WeakObjectReference*>(Value)->Get();
    return Referenced && EnterObject(Binding, Referenced, Next);
  }
  if (Field->HasAllCastFlags(CastFlagSoftObject)) {
    // A copy is resolved so that the stored reference never changes; Get
    // searches the loaded objects only and loads nothing.
    SoftObjectReference Copy;
    SoftObjectReference::CopyAssign(Copy, *static_cast<const SoftObjectReference*>(Value));
    ReflectedObject* Referenced = Copy.Get();
    return Referenced && EnterObject(Binding, Referenced, Next);
  }
  if (Field->HasAllCastFlags(CastFlagStruct)) {
    if (!Field->Struct) return false;
    Binding.ContainerStruct = Field->Struct;
    Binding.ContainerAddress = Value;
    return ResolveFrom(Binding, Field->Struct, Value, Next);
  }
  if (IsDynamicArray) return EnterArrayElement(Binding, *Field, Base + Field->Offset, SegmentIndex);
  return false;
}

}  // namespace

bool PropertyBindingBase::ResolvePath(PropertyBindingBase& Binding, const ReflectedStruct* Struct, void* Container,
                                      int32_t SegmentIndex) {
  return ResolveFrom(Binding, Struct, Container, SegmentIndex) || Fail(Binding);
}
