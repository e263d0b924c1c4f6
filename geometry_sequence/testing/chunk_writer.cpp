/*
 * Turns a frame of vertex and index streams into the bytes of a chunk in two passes. BuildPart
 * quantises a part's streams into a list of events; WriteFrameChunk counts the symbols of all
 * parts, builds one prefix code per table from the totals, then replays the same lists through
 * FrameBitWriter. The lists must not change between the passes, or a symbol could turn up that has
 * no code. AssembleFrameChunk puts the header, sections, bounds and part offsets in front of the
 * payload, and MakeGridFrame supplies a repeatable mesh as input.
 */
#include "geometry_sequence/testing/chunk_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <queue>

#include "geometry_sequence/frame_constants.h"

// Takes the low Bits bits of Value, lowest first, so Write(5, 3) on an empty writer sets bits 0
// and 2 of the first byte. Bits of 0 writes nothing, which deltas without extra bits rely on; more
// than 64 would shift past the width of Value.
void FrameBitWriter::Write(uint64_t Value, int32_t Bits) {
  for (int32_t Bit = 0; Bit < Bits; ++Bit) {
    if ((BitCount & 7) == 0) Bytes.push_back(0);
    if ((Value >> Bit) & 1u) Bytes.back() = uint8_t(Bytes.back() | (1u << (BitCount & 7)));
    ++BitCount;
  }
}

// Moves the count to the end of the last byte, so the next bit opens a new one and the skipped
// bits stay 0. After 3 bits the count becomes 8; on a byte boundary nothing changes.
void FrameBitWriter::AlignToByte() { BitCount = int64_t(Bytes.size()) * 8; }

DeltaCode EncodeDelta(int32_t Value) {
  if (Value >= -2 && Value <= 1) return DeltaCode{uint32_t(Value + 2), 0, 0};
  // Widened so that neither the negation nor the powers of two overflow at the ends of the int32_t
  // range: the lowest value reaches K = 30 and symbol 63.
  const int64_t Wide = Value;
  if (Wide >= 2) {
    int32_t K = 0;
    while ((int64_t(1) << (K + 1)) <= Wide) ++K;
    // For 5, K stops at 2 because 4 <= 5 < 8, giving symbol 6 and the distance 5 - 4 = 1 in two
    // extra bits.
    return DeltaCode{uint32_t(2 * K + 2), K, uint32_t(Wide - (int64_t(1) << K))};
  }
  int32_t K = 0;
  while ((int64_t(1) << (K + 1)) <= -Wide - 1) ++K;
  // The extra bits count up from the lowest value of the group, so they are never negative: -5 has
  // K = 2, symbol 7 and extra -5 + 8 = 3, while -8 has extra 0.
  return DeltaCode{uint32_t(2 * K + 3), K, uint32_t(Wide + (int64_t(1) << (K + 1)))};
}

