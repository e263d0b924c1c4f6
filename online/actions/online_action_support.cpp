/*
 * Shared helpers behind the online actions: one gate that decides whether online work may start,
 * one formatter for warnings, two ways to read a player's id, and the broadcasts that wrap values
 * in reflected payload structs. An action would ask FindAvailableOnlineService first and, on null,
 * can pass its own name with one of the warning patterns to LogOnlineWarning. The broadcast
 * functions share one shape: fill a local payload, then hand its address to the script delegate
 * list.
 */
#include "online/actions/online_action_support.h"

#include "core/diagnostics.h"
#include "host/startup/modules.h"
#include "host/text/text.h"
#include "online/base/online_config.h"
#include "online/base/online_services_module.h"

const char16_t* const OnlineActionOwnerCheckText = u"an online action";
// LogOnlineWarning supplies exactly one text argument, so a pattern here must hold one %s and no
// other placeholder.
const char16_t* const OnlineNoPlayerWarning = u"%s: the player is not ready (no player or no player state)";
const char16_t* const OnlineNoUserIdWarning = u"%s: the player has no online user id";
const char16_t* const OnlineServiceUnavailableWarning = u"%s: the online service is not available";
const char16_t* const OnlineNoInterfaceWarning = u"%s: the online service lacks the interface this needs";

// These definitions pair with the REFLECTED_STRUCT_BODY declarations in the header; a new payload
// struct needs both.
DEFINE_REFLECTED_STRUCT_NAMED(OnlineValuePayload, u"OnlineValuePayload", static_assert(sizeof(ThisType) > 0);)
DEFINE_REFLECTED_STRUCT_NAMED(OnlineInt32Payload, u"OnlineInt32Payload", static_assert(sizeof(ThisType) > 0);)
DEFINE_REFLECTED_STRUCT_NAMED(OnlineUserEntriesPayload, u"OnlineUserEntriesPayload", static_assert(sizeof(ThisType) > 0);)
DEFINE_REFLECTED_STRUCT_NAMED(OnlineTextQueryPayload, u"OnlineTextQueryPayload", static_assert(sizeof(ThisType) > 0);)
DEFINE_REFLECTED_STRUCT_NAMED(OnlineTextRecordsPayload, u"OnlineTextRecordsPayload", static_assert(sizeof(ThisType) > 0);)
DEFINE_REFLECTED_STRUCT_NAMED(OnlineIdListPayload, u"OnlineIdListPayload", static_assert(sizeof(ThisType) > 0);)
DEFINE_REFLECTED_STRUCT_NAMED(OnlineSettingsQueryPayload, u"OnlineSettingsQueryPayload", static_assert(sizeof(ThisType) > 0);)
DEFINE_REFLECTED_STRUCT_NAMED(OnlinePlayerPayload, u"OnlinePlayerPayload", static_assert(sizeof(ThisType) > 0);)
DEFINE_REFLECTED_STRUCT_NAMED(OnlineTextPayload, u"OnlineTextPayload", static_assert(sizeof(ThisType) > 0);)
DEFINE_REFLECTED_STRUCT_NAMED(OnlineSettingsEntriesPayload, u"OnlineSettingsEntriesPayload",
                              static_assert(sizeof(ThisType) > 0);)

OnlineServiceBase* FindAvailableOnlineService() {
  // The module's name is made on each call, as the module may come and go.
  const InternedName ModuleName(OnlineBaseModuleName);
  ModuleRegistry& Registry = GetModuleRegistry();
  // Asking IsLoaded first means that a module which is not loaded ends the search here, before the
  // registry is asked for its object.
  if (!Registry.IsLoaded(ModuleName)) return nullptr;
  auto* Module = static_cast<OnlineServicesModule*>(Registry.FindLoaded(ModuleName));
  // A loaded module is not enough: it can still report that online work is unavailable, and then
  // the default service is not asked for.
  if (!Module || !Module->IsOnlineAvailable(0)) return nullptr;
  return GetOnlineService(InternedName());
}

void LogOnlineWarning(const char16_t* Pattern, const char16_t* Text) {
  String Line;
  FormatString(Line, Pattern, Text);
  LogMessage(Line.GetText(), 3);
}

// Reads the id held by the player state, whereas GetPlayerLocalUserId reads the one held by the
// local user. A player can have one source without the other, so the two functions are not
// interchangeable.
OnlineUniqueIdRef GetPlayerStateId(const PlayerObject* Player) {
  if (!Player || !Player->GetPlayerState()) return OnlineUniqueIdRef();
  return Player->GetPlayerState()->GetUniqueId();
}

OnlineUniqueIdRef GetPlayerLocalUserId(const PlayerObject* Player) {
  if (!Player || !Player->GetLocalUser()) return OnlineUniqueIdRef();
  return Player->GetLocalUser()->GetUniqueId();
}

void BroadcastSettingsEntries(ScriptDelegateList& List, const DynArray<OnlineSettingsEntry>& Entries) {
  // The payload is a local, so the pointer given to Broadcast is good just until this function
  // returns. Copying the entries in also keeps a listener that alters its parameters from changing
  // the caller's array.
  OnlineSettingsEntriesPayload Payload;
  Payload.Entries = Entries;
  ScriptMulticastDelegate::Broadcast(List, &Payload);
}

void BroadcastUserEntries(ScriptDelegateList& List, int32_t Code, const DynArray<OnlineUserEntry>& Entries) {
  OnlineUserEntriesPayload Payload;
  Payload.Code = Code;
  Payload.Entries = Entries;
  ScriptMulticastDelegate::Broadcast(List, &Payload);
}

void BroadcastText(ScriptDelegateList& List, const String& Text) {
  OnlineTextPayload Payload;
  Payload.Text = Text;
  ScriptMulticastDelegate::Broadcast(List, &Payload);
}
