/*
 * Turns the particles of a CPU simulation into the ribbon renderer's data for a frame.
 * GenerateDynamicData finds the particle streams, groups the particles by ribbon id and sorts each
 * group by key. BuildRibbon then appends each group's points, tangents, segments and texture
 * values to arrays all ribbons share, and adds to common sums. Those sums are finally smoothed
 * against values the renderer keeps from earlier calls, so the result depends on previous frames
 * too.
 */
#include "effects/render/ribbon_data.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/containers/hash_map.h"
#include "core/math/scalar_math.h"
#include "core/math/vector_math.h"
#include "effects/render/effect_renderer_settings.h"
#include "effects/runtime/emitter_runtime.h"
#include "effects/runtime/layout_matching.h"
#include "effects/runtime/particle_accessors.h"
#include "effects/runtime/runtime_module_settings.h"
#include "effects/runtime/vm_type_registry.h"
#include "host/render/material.h"

namespace {

// The ribbon settings' bindings the frame reads.
enum RibbonBinding : int32_t {
  PositionBinding = 0,
  AgeBinding = 3,
  TwistBinding = 4,
  WidthBinding = 5,
  RibbonIdBinding = 7,
  SortKeyBinding = 8,
};

Vector3 PositionOf(const RibbonParticles& Particles, int32_t Index) {
  return {Particles.Position[0][Index], Particles.Position[1][Index], Particles.Position[2][Index]};
}

float Length(const Vector3& V) { return std::sqrt(Dot(V, V)); }

// V / |V|, V when it is already of unit length, the default tangent when
// it is too short to have a direction.
Vector3 NormalizeTangent(const Vector3& V) {
  const float Squared = Dot(V, V);
  if (Squared == 1.0f) return V;
  if (Squared < RibbonSmallNumber) return RibbonDefaultTangent;
  return V * ReciprocalSqrt(Squared);
}

// 2 (A . B) A - B: B mirrored about A.
Vector3 Mirror(const Vector3& A, const Vector3& B) { return A * (2.0f * Dot(A, B)) - B; }

// Smooths a frame's value: rises at once, falls by the weight.
float Smooth(float Value, float Previous, float Weight) { return Value + Weight * (std::max(Value, Previous) - Value); }

}  // namespace

float RendererDynamicDataB::UvFloat(int32_t Ribbon, int32_t Value) const {
  return std::bit_cast<float>(RibbonUv[RibbonUvValues * Ribbon + Value]);
}

float ApproximateArcCosine(float X) {
  // The clamp matters because rounding can push the dot product of two unit vectors just past 1,
  // which would make the square root invalid. The fit covers 0 to 1; negative inputs use acos(-x)
  // = pi - acos(x).
  const float A = std::fabs(std::clamp(X, -1.0f, 1.0f));
  const float Fit = std::sqrt(1.0f - A) * (1.5707288f + A * (-0.2121144f + A * (0.0742610f + A * -0.0187293f)));
  return X < 0.0f ? MathPi - Fit : Fit;
}

void RibbonUParameters(const RibbonUChannel& Channel, bool SortKeyIsAge, int32_t Segments, float K0, float K1,
                       float Kn1, float Kn, float& Scale, float& Offset) {
  Scale = Channel.Scale;
  Offset = Channel.Offset;
  if (!SortKeyIsAge || Channel.TilingDistance != 0.0f) return;
  if (Channel.KeySpan) {
    // Offset is the first key's value and Offset + Scale the last key's. Keys 0.25 to 0.75 with
    // channel scale 2 and offset 0 give Offset 0.5 and Scale 1.
    Offset = K0 * Channel.Scale + Channel.Offset;
    Scale = (Kn - K0) * Channel.Scale;
    return;
  }
  const float First = K1 - K0, Last = Kn - Kn1;
  // A and B are the parts of the first and last segments left out of the stretch. Keys 0.05, 0.25
  // at the start and 0.7, 0.9 at the end give A = 0.75 and B = 0.5. Over 5 segments F = 5 / 3.75 =
  // 1.333, so a channel of scale 1 and offset 0 gets Scale 1.333 and Offset -0.2: it reaches 0
  // after 0.75 segments and 1 after 4.5.
  const float A = First > K0 ? (First - K0) / First : 0.0f;
  const float B = Last > 1.0f - Kn ? (Last - (1.0f - Kn)) / Last : 0.0f;
  const float Span = float(Segments);
  const float Rest = Span - (A + B);
  // No segment left to stretch over: the channel's own scale and offset.
  if (Rest == 0.0f) return;
  const float F = Span / Rest;
  Offset = Channel.Offset - (A / Span) * F * Channel.Scale;
  Scale = F * Channel.Scale;
}

