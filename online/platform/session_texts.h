#pragma once
// A session as key/value texts (the data of a lobby, the rules of a game
// server), the readers that turn such pairs back into a session entry, and
// the connect strings of a session's addresses.
//
// Keys: the fixed keys below; every other key is a typed setting (name,
// underscore, kind letter; platform_texts.h). Values are decimal numbers
// or texts; texts travel as UTF-8.
//
// The readers take outside input. A key given twice counts once toward the
// mandatory keys, so a repeated key never makes up for a missing one; a
// value that is no number reads 0; an unparsable typed key rejects the
// whole description. The lobby reader reads each pair into 2000-byte
// buffers that it terminates itself, so a text that fills its buffer stays
// inside it. A typed setting whose name this process does not know is
// dropped (its name is never added to the name table), and so is every
// setting past "online.SessionSettingsPerAnswer" (platform_declarations.h).
#include <cstdint>

#include "core/containers/string.h"
#include "online/base/online_service_base.h"
#include "online/base/session_records.h"
#include "online/platform/platform_collections.h"
#include "online/platform/session_records.h"

class SdkLobbyInterface;
struct SdkKeyValue;

extern const char16_t* const OwnerIdKey;       // 8 characters
extern const char16_t* const OwnerNameKey;     // 10
extern const char16_t* const OpenFirstKey;     // 15
extern const char16_t* const OpenSecondKey;    // 14
extern const char16_t* const AuxTextKey;       // 7
extern const char16_t* const HostIpKey;        // 6
extern const char16_t* const HostPortKey;      // 8
extern const char16_t* const SessionKindKey;   // 9
extern const char16_t* const PeerAddressKey;   // 7
extern const char16_t* const PeerPortKey;      // 7
extern const char16_t* const CountFirstKey;    // 10
extern const char16_t* const CountSecondKey;   // 11
extern const char16_t* const FlagsKey;         // 12
extern const char16_t* const SettingsIntKey;   // 7

// The kind texts a session's pairs carry (how a finder reaches the host):
// 1 "Direct", 2 "P2P", 3 "DirectAndPeer"; any other number "None" (which
// reads back as no kind).
const char16_t* SessionKindText(int32_t Kind);
inline const char16_t* SmallKindText(int32_t Kind) { return SessionKindText(Kind); }

// The ten flags as bits 0..9 (a non-zero byte sets its bit).
int32_t FlagBits(const OnlineSettingsRecord& Settings);

// The builders add to Out (a key already there is replaced). A session's
// pairs carry the auxiliary text of the process's platform service when its
// auxiliary interface (getter 14) is ready and gives one.
void AppendSessionPairs(const OnlineSettingsEntry& Session, StringPairMap& Out);
void AppendSessionInfoPairs(const PlatformSessionInfo& Info, StringPairMap& Out);
inline void AddKeyValuePairs(const PlatformSessionInfo& Info, StringPairMap& Out) { AppendSessionInfoPairs(Info, Out); }
void AppendSettingsPairs(const OnlineSettingsRecord& Settings, StringPairMap& Out);

// A game server's information: the session information with the server's
// kind (1 or 2, 0 until known), worked out once from the configuration.
struct PlatformServerInfo : PlatformSessionInfo {
  uint8_t CachedKind = 0;
};
// Configuration (section OnlineBaseModuleName), read while the platform
// service exists: with the helper registered the kind is 2 unless
// HelperServerKindConfigKey is false, otherwise 2 only when
// ServerKindConfigKey is true.
extern const char16_t* const ServerKindConfigKey;
extern const char16_t* const HelperServerKindConfigKey;
// The server's kind pair (written also while the kind is 0) and its peer
// address pairs.
void AppendServerInfoPairs(PlatformServerInfo& Info, StringPairMap& Out);
// The settings of exactly this tag (the fixed pairs are not written).
void AppendTaggedSettingPairs(const OnlineSettingsRecord& Settings, StringPairMap& Out, int32_t Tag);
inline void CollectAdvertised(const OnlineSettingsRecord& Settings, StringPairMap& Out, int32_t Tag) {
  AppendTaggedSettingPairs(Settings, Out, Tag);
}
// All of a session's pairs (AppendSessionPairs) into a new map.
StringPairMap SettingsKeyValueTexts(const OnlineSettingsEntry& Session);

// "a.b.c.d:port" through the host address when it is valid and the
// connection kind is 1, else "p2pid:<id>:port" through a valid peer
// address; Port above 0 replaces the address's own. False, Out untouched,
// when neither is usable.
bool FormatConnectString(const SharedRef<PlatformSessionInfo, RefMode::Plain>& Info, String& Out, int32_t Port);

