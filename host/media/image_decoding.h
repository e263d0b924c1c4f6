#pragma once
// The image-decoding module: decoders of compressed still images (PNG and
// JPEG) into raw 8-bit pixels. A decoder is made per image and used by one
// thread; the module itself holds no state, so any thread may ask it for
// decoders once it is loaded.
//
// Validated: the compressed bytes (anything may arrive); images wider or
// taller than MaxDecodedImageSide or with more than MaxDecodedImagePixels
// pixels are refused before any pixel memory is taken.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "host/startup/modules.h"

inline constexpr char16_t ImageDecodingModuleName[] = u"ImageWrapper";

enum class ImageFormatCode : int32_t { Png = 0, Jpeg = 1, GrayscaleJpeg = 2, Bmp = 3 };
enum class ImageChannelOrder : int32_t { Rgba = 0, Bgra = 1, Gray = 2 };

inline constexpr int32_t MaxDecodedImageSide = 32768;
inline constexpr int64_t MaxDecodedImagePixels = int64_t(1) << 26;

class ImageDecoder {
 public:
  virtual ~ImageDecoder() = default;
  // Reads the header of Size bytes at Data (kept, not copied, until the
  // next call); false when they are not an image of this format or its size
  // is out of bounds.
  virtual bool SetCompressed(const void* Data, int64_t Size) = 0;
  int32_t GetWidth() const { return Width; }
  int32_t GetHeight() const { return Height; }
  // The whole image as rows of 8-bit channels in Order, no padding. Only
  // BitDepth 8 and the four-channel orders are produced; false otherwise or
  // when the data is damaged (Out is then empty).
  virtual bool GetRaw(ImageChannelOrder Order, int32_t BitDepth, DynArray<uint8_t>& Out) = 0;

 protected:
  // Holds the bytes of the next header read and forgets the last size.
  void KeepCompressed(const void* Data, int64_t Size) {
    Compressed = static_cast<const uint8_t*>(Data);
    CompressedSize = Size;
    Width = Height = 0;
  }
  const uint8_t* Compressed = nullptr;
  int64_t CompressedSize = 0;
  int32_t Width = 0;
  int32_t Height = 0;
};

class ImageDecodingModule final : public ModuleInterface {
 public:
  // A new decoder, or empty for a format without one (BMP).
  SharedRef<ImageDecoder> CreateDecoder(ImageFormatCode Format) const;
};

// Encodes Width x Height pixels of 8-bit RGBA (rows top first, no padding)
// as a PNG file's bytes into Out (replacing its content). False, with Out
// empty, for a size outside MaxDecodedImageSide and MaxDecodedImagePixels,
// too few pixels or a failing encoder. Any thread.
bool EncodePng(int32_t Width, int32_t Height, const uint8_t* Rgba, int64_t RgbaBytes, DynArray<uint8_t>& Out);

// The loaded module, null when it cannot be loaded (main thread).
ImageDecodingModule* LoadImageDecodingModule();
