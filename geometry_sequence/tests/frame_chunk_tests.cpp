/*
 * Checks the decoder for compressed frame chunks, from single bits up to whole chunks. The bit
 * tests cover the reader, the Huffman tables, signed values and runs; the round trips write a grid
 * frame with the chunk writer and compare what comes back. Hand-made payloads pin exact numbers,
 * which a round trip could miss if writer and decoder shared a mistake. Damaged input fails in two
 * ways: bad headers, counts or sizes leave the caller's record as it was, while damage met inside
 * the streams leaves it without indices and sections. Cases in a test often share one decode
 * context, so state left over from an earlier chunk would show.
 */
#include "geometry_sequence/frame_chunk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "geometry_sequence/frame_constants.h"
#include "geometry_sequence/testing/chunk_writer.h"
#include "host/tasks/parallel_for.h"
#include "host/tasks/task_scheduler.h"

namespace {

// A reader over bytes kept by the test, with room for the refills' spare
// bytes behind them.
struct PaddedBytes {
  // Reader keeps a raw pointer into Data, so a copy of this struct would still read the original's
  // bytes.
  explicit PaddedBytes(std::vector<uint8_t> Bytes) : Data(std::move(Bytes)) {
    // The resize comes before the pointer is taken, because growing the vector can move its
    // storage.
    Data.resize(Data.size() + FrameChunkSpareBytes, 0);
    Reader.Data = Data.data();
    // The size counts the zeroed spare bytes along with the given ones.
    Reader.Size = Data.size();
  }
  std::vector<uint8_t> Data;
  FrameStreamBitReader Reader;
};

// The lookup table of a table description, from zeroed entries; null when
// the description is rejected.
std::unique_ptr<HuffmanLookupTable> ReadTable(const std::vector<uint8_t>& Description, int32_t MaxSymbols) {
  PaddedBytes Bytes(Description);
  auto Table = std::make_unique<HuffmanLookupTable>();
  std::memset(Table.get(), 0, sizeof(*Table));
  if (!ReadHuffmanTable(Bytes.Reader, *Table, MaxSymbols)) return nullptr;
  return Table;
}

// Frame is passed on with whatever it already holds; the tests for kept indices and untouched
// records depend on that.
bool Decode(const std::vector<uint8_t>& Chunk, FrameGeometryStreams& Frame, FrameDecodeContext& Context) {
  MemoryReader Reader(Chunk);
  return Context.DecodeChunk(Reader, Frame);
}

using SymbolLengthList = std::initializer_list<std::pair<int32_t, uint8_t>>;

// Symbols 0..5 of length 3 (value -2..1 and the first two 1-extra-bit
// symbols): enough for small deltas.
constexpr SymbolLengthList SmallDeltas = {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}};

// A hand-made payload: flags, table descriptions of chosen lengths, then
// whatever the test writes.
struct HandPayload {
  FrameBitWriter Writer;
  // Filled by Table and indexed by table number. Delta and Symbol encode with these codes, so a
  // table has to be described before values are written with it.
  WriterCode Codes[FrameChunkTable::Count];

  // The flags, then the index and position tables every payload carries.
  void Begin(uint32_t Flags, SymbolLengthList PositionLengths = SmallDeltas) {
    // One bit per stream flag, lowest first: 0x01 is normals, 0x02 tangents, 0x04 texture
    // coordinates and 0x08 colours. A test that sets a bit must also write that stream's table
    // after Begin.
    Writer.Write(Flags, 8);
    Table(FrameChunkTable::Indices, SmallDeltas);
    Table(FrameChunkTable::Positions, PositionLengths);
  }

  void Table(int32_t Table, SymbolLengthList SymbolLengths) {
    uint8_t Lengths[HuffmanMaxSymbols] = {};
    int32_t Count = 0;
    for (auto [Symbol, Length] : SymbolLengths) {
      Lengths[Symbol] = Length;
      // The description runs up to the highest symbol named; symbols left out in between keep
      // length 0 and get no code. {0, 1}, {63, 1} thus describes 64 lengths.
      Count = std::max(Count, Symbol + 1);
    }
    Codes[Table].FromLengths(Lengths, Count);
    Codes[Table].WriteDescription(Writer);
  }
  void Word(uint32_t Value) { Writer.Write(Value, 32); }
  void Float(float Value) {
    uint32_t Bits;
    // Copies the bit pattern, so the float arrives exactly as given.
    std::memcpy(&Bits, &Value, 4);
    Word(Bits);
  }
  // A position stream's header: the scale and the three bases.
  void PositionHeader(float Scale, uint32_t X, uint32_t Y, uint32_t Z) {
    // The bases are raw 32-bit words; a negative one is passed in wrapped form, as in
    // uint32_t(-4).
    Float(Scale);
    Word(X);
    Word(Y);
    Word(Z);
  }
  // Writes the code of the value's symbol plus its extra bits, while Symbol below writes a bare
  // code, as the byte streams need.
  void Delta(int32_t Table, int32_t Value) { Codes[Table].WriteDelta(Writer, Value); }
  void Symbol(int32_t Table, uint32_t Value) { Codes[Table].WriteSymbol(Writer, Value); }
};

// The version 123 cases pass no offsets. With version 124 each offset stands for one part, so an
// empty list means a chunk without parts.
std::vector<uint8_t> Chunk(int32_t Version, int32_t IndexCount, int32_t VertexCount,
                           const std::vector<FrameSection>& Sections, const std::vector<uint32_t>& Offsets,
                           const FrameBitWriter& Payload) {
  // Fixed bounds that have nothing to do with the vertices, so a test can tell whether the decoder
  // takes them from the chunk.
  const BoundsRecord Bounds{{-1, -2, -3}, {4, 5, 6}, 1, {}};
  return AssembleFrameChunk(FrameChunkHeader{Version, int32_t(Payload.GetBytes().size()), IndexCount, VertexCount},
                            Sections, Bounds, Offsets, Payload.GetBytes());
}

