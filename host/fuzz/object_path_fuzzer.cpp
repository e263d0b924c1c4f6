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
#include "host/object_paths.h"
#include "host/objects.h"
#include "host/testing/reflection_testing.h"
#include "platform/utf_text.h"

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

ReflectedObject* FuzzPackage() {
  static ReflectedObject* const Package = [] {
    ReflectedObject* Made = ConstructObject(GetModuleRootClass(), nullptr, u"/Fuzz/Paths");
    SetObjectHeld(Made, true);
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
  static const bool Quiet = (GetGlobalLogSink().ReplaceConsoleSink(nullptr), true);
  (void)Quiet;
  ReflectedObject* Package = FuzzPackage();
  std::u16string Text = WidenUtf8(std::string_view(reinterpret_cast<const char*>(Data), Size));
  Text = Text.substr(0, Text.find(u'\0'));

  const ObjectPath Parsed = ObjectPath::FromText(Text.c_str());
  const String Printed = Parsed.ToString();
  Check(ObjectPath::FromText(Printed.GetText()) == Parsed);

  if (ReflectedObject* Found = LoadObjectByPath(nullptr, nullptr, Text.c_str(), nullptr, LoadFlagNoWarn)) {
    const size_t First = Text.find_first_not_of(u" \t\r\n");
    const size_t Last = Text.find_last_not_of(u" \t\r\n");
    Check(First != std::u16string::npos);
    const std::u16string Trimmed = Text.substr(First, Last - First + 1);
    Check(ObjectPath::FromObject(Found) == ObjectPath::FromText(Trimmed.c_str()));
  }
  LoadObjectByPath(ReflectTestComponent::StaticClass(), Package, Text.c_str(), nullptr, LoadFlagNoWarn);
  if (ReflectedClass* Class = LoadClassByPath(ReflectTestBase::StaticClass(), nullptr, Text.c_str())) {
    Check(Class->IsChildOf(ReflectTestBase::StaticClass()));
  }
  FindClassByName(nullptr, Text.c_str(), true);
  FindClassByName(Package, Text.c_str(), false);
  FindObjectByName(nullptr, Package, Text.c_str(), false);
  return 0;
}