// Builds a Huffman tree and reads each length off as a leaf's depth; if the deepest leaf exceeds
// MaxLength, it evens out a copy of the counts and starts over. MaxLength must suffice for the
// used symbols at equal counts (log2 of their number, rounded up), since otherwise the retries
// would not end.
void BuildCodeLengths(const uint64_t* Counts, int32_t SymbolCount, int32_t MaxLength, uint8_t* Lengths) {
  std::vector<uint64_t> Scaled(Counts, Counts + SymbolCount);
  for (;;) {
    std::fill(Lengths, Lengths + SymbolCount, uint8_t(0));
    struct Node {
      uint64_t Weight;
      int32_t Left, Right, Symbol;
    };
    std::vector<Node> Nodes;
    using Entry = std::pair<uint64_t, int32_t>;
    // A min-heap on weight, then node index. The index settles ties, so equal counts give the same
    // lengths on every run.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> Queue;
    for (int32_t Symbol = 0; Symbol < SymbolCount; ++Symbol) {
      if (Scaled[Symbol] == 0) continue;
      Nodes.push_back(Node{Scaled[Symbol], -1, -1, Symbol});
      Queue.push({Scaled[Symbol], int32_t(Nodes.size()) - 1});
    }
    if (Nodes.empty()) return;
    if (Nodes.size() == 1) {
      // A lone leaf would be the root at depth 0, and its code would have no bits.
      Lengths[Nodes[0].Symbol] = 1;
      return;
    }
    while (Queue.size() > 1) {
      const Entry A = Queue.top();
      Queue.pop();
      const Entry B = Queue.top();
      Queue.pop();
      // Children are held as indices because Nodes can reallocate as it grows; Symbol -1 marks an
      // inner node for the walk below.
      Nodes.push_back(Node{A.first + B.first, A.second, B.second, -1});
      Queue.push({A.first + B.first, int32_t(Nodes.size()) - 1});
    }
    int32_t Longest = 0;
    std::vector<std::pair<int32_t, int32_t>> Stack{{Queue.top().second, 0}};
    while (!Stack.empty()) {
      const auto [Index, Depth] = Stack.back();
      Stack.pop_back();
      if (Nodes[Index].Symbol >= 0) {
        Lengths[Nodes[Index].Symbol] = uint8_t(Depth);
        Longest = std::max(Longest, Depth);
      } else {
        Stack.push_back({Nodes[Index].Left, Depth + 1});
        Stack.push_back({Nodes[Index].Right, Depth + 1});
      }
    }
    // Halving with the low bit set keeps a used symbol's count at 1 or more, so it does not lose
    // its code: 8 becomes 5, 3 becomes 1 and 1 stays 1.
    if (Longest <= MaxLength) return;
    // Flatten the distribution and try again: rare symbols get shorter.
    for (uint64_t& Count : Scaled)
      if (Count != 0) Count = (Count >> 1) | 1u;
  }
}

// Symbols after the last used one are left out of the description: if just 0 and 3 occur,
// SymbolCount is 4. With no counts at all it is 0.
void WriterCode::Build(const uint64_t* Counts, int32_t AlphabetSize) {
  BuildCodeLengths(Counts, AlphabetSize, HuffmanMaxCodeLength, Lengths);
  SymbolCount = 0;
  for (int32_t Symbol = 0; Symbol < AlphabetSize; ++Symbol)
    if (Lengths[Symbol] != 0) SymbolCount = Symbol + 1;
  AssignCanonicalCodes(Codes, Lengths, SymbolCount, HuffmanMaxCodeLength);
}

void WriterCode::FromLengths(const uint8_t* SymbolLengths, int32_t Count) {
  SymbolCount = Count;
  std::memcpy(Lengths, SymbolLengths, size_t(Count));
  AssignCanonicalCodes(Codes, Lengths, SymbolCount, HuffmanMaxCodeLength);
}

void WriterCode::WriteDescription(FrameBitWriter& Writer) const {
  // Nine bits are needed because a byte table that uses symbol 255 describes 256 symbols. The
  // codes themselves are not written, since they follow from the lengths.
  Writer.Write(uint32_t(SymbolCount), 9);
  for (int32_t Symbol = 0; Symbol < SymbolCount; ++Symbol) Writer.Write(Lengths[Symbol], 4);
}

void WriterCode::WriteDelta(FrameBitWriter& Writer, int32_t Value) const {
  const DeltaCode Code = EncodeDelta(Value);
  WriteSymbol(Writer, Code.Symbol);
  Writer.Write(Code.Extra, Code.ExtraBits);
}

