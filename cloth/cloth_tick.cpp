/*
 * Advances a cloth simulation by one frame. Tick smooths the time step, chooses gravity, then for
 * each asset skins the animated targets and brings the solver's state from the last frame into
 * this one, by a reset, a carried motion or a plain shift of origin, before running the substeps.
 * PartialCarry cuts a rigid motion down to the asset's angular and linear shares, and ApplyCarry
 * applies the result to particles and colliders alike. Stored positions are relative to
 * ReferenceLocation, so whenever it moves, those kept from the last frame must have the same Delta
 * subtracted.
 */
#include <algorithm>
#include <cmath>
#include <utility>

#include "cloth/cloth_simulation.h"
#include "core/math/matrix_math.h"
#include "core/math/quaternion_math.h"
#include "core/math/scalar_math.h"
#include "core/math/transform_math.h"

namespace {

constexpr float TwoPi = 6.28318530717958647692f;
constexpr float HalfPi = 1.57079632679489661923f;

// This followed by the inverse of Other, composed and inverted by the
// simulation's transform rules.
Transform RelativeTransform(const Transform& This, const Transform& Other) {
  return TransformComposeSignedScale(This, TransformInverse(Other));
}

}  // namespace

// Reduces X to [-pi, pi], then folds it into [-pi/2, pi/2], where the short polynomials stay
// accurate. The fold keeps the sine and flips the cosine: X = 3 becomes R = 0.1416 with Sign = -1,
// giving about 0.141 and -0.990.
void ClothSinCos(float X, float& Sine, float& Cosine) {
  float R = X - TwoPi * std::nearbyint(X * (1.0f / TwoPi));
  float Sign = 1.0f;
  if (R > HalfPi) {
    R = MathPi - R;
    Sign = -1.0f;
  } else if (R < -HalfPi) {
    R = -MathPi - R;
    Sign = -1.0f;
  }
  const float R2 = R * R;
  // Taylor series up to R^11 here and R^12 for the cosine. Sign is not applied here because sin(pi
  // - R) equals sin(R).
  Sine = R * (1.0f + R2 * (-1.0f / 6.0f + R2 * (1.0f / 120.0f + R2 * (-1.0f / 5040.0f +
                                                                    R2 * (1.0f / 362880.0f - R2 / 39916800.0f)))));
  const float Even = 1.0f + R2 * (-0.5f + R2 * (1.0f / 24.0f + R2 * (-1.0f / 720.0f + R2 * (1.0f / 40320.0f +
                                                                    R2 * (-1.0f / 3628800.0f + R2 / 479001600.0f)))));
  Cosine = Sign * Even;
}

Transform ClothSimulation::PartialCarry(const Transform& Motion, int32_t AssetIndex) const {
  const Quaternion& Q = Motion.Rotation;
  // Rounding can push w slightly past 1, for which acos returns NaN.
  const float W = std::clamp(Q.w, -1.0f, 1.0f);
  float Angle = 2.0f * std::acos(W);
  const float S = std::sqrt(std::max(1.0f - W * W, 0.0f));
  // Near zero rotation the division would blow up. The angle is then close to 0 or to a full turn,
  // which the next step wraps to about 0, so the substitute axis hardly matters.
  const Vector3 Axis = S >= ClothCarryThreshold ? Vector3{Q.x / S, Q.y / S, Q.z / S} : Vector3{1.0f, 0.0f, 0.0f};
  // For w = -0.5 the angle is 240 degrees and becomes -120. Without this, a share of 0.5 would
  // turn the cloth 120 degrees one way instead of 60 the other.
  if (Angle > MathPi) Angle -= TwoPi;  // the short way round
  float Sine, Cosine;
  ClothSinCos(Angle * AssetAngularCarry[AssetIndex] * 0.5f, Sine, Cosine);
  const Quaternion Turn = QuaternionNormalize({Axis.x * Sine, Axis.y * Sine, Axis.z * Sine, Cosine});
  const Vector3 Linear = AssetLinearCarry[AssetIndex];
  // Tick passes the motion in the old pose's frame, so these shares act along that pose's axes,
  // not the world's.
  const Vector3 Move{Motion.Translation.x * Linear.x, Motion.Translation.y * Linear.y,
                     Motion.Translation.z * Linear.z};
  return MakeTransform(Turn, Move, {1.0f, 1.0f, 1.0f});
}

