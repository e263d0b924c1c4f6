/*
 * Reports a container failure on stderr and ends the process with code 3, without running
 * destructors.
 */
#include "launch/containers/array_storage.h"

#include <cstdio>
#include <cstdlib>

namespace detail {

void ReportContainerFailure(const char* What, size_t Bytes) {
  std::fprintf(stderr, "fatal: container %s (%zu)\n", What, Bytes);
  std::fflush(stderr);
  std::_Exit(3);
}

}  // namespace detail