void ExpectFramesMatch(const FrameGeometryStreams& Written, const FrameGeometryStreams& Decoded,
                       const FrameChunkWriteOptions& Options) {
  // Has to be an ASSERT: the loops below index both frames by the written vertex count.
  ASSERT_EQ(Decoded.Positions.GetCount(), Written.Positions.GetCount());
  for (int32_t Flag = 0; Flag < FrameStreamFlag::Count; ++Flag)
    EXPECT_EQ(Decoded.StreamFlags[Flag], Written.StreamFlags[Flag]) << "flag " << Flag;
  EXPECT_EQ(Decoded.Indices, Written.Indices);
  EXPECT_EQ(Decoded.Sections, Written.Sections);
  // Compares six floats and the byte after them, 24 + 1; what follows in the record is left out.
  EXPECT_EQ(0, std::memcmp(&Decoded.Bounds, &Written.Bounds, 25));
  const int32_t N = Written.Positions.GetCount();
  // One quantisation step: a precision of 10, for example, gives 1/1024.
  const float TexStep = 1.0f / float(1 << Options.TexCoordPrecision);
  for (int32_t v = 0; v < N; ++v) {
    SCOPED_TRACE(testing::Message() << "vertex " << v);
    const Vector3 &P = Written.Positions[v], &Q = Decoded.Positions[v];
    // Positions are stored as whole multiples of the scale, so they may come back up to one step
    // off. Colours, normals and tangents are bytes and must match exactly.
    EXPECT_NEAR(Q.x, P.x, Options.PositionScale);
    EXPECT_NEAR(Q.y, P.y, Options.PositionScale);
    EXPECT_NEAR(Q.z, P.z, Options.PositionScale);
    if (Written.HasFlag(FrameStreamFlag::HasColors)) {
      EXPECT_EQ(Decoded.Colors[v], Written.Colors[v]);
    }
    if (Written.HasFlag(FrameStreamFlag::HasNormals)) {
      EXPECT_EQ(Decoded.Normals[v], Written.Normals[v]);
    }
    if (Written.HasFlag(FrameStreamFlag::HasTangents)) {
      EXPECT_EQ(Decoded.Tangents[v], Written.Tangents[v]);
    }
    if (Written.HasFlag(FrameStreamFlag::HasTexCoords)) {
      EXPECT_NEAR(Decoded.TexCoords[v].x, Written.TexCoords[v].x, TexStep);
      EXPECT_NEAR(Decoded.TexCoords[v].y, Written.TexCoords[v].y, TexStep);
    }
    if (Written.HasFlag(FrameStreamFlag::HasMotionVectors)) {
      EXPECT_NEAR(Decoded.MotionVectors[v].x, Written.MotionVectors[v].x, Options.MotionVectorScale);
      EXPECT_NEAR(Decoded.MotionVectors[v].y, Written.MotionVectors[v].y, Options.MotionVectorScale);
      EXPECT_NEAR(Decoded.MotionVectors[v].z, Written.MotionVectors[v].z, Options.MotionVectorScale);
    }
  }
  // Streams the chunk does not carry are zero bytes.
  const PackedBytes4 Zero{{0, 0, 0, 0}};
  for (int32_t v = 0; v < N; ++v) {
    if (!Written.HasFlag(FrameStreamFlag::HasColors)) {
      EXPECT_EQ(Decoded.Colors[v], Zero);
    }
    if (!Written.HasFlag(FrameStreamFlag::HasNormals)) {
      EXPECT_EQ(Decoded.Normals[v], Zero);
    }
    if (!Written.HasFlag(FrameStreamFlag::HasTexCoords)) {
      EXPECT_EQ(Decoded.TexCoords[v].x, 0.0f);
    }
    if (!Written.HasFlag(FrameStreamFlag::HasMotionVectors)) {
      EXPECT_EQ(Decoded.MotionVectors[v].z, 0.0f);
    }
  }
}

}  // namespace

TEST(FrameStreamBits, FlagsAreReadLeastSignificantBitFirst) {
  // 0x05 is binary 101: bits 0 and 2, so flags 0 and 2 are set and the others are clear.
  PaddedBytes Bytes({0x05});
  uint8_t Flags[8];
  ReadStreamFlags(Bytes.Reader, Flags);
  EXPECT_EQ(Flags[FrameStreamFlag::HasNormals], 1);
  EXPECT_EQ(Flags[FrameStreamFlag::HasTangents], 0);
  EXPECT_EQ(Flags[FrameStreamFlag::HasTexCoords], 1);
  for (int32_t Flag = 3; Flag < 8; ++Flag) EXPECT_EQ(Flags[Flag], 0) << Flag;
  EXPECT_EQ(Bytes.Reader.GetConsumedBits(), 8u);
}

TEST(FrameStreamBits, RefillKeepsFiftySixToSixtyThreeBitsAndCountsConsumedBits) {
  std::vector<uint8_t> Data(40);
  // 37 is odd, so the 40 bytes all differ and a byte skipped or read twice shows up.
  for (size_t i = 0; i < Data.size(); ++i) Data[i] = uint8_t(i * 37 + 1);
  PaddedBytes Bytes(Data);
  uint64_t Expected = 0;
  int32_t Taken = 0;
  // A mix of widths from 1 to 32, 146 bits in all, so reads start at many different bit offsets.
  for (int32_t Bits : {3, 11, 32, 1, 7, 19, 30, 2, 9, 32}) {
    const uint32_t Value = Bytes.Reader.ReadBits(Bits);
    EXPECT_GE(Bytes.Reader.WindowBits, 0);
    // Adding the bits just taken back gives the window as it was before the read; 63 is the most
    // it may hold.
    EXPECT_LE(Bytes.Reader.WindowBits + Bits, 63);
    uint32_t Want = 0;
    // Rebuilds the expected value from the raw bytes, without the reader: stream bit n is bit n %
    // 8 of byte n / 8, so bit 13 is bit 5 of byte 1.
    for (int32_t b = 0; b < Bits; ++b, ++Taken) Want |= uint32_t((Data[size_t(Taken) / 8] >> (Taken % 8)) & 1) << b;
    EXPECT_EQ(Value, Want) << "after " << Taken << " bits";
    Expected += uint64_t(Bits);
  }
  EXPECT_EQ(Bytes.Reader.GetConsumedBits(), Expected);
}

