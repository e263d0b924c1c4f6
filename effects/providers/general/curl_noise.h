#pragma once
// The curl noise provider's field and function: a three-component simplex
// noise field with its derivatives, whose curl SampleCurlNoise returns for a
// position shifted by the provider's random offset (derived from its seed).
//
// All arithmetic is single precision in the order the formulas are written
// (the build does not contract multiplies and adds), integer arithmetic
// unsigned 32-bit with wrap-around. The evaluation handles the four corners
// of a simplex together in four lanes; the scalar loop form of the same
// formulas (tests/curl_noise_reference.h) gives the same bits.
//
// Threads: the field is a pure function; the function reads only the
// provider's offset and writes its outputs, on any task thread.
#include <cstdint>

#include "core/math/math_types.h"
#include "host/vm/vm_context.h"

class CurlNoiseProvider;
class ShaderParameterMap;
struct CurlNoiseGpuParameters;
class String;

// The field's constants: the 3-D simplex skew and unskew factors (F = 2 G),
// the corner-3 offset and lattice half-step H = 1 - 3 G, the clamp bound and
// weight constant O, the lattice key scale K = 1 / G, the gradient scales
// (each gradient component +O or -O), and the kernel: weight
// B (O - C)^3 for A = 3, with derivative factor ((Gc - C Fc) C) - Fc, the
// exact derivative for Fc = 12 B, Gc = 24 B.
namespace CurlNoiseField {
inline constexpr float SkewFactor = 1.0f / 3.0f;
inline constexpr float UnskewFactor = 1.0f / 6.0f;
inline constexpr float Half = 0.5f;
inline constexpr float One = 1.0f;
inline constexpr float LatticeKeyScale = 6.0f;
inline constexpr float GradientScaleX = 2.0f / 32768.0f;
inline constexpr float GradientScaleY = 2.0f / 16384.0f;
inline constexpr float GradientScaleZ = 2.0f / 8192.0f;
inline constexpr float KernelA = 3.0f;
inline constexpr float KernelNorm = 8.0f;
inline constexpr float KernelSlopeF = 12.0f * KernelNorm;
inline constexpr float KernelSlopeG = 24.0f * KernelNorm;
inline constexpr uint32_t HashMultiplier = 1664525u;
inline constexpr uint32_t HashIncrement = 1013904223u;
}  // namespace CurlNoiseField

struct LatticeHash {
  uint16_t Values[3];
};
// Three rounds of mixing of the three lattice keys; seed 0 for all three
// gives (7000, 6616, 52874).
LatticeHash HashLattice3(int32_t X, int32_t Y, int32_t Z);

// Floor through truncation: the truncated value, one less for a negative
// non-integer; a value whose truncation does not fit int32 (|V| >= 2^31, or
// NaN) is returned as it is.
float CurlFloor(float V);
// Truncation to int32 where a value outside the range (or NaN) becomes
// -2147483648, as the processor's conversion gives it.
int32_t TruncateToInt32(float V);

// One evaluation: rows n = 0, 1, 2 of (dNn/dx, dNn/dy, dNn/dz, Nn).
struct NoiseJacobian {
  float Rows[3][4];
};

struct SimplexCorners {
  Vector3 Corners[4];
};

struct SimplexNoise3 {
  static SimplexCorners FindCorners(const Vector3& Point);
  // The weights of the four corners for the offsets D[k] of the point from
  // corner k.
  static void CornerWeights(const Vector3 (&D)[4], float (&Weights)[4]);
  // Rows x, y and z of the four corners' weight derivatives.
  static void CornerWeightGradients(const Vector3 (&D)[4], float (&Gradients)[3][4]);
  static NoiseJacobian EvaluateVectorWithDerivatives(const Vector3& Point);
};

// The curl of the field at Point: (dN1/dz - dN2/dy, dN2/dx - dN0/dz,
// dN0/dy - dN1/dx).
Vector3 CurlOfJacobian(const NoiseJacobian& J);

// The provider's random offset for a seed: HashLattice3(Seed, Seed, Seed)
// times the offset scale.
Vector3 CurlNoiseOffsetForSeed(int32_t Seed);

// The processor function: operands x, y, z (registers or constants), then
// the three outputs.
void SampleCurlNoiseBody(CurlNoiseProvider& Provider, VmContext& Context);

// Binds NoiseOffset under its base name followed by Symbol.
void BindCurlNoiseGpuParameters(CurlNoiseGpuParameters& Parameters, const String& Symbol,
                                const ShaderParameterMap& Map);

// The keys of the two templates: the function symbol and the offset's name.
inline constexpr char16_t CurlNoiseSymbolKey[] = u"FunctionName";
inline constexpr char16_t CurlNoiseOffsetKey[] = u"CurlNoiseOffsetVar";
extern const char16_t* const CurlNoiseFunctionTemplate;
extern const char16_t* const CurlNoiseCommonTemplate;
