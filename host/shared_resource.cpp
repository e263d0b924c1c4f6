/*
 * Counts references to shared resources and, when the last one goes, deletes the resource at once
 * or queues it on a lock-free list. DrainDeferredDestructionList later deletes what was queued,
 * sparing resources that have been referenced again. The Queued flag keeps a resource from being
 * listed twice.
 */
#include "host/shared_resource.h"

LockFreeList DeferredDestructionList;

void SharedResourceHandle::ReleaseResource(SharedResource* Resource) {
  // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
  if (Resource->ReferenceCount.fetch_sub(1) != 1) return;
  if (Resource->DestroyImmediately) {
    delete Resource;
    return;
  }
  uint8_t NotQueued = 0;
  if (Resource->Queued.compare_exchange_strong(NotQueued, 1)) {
    const uint32_t Link = AllocateLockFreeLink();
    GetLockFreeLink(Link).Payload = Resource;
    DeferredDestructionList.PushLink(Link);
  }
}

void SharedResourceHandle::Release() {
  if (SharedResource* Held = std::exchange(Resource, nullptr)) ReleaseResource(Held);
}

SharedResourceHandle& SharedResourceHandle::Assign(const SharedResourceHandle& Other) {
  SharedResource* Incoming = Other.Resource;
  // The new reference is taken before the old one is released, so assigning a handle to itself
  // takes a count of 1 to 2 and back, never to 0.
  if (Incoming) Incoming->AddReference();
  if (SharedResource* Old = std::exchange(Resource, Incoming)) ReleaseResource(Old);
  return *this;
}

SharedResourceHandle& SharedResourceHandle::MoveAssign(SharedResourceHandle& Other) {
  if (&Other == this) return *this;
  SharedResource* Old = std::exchange(Resource, std::exchange(Other.Resource, nullptr));
  if (Old) ReleaseResource(Old);
  return *this;
}

int32_t DrainDeferredDestructionList() {
  int32_t Destroyed = 0;
  // Resources queued by the deletions below are picked up by this same loop.
  while (void* Payload = DeferredDestructionList.Pop()) {
    auto* Resource = static_cast<SharedResource*>(Payload);
    if (Resource->ReferenceCount.load() > 0) {
      // Taken again after it was queued. Clear the flag first, then look
      // again: a last release in between saw the flag still set and left the
      // resource to this drain.
      Resource->Queued.store(0);
      uint8_t NotQueued = 0;
      if (Resource->ReferenceCount.load() > 0 || !Resource->Queued.compare_exchange_strong(NotQueued, 1)) continue;
    }
    delete Resource;
    ++Destroyed;
  }
  return Destroyed;
}