TEST(FrameStreamBits, CanonicalCodesOfOneTwoTwo) {
  const uint8_t Lengths[3] = {1, 2, 2};
  uint16_t Codes[3];
  ASSERT_TRUE(AssignCanonicalCodes(Codes, Lengths, 3, HuffmanMaxCodeLength));
  // Codes 0, 10, 11 with their first bit in bit 0.
  EXPECT_EQ(Codes[0], 0b0);
  // The canonical code 10 is stored reversed, as 01, because the first stream bit is the lowest
  // bit of a look-up.
  EXPECT_EQ(Codes[1], 0b01);
  EXPECT_EQ(Codes[2], 0b11);

  FrameBitWriter Writer;
  // A description is a 9-bit symbol count followed by a 4-bit code length for each symbol.
  Writer.Write(3, 9);
  for (uint8_t Length : Lengths) Writer.Write(Length, 4);
  const auto Table = ReadTable(Writer.GetBytes(), HuffmanMaxSymbols);
  ASSERT_NE(Table, nullptr);
  // The low bits of k are the next stream bits. Even k starts with 0 and is symbol 0; k % 4 == 1
  // reads 1 then 0 and is symbol 1; k % 4 == 3 reads 1, 1 and is symbol 2. The higher bits belong
  // to later codes and must not matter.
  for (int32_t k = 0; k < HuffmanTableEntries; ++k) {
    const HuffmanTableEntry Entry = Table->Entries[k];
    if (k % 2 == 0) {
      EXPECT_EQ(Entry.Symbol, 0) << k;
      EXPECT_EQ(Entry.CodeLength, 1) << k;
    } else {
      EXPECT_EQ(Entry.Symbol, k % 4 == 1 ? 1 : 2) << k;
      EXPECT_EQ(Entry.CodeLength, 2) << k;
    }
  }
}

