#pragma once
// Frame readers: report a file's frame information and decode it. Readers
// hold no mutable state; workers call one reader for different files at once.
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "core/containers/dyn_array.h"
#include "host/media/image_decoding.h"
#include "media/image_sequence/frame_types.h"

class ExrImageReader;

class ImageSequenceFrameReader {
 public:
  virtual ~ImageSequenceFrameReader() = default;
  virtual bool GetFrameInfo(const String& Path, ImageSequenceFrameInfo& Info) const = 0;
  // Frame arrives as a new record; on false the caller discards it.
  virtual bool ReadFrame(const String& Path, ImageSequenceFrame& Frame) const = 0;
};

// EXR frames: four half floats per pixel, read straight into the frame's
// 64-byte aligned block.
class ImageSequenceExrReader final : public ImageSequenceFrameReader {
 public:
  explicit ImageSequenceExrReader(FrameRate DefaultRate) : DefaultRate(DefaultRate) {}
  bool GetFrameInfo(const String& Path, ImageSequenceFrameInfo& Info) const override;
  bool ReadFrame(const String& Path, ImageSequenceFrame& Frame) const override;
  // The frame information in an open file's header; false for a window
  // without pixels.
  bool ReadHeaderInfo(const ExrImageReader& File, ImageSequenceFrameInfo& Info) const;

 private:
  FrameRate DefaultRate;
};

// PNG and JPEG frames through the host's image decoders, as four 8-bit
// channels, blue first. Decoders is not owned and outlives the reader.
class ImageSequenceImageReader final : public ImageSequenceFrameReader {
 public:
  ImageSequenceImageReader(const ImageDecodingModule& Decoders, FrameRate DefaultRate)
      : Decoders(Decoders), DefaultRate(DefaultRate) {}
  bool GetFrameInfo(const String& Path, ImageSequenceFrameInfo& Info) const override;
  bool ReadFrame(const String& Path, ImageSequenceFrame& Frame) const override;
  // Loads the file into Bytes and reads its header into Info; the decoder,
  // or empty for an unreadable file or an extension without a decoder.
  SharedRef<ImageDecoder> ReadHeader(const String& Path, DynArray<uint8_t>& Bytes, ImageSequenceFrameInfo& Info) const;

 private:
  const ImageDecodingModule& Decoders;
  FrameRate DefaultRate;
};

// The extension (without the dot) of EXR frames, compared ignoring case.
inline constexpr char16_t ExrFrameExtension[] = u"exr";
inline constexpr char16_t ExrFormatName[] = u"EXR";
