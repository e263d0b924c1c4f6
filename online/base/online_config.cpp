/*
 * Resolves the online layer's settings from the command line, the configuration store and built-in
 * defaults. The online number is worked out on the first call and kept in one integer that is also
 * bound to a console setting, so later calls return whatever that integer holds by then. The
 * pair-list reader and the enabled test keep nothing between calls and ask the store again each
 * time. Without a store, the list is left unchanged and services count as enabled.
 */
#include "online/base/online_config.h"

#include <mutex>

#include "host/startup/config.h"
#include "host/net/named_services.h"
#include "host/startup/settings.h"
#include "host/text/text.h"

const char16_t* const OnlineBaseModuleName = u"OnlineBaseLayer";
const char16_t* const WorkerWaitConfigKey = u"WorkerWaitMs";
const char16_t* const LanBeaconConfigSection = u"OnlineLanBeacon";
const char16_t* const LanBeaconPortConfigKey = u"Port";
const char16_t* const LanBeaconProtocolConfigKey = u"ProtocolId";
const char16_t* const ServiceEnabledConfigKey = u"Enabled";
const char16_t* const ServiceSectionFormat = u"OnlineService.%s";
const char16_t* const DefaultServiceConfigKey = u"DefaultService";
const char16_t* const SecondaryServiceConfigKey = u"SecondaryService";
const char16_t* const ServiceModulesConfigKey = u"ServiceModules";
const char16_t* const ServiceAliasesConfigKey = u"ServiceAliases";
const char16_t* const OnlineNumberOverrideConfigKey = u"OverrideOnlineNumber";
const char16_t* const OnlineNumberConfigKey = u"OnlineNumber";
const char16_t* const OnlineNumberSwitch = u"OnlineNumber";
const char16_t* const OnlineNumberSettingName = u"online.Number";

namespace {

// Shared with the console setting, hence the reads and writes through LoadSettingValue and
// StoreSettingValue.
int32_t ConfiguredOnlineNumber = 0;

// Keeps the console setting bound to ConfiguredOnlineNumber; the binding is
// undone at exit.
struct OnlineNumberSetting {
  SettingEntry* Entry = nullptr;
  OnlineNumberSetting() {
    Entry = GetSettingsRegistry().BindInt32Variable(OnlineNumberSettingName, &ConfiguredOnlineNumber,
                                                    u"The online number this build advertises and accepts", 0);
  }
  ~OnlineNumberSetting() {
    // Runs during static destruction, when the registry may already be gone, so its instance
    // pointer is tested first.
    if (SettingsRegistryInstance && Entry) SettingsRegistryInstance->Unregister(Entry, true);
  }
};

// Strips spaces and tabs only. For " a b " Start stops at 1 and End at 4, leaving "a b"; an
// all-blank text ends with Start equal to End and becomes empty.
void TrimBlanks(String& Text) {
  int32_t Start = 0;
  int32_t End = Text.GetLength();
  while (Start < End && (Text[Start] == u' ' || Text[Start] == u'\t')) ++Start;
  while (End > Start && (Text[End - 1] == u' ' || Text[End - 1] == u'\t')) --End;
  if (Start == 0 && End == Text.GetLength()) return;
  Text = String(Text.GetText() + Start, End - Start);
}

}  // namespace

uint32_t GetConfiguredOnlineNumber() {
  static OnlineNumberSetting Setting;  // registered once, thread-safely
  static std::once_flag Computed;
  std::call_once(Computed, [] {
    int32_t FromCommandLine = 0;
    // A switch value of 0 counts as no switch, so the configuration is still consulted.
    if (CommandLineGetInt(GetCommandLineText(), OnlineNumberSwitch, FromCommandLine) && FromCommandLine != 0) {
      StoreSettingValue(&ConfiguredOnlineNumber, FromCommandLine);
      return;
    }
    bool Override = false;
    int32_t Configured = 0;
    if (ConfigurationObject) {
      ConfigurationObject->GetBool(OnlineBaseModuleName, OnlineNumberOverrideConfigKey, Override, nullptr);
      ConfigurationObject->GetInt(OnlineBaseModuleName, OnlineNumberConfigKey, Configured, nullptr);
    }
    // Without the override flag a configured number is ignored; with the flag but no number key, 0
    // is stored.
    StoreSettingValue(&ConfiguredOnlineNumber, Override ? Configured : int32_t(GetDefaultOnlineNumber()));
  });
  return uint32_t(LoadSettingValue(&ConfiguredOnlineNumber));
}

void ReadConfigPairList(const char16_t* Section, const char16_t* Key, const char16_t* FileName,
                        DynArray<ConfigPair>& Out) {
  if (!ConfigurationObject) return;
  DynArray<String> Entries;
  ConfigurationObject->GetStringArray(Section, Key, Entries, FileName);
  Out.Reserve(Out.GetCount() + Entries.GetCount());
  for (String& Entry : Entries) {
    // Blanks go first so that the parentheses are the outermost characters: " ( a , b,c )" ends as
    // the pair "a" and "b,c".
    TrimBlanks(Entry);
    if (!Entry.IsEmpty() && Entry[0] == u'(') Entry.RemoveAt(0);
    // The emptiness test is repeated because an entry of just "(" is empty by now.
    if (!Entry.IsEmpty() && Entry[Entry.GetLength() - 1] == u')') Entry.RemoveAt(Entry.GetLength() - 1);
    ConfigPair Pair;
    const int32_t Separator = Entry.Find(u",");
    if (Separator >= 0) {
      Pair.First = String(Entry.GetText(), Separator);
      Pair.Second = String(Entry.GetText() + Separator + 1, Entry.GetLength() - Separator - 1);
      TrimBlanks(Pair.First);
      TrimBlanks(Pair.Second);
    }
    Out.Add(std::move(Pair));
  }
}

bool IsOnlineServiceEnabled(const InternedName& ServiceName, const InternedName& InstanceName) {
  if (!ConfigurationObject) return true;
  String Section;
  FormatString(Section, ServiceSectionFormat, ServiceName.ToString());
  bool Enabled = true;
  ConfigurationObject->GetBool(Section.GetText(), ServiceEnabledConfigKey, Enabled, nullptr);
  // Read second into the same variable, so the instance key wins either way: service false and
  // instance true gives true.
  if (!InstanceName.IsNone()) {
    Section.AppendChar(ServiceInstanceSeparator);
    Section.Append(InstanceName.ToString());
    ConfigurationObject->GetBool(Section.GetText(), ServiceEnabledConfigKey, Enabled, nullptr);
  }
  return Enabled;
}
