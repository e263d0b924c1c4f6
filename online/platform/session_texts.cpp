/*
 * Turns a session's settings and addresses into key and text pairs, and reads such pairs back into
 * a session entry. The writers build on AppendSessionPairs, AppendSessionInfoPairs and
 * AppendSettingsPairs; both readers pass each pair to ReadPair, which notes the keys it saw in a
 * DescriptionRead, and only then decide whether the description is complete. The key constants
 * below are shared by writers and readers, so changing one changes what other processes must send.
 * The rest turns search settings into SDK filters and publishes a game server's details, where the
 * order of the steps decides which text carries which setting.
 */
#include "online/platform/session_texts.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/startup/config.h"
#include "host/text/text.h"
#include "host/world/players.h"
#include "online/actions/online_actions_module.h"
#include "online/base/online_config.h"
#include "online/base/online_interfaces.h"
#include "online/platform/platform_declarations.h"
#include "online/platform/platform_service.h"
#include "online/platform/platform_texts.h"
#include "online/platform/sdk_interfaces.h"
#include "online/sdk/online_sdk.h"

const char16_t* const OwnerIdKey = u"OwnerUid";
const char16_t* const OwnerNameKey = u"OwnerLabel";
const char16_t* const OpenFirstKey = u"OpenPublicCount";
const char16_t* const OpenSecondKey = u"OpenPrivateCnt";
const char16_t* const AuxTextKey = u"AuxText";
const char16_t* const HostIpKey = u"HostIp";
const char16_t* const HostPortKey = u"HostPort";
const char16_t* const SessionKindKey = u"HostingBy";
const char16_t* const PeerAddressKey = u"PeerAdr";
const char16_t* const PeerPortKey = u"PeerPrt";
const char16_t* const CountFirstKey = u"PublicSize";
const char16_t* const CountSecondKey = u"PrivateSize";
const char16_t* const FlagsKey = u"SessionFlags";
const char16_t* const SettingsIntKey = u"BuildNo";

namespace {

// Widens the ASCII digits, and a minus sign if there is one, character by character. Ids are cast
// to int64_t for this, so an id with its top bit set is written as a negative number and the
// readers cast it back to uint64_t.
String DecimalString(int64_t Value) {
  const std::string Digits = std::to_string(Value);
  String Out;
  for (const char Digit : Digits) Out.AppendChar(char16_t(Digit));
  return Out;
}

void AddPair(StringPairMap& Out, const char16_t* Key, const String& Value) { Out.Add(String(Key), Value); }

// Wanted gets each setting's own tag first and the caller's Tag second. It is a plain function
// pointer, so a lambda passed here cannot capture anything; a value to compare with has to come in
// through Tag.
void AppendTypedSettings(const OnlineSettingsRecord& Settings, StringPairMap& Out, bool (*Wanted)(int32_t, int32_t),
                         int32_t Tag) {
  for (const auto& Pair : Settings.Settings) {
    if (!Wanted(Pair.Value.Tag, Tag)) continue;
    String Key;
    // TypedKeyText refuses the kinds without a key letter.
    if (!TypedKeyText(Pair.Key, Pair.Value.Value, Key)) continue;
    // A setting whose value has no text is left out, so a finder cannot tell it from one that was
    // not set.
    String Value;
    Pair.Value.Value.ToText(Value);
    if (!Value.IsEmpty()) Out.Add(Key, Value);
  }
}

}  // namespace

// Kinds 1 to 3 index the table from zero, so kind 2 gives SessionKindTexts[1]; anything else, the
// undecided kind 0 included, gives "None".
const char16_t* SessionKindText(int32_t Kind) {
  return Kind >= 1 && Kind <= 3 ? SessionKindTexts[Kind - 1] : u"None";
}

// Flag n becomes bit n: flags 3 and 6 alone give 8 + 64 = 72. ReadPair unpacks the same ten bits,
// so both loops must change together.
int32_t FlagBits(const OnlineSettingsRecord& Settings) {
  int32_t Bits = 0;
  for (int32_t Flag = 0; Flag < 10; ++Flag)
    if (Settings.Flags[Flag]) Bits |= 1 << Flag;
  return Bits;
}

