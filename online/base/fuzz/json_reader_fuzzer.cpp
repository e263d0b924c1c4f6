// libFuzzer target of the JSON reader: the bytes become text (UTF-8, or raw
// UTF-16 units, chosen by the first byte), which is read from a String and
// from archives (one of a known size, read in blocks, and one of unknown
// size, read a unit at a time), and UTF-8 bytes are also handed to the
// reader as they are; all paths must agree, and whatever is accepted must be
// written (compact and pretty, as UTF-16 text and as UTF-8 bytes, which must
// be the same text) and read back to an equal tree.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/fuzz/fuzz_input.h"
#include "host/io/archive.h"
#include "host/testing/archive_testing.h"
#include "platform/utf_text.h"
#include "online/base/json_reader.h"
#include "online/base/json_writer.h"

namespace {

String TextFromBytes(const uint8_t* Data, size_t Size, bool AsUtf16) {
  if (!AsUtf16) {
    const std::u16string Wide = WidenUtf8(std::string_view(reinterpret_cast<const char*>(Data), Size));
    return String(Wide);
  }
  DynArray<char16_t> Units;
  for (size_t i = 0; i + 1 < Size; i += 2) Units.Add(char16_t(Data[i] | (Data[i + 1] << 8)));
  return String(Units.GetData(), Units.GetCount());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const uint8_t Mode = Data[0];
  const uint32_t Flags = (Mode & 2) ? JsonReadNumbersAsText : 0;
  const String Text = TextFromBytes(Data + 1, Size - 1, (Mode & 1) != 0);

  JsonReader FromText(Text.GetText(), Text.GetLength());
  JsonValueRef Root;
  const bool Accepted = ReadJsonValue(FromText, Root, Flags);

  // The archive path reads the same units.
  std::vector<uint8_t> Bytes(size_t(Text.GetLength()) * 2);
  if (!Bytes.empty()) std::memcpy(Bytes.data(), Text.GetText(), Bytes.size());
  MemoryReader Stream(Bytes);
  JsonReader FromArchive(&Stream);
  JsonValueRef ArchiveRoot;
  const bool ArchiveAccepted = ReadJsonValue(FromArchive, ArchiveRoot, Flags);
  FuzzCheck(Accepted == ArchiveAccepted);
  // (An empty text has no source at all, an empty archive a source that
  // ends at once: their messages differ.)
  if (!Text.IsEmpty()) FuzzCheck(FromText.GetErrorMessage() == FromArchive.GetErrorMessage());
  // A stream of unknown size is read a unit at a time: every unit lies at
  // the edge of a window, and the result is still the text's.
  UnsizedMemoryStream Unsized(Bytes);
  JsonReader FromUnsized(&Unsized);
  JsonValueRef UnsizedRoot;
  FuzzCheck(ReadJsonValue(FromUnsized, UnsizedRoot, Flags) == Accepted);
  if (!Text.IsEmpty()) FuzzCheck(FromText.GetErrorMessage() == FromUnsized.GetErrorMessage());
  if (Accepted) FuzzCheck(JsonValuesEqual(Root.Get(), UnsizedRoot.Get()));
  if (!(Mode & 1)) {
    // The reader widens UTF-8 bytes itself: the same tree, or the same error
    // at the same line and column.
    JsonReader FromBytes{std::string_view(reinterpret_cast<const char*>(Data + 1), Size - 1)};
    JsonValueRef BytesRoot;
    FuzzCheck(ReadJsonValue(FromBytes, BytesRoot, Flags) == Accepted);
    FuzzCheck(FromText.GetErrorMessage() == FromBytes.GetErrorMessage());
    if (Accepted) FuzzCheck(JsonValuesEqual(Root.Get(), BytesRoot.Get()));
  }
  if (!Accepted) {
    FuzzCheck(FromText.HasError());
    return 0;
  }
  FuzzCheck(JsonValuesEqual(Root.Get(), ArchiveRoot.Get()));

  for (JsonLayout Layout : {JsonLayout::Compact, JsonLayout::Pretty}) {
    const String Written = JsonValueToText(*Root, Layout);
    JsonReader Again(Written.GetText(), Written.GetLength());
    JsonValueRef Copy;
    FuzzCheck(ReadJsonValue(Again, Copy, Flags));
    FuzzCheck(JsonValuesEqual(Root.Get(), Copy.Get()));
    const std::string WrittenBytes = JsonValueToUtf8(*Root, Layout);
    FuzzCheck(WrittenBytes == NarrowToUtf8(std::u16string_view(Written.GetText(), size_t(Written.GetLength()))));
  }
  return 0;
}
