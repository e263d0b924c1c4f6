/*
 * Checks the reader against files that the tests write through the library's own output class, so
 * the expected values follow from the spec that was written. The fixture supplies a directory per
 * test and removes it afterwards. Pixel checks rely on the writer's pattern, in which red holds
 * the column and green the row. Damaged input comes from a missing path, from filler bytes and
 * from serving only the first part of a good file out of memory.
 */
#include "media/exr/exr_image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "media/exr/tests/exr_test_files.h"

namespace {

namespace fs = std::filesystem;

// 0x80000000 is INT32_MAX + 1, the smallest denominator too large for the int32 that GetFrameRate
// returns.
Imf::Rational HugeDenominator() {
  Imf::Rational Rate(24, 1);
  Rate.d = 0x80000000u;
  return Rate;
}

class ExrImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep tests that run at the same time in separate
    // processes out of each other's files.
    Directory = fs::temp_directory_path() / ("exr_image_test_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(Directory);
  }
  void TearDown() override { fs::remove_all(Directory); }

  fs::path Write(const ExrFileSpec& Spec, const std::string& Name = "frame.exr") {
    const fs::path Path = Directory / fs::u8path(Name);
    WriteExrFile(Path, Spec);
    return Path;
  }

  fs::path Directory;
};

TEST_F(ExrImageTest, CompressionTextsByValue) {
  struct Case {
    Imf::Compression Value;
    std::u16string Expected;
  };
  // The first eight rows cover the reader's whole text table in value order, so a swapped or
  // missing entry there shows up as a mismatch.
  const Case Cases[] = {
      {Imf::NO_COMPRESSION, u"none"},    {Imf::RLE_COMPRESSION, u"RLE"}, {Imf::ZIPS_COMPRESSION, u"ZIP (1 line)"},
      {Imf::ZIP_COMPRESSION, u"ZIP (16 lines)"}, {Imf::PIZ_COMPRESSION, u"PIZ (wavelet)"},
      {Imf::PXR24_COMPRESSION, u"PXR24"}, {Imf::B44_COMPRESSION, u"B44"}, {Imf::B44A_COMPRESSION, u"B44A"},
      // Value 8, a later method: the shared unknown text, not the empty one.
      {Imf::DWAA_COMPRESSION, ExrUnknownCompressionText},
  };
  for (const Case& C : Cases) {
    ExrFileSpec Spec;
    Spec.Compression = C.Value;
    ExrImageReader Reader;
    ASSERT_TRUE(Reader.Open(HostPath(Write(Spec)), 1));
    EXPECT_EQ(std::u16string(Reader.GetCompressionText()), C.Expected) << int(C.Value);
  }
  ExrImageReader Closed;
  // This compares pointers, not characters: a reader without a file returns the shared empty text
  // itself.
  EXPECT_EQ(Closed.GetCompressionText(), SharedEmptyText);
}

TEST_F(ExrImageTest, FrameRateAttributeOrDefault) {
  // Differs from the valid rate in the table and from the 24 of the mistyped attribute, so a
  // result equal to it can only come from the fallback.
  const FrameRate Default{60000, 1};
  struct Case {
    ExrRateAttribute Attribute;
    Imf::Rational Value;
    FrameRate Expected;
  };
  const Case Cases[] = {
      {ExrRateAttribute::Rational, {30000, 1001}, {30000, 1001}},
      {ExrRateAttribute::None, {}, Default},
      {ExrRateAttribute::Mistyped, {}, Default},
      // Terms that are not positive int32s would be divided by later.
      {ExrRateAttribute::Rational, {0, 1}, Default},
      {ExrRateAttribute::Rational, {-24, 1}, Default},
      {ExrRateAttribute::Rational, {24, 0}, Default},
      {ExrRateAttribute::Rational, HugeDenominator(), Default},
  };
  for (const Case& C : Cases) {
    ExrFileSpec Spec;
    Spec.Rate = C.Attribute;
    // The writer uses this value only for the Rational kind, which is why the None and Mistyped
    // rows leave it empty.
    Spec.RateValue = C.Value;
    ExrImageReader Reader;
    ASSERT_TRUE(Reader.Open(HostPath(Write(Spec)), 0));
    const FrameRate Rate = Reader.GetFrameRate(Default);
    EXPECT_EQ(Rate.Numerator, C.Expected.Numerator) << C.Value.n << "/" << C.Value.d;
    EXPECT_EQ(Rate.Denominator, C.Expected.Denominator) << C.Value.n << "/" << C.Value.d;
  }
}

TEST_F(ExrImageTest, OffsetWindowReadsFirstPixelIntoBlockStart) {
  ExrFileSpec Spec;
  // Columns -10 to -7 and rows 5 to 6, so 4 x 2 pixels. One negative and one positive offset
  // expose an origin that has a wrong sign or lacks the row term.
  Spec.Window = Imath::Box2i({-10, 5}, {-7, 6});
  ExrImageReader Reader;
  ASSERT_TRUE(Reader.Open(HostPath(Write(Spec)), 2));
  EXPECT_EQ(Reader.GetImageSize(), (ExrImageSize{4, 2}));
  ASSERT_EQ(Reader.GetBufferSize(), 4 * 2 * 8);
  // One guard pixel on each side shows nothing is written outside the block.
  std::vector<Imf::Rgba> Block(4 * 2 + 2, Imf::Rgba(-1.0f, -1.0f, -1.0f, -1.0f));
  const int32_t Width = 4;
  // The destination starts one element in, so elements 1 to 8 receive the window while 0 and 9
  // stay as guards.
  Reader.SetDestination(Block.data() + 1, &Width);
  ASSERT_TRUE(Reader.ReadAllRows());
  EXPECT_EQ(float(Block[0].r), -1.0f);
  EXPECT_EQ(float(Block[9].r), -1.0f);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      // The last pixel, x = 3 and y = 1, is element 1 + 4 + 3 = 8, just before the rear guard.
      const Imf::Rgba& P = Block[1 + size_t(y) * 4 + size_t(x)];
      // The writer counts from the window's corner, so the values start at 0 and not at -10 and 5.
      EXPECT_EQ(float(P.r), float(x));
      EXPECT_EQ(float(P.g), float(y));
      EXPECT_EQ(float(P.a), 1.0f);
    }
  }
}

