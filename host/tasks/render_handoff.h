#pragma once
// Who may do render work now.
//
// Render-side work runs at once on the calling thread when it is the render
// thread, or when no separate render thread is used (UseRenderThread clear)
// and the caller is the main thread, or no main thread has been recorded
// yet. Everything else packs the work into a task node for RenderThreadValue
// (host/tasks/task_graph.h), which the render thread runs, or the main thread while
// UseRenderThread is clear. CanDoRenderWorkNow is that one test; every
// caller uses it.
//
// The globals are written at start-up (MainThreadId, then MainThreadIdIsSet)
// and when the render thread starts or stops (UseRenderThread), and read
// from any thread without a lock.
#include <atomic>
#include <cstdint>

// Id (GetCurrentThreadId) of the thread that runs the application.
extern std::atomic<uint32_t> MainThreadId;
// Set once MainThreadId is valid; while clear every thread counts as the
// main thread.
extern std::atomic<bool> MainThreadIdIsSet;
// Set while a separate render thread runs the render queue.
extern std::atomic<bool> UseRenderThread;

// True on the thread attached to the scheduler as the render thread.
bool IsRenderThreadCurrent();

// True when MainThreadIdIsSet is clear or the caller is the main thread.
bool IsMainThreadCurrent();

// The render-work-now rule: IsRenderThreadCurrent(), or UseRenderThread
// clear and IsMainThreadCurrent().
bool CanDoRenderWorkNow();

// Whether the renderer's visibility may be used to cull (effects that were
// not rendered for a while, say): the rendering layer clears it while its
// visibility answers are not to be trusted. True by default; any thread.
extern std::atomic<bool> RenderCullingAllowedFlag;
bool IsRenderCullingAllowed();
