/*
 * Gives effect scripts the chosen viewer's position, axes and scalar, on the processor through
 * bound functions and on the GPU through shader text. PreSimulateInstance copies the viewer into
 * the instance data, and the processor bodies read that copy instead of going back to the world.
 * The axes come from MakeRotationMatrix, which gets its sines and cosines from one SinCos4 call.
 * Signatures, binding and shader text find a function by its index in CameraFunctionNames, so a
 * change of order there has to be carried through all three.
 */
#include "effects/providers/general/camera_provider.h"

#include <emmintrin.h>

#include <new>

#include "effects/providers/general/general_declarations.h"
#include "effects/providers/general/general_providers.h"
#include "effects/render/vm_builtin_types.h"
#include "effects/runtime/compute_program_text.h"
#include "effects/runtime/effect_instance.h"
#include "effects/runtime/provider_bound_calls.h"
#include "effects/runtime/provider_function_tables.h"
#include "effects/runtime/scene_effect_registry.h"
#include "effects/runtime/vm_variable.h"
#include "host/world/world.h"

using namespace CameraRotationConstants;

namespace {

// Starts from the highest coefficient and works down, so five multiply-add steps give a polynomial
// of degree 5 in X. The callers pass r squared as X, which makes it degree 10 in r.
inline __m128 Horner(const float (&C)[6], __m128 X) {
  __m128 Sum = _mm_set1_ps(C[5]);
  for (int32_t k = 4; k >= 0; --k) Sum = _mm_add_ps(_mm_mul_ps(Sum, X), _mm_set1_ps(C[k]));
  return Sum;
}

}  // namespace

// Works without branches: both outcomes of the fold are computed and a mask picks one in each
// lane. For 150 degrees (2.618) Q is 0 and R stays 2.618, which is beyond pi/2, so the reduced
// angle is 0.5236 with a cosine sign of -1, giving 0.5 and -0.866. The unaligned loads and stores
// let callers pass plain float arrays.
void SinCos4(const float (&Angles)[4], float (&Sines)[4], float (&Cosines)[4]) {
  const __m128 X = _mm_loadu_ps(Angles);
  // q: the nearest integer to x / 2 pi (the conversion rounds ties to even).
  const __m128 Q = _mm_cvtepi32_ps(_mm_cvtps_epi32(_mm_mul_ps(X, _mm_set1_ps(InverseTwoPi))));
  // The two parts of 2 pi are subtracted one after the other to keep precision. 6.28125 needs only
  // 8 significant bits, so its product with a Q of moderate size is exact, and the small second
  // part then restores what the first leaves out.
  const __m128 R = _mm_sub_ps(_mm_sub_ps(X, _mm_mul_ps(Q, _mm_set1_ps(TwoPiHigh))), _mm_mul_ps(Q, _mm_set1_ps(TwoPiLow)));
  // Negative zero has only the sign bit set, so this mask can both strip the sign from R and copy
  // it onto pi.
  const __m128 SignMask = _mm_set1_ps(-0.0f);
  const __m128 Magnitude = _mm_andnot_ps(SignMask, R);
  // The comparison gives all ones or all zeros in each lane, which the and/andnot pairs below use
  // to select between two values.
  const __m128 Folded = _mm_cmpgt_ps(Magnitude, _mm_set1_ps(HalfPi));
  // Beyond pi/2: r' = sign(r) pi - r, and the cosine changes sign.
  const __m128 SignedPi = _mm_or_ps(_mm_set1_ps(Pi), _mm_and_ps(SignMask, R));
  const __m128 Reduced = _mm_or_ps(_mm_and_ps(Folded, _mm_sub_ps(SignedPi, R)), _mm_andnot_ps(Folded, R));
  const __m128 CosSign = _mm_or_ps(_mm_and_ps(Folded, _mm_set1_ps(-1.0f)), _mm_andnot_ps(Folded, _mm_set1_ps(1.0f)));
  const __m128 R2 = _mm_mul_ps(Reduced, Reduced);
  // Sine is odd: one factor r is taken out and the rest is a polynomial in r squared. The sign of
  // the reduced angle therefore carries into the sine by itself, while the cosine needs CosSign.
  _mm_storeu_ps(Sines, _mm_mul_ps(Reduced, Horner(Sine, R2)));
  _mm_storeu_ps(Cosines, _mm_mul_ps(CosSign, Horner(Cosine, R2)));
}