// A session without a valid owner id still gets its other pairs, but the lobby reader counts that
// id as mandatory and will refuse the description.
void AppendSessionPairs(const OnlineSettingsEntry& Session, StringPairMap& Out) {
  if (Session.OwnerId.IsValid()) AddPair(Out, OwnerIdKey, DecimalString(int64_t(Session.OwnerId->GetValue())));
  AddPair(Out, OwnerNameKey, Session.OwnerName);
  AddPair(Out, OpenFirstKey, DecimalString(Session.OpenFirst));
  AddPair(Out, OpenSecondKey, DecimalString(Session.OpenSecond));
  if (Session.Info.IsValid()) AppendSessionInfoPairs(*Session.Info, Out);
  // Where this process is, for the finders to measure their way here. The
  // builders also run on the online worker (a lobby's update), so they take
  // the process's one platform service itself, not the services module.
  if (OnlinePlatformService* Service = PlatformServiceInstance.Get()) {
    const SharedRef<OnlineAuxiliaryInterface> Auxiliary = GetAuxiliaryInterface(*Service);
    if (Auxiliary.IsValid() && Auxiliary->IsTextReady()) {
      const String Text = Auxiliary->GetText();
      if (!Text.IsEmpty()) AddPair(Out, AuxTextKey, Text);
    }
  }
  AppendSettingsPairs(Session.Settings, Out);
}

namespace {

// The id and port of a peer are written together or not at all, because a reader takes a peer
// address from the pairs only when it has seen both parts. The kind is written in either case, as
// both readers demand it.
void AppendKindAndPeerPairs(const PlatformSessionInfo& Info, int32_t Kind, StringPairMap& Out) {
  AddPair(Out, SessionKindKey, String(SessionKindText(Kind)));
  if (Info.PeerAddress.IsValid()) {
    AddPair(Out, PeerAddressKey, DecimalString(int64_t(Info.PeerAddress->Id.GetValue())));
    AddPair(Out, PeerPortKey, DecimalString(Info.PeerAddress->Detail));
  }
}

}  // namespace

// The kind written here is the constant 2, not Info.ConnectionKind; a server whose kind has to be
// worked out goes through AppendServerInfoPairs.
void AppendSessionInfoPairs(const PlatformSessionInfo& Info, StringPairMap& Out) {
  if (Info.HostAddress.IsValid()) {
    // The address goes out as a signed number: 0xC0A80001 is written as -1062731775, and the lobby
    // reader casts it back to uint32_t. An address or port of 0 counts there as not given.
    AddPair(Out, HostIpKey, DecimalString(int32_t(Info.HostAddress->GetIp())));
    AddPair(Out, HostPortKey, DecimalString(Info.HostAddress->GetPort()));
  }
  AppendKindAndPeerPairs(Info, 2, Out);
}

const char16_t* const ServerKindConfigKey = u"ServerKindDedicated";
const char16_t* const HelperServerKindConfigKey = u"HelperServerKindDedicated";

// Works the kind out once and keeps it in Info.CachedKind, where 0 means undecided. Without a
// platform service or configuration it stays 0, "None" is written and the next call tries again.
// Once decided, later configuration changes have no effect on this Info. No host pairs are
// written; the rules reader takes the host address from the answer itself.
void AppendServerInfoPairs(PlatformServerInfo& Info, StringPairMap& Out) {
  OnlinePlatformService* Service = PlatformServiceInstance.Get();
  if (Info.CachedKind == 0 && Service && ConfigurationObject) {
    bool Plain = false;
    bool Helper = false;
    ConfigurationObject->GetBool(OnlineBaseModuleName, ServerKindConfigKey, Plain, nullptr);
    const bool HelperFound =
        ConfigurationObject->GetBool(OnlineBaseModuleName, HelperServerKindConfigKey, Helper, nullptr);
    // The defaults differ. With the helper registered the kind is 2 unless its key is found and
    // false; without it the kind is 1 unless the plain key reads true.
    if (Service->HelperRegistered)
      Info.CachedKind = HelperFound && !Helper ? 1 : 2;
    else
      Info.CachedKind = Plain ? 2 : 1;
  }
  AppendKindAndPeerPairs(Info, Info.CachedKind, Out);
}

// Writes only settings tagged 2 or higher; the 0 passed as Tag is ignored by this test. Settings
// with a lower tag can be had through AppendTaggedSettingPairs, which wants an exact match.
void AppendSettingsPairs(const OnlineSettingsRecord& Settings, StringPairMap& Out) {
  AddPair(Out, CountFirstKey, DecimalString(Settings.CountFirst));
  AddPair(Out, CountSecondKey, DecimalString(Settings.CountSecond));
  AddPair(Out, FlagsKey, DecimalString(FlagBits(Settings)));
  AddPair(Out, SettingsIntKey, DecimalString(Settings.BuildNumber));
  AppendTypedSettings(Settings, Out, [](int32_t Have, int32_t) { return Have >= 2; }, 0);
}

