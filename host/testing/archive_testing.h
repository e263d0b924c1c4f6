#pragma once
// UnsizedMemoryStream: a loading archive over bytes in memory that cannot
// tell how much is left (TotalSize -1), as a network stream cannot. Readers
// that take what is left in blocks then go a piece at a time, so tests reach
// every edge between blocks. A read past the end fills with zeros and sets
// the error flag, as every loading archive does.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "host/io/archive.h"

class UnsizedMemoryStream final : public Archive {
 public:
  // Bytes must outlive the stream.
  explicit UnsizedMemoryStream(const std::vector<uint8_t>& Bytes) : Archive(ArchiveFlagLoading), Bytes(Bytes) {}

  void Serialize(void* Data, int64_t Count) override {
    if (Count <= 0) return;
    if (uint64_t(Count) > Bytes.size() - Position) {
      std::memset(Data, 0, size_t(Count));
      Position = Bytes.size();
      SetError();
      return;
    }
    std::memcpy(Data, Bytes.data() + Position, size_t(Count));
    Position += size_t(Count);
  }

 private:
  const std::vector<uint8_t>& Bytes;
  size_t Position = 0;
};

// The stored bytes of 32-bit values, one after another, little-endian (the
// golden bytes of the counted and bulk forms).
inline std::vector<uint8_t> StoredWords(std::initializer_list<int32_t> Values) {
  std::vector<uint8_t> Out;
  for (int32_t Value : Values)
    for (int32_t Byte = 0; Byte < 4; ++Byte) Out.push_back(uint8_t(uint32_t(Value) >> (8 * Byte)));
  return Out;
}
