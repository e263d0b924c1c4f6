// Frame chunk decoding and the interpolated update of geometry sequences.
//
// The frames come from the chunk writer: a wave-animated grid of 317 x 317
// vertices (100,489 vertices, 199,712 triangles) with every stream, four
// frames of the sequence. The single-part decode (version 123) and the
// eight-part decode (version 124, on a pool of four task workers) are
// measured against three references over the same frames:
//   Reference/BitSerial  a decoder that reads the chunk one bit at a time
//                        and walks the canonical code per bit;
//   Reference/Inflate    zlib's inflate of the same decoded arrays stored as
//                        deflate at level 6;
//   Reference/Memcpy     a copy of the decoded bytes.
// Every decode reports output bytes/s (the decoded arrays) and symbols/s
// (the coded symbols, counted by the bit-serial decoder).
//
// Update/Interpolated blends two one-million-vertex frames (positions,
// both tangent-frame streams, texture coordinates, colours: 32 bytes per
// vertex) and uploads the result through the proxy, against
// Update/CopyRoof, a memcpy of both frames' bytes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/thread.h"
#include "geometry_sequence/frame_chunk.h"
#include "geometry_sequence/frame_constants.h"
#include "geometry_sequence/geometry_sequence_asset.h"
#include "geometry_sequence/geometry_sequence_component.h"
#include "geometry_sequence/geometry_sequence_proxy.h"
#include "geometry_sequence/testing/chunk_writer.h"
#include "host/io/archive.h"
#include "host/tasks/parallel_for.h"
#include "host/render/render_device.h"
#include "host/tasks/task_scheduler.h"

namespace {

// Times frame-chunk decoding and the interpolated update, each beside reference work over the same
// data. Frames() builds the shared chunks, decoded sizes and symbol counts on first use and aborts
// unless both chunk layouts and the bit-serial decoder yield identical arrays. The decode and
// reference cases then step through those frames by index, so every vector in BenchFrames must
// keep the same frame order. The update cases do not touch Frames(): one drives a proxy whose two
// frames are filled in by hand, the other copies the same number of bytes.
constexpr int32_t GridSide = 317;
constexpr int32_t FrameCount = 4;

// An array of Count elements whose values the caller writes.
template <typename T>
void Resize(DynArray<T>& Array, int32_t Count) {
  // Reset comes first because AddUninitialized appends: without it a reused array would keep its
  // old elements and the new ones would start after them.
  Array.Reset();
  Array.AddUninitialized(Count);
}

// ---- The bit-serial reference

struct SerialBits {
  const uint8_t* Data = nullptr;
  uint64_t Position = 0;
  // Bits leave each byte from the least significant end, and Position counts bits, not bytes:
  // position 10 is bit 2 of byte 1. Nothing here checks the end of Data, so callers must ask only
  // for bits the payload holds.
  uint32_t Bit() {
    const uint32_t Value = (Data[Position >> 3] >> (Position & 7)) & 1u;
    ++Position;
    return Value;
  }
  // The first bit read becomes bit 0 of the result, so a byte of 0x06 read with Bits(3) gives 0,
  // 1, 1 and the value 6. Count runs from 0, which reads nothing, to 32.
  uint32_t Bits(int32_t Count) {
    uint32_t Value = 0;
    for (int32_t i = 0; i < Count; ++i) Value |= Bit() << i;
    return Value;
  }
  float Float() {
    const uint32_t Word = Bits(32);
    float Value;
    std::memcpy(&Value, &Word, 4);
    return Value;
  }
};

// A canonical code walked one bit at a time: the count of codes per length
// and the symbols in code order.
struct SerialCode {
  int32_t Counts[HuffmanMaxCodeLength + 1] = {};
  int32_t Symbols[HuffmanMaxSymbols] = {};

