#pragma once
// The frame chunk: the stored form of one streamed frame, and its decoding
// into a FrameGeometryStreams record.
//
// Chunk layout (little-endian): int32 Version (123: one part, 124: parts at
// byte offsets), int32 PayloadBytes P, int32 IndexCount, int32 VertexCount;
// Sections (counted, three int32 each); Bounds (six floats, the valid
// byte); version 124 only: PartOffsets (counted uint32 byte offsets into
// the payload, one per part); then the P payload bytes.
//
// Payload: a least-significant-bit-first bit stream: the eight stream flags
// (frame_geometry.h), the Huffman table descriptions of the present streams
// (9-bit symbol count n <= 256, then n 4-bit code lengths <= 11, canonical
// codes), then the parts. A part holds its index deltas and, when it has
// vertices, the position, colour, normal, tangent, texture-coordinate and
// motion-vector streams its flags name, each with its own header; its sums
// start at zero. With N parts, part k holds the indices from
// k * (IndexCount / N) and the vertices from k * (VertexCount / N); the
// last part takes the remainders.
//
// Validation (a chunk is outside input): DecodeChunk answers false, with
// the record untouched, when the version is not 123 or 124, the header,
// sections, bounds, part offsets or payload do not fit in the bytes given,
// a count is negative or above its 16 MiB array limit, a part offset lies
// beyond the payload, or a section lies outside the index array. Once the
// arrays are sized, a damaged bit stream (a table with more than 256
// symbols, a length above 11 or an over-subscribed length set, a value
// symbol of 64 or more, a stream that runs past the payload, a texture
// precision out of range, an index not below the vertex count) fails the
// decode too, and the record is left without sections and indices, so
// nothing of it is drawn. The bit reader never reads beyond the payload and
// its 16 spare bytes.
//
// Threads: a decode belongs to the calling thread; the parts of a version-
// 124 chunk run through ParallelFor and share the tables and the payload
// read-only, each writing its own index and vertex ranges.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "core/containers/dyn_array.h"
#include "geometry_sequence/frame_geometry.h"
#include "host/io/archive.h"

inline constexpr int32_t FrameChunkVersionSinglePart = 123;
inline constexpr int32_t FrameChunkVersionParts = 124;
inline constexpr int32_t FrameChunkHeaderBytes = 16;
// Bytes beyond the payload that the bit reader's refills may read.
inline constexpr int32_t FrameChunkSpareBytes = 16;
inline constexpr int32_t HuffmanMaxCodeLength = 11;
inline constexpr int32_t HuffmanTableEntries = 1 << HuffmanMaxCodeLength;
inline constexpr int32_t HuffmanMaxSymbols = 256;
// Symbols of the signed value coding run 0..63.
inline constexpr int32_t DeltaSymbolCount = 64;
// The array limits of the header's counts (16 MiB of int32 indices and of
// 12-byte positions).
inline constexpr int32_t FrameChunkMaxIndexCount = 4194304;
inline constexpr int32_t FrameChunkMaxVertexCount = 1398101;

// The lookup tables of a chunk, by stream.
namespace FrameChunkTable {
inline constexpr int32_t Indices = 0;
inline constexpr int32_t Positions = 1;
inline constexpr int32_t Colors = 2;
inline constexpr int32_t Normals = 3;
inline constexpr int32_t Tangents = 4;
inline constexpr int32_t TexCoords = 5;
inline constexpr int32_t MotionVectors = 6;
inline constexpr int32_t Count = 7;
}  // namespace FrameChunkTable

struct FrameChunkHeader {
  int32_t Version;
  int32_t PayloadBytes;
  int32_t IndexCount;
  int32_t VertexCount;
};
static_assert(sizeof(FrameChunkHeader) == FrameChunkHeaderBytes);

