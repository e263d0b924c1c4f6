// The vertex streams of a section's buffers written from its vertices: the
// one-by-one form, and an eight-lane form of the tangent frames for
// processors with AVX2 (picked once through the processor identification).
// Both give the same bytes: the lanes run the one-by-one form's operations
// in its order, without fused multiply-adds, so every rounding is the same.
#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "core/math/half_float.h"
#include "core/math/matrix_math.h"
#include "core/math/snorm_packing.h"
#include "core/math/vector_math.h"
#include "mesh/conversion/sectioned_mesh_proxy.h"
#include "platform/cpu_id.h"

namespace {

void WritePositionAndColor(VertexBufferSet& Buffers, size_t I, const MeshSectionVertex& Vertex) {
  std::memcpy(Buffers.PositionData.GetData() + I * VertexBufferSet::PositionStride, &Vertex.Position, 12);
  std::memcpy(Buffers.ColorData.GetData() + I * VertexBufferSet::ColorStride, &Vertex.Color, 4);
}

// The tangent frame of one vertex as the packed bytes give it back, with
// the binormal's sign from the determinant of (tangent, binormal, normal).
void WriteFrameOneByOne(VertexBufferSet& Buffers, int32_t I, const MeshSectionVertex& Vertex) {
  SectionRenderVertex Packed;
  MeshConversionLibrary::PackRenderVertex(Packed, Vertex);
  const Vector3 T{UnpackSnorm8(Packed.PackedTangent[0]), UnpackSnorm8(Packed.PackedTangent[1]),
                  UnpackSnorm8(Packed.PackedTangent[2])};
  const Vector3 M{UnpackSnorm8(Packed.PackedNormal[0]), UnpackSnorm8(Packed.PackedNormal[1]),
                  UnpackSnorm8(Packed.PackedNormal[2])};
  const float W = UnpackSnorm8(Packed.PackedNormal[3]);
  const Vector3 B = Cross(M, T) * W;
  const Matrix44 Frame{{{T.x, T.y, T.z, 0}, {B.x, B.y, B.z, 0}, {M.x, M.y, M.z, 0}, {0, 0, 0, 1}}};
  const float Sign = Matrix44Determinant(Frame) >= 0.0f ? 1.0f : -1.0f;
  uint8_t* Tangent = Buffers.TangentData.GetData() + size_t(I) * Buffers.GetTangentStride();
  if (Buffers.HighPrecisionTangents) {
    const int16_t Words[8] = {PackSnorm16(T.x), PackSnorm16(T.y), PackSnorm16(T.z), PackedSignPositive16,
                              PackSnorm16(M.x), PackSnorm16(M.y), PackSnorm16(M.z), PackSnorm16(Sign)};
    std::memcpy(Tangent, Words, sizeof(Words));
  } else {
    const int8_t Bytes[8] = {Packed.PackedTangent[0], Packed.PackedTangent[1], Packed.PackedTangent[2],
                             PackedSignPositive8,     Packed.PackedNormal[0],  Packed.PackedNormal[1],
                             Packed.PackedNormal[2],  PackSnorm8(Sign)};
    std::memcpy(Tangent, Bytes, sizeof(Bytes));
  }
}

void WriteUVsOneByOne(VertexBufferSet& Buffers, int32_t I, const MeshSectionVertex& Vertex) {
  const Vector2 UVs[4] = {Vertex.UV0, Vertex.UV1, Vertex.UV2, Vertex.UV3};
  uint8_t* Out = Buffers.TexCoordData.GetData() + size_t(I) * Buffers.GetTexCoordStride();
  for (int32_t C = 0; C < Buffers.TexCoordChannels && C < 4; ++C) {
    if (Buffers.FullPrecisionUVs) {
      std::memcpy(Out + 8 * C, &UVs[C], 8);
    } else {
      const uint16_t Halves[2] = {FloatToHalf(UVs[C].x), FloatToHalf(UVs[C].y)};
      std::memcpy(Out + 4 * C, Halves, 4);
    }
  }
}

#define SECTION_LANES __attribute__((target("avx2,f16c")))

// PackSnorm8 / PackSnorm16 of eight values: the scaled value clamped, plus
// one half, truncated and stepped down where truncation went up; NaN packs
// to 0.
SECTION_LANES inline __m256i PackSnormLanes(__m256 V, float Scale, float Low, float High) {
  __m256 X = _mm256_mul_ps(V, _mm256_set1_ps(Scale));
  const __m256 Ordered = _mm256_cmp_ps(X, X, _CMP_ORD_Q);
  X = _mm256_min_ps(_mm256_max_ps(X, _mm256_set1_ps(Low)), _mm256_set1_ps(High));
  const __m256 Y = _mm256_add_ps(X, _mm256_set1_ps(0.5f));
  __m256i T = _mm256_cvttps_epi32(Y);
  const __m256 Above = _mm256_cmp_ps(_mm256_cvtepi32_ps(T), Y, _CMP_GT_OQ);
  T = _mm256_add_epi32(T, _mm256_castps_si256(Above));
  return _mm256_and_si256(T, _mm256_castps_si256(Ordered));
}

SECTION_LANES inline __m256i Pack8(__m256 V) { return PackSnormLanes(V, Snorm8PackScale, -128.0f, 127.0f); }
SECTION_LANES inline __m256i Pack16(__m256 V) { return PackSnormLanes(V, Snorm16PackScale, -32768.0f, 32767.0f); }
SECTION_LANES inline __m256 Unpack8(__m256i Q) {
  return _mm256_mul_ps(_mm256_cvtepi32_ps(Q), _mm256_set1_ps(Snorm8UnpackScale));
}
SECTION_LANES inline __m256 Mul(__m256 A, __m256 B) { return _mm256_mul_ps(A, B); }
SECTION_LANES inline __m256 Sub(__m256 A, __m256 B) { return _mm256_sub_ps(A, B); }
// Four low bytes of A, B, C, D (in that order from the lowest) per lane.
SECTION_LANES inline __m256i Bytes4(__m256i A, __m256i B, __m256i C, __m256i D) {
  const __m256i Low = _mm256_set1_epi32(0xFF);
  return _mm256_or_si256(
      _mm256_or_si256(_mm256_and_si256(A, Low), _mm256_slli_epi32(_mm256_and_si256(B, Low), 8)),
      _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(C, Low), 16), _mm256_slli_epi32(D, 24)));
}
// The float at each lane's index past Base.
SECTION_LANES inline __m256 Gather(const float* Base, __m256i Index) { return _mm256_i32gather_ps(Base, Index, 4); }
// Two low 16-bit halves of A and B per lane.
SECTION_LANES inline __m256i Words2(__m256i A, __m256i B) {
  return _mm256_or_si256(_mm256_and_si256(A, _mm256_set1_epi32(0xFFFF)), _mm256_slli_epi32(B, 16));
}

