// Reads arbitrary bytes as a stored plain parameter store through the
// override store's conversion. Every input either loads, and then a save of
// the result reloads to an equal store, or sets the archive's error flag and
// leaves the store exactly as it was. The same bytes are also read as a plain
// store without the conversion's checks, made fit by EnsureArraySizes and
// pushed into a store bound to it: every entry then lies inside the limits
// and the push stays inside both stores.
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

// A plain store as stored data gives it: sized by EnsureArraySizes, then
// bound to a copy of itself and pushed.
void EnsureAndPush(const uint8_t* Data, size_t Size) {
  VariableStore Raw;
  MemoryReader Reader(Data, int64_t(Size));
  SerializeReflectedFields(Reader, VariableStore::StaticStruct(), &Raw);
  if (Reader.HasError()) return;
  SortParameterRecordsByName(Raw.Variables);
  Raw.EnsureArraySizes(false);
  for (const VariableEntry& Entry : Raw.Variables) {
    if (Entry.Name.IsNone() || !Entry.TypeObject) continue;
    switch (ClassifyStoreVariable(Entry.TypeObject, Entry.TypeKind)) {
      case StoreVariableClass::Provider:
        if (Entry.Slot < 0 || Entry.Slot >= Raw.ProviderObjects.GetCount()) std::abort();
        break;
      case StoreVariableClass::ObjectReference:
        if (Entry.Slot < 0 || Entry.Slot >= Raw.ObjectRefs.GetCount()) std::abort();
        break;
      case StoreVariableClass::Data: {
        const int64_t End = int64_t(Entry.Slot) + GetEntryAlignedSize(Entry);
        if (Entry.Slot == -1 && End == -1) break;
        if (Entry.Slot < 0 || End > Raw.Data.GetCount() || End > MaxStoreDataBytes) std::abort();
        break;
      }
    }
  }
  VariableStore Target;
  Target.CopyFrom(Raw);
  Raw.AddBinding(Target);
  // A stale layout on both sides: the push must stay inside both.
  Target.Data.SetCountZeroedElem(Target.Data.GetCount() / 2, true);
  Target.ProviderObjects.SetCountZeroedElem(Target.ProviderObjects.GetCount() / 2, true);
  Raw.DirtyFlags = StoreAllChanged;
  Raw.PushToBoundStores();
  Raw.Reset(false);
  Raw.PushToBoundStores();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  PrepareFuzzWorld();
  EnsureAndPush(Data, Size);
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
