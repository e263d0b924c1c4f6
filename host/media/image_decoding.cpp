/*
 * Decodes PNG and JPEG images to four-channel pixels and encodes RGBA pixels as PNG. A decoder
 * works in two passes: SetCompressed reads the header and stores the size, then GetRaw parses the
 * same bytes again from the start and fills the output. The bytes are borrowed, so the caller must
 * keep them alive and unchanged until GetRaw is done. Decoders and encoder apply the same size
 * limits.
 */
#include "host/media/image_decoding.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

namespace {

uint8_t ImageDecodingRegistrant = 0;
ModuleInterface* CreateImageDecodingModule(void*) { return new ImageDecodingModule; }
[[maybe_unused]] const int32_t ImageDecodingRegistration =
    RegisterModule(&ImageDecodingRegistrant, ImageDecodingModuleName, CreateImageDecodingModule);

// The sides are checked first, which keeps the product small: at most 32768 x 32768, or 2^30. The
// pixel limit is 2^26, so 8192 x 8192 just passes and 8193 x 8192 fails. At four bytes a pixel the
// largest image takes 2^28 bytes, which fits the int32_t counts used below.
bool IsDecodableSize(uint64_t Width, uint64_t Height) {
  return Width > 0 && Height > 0 && Width <= uint64_t(MaxDecodedImageSide) && Height <= uint64_t(MaxDecodedImageSide) &&
         Width * Height <= uint64_t(MaxDecodedImagePixels);
}

bool IsFourChannel8Bit(ImageChannelOrder Order, int32_t BitDepth) {
  return BitDepth == 8 && (Order == ImageChannelOrder::Rgba || Order == ImageChannelOrder::Bgra);
}

class PngDecoder final : public ImageDecoder {
 public:
  bool SetCompressed(const void* Data, int64_t Size) override {
    // Also sets the size to zero, so after a refused header GetRaw stops at its Width check.
    KeepCompressed(Data, Size);
    png_image Image;
    if (!Begin(Image)) return false;
    const bool Accepted = IsDecodableSize(Image.width, Image.height);
    if (Accepted) {
      Width = int32_t(Image.width);
      Height = int32_t(Image.height);
    }
    png_image_free(&Image);
    return Accepted;
  }

  bool GetRaw(ImageChannelOrder Order, int32_t BitDepth, DynArray<uint8_t>& Out) override {
    Out.Empty();
    if (Width <= 0 || !IsFourChannel8Bit(Order, BitDepth)) return false;
    png_image Image;
    if (!Begin(Image)) return false;
    // The format must be set before PNG_IMAGE_SIZE is used, because the macro derives the bytes
    // per pixel from it.
    Image.format = Order == ImageChannelOrder::Bgra ? PNG_FORMAT_BGRA : PNG_FORMAT_RGBA;
    const int64_t Bytes = int64_t(Width) * Height * 4;
    // The output is sized from the stored header, so the second parse must agree with it. A 3 x 2
    // image needs 3 * 2 * 4 = 24 bytes.
    if (int64_t(Image.width) != Width || int64_t(Image.height) != Height || int64_t(PNG_IMAGE_SIZE(Image)) != Bytes) {
      png_image_free(&Image);
      return false;
    }
    Out.AddUninitialized(int32_t(Bytes));
    // A row stride of 0 means tightly packed rows. A successful finish releases the read state
    // itself.
    if (!png_image_finish_read(&Image, nullptr, Out.GetData(), 0, nullptr)) {
      png_image_free(&Image);
      Out.Empty();
      return false;
    }
    return true;
  }

