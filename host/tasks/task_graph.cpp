/*
 * Takes a task node from dispatch to recycling and passes completion from one node to the next.
 * Dispatch fixes the thread mask and links the node onto each prerequisite event that is still
 * open; whoever brings the pending count to zero queues the node with the scheduler. After its
 * body, FinishExecution signals the node's completion event, which closes that event's list and
 * releases the nodes linked there. Nodes and events come from pools with a cache per thread, which
 * exchange bundles of free nodes through shared lists.
 */
#include "host/tasks/task_graph.h"

#include "core/diagnostics.h"
#include "core/memory.h"
#include "host/tasks/task_scheduler.h"
#include "platform/tls.h"

std::atomic<int32_t> FlaggedTasksUseAlternative{0};

// ---------------------------------------------------------------------------
// Task events

namespace {

// Completes an event whose wait list was not empty: runs where its last wait
// event releases it, and signals the event then.
class WaitListGatherTask final : public DeferredTask {
 public:
  // The reference keeps the event alive until Execute signals it; FinishExecution drops its own as
  // soon as the first SignalTaskCompletion returns.
  explicit WaitListGatherTask(TaskEvent* Target) : Target(Target) { Target->AddReference(); }

  void Execute(int32_t CurrentThread) override {
    ReleaseTaskEvents(Waits);
    // The first call moved the wait list into Waits, so this one normally finds it empty and
    // closes the event; waits added meanwhile start another gather round.
    SignalTaskCompletion(Target, CurrentThread);
    Target->ReleaseReference();
    Target = nullptr;
    Recycle();
  }

  TaskEvent* Target;
  TaskEventList Waits;
};

// Reverses a chain of links (linked by NextIndex) and returns its new top.
uint32_t ReverseLinkChain(uint32_t Top) {
  uint32_t Reversed = 0;
  while (Top != 0) {
    LockFreeLink& Link = GetLockFreeLink(Top);
    const uint32_t Next = Link.NextIndex.load(std::memory_order_relaxed);
    Link.NextIndex.store(Reversed, std::memory_order_relaxed);
    Reversed = Top;
    Top = Next;
  }
  return Reversed;
}

}  // namespace

TaskEvent* TaskEvent::Create() {
  void* Storage = GetTaskEventAllocator().Take();
  return Storage ? ::new (Storage) TaskEvent() : nullptr;
}

void TaskEvent::DestroyUnreferenced(TaskEvent* Event) {
  if (!Event) return;
  // An unfired event without waiting nodes may go quietly. With nodes linked, nothing would be
  // left to release their counts, so that is fatal.
  if (!Event->IsComplete() && (Event->SubsequentsHead.ReadHead() & LockFreeLinkIndexMask) != 0) {
    ReportFatalError(__FILE__, __LINE__, u"A task event was destroyed before it fired while tasks wait on it");
    BreakAfterFatalError();
    return;
  }
  ReleaseTaskEvents(Event->WaitEvents);
  Event->~TaskEvent();
  GetTaskEventAllocator().Give(Event);
}

void TaskEvent::AddWaitEvent(TaskEvent* Event, TaskEvent* Other) {
  if (!Event || !Other) return;
  Other->AddReference();
  Event->WaitEvents.Add(Other);
}

void ReleaseTaskEvents(TaskEventList& List) {
  for (TaskEvent* Event : List) {
    if (Event) Event->ReleaseReference();
  }
  List.Reset();
}

void SignalTaskCompletion(TaskEvent* Event, int32_t CurrentThread) {
  if (!Event->WaitEvents.IsEmpty()) {
    const TaskCreationHandle<WaitListGatherTask> Gather =
        DeferredTask::Create<WaitListGatherTask>(&Event->WaitEvents, CurrentThread, Event);
    Gather.Node->Waits = std::move(Event->WaitEvents);
    Event->WaitEvents.Reset();
    // The list walked by this call lives in the node itself. The creator's hold, dropped last
    // because QueueNow is true, keeps the node from running and being recycled during the walk.
    DeferredTask::DispatchToThread(Gather.Node, detail::TaskRunWhereReleased, &Gather.Node->Waits, CurrentThread,
                                   true);
    return;
  }
  uint32_t Top = 0;
  // Once the list is closed PushIfOpen refuses new nodes, so a node dispatched later counts this
  // event as missed instead of waiting for it.
  if (!Event->SubsequentsHead.Close(Top)) {
    ReportFatalError(__FILE__, __LINE__, u"A task event was signalled twice");
    BreakAfterFatalError();
    return;
  }
  // The chain holds the last linked node first; release in linking order.
  for (uint32_t LinkIndex = ReverseLinkChain(Top); LinkIndex != 0;) {
    LockFreeLink& Link = GetLockFreeLink(LinkIndex);
    auto* Node = static_cast<DeferredTask*>(Link.Payload);
    // Read before the link is freed, as another thread may reuse a freed link at once.
    const uint32_t Next = Link.NextIndex.load(std::memory_order_relaxed);
    FreeLockFreeLink(LinkIndex);
    DeferredTask::ReleasePrerequisites(Node, 1, CurrentThread);
    LinkIndex = Next;
  }
}

