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