  // Rebuilds the code from its lengths alone: a 9-bit symbol count, then 4 bits of length per
  // symbol. Walking the lengths in ascending order, and the symbols in ascending order within
  // each, puts Symbols in canonical code order. A symbol of length 0 has no code and is passed
  // over. Counts is added to and not cleared, so Read must run once on a fresh object.
  void Read(SerialBits& In) {
    const int32_t SymbolCount = int32_t(In.Bits(9));
    uint8_t Lengths[HuffmanMaxSymbols] = {};
    for (int32_t s = 0; s < SymbolCount; ++s) Lengths[s] = uint8_t(In.Bits(4));
    int32_t Next = 0;
    for (int32_t Length = 1; Length <= HuffmanMaxCodeLength; ++Length)
      for (int32_t s = 0; s < SymbolCount; ++s)
        if (Lengths[s] == Length) {
          Symbols[Next++] = s;
          ++Counts[Length];
        }
  }
  // Code bits arrive most significant first, unlike the raw fields read by Bits. First is the
  // lowest code of the current length and Index the place of its symbol. With lengths 1, 2, 2 for
  // symbols 0, 1, 2, the bits 1, 0 miss at length 1 (1 - 0 is not below 1), which sets Index to 1
  // and First to 2; at length 2 Code is 2, so Symbols[1 + 2 - 2] gives symbol 1.
  int32_t Decode(SerialBits& In, int64_t& Decoded) const {
    ++Decoded;
    int32_t Code = 0, First = 0, Index = 0;
    for (int32_t Length = 1; Length <= HuffmanMaxCodeLength; ++Length) {
      Code |= int32_t(In.Bit());
      const int32_t Count = Counts[Length];
      if (Code - First < Count) return Symbols[Index + Code - First];
      Index += Count;
      First = (First + Count) << 1;
      Code <<= 1;
    }
    std::abort();  // the benchmark's chunks are well formed
  }
  // Symbols 0 to 3 stand directly for -2, -1, 0 and 1. A higher symbol picks a base from
  // DeltaBaseTable and adds raw bits that follow its code: one bit for symbols 4 and 5, two for 6
  // and 7. Those raw bits do not count as symbols in Decoded. The sum is unsigned so that it wraps
  // instead of overflowing.
  int32_t Delta(SerialBits& In, int64_t& Decoded) const {
    const int32_t Symbol = Decode(In, Decoded);
    if (Symbol < 4) return Symbol - 2;
    return int32_t(uint32_t(DeltaBaseTable[Symbol]) + In.Bits((Symbol - 2) >> 1));
  }
};

// Decodes a version-123 chunk into Out; returns the symbols decoded.
int64_t DecodeBitSerial(const std::vector<uint8_t>& Chunk, FrameGeometryStreams& Out) {
  MemoryReader Reader(Chunk);
  FrameChunkHeader Header;
  // Each read starts where the last one ended, so header, sections, bounds and payload must be
  // taken in this order. The header also supplies the payload size and the vertex and index counts
  // that drive the loops below.
  Reader.Serialize(&Header, FrameChunkHeaderBytes);
  DynArray<FrameSection> Sections;
  SerializeElem12(Reader, Sections);
  SerializeBoundsRecord(Reader, Out.Bounds);
  std::vector<uint8_t> Payload(size_t(Header.PayloadBytes) + FrameChunkSpareBytes);
  Reader.Serialize(Payload.data(), Header.PayloadBytes);
  Out.Sections = Sections;
  SerialBits In{Payload.data(), 0};
  for (int32_t Flag = 0; Flag < FrameStreamFlag::Count; ++Flag) Out.StreamFlags[Flag] = uint8_t(In.Bit());
  SerialCode Codes[FrameChunkTable::Count];
  // Entries stand in FrameChunkTable order, since the loop below uses one index for both Present
  // and Codes. Positions have no flag and are always there. The codes of all present streams come
  // before the first stream's data, so a wrong entry here would misplace every later bit.
  const bool Present[FrameChunkTable::Count] = {
      !Out.HasFlag(FrameStreamFlag::IndicesUnchanged), true, Out.HasFlag(FrameStreamFlag::HasColors),
      Out.HasFlag(FrameStreamFlag::HasNormals),        Out.HasFlag(FrameStreamFlag::HasTangents),
      Out.HasFlag(FrameStreamFlag::HasTexCoords),      Out.HasFlag(FrameStreamFlag::HasMotionVectors)};
  for (int32_t t = 0; t < FrameChunkTable::Count; ++t)
    if (Present[t]) Codes[t].Read(In);
  const int32_t V = Header.VertexCount;
  int64_t Decoded = 0;
  Resize(Out.Indices, Header.IndexCount);
  // Running sums are kept unsigned because a negative delta is added as its two's complement and
  // must wrap: 5 plus 0xFFFFFFFE gives 3. The cast to int32_t afterwards restores the sign. The
  // position, texture coordinate and motion vector sums work the same way.
  uint32_t Sum = 0;
  for (int32_t i = 0; i < Header.IndexCount; ++i) {
    Sum += uint32_t(Codes[FrameChunkTable::Indices].Delta(In, Decoded));
    Out.Indices[i] = int32_t(Sum);
  }
  Resize(Out.Positions, V);
  {
    const float Scale = In.Float();
    // Braced initialisers are evaluated left to right, so the three bases are read in x, y, z
    // order; function arguments would not give that guarantee. Base and sum are added as integers
    // before scaling: base 100, sum -3 and scale 0.5 give 48.5.
    const uint32_t Base[3] = {In.Bits(32), In.Bits(32), In.Bits(32)};
    uint32_t S[3] = {0, 0, 0};
    for (int32_t v = 0; v < V; ++v) {
      for (int32_t c = 0; c < 3; ++c) S[c] += uint32_t(Codes[FrameChunkTable::Positions].Delta(In, Decoded));
      Out.Positions[v] = Vector3{float(int32_t(Base[0] + S[0])) * Scale, float(int32_t(Base[1] + S[1])) * Scale,
                                 float(int32_t(Base[2] + S[2])) * Scale};
    }
  }
  if (Out.HasFlag(FrameStreamFlag::HasColors)) {
    Resize(Out.Colors, V);
    uint32_t C[4];
    for (int32_t c = 0; c < 4; ++c) C[c] = uint32_t(GeometrySequenceConstants::ColorStartValues[c]);
    for (int32_t v = 0; v < V; ++v) {
      // A set bit means the vertex repeats the previous colour and no deltas follow; a clear bit
      // brings four deltas. For the first vertex the previous colour is the start values.
      if (In.Bit() == 0)
        for (int32_t c = 0; c < 4; ++c) C[c] += uint32_t(Codes[FrameChunkTable::Colors].Delta(In, Decoded));
      // The sums stay in coded channel order; channels 0 and 2 trade places only on output, where
      // the casts keep the low 8 bits.
      Out.Colors[v] = PackedBytes4{{uint8_t(C[2]), uint8_t(C[1]), uint8_t(C[0]), uint8_t(C[3])}};
    }
  }
  // These streams use the plain symbol as a step modulo 256, not Delta, and start from 128 in each
  // component. A symbol of 200 therefore acts as -56: 128 + 200 is 328, which is stored as 72. All
  // normals come before the first tangent.
  for (int32_t Table : {int32_t(FrameChunkTable::Normals), int32_t(FrameChunkTable::Tangents)}) {
    if (!Present[Table]) continue;
    DynArray<PackedBytes4>& Stream = Table == FrameChunkTable::Normals ? Out.Normals : Out.Tangents;
    Resize(Stream, V);
    uint8_t A[4] = {128, 128, 128, 128};
    for (int32_t v = 0; v < V; ++v) {
      for (int32_t c = 0; c < 4; ++c) A[c] = uint8_t(A[c] + Codes[Table].Decode(In, Decoded));
      Stream[v] = PackedBytes4{{A[0], A[1], A[2], A[3]}};
    }
  }
  if (Out.HasFlag(FrameStreamFlag::HasTexCoords)) {
    const int32_t Precision = int32_t(In.Bits(32));
    const float RangeU = In.Float(), RangeV = In.Float();
    float Divisor = 1.0f;
    TexCoordDivisor(Precision, Divisor);
    // Both coordinates share one scale taken from the larger range, so ranges 1 and 4 with a
    // divisor of 1024 make one step 4 / 1024 = 0.00390625 in either direction.
    const float Scale = (RangeU > RangeV ? RangeU : RangeV) / Divisor;
    Resize(Out.TexCoords, V);
    uint32_t U = 0, W = 0;
    for (int32_t v = 0; v < V; ++v) {
      U += uint32_t(Codes[FrameChunkTable::TexCoords].Delta(In, Decoded));
      W += uint32_t(Codes[FrameChunkTable::TexCoords].Delta(In, Decoded));
      Out.TexCoords[v] = Vector2{float(int32_t(U)) * Scale, float(int32_t(W)) * Scale};
    }
  }
  // Unlike positions, motion vectors carry a scale but no base, so their sums start from zero.
  // Like the other optional streams, an absent one leaves its array in Out as it was; callers that
  // compare results must pass a fresh Out.
  if (Out.HasFlag(FrameStreamFlag::HasMotionVectors)) {
    const float Scale = In.Float();
    Resize(Out.MotionVectors, V);
    uint32_t S[3] = {0, 0, 0};
    for (int32_t v = 0; v < V; ++v) {
      for (int32_t c = 0; c < 3; ++c) S[c] += uint32_t(Codes[FrameChunkTable::MotionVectors].Delta(In, Decoded));
      Out.MotionVectors[v] = Vector3{float(int32_t(S[0])) * Scale, float(int32_t(S[1])) * Scale,
                                     float(int32_t(S[2])) * Scale};
    }
  }
  return Decoded;
}

// ---- The frames

template <typename T>
void Append(std::vector<uint8_t>& Out, const DynArray<T>& Array) {
  const auto* Bytes = reinterpret_cast<const uint8_t*>(Array.GetData());
  Out.insert(Out.end(), Bytes, Bytes + size_t(Array.GetCount()) * sizeof(T));
}

// The decoded arrays of a frame, in one block.
std::vector<uint8_t> DecodedBytes(const FrameGeometryStreams& Frame) {
  std::vector<uint8_t> Out;
  Append(Out, Frame.Indices);
  Append(Out, Frame.Positions);
  Append(Out, Frame.Colors);
  Append(Out, Frame.Normals);
  Append(Out, Frame.Tangents);
  Append(Out, Frame.TexCoords);
  Append(Out, Frame.MotionVectors);
  return Out;
}

// Floats are compared by their bits, so a result that differs only in rounding fails. Bounds,
// sections and stream flags take no part.
bool SameDecode(const FrameGeometryStreams& A, const FrameGeometryStreams& B) {
  return DecodedBytes(A) == DecodedBytes(B);
}

// The five vectors run in parallel: entry i of each belongs to frame i. Symbols comes from the
// single-part chunk and also serves as the count for the eight-part rate.
struct BenchFrames {
  std::vector<std::vector<uint8_t>> SinglePart;
  std::vector<std::vector<uint8_t>> EightParts;
  std::vector<std::vector<uint8_t>> Deflated;
  std::vector<size_t> OutputBytes;
  std::vector<int64_t> Symbols;

