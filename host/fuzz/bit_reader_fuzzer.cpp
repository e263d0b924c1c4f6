// Feeds arbitrary bytes through BitReader sequences.
//
// The first byte says how many of the trailing bits are dropped (so the
// stream need not end on a byte boundary); the second and third choose the
// operations: bits, runs of bits into bytes, the byte forms of the archive
// and its string form. Whatever the data, the reader never moves past its
// end, a reader in error stays in error and never moves again, and a read in
// error yields zeros.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/containers/string.h"
#include "host/io/bit_stream.h"

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 3) return 0;
  const int64_t Dropped = Data[0] & 7;
  uint32_t Ops = uint32_t(Data[1]) | (uint32_t(Data[2]) << 8);
  const uint8_t* Stream = Data + 3;
  const int64_t Bits = int64_t(Size - 3) * 8 - Dropped;
  if (Bits < 0) return 0;
  BitReader Reader(Stream, Bits);
  for (int32_t Step = 0; Step < 64; ++Step) {
    const bool WasInError = Reader.HasError();
    const int64_t Before = Reader.GetPosBits();
    const uint32_t Op = Ops & 7;
    Ops = (Ops >> 3) | (Ops << 13);
    uint64_t Value = 1;
    switch (Op) {
      case 0: Value = Reader.ReadBit(); break;
      case 1: Value = Reader.ReadBits(int32_t((Before + Step) % 65)); break;
      case 2: {
        uint8_t Out[9];
        std::memset(Out, 0xCC, sizeof(Out));
        const int64_t Run = (Step * 7) % 72;
        Reader.ReadBitsToBytes(Out, Run);
        Value = 0;
        for (int64_t Index = 0; Index < (Run + 7) / 8; ++Index) Value |= Out[Index];
        if (Run & 7) Check((Out[Run / 8] >> (Run & 7)) == 0);
        break;
      }
      case 3: { uint32_t Word = 0xFFFFFFFF; Reader.SerializeUInt32(Word); Value = Word; break; }
      case 4: { uint64_t Word = ~0ull; Reader.SerializeUInt64(Word); Value = Word; break; }
      case 5: { uint16_t Word = 0xFFFF; Reader.SerializeUInt16(Word); Value = Word; break; }
      case 6: {
        String Text;
        Reader.SerializeString(Text);
        Value = Text.IsEmpty() ? 0 : 1;
        if (Reader.HasError()) Check(Text.IsEmpty());
        break;
      }
      default: { uint8_t Byte = 0xFF; Reader.SerializeUInt8(Byte); Value = Byte; break; }
    }
    Check(Reader.GetPosBits() <= Reader.GetNumBits());
    Check(Reader.GetPosBits() >= Before);
    if (WasInError) {
      Check(Reader.HasError());
      Check(Reader.GetPosBits() == Before);
      Check(Value == 0);
    }
    if (Reader.IsOverflowed()) Check(Reader.HasError());
  }
  return 0;
}
