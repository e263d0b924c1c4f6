// Feeds arbitrary bytes through the online layer's configuration readers.
// The input is split at its first zero byte: the first part is loaded as
// the main configuration file and read through ReadConfigPairList (the
// service module and alias lists), IsOnlineServiceEnabled and the layer's
// numbers; the second part is a JSON document read into a record with a
// field of every serializer kind. Properties: every configured list entry
// gives one pair, with halves that carry no outer blanks; what the record
// read and wrote reads back (from the compact and the pretty layout) into a
// fresh record that writes the same text.
// Nothing may crash, leak or hit undefined behaviour.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/diagnostics.h"
#include "host/startup/config.h"
#include "host/fuzz/fuzz_input.h"
#include "host/text/names.h"
#include "online/base/json_serializer.h"
#include "online/base/online_config.h"
#include "online/base/tests/json_sample_record.h"
#include "platform/utf_text.h"

namespace {

bool HasOuterBlank(const String& Text) {
  if (Text.IsEmpty()) return false;
  const auto Blank = [](char16_t C) { return C == u' ' || C == u'\t'; };
  return Blank(Text[0]) || Blank(Text[Text.GetLength() - 1]);
}

void CheckPairList(const char16_t* Key) {
  DynArray<String> Entries;
  ConfigurationObject->GetStringArray(OnlineBaseModuleName, Key, Entries, nullptr);
  DynArray<ConfigPair> Pairs;
  ReadConfigPairList(OnlineBaseModuleName, Key, nullptr, Pairs);
  FuzzCheck(Pairs.GetCount() == Entries.GetCount());
  for (const ConfigPair& Pair : Pairs) FuzzCheck(!HasOuterBlank(Pair.First) && !HasOuterBlank(Pair.Second));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  QuietFuzzLog();
  const std::string_view Bytes(reinterpret_cast<const char*>(Data), Size);
  const size_t Zero = Bytes.find('\0');

  ConfigStore Store;
  ConfigStore* const Previous = ConfigurationObject;
  ConfigurationObject = &Store;
  Store.LoadFromText(DefaultConfigFileName, Bytes.substr(0, Zero));
  CheckPairList(ServiceModulesConfigKey);
  CheckPairList(ServiceAliasesConfigKey);
  static const InternedName Services[] = {InternedName(u"Null"), InternedName(u"Lan"), InternedName()};
  for (const InternedName& Service : Services) {
    for (const InternedName& Instance : Services) IsOnlineServiceEnabled(Service, Instance);
  }
  int32_t Number = 0;
  Store.GetInt(OnlineBaseModuleName, WorkerWaitConfigKey, Number, nullptr);
  Store.GetInt(LanBeaconConfigSection, LanBeaconPortConfigKey, Number, nullptr);
  ConfigurationObject = Previous;

  if (Zero == std::string_view::npos) return 0;
  const String Json(WidenUtf8(Bytes.substr(Zero + 1)));
  JsonSampleRecord First;
  if (!First.FromJson(Json)) return 0;
  // A field the writer leaves out (a text-coded number of 0 or less) reads
  // back as the fresh record's default: after one pass the text is fixed.
  JsonSampleRecord Second;
  FuzzCheck(Second.FromJson(First.ToJson(false)));
  const String Written = Second.ToJson(false);
  JsonSampleRecord Third;
  FuzzCheck(Third.FromJson(Written));
  FuzzCheck(Third.ToJson(false) == Written);
  JsonSampleRecord Pretty;
  FuzzCheck(Pretty.FromJson(Second.ToJson(true)));
  FuzzCheck(Pretty.ToJson(false) == Written);
  return 0;
}
