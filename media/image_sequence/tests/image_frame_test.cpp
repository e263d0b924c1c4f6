// PNG and JPEG sequences: the loader picks the image decoders' reader, and
// frames arrive as four 8-bit channels, blue first.
#include <gtest/gtest.h>

#include <fstream>

#include "host/media/image_decoding.h"
#include "host/testing/image_testing.h"
#include "host/testing/text_testing.h"
#include "media/image_sequence/frame_reader.h"
#include "media/image_sequence/tests/loader_fixture.h"

namespace {

// Adds to the loader fixture what the PNG and JPEG tests need: a check that the decoder module
// loads, a reader built on it, and a writer that puts encoded bytes into the scratch directory.
class ImageFrameTest : public LoaderFixture {
 protected:
  ImageFrameTest() : LoaderFixture("image_frame_test") {}
  // A fatal failure here makes gtest skip the test body, so MakeReader can dereference the module
  // pointer without a check of its own.
  void SetUp() override { ASSERT_NE(LoadImageDecodingModule(), nullptr); }

  // The PNG and JPEG cases expect this 30/1 back in Info.Rate.
  ImageSequenceImageReader MakeReader() const { return ImageSequenceImageReader(*LoadImageDecodingModule(), {30, 1}); }
  // Returns the path of the file just written, so a call can stand directly as a reader's
  // argument.
  String Write(const char* Name, const std::vector<uint8_t>& Bytes) {
    WriteTestBytes(Scratch.Get() / Name, Bytes);
    return HostPath(Scratch.Get() / Name);
  }
};

// B, G, R, A of pixel (x, y) in a frame of the given width.
void ExpectPixel(const ImageSequenceFrame& Frame, int32_t X, int32_t Y, uint8_t Blue, int32_t Tolerance) {
  // Stride is in bytes and a pixel takes four. In the 5 x 3 test frame, pixel (4, 2) starts at 2 *
  // 20 + 4 * 4 = 56, the last four of its 60 bytes. The casts keep the products in 64 bits.
  const uint8_t* P = Frame.Pixels->Data() + int64_t(Y) * Frame.Stride + int64_t(X) * 4;
  EXPECT_NEAR(P[0], Blue, Tolerance);
  // Green follows the row and red the column, so swapped axes or channels show up: pixel (4, 2)
  // must have green 80 and red 160.
  EXPECT_NEAR(P[1], 40 * Y, Tolerance);
  EXPECT_NEAR(P[2], 40 * X, Tolerance);
  EXPECT_EQ(P[3], 255);
}

TEST_F(ImageFrameTest, ReadsPngAndJpegFramesByExtension) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> Bytes;
    const char* Format;
    // JPEG is lossy, so its colours may be off by up to 6 levels, while PNG must match exactly.
    // Alpha must be 255 for both.
    int32_t Tolerance;
  } Cases[] = {
      {"a.png", EncodeTestPng(5, 3, 77), "PNG", 0},
      {"b.PNG", EncodeTestPng(5, 3, 77), "PNG", 0},
      {"c.jpg", EncodeTestJpeg(5, 3, 77), "JPEG", 6},
      {"d.Jpeg", EncodeTestJpeg(5, 3, 77), "JPEG", 6},
  };
  const ImageSequenceImageReader Reader = MakeReader();
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const String Path = Write(C.Name, C.Bytes);
    ImageSequenceFrameInfo Info;
    ASSERT_TRUE(Reader.GetFrameInfo(Path, Info));
    EXPECT_EQ(Narrow(Info.FormatName), C.Format);
    EXPECT_TRUE(Info.CompressionName.IsEmpty());
    EXPECT_EQ(Info.Srgb, 1);
    EXPECT_EQ(Info.Rate, (FrameRate{30, 1}));
    EXPECT_EQ(Info.UncompressedSize, 5 * 3 * 4);

    ImageSequenceFrame Frame;
    ASSERT_TRUE(Reader.ReadFrame(Path, Frame));
    EXPECT_EQ(Frame.Format, ImageSequenceSampleFormat::Bgra8);
    // Five pixels of four bytes give 20, so rows carry no padding, and three rows give the 60
    // bytes checked next.
    EXPECT_EQ(Frame.Stride, 20);
    // Fatal, because ExpectPixel reads through a raw pointer and would run past a smaller buffer.
    ASSERT_EQ(Frame.Pixels->Size(), 60);
    ExpectPixel(Frame, 0, 0, 77, C.Tolerance);
    ExpectPixel(Frame, 4, 2, 77, C.Tolerance);
  }
}