// Positions, colours and tangent frames of Blocks x 8 vertices from
// Vertices on, into the streams of vertex First on.
SECTION_LANES void WriteFramesEightLanes(VertexBufferSet& Buffers, const MeshSectionVertex* Vertices, int32_t First,
                                         int32_t Blocks) {
  static_assert(sizeof(MeshSectionVertex) % 4 == 0);
  constexpr int32_t Stride = int32_t(sizeof(MeshSectionVertex) / 4);
  constexpr int32_t NormalAt = int32_t(offsetof(MeshSectionVertex, Normal) / 4);
  constexpr int32_t TangentAt = int32_t(offsetof(MeshSectionVertex, Tangent) / 4);
  constexpr size_t FlipByte = offsetof(MeshSectionVertex, Tangent) + offsetof(MeshSectionTangent, FlipBinormal);
  static_assert(FlipByte % 4 == 0 && sizeof(bool) == 1);
  constexpr int32_t FlipWord = int32_t(FlipByte / 4);
  static_assert(offsetof(MeshSectionTangent, TangentX) == 0);
  const __m256i Lane = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(Stride));
  const bool Wide = Buffers.HighPrecisionTangents;
  for (int32_t Block = 0; Block < Blocks; ++Block) {
    const MeshSectionVertex* V = Vertices + size_t(Block) * 8;
    const size_t Vertex = size_t(First) + size_t(Block) * 8;
    // Positions and colours of the block, while its records are at hand.
    for (int32_t L = 0; L < 8; ++L) WritePositionAndColor(Buffers, Vertex + size_t(L), V[L]);
    const float* Base = reinterpret_cast<const float*>(V);
    const __m256 Nx = Gather(Base + NormalAt, Lane), Ny = Gather(Base + NormalAt + 1, Lane),
                 Nz = Gather(Base + NormalAt + 2, Lane);
    const __m256 Tx = Gather(Base + TangentAt, Lane), Ty = Gather(Base + TangentAt + 1, Lane),
                 Tz = Gather(Base + TangentAt + 2, Lane);
    // The flag's byte is the low byte of its aligned word (the rest is the
    // record's padding, masked off).
    const __m256i FlipWords = _mm256_i32gather_epi32(reinterpret_cast<const int*>(Base) + FlipWord, Lane, 4);
    const __m256i Flip =
        _mm256_cmpgt_epi32(_mm256_and_si256(FlipWords, _mm256_set1_epi32(0xFF)), _mm256_setzero_si256());

    const __m256i Pt0 = Pack8(Tx), Pt1 = Pack8(Ty), Pt2 = Pack8(Tz);
    const __m256i Pm0 = Pack8(Nx), Pm1 = Pack8(Ny), Pm2 = Pack8(Nz);
    const __m256i Pw = _mm256_blendv_epi8(_mm256_set1_epi32(PackedSignPositive8), _mm256_set1_epi32(PackedSignNegative8),
                                          Flip);
    const __m256 T0 = Unpack8(Pt0), T1 = Unpack8(Pt1), T2 = Unpack8(Pt2);
    const __m256 M0 = Unpack8(Pm0), M1 = Unpack8(Pm1), M2 = Unpack8(Pm2);
    const __m256 W = Unpack8(Pw);
    // B = Cross(M, T) * W.
    const __m256 B0 = Mul(Sub(Mul(M1, T2), Mul(M2, T1)), W);
    const __m256 B1 = Mul(Sub(Mul(M2, T0), Mul(M0, T2)), W);
    const __m256 B2 = Mul(Sub(Mul(M0, T1), Mul(M1, T0)), W);
    // The determinant of rows (T, 0), (B, 0), (M, 0), (0, 0, 0, 1) along
    // its first column. The terms the zeros and the one leave out are
    // signed zeros, which change no non-zero sum, and a zero determinant
    // gives the positive sign whatever its own.
    const __m256 Minor0 = Sub(Mul(B1, M2), Mul(B2, M1));
    const __m256 Minor1 = Sub(Mul(T1, M2), Mul(T2, M1));
    const __m256 Minor2 = Sub(Mul(T1, B2), Mul(T2, B1));
    const __m256 D = _mm256_add_ps(Sub(Mul(T0, Minor0), Mul(B0, Minor1)), Mul(M0, Minor2));
    const __m256 Sign =
        _mm256_blendv_ps(_mm256_set1_ps(-1.0f), _mm256_set1_ps(1.0f), _mm256_cmp_ps(D, _mm256_setzero_ps(), _CMP_GE_OQ));

    if (!Wide) {
      const __m256i Lo = Bytes4(Pt0, Pt1, Pt2, _mm256_set1_epi32(PackedSignPositive8));
      const __m256i Hi = Bytes4(Pm0, Pm1, Pm2, Pack8(Sign));
      // Lane pairs (Lo, Hi) are the eight-byte frames of the block's vertices.
      const __m256i A = _mm256_unpacklo_epi32(Lo, Hi);  // vertices 0 1 | 4 5
      const __m256i C = _mm256_unpackhi_epi32(Lo, Hi);  // vertices 2 3 | 6 7
      uint8_t* Out = Buffers.TangentData.GetData() + Vertex * 8;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(Out), _mm256_permute2x128_si256(A, C, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(Out + 32), _mm256_permute2x128_si256(A, C, 0x31));
    } else {
      alignas(32) int32_t Words[4][8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(Words[0]), Words2(Pack16(T0), Pack16(T1)));
      _mm256_store_si256(reinterpret_cast<__m256i*>(Words[1]),
                         Words2(Pack16(T2), _mm256_set1_epi32(PackedSignPositive16)));
      _mm256_store_si256(reinterpret_cast<__m256i*>(Words[2]), Words2(Pack16(M0), Pack16(M1)));
      _mm256_store_si256(reinterpret_cast<__m256i*>(Words[3]), Words2(Pack16(M2), Pack16(Sign)));
      uint8_t* Out = Buffers.TangentData.GetData() + Vertex * 16;
      for (int32_t L = 0; L < 8; ++L) {
        const int32_t Frame[4] = {Words[0][L], Words[1][L], Words[2][L], Words[3][L]};
        std::memcpy(Out + size_t(L) * 16, Frame, 16);
      }
    }
  }
}

