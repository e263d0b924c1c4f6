#pragma once
// Object pools and sample queues of the platform media back end. Decoded
// data arrive on the framework's threads as pooled sample objects and reach
// the player through sample queues; a sample that comes back is reused only
// once it says it can be (CanReuse), so steady playback allocates nothing.
//
// - MediaFifo<T>: a singly linked FIFO with one dummy node: Tail is the
//   last node already consumed, Head the newest. One producer and one
//   consumer may work at once without a lock: a node is published with a
//   release store after it is complete. Consumed nodes are kept and reused
//   by the producer, so a FIFO in steady use allocates no nodes.
// - MediaObjectPool<T>: hands out SharedRefs to objects of T (a
//   PoolableObject); when the last reference goes the object comes back:
//   into FreeObjects (reset) when CanReuse says yes, else into
//   PendingObjects. Take reuses the most recently returned free object
//   first, else the oldest pending one when it has become reusable (it
//   looks at that one only), else makes a new one. The pool grows as
//   needed and never shrinks. Handed-out objects hold the pool's storage
//   only weakly: an object that comes back after its pool is gone is
//   deleted.
// - MediaSampleQueue<T>: the samples of one kind on their way from the
//   framework's thread to the player.
//
// Threads: Take and the returns may run on any thread; the storage's lock
// guards FreeObjects and PendingObjects (PrepareForUse runs after it is
// left). A sample queue has one producer thread; its consumers (dequeue,
// peek, flush) take the queue's own lock.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "platform/critical_section.h"

template <typename T>
class MediaFifo {
 public:
  MediaFifo() : Head(new Node), First(Head), TailCopy(Head) { Tail.store(Head, std::memory_order_relaxed); }
  ~MediaFifo() {
    for (Node* At = First; At;) {
      Node* Next = At->Next.load(std::memory_order_relaxed);
      delete At;
      At = Next;
    }
  }
  MediaFifo(const MediaFifo&) = delete;
  MediaFifo& operator=(const MediaFifo&) = delete;

  // Producer (or before the FIFO is shared): keeps Count spare nodes, so
  // the first Count items in flight at once allocate nothing.
  void Reserve(int32_t Count) {
    for (int32_t i = 0; i < Count; ++i) {
      Node* Spare = new Node;
      Spare->Next.store(First, std::memory_order_relaxed);
      First = Spare;
    }
  }

  // Producer.
  void Enqueue(T Item) {
    Node* Made = TakeNode();
    Made->Item = std::move(Item);
    Made->Next.store(nullptr, std::memory_order_relaxed);
    Node* OldHead = Head;
    Head = Made;
    // The node is complete before the consumer can reach it.
    OldHead->Next.store(Made, std::memory_order_release);
  }

  // Consumer: false when empty.
  bool Dequeue(T& Out) {
    Node* Dummy = Tail.load(std::memory_order_relaxed);
    Node* Next = Dummy->Next.load(std::memory_order_acquire);
    if (!Next) return false;
    Out = std::move(Next->Item);
    Next->Item = T();
    // Next becomes the dummy; the old one goes back to the producer.
    Tail.store(Next, std::memory_order_release);
    return true;
  }
  // Consumer: the oldest item, or null.
  T* Peek() {
    Node* Next = Tail.load(std::memory_order_relaxed)->Next.load(std::memory_order_acquire);
    return Next ? &Next->Item : nullptr;
  }
  bool IsEmpty() const { return Tail.load(std::memory_order_acquire)->Next.load(std::memory_order_acquire) == nullptr; }

 private:
  struct Node {
    std::atomic<Node*> Next{nullptr};
    T Item{};
  };

  // A consumed node when there is one, else a new one.
  Node* TakeNode() {
    if (First == TailCopy) TailCopy = Tail.load(std::memory_order_acquire);
    if (First != TailCopy) {
      Node* Reused = First;
      First = First->Next.load(std::memory_order_relaxed);
      return Reused;
    }
    return new Node;
  }

  // Producer side: Head, and the consumed nodes from First up to TailCopy.
  Node* Head;
  Node* First;
  Node* TailCopy;
  // Consumer side.
  alignas(64) std::atomic<Node*> Tail;
};

class MediaObjectPoolStorage;

// The second interface of every pooled object.
class PoolableObject {
 public:
  PoolableObject() = default;
  PoolableObject(const PoolableObject&) = delete;
  PoolableObject& operator=(const PoolableObject&) = delete;
  virtual ~PoolableObject() = default;

  // Each time it is handed out.
  virtual void PrepareForUse() {}
  // When it is taken back among the free objects.
  virtual void ResetForPool() {}
  // Whether it may be recycled now.
  virtual bool CanReuse() { return true; }

