/*
 * Maps the three standard handles to file descriptors, classifies what lies behind them and writes
 * UTF-16 text to them as UTF-8. The handles are the addresses of the entries in one static table,
 * which AsStream checks before a descriptor is used. WriteConsoleW converts into a fixed stack
 * buffer and passes each full buffer, then the rest, to WriteAll.
 */
#include "platform/console.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unicode.h"

namespace {

struct StandardStream : PlatformObject {
  int Fd;
};

// The position in the table equals the descriptor number, which GetStdHandle relies on when it
// indexes with it.
StandardStream Streams[3] = {{{PlatformObjectKind::StandardStream}, 0},
                             {{PlatformObjectKind::StandardStream}, 1},
                             {{PlatformObjectKind::StandardStream}, 2}};

// Compares addresses only and never reads through Handle, so a null or foreign handle simply gives
// null.
const StandardStream* AsStream(PlatformHandle Handle) {
  for (const StandardStream& Stream : Streams) {
    if (Handle == &Stream) return &Stream;
  }
  return nullptr;
}

bool WriteAll(int Fd, const char* Bytes, size_t Count) {
  while (Count > 0) {
    const ssize_t Done = write(Fd, Bytes, Count);
    if (Done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    Bytes += Done;
    Count -= size_t(Done);
  }
  return true;
}

}  // namespace

PlatformHandle GetStdHandle(int32_t Which) {
  const int Index = StdInputHandle - Which;  // -10 -> 0, -11 -> 1, -12 -> 2
  if (Index < 0 || Index > 2 || fcntl(Index, F_GETFD) < 0) {
    SetLastError(ErrorInvalidHandle);
    return InvalidHandleValue;
  }
  return &Streams[Index];
}

uint32_t GetFileType(PlatformHandle Handle) {
  const StandardStream* Stream = AsStream(Handle);
  struct stat Info;
  if (!Stream || fstat(Stream->Fd, &Info) != 0) {
    SetLastError(ErrorInvalidHandle);
    return FileTypeUnknown;
  }
  if (isatty(Stream->Fd) || S_ISCHR(Info.st_mode)) return FileTypeChar;
  if (S_ISREG(Info.st_mode) || S_ISBLK(Info.st_mode)) return FileTypeDisk;
  if (S_ISFIFO(Info.st_mode) || S_ISSOCK(Info.st_mode)) return FileTypePipe;
  return FileTypeUnknown;
}

bool WriteConsoleW(PlatformHandle Handle, const char16_t* Text, uint32_t Count, uint32_t* Written,
                   void* Reserved) {
  (void)Reserved;
  if (Written) *Written = 0;
  const StandardStream* Stream = AsStream(Handle);
  if (!Stream) {
    SetLastError(ErrorInvalidHandle);
    return false;
  }
  if (!Text && Count > 0) {
    SetLastError(ErrorInvalidParameter);
    return false;
  }
  char Bytes[4096];
  size_t Used = 0;
  const char16_t* Cursor = Text;
  const char16_t* End = Text + Count;
  while (Cursor < End) {
    // One code point takes up to 4 bytes of UTF-8, so encoding goes on while Used is at most 4092
    // and the buffer is flushed from 4093.
    if (Used > sizeof(Bytes) - 4) {
      if (!WriteAll(Stream->Fd, Bytes, Used)) {
        SetLastError(ErrorWriteFault);
        return false;
      }
      // Everything before Cursor has now been written, so if a later flush fails the caller still
      // sees the units of the earlier ones.
      if (Written) *Written = uint32_t(Cursor - Text);
      Used = 0;
    }
    Used += size_t(EncodeUtf8(DecodeUtf16CodePoint(Cursor, End), Bytes + Used));
  }
  if (Used > 0 && !WriteAll(Stream->Fd, Bytes, Used)) {
    SetLastError(ErrorWriteFault);
    return false;
  }
  if (Written) *Written = Count;
  return true;
}
