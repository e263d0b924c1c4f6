#include "media/platform/media_pools.h"

#include <mutex>

// The control block of a reference handed out by a pool. It lives in the
// object's ReturnBlock and is made anew at every Take. The object goes back
// when the block itself is done (the last weak count, which the strong side
// holds until the last strong reference has gone), so that a Take on another
// thread never builds a new block over one still in use.
class PoolReturnRef final : public SharedRefController<RefMode::ThreadSafe> {
 public:
  explicit PoolReturnRef(PoolableObject* Object) : Object(Object) {}
  ~PoolReturnRef() override = default;

  void DestroyObject() override {}
  void DestroySelf() override {
    PoolableObject* Returned = Object;
    this->~PoolReturnRef();  // nothing below touches the block
    // Pinned for the return, so the pool cannot go while it runs.
    if (SharedRef<MediaObjectPoolStorage> Pinned = Returned->Home.Pin()) {
      Pinned->Return(Returned);
    } else {
      delete Returned;
    }
  }

 private:
  PoolableObject* Object;
};

MediaObjectPoolStorage::~MediaObjectPoolStorage() {
  for (PoolableObject* Free : FreeObjects) delete Free;
  PoolableObject* Pending = nullptr;
  while (PendingObjects.Dequeue(Pending)) {
    Pending->ResetForPool();
    delete Pending;
  }
}

SharedRefController<RefMode::ThreadSafe>* MediaObjectPoolStorage::MakeReturnRef(
    const SharedRef<MediaObjectPoolStorage>& Self, PoolableObject* Object) {
  static_assert(sizeof(PoolReturnRef) <= sizeof(PoolableObject::ReturnBlock));
  if (!Object->Home.GetObjectAddress()) Object->Home = WeakRef<MediaObjectPoolStorage>(Self);
  return new (Object->ReturnBlock) PoolReturnRef(Object);
}

PoolableObject* MediaObjectPoolStorage::TakeReady() {
  std::lock_guard Guard(Lock);
  if (!FreeObjects.IsEmpty()) return FreeObjects.Pop(false);  // the warmest first
  PoolableObject** Oldest = PendingObjects.Peek();
  // Only the oldest is looked at: a younger reusable one waits its turn.
  if (!Oldest || !(*Oldest)->CanReuse()) return nullptr;
  PoolableObject* Taken = nullptr;
  PendingObjects.Dequeue(Taken);
  --PendingCount;
  Taken->ResetForPool();
  return Taken;
}

void MediaObjectPoolStorage::Return(PoolableObject* Object) {
  if (!Object) return;
  std::lock_guard Guard(Lock);
  if (Object->CanReuse()) {
    Object->ResetForPool();
    FreeObjects.Add(Object);
  } else {
    PendingObjects.Enqueue(Object);
    ++PendingCount;
  }
}

void MediaObjectPoolStorage::AddFree(PoolableObject* Object) {
  std::lock_guard Guard(Lock);
  FreeObjects.Add(Object);
}

int32_t MediaObjectPoolStorage::GetFreeCount() {
  std::lock_guard Guard(Lock);
  return FreeObjects.GetCount();
}

int32_t MediaObjectPoolStorage::GetPendingCount() {
  std::lock_guard Guard(Lock);
  return PendingCount;
}