void AppendTaggedSettingPairs(const OnlineSettingsRecord& Settings, StringPairMap& Out, int32_t Tag) {
  AppendTypedSettings(Settings, Out, [](int32_t Have, int32_t Wanted) { return Have == Wanted; }, Tag);
}

StringPairMap SettingsKeyValueTexts(const OnlineSettingsEntry& Session) {
  StringPairMap Out;
  AppendSessionPairs(Session, Out);
  return Out;
}

// The host address is used only for connection kind 1; otherwise, or when that address is not
// valid, the peer address is tried. A Port above 0 replaces the stored one: with 7777 stored, Port
// 0 ends the text in ":7777" and Port 9000 in ":9000". On false, Out is left as it was.
bool FormatConnectString(const SharedRef<PlatformSessionInfo, RefMode::Plain>& Info, String& Out, int32_t Port) {
  if (!Info.IsValid()) return false;
  if (Info->HostAddress.IsValid() && Info->HostAddress->IsValid() && Info->ConnectionKind == 1) {
    Out = Info->HostAddress->ToString(false);
    Out.AppendChar(u':').Append(DecimalString(Port > 0 ? Port : Info->HostAddress->GetPort()));
    return true;
  }
  if (Info->PeerAddress.IsValid() && Info->PeerAddress->IsValid()) {
    // The scheme put in front here is the marker PeerIdOf strips again when it reads an id.
    Out = String(PlatformAddressScheme);
    Out.Append(DecimalString(int64_t(Info->PeerAddress->Id.GetValue())));
    Out.AppendChar(u':').Append(DecimalString(Port > 0 ? Port : Info->PeerAddress->Detail));
    return true;
  }
  return false;
}

// ---- Readers

