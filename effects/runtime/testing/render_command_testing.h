#pragma once
// Runs a render-side change twice: once inline (render work may run now)
// and once queued (a separate render thread in use, the render queue run
// afterwards). Reset prepares each round; Check sees the effect after each
// ("inline" or "queued"); Unchanged checks that nothing was applied before
// the queue ran.
#include <functional>

#include <gtest/gtest.h>

#include "host/tasks/render_handoff.h"
#include "host/tasks/task_scheduler.h"

inline void InlineAndQueued(const std::function<void()>& Reset, const std::function<void()>& Send,
                            const std::function<void(const char*)>& Check, const std::function<void()>& Unchanged) {
  Reset();
  ASSERT_TRUE(CanDoRenderWorkNow());
  Send();
  Check("inline");
  Reset();
  UseRenderThread.store(true);
  Send();
  UseRenderThread.store(false);
  Unchanged();
  GetTaskScheduler().ProcessThreadQueue(TaskThreadRender);
  Check("queued");
}