TEST_F(ImageFrameTest, UnsupportedOrBrokenFilesAreUnreadable) {
  const ImageSequenceImageReader Reader = MakeReader();
  ImageSequenceFrame Frame;
  // A PNG under another extension, a BMP (no decoder), a damaged PNG, a
  // missing file.
  const std::vector<uint8_t> Png = EncodeTestPng(4, 4, 1);
  // This file and the next hold the same valid PNG bytes, so it is the extension that gets them
  // refused, not the content.
  EXPECT_FALSE(Reader.ReadFrame(Write("a.tga", Png), Frame));
  EXPECT_FALSE(Reader.ReadFrame(Write("b.bmp", Png), Frame));
  // A PNG ends with a 12-byte end chunk, so cutting 18 bytes also removes the last six bytes of
  // the chunk before it.
  EXPECT_FALSE(Reader.ReadFrame(Write("c.png", std::vector<uint8_t>(Png.begin(), Png.end() - 18)), Frame));
  EXPECT_FALSE(Reader.GetFrameInfo(HostPath(Scratch.Get() / "none.png"), Frame.Info));
  // The same Frame went through each failed read above, so this shows that none of them left
  // pixels behind.
  EXPECT_FALSE(Frame.Pixels);
}

TEST_F(ImageFrameTest, FullHdFrameSizes) {
  const String Path = Write("hd.png", EncodeTestPng(1920, 1080, 0));
  ImageSequenceFrame Frame;
  ASSERT_TRUE(MakeReader().ReadFrame(Path, Frame));
  // 1920 * 1080 pixels of four bytes each; a row is 1920 * 4 = 7,680 bytes.
  EXPECT_EQ(Frame.Info.UncompressedSize, 8'294'400);
  EXPECT_EQ(Frame.Stride, 7'680);
}

// An EXR frame obeys the image decoders' side limit as the other formats
// do: one side past it is refused, by the information and by the read,
// however few pixels it has.
TEST_F(ImageFrameTest, AnExrFrameWiderOrTallerThanTheDecodersTakeIsRefused) {
  struct Case {
    const char* Name;
    // Both corners of the box are inside it, so a side is max - min + 1. From 0 to
    // MaxDecodedImageSide - 1 is exactly the limit; from -1 to the same maximum is one more.
    Imath::Box2i Window;
    bool Reads;
  } Cases[] = {
      {"at the limit", {{0, 0}, {MaxDecodedImageSide - 1, 0}}, true},
      {"one column past it", {{0, 0}, {MaxDecodedImageSide, 0}}, false},
      {"one row past it, from a negative origin", {{0, -1}, {0, MaxDecodedImageSide - 1}}, false},
  };
  const ImageSequenceExrReader Reader({30, 1});
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    ExrFileSpec Spec;
    Spec.Window = C.Window;
    // Each case overwrites the same file, so the reader has to take the size from the file as it
    // is now.
    WriteExrFile(Scratch.Get() / "wide.exr", Spec);
    const String Path = HostPath(Scratch.Get() / "wide.exr");
    ImageSequenceFrameInfo Info;
    EXPECT_EQ(Reader.GetFrameInfo(Path, Info), C.Reads);
    ImageSequenceFrame Frame;
    EXPECT_EQ(Reader.ReadFrame(Path, Frame), C.Reads);
    if (C.Reads) {
      EXPECT_EQ(Frame.Info.Width, MaxDecodedImageSide);
    }
  }
}

TEST_F(ImageFrameTest, LoaderPlaysPngSequenceAndSkipsForeignFrames) {
  // The loader loads the image decoders itself when they are not loaded.
  ASSERT_TRUE(GetModuleRegistry().Unload(ImageDecodingModuleName));
  // Set before OpenLoader, which passes Settings on when it creates the loader.
  Settings.UseGlobalCache = 0;
  Write("f0.png", EncodeTestPng(5, 3, 10));
  Write("f1.bmp", EncodeTestPng(5, 3, 11));  // unreadable: stays unloaded
  Write("f2.png", EncodeTestPng(5, 3, 12));
  // A rate of 0/0 asks for none, and the default rate is expected below.
  auto Loader = OpenLoader(HostPath(Scratch.Get()), {0, 0}, false);
  // The unreadable f1.bmp still counts, so it keeps its place in time and f2.png stays frame 2.
  ASSERT_EQ(Loader->GetFrameCount(), 3);
  EXPECT_EQ(Loader->GetOutputWidth(), 5);
  EXPECT_EQ(Loader->GetFrameRate(), Settings.DefaultFrameRate);
  EXPECT_NE(Narrow(Loader->GetInfo()).find("Format: PNG"), std::string::npos);
  while (ImageSequenceWorkItem* Item = Loader->GetWork()) Item->DoWork();
  DynArray<int32_t> Cached;
  Loader->GetCachedFrames(Cached);
  EXPECT_TRUE(Cached.Contains(0));
  EXPECT_FALSE(Cached.Contains(1));
  EXPECT_TRUE(Cached.Contains(2));
  // The duration itself lies past the end, so one tick less is the last time that has a sample,
  // here in frame 2.
  ImageSequenceSampleRef Last = Loader->GetFrameAtTime(Loader->GetDuration() - 1);
  ASSERT_TRUE(Last);
  EXPECT_EQ(Last->GetFormat(), MediaSampleFormat::CharBgra);
  // The first byte is the blue of the first pixel, and 12 is the value f2.png was written with.
  EXPECT_EQ(static_cast<const uint8_t*>(Last->GetBuffer())[0], 12);
}

}  // namespace
