/*
 * Turns one stored frame chunk into the arrays of a geometry record. DecodeChunk reads and checks
 * the header fields, copies the payload into a buffer with zeroed spare bytes, and builds the
 * Huffman tables from the front of that bit stream. It then sizes the output and runs
 * DecodeFrameChunkPart for each part, which calls the stream decoders one after another on a
 * single reader, each starting at the bit where the last one stopped. Values are stored as
 * differences, so a decoder keeps running sums and must go through its stream from the start.
 * Parts report damage and their largest index through atomics in the job, and DecodeChunk judges
 * both after the parallel loop.
 */
#include "geometry_sequence/frame_chunk.h"

#include <cmath>
#include <cstring>

#include "geometry_sequence/frame_constants.h"
#include "host/tasks/parallel_for.h"

int32_t DeltaBaseTable[DeltaSymbolCount];

// The shifts are done on unsigned values because the last negative base, 0xFFFFFFFE << 30, is the
// bit pattern of -2^31. For k = 1 this gives entry 4 = 2 and entry 5 = -4; with one extra bit
// each, symbol 4 covers 2..3 and symbol 5 covers -4..-3.
void BuildDeltaBaseTable() {
  for (int32_t k = 1; k <= 30; ++k) {
    DeltaBaseTable[2 * k + 2] = int32_t(uint32_t(1) << k);
    DeltaBaseTable[2 * k + 3] = int32_t(uint32_t(0xFFFFFFFEu) << k);
  }
}

namespace {
// The constant exists for the side effect of its initializer. ReadHuffmanTable copies bases out of
// the table, so it must not run before this unit's static initialization.
[[maybe_unused]] const bool DeltaBaseTableBuilt = [] {
  BuildDeltaBaseTable();
  return true;
}();

// Values the stream decoders take from the bit stream at a time (a multiple
// of 2, 3 and 4, small enough to stay in the first-level cache).
constexpr int32_t RunValues = 768;

// Header fields are read a byte at a time, least significant byte first.
uint32_t ReadHeaderWord(FrameStreamBitReader& Reader) {
  // Assembled through the bit reader because a stream header follows the previous stream directly
  // and need not start on a byte boundary.
  uint32_t Value = 0;
  for (int32_t Byte = 0; Byte < 4; ++Byte) Value |= Reader.ReadBits(8) << (8 * Byte);
  return Value;
}
float ReadHeaderFloat(FrameStreamBitReader& Reader) {
  const uint32_t Bits = ReadHeaderWord(Reader);
  float Value;
  std::memcpy(&Value, &Bits, 4);
  return Value;
}
}  // namespace

// Codes are handed out by rising length and, within one length, by rising symbol. Lengths {1, 2,
// 2} give the codes 0, 10 and 11, stored reversed as 0, 1 and 3. A symbol of length 0 gets no code
// and its slot in Codes is not written, so callers must skip it.
bool AssignCanonicalCodes(uint16_t* Codes, const uint8_t* Lengths, int32_t SymbolCount, int32_t MaxLength) {
  // The Kraft sum in units of 2^-MaxLength: over 2^MaxLength is a set no
  // prefix code can have.
  uint32_t Kraft = 0;
  for (int32_t Symbol = 0; Symbol < SymbolCount; ++Symbol) {
    const int32_t Length = Lengths[Symbol];
    if (Length > MaxLength) return false;
    // With a maximum of 11, lengths {1, 2, 2} add 1024 + 512 + 512 = 2048, exactly the limit. A
    // smaller sum is accepted and leaves some bit patterns without a code.
    if (Length != 0) Kraft += uint32_t(1) << (MaxLength - Length);
  }
  if (Kraft > (uint32_t(1) << MaxLength)) return false;
  uint32_t Code = 0;
  for (int32_t Length = 1; Length <= MaxLength; ++Length) {
    for (int32_t Symbol = 0; Symbol < SymbolCount; ++Symbol) {
      if (Lengths[Symbol] != Length) continue;
      uint32_t Reversed = 0;
      // The stream delivers a code's first bit in bit 0, so the reversed code can be compared
      // directly with the low bits of the reader's window.
      for (int32_t Bit = 0; Bit < Length; ++Bit) Reversed |= ((Code >> Bit) & 1u) << (Length - 1 - Bit);
      Codes[Symbol] = uint16_t(Reversed);
      ++Code;
    }
    // Appends a zero bit, so the codes of the next length start just after the last code given out
    // and none has a shorter code as its prefix.
    Code <<= 1;
  }
  return true;
}

