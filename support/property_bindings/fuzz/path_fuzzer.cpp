// Resolves arbitrary property paths against a small object graph. Every
// success must address a value inside the container the walk ended in (or
// inside a live array's elements); failures must clear the results.
//
// Input: up to 8 segments of 3 bytes {name, index, component}; a name byte
// below the table size picks a known field name, above it a field name the
// name table lacks, and a name byte of 0xFF takes the next 1-8 bytes as text.
// An input whose length is no multiple of 3 starts at the holder's class
// default object (whose component pointer is null) instead of the holder.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host/testing/binding_testing.h"
#include "support/property_binding.h"

namespace {

const char16_t* const FieldNames[] = {
    u"Child",  u"WeakChild", u"SoftChild", u"Lamp",    u"Parts",    u"Inners",   u"Triple",  u"IntValue",
    u"Point",  u"X",         u"Y",         u"Inner",   u"Points",   u"Count",    u"Numbers", u"Words",
    u"Target", u"Intensity", u"Offset",    u"Label",   u"Turn",     u"Weights",  u"Text",    u"Setting",
    u"Bits",   u"IsLocked",  u"Mode",      u"Caption", u"SoftTarget", u"Note",   u"Visible", u""};
const char16_t* const ComponentNames[] = {u"", u"LampA", u"LampB", u"Bare", u"Lamp", u"Missing"};
constexpr int32_t FieldNameCount = int32_t(sizeof(FieldNames) / sizeof(FieldNames[0]));

struct Graph {
  BindingTestHolder* Holder = nullptr;
  ReflectedObject* Default = nullptr;
  PropertyBindingBase* Binding = nullptr;
};

Graph& FuzzGraph() {
  static Graph Made = [] {
    Graph G;
    ReflectedObject* Package = ConstructObject(GetModuleRootClass(), nullptr, u"/Fuzz/PropertyPaths");
    SetObjectHeld(Package, true);
    G.Holder = MakeBindingTestGraph(Package, u"Holder").Holder;
    G.Holder->Parts.Add(nullptr);
    ReflectedClass* Class = BindingTestHolder::StaticClass();
    G.Default = Class->GetDefaultObject(true);
    ReflectedObject* Template = ConstructObject(BindingTestLight::StaticClass(), G.Default, u"Lamp_TemplateNode");
    Class->AddComponentTemplate(BindingTestLight::StaticClass(), Template);
    G.Binding = ConstructObject<PropertyBindingBase>(G.Holder, u"Binding");
    return G;
  }();
  return Made;
}

// The value must lie inside its container when that is an object or struct
// it names directly; array elements are read so that the sanitizer checks
// them.
void CheckResult(const PropertyBindingBase& Binding) {
  const int32_t Size = Binding.ResolvedField->ElementSize;
  if (Binding.ResolvedField->Owner == Binding.ContainerStruct ||
      (Binding.ContainerStruct && Binding.ContainerStruct->IsChildOfStruct(Binding.ResolvedField->Owner))) {
    const auto* Start = static_cast<const uint8_t*>(Binding.ContainerAddress);
    const auto* Value = static_cast<const uint8_t*>(Binding.ValueAddress);
    if (Value < Start || Value + Size > Start + Binding.ContainerStruct->GetStructSize()) std::abort();
  }
  uint8_t Copy[512];
  if (Size > 0 && Size <= int32_t(sizeof(Copy))) std::memcpy(Copy, Binding.ValueAddress, size_t(Size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  Graph& G = FuzzGraph();
  PropertyBindingBase& Binding = *G.Binding;
  Binding.Segments.Empty();
  size_t At = 0;
  while (At + 3 <= Size && Binding.Segments.GetCount() < 8) {
    PropertyPathSegment& Segment = Binding.Segments.Emplace();
    const uint8_t NameByte = Data[At++];
    if (NameByte == 0xFF) {
      const size_t Length = 1 + (Data[At] & 7);
      ++At;
      for (size_t i = 0; i < Length && At < Size; ++i) Segment.PropertyName += char16_t(0x20 + Data[At++] % 0x5F);
    } else if (NameByte < FieldNameCount) {
      Segment.PropertyName = FieldNames[NameByte];
    } else {
      Segment.PropertyName = u"NeverAFieldName_Zq";
    }
    if (At + 2 > Size) break;
    Segment.ArrayIndex = int8_t(Data[At++]);
    Segment.ComponentName = ComponentNames[Data[At++] % (sizeof(ComponentNames) / sizeof(ComponentNames[0]))];
  }
  if (Binding.Segments.IsEmpty()) return 0;
  const bool FromDefault = Size % 3 != 0;
  ReflectedObject* Start = FromDefault ? G.Default : G.Holder;
  if (PropertyBindingBase::ResolvePath(Binding, Start->GetClass(), Start, 0)) {
    if (!Binding.ResolvedField || !Binding.ValueAddress || !Binding.ContainerStruct) std::abort();
    CheckResult(Binding);
  } else if (Binding.ResolvedField || Binding.ValueAddress || Binding.ContainerAddress || Binding.ContainerStruct) {
    std::abort();
  }
  return 0;
}
