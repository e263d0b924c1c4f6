/*
 * Defines the shared names, key texts and display texts as globals built during static
 * initialisation, and maps feature numbers to their names. Display texts go through one helper
 * that takes a namespace, a key and a source text; presence words and service messages differ in
 * the namespace they pass. FixedNameGetter touches none of these globals: it makes a new String on
 * each call from a constant table.
 */
#include "online/base/online_declarations.h"

namespace {

DisplayText MakeText(const char16_t* Namespace, const char16_t* Key, const char16_t* Source) {
  DisplayText Out;
  return DisplayText::InitFromLiterals(Out, Namespace, Key, Source);
}

// A presence word is its own namespace: the translation table files each
// word under itself.
DisplayText MakePresenceText(const char16_t* Word, const char16_t* Key) { return MakeText(Word, Key, Word); }

constexpr const char16_t* ServiceTextNamespace = u"OnlineBaseLayer";

// Order matters: entry n names enum value n, so Party, value 4, gives "Party". The assertion below
// catches a missing or extra entry, but not two swapped ones.
constexpr const char16_t* FixedNames[] = {
    u"OnlineService", u"OnlineResultCodes", u"OnlineIdentity", u"OnlineFriends", u"Party",  u"Session",
    u"Chat",          u"Groups",            u"Achievements",   u"Events",        u"Search",
};
static_assert(sizeof(FixedNames) / sizeof(FixedNames[0]) == size_t(OnlineFixedName::Count));

}  // namespace

const InternedName OnlinePartySessionName(u"PartySession");
const InternedName OnlineServerNameSetting(u"ServerName");
const InternedName OnlineMapNameSetting(u"MapName");
const InternedName OnlineGameModeSetting(u"GameMode");

const String OnlineSearchKeywordKey(u"SearchKeyword");
const String OnlineSearchEmptyKey(u"SearchEmpty");
const String OnlineSearchNonEmptyKey(u"SearchNonEmpty");
const String OnlineMaxPlayersKey(u"MaxPlayers");
const String OnlinePlayerCountKey(u"PlayerCount");
const String OnlineRegionKey(u"Region");
const String OnlineDedicatedKey(u"Dedicated");
const String OnlineSearchLobbiesKey(u"SearchLobbies");
const String OnlineMatchStateKey(u"MatchState");
const String OnlineSearchPresenceKey(u"SearchPresence");
const String OnlineSessionSecureKey(u"SessionSecure");
const String OnlineSessionKindKey(u"SessionKind");
const String OnlineSearchMinSlotsKey(u"SearchMinSlots");
const String OnlineBuildVersionKey(u"BuildVersion");

const DisplayText OnlinePresenceOnlineText = MakePresenceText(u"Online", u"PresenceOnline");
const DisplayText OnlinePresenceOfflineText = MakePresenceText(u"Offline", u"PresenceOffline");
const DisplayText OnlinePresenceAwayText = MakePresenceText(u"Away", u"PresenceAway");
const DisplayText OnlinePresenceBusyText = MakePresenceText(u"Busy", u"PresenceBusy");
const DisplayText OnlineServiceUnavailableText =
    MakeText(ServiceTextNamespace, u"ServiceUnavailable", u"The online service is not available");
const DisplayText OnlineNotSignedInText = MakeText(ServiceTextNamespace, u"NotSignedIn", u"No user is signed in");

String FixedNameGetter(OnlineFixedName Name) {
  const int32_t Index = int32_t(Name);
  // Count itself is rejected too, so 11 or a negative number cast to the enum gives an empty text
  // instead of a read outside the table.
  if (Index < 0 || Index >= int32_t(OnlineFixedName::Count)) return String();
  return String(FixedNames[Index]);
}