// Expects Table.Entries to be zeroed by the caller: only entries reached by a code are written
// here, and leftovers of an earlier chunk would otherwise decode as symbols. The derived arrays
// are rebuilt in full from Entries, either Deltas and Pairs or Quads, depending on MaxSymbols.
bool ReadHuffmanTable(FrameStreamBitReader& Reader, HuffmanLookupTable& Table, int32_t MaxSymbols) {
  const int32_t SymbolCount = int32_t(Reader.ReadBits(9));
  // Nine bits can say up to 511, while the arrays below hold 256.
  if (SymbolCount > HuffmanMaxSymbols) return false;
  uint8_t Lengths[HuffmanMaxSymbols] = {};
  for (int32_t Symbol = 0; Symbol < SymbolCount; ++Symbol) {
    Lengths[Symbol] = uint8_t(Reader.ReadBits(4));
    // A symbol beyond the limit may be listed as long as its length is 0. A used one would index
    // past the end of DeltaBaseTable further down.
    if (Lengths[Symbol] != 0 && Symbol >= MaxSymbols) return false;
  }
  uint16_t Codes[HuffmanMaxSymbols];
  if (!AssignCanonicalCodes(Codes, Lengths, SymbolCount, HuffmanMaxCodeLength)) return false;
  for (int32_t Symbol = 0; Symbol < SymbolCount; ++Symbol) {
    const int32_t Length = Lengths[Symbol];
    if (Length == 0) continue;
    const HuffmanTableEntry Entry{uint8_t(Length), uint8_t(Symbol)};
    // Fills each index whose low Length bits equal the code, whatever the bits above them are. A
    // 2-bit code stored as 1 lands at 1, 5, 9 and so on, 512 entries in all.
    for (uint32_t Index = Codes[Symbol]; Index < uint32_t(HuffmanTableEntries); Index += uint32_t(1) << Length)
      Table.Entries[Index] = Entry;
  }
  if (MaxSymbols == DeltaSymbolCount) {
    // Entries no code reaches keep symbol 0 of length 0, as in Entries.
    for (int32_t Index = 0; Index < HuffmanTableEntries; ++Index) {
      const HuffmanTableEntry Entry = Table.Entries[Index];
      // Symbol 10, for example, has (10 - 2) >> 1 = 4 extra bits and base 16, so it covers 16..31.
      // An entry no code reaches becomes the value -2 taking no bits; decoding such a stream still
      // ends, because the runs count values and not bits.
      const int32_t Extra = Entry.Symbol < 4 ? 0 : (Entry.Symbol - 2) >> 1;
      const int32_t Base = Entry.Symbol < 4 ? int32_t(Entry.Symbol) - 2 : DeltaBaseTable[Entry.Symbol];
      Table.Deltas[Index] = DeltaTableEntry{(uint32_t(1) << Extra) - 1, Base, Entry.CodeLength,
                                            uint8_t(Entry.CodeLength + Extra), uint8_t(Extra), Entry.Symbol};
    }
    // A value is held completely when its code and extra bits lie inside
    // the bits the index still has.
    auto ValueAt = [](uint32_t Bits, const DeltaTableEntry& Entry) {
      return int32_t(uint32_t(Entry.Base) + ((Bits >> Entry.CodeLength) & Entry.ExtraMask));
    };
    // Needs the finished Deltas array, since the second value is looked up at an index other than
    // the current one.
    for (int32_t Index = 0; Index < HuffmanTableEntries; ++Index) {
      const DeltaTableEntry& First = Table.Deltas[Index];
      // The first value's code alone, its extra bits read at decode time.
      DeltaPairEntry Pair{First.Base, 0, First.ExtraMask, First.CodeLength, First.TotalLength, 1, 0};
      if (First.TotalLength <= HuffmanMaxCodeLength) {
        Pair = DeltaPairEntry{ValueAt(uint32_t(Index), First), 0, 0, 0, First.TotalLength, 1, 0};
        // The bits left after the first value, with zeros shifted in at the top. The test below
        // accepts a second value only if it ends before those zeros, so they are never taken for
        // stream data.
        const uint32_t Rest = uint32_t(Index) >> First.TotalLength;
        const DeltaTableEntry& Second = Table.Deltas[Rest];
        if (Second.TotalLength <= HuffmanMaxCodeLength - First.TotalLength) {
          Pair.Second = ValueAt(Rest, Second);
          Pair.Bits = uint8_t(First.TotalLength + Second.TotalLength);
          Pair.Advance = 2;
        }
      }
      Table.Pairs[Index] = Pair;
    }
  } else {
    for (int32_t Index = 0; Index < HuffmanTableEntries; ++Index) {
      ByteQuadEntry Quad{{0, 0, 0, 0}, 0, 0, {0, 0}};
      while (Quad.Count < 4) {
        const HuffmanTableEntry Entry = Table.Entries[uint32_t(Index) >> Quad.Bits];
        // The first code always fits, as no length exceeds 11, so Count is at least 1 and
        // DecodeByteRun moves forward on every look-up. With code lengths 3, 4 and 5 the third is
        // refused, because 5 is more than the 4 bits left, and the entry holds two symbols in 7
        // bits.
        if (Entry.CodeLength > HuffmanMaxCodeLength - Quad.Bits) break;
        Quad.Symbols[Quad.Count++] = Entry.Symbol;
        Quad.Bits = uint8_t(Quad.Bits + Entry.CodeLength);
      }
      Table.Quads[Index] = Quad;
    }
  }
  return true;
}

