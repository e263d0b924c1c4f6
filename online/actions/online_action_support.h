#pragma once
// What the online actions share: the online module's readiness check, the
// warnings, the action flag and construction of script-visible actions, the
// queued broadcast, and the payload records the actions broadcast.
//
// Main thread only.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/string.h"
#include "host/objects/field_declarations.h"
#include "host/objects/objects.h"
#include "host/world/players.h"
#include "host/objects/script_delegate.h"
#include "online/actions/callable_kinds.h"
#include "online/actions/online_records.h"
#include "online/actions/online_tasks.h"
#include "online/base/online_interfaces.h"
#include "online/base/session_records.h"

// The object flag of an action a factory made and started.
inline constexpr uint32_t ObjectFlagOnlineFactoryAction = 0x1000000;
// The class flags of the module's action and session classes, and of its
// objects the host reaches by reflection only.
inline constexpr uint32_t OnlineActionClassFlags = 0x10000000;
inline constexpr uint32_t OnlineReflectedOnlyClassFlags = 0x10000004;

// The text ValidateNewObjectOwner reports for the actions' owner.
extern const char16_t* const OnlineActionOwnerCheckText;

// The default online service when online work may start: the services module
// is loaded, says it is available (key 0) and has the default service.
// Null otherwise.
OnlineServiceBase* FindAvailableOnlineService();

// A warning (verbosity 3) formatted from Pattern with one text.
void LogOnlineWarning(const char16_t* Pattern, const char16_t* Text);

// The warning patterns (each takes the class or operation name).
extern const char16_t* const OnlineNoPlayerWarning;
extern const char16_t* const OnlineNoUserIdWarning;
extern const char16_t* const OnlineServiceUnavailableWarning;
extern const char16_t* const OnlineNoInterfaceWarning;

// A new action of T under the default owner (validated), or null.
template <typename T>
T* ConstructOnlineAction() {
  ReflectedObject* Owner = GetDefaultObjectOwner();
  if (!ValidateNewObjectOwner(Owner, OnlineActionOwnerCheckText)) return nullptr;
  return static_cast<T*>(ConstructObject(T::StaticClass(), Owner, nullptr, 0, nullptr));
}

// Queues Step(Action) as a broadcast task on the main thread. The task
// holds the action by its plain pointer and first checks the action's weak
// reference: an action collected before the task ran is not touched.
template <typename T>
void QueueActionBroadcast(T* Action, void (*Step)(T*)) {
  OnlineBroadcastTask::Queue(BindOwnerPointer<void()>(Action, Step));
}

// The player's state's id (empty without player, state or id).
OnlineUniqueIdRef GetPlayerStateId(const PlayerObject* Player);
// The player's local user's id (empty without player or local user).
OnlineUniqueIdRef GetPlayerLocalUserId(const PlayerObject* Player);

// ---------------------------------------------------------------------------
// Broadcast payloads (the parameter blocks of the listeners' functions).

struct OnlineValuePayload {
  REFLECTED_STRUCT_BODY(OnlineValuePayload)
  uint64_t Value = 0;
};
struct OnlineInt32Payload {
  REFLECTED_STRUCT_BODY(OnlineInt32Payload)
  int32_t Value = 0;
};
struct OnlineUserEntriesPayload {
  REFLECTED_STRUCT_BODY(OnlineUserEntriesPayload)
  int32_t Code = 0;
  DynArray<OnlineUserEntry> Entries;
};
struct OnlineTextQueryPayload {
  REFLECTED_STRUCT_BODY(OnlineTextQueryPayload)
  uint8_t Code = 0;
  OnlineTextRecord Record;
};
struct OnlineTextRecordsPayload {
  REFLECTED_STRUCT_BODY(OnlineTextRecordsPayload)
  DynArray<OnlineTextRecord> Records;
};
struct OnlineIdListPayload {
  REFLECTED_STRUCT_BODY(OnlineIdListPayload)
  DynArray<OnlineIdListRecord> Records;
};
struct OnlineSettingsQueryPayload {
  REFLECTED_STRUCT_BODY(OnlineSettingsQueryPayload)
  InternedName Name;
  float Number = 0.0f;
  int32_t Count = 0;
};
struct OnlinePlayerPayload {
  REFLECTED_STRUCT_BODY(OnlinePlayerPayload)
  PlayerObject* Player = nullptr;
};
struct OnlineTextPayload {
  REFLECTED_STRUCT_BODY(OnlineTextPayload)
  String Text;
};

struct OnlineSettingsEntriesPayload {
  REFLECTED_STRUCT_BODY(OnlineSettingsEntriesPayload)
  DynArray<OnlineSettingsEntry> Entries;
};

// Broadcasts through List a copy of the entries (their owner ids and
// session information shared).
void BroadcastSettingsEntries(ScriptDelegateList& List, const DynArray<OnlineSettingsEntry>& Entries);
// Broadcasts through List a copy of the code and the entries.
void BroadcastUserEntries(ScriptDelegateList& List, int32_t Code, const DynArray<OnlineUserEntry>& Entries);
// Broadcasts through List a copy of Text.
void BroadcastText(ScriptDelegateList& List, const String& Text);
