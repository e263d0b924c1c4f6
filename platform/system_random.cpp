/*
 * Fills a buffer from getrandom, looping until every byte has arrived, and turns to reading
 * /dev/urandom for the remainder when the kernel lacks the call. Any other failure ends the
 * request.
 */
#include "platform/system_random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

bool FillFromDevice(uint8_t* Out, size_t Count) {
  const int File = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (File < 0) return false;
  size_t Done = 0;
  while (Done < Count) {
    const ssize_t Read = read(File, Out + Done, Count - Done);
    if (Read < 0 && errno == EINTR) continue;
    if (Read <= 0) break;
    Done += size_t(Read);
  }
  close(File);
  return Done == Count;
}

}  // namespace

bool FillSystemRandom(void* Out, size_t Count) {
  auto* Bytes = static_cast<uint8_t*>(Out);
  // Tested before the pointer, so an empty request succeeds even with a null Out.
  if (Count == 0) return true;
  if (!Bytes) return false;
  size_t Done = 0;
  while (Done < Count) {
    // Large requests may come back in parts; a signal may cut one short.
    const ssize_t Got = getrandom(Bytes + Done, Count - Done, 0);
    if (Got > 0) {
      Done += size_t(Got);
      continue;
    }
    if (Got < 0 && errno == EINTR) continue;
    if (Got < 0 && errno == ENOSYS && FillFromDevice(Bytes + Done, Count - Done)) return true;
    // Clears from the start, so parts already received do not remain either.
    std::memset(Bytes, 0, Count);
    return false;
  }
  return true;
}