void DecodeDeltaRun(FrameStreamBitReader& Stream, const HuffmanLookupTable& Table, int32_t* Values, int32_t Count) {
  // A local copy, as in the stream decoders below: the stores of values
  // cannot then be taken for the reader's fields.
  FrameStreamBitReader Reader = Stream;
  int32_t Done = 0;
  // Both slots are stored on every pass, so two must be free. When Advance is 1 the second store
  // is a placeholder that the next value overwrites.
  while (Done + 1 < Count) {
    // One refill covers any look-up: a pair takes at most 11 bits, and a single long value at most
    // DeltaMaxBits.
    if (Reader.WindowBits < DeltaMaxBits) Reader.Refill();
    const DeltaPairEntry& Pair = Table.Pairs[Reader.Window & (HuffmanTableEntries - 1)];
    Values[Done] = int32_t(uint32_t(Pair.First) + (uint32_t(Reader.Window >> Pair.Shift) & Pair.Mask));
    Values[Done + 1] = Pair.Second;
    Done += Pair.Advance;
    Reader.Consume(Pair.Bits);
  }
  // The last value is decoded alone. A pair look-up could also take bits of whatever follows this
  // run, such as the next stream's header.
  if (Done < Count) Values[Done] = DecodeDelta(Reader, Table);
  Stream = Reader;
}

void DecodeByteRun(FrameStreamBitReader& Stream, const HuffmanLookupTable& Table, uint8_t* Symbols, int32_t Count) {
  FrameStreamBitReader Reader = Stream;
  int32_t Done = 0;
  // Four bytes are copied whatever Count says, and the surplus is overwritten by later symbols. Up
  // to three remaining symbols go through the single look-up below, so that no bits beyond the run
  // are consumed.
  while (Done + 3 < Count) {
    if (Reader.WindowBits < HuffmanMaxCodeLength) Reader.Refill();
    const ByteQuadEntry& Quad = Table.Quads[Reader.Window & (HuffmanTableEntries - 1)];
    std::memcpy(Symbols + Done, Quad.Symbols, 4);
    Done += Quad.Count;
    Reader.Consume(Quad.Bits);
  }
  while (Done < Count) {
    if (Reader.WindowBits < HuffmanMaxCodeLength) Reader.Refill();
    const HuffmanTableEntry Entry = Table.Entries[Reader.Window & (HuffmanTableEntries - 1)];
    Symbols[Done++] = Entry.Symbol;
    Reader.Consume(Entry.CodeLength);
  }
  Stream = Reader;
}

void ReadStreamFlags(FrameStreamBitReader& Reader, uint8_t* Flags) {
  for (int32_t Flag = 0; Flag < FrameStreamFlag::Count; ++Flag) Flags[Flag] = uint8_t(Reader.ReadBits(1));
}

