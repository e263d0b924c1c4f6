// Loads arbitrary bytes into an object with a field of every kind, then
// checks that a save of whatever loaded reads back without error, to equal
// fields and to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/io/archive.h"
#include "host/objects/objects.h"
#include "host/testing/reflection_testing.h"

namespace {

ReflectedObject* FuzzPackage() {
  static ReflectedObject* const Package = [] {
    ReflectedObject* Made = ConstructObject(GetModuleRootClass(), nullptr, u"/Fuzz/Reflection");
    SetObjectHeld(Made, true);
    // Something for stored object paths to find.
    ConstructObject<ReflectTestComponent>(Made, u"Target");
    return Made;
  }();
  return Package;
}

std::vector<uint8_t> Save(ReflectedObject& Object) {
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  Object.Serialize(Writer);
  if (Writer.HasError()) std::abort();
  return Bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  ReflectedObject* Package = FuzzPackage();
  auto* First = ConstructObject<ReflectTestAllKinds>(Package);
  auto* Second = ConstructObject<ReflectTestAllKinds>(Package);
  MemoryReader Reader(Data, int64_t(Size));
  First->Serialize(Reader);

  const std::vector<uint8_t> Saved = Save(*First);
  MemoryReader Again(Saved);
  Second->Serialize(Again);
  if (Again.HasError() || !Again.AtEnd()) std::abort();
  if (!StructValuesEqual(ReflectTestAllKinds::StaticClass(), static_cast<ReflectedObject*>(First),
                         static_cast<ReflectedObject*>(Second))) {
    std::abort();
  }
  if (Save(*Second) != Saved) std::abort();

  First->MarkForDisposal();
  Second->MarkForDisposal();
  CollectGarbage();
  return 0;
}
