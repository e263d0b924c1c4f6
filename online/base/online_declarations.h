#pragma once
// Names and texts the base layer declares for the online layers built on
// it: session setting names, the texts of search and session keys, presence
// and service display texts, and the fixed names of the online features.
// The base layer itself reads none of them.
//
// Each global is made before main (a name is found or added in the name
// table) and lives until the process exits. Start-up code of other files
// must not read them: the order in which files are initialised is not fixed.
#include <cstdint>

#include "host/text/display_text.h"
#include "host/text/names.h"
#include "core/containers/string.h"

// Names of session settings.
extern const InternedName OnlinePartySessionName;
extern const InternedName OnlineServerNameSetting;
extern const InternedName OnlineMapNameSetting;
extern const InternedName OnlineGameModeSetting;

// Texts of search keys and advertised session keys.
extern const String OnlineSearchKeywordKey;
extern const String OnlineSearchEmptyKey;
extern const String OnlineSearchNonEmptyKey;
extern const String OnlineMaxPlayersKey;
extern const String OnlinePlayerCountKey;
extern const String OnlineRegionKey;
extern const String OnlineDedicatedKey;
extern const String OnlineSearchLobbiesKey;
extern const String OnlineMatchStateKey;
extern const String OnlineSearchPresenceKey;
extern const String OnlineSessionSecureKey;
extern const String OnlineSessionKindKey;
extern const String OnlineSearchMinSlotsKey;
extern const String OnlineBuildVersionKey;

// Presence words, and two messages about the service.
extern const DisplayText OnlinePresenceOnlineText;
extern const DisplayText OnlinePresenceOfflineText;
extern const DisplayText OnlinePresenceAwayText;
extern const DisplayText OnlinePresenceBusyText;
extern const DisplayText OnlineServiceUnavailableText;
extern const DisplayText OnlineNotSignedInText;

// The online features by the names the layers above show for them.
enum class OnlineFixedName : int32_t {
  Service,
  ResultCodes,
  Identity,
  Friends,
  Party,
  Session,
  Chat,
  Groups,
  Achievements,
  Events,
  Search,
  Count,
};

// A new String holding the feature's name; empty for a value outside the
// list.
String FixedNameGetter(OnlineFixedName Name);
