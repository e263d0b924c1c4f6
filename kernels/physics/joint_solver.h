#pragma once
// The two-body joint solver: one caller-owned JointRecord per joint, moved by
// one kernel call per constraint. Every entry point is a dispatcher (see
// simd_dispatch.h) over five processor-level bodies.
//
// On entry the kernels trust that RotationA and RotationB are unit
// quaternions and that each world anchor equals its position plus the
// rotated local-frame translation; they check nothing else. On return, for
// every body whose pose changed: the rotation is renormalised (identity when
// its squared length is below 1e-8), the world anchor and world frame are
// rebuilt from the new pose, and RotationB and WorldFrameB are kept in the
// hemisphere of RotationA and WorldFrameA. Bytes 28..47, 76..95, 152..159,
// 216..223, 304..335 and 392..415 belong to the host and are never touched.
// A body index of 0 means body A, any other value body B.
#include <cstddef>
#include <cstdint>

#include "core/math/math_types.h"

// 416 bytes, 16-byte aligned; the host lays it out, so the offsets are fixed.
struct alignas(16) JointRecord {
  Transform LocalFrameA;  // rotation and local anchor (translation) in body A
  Transform LocalFrameB;
  Vector3 InverseInertiaA;  // inverse principal moments, body axes
  Vector3 InverseInertiaB;
  float InverseMassA;
  float InverseMassB;
  Vector3 WorldAnchorA;
  Vector3 WorldAnchorB;
  uint8_t HostData152[8];
  Quaternion WorldFrameA;
  Quaternion WorldFrameB;
  Vector3 PositionA;
  Vector3 PositionB;
  uint8_t HostData216[8];
  Quaternion RotationA;
  Quaternion RotationB;
  Vector3 LinearVelocityA;
  Vector3 LinearVelocityB;
  Vector3 AngularVelocityA;  // world space
  Vector3 AngularVelocityB;
  uint8_t HostData304[32];
  Quaternion PreviousRotationA;  // at the start of the step
  Quaternion PreviousRotationB;
  Vector3 PreviousWorldAnchorA;
  Vector3 PreviousWorldAnchorB;
  uint8_t HostData392[24];
};

static_assert(sizeof(JointRecord) == 416 && alignof(JointRecord) == 16);
static_assert(offsetof(JointRecord, LocalFrameB) == 48);
static_assert(offsetof(JointRecord, InverseInertiaA) == 96 && offsetof(JointRecord, InverseInertiaB) == 108);
static_assert(offsetof(JointRecord, InverseMassA) == 120 && offsetof(JointRecord, InverseMassB) == 124);
static_assert(offsetof(JointRecord, WorldAnchorA) == 128 && offsetof(JointRecord, WorldAnchorB) == 140);
static_assert(offsetof(JointRecord, WorldFrameA) == 160 && offsetof(JointRecord, WorldFrameB) == 176);
static_assert(offsetof(JointRecord, PositionA) == 192 && offsetof(JointRecord, PositionB) == 204);
static_assert(offsetof(JointRecord, RotationA) == 224 && offsetof(JointRecord, RotationB) == 240);
static_assert(offsetof(JointRecord, LinearVelocityA) == 256 && offsetof(JointRecord, LinearVelocityB) == 268);
static_assert(offsetof(JointRecord, AngularVelocityA) == 280 && offsetof(JointRecord, AngularVelocityB) == 292);
static_assert(offsetof(JointRecord, PreviousRotationA) == 336 && offsetof(JointRecord, PreviousRotationB) == 352);
static_assert(offsetof(JointRecord, PreviousWorldAnchorA) == 368 &&
              offsetof(JointRecord, PreviousWorldAnchorB) == 380);

// The record size the kernels were built for: always 416.
int32_t GetJointRecordSize();

// Moves both bodies so that WorldAnchorA - WorldAnchorB changes by about
// Weight * Correction, spread by the effective inverse mass at the anchors
// (K = K_A + K_B; a degenerate K is inverted as the identity).
void ApplyJointPairCorrection(JointRecord* Record, const Vector3* Correction, float Weight);

// Moves body BodyIndex alone so that its anchor moves by about
// -Weight * Correction. Reserved is not read.
void ApplyJointBodyCorrection(JointRecord* Record, int32_t Reserved, int32_t BodyIndex,
                              const Vector3* Correction, float Weight);

// As ApplyJointPairCorrection with body A's mass properties scaled by
// MassScaleA (its term enters K only when the scaled inverse mass is > 0),
// and also removes Weight times the relative anchor velocity along the
// correction's direction Correction / CorrectionLength. A CorrectionLength
// of 0 leaves the velocities as they are.
void ApplyJointPairCorrectionAndRates(JointRecord* Record, const Vector3* Correction, float CorrectionLength,
                                      float MassScaleA, float Weight);

// One compliant scalar constraint along Axis (not normalised by the kernels):
//   dLambda = (k*Error - kd*D - Lambda) / (W*(k + kd) + 1),
// k = Stiffness*s*TimeStep^2, kd = Damping*s*TimeStep, s = 1/(inverse-mass
// sum) when bit 0 of Normalize is set, else 1; D (the displacement since the
// step began) only when Damping > 1e-4. Stores Lambda + dLambda through
// Lambda and moves the bodies by dLambda. When normalising with a zero
// inverse-mass sum there is nothing to normalise by: dLambda is 0, the
// multiplier keeps its value and no body moves.
void SolveJointLinearAxis(JointRecord* Record, float TimeStep, float Stiffness, float Damping, uint8_t Normalize,
                          const Vector3* Axis, float Error, float* Lambda);

// The angular form: turns both rotations about Axis (W = n.Iw_A.n + n.Iw_B.n).
void SolveJointAngularAxis(JointRecord* Record, float TimeStep, float Stiffness, float Damping, uint8_t Normalize,
                           const Vector3* Axis, float Error, float* Lambda);

// The angular form for body BodyIndex against a fixed reference; a positive
// dLambda turns the body by a negative angle about Axis. Reserved is not read.
void SolveJointBodyAngularAxis(JointRecord* Record, int32_t Reserved, int32_t BodyIndex, float TimeStep,
                               float Stiffness, float Damping, uint8_t Normalize, const Vector3* Axis, float Error,
                               float* Lambda);
