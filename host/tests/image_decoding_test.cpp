/*
 * Checks PNG and JPEG decoding and PNG encoding against small generated images. A decoder first
 * takes compressed bytes with SetCompressed, which reads the header and applies the size limits;
 * GetRaw then produces the pixels in the requested channel order. Damage to the pixel data
 * therefore shows only at the second step. Hand-built PNG headers let the size limits be tested
 * without large images.
 */
#include "host/media/image_decoding.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/testing/image_testing.h"

namespace {

// Uses EXPECT because the ASSERT macros return without a value and cannot be used in a function
// that returns one.
ImageDecodingModule& Decoders() {
  ImageDecodingModule* Module = LoadImageDecodingModule();
  EXPECT_NE(Module, nullptr);
  return *Module;
}

// PNG stores its lengths, sizes and checksums with the most significant byte first.
void AppendBigEndian(std::vector<uint8_t>& Out, uint32_t Value) {
  for (int Shift = 24; Shift >= 0; Shift -= 8) Out.push_back(uint8_t(Value >> Shift));
}

// A PNG signature, an IHDR chunk and an empty IDAT chunk with valid
// checksums: enough for the header read, no pixel data behind it.
std::vector<uint8_t> PngHeaderOnly(uint32_t Width, uint32_t Height) {
  std::vector<uint8_t> Out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The header chunk holds 13 bytes: two 4-byte sizes and five single-byte fields.
  AppendBigEndian(Out, 13);
  // Taken after the length field, because a chunk's checksum covers its type and data but not its
  // length.
  const size_t ChunkStart = Out.size();
  for (char C : {'I', 'H', 'D', 'R'}) Out.push_back(uint8_t(C));
  AppendBigEndian(Out, Width);
  AppendBigEndian(Out, Height);
  for (uint8_t B : {8, 6, 0, 0, 0}) Out.push_back(B);  // 8-bit RGBA, no interlace
  AppendBigEndian(Out, uint32_t(crc32(0, Out.data() + ChunkStart, uInt(Out.size() - ChunkStart))));
  AppendBigEndian(Out, 0);
  const size_t DataStart = Out.size();
  for (char C : {'I', 'D', 'A', 'T'}) Out.push_back(uint8_t(C));
  // The chunk has no data, so the checksum covers just the four letters of its type.
  AppendBigEndian(Out, uint32_t(crc32(0, Out.data() + DataStart, 4)));
  return Out;
}

struct Encoded {
  const char* Name;
  ImageFormatCode Format;
  // Takes the same arguments as TestImageRgba, so the expected pixels can be generated next to the
  // encoded ones.
  std::vector<uint8_t> (*Encode)(int, int, uint8_t);
  int Tolerance;  // JPEG is lossy even at full quality
};

const Encoded Formats[] = {
    {"png", ImageFormatCode::Png, EncodeTestPng, 0},
    {"jpeg", ImageFormatCode::Jpeg, EncodeTestJpeg, 6},
};

TEST(ImageDecoding, DecodesBothChannelOrders) {
  for (const Encoded& Case : Formats) {
    SCOPED_TRACE(Case.Name);
    const std::vector<uint8_t> Bytes = Case.Encode(5, 3, 200);
    SharedRef<ImageDecoder> Decoder = Decoders().CreateDecoder(Case.Format);
    ASSERT_TRUE(Decoder);
    ASSERT_TRUE(Decoder->SetCompressed(Bytes.data(), int64_t(Bytes.size())));
    EXPECT_EQ(Decoder->GetWidth(), 5);
    EXPECT_EQ(Decoder->GetHeight(), 3);
    const std::vector<uint8_t> Expected = TestImageRgba(5, 3, 200);
    // One SetCompressed serves both requests, so reading the pixels must not use up the decoder.
    for (ImageChannelOrder Order : {ImageChannelOrder::Rgba, ImageChannelOrder::Bgra}) {
      DynArray<uint8_t> Raw;
      ASSERT_TRUE(Decoder->GetRaw(Order, 8, Raw));
      ASSERT_EQ(Raw.GetCount(), 5 * 3 * 4);
      const bool Swap = Order == ImageChannelOrder::Bgra;
      for (size_t i = 0; i < Expected.size(); i += 4) {
        // Expected holds red first. In Bgra output red sits at offset 2 and blue at offset 0,
        // while green stays at 1 in both orders.
        EXPECT_NEAR(Raw[int32_t(i) + (Swap ? 2 : 0)], Expected[i], Case.Tolerance) << "pixel " << i / 4;
        EXPECT_NEAR(Raw[int32_t(i) + 1], Expected[i + 1], Case.Tolerance) << "pixel " << i / 4;
        EXPECT_NEAR(Raw[int32_t(i) + (Swap ? 0 : 2)], Expected[i + 2], Case.Tolerance) << "pixel " << i / 4;
        // Alpha is compared exactly even for JPEG, which stores none, so its decoder has to fill
        // in 255.
        EXPECT_EQ(Raw[int32_t(i) + 3], 255);
      }
    }
  }
}

TEST(ImageDecoding, RefusesDamagedAndForeignBytes) {
  for (const Encoded& Case : Formats) {
    SCOPED_TRACE(Case.Name);
    SharedRef<ImageDecoder> Decoder = Decoders().CreateDecoder(Case.Format);
    const std::vector<uint8_t> Bytes = Case.Encode(6, 6, 10);
    const std::vector<uint8_t> Other = (Case.Format == ImageFormatCode::Png ? EncodeTestJpeg : EncodeTestPng)(6, 6, 10);
    EXPECT_FALSE(Decoder->SetCompressed(Other.data(), int64_t(Other.size())));
    EXPECT_FALSE(Decoder->SetCompressed(Bytes.data(), 0));
    EXPECT_FALSE(Decoder->SetCompressed(nullptr, 10));
    // Twelve bytes reach only past the PNG signature and the first chunk's length, so no image
    // size can be read.
    EXPECT_FALSE(Decoder->SetCompressed(Bytes.data(), 12));
    // After a refused input the decoder reports no size, and it can still take good bytes next.
    EXPECT_EQ(Decoder->GetWidth(), 0);

    // Only 8-bit four-channel rows are produced.
    ASSERT_TRUE(Decoder->SetCompressed(Bytes.data(), int64_t(Bytes.size())));
    DynArray<uint8_t> Raw;
    EXPECT_FALSE(Decoder->GetRaw(ImageChannelOrder::Bgra, 16, Raw));
    EXPECT_FALSE(Decoder->GetRaw(ImageChannelOrder::Gray, 8, Raw));
    EXPECT_TRUE(Raw.IsEmpty());
  }
  // A PNG cut inside its pixel data: the header reads, the pixels do not.
  const std::vector<uint8_t> Png = EncodeTestPng(6, 6, 10);
  // The closing IEND chunk takes 12 bytes, so removing 18 also cuts 6 bytes off the chunk before
  // it.
  const std::vector<uint8_t> Cut(Png.begin(), Png.end() - 18);
  SharedRef<ImageDecoder> Decoder = Decoders().CreateDecoder(ImageFormatCode::Png);
  ASSERT_TRUE(Decoder->SetCompressed(Cut.data(), int64_t(Cut.size())));
  DynArray<uint8_t> Raw;
  EXPECT_FALSE(Decoder->GetRaw(ImageChannelOrder::Bgra, 8, Raw));
  EXPECT_TRUE(Raw.IsEmpty());
}

// The side and the total number of pixels are limited separately. 8192 * 8192 is 67,108,864 pixels
// and passes, while one more row is refused. The headers have no pixels behind them, so an
// accepted case shows that the decision rests on the header alone.
TEST(ImageDecoding, SizeLimitsApplyBeforePixelsAreRead) {
  struct Case {
    uint32_t Width, Height;
    bool Accepted;
  } Cases[] = {
      {MaxDecodedImageSide, 1, true},
      {MaxDecodedImageSide + 1, 1, false},
      {1, MaxDecodedImageSide + 1, false},
      {8192, 8192, true},  // exactly the pixel limit
      {8192, 8193, false},
  };
  SharedRef<ImageDecoder> Decoder = Decoders().CreateDecoder(ImageFormatCode::Png);
  for (const Case& C : Cases) {
    const std::vector<uint8_t> Bytes = PngHeaderOnly(C.Width, C.Height);
    EXPECT_EQ(Decoder->SetCompressed(Bytes.data(), int64_t(Bytes.size())), C.Accepted) << C.Width << " x " << C.Height;
  }
  // A real JPEG is encoded here, so its decoder is shown to apply the side limit too.
  const std::vector<uint8_t> WideJpeg = EncodeTestJpeg(MaxDecodedImageSide + 8, 1, 0);
  EXPECT_FALSE(Decoders().CreateDecoder(ImageFormatCode::Jpeg)->SetCompressed(WideJpeg.data(), int64_t(WideJpeg.size())));
}

TEST(ImageDecoding, BmpHasNoDecoder) {
  // An unsupported format gives an empty reference, which callers must test before use.
  EXPECT_FALSE(Decoders().CreateDecoder(ImageFormatCode::Bmp));
  EXPECT_TRUE(Decoders().CreateDecoder(ImageFormatCode::GrayscaleJpeg));
}

}  // namespace