// Each stream decoder works on a local copy of the reader and hands it back:
// stores to the output can then not be taken for the reader's fields, which
// stay in registers.
uint32_t DecodeIndexStream(const HuffmanLookupTable* Tables, FrameStreamBitReader& Stream, int32_t* Output,
                           int32_t Count) {
  // Differences 5, -2 and 4 give the indices 5, 3 and 7 and the result 7. The sums are unsigned,
  // so they wrap without undefined behavior, and one that drops below zero shows up as a huge
  // Largest, which fails the caller's comparison with the vertex count. An empty stream returns 0.
  FrameStreamBitReader Reader = Stream;
  const HuffmanLookupTable& Table = Tables[FrameChunkTable::Indices];
  uint32_t Sum = 0;
  uint32_t Largest = 0;
  int32_t Values[RunValues + 1];
  for (int32_t Start = 0; Start < Count; Start += RunValues) {
    const int32_t Run = Count - Start < RunValues ? Count - Start : RunValues;
    DecodeDeltaRun(Reader, Table, Values, Run);
    for (int32_t i = 0; i < Run; ++i) {
      Sum += uint32_t(Values[i]);
      Largest = Sum > Largest ? Sum : Largest;
      Output[Start + i] = int32_t(Sum);
    }
  }
  Stream = Reader;
  return Largest;
}

namespace {
// Three running sums per vertex, each value Base + sum scaled: positions
// and motion vectors (whose bases are zero).
void DecodeScaledVectors(FrameStreamBitReader& Reader, const HuffmanLookupTable& Table, Vector3* Output,
                         int32_t Count, float Scale, const uint32_t (&Base)[3]) {
  // The sums live outside the run loop because a run is only a buffer's worth of values; the
  // differences continue across its border.
  uint32_t X = 0, Y = 0, Z = 0;
  int32_t Values[RunValues + 1];
  constexpr int32_t RunVertices = RunValues / 3;
  for (int32_t Start = 0; Start < Count; Start += RunVertices) {
    const int32_t Run = Count - Start < RunVertices ? Count - Start : RunVertices;
    DecodeDeltaRun(Reader, Table, Values, Run * 3);
    for (int32_t i = 0; i < Run; ++i) {
      X += uint32_t(Values[3 * i]);
      Y += uint32_t(Values[3 * i + 1]);
      Z += uint32_t(Values[3 * i + 2]);
      // Base and sum are added as integers and converted once, so no rounding error builds up
      // along the stream. With base 100, scale 0.5 and differences 3 and -1 the results are 51.5
      // and 51.
      Output[Start + i] = Vector3{float(int32_t(Base[0] + X)) * Scale, float(int32_t(Base[1] + Y)) * Scale,
                                  float(int32_t(Base[2] + Z)) * Scale};
    }
  }
}
}  // namespace

void DecodePositionStream(const HuffmanLookupTable* Tables, FrameStreamBitReader& Stream, Vector3* Output,
                          int32_t Count) {
  FrameStreamBitReader Reader = Stream;
  // The header is the scale followed by the three axis bases, and the differences begin at the
  // very next bit.
  const float Scale = ReadHeaderFloat(Reader);
  uint32_t Base[3];
  for (uint32_t& Axis : Base) Axis = ReadHeaderWord(Reader);
  DecodeScaledVectors(Reader, Tables[FrameChunkTable::Positions], Output, Count, Scale, Base);
  Stream = Reader;
}

void DecodeColorStream(const HuffmanLookupTable* Tables, FrameStreamBitReader& Stream, PackedBytes4* Output,
                       int32_t Count) {
  FrameStreamBitReader Reader = Stream;
  const HuffmanLookupTable& Table = Tables[FrameChunkTable::Colors];
  uint32_t C0 = uint32_t(GeometrySequenceConstants::ColorStartValues[0]);
  uint32_t C1 = uint32_t(GeometrySequenceConstants::ColorStartValues[1]);
  uint32_t C2 = uint32_t(GeometrySequenceConstants::ColorStartValues[2]);
  uint32_t C3 = uint32_t(GeometrySequenceConstants::ColorStartValues[3]);
  for (int32_t Vertex = 0; Vertex < Count; ++Vertex) {
    // A set bit means that the vertex repeats the previous color, or the start values at the first
    // vertex, and no differences follow. Because of these bits the stream cannot be decoded in
    // runs.
    if (Reader.ReadBits(1) == 0) {
      C0 += uint32_t(DecodeDelta(Reader, Table));
      C1 += uint32_t(DecodeDelta(Reader, Table));
      C2 += uint32_t(DecodeDelta(Reader, Table));
      C3 += uint32_t(DecodeDelta(Reader, Table));
    }
    // Channels 0 and 2 swap places on output. The sums keep 32 bits and only their low byte is
    // stored.
    Output[Vertex] = PackedBytes4{{uint8_t(C2), uint8_t(C1), uint8_t(C0), uint8_t(C3)}};
  }
  Stream = Reader;
}

