// Feeds arbitrary text through the field import texts: ImportText on every
// field of an object with a field of each kind that takes text (numbers,
// booleans and bit fields, enums by entry name or value, names, strings,
// display texts, object and soft references by path). Properties: a text a
// field refuses leaves its value unchanged; a text a field takes, imported
// again into a fresh object, gives an equal value. Nothing may crash, leak
// or hit undefined behaviour.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/diagnostics.h"
#include "host/objects/fields.h"
#include "host/fuzz/fuzz_input.h"
#include "host/objects/objects.h"
#include "host/testing/reflection_testing.h"
#include "platform/utf_text.h"

namespace {

ReflectedObject* FuzzPackage() {
  static ReflectedObject* const Package = [] {
    ReflectedObject* Made = MakeHeldFuzzPackage(u"/Fuzz/Fields");
    // Something for reference fields to find by path.
    ConstructObject<ReflectTestComponent>(Made, u"Target");
    return Made;
  }();
  return Package;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  QuietFuzzLog();
  ReflectedObject* Package = FuzzPackage();
  const std::u16string Text = FuzzText(Data, Size);

  auto* Imported = ConstructObject<ReflectTestAllKinds>(Package);
  auto* Untouched = ConstructObject<ReflectTestAllKinds>(Package);
  auto* Again = ConstructObject<ReflectTestAllKinds>(Package);
  for (ReflectedFieldIterator It(ReflectTestAllKinds::StaticClass()); It; ++It) {
    const ReflectedField* Field = It.Field;
    if (!Field->CanImportText()) continue;
    void* Value = Field->ContainerToValue(static_cast<void*>(Imported));
    const void* Before = Field->ContainerToValue(static_cast<const void*>(Untouched));
    if (!Field->ImportText(Text.c_str(), Value)) {
      FuzzCheck(Field->ValuesEqual(Value, Before));
      continue;
    }
    void* Second = Field->ContainerToValue(static_cast<void*>(Again));
    FuzzCheck(Field->ImportText(Text.c_str(), Second));
    FuzzCheck(Field->ValuesEqual(Value, Second));
  }
  Imported->MarkForDisposal();
  Untouched->MarkForDisposal();
  Again->MarkForDisposal();
  CollectGarbage();
  return 0;
}