// A yaw of 90 with no pitch or roll gives row 0 = (0, 1, 0), row 1 = (-1, 0, 0) and row 2 = (0, 0,
// 1): X turns towards Y. A pitch of 90 alone gives row 0 = (0, 0, 1), so positive pitch lifts X
// towards Z.
Matrix44 MakeRotationMatrix(float Pitch, float Yaw, float Roll) {
  // The fourth lane only fills up the vector; its sine and cosine are not read.
  const float Angles[4] = {Pitch * AngleScale, Yaw * AngleScale, Roll * AngleScale, 0.0f};
  float S[4], C[4];
  SinCos4(Angles, S, C);
  const float SP = S[0], CP = C[0], SY = S[1], CY = C[1], SR = S[2], CR = C[2];
  Matrix44 M;
  const float Rows[4][4] = {{CP * CY, CP * SY, SP, 0.0f},
                            {SR * SP * CY - CR * SY, CR * CY + SR * SP * SY, -(CP * SR), 0.0f},
                            {-(CR * SP * CY + SR * SY), CY * SR - CR * SP * SY, CR * CP, 0.0f},
                            {0.0f, 0.0f, 0.0f, 1.0f}};
  for (int32_t r = 0; r < 4; ++r) {
    for (int32_t c = 0; c < 4; ++c) M.M[r][c] = Rows[r][c];
  }
  return M;
}

// ---------------------------------------------------------------------------
// Per-instance data.

bool CameraProvider::InitPerInstanceData(void* Data, EffectInstance*) {
  // Constructs the defaults in memory the caller owns. A null block is accepted and still answers
  // true.
  if (Data) ::new (Data) CameraInstanceData();
  return true;
}

// Refreshes the copy that the processor bodies read. A missing instance, registry, scene or
// viewer, or an index out of range, ends in the defaults. The answer is true only when there is no
// data block to fill.
bool CameraProvider::PreSimulateInstance(void* Data, EffectInstance* Instance, float) {
  if (!Data) return true;
  auto& Camera = *static_cast<CameraInstanceData*>(Data);
  const SceneEffectRegistry* Registry = Instance ? Instance->GetSceneEffectRegistry() : nullptr;
  const World* Scene = Registry ? Registry->OwnerScene : nullptr;
  // GetViewer counts every entry and answers null for one that went away.
  const ViewerObject* Viewer =
      Scene && ViewerIndex >= 0 && ViewerIndex < Scene->GetViewerCount() ? Scene->GetViewer(ViewerIndex) : nullptr;
  if (Viewer) {
    Camera.CameraPosition = Viewer->ViewLocation;
    Camera.CameraRotation = Viewer->ViewRotation;
    Camera.CameraScalar = Viewer->ViewScalar;
  } else {
    // The whole block is reset, so a viewer that went away does not leave its last position and
    // rotation behind.
    Camera = CameraInstanceData();
  }
  return false;
}

// ---------------------------------------------------------------------------
// Processor functions.

void GetViewPositionAndAxesBody(CameraProvider&, VmContext& Context) {
  // The user data handle comes before the outputs in the operand stream, so it has to be read
  // before any output is decoded.
  const auto* Data = static_cast<const CameraInstanceData*>(VmContext::ReadUserData(Context));
  VmOutputOperand Out[12];
  for (VmOutputOperand& Each : Out) VmContext::DecodeOutputOperand(Each, Context);
  // Without data the defaults stand in, and the outputs are still written for each instance.
  const CameraInstanceData Camera = Data ? *Data : CameraInstanceData();
  // The view is the same for all instances of the call, so the matrix is built once, outside the
  // loop.
  const Matrix44 M = MakeRotationMatrix(Camera.CameraRotation.x, Camera.CameraRotation.y, Camera.CameraRotation.z);
  // The position, then the X axis (row 0), the Z axis (row 2) and the Y
  // axis (row 1).
  const float Values[12] = {Camera.CameraPosition.x, Camera.CameraPosition.y, Camera.CameraPosition.z,
                            M.M[0][0], M.M[0][1], M.M[0][2], M.M[2][0], M.M[2][1], M.M[2][2],
                            M.M[1][0], M.M[1][1], M.M[1][2]};
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    for (int32_t k = 0; k < 12; ++k) WriteLane(Out[k], Values[k]);
  }
}

// Writes one scalar to each instance, or 0 when the handle selects no data.
void GetCameraScalarBody(CameraProvider&, VmContext& Context) {
  const auto* Data = static_cast<const CameraInstanceData*>(VmContext::ReadUserData(Context));
  VmOutputOperand Out;
  VmContext::DecodeOutputOperand(Out, Context);
  const float Scalar = Data ? Data->CameraScalar : 0.0f;
  for (int32_t i = 0; i < Context.InstanceCount; ++i) WriteLane(Out, Scalar);
}

