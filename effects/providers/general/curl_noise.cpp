/*
 * Computes a smooth pseudo-random vector field and its curl, on the processor and as shader text,
 * for the particle function SampleCurlNoise. A point goes through FindCorners, which picks the
 * four vertices of its simplex; the lane helpers then hash, weight and sum the corners into a
 * Jacobian, and CurlOfJacobian takes differences of its entries. The provider adds one offset,
 * derived from its seed in AfterLoad, to each position before sampling. The shader templates
 * repeat the same steps, so a change to a constant, a tie rule or the hash has to be made on both
 * sides.
 */
#include "effects/providers/general/curl_noise.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "effects/providers/general/general_declarations.h"
#include "effects/providers/general/general_providers.h"
#include "effects/providers/general/gpu_parameters.h"
#include "effects/runtime/compute_program_text.h"
#include "effects/runtime/provider_bound_calls.h"
#include "effects/runtime/provider_function_tables.h"
#include "effects/runtime/vm_variable.h"
#include "host/render/render_programs.h"

using namespace CurlNoiseField;

// The signed keys are reinterpreted as unsigned so that the products and sums wrap with defined
// results. EvaluateVectorWithDerivatives carries the same steps in lanes, and the shader text
// carries them a third time.
LatticeHash HashLattice3(int32_t IX, int32_t IY, int32_t IZ) {
  uint32_t X = uint32_t(IX) * HashMultiplier + HashIncrement;
  uint32_t Y = uint32_t(IY) * HashMultiplier + HashIncrement;
  uint32_t Z = uint32_t(IZ) * HashMultiplier + HashIncrement;
  // The three lines depend on each other: Y already uses the new X, and Z uses both new values.
  // Reordering them, or computing them from saved old values, gives a different field and
  // different seed offsets.
  for (int32_t Round = 0; Round < 2; ++Round) {
    X += Y * Z;
    Y += Z * X;
    Z += X * Y;
  }
  // The upper half is kept because the low bits of a product depend only on the low bits of its
  // factors and are poorly mixed.
  return {{uint16_t(X >> 16), uint16_t(Y >> 16), uint16_t(Z >> 16)}};
}

float CurlFloor(float V) {
  // The negated test also catches NaN, for which every ordered comparison is false. Floats of this
  // size have no fractional part, so returning V is already its floor, and the cast below stays
  // within the range where it is defined.
  if (!(std::fabs(V) < 2147483648.0f)) return V;
  const float Truncated = float(int32_t(V));
  return Truncated != V && V < 0.0f ? Truncated - 1.0f : Truncated;
}

int32_t TruncateToInt32(float V) {
  // The upper bound is strict because 2147483648.0 is one more than the largest int32, while
  // -2147483648.0 itself fits.
  if (!(V >= -2147483648.0f && V < 2147483648.0f)) return INT32_MIN;
  return int32_t(V);
}

// Skews the point to find its unit cell, unskews the cell's origin back to corner 0, then orders
// the offsets from that corner to choose the path to the opposite one. Example: (0.5, 0.2, 0.1)
// has the skew sum 0.267, so the cell is (0, 0, 0) and the offset is the point itself. The flags
// are A = 1, B = 1, C = 0, which gives corner 1 = (5/6, -1/6, -1/6), corner 2 = (2/3, 2/3, -1/3)
// and corner 3 = (1/2, 1/2, 1/2).
SimplexCorners SimplexNoise3::FindCorners(const Vector3& P) {
  const float FX = P.x * SkewFactor, FY = P.y * SkewFactor, FZ = P.z * SkewFactor;
  const float I = CurlFloor(((P.x + FX) + FY) + FZ);
  const float J = CurlFloor(((P.y + FX) + FY) + FZ);
  const float K = CurlFloor(((P.z + FX) + FY) + FZ);
  const float GI = I * UnskewFactor, GJ = J * UnskewFactor, GK = K * UnskewFactor;
  const float X0 = ((I - GI) - GJ) - GK;
  const float Y0 = ((J - GI) - GJ) - GK;
  const float Z0 = ((K - GI) - GJ) - GK;
  const float DX = P.x - X0, DY = P.y - Y0, DZ = P.z - Z0;
  const float A = DX >= DY ? 1.0f : 0.0f;
  const float B = DY >= DZ ? 1.0f : 0.0f;
  // z over x is taken strictly: with three non-strict tests a point with
  // x0 = y0 = z0 would set all three flags, and corners 1 and 2 would not
  // be vertices of its simplex. So x wins over y, y over z, and on a
  // three-way tie corner 1 steps along x and corner 2 along x and y.
  const float C = DZ > DX ? 1.0f : 0.0f;
  SimplexCorners Out;
  Out.Corners[0] = {X0, Y0, Z0};
  // The minimum is 1 only on the axis that wins both of its comparisons, the largest offset, so
  // corner 1 is one cell step along it. A step along an axis also moves all coordinates by -1/6
  // after unskewing.
  Out.Corners[1] = {X0 + std::fmin(One - C, A) - UnskewFactor, Y0 + std::fmin(One - A, B) - UnskewFactor,
                    Z0 + std::fmin(One - B, C) - UnskewFactor};
  // The maximum is 1 on an axis that wins at least one comparison, so only the smallest offset's
  // axis is left out. Two steps unskew by 2/6, which is why SkewFactor is subtracted here.
  Out.Corners[2] = {X0 + std::fmax(One - C, A) - SkewFactor, Y0 + std::fmax(One - A, B) - SkewFactor,
                    Z0 + std::fmax(One - B, C) - SkewFactor};
  // Three steps unskew by 3/6 on each axis, leaving 1 - 1/2.
  Out.Corners[3] = {X0 + Half, Y0 + Half, Z0 + Half};
  return Out;
}

