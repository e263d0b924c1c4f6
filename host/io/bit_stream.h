#pragma once
// Bit streams: archives that address single bits, for the datagram formats
// (control messages, authentication and link messages) where a flag takes one
// bit and a value only the bits it needs.
//
// Bit order: stream bit i is bit (i % 8) of byte i / 8, so each byte is filled
// from its lowest bit up. Multi-bit values are written lowest bit first.
// Whole values through the Archive interface (Serialize, the 2/4/8-byte
// operations, strings) go bit by bit at the current position, so they need
// not start on a byte boundary.
//
// Validation: a reader takes outside input. A read past the end sets the
// error and overflow flags and yields zeros for the whole request; a reader
// in error reads nothing more and yields zeros. A fixed-size writer refuses a
// write that would pass its size: it sets the error flag and writes none of
// that request. A growable writer grows (up to MaxGrowableBits).
#include <cstdint>

#include "host/io/archive.h"
#include "core/containers/dyn_array.h"

class BitWriter final : public Archive {
 public:
  // A growable writer stops growing here (and then behaves as a full fixed one).
  static constexpr int64_t MaxGrowableBits = int64_t(64) * 1024 * 1024 * 8;

  // Fixed: at most MaxBits bits. Growable: starts with room for MaxBits bits
  // and grows as needed.
  explicit BitWriter(int64_t MaxBits, bool Growable = false);

  void WriteBit(bool Bit);
  // The low Count bits of Value (Count 0..64), lowest first.
  void WriteBits(uint64_t Value, int32_t Count);
  // The low Bits bits of Data's bytes (byte 0 first, each lowest bit first).
  void WriteBitsFromBytes(const uint8_t* Data, int64_t Bits);

  void Serialize(void* Data, int64_t Bytes) override;
  void SerializeFourBytesSlow(void* Value) override { Serialize(Value, 4); }
  // Position and size in whole bytes started (the bytes GetData holds).
  int64_t Tell() const override { return GetNumBytes(); }
  int64_t TotalSize() const override { return GetNumBytes(); }

  const uint8_t* GetData() const { return Buffer.GetData(); }
  int64_t GetNumBits() const { return NumBits; }
  int64_t GetNumBytes() const { return (NumBits + 7) / 8; }
  int64_t GetMaxBits() const { return MaxBits; }
  bool IsGrowable() const { return Growable; }

 private:
  // Makes room for Bits more bits; false (error set) when they cannot fit.
  bool Reserve(int64_t Bits);

  DynArray<uint8_t> Buffer;
  int64_t NumBits = 0;
  int64_t MaxBits;
  bool Growable;
};

class BitReader final : public Archive {
 public:
  // Reads NumBits bits of Data, which must hold (NumBits + 7) / 8 bytes and
  // outlive the reader (it is not copied: a reader per datagram costs no
  // allocation). A negative NumBits reads nothing.
  BitReader(const uint8_t* Data, int64_t NumBits);

  // A bit; 0 past the end or in error.
  bool ReadBit();
  // Count bits (0..64) as the low bits of the result, lowest first; 0 when
  // they are not all there.
  uint64_t ReadBits(int32_t Count);
  // Bits bits into Data's bytes, lowest first; unused high bits of the last
  // byte are cleared. Zeros for the whole request when it does not fit.
  void ReadBitsToBytes(uint8_t* Data, int64_t Bits);

  void Serialize(void* Data, int64_t Bytes) override;
  void SerializeFourBytesSlow(void* Value) override { Serialize(Value, 4); }
  // Whole bytes: Tell is the bytes fully read, TotalSize that plus the whole
  // bytes left, so RemainingBytes answers how many whole bytes can still be
  // read from here.
  int64_t Tell() const override { return Position / 8; }
  int64_t TotalSize() const override { return Position / 8 + GetBitsLeft() / 8; }

  // A read passed the end: the error and overflow flags are set.
  void SetOverflow();
  bool IsOverflowed() const { return Overflowed; }

  int64_t GetPosBits() const { return Position; }
  int64_t GetNumBits() const { return NumBits; }
  int64_t GetBitsLeft() const { return NumBits - Position; }
  const uint8_t* GetData() const { return Source; }

 private:
  // Whether Bits more bits can be read; sets the overflow when not.
  bool CanRead(int64_t Bits);

  const uint8_t* Source;
  int64_t NumBits = 0;
  int64_t Position = 0;
  bool Overflowed = false;
};
