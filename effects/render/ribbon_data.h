#pragma once
// The ribbon renderer's frame: its particles grouped into ribbons by id,
// each sorted by its key, thinned to points at least a minimum length
// apart, with tangents, distances along the ribbon, segments, texture U
// parameters per ribbon, and statistics that smooth the tessellation over
// frames.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "effects/render/effect_renderer.h"
#include "effects/render/particle_vertex_inputs.h"

class MaterialRenderProxy;

// Configured constants of the ribbons: the largest curve tension, the
// smallest positive tessellation angle (degrees), the length scale of the
// statistics and the small value under which a tangent or a divisor counts
// as zero.
inline constexpr float RibbonMaxCurveTension = 1.0f;
inline constexpr float RibbonMinTessellationAngle = 1.0f;
inline constexpr float RibbonStatisticsLength = 1.0f;
inline constexpr float RibbonSmallNumber = 1.0e-8f;
// The tangent of a point whose neighbours cancel out.
inline constexpr Vector3 RibbonDefaultTangent{0.0f, 0.0f, 0.0f};

struct RibbonPointRecord {
  Vector3 Tangent;
  float Distance = 0.0f;  // along the ribbon from its first point
};

struct RibbonRecord {
  Vector3 FirstPosition;
  Vector3 LastPosition;
  int32_t FirstSegment = 0;  // entry of SegmentStarts
  int32_t SegmentCount = 0;
};

// Six values per ribbon in RibbonUv: U scale and offset of channels 0 and
// 1, the reciprocal of the segment count, the first point (an int32).
inline constexpr int32_t RibbonUvValues = 6;

class RendererDynamicDataB final : public RendererDynamicData {
 public:
  using RendererDynamicData::RendererDynamicData;

  const MaterialRenderProxy* MaterialProxy = nullptr;
  DynArray<int32_t> SegmentStarts;
  DynArray<int32_t> SortedIndices;
  DynArray<RibbonPointRecord> Tangents;
  DynArray<int32_t> PointRibbon;
  DynArray<uint32_t> RibbonUv;  // float bits, the last of each six an int32
  DynArray<RibbonRecord> Ribbons;

  float UvFloat(int32_t Ribbon, int32_t Value) const;
  int32_t UvFirstPoint(int32_t Ribbon) const { return int32_t(RibbonUv[RibbonUvValues * Ribbon + 5]); }
};

// What the builder reads of one frame's particles.
struct RibbonParticles {
  const float* Position[3] = {};
  const float* SortKey = nullptr;
  const float* Twist = nullptr;  // twist and width: both or neither
  const float* Width = nullptr;
  bool SortKeyIsAge = false;
};

// The sums one frame's segments add to the statistics.
struct RibbonSums {
  float Length = 0.0f;
  float SquaredLength = 0.0f;
  float AngleLength = 0.0f;
  float TwistLength = 0.0f;
  float WidthLength = 0.0f;
};

// Appends ribbon Ribbon (its particle indices Indices, sorted) to Data:
// points, tangents, the record, segment starts and U parameters.
void BuildRibbon(RendererDynamicDataB& Data, const RibbonParticles& Particles, const int32_t* Indices,
                 int32_t Count, int32_t Ribbon, float MinSegmentLength, float CurveTension,
                 const RibbonUChannel (&Channels)[2], RibbonSums& Sums);

// scale' and offset' of one channel for a ribbon of Segments segments whose
// first two and last two points have keys K0, K1 and Kn1 (the one before
// the last), Kn.
void RibbonUParameters(const RibbonUChannel& Channel, bool SortKeyIsAge, int32_t Segments, float K0, float K1,
                       float Kn1, float Kn, float& Scale, float& Offset);

// The arc cosine the ribbon angles use (a cubic fit, within 7e-5 rad).
float ApproximateArcCosine(float X);

// The drawing constants of ribbons: the curvature below which a ribbon
// counts as straight, the smallest angle the tessellation divides by, and
// the vertex count at which 16-bit indices no longer reach.
inline constexpr float RibbonStraightCurvature = 1.0e-4f;
inline constexpr float RibbonMinDivisionAngle = 1.0e-3f;
inline constexpr int64_t Ribbon16BitVertexLimit = 0xFFFE;

// The index list of one view's ribbons in the frame's dynamic read buffer:
// IndexCount indices of BytesPerIndex bytes from the allocation's start;
// HighestIndex is the highest index written + 1.
struct RibbonIndexAllocation {
  DynamicReadAllocation Allocation;
  uint32_t IndexCount = 0;
  uint32_t BytesPerIndex = 2;
  uint32_t FirstIndex = 0;
  uint32_t HighestIndex = 0;
  int32_t Factor = 1;
};

