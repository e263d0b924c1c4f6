#pragma once
// Synchronous online queries and the thin accessors and forwarders beneath
// them: each fetches one interface of an online service (by service name;
// the none name is the default service), makes one call and lets the
// interface go.
//
// The script queries reset their out-parameters to the failure values first
// and log a warning (verbosity 3) naming the operation when the service, the
// player, the id, the interface or the list or item is missing. The
// accessors and forwarders never log; they answer the neutral result.
//
// Main thread only.
#include <cstdint>

#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/text/display_text.h"
#include "host/text/names.h"
#include "host/world/players.h"
#include "online/base/online_interfaces.h"
#include "online/base/online_services_module.h"

class World;

// The player's id, the service and the operation's name, as a query builds
// them on the stack.
struct OnlinePlayerContext {
  OnlineUniqueIdRef PlayerId;
  OnlineServiceBase* Service = nullptr;
  const char16_t* OperationName = u"";

  // Takes the player state's id; logs a warning (with the operation name)
  // when the player or its state is missing, another when it holds no id.
  void SetPlayer(const PlayerObject* Player);
};

// The interface of Number of the named service (empty without either).
template <typename Interface>
SharedRef<Interface> GetServiceInterface(const InternedName& ServiceName, int32_t Number) {
  OnlineServiceBase* Service = GetOnlineService(ServiceName);
  return Service ? GetOnlineInterface<Interface>(*Service, Number) : SharedRef<Interface>();
}

// Fills Holder with the player state's id (OnlinePlayerContext::SetPlayer,
// with its warnings); an id that says it is not valid is dropped with the id
// warning.
void ResolvePlayerUniqueId(OnlinePlayerContext& Holder, const PlayerObject* Player);

// Accessors (the world is accepted and not used).
SharedRef<OnlineCacheCommands> GetOnlineNamedEntryInterface(const World* InWorld, const InternedName& ServiceName);
SharedRef<OnlineCacheCommands> GetOnlineNamedEntryInterfaceByName(const InternedName& ServiceName);
SharedRef<OnlineVoiceInterface> GetOnlineVoiceInterface(const World* InWorld, const InternedName& ServiceName);
SharedRef<OnlineAuxiliaryInterface> GetOnlineAuxiliaryInterface(const World* InWorld, const InternedName& ServiceName);
SharedRef<OnlineIdentityCommands> GetOnlineAccountInterface(const World* InWorld, const InternedName& ServiceName);

// Script queries.
void QueryEntryDescription(const ReflectedObject* WorldContext, const PlayerObject* Player, const InternedName& Entry,
                           bool& Found, DisplayText (&Texts)[3], uint8_t& Flag);
void QueryEntryProgress(const ReflectedObject* WorldContext, const PlayerObject* Player, const InternedName& Entry,
                        bool& Found, float& Progress);
bool QueryNamedListComplete(const ReflectedObject* WorldContext, const PlayerObject* Player, const String& ListName);
int32_t QueryNamedListCount(const ReflectedObject* WorldContext, const PlayerObject* Player, const String& ListName);
void QueryNamedListItem(const ReflectedObject* WorldContext, const PlayerObject* Player, const String& ListName,
                        int32_t Index, String& Out);
bool WritePlayerValue(const PlayerObject* Player, const InternedName& ValueName, int32_t Value);
bool WritePlayerValues(const PlayerObject* Player, const NameVariantMap& Values);

// Forwarders of an object that carries a service name.
struct OnlineServiceNamed {
  InternedName ServiceName;
};
SharedRef<OnlineInterfaceBase> GetLocalUserVoiceObjectOf(const OnlineServiceNamed& Owner, uint8_t LocalUserIndex);
int32_t GetVoiceCountOf(const OnlineServiceNamed& Owner);
bool MuteTalkerThroughService(const OnlineServiceNamed& Owner, uint8_t LocalUserIndex,
                              const OnlineUniqueIdBase& Talker, bool SystemWide);
bool UnmuteTalkerThroughService(const OnlineServiceNamed& Owner, uint8_t LocalUserIndex,
                                const OnlineUniqueIdBase& Talker, bool SystemWide);

// Turn a local user's voice on or off through the voice interface of the
// owner's service (the world is accepted and not used).
void SetLocalUserFlag(const OnlineServiceNamed& Owner, const World* InWorld, int32_t LocalUserIndex);
void ClearLocalUserFlag(const OnlineServiceNamed& Owner, const World* InWorld, int32_t LocalUserIndex);

// Stateless forwarders.
// Turn the auxiliary feature of Value on or off (the default service).
void SetAuxiliaryValue(uint64_t Value);
void ClearAuxiliaryValue(uint64_t Value);
// The display name of an id (from the account interface of the service the
// id names), or the fallback name.
String GetUserDisplayName(const OnlineUniqueIdBase& User);
extern const char16_t* const UnknownDisplayName;  // 14 characters
OnlineUniqueIdRef GetLocalUserId(const InternedName& ServiceName, int32_t LocalUserIndex);
bool IsLocalUserLoggedIn(int32_t LocalUserIndex);
// The named-entry interface of the object's world (empty without a world).
SharedRef<OnlineCacheCommands> GetNamedEntryInterfaceOfWorld(const ReflectedObject* Object);
bool StartNamedEntry(uint64_t First, uint64_t Second);

// The flags GetEntrySettings reads and SetEntrySettings writes.
struct OnlineEntrySettings {
  InternedName EntryName;
  uint8_t Flag0 = 0;
  uint8_t Flag5 = 0;
  uint8_t Flag7 = 0;
  uint8_t Flag8 = 0;
};
bool GetEntrySettings(const World* InWorld, const InternedName& EntryName, OnlineEntrySettings& Out);
// Flag 0 = A, flag 5 = B, flag 7 = 1 when F is set and C is 0, flag 8 = C;
// then the entry is updated (refresh on).
void SetEntrySettings(const World* InWorld, const InternedName& EntryName, uint8_t A, uint8_t B, bool F, uint8_t C);
// The same from a record, which also sets the entry's first count (its
// public slots); the update does not refresh.
struct OnlineEntrySettingsRecord {
  InternedName EntryName;
  uint8_t A = 0;
  uint8_t B = 0;
  uint8_t F = 0;
  uint8_t C = 0;
  int32_t PublicSlots = 0;
};
void SetEntrySettingsFromRecord(const World* InWorld, const OnlineEntrySettingsRecord& Record);
void CallEntryOperationA(const World* InWorld, uint64_t First, uint64_t Second);
// The auxiliary interface's flag (false without the service or interface).
bool QueryAuxiliaryFlag();
// Whether the named-entry interface knows the entry.
bool HasNamedEntry(const World* InWorld, const InternedName& EntryName);
void CallEntryOperationB(const World* InWorld, uint64_t First, uint64_t Second);