TEST_F(ExrImageTest, WrongRowLengthSetsNoDestination) {
  ExrImageReader Reader;
  ASSERT_TRUE(Reader.Open(HostPath(Write({})), 1));
  std::vector<Imf::Rgba> Block(8, Imf::Rgba(-1.0f, -1.0f, -1.0f, -1.0f));
  // The default window is 4 x 2 and fills the 8 elements. With rows of 5 the second row would take
  // elements 5 to 8, one past the end.
  const int32_t Wider = 5;
  Reader.SetDestination(Block.data(), &Wider);
  // Without a destination the read is refused and the block left alone.
  EXPECT_FALSE(Reader.ReadAllRows());
  for (const Imf::Rgba& P : Block) EXPECT_EQ(float(P.r), -1.0f);
}

TEST_F(ExrImageTest, BufferSizeOfFullHd) {
  ExrFileSpec Spec;
  // The corners are inclusive, so 1919 and 1079 give 1920 x 1080, and the buffer comes to 16588800
  // bytes.
  Spec.Window = Imath::Box2i({0, 0}, {1919, 1079});
  Spec.Compression = Imf::NO_COMPRESSION;
  ExrImageReader Reader;
  ASSERT_TRUE(Reader.Open(HostPath(Write(Spec)), 0));
  EXPECT_EQ(Reader.GetImageSize(), (ExrImageSize{1920, 1080}));
  EXPECT_EQ(Reader.GetBufferSize(), 1920 * 1080 * 8);
}

TEST_F(ExrImageTest, NonAsciiPathOpens) {
  ExrImageReader Reader;
  // The name holds a two-byte and a three-byte UTF-8 sequence. HostPath widens it to UTF-16 and
  // Open narrows it again, so the file is found only if both conversions keep it intact.
  EXPECT_TRUE(Reader.Open(HostPath(Write({}, "kader_\xc3\xa9\xe2\x82\xac.exr")), 1));
  EXPECT_TRUE(Reader.IsOpen());
  Reader.Destroy();
  EXPECT_FALSE(Reader.IsOpen());
}

TEST_F(ExrImageTest, DamagedFilesGiveFalse) {
  const fs::path Good = Write({});
  std::ifstream In(Good, std::ios::binary);
  const std::vector<char> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  ASSERT_GT(Bytes.size(), 64u);

  ExrImageReader Reader;
  EXPECT_FALSE(Reader.Open(HostPath(Directory / "missing.exr"), 1));
  // The failed open left no file, so the size is 0 and the read is refused before the library is
  // asked.
  EXPECT_EQ(Reader.GetBufferSize(), 0);
  EXPECT_FALSE(Reader.ReadAllRows());

  // Garbage and a header cut short fail the open.
  const std::vector<uint8_t> Garbage(200, 0x5a);
  auto GarbageStream = CreateExrMemoryStream(Garbage.data(), Garbage.size());
  EXPECT_FALSE(Reader.Open(*GarbageStream, 1));
  auto Cut = CreateExrMemoryStream(reinterpret_cast<const uint8_t*>(Bytes.data()), 20);
  EXPECT_FALSE(Reader.Open(*Cut, 1));

  // The whole file from memory reads; without its pixel data the read fails.
  auto Whole = CreateExrMemoryStream(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
  ASSERT_TRUE(Reader.Open(*Whole, 1));
  std::vector<Imf::Rgba> Block(8);
  const int32_t Width = 4;
  Reader.SetDestination(Block.data(), &Width);
  EXPECT_TRUE(Reader.ReadAllRows());
  // Element 7 is column 3 of row 1, the last pixel, so its red value shows that the read reached
  // the end of the block.
  EXPECT_EQ(float(Block[7].r), 3.0f);

  size_t HeaderEnd = 0;
  {
    // The header ends at the first offset the whole read needs beyond it.
    ExrImageReader Probe;
    // Tries growing prefixes until one opens. Steps of 4 mean that the length found can lie up to
    // 3 bytes above the shortest one that works. If no prefix opens, HeaderEnd stays 0 and the
    // assertion after the block stops the test.
    for (size_t Size = 8; Size < Bytes.size(); Size += 4) {
      auto Part = CreateExrMemoryStream(reinterpret_cast<const uint8_t*>(Bytes.data()), Size);
      if (Probe.Open(*Part, 1)) {
        HeaderEnd = Size;
        break;
      }
    }
  }
  ASSERT_GT(HeaderEnd, 0u);
  auto Truncated = CreateExrMemoryStream(reinterpret_cast<const uint8_t*>(Bytes.data()), HeaderEnd);
  ASSERT_TRUE(Reader.Open(*Truncated, 1));
  // A destination belongs to the library file that the last Open created, so it has to be given
  // again. Without it the read below would fail for that reason and prove nothing about the absent
  // pixels.
  Reader.SetDestination(Block.data(), &Width);
  EXPECT_FALSE(Reader.ReadAllRows());
}

}  // namespace
