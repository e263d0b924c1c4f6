// Loads a binding of the kind the first byte picks (the base or one of the
// six kinds) from arbitrary archive bytes, under the format version it also
// picks (0 to 5, the old path storage included), then resolves,
// reads, compares and applies it against a small object graph. Bad input
// may only give the archive's error flag, a binding without a recorded
// value or path, or a failed resolution.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/io/archive.h"
#include "host/objects/reflected_serialization.h"
#include "host/testing/binding_testing.h"
#include "support/binding_collection.h"
#include "support/property_binding.h"
#include "support/property_binding_kinds.h"

namespace {

struct Graph {
  BindingTestHolder* Holder = nullptr;
  ObjectPropertyBindings* Bindings = nullptr;
};

Graph& FuzzGraph() {
  static Graph Made = [] {
    Graph G;
    ReflectedObject* Package = ConstructObject(GetModuleRootClass(), nullptr, u"/Fuzz/PropertyBindings");
    SetObjectHeld(Package, true);
    G.Holder = MakeBindingTestGraph(Package, u"Holder").Holder;
    G.Bindings = ConstructObject<ObjectPropertyBindings>(Package, u"Bindings");
    G.Bindings->SetTarget(G.Holder);
    return G;
  }();
  return Made;
}

void SerializeBody(void* Context, Archive& Ar) { static_cast<PropertyBindingBase*>(Context)->Serialize(Ar); }

ReflectedClass* KindOf(uint8_t Byte) {
  ReflectedClass* const Kinds[] = {PropertyBindingBase::StaticClass(),       TransformPropertyBinding::StaticClass(),
                                   VisibilityPropertyBinding::StaticClass(), ColorPropertyBinding::StaticClass(),
                                   ObjectSlotPropertyBinding::StaticClass(), OptionPropertyBinding::StaticClass(),
                                   SoftObjectPropertyBinding::StaticClass()};
  return Kinds[(Byte / 6) % 7];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  Graph& G = FuzzGraph();
  ReflectedClass* Kind = KindOf(Data[0]);
  auto* Binding = static_cast<PropertyBindingBase*>(ConstructObject(Kind, G.Bindings, nullptr));
  MemoryReader Reader(Data + 1, int64_t(Size - 1));
  const int32_t Version = Data[0] % 6;
  Reader.SetFormatVersion(PropertyBindingFormatVersionKey, Version);
  Reader.SetFormatVersion(HostFieldFormatVersionKey, Version < 4 ? 3 : 4);
  Binding->Serialize(Reader);
  if (!Reader.HasError()) {
    DynArray<uint8_t> Current;
    if (Binding->Resolve(nullptr)) {
      Binding->ReadCurrentValue(Current);
      Binding->IsValueCurrent();
      Binding->GetDefaultValueBytes();
      Binding->Apply();
      Binding->RecordCurrentValue();
      // What was recorded saves and loads again without error.
      std::vector<uint8_t> Bytes;
      MemoryWriter Writer(Bytes);
      if (!SerializeVersionedData(Writer, SerializeBody, Binding)) std::abort();
      auto* Again = static_cast<PropertyBindingBase*>(ConstructObject(Kind, G.Bindings, nullptr));
      MemoryReader Back(Bytes);
      if (!SerializeVersionedData(Back, SerializeBody, Again)) std::abort();
      Again->MarkForDisposal();
    }
  } else if (Binding->GetHasRecordedValue() || !Binding->Segments.IsEmpty()) {
    std::abort();
  }
  Binding->MarkForDisposal();
  CollectGarbage();
  return 0;
}