struct HuffmanTableEntry {
  uint8_t CodeLength;
  uint8_t Symbol;
};
// An entry of a signed value table resolved once: the mask of the extra
// bits that follow the code, the value base (symbol - 2 for symbols 0..3,
// DeltaBase[symbol] above), the code length and the code length plus the
// extra bits.
struct DeltaTableEntry {
  uint32_t ExtraMask;
  int32_t Base;
  uint8_t CodeLength;
  uint8_t TotalLength;
  uint8_t ExtraBits;
  uint8_t Symbol;
};
// What one look-up at the next 11 bits gives a run of signed values:
// Advance values (two, or one), the first First + ((bits >> Shift) & Mask)
// and the second Second, taking Bits bits. Where the 11 bits hold whole
// values Mask is 0; where the first value's extra bits run past them it is
// that value's code alone (First its base, Shift its code length, Mask its
// extra bits), so every look-up gives at least one value without a branch.
struct DeltaPairEntry {
  int32_t First;
  int32_t Second;
  uint32_t Mask;
  uint8_t Shift;
  uint8_t Bits;
  uint8_t Advance;
  uint8_t Unused;
};
// The same for a byte table: up to four symbols.
struct ByteQuadEntry {
  uint8_t Symbols[4];
  uint8_t Bits;
  uint8_t Count;
  uint8_t Unused[2];
};
struct HuffmanLookupTable {
  HuffmanTableEntry Entries[HuffmanTableEntries];
  // Filled by ReadHuffmanTable from Entries: Deltas and Pairs for the signed
  // value tables (MaxSymbols 64), Quads for the byte tables.
  DeltaTableEntry Deltas[HuffmanTableEntries];
  DeltaPairEntry Pairs[HuffmanTableEntries];
  ByteQuadEntry Quads[HuffmanTableEntries];
};
static_assert(sizeof(HuffmanLookupTable) == (2 + 12 + 16 + 8) * HuffmanTableEntries);
// The most bits one signed value takes: an 11-bit code and 30 extra bits.
inline constexpr int32_t DeltaMaxBits = HuffmanMaxCodeLength + 30;

// DeltaBase[2k+2] = 2^k, DeltaBase[2k+3] = -2^(k+1) for k = 1..30; entries
// 0..3 unused. Filled before main, read-only afterwards.
extern int32_t DeltaBaseTable[DeltaSymbolCount];
void BuildDeltaBaseTable();

// The reader of a payload bit stream. Data is the first byte of the stream,
// Size the bytes from there to the end of the buffer (payload plus spare
// bytes); Window holds the bits not yet consumed (the next in bit 0).
struct FrameStreamBitReader {
  const uint8_t* Data = nullptr;
  uint64_t Size = 0;
  uint64_t Window = 0;
  int32_t WindowBits = 0;
  uint32_t Cursor = 0;

  // Loads whole bytes so that 56 to 63 bits are valid. A refill that would
  // read past Size stays at the last eight bytes, which a well-formed stream
  // never needs: ConsumedPastEnd then reports it.
  void Refill() {
    const uint64_t Limit = Size - 8;
    if (Cursor > Limit) Cursor = uint32_t(Limit);
    uint64_t Word;
    std::memcpy(&Word, Data + Cursor, 8);
    Window |= Word << WindowBits;
    Cursor += uint32_t(63 - WindowBits) >> 3;
    WindowBits |= 56;
  }
  // Takes the low Bits (at most 32) bits, refilling first when fewer are
  // held.
  uint32_t ReadBits(int32_t Bits) {
    if (WindowBits < Bits) Refill();
    const uint32_t Value = uint32_t(Window & ((uint64_t(1) << Bits) - 1));
    Consume(Bits);
    return Value;
  }
  void Consume(int32_t Bits) {
    Window >>= Bits;
    WindowBits -= Bits;
  }
  // Bits consumed from Data.
  uint64_t GetConsumedBits() const { return uint64_t(Cursor) * 8 - uint64_t(WindowBits); }
  // True when more bits were consumed than the PayloadBytes from Data hold
  // (or a refill had to stop short).
  bool ConsumedPastEnd(uint64_t PayloadBytes) const { return GetConsumedBits() > PayloadBytes * 8; }
};

// Code lengths of one table description; false for a damaged description.
// MaxSymbols is 256 for the byte streams and 64 for the signed value
// streams (a used symbol of 64 or more is rejected).
bool ReadHuffmanTable(FrameStreamBitReader& Reader, HuffmanLookupTable& Table, int32_t MaxSymbols);
// The canonical code of each symbol of Lengths, bit-reversed (the first bit
// of the code in bit 0); false when a length exceeds MaxLength or the set
// is over-subscribed.
bool AssignCanonicalCodes(uint16_t* Codes, const uint8_t* Lengths, int32_t SymbolCount, int32_t MaxLength);
// Reads the eight flags into Flags (0 or 1 each).
void ReadStreamFlags(FrameStreamBitReader& Reader, uint8_t* Flags);

inline uint32_t DecodeSymbol(FrameStreamBitReader& Reader, const HuffmanLookupTable& Table) {
  Reader.Refill();
  const HuffmanTableEntry Entry = Table.Entries[Reader.Window & (HuffmanTableEntries - 1)];
  Reader.Consume(Entry.CodeLength);
  return Entry.Symbol;
}

