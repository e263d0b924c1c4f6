#pragma once
// Frame readers: report a file's frame information and decode it. Readers
// hold no mutable state; workers call one reader for different files at once.
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "media/image_sequence/frame_types.h"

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

 private:
  FrameRate DefaultRate;
};

// The extension (without the dot) of EXR frames, compared ignoring case.
inline constexpr char16_t ExrFrameExtension[] = u"exr";
inline constexpr char16_t ExrFormatName[] = u"EXR";
