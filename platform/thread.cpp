#include "platform/thread.h"

#include <unistd.h>

uint32_t GetCurrentThreadId() {
  // gettid is a system call; a thread asks once.
  static thread_local const uint32_t Id = uint32_t(gettid());
  return Id;
}