namespace {

// The mandatory keys, one bit each, so that a repeated key counts once.
enum MandatoryKey : uint32_t {
  KeyCountFirst = 1u << 0,
  KeyCountSecond = 1u << 1,
  KeyFlags = 1u << 2,
  KeyBuild = 1u << 3,
  KeyOwnerId = 1u << 4,
  KeyOwnerName = 1u << 5,
  KeyOpenFirst = 1u << 6,
  KeyOpenSecond = 1u << 7,
  KeyKind = 1u << 8,
};
// All nine bits, 0 to 8: the lobby reader compares for equality, so a new mandatory key needs its
// bit added here as well, or no lobby that carries it will pass.
constexpr uint32_t LobbyMandatory = 0x1FF;
// Server rules must give only these four keys; the counts, open places and build number are read
// from lobbies alone.
constexpr uint32_t RulesMandatory = KeyFlags | KeyOwnerId | KeyOwnerName | KeyKind;

// What the pairs of one description gave.
struct DescriptionRead {
  uint32_t Seen = 0;
  // The parts are gathered apart from Seen because either a whole host address or a whole peer
  // address is enough; 3 means both parts are there.
  uint32_t HostParts = 0;  // bit 0 the ip, bit 1 the port
  uint32_t PeerParts = 0;  // bit 0 the id, bit 1 the port
  bool Valid = true;
  // The lobby reader's measure of a found session, when it has both.
  OnlineAuxiliaryInterface* Metric = nullptr;
  // Result and Metric are borrowed pointers, set by the lobby reader only; ReadPair measures
  // nothing unless both are set.
  SessionSearchResult* Result = nullptr;
  uint32_t HostIp = 0;
  int32_t HostPort = 0;
  SessionPeerAddress Peer;
};

int32_t Int32Of(const String& Value) { return DecimalTextToInt32(Value.GetText()); }

// The peer address text, with the address marker removed when it starts
// the text.
int64_t PeerIdOf(const String& Value) {
  // The marker's length is skipped only after the case-insensitive match, so a bare number is read
  // from its first character.
  const int32_t Marker = TextLength(PlatformAddressScheme);
  if (Value.StartsWith(PlatformAddressScheme, SearchCase::IgnoreCase))
    return DecimalTextToInt64(Value.GetText() + Marker);
  return DecimalTextToInt64(Value.GetText());
}

// One pair; the lobby reader reads every key, the rules reader only its
// own (Lobby false). ValueUtf8 is the value's UTF-8 form for typed keys.
void ReadPair(const String& Key, const String& Value, const char* ValueUtf8, bool Lobby, OnlineSettingsEntry& Entry,
              PlatformSessionInfo& Info, DescriptionRead& Read) {
  OnlineSettingsRecord& Settings = Entry.Settings;
  // Exact keys are tested before typed ones. With Lobby false, a lobby-only key matches none of
  // the fixed branches and falls to the last one, where it is tried as a typed key.
  const auto Is = [&Key](const char16_t* Fixed) { return Key.Equals(String(Fixed)); };
  if (Lobby && Is(CountFirstKey)) {
    Settings.CountFirst = Int32Of(Value);
    Read.Seen |= KeyCountFirst;
  } else if (Lobby && Is(CountSecondKey)) {
    Settings.CountSecond = Int32Of(Value);
    Read.Seen |= KeyCountSecond;
  } else if (Is(FlagsKey)) {
    const int32_t Bits = Int32Of(Value);
    // The reverse of FlagBits: 72 sets flags 3 and 6 and clears the other eight. Bits from 10 up
    // are ignored.
    for (int32_t Flag = 0; Flag < 10; ++Flag) Settings.Flags[Flag] = (Bits >> Flag) & 1;
    Read.Seen |= KeyFlags;
  } else if (Lobby && Is(SettingsIntKey)) {
    Settings.BuildNumber = Int32Of(Value);
    Read.Seen |= KeyBuild;
  } else if (Is(OwnerIdKey)) {
    const int64_t Owner = DecimalTextToInt64(Value.GetText());
    // An id of 0 leaves the owner's bit unset, which makes the whole description fail in both
    // readers. An empty owner name does the same below.
    if (Owner != 0) {
      Entry.OwnerId = MakeShared<PlatformUniqueId, RefMode::Plain>(uint64_t(Owner));
      Read.Seen |= KeyOwnerId;
    }
  } else if (Is(OwnerNameKey)) {
    if (!Value.IsEmpty()) {
      Entry.OwnerName = Value;
      Read.Seen |= KeyOwnerName;
    }
  } else if (Lobby && Is(OpenFirstKey)) {
    Entry.OpenFirst = Int32Of(Value);
    Read.Seen |= KeyOpenFirst;
  } else if (Lobby && Is(OpenSecondKey)) {
    Entry.OpenSecond = Int32Of(Value);
    Read.Seen |= KeyOpenSecond;
  } else if (Is(SessionKindKey)) {
    Info.ConnectionKind = uint8_t(ParseSessionKindText(Value));
    Read.Seen |= KeyKind;
  } else if (Lobby && Is(AuxTextKey)) {
    // Optional and not counted: a measure the finder makes of its own.
    if (Read.Metric && Read.Result) {
      const int32_t Measured = Read.Metric->TextToMetric(Value);
      // A negative measure means no result here, and the metric the search result already had
      // stays.
      if (Measured >= 0) Read.Result->Session.ResultMetric = Measured;
    }
  } else if (Lobby && Is(HostIpKey)) {
    const int32_t Ip = Int32Of(Value);
    if (Ip != 0) {
      Read.HostIp = uint32_t(Ip);
      Read.HostParts |= 1;
    }
  } else if (Lobby && Is(HostPortKey)) {
    const int32_t Port = Int32Of(Value);
    if (Port != 0) {
      Read.HostPort = Port;
      Read.HostParts |= 2;
    }
  } else if (Is(PeerAddressKey)) {
    const int64_t Peer = PeerIdOf(Value);
    if (Peer != 0) {
      Read.Peer.Id = PlatformUniqueId(uint64_t(Peer));
      Read.PeerParts |= 1;
    }
  } else if (Is(PeerPortKey)) {
    Read.Peer.Detail = Int32Of(Value);
    // Unlike the host port, a peer port of 0 counts as given.
    Read.PeerParts |= 2;
  } else {
    // A key or value that does not parse spoils the whole description, while a setting that parses
    // but is not wanted is only dropped. Once the bound is reached, a repeated name is dropped
    // too, so the first value stays.
    InternedName Name;
    TaggedVariant Record;
    if (!ParseTypedKeyValue(Key.GetText(), ValueUtf8, Name, Record.Value))
      Read.Valid = false;
    else if (!Name.IsNone() && Settings.Settings.GetCount() < SessionSettingsPerAnswerSetting.GetAtLeast(1))
      // A name this process does not know, or one past the answer's bound,
      // is dropped: a peer adds nothing to the name table or beyond it.
      Settings.Settings.SetVariant(Name, Record);
  }
}

}  // namespace

