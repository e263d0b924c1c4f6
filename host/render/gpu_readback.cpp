#include "host/render/gpu_readback.h"

void GpuReadback::EnqueueCopy(GpuCommandList& Commands, const SharedResourceHandle& Source, uint32_t Bytes) {
  Commands.CopyBufferToHost(Source, Target, Bytes);
}

bool GpuReadback::IsComplete() const {
  int32_t Expected = 0;
  // A compare-exchange of 0 with 0: an atomic read that orders the copy's
  // writes before ours.
  if (!const_cast<std::atomic<int32_t>&>(Target.Pending).compare_exchange_strong(Expected, 0)) return false;
  return !CompletionQuery || CompletionQuery(QueryArgument);
}

const uint8_t* GpuReadback::Lock(uint32_t Bytes) {
  if (!IsComplete() || uint32_t(Target.Memory.GetCount()) < Bytes) return nullptr;
  Locked = true;
  return Target.Memory.GetData();
}
