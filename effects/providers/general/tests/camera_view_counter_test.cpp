// The camera's rotation matrix, per-frame copy and functions; the view
// queries' processor zeros; the counter from several threads.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "effects/providers/general/camera_provider.h"
#include "effects/providers/general/general_declarations.h"
#include "effects/providers/general/general_providers.h"
#include "effects/providers/general/view_query_counter.h"
#include "effects/runtime/compute_program_text.h"
#include "effects/runtime/provider_bound_calls.h"
#include "effects/runtime/testing/effect_world.h"
#include "effects/runtime/vm_function_signature.h"
#include "host/testing/vm_call_harness.h"

namespace {

// The object belongs to the default owner and not to the test, so each test marks it for disposal
// at its end.
template <typename T>
T* MakeGeneral() {
  return ConstructObject<T>(GetDefaultObjectOwner());
}

// Sets the name and leaves the rest of the request at its defaults, which suits checks where the
// name alone decides the binding.
VmFunctionBindingRequest NamedRequest(const InternedName& Name) {
  VmFunctionBindingRequest Made;
  Made.Name = Name;
  return Made;
}

TEST(CameraProvider, RotationMatrixMatchesTheStandardSineAndCosine) {
  // Range reduction and degree-11/10 polynomials: within 1e-6 of the
  // library's values on every quadrant and far from zero.
  constexpr float Tolerance = 2.0e-6f;
  // Covers more than four full turns in both directions. The step of 7.25 does not divide a right
  // angle, so the samples fall at differing places within the quadrants.
  for (float Degrees = -1500.0f; Degrees <= 1500.0f; Degrees += 7.25f) {
    // Lanes 0 and 2 carry opposite angles, scaled by the provider's constant and by a literal, so
    // both signs are tried in one call. Lane 1 checks zero, and lane 3 is filler that the loop
    // below leaves out.
    const float Angles[4] = {Degrees * CameraRotationConstants::AngleScale, 0.0f, -Degrees * 0.01745329f, 0.0f};
    float S[4], C[4];
    SinCos4(Angles, S, C);
    for (int32_t k = 0; k < 3; ++k) {
      EXPECT_NEAR(S[k], std::sin(double(Angles[k])), Tolerance) << Degrees;
      EXPECT_NEAR(C[k], std::cos(double(Angles[k])), Tolerance) << Degrees;
    }
  }
  // Three different angles, so that swapped arguments show up in the result.
  const float P = 30.0f, Y = 45.0f, R = 60.0f;
  const Matrix44 M = MakeRotationMatrix(P, Y, R);
  const double D = 3.14159265358979323846 / 180.0;
  const double SP = std::sin(P * D), CP = std::cos(P * D), SY = std::sin(Y * D), CY = std::cos(Y * D);
  const double SR = std::sin(R * D), CR = std::cos(R * D);
  // The upper 3x3 block, computed in double precision. For these angles the first row begins with
  // 0.8660 x 0.7071 = 0.6124 and ends with 0.5, and the last entry of the second row is -0.75.
  const double Want[3][3] = {{CP * CY, CP * SY, SP},
                             {SR * SP * CY - CR * SY, CR * CY + SR * SP * SY, -(CP * SR)},
                             {-(CR * SP * CY + SR * SY), CY * SR - CR * SP * SY, CR * CP}};
  for (int32_t r = 0; r < 3; ++r) {
    for (int32_t c = 0; c < 3; ++c) EXPECT_NEAR(M.M[r][c], Want[r][c], 4.0e-6) << r << c;
    EXPECT_EQ(M.M[r][3], 0.0f);
  }
  EXPECT_EQ(M.M[3][3], 1.0f);
  EXPECT_EQ(M.M[3][0], 0.0f);
}

TEST(CameraProvider, PositionAndAxesForZeroRotationAndTheScalar) {
  auto* Provider = MakeGeneral<CameraProvider>();
  CameraInstanceData Data;
  Data.CameraPosition = {1.0f, 2.0f, 3.0f};
  Data.CameraScalar = 90.0f;
  VmCallHarness Call(2);
  // The mask clears bit 4, so output 4, the second component of the X axis, is discarded. The body
  // must leave it alone and still write the outputs after it to their proper places.
  Call.Handle(0, {&Data}).Outputs(12, ~0ull & ~(1ull << 4)).Run([&](VmContext& Context) {
    GetViewPositionAndAxesBody(*Provider, Context);
  });
  // Position, X axis, Z axis, Y axis.
  const float Want[12] = {1, 2, 3, 1, 0, 0, 0, 0, 1, 0, 1, 0};
  for (int32_t i = 0; i < 2; ++i) {
    for (int32_t k = 0; k < 12; ++k) {
      if (k == 4) {
        // The harness's fill value must survive, which proves that the discarded output was not
        // written.
        EXPECT_EQ(Call.OutBits(k, i), VmCallHarness::DefaultSentinel);
      } else {
        EXPECT_NEAR(Call.Out(k, i), Want[k], 1e-7f) << k;
      }
    }
  }
  VmCallHarness Scalar(3);
  Scalar.Handle(0, {&Data}).Outputs(1).Run([&](VmContext& Context) { GetCameraScalarBody(*Provider, Context); });
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(Scalar.Out(0, i), 90.0f);
  Provider->MarkForDisposal();
}

TEST(CameraProvider, TheGpuOnlyFunctionsWriteZerosAndSkipDiscards) {
  auto* Provider = MakeGeneral<CameraProvider>();
  CameraInstanceData Data;
  struct Case {
    void (*Body)(CameraProvider&, VmContext&);
    int32_t Outputs;
  };
  const Case Cases[] = {{&GetViewVectorsGpuBody, 24}, {&GetViewMatricesGpuABody, 128}, {&GetViewMatricesGpuBBody, 96}};
  for (const Case& C : Cases) {
    VmCallHarness Call(2);
    // ~2ull clears bit 1, so output 1 is the discarded one. The larger bodies have more outputs
    // than the mask has bits, and those past bit 63 are still expected to be zero.
    Call.Handle(0, {&Data}).Outputs(C.Outputs, ~2ull).Run([&](VmContext& Context) { C.Body(*Provider, Context); });
    EXPECT_EQ(Call.Consumed, Call.ExpectedCodes());
    for (int32_t k = 0; k < C.Outputs; ++k) {
      for (int32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(Call.OutBits(k, i), k == 1 ? VmCallHarness::DefaultSentinel : 0u) << C.Outputs << " " << k;
      }
    }
  }
  Provider->MarkForDisposal();
}

TEST(CameraProvider, TheFrameCopyTakesTheChosenViewerOrTheOrigin) {
  EffectWorld Effects(0.0f, 1.0e9f);
  EffectInstance* Instance = Effects.Instance();
  ASSERT_NE(Instance, nullptr);
  auto* Viewer = ConstructObject<ViewerObject>(Effects.Scene);
  Viewer->ViewLocation = {10.0f, 20.0f, 30.0f};
  Viewer->ViewRotation = {5.0f, 6.0f, 7.0f};
  Viewer->ViewScalar = 75.0f;
  // Registered with the scene first, then disposed of and collected, so that index 1 names a
  // viewer that no longer exists by the time the provider looks.
  auto* Gone = ConstructObject<ViewerObject>(Effects.Scene);
  Effects.Scene->AddViewer(Viewer);
  Effects.Scene->AddViewer(Gone);
  Gone->MarkForDisposal();
  CollectGarbage();
  auto* Provider = MakeGeneral<CameraProvider>();
  struct Case {
    const char* What;
    int32_t Index;
    EffectInstance* Of;
    bool Found;
  };
  const Case Cases[] = {{"the first viewer", 0, Instance, true},
                        {"a viewer that went away", 1, Instance, false},
                        {"an index past the viewers", 2, Instance, false},
                        {"a negative index", -1, Instance, false},
                        {"no instance", 0, nullptr, false}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    Provider->ViewerIndex = C.Index;
    // Raw bytes, because InitPerInstanceData is what sets up the data in a block supplied by its
    // caller.
    alignas(8) uint8_t Storage[sizeof(CameraInstanceData)];
    ASSERT_TRUE(Provider->InitPerInstanceData(Storage, C.Of));
    auto& Data = *reinterpret_cast<CameraInstanceData*>(Storage);
    // Stale values that the frame copy has to overwrite. Without them, a copy that did nothing
    // when no viewer is found could pass on leftover zeros.
    Data.CameraScalar = -5.0f;
    Data.CameraRotation = {1.0f, 1.0f, 1.0f};
    EXPECT_FALSE(Provider->PreSimulateInstance(Storage, C.Of, FrameTime));
    EXPECT_EQ(Data.CameraPosition.x, C.Found ? 10.0f : 0.0f);
    EXPECT_EQ(Data.CameraRotation.y, C.Found ? 6.0f : 0.0f);
    EXPECT_EQ(Data.CameraScalar, C.Found ? 75.0f : 0.0f);
  }
  // Without instance data the call returns true, where the cases above return false whether or not
  // a viewer was found.
  EXPECT_TRUE(Provider->PreSimulateInstance(nullptr, Instance, FrameTime));
  Provider->MarkForDisposal();
}

TEST(CameraProvider, BinderTableAndTexts) {
  auto* Provider = MakeGeneral<CameraProvider>();
  for (int32_t k = 0; k < 5; ++k) {
    VmBoundFunction Out;
    Provider->BindExternalFunction(NamedRequest(CameraFunctionNames[k]), nullptr, Out);
    EXPECT_TRUE(Out.IsBound()) << k;
  }
  VmBoundFunction Out;
  // A name that belongs to the view query provider must leave the binding empty.
  Provider->BindExternalFunction(NamedRequest(GpuViewQueryFunctionNames[0]), nullptr, Out);
  EXPECT_FALSE(Out.IsBound());
  DynArray<VmFunctionSignature> Signatures;
  Provider->GetFunctionSignatures(Signatures);
  ASSERT_EQ(Signatures.GetCount(), 5);
  const int32_t Outputs[5] = {8, 8, 6, 1, 4};
  const uint8_t Flags[5] = {0x12, 0x12, 0x12, 0x1a, 0x1a};
  // The signatures are listed in a different order from the name table, so the expected names are
  // given by pointer. Outputs and Flags follow the signature order: the signature with a single
  // output is CameraFunctionNames[0].
  const InternedName* Order[5] = {&CameraFunctionNames[4], &CameraFunctionNames[3], &CameraFunctionNames[2],
                                  &CameraFunctionNames[0], &CameraFunctionNames[1]};
  for (int32_t k = 0; k < 5; ++k) {
    EXPECT_EQ(Signatures[k].Name, *Order[k]);
    EXPECT_EQ(Signatures[k].Outputs.GetCount(), Outputs[k]);
    EXPECT_EQ(Signatures[k].Inputs.GetCount(), 1);
    EXPECT_EQ(Signatures[k].Flags, Flags[k]);
  }
  ProviderParameterInfo Info;
  Info.Symbol = String(u"_Cam");
  for (int32_t k = 0; k < 5; ++k) {
    GeneratedFunction Function;
    Function.DefinitionName = CameraFunctionNames[k];
    Function.InstanceName = String(u"Camera_9");
    String Text;
    ASSERT_TRUE(Provider->WriteFunctionText(Info, Function, 0, Text));
    const std::u16string Got(Text.GetText());
    // rfind with position 0 can match just at the start, so this is a starts-with test: the
    // instance name must have replaced the placeholder in the declaration.
    EXPECT_EQ(Got.rfind(u"void Camera_9(", 0), 0u) << k;
    EXPECT_EQ(Got.find(u"{FunctionName}"), std::u16string::npos);
  }
  GeneratedFunction Foreign;
  Foreign.DefinitionName = SampleCurlNoiseName;
  // Starts with text in it, so the check below shows that a refused function leaves the caller's
  // string untouched.
  String Text(u"kept");
  EXPECT_FALSE(Provider->WriteFunctionText(Info, Foreign, 0, Text));
  EXPECT_EQ(std::u16string(Text.GetText()), u"kept");
  Provider->MarkForDisposal();
}

TEST(GpuViewQueryProvider, BothNamesBindOneStubThatWritesZeros) {
  auto* Provider = MakeGeneral<GpuViewQueryProvider>();
  using Stub = VmExternalFunctionBinding<GpuViewQueryProvider, &GpuOnlyStub6in2out>;
  for (const InternedName& Name : GpuViewQueryFunctionNames) {
    VmBoundFunction Out;
    Provider->BindExternalFunction(NamedRequest(Name), nullptr, Out);
    ASSERT_TRUE(Out.IsBound());
    // The cast succeeds just when the bound object wraps this very stub, so both names are shown
    // to share one body.
    EXPECT_NE(dynamic_cast<const Stub*>(Out.GetInstance()), nullptr);
  }
  // Starts out bound, so the unchanged handle shows that an unknown name neither replaces nor
  // clears an existing binding.
  VmBoundFunction Kept = VmBoundFunction::CreateLambda([](VmContext&) {});
  const uint64_t Before = Kept.GetHandle();
  Provider->BindExternalFunction(NamedRequest(CameraFunctionNames[0]), nullptr, Kept);
  EXPECT_EQ(Kept.GetHandle(), Before);

  // Six non-zero inputs, two of them per-lane registers and four constants, so a zero in an output
  // cannot be an input passed through. The operand count confirms that both kinds are stepped
  // over.
  VmCallHarness Call(8);
  Call.Floats(std::vector<float>(8, 1.0f)).Constant(2.0f).Constant(3.0f).Floats(std::vector<float>(8, 4.0f))
      .Constant(5.0f).Constant(6.0f).Outputs(2).Run([&](VmContext& Context) { GpuOnlyStub6in2out(*Provider, Context); });
  EXPECT_EQ(Call.Consumed, Call.ExpectedCodes());
  int32_t Zeros = 0;
  for (int32_t i = 0; i < 8; ++i) Zeros += (Call.OutBits(0, i) == 0u) + (Call.OutBits(1, i) == 0u);
  // Eight lanes times two outputs.
  EXPECT_EQ(Zeros, 16);

  DynArray<VmFunctionSignature> Signatures;
  Provider->GetFunctionSignatures(Signatures);
  ASSERT_EQ(Signatures.GetCount(), 2);
  for (const VmFunctionSignature& Each : Signatures) {
    EXPECT_EQ(Each.Flags, 0x12);
    EXPECT_EQ(Each.Inputs.GetCount(), 5);  // the provider pin, the position, three floats
    EXPECT_EQ(Each.Outputs.GetCount(), 2);
  }
  // The two signatures differ in the name of the input after the position, while their first
  // output shares one name.
  EXPECT_NE(Signatures[0].Inputs[2].Name, Signatures[1].Inputs[2].Name);
  EXPECT_EQ(Signatures[0].Outputs[0].Name, Signatures[1].Outputs[0].Name);
  ProviderParameterInfo Info;
  Info.Symbol = String(u"_V");
  for (int32_t k = 0; k < 2; ++k) {
    GeneratedFunction Function;
    Function.DefinitionName = GpuViewQueryFunctionNames[k];
    Function.InstanceName = String(u"View_2");
    String Text;
    ASSERT_TRUE(Provider->WriteFunctionText(Info, Function, 0, Text));
    const std::u16string Got(Text.GetText());
    EXPECT_EQ(Got.rfind(u"void View_2(", 0), 0u);
    EXPECT_EQ(Got.find(u"_V"), std::u16string::npos) << "no provider parameter";
  }
  GeneratedFunction Foreign;
  Foreign.DefinitionName = CameraFunctionNames[0];
  String Text;
  EXPECT_FALSE(Provider->WriteFunctionText(Info, Foreign, 0, Text));
  Provider->MarkForDisposal();
}

TEST(CounterProvider, HandsOutDistinctConsecutiveValuesFromFourThreads) {
  auto* Provider = MakeGeneral<CounterProvider>();
  // Starts at a non-zero value so that the reset by InitPerInstanceData is visible. The provider's
  // whole per-instance data here is this one integer.
  int32_t Counter = 99;
  ASSERT_TRUE(Provider->InitPerInstanceData(&Counter, nullptr));
  EXPECT_EQ(Counter, 0);
  // Three spellings that differ in case alone must all bind, since the name comparison ignores
  // case.
  for (const char16_t* Name : {u"IncrementCounter", u"incrementcounter", u"INCREMENTCOUNTER"}) {
    VmFunctionBindingRequest Request;
    Request.Name = InternedName(Name);
    Request.NumOutputs = 3;  // counts are not compared
    VmBoundFunction Out;
    Provider->BindExternalFunction(Request, nullptr, Out);
    EXPECT_TRUE(Out.IsBound());
  }
  VmBoundFunction Other;
  Provider->BindExternalFunction(NamedRequest(InternedName(u"IncrementCounters")), nullptr, Other);
  EXPECT_FALSE(Other.IsBound());

  VmCallHarness First(5);
  First.Handle(0, {&Counter}).Outputs(1).Run([&](VmContext& Context) { IncrementCounterBody(Provider, Context); });
  // Each lane receives the value after its own increment, so a counter at 0 hands out 1 to 5 and
  // ends at 5.
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(First.OutInt(0, i), i + 1);

  constexpr int32_t Threads = 4, Batches = 200, PerBatch = 16;
  std::vector<std::vector<int32_t>> Seen(Threads);
  std::vector<std::thread> Workers;
  for (int32_t t = 0; t < Threads; ++t) {
    // t is captured by value because the loop variable changes while the thread runs. Each thread
    // has its own harness and appends to its own vector, so the counter is the data they contend
    // for.
    Workers.emplace_back([&, t] {
      for (int32_t b = 0; b < Batches; ++b) {
        VmCallHarness Call(PerBatch);
        Call.Handle(0, {&Counter}).Outputs(1).Run([&](VmContext& Context) { IncrementCounterBody(Provider, Context); });
        for (int32_t i = 0; i < PerBatch; ++i) Seen[size_t(t)].push_back(Call.OutInt(0, i));
      }
    });
  }
  // The joins must come before the vectors and the counter are read, or the checks would race with
  // the workers.
  for (std::thread& Worker : Workers) Worker.join();
  // The threads draw 4 x 200 x 16 = 12800 values after the first five, so the highest is 12805 and
  // the table needs 12806 entries to be indexed by value.
  std::vector<bool> Taken(size_t(5 + Threads * Batches * PerBatch + 1), false);
  for (const auto& Values : Seen) {
    for (int32_t V : Values) {
      // Values up to 5 were handed out before the threads started. The two range checks are fatal
      // because the value is used as an index next.
      ASSERT_GT(V, 5);
      ASSERT_LT(size_t(V), Taken.size());
      EXPECT_FALSE(Taken[size_t(V)]) << V;
      Taken[size_t(V)] = true;
    }
  }
  // A lost increment would leave the counter below 12805. Together with the range and duplicate
  // checks, this means that each value from 6 to 12805 was handed out exactly once.
  EXPECT_EQ(Counter, 5 + Threads * Batches * PerBatch);
  DynArray<VmFunctionSignature> Signatures;
  Provider->GetFunctionSignatures(Signatures);
  ASSERT_EQ(Signatures.GetCount(), 1);
  EXPECT_TRUE(Signatures[0].Name.EqualsText(IncrementCounterNameText));
  EXPECT_EQ(Signatures[0].Flags, 0x1a);
  Provider->MarkForDisposal();
}

}  // namespace