// Indices must already be sorted, and Data.Ribbons must already hold entry Ribbon. With fewer than
// two particles, or none farther than MinSegmentLength from the first, nothing is appended.
void BuildRibbon(RendererDynamicDataB& Data, const RibbonParticles& Particles, const int32_t* Indices,
                 int32_t Count, int32_t Ribbon, float MinSegmentLength, float CurveTension,
                 const RibbonUChannel (&Channels)[2], RibbonSums& Sums) {
  const int32_t Start = Data.SortedIndices.GetCount();
  if (Count < 2) return;
  const float M = MinSegmentLength;
  // The three arrays grow together, so one index names the same point in each.
  const auto Append = [&](int32_t Index, const Vector3& Tangent, float Distance) {
    Data.SortedIndices.Add(Index);
    Data.Tangents.Add(RibbonPointRecord{Tangent, Distance});
    Data.PointRibbon.Add(Ribbon);
  };

  const Vector3 First = PositionOf(Particles, Indices[0]);
  int32_t Found = -1;
  // The first particle beyond M gives the start direction; closer ones could give an unstable or
  // zero direction.
  for (int32_t i = 1; i < Count; ++i) {
    if (Length(PositionOf(Particles, Indices[i]) - First) > M) {
      Found = i;
      break;
    }
  }
  if (Found < 0) return;
  const Vector3 ToFound = PositionOf(Particles, Indices[Found]) - First;
  Vector3 PreviousDirection = ToFound * (1.0f / Length(ToFound));
  Append(Indices[0], PreviousDirection, 0.0f);

  int32_t Previous = Indices[0];
  Vector3 PreviousPosition = First;
  float Total = 0.0f;       // accepted segment lengths up to Previous
  float LastSegment = 0.0f;
  for (int32_t i = 1; i < Count; ++i) {
    const int32_t Index = Indices[i];
    const Vector3 P = PositionOf(Particles, Index);
    const float D = Length(P - PreviousPosition);
    // Skipped particles leave PreviousPosition alone, so small steps add up. With M = 1 and
    // positions 0, 0.6, 1.2, 1.5 on a line, 0.6 is skipped, 1.2 is accepted, and 1.5 is accepted
    // because it is last.
    if (D <= M && i != Count - 1) continue;
    // Dividing by at least M, which must be positive, avoids a division by zero when the last
    // particle lies on the previous point.
    const Vector3 Direction = (P - PreviousPosition) * (1.0f / std::max(M, D));
    // The first point went in with its own direction; every later one
    // goes in once the direction after it is known.
    if (Previous != Indices[0]) {
      // The tangent follows the sum of the directions before and after the point, so a right-angle
      // turn gives the diagonal. A curve tension of 0 keeps unit length, and 1 gives a zero
      // tangent.
      Append(Previous, NormalizeTangent(PreviousDirection + Direction) * (1.0f - CurveTension), Total);
    }
    Sums.Length += D;
    Sums.SquaredLength += D * D;
    // Each angle is weighted by its segment's length, so the sum is not a plain total of angles.
    Sums.AngleLength += ApproximateArcCosine(Dot(Direction, PreviousDirection)) * D;
    if (Particles.Twist && Particles.Width) {
      Sums.TwistLength += std::fabs(Particles.Twist[Index] - Particles.Twist[Previous]) * D;
      Sums.WidthLength += D * Particles.Width[Previous];
    }
    Total += D;
    LastSegment = D;
    Previous = Index;
    PreviousPosition = P;
    PreviousDirection = Direction;
  }
  // LastSegment is zero when the last particle coincides with the previous point; it is then left
  // out.
  if (LastSegment > 0.0f) Append(Previous, PreviousDirection, Total);

  const int32_t Points = Data.SortedIndices.GetCount() - Start;
  const int32_t Segments = Points - 1;
  if (Segments <= 0) return;
  RibbonRecord& Record = Data.Ribbons[Ribbon];
  Record.FirstPosition = First;
  Record.LastPosition = PositionOf(Particles, Indices[Count - 1]);
  Record.FirstSegment = Data.SegmentStarts.GetCount();
  Record.SegmentCount = Segments;
  // Each end tangent is mirrored about its end segment's direction: direction (1, 0, 0) and
  // neighbour (0.6, 0.8, 0) give (0.6, -0.8, 0). A single segment has no inner point to mirror, so
  // it keeps its direction at both ends.
  if (Segments > 1) {
    RibbonPointRecord* T = Data.Tangents.GetData() + Start;
    T[0].Tangent = Mirror(T[0].Tangent, T[1].Tangent);
    T[Points - 1].Tangent = Mirror(T[Points - 1].Tangent, T[Points - 2].Tangent);
  }
  // The last point starts no segment: four points from Start 10 give 10, 11 and 12.
  for (int32_t i = 0; i < Segments; ++i) Data.SegmentStarts.Add(Start + i);

  const float* Keys = Particles.SortKey;
  const int32_t* Sorted = Data.SortedIndices.GetData() + Start;
  const float K0 = Keys[Sorted[0]], K1 = Keys[Sorted[1]];
  const float Kn = Keys[Sorted[Points - 1]], Kn1 = Keys[Sorted[Points - 2]];
  for (const RibbonUChannel& Channel : Channels) {
    float Scale, Offset;
    RibbonUParameters(Channel, Particles.SortKeyIsAge, Segments, K0, K1, Kn1, Kn, Scale, Offset);
    Data.RibbonUv.Add(std::bit_cast<uint32_t>(Scale));
    Data.RibbonUv.Add(std::bit_cast<uint32_t>(Offset));
  }
  // The words hold float bits except this ribbon's last, which is Start as a plain integer and
  // must not be read through UvFloat.
  Data.RibbonUv.Add(std::bit_cast<uint32_t>(Segments == 1 ? 1.0f : 1.0f / float(Segments)));
  Data.RibbonUv.Add(uint32_t(Start));
}

