#pragma once
// The task graph: task events, pooled task nodes and their dispatch behind
// prerequisite events.
//
// A DeferredTask is a node of at most 256 bytes taken from the per-thread
// pools of the task-node allocator. Its creator fills the payload and
// dispatches it behind a list of prerequisite events; the node is handed to
// the task scheduler (host/tasks/task_scheduler.h) once every prerequisite has
// fired and the creator's own hold is released. The scheduler runs it once,
// on a thread within its ThreadMask; its Execute runs the body and recycles
// the node (FinishExecution).
//
// A TaskEvent is the completion of a task: signalling it closes its waiting
// list and releases one prerequisite count of every node on that list.
// Events are reference counted; the holder that drops the last reference
// hands the event to TaskEvent::DestroyUnreferenced. Events come from a pool
// of their own (GetTaskEventAllocator), so a steady stream of tasks that
// others wait on allocates nothing once the pool is warm.
//
// Thread values name where a node runs: 255 = any worker thread, 2 = the main
// thread, 0 = the render thread (RenderThreadValue). Bit 0x100 selects the
// named thread's local queue, run only while that thread waits or processes
// with the same bit. 1024 and 2048 select the two special worker pools.
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "host/tasks/lock_free_list.h"
#include "core/containers/dyn_array.h"

inline constexpr int32_t TaskThreadRender = 0;
inline constexpr int32_t TaskThreadMain = 2;
inline constexpr int32_t TaskThreadAny = 255;
inline constexpr int32_t TaskThreadIndexMask = 0xFF;
inline constexpr int32_t TaskThreadLocalQueue = 0x100;
inline constexpr int32_t TaskPoolHighPriority = 1024;
inline constexpr int32_t TaskPoolBackground = 2048;

// The thread that rendering work goes to. Its queue is drained by the render
// thread while UseRenderThread is set, and by the main thread otherwise.
inline constexpr int32_t RenderThreadValue = TaskThreadRender;

class TaskEvent;
class DeferredTask;

// A prerequisite list; every entry is a counted reference that the list's
// owner releases (ReleaseTaskEvents). A null list pointer means none.
using TaskEventList = InlineDynArray<TaskEvent*, 4>;

// The completion event of a task.
class TaskEvent {
 public:
  TaskEvent(const TaskEvent&) = delete;
  TaskEvent& operator=(const TaskEvent&) = delete;

  // A new, unsignalled event with one reference (the caller's), taken from
  // the calling thread's event pool. Null only when the pool is out of
  // memory (a fatal error, reported).
  static TaskEvent* Create();

  // Destroys an event whose count reached zero. An event destroyed before it
  // fired while nodes still wait on it is a fatal error (their work would be
  // lost); one destroyed unsignalled with no waiters is fine.
  static void DestroyUnreferenced(TaskEvent* Event);

  // Makes Event complete only after Other too: Other (with a reference
  // added) joins Event's wait list. Only the holder that will signal Event
  // may call this, before it signals.
  static void AddWaitEvent(TaskEvent* Event, TaskEvent* Other);

  void AddReference() { ReferenceCount.fetch_add(1, std::memory_order_relaxed); }
  // Drops one reference; the last one destroys the event.
  void ReleaseReference() {
    if (ReferenceCount.fetch_sub(1, std::memory_order_acq_rel) == 1) DestroyUnreferenced(this);
  }
  int32_t GetReferenceCount() const { return ReferenceCount.load(std::memory_order_relaxed); }

  // True once the event has fired (its waiting list is closed).
  bool IsComplete() const { return SubsequentsHead.IsClosed(); }

  ClosableLockFreeList SubsequentsHead;
  std::atomic<int32_t> ReferenceCount{1};
  // Events this one waits for before it closes (AddWaitEvent), each counted.
  TaskEventList WaitEvents;

 private:
  TaskEvent() = default;
  ~TaskEvent() = default;
};

// Signals Event: once its wait list (if any) has completed, closes its waiting
// list and releases one prerequisite count of each node on it, queueing those
// that reach zero in the order they were linked. CurrentThread is the value
// of the signalling thread (a hint for the scheduler). Signalling one event
// twice is a fatal error. The caller keeps its own reference.
void SignalTaskCompletion(TaskEvent* Event, int32_t CurrentThread);

// Releases every reference of List and empties it.
void ReleaseTaskEvents(TaskEventList& List);

// An owning reference to a task event.
class TaskEventRef {
 public:
  TaskEventRef() = default;
  // Takes over a reference the caller already holds.
  static TaskEventRef Adopt(TaskEvent* Event) {
    TaskEventRef Ref;
    Ref.Event = Event;
    return Ref;
  }
  // Adds a reference of its own.
  explicit TaskEventRef(TaskEvent* Other) : Event(Other) {
    if (Event) Event->AddReference();
  }
  TaskEventRef(const TaskEventRef& Other) : TaskEventRef(Other.Event) {}
  TaskEventRef(TaskEventRef&& Other) noexcept : Event(std::exchange(Other.Event, nullptr)) {}
  TaskEventRef& operator=(TaskEventRef Other) noexcept {
    std::swap(Event, Other.Event);
    return *this;
  }
  ~TaskEventRef() { Reset(); }

