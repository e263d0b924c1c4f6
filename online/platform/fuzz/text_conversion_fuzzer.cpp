// libFuzzer target of the SDK boundary's text conversions: arbitrary bytes
// as UTF-8 and as UTF-16 through the converters, the three buffers and the
// hexadecimal reader. The measured length equals the written one, nothing
// is written past a room (AddressSanitizer), and valid text round-trips.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/fuzz/fuzz_input.h"
#include "host/text/text.h"

namespace {

bool HasOnlyEncodableUnits(const std::u16string& Units) {
  for (size_t Index = 0; Index < Units.size(); ++Index) {
    const char16_t Unit = Units[Index];
    if (Unit == 0xFFFE || Unit == 0xFFFF) return false;
    if (Unit >= 0xDC00 && Unit <= 0xDFFF) return false;
    if (Unit >= 0xD800 && Unit <= 0xDBFF) {
      if (Index + 1 >= Units.size() || Units[Index + 1] < 0xDC00 || Units[Index + 1] > 0xDFFF) return false;
      ++Index;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace BoundaryText;
  // UTF-16 with a room the first byte chooses.
  const int32_t Room = Size ? int32_t(Data[0]) * 3 : 0;
  std::u16string Units(Size / 2, u'\0');
  std::memcpy(Units.data(), Data, Units.size() * 2);
  for (char16_t& Unit : Units)
    if (Unit == 0) Unit = u' ';
  std::vector<char> Out(static_cast<size_t>(Room));
  Utf8OutputCursor Cursor{Out.data()};
  int32_t Left = Room;
  int32_t Measured = 0;
  MeasureUtf16AsUtf8(Measured, Room, Units.data(), int32_t(Units.size()));
  ConvertUtf16ToUtf8(Cursor, Left, Units.data(), int32_t(Units.size()));
  FuzzCheck(Cursor.Next - Out.data() == Measured && Left == Room - Measured && Left >= 0);
  Utf8ConversionBuffer Narrow(Units.c_str());
  FuzzCheck(Narrow.GetData() && int32_t(std::strlen(Narrow.GetData())) == Narrow.GetLength());
  WideConversionBuffer Wide;
  Wide.ConstructFromUtf8(Narrow.GetData());
  if (HasOnlyEncodableUnits(Units)) FuzzCheck(std::u16string(Wide.GetData()) == Units);
  NarrowConversionBuffer Seven(Units.c_str());
  FuzzCheck(Seven.GetLength() == int32_t(Units.size()));

  // The same bytes as UTF-8.
  std::string Bytes(reinterpret_cast<const char*>(Data), Size);
  for (char& Byte : Bytes)
    if (Byte == 0) Byte = 'x';
  WideConversionBuffer FromBytes;
  FromBytes.ConstructFromUtf8(Bytes.c_str());
  FuzzCheck(int32_t(std::char_traits<char16_t>::length(FromBytes.GetData())) == FromBytes.GetLength());
  std::vector<char16_t> Small(size_t(Room) + 1);
  char16_t* Next = Small.data();
  int32_t UnitsLeft = Room;
  ConvertUtf8ToUtf16(Next, UnitsLeft, Bytes.data(), int32_t(Bytes.size()));
  FuzzCheck(UnitsLeft >= 0 && Next - Small.data() == Room - UnitsLeft);

  String Hex(Units.c_str());
  uint8_t Decoded[HexTextByteRoom];
  const int32_t Count = HexTextToBytes(Hex, Decoded);
  FuzzCheck(Count >= 0 && Count <= HexTextByteRoom);
  if (Count > 0) {
    String Again;
    BytesToHexText(Again, Decoded, Count);
    uint8_t Twice[HexTextByteRoom];
    FuzzCheck(HexTextToBytes(Again, Twice) == Count && std::memcmp(Decoded, Twice, size_t(Count)) == 0);
  }
  return 0;
}
