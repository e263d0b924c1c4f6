// The float and colour curves' functions: names, signature, binders, the
// float table body, the function texts and the common text of every curve
// provider; the list colours and the table upkeep after load.
#include "effects/providers/functions/curve_functions.h"

#include <emmintrin.h>

#include <cstring>

#include <cmath>

#include "effects/providers/functions/function_providers.h"
#include "effects/providers/functions/provider_bodies.h"
#include "effects/runtime/compute_program_text.h"
#include "effects/runtime/provider_bound_calls.h"
#include "effects/runtime/provider_function_tables.h"
#include "effects/runtime/vm_variable.h"
#include "effects/render/vm_builtin_types.h"
#include "host/text/text.h"

InternedName SampleFloatCurveName(u"SampleFloatCurve");

const LinearColor CurveListColours[4] = {
    {1.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 1.0f}, {0.5f, 0.5f, 0.5f, 1.0f}};

// ---------------------------------------------------------------------------
// Table upkeep.

bool CurveProviderBase::HasCompleteLut() const {
  // The last index plus one is the entry count, and each entry holds one float per curve: a last
  // index of 127 with 4 curves needs 128 x 4 = 512 floats. The product is taken in 64 bits so that
  // it cannot overflow.
  const int64_t Entries = int64_t(GetLutLastIndex()) + 1;
  const int64_t Needed = Entries * int64_t(GetCurveCount());
  // The inverse range must be finite too. Keys only 1e-39 apart give 1 / 1e-39, which is beyond a
  // float and becomes infinite; the binder then evaluates the curve instead of reading the table.
  return GetCurveCount() > 0 && int64_t(LookupTable.GetCount()) >= Needed && std::isfinite(LookupInvRange);
}

void CurveProviderBase::AfterLoad() {
  FunctionProvider::AfterLoad();
  // Runs after the base class's step, so the table is derived from the provider's loaded state.
  RebuildLookupTable();
}

void FloatCurveProvider::UpdateLutTimeRange() {
  // Without keys there is no first or last key to read, so the fixed range is set and the function
  // leaves early.
  if (FloatCurve.GetKeyCount() == 0) {
    LookupStart = 0.0f;
    LookupEnd = LutTimeRangeScale;
    LookupInvRange = LutTimeRangeScale;
    return;
  }
  // Taking the first and last key as the range relies on the keys being ordered by time.
  LookupStart = FloatCurve.GetFirstKey().Input;
  LookupEnd = FloatCurve.GetLastKey().Input;
  // Keys that share one time leave no range to divide by: the rule of every
  // curve provider (inverse range 0, the table's first point everywhere).
  const float Range = LookupEnd - LookupStart;
  // Keys from 2 to 6 give 1 / 4 = 0.25, so time 3 lies at (3 - 2) x 0.25 = a quarter of the table.
  // A NaN range fails the comparison and also gives 0.
  LookupInvRange = Range > 0.0f ? LutTimeRangeScale / Range : 0.0f;
}

const void* FloatCurveProvider::GetCurveDisplay(int32_t) const { return &CurveListColours[0]; }
// The mask keeps the index within the four colours, so a K of 5 takes entry 1.
const void* Curve4Provider::GetCurveDisplay(int32_t K) const { return &CurveListColours[K & 3]; }

// ---------------------------------------------------------------------------
// Signature and binder of the float curve. (The colour curve's are the
// four-curve set's: CurveSetProvider<4>.)

void FloatCurveProvider::GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const {
  // The name and the one-in, one-out shape given here are what BindExternalFunction tests for;
  // change both together.
  AppendProviderSignatures(Out, GetClass(), u"Curve",
                           {{SampleFloatCurveName, {{u"X", GetVmFloatType()}}, {{u"Value", GetVmFloatType()}}}});
}

void FloatCurveProvider::BindExternalFunction(const VmFunctionBindingRequest& Request, void*, VmBoundFunction& Out) {
  // A request of another name or shape returns with Out untouched.
  if (Request.Name != SampleFloatCurveName || Request.ConstantInputs.GetCount() != 1 || Request.NumOutputs != 1) return;
  // The choice between table and curve is made once, at binding. The table body reads the
  // provider's table afresh on each call, but it does not test the inverse range again.
  if (UseLookupTable && HasCompleteLut()) {
    HandOverBoundCall<VmExternalFunctionBinding<FloatCurveProvider, &SampleFloatLutBody>>(Out, this);
  } else {
    HandOverBoundCall<VmExternalFunctionBinding<FloatCurveProvider, &EvaluateFloatCurveBody>>(Out, this);
  }
}