namespace {

TEST(ImageEncoding, PngEncodingDecodesBackToThePixels) {
  DynArray<uint8_t> Pixels;
  // The 60 values are all different modulo 256, and alpha varies too, so swapped channels or
  // colours multiplied by alpha would show in the comparison.
  for (int32_t i = 0; i < 3 * 5 * 4; ++i) Pixels.Add(uint8_t(i * 11 + 1));
  DynArray<uint8_t> Png;
  ASSERT_TRUE(EncodePng(3, 5, Pixels.GetData(), Pixels.GetCount(), Png));
  SharedRef<ImageDecoder> Decoder = Decoders().CreateDecoder(ImageFormatCode::Png);
  ASSERT_TRUE(Decoder->SetCompressed(Png.GetData(), Png.GetCount()));
  EXPECT_EQ(Decoder->GetWidth(), 3);
  EXPECT_EQ(Decoder->GetHeight(), 5);
  DynArray<uint8_t> Decoded;
  ASSERT_TRUE(Decoder->GetRaw(ImageChannelOrder::Rgba, 8, Decoded));
  ASSERT_EQ(Decoded.GetCount(), Pixels.GetCount());
  EXPECT_EQ(std::memcmp(Decoded.GetData(), Pixels.GetData(), size_t(Pixels.GetCount())), 0);

  // Too few pixels, an empty or oversized image: refused, nothing written.
  EXPECT_FALSE(EncodePng(3, 5, Pixels.GetData(), Pixels.GetCount() - 1, Png));
  EXPECT_EQ(Png.GetCount(), 0);
  EXPECT_FALSE(EncodePng(0, 5, Pixels.GetData(), Pixels.GetCount(), Png));
  EXPECT_FALSE(EncodePng(MaxDecodedImageSide + 1, 1, Pixels.GetData(), Pixels.GetCount(), Png));
}

}  // namespace