  BenchFrames() {
    FrameChunkWriteOptions Eight;
    Eight.Version = FrameChunkVersionParts;
    Eight.PartCount = 8;
    for (int32_t i = 0; i < FrameCount; ++i) {
      const FrameGeometryStreams Frame = MakeGridFrame(GridSide, GridSide, 4, 0.37f * float(i), true);
      SinglePart.push_back(WriteFrameChunk(Frame, {}));
      EightParts.push_back(WriteFrameChunk(Frame, Eight));
      // Both decoders must agree before anything is timed.
      FrameGeometryStreams Fast, Serial, Parts;
      FrameDecodeContext Context;
      MemoryReader Reader(SinglePart.back());
      MemoryReader PartReader(EightParts.back());
      if (!Context.DecodeChunk(Reader, Fast) || !Context.DecodeChunk(PartReader, Parts)) std::abort();
      Symbols.push_back(DecodeBitSerial(SinglePart.back(), Serial));
      if (!SameDecode(Fast, Serial) || !SameDecode(Fast, Parts)) std::abort();
      const std::vector<uint8_t> Raw = DecodedBytes(Fast);
      OutputBytes.push_back(Raw.size());
      // Size goes in as the room available, the worst case from compressBound, and comes back as
      // the bytes written. The resize must follow, because Reference_Inflate passes the vector's
      // size as the length of the input.
      uLongf Size = compressBound(uLong(Raw.size()));
      std::vector<uint8_t> Packed(Size);
      if (compress2(Packed.data(), &Size, Raw.data(), uLong(Raw.size()), 6) != Z_OK) std::abort();
      Packed.resize(Size);
      Deflated.push_back(std::move(Packed));
    }
  }
};

// Built on the first call and kept until exit. The cases call this before their loops, so neither
// the building nor its checks enter a measured time.
const BenchFrames& Frames() {
  static const BenchFrames Made;
  return Made;
}

// The library may call a benchmark function several times while it settles the iteration count;
// the static makes the pool once however often that happens.
void EnsureWorkers() {
  static const bool Made = [] {
    return GetTaskScheduler().CreateThreadPool(TaskThreadAny, 4, 0x20000, 5) != nullptr;
  }();
  (void)Made;
}

// Symbols and Bytes are totals over all iterations; the library divides them by the measured time.
void Report(benchmark::State& State, int64_t Symbols, int64_t Bytes) {
  State.SetBytesProcessed(Bytes);
  State.counters["symbols/s"] = benchmark::Counter(double(Symbols), benchmark::Counter::kIsRate);
  State.counters["cores"] = double(GetUsableProcessorCount());
}

// Chunks must be one of the vectors in Frames(), because index i also selects that frame's symbol
// count and size. Context and Out live across iterations, while the reader is made anew so that
// each decode starts at the head of its chunk.
void DecodeChunks(benchmark::State& State, const std::vector<std::vector<uint8_t>>& Chunks) {
  const BenchFrames& F = Frames();
  FrameDecodeContext Context;
  FrameGeometryStreams Out;
  int64_t Symbols = 0, Bytes = 0;
  size_t i = 0;
  for (auto _ : State) {
    MemoryReader Reader(Chunks[i]);
    if (!Context.DecodeChunk(Reader, Out)) State.SkipWithError("decode failed");
    benchmark::DoNotOptimize(Out.Positions.GetData());
    Symbols += F.Symbols[i];
    Bytes += int64_t(F.OutputBytes[i]);
    i = (i + 1) % Chunks.size();
  }
  Report(State, Symbols, Bytes);
}

void Decode_SinglePart(benchmark::State& State) { DecodeChunks(State, Frames().SinglePart); }

void Decode_EightParts(benchmark::State& State) {
  EnsureWorkers();
  DecodeChunks(State, Frames().EightParts);
  State.counters["workers"] = double(std::min(7, GetParallelForWorkerCount()));
}

void Reference_BitSerial(benchmark::State& State) {
  const BenchFrames& F = Frames();
  FrameGeometryStreams Out;
  int64_t Symbols = 0, Bytes = 0;
  size_t i = 0;
  for (auto _ : State) {
    Symbols += DecodeBitSerial(F.SinglePart[i], Out);
    benchmark::DoNotOptimize(Out.Positions.GetData());
    Bytes += int64_t(F.OutputBytes[i]);
    i = (i + 1) % F.SinglePart.size();
  }
  Report(State, Symbols, Bytes);
  // Taken from frame 0 and from the whole chunk, so header, sections, code lengths and raw bits
  // are all spread over the symbols.
  State.counters["bits/symbol"] = double(F.SinglePart[0].size() * 8) / double(F.Symbols[0]);
}

void Reference_Inflate(benchmark::State& State) {
  const BenchFrames& F = Frames();
  // Sized from frame 0 for all frames, so no later frame may decode to more bytes; uncompress
  // would then report an error.
  std::vector<uint8_t> Out(F.OutputBytes[0]);
  int64_t Bytes = 0;
  size_t i = 0;
  for (auto _ : State) {
    // Set again in every pass, because uncompress replaces the capacity with the length it
    // produced.
    uLongf Size = uLongf(Out.size());
    if (uncompress(Out.data(), &Size, F.Deflated[i].data(), uLong(F.Deflated[i].size())) != Z_OK)
      State.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(Out.data());
    Bytes += int64_t(Size);
    i = (i + 1) % F.Deflated.size();
  }
  State.SetBytesProcessed(Bytes);
  State.counters["ratio"] = double(F.OutputBytes[0]) / double(F.Deflated[0].size());
}

void Reference_Memcpy(benchmark::State& State) {
  const BenchFrames& F = Frames();
  std::vector<uint8_t> Source(F.OutputBytes[0], 1), Out(F.OutputBytes[0]);
  for (auto _ : State) {
    std::memcpy(Out.data(), Source.data(), Out.size());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Out.size()));
}

