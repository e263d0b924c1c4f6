// Loads arbitrary bytes as a configuration file, writes what loaded back to
// text and loads that again: the second load must give the same sections,
// keys (in order, with their first spelling) and values, and writing it
// must give the same text. Every value also goes through the typed getters,
// which may refuse it but must not crash. A line that is not understood is
// only a warning; nothing may crash, leak or hit undefined behaviour.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/diagnostics.h"
#include "host/startup/config.h"
#include "host/fuzz/fuzz_input.h"

namespace {

void TryGetters(const ConfigStore& Store, const String& Section, const String& Key, const char16_t* File) {
  int32_t Int = 0;
  bool Bool = false;
  float Float = 0.0f;
  double Double = 0.0;
  float Vector[3] = {0, 0, 0};
  Store.GetInt(Section.GetText(), Key.GetText(), Int, File);
  Store.GetBool(Section.GetText(), Key.GetText(), Bool, File);
  Store.GetFloat(Section.GetText(), Key.GetText(), Float, File);
  Store.GetDouble(Section.GetText(), Key.GetText(), Double, File);
  Store.GetVector(Section.GetText(), Key.GetText(), Vector, File);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // The warnings of malformed lines are expected: keep them off the console.
  QuietFuzzLog();

  const std::string_view Bytes(reinterpret_cast<const char*>(Data), Size);
  ConfigStore First;
  First.LoadFromText(u"Fuzz", Bytes);
  std::string Written;
  FuzzCheck(First.SaveToText(u"Fuzz", Written));

  ConfigStore Second;
  // What the store wrote has no line it does not understand.
  FuzzCheck(Second.LoadFromText(u"Fuzz", Written) == 0);
  std::string WrittenAgain;
  FuzzCheck(Second.SaveToText(u"Fuzz", WrittenAgain));
  FuzzCheck(WrittenAgain == Written);

  DynArray<String> Sections, SecondSections;
  FuzzCheck(First.GetSectionNames(Sections, u"Fuzz"));
  FuzzCheck(Second.GetSectionNames(SecondSections, u"Fuzz"));
  FuzzCheck(Sections == SecondSections);
  for (const String& Section : Sections) {
    DynArray<String> Keys, SecondKeys;
    FuzzCheck(First.GetKeyNames(Section.GetText(), Keys, u"Fuzz"));
    FuzzCheck(Second.GetKeyNames(Section.GetText(), SecondKeys, u"Fuzz"));
    FuzzCheck(Keys == SecondKeys);
    for (const String& Key : Keys) {
      DynArray<String> Values, SecondValues;
      FuzzCheck(First.GetStringArray(Section.GetText(), Key.GetText(), Values, u"Fuzz"));
      FuzzCheck(Second.GetStringArray(Section.GetText(), Key.GetText(), SecondValues, u"Fuzz"));
      FuzzCheck(Values == SecondValues);
      TryGetters(First, Section, Key, u"Fuzz");
    }
  }
  return 0;
}
