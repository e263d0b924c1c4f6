/*
 * Turns image files into frames along two paths. The EXR reader opens the file, checks its header
 * and reads the rows straight into the frame's block; the other reader loads the whole file, picks
 * a decoder by extension and copies the decoded bytes into a block. On both paths the information
 * query and the full read share one header step, so pixels are decoded only once that step has
 * succeeded.
 */
#include "media/image_sequence/frame_reader.h"

#include <algorithm>
#include <cstring>

#include "host/io/file_system.h"
#include "host/io/paths.h"
#include "media/exr/exr_image.h"

namespace {

// Library threads per open file.
constexpr int32_t ExrFileThreads = 2;

struct ImageExtension {
  const char16_t* Extension;
  ImageFormatCode Format;
  const char16_t* FormatName;
};

// Compared ignoring case. BMP has no decoder: its frames stay unreadable.
constexpr ImageExtension ImageExtensions[] = {
    {u"bmp", ImageFormatCode::Bmp, u"BMP"},
    {u"jpg", ImageFormatCode::Jpeg, u"JPEG"},
    {u"jpeg", ImageFormatCode::Jpeg, u"JPEG"},
    {u"png", ImageFormatCode::Png, u"PNG"},
};

}  // namespace

// Info is filled before the size checks, so on false it may already hold the rejected file's
// values.
bool ImageSequenceExrReader::ReadHeaderInfo(const ExrImageReader& File, ImageSequenceFrameInfo& Info) const {
  Info.CompressionName = File.GetCompressionText();
  const ExrImageSize Size = File.GetImageSize();
  Info.Width = Size.Width;
  Info.Height = Size.Height;
  Info.FormatName = ExrFormatName;
  Info.Rate = File.GetFrameRate(DefaultRate);
  Info.Srgb = 0;
  Info.UncompressedSize = File.GetBufferSize();
  // A frame no side of which the image decoders would take either: it could
  // not become a texture of the sequence.
  return Info.UncompressedSize != 0 && std::min(Info.Width, Info.Height) > 0 &&
         std::max(Info.Width, Info.Height) <= MaxDecodedImageSide;
}

bool ImageSequenceExrReader::GetFrameInfo(const String& Path, ImageSequenceFrameInfo& Info) const {
  ExrImageReader File;
  return File.Open(Path, ExrFileThreads) && ReadHeaderInfo(File, Info);
}

bool ImageSequenceExrReader::ReadFrame(const String& Path, ImageSequenceFrame& Frame) const {
  ExrImageReader File;
  if (!File.Open(Path, ExrFileThreads) || !ReadHeaderInfo(File, Frame.Info)) return false;
  // Every row of the data window is read into the block.
  auto Pixels = MakeShared<ImageSequencePixels>(Frame.Info.UncompressedSize, false);
  // Data() is null for a failed allocation, and nothing may be read into the block then.
  if (!Pixels->Data()) return false;
  const int32_t Width = Frame.Info.Width;
  File.SetDestination(Pixels->Data(), &Width);
  if (!File.ReadAllRows()) return false;
  // Pixels are attached only after all rows were read; a failed read leaves Frame.Info filled but
  // no pixels set here.
  Frame.Pixels = std::move(Pixels);
  Frame.Format = ImageSequenceSampleFormat::RgbaHalf;
  // Stride counts bytes, not pixels: at four half floats per pixel, a row 1920 wide takes 15360.
  Frame.Stride = Width * ExrBytesPerPixel;
  return true;
}

// Bytes belongs to the caller, so the compressed data stays available for as long as the caller
// keeps it beside the returned decoder.
SharedRef<ImageDecoder> ImageSequenceImageReader::ReadHeader(const String& Path, DynArray<uint8_t>& Bytes,
                                                             ImageSequenceFrameInfo& Info) const {
  if (!FileSystem::LoadFileToArray(Bytes, Path.GetText())) return {};
  const String Extension = Path::GetExtension(Path.GetText());
  const ImageExtension* Match = nullptr;
  // There is no early exit, but the listed extensions differ, so at most one matches.
  for (const ImageExtension& Known : ImageExtensions) {
    if (CompareText(Extension.GetText(), Known.Extension, SearchCase::IgnoreCase) == 0) Match = &Known;
  }
  if (!Match) return {};
  SharedRef<ImageDecoder> Decoder = Decoders.CreateDecoder(Match->Format);
  if (!Decoder || !Decoder->SetCompressed(Bytes.GetData(), Bytes.GetCount())) return {};
  Info.CompressionName = String();
  Info.Width = Decoder->GetWidth();
  Info.Height = Decoder->GetHeight();
  Info.FormatName = String(Match->FormatName);
  Info.Rate = DefaultRate;
  Info.Srgb = 1;
  // Widened before multiplying: 30000 x 30000 x 4 is 3,600,000,000, which would overflow 32 bits.
  Info.UncompressedSize = int64_t(Info.Width) * int64_t(Info.Height) * 4;
  return Decoder;
}

bool ImageSequenceImageReader::GetFrameInfo(const String& Path, ImageSequenceFrameInfo& Info) const {
  DynArray<uint8_t> Bytes;
  return bool(ReadHeader(Path, Bytes, Info));
}

bool ImageSequenceImageReader::ReadFrame(const String& Path, ImageSequenceFrame& Frame) const {
  // Declared before Decoder, so it is destroyed after it.
  DynArray<uint8_t> Bytes;
  SharedRef<ImageDecoder> Decoder = ReadHeader(Path, Bytes, Frame.Info);
  DynArray<uint8_t> Raw;
  if (!Decoder || !Decoder->GetRaw(ImageChannelOrder::Bgra, 8, Raw)) return false;
  // The block can stay unzeroed because the copy below fills every byte of it.
  auto Pixels = MakeShared<ImageSequencePixels>(Raw.GetCount(), false);
  if (!Pixels->Data()) return false;
  std::memcpy(Pixels->Data(), Raw.GetData(), size_t(Raw.GetCount()));
  Frame.Pixels = std::move(Pixels);
  Frame.Format = ImageSequenceSampleFormat::Bgra8;
  Frame.Stride = Frame.Info.Width * 4;
  return true;
}
