#pragma once
// One spin-wait step: tells the processor that the thread is busy-waiting.

inline void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}
