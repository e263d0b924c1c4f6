#include "media/image_sequence/frame_reader.h"

#include <algorithm>

#include "media/exr/exr_image.h"

namespace {

// Library threads per open file.
constexpr int32_t ExrFileThreads = 2;

bool ReadExrHeaderInfo(const ExrImageReader& File, const FrameRate& DefaultRate, ImageSequenceFrameInfo& Info) {
  Info.CompressionName = File.GetCompressionText();
  const ExrImageSize Size = File.GetImageSize();
  Info.Width = Size.Width;
  Info.Height = Size.Height;
  Info.FormatName = ExrFormatName;
  Info.Rate = File.GetFrameRate(DefaultRate);
  Info.Srgb = 0;
  Info.UncompressedSize = File.GetBufferSize();
  return Info.UncompressedSize != 0 && std::min(Info.Width, Info.Height) > 0;
}

}  // namespace

bool ImageSequenceExrReader::GetFrameInfo(const String& Path, ImageSequenceFrameInfo& Info) const {
  ExrImageReader File;
  return File.Open(Path, ExrFileThreads) && ReadExrHeaderInfo(File, DefaultRate, Info);
}

bool ImageSequenceExrReader::ReadFrame(const String& Path, ImageSequenceFrame& Frame) const {
  ExrImageReader File;
  if (!File.Open(Path, ExrFileThreads) || !ReadExrHeaderInfo(File, DefaultRate, Frame.Info)) return false;
  auto Pixels = MakeShared<ImageSequencePixels>(Frame.Info.UncompressedSize);
  if (!Pixels->Data()) return false;
  const int32_t Width = Frame.Info.Width;
  File.SetDestination(Pixels->Data(), &Width);
  if (!File.ReadAllRows()) return false;
  Frame.Pixels = std::move(Pixels);
  Frame.Format = ImageSequenceSampleFormat::RgbaHalf;
  Frame.Stride = Width * ExrBytesPerPixel;
  return true;
}
