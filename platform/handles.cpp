/*
 * Keeps a per-thread error code and releases mutex handles, refusing every other kind.
 */
#include "platform/handles.h"

#include "platform/named_mutex.h"

namespace {
thread_local uint32_t LastError = ErrorSuccess;
}  // namespace

uint32_t GetLastError() { return LastError; }

void SetLastError(uint32_t Error) { LastError = Error; }

bool CloseHandle(PlatformHandle Handle) {
  // Must precede the cast: neither value points to an object whose kind could be read.
  if (Handle == nullptr || Handle == InvalidHandleValue) {
    SetLastError(ErrorInvalidHandle);
    return false;
  }
  auto* Object = static_cast<PlatformObject*>(Handle);
  if (Object->Kind == PlatformObjectKind::Mutex) {
    detail::CloseMutexObject(Object);
    return true;
  }
  SetLastError(ErrorInvalidHandle);
  return false;
}
