#pragma once
// The online actions module's small operations: the local user's display
// name, the transport record queries, the fixed-text report, the key look-up
// of pointer lists, the packet handler's reserved bits and the two
// operations that are not available.
#include <cstdint>

#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/string.h"

class OnlineServiceBase;
class PlatformConnection;
class ReflectedObject;
class World;

// An object that hears the online module's service events through a stored
// callable; it leaves the module's list when it goes.
class OnlineModuleEventTarget {
 public:
  OnlineModuleEventTarget() = default;
  ~OnlineModuleEventTarget();
  OnlineModuleEventTarget(const OnlineModuleEventTarget&) = delete;
  OnlineModuleEventTarget& operator=(const OnlineModuleEventTarget&) = delete;

  BoundFunction<void(OnlineServiceBase*)> Event;
  uint64_t Handle = 0;
};
// Stores Callback in Object and registers Object with the online module's
// service events (again replacing an earlier registration); the module's
// handle, or 0 (nothing registered) when the module is not loaded.
uint64_t RegisterModuleEvent(OnlineModuleEventTarget& Object, const BoundFunction<void(OnlineServiceBase*)>& Callback);
void UnregisterModuleEvent(OnlineModuleEventTarget& Object);

// The local user's display name through the default online service's
// account interface (the user's id, then its name), which replaces Out;
// whether that name has a character. Without the online module, a service or
// the interface: false, Out unchanged. No such user or no name: Out empty.
bool GetLocalUserDisplayName(int32_t LocalUserIndex, String& Out);

// A connection and a 64-bit key of its transport's object-id table.
struct TransportRecord {
  PlatformConnection* Connection = nullptr;
  uint64_t Key = 0;
};
// The entry's flag byte for the transport's side (the client's flag when it
// has a server connection, else the host's); 0 for a key the table lacks or
// a record without a connection.
uint8_t FindTransportRecordFlag(const void* Ignored, const TransportRecord& Record);
// True when the record's transport has no server connection and the
// connection is not closed (socket state other than 1).
bool NoServerConnectionAndNotState1(const TransportRecord& Record);

// The 15-character text ReportFixedText passes.
extern const char16_t* const FixedReportText;
// Calls Callback with (A, 0, FixedReportText) when it is bound.
void ReportFixedText(int64_t A, const BoundFunction<void(int64_t, int32_t, const char16_t*)>& Callback);

// The first element of List whose GetKey() equals Key, or null.
template <typename T, typename K>
T* FindElementByKey(const DynArray<T*>& List, const K& Key) {
  for (T* Element : List)
    if (Element && Element->GetKey() == Key) return Element;
  return nullptr;
}

// A number the running game's connection carries: the digits after the
// last ':' of its address text (its port). 0 unless the engine derives from
// the engine base class and has a running instance holding a connection
// object named PredefinedName::GameConnection that is not closing or closed
// (mode below 3); 0 too when nothing follows the marker.
int32_t GetEngineNumberOption();
// The marker GetEngineNumberOption looks for.
extern const char* const EngineNumberOptionMarker;

// An object that may take a notice about a world before the engine does.
class WorldNoticeHandler {
 public:
  virtual ~WorldNoticeHandler() = default;
  // True when it took the notice.
  virtual bool HandleWorldNotice(World* InWorld, void* WorldMember) = 0;
};
// The object's own handling of the notice; when it declines, the engine
// object's (EngineObject::HandleWorldNotice). True when either took it;
// false when the object declined and there is no engine.
bool QueryOrEngineFallback(WorldNoticeHandler& Object, World* InWorld, void* WorldMember);

// Bit 2 of an object's match-flag byte: it is matched by its key, not by
// its class.
inline constexpr uint8_t MatchByKeyFlag = 0x4;
// With MatchByKeyFlag set on Object: whether Object and C answer the same
// key (false without C); otherwise whether Object and B are of the same
// class (false without B). T answers GetMatchFlags(), GetKey() and
// GetClass().
template <typename T, typename B>
bool SameObjectKey(const T& Object, const B* ByClass, const T* ByKey) {
  if (Object.GetMatchFlags() & MatchByKeyFlag) return ByKey && Object.GetKey() == ByKey->GetKey();
  return ByClass && Object.GetClass() == ByClass->GetClass();
}

// The inner handler's value with its low 16 bits raised by OwnOverhead + 2
// (wrapping within the 16 bits), the upper bits kept.
uint32_t PacketHandlerReservedBits(uint32_t InnerValue, int32_t OwnOverhead);

// Operations the module's classes do not offer: each reports a fatal error
// (source lines 47 and 41) and answers 0.
int32_t OnlineActionsUnavailableOperationA();
int32_t OnlineActionsUnavailableOperationB();