// Carry works in the space of the old reference location; subtracting Delta afterwards moves the
// result to the new one. Velocities skip Delta, since a shift of origin changes no velocity.
void ClothSimulation::ApplyCarry(const Transform& Carry, const Vector3& Delta, int32_t AssetIndex) {
  const Matrix44 M = TransformToMatrix(Carry);
  const ClothParticleRange R = AssetParticleRanges[AssetIndex];
  for (int32_t J = R.First; J < R.End; ++J) {
    Solver->Positions[J] = Matrix44TransformPosition(M, Solver->Positions[J]) - Delta;
    Solver->CandidatePositions[J] = Solver->Positions[J];
    Solver->Velocities[J] = Matrix44TransformVector(M, Solver->Velocities[J]);
    PreviousAnimatedPositions[J] = Matrix44TransformPosition(M, PreviousAnimatedPositions[J]) - Delta;
  }
  ForEachAssetCollisionParticle(
      [this, &M, &Delta](ColliderParticles& Colliders, int32_t A) {
        if (!PreviousColliderTransforms.IsValidIndex(A)) return;
        Matrix44 Moved;
        TransformMultiplyByMatrix(Moved, M, PreviousColliderTransforms[A]);
        Transform& Previous = PreviousColliderTransforms[A];
        TransformSetFromMatrix(Previous, Moved);
        Previous = InSimulationSpace(Previous, Delta);
        SetColliderPose(Colliders, A, Previous);
      },
      AssetIndex);
}