void DecodePackedNormalStream(const HuffmanLookupTable* Tables, FrameStreamBitReader& Stream,
                              PackedBytes4* Output, int32_t Count, int32_t TableIndex) {
  FrameStreamBitReader Reader = Stream;
  const HuffmanLookupTable& Table = Tables[TableIndex];
  // Each component starts at 128 and adds its symbol modulo 256, so large symbols act as negative
  // steps: 128 + 250 wraps to 122, a step of -6.
  uint8_t A0 = 128, A1 = 128, A2 = 128, A3 = 128;
  uint8_t Symbols[RunValues + 3];
  constexpr int32_t RunVertices = RunValues / 4;
  for (int32_t Start = 0; Start < Count; Start += RunVertices) {
    const int32_t Run = Count - Start < RunVertices ? Count - Start : RunVertices;
    DecodeByteRun(Reader, Table, Symbols, Run * 4);
    for (int32_t i = 0; i < Run; ++i) {
      A0 = uint8_t(A0 + Symbols[4 * i]);
      A1 = uint8_t(A1 + Symbols[4 * i + 1]);
      A2 = uint8_t(A2 + Symbols[4 * i + 2]);
      A3 = uint8_t(A3 + Symbols[4 * i + 3]);
      Output[Start + i] = PackedBytes4{{A0, A1, A2, A3}};
    }
  }
  Stream = Reader;
}

bool TexCoordDivisor(int32_t Precision, float& Divisor) {
  // The test that follows is written as a negated range so that a NaN fails it too. Passing it
  // also guarantees a divisor of at least 1, so the caller never divides by zero.
  const float Power = std::pow(GeometrySequenceConstants::TexCoordPrecisionBase, float(Precision));
  // The integer conversion is defined only inside int32's range.
  if (!(Power >= 1.0f && Power < 2147483648.0f)) return false;
  Divisor = float(int32_t(std::trunc(Power)));
  return true;
}

bool DecodeTexCoordStream(const HuffmanLookupTable* Tables, FrameStreamBitReader& Stream, Vector2* Output,
                          int32_t Count) {
  FrameStreamBitReader Reader = Stream;
  const int32_t Precision = int32_t(ReadHeaderWord(Reader));
  const float RangeU = ReadHeaderFloat(Reader);
  const float RangeV = ReadHeaderFloat(Reader);
  float Divisor;
  // On failure Output is not written and the reader is left just behind the header, with the
  // differences unread. The caller must not decode a later stream from that position.
  if (!TexCoordDivisor(Precision, Divisor)) {
    Stream = Reader;
    return false;
  }
  // Both axes share one scale, taken from the larger range. Ranges 2 and 1 with a divisor of 1000
  // give 0.002, so a sum of 250 becomes 0.5 on either axis.
  const float Scale = (RangeU > RangeV ? RangeU : RangeV) / Divisor;
  const HuffmanLookupTable& Table = Tables[FrameChunkTable::TexCoords];
  uint32_t U = 0, V = 0;
  int32_t Values[RunValues + 1];
  constexpr int32_t RunVertices = RunValues / 2;
  for (int32_t Start = 0; Start < Count; Start += RunVertices) {
    const int32_t Run = Count - Start < RunVertices ? Count - Start : RunVertices;
    DecodeDeltaRun(Reader, Table, Values, Run * 2);
    for (int32_t i = 0; i < Run; ++i) {
      U += uint32_t(Values[2 * i]);
      V += uint32_t(Values[2 * i + 1]);
      Output[Start + i] = Vector2{float(int32_t(U)) * Scale, float(int32_t(V)) * Scale};
    }
  }
  Stream = Reader;
  return true;
}

