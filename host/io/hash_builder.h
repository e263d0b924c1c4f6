#pragma once
// HashBuilder: the host's 160-bit digest of a stream of bytes, built in
// pieces (Update) and read once at the end (Finish). Equal byte streams give
// equal digests however they are split into Update calls. It identifies
// content (compile hashes of GPU programs, source digests); it is not a
// cryptographic hash and must not stand in for one.
//
// The host keeps one digest per GPU program source name (SetSourceDigest,
// FindSourceDigest); digests are shown as 40 hexadecimal digits, two per
// byte, high nibble first, 'A' to 'F' for ten to fifteen.
#include <cstddef>
#include <cstdint>

#include "core/containers/string.h"

struct Digest160 {
  uint8_t Bytes[20] = {};
  friend bool operator==(const Digest160& A, const Digest160& B);
};

class HashBuilder {
 public:
  void Update(const void* Data, size_t Size);
  // The digest of everything passed to Update; the builder is spent after.
  Digest160 Finish();
  uint64_t GetByteCount() const { return ByteCount; }

 private:
  void Mix(uint64_t Word);
  uint64_t Lanes[3] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull};
  uint64_t Pending = 0;
  int32_t PendingBytes = 0;
  uint64_t ByteCount = 0;
};

// The digest of one block.
Digest160 HashBytes160(const void* Data, size_t Size);
// The 40-digit text of a digest (UTF-16, no terminator counted).
String DigestToHexText(const Digest160& Digest);

// The digests the host keeps per GPU program source name (exact text). A
// name without a digest of its own answers the digest of no bytes.
void SetSourceDigest(const char16_t* SourceName, const Digest160& Digest);
Digest160 FindSourceDigest(const char16_t* SourceName);
