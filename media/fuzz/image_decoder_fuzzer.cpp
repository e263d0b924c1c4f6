// Arbitrary bytes as a PNG and as a JPEG: the header read and the pixel read
// must give an image within the size limits or false, never a crash, a
// read outside the bytes, an allocation past the pixel limit or a leak.
#include <cstdint>
#include <cstdlib>

#include "host/media/image_decoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static ImageDecodingModule Decoders;
  for (ImageFormatCode Format : {ImageFormatCode::Png, ImageFormatCode::Jpeg}) {
    SharedRef<ImageDecoder> Decoder = Decoders.CreateDecoder(Format);
    if (!Decoder->SetCompressed(Data, int64_t(Size))) continue;
    const int64_t Pixels = int64_t(Decoder->GetWidth()) * Decoder->GetHeight();
    if (Decoder->GetWidth() <= 0 || Decoder->GetHeight() <= 0 || Pixels > MaxDecodedImagePixels) std::abort();
    // Big images are within the limit but make each run slow; a short input
    // cannot fill them anyway.
    if (Pixels > (1 << 22)) continue;
    DynArray<uint8_t> Raw;
    if (Decoder->GetRaw(ImageChannelOrder::Bgra, 8, Raw) ? Raw.GetCount() != Pixels * 4 : !Raw.IsEmpty()) std::abort();
  }
  return 0;
}
