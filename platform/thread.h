#pragma once
// The calling thread's id: the kernel thread id, as the 32-bit value the
// callers store. Never 0; distinct between threads that are alive at once.
#include <cstdint>

uint32_t GetCurrentThreadId();
