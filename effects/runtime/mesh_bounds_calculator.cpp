/*
 * Builds an axis-aligned box around mesh particles from their position rows and grows it on every
 * side by one padding value taken from the mesh extent and the largest scales. BindAccessors comes
 * first for a data set, and RefreshAccessors after its buffers swap, because ComputeBounds reads
 * through the raw pointers those two set up. The caller keeps Count within the instances the
 * current buffer holds.
 */
#include "effects/runtime/mesh_bounds_calculator.h"

#include <algorithm>
#include <cmath>

#include "effects/runtime/vm_type_registry.h"

namespace {

// The well-known attributes the calculator reads.
constexpr int32_t PositionAttribute = 44;
constexpr int32_t ScaleAttribute = 57;

}  // namespace

void MeshBoundsCalculator::BindAccessors(const ParticleDataSet& Set) {
  Float3Accessor::Construct(Position, &Set, WellKnownAttributes[PositionAttribute]);
  Float3Accessor::Construct(Scale, &Set, WellKnownAttributes[ScaleAttribute]);
}

void MeshBoundsCalculator::RefreshAccessors() {
  RefreshFloat3(Position);
  RefreshFloat3(Scale);
}

BoundsRecord& MeshBoundsCalculator::ComputeBounds(BoundsRecord& Out, int32_t Count) const {
  if (Count <= 0 || !Position.IsValid()) {
    Out = BoundsRecord{BoundsDefaultVector, BoundsDefaultVector, 0, {}};
    return Out;
  }
  float Min[3], Max[3];
  for (int32_t Axis = 0; Axis < 3; ++Axis) {
    Min[Axis] = BoundsSearchStart;
    Max[Axis] = -BoundsSearchStart;
    const float* Values = Position.Current[Axis];
    for (int32_t i = 0; i < Count; ++i) {
      Min[Axis] = std::min(Min[Axis], Values[i]);
      Max[Axis] = std::max(Max[Axis], Values[i]);
    }
  }
  float Scales[3] = {BoundsUniformScale, BoundsUniformScale, BoundsUniformScale};
  if (Scale.IsValid()) {
    for (int32_t Axis = 0; Axis < 3; ++Axis) {
      Scales[Axis] = -BoundsSearchStart;
      for (int32_t i = 0; i < Count; ++i) Scales[Axis] = std::max(Scales[Axis], Scale.Current[Axis][i]);
    }
  }
  // The three maxima are judged together: (0, 0, 2) is kept as it is, while (0, 0, 0) becomes the
  // default scale.
  if (!(std::fabs(Scales[0]) > BoundsSmallThreshold || std::fabs(Scales[1]) > BoundsSmallThreshold ||
        std::fabs(Scales[2]) > BoundsSmallThreshold)) {
    Scales[0] = BoundsDefaultScale.x;
    Scales[1] = BoundsDefaultScale.y;
    Scales[2] = BoundsDefaultScale.z;
  }
  // One padding serves all three axes: extent (1, 2, 3) with scales (2, 1, 1) gives max(2, 2, 3) =
  // 3.
  const float Pad = std::max({Extent.x * Scales[0], Extent.y * Scales[1], Extent.z * Scales[2], BoundsSmallThreshold});
  Out.Min = Vector3{Min[0] - Pad, Min[1] - Pad, Min[2] - Pad};
  Out.Max = Vector3{Max[0] + Pad, Max[1] + Pad, Max[2] + Pad};
  Out.IsValid = 1;
  return Out;
}