  void Reset() {
    if (TaskEvent* Old = std::exchange(Event, nullptr)) Old->ReleaseReference();
  }
  // Gives up the reference without releasing it.
  TaskEvent* Detach() { return std::exchange(Event, nullptr); }
  TaskEvent* Get() const { return Event; }
  TaskEvent* operator->() const { return Event; }
  explicit operator bool() const { return Event != nullptr; }

 private:
  TaskEvent* Event = nullptr;
};

// A task class's constant choice of thread: Kind 1024 or 2048 asks for one of
// the special worker pools, Alternative is used when that pool is not there.
struct TaskThreadDescriptor {
  int32_t Kind = TaskThreadAny;
  int32_t ExtraBits = 0;
  int32_t Alternative = TaskThreadAny;
  uint8_t Flag = 0;
};

// When non-zero, descriptors of kind 1024 whose Flag is 1 take their
// Alternative even while the high-priority pool exists. Configuration of the
// host's threading; 0 by default.
extern std::atomic<int32_t> FlaggedTasksUseAlternative;

// The thread mask a descriptor asks for: kind 1024 takes the alternative when
// FlaggedTasksUseAlternative is set and Flag is 1, or when the high-priority
// pool has no threads; kind 2048 takes it when the background pool has none;
// anything else is Kind | ExtraBits. The result is OR-ed with 255.
int32_t ResolveTaskThreadDescriptor(const TaskThreadDescriptor& Descriptor);

// What a node creation returns: the node to fill, then to dispatch.
template <typename TaskType>
struct TaskCreationHandle {
  TaskType* Node = nullptr;
  const TaskEventList* Prerequisites = nullptr;
  int32_t ThreadValue = TaskThreadAny;
};

// The base of every task node.
class DeferredTask {
 public:
  static constexpr size_t MaxNodeBytes = 256;
  static constexpr size_t NodeAlignment = 16;

  DeferredTask(const DeferredTask&) = delete;
  DeferredTask& operator=(const DeferredTask&) = delete;

  // Called once by the scheduler on a thread within ThreadMask. Runs the body
  // and ends with FinishExecution (or another path that recycles the node);
  // the node must not be touched afterwards.
  virtual void Execute(int32_t CurrentThread) = 0;

  // Destroys a node that will never run: drops the completion event
  // reference and recycles the node.
  virtual void Abandon();

  // Takes a node from the calling thread's pool and constructs TaskType in it
  // with ThreadMask 255, PendingPrerequisites = prerequisites + 1 and
  // Dispatched 0. The caller fills the payload, then dispatches.
  template <typename TaskType, typename... Args>
  static TaskCreationHandle<TaskType> Create(const TaskEventList* Prerequisites, int32_t ThreadValue,
                                             Args&&... Arguments);

  // Links Node behind every prerequisite that has not fired and queues it
  // when nothing is left to wait for. QueueNow releases the creator's hold
  // (the "+ 1" of creation); without it the node stays held until
  // ReleasePrerequisites. ThreadValue is the dispatching thread's value.
  // The twins differ only in the thread mask written to the node:
  //   DispatchWithPrerequisites, D and AddPrerequisitesAndQueueD: RenderThreadValue;
  //   E: ResolveTaskThreadDescriptor(Descriptor);
  //   F: the thread value the node's creator stored in it (StoredThread).
  static void DispatchWithPrerequisites(DeferredTask* Node, const TaskEventList* Prerequisites,
                                        int32_t ThreadValue, bool QueueNow);
  static void DispatchWithPrerequisitesD(DeferredTask* Node, const TaskEventList* Prerequisites,
                                         int32_t ThreadValue, bool QueueNow) {
    DispatchWithPrerequisites(Node, Prerequisites, ThreadValue, QueueNow);
  }
  static void AddPrerequisitesAndQueueD(DeferredTask* Node, const TaskEventList* Prerequisites,
                                        int32_t ThreadValue, bool QueueNow) {
    DispatchWithPrerequisites(Node, Prerequisites, ThreadValue, QueueNow);
  }
  static void DispatchWithPrerequisitesE(DeferredTask* Node, const TaskEventList* Prerequisites,
                                         int32_t ThreadValue, bool QueueNow,
                                         const TaskThreadDescriptor& Descriptor);
  static void DispatchWithPrerequisitesF(DeferredTask* Node, const TaskEventList* Prerequisites,
                                         int32_t ThreadValue, bool QueueNow, int32_t StoredThread);
  // The name ParallelFor's dispatch goes by: the F twin.
  static void AddPrerequisitesAndQueueF(DeferredTask* Node, const TaskEventList* Prerequisites,
                                        int32_t ThreadValue, bool QueueNow, int32_t StoredThread) {
    DispatchWithPrerequisitesF(Node, Prerequisites, ThreadValue, QueueNow, StoredThread);
  }