// Fills Entry while it reads, so after a false return Entry may hold some of the lobby's values
// and must not be used as a session. Entry.Info is set only on success.
bool ReadSessionFromLobbyData(SdkLobbyInterface* Lobbies, uint64_t LobbyId, OnlineSettingsEntry& Entry,
                              SessionSearchResult* Result, OnlineServiceBase* Service) {
  if (!Lobbies) return false;
  Entry.Settings.Settings.EmptyVariantElem48();
  auto Info = MakeShared<PlatformSessionInfo, RefMode::Plain>();
  Info->SessionKind = SessionKindLobby;
  Info->SessionId = PlatformUniqueId(LobbyId);
  DescriptionRead Read;
  // This reference has to live until the loop is done, since Read.Metric is a raw pointer into the
  // same object. Without a Service or a Result it is null, the cast gives null and the measuring
  // is skipped.
  const OnlineInterfaceRef Auxiliary =
      Service && Result ? Service->GetInterfaceByNumber(AuxiliaryTextInterfaceNumber) : OnlineInterfaceRef();
  Read.Metric = dynamic_cast<OnlineAuxiliaryInterface*>(Auxiliary.Get());
  Read.Result = Result;
  const int32_t Count = Lobbies->GetLobbyDataCount(LobbyId);
  char Key[LobbyPairBufferBytes];
  char Value[LobbyPairBufferBytes];
  for (int32_t Index = 0; Index < Count; ++Index) {
    Key[0] = Value[0] = 0;
    if (!Lobbies->GetLobbyDataByIndex(LobbyId, Index, Key, LobbyPairBufferBytes, Value, LobbyPairBufferBytes)) {
      // A pair that cannot be fetched voids everything read so far: with Seen at 0 the mandatory
      // check below must fail, so half a description is never accepted.
      Read.Seen = 0;
      break;
    }
    // Ends both texts inside their buffers, whatever the call wrote, before they are converted.
    Key[LobbyPairBufferBytes - 1] = 0;
    Value[LobbyPairBufferBytes - 1] = 0;
    ReadPair(SdkTextToString(Key), SdkTextToString(Value), Value, true, Entry, *Info, Read);
  }
  // Besides the mandatory keys it takes one complete address, host or peer, and a build number
  // equal to this process's own; lobbies of another build are refused here even when the search
  // returned them.
  if (!Read.Valid || Read.Seen != LobbyMandatory || (Read.HostParts != 3 && Read.PeerParts != 3) ||
      uint32_t(Entry.Settings.BuildNumber) != GetConfiguredOnlineNumber())
    return false;
  if (Read.HostParts == 3) {
    // The address is copied into a new object because Info keeps its references in the plain mode.
    // If none could be made, HostAddress stays null and the read still succeeds, so users of Info
    // must check it.
    SharedRef<InternetAddress> Made = GetSocketService().CreateInternetAddress(Read.HostIp, 0);
    if (Made.IsValid()) {
      Info->HostAddress = MakeShared<InternetAddress, RefMode::Plain>(*Made);
      Info->HostAddress->SetPort(Read.HostPort);
    }
  }
  if (Read.PeerParts == 3) Info->PeerAddress = MakeShared<SessionPeerAddress, RefMode::Plain>(Read.Peer);
  Entry.Info = Info;
  return true;
}

// The rules counterpart of the lobby reader. It does not empty the entry's settings first, so
// those already there stay and count towards the bound in ReadPair. As with lobbies, a false
// return can leave the entry partly filled.
bool ReadSessionFromServerRules(ServerRulesAnswer& Answer) {
  if (!Answer.Entry) return false;
  OnlineSettingsEntry& Entry = *Answer.Entry;
  auto Info = MakeShared<PlatformSessionInfo, RefMode::Plain>();
  Info->SessionKind = SessionKindFoundServer;
  Info->SessionId = PlatformUniqueId(Answer.AccountId);
  DescriptionRead Read;
  for (const auto& Pair : Answer.Rules) {
    // Typed values are parsed from UTF-8, and the buffer must outlive the ReadPair call that is
    // handed its pointer.
    Utf8ConversionBuffer Utf8(Pair.Value.GetText());
    ReadPair(Pair.Key, Pair.Value, Utf8.GetData() ? Utf8.GetData() : "", false, Entry, *Info, Read);
  }
  // The host address comes from the answer, not from its rules; when it is usable, the peer pairs
  // may be missing.
  const bool HostUsable = Answer.HostAddress.IsValid() && Answer.HostAddress->IsValid();
  if (!Read.Valid || (Read.Seen & RulesMandatory) != RulesMandatory || (Read.PeerParts != 3 && !HostUsable))
    return false;
  Info->HostAddress = Answer.HostAddress;
  // PeerAddress is set even when the rules gave no complete peer, so a non-null reference proves
  // nothing: check the address's own IsValid, as FormatConnectString does.
  Info->PeerAddress = MakeShared<SessionPeerAddress, RefMode::Plain>(Read.Peer);
  Entry.Info = Info;
  return true;
}