// ---------------------------------------------------------------------------
// Dispatch

int32_t ResolveTaskThreadDescriptor(const TaskThreadDescriptor& Descriptor) {
  const TaskScheduler& Scheduler = GetTaskScheduler();
  int32_t Result;
  if (Descriptor.Kind == TaskPoolHighPriority &&
      ((FlaggedTasksUseAlternative.load(std::memory_order_relaxed) != 0 && Descriptor.Flag == 1) ||
       Scheduler.GetPoolThreadCount(TaskPoolHighPriority) == 0)) {
    // Alternative replaces the whole value, so ExtraBits are not applied on this path.
    Result = Descriptor.Alternative;
  } else if (Descriptor.Kind == TaskPoolBackground && Scheduler.GetPoolThreadCount(TaskPoolBackground) == 0) {
    Result = Descriptor.Alternative;
  } else {
    Result = Descriptor.Kind | Descriptor.ExtraBits;
  }
  return Result | TaskThreadAny;
}

void DeferredTask::DispatchToThread(DeferredTask* Node, int32_t TargetMask, const TaskEventList* Prerequisites,
                                    int32_t ThreadValue, bool QueueNow) {
  Node->Dispatched.store(1, std::memory_order_relaxed);
  // Stored before the node is linked to any event: whichever thread drops the last count reads
  // this mask to queue the node.
  Node->ThreadMask = TargetMask;
  // With three prerequisites, one of them already fired, and QueueNow set, 2 is subtracted at the
  // end and the two open events release 1 each later.
  int32_t Missed = 0;
  if (Prerequisites) {
    for (TaskEvent* Event : *Prerequisites) {
      // Fired already (or a null entry, which waits for nothing): nothing
      // will release this count later.
      if (!Event || !Event->SubsequentsHead.PushIfOpen(Node)) ++Missed;
    }
  }
  // Prerequisites that fired released nothing; this subtraction stands in for
  // them (and for the creator's hold when QueueNow is set).
  ReleasePrerequisites(Node, Missed + (QueueNow ? 1 : 0), ThreadValue);
}

void DeferredTask::ReleasePrerequisites(DeferredTask* Node, int32_t Count, int32_t ThreadValue) {
  // Subtracting 0 from a count already at 0 would pass the test below and queue the node a second
  // time.
  if (Count == 0) return;
  // fetch_sub returns the count before the subtraction, so just the caller that takes it to zero
  // queues the node. From then on the node may run and be recycled on another thread.
  if (Node->PendingPrerequisites.fetch_sub(Count, std::memory_order_acq_rel) == Count) {
    GetTaskScheduler().QueueTask(Node, Node->ThreadMask, ThreadValue);
  }
}

void DeferredTask::DispatchWithPrerequisites(DeferredTask* Node, const TaskEventList* Prerequisites,
                                             int32_t ThreadValue, bool QueueNow) {
  // The three dispatch variants differ only in the source of the mask: this one is fixed to
  // RenderThreadValue, the next resolves a descriptor at the moment of dispatch, and the last uses
  // StoredThread unchanged.
  DispatchToThread(Node, RenderThreadValue, Prerequisites, ThreadValue, QueueNow);
}

void DeferredTask::DispatchWithPrerequisitesE(DeferredTask* Node, const TaskEventList* Prerequisites,
                                              int32_t ThreadValue, bool QueueNow,
                                              const TaskThreadDescriptor& Descriptor) {
  DispatchToThread(Node, ResolveTaskThreadDescriptor(Descriptor), Prerequisites, ThreadValue, QueueNow);
}

void DeferredTask::DispatchWithPrerequisitesF(DeferredTask* Node, const TaskEventList* Prerequisites,
                                              int32_t ThreadValue, bool QueueNow, int32_t StoredThread) {
  DispatchToThread(Node, StoredThread, Prerequisites, ThreadValue, QueueNow);
}

