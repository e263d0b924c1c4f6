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

#include "host/text/names.h"
#include "online/actions/online_queries.h"
#include "online/base/online_services_module.h"

class World;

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