// ---- The interpolated update

constexpr int32_t UpdateVertices = 1000000;
// Positions, normals, tangents, texture coordinates and colours in that order, 32 bytes in all. A
// stream added to UpdateFrame needs its size added here, or both update cases report a wrong rate.
constexpr int64_t UpdateBytesPerVertex = 12 + 4 + 4 + 8 + 4;

// Render data over two frames made once: the pair never changes, so every
// update is the blend and its uploads.
class HeldPairRenderData final : public GeometryTrackRenderData {
 public:
  bool InitialDecode(float, bool, int32_t&, FrameGeometryStreams&) override { return false; }
  // Reports success without writing, so the frames that Update_Interpolated stores in FrameA and
  // FrameB stay in place.
  bool DecodeFrame(int32_t, FrameGeometryStreams&) override { return true; }
  bool AreFramesCompatible(int32_t, int32_t) const override { return true; }
  void GetFramesAtTime(float Time, bool, bool, int32_t& A, int32_t& B, float& Blend) const override {
    A = 0;
    B = 1;
    // Keeps the fraction of the time: 1.25 gives 0.25, and floor keeps negative times in range
    // too, with -0.25 giving 0.75.
    Blend = Time - std::floor(Time);
  }
};

GeometryTrackRenderData* MakeHeldPair(int32_t) { return new HeldPairRenderData(); }

