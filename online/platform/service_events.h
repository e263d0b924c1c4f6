#pragma once
// The events of the platform's services: lists of callables that other code
// binds to and that a service triggers when an SDK callback or a finished
// request reports something. A ServiceEvent is one MulticastDelegate; a
// PerUserServiceEvent holds one per local user index 0..3.
//
// Every event has the same accessors: add a copy of a bound function (its
// handle, 0 when it holds nothing), remove by handle (the caller's handle is
// cleared), remove every binding of an object, and the trigger, which
// broadcasts the arguments from the most recently added binding to the
// first. Arguments are passed by value, so a shared reference, a list of
// references or an identifier reaches every receiver as a copy of its own,
// and a receiver that drops its copy takes nothing from the next one.
// Re-entrant use follows the delegate: a binding removed during a broadcast
// is emptied in place and dropped later, never during a broadcast.
//
// A per-user accessor with an index outside 0..3 (negative ones included)
// adds nothing (handle 0), removes nothing and leaves a given handle as it
// was; its trigger calls nobody.
//
// No lock: events are used on the main thread.
#include <cstdint>
#include <type_traits>
#include <utility>

#include "core/containers/delegates.h"

inline constexpr int32_t LocalUserSlotCount = 4;

// Whether an index names a local user slot (0 to 3; a negative one never does).
inline constexpr bool IsLocalUserSlot(int32_t LocalUser) {
  return uint32_t(LocalUser) < uint32_t(LocalUserSlotCount);
}

template <typename... Args>
class ServiceEvent {
 public:
  using FunctionType = BoundFunction<void(Args...)>;

  // The handle of the stored copy; 0 (nothing added) for an empty Function.
  uint64_t AddEventDelegate(const FunctionType& Function) {
    if (!Function.IsBound()) return 0;
    return Delegate.Add(FunctionType(Function));
  }
  // Removes the binding with Handle; Handle is 0 afterwards in every case.
  bool ClearEventDelegateByHandle(uint64_t& Handle) {
    const bool Removed = Delegate.RemoveByHandle(Handle);
    Handle = 0;
    return Removed;
  }
  int32_t ClearEventDelegatesOfObject(const void* Object) { return Delegate.RemoveObject(Object); }
  void TriggerEvent(Args... Arguments) { Delegate.Broadcast(std::forward<Args>(Arguments)...); }
  // Removes every binding (a service or a copied list being reset).
  void UnbindAll() { Delegate.Clear(); }

  bool IsBound() const { return Delegate.IsBound(); }
  const MulticastDelegate<Args...>& GetDelegate() const { return Delegate; }
  MulticastDelegate<Args...>& GetDelegate() { return Delegate; }

 private:
  MulticastDelegate<Args...> Delegate;
};

// Receivers of a per-user event get the local user index first, unless the
// event is declared without arguments (PassIndex false).
template <bool PassIndex, typename... Args>
class PerUserServiceEventOf {
 public:
  using EventType = std::conditional_t<PassIndex, ServiceEvent<int32_t, Args...>, ServiceEvent<>>;
  using FunctionType = typename EventType::FunctionType;

  static bool IsUserIndex(int32_t LocalUser) { return IsLocalUserSlot(LocalUser); }

  uint64_t AddEventDelegate(int32_t LocalUser, const FunctionType& Function) {
    return IsUserIndex(LocalUser) ? Users[LocalUser].AddEventDelegate(Function) : 0;
  }
  bool ClearEventDelegateByHandle(int32_t LocalUser, uint64_t& Handle) {
    return IsUserIndex(LocalUser) && Users[LocalUser].ClearEventDelegateByHandle(Handle);
  }
  int32_t ClearEventDelegatesOfObject(int32_t LocalUser, const void* Object) {
    return IsUserIndex(LocalUser) ? Users[LocalUser].ClearEventDelegatesOfObject(Object) : 0;
  }
  void TriggerEvent(int32_t LocalUser, Args... Arguments) {
    if (!IsUserIndex(LocalUser)) return;
    if constexpr (PassIndex) {
      Users[LocalUser].TriggerEvent(LocalUser, Arguments...);
    } else {
      Users[LocalUser].TriggerEvent(Arguments...);
    }
  }
  void UnbindAll() {
    for (int32_t Index = LocalUserSlotCount - 1; Index >= 0; --Index) Users[Index].UnbindAll();
  }
  EventType& ForUser(int32_t LocalUser) { return Users[LocalUser]; }
  const EventType& ForUser(int32_t LocalUser) const { return Users[LocalUser]; }

 private:
  EventType Users[LocalUserSlotCount];
};

template <typename... Args>
using PerUserServiceEvent = PerUserServiceEventOf<true, Args...>;
// The per-user events whose receivers take no argument at all.
using PerUserPlainEvent = PerUserServiceEventOf<false>;
