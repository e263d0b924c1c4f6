#include "host/render/render_resource.h"

#include <mutex>

#include "host/render/render_device.h"
#include "host/render/render_frame.h"
#include "core/containers/dyn_array.h"
#include "platform/critical_section.h"

namespace {

// Resources waiting for the device, in the order they asked; a resource
// destroyed while it waits leaves a null slot. Start-up declarations use it
// before main, in any order relative to this file's statics, so it is made
// on first use and never destroyed.
struct WaitingResources {
  CriticalSection Lock;
  DynArray<GpuResource*> Slots;
};
WaitingResources& Waiting() {
  static auto* Instance = new WaitingResources;
  return *Instance;
}

void InitOnRenderSide(void* Resource) { static_cast<GpuResource*>(Resource)->InitResource(); }
void ReleaseOnRenderSide(void* Resource) { static_cast<GpuResource*>(Resource)->ReleaseResource(); }

}  // namespace

GpuResource::~GpuResource() {
  if (ListIndex < 0) return;
  WaitingResources& W = Waiting();
  std::lock_guard<CriticalSection> Guard(W.Lock);
  if (W.Slots.IsValidIndex(ListIndex) && W.Slots[ListIndex] == this) W.Slots[ListIndex] = nullptr;
}

// The handles and arrays go with the members (a resource whose GPU half
// was never made may still hold handles), before the base.
MultiBufferGpuResource::~MultiBufferGpuResource() { ReleaseResource(); }

void MultiBufferGpuResource::ReleaseGpuSide() {
  for (SharedResourceHandle& Buffer : Buffers) Buffer.Release();
}

void GpuResource::InitResource() {
  if (Initialized.load(std::memory_order_acquire)) return;
  InitGpuSide();
  Initialized.store(true, std::memory_order_release);
}

void GpuResource::ReleaseResource() {
  if (!Initialized.load(std::memory_order_acquire)) return;
  ReleaseGpuSide();
  Initialized.store(false, std::memory_order_release);
}

void EnqueueGpuResourceInit(GpuResource* Resource) {
  if (!Resource) return;
  if (IsGpuDeviceReady()) {
    RunOnRenderSide(InitOnRenderSide, Resource);
    return;
  }
  WaitingResources& W = Waiting();
  std::lock_guard<CriticalSection> Guard(W.Lock);
  if (Resource->ListIndex >= 0) return;  // waits already
  Resource->ListIndex = W.Slots.Add(Resource);
}

void EnqueueGpuResourceRelease(GpuResource* Resource) {
  if (!Resource) return;
  {
    // One that still waits for the device has no GPU half: it stops waiting.
    WaitingResources& W = Waiting();
    std::lock_guard<CriticalSection> Guard(W.Lock);
    if (Resource->ListIndex >= 0) {
      W.Slots[Resource->ListIndex] = nullptr;
      Resource->ListIndex = -1;
      return;
    }
  }
  RunOnRenderSide(ReleaseOnRenderSide, Resource);
}

void InitializeWaitingGpuResources() {
  WaitingResources& W = Waiting();
  std::lock_guard<CriticalSection> Guard(W.Lock);
  // By index: an initialisation may ask for another resource's (the device
  // is ready now, so that one does not join the list).
  for (int32_t i = 0; i < W.Slots.GetCount(); ++i) {
    GpuResource* Resource = W.Slots[i];
    if (!Resource) continue;
    W.Slots[i] = nullptr;
    Resource->ListIndex = -1;
    RunOnRenderSide(InitOnRenderSide, Resource);
  }
  W.Slots.Empty();
}

int32_t GetWaitingGpuResourceCount() {
  WaitingResources& W = Waiting();
  std::lock_guard<CriticalSection> Guard(W.Lock);
  int32_t Count = 0;
  for (const GpuResource* Resource : W.Slots) Count += Resource != nullptr;
  return Count;
}

namespace {

class DefaultSamplerResource final : public GpuResource {
 public:
  ~DefaultSamplerResource() override { ReleaseResource(); }
  void InitGpuSide() override {
    SamplerStateDescriptor Descriptor;
    Descriptor.Filter = 1;
    Descriptor.AddressU = Descriptor.AddressV = Descriptor.AddressW = 1;
    Descriptor.MaxLevel = 1000.0f;
    State = GpuDeviceInstance->CreateSamplerState(Descriptor);
  }
  void ReleaseGpuSide() override { State.Release(); }
  SharedResourceHandle State;
};

}  // namespace

const SharedResourceHandle& GetDefaultSamplerState() {
  static DefaultSamplerResource* const Sampler = [] {
    auto* Made = new DefaultSamplerResource;  // kept to exit: render work may still read it
    EnqueueGpuResourceInit(Made);
    return Made;
  }();
  return Sampler->State;
}
