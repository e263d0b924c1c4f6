#pragma once
// Render-side resources: objects whose GPU half (the buffers, views and
// states they make through the device) is created and given back on the
// render side.
//
// A module declares such an object as a global and asks for its GPU half
// with EnqueueGpuResourceInit: at once when render work may run now and the
// device is ready, queued to the render side (behind the render work the
// caller queued before) when the device is ready but the caller may not do
// render work, and kept until InitializeGpuDevice when the device does not
// exist yet (start-up declarations run before it). EnqueueGpuResourceRelease
// gives the GPU half back the same way (nothing when it was never made).
//
// A derived class's destructor calls ReleaseResource first (its GPU half
// goes while the derived part still exists); the base destructor takes the
// object off the list of resources waiting for the device. Trusted: a
// resource whose init or release was queued to the render side lives until
// that work has run (FlushRenderCommands waits for it).
#include <atomic>
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "host/tasks/shared_resource.h"

class GpuResource {
 public:
  GpuResource() = default;
  GpuResource(const GpuResource&) = delete;
  GpuResource& operator=(const GpuResource&) = delete;
  virtual ~GpuResource();

  // Makes / gives back the GPU half; run on the render side.
  virtual void InitGpuSide() {}
  virtual void ReleaseGpuSide() {}

  // InitGpuSide unless the GPU half exists; ReleaseGpuSide if it does.
  void InitResource();
  void ReleaseResource();
  bool IsInitialized() const { return Initialized.load(std::memory_order_acquire); }

  int32_t ListIndex = -1;  // place in the list of resources waiting for the device
  uint8_t Tag = 4;

 private:
  std::atomic<bool> Initialized{false};
};

// A GPU resource of three buffers, each with the processor-side bytes it is
// filled from. Giving back the GPU half releases the three handles; the
// destructor does that, frees the three arrays, then the base goes.
class MultiBufferGpuResource : public GpuResource {
 public:
  static constexpr int32_t BufferCount = 3;
  MultiBufferGpuResource() = default;
  ~MultiBufferGpuResource() override;
  void ReleaseGpuSide() override;

  SharedResourceHandle Buffers[BufferCount];
  DynArray<uint8_t> Contents[BufferCount];
};

// Asks for the resource's GPU half (see above). Null does nothing.
void EnqueueGpuResourceInit(GpuResource* Resource);
// Gives the GPU half back on the render side. Null does nothing.
void EnqueueGpuResourceRelease(GpuResource* Resource);

// Initialises the resources that were waiting for the device, in the order
// they asked; InitializeGpuDevice calls it.
void InitializeWaitingGpuResources();
// Resources waiting for the device (tests).
int32_t GetWaitingGpuResourceCount();

// The renderer's default sampler (linear filtering, clamped on every axis),
// for a texture that names none. Made on first use as a render-side
// resource (see EnqueueGpuResourceInit): empty until the device exists and
// the render side has made it. Kept until exit.
const SharedResourceHandle& GetDefaultSamplerState();
