/*
 * Packs incoming bytes into 64-bit words and mixes each full word into three lanes, from which
 * Finish derives the digest. A separate store, guarded by one mutex, maps source names to digests.
 */
#include "host/io/hash_builder.h"

#include <cstring>
#include <mutex>

#include "core/containers/hash_map.h"
#include "host/text/text.h"

namespace {

constexpr uint64_t MixMultiplier = 0x9E3779B97F4A7C15ull;

uint64_t Avalanche(uint64_t Value) {
  Value ^= Value >> 31;
  Value *= 0xBF58476D1CE4E5B9ull;
  Value ^= Value >> 27;
  Value *= 0x94D049BB133111EBull;
  return Value ^ (Value >> 33);
}

// Bits must lie between 1 and 63: with 0 the right shift would be by 64, which is undefined.
uint64_t RotateLeft(uint64_t Value, int Bits) { return (Value << Bits) | (Value >> (64 - Bits)); }

}  // namespace

bool operator==(const Digest160& A, const Digest160& B) { return std::memcmp(A.Bytes, B.Bytes, 20) == 0; }

// The order of the lines matters: each lane takes in the value just computed for the one before
// it.
void HashBuilder::Mix(uint64_t Word) {
  Lanes[0] = RotateLeft(Lanes[0] ^ Avalanche(Word), 23) * MixMultiplier + Lanes[2];
  Lanes[1] = RotateLeft(Lanes[1] + Word * MixMultiplier, 31) ^ Lanes[0];
  Lanes[2] = Avalanche(Lanes[2] + Lanes[1] + Word);
}

void HashBuilder::Update(const void* Data, size_t Size) {
  const auto* Bytes = static_cast<const uint8_t*>(Data);
  ByteCount += Size;
  for (size_t i = 0; i < Size; ++i) {
    // The first byte goes into the lowest bits, and a partly filled word carries over to the next
    // call, so the way the stream is split has no effect.
    Pending |= uint64_t(Bytes[i]) << (8 * PendingBytes);
    if (++PendingBytes == 8) {
      Mix(Pending);
      Pending = 0;
      PendingBytes = 0;
    }
  }
}

Digest160 HashBuilder::Finish() {
  // The tail and the length, so that streams differing only in trailing
  // zero bytes differ.
  Mix(Pending ^ (uint64_t(PendingBytes) << 56));
  Mix(ByteCount);
  const uint64_t Out[3] = {Avalanche(Lanes[0] ^ Lanes[2]), Avalanche(Lanes[1] + Lanes[0]),
                           Avalanche(Lanes[2] ^ RotateLeft(Lanes[1], 17))};
  Digest160 Digest;
  // Only the first 20 of the 24 bytes are kept.
  std::memcpy(Digest.Bytes, Out, 20);
  return Digest;
}

Digest160 HashBytes160(const void* Data, size_t Size) {
  HashBuilder Builder;
  Builder.Update(Data, Size);
  return Builder.Finish();
}

String DigestToHexText(const Digest160& Digest) {
  String Text;
  BytesToHexText(Text, Digest.Bytes, int32_t(sizeof(Digest.Bytes)));
  return Text;
}

namespace {

struct DigestStore {
  std::mutex Lock;
  HashMap<String, Digest160> Digests;
};
DigestStore& Store() {
  static DigestStore Made;
  return Made;
}

}  // namespace

void SetSourceDigest(const char16_t* SourceName, const Digest160& Digest) {
  std::lock_guard<std::mutex> Guard(Store().Lock);
  Store().Digests.Add(String(SourceName ? SourceName : u""), Digest);
}

Digest160 FindSourceDigest(const char16_t* SourceName) {
  {
    std::lock_guard<std::mutex> Guard(Store().Lock);
    // Copied out while the lock is held, so the caller never holds a pointer into the map. A null
    // name is looked up as the empty one.
    if (const Digest160* Found = Store().Digests.Find(String(SourceName ? SourceName : u""))) return *Found;
  }
  return HashBytes160(nullptr, 0);
}