namespace {

int32_t Quantize(float Value, float Step) { return int32_t(std::lrint(double(Value) / double(Step))); }

// One stream as a list of symbol events, so that counting and writing use
// the same sequence: a delta, a raw byte symbol, or a raw bit field.
struct StreamEvent {
  enum Kind : uint8_t { Delta, ByteSymbol, Bits } What;
  int32_t Table;
  int32_t Value;
  int32_t BitCount;
};

class PartStreams {
 public:
  std::vector<StreamEvent> Events;
  void Delta(int32_t Table, int32_t Value) { Events.push_back({StreamEvent::Delta, Table, Value, 0}); }
  void Byte(int32_t Table, uint8_t Value) { Events.push_back({StreamEvent::ByteSymbol, Table, Value, 0}); }
  void Raw(uint32_t Value, int32_t BitCount) {
    Events.push_back({StreamEvent::Bits, -1, int32_t(Value), BitCount});
  }
  void RawWord(uint32_t Value) {
    for (int32_t Byte = 0; Byte < 4; ++Byte) Raw((Value >> (8 * Byte)) & 0xFFu, 8);
  }
  void RawFloat(float Value) {
    uint32_t Bits;
    std::memcpy(&Bits, &Value, 4);
    RawWord(Bits);
  }
};

// Appends the streams in a fixed order. The running values are local, so each part starts its
// deltas afresh and does not depend on the part before it.
void BuildPart(const FrameGeometryStreams& Frame, const FrameChunkWriteOptions& Options, int32_t FirstIndex,
               int32_t IndexCount, int32_t FirstVertex, int32_t VertexCount, float TexScale, float RangeU,
               float RangeV, PartStreams& Out) {
  if (IndexCount != 0 && !Frame.HasFlag(FrameStreamFlag::IndicesUnchanged)) {
    int32_t Previous = 0;
    for (int32_t i = 0; i < IndexCount; ++i) {
      const int32_t Index = Frame.Indices[FirstIndex + i];
      // Subtracts unsigned so that a large jump wraps instead of overflowing. The indices 0, 1,
      // 20, 1 become 0, 1, 19, -19.
      Out.Delta(FrameChunkTable::Indices, int32_t(uint32_t(Index) - uint32_t(Previous)));
      Previous = Index;
    }
  }
  // Without vertices there is no first vertex to take a base from, so not even the scales are
  // written.
  if (VertexCount == 0) return;
  // Positions: the part's first vertex is the base.
  const Vector3 First = Frame.Positions[FirstVertex];
  const int32_t Base[3] = {Quantize(First.x, Options.PositionScale), Quantize(First.y, Options.PositionScale),
                           Quantize(First.z, Options.PositionScale)};
  Out.RawFloat(Options.PositionScale);
  for (int32_t Axis = 0; Axis < 3; ++Axis) Out.RawWord(uint32_t(Base[Axis]));
  int32_t Sum[3] = {0, 0, 0};
  for (int32_t v = 0; v < VertexCount; ++v) {
    const Vector3& P = Frame.Positions[FirstVertex + v];
    const float Values[3] = {P.x, P.y, P.z};
    for (int32_t Axis = 0; Axis < 3; ++Axis) {
      // Differences are taken between rounded values, so the rounding error does not build up
      // along the part. At a scale of 1/1024, x of 0, 0.05, 0.10 and 0.15 rounds to 0, 51, 102 and
      // 154, written as 0, 51, 51 and 52.
      const int32_t Target = Quantize(Values[Axis], Options.PositionScale) - Base[Axis];
      Out.Delta(FrameChunkTable::Positions, Target - Sum[Axis]);
      Sum[Axis] = Target;
    }
  }
  if (Frame.HasFlag(FrameStreamFlag::HasColors)) {
    int32_t C[4];
    for (int32_t Channel = 0; Channel < 4; ++Channel) C[Channel] = GeometrySequenceConstants::ColorStartValues[Channel];
    for (int32_t v = 0; v < VertexCount; ++v) {
      const PackedBytes4& Color = Frame.Colors[FirstVertex + v];
      // Channel 0 is stored in byte 2, channel 2 in byte 0.
      const int32_t Target[4] = {Color.Bytes[2], Color.Bytes[1], Color.Bytes[0], Color.Bytes[3]};
      bool Repeat = true;
      for (int32_t Channel = 0; Channel < 4; ++Channel) Repeat = Repeat && (C[Channel] & 0xFF) == Target[Channel];
      Out.Raw(Repeat ? 1u : 0u, 1);
      if (Repeat) continue;
      for (int32_t Channel = 0; Channel < 4; ++Channel) {
        const int32_t Delta = Target[Channel] - (C[Channel] & 0xFF);
        Out.Delta(FrameChunkTable::Colors, Delta);
        // The low byte of C[Channel] now equals the target; any higher bits stay as they were,
        // which is why the comparisons mask with 0xFF.
        C[Channel] += Delta;
      }
    }
  }
  auto WriteBytes = [&](const DynArray<PackedBytes4>& Source, int32_t Table) {
    uint8_t A[4] = {128, 128, 128, 128};
    for (int32_t v = 0; v < VertexCount; ++v) {
      for (int32_t Component = 0; Component < 4; ++Component) {
        const uint8_t Target = Source[FirstVertex + v].Bytes[Component];
        // The difference wraps modulo 256 so that it stays a byte symbol: 3 after 250 gives 9.
        Out.Byte(Table, uint8_t(Target - A[Component]));
        A[Component] = Target;
      }
    }
  };
  if (Frame.HasFlag(FrameStreamFlag::HasNormals)) WriteBytes(Frame.Normals, FrameChunkTable::Normals);
  if (Frame.HasFlag(FrameStreamFlag::HasTangents)) WriteBytes(Frame.Tangents, FrameChunkTable::Tangents);
  if (Frame.HasFlag(FrameStreamFlag::HasTexCoords)) {
    Out.RawWord(uint32_t(Options.TexCoordPrecision));
    Out.RawFloat(RangeU);
    Out.RawFloat(RangeV);
    int32_t U = 0, V = 0;
    for (int32_t v = 0; v < VertexCount; ++v) {
      const Vector2& T = Frame.TexCoords[FirstVertex + v];
      const int32_t Qu = Quantize(T.x, TexScale), Qv = Quantize(T.y, TexScale);
      Out.Delta(FrameChunkTable::TexCoords, Qu - U);
      Out.Delta(FrameChunkTable::TexCoords, Qv - V);
      U = Qu;
      V = Qv;
    }
  }
  if (Frame.HasFlag(FrameStreamFlag::HasMotionVectors)) {
    Out.RawFloat(Options.MotionVectorScale);
    int32_t S[3] = {0, 0, 0};
    for (int32_t v = 0; v < VertexCount; ++v) {
      const Vector3& M = Frame.MotionVectors[FirstVertex + v];
      const float Values[3] = {M.x, M.y, M.z};
      for (int32_t Axis = 0; Axis < 3; ++Axis) {
        const int32_t Target = Quantize(Values[Axis], Options.MotionVectorScale);
        Out.Delta(FrameChunkTable::MotionVectors, Target - S[Axis]);
        S[Axis] = Target;
      }
    }
  }
}

}  // namespace

