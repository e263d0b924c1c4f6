#include "host/tasks/shared_resource.h"

LockFreeList DeferredDestructionList;

uint8_t ImmediateDestructionGate = 0;

bool ShouldDestroySharedResourceAtOnce(const SharedResource*) { return false; }

void SharedResourceHandle::ReleaseResource(SharedResource* Resource) {
  if (Resource->ReferenceCount.fetch_sub(1) != 1) return;
  if (Resource->DestroyImmediately ||
      (!ImmediateDestructionGate && ShouldDestroySharedResourceAtOnce(Resource))) {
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

namespace {

// Destroys a resource taken off the list, unless a handle took it again
// after it was queued. Then its flag is cleared first and the count looked at
// again: a last release in between saw the flag still set and left the
// resource to this call.
bool DestroyUnlessTakenAgain(SharedResource* Resource) {
  if (Resource->ReferenceCount.load() > 0) {
    Resource->Queued.store(0);
    uint8_t NotQueued = 0;
    if (Resource->ReferenceCount.load() > 0 || !Resource->Queued.compare_exchange_strong(NotQueued, 1)) {
      return false;
    }
  }
  delete Resource;
  return true;
}

}  // namespace

int32_t DestroyDeferredDestructionBatch(uint32_t TopLink) {
  int32_t Destroyed = 0;
  while (TopLink != 0) {
    LockFreeLink& Link = GetLockFreeLink(TopLink);
    auto* Resource = static_cast<SharedResource*>(Link.Payload);
    const uint32_t Next = Link.NextIndex.load(std::memory_order_relaxed);
    FreeLockFreeLink(TopLink);
    TopLink = Next;
    if (DestroyUnlessTakenAgain(Resource)) ++Destroyed;
  }
  return Destroyed;
}

int32_t DrainDeferredDestructionList() {
  int32_t Destroyed = 0;
  while (const uint32_t TopLink = DeferredDestructionList.PopAllLinks()) {
    Destroyed += DestroyDeferredDestructionBatch(TopLink);
  }
  return Destroyed;
}
