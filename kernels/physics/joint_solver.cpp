// Dispatchers of the joint solver module (one cached level for the module).
#include "kernels/physics/joint_solver.h"

#include "kernels/physics/bodies/joint_solver_bodies.h"
#include "kernels/physics/physics_modules.h"

// constinit makes the compiler reject any run-time initialisation, so the level is already -1 if
// another static initialiser calls a dispatcher. A level of 0 seen too early would pass for a
// detected SSE2.
constinit SimdKernelModule JointSolverModule;

// Even this query detects the level if it is the module's first call, and later solver calls reuse
// the result.
int32_t GetJointRecordSize() { SIMD_DISPATCH(JointSolverModule, GetJointRecordSize); }

void ApplyJointPairCorrection(JointRecord* Record, const Vector3* Correction, float Weight) {
  SIMD_DISPATCH(JointSolverModule, ApplyJointPairCorrection, Record, Correction, Weight);
}

void ApplyJointBodyCorrection(JointRecord* Record, int32_t Reserved, int32_t BodyIndex,
                              const Vector3* Correction, float Weight) {
  // Reserved is forwarded only to match the body's signature. It sits next to BodyIndex with the
  // same type, so swapping the two would compile silently.
  SIMD_DISPATCH(JointSolverModule, ApplyJointBodyCorrection, Record, Reserved, BodyIndex, Correction, Weight);
}

void ApplyJointPairCorrectionAndRates(JointRecord* Record, const Vector3* Correction, float CorrectionLength,
                                      float MassScaleA, float Weight) {
  // CorrectionLength, MassScaleA and Weight are all floats, so only their order here keeps them
  // apart.
  SIMD_DISPATCH(JointSolverModule, ApplyJointPairCorrectionAndRates, Record, Correction, CorrectionLength,
                MassScaleA, Weight);
}

void SolveJointLinearAxis(JointRecord* Record, float TimeStep, float Stiffness, float Damping, uint8_t Normalize,
                          const Vector3* Axis, float Error, float* Lambda) {
  SIMD_DISPATCH(JointSolverModule, SolveJointLinearAxis, Record, TimeStep, Stiffness, Damping, Normalize, Axis,
                Error, Lambda);
}

void SolveJointAngularAxis(JointRecord* Record, float TimeStep, float Stiffness, float Damping, uint8_t Normalize,
                           const Vector3* Axis, float Error, float* Lambda) {
  SIMD_DISPATCH(JointSolverModule, SolveJointAngularAxis, Record, TimeStep, Stiffness, Damping, Normalize, Axis,
                Error, Lambda);
}

void SolveJointBodyAngularAxis(JointRecord* Record, int32_t Reserved, int32_t BodyIndex, float TimeStep,
                               float Stiffness, float Damping, uint8_t Normalize, const Vector3* Axis, float Error,
                               float* Lambda) {
  // Lambda goes through as the caller's pointer, so the body updates the caller's multiplier
  // directly.
  SIMD_DISPATCH(JointSolverModule, SolveJointBodyAngularAxis, Record, Reserved, BodyIndex, TimeStep, Stiffness,
                Damping, Normalize, Axis, Error, Lambda);
}
