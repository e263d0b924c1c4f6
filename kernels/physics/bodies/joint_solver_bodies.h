/*
 * Declares the joint solver's functions once, as a list macro that is handed whole to
 * SIMD_DECLARE_LEVEL_BODIES, so the processor levels share one set of signatures. Apart from the
 * size query, the functions work on a JointRecord passed by mutable pointer; the axis solvers also
 * take Lambda by mutable pointer.
 */
#pragma once
// The joint solver's bodies, one set per processor level (simd_dispatch.h).
#include "kernels/physics/joint_solver.h"
#include "kernels/physics/simd_dispatch.h"

// The backslashes make the list one logical line: a line without one ends the macro early, and a
// // comment inside would swallow the declarations after it.
#define JOINT_SOLVER_BODIES                                                                                   \
  int32_t GetJointRecordSize();                                                                               \
  void ApplyJointPairCorrection(JointRecord* Record, const Vector3* Correction, float Weight);                 \
  void ApplyJointBodyCorrection(JointRecord* Record, int32_t Reserved, int32_t BodyIndex,                     \
                                const Vector3* Correction, float Weight);                                     \
  void ApplyJointPairCorrectionAndRates(JointRecord* Record, const Vector3* Correction,                       \
                                        float CorrectionLength, float MassScaleA, float Weight);              \
  void SolveJointLinearAxis(JointRecord* Record, float TimeStep, float Stiffness, float Damping,              \
                            uint8_t Normalize, const Vector3* Axis, float Error, float* Lambda);              \
  void SolveJointAngularAxis(JointRecord* Record, float TimeStep, float Stiffness, float Damping,             \
                             uint8_t Normalize, const Vector3* Axis, float Error, float* Lambda);             \
  void SolveJointBodyAngularAxis(JointRecord* Record, int32_t Reserved, int32_t BodyIndex, float TimeStep,    \
                                 float Stiffness, float Damping, uint8_t Normalize, const Vector3* Axis,      \
                                 float Error, float* Lambda);

SIMD_DECLARE_LEVEL_BODIES(JOINT_SOLVER_BODIES)