// ---------------------------------------------------------------------------
// Node life

DeferredTask::~DeferredTask() {
  // Drops the reference without signalling, so a node recycled before FinishExecution leaves its
  // event unfired. After FinishExecution the pointer is already null.
  if (TaskEvent* Event = std::exchange(CompletionEvent, nullptr)) Event->ReleaseReference();
}

void DeferredTask::Abandon() { Recycle(); }

void DeferredTask::FinishExecution(int32_t CurrentThread) {
  // A release store: everything the body wrote is visible to whoever sees
  // the byte cleared, before the completion below is signalled.
  Dispatched.store(0, std::memory_order_release);
  if (TaskEvent* Event = std::exchange(CompletionEvent, nullptr)) {
    SignalTaskCompletion(Event, CurrentThread);
    Event->ReleaseReference();
  }
  Recycle();
}

void DeferredTask::Recycle() {
  // The destructor must come before Give, which writes a free-list pointer over the node's first
  // bytes. Callers must not touch the node afterwards.
  this->~DeferredTask();
  GetTaskNodeAllocator().Give(this);
}

void* DeferredTask::TakeNodeStorage() { return GetTaskNodeAllocator().Take(); }

// ---------------------------------------------------------------------------
// Node allocator

namespace {

// A free node holds the pointer to the next one in its own first bytes, so this is valid only for
// nodes not in use.
void*& NextFreeNode(void* Node) { return *static_cast<void**>(Node); }

int32_t CountBundle(void* Bundle) {
  int32_t Count = 0;
  for (; Bundle; Bundle = NextFreeNode(Bundle)) ++Count;
  return Count;
}

// Hands the nodes of a thread's caches back when the thread ends, so that
// they serve other threads instead of being lost with the thread.
void FlushThreadCache(TaskNodeThreadCache* Cache) {
  TaskNodeAllocator& Owner = *Cache->Owner;
  if (Cache->SpareBundle) Owner.FullBundles.Push(Cache->SpareBundle);
  if (Cache->CurrentBundle) {
    // Take assumes NodesPerBundle nodes in anything from FullBundles, so a shorter bundle must go
    // to the other list, whose bundles it counts.
    if (Cache->CurrentCount >= TaskNodeAllocator::NodesPerBundle) {
      Owner.FullBundles.Push(Cache->CurrentBundle);
    } else {
      Owner.PartialBundles.Push(Cache->CurrentBundle);
    }
  }
  *Cache = TaskNodeThreadCache{};
}

// The cache this thread used last, so that the common case (one allocator)
// skips the slot lookup. Plain data: it stays readable while the thread's
// other thread-local objects are destroyed.
struct LastUsedCache {
  const TaskNodeAllocator* Allocator;
  TaskNodeThreadCache* Cache;
  bool Flushed;  // the caches were handed back: the thread is ending
};
thread_local LastUsedCache LastCache;

struct ThreadCacheFlusher {
  DynArray<TaskNodeThreadCache*> Caches;
  ~ThreadCacheFlusher() {
    // Set before the caches go, so that destructors running later on this thread neither reach a
    // freed cache through the shortcut nor add to the list being destroyed.
    LastCache = LastUsedCache{nullptr, nullptr, true};
    for (TaskNodeThreadCache* Cache : Caches) {
      TaskNodeAllocator* Owner = Cache->Owner;
      FlushThreadCache(Cache);
      // With the slot cleared, a later lookup on this ending thread makes a new cache instead of
      // finding the freed one.
      TlsSetValue(Owner->TlsSlot, nullptr);
      FreeMemory(Cache);
    }
  }
};

thread_local ThreadCacheFlusher CacheFlusher;

}  // namespace

TaskNodeAllocator::TaskNodeAllocator(int32_t BlockBytes) : TlsSlot(TlsAlloc()), BlockBytes(BlockBytes) {
  if (BlockBytes < 16 || BlockBytes % 16 != 0) {
    ReportFatalError(__FILE__, __LINE__, u"A pooled node of %d bytes is not a multiple of 16", BlockBytes);
    BreakAfterFatalError();
  }
  if (TlsSlot == TlsOutOfIndexes) {
    ReportFatalError(__FILE__, __LINE__, u"No thread-local slot is left for a task-node allocator");
    BreakAfterFatalError();
  }
}