std::vector<uint8_t> AssembleFrameChunk(const FrameChunkHeader& Header, const std::vector<FrameSection>& Sections,
                                        const BoundsRecord& Bounds, const std::vector<uint32_t>& PartOffsets,
                                        const std::vector<uint8_t>& Payload) {
  std::vector<uint8_t> Bytes;
  auto Put = [&](const void* Data, size_t Size) {
    const uint8_t* From = static_cast<const uint8_t*>(Data);
    Bytes.insert(Bytes.end(), From, From + Size);
  };
  Put(&Header, sizeof(Header));
  const int32_t SectionCount = int32_t(Sections.size());
  Put(&SectionCount, 4);
  // Copies the 12 bytes of a section as they lie in memory, as Put does with the other fields, so
  // the chunk has the byte order of the machine.
  for (const FrameSection& Section : Sections) Put(&Section, 12);
  Put(&Bounds.Min, 12);
  Put(&Bounds.Max, 12);
  Put(&Bounds.IsValid, 1);
  if (Header.Version == FrameChunkVersionParts) {
    const int32_t OffsetCount = int32_t(PartOffsets.size());
    Put(&OffsetCount, 4);
    for (uint32_t Offset : PartOffsets) Put(&Offset, 4);
  }
  Put(Payload.data(), Payload.size());
  return Bytes;
}