 private:
  // On true the caller owns the read state and must finish or free it; on false nothing is left to
  // free.
  bool Begin(png_image& Image) const {
    std::memset(&Image, 0, sizeof(Image));
    Image.version = PNG_IMAGE_VERSION;
    if (!Compressed || CompressedSize <= 0) return false;
    if (png_image_begin_read_from_memory(&Image, Compressed, size_t(CompressedSize))) return true;
    png_image_free(&Image);
    return false;
  }
};

// The JPEG library reports fatal errors through a callback that must not
// return: it jumps back to the decode call, which only holds plain data.
struct JpegErrorTrap {
  // Must stay the first member: LeaveOnJpegError casts the library's pointer to Manager back to
  // the whole trap.
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
};

[[noreturn]] void LeaveOnJpegError(j_common_ptr Info) { std::longjmp(reinterpret_cast<JpegErrorTrap*>(Info->err)->Jump, 1); }
// Replaces the library's default, which prints messages to stderr.
void DropJpegMessage(j_common_ptr) {}

// Reads the header (Pixels null) or the whole image into Pixels, which
// holds Width × Height × 4 bytes.
bool DecodeJpeg(const uint8_t* Data, int64_t Size, J_COLOR_SPACE Space, uint8_t* Pixels, int32_t& Width,
                int32_t& Height) {
  jpeg_decompress_struct Info;
  // Zeroed so that jpeg_destroy_decompress finds no memory manager to release if creation itself
  // fails.
  std::memset(&Info, 0, sizeof(Info));
  JpegErrorTrap Trap;
  Info.err = jpeg_std_error(&Trap.Manager);
  Trap.Manager.error_exit = LeaveOnJpegError;
  Trap.Manager.output_message = DropJpegMessage;
  // Returns 0 when the trap is set and 1 after a jump from LeaveOnJpegError. It has to come before
  // the first library call that can raise an error.
  if (setjmp(Trap.Jump)) {
    jpeg_destroy_decompress(&Info);
    return false;
  }
  jpeg_create_decompress(&Info);
  jpeg_mem_src(&Info, Data, static_cast<unsigned long>(Size));
  bool Result = jpeg_read_header(&Info, TRUE) == JPEG_HEADER_OK && IsDecodableSize(Info.image_width, Info.image_height);
  // Without Pixels, Width and Height are outputs; with Pixels they are the size the buffer was
  // made for.
  if (Result && !Pixels) {
    Width = int32_t(Info.image_width);
    Height = int32_t(Info.image_height);
  } else if (Result) {
    // Takes effect only if set after the header is read, which resets it, and before decompression
    // starts.
    Info.out_color_space = Space;
    jpeg_start_decompress(&Info);
    // Checked before any row is written, since a larger output would run past Pixels.
    Result = int32_t(Info.output_width) == Width && int32_t(Info.output_height) == Height && Info.output_components == 4;
    const size_t Stride = size_t(Width) * 4;
    while (Result && Info.output_scanline < Info.output_height) {
      // The library advances output_scanline with each row read. With Width 3 the stride is 12, so
      // row 2 starts at byte 24.
      JSAMPROW Row = Pixels + size_t(Info.output_scanline) * Stride;
      Result = jpeg_read_scanlines(&Info, &Row, 1) == 1;
    }
    // Finishing before all rows are read is an error in the library; after a failure the destroy
    // call alone cleans up.
    if (Result) jpeg_finish_decompress(&Info);
  }
  jpeg_destroy_decompress(&Info);
  return Result;
}

class JpegDecoder final : public ImageDecoder {
 public:
  bool SetCompressed(const void* Data, int64_t Size) override {
    KeepCompressed(Data, Size);
    // jpeg_mem_src takes an unsigned long, which can be narrower than int64_t.
    if (!Compressed || Size <= 0 || uint64_t(Size) > uint64_t(~0UL)) return false;
    // Read into locals so that the stored size stays zero on failure. The colour space passed here
    // is not used for a header read.
    int32_t ReadWidth = 0, ReadHeight = 0;
    if (!DecodeJpeg(Compressed, Size, JCS_EXT_BGRA, nullptr, ReadWidth, ReadHeight)) return false;
    Width = ReadWidth;
    Height = ReadHeight;
    return true;
  }

  bool GetRaw(ImageChannelOrder Order, int32_t BitDepth, DynArray<uint8_t>& Out) override {
    Out.Empty();
    if (Width <= 0 || !IsFourChannel8Bit(Order, BitDepth)) return false;
    Out.AddUninitialized(int32_t(int64_t(Width) * Height * 4));
    int32_t ReadWidth = Width, ReadHeight = Height;
    const J_COLOR_SPACE Space = Order == ImageChannelOrder::Bgra ? JCS_EXT_BGRA : JCS_EXT_RGBA;
    if (DecodeJpeg(Compressed, CompressedSize, Space, Out.GetData(), ReadWidth, ReadHeight)) return true;
    Out.Empty();
    return false;
  }
};

}  // namespace

SharedRef<ImageDecoder> ImageDecodingModule::CreateDecoder(ImageFormatCode Format) const {
  switch (Format) {
    case ImageFormatCode::Png: return SharedRef<ImageDecoder>(new PngDecoder);
    case ImageFormatCode::Jpeg:
    // Grayscale JPEG shares the decoder, so its pixels also come out with four channels.
    case ImageFormatCode::GrayscaleJpeg: return SharedRef<ImageDecoder>(new JpegDecoder);
    default: return {};
  }
}

ImageDecodingModule* LoadImageDecodingModule() {
  return static_cast<ImageDecodingModule*>(GetModuleRegistry().Load(ImageDecodingModuleName));
}

bool EncodePng(int32_t Width, int32_t Height, const uint8_t* Rgba, int64_t RgbaBytes, DynArray<uint8_t>& Out) {
  Out.Empty();
  if (Width <= 0 || Height <= 0 || Width > MaxDecodedImageSide || Height > MaxDecodedImageSide ||
      int64_t(Width) * Height > MaxDecodedImagePixels || !Rgba || RgbaBytes < int64_t(Width) * Height * 4) {
    return false;
  }
  png_image Image;
  std::memset(&Image, 0, sizeof(Image));
  Image.version = PNG_IMAGE_VERSION;
  Image.width = png_uint_32(Width);
  Image.height = png_uint_32(Height);
  Image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t Size = 0;
  // With a null buffer this call only measures the encoded size. The result must fit the int32_t
  // count of Out.
  if (!png_image_write_to_memory(&Image, nullptr, &Size, 0, Rgba, 0, nullptr) || Size == 0 || Size > INT32_MAX) {
    png_image_free(&Image);
    return false;
  }
  Out.AddUninitialized(int32_t(Size));
  // Size goes in as the capacity of Out and comes back as the bytes written, which then become its
  // final count.
  if (!png_image_write_to_memory(&Image, Out.GetData(), &Size, 0, Rgba, 0, nullptr)) {
    png_image_free(&Image);
    Out.Empty();
    return false;
  }
  Out.SetCountZeroedElem(int32_t(Size), false);
  return true;
}