namespace {

template <int32_t N>
void WriteCameraZeros(VmContext& Context) {
  // The handle's value is not needed, but reading it moves the stream on to the first output
  // operand.
  VmContext::ReadUserData(Context);
  VmOutputOperand Out[N];
  for (VmOutputOperand& Each : Out) VmContext::DecodeOutputOperand(Each, Context);
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    for (VmOutputOperand& Each : Out) WriteLane(Each, 0.0f);
  }
}

}  // namespace

// 24 lanes: four three-component vectors (12), two four-component vectors (8) and two
// two-component vectors (4). The count has to follow the Vectors pins in GetFunctionSignatures.
void GetViewVectorsGpuBody(CameraProvider&, VmContext& Context) { WriteCameraZeros<24>(Context); }
// Eight matrices of 16 floats make 128 lanes.
void GetViewMatricesGpuABody(CameraProvider&, VmContext& Context) { WriteCameraZeros<128>(Context); }
// Six matrices of 16 floats make 96 lanes.
void GetViewMatricesGpuBBody(CameraProvider&, VmContext& Context) { WriteCameraZeros<96>(Context); }

// ---------------------------------------------------------------------------
// Table, binder and texts.

void CameraProvider::GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const {
  const ReflectedStruct* V3 = GetVmVector3Type();
  const ReflectedStruct* V4 = GetVmVector4Type();
  const ReflectedStruct* V2 = GetVmVector2Type();
  const ReflectedStruct* M = GetVmMatrix44Type();
  // The pins of each function stand in the same order as the out parameters of its shader
  // template, which is what ties a pin to its parameter.
  const ProviderPinSpec Vectors[] = {{u"ViewPosition", V3},   {u"ViewForward", V3},  {u"ViewRight", V3},
                                     {u"ViewUp", V3},         {u"ViewSizeAndInverse", V4},
                                     {u"ScreenToViewSpace", V4}, {u"TemporalAAJitter", V2}, {u"BufferSize", V2}};
  static constexpr const char16_t* MatrixNamesA[8] = {u"TranslatedWorldToView", u"ViewToTranslatedWorld",
                                                      u"TranslatedWorldToClip", u"ClipToTranslatedWorld",
                                                      u"WorldToView",           u"ViewToWorld",
                                                      u"WorldToClip",           u"ClipToWorld"};
  static constexpr const char16_t* MatrixNamesB[6] = {u"ViewToClip",     u"ClipToView",     u"PrevWorldToView",
                                                      u"PrevViewToWorld", u"PrevWorldToClip", u"PrevClipToWorld"};
  ProviderPinSpec MatricesA[8], MatricesB[6];
  for (int32_t k = 0; k < 8; ++k) MatricesA[k] = {MatrixNamesA[k], M};
  for (int32_t k = 0; k < 6; ++k) MatricesB[k] = {MatrixNamesB[k], M};
  // Z comes before Y here, as in the Values array of GetViewPositionAndAxesBody and in the shader
  // template. Swapping it in one place alone would exchange the two axes.
  const ProviderPinSpec Axes[] = {{u"CameraPosition", V3}, {u"XAxis", V3}, {u"ZAxis", V3}, {u"YAxis", V3}};
  const ProviderPinSpec Scalar[] = {{u"CameraScalar", GetVmFloatType()}};
  const InternedName* N = CameraFunctionNames;  // scalar, axes, matrices B, matrices A, vectors
  // A row only refers to its name and pins, so the pin arrays above have to outlive the loop that
  // reads the rows.
  struct Row {
    const InternedName& Name;
    std::span<const ProviderPinSpec> Outputs;
    uint8_t Flags;
  };
  // The functions are listed in another order than CameraFunctionNames has them, hence the
  // explicit indices.
  const Row Rows[] = {{N[4], Vectors, ProviderFunctionFlagsGpuOnly},
                      {N[3], MatricesA, ProviderFunctionFlagsGpuOnly},
                      {N[2], MatricesB, ProviderFunctionFlagsGpuOnly},
                      {N[0], Scalar, ProviderFunctionFlags},
                      {N[1], Axes, ProviderFunctionFlags}};
  for (const Row& R : Rows) {
    AppendProviderSignature(Out, GetClass(), u"Camera", R.Name, {}, R.Outputs, R.Flags);
  }
}

