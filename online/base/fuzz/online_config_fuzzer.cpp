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
#include "host/config.h"
#include "host/names.h"
#include "online/base/json_serializer.h"
#include "online/base/online_config.h"
#include "platform/utf_text.h"

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

bool HasOuterBlank(const String& Text) {
  if (Text.IsEmpty()) return false;
  const auto Blank = [](char16_t C) { return C == u' ' || C == u'\t'; };
  return Blank(Text[0]) || Blank(Text[Text.GetLength() - 1]);
}

struct EveryKind : JsonSerializable {
  int32_t Count = 3;
  uint32_t Flags = 7;
  float Scale = 0.5f;
  double Ratio = 0.25;
  int64_t Coded = 1234567890123;
  String Name = String(u"default");
  DisplayText Title = DisplayText::FromString(String(u"Title"));
  int64_t Big = -5;
  bool Enabled = false;
  DynArray<int32_t> Ids;
  DynArray<String> Tags;
  StringInt32Map Scores;
  StringFloatMap Weights;
  StringInt64Map Totals;
  StringMap Labels;

  bool Serialize(JsonFieldSerializer& Serializer, bool InsideOpenObject) override {
    if (!InsideOpenObject) Serializer.StartObject();
    Serializer.SerializeInt32(u"count", Count);
    Serializer.SerializeUInt32(u"flags", Flags);
    Serializer.SerializeFloat(u"scale", Scale);
    Serializer.SerializeDouble(u"ratio", Ratio);
    Serializer.SerializeTextCoded64(u"coded", Coded);
    Serializer.SerializeString(u"name", Name);
    Serializer.SerializeDisplayText(u"title", Title);
    Serializer.SerializeInt64(u"big", Big);
    Serializer.SerializeBool(u"enabled", Enabled);
    Serializer.SerializeInt32Array(u"ids", Ids);
    Serializer.SerializeStringArray(u"tags", Tags);
    Serializer.SerializeInt32Map(u"scores", Scores);
    Serializer.SerializeFloatMap(u"weights", Weights);
    Serializer.SerializeInt64Map(u"totals", Totals);
    Serializer.SerializeStringMap(u"labels", Labels);
    if (!InsideOpenObject) Serializer.EndObject();
    return true;
  }
};

void CheckPairList(const char16_t* Key) {
  DynArray<String> Entries;
  ConfigurationObject->GetStringArray(OnlineBaseModuleName, Key, Entries, nullptr);
  DynArray<ConfigPair> Pairs;
  ReadConfigPairList(OnlineBaseModuleName, Key, nullptr, Pairs);
  Check(Pairs.GetCount() == Entries.GetCount());
  for (const ConfigPair& Pair : Pairs) Check(!HasOuterBlank(Pair.First) && !HasOuterBlank(Pair.Second));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const bool Quiet = (GetGlobalLogSink().ReplaceConsoleSink(nullptr), true);
  (void)Quiet;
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
  EveryKind First;
  if (!First.FromJson(Json)) return 0;
  // A field the writer leaves out (a text-coded number of 0 or less) reads
  // back as the fresh record's default: after one pass the text is fixed.
  EveryKind Second;
  Check(Second.FromJson(First.ToJson(false)));
  const String Written = Second.ToJson(false);
  EveryKind Third;
  Check(Third.FromJson(Written));
  Check(Third.ToJson(false) == Written);
  EveryKind Pretty;
  Check(Pretty.FromJson(Second.ToJson(true)));
  Check(Pretty.ToJson(false) == Written);
  return 0;
}
