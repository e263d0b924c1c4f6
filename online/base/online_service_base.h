#pragma once
// The base of every online service instance: its identity (service name and
// instance name), three service-wide event delegates, a ticker through which
// the host calls it once per frame, a main-thread call queue, and the table
// of objects it makes from configured class paths.
//
// Main-thread calls: any thread may queue a callable (QueueMainThreadCall,
// lock-free: producers exchange only the head pointer and the previous
// node's link); the service runs the queued callables on the main thread in
// its tick (RunQueuedMainThreadCalls), in queue order, each producer's calls
// in its own order. A call queued while the batch runs waits for the next
// tick; an unbound callable is skipped; while calls are disabled
// (Shutdown) nothing runs and the queue keeps what is queued. Calls still
// queued when the service goes are destroyed unrun.
//
// The object table (ConfiguredObjectTable) is a reflected object made on
// first use and held in the host's object table; the service registers its
// release in the table's destruction delegate. ReleaseObjectTable undoes
// both before the service shuts down.
#include <atomic>
#include <cstdint>

#include "host/net/unique_id.h"
#include "host/tasks/ticker.h"
#include "host/text/names.h"
#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"

class LogSink;
class World;

class ConfiguredObjectTable;
class ReflectedObject;
class OnlineServiceBase;

// What OnlineServiceBase::IsPlayerInSession reads of a named session.
struct OnlineSessionPlayers {
  OnlineUniqueIdRef OwnerId;
  DynArray<OnlineUniqueIdRef> RegisteredPlayers;
};

// A service's session state, as IsPlayerInSession looks into it (the
// platform layer's sessions answer it).
class OnlineSessionLookup {
 public:
  virtual ~OnlineSessionLookup() = default;
  // The named session's players, or null when there is no such session.
  virtual const OnlineSessionPlayers* FindSessionPlayers(const InternedName& SessionName) const = 0;
};

// The base of the interface objects a service hands out.
class OnlineInterfaceBase {
 public:
  virtual ~OnlineInterfaceBase() = default;
};
using OnlineInterfaceRef = SharedRef<OnlineInterfaceBase>;

// The list a derived service keeps; the base reads only its count.
struct OnlineEntryList {
  void* Entries = nullptr;
  int32_t Count = 0;
};

using MainThreadCall = BoundFunction<void()>;
using OnlineServiceRef = SharedRef<OnlineServiceBase>;

class OnlineServiceBase {
 public:
  OnlineServiceBase(const InternedName& ServiceName, const InternedName& InstanceName);
  virtual ~OnlineServiceBase();
  OnlineServiceBase(const OnlineServiceBase&) = delete;
  OnlineServiceBase& operator=(const OnlineServiceBase&) = delete;

  const InternedName& GetServiceName() const { return ServiceName; }
  const InternedName& GetInstanceName() const { return InstanceName; }

  // Per-frame work (the ticker calls it with the frame's delta time): the
  // base runs the queued main-thread calls; a derived service calls this
  // first, then does its own work. Returning false stops the ticks.
  virtual bool Tick(float DeltaSeconds);

  // Operations of a created service that the services module calls.
  virtual void PreShutdown() {}
  virtual bool ShutdownService() { return Shutdown(); }
  // Whether Id names a user of this service.
  virtual bool IsUniqueIdOfThisService(const OnlineUniqueIdBase& Id) const;
  // Whether voice is off for this service (no voice is received or made).
  virtual bool IsVoiceOff() const { return false; }
  // An interface of the service named by two words of its caller (empty
  // when there is none).
  virtual OnlineInterfaceRef GetNamedInterface(uint64_t First, uint64_t Second);
  // A console command for this service: Command is the text after the
  // service's selection, InWorld the world it was typed for (may be null).
  // True when the service took it (the base takes none).
  virtual bool HandleCommand(World* InWorld, const char16_t*& Command, LogSink* Output) {
    (void)InWorld;
    (void)Command;
    (void)Output;
    return false;
  }
  // The fallback step for a command that HandleCommand did not take and
  // that starts with the console handler's third keyword.
  virtual bool HandleFallbackCommand(World* InWorld, const char16_t*& Command, LogSink* Output) {
    (void)InWorld;
    (void)Command;
    (void)Output;
    return false;
  }
  // The interface of a getter number (OnlineInterfaceNumbers in
  // online_interfaces.h, whose named getters call this); empty by default.
  virtual OnlineInterfaceRef GetInterfaceByNumber(int32_t Number) {
    (void)Number;
    return OnlineInterfaceRef();
  }

  // Any thread: queues a copy of Call for the next main-thread tick.
  void QueueMainThreadCall(const MainThreadCall& Call);
  // The same, as the platform layer names it.
  void SetCompletionDelegateAtomically(const MainThreadCall& Call) { QueueMainThreadCall(Call); }
  // Main thread: runs what is queued (see the header comment). Returns true.
  bool RunQueuedMainThreadCalls();
  bool RunDeferredCalls() { return RunQueuedMainThreadCalls(); }
  bool AreMainThreadCallsEnabled() const { return MainThreadCallsEnabled; }

  // The object table, made on first use (null when it cannot be made).
  ConfiguredObjectTable* GetOrCreateObjectTable();
  ConfiguredObjectTable* GetObjectTable() const { return ObjectTable; }
  // Undoes the hold and the destruction binding of the object table, which
  // the service then forgets. Nothing happens without a table.
  void ReleaseObjectTable();
  // The base's part of the shutdown: releases the object table and disables
  // the main-thread calls. Returns true.
  bool Shutdown();

  // The count of the derived service's entry list (0 without one).
  int64_t GetEntryCount() const { return EntryList ? int64_t(EntryList->Count) : 0; }
  void SetEntryList(const OnlineEntryList* List) { EntryList = List; }

  // The shared reference the service is held by: the services module sets
  // it when it makes the service. Empty for a service nobody holds by one,
  // and once the service is going. A completion that may run after its
  // caller let go holds a copy, so that the service outlives it.
  OnlineServiceRef GetSharedReference() const { return SelfReference.Pin(); }
  void SetSharedReference(const OnlineServiceRef& Reference) { SelfReference = WeakRef<OnlineServiceBase>(Reference); }

  // Whether the configuration lets this service and instance run.
  bool IsEnabledInConfiguration() const;
  // Whether the named session exists and Id is its owner or one of its
  // registered players.
  static bool IsPlayerInSession(const OnlineSessionLookup& Sessions, const InternedName& SessionName,
                                const OnlineUniqueIdBase& Id);

  // Three service-wide events of the derived service.
  MulticastDelegate<> ServiceEvents[3];

 private:
  struct MainThreadCallNode {
    std::atomic<MainThreadCallNode*> Next{nullptr};
    MainThreadCall Call;
  };

  using ServiceTicker = MemberTickerClient<OnlineServiceBase, &OnlineServiceBase::Tick>;

  friend class ConfiguredObjectTable;

  ServiceTicker Ticker;
  InternedName ServiceName;
  InternedName InstanceName;
  const OnlineEntryList* EntryList = nullptr;
  ConfiguredObjectTable* ObjectTable = nullptr;
  std::atomic<MainThreadCallNode*> QueueHead;  // the node added last
  MainThreadCallNode* QueueTail;               // the node consumed last
  DynArray<MainThreadCall> RunBatch;
  bool MainThreadCallsEnabled = true;
  WeakRef<OnlineServiceBase> SelfReference;
};