void ClothSimulation::Tick(const ClothSimulationContext& Context) {
  const float Dt = Context.DeltaTime;
  // A negative or non-finite step would poison the smoothed step and the
  // interpolation that divides by it: it does nothing, as 0 does.
  if (!(Dt > 0.0f) || !std::isfinite(Dt) || !Solver) return;
  SmoothedDeltaTime += (Dt - SmoothedDeltaTime) * ClothTimeStepSmoothing;

  // The command override wins over the configured one. GravityScale applies to the command and
  // world values, but the configured override is used as given.
  if (UseGravityOverrideCommand)
    Solver->Gravity = CommandGravityOverride * GravityScale;
  else if (UseConfigGravityOverride)
    Solver->Gravity = ConfigGravityOverride;
  else
    Solver->Gravity = Context.WorldGravity * GravityScale;
  WindVelocity = Context.WindVelocity * ClothWindVelocityFactor;

  // Last frame's targets become the start of this frame, and skinning below overwrites the older
  // buffer. The swap must therefore come before the asset loop.
  std::swap(PreviousAnimatedPositions, AnimatedPositions);
  std::swap(PreviousColliderTransforms, CurrentColliderTransforms);

  const Vector3 OldReference = ReferenceLocation;
  if (UseLocalSpace) ReferenceLocation = TransformGetLocation(Context.ComponentTransform);
  // If the reference moves from x = 10 to x = 12, Delta.x is 2, and a particle stored at 5 becomes
  // 3, still at 15 in the world.
  const Vector3 Delta = UseLocalSpace ? ReferenceLocation - OldReference : Vector3{0.0f, 0.0f, 0.0f};

  for (int32_t I = 0; I < Assets.GetCount(); ++I) {
    const ClothAsset* Asset = Assets[I];
    if (!Asset) continue;
    UpdateAssetColliders(Context, I);
    const ClothParticleRange Range = AssetParticleRanges[I];
    ClothSkinning::SkinParticles(Asset->BoneMap, Asset->Mesh.Positions, Asset->Mesh.Normals, Asset->Mesh.Influences,
                                 InSimulationSpace(Context.ComponentTransform, ReferenceLocation),
                                 Context.SkinningMatrices, Context.SkinningMatrixCount, AnimatedPositions,
                                 AnimatedNormals, Range.First);
    // Copied before the slot is overwritten, as the motion is measured from it.
    const Transform Old = AssetTransforms[I];
    const Transform New =
        TransformComposeSignedScale(ReferenceBoneTransform(*Asset, Context), Context.ComponentTransform);
    AssetTransforms[I] = New;
    const Vector3 Linear = AssetLinearCarry[I];
    const bool Carried = AssetAngularCarry[I] > ClothCarryThreshold || Linear.x > ClothCarryThreshold ||
                         Linear.y > ClothCarryThreshold || Linear.z > ClothCarryThreshold;

    // Mode 2 discards the simulated state: particles snap to the animated pose at rest, and
    // previous targets equal current ones, so no motion spans the frame.
    if (Context.TeleportMode == 2) {
      for (int32_t J = Range.First; J < Range.End; ++J) {
        Solver->Positions[J] = Solver->CandidatePositions[J] = AnimatedPositions[J];
        Solver->Velocities[J] = {0.0f, 0.0f, 0.0f};
        PreviousAnimatedPositions[J] = AnimatedPositions[J];
      }
      ForEachAssetCollisionParticle(
          [this](ColliderParticles& Colliders, int32_t A) {
            if (!CurrentColliderTransforms.IsValidIndex(A)) return;
            PreviousColliderTransforms[A] = CurrentColliderTransforms[A];
            SetColliderPose(Colliders, A, CurrentColliderTransforms[A]);
          },
          I);
    } else if (Context.TeleportMode != 0 || Carried) {
      // A teleport carries the whole motion, a plain frame the material's
      // share of it, about the old pose in simulation space.
      const Transform Motion = RelativeTransform(New, Old);
      const Transform Moved = Context.TeleportMode != 0 ? Motion : PartialCarry(Motion, I);
      const Transform OldInSimulation = InSimulationSpace(Old, OldReference);
      // Takes a point into the old pose's frame, applies the motion there and returns it to
      // simulation space.
      ApplyCarry(TransformComposeSignedScale(TransformComposeSignedScale(TransformInverse(OldInSimulation), Moved),
                                             OldInSimulation),
                 Delta, I);
    } else if (UseLocalSpace) {
      // Nothing is carried here, so the cloth keeps its world position and only its stored
      // coordinates change.
      for (int32_t J = Range.First; J < Range.End; ++J) {
        Solver->Positions[J] = Solver->Positions[J] - Delta;
        Solver->CandidatePositions[J] = Solver->Positions[J];
        PreviousAnimatedPositions[J] = PreviousAnimatedPositions[J] - Delta;
      }
      ForEachAssetCollisionParticle(
          [this, &Delta](ColliderParticles& Colliders, int32_t A) {
            if (!PreviousColliderTransforms.IsValidIndex(A)) return;
            Transform& Previous = PreviousColliderTransforms[A];
            Previous = InSimulationSpace(Previous, Delta);
            // A shift of origin leaves rotation alone, so only the position is written.
            Colliders.Positions[A] = TransformGetLocation(Previous);
          },
          I);
    }
    AssetContextScales[I] = Context.MaxDistanceScale;
  }

  const int32_t Substeps = SubstepCount;
  if (Substeps > 0) {
    // Substeps divide the smoothed step, so simulated time follows the frame time's running
    // average rather than Dt itself.
    const float Step = SmoothedDeltaTime / float(Substeps);
    for (int32_t K = 0; K < Substeps; ++K) Solver->Advance(Step);
  }
  FrameStartTime = Solver->Time;
}