TaskNodeThreadCache* TaskNodeAllocator::GetThreadCache() {
  if (LastCache.Allocator == this) return LastCache.Cache;
  auto* Cache = static_cast<TaskNodeThreadCache*>(TlsGetValue(TlsSlot));
  if (Cache) {
    if (!LastCache.Flushed) LastCache = LastUsedCache{this, Cache, false};
    return Cache;
  }
  void* Block = AllocateMemory(sizeof(TaskNodeThreadCache), 0);
  if (!Block) {
    ReportFatalError(__FILE__, __LINE__, u"Out of memory for a task-node thread cache");
    BreakAfterFatalError();
    return nullptr;
  }
  Cache = ::new (Block) TaskNodeThreadCache{};
  Cache->Owner = this;
  TlsSetValue(TlsSlot, Cache);
  // A cache made while the thread ends (by another thread-local object's
  // destructor) is not handed back; its few nodes stay with the thread.
  if (!LastCache.Flushed) {
    CacheFlusher.Caches.Add(Cache);
    LastCache = LastUsedCache{this, Cache, false};
  }
  return Cache;
}

// Tries the cheapest source first: the current bundle, then the spare, both without touching
// shared state, then a full bundle, a partial one, and last a new slab cut into NodesPerBundle
// nodes. Returns null only when the slab allocation fails.
void* TaskNodeAllocator::Take() {
  TaskNodeThreadCache& Cache = *GetThreadCache();
  if (!Cache.CurrentBundle) {
    if (Cache.SpareBundle) {
      Cache.CurrentBundle = std::exchange(Cache.SpareBundle, nullptr);
      Cache.CurrentCount = NodesPerBundle;
    } else if (void* Bundle = FullBundles.Pop()) {
      Cache.CurrentBundle = Bundle;
      Cache.CurrentCount = NodesPerBundle;
    } else if (void* Partial = PartialBundles.Pop()) {
      Cache.CurrentBundle = Partial;
      Cache.CurrentCount = CountBundle(Partial);
    } else {
      auto* Slab = static_cast<char*>(AllocatePoolSlab(size_t(BlockBytes) * NodesPerBundle, 0));
      if (!Slab) {
        ReportFatalError(__FILE__, __LINE__, u"Out of memory for task nodes");
        BreakAfterFatalError();
        return nullptr;
      }
      for (int32_t i = 0; i < NodesPerBundle; ++i) {
        NextFreeNode(Slab + i * BlockBytes) = i + 1 < NodesPerBundle ? Slab + (i + 1) * BlockBytes : nullptr;
      }
      Cache.CurrentBundle = Slab;
      Cache.CurrentCount = NodesPerBundle;
    }
  }
  void* Node = Cache.CurrentBundle;
  Cache.CurrentBundle = NextFreeNode(Node);
  --Cache.CurrentCount;
  return Node;
}

void TaskNodeAllocator::Give(void* Node) {
  TaskNodeThreadCache& Cache = *GetThreadCache();
  // A full current bundle becomes the spare, and an older spare goes to the shared list, so a
  // thread keeps at most two bundles. Keeping the spare lets a thread that takes and gives around
  // the boundary stay off the shared lists.
  if (Cache.CurrentCount >= NodesPerBundle) {
    if (Cache.SpareBundle) FullBundles.Push(Cache.SpareBundle);
    Cache.SpareBundle = Cache.CurrentBundle;
    Cache.CurrentBundle = nullptr;
    Cache.CurrentCount = 0;
  }
  NextFreeNode(Node) = Cache.CurrentBundle;
  Cache.CurrentBundle = Node;
  ++Cache.CurrentCount;
}

TaskNodeAllocator& GetTaskNodeAllocator() {
  // Kept for the life of the process, because a thread that ends late still hands its caches back
  // to their Owner.
  static TaskNodeAllocator* const Allocator = new TaskNodeAllocator();
  return *Allocator;
}

TaskNodeAllocator& GetTaskEventAllocator() {
  static_assert(alignof(TaskEvent) <= 16, "pooled blocks are 16-byte aligned");
  // The size is rounded up because the constructor rejects one that is not a multiple of 16: 40
  // bytes would become 48.
  static TaskNodeAllocator* const Allocator = new TaskNodeAllocator(int32_t(AlignUp<size_t>(sizeof(TaskEvent), 16)));
  return *Allocator;
}

// Makes the calling thread's two caches ahead of use, so its first Take or Give need not allocate
// one; a first Take may still need a slab.
void PrepareTaskPoolsForThread() {
  GetTaskNodeAllocator().GetThreadCache();
  GetTaskEventAllocator().GetThreadCache();
}