// ---- Search queries

const char16_t* const LobbyQueryFlagName = u"SEARCHLOBBIES";
const char16_t* const FriendServerAddressName = u"FRIENDSERVERADDRESS";
const char16_t* const ServerFilterTextNameA = u"SEARCHKEYWORDS";
const char16_t* const ServerFilterTextNameB = u"SEARCHMAPNAME";
const char16_t* const ServerFilterSwitchNameA = u"SEARCHDEDICATED";
const char16_t* const ServerFilterSwitchNameB = u"SEARCHEMPTY";
const char16_t* const ServerFilterSwitchNameC = u"SEARCHNONEMPTY";

// ServerFilterTextNameB and FriendServerAddressName are not in this list, so both get false.
bool IsReservedQueryName(const InternedName& Name) {
  for (const char16_t* Reserved : {ServerFilterTextNameA, ServerFilterSwitchNameA, ServerFilterSwitchNameB,
                                   ServerFilterSwitchNameC, LobbyQueryFlagName})
    if (Name == InternedName(Reserved)) return true;
  return false;
}

// Uses the same key builder as AppendTypedSettings, so a search asks for a setting under the very
// key it was published with. False means the value's kind has no key letter.
bool MapQuerySettingToSdkKey(const InternedName& Name, const VariantValue& Value, String& Out) {
  return TypedKeyText(Name, Value, Out);
}

// The two numberings differ, so a comparison must not be cast: 1 becomes 3 and 4 becomes -1. Any
// value outside 1 to 5 shares the result 0.
int32_t ComparisonToSdkFilter(int32_t Comparison) {
  switch (Comparison) {
    case 1: return 3;
    case 2: return 1;
    case 3: return 2;
    case 4: return -1;
    case 5: return -2;
    default: return 0;
  }
}

const char* const ServerListFixedKey = "gamedir";
const char* const ServerListFixedValue = "realtime";
const char* const ServerListSwitchValue = "1";
const char16_t* const ServerDescriptionSettingName = u"SERVERDESCRIPTION";
const char16_t* const ServerBuildTagPrefix = u"version:";

namespace {

// The server-list keys of the five settings, in the order they are added.
struct ServerFilterKey {
  // Points at the name constant above, not at its text; the interned name is made from it each
  // time the filters are built.
  const char16_t* const* Setting;
  const char* SdkKey;
  bool IsText;
};
const ServerFilterKey ServerFilterKeys[] = {
    {&ServerFilterTextNameA, "gametags", true},     {&ServerFilterTextNameB, "map", true},
    {&ServerFilterSwitchNameA, "dedicated", false}, {&ServerFilterSwitchNameB, "noplayers", false},
    {&ServerFilterSwitchNameC, "hasplayers", false},
};

// strncpy writes no terminator when the text fills the space, hence the last line: a text of 300
// characters keeps its first 255. Null becomes an empty text.
void CopyBounded(char (&Field)[256], const char* Text) {
  std::strncpy(Field, Text ? Text : "", sizeof(Field) - 1);
  Field[sizeof(Field) - 1] = 0;
}

}  // namespace

