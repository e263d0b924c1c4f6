/*
 * Allocates and frees a frame's aligned pixel block; a non-positive size or failed allocation
 * leaves a null pointer and zero count.
 */
#include "media/image_sequence/frame_types.h"

#include <cstring>

#include "core/memory.h"

ImageSequencePixels::ImageSequencePixels(int64_t Size, bool Zeroed) {
  if (Size <= 0) return;
  Bytes = static_cast<uint8_t*>(AllocateMemory(size_t(Size), 64));
  if (!Bytes) return;
  if (Zeroed) std::memset(Bytes, 0, size_t(Size));
  ByteCount = Size;
}

ImageSequencePixels::~ImageSequencePixels() {
  if (Bytes) FreeMemory(Bytes);
}