namespace {

// The four corners in the four lanes of each value.
struct Lanes {
  __m128 X, Y, Z;
};

inline __m128 Splat(float V) { return _mm_set1_ps(V); }

// The low 32 bits of each lane's product (the processor baseline has no
// 32-bit lane multiply).
inline __m128i MulLo32(__m128i A, __m128i B) {
  // The multiply reads only lanes 0 and 2 and gives 64-bit products; the shift brings lanes 1 and
  // 3 into those places. The shuffles gather the low halves, and the unpack interleaves them back
  // into the order 0, 1, 2, 3.
  const __m128i Even = _mm_mul_epu32(A, B);
  const __m128i Odd = _mm_mul_epu32(_mm_srli_epi64(A, 32), _mm_srli_epi64(B, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(Even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(Odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// The lattice key of each lane: Floor(V) as int32, -2147483648 where the
// truncation does not fit (the conversion's own answer there).
inline __m128i LatticeKeys(__m128 V) {
  const __m128i Truncated = _mm_cvttps_epi32(V);
  // An overflowing lane must not be adjusted: for a large negative V the subtraction would wrap
  // INT32_MIN round to INT32_MAX.
  const __m128i Overflow = _mm_cmpeq_epi32(Truncated, _mm_set1_epi32(INT32_MIN));
  const __m128 Back = _mm_cvtepi32_ps(Truncated);
  const __m128 Adjust = _mm_and_ps(_mm_cmpneq_ps(Back, V), _mm_cmplt_ps(V, _mm_setzero_ps()));
  // An adjusting lane is all ones: adding it subtracts 1.
  return _mm_add_epi32(Truncated, _mm_andnot_si128(Overflow, _mm_castps_si128(Adjust)));
}

// The clamped twice-squared distance of each lane.
inline __m128 ClampedDistance(const Lanes& D) {
  // The offset (0.5, 0, 0) gives Q = 0.25 and a result of 0.5. The bound of 1 is reached at a
  // squared distance of 1/2, and from there on a corner contributes nothing.
  const __m128 Q = _mm_add_ps(_mm_mul_ps(D.X, D.X), _mm_mul_ps(D.Y, D.Y));
  const __m128 S = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(D.Z, D.Z), D.Z), Q), Q);
  // Below 0 or NaN: 0 (the ordered test fails); at or above O: O.
  return _mm_and_ps(_mm_cmpge_ps(S, _mm_setzero_ps()), _mm_min_ps(S, Splat(One)));
}

// Evaluates 8 (1 - C)^3 in nested form. C = 0.5 gives T = 2.5 * 0.5 - 3 = -1.75, then (-0.875 + 1)
// * 8 = 1; C = 1 gives exactly 0, so the clamp leaves no jump.
inline __m128 WeightsOf(__m128 C) {
  const __m128 T = _mm_sub_ps(_mm_mul_ps(_mm_sub_ps(Splat(KernelA), C), C), Splat(KernelA));
  return _mm_mul_ps(_mm_add_ps(_mm_mul_ps(T, C), Splat(One)), Splat(KernelNorm));
}

// The factor that turns an offset component into the weight's derivative along that axis; the
// chain rule's 4 from C = 2 |D|^2 is already in the constants. C = 0.5 gives (192 - 48) * 0.5 - 96
// = -24, and C = 1 gives 0, so the derivative also fades out without a jump.
inline __m128 SlopesOf(__m128 C) {
  return _mm_sub_ps(_mm_mul_ps(_mm_sub_ps(Splat(KernelSlopeG), _mm_mul_ps(C, Splat(KernelSlopeF))), C),
                    Splat(KernelSlopeF));
}

inline Lanes Load(const Vector3 (&D)[4]) {
  return {_mm_setr_ps(D[0].x, D[1].x, D[2].x, D[3].x), _mm_setr_ps(D[0].y, D[1].y, D[2].y, D[3].y),
          _mm_setr_ps(D[0].z, D[1].z, D[2].z, D[3].z)};
}

// Lanes summed in the corner order 1, 0, 2, 3, left to right.
inline float SumInCornerOrder(__m128 V) {
  alignas(16) float L[4];
  _mm_store_ps(L, V);
  // Float addition is not associative, so a pairwise horizontal add could change the last bits of
  // the result.
  return ((L[1] + L[0]) + L[2]) + L[3];
}

// One gradient component of each lane: the masked hash bit times its scale,
// minus O.
inline __m128 GradientOf(__m128i Hash, int32_t Mask, float Scale) {
  // With mask 0x8000 a set bit becomes 32768 * 2 / 32768 - 1 = 1 and a clear bit -1. The scale has
  // to belong to the mask, and powers of two keep the result exact.
  const __m128 Bit = _mm_cvtepi32_ps(_mm_and_si128(Hash, _mm_set1_epi32(Mask)));
  return _mm_sub_ps(_mm_mul_ps(Bit, Splat(Scale)), Splat(One));
}

}  // namespace

void SimplexNoise3::CornerWeights(const Vector3 (&D)[4], float (&Weights)[4]) {
  // The unaligned store is needed because a plain float array need not start on a 16-byte
  // boundary.
  _mm_storeu_ps(Weights, WeightsOf(ClampedDistance(Load(D))));
}

void SimplexNoise3::CornerWeightGradients(const Vector3 (&D)[4], float (&Gradients)[3][4]) {
  const Lanes L = Load(D);
  const __m128 F = SlopesOf(ClampedDistance(L));
  _mm_storeu_ps(Gradients[0], _mm_mul_ps(F, L.X));
  _mm_storeu_ps(Gradients[1], _mm_mul_ps(F, L.Y));
  _mm_storeu_ps(Gradients[2], _mm_mul_ps(F, L.Z));
}

// Each corner adds its weight times the dot product of a hashed gradient and the offset. One set
// of corners, weights and slopes serves all three noise components; only the gradients differ,
// each component taking its own hash word.
NoiseJacobian SimplexNoise3::EvaluateVectorWithDerivatives(const Vector3& P) {
  const SimplexCorners S = FindCorners(P);
  const Vector3(&C)[4] = S.Corners;
  const Lanes Corner = {_mm_setr_ps(C[0].x, C[1].x, C[2].x, C[3].x), _mm_setr_ps(C[0].y, C[1].y, C[2].y, C[3].y),
                        _mm_setr_ps(C[0].z, C[1].z, C[2].z, C[3].z)};
  const Lanes D = {_mm_sub_ps(Splat(P.x), Corner.X), _mm_sub_ps(Splat(P.y), Corner.Y),
                   _mm_sub_ps(Splat(P.z), Corner.Z)};

  // Lattice keys and the twelve hashes (three per corner, one lane each).
  const __m128 KeyScale = Splat(LatticeKeyScale);
  // Corner coordinates are multiples of 1/6 up to rounding, so scaling by 6 gives near-integers,
  // and the added half makes the floor round to the nearest. Without it 4.9999 would become 4
  // instead of 5, and neighbouring simplices could hash a shared corner differently, tearing the
  // field.
  const __m128i KX = LatticeKeys(_mm_add_ps(_mm_mul_ps(Corner.X, KeyScale), Splat(Half)));
  const __m128i KY = LatticeKeys(_mm_add_ps(_mm_mul_ps(Corner.Y, KeyScale), Splat(Half)));
  const __m128i KZ = LatticeKeys(_mm_add_ps(_mm_mul_ps(Corner.Z, KeyScale), Splat(Half)));
  const __m128i M = _mm_set1_epi32(int32_t(HashMultiplier));
  const __m128i Inc = _mm_set1_epi32(int32_t(HashIncrement));
  __m128i HX = _mm_add_epi32(MulLo32(KX, M), Inc);
  __m128i HY = _mm_add_epi32(MulLo32(KY, M), Inc);
  __m128i HZ = _mm_add_epi32(MulLo32(KZ, M), Inc);
  // The two rounds of HashLattice3, unrolled; each line needs the result of the one before it.
  HX = _mm_add_epi32(HX, MulLo32(HY, HZ));
  HY = _mm_add_epi32(HY, MulLo32(HZ, HX));
  HZ = _mm_add_epi32(HZ, MulLo32(HX, HY));
  HX = _mm_add_epi32(HX, MulLo32(HY, HZ));
  HY = _mm_add_epi32(HY, MulLo32(HZ, HX));
  HZ = _mm_add_epi32(HZ, MulLo32(HX, HY));
  // The shift is logical, so it fills with zeros and matches the unsigned 16-bit values of the
  // scalar hash.
  const __m128i Hashes[3] = {_mm_srli_epi32(HX, 16), _mm_srli_epi32(HY, 16), _mm_srli_epi32(HZ, 16)};

  // The weights and their derivatives, all four corners at once.
  const __m128 Clamped = ClampedDistance(D);
  const __m128 W = WeightsOf(Clamped);
  const __m128 F = SlopesOf(Clamped);
  const __m128 FX = _mm_mul_ps(F, D.X), FY = _mm_mul_ps(F, D.Y), FZ = _mm_mul_ps(F, D.Z);

  NoiseJacobian Out;
  for (int32_t n = 0; n < 3; ++n) {
    const __m128 GX = GradientOf(Hashes[n], 0x8000, GradientScaleX);
    const __m128 GY = GradientOf(Hashes[n], 0x4000, GradientScaleY);
    const __m128 GZ = GradientOf(Hashes[n], 0x2000, GradientScaleZ);
    const __m128 E = _mm_add_ps(_mm_add_ps(_mm_mul_ps(D.Y, GY), _mm_mul_ps(D.X, GX)), _mm_mul_ps(D.Z, GZ));
    float* Row = Out.Rows[n];
    // Product rule: the weight's slope times the dot product E, plus the weight times E's own
    // derivative, which is the constant gradient component.
    Row[0] = SumInCornerOrder(_mm_mul_ps(FX, E)) + SumInCornerOrder(_mm_mul_ps(W, GX));
    Row[1] = SumInCornerOrder(_mm_mul_ps(FY, E)) + SumInCornerOrder(_mm_mul_ps(W, GY));
    Row[2] = SumInCornerOrder(_mm_mul_ps(FZ, E)) + SumInCornerOrder(_mm_mul_ps(W, GZ));
    Row[3] = SumInCornerOrder(_mm_mul_ps(W, E));
  }
  return Out;
}

// Uses the derivative columns only, not the noise values in column 3. Mixed second derivatives
// cancel in these differences, so the field has no divergence where it is smooth.
Vector3 CurlOfJacobian(const NoiseJacobian& J) {
  return {J.Rows[1][2] - J.Rows[2][1], J.Rows[2][0] - J.Rows[0][2], J.Rows[0][1] - J.Rows[1][0]};
}

// The three keys are equal, yet the values differ because the hash updates its words one after
// another.
Vector3 CurlNoiseOffsetForSeed(int32_t Seed) {
  const LatticeHash H = HashLattice3(Seed, Seed, Seed);
  return {float(H.Values[0]) * CurlNoiseOffsetScale, float(H.Values[1]) * CurlNoiseOffsetScale,
          float(H.Values[2]) * CurlNoiseOffsetScale};
}

void SampleCurlNoiseBody(CurlNoiseProvider& Provider, VmContext& Context) {
  VmInputOperand In[3];
  // Decoding follows the operand order of the call: three inputs first, then three outputs.
  for (VmInputOperand& Each : In) VmContext::DecodeInputOperand(Each, Context);
  VmOutputOperand Out[3];
  for (VmOutputOperand& Each : Out) VmContext::DecodeOutputOperand(Each, Context);
  const Vector3 Offset = Provider.RandomOffset;
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    // The lane calls take no index, so each operand has to be read or written once per instance.
    // All inputs are read before the first write, so an output that shares a register with an
    // input does not disturb this instance's position.
    const float X = ReadFloatLane(In[0]) + Offset.x;
    const float Y = ReadFloatLane(In[1]) + Offset.y;
    const float Z = ReadFloatLane(In[2]) + Offset.z;
    const Vector3 Curl = CurlOfJacobian(SimplexNoise3::EvaluateVectorWithDerivatives({X, Y, Z}));
    WriteLane(Out[0], Curl.x);
    WriteLane(Out[1], Curl.y);
    WriteLane(Out[2], Curl.z);
  }
}

// ---------------------------------------------------------------------------
// The provider's table, binder, texts and after-load step.

void CurlNoiseProvider::GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const {
  // Scripts see one vector in and one out, which the body handles as three float operands each.
  AppendProviderSignatures(Out, GetClass(), u"CurlNoise",
                           {{SampleCurlNoiseName, {{u"Position", GetVmVector3Type()}}, {{u"Value", GetVmVector3Type()}}}});
}

// Every request gets SampleCurlNoise: the function has one shape, and the
// bounded decoders keep a call of another shape inside its context.
void CurlNoiseProvider::BindExternalFunction(const VmFunctionBindingRequest&, void*, VmBoundFunction& Out) {
  HandOverBoundCall<VmExternalFunctionBinding<CurlNoiseProvider, &SampleCurlNoiseBody>>(Out, this);
}

bool CurlNoiseProvider::WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function, int32_t,
                                          String& Out) const {
  // The offset's name is completed with the provider's symbol, so the function refers to the
  // variable that WriteParameterDeclarations emits. Both must use the same key and base name.
  const NamedTemplateParameter Parameters[] = {{CurlNoiseOffsetKey, &CurlNoiseOffsetParameterName}};
  AppendNamedTemplateText(Out, CurlNoiseFunctionTemplate, CurlNoiseSymbolKey, &Function.InstanceName, Info.Symbol,
                          Parameters);
  return true;
}

