/*
 * Answers from lock-free flags whether the calling thread may do render work, using its scheduler
 * thread value, its thread id and whether a render thread is in use.
 */
#include "host/tasks/render_handoff.h"

#include "host/tasks/task_scheduler.h"
#include "platform/thread.h"

std::atomic<uint32_t> MainThreadId{0};
std::atomic<bool> MainThreadIdIsSet{false};
std::atomic<bool> UseRenderThread{false};

bool IsRenderThreadCurrent() { return TaskScheduler::GetCurrentThreadValue() == TaskThreadRender; }

bool IsMainThreadCurrent() {
  // Acquire keeps the relaxed id load below from being reordered before this flag is seen set.
  if (!MainThreadIdIsSet.load(std::memory_order_acquire)) return true;
  return GetCurrentThreadId() == MainThreadId.load(std::memory_order_relaxed);
}

bool CanDoRenderWorkNow() {
  if (IsRenderThreadCurrent()) return true;
  return !UseRenderThread.load(std::memory_order_acquire) && IsMainThreadCurrent();
}

std::atomic<bool> RenderCullingAllowedFlag{true};
bool IsRenderCullingAllowed() { return RenderCullingAllowedFlag.load(std::memory_order_relaxed); }
