// libFuzzer target of the packet reader's counted and typed reads: the
// first bytes choose a sequence of reads (text, typed value, address,
// 64-bit value) over the rest. A reader in error stays in error and stops
// moving, no read passes the end, no value holds more bytes than remained,
// and a sequence a writer wrote reads back the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/fuzz/fuzz_input.h"
#include "online/base/lan_beacon.h"

namespace {

void CheckWriterRoundTrip(const uint8_t* Data, size_t Size) {
  // A text of the input's printable bytes, a 64-bit value and an address.
  std::vector<uint8_t> Text;
  for (size_t Index = 0; Index < Size && Text.size() < 64; ++Index)
    if (Data[Index] >= 0x20 && Data[Index] < 0x7F) Text.push_back(Data[Index]);
  uint64_t Value = 0;
  std::memcpy(&Value, Data, Size < 8 ? Size : 8);
  uint8_t Buffer[256];
  PacketWriter Writer(Buffer, int32_t(sizeof(Buffer)));
  Writer.WriteUInt32BigEndian(uint32_t(Text.size()));
  Writer.WriteBytes(Text.data(), int32_t(Text.size()));
  Writer.WriteUInt64BigEndian(Value);
  Writer.WriteUInt32BigEndian(4);
  Writer.WriteBytes(&Value, 4);
  Writer.WriteUInt32BigEndian(uint32_t(Value >> 48));
  FuzzCheck(!Writer.HasError());

  PacketReader Reader(Buffer, Writer.GetPosition());
  String ReadText;
  uint64_t ReadValue = 0;
  InternetAddress Address;
  Reader.ReadString(ReadText).ReadUint64(ReadValue).ReadAddress(Address);
  FuzzCheck(!Reader.HasError() && Reader.GetRemaining() == 0);
  FuzzCheck(ReadText.GetLength() == int32_t(Text.size()));
  for (size_t Index = 0; Index < Text.size(); ++Index) FuzzCheck(ReadText.GetText()[Index] == Text[Index]);
  FuzzCheck(ReadValue == Value);
  FuzzCheck(Address.GetPort() == int32_t(Value >> 48));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  CheckWriterRoundTrip(Data, Size);
  const size_t OpCount = Data[0] % 16;
  if (Size < 1 + OpCount) return 0;
  const uint8_t* Ops = Data + 1;
  const uint8_t* Packet = Ops + OpCount;
  const int32_t PacketSize = int32_t(Size - 1 - OpCount);
  PacketReader Reader(Packet, PacketSize);
  bool WasInError = false;
  for (size_t Index = 0; Index < OpCount; ++Index) {
    const int32_t Before = Reader.GetPosition();
    const int32_t Remaining = Reader.GetRemaining();
    switch (Ops[Index] % 4) {
      case 0: {
        String Text;
        Reader.ReadString(Text);
        // UTF-8 never widens to more units than it has bytes.
        FuzzCheck(Text.GetLength() <= Remaining);
        break;
      }
      case 1: {
        VariantValue Value;
        Reader.ReadVariant(Value);
        FuzzCheck(Value.GetSize() <= Remaining);
        break;
      }
      case 2: {
        InternetAddress Address;
        Reader.ReadAddress(Address);
        break;
      }
      default: {
        uint64_t Value = 0;
        Reader.ReadUint64(Value);
        if (Reader.HasError()) FuzzCheck(Value == 0);
        break;
      }
    }
    FuzzCheck(Reader.GetPosition() >= Before && Reader.GetPosition() <= PacketSize);
    if (WasInError) FuzzCheck(Reader.HasError() && Reader.GetPosition() == Before);
    WasInError = Reader.HasError();
  }
  return 0;
}
