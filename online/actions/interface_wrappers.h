#pragma once
// Thin wrappers that fetch one interface of an online service (or the
// online services module) and make one call: the named-entry refresh, the
// voice interface's lookups, the module's availability query and entry
// lookup, and the placeholder of operations that concrete classes override.
// Nothing happens (or the neutral answer comes back) when a link is
// missing; the wrappers never log.
//
// Main thread only.
#include <cstdint>

#include "core/containers/delegates.h"
#include "core/containers/hash_map.h"
#include "host/objects/objects.h"
#include "host/text/names.h"
#include "online/actions/online_queries.h"
#include "online/base/online_services_module.h"

class World;

// An object that starts entry tasks and account requests through the
// wrappers below and keeps what they registered: one entry task's handle,
// the handles of its keyed registrations (by OnlineWorldKey of the world
// they were made for) and its module subscription. Its completions hold it
// weakly; when it goes, every registration still waiting leaves its
// interface (UnsubscribeOnTeardown) and the module's list.
class OnlineEntryTaskObject : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(OnlineEntryTaskObject, ReflectedObject)

 public:
  OnlineEntryTaskObject() = default;
  OnlineEntryTaskObject& operator=(const OnlineEntryTaskObject&) { return *this; }
  void StartDestruction() override;

  // The completion of StartEntryTaskWhenReady: its registration leaves the
  // interface, then OnEntryTaskDone runs with (entry name, success).
  void OnEntryTaskComplete(const InternedName& EntryName, bool Success);
  OnlineNameCompletion OnEntryTaskDone;

  uint64_t TaskHandle = 0;
  HashMap<uint64_t, uint64_t> NamedHandles;
  // The account requests' registrations: by world key, the user and the
  // handle.
  struct AccountRegistration {
    int32_t LocalUserIndex = 0;
    uint64_t Handle = 0;
  };
  HashMap<uint64_t, AccountRegistration> AccountHandles;
  uint64_t ModuleHandle = 0;
};

// The key of the online module's registrations made for a world (its
// object index and serial number; 0 for none).
uint64_t OnlineWorldKey(const World* InWorld);

// For every non-zero handle of Handles, Remove(handle).
template <typename Map, typename RemoveHandle>
void CallForEachHandle(const Map& Handles, RemoveHandle&& Remove) {
  for (const auto& Entry : Handles)
    if (Entry.Value != 0) Remove(Entry.Value);
}

// The named-entry interface of Object's world without Object's entry-task
// registration (Handle, then 0).
void UnsubscribeOnTeardown(const ReflectedObject& Object, uint64_t& Handle);
// The same for a registration with the default service's named-entry
// interface whatever the world.
void UnsubscribeOnTeardown(uint64_t& Handle);

// Removes Key's registration (found in Handles, HashUInt32 of the key's
// low word plus its high word; the entry dropped) from Interface with
// Remove, then runs Done with (Name, Flag); Done runs also when the key
// holds nothing or there is no interface.
void MappedCompletion(HashMap<uint64_t, uint64_t>& Handles, uint64_t Key, const InternedName& Name, bool Flag,
                      const OnlineNameCompletion& Done, OnlineCacheCommands* Interface,
                      void (OnlineCacheCommands::*Remove)(uint64_t));

// Runs Done with Value (the first argument is the index of the completion
// that carried it, not read).
void ForwardOneArgCompletion(int32_t Ignored, bool Value, const BoundFunction<void(bool)>& Done);

// Starts the default service's account request for LocalUserIndex: a
// completion holding Owner weakly, the world's key and a copy of Done is
// registered for the user (kept under the key and the user in
// Owner.AccountHandles, replacing an earlier one) and the request started.
// When it completes, the registration leaves the interface and Done runs
// with the success. False (nothing registered) without the interface;
// else the request's answer.
bool StartLocalUserAccountRequest(OnlineEntryTaskObject& Owner, const World* InWorld, int32_t LocalUserIndex,
                                  const BoundFunction<void(bool)>& Done);
// Hands the online module's service-creation list a callable holding Owner
// weakly and a copy of Done (the handle kept in Owner.ModuleHandle, an
// earlier one removed first). Nothing without the module.
void SubscribeToModule(OnlineEntryTaskObject& Owner, const BoundFunction<void(OnlineServiceBase*)>& Done);
// Only when the named-entry interface of Object's world knows EntryName in
// state 4: registers Object's OnEntryTaskComplete (held weakly) as the
// entry task's completion, keeps its handle in Object.TaskHandle and
// starts the task.
void StartEntryTaskWhenReady(OnlineEntryTaskObject& Object, const InternedName& EntryName);
inline constexpr int32_t EntryTaskReadyState = 4;
// Registers a completion holding Object weakly, the world's key and a copy
// of Done with the world's named-entry interface (the handle under the key
// in Object.NamedHandles, replacing an earlier one) and starts the entry
// task of EntryName; its answer reaches MappedCompletion. Without the
// interface Done runs at once with (EntryName, false).
void StartNamedEntryTask(OnlineEntryTaskObject& Object, const World* InWorld, const InternedName& EntryName,
                         const OnlineNameCompletion& Done);
// The id Text names: made by the account interface of Owner's service when
// ServiceName is Owner's (or the none name), else, or when that made none,
// by the online module's service of ServiceName. Returns Out.
OnlineUniqueIdRef& MakeUniqueIdFromText(const OnlineServiceNamed& Owner, OnlineUniqueIdRef& Out, const String& Text,
                                        const InternedName& ServiceName);
// The local user's voice object of the owner's service for LocalUserIndex
// (empty without the interface). Returns Out.
SharedRef<OnlineInterfaceBase>& QueryVoiceForPlayer(const OnlineServiceNamed& Owner, SharedRef<OnlineInterfaceBase>& Out,
                                                    const World* InWorld, const PlayerObject* Player,
                                                    uint8_t LocalUserIndex);

// Refreshes the entries of the named-entry interface of the world's service.
void CallNamedEntryOperation(const World* InWorld);
// Looks the voice interface up and lets it go (a lookup that makes the
// service set its voice interface up).
void TouchVoiceInterface(const World* InWorld);
// The count of voices of the owner's service, taken and dropped.
void CallVoiceOperation(const OnlineServiceNamed& Owner, const World* InWorld);
// Registers Player with the entry of the world's named-entry interface
// when the id is valid.
void ForwardEntryCall(const World* InWorld, const InternedName& EntryName, const OnlineUniqueIdRef& Player,
                      bool Flag);
// Lists, or clears, the users of the default service's user interface.
void CallServiceInterfaceA();
void CallServiceInterfaceB();
// The named service (the none name: the default one), or null.
OnlineServiceBase* GetServiceObject(const InternedName& ServiceName);
// The created service of Value (FindOnlineModuleEntry), or null.
const OnlineServiceRef* FindModuleEntryByValue(const InternedName& Value);
// The loaded module's availability for Value (false without the module).
bool CallModuleOperation(int32_t Value);
// Reports a fatal error naming the operation and answers 0: what an
// operation answers that a concrete class should have overridden.
int32_t UnsupportedOperation(const char16_t* OperationName);