void DecodeOptionalVectorStream(const HuffmanLookupTable* Tables, FrameStreamBitReader& Stream,
                                Vector3* Output, int32_t Count) {
  FrameStreamBitReader Reader = Stream;
  // Unlike positions, this header holds only the scale, with no axis bases.
  const float Scale = ReadHeaderFloat(Reader);
  const uint32_t Zero[3] = {0, 0, 0};
  DecodeScaledVectors(Reader, Tables[FrameChunkTable::MotionVectors], Output, Count, Scale, Zero);
  Stream = Reader;
}

// Without parts the single call continues on the shared reader, which already stands behind the
// flags and tables. With parts each call builds its own reader, so concurrent calls share no read
// position.
void DecodeFrameChunkPart(FrameChunkJob& Job, int32_t Part) {
  FrameGeometryStreams& Frame = *Job.Frame;
  const HuffmanLookupTable* Tables = Job.Context->Tables;
  uint32_t FirstIndex = 0, FirstVertex = 0;
  uint32_t IndexCount = uint32_t(Job.IndexCount), VertexCount = uint32_t(Job.VertexCount);
  FrameStreamBitReader PartReader;
  FrameStreamBitReader* Reader = Job.SharedReader;
  uint64_t StreamBytes = uint64_t(Job.PayloadBytes);
  if (Job.HasParts) {
    const uint32_t Parts = uint32_t(Job.PartCount);
    // Ten indices in three parts give the ranges 0..2, 3..5 and 6..9. The division is reached only
    // with at least one part, since a chunk with an empty offset list starts no calls.
    const uint32_t PerIndex = uint32_t(Job.IndexCount) / Parts;
    const uint32_t PerVertex = uint32_t(Job.VertexCount) / Parts;
    FirstIndex = uint32_t(Part) * PerIndex;
    FirstVertex = uint32_t(Part) * PerVertex;
    const bool Last = uint32_t(Part) + 1 == Parts;
    IndexCount = Last ? uint32_t(Job.IndexCount) - FirstIndex : PerIndex;
    VertexCount = Last ? uint32_t(Job.VertexCount) - FirstVertex : PerVertex;
    const uint32_t Offset = (*Job.PartOffsets)[Part];
    PartReader.Data = Job.Payload->GetData() + Offset;
    // Offset is at most the payload size, checked in DecodeChunk, so at least the 16 spare bytes
    // remain. Refill subtracts 8 from Size and relies on that.
    PartReader.Size = uint64_t(Job.Payload->GetCount()) - Offset;
    Reader = &PartReader;
    StreamBytes -= Offset;
  }
  bool Ok = true;
  // When indices are kept from the previous frame the part stores no index stream, and reading one
  // would shift everything after it.
  if (IndexCount != 0 && !Frame.HasFlag(FrameStreamFlag::IndicesUnchanged)) {
    const uint32_t Largest = DecodeIndexStream(Tables, *Reader, Frame.Indices.GetData() + FirstIndex,
                                               int32_t(IndexCount));
    uint32_t Seen = Job.LargestIndex.load(std::memory_order_relaxed);
    // Raises the shared maximum. A failed exchange reloads Seen, so the loop ends once this value
    // is stored or another part has stored one at least as large.
    while (Largest > Seen && !Job.LargestIndex.compare_exchange_weak(Seen, Largest, std::memory_order_relaxed)) {
    }
  }
  // A part without vertices stores no stream headers either, so nothing may be read for it. The
  // calls below must keep this order, which is the order of the streams in the part.
  if (VertexCount != 0) {
    DecodePositionStream(Tables, *Reader, Frame.Positions.GetData() + FirstVertex, int32_t(VertexCount));
    if (Frame.HasFlag(FrameStreamFlag::HasColors))
      DecodeColorStream(Tables, *Reader, Frame.Colors.GetData() + FirstVertex, int32_t(VertexCount));
    if (Frame.HasFlag(FrameStreamFlag::HasNormals))
      DecodePackedNormalStream(Tables, *Reader, Frame.Normals.GetData() + FirstVertex, int32_t(VertexCount),
                               FrameChunkTable::Normals);
    if (Frame.HasFlag(FrameStreamFlag::HasTangents))
      DecodePackedNormalStream(Tables, *Reader, Frame.Tangents.GetData() + FirstVertex, int32_t(VertexCount),
                               FrameChunkTable::Tangents);
    if (Frame.HasFlag(FrameStreamFlag::HasTexCoords))
      Ok = DecodeTexCoordStream(Tables, *Reader, Frame.TexCoords.GetData() + FirstVertex, int32_t(VertexCount));
    if (Ok && Frame.HasFlag(FrameStreamFlag::HasMotionVectors))
      DecodeOptionalVectorStream(Tables, *Reader, Frame.MotionVectors.GetData() + FirstVertex,
                                 int32_t(VertexCount));
  }
  // One check at the end is enough, because refills stay inside the buffer however damaged the
  // stream is, and consumed bits are counted from the start of the part.
  if (!Ok || Reader->ConsumedPastEnd(StreamBytes)) Job.Failed.store(true, std::memory_order_relaxed);
}

