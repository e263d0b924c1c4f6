#pragma once
// The calling thread's id: the kernel thread id, as the 32-bit value the
// callers store. Never 0; distinct between threads that are alive at once.
#include <cstdint>

uint32_t GetCurrentThreadId();

// The processors the calling thread may run on: the count of its affinity
// mask (a process started under taskset, or narrowed by its container,
// sees only those), at least 1. Falls back to the machine's processor count
// where the mask cannot be read. Asks the system at each call.
int32_t GetUsableProcessorCount();