void CurlNoiseProvider::WriteParameterDeclarations(const ProviderParameterInfo& Info, String& Out) const {
  const NamedTemplateParameter Parameters[] = {{CurlNoiseOffsetKey, &CurlNoiseOffsetParameterName}};
  // No function name is passed because the common template has no such key; it holds the offset's
  // declaration and the helpers that the function text calls.
  AppendNamedTemplateText(Out, CurlNoiseCommonTemplate, CurlNoiseSymbolKey, nullptr, Info.Symbol, Parameters);
}

void CurlNoiseProvider::AfterLoad() {
  FunctionProvider::AfterLoad();
  // The offset has to be derived before it is pushed, or the push would work from the earlier
  // value. The processor function reads the same member on each call.
  RandomOffset = CurlNoiseOffsetForSeed(Seed);
  PushRandomOffset();
}

void BindCurlNoiseGpuParameters(CurlNoiseGpuParameters& Parameters, const String& Symbol,
                                const ShaderParameterMap& Map) {
  String Name;
  // The name is built from the base name and symbol that the templates use; a different name would
  // not match the declared shader variable.
  MakeProviderParameterName(Name, CurlNoiseOffsetParameterName, Symbol);
  ShaderParameter::Bind(Parameters.NoiseOffset, Map, Name.GetText(), 0);
}

