// Feeds arbitrary text through the readers of object and class paths:
// ObjectPath::FromText and its text form, LoadObjectByPath (from the top
// and inside an outer), LoadClassByPath, FindClassByName and
// FindObjectByName, against a small package of live objects. Properties:
// a path's text form reads back to an equal path; an object found by path
// has that path (letter case aside); a class found by path derives from the
// base asked for. A path naming nothing is only a log line. Nothing may
// crash, leak or hit undefined behaviour.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/diagnostics.h"
#include "host/fuzz/fuzz_input.h"
#include "host/objects/object_paths.h"
#include "host/objects/objects.h"
#include "host/testing/reflection_testing.h"
#include "platform/utf_text.h"

namespace {

ReflectedObject* FuzzPackage() {
  static ReflectedObject* const Package = [] {
    ReflectedObject* Made = MakeHeldFuzzPackage(u"/Fuzz/Paths");
    ReflectedObject* Owner = ConstructObject<ReflectTestOwner>(Made, u"Owner");
    ConstructObject<ReflectTestComponent>(Owner, u"Inner");
    ConstructObject<ReflectTestAllKinds>(Made, u"Kinds");
    return Made;
  }();
  return Package;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // Paths that name nothing are reported in the log: keep it quiet.
  QuietFuzzLog();
  ReflectedObject* Package = FuzzPackage();
  const std::u16string Text = FuzzText(Data, Size);

  const ObjectPath Parsed = ObjectPath::FromText(Text.c_str());
  const String Printed = Parsed.ToString();
  FuzzCheck(ObjectPath::FromText(Printed.GetText()) == Parsed);

  if (ReflectedObject* Found = LoadObjectByPath(nullptr, nullptr, Text.c_str(), nullptr, LoadFlagNoWarn)) {
    // The blanks the lookup trims (a byte-order mark among them).
    constexpr std::u16string_view Blanks = u" \t\r\n\uFEFF";
    const size_t First = Text.find_first_not_of(Blanks);
    const size_t Last = Text.find_last_not_of(Blanks);
    FuzzCheck(First != std::u16string::npos);
    const std::u16string Trimmed = Text.substr(First, Last - First + 1);
    FuzzCheck(ObjectPath::FromObject(Found) == ObjectPath::FromText(Trimmed.c_str()));
  }
  LoadObjectByPath(ReflectTestComponent::StaticClass(), Package, Text.c_str(), nullptr, LoadFlagNoWarn);
  if (ReflectedClass* Class = LoadClassByPath(ReflectTestBase::StaticClass(), nullptr, Text.c_str())) {
    FuzzCheck(Class->IsChildOf(ReflectTestBase::StaticClass()));
  }
  FindClassByName(nullptr, Text.c_str(), true);
  FindClassByName(Package, Text.c_str(), false);
  FindObjectByName(nullptr, Package, Text.c_str(), false);
  return 0;
}