// Lays the vertices out as 1000 rows of 1000, so vertex 234567 has X 567 and Y 234. Only the Z
// position and the second colour byte depend on Phase. The index array stays empty, with
// IndicesUnchanged set.
FrameGeometryStreams UpdateFrame(float Phase) {
  FrameGeometryStreams Frame;
  for (int32_t Flag : {FrameStreamFlag::HasNormals, FrameStreamFlag::HasTangents, FrameStreamFlag::HasTexCoords,
                       FrameStreamFlag::HasColors, FrameStreamFlag::IndicesUnchanged})
    Frame.StreamFlags[Flag] = 1;
  Resize(Frame.Positions, UpdateVertices);
  Resize(Frame.Normals, UpdateVertices);
  Resize(Frame.Tangents, UpdateVertices);
  Resize(Frame.TexCoords, UpdateVertices);
  Resize(Frame.Colors, UpdateVertices);
  for (int32_t v = 0; v < UpdateVertices; ++v) {
    const float X = float(v % 1000), Y = float(v / 1000);
    Frame.Positions[v] = Vector3{X, Y, std::sin(X * 0.01f + Phase)};
    Frame.Normals[v] = PackedBytes4{{uint8_t(v), uint8_t(v >> 3), 127, 0}};
    Frame.Tangents[v] = PackedBytes4{{127, uint8_t(v >> 5), uint8_t(v), 0}};
    Frame.TexCoords[v] = Vector2{X * 0.001f, Y * 0.001f};
    Frame.Colors[v] = PackedBytes4{{uint8_t(v), uint8_t(Phase * 10.0f), 200, 255}};
  }
  return Frame;
}

