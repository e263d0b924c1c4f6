// Joint solver bodies, built once per processor level. One record per call:
// straight-line 3-vector and quaternion arithmetic on Float4 groups.
#include "kernels/physics/bodies/joint_solver_bodies.h"
#include "kernels/physics/simd_quaternion.h"

namespace SIMD_LEVEL_NAMESPACE {
namespace {

constexpr float AnchorMatrixElementThreshold = 1e-8f;
constexpr float DampingThreshold = 1e-4f;

// The fields of one body of a record.
struct Body {
  const Transform* LocalFrame;
  const Vector3* InverseInertia;
  const float* InverseMass;
  Vector3* WorldAnchor;
  Quaternion* WorldFrame;
  Vector3* Position;
  Quaternion* Rotation;
  Vector3* LinearVelocity;
  Vector3* AngularVelocity;
  const Quaternion* PreviousRotation;
  const Vector3* PreviousWorldAnchor;
};

Body BodyA(JointRecord* R) {
  return {&R->LocalFrameA,     &R->InverseInertiaA, &R->InverseMassA, &R->WorldAnchorA,
          &R->WorldFrameA,     &R->PositionA,       &R->RotationA,    &R->LinearVelocityA,
          &R->AngularVelocityA, &R->PreviousRotationA, &R->PreviousWorldAnchorA};
}
Body BodyB(JointRecord* R) {
  return {&R->LocalFrameB,     &R->InverseInertiaB, &R->InverseMassB, &R->WorldAnchorB,
          &R->WorldFrameB,     &R->PositionB,       &R->RotationB,    &R->LinearVelocityB,
          &R->AngularVelocityB, &R->PreviousRotationB, &R->PreviousWorldAnchorB};
}
Body BodyByIndex(JointRecord* R, int32_t Index) { return Index == 0 ? BodyA(R) : BodyB(R); }

Float4 LoadVector(const Vector3& V) { return Load3(&V.x); }
void StoreVector(Vector3& V, Float4 A) { Store3(&V.x, A); }
Float4 LoadRotation(const Quaternion& Q) { return Load4(&Q.x); }
void StoreRotation(Quaternion& Q, Float4 A) { Store4(&Q.x, A); }

// World inverse inertia Iw = R diag(I) R^T, kept as the rotated body axes
// c_k and the moments I_k, so that Iw.u = sum_k I_k (c_k.u) c_k.
struct WorldInertia {
  Float4 Axis[3];
  Float4 Moment[3];
};

WorldInertia MakeWorldInertia(Float4 Rotation, const Vector3& InverseInertia, float Scale) {
  WorldInertia Result;
  Result.Axis[0] = RotateVector(Rotation, MakeFloat4(1.0f, 0.0f, 0.0f, 0.0f));
  Result.Axis[1] = RotateVector(Rotation, MakeFloat4(0.0f, 1.0f, 0.0f, 0.0f));
  Result.Axis[2] = RotateVector(Rotation, MakeFloat4(0.0f, 0.0f, 1.0f, 0.0f));
  Result.Moment[0] = Broadcast4(Scale * InverseInertia.x);
  Result.Moment[1] = Broadcast4(Scale * InverseInertia.y);
  Result.Moment[2] = Broadcast4(Scale * InverseInertia.z);
  return Result;
}

Float4 ApplyInertia(const WorldInertia& I, Float4 U) {
  Float4 Result = (I.Moment[0] * Dot3(I.Axis[0], U)) * I.Axis[0];
  Result = MulAdd(I.Moment[1] * Dot3(I.Axis[1], U), I.Axis[1], Result);
  return MulAdd(I.Moment[2] * Dot3(I.Axis[2], U), I.Axis[2], Result);
}

// n.Iw.n = sum_k I_k (c_k.n)^2.
float InertiaAlong(const WorldInertia& I, Float4 N) {
  const Float4 D0 = Dot3(I.Axis[0], N);
  const Float4 D1 = Dot3(I.Axis[1], N);
  const Float4 D2 = Dot3(I.Axis[2], N);
  return Lane0(MulAdd(I.Moment[2] * D2, D2, MulAdd(I.Moment[1] * D1, D1, I.Moment[0] * D0 * D0)));
}

// A 3x3 matrix by its columns (w lanes 0).
struct Matrix3 {
  Float4 Column[3];
};

// K.v = w v + (Iw (r x v)) x r, column by column.
Matrix3 AnchorMatrix(float InverseMass, const WorldInertia& I, Float4 LeverArm) {
  const Float4 W = MakeFloat4(InverseMass, 0.0f, 0.0f, 0.0f);
  Matrix3 K;
  K.Column[0] = W + Cross(ApplyInertia(I, Cross(LeverArm, MakeFloat4(1.0f, 0.0f, 0.0f, 0.0f))), LeverArm);
  K.Column[1] = Shuffle<1, 0, 1, 3>(W) +
                Cross(ApplyInertia(I, Cross(LeverArm, MakeFloat4(0.0f, 1.0f, 0.0f, 0.0f))), LeverArm);
  K.Column[2] = Shuffle<1, 1, 0, 3>(W) +
                Cross(ApplyInertia(I, Cross(LeverArm, MakeFloat4(0.0f, 0.0f, 1.0f, 0.0f))), LeverArm);
  return K;
}

Matrix3 operator+(const Matrix3& A, const Matrix3& B) {
  return {{A.Column[0] + B.Column[0], A.Column[1] + B.Column[1], A.Column[2] + B.Column[2]}};
}

// K^-1 by its rows; the identity when every element is tiny or the
// determinant is exactly zero.
struct InverseMatrix3 {
  Float4 Row[3];
};

InverseMatrix3 InvertAnchorMatrix(const Matrix3& K) {
  const InverseMatrix3 Identity = {
      {MakeFloat4(1.0f, 0.0f, 0.0f, 0.0f), MakeFloat4(0.0f, 1.0f, 0.0f, 0.0f), MakeFloat4(0.0f, 0.0f, 1.0f, 0.0f)}};
  const Float4 Largest = Max(Max(Abs(K.Column[0]), Abs(K.Column[1])), Abs(K.Column[2]));
  const float LargestElement = Lane0(Max(Max(Largest, BroadcastLane<1>(Largest)), BroadcastLane<2>(Largest)));
  if (!(LargestElement > AnchorMatrixElementThreshold)) return Identity;
  // Rows of the adjugate are cross products of the columns; the determinant
  // is the cofactor expansion c0 . (c1 x c2).
  const Float4 Row0 = Cross(K.Column[1], K.Column[2]);
  const Float4 Row1 = Cross(K.Column[2], K.Column[0]);
  const Float4 Row2 = Cross(K.Column[0], K.Column[1]);
  const Float4 Determinant = Dot3(K.Column[0], Row0);
  if (Lane0(Determinant) == 0.0f) return Identity;
  return {{Row0 / Determinant, Row1 / Determinant, Row2 / Determinant}};
}

Float4 Apply(const InverseMatrix3& M, Float4 V) {
  const Float4 X = Dot3(M.Row[0], V);
  const Float4 Y = Dot3(M.Row[1], V);
  const Float4 Z = Dot3(M.Row[2], V);
  return ClearW({_mm_shuffle_ps(_mm_unpacklo_ps(X.v, Y.v), Z.v, _MM_SHUFFLE(3, 3, 1, 0))});
}

// q + 1/2 (theta, 0) (x) q, normalised when the record is refreshed.
Float4 Integrate(Float4 Rotation, Float4 RotationVector) {
  return MulAdd(QuaternionProduct(ClearW(RotationVector), Rotation), Broadcast4(0.5f), Rotation);
}

// The last step of every kernel: stores the changed rotations renormalised,
// keeps RotationB in RotationA's hemisphere, rebuilds the anchors and frames
// of the changed bodies and keeps WorldFrameB in WorldFrameA's hemisphere.
void Refresh(JointRecord* R, bool ChangedA, Float4 NewRotationA, bool ChangedB, Float4 NewRotationB) {
  Float4 RotationA = ChangedA ? NormalizeRotation(NewRotationA) : LoadRotation(R->RotationA);
  Float4 RotationB = ChangedB ? NormalizeRotation(NewRotationB) : LoadRotation(R->RotationB);
  RotationB = RotationB * Broadcast4(HemisphereSign(RotationA, RotationB));
  if (ChangedA) StoreRotation(R->RotationA, RotationA);
  StoreRotation(R->RotationB, RotationB);

  const auto Rebuild = [](const Body& X, Float4 Rotation) {
    const Float4 Anchor =
        LoadVector(*X.Position) + RotateVector(Rotation, Load3(&X.LocalFrame->Translation.x));
    StoreVector(*X.WorldAnchor, Anchor);
    StoreRotation(*X.WorldFrame, QuaternionProduct(Rotation, LoadRotation(X.LocalFrame->Rotation)));
  };
  if (ChangedA) Rebuild(BodyA(R), RotationA);
  if (ChangedB) Rebuild(BodyB(R), RotationB);

  const Float4 FrameA = LoadRotation(R->WorldFrameA);
  const Float4 FrameB = LoadRotation(R->WorldFrameB);
  StoreRotation(R->WorldFrameB, FrameB * Broadcast4(HemisphereSign(FrameA, FrameB)));
}

Float4 LeverArm(const Body& X) { return LoadVector(*X.WorldAnchor) - LoadVector(*X.Position); }

// The angular displacement since the step began: 2 vec((s q - p) (x) conj p),
// s the hemisphere sign of q against p.
Float4 AngularDisplacement(const Body& X) {
  const Float4 Q = LoadRotation(*X.Rotation);
  const Float4 P = LoadRotation(*X.PreviousRotation);
  const Float4 Aligned = Q * Broadcast4(HemisphereSign(P, Q)) - P;
  const Float4 Delta = QuaternionProduct(Aligned, Conjugate(P));
  return ClearW(Delta + Delta);
}

// The state of both bodies that the pair kernels start from, body A's mass
// properties scaled by MassScaleA.
struct Pair {
  Body A, B;
  Float4 RotationA, RotationB, ArmA, ArmB;
  WorldInertia InertiaA, InertiaB;
  float MassA, MassB;
};

[[gnu::always_inline]] inline Pair LoadPair(JointRecord* R, float MassScaleA) {
  Pair J{BodyA(R), BodyB(R), {}, {}, {}, {}, {}, {}, 0.0f, 0.0f};
  J.RotationA = LoadRotation(*J.A.Rotation);
  J.RotationB = LoadRotation(*J.B.Rotation);
  J.ArmA = LeverArm(J.A);
  J.ArmB = LeverArm(J.B);
  J.InertiaA = MakeWorldInertia(J.RotationA, *J.A.InverseInertia, MassScaleA);
  J.InertiaB = MakeWorldInertia(J.RotationB, *J.B.InverseInertia, 1.0f);
  J.MassA = *J.A.InverseMass * MassScaleA;
  J.MassB = *J.B.InverseMass;
  return J;
}

// Applies Scale * Impulse at the anchors, positively on body A and
// negatively on body B (positions by the inverse masses, rotations by the
// world inverse inertia times arm x impulse), then refreshes both bodies.
[[gnu::always_inline]] inline void MovePair(JointRecord* R, const Pair& J, Float4 Impulse, float Scale) {
  StoreVector(*J.A.Position, MulAdd(Broadcast4(Scale * J.MassA), Impulse, LoadVector(*J.A.Position)));
  StoreVector(*J.B.Position, NegMulAdd(Broadcast4(Scale * J.MassB), Impulse, LoadVector(*J.B.Position)));
  const Float4 TurnA = Broadcast4(Scale) * ApplyInertia(J.InertiaA, Cross(J.ArmA, Impulse));
  const Float4 TurnB = Broadcast4(-Scale) * ApplyInertia(J.InertiaB, Cross(J.ArmB, Impulse));
  Refresh(R, true, Integrate(J.RotationA, TurnA), true, Integrate(J.RotationB, TurnB));
}

// Refreshes after body Index alone moved to NewRotation (Rotation: before).
void RefreshBody(JointRecord* R, int32_t Index, Float4 Rotation, Float4 NewRotation) {
  if (Index == 0) {
    Refresh(R, true, NewRotation, false, Rotation);
  } else {
    Refresh(R, false, Rotation, true, NewRotation);
  }
}

// dLambda of one axis solve, with the multiplier stored back. Displacement
// is read only when damping is above the threshold. With Normalize set and a
// zero NormalizationSum the constraint has nothing to act through: dLambda 0.
template <typename DisplacementFn>
float SolveMultiplier(float W, float NormalizationSum, uint8_t Normalize, float TimeStep, float Stiffness,
                      float Damping, float Error, float* Lambda, DisplacementFn Displacement) {
  const float OldLambda = *Lambda;
  float S = 1.0f;
  if (Normalize & 1) {
    if (NormalizationSum == 0.0f) {
      *Lambda = OldLambda;
      return 0.0f;
    }
    S = 1.0f / NormalizationSum;
  }
  const float K = (Stiffness * S) * (TimeStep * TimeStep);
  const float Kd = (Damping * S) * TimeStep;
  const float D = Damping > DampingThreshold ? Displacement() : 0.0f;
  const float Numerator = ScalarNegMulAdd(Kd, D, K * Error) - OldLambda;
  const float DeltaLambda = Numerator / ScalarMulAdd(W, K + Kd, 1.0f);
  *Lambda = OldLambda + DeltaLambda;
  return DeltaLambda;
}

}  // namespace

int32_t GetJointRecordSize() { return static_cast<int32_t>(sizeof(JointRecord)); }

void ApplyJointPairCorrection(JointRecord* Record, const Vector3* Correction, float Weight) {
  const Pair J = LoadPair(Record, 1.0f);
  const InverseMatrix3 KInverse =
      InvertAnchorMatrix(AnchorMatrix(J.MassA, J.InertiaA, J.ArmA) + AnchorMatrix(J.MassB, J.InertiaB, J.ArmB));
  MovePair(Record, J, Apply(KInverse, LoadVector(*Correction)), Weight);
}

void ApplyJointBodyCorrection(JointRecord* Record, int32_t /*Reserved*/, int32_t BodyIndex,
                              const Vector3* Correction, float Weight) {
  const Body X = BodyByIndex(Record, BodyIndex);
  const Float4 Rotation = LoadRotation(*X.Rotation);
  const Float4 Arm = LeverArm(X);
  const WorldInertia Inertia = MakeWorldInertia(Rotation, *X.InverseInertia, 1.0f);
  const float Mass = *X.InverseMass;

  const Float4 P = Apply(InvertAnchorMatrix(AnchorMatrix(Mass, Inertia, Arm)), LoadVector(*Correction));
  StoreVector(*X.Position, NegMulAdd(Broadcast4(Weight * Mass), P, LoadVector(*X.Position)));
  const Float4 NewRotation = Integrate(Rotation, Broadcast4(-Weight) * ApplyInertia(Inertia, Cross(Arm, P)));
  RefreshBody(Record, BodyIndex, Rotation, NewRotation);
}

void ApplyJointPairCorrectionAndRates(JointRecord* Record, const Vector3* Correction, float CorrectionLength,
                                      float MassScaleA, float Weight) {
  const Pair J = LoadPair(Record, MassScaleA);
  Matrix3 K = AnchorMatrix(J.MassB, J.InertiaB, J.ArmB);
  if (J.MassA > 0.0f) K = AnchorMatrix(J.MassA, J.InertiaA, J.ArmA) + K;
  const InverseMatrix3 KInverse = InvertAnchorMatrix(K);
  const Float4 C = LoadVector(*Correction);

  // The direction of the correction; a zero length has none, so the
  // velocities are left alone instead of becoming non-finite.
  const Float4 N = CorrectionLength == 0.0f ? Broadcast4(0.0f) : C / Broadcast4(CorrectionLength);
  const Float4 VelocityA = LoadVector(*J.A.LinearVelocity);
  const Float4 VelocityB = LoadVector(*J.B.LinearVelocity);
  const Float4 SpinA = LoadVector(*J.A.AngularVelocity);
  const Float4 SpinB = LoadVector(*J.B.AngularVelocity);
  const Float4 Relative = (VelocityB + Cross(SpinB, J.ArmB)) - (VelocityA + Cross(SpinA, J.ArmA));
  const Float4 Pv = Apply(KInverse, N * Dot3(N, Relative));
  const Float4 W = Broadcast4(Weight);
  StoreVector(*J.A.LinearVelocity, MulAdd(Broadcast4(Weight * J.MassA), Pv, VelocityA));
  StoreVector(*J.B.LinearVelocity, NegMulAdd(Broadcast4(Weight * J.MassB), Pv, VelocityB));
  StoreVector(*J.A.AngularVelocity, MulAdd(W, ApplyInertia(J.InertiaA, Cross(J.ArmA, Pv)), SpinA));
  StoreVector(*J.B.AngularVelocity, NegMulAdd(W, ApplyInertia(J.InertiaB, Cross(J.ArmB, Pv)), SpinB));

  MovePair(Record, J, Apply(KInverse, C), Weight);
}

void SolveJointLinearAxis(JointRecord* Record, float TimeStep, float Stiffness, float Damping, uint8_t Normalize,
                          const Vector3* Axis, float Error, float* Lambda) {
  const Pair J = LoadPair(Record, 1.0f);
  const Float4 N = LoadVector(*Axis);
  const float W = (J.MassA + J.MassB) + InertiaAlong(J.InertiaA, Cross(J.ArmA, N)) +
                  InertiaAlong(J.InertiaB, Cross(J.ArmB, N));

  const float DeltaLambda =
      SolveMultiplier(W, J.MassA + J.MassB, Normalize, TimeStep, Stiffness, Damping, Error, Lambda, [&] {
        const Float4 MovedA = LoadVector(*J.A.WorldAnchor) - LoadVector(*J.A.PreviousWorldAnchor);
        const Float4 MovedB = LoadVector(*J.B.WorldAnchor) - LoadVector(*J.B.PreviousWorldAnchor);
        return Lane0(Dot3(N, MovedA - MovedB));
      });
  MovePair(Record, J, N, DeltaLambda);
}

void SolveJointAngularAxis(JointRecord* Record, float TimeStep, float Stiffness, float Damping, uint8_t Normalize,
                           const Vector3* Axis, float Error, float* Lambda) {
  const Body A = BodyA(Record);
  const Body B = BodyB(Record);
  const Float4 N = LoadVector(*Axis);
  const Float4 RotationA = LoadRotation(*A.Rotation);
  const Float4 RotationB = LoadRotation(*B.Rotation);
  const float WA = InertiaAlong(MakeWorldInertia(RotationA, *A.InverseInertia, 1.0f), N);
  const float WB = InertiaAlong(MakeWorldInertia(RotationB, *B.InverseInertia, 1.0f), N);
  const float W = WA + WB;

  const float DeltaLambda =
      SolveMultiplier(W, W, Normalize, TimeStep, Stiffness, Damping, Error, Lambda, [&] {
        return Lane0(Dot3(N, AngularDisplacement(A) - AngularDisplacement(B)));
      });

  const Float4 TurnA = Broadcast4(WA * DeltaLambda) * N;
  const Float4 TurnB = Broadcast4(-(WB * DeltaLambda)) * N;
  Refresh(Record, true, Integrate(RotationA, TurnA), true, Integrate(RotationB, TurnB));
}

void SolveJointBodyAngularAxis(JointRecord* Record, int32_t /*Reserved*/, int32_t BodyIndex, float TimeStep,
                               float Stiffness, float Damping, uint8_t Normalize, const Vector3* Axis, float Error,
                               float* Lambda) {
  const Body X = BodyByIndex(Record, BodyIndex);
  const Float4 N = LoadVector(*Axis);
  const Float4 Rotation = LoadRotation(*X.Rotation);
  const float W = InertiaAlong(MakeWorldInertia(Rotation, *X.InverseInertia, 1.0f), N);

  const float DeltaLambda =
      SolveMultiplier(W, W, Normalize, TimeStep, Stiffness, Damping, Error, Lambda,
                      [&] { return -Lane0(Dot3(N, AngularDisplacement(X))); });

  RefreshBody(Record, BodyIndex, Rotation, Integrate(Rotation, Broadcast4(-(W * DeltaLambda)) * N));
}

}  // namespace SIMD_LEVEL_NAMESPACE