void SampleFloatLutBody(FloatCurveProvider& Provider, VmContext& Context) {
  VmInputOperand Time;
  // Operands are decoded in the order of the signature, the input before the output; swapping the
  // two calls would exchange their operands.
  VmContext::DecodeInputOperand(Time, Context);
  VmOutputOperand Out;
  VmContext::DecodeOutputOperand(Out, Context);
  const int32_t Count = Context.InstanceCount;
  const int32_t Entries = Provider.LookupTable.GetCount();
  // An empty table yields 0 for every instance. Leaving here also keeps the last index below from
  // becoming -1.
  if (Entries == 0) {
    for (int32_t i = 0; i < Count; ++i) {
      ReadFloatLane(Time);
      WriteLane(Out, 0.0f);
    }
    return;
  }
  const float* Table = Provider.LookupTable.GetData();
  // Limited to the entries really present, so a table that is shorter than the provider's last
  // index is not read past its end: 64 entries with a last index of 127 give 63.
  const float LastIndex = std::min(Provider.GetLutLastIndex(), float(Entries - 1));
  const float Start = Provider.LookupStart;
  const float InverseRange = Provider.LookupInvRange;
  int32_t i = 0;
  // The wide loop needs consecutive input floats and a real destination; a constant time has only
  // one value to load.
  if (Time.IsRegister && Out.Wanted) {
    const uint8_t* In = Time.Address;
    uint8_t* Dst = Out.Address;
    // Four instances at a time: the same operations in the same order as
    // FindLutPosition (max and min keep its NaN and clamp results), so the
    // lanes match the one-at-a-time loop bit for bit.
    const __m128 VStart = _mm_set1_ps(Start), VInverse = _mm_set1_ps(InverseRange);
    const __m128 VLast = _mm_set1_ps(LastIndex), Zero = _mm_setzero_ps();
    for (; i + 4 <= Count; i += 4) {
      const __m128 P = _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(reinterpret_cast<const float*>(In)), VStart),
                                             VInverse),
                                  VLast);
      // The operand order matters: _mm_max_ps returns its second operand when either is NaN, so a
      // NaN position becomes 0. With the operands swapped the NaN would pass on towards the table
      // index.
      const __m128 U = _mm_min_ps(_mm_max_ps(P, Zero), VLast);
      // Truncation equals floor here because U is never negative.
      const __m128i I = _mm_cvttps_epi32(U);
      const __m128 IF = _mm_cvtepi32_ps(I);
      // The comparison mask is -1 in lanes below the last index, so subtracting it adds 1 there
      // and nothing at the end. With a last index of 127, position 126.25 reads entries 126 and
      // 127, and position 127 reads 127 twice.
      const __m128i J = _mm_sub_epi32(I, _mm_castps_si128(_mm_cmplt_ps(IF, VLast)));
      // SSE2 has no gather instruction, so the indices go through memory and the entries are
      // picked one by one.
      alignas(16) int32_t Ia[4], Ja[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(Ia), I);
      _mm_store_si128(reinterpret_cast<__m128i*>(Ja), J);
      const __m128 A = _mm_setr_ps(Table[Ia[0]], Table[Ia[1]], Table[Ia[2]], Table[Ia[3]]);
      const __m128 B = _mm_setr_ps(Table[Ja[0]], Table[Ja[1]], Table[Ja[2]], Table[Ja[3]]);
      const __m128 Value = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(B, A), _mm_sub_ps(U, IF)), A);
      _mm_storeu_ps(reinterpret_cast<float*>(Dst), Value);
      In += 16;
      Dst += 16;
    }
    // Hands the advanced addresses back to the operands, so that the one-at-a-time loop resumes at
    // instance i.
    Time.Address = In;
    Out.Address = Dst;
  }
  // The rest (everything for a constant time or a discarded result).
  SampleLutLanes<1>(Time, &Out, Count - i, Table, Start, InverseRange, LastIndex);
}

// ---------------------------------------------------------------------------
// Texts.