RendererDynamicDataB* EffectRendererB::GenerateDynamicData(const EffectSceneProxy&,
                                                           const EffectRendererSettingsB& Settings,
                                                           EmitterRuntime& Runtime) {
  const ParticleDataSet* Set = Runtime.DataSet;
  if (!Set || Set->GpuSimulation || SimulationTarget == SimulationTargetGpu || !Set->CurrentBuffer) return nullptr;
  const int32_t Count = Set->CurrentBuffer->NumInstances;

  RibbonParticles Particles;
  FloatAccessor SortKey, Twist, Width;
  Float3Accessor Position;
  FloatAccessor::Construct(SortKey, Set, Settings.Bindings[SortKeyBinding].DataSet);
  // Without a sort key the age takes its place, which also enables the key-based texture mapping
  // in RibbonUParameters.
  if (!SortKey.IsValid()) {
    FloatAccessor::Construct(SortKey, Set, Settings.Bindings[AgeBinding].DataSet);
    Particles.SortKeyIsAge = true;
  }
  Float3Accessor::Construct(Position, Set, Settings.Bindings[PositionBinding].DataSet);
  FloatAccessor::Construct(Twist, Set, Settings.Bindings[TwistBinding].DataSet);
  FloatAccessor::Construct(Width, Set, Settings.Bindings[WidthBinding].DataSet);
  if (Count <= 1 || !Position.IsValid() || !SortKey.IsValid()) return nullptr;
  for (int32_t k = 0; k < 3; ++k) Particles.Position[k] = Position.Current[k];
  Particles.SortKey = SortKey.Current[0];
  // Twist and width are used only as a pair, so testing Twist alone is enough further down.
  if (Twist.IsValid() && Width.IsValid()) {
    Particles.Twist = Twist.Current[0];
    Particles.Width = Width.Current[0];
  }

  // Allocated after the last early return, so no exit has to free it; the caller receives the
  // pointer.
  auto* Data = new RendererDynamicDataB(Runtime);
  Data->RendererWord = Relevance.Bits;
  Data->Materials = Materials;
  if (const Material* First = MaterialList.IsEmpty() ? nullptr : MaterialList[0]) {
    Data->MaterialProxy = First->GetRenderProxy();
  }

  // Ribbons in the order their ids first appear.
  DynArray<DynArray<int32_t>> Lists;
  const VmVariable& Id = Settings.Bindings[RibbonIdBinding].DataSet;
  ParticleDataSetAccessor<2, int32_t> PairId;
  IntAccessor SingleId;
  const bool IsPair = Id.GetTypePair() == ParticleIdTypePair;
  if (IsPair) ParticleDataSetAccessor<2, int32_t>::Construct(PairId, Set, Id);
  else IntAccessor::Construct(SingleId, Set, Id);
  if (PairId.IsValid() || SingleId.IsValid()) {
    HashMap<uint64_t, int32_t> RibbonOfId;
    for (int32_t i = 0; i < Count; ++i) {
      // The casts to uint32_t stop sign extension: the pair (1, -1) becomes 0x00000001FFFFFFFF,
      // where a sign-extended -1 would overwrite the upper half.
      const uint64_t Key = PairId.IsValid()
                               ? (uint64_t(uint32_t(PairId.Current[0][i])) << 32) | uint32_t(PairId.Current[1][i])
                               : uint64_t(uint32_t(SingleId.Current[0][i]));
      int32_t& Ribbon = RibbonOfId.FindOrAdd(Key);
      if (Ribbon == 0) Ribbon = Lists.AddDefaulted() + 1;  // stored one up: 0 is a new entry
      Lists[Ribbon - 1].Add(i);
    }
  } else {
    DynArray<int32_t>& All = Lists[Lists.AddDefaulted()];
    for (int32_t i = 0; i < Count; ++i) All.Add(i);
  }
  // BuildRibbon writes its record by index, so all records must exist before the loop.
  Data->Ribbons.AddDefaulted(Lists.GetCount());

  RibbonSums Sums;
  for (int32_t r = 0; r < Lists.GetCount(); ++r) {
    DynArray<int32_t>& Indices = Lists[r];
    // BuildRibbon joins neighbours in index order, so sorting must come first.
    SortIndicesByFloatKey(Indices.GetData(), Indices.GetCount(), Particles.SortKey);
    BuildRibbon(*Data, Particles, Indices.GetData(), Indices.GetCount(), r, RibbonMinSegmentLength, CurveTension,
                UChannels, Sums);
  }

  const float L = Sums.Length;
  if (L > 0.0f) {
    // K is 1 up to RibbonStatisticsLength and shrinks beyond it; twice that length gives 0.5.
    const float K = RibbonStatisticsLength / std::max(L, RibbonStatisticsLength);
    // Must be computed before LastTotalLength is replaced. Lengths 300 then 100 give weight 0.75,
    // so a value falling from 4 to 2 is smoothed to 3.5, while a rise is taken at once.
    const float Weight = LastTotalLength / (LastTotalLength + L);
    LastTotalLength = L;
    const float A = K * Sums.AngleLength;
    // The lower bound keeps a straight ribbon, whose sine is 0, from dividing by zero.
    const float S = K * Sums.SquaredLength / std::max(std::fabs(std::sin(A)), RibbonSmallNumber);
    SmoothedAngle = Smooth(A, SmoothedAngle, Weight);
    SmoothedCurvature = Smooth(S, SmoothedCurvature, Weight);
    if (Particles.Twist) {
      SmoothedTwist = Smooth(K * Sums.TwistLength, SmoothedTwist, Weight);
      SmoothedWidth = Smooth(K * Sums.WidthLength, SmoothedWidth, Weight);
    }
  } else {
    // Clearing the history makes the next weight 0, so the next values are taken unsmoothed.
    SmoothedAngle = SmoothedCurvature = SmoothedTwist = SmoothedWidth = 0.0f;
    LastTotalLength = 0.0f;
  }
  return Data;
}

int32_t EffectRendererB::GetDynamicDataSize() const {
  constexpr int32_t Base = 136;
  const auto* Data = dynamic_cast<const RendererDynamicDataB*>(DynamicData);
  if (!Data) return Base;
  // Counts reserved capacity rather than used elements. A tangent record is four 4-byte words,
  // three for the tangent and one for the distance.
  return Base + 4 * (Data->SegmentStarts.GetCapacity() + Data->SortedIndices.GetCapacity() +
                     Data->PointRibbon.GetCapacity() + Data->RibbonUv.GetCapacity() + 4 * Data->Tangents.GetCapacity());
}