#undef SECTION_LANES

bool ProcessorRunsSectionLanes() {
  static const bool Runs = CpuRunsAvx2AndF16c();
  return Runs;
}

}  // namespace

bool SectionVertexLanesAvailable() { return ProcessorRunsSectionLanes(); }

void WriteSectionVertex(VertexBufferSet& Buffers, int32_t I, const MeshSectionVertex& Vertex) {
  WritePositionAndColor(Buffers, size_t(I), Vertex);
  WriteFrameOneByOne(Buffers, I, Vertex);
  WriteUVsOneByOne(Buffers, I, Vertex);
}

void WriteSectionVertices(VertexBufferSet& Buffers, const MeshSectionVertex* Vertices, int32_t Count,
                          SectionVertexBody Body) {
  if (Count <= 0) return;
  // Fastest, or eight lanes where the processor runs them.
  if (Body != SectionVertexBody::OneByOne)
    Body = ProcessorRunsSectionLanes() ? SectionVertexBody::EightLanes : SectionVertexBody::OneByOne;

  // A run of vertices at a time, small enough to stay in the cache while
  // each stream is written from it.
  constexpr int32_t Run = 512;
  static_assert(Run % 8 == 0);
  static_assert(offsetof(MeshSectionVertex, UV3) == offsetof(MeshSectionVertex, UV0) + 3 * sizeof(Vector2));
  const bool HalfUVs = !Buffers.FullPrecisionUVs && Buffers.TexCoordChannels == 4;
  for (int32_t First = 0; First < Count; First += Run) {
    const int32_t End = Count - First < Run ? Count : First + Run;
    int32_t Done = First;
    if (Body == SectionVertexBody::EightLanes) {
      WriteFramesEightLanes(Buffers, Vertices + First, First, (End - First) / 8);
      Done = First + (End - First) / 8 * 8;
    }
    for (int32_t I = Done; I < End; ++I) {
      WritePositionAndColor(Buffers, size_t(I), Vertices[I]);
      WriteFrameOneByOne(Buffers, I, Vertices[I]);
    }
    // Halves of all four channels: each vertex's eight floats in a row.
    if (HalfUVs) {
      FloatGroupsToHalves(&Vertices[First].UV0.x, sizeof(MeshSectionVertex),
                          reinterpret_cast<uint16_t*>(Buffers.TexCoordData.GetData()) + size_t(First) * 8,
                          size_t(End - First));
    } else {
      for (int32_t I = First; I < End; ++I) WriteUVsOneByOne(Buffers, I, Vertices[I]);
    }
  }
}
