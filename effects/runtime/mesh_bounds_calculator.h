#pragma once
// The bounds of mesh particles: the box of their positions grown by the
// mesh's half-size times the largest particle scale.
#include <cstdint>

#include "core/math/math_types.h"
#include "effects/runtime/emitter_runtime.h"
#include "effects/runtime/particle_accessors.h"

// The start values of the box search, the threshold under which a scale
// counts as zero (and the smallest padding), the scale of particles that
// have none and the scale that replaces an all-zero one.
inline constexpr float BoundsSearchStart = 3.402823466e+38f;
inline constexpr float BoundsSmallThreshold = 1.0e-4f;
inline constexpr float BoundsUniformScale = 1.0f;
inline constexpr Vector3 BoundsDefaultScale{1.0f, 1.0f, 1.0f};
// The host's default vector: the corners of an empty box.
inline constexpr Vector3 BoundsDefaultVector{0.0f, 0.0f, 0.0f};

class MeshBoundsCalculator final : public BoundsCalculator {
 public:
  // Extent: the mesh's half-size.
  explicit MeshBoundsCalculator(const Vector3& Extent) : Extent(Extent) {}

  // Accessors on Set for the particles' position and scale.
  void BindAccessors(const ParticleDataSet& Set);
  // Re-points them at the set's current buffers.
  void RefreshAccessors();
  // Count 0 or no positions: {V, V, not valid}; else the box of the first
  // Count positions padded by max(extent x scale per axis, threshold),
  // scale being the scale maxima (or the uniform value without a scale),
  // the default scale when none exceeds the threshold in magnitude.
  BoundsRecord& ComputeBounds(BoundsRecord& Out, int32_t Count) const;

  void Initialize(const ParticleDataSet& Set) override { BindAccessors(Set); }
  void Prepare() override { RefreshAccessors(); }
  const BoundsRecord* Compute(const ParticleDataBuffer&, int32_t InstanceCount) override {
    return &ComputeBounds(Result, InstanceCount);
  }

  Float3Accessor Position;
  Float3Accessor Scale;
  Vector3 Extent;

 private:
  BoundsRecord Result{};
};
