// Binders: which requests bind (names and component counts), what a binding
// holds and calls, allocation failure, and a script run through the
// interpreter with its calls bound by the providers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "effects/providers/functions/function_providers.h"
#include "effects/providers/functions/tests/provider_test_support.h"
#include "host/testing/counting_allocator.h"
#include "host/tests/vm_test_support.h"
#include "host/render/texture.h"

namespace {

// Each input is marked 0, a register, so requests made here do not reach the variants for constant
// operands. Those appear in the script test below, whose requests come from the assembler.
VmFunctionBindingRequest Request(const char16_t* Name, int32_t Inputs, int32_t Outputs) {
  VmFunctionBindingRequest Made;
  Made.Name = InternedName(Name);
  for (int32_t k = 0; k < Inputs; ++k) Made.ConstantInputs.Add(0);
  Made.NumOutputs = Outputs;
  return Made;
}

// A binding that stands for "left as it was".
VmBoundFunction Placeholder() {
  // The lambda does nothing, but it gives the binding a handle that can be compared before and
  // after a request.
  return VmBoundFunction::CreateLambda([](VmContext&) {});
}

// Binds tells whether the provider is expected to accept this name with exactly these counts.
struct BindCase {
  const char16_t* Name;
  int32_t Inputs, Outputs;
  bool Binds;
};

// Each case starts from a fresh placeholder. An accepted request must replace it with a binding to
// this provider, while a refused one must leave the handle unchanged, which shows that the output
// was not even cleared.
void ExpectBinds(FunctionProvider& Provider, const std::vector<BindCase>& Cases) {
  for (const BindCase& C : Cases) {
    // The name is UTF-16, so the trace gives its length and the index of the case instead of the
    // text.
    SCOPED_TRACE(testing::Message() << std::u16string(C.Name).size() << "-unit name, " << C.Inputs << " in, "
                                    << C.Outputs << " out, case " << (&C - Cases.data()));
    VmBoundFunction Out = Placeholder();
    const uint64_t Before = Out.GetHandle();
    Provider.BindExternalFunction(Request(C.Name, C.Inputs, C.Outputs), nullptr, Out);
    if (C.Binds) {
      // A failed ASSERT leaves only this helper, so the remaining cases of the list are skipped
      // but the calling test goes on.
      ASSERT_TRUE(Out.IsBound());
      EXPECT_NE(Out.GetHandle(), Before);
      EXPECT_TRUE(Out.IsBoundToObject(&Provider));
      EXPECT_FALSE(Out.IsStale());
    } else {
      EXPECT_EQ(Out.GetHandle(), Before);
    }
  }
}

// The refused names are close to accepted ones or belong to another provider: TextureSizes differs
// from TextureSize by one letter, and each texture provider is asked for the other's size query.
TEST(ProviderBinders, TextureProvidersBindTheirFunctionsByName) {
  ExpectBinds(*Make<Texture2dProvider>(), {
                                              {u"TextureSample", 2, 4, true},
                                              {u"TextureSampleTiledVolume", 12, 4, true},
                                              {u"TextureSize", 0, 2, true},
                                              {u"VolumeTextureSize", 0, 3, false},
                                              {u"TextureSizes", 0, 2, false},
                                              {u"SampleCurve2", 1, 2, false},
                                          });
  ExpectBinds(*Make<Texture3dProvider>(), {
                                              {u"VolumeTextureSample", 4, 4, true},
                                              {u"VolumeTextureSize", 0, 3, true},
                                              {u"TextureSize", 0, 2, false},
                                          });
}

// Here the name is not enough. VectorFieldSample binds with 3 inputs and 3 outputs, and changing
// either count by one is refused, so a body never runs on operands it does not expect.
TEST(ProviderBinders, VectorFieldAndCurvesBindOnlyWithTheirComponentCounts) {
  ExpectBinds(*Make<VectorFieldProvider>(), {
                                                {u"VectorFieldSample", 3, 3, true},
                                                {u"VectorFieldSample", 3, 2, false},
                                                {u"VectorFieldSample", 2, 3, false},
                                                {u"VectorFieldTiling", 0, 3, true},
                                                {u"VectorFieldTiling", 0, 6, false},
                                                {u"VectorFieldBounds", 0, 6, true},
                                                {u"VectorFieldBounds", 0, 3, false},
                                                {u"VectorFieldDimensions", 0, 3, true},
                                                {u"VectorFieldDimensions", 1, 3, false},
                                                {u"MeshVelocity", 0, 3, false},
                                            });
  // The lookup table changes how a curve is read but must not change which requests are accepted,
  // so the same cases run in both modes.
  for (bool UseTable : {true, false}) {
    SCOPED_TRACE(UseTable ? "lookup table" : "evaluated");
    auto* Curve2 = Make<Curve2Provider>();
    auto* Curve3 = Make<Curve3Provider>();
    auto* Curve4 = Make<Curve4Provider>();
    Curve2->UseLookupTable = Curve3->UseLookupTable = Curve4->UseLookupTable = UseTable;
    ExpectBinds(*Curve2, {{u"SampleCurve2", 1, 2, true}, {u"SampleCurve2", 1, 3, false},
                          {u"SampleCurve3", 1, 3, false}});
    ExpectBinds(*Curve3, {{u"SampleCurve3", 1, 3, true},
                          {u"SampleCurve3", 1, 2, false},
                          {u"SampleCurve3", 1, 4, false},
                          {u"SampleCurve3", 0, 3, false},
                          {u"SampleCurve2", 1, 2, false}});
    ExpectBinds(*Curve4, {{u"SampleColourCurve", 1, 4, true}, {u"SampleColourCurve", 1, 3, false},
                          {u"SampleCurve3", 1, 3, false}});
  }
}

// Handles identify a binding and not the function it calls: two equal requests to one provider
// must still be told apart.
TEST(ProviderBinders, TwoBindingsOfOneFunctionHaveDistinctHandles) {
  auto* Provider = Make<VectorFieldProvider>();
  VmBoundFunction First, Second;
  Provider->BindExternalFunction(Request(u"VectorFieldSample", 3, 3), nullptr, First);
  Provider->BindExternalFunction(Request(u"VectorFieldSample", 3, 3), nullptr, Second);
  ASSERT_TRUE(First.IsBound());
  ASSERT_TRUE(Second.IsBound());
  EXPECT_NE(First.GetHandle(), 0u);
  EXPECT_NE(First.GetHandle(), Second.GetHandle());
  // A copy keeps its source's handle.
  const VmBoundFunction Copy = First;
  EXPECT_EQ(Copy.GetHandle(), First.GetHandle());
}

// A request that runs out of memory must not leave a half-made binding, nor the earlier one in its
// place.
TEST(ProviderBinders, AllocationFailureLeavesTheOutputEmpty) {
  struct Case {
    const char* Name;
    FunctionProvider* Provider;
    VmFunctionBindingRequest Wanted;
  };
  // The two cases cover both ways a provider hands out its calls, since each allocates its own
  // kind of callable.
  const Case Cases[] = {
      {"provider-held body", Make<Curve3Provider>(), Request(u"SampleCurve3", 1, 3)},
      {"weakly held body", Make<Texture2dProvider>(), Request(u"TextureSize", 0, 2)},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The first request is the callable's own block (a bound output is
    // emptied); the second the output's block, when it has none yet.
    for (int64_t Failing : {1, 2}) {
      SCOPED_TRACE(Failing);
      // For the first failure the output starts bound, so finding it empty afterwards proves that
      // the old binding was dropped. For the second it starts empty, because only then does it
      // still need a block of its own.
      VmBoundFunction Out = Failing == 1 ? Placeholder() : VmBoundFunction();
      int64_t Failed = 0;
      {
        // The allocator lives only in this inner scope, so the checks below allocate normally; its
        // count is copied out before it goes.
        CountingAllocator Allocator;
        Allocator.FailAllocation(Failing);
        C.Provider->BindExternalFunction(C.Wanted, nullptr, Out);
        Failed = Allocator.FailedAllocations();
      }
      // Exactly one failure shows that the request really reached the chosen allocation and did
      // not try again after it.
      EXPECT_EQ(Failed, 1);
      EXPECT_FALSE(Out.IsBound());
    }
    // Without a failure the same request binds.
    VmBoundFunction Out;
    C.Provider->BindExternalFunction(C.Wanted, nullptr, Out);
    EXPECT_TRUE(Out.IsBound());
  }
}

// A binding of a query holds its provider weakly: once the provider has
// gone, the call answers as a provider without a source.
TEST(ProviderBinders, AQueryOfAGoneProviderAnswersWithoutASource) {
  auto* Provider = Make<Texture2dProvider>();
  auto* Texture = Make<Texture2D>();
  Texture->SizeX = 64;
  Texture->SizeY = 32;
  Provider->Source = Texture;
  VmBoundFunction Bound;
  Provider->BindExternalFunction(Request(u"TextureSize", 0, 2), nullptr, Bound);
  ASSERT_TRUE(Bound.IsBound());

  // The lambda refers to the one binding made above, so the second call goes through the same
  // callable after the provider has gone and not through a new one. The result is read from row 2
  // of both output columns.
  auto Call = [&] {
    OneSlotRun Run(2, 4);
    Run.Run.Functions = {&Bound, 1};
    VmByteCodeError Error;
    EXPECT_TRUE(Run.Execute(R"(
      call TextureSize() -> (r0, r1)
      outputindex r2, 0, 1
      output 0, 0, r2, r0
      output 0, 1, r2, r1
    )", 3, &Error)) << Error.Text;
    return std::vector<float>{Run.Out.GetFloat(0, 2), Run.Out.GetFloat(1, 2)};
  };
  EXPECT_EQ(Call(), (std::vector<float>{64.0f, 32.0f}));
  Provider->MarkForDisposal();
  // The binding is stale as soon as the provider is marked, yet it can still be called. It has to
  // write zeros, as a call that left its registers alone would not give a defined size.
  EXPECT_TRUE(Bound.IsStale());
  EXPECT_FALSE(Bound.IsBoundToObject(Provider));
  EXPECT_EQ(Call(), (std::vector<float>{0.0f, 0.0f}));
}

// A script with three calls, each bound by its provider from the
// assembler's requests, over more instances than one batch.
TEST(ProviderBinders, AScriptCallsTheBoundBodiesThroughTheInterpreter) {
  auto* Texture = Make<Texture2D>();
  Texture->SizeX = 512;
  Texture->SizeY = 128;
  auto* TextureProvider = Make<Texture2dProvider>();
  TextureProvider->Source = Texture;

  // A 2 x 1 x 1 field over [0, 2] x [0, 1] x [0, 1]: x goes from cell 0's
  // (1, 2, 3) to cell 1's (3, 2, -1).
  auto* Field = Make<VectorField>();
  Field->SizeX = 2;
  Field->SizeY = 1;
  Field->SizeZ = 1;
  Field->BoundsMin = {0.0f, 0.0f, 0.0f};
  Field->BoundsMax = {2.0f, 1.0f, 1.0f};
  // Each cell takes four floats, x varying first. The fourth is 0 in both cells and none of the
  // sampled outputs come from it.
  Field->CpuData = {1.0f, 2.0f, 3.0f, 0.0f, 3.0f, 2.0f, -1.0f, 0.0f};
  auto* FieldProvider = Make<VectorFieldProvider>();
  FieldProvider->Source = Field;

  auto* Curves = Make<Curve3Provider>();
  // Curve k ends at k + 1, so the three components end at 1, 2 and 3 and a mix-up between them
  // would show.
  for (int32_t k = 0; k < 3; ++k) {
    Curves->Curves[k].AddKey(0.0f, 0.0f);
    Curves->Curves[k].AddKey(1.0f, float(k + 1));
  }
  // The table is built from the keys, so this has to follow the last AddKey.
  Curves->RebuildLookupTable();

  // The calls mix registers with constants (the two 0.5) and leave out one output: the underscore
  // drops the second curve, so columns 5 and 6 hold curves 0 and 2.
  const VmAssembledScript Script = AssembleOrFail(R"(
    input r0, 0, 0
    call TextureSize() -> (r1, r2)
    call VectorFieldSample(r0, 0.5, 0.5) -> (r3, r4, r5)
    call SampleCurve3(r0) -> (r6, _, r7)
    outputindex r8, 0, 1
    output 0, 0, r8, r1
    output 0, 1, r8, r2
    output 0, 2, r8, r3
    output 0, 3, r8, r4
    output 0, 4, r8, r5
    output 0, 5, r8, r6
    output 0, 6, r8, r7
  )");
  ASSERT_EQ(Script.Calls.GetCount(), 3);
  // The order follows the calls in the script, as the loop pairs call c with provider c.
  FunctionProvider* Providers[3] = {TextureProvider, FieldProvider, Curves};
  std::vector<VmBoundFunction> Functions(3);
  for (int32_t c = 0; c < 3; ++c) {
    Providers[c]->BindExternalFunction(Script.Calls[c], nullptr, Functions[size_t(c)]);
    ASSERT_TRUE(Functions[size_t(c)].IsBound()) << c;
  }

  const int32_t N = 600;
  TestRows In(1, N);
  // The inputs run evenly from 0 at the first instance to 2 at the last, which reaches past both
  // cell centres and past the curves' last key.
  for (int32_t i = 0; i < N; ++i) In.SetFloat(0, i, float(i) / float(N - 1) * 2.0f);
  OneSlotRun Run(7, N, &In);
  // The run gets only a pointer and a count, so the vector must keep its size and outlive the run.
  Run.Run.Functions = {Functions.data(), Functions.size()};
  Run.Script = Script;
  VmByteCodeError Error;
  ASSERT_TRUE(RunScript(Run.Script, Run.Run, N, &Error)) << Error.Text;
  for (int32_t i = 0; i < N; ++i) {
    SCOPED_TRACE(i);
    const float X = In.GetFloat(0, i);
    // The sizes are whole numbers that a float holds exactly, so they are compared without a
    // tolerance.
    ASSERT_EQ(Run.Out.GetFloat(0, i), 512.0f);
    ASSERT_EQ(Run.Out.GetFloat(1, i), 128.0f);
    // Cell centres at x = 0.5 and 1.5, clamped outside them.
    const float T = std::fmin(std::fmax(X - 0.5f, 0.0f), 1.0f);
    // At X = 1 the weight T is 0.5 and the sample is (2, 2, 1); at X = 0.25 it is clamped to 0 and
    // gives cell 0's (1, 2, 3); at X = 2 it is clamped to 1 and gives cell 1's (3, 2, -1).
    ASSERT_NEAR(Run.Out.GetFloat(2, i), 1.0f + 2.0f * T, 1e-5f);
    ASSERT_NEAR(Run.Out.GetFloat(3, i), 2.0f, 1e-5f);
    ASSERT_NEAR(Run.Out.GetFloat(4, i), 3.0f - 4.0f * T, 1e-5f);
    // The curves rise from 0 to k + 1 over [0, 1] and hold after it; the
    // table of 128 points reads a straight line exactly enough.
    const float U = std::fmin(X, 1.0f);
    // At X = 0.5 the two columns hold 0.5 and 1.5; at X = 1.5 the curves have ended and they hold
    // 1 and 3.
    ASSERT_NEAR(Run.Out.GetFloat(5, i), U, 1e-5f);
    ASSERT_NEAR(Run.Out.GetFloat(6, i), 3.0f * U, 1e-5f);
  }
}

}  // namespace
