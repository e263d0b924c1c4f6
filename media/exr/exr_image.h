#pragma once
// ExrImageReader: the one gateway to the OpenEXR library. A frame is read
// whole as four half floats per pixel (8 bytes: red, green, blue, alpha)
// into one block of width x height pixels, rows top to bottom.
//
// Order of use for one frame: Open, GetCompressionText, GetImageSize,
// GetFrameRate, GetBufferSize, allocate the block, SetDestination,
// ReadAllRows, Destroy. One reader is used by one thread at a time.
//
// Files are outside input: a data window whose maximum lies below its
// minimum, or whose pixel block would pass MaxExrPixels, is refused (size
// {0, 0}, buffer size 0); every exception of the library becomes false.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <OpenEXR/ImfForward.h>
#include <OpenEXR/ImfIO.h>  // callers own the streams they make

OPENEXR_IMF_INTERNAL_NAMESPACE_HEADER_ENTER
class RgbaInputFile;
OPENEXR_IMF_INTERNAL_NAMESPACE_HEADER_EXIT

#include "core/containers/string.h"
#include "host/curves/frame_time.h"


// The largest data window read, in pixels (a 512 MiB block of 8-byte pixels).
inline constexpr int64_t MaxExrPixels = int64_t(1) << 26;
inline constexpr int32_t ExrBytesPerPixel = 8;

struct ExrImageSize {
  int32_t Width = 0;
  int32_t Height = 0;
  friend bool operator==(const ExrImageSize&, const ExrImageSize&) = default;
};

// The shown name of a compression method without a name of its own.
extern const char16_t ExrUnknownCompressionText[];

class ExrImageReader {
 public:
  ExrImageReader();
  ~ExrImageReader();
  ExrImageReader(const ExrImageReader&) = delete;
  ExrImageReader& operator=(const ExrImageReader&) = delete;

  // Opens the file at Path (handed to the library as UTF-8) with ThreadCount
  // library threads; false when the library cannot read its header.
  bool Open(const String& Path, int32_t ThreadCount);
  // The same over a stream the caller keeps alive while the reader is open.
  bool Open(Imf::IStream& Stream, int32_t ThreadCount);
  bool IsOpen() const { return File != nullptr; }
  // Closes the file (nothing when none is open).
  void Destroy();

  // The shown name of the file's compression: the empty text when the header
  // has no `compression` attribute of the compression type, the unknown text
  // for a method without a name of its own.
  const char16_t* GetCompressionText() const;
  // The data window's size; {0, 0} for a refused window or no open file.
  ExrImageSize GetImageSize() const;
  // The `framesPerSecond` attribute; Default when it is missing, of another
  // type, or has a term that is not a positive int32.
  FrameRate GetFrameRate(const FrameRate& Default) const;
  // Width x height x 8 bytes; 0 for a refused window.
  int32_t GetBufferSize() const;
  // Points the library at Block, which holds the data window from its first
  // pixel on; Width (read through the pointer) must be the window's width,
  // else no destination is set.
  void SetDestination(void* Block, const int32_t* Width);
  // Reads every row of the data window into the destination; false when the
  // library fails (a damaged or cut file).
  bool ReadAllRows();

 private:
  struct Window {
    int64_t MinX = 0, MinY = 0, Width = 0, Height = 0;
  };
  bool GetWindow(Window& Out) const;

  std::unique_ptr<Imf::RgbaInputFile> File;
};

// The library's process-wide number of reading threads.
void SetExrThreadCount(uint16_t Count);

// An in-memory input stream over bytes the caller keeps alive: lets a frame
// be read from memory (and the reader be tried on arbitrary bytes).
std::unique_ptr<Imf::IStream> CreateExrMemoryStream(const uint8_t* Data, size_t Size);