// The same field on the GPU: the helpers are named after the offset's
// parameter, so that two noise providers of one program do not clash.
const char16_t* const CurlNoiseCommonTemplate =
    u"float3 {CurlNoiseOffsetVar};\n"
    u"uint3 CurlHash_{CurlNoiseOffsetVar}(int3 Key)\n{\n"
    u"\tuint3 V = uint3(Key) * 1664525u + 1013904223u;\n"
    u"\tV.x += V.y * V.z; V.y += V.z * V.x; V.z += V.x * V.y;\n"
    u"\tV.x += V.y * V.z; V.y += V.z * V.x; V.z += V.x * V.y;\n"
    u"\treturn V >> 16u;\n}\n"
    u"float CurlFloor_{CurlNoiseOffsetVar}(float V)\n{\n"
    u"\treturn abs(V) < 2147483648.0 ? floor(V) : V;\n}\n"
    u"int CurlKey_{CurlNoiseOffsetVar}(float V)\n{\n"
    u"\treturn (V >= -2147483648.0 && V < 2147483648.0) ? int(V) : int(0x80000000);\n}\n"
    u"float3x4 CurlJacobian_{CurlNoiseOffsetVar}(float3 P)\n{\n"
    u"\tconst float F = 1.0 / 3.0;\n\tconst float G = 1.0 / 6.0;\n"
    u"\tfloat3 S = P * F;\n"
    u"\tfloat3 Cell = float3(CurlFloor_{CurlNoiseOffsetVar}(((P.x + S.x) + S.y) + S.z),\n"
    u"\t\tCurlFloor_{CurlNoiseOffsetVar}(((P.y + S.x) + S.y) + S.z), CurlFloor_{CurlNoiseOffsetVar}(((P.z + S.x) + S.y) + S.z));\n"
    u"\tfloat3 U = Cell * G;\n"
    u"\tfloat3 C0 = float3(((Cell.x - U.x) - U.y) - U.z, ((Cell.y - U.x) - U.y) - U.z, ((Cell.z - U.x) - U.y) - U.z);\n"
    u"\tfloat3 D0 = P - C0;\n"
    u"\tfloat3 O = float3(D0.x >= D0.y ? 1.0 : 0.0, D0.y >= D0.z ? 1.0 : 0.0, D0.z > D0.x ? 1.0 : 0.0);\n"
    u"\tfloat3 Corner[4];\n\tCorner[0] = C0;\n"
    u"\tCorner[1] = C0 + min(1.0 - O.zxy, O) - G;\n"
    u"\tCorner[2] = C0 + max(1.0 - O.zxy, O) - F;\n"
    u"\tCorner[3] = C0 + 0.5;\n"
    u"\tfloat3x4 J = (float3x4)0;\n"
    u"\tconst int Order[4] = {1, 0, 2, 3};\n"
    u"\t[unroll] for (int n = 0; n < 4; ++n)\n\t{\n"
    u"\t\tint k = Order[n];\n"
    u"\t\tfloat3 D = P - Corner[k];\n"
    u"\t\tfloat Q = D.x * D.x + D.y * D.y;\n"
    u"\t\tfloat C = ((D.z + D.z) * D.z + Q) + Q;\n"
    u"\t\tC = C >= 0.0 ? min(C, 1.0) : 0.0;\n"
    u"\t\tfloat W = ((((3.0 - C) * C) - 3.0) * C + 1.0) * 8.0;\n"
    u"\t\tfloat Slope = ((192.0 - C * 96.0) * C) - 96.0;\n"
    u"\t\tint3 Key = int3(CurlKey_{CurlNoiseOffsetVar}(CurlFloor_{CurlNoiseOffsetVar}(Corner[k].x * 6.0 + 0.5)),\n"
    u"\t\t\tCurlKey_{CurlNoiseOffsetVar}(CurlFloor_{CurlNoiseOffsetVar}(Corner[k].y * 6.0 + 0.5)),\n"
    u"\t\t\tCurlKey_{CurlNoiseOffsetVar}(CurlFloor_{CurlNoiseOffsetVar}(Corner[k].z * 6.0 + 0.5)));\n"
    u"\t\tuint3 H = CurlHash_{CurlNoiseOffsetVar}(Key);\n"
    u"\t\t[unroll] for (int r = 0; r < 3; ++r)\n\t\t{\n"
    u"\t\t\tfloat3 Grad = float3(float(H[r] & 0x8000u) * (2.0 / 32768.0) - 1.0, float(H[r] & 0x4000u) * (2.0 / 16384.0) - 1.0,\n"
    u"\t\t\t\tfloat(H[r] & 0x2000u) * (2.0 / 8192.0) - 1.0);\n"
    u"\t\t\tfloat E = ((D.y * Grad.y) + (D.x * Grad.x)) + (D.z * Grad.z);\n"
    u"\t\t\tJ[r] += float4(Slope * D * E + W * Grad, W * E);\n"
    u"\t\t}\n\t}\n"
    u"\treturn J;\n}\n";

// The offset is added here, as in the processor loop, and the differences follow CurlOfJacobian
// term by term.
const char16_t* const CurlNoiseFunctionTemplate =
    u"void {FunctionName}(in float3 Position, out float3 Value)\n{\n"
    u"\tfloat3x4 J = CurlJacobian_{CurlNoiseOffsetVar}(Position + {CurlNoiseOffsetVar});\n"
    u"\tValue = float3(J[1][2] - J[2][1], J[2][0] - J[0][2], J[0][1] - J[1][0]);\n}\n";