  // The common step of all twins, with the target mask given.
  static void DispatchToThread(DeferredTask* Node, int32_t TargetMask, const TaskEventList* Prerequisites,
                               int32_t ThreadValue, bool QueueNow);

  // Lowers PendingPrerequisites by Count; the caller whose subtraction makes
  // it 0 queues the node (ThreadMask, ThreadValue).
  static void ReleasePrerequisites(DeferredTask* Node, int32_t Count, int32_t ThreadValue);

  // The common tail of Execute: Dispatched = 0 (a release store), signal the
  // completion event (when there is one), drop its reference, destroy the
  // node in place and give it back to the calling thread's pool.
  void FinishExecution(int32_t CurrentThread);

  int32_t ThreadMask = TaskThreadAny;
  std::atomic<int32_t> PendingPrerequisites{1};
  std::atomic<uint8_t> Dispatched{0};
  // A counted reference held by classes that others can wait on, or null.
  TaskEvent* CompletionEvent = nullptr;

 protected:
  DeferredTask() = default;
  virtual ~DeferredTask();

  // Destroys the node in place and gives its storage back to the pool.
  void Recycle();

 private:
  static void* TakeNodeStorage();
};

// The pool of 256-byte task nodes: per thread, a cache of up to two bundles
// of 32 free nodes; between threads, a lock-free list of full bundles. Nodes
// are carved from 8192-byte slabs (AllocatePoolSlab), which are never freed.
// An allocator lives until the process ends: thread caches refer to it.
// One allocator serves one family of nodes; a family of smaller objects (the
// task events) gives its own block size, a multiple of 16 of at least 16,
// and its slabs hold 32 such blocks.
class TaskNodeAllocator {
 public:
  static constexpr int32_t NodeBytes = 256;
  static constexpr int32_t NodesPerBundle = 32;
  static constexpr int32_t SlabBytes = NodeBytes * NodesPerBundle;  // 8192

  explicit TaskNodeAllocator(int32_t BlockBytes = NodeBytes);
  TaskNodeAllocator(const TaskNodeAllocator&) = delete;
  TaskNodeAllocator& operator=(const TaskNodeAllocator&) = delete;

  // A free node: the head of the thread's current bundle, refilled from the
  // spare bundle, the shared full bundles, or a new slab.
  void* Take();

  // Returns a node to the calling thread's cache. A full current bundle
  // (32 nodes) becomes the spare first, pushing an older spare onto the
  // shared list.
  void Give(void* Node);

  // The calling thread's cache, created zeroed on first use.
  struct TaskNodeThreadCache* GetThreadCache();

  uint32_t TlsSlot;
  LockFreeList FullBundles;
  // Bundles of fewer than 32 nodes left by threads that ended.
  LockFreeList PartialBundles;
  // The size of each node (NodeBytes for task nodes).
  const int32_t BlockBytes;
};

// One per thread and allocator. Free nodes are linked through their first
// word.
struct TaskNodeThreadCache {
  void* SpareBundle = nullptr;
  void* CurrentBundle = nullptr;
  int32_t CurrentCount = 0;
  TaskNodeAllocator* Owner = nullptr;  // for the flush at thread exit
};

// The allocator of task nodes.
TaskNodeAllocator& GetTaskNodeAllocator();

// The allocator of task events (blocks of sizeof(TaskEvent), rounded up to 16).
TaskNodeAllocator& GetTaskEventAllocator();

// Makes the calling thread's caches of both pools now (a thread otherwise
// makes each on first use): pool workers call it when they start, before
// their pool is handed out, so that a worker's first task allocates nothing.
void PrepareTaskPoolsForThread();

namespace detail {
// The thread mask of nodes that run on the thread that releases them, at
// once, without a queue: the scheduler's own wake-up and gather nodes.
inline constexpr int32_t TaskRunWhereReleased = 0x10000;
}  // namespace detail

template <typename TaskType, typename... Args>
TaskCreationHandle<TaskType> DeferredTask::Create(const TaskEventList* Prerequisites, int32_t ThreadValue,
                                                  Args&&... Arguments) {
  static_assert(std::is_base_of_v<DeferredTask, TaskType>);
  static_assert(sizeof(TaskType) <= MaxNodeBytes, "a task node holds at most 256 bytes");
  static_assert(alignof(TaskType) <= NodeAlignment);
  TaskType* Node = ::new (TakeNodeStorage()) TaskType(std::forward<Args>(Arguments)...);
  Node->ThreadMask = TaskThreadAny;
  Node->PendingPrerequisites.store((Prerequisites ? Prerequisites->GetCount() : 0) + 1, std::memory_order_relaxed);
  Node->Dispatched.store(0, std::memory_order_relaxed);
  return {Node, Prerequisites, ThreadValue};
}
