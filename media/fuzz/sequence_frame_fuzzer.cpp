// libFuzzer target of image-sequence frames read from disk: the first byte
// picks the file's extension (EXR, PNG, JPEG, an upper-case EXR), the rest
// is the file, written where a sequence's frame would be and read by the
// sequence's frame readers (its information, then the frame). Properties:
// a frame that reads has pixels, a positive size within the decoders'
// limits and a stride that holds a row. Nothing may crash, leak or hit
// undefined behaviour.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/fuzz/fuzz_input.h"
#include "host/media/image_decoding.h"
#include "media/image_sequence/frame_reader.h"

namespace {

void Check(const ImageSequenceFrameReader& Reader, const String& Path) {
  ImageSequenceFrameInfo Info;
  if (Reader.GetFrameInfo(Path, Info)) FuzzCheck(Info.Width >= 0 && Info.Height >= 0);
  ImageSequenceFrame Frame;
  if (!Reader.ReadFrame(Path, Frame)) return;
  FuzzCheck(Frame.Pixels.IsValid());
  FuzzCheck(Frame.Info.Width > 0 && Frame.Info.Height > 0);
  FuzzCheck(Frame.Info.Width <= MaxDecodedImageSide && Frame.Info.Height <= MaxDecodedImageSide);
  FuzzCheck(Frame.Stride >= Frame.Info.Width);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  QuietFuzzLog();
  static char Directory[] = "/tmp/sequence_frame_fuzzer_XXXXXX";
  static const bool Made = mkdtemp(Directory) != nullptr && std::atexit([] { rmdir(Directory); }) == 0;
  static const ImageDecodingModule* Decoders = LoadImageDecodingModule();
  if (!Made || !Decoders || Size < 1) return 0;
  static const char* const Extensions[] = {"exr", "png", "jpg", "EXR"};
  const std::string Path = std::string(Directory) + "/frame_0001." + Extensions[Data[0] % 4];
  std::FILE* File = std::fopen(Path.c_str(), "wb");
  if (!File) return 0;
  std::fwrite(Data + 1, 1, Size - 1, File);
  std::fclose(File);
  const String Shown(WidenUtf8(Path).c_str());
  Check(ImageSequenceExrReader({30, 1}), Shown);
  Check(ImageSequenceImageReader(*Decoders, {30, 1}), Shown);
  std::remove(Path.c_str());
  return 0;
}