// The lobby reader: the pairs of the lobby through the SDK's lobby
// interface into Entry (its named settings emptied first). Accepts only a
// description with the nine mandatory keys, a host address (ip and port,
// both non-zero) or a peer address (id non-zero and port), and this build's
// number; then Entry's Info is a new lobby information. A rejected one
// leaves Info as it was. The auxiliary text is read only with a Result and
// a Service whose auxiliary interface (its getter 64) measures it: a
// non-negative measure is the result's ResultMetric.
inline constexpr int32_t AuxiliaryTextInterfaceNumber = 64;
bool ReadSessionFromLobbyData(SdkLobbyInterface* Lobbies, uint64_t LobbyId, OnlineSettingsEntry& Entry,
                              SessionSearchResult* Result, OnlineServiceBase* Service = nullptr);

// What a game server answered to a rules query.
struct ServerRulesAnswer {
  uint64_t AccountId = 0;
  SharedRef<InternetAddress, RefMode::Plain> HostAddress;
  StringPairMap Rules;
  OnlineSettingsEntry* Entry = nullptr;
};
// The rules reader: the four mandatory keys, and a peer address or a valid
// host address; Entry's named settings are added to, not emptied.
bool ReadSessionFromServerRules(ServerRulesAnswer& Answer);
inline bool BuildSettingsFromKeyValues(ServerRulesAnswer& Answer) { return ReadSessionFromServerRules(Answer); }

// The buffers of one lobby pair.
inline constexpr int32_t LobbyPairBufferBytes = 2000;

// ---- Search queries
// The query setting that asks for lobbies (bool), and the five settings the
// server-list filters read: two texts and three switches.
extern const char16_t* const LobbyQueryFlagName;
// The query setting (text) of a friend's game server address, "a.b.c.d"
// with an optional ":port".
extern const char16_t* const FriendServerAddressName;
extern const char16_t* const ServerFilterTextNameA;
extern const char16_t* const ServerFilterTextNameB;
extern const char16_t* const ServerFilterSwitchNameA;
extern const char16_t* const ServerFilterSwitchNameB;
extern const char16_t* const ServerFilterSwitchNameC;
// Whether Name is one of the five, or the lobby flag: none of them is a
// lobby filter.
bool IsReservedQueryName(const InternedName& Name);
// The lobby data key a query setting is compared with: its typed key, the
// key its session writes. False for kinds without one.
bool MapQuerySettingToSdkKey(const InternedName& Name, const VariantValue& Value, String& Out);
// A query tag (0 equal, 1 not equal, 2 greater, 3 greater or equal, 4
// less, 5 less or equal) as the SDK's filter code: 1 -> 3, 2 -> 1, 3 -> 2,
// 4 -> -1, 5 -> -2, any other 0.
int32_t ComparisonToSdkFilter(int32_t Comparison);
inline int32_t MapComparisonToSdk(int32_t Comparison) { return ComparisonToSdkFilter(Comparison); }

// The server-list filters of a search: a fixed first pair, then the two
// texts (narrowed to 7-bit, '?' for the rest) and the three switches that
// are set. Keys and values are cut to 255 bytes and terminated.
void BuildServerListFilterPairs(const SessionSearch& Search, DynArray<SdkKeyValue>& Out);
// The server-list keys the five settings are sent under, and the fixed pair.
extern const char* const ServerListFixedKey;
extern const char* const ServerListFixedValue;
extern const char* const ServerListSwitchValue;
// The setting a listed server's description is kept under (tag 2), and
// the prefix of the build number in its tag list.
extern const char16_t* const ServerDescriptionSettingName;
extern const char16_t* const ServerBuildTagPrefix;  // 8 characters

// ---- Published game-server details
// A participant of the game as the server's details show it.
struct ServerParticipantEntry {
  PlatformIdRef Id;
  String Name;
  float Score = 0.0f;
};
// The participants of the running game (the game state of the engine's
// running instance, host/world/players.h): each with an 8-byte id as a
// platform id (an id of another size is left out). Empty without a game or
// its state. Main thread (the update task takes them when it is queued).
DynArray<ServerParticipantEntry> GatherGameParticipants();
// The two settings the details take apart (the map text and the bot
// count), the three fixed keys' texts are the owner, name and flag keys.
extern const char16_t* const ServerMapSettingName;
extern const char16_t* const ServerBotCountSettingName;
inline constexpr int32_t ServerShortTextLimit = 128;
inline constexpr int32_t ServerLongTextLimit = 2048;
// Pushes a hosted server's details to the SDK's game-server interface:
// name, player limit, region, password flag, map and bots, participants
// (null: none), the short and long texts and the key/value pairs. Nothing
// without the interface.
void PublishServerDetails(const DynArray<ServerParticipantEntry>* Participants, const OnlineSettingsEntry& Session);
inline void PublishServerSessionDetails(const DynArray<ServerParticipantEntry>* Participants,
                                        const OnlineSettingsEntry& Session) {
  PublishServerDetails(Participants, Session);
}
