// Loads arbitrary bytes as a configuration file, writes what loaded back to
// text and loads that again: the second load must give the same sections,
// keys (in order, with their first spelling) and values, and writing it
// must give the same text. Every value also goes through the typed getters,
// which may refuse it but must not crash. The same bytes loaded from a file
// (LoadFile) give the same text, and values set again and again, added and
// removed read back as last done. A line that is not understood is only a
// warning; nothing may crash, leak or hit undefined behaviour.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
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

// The same bytes as a file on disk, through LoadFile: what loads is what
// the text gave.
void CheckLoadFromDisk(std::string_view Bytes, const std::string& Written) {
  static char Directory[] = "/tmp/config_file_fuzzer_XXXXXX";
  static const bool Made = mkdtemp(Directory) != nullptr && std::atexit([] { rmdir(Directory); }) == 0;
  if (!Made) return;
  const std::string Path = std::string(Directory) + "/Disk.ini";
  std::FILE* File = std::fopen(Path.c_str(), "wb");
  if (!File) return;
  std::fwrite(Bytes.data(), 1, Bytes.size(), File);
  std::fclose(File);
  ConfigStore Store;
  const std::u16string DirectoryText = WidenUtf8(Directory);
  FuzzCheck(Store.LoadFile(u"Disk", DirectoryText.c_str()));
  std::string FromDisk;
  FuzzCheck(Store.SaveToText(u"Disk", FromDisk));
  FuzzCheck(FromDisk == Written);
  std::remove(Path.c_str());
}

// Values set again and again (so that the store builds its text anew),
// added and removed: every key reads back what was last done to it.
void CheckChanges(ConfigStore& Store, const DynArray<String>& Sections) {
  const String Long(std::u16string(100, u'v').c_str());
  int32_t Changed = 0;
  for (const String& Section : Sections) {
    DynArray<String> Keys;
    FuzzCheck(Store.GetKeyNames(Section.GetText(), Keys, u"Fuzz"));
    for (const String& Key : Keys) {
      if (++Changed > 8) return;
      for (int32_t Round = 0; Round < 48; ++Round) Store.SetString(Section.GetText(), Key.GetText(), Long.GetText(), u"Fuzz");
      Store.AddString(Section.GetText(), Key.GetText(), Key.GetText(), u"Fuzz");
      DynArray<String> Values;
      FuzzCheck(Store.GetStringArray(Section.GetText(), Key.GetText(), Values, u"Fuzz"));
      FuzzCheck(Values.GetCount() == 2 && Values[0] == Long && Values[1] == Key);
      if (Changed % 2 == 0) {
        FuzzCheck(Store.RemoveKey(Section.GetText(), Key.GetText(), u"Fuzz"));
        FuzzCheck(!Store.GetStringArray(Section.GetText(), Key.GetText(), Values, u"Fuzz"));
      }
    }
  }
}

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
  CheckLoadFromDisk(Bytes, Written);
  CheckChanges(First, Sections);
  return 0;
}