 private:
  friend class MediaObjectPoolStorage;
  friend class PoolReturnRef;
  // The storage it comes back to, held weakly from its first Take until it
  // is deleted (so a reuse costs no count changes on the storage's block).
  WeakRef<MediaObjectPoolStorage> Home;
  // Room for the control block of the references handed out with it (made
  // anew at each Take, so that handing out allocates nothing).
  alignas(void*) unsigned char ReturnBlock[32];
};

class MediaObjectPoolStorage {
 public:
  MediaObjectPoolStorage() = default;
  ~MediaObjectPoolStorage();
  MediaObjectPoolStorage(const MediaObjectPoolStorage&) = delete;
  MediaObjectPoolStorage& operator=(const MediaObjectPoolStorage&) = delete;

  // A free object, or the oldest pending one once it can be reused; null
  // when there is neither.
  PoolableObject* TakeReady();
  // Hands Object out with a reference whose last release returns it to
  // the storage Self (Self's storage is this one).
  static SharedRefController<RefMode::ThreadSafe>* MakeReturnRef(const SharedRef<MediaObjectPoolStorage>& Self,
                                                                 PoolableObject* Object);

  // Adds a new, unused object to the free ones.
  void AddFree(PoolableObject* Object);
  int32_t GetFreeCount();
  int32_t GetPendingCount();

 private:
  friend class PoolReturnRef;
  // The last reference to Object went (run with the storage pinned).
  void Return(PoolableObject* Object);

  CriticalSection Lock{4000};
  DynArray<PoolableObject*> FreeObjects;
  MediaFifo<PoolableObject*> PendingObjects;
  int32_t PendingCount = 0;
};

template <typename T>
class MediaObjectPool {
  static_assert(std::is_base_of_v<PoolableObject, T>);

 public:
  using Creator = T* (*)();

  explicit MediaObjectPool(Creator Create = [] { return new T; })
      : Storage(MakeSharedInOneBlock<MediaObjectPoolStorage, RefMode::ThreadSafe>()), Create(Create) {}

  // A pool inside one block with its control block.
  static SharedRef<MediaObjectPool> CreateShared(Creator Create = [] { return new T; }) {
    return MakeSharedInOneBlock<MediaObjectPool, RefMode::ThreadSafe>(Create);
  }

  SharedRef<T> Take() {
    PoolableObject* Ready = Storage->TakeReady();
    T* Object = Ready ? static_cast<T*>(Ready) : Create();
    Object->PrepareForUse();
    return AdoptSharedRefController<T, RefMode::ThreadSafe>(
        Object, MediaObjectPoolStorage::MakeReturnRef(Storage, Object));
  }

  // Makes Count objects ready at once (Prepare(object) sets each up), so
  // that a stream whose samples are in flight at most Count at a time
  // allocates none later.
  template <typename PrepareFunction>
  void Reserve(int32_t Count, PrepareFunction&& Prepare) {
    for (int32_t i = 0; i < Count; ++i) {
      T* Object = Create();
      Prepare(*Object);
      Storage->AddFree(Object);
    }
  }

  int32_t GetFreeCount() const { return Storage->GetFreeCount(); }
  int32_t GetPendingCount() const { return Storage->GetPendingCount(); }

 private:
  SharedRef<MediaObjectPoolStorage> Storage;
  Creator Create;
};

template <typename T>
class MediaSampleQueue {
 public:
  // Depth: the samples it holds at once without allocating.
  explicit MediaSampleQueue(int32_t Depth = 0) { Samples.Reserve(Depth); }

  void Enqueue(SharedRef<T> Sample) {
    Samples.Enqueue(std::move(Sample));
    SampleCount.fetch_add(1, std::memory_order_acq_rel);
  }
  bool Dequeue(SharedRef<T>& Out) {
    std::lock_guard Guard(ConsumerLock);
    return DequeueHeld(Out);
  }
  // Dequeues the oldest sample when Ready(sample) says so.
  template <typename Predicate>
  bool DequeueIf(SharedRef<T>& Out, Predicate&& Ready) {
    std::lock_guard Guard(ConsumerLock);
    SharedRef<T>* Oldest = Samples.Peek();
    if (!Oldest || !Ready(**Oldest)) return false;
    return DequeueHeld(Out);
  }
  void Flush() {
    std::lock_guard Guard(ConsumerLock);
    SharedRef<T> Dropped;
    while (DequeueHeld(Dropped)) Dropped.Reset();
  }
  int64_t GetCount() const { return SampleCount.load(std::memory_order_acquire); }

 private:
  bool DequeueHeld(SharedRef<T>& Out) {
    if (!Samples.Dequeue(Out)) return false;
    SampleCount.fetch_sub(1, std::memory_order_acq_rel);
    return true;
  }

  std::atomic<int64_t> SampleCount{0};
  MediaFifo<SharedRef<T>> Samples;
  std::mutex ConsumerLock;
};
