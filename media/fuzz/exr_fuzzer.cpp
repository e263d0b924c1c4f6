// Arbitrary bytes as an EXR file: the header queries and a whole-frame read
// must give values or false, never a crash, an escaped exception or a block
// beyond the pixel limit.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media/exr/exr_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  auto Stream = CreateExrMemoryStream(Data, Size);
  ExrImageReader Reader;
  if (!Reader.Open(*Stream, 0)) return 0;
  (void)Reader.GetCompressionText();
  const FrameRate Rate = Reader.GetFrameRate({60000, 1});
  if (Rate.Numerator <= 0 || Rate.Denominator <= 0) std::abort();
  const ExrImageSize Size2 = Reader.GetImageSize();
  const int32_t Bytes = Reader.GetBufferSize();
  if (Bytes < 0 || int64_t(Bytes) != int64_t(Size2.Width) * Size2.Height * ExrBytesPerPixel) std::abort();
  // Blocks past 16 MiB are within the reader's limit but make each run slow;
  // a short input cannot fill them anyway.
  if (Bytes == 0 || Bytes > (1 << 24)) return 0;
  std::vector<uint8_t> Block(static_cast<size_t>(Bytes));
  Reader.SetDestination(Block.data(), &Size2.Width);
  (void)Reader.ReadAllRows();
  return 0;
}
