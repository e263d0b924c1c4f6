#pragma once
// Writes small PNG and JPEG images for tests through the libraries' own
// encoders. Pixel (x, y) holds red = 40 x, green = 40 y and the given blue,
// opaque, so decoded images can be told apart and checked.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

// After <cstdio>: the JPEG header uses FILE and size_t without including them.
#include <jpeglib.h>
#include <png.h>

inline std::vector<uint8_t> TestImageRgba(int Width, int Height, uint8_t Blue) {
  std::vector<uint8_t> Pixels(size_t(Width) * size_t(Height) * 4);
  for (int y = 0; y < Height; ++y) {
    for (int x = 0; x < Width; ++x) {
      uint8_t* P = &Pixels[(size_t(y) * size_t(Width) + size_t(x)) * 4];
      P[0] = uint8_t(40 * x);
      P[1] = uint8_t(40 * y);
      P[2] = Blue;
      P[3] = 255;
    }
  }
  return Pixels;
}

inline std::vector<uint8_t> EncodeTestPng(int Width, int Height, uint8_t Blue) {
  const std::vector<uint8_t> Pixels = TestImageRgba(Width, Height, Blue);
  png_image Image{};
  Image.version = PNG_IMAGE_VERSION;
  Image.width = png_uint_32(Width);
  Image.height = png_uint_32(Height);
  Image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t Size = 0;
  png_image_write_to_memory(&Image, nullptr, &Size, 0, Pixels.data(), 0, nullptr);
  std::vector<uint8_t> Bytes(Size);
  if (!png_image_write_to_memory(&Image, Bytes.data(), &Size, 0, Pixels.data(), 0, nullptr)) Bytes.clear();
  Bytes.resize(Size);
  return Bytes;
}

// Quality 100 and no chroma subsampling keep decoded values within a few
// units of the written ones.
inline std::vector<uint8_t> EncodeTestJpeg(int Width, int Height, uint8_t Blue) {
  const std::vector<uint8_t> Pixels = TestImageRgba(Width, Height, Blue);
  jpeg_compress_struct Info{};
  jpeg_error_mgr Errors{};
  Info.err = jpeg_std_error(&Errors);
  jpeg_create_compress(&Info);
  unsigned char* Buffer = nullptr;
  unsigned long Size = 0;
  jpeg_mem_dest(&Info, &Buffer, &Size);
  Info.image_width = JDIMENSION(Width);
  Info.image_height = JDIMENSION(Height);
  Info.input_components = 4;
  Info.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&Info);
  jpeg_set_quality(&Info, 100, TRUE);
  for (int c = 0; c < Info.num_components; ++c) Info.comp_info[c].h_samp_factor = Info.comp_info[c].v_samp_factor = 1;
  jpeg_start_compress(&Info, TRUE);
  while (Info.next_scanline < Info.image_height) {
    JSAMPROW Row = const_cast<uint8_t*>(&Pixels[size_t(Info.next_scanline) * size_t(Width) * 4]);
    jpeg_write_scanlines(&Info, &Row, 1);
  }
  jpeg_finish_compress(&Info);
  jpeg_destroy_compress(&Info);
  std::vector<uint8_t> Bytes(Buffer, Buffer + Size);
  std::free(Buffer);
  return Bytes;
}

inline void WriteTestBytes(const std::filesystem::path& Path, const std::vector<uint8_t>& Bytes) {
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}