// The fixed pair always comes first, then the filters in table order, whatever order the query
// holds them in. Query settings that are not in the table are ignored.
void BuildServerListFilterPairs(const SessionSearch& Search, DynArray<SdkKeyValue>& Out) {
  TaggedNameVariantMap Query;
  Query.CopyAssign(Search.QuerySettings);
  Out.Empty(Query.GetCount() + 1);
  const auto Add = [&Out](const char* Key, const char* Value) {
    SdkKeyValue Pair{};
    CopyBounded(Pair.Key, Key);
    CopyBounded(Pair.Value, Value);
    Out.Add(Pair);
  };
  Add(ServerListFixedKey, ServerListFixedValue);
  for (const ServerFilterKey& Filter : ServerFilterKeys) {
    const TaggedVariant* Record = Query.FindRecord(InternedName(*Filter.Setting));
    if (!Record) continue;
    if (Filter.IsText) {
      // A text filter of another kind is skipped and not converted, and so is an empty one.
      if (Record->Value.GetKind() != VariantKind::Text) continue;
      String Text;
      Record->Value.GetText(Text);
      if (Text.IsEmpty()) continue;
      NarrowConversionBuffer Narrow(Text.GetText());
      Add(Filter.SdkKey, Narrow.GetData());
    } else {
      // Numbers and booleans both work as switches: 5 and true each add the value "1". Zero or
      // false adds no pair at all, so it means the same as leaving the setting out and never asks
      // for the opposite.
      int32_t Number = 0;
      Record->Value.GetInt32(Number);
      if (Record->Value.GetKind() == VariantKind::Bool) {
        bool Flag = false;
        Record->Value.GetBool(Flag);
        Number = Flag ? 1 : 0;
      }
      if (Number != 0) Add(Filter.SdkKey, ServerListSwitchValue);
    }
  }
}

// ---- Published game-server details

const char16_t* const ServerMapSettingName = u"MAPNAME";
const char16_t* const ServerBotCountSettingName = u"NUMBOTS";

namespace {

// Pairs with case-insensitive keys in the order they came; a repeated key
// replaces its value in place.
class OrderedPairs {
 public:
  void Add(const String& Key, const String& Value) {
    for (auto& Pair : Pairs)
      if (Pair.first.Equals(Key, SearchCase::IgnoreCase)) {
        Pair.second = Value;
        return;
      }
    Pairs.emplace_back(Key, Value);
  }
  // On a clash the other list's value wins but the key keeps its earlier place, so the order of
  // AddAll calls decides both.
  void AddAll(const OrderedPairs& Other) {
    for (const auto& Pair : Other.Pairs) Add(Pair.first, Pair.second);
  }
  std::vector<std::pair<String, String>> Pairs;
};

// Takes one tag exactly and uses the plain setting name as key, not the typed key of the lobby
// pairs. Empty values are kept.
void CollectKind(const TaggedNameVariantMap& Settings, int32_t Kind, OrderedPairs& Out) {
  for (const auto& Pair : Settings) {
    if (Pair.Value.Tag != Kind) continue;
    String Value;
    Pair.Value.Value.ToText(Value);
    Out.Add(Pair.Key.ToString(), Value);
  }
}

// The returned pointer belongs to Buffer and lasts only until Buffer is used again, so two texts
// needed in one call require two buffers.
const char* Utf8Of(const String& Text, Utf8ConversionBuffer& Buffer) {
  Buffer.ConstructFromWide(Text.GetText());
  return Buffer.GetData() ? Buffer.GetData() : "";
}

}  // namespace

DynArray<ServerParticipantEntry> GatherGameParticipants() {
  DynArray<ServerParticipantEntry> Out;
  const GameStateObject* State = FindGameState(GetEngineSubsystemIfOfClass());
  if (!State) return Out;
  DynArray<GameParticipant> Participants;
  State->GetParticipants(Participants);
  for (const GameParticipant& Each : Participants) {
    uint64_t Value = 0;
    // Only ids of exactly eight bytes can become a platform id; participants with another kind of
    // id are left out. The bytes are copied because nothing promises they are aligned for a
    // uint64_t.
    if (!Each.Id || Each.Id->GetSize() != int32_t(sizeof(Value)) || !Each.Id->GetBytes()) continue;
    std::memcpy(&Value, Each.Id->GetBytes(), sizeof(Value));
    Out.Add({MakeShared<PlatformUniqueId, RefMode::Plain>(Value), Each.Name, Each.Score});
  }
  return Out;
}

