#pragma once
// A writer of frame chunks for tests, fuzz seeds and benchmarks: it turns
// plain frames into version-123 and version-124 chunks exactly as
// FrameDecodeContext::DecodeChunk reads them, with the same configured
// constants (geometry_sequence/frame_constants.h).
//
// Quantisation: positions are rounded to multiples of PositionScale (the
// part's first vertex is its base), texture coordinates to the larger of
// the two coordinate ranges divided by 2^TexCoordPrecision, motion vectors
// to multiples of MotionVectorScale; indices, sections, bounds, colours,
// normals and tangents are kept exactly. Code lengths come from the symbol
// counts of each stream, limited to 11 bits.
#include <cstdint>
#include <vector>

#include "geometry_sequence/frame_chunk.h"
#include "geometry_sequence/frame_geometry.h"

// Least-significant-bit-first bit writer.
class FrameBitWriter {
 public:
  void Write(uint64_t Value, int32_t Bits);
  void AlignToByte();
  int64_t GetBitCount() const { return BitCount; }
  const std::vector<uint8_t>& GetBytes() const { return Bytes; }

 private:
  std::vector<uint8_t> Bytes;
  int64_t BitCount = 0;
};

// The symbol and extra bits of a signed value: symbols 0..3 for -2..1,
// else 2k+2 (2^k..2^(k+1)-1) or 2k+3 (-2^(k+1)..-2^k-1) with k extra bits.
struct DeltaCode {
  uint32_t Symbol;
  int32_t ExtraBits;
  uint32_t Extra;
};
DeltaCode EncodeDelta(int32_t Value);

// Code lengths (at most MaxLength) of a prefix code for symbol Counts;
// symbols of count 0 get length 0, a lone symbol length 1.
void BuildCodeLengths(const uint64_t* Counts, int32_t SymbolCount, int32_t MaxLength, uint8_t* Lengths);

// A canonical code built from lengths: the table description and the
// reversed codes the writer emits.
struct WriterCode {
  int32_t SymbolCount = 0;  // described symbols (highest used + 1)
  uint8_t Lengths[HuffmanMaxSymbols] = {};
  uint16_t Codes[HuffmanMaxSymbols] = {};
  void Build(const uint64_t* Counts, int32_t AlphabetSize);
  // A code of given lengths (Count symbols described).
  void FromLengths(const uint8_t* SymbolLengths, int32_t Count);
  void WriteDescription(FrameBitWriter& Writer) const;
  void WriteSymbol(FrameBitWriter& Writer, uint32_t Symbol) const { Writer.Write(Codes[Symbol], Lengths[Symbol]); }
  void WriteDelta(FrameBitWriter& Writer, int32_t Value) const;
};

struct FrameChunkWriteOptions {
  int32_t Version = FrameChunkVersionSinglePart;
  int32_t PartCount = 1;  // version 124 only
  float PositionScale = 1.0f / 1024.0f;
  int32_t TexCoordPrecision = 16;
  float MotionVectorScale = 1.0f / 1024.0f;
};

// The chunk of Frame: its StreamFlags say which streams are written
// (IndicesUnchanged writes no index stream). Trusted: the per-vertex arrays
// whose flags are set have one element per position.
std::vector<uint8_t> WriteFrameChunk(const FrameGeometryStreams& Frame, const FrameChunkWriteOptions& Options);

// Bytes of a chunk from its parts: header, sections, bounds, the part
// offsets (version 124), then the payload.
std::vector<uint8_t> AssembleFrameChunk(const FrameChunkHeader& Header, const std::vector<FrameSection>& Sections,
                                        const BoundsRecord& Bounds, const std::vector<uint32_t>& PartOffsets,
                                        const std::vector<uint8_t>& Payload);

// A deterministic test mesh: a grid of Columns x Rows vertices with every
// stream filled (motion vectors when WithMotion), two triangles per cell
// and SectionCount sections; Phase moves the surface so that frames of a
// sequence differ.
FrameGeometryStreams MakeGridFrame(int32_t Columns, int32_t Rows, int32_t SectionCount, float Phase,
                                   bool WithMotion);
