/*
 * Counts the CPUs in the calling thread's affinity mask, falling back to hardware_concurrency.
 */
#include "bench/common/usable_cores.h"

#include <sched.h>

#include <thread>

int32_t UsableCoreCount() {
  cpu_set_t Allowed;
  CPU_ZERO(&Allowed);
  if (sched_getaffinity(0, sizeof(Allowed), &Allowed) == 0) return CPU_COUNT(&Allowed);
  return int32_t(std::thread::hardware_concurrency());
}