TEST(FrameStreamBits, DamagedTableDescriptionsAreRejected) {
  struct Case {
    const char* Name;
    int32_t SymbolCount;
    std::vector<uint8_t> Lengths;
    int32_t MaxSymbols;
    bool Accepted;
  };
  std::vector<uint8_t> SixtyFive(65, 0);
  // Only symbol 64 has a code: one past the value symbols 0..63, yet valid in a byte table.
  SixtyFive[64] = 1;
  // There are only two codes of length 1, so a third cannot be placed. Too few codes are accepted,
  // though: two codes of length 2 fill half of the code space, and a description without symbols
  // is valid too.
  const Case Cases[] = {
      {"257 symbols", 257, std::vector<uint8_t>(257, 8), HuffmanMaxSymbols, false},
      {"length 12", 2, {12, 1}, HuffmanMaxSymbols, false},
      {"three codes of length 1", 3, {1, 1, 1}, HuffmanMaxSymbols, false},
      {"symbol 64 of a value table", 65, SixtyFive, DeltaSymbolCount, false},
      {"symbol 64 of a byte table", 65, SixtyFive, HuffmanMaxSymbols, true},
      {"incomplete set", 3, {2, 2, 0}, DeltaSymbolCount, true},
      {"no symbols", 0, {}, DeltaSymbolCount, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    FrameBitWriter Writer;
    Writer.Write(uint32_t(C.SymbolCount), 9);
    for (uint8_t Length : C.Lengths) Writer.Write(Length, 4);
    EXPECT_EQ(ReadTable(Writer.GetBytes(), C.MaxSymbols) != nullptr, C.Accepted);
  }
}

TEST(FrameStreamBits, SignedValueCoding) {
  // Every value symbol with a 6-bit code.
  uint8_t Lengths[DeltaSymbolCount];
  // 64 symbols of 6 bits use the code space exactly, as 2^6 = 64.
  std::memset(Lengths, 6, sizeof(Lengths));
  WriterCode Code;
  Code.FromLengths(Lengths, DeltaSymbolCount);
  struct Case {
    uint32_t Symbol;
    uint32_t Extra;
    int32_t Value;
  };
  // Symbols 0 to 3 stand for -2 to 1 directly. From 4 on, even symbols are positive and odd ones
  // negative, and the extra bits are added to a base: 6 has base 4, so 4 + 3 = 7; 5 has base -4,
  // so -4 + 1 = -3. Symbol 63 starts at INT32_MIN, and with its 30 extra bits full it reaches
  // -1073741825.
  const Case Cases[] = {{0, 0, -2},          {1, 0, -1},         {2, 0, 0},   {3, 0, 1},
                        {4, 1, 3},           {5, 0, -4},         {4, 0, 2},   {5, 1, -3},
                        {63, 0x3FFFFFFFu, -1073741825}, {62, 0x3FFFFFFFu, 2147483647},
                        {63, 0, INT32_MIN},  {6, 3, 7}};
  FrameBitWriter Writer;
  for (const Case& C : Cases) {
    Code.WriteSymbol(Writer, C.Symbol);
    // The number of extra bits is (Symbol - 2) >> 1: 1 for symbols 4 and 5, 2 for 6, and 30 for 62
    // and 63.
    Writer.Write(C.Extra, C.Symbol < 4 ? 0 : int32_t(C.Symbol - 2) >> 1);
  }
  Writer.Write(uint32_t(DeltaSymbolCount), 9);  // nothing: keeps the stream going
  PaddedBytes Bytes(Writer.GetBytes());
  // The description goes into a stream of its own, so the value stream begins directly with the
  // first code.
  FrameBitWriter Description;
  Code.WriteDescription(Description);
  const auto Table = ReadTable(Description.GetBytes(), DeltaSymbolCount);
  ASSERT_NE(Table, nullptr);
  for (const Case& C : Cases) {
    EXPECT_EQ(DecodeDelta(Bytes.Reader, *Table), C.Value) << "symbol " << C.Symbol << " extra " << C.Extra;
    // Checks the opposite direction too: encoding the value must pick the symbol it was decoded
    // from.
    EXPECT_EQ(EncodeDelta(C.Value).Symbol, C.Symbol) << C.Value;
  }
  EXPECT_EQ(DeltaBaseTable[62], 1073741824);
  EXPECT_EQ(DeltaBaseTable[63], INT32_MIN);
}

TEST(FrameStreamBits, RunsDecodeTheValuesSingleDecodesGive) {
  // Skewed counts give codes of 1 to 11 bits: runs then take two values
  // (four bytes) from one look-up, one, or fall back to single decodes.
  uint64_t Counts[HuffmanMaxSymbols] = {};
  // Symbols 0 to 11 get counts from 2^20 down to 2^9 and the rest get 2, so the frequent ones have
  // short codes and the rare ones long codes.
  for (int32_t Symbol = 0; Symbol < DeltaSymbolCount; ++Symbol) Counts[Symbol] = uint64_t(1) << (Symbol < 12 ? 20 - Symbol : 1);
  WriterCode Code;
  Code.Build(Counts, DeltaSymbolCount);
  std::vector<int32_t> Values;
  // Values from -11 to 11, with 2^20 added to each fiftieth, which brings in rare symbols with
  // long codes and many extra bits. Index 0 is one of these, so the run of length 1 is such a
  // value.
  for (int32_t i = 0; i < 997; ++i) Values.push_back(((i * 7919) % 23) - 11 + ((i % 50) == 0 ? 1 << 20 : 0));
  FrameBitWriter Description;
  Code.WriteDescription(Description);
  const auto Table = ReadTable(Description.GetBytes(), DeltaSymbolCount);
  ASSERT_NE(Table, nullptr);
  // The same description read with the larger symbol limit; this table serves the byte runs.
  const auto ByteTable = ReadTable(Description.GetBytes(), HuffmanMaxSymbols);
  ASSERT_NE(ByteTable, nullptr);
  // Makes sure the tables really hold entries that yield two values or four bytes. Without them
  // the runs below would pass without using the fast paths.
  bool SawPair = false, SawQuad = false;
  for (int32_t k = 0; k < HuffmanTableEntries; ++k) {
    SawPair = SawPair || Table->Pairs[k].Advance == 2;
    SawQuad = SawQuad || ByteTable->Quads[k].Count == 4;
  }
  EXPECT_TRUE(SawPair);
  EXPECT_TRUE(SawQuad);
  // Short and odd lengths end in the middle of a pair or a group of four, where a run could take
  // too much; 997 uses the whole list.
  for (const int32_t Count : {1, 2, 3, 8, 997}) {
    SCOPED_TRACE(Count);
    FrameBitWriter Writer;
    for (int32_t i = 0; i < Count; ++i) Code.WriteDelta(Writer, Values[size_t(i)]);
    Writer.Write(0x5A, 8);  // what follows the run must still be there
    PaddedBytes Bytes(Writer.GetBytes());
    // One spare element leaves room for a two-value store at the end of the run. It is dropped
    // before the comparison, as its content does not matter.
    std::vector<int32_t> Decoded(size_t(Count) + 1);
    DecodeDeltaRun(Bytes.Reader, *Table, Decoded.data(), Count);
    Decoded.pop_back();
    EXPECT_EQ(Decoded, std::vector<int32_t>(Values.begin(), Values.begin() + Count));
    // Reads the marker back: it only matches if the run consumed exactly its own bits.
    EXPECT_EQ(Bytes.Reader.ReadBits(8), 0x5Au);

    // The byte form over the symbols of the same code.
    FrameBitWriter SymbolWriter;
    std::vector<uint8_t> Symbols;
    for (int32_t i = 0; i < Count; ++i) {
      Symbols.push_back(uint8_t((i * 31) % 14));
      Code.WriteSymbol(SymbolWriter, Symbols.back());
    }
    SymbolWriter.Write(0x5A, 8);
    PaddedBytes SymbolBytes(SymbolWriter.GetBytes());
    // Three spare bytes, as a four-byte store may begin at the last symbol.
    std::vector<uint8_t> Read(size_t(Count) + 3);
    DecodeByteRun(SymbolBytes.Reader, *ByteTable, Read.data(), Count);
    Read.resize(size_t(Count));
    EXPECT_EQ(Read, Symbols);
    EXPECT_EQ(SymbolBytes.Reader.ReadBits(8), 0x5Au);
  }
}

// ---------------------------------------------------------------------------
// Round trips

TEST(FrameChunkRoundTrip, WrittenFramesDecodeBackForEveryStreamSetVersionAndPartCount) {
  struct FlagSet {
    const char* Name;
    bool Normals, Tangents, TexCoords, Colors, Motion;
  };
  const FlagSet Sets[] = {
      {"positions only", false, false, false, false, false},
      {"every stream", true, true, true, true, true},
      {"normals and colours", true, false, false, true, false},
      {"tangents, texture coordinates, motion", false, true, true, false, true},
  };
  struct Layout {
    int32_t Version;
    int32_t Parts;
  };
  // Version 123 is tried with one part, version 124 with one, three and eight. The 9 by 7 grid has
  // 63 vertices, which neither fill eight equal parts nor leave the last one empty.
  const Layout Layouts[] = {{123, 1}, {124, 1}, {124, 3}, {124, 8}};
  auto Context = std::make_unique<FrameDecodeContext>();
  for (const FlagSet& Set : Sets) {
    for (const Layout& L : Layouts) {
      SCOPED_TRACE(testing::Message() << Set.Name << ", version " << L.Version << ", " << L.Parts << " parts");
      // The motion stream is chosen by this argument; the other four flags are overwritten below.
      FrameGeometryStreams Frame = MakeGridFrame(9, 7, 3, 0.7f, Set.Motion);
      Frame.StreamFlags[FrameStreamFlag::HasNormals] = Set.Normals;
      Frame.StreamFlags[FrameStreamFlag::HasTangents] = Set.Tangents;
      Frame.StreamFlags[FrameStreamFlag::HasTexCoords] = Set.TexCoords;
      Frame.StreamFlags[FrameStreamFlag::HasColors] = Set.Colors;
      // Set so that a flag outside the five streams is seen to come through as well.
      Frame.StreamFlags[FrameStreamFlag::ExtraFlag6] = 1;
      FrameChunkWriteOptions Options;
      Options.Version = L.Version;
      Options.PartCount = L.Parts;
      const std::vector<uint8_t> Bytes = WriteFrameChunk(Frame, Options);
      FrameGeometryStreams Decoded;
      MemoryReader Reader(Bytes);
      ASSERT_TRUE(Context->DecodeChunk(Reader, Decoded));
      // The decoder must stop exactly at the end of the chunk, neither short of it nor beyond.
      EXPECT_EQ(Reader.Tell(), int64_t(Bytes.size()));
      ExpectFramesMatch(Frame, Decoded, Options);
    }
  }
}

// The parts of one chunk decoded on four task workers at once, into one
// record, against the written frame; a damaged part fails the whole decode.
TEST(FrameChunkConcurrency, PartsDecodeOnTheTaskWorkers) {
  ThreadPool* Pool = GetTaskScheduler().CreateThreadPool(TaskThreadAny, 4, 0x20000, 5);
  ASSERT_NE(Pool, nullptr);
  // Without workers the parts would be decoded on the calling thread, and the test would pass
  // without any concurrency.
  ASSERT_GT(GetParallelForWorkerCount(), 0);
  FrameGeometryStreams Frame = MakeGridFrame(40, 30, 4, 0.3f, true);
  FrameChunkWriteOptions Options;
  Options.Version = 124;
  Options.PartCount = 8;
  const std::vector<uint8_t> Bytes = WriteFrameChunk(Frame, Options);
  auto Context = std::make_unique<FrameDecodeContext>();
  // Repeated with a fresh record each time, since a clash between parts may show only under some
  // timings.
  for (int32_t Round = 0; Round < 20; ++Round) {
    FrameGeometryStreams Decoded;
    MemoryReader Reader(Bytes);
    ASSERT_TRUE(Context->DecodeChunk(Reader, Decoded));
    ExpectFramesMatch(Frame, Decoded, Options);
  }
  // Eight bytes fewer: the last part's stream runs out.
  std::vector<uint8_t> Damaged(Bytes.begin(), Bytes.end() - 8);
  int32_t PayloadBytes = 0;
  // The payload size is the second int32 of the header, at byte 4. It is lowered with the cut, so
  // the chunk still fits its bytes and the failure has to come from the part's stream.
  std::memcpy(&PayloadBytes, &Damaged[4], 4);
  PayloadBytes -= 8;
  std::memcpy(&Damaged[4], &PayloadBytes, 4);
  FrameGeometryStreams Decoded;
  MemoryReader Reader(Damaged);
  EXPECT_FALSE(Context->DecodeChunk(Reader, Decoded));
  EXPECT_TRUE(Decoded.Indices.IsEmpty());
  GetTaskScheduler().DestroyThreadPool(Pool);
}

TEST(FrameChunkRoundTrip, ThreePartsOverTenVerticesWithoutIndices) {
  FrameGeometryStreams Frame = MakeGridFrame(5, 2, 1, 0.1f, false);
  // Without indices and sections the split over the vertices is tested on its own.
  Frame.Indices.Empty();
  Frame.Sections.Empty();
  FrameChunkWriteOptions Options;
  Options.Version = 124;
  Options.PartCount = 3;
  const std::vector<uint8_t> Bytes = WriteFrameChunk(Frame, Options);
  auto Context = std::make_unique<FrameDecodeContext>();
  FrameGeometryStreams Decoded;
  ASSERT_TRUE(Decode(Bytes, Decoded, *Context));
  // Parts of 3, 3 and 4 vertices from 0, 3 and 6: each part's base is its
  // first vertex, so a misplaced part shows as shifted positions.
  ExpectFramesMatch(Frame, Decoded, Options);
  EXPECT_TRUE(Decoded.Indices.IsEmpty());
}

TEST(FrameChunkRoundTrip, ExtremeValuesSurviveTheSignedCoding) {
  // Large jumps use the longest value symbols.
  FrameGeometryStreams Frame = MakeGridFrame(4, 4, 1, 0.0f, true);
  // In steps of 1/4096, 1.0e5 is 409,600,000, which still fits an int32, as do the differences to
  // its neighbours. It is a whole number of steps, so it comes back exactly.
  Frame.Positions[3] = Vector3{1.0e5f, -1.0e5f, 3.0f};
  Frame.MotionVectors[5] = Vector3{-2.0e5f, 0.0f, 1.0e5f};
  FrameChunkWriteOptions Options;
  Options.PositionScale = 1.0f / 4096.0f;
  auto Context = std::make_unique<FrameDecodeContext>();
  FrameGeometryStreams Decoded;
  ASSERT_TRUE(Decode(WriteFrameChunk(Frame, Options), Decoded, *Context));
  EXPECT_FLOAT_EQ(Decoded.Positions[3].x, 1.0e5f);
  EXPECT_FLOAT_EQ(Decoded.Positions[3].y, -1.0e5f);
  EXPECT_FLOAT_EQ(Decoded.MotionVectors[5].x, -2.0e5f);
}

// ---------------------------------------------------------------------------
// Hand-made streams

TEST(FrameChunkDecode, PositionsAddBaseAndSumBeforeScaling) {
  HandPayload P;
  P.Begin(0x00);
  // Each coordinate is (base + delta) * scale: (10 + 1) * 0.5 = 5.5, (0 - 2) * 0.5 = -1 and (-4 +
  // 0) * 0.5 = -2. Scaling before adding the base would give other values.
  P.PositionHeader(0.5f, 10, 0, uint32_t(-4));
  P.Delta(FrameChunkTable::Positions, 1);
  P.Delta(FrameChunkTable::Positions, -2);
  P.Delta(FrameChunkTable::Positions, 0);
  auto Context = std::make_unique<FrameDecodeContext>();
  FrameGeometryStreams Frame;
  ASSERT_TRUE(Decode(Chunk(123, 0, 1, {}, {}, P.Writer), Frame, *Context));
  ASSERT_EQ(Frame.Positions.GetCount(), 1);
  EXPECT_FLOAT_EQ(Frame.Positions[0].x, 5.5f);
  EXPECT_FLOAT_EQ(Frame.Positions[0].y, -1.0f);
  EXPECT_FLOAT_EQ(Frame.Positions[0].z, -2.0f);
  // The bounds are copied from the chunk, not computed: the only vertex has z = -2, yet Max.z is
  // 6.
  EXPECT_FLOAT_EQ(Frame.Bounds.Max.z, 6.0f);
}

TEST(FrameChunkDecode, ColorRepeatStoresStartValuesAndNormalsAddRawBytes) {
  HandPayload P;
  P.Begin(0x09);  // normals and colours
  P.Table(FrameChunkTable::Colors, SmallDeltas);
  // Normals use raw byte symbols rather than signed values, hence the symbols 128 and 255.
  P.Table(FrameChunkTable::Normals, {{0, 2}, {1, 2}, {128, 2}, {255, 2}});
  P.PositionHeader(1.0f, 0, 0, 0);
  for (int32_t i = 0; i < 6; ++i) P.Delta(FrameChunkTable::Positions, 0);
  P.Writer.Write(1, 1);  // vertex 0 repeats the start values
  P.Writer.Write(0, 1);  // vertex 1: four channel deltas
  for (int32_t Delta : {1, -1, 3, -4}) P.Delta(FrameChunkTable::Colors, Delta);
  for (uint32_t Symbol : {0u, 1u, 255u, 128u}) P.Symbol(FrameChunkTable::Normals, Symbol);
  for (uint32_t Symbol : {1u, 1u, 1u, 1u}) P.Symbol(FrameChunkTable::Normals, Symbol);
  auto Context = std::make_unique<FrameDecodeContext>();
  FrameGeometryStreams Frame;
  ASSERT_TRUE(Decode(Chunk(123, 0, 2, {}, {}, P.Writer), Frame, *Context));
  using GeometrySequenceConstants::ColorStartValues;
  // The stream's channels 0 and 2 change places in the stored bytes, while 1 and 3 keep theirs.
  const PackedBytes4 Start{{uint8_t(ColorStartValues[2]), uint8_t(ColorStartValues[1]),
                            uint8_t(ColorStartValues[0]), uint8_t(ColorStartValues[3])}};
  EXPECT_EQ(Frame.Colors[0], Start);
  // The deltas 1, -1, 3 and -4 apply to channels 0 to 3 in stream order, so byte 0 gets the 3 and
  // byte 2 the 1.
  const PackedBytes4 Next{{uint8_t(ColorStartValues[2] + 3), uint8_t(ColorStartValues[1] - 1),
                           uint8_t(ColorStartValues[0] + 1), uint8_t(ColorStartValues[3] - 4)}};
  EXPECT_EQ(Frame.Colors[1], Next);
  // The sums start at 128 and wrap at 256: 128 + 0, 128 + 1, 128 + 255 = 383 which becomes 127,
  // and 128 + 128 which becomes 0. The second vertex adds 1 to each of these.
  EXPECT_EQ(Frame.Normals[0], (PackedBytes4{{128, 129, 127, 0}}));
  EXPECT_EQ(Frame.Normals[1], (PackedBytes4{{129, 130, 128, 1}}));
  // No tangent stream: zero bytes.
  EXPECT_EQ(Frame.Tangents[1], (PackedBytes4{{0, 0, 0, 0}}));
}

TEST(FrameChunkDecode, TexturePrecisionZeroUsesTheLargerRangeAsTheStep) {
  HandPayload P;
  P.Begin(0x04);
  P.Table(FrameChunkTable::TexCoords, SmallDeltas);
  P.PositionHeader(1.0f, 0, 0, 0);
  for (int32_t i = 0; i < 3; ++i) P.Delta(FrameChunkTable::Positions, 0);
  P.Word(0);  // precision 0
  // The step is the larger of the two ranges, 0.75, and it serves both axes: 1 * 0.75 = 0.75 and
  // -2 * 0.75 = -1.5.
  P.Float(0.25f);
  P.Float(0.75f);
  P.Delta(FrameChunkTable::TexCoords, 1);
  P.Delta(FrameChunkTable::TexCoords, -2);
  auto Context = std::make_unique<FrameDecodeContext>();
  FrameGeometryStreams Frame;
  ASSERT_TRUE(Decode(Chunk(123, 0, 1, {}, {}, P.Writer), Frame, *Context));
  EXPECT_FLOAT_EQ(Frame.TexCoords[0].x, 0.75f);
  EXPECT_FLOAT_EQ(Frame.TexCoords[0].y, -1.5f);
}

TEST(FrameChunkDecode, EachPartStartsItsSumsAtZero) {
  // Two parts of two indices and one vertex each.
  HandPayload P;
  P.Begin(0x00);
  std::vector<uint32_t> Offsets;
  for (int32_t Part = 0; Part < 2; ++Part) {
    // Part offsets count whole bytes from the start of the payload, so each part has to begin on a
    // byte boundary.
    P.Writer.AlignToByte();
    Offsets.push_back(uint32_t(P.Writer.GetBytes().size()));
    P.Delta(FrameChunkTable::Indices, 1);
    P.Delta(FrameChunkTable::Indices, 0);
    // Each part carries its own header. The bases 0 and 10 with a delta of 1 give x = 1 and x =
    // 11; sums carried over from the first part would give 12.
    P.PositionHeader(1.0f, uint32_t(Part * 10), 0, 0);
    for (int32_t Axis = 0; Axis < 3; ++Axis) P.Delta(FrameChunkTable::Positions, 1);
  }
  auto Context = std::make_unique<FrameDecodeContext>();
  FrameGeometryStreams Frame;
  ASSERT_TRUE(Decode(Chunk(124, 4, 2, {}, Offsets, P.Writer), Frame, *Context));
  // The second part's first index is its first delta, not 1 + 0 + 1.
  EXPECT_EQ(Frame.Indices, (DynArray<int32_t>{1, 1, 1, 1}));
  EXPECT_FLOAT_EQ(Frame.Positions[0].x, 1.0f);
  EXPECT_FLOAT_EQ(Frame.Positions[1].x, 11.0f);
  EXPECT_FLOAT_EQ(Frame.Positions[1].y, 1.0f);
}

TEST(FrameChunkDecode, NoPartOffsetsSizesTheArraysAndDecodesNothing) {
  HandPayload P;
  P.Begin(0x01);
  P.Table(FrameChunkTable::Normals, {{0, 1}, {1, 1}});
  auto Context = std::make_unique<FrameDecodeContext>();
  FrameGeometryStreams Frame;
  // Success with zeroed arrays: the three indices are all 0, which is valid with four vertices.
  ASSERT_TRUE(Decode(Chunk(124, 3, 4, {{0, 1, 0}}, {}, P.Writer), Frame, *Context));
  EXPECT_EQ(Frame.Positions.GetCount(), 4);
  EXPECT_EQ(Frame.Normals.GetCount(), 4);
  EXPECT_EQ(Frame.Indices, (DynArray<int32_t>{0, 0, 0}));
  EXPECT_EQ(Frame.Normals[3], (PackedBytes4{{0, 0, 0, 0}}));
}

TEST(FrameChunkDecode, EmptyFrameLeavesEmptyVertexArrays) {
  HandPayload P;
  P.Begin(0x1f);
  for (int32_t Table = FrameChunkTable::Colors; Table < FrameChunkTable::Count; ++Table) P.Table(Table, SmallDeltas);
  auto Context = std::make_unique<FrameDecodeContext>();
  // Starts from a filled record, so the empty arrays below are the work of the decode.
  FrameGeometryStreams Frame = MakeGridFrame(3, 3, 1, 0.0f, true);
  // All five stream flags are set, yet the payload ends after the tables: without vertices no
  // stream header is expected.
  ASSERT_TRUE(Decode(Chunk(123, 0, 0, {}, {}, P.Writer), Frame, *Context));
  EXPECT_TRUE(Frame.Positions.IsEmpty());
  EXPECT_TRUE(Frame.Colors.IsEmpty());
  EXPECT_TRUE(Frame.MotionVectors.IsEmpty());
  EXPECT_TRUE(Frame.Indices.IsEmpty());
}

TEST(FrameChunkDecode, IndicesUnchangedKeepsTheRecordsIndices) {
  FrameGeometryStreams Source = MakeGridFrame(4, 3, 2, 0.3f, false);
  Source.StreamFlags[FrameStreamFlag::IndicesUnchanged] = 1;
  auto Context = std::make_unique<FrameDecodeContext>();
  FrameGeometryStreams Frame;
  Frame.Indices = Source.Indices;
  // An unchanged address shows that the array was neither replaced nor allocated anew.
  const int32_t* Storage = Frame.Indices.GetData();
  Frame.Indices[0] = 11;  // a value the chunk could not have produced
  ASSERT_TRUE(Decode(WriteFrameChunk(Source, {}), Frame, *Context));
  EXPECT_EQ(Frame.Indices.GetData(), Storage);
  EXPECT_EQ(Frame.Indices[0], 11);
  EXPECT_EQ(Frame.Indices.GetCount(), Source.Indices.GetCount());
  // The sections do come from the chunk; the record had none before.
  EXPECT_EQ(Frame.Sections, Source.Sections);
}

// ---------------------------------------------------------------------------
// Damaged chunks

namespace {

// Fills a record with recognisable contents to see whether a failed decode
// touched it.
FrameGeometryStreams SentinelFrame() {
  FrameGeometryStreams Frame = MakeGridFrame(2, 2, 1, 0.0f, false);
  // Replaces the grid's own bound with a marker, so overwritten bounds are noticed even though the
  // rest of the record is a normal frame.
  Frame.Bounds.Min.x = 77.0f;
  return Frame;
}

void ExpectUntouched(const FrameGeometryStreams& Frame) {
  // Builds the same frame again for comparison, so SentinelFrame must give equal results on each
  // call.
  const FrameGeometryStreams Sentinel = SentinelFrame();
  EXPECT_EQ(Frame.Indices, Sentinel.Indices);
  EXPECT_EQ(Frame.Sections, Sentinel.Sections);
  EXPECT_EQ(Frame.Positions.GetCount(), Sentinel.Positions.GetCount());
  EXPECT_EQ(Frame.Bounds.Min.x, 77.0f);
}

void PutInt(std::vector<uint8_t>& Bytes, size_t Offset, int32_t Value) { std::memcpy(&Bytes[Offset], &Value, 4); }

}  // namespace

TEST(FrameChunkDecode, ChunksThatDoNotFitOrCarryBadCountsFailAndLeaveTheRecord) {
  FrameGeometryStreams Source = MakeGridFrame(4, 4, 2, 0.2f, false);
  FrameChunkWriteOptions Options;
  Options.Version = 124;
  Options.PartCount = 2;
  const std::vector<uint8_t> Good = WriteFrameChunk(Source, Options);
  // The layout the edits below rely on: 16 bytes of header, a section count and two 12-byte
  // sections up to 44, 25 bytes of bounds up to 69, then an offset count and two offsets, which
  // puts the payload at 81. The factors of 2 follow the two sections of the grid and the two
  // parts, so they change together.
  const size_t SectionsAt = 16;
  const size_t BoundsAt = SectionsAt + 4 + 12 * 2;
  const size_t OffsetsAt = BoundsAt + 25;
  const size_t PayloadAt = OffsetsAt + 4 + 4 * 2;
  struct Case {
    const char* Name;
    std::vector<uint8_t> Bytes;
  };
  // Overwrites a single int32 of a good chunk, so the failure can be traced to that one value.
  auto Changed = [&](size_t Offset, int32_t Value) {
    std::vector<uint8_t> Bytes = Good;
    PutInt(Bytes, Offset, Value);
    return Bytes;
  };
  // Shortens the bytes but leaves the counts in the header as they were, so these promise more
  // than there is.
  auto Cut = [&](size_t Size) { return std::vector<uint8_t>(Good.begin(), Good.begin() + long(Size)); };
  std::vector<FrameSection> BadSection = {{0, 1000, 0}};
  // Limits are tested one step past the edge where possible: versions 122 and 125 around the
  // accepted 123 and 124, counts at limit + 1, and a payload size and a part offset one byte too
  // large.
  const Case Cases[] = {
      {"version 122", Changed(0, 122)},
      {"version 125", Changed(0, 125)},
      {"lowest version", Changed(0, std::numeric_limits<int32_t>::min())},
      {"highest version", Changed(0, std::numeric_limits<int32_t>::max())},
      {"negative payload", Changed(4, -1)},
      {"negative index count", Changed(8, -3)},
      {"negative vertex count", Changed(12, -3)},
      {"index count above its limit", Changed(8, FrameChunkMaxIndexCount + 1)},
      {"vertex count above its limit", Changed(12, FrameChunkMaxVertexCount + 1)},
      {"payload longer than the bytes", Changed(4, int32_t(Good.size() - PayloadAt) + 1)},
      {"negative section count", Changed(SectionsAt, -1)},
      {"part offset beyond the payload", Changed(OffsetsAt + 8, int32_t(Good.size() - PayloadAt) + 1)},
      {"section past the indices", Changed(SectionsAt + 8, 1000)},
      {"negative first index", Changed(SectionsAt + 4, -3)},
      {"half a header", Cut(8)},
      {"sections cut", Cut(SectionsAt + 10)},
      {"bounds cut", Cut(BoundsAt + 20)},
      {"offsets cut", Cut(OffsetsAt + 6)},
      {"payload cut", Cut(Good.size() - 1)},
  };
  auto Context = std::make_unique<FrameDecodeContext>();
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A fresh record for each case, so a change made by one case is not put down to the next.
    FrameGeometryStreams Frame = SentinelFrame();
    EXPECT_FALSE(Decode(C.Bytes, Frame, *Context));
    ExpectUntouched(Frame);
  }
  FrameGeometryStreams Frame;
  // The unedited chunk still decodes with the same context. That shows the edits caused the
  // failures and that a failed decode leaves the context usable.
  EXPECT_TRUE(Decode(Good, Frame, *Context));
}

