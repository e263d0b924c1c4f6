/*
 * Puts the library's RGBA input file behind plain return values. Both Open overloads drop the
 * previous file first, and a null File pointer is the one mark of the closed state. Size, buffer
 * size, destination and reading all go through GetWindow, so they refuse the same data windows.
 * Reading takes two steps: the destination is registered with the library, then the rows are
 * requested.
 */
#include "media/exr/exr_image.h"

#include <OpenEXR/ImfCompressionAttribute.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfRationalAttribute.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfThreading.h>

#include <climits>
#include <cstring>
#include <exception>

#include "platform/utf_text.h"

const char16_t ExrUnknownCompressionText[] = u"unknown";

namespace {

// Shown names of the compression methods, by the library's value.
constexpr const char16_t* ExrCompressionTexts[] = {
    u"none",  u"RLE",   u"ZIP (1 line)", u"ZIP (16 lines)", u"PIZ (wavelet)",
    u"PXR24", u"B44",   u"B44A",
};

// Reads straight from the caller's bytes without copying them. Position never exceeds Count,
// because read and seekg check before they move it, so the subtraction in read cannot wrap.
class ExrMemoryStream final : public Imf::IStream {
 public:
  ExrMemoryStream(const uint8_t* Data, size_t Size) : Imf::IStream("memory"), Bytes(Data), Count(Size) {}

  bool read(char Out[], int N) override {
    if (N < 0 || uint64_t(N) > Count - Position) {
      throw std::runtime_error("read past the end of the stream");
    }
    if (N > 0) std::memcpy(Out, Bytes + Position, size_t(N));
    Position += uint64_t(N);
    // False once the last byte is consumed, although this read succeeded; a read that asks for too
    // much throws instead.
    return Position < Count;
  }
  uint64_t tellg() override { return Position; }
  void seekg(uint64_t Offset) override {
    // An offset equal to Count is allowed and leaves the stream at its end, where only a read of 0
    // bytes succeeds.
    if (Offset > Count) throw std::runtime_error("seek past the end of the stream");
    Position = Offset;
  }

 private:
  const uint8_t* Bytes;
  uint64_t Count;
  uint64_t Position = 0;
};

}  // namespace

ExrImageReader::ExrImageReader() = default;
ExrImageReader::~ExrImageReader() = default;

bool ExrImageReader::Open(const String& Path, int32_t ThreadCount) {
  // Closing first means that a failed open leaves the reader closed, not still holding the earlier
  // file.
  Destroy();
  const std::string Utf8 = NarrowToUtf8(std::u16string_view(Path.GetText(), size_t(Path.GetLength())));
  try {
    File = std::make_unique<Imf::RgbaInputFile>(Utf8.c_str(), ThreadCount < 0 ? 0 : ThreadCount);
  } catch (...) {
    File.reset();
  }
  return File != nullptr;
}

bool ExrImageReader::Open(Imf::IStream& Stream, int32_t ThreadCount) {
  Destroy();
  try {
    File = std::make_unique<Imf::RgbaInputFile>(Stream, ThreadCount < 0 ? 0 : ThreadCount);
  } catch (...) {
    File.reset();
  }
  return File != nullptr;
}

void ExrImageReader::Destroy() { File.reset(); }

const char16_t* ExrImageReader::GetCompressionText() const {
  if (!File) return SharedEmptyText;
  // The typed lookup gives null both for a missing attribute and for one of another type, so one
  // check covers both.
  const auto* Attribute = File->header().findTypedAttribute<Imf::CompressionAttribute>("compression");
  if (!Attribute) return SharedEmptyText;
  const int Value = int(Attribute->value());
  // The table covers values 0 to 7; a value of 8 gets the unknown text instead of indexing past
  // the end.
  if (Value < 0 || Value >= int(std::size(ExrCompressionTexts))) return ExrUnknownCompressionText;
  return ExrCompressionTexts[Value];
}

bool ExrImageReader::GetWindow(Window& Out) const {
  if (!File) return false;
  const Imath::Box2i& Box = File->dataWindow();
  // Both corners belong to the window, hence the + 1: columns -10 to -7 make 4. Widening the
  // maximum first keeps the difference exact when it exceeds an int32.
  const int64_t Width = int64_t(Box.max.x) - Box.min.x + 1;
  const int64_t Height = int64_t(Box.max.y) - Box.min.y + 1;
  if (Width <= 0 || Height <= 0 || Width * Height > MaxExrPixels) return false;
  Out = {Box.min.x, Box.min.y, Width, Height};
  return true;
}

ExrImageSize ExrImageReader::GetImageSize() const {
  Window Box;
  if (!GetWindow(Box)) return {};
  return {int32_t(Box.Width), int32_t(Box.Height)};
}

FrameRate ExrImageReader::GetFrameRate(const FrameRate& Default) const {
  if (!File) return Default;
  const auto* Attribute = File->header().findTypedAttribute<Imf::RationalAttribute>("framesPerSecond");
  if (!Attribute) return Default;
  const Imf::Rational& Rate = Attribute->value();
  // A term that is not positive would be divided by later: never hand it out.
  if (Rate.n <= 0 || Rate.d == 0 || Rate.d > unsigned(INT32_MAX)) return Default;
  // The check above has bounded the unsigned denominator by INT32_MAX, so the cast cannot turn it
  // negative.
  return {int32_t(Rate.n), int32_t(Rate.d)};
}

int32_t ExrImageReader::GetBufferSize() const {
  Window Box;
  if (!GetWindow(Box)) return 0;
  // At the cap of 2^26 pixels the product is 2^29 bytes, which fits an int32.
  return int32_t(Box.Width * Box.Height * ExrBytesPerPixel);
}

void ExrImageReader::SetDestination(void* Block, const int32_t* Width) {
  Window Box;
  // Any other row length would put rows past the block's end.
  if (!GetWindow(Box) || !Width || *Width != Box.Width) return;
  // Row length in pixels. For a window starting at (-10, 5) with rows of 4, the offset below is
  // -10 + 5 * 4 = 10 pixels, so the origin lies 80 bytes before Block.
  const int64_t Stride = *Width;
  // The library addresses pixels in the window's own coordinates: give it
  // where pixel (0, 0) would lie, so that (min.x, min.y) lands on Block.
  const intptr_t Origin =
      intptr_t(Block) - intptr_t((Box.MinX + Box.MinY * Stride) * int64_t(sizeof(Imf::Rgba)));
  try {
    // The strides count pixels, not bytes: 1 between neighbours in a row, one row length between
    // rows.
    File->setFrameBuffer(reinterpret_cast<Imf::Rgba*>(Origin), 1, size_t(Stride));
  } catch (...) {
  }
}

bool ExrImageReader::ReadAllRows() {
  Window Box;
  if (!GetWindow(Box)) return false;
  try {
    // Both row numbers are inclusive, hence the - 1: MinY 5 with Height 2 reads rows 5 and 6.
    File->readPixels(int(Box.MinY), int(Box.MinY + Box.Height - 1));
  } catch (...) {
    return false;
  }
  return true;
}

void SetExrThreadCount(uint16_t Count) {
  try {
    Imf::setGlobalThreadCount(int(Count));
  } catch (...) {
  }
}

std::unique_ptr<Imf::IStream> CreateExrMemoryStream(const uint8_t* Data, size_t Size) {
  return std::make_unique<ExrMemoryStream>(Data, Size);
}
