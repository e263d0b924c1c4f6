#include "platform/thread.h"

#include <sched.h>
#include <unistd.h>

#include <thread>

uint32_t GetCurrentThreadId() {
  // gettid is a system call; a thread asks once.
  static thread_local const uint32_t Id = uint32_t(gettid());
  return Id;
}

int32_t GetUsableProcessorCount() {
  // The mask is sized for the machine's configured processors, so a machine
  // with more than the fixed cpu_set_t's 1024 is counted whole as well.
  const long Configured = sysconf(_SC_NPROCESSORS_CONF);
  const int Processors = Configured > 0 ? int(Configured) : CPU_SETSIZE;
  cpu_set_t* Mask = CPU_ALLOC(Processors);
  int32_t Count = 0;
  if (Mask) {
    const size_t Bytes = CPU_ALLOC_SIZE(Processors);
    CPU_ZERO_S(Bytes, Mask);
    if (sched_getaffinity(0, Bytes, Mask) == 0) Count = CPU_COUNT_S(Bytes, Mask);
    CPU_FREE(Mask);
  }
  if (Count <= 0) Count = int32_t(std::thread::hardware_concurrency());
  return Count > 0 ? Count : 1;
}