TEST(FrameChunkDecode, DamagedStreamsFailAndLeaveNothingToDraw) {
  auto Context = std::make_unique<FrameDecodeContext>();
  struct Case {
    const char* Name;
    std::vector<uint8_t> Bytes;
  };
  std::vector<Case> Cases;
  {
    // A stream that runs out: ten vertices announced, one written.
    HandPayload P;
    // Symbol 0, the value -2, has the one-bit code 0. Zero bits behind the data would therefore
    // pass as more values, so a bad code cannot be what reveals the missing 27 deltas.
    P.Begin(0x00, {{0, 1}, {63, 1}});
    P.PositionHeader(1.0f, 0, 0, 0);
    for (int32_t i = 0; i < 3; ++i) P.Delta(FrameChunkTable::Positions, -2);
    Cases.push_back({"stream runs out", Chunk(123, 0, 10, {}, {}, P.Writer)});
  }
  {
    HandPayload P;
    P.Begin(0x00);
    // The deltas 0, 1, 1 add up to the indices 0, 1, 2.
    for (int32_t Index : {0, 1, 2}) P.Delta(FrameChunkTable::Indices, Index == 0 ? 0 : 1);
    P.PositionHeader(1.0f, 0, 0, 0);
    for (int32_t i = 0; i < 3; ++i) P.Delta(FrameChunkTable::Positions, 0);
    // Indices 0, 1, 2 over one vertex.
    Cases.push_back({"index past the vertices", Chunk(123, 3, 1, {{0, 1, 0}}, {}, P.Writer)});
  }
  {
    HandPayload P;
    P.Begin(0x04);
    P.Table(FrameChunkTable::TexCoords, SmallDeltas);
    P.PositionHeader(1.0f, 0, 0, 0);
    for (int32_t i = 0; i < 3; ++i) P.Delta(FrameChunkTable::Positions, 0);
    P.Word(uint32_t(40));  // 2^40 is no int32
    P.Float(1.0f);
    P.Float(1.0f);
    // The stream is otherwise complete, so the precision is the only thing that can make this case
    // fail.
    P.Delta(FrameChunkTable::TexCoords, 0);
    P.Delta(FrameChunkTable::TexCoords, 0);
    Cases.push_back({"texture precision out of range", Chunk(123, 0, 1, {}, {}, P.Writer)});
  }
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    FrameGeometryStreams Frame = SentinelFrame();
    EXPECT_FALSE(Decode(C.Bytes, Frame, *Context));
    // These faults appear after the container checks have passed. The record is then not kept as
    // before: indices and sections are emptied, so no stale triangle refers to vertices that were
    // not decoded.
    EXPECT_TRUE(Frame.Sections.IsEmpty());
    EXPECT_TRUE(Frame.Indices.IsEmpty());
  }
}

TEST(FrameChunkDecode, IndicesKeptFromBeforeMustFitTheNewVertexCount) {
  FrameGeometryStreams Source = MakeGridFrame(2, 2, 1, 0.0f, false);
  Source.StreamFlags[FrameStreamFlag::IndicesUnchanged] = 1;
  auto Context = std::make_unique<FrameDecodeContext>();
  FrameGeometryStreams Frame = MakeGridFrame(5, 5, 1, 0.0f, false);  // indices up to 24
  Frame.Sections.Empty();
  // The chunk itself is good, but it brings 4 vertices while the kept indices reach 24. The decode
  // has to check them against the new count, then fail and drop them.
  EXPECT_FALSE(Decode(WriteFrameChunk(Source, {}), Frame, *Context));
  EXPECT_TRUE(Frame.Indices.IsEmpty());
}
