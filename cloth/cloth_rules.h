#pragma once
// Constraint rules of the cloth simulation and their kernels.
//
// Each rule moves ClothSolver::CandidatePositions. PBD rules scale their
// correction by their stiffness; XPBD rules keep one multiplier per
// constraint, zeroed by their reset before the first iteration of a step.
// All arithmetic is 32-bit float.
#include <cstdint>
#include <memory>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "host/physics/cloth_solver.h"

// Thresholds and compliance factors of the rules.
inline constexpr float ClothSquaredLengthEpsilon = 1.0e-4f;  // e1: on squared lengths
inline constexpr float ClothLengthEpsilon = 1.0e-4f;         // e2: on lengths
inline constexpr float ClothSpringCompliance = 1.0e-3f;      // c_s
inline constexpr float ClothTetherCompliance = 1.0e-2f;      // c_t
// Kernel constants.
inline constexpr float ClothAngleTolerance = 1.0e-4f;        // below it the fold reads as acos(tolerance)
inline constexpr float ClothAngleClampLow = -1.0f;
inline constexpr float ClothAngleClampHigh = 1.0f;
inline constexpr double ClothKernelSmallValue = 1.0e-12;     // edge length and denominator floor
inline constexpr float ClothCentroidFactor = 1.0f / 3.0f;    // c_t of the volume kernel
inline constexpr float ClothVolumeScale = 1.0f / 9.0f;       // c_v: gives the enclosed volume

struct ClothAnimationDistanceRule {
  const DynArray<Vector3>* AnimatedPositions = nullptr;
  DynArray<float> RestDistances;  // by global particle index
  float Stiffness = 0.0f;
  int32_t FirstParticle = 0;
  int32_t Count = 0;
  void Apply(ClothSolver& Solver, float Dt);
};

struct ClothEdgeSpringRule {
  DynArray<ClothParticlePair> Pairs;
  DynArray<float> RestLengths;
  float Stiffness = 0.0f;
  ClothRuleCorePart Core;
  void Apply(ClothSolver& Solver, float Dt);
};

struct ClothEdgeSpringRuleXpbd : ClothEdgeSpringRule {
  DynArray<float> Multipliers;
  void Reset();
  void Apply(ClothSolver& Solver, float Dt);
};

struct ClothTriangleHeightRule {
  DynArray<ClothTriangle> Triples;  // apex, second, third
  DynArray<float> EdgeParameters;
  DynArray<float> RestHeights;
  float Stiffness = 0.0f;
  DynArray<float> Multipliers;  // XPBD form only
  void Apply(ClothSolver& Solver, float Dt);
  void ApplyXpbd(ClothSolver& Solver, float Dt);
  void Reset();
};

struct ClothBendingAngleRule {
  DynArray<ClothBendingElement> Elements;
  DynArray<float> RestAngles;
  float Stiffness = 0.0f;
  void Apply(ClothSolver& Solver, float Dt);
};

struct ClothVolumeRule {
  DynArray<ClothTriangle> Triangles;
  float RestVolume = 0.0f;
  float Stiffness = 0.0f;
  // Kept between applications so that applying allocates nothing once the
  // particle count is stable.
  DynArray<Vector3> Gradients;
  DynArray<float> Weights;
  void Apply(ClothSolver& Solver, float Dt);
};

void ApplyClothTethers(ClothTetherRule& Rule, ClothSolver& Solver, float Dt);
void ApplyClothTethersXpbd(ClothTetherRule& Rule, ClothSolver& Solver, float Dt);
float ComputeClothPathLength(const DynArray<int32_t>& Path, const DynArray<Vector3>& Positions);

enum class ClothSphereLimitMode : uint8_t { Backstop = 0, MaxDistance = 1 };

struct ClothSphereLimitRule {
  int32_t FirstParticle = 0;
  int32_t Count = 0;
  ClothSphereLimitMode Mode = ClothSphereLimitMode::MaxDistance;
  const DynArray<Vector3>* AnimatedPositions = nullptr;
  const DynArray<float>* Radii = nullptr;
  const DynArray<float>* Offsets = nullptr;
  const DynArray<Vector3>* AnimatedNormals = nullptr;
  float Scale = 1.0f;
  void Apply(ClothSolver& Solver, float Dt) const;
  void ApplyEntry(ClothSolver& Solver, int32_t Entry) const;
};

struct ClothAnimationDriveRule {
  int32_t FirstParticle = 0;
  int32_t Count = 0;
  float Stiffness = 0.0f;
  const DynArray<Vector3>* AnimatedPositions = nullptr;
  const DynArray<float>* Weights = nullptr;
  const float* Multiplier = nullptr;
  void Apply(ClothSolver& Solver, float Dt);
};

// Kernels.
float ComputeClothDihedralAngle(const Vector3& X0, const Vector3& X1, const Vector3& X2, const Vector3& X3);
// g0..g3 of element Index at the candidate positions.
void ComputeClothBendingGradients(const ClothBendingAngleRule& Rule, Vector3 (&Out)[4], const ClothSolver& Solver,
                                  int32_t Index);
float ComputeClothBendingMultiplier(const ClothBendingAngleRule& Rule, const ClothSolver& Solver, int32_t Index,
                                    const Vector3 (&Gradients)[4]);
float ComputeClothTriangleArea(const Vector3& P0, const Vector3& P1, const Vector3& P2);
Vector3 ComputeClothOutwardNormal(const Vector3& P0, const Vector3& P1, const Vector3& P2, const Vector3& Centre);
// The mean of the first Count entries, summed in index order.
Vector3 ComputeClothCentre(const DynArray<Vector3>& Positions, int32_t Count);
// c_v * sum of area * ((p0 + p1 + p2) . outward normal).
float ComputeClothVolume(const DynArray<ClothTriangle>& Triangles, const DynArray<Vector3>& Positions, int32_t Count);
void ComputeClothVolumeGradients(const ClothVolumeRule& Rule, DynArray<Vector3>& Out, const ClothSolver& Solver);
// False when the weights do not exist: nothing moved with a blend below 1.
bool ComputeClothDisplacementWeights(DynArray<float>& Out, const ClothSolver& Solver, float Blend);
// False when the denominator is 0: no correction.
bool ComputeClothVolumeMultiplier(const ClothVolumeRule& Rule, const ClothSolver& Solver,
                                  const DynArray<Vector3>& Gradients, const DynArray<float>& Weights, float& Out);

// Rewrites the pairs as (lower, higher), keeping the first of each;
// returns how many were removed.
int32_t RemoveDuplicatePairs(DynArray<ClothParticlePair>& Pairs);
void ComputePairRestLengths(ClothEdgeSpringRule& Rule, const ClothSolver& Solver);
