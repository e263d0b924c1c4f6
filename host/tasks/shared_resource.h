#pragma once
// Intrusively counted objects shared with the render thread, their handles,
// and the process-wide deferred-destruction list.
//
// When the last handle of a SharedResource goes, the resource is destroyed at
// once only when its DestroyImmediately flag is set. Otherwise it is queued,
// once (its Queued flag goes from 0 to 1 by compare-exchange), on
// DeferredDestructionList, and destroyed by the render side once it is done
// with every frame that may still use it: without a render thread the end
// of the frame drains the whole list (DrainDeferredDestructionList); with
// one, the main thread takes what is queued so far as a batch (a chain of
// the list's links, LockFreeList::PopAllLinks) and hands it to the render
// side, which destroys it (DestroyDeferredDestructionBatch) at the end of
// the frame that received it (host/render/render_frame.h).
//
// Trusted: a resource is created with new (the drain and the immediate path
// delete it) and is only reached through handles once the first handle holds
// it.
#include <atomic>
#include <cstdint>
#include <utility>

#include "host/tasks/lock_free_list.h"

class SharedResource {
 public:
  SharedResource() = default;
  SharedResource(const SharedResource&) = delete;
  SharedResource& operator=(const SharedResource&) = delete;
  virtual ~SharedResource() = default;

  void AddReference() { ReferenceCount.fetch_add(1, std::memory_order_relaxed); }
  int32_t GetReferenceCount() const { return ReferenceCount.load(std::memory_order_acquire); }
  bool IsQueuedForDestruction() const { return Queued.load(std::memory_order_acquire) != 0; }

  std::atomic<int32_t> ReferenceCount{0};
  std::atomic<uint8_t> Queued{0};
  uint8_t DestroyImmediately = 0;
};

// Resources whose last handle went, waiting for the render side.
extern LockFreeList DeferredDestructionList;

// While clear (the default) a last release also asks whether the resource
// may go at once without being marked for that; the answer is no, so such
// a resource is queued all the same. Set, the question is not asked.
extern uint8_t ImmediateDestructionGate;
// The answer to that question.
bool ShouldDestroySharedResourceAtOnce(const SharedResource* Resource);

// Destroys every resource on DeferredDestructionList, including those queued
// by the destructors it runs, and returns how many it destroyed. A resource
// that a handle took again after it was queued is not destroyed: its Queued
// flag is cleared, and its next last release queues it again.
int32_t DrainDeferredDestructionList();

// Destroys the resources of a chain taken off DeferredDestructionList
// (TopLink from PopAllLinks; 0 is an empty batch) by the same rule, gives its
// links back and returns how many it destroyed. Resources that the
// destructors release are queued on DeferredDestructionList, for a later
// batch.
int32_t DestroyDeferredDestructionBatch(uint32_t TopLink);

// A one-pointer handle to a SharedResource; null is empty.
class SharedResourceHandle {
 public:
  SharedResourceHandle() = default;
  // Holds Resource (adding a reference); null gives an empty handle.
  explicit SharedResourceHandle(SharedResource* Resource) : Resource(Resource) {
    if (Resource) Resource->AddReference();
  }
  SharedResourceHandle(const SharedResourceHandle& Other) : SharedResourceHandle(Other.Resource) {}
  SharedResourceHandle(SharedResourceHandle&& Other) noexcept : Resource(std::exchange(Other.Resource, nullptr)) {}
  SharedResourceHandle& operator=(const SharedResourceHandle& Other) { return Assign(Other); }
  SharedResourceHandle& operator=(SharedResourceHandle&& Other) noexcept { return MoveAssign(Other); }
  ~SharedResourceHandle() { Release(); }

  // Drops the held reference and empties the handle. The last reference
  // destroys the resource at once (DestroyImmediately) or queues it for
  // deferred destruction. An empty handle does nothing.
  void Release();
  // The same operation under its second name.
  void ReleaseB() { Release(); }

  // Holds Other's resource: adds its reference first, then releases the old
  // one, so assigning a handle to itself changes nothing.
  SharedResourceHandle& Assign(const SharedResourceHandle& Other);

  // Takes Other's resource and empties Other, then releases the resource this
  // handle held before; a handle moved to itself changes nothing.
  SharedResourceHandle& MoveAssign(SharedResourceHandle& Other);

  SharedResource* Get() const { return Resource; }
  // Empties the handle and hands over its reference (the caller releases it).
  SharedResource* Detach() { return std::exchange(Resource, nullptr); }
  explicit operator bool() const { return Resource != nullptr; }

 private:
  static void ReleaseResource(SharedResource* Resource);

  SharedResource* Resource = nullptr;
};

// A routine that creates one resource (a blend state of the GPU device) and
// returns the handle holding it.
using BlendStateCreator = SharedResourceHandle (*)();

// What the host reports of its settings object under HostSettingsReportTopic
// (host/startup/modules.h): three values and the shared resource it holds.
struct HostSettingsReport {
  int32_t Values[3] = {};
  SharedResourceHandle Resource;
};
