/*
 * Packs bits into a byte buffer and takes them out again in the same order. Each write first asks
 * Reserve for room and each read first asks CanRead; both refuse once the archive is in error, so
 * a failed request moves no position. Runs of bytes have a memcpy path when the position is a
 * multiple of 8 and a shifting path otherwise.
 */
#include "host/io/bit_stream.h"

#include <algorithm>
#include <cstring>

// ---------------------------------------------------------------------------
// BitWriter

BitWriter::BitWriter(int64_t MaxBitsIn, bool GrowableIn)
    : Archive(ArchiveFlagSaving),
      MaxBits(std::clamp<int64_t>(MaxBitsIn, 0, MaxGrowableBits)),
      Growable(GrowableIn) {
  // Writers OR in the set bits and skip the clear ones, so fresh bytes must be zero. The size
  // rounds up: 9 bits take 2 bytes.
  Buffer.AddZeroed(int32_t((MaxBits + 7) / 8));
}

bool BitWriter::Reserve(int64_t Bits) {
  if (HasError()) return false;
  if (Bits < 0 || NumBits + Bits > MaxBits) {
    if (!Growable || NumBits + Bits > MaxGrowableBits || Bits < 0) {
      SetError();
      return false;
    }
    // Doubling keeps growth rare, and the second term covers one large request: with MaxBits 16,
    // NumBits 10 and Bits 40 the new limit is 50 bits, or 7 bytes.
    MaxBits = std::min<int64_t>(MaxGrowableBits, std::max(MaxBits * 2, NumBits + Bits));
    const int32_t Wanted = int32_t((MaxBits + 7) / 8);
    Buffer.AddZeroed(Wanted - Buffer.GetCount());
  }
  return true;
}

void BitWriter::WriteBit(bool Bit) {
  if (!Reserve(1)) return;
  if (Bit) Buffer[int32_t(NumBits >> 3)] |= uint8_t(1u << (NumBits & 7));
  ++NumBits;
}

void BitWriter::WriteBits(uint64_t Value, int32_t Count) {
  if (Count < 0 || Count > 64) {
    SetError();
    return;
  }
  if (!Reserve(Count)) return;
  for (int32_t Bit = 0; Bit < Count; ++Bit) {
    if ((Value >> Bit) & 1u) Buffer[int32_t(NumBits >> 3)] |= uint8_t(1u << (NumBits & 7));
    ++NumBits;
  }
}

void BitWriter::WriteBitsFromBytes(const uint8_t* Data, int64_t Bits) {
  if (Bits <= 0) return;
  if (!Reserve(Bits)) return;
  if ((NumBits & 7) == 0) {
    // Byte-aligned: whole bytes at once, then the bits of the last one.
    std::memcpy(Buffer.GetData() + (NumBits >> 3), Data, size_t(Bits >> 3));
    // Bits past the end are masked to zero, since later writes OR into this byte. For 11 bits the
    // mask is 7.
    if (Bits & 7)
      Buffer[int32_t((NumBits + Bits) >> 3)] = uint8_t(Data[Bits >> 3] & ((1u << (Bits & 7)) - 1));
    NumBits += Bits;
    return;
  }
  const int32_t Shift = int32_t(NumBits & 7);
  for (int64_t Index = 0; Index < (Bits >> 3); ++Index) {
    const uint8_t Byte = Data[Index];
    Buffer[int32_t(NumBits >> 3)] |= uint8_t(Byte << Shift);
    // With Shift 3, the low 5 bits of Byte fill up the current byte and its high 3 bits start the
    // next.
    Buffer[int32_t((NumBits >> 3) + 1)] |= uint8_t(Byte >> (8 - Shift));
    NumBits += 8;
  }
  const uint8_t Last = (Bits & 7) ? Data[Bits >> 3] : 0;
  for (int32_t Bit = 0; Bit < int32_t(Bits & 7); ++Bit) {
    if ((Last >> Bit) & 1u) Buffer[int32_t(NumBits >> 3)] |= uint8_t(1u << (NumBits & 7));
    ++NumBits;
  }
}

void BitWriter::Serialize(void* Data, int64_t Bytes) {
  if (Bytes <= 0) return;
  // Checked before multiplying, so Bytes * 8 cannot overflow.
  if (Bytes > MaxGrowableBits / 8) {
    SetError();
    return;
  }
  WriteBitsFromBytes(static_cast<const uint8_t*>(Data), Bytes * 8);
}

// ---------------------------------------------------------------------------
// BitReader

BitReader::BitReader(const uint8_t* Data, int64_t NumBitsIn)
    : Archive(ArchiveFlagLoading), Source(Data), NumBits(Data ? std::max<int64_t>(NumBitsIn, 0) : 0) {}

void BitReader::SetOverflow() {
  Overflowed = true;
  SetError();
}

bool BitReader::CanRead(int64_t Bits) {
  if (HasError()) return false;
  if (Bits < 0 || Bits > GetBitsLeft()) {
    SetOverflow();
    return false;
  }
  return true;
}

bool BitReader::ReadBit() {
  if (!CanRead(1)) return false;
  const bool Bit = (Source[Position >> 3] >> (Position & 7)) & 1u;
  ++Position;
  return Bit;
}

uint64_t BitReader::ReadBits(int32_t Count) {
  if (Count < 0 || Count > 64) {
    SetOverflow();
    return 0;
  }
  if (!CanRead(Count)) return 0;
  uint64_t Value = 0;
  for (int32_t Bit = 0; Bit < Count; ++Bit) {
    Value |= uint64_t((Source[Position >> 3] >> (Position & 7)) & 1u) << Bit;
    ++Position;
  }
  return Value;
}

void BitReader::ReadBitsToBytes(uint8_t* Data, int64_t Bits) {
  if (Bits <= 0) return;
  const int64_t Bytes = (Bits + 7) / 8;
  if (!CanRead(Bits)) {
    std::memset(Data, 0, size_t(Bytes));
    return;
  }
  if ((Position & 7) == 0) {
    std::memcpy(Data, Source + (Position >> 3), size_t(Bytes));
  } else {
    const int32_t Shift = int32_t(Position & 7);
    const int64_t First = Position >> 3;
    for (int64_t Index = 0; Index < Bytes; ++Index) {
      // The byte after the last one read is there only when the bits reach it.
      const int64_t NextByte = First + Index + 1;
      const uint8_t High = NextByte < (NumBits + 7) / 8 ? Source[NextByte] : 0;
      // With Shift 3, the upper 5 bits of this source byte land at the bottom and the low 3 of the
      // next at the top.
      Data[Index] = uint8_t((Source[First + Index] >> Shift) | (High << (8 - Shift)));
    }
  }
  // Whole bytes were copied above, so bits beyond the request are cleared here, while Position
  // moves by Bits alone.
  if (Bits & 7) Data[Bytes - 1] &= uint8_t((1u << (Bits & 7)) - 1);
  Position += Bits;
}

void BitReader::Serialize(void* Data, int64_t Bytes) {
  if (Bytes <= 0) return;
  // A rough bound: with 20 bits left, 3 bytes still pass here and CanRead then refuses the 24
  // bits.
  if (Bytes > GetBitsLeft() / 8 + 1) {
    // Cannot fit: zeros, without computing a bit count that might overflow.
    std::memset(Data, 0, size_t(Bytes));
    if (!HasError()) SetOverflow();
    return;
  }
  ReadBitsToBytes(static_cast<uint8_t*>(Data), Bytes * 8);
}
