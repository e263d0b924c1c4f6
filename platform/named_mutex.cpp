/*
 * Turns a name into a lock file path, opens that file and tries to take an exclusive flock on it,
 * so the kernel's lock decides whether the name is in use. The open descriptor is all the state a
 * named mutex has: CreateMutexW stores it in the object and CloseMutexObject closes it. The last
 * error must be read after a successful call too, since a handle comes back whether or not the
 * lock was taken.
 */
#include "platform/named_mutex.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

namespace {

constexpr size_t MaxNameUnits = 200;

struct MutexObject : PlatformObject {
  int Fd = -1;  // -1 for an unnamed mutex
};

bool IsNameUnit(char16_t Unit) {
  return (Unit >= u'a' && Unit <= u'z') || (Unit >= u'A' && Unit <= u'Z') || (Unit >= u'0' && Unit <= u'9') ||
         Unit == u'-' || Unit == u'_';
}

uint32_t ErrorFromErrno(int Error) {
  switch (Error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return ErrorAccessDenied;
    case ENOMEM:
      return ErrorNotEnoughMemory;
    default:
      return ErrorPathNotFound;
  }
}

}  // namespace

std::string GetRuntimeDirectory() {
  const char* Runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat Info;
  if (Runtime && Runtime[0] == '/' && stat(Runtime, &Info) == 0 && S_ISDIR(Info.st_mode)) return Runtime;
  return "/tmp";
}

std::string GetNamedMutexLockPath(const char16_t* Name) {
  if (!Name || !Name[0]) return {};
  std::string Path = GetRuntimeDirectory();
  // The runtime directory may already end in a slash. For /tmp and the name a:b the path becomes
  // /tmp/a_b.lock.
  if (Path.back() != '/') Path.push_back('/');
  size_t Units = 0;
  for (const char16_t* Cursor = Name; *Cursor && Units < MaxNameUnits; ++Cursor, ++Units) {
    Path.push_back(IsNameUnit(*Cursor) ? char(*Cursor) : '_');
  }
  Path += ".lock";
  return Path;
}

PlatformHandle CreateMutexW(void* SecurityAttributes, bool InitialOwner, const char16_t* Name) {
  (void)SecurityAttributes;
  (void)InitialOwner;
  auto* Object = new (std::nothrow) MutexObject;
  if (!Object) {
    SetLastError(ErrorNotEnoughMemory);
    return nullptr;
  }
  Object->Kind = PlatformObjectKind::Mutex;
  const std::string Path = GetNamedMutexLockPath(Name);
  if (Path.empty()) {
    // Overwrites an error left by an earlier call, which could otherwise be read as
    // ErrorAlreadyExists.
    SetLastError(ErrorSuccess);
    return Object;
  }
  // With O_NOFOLLOW a symbolic link as the last path component makes open fail; ELOOP then falls
  // to the default case, ErrorPathNotFound.
  Object->Fd = open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (Object->Fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    delete Object;
    return nullptr;
  }
  int Result;
  do {
    Result = flock(Object->Fd, LOCK_EX | LOCK_NB);
  } while (Result != 0 && errno == EINTR);
  if (Result == 0) {
    SetLastError(ErrorSuccess);
  } else if (errno == EWOULDBLOCK) {
    // Held elsewhere: the name exists. Keep the handle open, as Windows
    // does, without owning the lock.
    SetLastError(ErrorAlreadyExists);
  } else {
    // errno is read before close, which may change it.
    SetLastError(ErrorFromErrno(errno));
    close(Object->Fd);
    delete Object;
    return nullptr;
  }
  return Object;
}

namespace detail {

void CloseMutexObject(PlatformObject* Object) {
  auto* Mutex = static_cast<MutexObject*>(Object);
  // Closing the descriptor releases a lock it holds.
  if (Mutex->Fd >= 0) close(Mutex->Fd);
  delete Mutex;
}

}  // namespace detail
