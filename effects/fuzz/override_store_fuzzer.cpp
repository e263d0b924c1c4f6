// Reads arbitrary bytes as a stored plain parameter store through the
// override store's conversion. Every input either loads, and then a save of
// the result reloads to an equal store, or sets the archive's error flag and
// leaves the store exactly as it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "effects/runtime/function_provider.h"
#include "effects/runtime/override_parameter_store.h"
#include "effects/runtime/testing/data_set_layouts.h"
#include "host/io/archive.h"
#include "host/objects/objects.h"
#include "host/objects/reflected_serialization.h"

namespace {

// Objects and types for stored paths and type names to find.
void PrepareFuzzWorld() {
  static const bool Prepared = [] {
    TestFloatType();
    TestIntType();
    TestVector3Type();
    ReflectedObject* Package = ConstructObject(GetModuleRootClass(), nullptr, u"/Fuzz/OverrideStore");
    SetObjectHeld(Package, true);
    ConstructObject<FunctionProvider>(Package, u"Provider");
    return true;
  }();
  (void)Prepared;
}

PropertyTag OlderStoreTag() {
  return PropertyTag{GetStructFieldClass()->Name, OverrideParameterStore::GetOlderStoreTypeName()};
}

bool SameContents(const VariableStore& A, const VariableStore& B) {
  return StructValuesEqual(VariableStore::StaticStruct(), &A, &B);
}

std::vector<uint8_t> Save(VariableStore& Store) {
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  SerializeReflectedFields(Writer, VariableStore::StaticStruct(), &Store);
  if (Writer.HasError()) std::abort();
  return Bytes;
}

// A store with contents of its own, so that a failed load shows any change.
void FillBefore(OverrideParameterStore& Store) {
  VmVariable Speed(InternedName(u"Speed"), TestFloatType(), VmTypeKindStruct);
  Speed.AllocateValue();
  const float Value = 3.0f;
  std::memcpy(Speed.Value.GetData(), &Value, 4);
  Store.AddVariable(Speed, false, true);
  Store.AddVariable(VmVariable(InternedName(u"Offset"), TestVector3Type(), VmTypeKindStruct), false, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  PrepareFuzzWorld();
  OverrideParameterStore Store;
  FillBefore(Store);
  OverrideParameterStore Before;
  FillBefore(Before);

  MemoryReader Reader(Data, int64_t(Size));
  const bool Converted = Store.ConvertFromStoreTag(OlderStoreTag(), Reader);
  if (Converted == Reader.HasError()) std::abort();
  if (!Converted) {
    if (!SameContents(Store, Before) || Store.NameMap.GetCount() != Before.NameMap.GetCount()) std::abort();
    return 0;
  }

  const std::vector<uint8_t> Saved = Save(Store);
  OverrideParameterStore Again;
  MemoryReader AgainReader(Saved);
  if (!Again.ConvertFromStoreTag(OlderStoreTag(), AgainReader) || AgainReader.HasError()) std::abort();
  if (!AgainReader.AtEnd() || !SameContents(Store, Again)) std::abort();
  if (Again.NameMap.GetCount() != Store.NameMap.GetCount()) std::abort();
  for (const VariableEntry& Entry : Store.Variables) {
    const VmVariable Variable(Entry.Name, Entry.TypeObject, uint16_t(Entry.TypeKind));
    if (Store.FindVariable(Variable) == nullptr) std::abort();
  }
  return 0;
}
