#pragma once
// The task nodes that carry online work to other threads, and the object
// referencer through which an online object keeps the objects it names alive
// for the host's collection.
//
// OnlineCallableTask runs a stored callable on the thread its ThreadValue
// names (255, any worker, by default); a callable of up to 32 bytes lives
// inside the node, a larger one in a heap block of its own. Sends that must
// run in order are chained: each is dispatched behind the completion event
// of the one before. OnlineBroadcastTask runs a BoundFunction, by default on
// the main thread (2): the online actions queue their result broadcasts with
// it. Both come from the shared task-node pool (DeferredTask::Create), so a
// warm pool makes a node without a heap allocation, and are dispatched with
// DeferredTask::DispatchWithPrerequisitesF to their stored thread value.
//
// Create runs on the creating thread; the node's payload is filled there and
// belongs to the node until it ran. Execute clears the node's live byte with
// a release store before it signals completion.
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "core/containers/delegates.h"
#include "core/memory.h"
#include "host/objects/objects.h"
#include "host/tasks/task_graph.h"

class OnlineCallableTask final : public DeferredTask {
 public:
  static constexpr size_t InlineStateBytes = 32;
  using Maker = TaskCreationHandle<OnlineCallableTask>;

  // A node with a fresh completion event, PendingPrerequisites = count + 1.
  // CurrentThread is the creating thread's value (255 from this layer).
  static Maker Create(const TaskEventList* Prerequisites, int32_t CurrentThread);

  // Stores the work (a callable taking no argument). False when a heap
  // state was needed and could not be had: the node then runs nothing.
  template <typename F>
  bool SetWork(F&& Work);

  // Dispatches the node behind the maker's prerequisites to ThreadValue.
  static void Dispatch(const Maker& Made);

  void Execute(int32_t CurrentThread) override;
  void Abandon() override;

  // A counted reference to the node's completion event, for chaining (take
  // it before dispatching: the node may run and go at once).
  TaskEventRef GetCompletionEvent() const { return TaskEventRef(CompletionEvent); }
  bool UsesHeapState() const { return HeapState != nullptr; }

  int32_t ThreadValue = TaskThreadAny;

 private:
  struct StateOperations {
    void (*Invoke)(void* State);
    void (*Destroy)(void* State);
  };
  template <typename F>
  static const StateOperations* OperationsFor();

  OnlineCallableTask() = default;
  ~OnlineCallableTask() override;
  void* GetState() { return HeapState ? HeapState : static_cast<void*>(InlineState); }
  void DestroyState();
  friend class DeferredTask;

  const StateOperations* Operations = nullptr;
  void* HeapState = nullptr;
  alignas(16) unsigned char InlineState[InlineStateBytes];
};

class OnlineBroadcastTask final : public DeferredTask {
 public:
  using Maker = TaskCreationHandle<OnlineBroadcastTask>;

  // As OnlineCallableTask::Create; ThreadValue starts at the main thread.
  static Maker Create(const TaskEventList* Prerequisites, int32_t CurrentThread);
  static void Dispatch(const Maker& Made);
  // Creates, stores Work and dispatches at once (no prerequisites, from a
  // thread without a name): the queued broadcast of an online action.
  static void Queue(BoundFunction<void()>&& Work);

  // Runs Work when it is bound and not stale, then destroys it.
  void Execute(int32_t CurrentThread) override;

  BoundFunction<void()> Work;
  int32_t ThreadValue = TaskThreadMain;

 private:
  OnlineBroadcastTask() = default;
  ~OnlineBroadcastTask() override = default;
  friend class DeferredTask;
};

template <typename F>
const OnlineCallableTask::StateOperations* OnlineCallableTask::OperationsFor() {
  static constexpr StateOperations Operations{
      [](void* State) { (*static_cast<F*>(State))(); },
      [](void* State) { static_cast<F*>(State)->~F(); },
  };
  return &Operations;
}

template <typename F>
bool OnlineCallableTask::SetWork(F&& Work) {
  using Stored = std::decay_t<F>;
  DestroyState();
  void* Where = InlineState;
  if constexpr (sizeof(Stored) > InlineStateBytes || alignof(Stored) > 16) {
    Where = AllocateMemory(sizeof(Stored), uint32_t(alignof(Stored) > 16 ? alignof(Stored) : 16));
    if (!Where) return false;
    HeapState = Where;
  }
  ::new (Where) Stored(std::forward<F>(Work));
  Operations = OperationsFor<Stored>();
  return true;
}

// The object an online object reports its referenced objects through.
class OnlineReferencingObject {
 public:
  virtual ~OnlineReferencingObject();
  // Reports the reflected objects the object keeps alive.
  virtual void AddReferencedObjects(ReferenceCollector& Collector) = 0;

  class OnlineObjectReferencer* Referencer = nullptr;
};

// A reporter registered with the process's ReferencerRegistry unless it was
// made while the process was exiting.
class OnlineObjectReferencer final : public ReferenceReporter {
 public:
  explicit OnlineObjectReferencer(OnlineReferencingObject* Owner);
  ~OnlineObjectReferencer() override;
  OnlineObjectReferencer(const OnlineObjectReferencer&) = delete;
  OnlineObjectReferencer& operator=(const OnlineObjectReferencer&) = delete;

  void ReportReferences(ReferenceCollector& Collector) override;
  bool IsRegistered() const { return Registered; }
  OnlineReferencingObject* GetOwner() const { return Owner; }

 private:
  bool Registered = false;
  OnlineReferencingObject* Owner;
};

// Gives Object its referencer when it has none (it keeps none when the
// referencer cannot be allocated).
void EnsureObjectReferencer(OnlineReferencingObject& Object);
