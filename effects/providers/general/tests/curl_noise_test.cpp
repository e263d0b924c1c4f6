// The curl noise field and function: the seed hash, the lane form against
// the looped reference, the curl against finite differences of the field's
// values, the weight clamp, Floor beyond the int32 range, the corner
// order on ties, the offset's way to the proxy, the binder and the texts.
#include "effects/providers/general/curl_noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "effects/providers/general/general_declarations.h"
#include "effects/providers/general/general_providers.h"
#include "effects/providers/general/tests/curl_noise_reference.h"
#include "effects/runtime/compute_program_text.h"
#include "effects/runtime/provider_bound_calls.h"
#include "effects/runtime/testing/render_command_testing.h"
#include "effects/runtime/vm_function_signature.h"
#include "host/testing/vm_call_harness.h"

namespace {

// The caller ends each object's life with MarkForDisposal; nothing here does it.
template <typename T>
T* MakeNoiseObject() {
  return ConstructObject<T>(GetDefaultObjectOwner());
}

// With seed 0 the three hash words start out equal, at the additive constant. They part because
// each round updates them in place: the second word already uses the new first one, and the third
// uses both. Changing that order changes every expected number.
TEST(CurlNoise, SeedZeroHashesToItsOffset) {
  const LatticeHash H = HashLattice3(0, 0, 0);
  EXPECT_EQ(H.Values[0], 7000);
  EXPECT_EQ(H.Values[1], 6616);
  EXPECT_EQ(H.Values[2], 52874);
  uint32_t Reference[3];
  for (int32_t Seed : {1, -1, 12345, INT32_MIN, INT32_MAX}) {
    // Wrapped products: the extreme seeds must not overflow here.
    const int32_t Y = int32_t(uint32_t(Seed) * 3u), Z = int32_t(0u - uint32_t(Seed));
    CurlNoiseReference::Hash(Seed, Y, Z, Reference);
    const LatticeHash Got = HashLattice3(Seed, Y, Z);
    for (int32_t a = 0; a < 3; ++a) EXPECT_EQ(Got.Values[a], Reference[a]) << Seed;
  }
  auto* Provider = MakeNoiseObject<CurlNoiseProvider>();
  // A new provider must already hold the offset for seed 0, without being loaded. The offset is
  // the hash value times CurlNoiseOffsetScale, as the z check spells out with 52874.
  const Vector3 SeedZero = CurlNoiseOffsetForSeed(0);
  EXPECT_EQ(Provider->RandomOffset.x, SeedZero.x);
  EXPECT_EQ(Provider->RandomOffset.y, SeedZero.y);
  EXPECT_EQ(Provider->RandomOffset.z, SeedZero.z);
  EXPECT_EQ(SeedZero.z, 52874.0f * CurlNoiseOffsetScale);
  Provider->MarkForDisposal();
}

// Results are compared with no tolerance, so the lane form has to add and multiply in the same
// order as the reference. Regrouping a sum, harmless on paper, can change the last bit and fail
// here.
TEST(CurlNoise, TheLaneFormGivesTheReferenceBits) {
  // The equal coordinates force a three-way tie in the corner order. The last point has a tiny
  // negative z, which puts the skewed sums just below 0, so Floor must give -1 there and not 0.
  const Vector3 Points[] = {{0.1f, 0.2f, 0.3f},   {-5.25f, 17.5f, 0.0f}, {1000.5f, -3.3f, 42.0f},
                            {109.375f, 103.375f, 826.15625f}, {0.5f, 0.5f, 0.5f}, {-0.0f, 0.0f, -1e-6f}};
  for (const Vector3& P : Points) {
    const NoiseJacobian Got = SimplexNoise3::EvaluateVectorWithDerivatives(P);
    const NoiseJacobian Want = CurlNoiseReference::Evaluate(P);
    for (int32_t n = 0; n < 3; ++n) {
      for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(Got.Rows[n][c], Want.Rows[n][c]) << P.x << " row " << n << " col " << c;
    }
  }
  // A run of pseudo-random points, also far out.
  uint32_t State = 99;
  for (int32_t i = 0; i < 500; ++i) {
    float C[3];
    for (float& Each : C) {
      State = State * 1664525u + 1013904223u;
      // State >> 8 keeps 24 bits, which a float holds exactly, so the quotient lies in [0, 1).
      // After the shift by 0.5, the first 250 points fall within -10 to 10 and the rest within a
      // million either way.
      Each = (float(State >> 8) / 16777216.0f - 0.5f) * (i < 250 ? 20.0f : 2.0e6f);
    }
    const NoiseJacobian Got = SimplexNoise3::EvaluateVectorWithDerivatives({C[0], C[1], C[2]});
    const NoiseJacobian Want = CurlNoiseReference::Evaluate({C[0], C[1], C[2]});
    for (int32_t n = 0; n < 3; ++n) {
      // ASSERT stops at the first mismatch; one wrong operation could otherwise report up to 6000
      // failures.
      for (int32_t c = 0; c < 4; ++c) ASSERT_EQ(Got.Rows[n][c], Want.Rows[n][c]) << i;
    }
  }
}

// The derivative columns are the field's exact derivatives: central
// differences of the value column agree within the differences' own error
// (step 1e-3 in single precision: rounding of about 1e-7 / 1e-3 per unit of
// value, plus h^2 times the third derivative).
TEST(CurlNoise, TheCurlMatchesCentralDifferencesOfTheValues) {
  constexpr float Step = 1.0e-3f;
  constexpr float Tolerance = 2.0e-2f;
  uint32_t State = 7;
  float Largest = 0.0f;
  for (int32_t i = 0; i < 300; ++i) {
    float C[3];
    for (float& Each : C) {
      State = State * 1664525u + 1013904223u;
      Each = (float(State >> 8) / 16777216.0f - 0.5f) * 8.0f;
    }
    const Vector3 P{C[0], C[1], C[2]};
    const NoiseJacobian J = SimplexNoise3::EvaluateVectorWithDerivatives(P);
    float Numeric[3][3];
    for (int32_t a = 0; a < 3; ++a) {
      Vector3 Up = P, Down = P;
      (&Up.x)[a] += Step;
      (&Down.x)[a] -= Step;
      const NoiseJacobian JU = SimplexNoise3::EvaluateVectorWithDerivatives(Up);
      const NoiseJacobian JD = SimplexNoise3::EvaluateVectorWithDerivatives(Down);
      // Adding Step to a coordinate rounds, so the two points are not exactly 2 x Step apart.
      // Dividing by the distance they really have keeps that rounding out of the quotient.
      const float Span = (&Up.x)[a] - (&Down.x)[a];
      // Column 3 holds the field's value and columns 0 to 2 its derivatives, so Numeric[n][a] is
      // the change of component n along axis a, laid out like the Jacobian.
      for (int32_t n = 0; n < 3; ++n) Numeric[n][a] = (JU.Rows[n][3] - JD.Rows[n][3]) / Span;
    }
    for (int32_t n = 0; n < 3; ++n) {
      for (int32_t a = 0; a < 3; ++a) {
        EXPECT_NEAR(J.Rows[n][a], Numeric[n][a], Tolerance) << i << " row " << n << " axis " << a;
        // A field of zeros would match its own differences perfectly. The largest derivative is
        // kept so that the end of the test can rule this out.
        Largest = std::fmax(Largest, std::fabs(J.Rows[n][a]));
      }
    }
    const Vector3 Curl = CurlOfJacobian(J);
    // x is the change of component 1 along z minus that of component 2 along y, the opposite sign
    // to the textbook curl; a flip would turn every vector round. Each entry may be off by
    // Tolerance, so their difference gets twice that.
    EXPECT_NEAR(Curl.x, Numeric[1][2] - Numeric[2][1], 2.0f * Tolerance);
    EXPECT_NEAR(Curl.y, Numeric[2][0] - Numeric[0][2], 2.0f * Tolerance);
    EXPECT_NEAR(Curl.z, Numeric[0][1] - Numeric[1][0], 2.0f * Tolerance);
  }
  EXPECT_GT(Largest, 0.5f) << "the field is not flat";
}

TEST(CurlNoise, WeightsClampAtTheBoundAndBelowZero) {
  const float NaN = std::numeric_limits<float>::quiet_NaN();
  // Twice-squared lengths: 2 x 0.5 = 1 (at the bound), 2 x 0.72, 0.18, NaN.
  const Vector3 D[4] = {{0.5f, 0.5f, 0.0f}, {0.6f, 0.0f, 0.6f}, {0.3f, 0.0f, 0.0f}, {NaN, 0.0f, 0.0f}};
  float W[4];
  float G[3][4];
  SimplexNoise3::CornerWeights(D, W);
  // The gradients are indexed by axis first and corner second, while the weights have the corner
  // alone.
  SimplexNoise3::CornerWeightGradients(D, G);
  EXPECT_EQ(W[0], 0.0f);
  EXPECT_EQ(W[1], 0.0f);
  for (int32_t a = 0; a < 3; ++a) {
    EXPECT_EQ(G[a][0], 0.0f);
    EXPECT_EQ(G[a][1], 0.0f);
  }
  // Corner 2 has squared length 0.09, so C = 0.18 and the weight is KernelNorm x 0.82^3, about
  // 0.551 of the norm. Its slope along x follows from the chain rule: 3 (1 - C)^2 times -4x, hence
  // the factor -12.
  const float C = 2.0f * 0.09f;
  EXPECT_NEAR(W[2], CurlNoiseField::KernelNorm * (1.0f - C) * (1.0f - C) * (1.0f - C), 1e-5f);
  EXPECT_NEAR(G[0][2], -12.0f * CurlNoiseField::KernelNorm * (1.0f - C) * (1.0f - C) * 0.3f, 1e-4f);
  // NaN clamps to 0: the full weight, and a derivative of -Fc times NaN.
  EXPECT_EQ(W[3], CurlNoiseField::KernelNorm);
}

TEST(CurlNoise, FloorAndLatticeKeysBeyondTheInt32Range) {
  struct Case {
    float V, Floor;
    int32_t Key;
  };
  const float Big = 3.0e9f;
  // Truncation goes towards zero, so -2.5 becomes -2 and needs one less, while -3 is already whole
  // and must not be lowered. From 2^31 on a float has no fraction and comes back unchanged.
  // INT32_MIN is the key for values out of range, and also the true key of -2^31.
  const Case Cases[] = {{2.5f, 2.0f, 2},        {-2.5f, -3.0f, -3},       {-3.0f, -3.0f, -3},
                        {Big, Big, INT32_MIN},  {-Big, -Big, INT32_MIN},  {2147483648.0f, 2147483648.0f, INT32_MIN},
                        {-2147483648.0f, -2147483648.0f, INT32_MIN}, {-0.25f, -1.0f, -1}};
  for (const Case& C : Cases) {
    EXPECT_EQ(CurlFloor(C.V), C.Floor) << C.V;
    EXPECT_EQ(TruncateToInt32(CurlFloor(C.V)), C.Key) << C.V;
  }
  const float NaN = std::numeric_limits<float>::quiet_NaN();
  // NaN is unequal to itself, so it needs isnan rather than a row in the table above.
  EXPECT_TRUE(std::isnan(CurlFloor(NaN)));
  EXPECT_EQ(TruncateToInt32(NaN), INT32_MIN);
  // Far points evaluate without a fault and give the reference's values.
  for (const Vector3& P : {Vector3{5.0e9f, 0.0f, 0.0f}, Vector3{-4.0e9f, 3.0e9f, 1.0f}}) {
    const NoiseJacobian Got = SimplexNoise3::EvaluateVectorWithDerivatives(P);
    const NoiseJacobian Want = CurlNoiseReference::Evaluate(P);
    for (int32_t n = 0; n < 3; ++n) EXPECT_EQ(Got.Rows[n][3], Want.Rows[n][3]);
  }
}

TEST(CurlNoise, TiesPutCornerOneOnXAndCornerTwoOnXAndY) {
  // A point at the cell origin's unskewed offset (t, t, t) has x0 = y0 = z0.
  const Vector3 P{0.25f, 0.25f, 0.25f};
  // The point lies in cell 0 with offsets of 0.25 on each axis, so x >= y and y >= z hold while
  // the strict z > x does not. The minimum of the flag pairs then gives the step (1, 0, 0) for
  // corner 1 and the maximum gives (1, 1, 0) for corner 2.
  const SimplexCorners S = SimplexNoise3::FindCorners(P);
  const Vector3& C0 = S.Corners[0];
  EXPECT_FLOAT_EQ(S.Corners[1].x - C0.x, 1.0f - CurlNoiseField::UnskewFactor);
  EXPECT_FLOAT_EQ(S.Corners[1].y - C0.y, -CurlNoiseField::UnskewFactor);
  EXPECT_FLOAT_EQ(S.Corners[1].z - C0.z, -CurlNoiseField::UnskewFactor);
  EXPECT_FLOAT_EQ(S.Corners[2].x - C0.x, 1.0f - CurlNoiseField::SkewFactor);
  EXPECT_FLOAT_EQ(S.Corners[2].y - C0.y, 1.0f - CurlNoiseField::SkewFactor);
  EXPECT_FLOAT_EQ(S.Corners[2].z - C0.z, -CurlNoiseField::SkewFactor);
  EXPECT_FLOAT_EQ(S.Corners[3].x - C0.x, 0.5f);
}

TEST(CurlNoise, TheFunctionCurlsTheShiftedFieldAndSkipsDiscardedOutputs) {
  auto* Provider = MakeNoiseObject<CurlNoiseProvider>();
  Provider->RandomOffset = {10.0f, -20.0f, 30.0f};
  const std::vector<float> X = {0.5f, 1.5f, -2.0f};
  VmCallHarness Call(3);
  // The mask 0b101 keeps outputs 0 and 2 and discards 1, whose memory must still hold the sentinel
  // afterwards.
  Call.Floats(X).Constant(0.25f).Floats({3.0f, 2.0f, 1.0f}).Outputs(3, 0b101).Run([&](VmContext& Context) {
    SampleCurlNoiseBody(*Provider, Context);
  });
  EXPECT_EQ(Call.Consumed, Call.ExpectedCodes());
  const float Z[3] = {3.0f, 2.0f, 1.0f};
  for (int32_t i = 0; i < 3; ++i) {
    // The offset is added to the position before the field is evaluated: lane 0 samples at (10.5,
    // -19.75, 33). The sums are written the same way as the function's inputs, as the comparison
    // is exact.
    const Vector3 Want = CurlOfJacobian(
        SimplexNoise3::EvaluateVectorWithDerivatives({X[size_t(i)] + 10.0f, 0.25f - 20.0f, Z[i] + 30.0f}));
    EXPECT_EQ(Call.Out(0, i), Want.x);
    EXPECT_EQ(Call.OutBits(1, i), VmCallHarness::DefaultSentinel);
    EXPECT_EQ(Call.Out(2, i), Want.z);
  }
  // With no lanes the body must still consume its operand codes, or the next instruction would be
  // read from the wrong place.
  VmCallHarness None(0);
  None.Floats({}).Floats({}).Floats({}).Outputs(3).Run([&](VmContext& Context) { SampleCurlNoiseBody(*Provider, Context); });
  EXPECT_EQ(None.Consumed, None.ExpectedCodes());
  Provider->MarkForDisposal();
}

TEST(CurlNoise, LoadingDerivesTheOffsetAndItReachesTheProxyInlineAndByCommand) {
  auto* Provider = MakeNoiseObject<CurlNoiseProvider>();
  auto* Proxy = static_cast<CurlNoiseProxy*>(Provider->RenderProxy);
  ASSERT_NE(Proxy, nullptr);
  EXPECT_EQ(Proxy->RandomOffset.y, Provider->RandomOffset.y);
  // Setting the seed alone leaves the offset as it is; AfterLoad derives the new one and passes it
  // on to the proxy.
  Provider->Seed = 77;
  const Vector3 Want = CurlNoiseOffsetForSeed(77);
  // The proxy is set to zero before each path runs, so a value left by one path cannot make the
  // other look right.
  InlineAndQueued([&] { Proxy->RandomOffset = {0.0f, 0.0f, 0.0f}; }, [&] { Provider->AfterLoad(); },
                  [&](const char* Path) {
                    EXPECT_EQ(Proxy->RandomOffset.x, Want.x) << Path;
                    EXPECT_EQ(Proxy->RandomOffset.z, Want.z) << Path;
                  },
                  [&] { EXPECT_EQ(Proxy->RandomOffset.x, 0.0f) << "not before the render queue runs"; });
  EXPECT_EQ(Provider->RandomOffset.x, Want.x);
  // Shows that the offset for seed 77 differs from the default, so an AfterLoad that did nothing
  // could not pass.
  EXPECT_NE(Want.x, CurlNoiseOffsetForSeed(0).x);
  Provider->MarkForDisposal();
}

TEST(CurlNoise, AnyRequestBindsTheNoiseAndTheTextIgnoresTheName) {
  auto* Provider = MakeNoiseObject<CurlNoiseProvider>();
  for (const char16_t* Name : {u"SampleCurlNoise", u"Anything", u""}) {
    VmFunctionBindingRequest Request;
    Request.Name = InternedName(Name);
    // The function has three outputs, so 7 shows that the request's counts are ignored along with
    // its name.
    Request.NumOutputs = 7;
    VmBoundFunction Out;
    Provider->BindExternalFunction(Request, nullptr, Out);
    ASSERT_TRUE(Out.IsBound());
    using NoiseCall = VmExternalFunctionBinding<CurlNoiseProvider, &SampleCurlNoiseBody>;
    // The cast succeeds only when the bound object wraps SampleCurlNoiseBody, which IsBound alone
    // would not tell.
    EXPECT_NE(dynamic_cast<const NoiseCall*>(Out.GetInstance()), nullptr);
  }
  ProviderParameterInfo Info;
  Info.Symbol = String(u"_N3");
  // A parameter's name in the text is its base name followed by the provider's symbol, here ending
  // in _N3, which keeps two providers in one program apart.
  const std::u16string Offset = std::u16string(CurlNoiseOffsetParameterName.GetText()) + u"_N3";
  std::u16string First;
  for (const char16_t* Name : {u"SampleCurlNoise", u"Other"}) {
    GeneratedFunction Function;
    Function.DefinitionName = InternedName(Name);
    Function.InstanceName = String(u"Curl_1");
    String Out;
    ASSERT_TRUE(Provider->WriteFunctionText(Info, Function, 0, Out));
    const std::u16string Got(Out.GetText());
    if (First.empty()) First = Got;
    EXPECT_EQ(Got, First);
    EXPECT_NE(Got.find(u"void Curl_1("), std::u16string::npos);
    EXPECT_NE(Got.find(u"+ " + Offset + u")"), std::u16string::npos);
    // The two literals join into one placeholder. Finding it, or the one below, would mean that a
    // replacement was missed and the text would not compile.
    EXPECT_EQ(Got.find(u"{"  u"FunctionName}"), std::u16string::npos);
    EXPECT_EQ(Got.find(u"{CurlNoiseOffsetVar}"), std::u16string::npos);
  }
  String Common;
  Provider->WriteParameterDeclarations(Info, Common);
  const std::u16string Declared(Common.GetText());
  // The declaration has to come first, because the helper function after it carries the
  // parameter's name and follows it in the text.
  EXPECT_EQ(Declared.rfind(u"float3 " + Offset + u";\n", 0), 0u);
  EXPECT_NE(Declared.find(u"CurlJacobian_" + Offset + u"(float3 P)"), std::u16string::npos);
  EXPECT_EQ(Declared.find(u"{CurlNoiseOffsetVar}"), std::u16string::npos);
  // 12 and 18 are the lengths of the two placeholder names above without their braces.
  EXPECT_EQ(std::u16string(CurlNoiseSymbolKey).size(), 12u);
  EXPECT_EQ(std::u16string(CurlNoiseOffsetKey).size(), 18u);
  EXPECT_EQ(CurlNoiseOffsetParameterName.GetLength(), 15);

  DynArray<VmFunctionSignature> Signatures;
  Provider->GetFunctionSignatures(Signatures);
  ASSERT_EQ(Signatures.GetCount(), 1);
  EXPECT_EQ(Signatures[0].Name, SampleCurlNoiseName);
  EXPECT_EQ(Signatures[0].Flags, 0x1a);
  Provider->MarkForDisposal();
}

}  // namespace
