#pragma once
// Configuration of the base layer: the section and key texts every part of
// the layer reads, the configured online number, configured lists of pairs,
// and the enabled test of a service.
//
// Everything is read from the process's configuration store
// (ConfigurationObject, main configuration file) in the section named by
// OnlineBaseModuleName unless noted. A missing store or key keeps the
// default. Values read by the layer:
//   WorkerWaitMs (int, 50)            the online worker's longest idle wait
//   [OnlineLanBeacon] Port (14001), ProtocolId (9999)  the LAN beacon
//   [OnlineService.<name>] Enabled, and [OnlineService.<name>:<instance>]
//                                     Enabled (true when missing)
//   DefaultService (text)             the service that none identifiers name
//   SecondaryService (text, none)     the service made at start-up
//   ServiceModules, ServiceAliases    lists of "(first, second)" pairs
//   OverrideOnlineNumber (bool, false), OnlineNumber (int, 0)
// and from the command line the switch -OnlineNumber=<n>.
#include <cstdint>

#include "host/text/names.h"
#include "core/containers/dyn_array.h"
#include "core/containers/string.h"

// The base layer's module name (the section of its configuration).
extern const char16_t* const OnlineBaseModuleName;
extern const char16_t* const WorkerWaitConfigKey;
extern const char16_t* const LanBeaconConfigSection;
extern const char16_t* const LanBeaconPortConfigKey;
extern const char16_t* const LanBeaconProtocolConfigKey;
extern const char16_t* const ServiceEnabledConfigKey;
extern const char16_t* const ServiceSectionFormat;
inline constexpr char16_t ServiceInstanceSeparator = u':';
extern const char16_t* const DefaultServiceConfigKey;
extern const char16_t* const SecondaryServiceConfigKey;
extern const char16_t* const ServiceModulesConfigKey;
extern const char16_t* const ServiceAliasesConfigKey;
extern const char16_t* const OnlineNumberOverrideConfigKey;
extern const char16_t* const OnlineNumberConfigKey;
extern const char16_t* const OnlineNumberSwitch;
extern const char16_t* const OnlineNumberSettingName;

// The online number servers and clients of one build agree on: the
// command-line value when it is not 0, else the configured number when the
// override flag is set, else the host's default. Computed once per process
// (later changes of the command line or configuration do not change it);
// the number is also a console setting (OnlineNumberSettingName), and a
// change made there is what later calls answer.
uint32_t GetConfiguredOnlineNumber();

struct ConfigPair {
  String First;
  String Second;
};

// Reads a configured list of "(first, second)" texts: blanks around the
// entry and around each half are dropped, the parentheses are optional, and
// the halves are split at the first comma. An entry without a comma gives a
// pair of empty texts. Appends to Out.
void ReadConfigPairList(const char16_t* Section, const char16_t* Key, const char16_t* FileName,
                        DynArray<ConfigPair>& Out);

// Whether a service (and an instance of it) may be created: the Enabled key
// of the service's section, replaced by that of its instance section when
// the instance name is not none; true when neither holds the key.
bool IsOnlineServiceEnabled(const InternedName& ServiceName, const InternedName& InstanceName);