namespace {

// Names in the generated text are composed by the same function that BindCurveLutGpuParameters
// uses, so the declared and the looked-up names agree.
String ComposedName(const char16_t* Base, const String& Symbol) {
  String Name;
  MakeProviderParameterName(Name, String(Base), Symbol);
  return Name;
}

// The two helpers: A (symbol, min time, max time) maps a time to a table
// position, B (symbol, buffer) reads one float of the table.
constexpr const char16_t* HelperFormatA =
    u"float CurveLutTimeToPos_%s(float X, float LastIndex)\n{\n\tfloat Start = %s;\n\tfloat Range = %s - Start;\n"
    u"\tfloat P = Range > 0.0 ? (X - Start) / Range * LastIndex : 0.0;\n\treturn P >= 0.0 ? min(LastIndex, P) : 0.0;\n}\n";
// Index counts floats, not table entries; a caller with several channels multiplies by the stride
// first.
constexpr const char16_t* HelperFormatB = u"float CurveLutTap_%s(uint Index)\n{\n\treturn %s[Index];\n}\n";

constexpr const char16_t* FloatFunctionFormat =
    u"void %s(in float X, out float Value)\n{\n\tfloat P = %s(X, %s);\n\tfloat I = floor(P);\n"
    u"\tfloat J = I >= %s ? I : I + 1.0;\n\tfloat F = P - I;\n"
    u"\tfloat A = %s(uint(I));\n\tValue = (%s(uint(J)) - A) * F + A;\n}\n";
// As the float text, with the stride twice after the last index and then helper B eight times, in
// pairs per channel. With a stride of 4, entry 5 starts at float 20 and its z is float 22.
constexpr const char16_t* ColourFunctionFormat =
    u"void %s(in float X, out float4 Value)\n{\n\tfloat P = %s(X, %s);\n\tfloat I = floor(P);\n"
    u"\tfloat J = I >= %s ? I : I + 1.0;\n\tfloat F = P - I;\n\tuint A = uint(I) * %du;\n\tuint B = uint(J) * %du;\n"
    u"\tValue.x = lerp(%s(A + 0u), %s(B + 0u), F);\n\tValue.y = lerp(%s(A + 1u), %s(B + 1u), F);\n"
    u"\tValue.z = lerp(%s(A + 2u), %s(B + 2u), F);\n\tValue.w = lerp(%s(A + 3u), %s(B + 3u), F);\n}\n";

}  // namespace

// The functions from WriteLutFunctionText call the helpers defined here, so this text has to come
// before them in the program.
void WriteArrayProviderCommonText(const String& Symbol, String& Out) {
  // The buffer's name from its 8-bit base, widened.
  constexpr int32_t BufferBaseLength = int32_t(sizeof(CurveLutBufferNarrowPrefix)) - 1;
  // One element longer than the base and zero-filled: the widening writes only the base's
  // characters, which leaves the terminator in place.
  char16_t Wide[BufferBaseLength + 1] = {};
  WidenNarrowChars(Wide, BufferBaseLength, CurveLutBufferNarrowPrefix, BufferBaseLength, u'?');
  const String Buffer = ComposedName(Wide, Symbol);
  Out.Append(u"\n");
  Out.Append(u"Buffer<float> ");
  Out.Append(Buffer);
  Out.Append(u";\n");
  String Scalars[4];
  // Only the first four prefixes are scalars; the fifth is the buffer, declared above under its
  // widened name.
  for (int32_t k = 0; k < 4; ++k) {
    Scalars[k] = ComposedName(CurveLutParameterPrefixes[k], Symbol);
    Out.Append(u"float ");
    Out.Append(Scalars[k]);
    Out.Append(u";\n");
  }
  String Text;
  // Text is reused, so each formatted helper is appended before the next one is formatted.
  Out.Append(FormatString(Text, HelperFormatA, Symbol, Scalars[0], Scalars[1]));
  Out.Append(FormatString(Text, HelperFormatB, Symbol, Buffer));
  Out.Append(u"\n");
}

void WriteLutFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function, int32_t Channels,
                          String& Out) {
  const String A = ComposedName(CurveHelperNameA, Info.Symbol);
  const String B = ComposedName(CurveHelperNameB, Info.Symbol);
  const String Last = ComposedName(CurveLutParameterPrefixes[3], Info.Symbol);
  const String& Name = Function.InstanceName;
  String Text;
  // Only 4 selects the colour text; any other count gets the single-float text.
  if (Channels == 4) {
    // The arguments must follow the format's placeholders one for one, with the two 4s as the
    // strides for its %d fields.
    FormatString(Text, ColourFunctionFormat, Name, A, Last, Last, 4, 4, B, B, B, B, B, B, B, B);
  } else {
    FormatString(Text, FloatFunctionFormat, Name, A, Last, Last, B, B);
  }
  Out.Append(Text);
}

void CurveProviderBase::WriteParameterDeclarations(const ProviderParameterInfo& Info, String& Out) const {
  WriteArrayProviderCommonText(Info.Symbol, Out);
}

bool FloatCurveProvider::WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function,
                                           int32_t, String& Out) const {
  WriteLutFunctionText(Info, Function, 1, Out);
  return true;
}

bool Curve4Provider::WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function, int32_t,
                                       String& Out) const {
  WriteLutFunctionText(Info, Function, 4, Out);
  return true;
}
