#include "core/diagnostics.h"
#include "core/containers/array_storage.h"

#include <cstdlib>

namespace detail {

void ReportContainerFailure(const char* What, size_t Bytes) {
  ReportFatalError(__FILE__, __LINE__, u"container %hs (%zu)", What, uint64_t(Bytes));
  BreakAfterFatalError();
  // A handler that returned cannot give the container its room back.
  std::_Exit(FatalErrorExitCode);
}

}  // namespace detail