// The ribbon vertex program's parameters of one view, laid out as its
// parameter struct (160 bytes).
struct RibbonUniformBlock {
  float ViewRight[4] = {};  // the view matrix's first column, w 1
  float ViewUp[4] = {};     // its second column, w 1
  float Zero[4] = {};
  int32_t Offsets[5] = {-1, -1, -1, -1, -1};  // slots 0, 1, 3, 4, 2
  int32_t FacingOffset = -1;                  // slot 5 when facing mode 1 or 2
  int32_t IdOffset = -1, AgeOffset = -1;      // slots 6, 7
  int32_t DynamicParameterMask = 0;
  int32_t DynamicOffsets[4] = {-1, -1, -1, -1};  // slots 8 to 11
  int32_t ParticleCount = 0;
  int32_t Factor = 1;
  float InverseFactor = 1.0f;
  float InverseTiling[2] = {};  // 0 for a tiling distance of 0
  uint32_t Zero2[2] = {};
  float UScaleOffsetSecond[4] = {};  // channel 0's scale and offset, channel 1's
  uint32_t LocalSpace = 0;
  uint32_t FamilyValue = 0;
  uint32_t Zero3[2] = {};
};
static_assert(sizeof(RibbonUniformBlock) == 160);

// What one view of a ribbon renderer draws with in one frame, made in the
// collector's frame memory and destroyed at the frame's end: the vertex
// input, the uniform block, the particle data, the four ribbon arrays and
// the index list.
struct RibbonViewResource {
  RibbonParticleVertexInput VertexInput;
  SharedResourceHandle Uniform;
  SharedResourceHandle ParticleData;
  int32_t ParticleStride = 0;
  GpuReadBuffer SortedIndices;
  GpuReadBuffer Tangents;
  GpuReadBuffer PointRibbon;
  GpuReadBuffer RibbonUv;
  SharedResourceHandle IndexBuffer;
  ~RibbonViewResource() { VertexInput.ReleaseGpuSide(); }
};

// The indices of one ribbon's segments (their first points Segments, in
// order or, with Reverse, last to first): segment start s and step j of
// Factor give v = (s x Factor + j) x 2 and v, v+1, v+2, v+1, v+3, v+2,
// written at Cursor, which moves on; HighestIndex takes the highest index
// + 1 written (16-bit indices wrap).
template <typename IndexType>
void WriteRibbonQuadIndices(IndexType*& Cursor, uint32_t& HighestIndex, const int32_t* Segments, int32_t Count,
                            int32_t Factor, bool Reverse);
inline void WriteRibbonQuadIndices16(uint16_t*& Cursor, uint32_t& HighestIndex, const int32_t* Segments, int32_t Count,
                                     int32_t Factor, bool Reverse) {
  WriteRibbonQuadIndices<uint16_t>(Cursor, HighestIndex, Segments, Count, Factor, Reverse);
}
inline void WriteRibbonQuadIndices32(uint32_t*& Cursor, uint32_t& HighestIndex, const int32_t* Segments, int32_t Count,
                                     int32_t Factor, bool Reverse) {
  WriteRibbonQuadIndices<uint32_t>(Cursor, HighestIndex, Segments, Count, Factor, Reverse);
}
// Every segment of Data into Indices (sized for them): with a translucent
// material ribbon by ribbon, each reversed as the renderer's draw order
// says by the depths of its ends along ViewDirection; else all in order.
template <typename IndexType>
void WriteRibbonIndices(const EffectRendererB& Renderer, const RendererDynamicDataB& Data,
                        RibbonIndexAllocation& Indices, int32_t Factor, const Vector3& ViewDirection,
                        const Vector3& ViewOrigin);
inline void WriteRibbonIndices16(const EffectRendererB& Renderer, const RendererDynamicDataB& Data,
                                 RibbonIndexAllocation& Indices, int32_t Factor, const Vector3& ViewDirection,
                                 const Vector3& ViewOrigin) {
  WriteRibbonIndices<uint16_t>(Renderer, Data, Indices, Factor, ViewDirection, ViewOrigin);
}
inline void WriteRibbonIndices32(const EffectRendererB& Renderer, const RendererDynamicDataB& Data,
                                 RibbonIndexAllocation& Indices, int32_t Factor, const Vector3& ViewDirection,
                                 const Vector3& ViewOrigin) {
  WriteRibbonIndices<uint32_t>(Renderer, Data, Indices, Factor, ViewDirection, ViewOrigin);
}