// The signed value coding: symbols 0..3 are -2..1; symbol s >= 4 adds
// (s - 2) >> 1 extra bits to DeltaBase[s]. The table holds no symbol of 64
// or more (ReadHuffmanTable rejects them). Refills only when fewer bits are
// held than one value may take, so the refill's load stays off the chain
// from one value to the next.
[[gnu::always_inline]] inline int32_t DecodeDelta(FrameStreamBitReader& Reader, const HuffmanLookupTable& Table) {
  if (Reader.WindowBits < DeltaMaxBits) Reader.Refill();
  const DeltaTableEntry Entry = Table.Deltas[Reader.Window & (HuffmanTableEntries - 1)];
  const uint32_t Extra = uint32_t(Reader.Window >> Entry.CodeLength) & Entry.ExtraMask;
  Reader.Consume(Entry.TotalLength);
  return int32_t(uint32_t(Entry.Base) + Extra);
}

// Count signed values in stream order into Values (room for Count + 1),
// two from one look-up where they fit; the same values as Count calls of
// DecodeDelta.
void DecodeDeltaRun(FrameStreamBitReader& Reader, const HuffmanLookupTable& Table, int32_t* Values, int32_t Count);
// Count byte symbols into Symbols (room for Count + 3), up to four from
// one look-up.
void DecodeByteRun(FrameStreamBitReader& Reader, const HuffmanLookupTable& Table, uint8_t* Symbols, int32_t Count);

// The element streams of one part; each writes Count elements of Stride
// bytes from Output. DecodeIndexStream returns the largest index it stored
// (as unsigned), the others false when their header is out of range.
uint32_t DecodeIndexStream(const HuffmanLookupTable* Tables, FrameStreamBitReader& Reader, int32_t* Output,
                           int32_t Count);
void DecodePositionStream(const HuffmanLookupTable* Tables, FrameStreamBitReader& Reader, Vector3* Output,
                          int32_t Count);
void DecodeColorStream(const HuffmanLookupTable* Tables, FrameStreamBitReader& Reader, PackedBytes4* Output,
                       int32_t Count);
void DecodePackedNormalStream(const HuffmanLookupTable* Tables, FrameStreamBitReader& Reader,
                              PackedBytes4* Output, int32_t Count, int32_t Table);
bool DecodeTexCoordStream(const HuffmanLookupTable* Tables, FrameStreamBitReader& Reader, Vector2* Output,
                          int32_t Count);
void DecodeOptionalVectorStream(const HuffmanLookupTable* Tables, FrameStreamBitReader& Reader,
                                Vector3* Output, int32_t Count);

// The texture-coordinate divisor of a precision: trunc(Base^Precision) as
// an integer; false when it is not in [1, 2^31).
bool TexCoordDivisor(int32_t Precision, float& Divisor);

class FrameDecodeContext;

// The shared record of one chunk decode, read by every part.
struct FrameChunkJob {
  FrameDecodeContext* Context = nullptr;
  int32_t PartCount = 0;
  int32_t IndexCount = 0;
  int32_t VertexCount = 0;
  bool HasParts = false;
  const DynArray<uint8_t>* Payload = nullptr;  // PayloadBytes + spare bytes
  int32_t PayloadBytes = 0;
  FrameStreamBitReader* SharedReader = nullptr;
  const DynArray<uint32_t>* PartOffsets = nullptr;
  FrameGeometryStreams* Frame = nullptr;
  // Set by any part whose stream was damaged; LargestIndex the largest
  // index any part stored.
  std::atomic<bool> Failed{false};
  std::atomic<uint32_t> LargestIndex{0};
};

// Decodes part Part of Job (the body ParallelFor runs per part).
void DecodeFrameChunkPart(FrameChunkJob& Job, int32_t Part);

// The decode state of a Huffman codec: the seven tables of the chunk being
// decoded. One decode at a time.
class FrameDecodeContext {
 public:
  FrameDecodeContext() = default;
  virtual ~FrameDecodeContext() = default;
  FrameDecodeContext(const FrameDecodeContext&) = delete;
  FrameDecodeContext& operator=(const FrameDecodeContext&) = delete;

  // Decodes the chunk at Reader's position into Frame (see the header
  // comment); true once the whole chunk was decoded and Reader advanced
  // past it.
  virtual bool DecodeChunk(Archive& Reader, FrameGeometryStreams& Frame);

  HuffmanLookupTable Tables[FrameChunkTable::Count];
  FrameGeometryStreams* Frame = nullptr;
};