bool FrameDecodeContext::DecodeChunk(Archive& Reader, FrameGeometryStreams& Out) {
  // Everything up to the payload goes into locals first: a chunk that does
  // not fit, or whose counts are out of range, leaves Out untouched.
  const int64_t Remaining = Reader.RemainingBytes();
  if (Remaining < FrameChunkHeaderBytes) return false;
  FrameChunkHeader Header;
  Reader.Serialize(&Header, FrameChunkHeaderBytes);
  // The unsigned difference tests both ends at once: 123 gives 0, 124 gives 1, and 122 wraps to a
  // huge number.
  if (uint32_t(Header.Version) - uint32_t(FrameChunkVersionSinglePart) > 1u) return false;
  if (Header.PayloadBytes < 0 || Header.IndexCount < 0 || Header.VertexCount < 0) return false;
  if (Header.IndexCount > FrameChunkMaxIndexCount || Header.VertexCount > FrameChunkMaxVertexCount) return false;
  const bool HasParts = Header.Version == FrameChunkVersionParts;

  DynArray<FrameSection> Sections;
  BoundsRecord Bounds{};
  DynArray<uint32_t> PartOffsets;
  SerializeElem12(Reader, Sections);
  SerializeBoundsRecord(Reader, Bounds);
  if (HasParts) SerializeElem4(Reader, PartOffsets);
  if (Reader.HasError()) return false;
  // Checked before the buffer is allocated, so a header cannot claim more payload than the archive
  // still holds.
  if (Reader.RemainingBytes() < Header.PayloadBytes) return false;
  for (uint32_t Offset : PartOffsets)
    if (Offset > uint32_t(Header.PayloadBytes)) return false;
  DynArray<uint8_t> Payload;
  SizeExactly(Payload, Header.PayloadBytes + FrameChunkSpareBytes);
  // Zeroed so that a refill near the end of the payload loads defined bits.
  std::memset(Payload.GetData() + Header.PayloadBytes, 0, FrameChunkSpareBytes);
  Reader.Serialize(Payload.GetData(), Header.PayloadBytes);
  if (Reader.HasError()) return false;

  FrameStreamBitReader Shared;
  Shared.Data = Payload.GetData();
  Shared.Size = uint64_t(Payload.GetCount());
  uint8_t Flags[FrameStreamFlag::Count];
  ReadStreamFlags(Shared, Flags);
  const bool IndicesUnchanged = Flags[FrameStreamFlag::IndicesUnchanged] != 0;
  // When the indices are kept, the header's count does not matter: the sections must fit the array
  // the record already has.
  const int32_t IndexCount = IndicesUnchanged ? Out.Indices.GetCount() : Header.IndexCount;
  if (!SectionsFitIndices(Sections, IndexCount)) return false;

  // The other arrays of a table are rebuilt from Entries when it is read.
  for (HuffmanLookupTable& Table : Tables) std::memset(Table.Entries, 0, sizeof(Table.Entries));
  Frame = &Out;
  bool TablesOk = true;
  auto ReadTable = [&](int32_t Table, bool Present, int32_t MaxSymbols) {
    // After one damaged description the position of the next is unknown, so the remaining reads
    // are skipped.
    if (Present && TablesOk) TablesOk = ReadHuffmanTable(Shared, Tables[Table], MaxSymbols);
  };
  // Descriptions are stored only for present streams and in this order; positions are always
  // there. The symbol limit also decides which look-up arrays get built, so it has to match the
  // decoder: byte runs for normals and tangents, signed values for the rest.
  ReadTable(FrameChunkTable::Indices, !IndicesUnchanged, DeltaSymbolCount);
  ReadTable(FrameChunkTable::Positions, true, DeltaSymbolCount);
  ReadTable(FrameChunkTable::Colors, Flags[FrameStreamFlag::HasColors] != 0, DeltaSymbolCount);
  ReadTable(FrameChunkTable::Normals, Flags[FrameStreamFlag::HasNormals] != 0, HuffmanMaxSymbols);
  ReadTable(FrameChunkTable::Tangents, Flags[FrameStreamFlag::HasTangents] != 0, HuffmanMaxSymbols);
  ReadTable(FrameChunkTable::TexCoords, Flags[FrameStreamFlag::HasTexCoords] != 0, DeltaSymbolCount);
  ReadTable(FrameChunkTable::MotionVectors, Flags[FrameStreamFlag::HasMotionVectors] != 0, DeltaSymbolCount);
  // The last exit that leaves Out as it was, which is why it comes before the first assignment to
  // the record.
  if (!TablesOk || Shared.ConsumedPastEnd(uint64_t(Header.PayloadBytes))) {
    Frame = nullptr;
    return false;
  }

  // From here on the record changes.
  std::memcpy(Out.StreamFlags, Flags, sizeof(Flags));
  Out.Sections = static_cast<DynArray<FrameSection>&&>(Sections);
  Out.Bounds = Bounds;
  const int32_t Vertices = Header.VertexCount;
  const int32_t PartCount = HasParts ? PartOffsets.GetCount() : 1;
  // Without parts nothing is decoded: the arrays are sized and zeroed.
  const bool NoParts = PartCount == 0;
  // Kept indices are not resized. Arrays of absent streams still get one zeroed element per
  // vertex, so they hold nothing from an earlier frame.
  if (!IndicesUnchanged) SizeExactly(Out.Indices, Header.IndexCount, NoParts);
  SizeExactly(Out.Positions, Vertices, NoParts);
  SizeExactly(Out.Colors, Vertices, NoParts || !Out.HasFlag(FrameStreamFlag::HasColors));
  SizeExactly(Out.Normals, Vertices, NoParts || !Out.HasFlag(FrameStreamFlag::HasNormals));
  SizeExactly(Out.Tangents, Vertices, NoParts || !Out.HasFlag(FrameStreamFlag::HasTangents));
  SizeExactly(Out.TexCoords, Vertices, NoParts || !Out.HasFlag(FrameStreamFlag::HasTexCoords));
  SizeExactly(Out.MotionVectors, Vertices, NoParts || !Out.HasFlag(FrameStreamFlag::HasMotionVectors));

  // Job points at locals of this call, the payload and shared reader among them, so all parts must
  // be finished before the function returns.
  FrameChunkJob Job;
  Job.Context = this;
  Job.PartCount = PartCount;
  Job.IndexCount = Header.IndexCount;
  Job.VertexCount = Vertices;
  Job.HasParts = HasParts;
  Job.Payload = &Payload;
  Job.PayloadBytes = Header.PayloadBytes;
  Job.SharedReader = &Shared;
  Job.PartOffsets = &PartOffsets;
  Job.Frame = &Out;
  ParallelFor(Job.PartCount, [&Job](int32_t Part) { DecodeFrameChunkPart(Job, Part); });
  Frame = nullptr;

  bool Ok = !Job.Failed.load(std::memory_order_relaxed);
  // One unsigned comparison covers every decoded index, negative ones included. The count test
  // matters for a chunk with neither indices nor vertices, where 0 < 0 would otherwise report a
  // failure.
  if (Ok && !IndicesUnchanged && !NoParts && Header.IndexCount > 0)
    Ok = Job.LargestIndex.load(std::memory_order_relaxed) < uint32_t(Vertices);
  // Indices kept from before (or zeroed without parts) must fit the new
  // vertex count as well.
  if (Ok && (IndicesUnchanged || NoParts)) Ok = IndicesBelowCount(Out.Indices, Vertices);
  if (!Ok) {
    // By now the arrays may be partly overwritten. A later chunk that keeps its indices will find
    // an empty array here.
    Out.Sections.Empty();
    Out.Indices.Empty();
  }
  return Ok;
}
