/*
 * Turns an ExrFileSpec into a file whose pixel values follow from their position, so a test can
 * compute what a read must return. The spec's defaults describe a complete small image, and a test
 * changes only the fields it is about. HostPath then converts the written path into the string
 * type that the reader takes.
 */
#pragma once
// Writes small EXR files for tests through the library's own output file.
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfRationalAttribute.h>
#include <OpenEXR/ImfRgbaFile.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/containers/string.h"
#include "platform/utf_text.h"

// Mistyped stores an integer under the frame rate's name, so a lookup by name and type must come
// back empty.
enum class ExrRateAttribute { None, Rational, Mistyped };

struct ExrFileSpec {
  // Both corners are inclusive, which makes the default image 4 x 2 pixels.
  Imath::Box2i Window{{0, 0}, {3, 1}};
  Imf::Compression Compression = Imf::ZIP_COMPRESSION;
  ExrRateAttribute Rate = ExrRateAttribute::None;
  Imf::Rational RateValue{30000, 1001};
  float Blue = 0.5f;  // tells frames apart
};

// Pixel (x, y) of the window holds red = x, green = y, blue, alpha 1.
inline void WriteExrFile(const std::filesystem::path& Path, const ExrFileSpec& Spec) {
  Imf::Header Header(Spec.Window, Spec.Window);
  Header.compression() = Spec.Compression;
  if (Spec.Rate == ExrRateAttribute::Rational) Header.insert("framesPerSecond", Imf::RationalAttribute(Spec.RateValue));
  if (Spec.Rate == ExrRateAttribute::Mistyped) Header.insert("framesPerSecond", Imf::IntAttribute(24));
  const int Width = Spec.Window.max.x - Spec.Window.min.x + 1;
  const int Height = Spec.Window.max.y - Spec.Window.min.y + 1;
  std::vector<Imf::Rgba> Pixels(size_t(Width) * size_t(Height));
  for (int y = 0; y < Height; ++y) {
    for (int x = 0; x < Width; ++x) Pixels[size_t(y) * size_t(Width) + size_t(x)] = Imf::Rgba(float(x), float(y), Spec.Blue, 1.0f);
  }
  Imf::RgbaOutputFile Out(Path.string().c_str(), Header, Imf::WRITE_RGBA);
  // The same shift as in ExrImageReader::SetDestination: the library gets the address where pixel
  // (0, 0) would lie, so the window's corner falls on the first element of Pixels.
  const intptr_t Origin = intptr_t(Pixels.data()) -
                          intptr_t((Spec.Window.min.x + int64_t(Spec.Window.min.y) * Width) * int64_t(sizeof(Imf::Rgba)));
  Out.setFrameBuffer(reinterpret_cast<Imf::Rgba*>(Origin), 1, size_t(Width));
  // Takes a number of rows, not a last row, so an offset window needs no adjustment here.
  Out.writePixels(Height);
}

inline String HostPath(const std::filesystem::path& Path) {
  const std::u16string Wide = WidenUtf8(Path.string());
  return String(Wide.c_str(), int32_t(Wide.size()));
}

// A fresh directory under the system's temporary one, removed with the object.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(const std::string& Tag)
      : Root(std::filesystem::temp_directory_path() / (Tag + "_" + std::to_string(::getpid()))) {
    // Process ids are reused, so a directory left by an interrupted run could carry the same name;
    // it is removed to start empty.
    std::filesystem::remove_all(Root);
    std::filesystem::create_directories(Root);
  }
  ~ScratchDirectory() { std::filesystem::remove_all(Root); }
  const std::filesystem::path& Get() const { return Root; }

 private:
  std::filesystem::path Root;
};