std::vector<uint8_t> WriteFrameChunk(const FrameGeometryStreams& Frame, const FrameChunkWriteOptions& Options) {
  const bool HasParts = Options.Version == FrameChunkVersionParts;
  const int32_t Parts = HasParts ? Options.PartCount : 1;
  const int32_t IndexCount = Frame.HasFlag(FrameStreamFlag::IndicesUnchanged) ? 0 : Frame.Indices.GetCount();
  const int32_t VertexCount = Frame.Positions.GetCount();

  float RangeU = 0.0f, RangeV = 0.0f;
  if (Frame.HasFlag(FrameStreamFlag::HasTexCoords)) {
    for (const Vector2& T : Frame.TexCoords) {
      RangeU = std::max(RangeU, std::fabs(T.x));
      RangeV = std::max(RangeV, std::fabs(T.y));
    }
  }
  // Keeps TexScale above 0, since Quantize divides by it, when the coordinates are all 0 or
  // absent.
  if (RangeU == 0.0f && RangeV == 0.0f) RangeU = 1.0f;
  float Divisor = 1.0f;
  TexCoordDivisor(Options.TexCoordPrecision, Divisor);
  const float TexScale = std::max(RangeU, RangeV) / Divisor;

  // A negative part count gives no parts instead of a huge size, and the loop below, which divides
  // by Parts, is not entered for 0 or less.
  std::vector<PartStreams> PartEvents(size_t(std::max(Parts, 0)));
  for (int32_t Part = 0; Part < Parts; ++Part) {
    // The last part takes the remainder: 10 vertices in 3 parts split as 3, 3 and 4, and 2 in 3
    // parts as 0, 0 and 2. Index ranges may end inside a triangle.
    const uint32_t PerIndex = uint32_t(IndexCount) / uint32_t(Parts);
    const uint32_t PerVertex = uint32_t(VertexCount) / uint32_t(Parts);
    const bool Last = Part + 1 == Parts;
    const int32_t FirstIndex = int32_t(uint32_t(Part) * PerIndex);
    const int32_t FirstVertex = int32_t(uint32_t(Part) * PerVertex);
    BuildPart(Frame, Options, FirstIndex, Last ? IndexCount - FirstIndex : int32_t(PerIndex), FirstVertex,
              Last ? VertexCount - FirstVertex : int32_t(PerVertex), TexScale, RangeU, RangeV, PartEvents[Part]);
  }

  uint64_t Counts[FrameChunkTable::Count][HuffmanMaxSymbols] = {};
  for (const PartStreams& Part : PartEvents) {
    for (const StreamEvent& Event : Part.Events) {
      if (Event.What == StreamEvent::Delta) ++Counts[Event.Table][EncodeDelta(Event.Value).Symbol];
      if (Event.What == StreamEvent::ByteSymbol) ++Counts[Event.Table][uint8_t(Event.Value)];
    }
  }
  WriterCode Codes[FrameChunkTable::Count];
  for (int32_t Table = 0; Table < FrameChunkTable::Count; ++Table) {
    const bool ByteTable = Table == FrameChunkTable::Normals || Table == FrameChunkTable::Tangents;
    Codes[Table].Build(Counts[Table], ByteTable ? HuffmanMaxSymbols : DeltaSymbolCount);
  }

  FrameBitWriter Writer;
  for (int32_t Flag = 0; Flag < FrameStreamFlag::Count; ++Flag) Writer.Write(Frame.StreamFlags[Flag] ? 1u : 0u, 1);
  // The entries must follow the numbering of FrameChunkTable, because the same Table index picks
  // the code to describe.
  const bool Present[FrameChunkTable::Count] = {
      !Frame.HasFlag(FrameStreamFlag::IndicesUnchanged), true, Frame.HasFlag(FrameStreamFlag::HasColors),
      Frame.HasFlag(FrameStreamFlag::HasNormals),        Frame.HasFlag(FrameStreamFlag::HasTangents),
      Frame.HasFlag(FrameStreamFlag::HasTexCoords),      Frame.HasFlag(FrameStreamFlag::HasMotionVectors)};
  for (int32_t Table = 0; Table < FrameChunkTable::Count; ++Table)
    if (Present[Table]) Codes[Table].WriteDescription(Writer);

  std::vector<uint32_t> Offsets;
  for (const PartStreams& Part : PartEvents) {
    if (HasParts) {
      // Offsets are whole bytes from the start of the payload, so a part must begin on a byte
      // boundary. Single-part chunks carry no offset and go on right after the tables.
      Writer.AlignToByte();
      Offsets.push_back(uint32_t(Writer.GetBytes().size()));
    }
    for (const StreamEvent& Event : Part.Events) {
      switch (Event.What) {
        case StreamEvent::Delta: Codes[Event.Table].WriteDelta(Writer, Event.Value); break;
        case StreamEvent::ByteSymbol: Codes[Event.Table].WriteSymbol(Writer, uint8_t(Event.Value)); break;
        case StreamEvent::Bits: Writer.Write(uint32_t(Event.Value), Event.BitCount); break;
      }
    }
  }

  const std::vector<uint8_t>& Payload = Writer.GetBytes();
  FrameChunkHeader Header{Options.Version, int32_t(Payload.size()), Frame.Indices.GetCount(), VertexCount};
  if (Frame.HasFlag(FrameStreamFlag::IndicesUnchanged)) Header.IndexCount = Frame.Indices.GetCount();
  std::vector<FrameSection> Sections(Frame.Sections.begin(), Frame.Sections.end());
  return AssembleFrameChunk(Header, Sections, Frame.Bounds, Offsets, Payload);
}