// The GPU-only functions are bound as well, to the bodies that write zeros. A name that matches
// none of the five leaves Out as it came.
void CameraProvider::BindExternalFunction(const VmFunctionBindingRequest& Request, void*, VmBoundFunction& Out) {
  const InternedName* N = CameraFunctionNames;
  if (Request.Name == N[0]) {
    HandOverBoundCall<VmExternalFunctionBinding<CameraProvider, &GetCameraScalarBody>>(Out, this);
  } else if (Request.Name == N[1]) {
    HandOverBoundCall<VmExternalFunctionBinding<CameraProvider, &GetViewPositionAndAxesBody>>(Out, this);
  } else if (Request.Name == N[2]) {
    HandOverBoundCall<VmExternalFunctionBinding<CameraProvider, &GetViewMatricesGpuBBody>>(Out, this);
  } else if (Request.Name == N[3]) {
    HandOverBoundCall<VmExternalFunctionBinding<CameraProvider, &GetViewMatricesGpuABody>>(Out, this);
  } else if (Request.Name == N[4]) {
    HandOverBoundCall<VmExternalFunctionBinding<CameraProvider, &GetViewVectorsGpuBody>>(Out, this);
  }
}

namespace {

// The five templates, in the order of CameraFunctionNames; each reads the
// view from the pass parameter buffer.
const char16_t* const CameraTemplates[5] = {
    u"void {FunctionName}(out float Scalar)\n{\n\tScalar = View.FieldOfViewDegrees;\n}\n",
    u"void {FunctionName}(out float3 Position, out float3 XAxis, out float3 ZAxis, out float3 YAxis)\n{\n"
    u"\tPosition = View.WorldCameraOrigin;\n\tXAxis = View.ViewToWorld[0].xyz;\n\tZAxis = View.ViewToWorld[2].xyz;\n"
    u"\tYAxis = View.ViewToWorld[1].xyz;\n}\n",
    u"void {FunctionName}(out float4x4 ViewToClip, out float4x4 ClipToView, out float4x4 PrevWorldToView,\n"
    u"\tout float4x4 PrevViewToWorld, out float4x4 PrevWorldToClip, out float4x4 PrevClipToWorld)\n{\n"
    u"\tViewToClip = View.ViewToClip;\n\tClipToView = View.ClipToView;\n\tPrevWorldToView = View.PrevWorldToView;\n"
    u"\tPrevViewToWorld = View.PrevViewToWorld;\n\tPrevWorldToClip = View.PrevWorldToClip;\n"
    u"\tPrevClipToWorld = View.PrevClipToWorld;\n}\n",
    u"void {FunctionName}(out float4x4 TranslatedWorldToView, out float4x4 ViewToTranslatedWorld,\n"
    u"\tout float4x4 TranslatedWorldToClip, out float4x4 ClipToTranslatedWorld, out float4x4 WorldToView,\n"
    u"\tout float4x4 ViewToWorld, out float4x4 WorldToClip, out float4x4 ClipToWorld)\n{\n"
    u"\tTranslatedWorldToView = View.TranslatedWorldToView;\n\tViewToTranslatedWorld = View.ViewToTranslatedWorld;\n"
    u"\tTranslatedWorldToClip = View.TranslatedWorldToClip;\n\tClipToTranslatedWorld = View.ClipToTranslatedWorld;\n"
    u"\tWorldToView = View.WorldToView;\n\tViewToWorld = View.ViewToWorld;\n\tWorldToClip = View.WorldToClip;\n"
    u"\tClipToWorld = View.ClipToWorld;\n}\n",
    u"void {FunctionName}(out float3 ViewPosition, out float3 ViewForward, out float3 ViewRight, out float3 ViewUp,\n"
    u"\tout float4 ViewSizeAndInverse, out float4 ScreenToViewSpace, out float2 TemporalAAJitter,\n"
    u"\tout float2 BufferSize)\n{\n"
    u"\tViewPosition = View.WorldCameraOrigin;\n\tViewForward = View.ViewForward;\n\tViewRight = View.ViewRight;\n"
    u"\tViewUp = View.ViewUp;\n\tViewSizeAndInverse = View.ViewSizeAndInverse;\n"
    u"\tScreenToViewSpace = View.ScreenToViewSpace;\n\tTemporalAAJitter = View.TemporalAAJitter.xy;\n"
    u"\tBufferSize = View.BufferSizeAndInverse.xy;\n}\n",
};

}  // namespace

// The index that matches the name also picks the template, so both arrays must keep the same
// order. The definition name selects the text, while the instance name is what replaces the
// placeholder in it. For an unknown function the answer is false and nothing is appended.
bool CameraProvider::WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function, int32_t,
                                       String& Out) const {
  for (int32_t k = 0; k < 5; ++k) {
    if (Function.DefinitionName != CameraFunctionNames[k]) continue;
    AppendNamedTemplateText(Out, CameraTemplates[k], CameraSymbolKey, &Function.InstanceName, Info.Symbol, {});
    return true;
  }
  return false;
}