void Update_Interpolated(benchmark::State& State) {
  InitializeGpuDevice();
  ReflectedObject* Package = ConstructObject(GetModuleRootClass(), nullptr, nullptr);
  auto* Sequence = ConstructObject<GeometrySequence>(Package);
  auto* Track = ConstructObject<StreamedGeometryTrack>(Package);
  FrameInfoRecord Info;
  Track->FrameInfos.Add(Info);
  Info.Time = 1.0f;
  Track->FrameInfos.Add(Info);
  Sequence->Tracks.Add(Track);
  auto* Component = ConstructObject<GeometrySequenceComponent>(Package);
  Component->Sequence = Sequence;
  Component->TrackSettings.AddDefaulted(1);
  GeometrySequenceProxy Proxy(*Component, &MakeHeldPair);
  GeometryTrackRenderData& H = *Proxy.TrackRenderData[0];
  *H.FrameA = UpdateFrame(0.0f);
  *H.FrameB = UpdateFrame(1.0f);
  float Time = 0.1f;
  Proxy.PlaybackTime = Time;
  Proxy.UpdateTracks();  // sizes the buffers
  for (auto _ : State) {
    // Time steps from 0.1 to just above 0.8 and starts over. Each update thus gets a different
    // time from the one before, and the blend factor stays strictly between 0 and 1, so both
    // frames contribute.
    Time = Time > 0.8f ? 0.1f : Time + 0.01f;
    Proxy.PlaybackTime = Time;
    Proxy.UpdateTracks();
  }
  // The factor 2 counts both source frames, 64,000,000 bytes per update, which matches the two
  // copies in Update_CopyRoof and makes the rates comparable.
  State.SetBytesProcessed(int64_t(State.iterations()) * UpdateVertices * UpdateBytesPerVertex * 2);
  State.counters["vertices/s"] =
      benchmark::Counter(double(State.iterations()) * UpdateVertices, benchmark::Counter::kIsRate);
  Component->TrackSettings.Empty();
}

void Update_CopyRoof(benchmark::State& State) {
  const size_t Bytes = size_t(UpdateVertices) * size_t(UpdateBytesPerVertex);
  std::vector<uint8_t> A(Bytes, 1), B(Bytes, 2), OutA(Bytes), OutB(Bytes);
  for (auto _ : State) {
    std::memcpy(OutA.data(), A.data(), Bytes);
    std::memcpy(OutB.data(), B.data(), Bytes);
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Bytes) * 2);
  State.counters["vertices/s"] =
      benchmark::Counter(double(State.iterations()) * UpdateVertices, benchmark::Counter::kIsRate);
}

}  // namespace

// Wall time is used because the processor time measured by default covers only the calling thread
// and would miss work done on the pool. Cases run in registration order by default, so the
// single-part case finishes before the eight-part case creates its workers.
BENCHMARK(Decode_SinglePart)->Name("Decode/SinglePart")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Decode_EightParts)->Name("Decode/EightParts")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Reference_BitSerial)->Name("Reference/BitSerial")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Reference_Inflate)->Name("Reference/Inflate")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Reference_Memcpy)->Name("Reference/Memcpy")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Update_Interpolated)->Name("Update/Interpolated")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Update_CopyRoof)->Name("Update/CopyRoof")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