FrameGeometryStreams MakeGridFrame(int32_t Columns, int32_t Rows, int32_t SectionCount, float Phase,
                                   bool WithMotion) {
  FrameGeometryStreams Frame;
  for (int32_t Row = 0; Row < Rows; ++Row) {
    for (int32_t Column = 0; Column < Columns; ++Column) {
      const float X = float(Column) * 0.05f, Y = float(Row) * 0.05f;
      // Stays within -0.25 and 0.25 for any Phase, which the fixed z bounds set at the end rely
      // on.
      const float Z = 0.25f * std::sin(X * 3.0f + Phase) * std::cos(Y * 2.0f - Phase);
      Frame.Positions.Add(Vector3{X, Y, Z});
      Frame.TexCoords.Add(Vector2{float(Column) / float(Columns), float(Row) / float(Rows)});
      const uint8_t Nx = uint8_t(128 + int32_t(60.0f * std::cos(X * 3.0f + Phase)));
      Frame.Normals.Add(PackedBytes4{{Nx, uint8_t(128 + (Row % 7)), 250, 127}});
      Frame.Tangents.Add(PackedBytes4{{250, uint8_t(Nx ^ 3), 128, 255}});
      // Colours repeat in runs of four, so the repeat bit is exercised.
      const uint8_t Shade = uint8_t((Column / 4) * 9 + Row);
      Frame.Colors.Add(PackedBytes4{{Shade, uint8_t(255 - Shade), 17, 255}});
      if (WithMotion) Frame.MotionVectors.Add(Vector3{0.01f * std::cos(Phase), -0.02f, Z * 0.1f});
    }
  }
  for (int32_t Row = 0; Row + 1 < Rows; ++Row) {
    for (int32_t Column = 0; Column + 1 < Columns; ++Column) {
      const int32_t A = Row * Columns + Column;
      const int32_t Quad[6] = {A, A + 1, A + Columns, A + 1, A + Columns + 1, A + Columns};
      for (int32_t Index : Quad) Frame.Indices.Add(Index);
    }
  }
  const int32_t Triangles = Frame.Indices.GetCount() / 3;
  int32_t Start = 0;
  for (int32_t Section = 0; Section < SectionCount; ++Section) {
    // Computing the ends from the total spreads the remainder and makes the last section end at
    // the last triangle: 8 triangles in 3 sections give ends 2, 5 and 8. Fewer triangles than
    // sections leaves some sections empty.
    const int32_t End = Triangles * (Section + 1) / SectionCount;
    Frame.Sections.Add(FrameSection{Start * 3, End - Start, Section});
    Start = End;
  }
  Frame.Bounds = BoundsRecord{{0, 0, -0.25f}, {float(Columns - 1) * 0.05f, float(Rows - 1) * 0.05f, 0.25f}, 1, {}};
  Frame.StreamFlags[FrameStreamFlag::HasNormals] = 1;
  Frame.StreamFlags[FrameStreamFlag::HasTangents] = 1;
  Frame.StreamFlags[FrameStreamFlag::HasTexCoords] = 1;
  Frame.StreamFlags[FrameStreamFlag::HasColors] = 1;
  Frame.StreamFlags[FrameStreamFlag::HasMotionVectors] = WithMotion ? 1 : 0;
  return Frame;
}
