#pragma once
// The camera provider's rotation matrix and processor functions: the chosen
// viewer's position and axes, its scalar, and the three view functions only
// the GPU computes (zeros on the processor).
#include <cstdint>

#include "core/math/math_types.h"
#include "host/vm/vm_context.h"

class CameraProvider;

// The configured constants of MakeRotationMatrix: the angle unit (degrees)
// to radians, the range reduction (the nearest multiple of 2 pi, split into
// a high and a low part), and the polynomials of sine (to degree 11) and
// cosine (to degree 10) on [-pi/2, pi/2], in powers of r^2 from the lowest.
namespace CameraRotationConstants {
inline constexpr float AngleScale = 3.14159265358979323846f / 180.0f;
inline constexpr float InverseTwoPi = 0.159154943091895335768f;
inline constexpr float TwoPiHigh = 6.28125f;
inline constexpr float TwoPiLow = 1.9353071795864769253e-3f;
inline constexpr float Pi = 3.14159265358979323846f;
inline constexpr float HalfPi = 1.57079632679489661923f;
inline constexpr float Sine[6] = {1.0f, -1.6666667e-1f, 8.3333333e-3f, -1.9841270e-4f, 2.7557319e-6f, -2.5052108e-8f};
inline constexpr float Cosine[6] = {1.0f, -0.5f, 4.1666667e-2f, -1.3888889e-3f, 2.4801587e-5f, -2.7557319e-7f};
}  // namespace CameraRotationConstants

// Sine and cosine of four angles (radians) at once, by the reduction and
// polynomials above.
void SinCos4(const float (&Angles)[4], float (&Sines)[4], float (&Cosines)[4]);

// The rotation of (pitch, yaw, roll) in the angle unit: row 0 the rotated X
// axis, row 1 the rotated Y axis, row 2 the rotated Z axis, row 3 the
// origin with 1.
Matrix44 MakeRotationMatrix(float Pitch, float Yaw, float Roll);

// The processor functions (first operand: the instance's CameraInstanceData).
void GetViewPositionAndAxesBody(CameraProvider& Provider, VmContext& Context);
void GetCameraScalarBody(CameraProvider& Provider, VmContext& Context);
void GetViewVectorsGpuBody(CameraProvider& Provider, VmContext& Context);
void GetViewMatricesGpuABody(CameraProvider& Provider, VmContext& Context);
void GetViewMatricesGpuBBody(CameraProvider& Provider, VmContext& Context);

// The key the templates take the function symbol under.
inline constexpr char16_t CameraSymbolKey[] = u"FunctionName";
