// Shape bounds bodies, built once per processor level: the three half-angle
// sines and cosines in one group of lanes, the placement under the base
// transform on 4-float groups (through matrices, as one scalar routine at
// every level, when the base scale mirrors).
#include <cmath>

#include "kernels/animation/bodies/animation_bodies.h"
#include "kernels/animation/bodies/pose_lanes.h"
#include "kernels/animation/shape_rotation.h"
#include "kernels/animation/transform_compose.h"

namespace SIMD_LEVEL_NAMESPACE {
namespace {

// Toward zero, exact for every float (those of 2^23 and above are whole).
inline Float4 Truncate4(Float4 A) {
#if SIMD_LEVEL >= 1
  return {_mm_round_ps(A.v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC)};
#else
  const Float4 Whole = {_mm_cvtepi32_ps(_mm_cvttps_epi32(A.v))};
  return SelectLanes(Less4(Abs(A), Broadcast4(8388608.0f)), Whole, A);
#endif
}

inline Float4 Polynomial4(const float (&C)[5], Float4 U) {
  Float4 R = Broadcast4(C[4]);
  for (int k = 3; k >= 0; --k) R = MulAdd(R, U, Broadcast4(C[k]));
  return MulAdd(R, U, Broadcast4(1.0f));
}

// Q from the angles in degrees, in the EulerRotation convention
// (core/math/euler_rotation.h); not normalised.
Float4 ShapeRotation(const EulerRotation& Angles) {
  using namespace shape_rotation;
  const Float4 A = Load3(&Angles.Pitch);  // pitch, yaw, roll, 0
  const Float4 Reduced = A - Truncate4(A / Broadcast4(360.0f)) * Broadcast4(360.0f);
  const Float4 H = Reduced * Broadcast4(Pi / 360.0f);
  const Mask4 Folded = Greater4(Abs(H), Broadcast4(0.5f * Pi));
  const Float4 SignedPi = {_mm_or_ps(_mm_and_ps(H.v, _mm_set1_ps(-0.0f)), _mm_set1_ps(Pi))};
  const Float4 X = SelectLanes(Folded, SignedPi - H, H);
  const Float4 U = X * X;
  const Float4 Sine = X * Polynomial4(SineCoefficients, U);
  const Float4 Cosine = SelectLanes(Folded, Broadcast4(-1.0f), Broadcast4(1.0f)) * Polynomial4(CosineCoefficients, U);
  // Lanes: 0 pitch, 1 yaw, 2 roll. Terms (s0 s1 c2, s0 c1 c2, c0 s1 c2, c0 c1 c2)
  // and (c0 c1 s2, c0 s1 s2, s0 c1 s2, s0 s1 s2).
  const __m128 SC0 = _mm_shuffle_ps(Sine.v, Cosine.v, _MM_SHUFFLE(0, 0, 0, 0));  // s0 s0 c0 c0
  const __m128 CS0 = _mm_shuffle_ps(Cosine.v, Sine.v, _MM_SHUFFLE(0, 0, 0, 0));  // c0 c0 s0 s0
  const __m128 S1C1 = _mm_unpacklo_ps(BroadcastLane<1>(Sine).v, BroadcastLane<1>(Cosine).v);  // s1 c1 s1 c1
  const __m128 C1S1 = _mm_shuffle_ps(S1C1, S1C1, _MM_SHUFFLE(2, 3, 0, 1));  // c1 s1 c1 s1
  const Float4 TermC = Float4{SC0} * Float4{S1C1} * BroadcastLane<2>(Cosine);
  const Float4 TermS = Float4{CS0} * Float4{C1S1} * BroadcastLane<2>(Sine);
  return TermC * MakeFloat4(1.0f, -1.0f, 1.0f, 1.0f) + TermS * MakeFloat4(-1.0f, -1.0f, -1.0f, 1.0f);
}

struct Placement {
  Float4 Rotation, Translation, Scale;
};

Placement PlaceShape(const Transform& Base, float ScaleFactor, const EulerRotation& Angles, const Vector3& Center) {
  const Float4 Q = ShapeRotation(Angles);
  const Float4 Offset = Broadcast4(ScaleFactor) * Load3(&Center.x);
  Placement P;
  P.Scale = LoadScale(Base);
  if (!HasNegativeLane4(P.Scale)) {
    const Float4 Bq = LoadRotation(Base);
    P.Rotation = QuaternionProduct(Bq, Q);
    P.Translation = LoadTranslation(Base) + RotateVector(Bq, P.Scale * Offset);
    return P;
  }
  Quaternion Rotation;
  Vector4 Translation;
  Store4(&Rotation.x, Q);
  _mm_store_ps(&Translation.x, Offset.v);
  const Matrix44 M = compose::MultiplyMatrices(compose::MatrixFromTransform(Rotation, {1.0f, 1.0f, 1.0f, 1.0f}, Translation),
                                               compose::MatrixFromTransform(Base.Rotation, Base.Scale, Base.Translation));
  const Quaternion R = compose::RotationFromMatrix(M, Base.Scale);
  P.Rotation = Load4(&R.x);
  P.Translation = Load4(&M.M[3][0]);
  return P;
}

void StoreBounds(BoundsRecord* Output, Float4 Low, Float4 High) {
  Store3(&Output->Min.x, Low);
  Store3(&Output->Max.x, High);
  Output->IsValid = 1;
}

}  // namespace

void ComputeBoxShapeBounds(BoundsRecord* Output, const Transform* Base, float ScaleFactor,
                           const EulerRotation* Rotation, const Vector3* Center, float SizeX, float SizeY,
                           float SizeZ) {
  const Placement P = PlaceShape(*Base, ScaleFactor, *Rotation, *Center);
  Quaternion R;
  Vector4 S;
  Store4(&R.x, P.Rotation);
  _mm_store_ps(&S.x, P.Scale.v);
  const Matrix44 Axes = compose::MatrixFromTransform(R, S, {0.0f, 0.0f, 0.0f, 0.0f});
  const float Half = 0.5f * ScaleFactor;
  const Float4 Extent = Abs(Broadcast4(Half * SizeX) * Load4(Axes.M[0])) + Abs(Broadcast4(Half * SizeY) * Load4(Axes.M[1])) +
                        Abs(Broadcast4(Half * SizeZ) * Load4(Axes.M[2]));
  StoreBounds(Output, P.Translation - Extent, P.Translation + Extent);
}

void ComputeCapsuleShapeBounds(BoundsRecord* Output, const Transform* Base, float ScaleFactor,
                               const EulerRotation* Rotation, const Vector3* Center, float Radius, float Length) {
  const Placement P = PlaceShape(*Base, ScaleFactor, *Rotation, *Center);
  const Float4 U = RotateVector(P.Rotation, P.Scale * MakeFloat4(CapsuleAxis.x, CapsuleAxis.y, CapsuleAxis.z, 0.0f));
  const Float4 Reach = Abs(U) * Broadcast4((0.5f * ScaleFactor) * Length);
  const Float4 R = Broadcast4(ScaleFactor * Radius);
  StoreBounds(Output, (P.Translation - Reach) - R, (P.Translation + Reach) + R);
}

}  // namespace SIMD_LEVEL_NAMESPACE
