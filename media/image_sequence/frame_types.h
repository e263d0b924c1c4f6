#pragma once
// The records one image-sequence frame travels in: what a reader reports of
// a file, the decoded pixel block and the frame the caches hold.
#include <cstdint>

#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/curves/frame_time.h"
#include "host/media/media.h"

// What a frame's reader reports of one file.
struct ImageSequenceFrameInfo {
  String CompressionName;
  int32_t Width = 0;
  int32_t Height = 0;
  String FormatName;
  FrameRate Rate{60000, 1};
  uint8_t Srgb = 0;
  int64_t UncompressedSize = 0;
};

// A decoded pixel block: 64-byte aligned, freed with the last reference.
class ImageSequencePixels {
 public:
  // Size bytes, zeroed unless the caller fills every byte itself (a frame's
  // reader does: zeroing 16 MB per HD frame only costs time); Data() is
  // null when the allocation failed.
  explicit ImageSequencePixels(int64_t Size, bool Zeroed = true);
  ~ImageSequencePixels();
  ImageSequencePixels(const ImageSequencePixels&) = delete;
  ImageSequencePixels& operator=(const ImageSequencePixels&) = delete;

  uint8_t* Data() const { return Bytes; }
  int64_t Size() const { return ByteCount; }

 private:
  uint8_t* Bytes = nullptr;
  int64_t ByteCount = 0;
};

enum class ImageSequenceSampleFormat : int32_t {
  None = 0,
  Bgra8 = 2,       // four 8-bit channels per pixel, blue first
  RgbaHalf = 11,   // four 16-bit floating-point channels per pixel
};

struct ImageSequenceFrame {
  SharedRef<ImageSequencePixels> Pixels;
  ImageSequenceSampleFormat Format = ImageSequenceSampleFormat::None;
  ImageSequenceFrameInfo Info;
  int32_t Stride = 0;  // bytes per row
};

using ImageSequenceFrameRef = SharedRef<ImageSequenceFrame>;