// Publishes in three widening steps from one growing list. Settings tagged 2 reach the tags, the
// data text and the key values; those tagged 3 reach the data text and the key values; those
// tagged 1 reach the key values only. Moving a Collect or AddAll step therefore changes where a
// setting can be seen. Participants may be null, and then none are updated.
void PublishServerDetails(const DynArray<ServerParticipantEntry>* Participants, const OnlineSettingsEntry& Session) {
  auto* Server = GetSdkInterface<SdkGameServerInterface>(SdkContext12);
  if (!Server) return;
  // A copy, because the map name and bot count are removed from it below and the session must keep
  // them.
  OnlineSettingsRecord Working = Session.Settings;
  Utf8ConversionBuffer Buffer;
  Server->SetServerName(Utf8Of(Session.OwnerName, Buffer));
  Server->SetMaxPlayers(Working.CountFirst + Working.CountSecond);
  Server->SetRegion("");
  Server->SetPasswordProtected(false);
  const InternedName MapName(ServerMapSettingName);
  const InternedName BotCount(ServerBotCountSettingName);
  if (const TaggedVariant* Map = Working.Settings.FindRecord(MapName)) {
    String Text;
    if (Map->Value.GetKind() == VariantKind::Text) Map->Value.GetText(Text);
    if (!Text.IsEmpty()) Server->SetMapName(Utf8Of(Text, Buffer));
    // Removed even when its kind was wrong or its text empty, so it never shows up among the
    // ordinary pairs. Map must not be used after this.
    Working.Settings.Remove(MapName);
  }
  if (const TaggedVariant* Bots = Working.Settings.FindRecord(BotCount)) {
    if (Bots->Value.GetKind() == VariantKind::Int32) {
      int32_t Count = 0;
      Bots->Value.GetInt32(Count);
      Server->SetBotCount(Count);
    }
    Working.Settings.Remove(BotCount);
  }
  if (Participants) {
    for (const ServerParticipantEntry& Each : *Participants) {
      if (!Each.Id.IsValid() || !Each.Id->IsValid()) continue;
      // The step through int32_t drops any fraction and makes a negative score wrap predictably:
      // -1 goes out as 4294967295.
      Server->UpdateParticipant(Each.Id->GetValue(), Utf8Of(Each.Name, Buffer), uint32_t(int32_t(Each.Score)));
    }
  }

  OrderedPairs Pairs;
  Pairs.Add(String(OwnerIdKey), Session.OwnerId.IsValid() ? DecimalString(int64_t(Session.OwnerId->GetValue()))
                                                          : String());
  Pairs.Add(String(OwnerNameKey), Session.OwnerName);
  Pairs.Add(String(FlagsKey), DecimalString(FlagBits(Working)));
  String Short;
  // The tags start with the build, so build 42 gives "build42" and each pair follows as
  // ",key:value".
  FormatString(Short, u"%s%d", u"build", Working.BuildNumber);
  CollectKind(Working.Settings, 2, Pairs);
  OrderedPairs KindOne;
  OrderedPairs KindThree;
  CollectKind(Working.Settings, 1, KindOne);
  CollectKind(Working.Settings, 3, KindThree);
  for (const auto& Pair : Pairs.Pairs) {
    String Piece;
    FormatString(Piece, u",%s:%s", Pair.first.GetText(), Pair.second.GetText());
    // A piece that would reach the limit is left out whole, and the loop goes on, so a shorter one
    // after it may still fit.
    if (Short.GetLength() + Piece.GetLength() < ServerShortTextLimit) Short.Append(Piece);
  }
  if (Session.Info.IsValid()) {
    StringPairMap InfoPairs;
    AppendSessionInfoPairs(*Session.Info, InfoPairs);
    for (const auto& Pair : InfoPairs) Pairs.Add(Pair.Key, Pair.Value);
  }
  // Added after the session's addresses, so a setting tagged 3 with the same name replaces their
  // value.
  Pairs.AddAll(KindThree);
  String Long;
  for (const auto& Pair : Pairs.Pairs) {
    String Piece;
    FormatString(Piece, u"%s=%s", Pair.first.GetText(), Pair.second.GetText());
    // The separator counts towards the limit: 10 characters plus a piece of 5 make 16. The first
    // piece has none.
    const int32_t Separator = Long.IsEmpty() ? 0 : 1;
    if (Long.GetLength() + Separator + Piece.GetLength() >= ServerLongTextLimit) continue;
    if (Separator) Long.AppendChar(u';');
    Long.Append(Piece);
  }
  if (Short.GetLength() >= 1 && Short.GetLength() < ServerShortTextLimit) Server->SetGameTags(Utf8Of(Short, Buffer));
  if (Long.GetLength() >= 1 && Long.GetLength() < ServerLongTextLimit) Server->SetGameData(Utf8Of(Long, Buffer));
  // Clearing first makes settings that were removed since the last publish disappear from the
  // server.
  Server->ClearKeyValues();
  Pairs.AddAll(KindOne);
  for (const auto& Pair : Pairs.Pairs) {
    // The key has a buffer of its own because Utf8Of overwrites Buffer with the value within the
    // same call.
    Utf8ConversionBuffer Key(Pair.first.GetText());
    Server->SetKeyValue(Key.GetData() ? Key.GetData() : "", Utf8Of(Pair.second, Buffer));
  }
}
