// The float and colour curves: table positions and direct evaluation, the
// binders' counts and variants (a short table binds the evaluation), the
// rule for a request the colour binder does not know, curve lists, time
// ranges, the table builder and upkeep, and the texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "effects/providers/functions/curve_functions.h"
#include "effects/providers/functions/function_providers.h"
#include "effects/providers/functions/provider_bodies.h"
#include "effects/providers/functions/tests/provider_test_support.h"
#include "effects/runtime/compute_program_text.h"
#include "effects/runtime/vm_function_signature.h"

namespace {

// Builds a binder request with one ConstantInputs entry of 0 per input, so the number of entries
// is the input count the binder checks. An Inputs of 0 leaves the array empty, which is the "no
// input" case further down.
VmFunctionBindingRequest CurveRequest(const InternedName& Name, int32_t Inputs, int32_t Outputs) {
  VmFunctionBindingRequest Made;
  Made.Name = Name;
  for (int32_t k = 0; k < Inputs; ++k) Made.ConstantInputs.Add(0);
  Made.NumOutputs = Outputs;
  return Made;
}

// A float curve whose table (entries 10, 20, 30, 40 over [0, 1]) differs
// from its curve (0 at 0, 1 at 1), so that a result tells which one
// answered.
FloatCurveProvider* TableFloatCurve() {
  auto* Provider = Make<FloatCurveProvider>();
  Provider->FloatCurve.AddKey(0.0f, 0.0f);
  Provider->FloatCurve.AddKey(1.0f, 1.0f);
  // The table is written by hand and not built from the keys, so it disagrees with the curve on
  // purpose. At 0.5 the table gives 25 and the curve 0.5. A rebuild would overwrite it and remove
  // the difference the tests rely on.
  Provider->LookupTable = {10.0f, 20.0f, 30.0f, 40.0f};
  // Must agree with the number of entries written above, because a table that falls short of this
  // count is not complete and the binder then chooses direct evaluation.
  Provider->LookupPointCount = 4;
  Provider->LookupStart = 0.0f;
  Provider->LookupInvRange = 1.0f;
  return Provider;
}

// The same for the colour curve: channel c of entry e is 100 e + c.
ColourCurveProvider* TableColourCurve() {
  auto* Provider = Make<ColourCurveProvider>();
  // A new provider already holds a table of zeros, and Add appends. Without the reset the zeros
  // would stay in front and shift every entry.
  Provider->LookupTable.Reset();
  for (int32_t e = 0; e < 4; ++e) {
    // Entries are interleaved by channel: channel c of entry e lies at index 4 * e + c, so index
    // 11 holds channel 3 of entry 2, which is 203.
    for (int32_t c = 0; c < 4; ++c) Provider->LookupTable.Add(float(100 * e + c));
  }
  for (int32_t c = 0; c < 4; ++c) {
    // Channel c runs from c to c + 1, so the curve answers c + x where the table answers 300 x +
    // c. The two agree at time 0, so only a later time can show which one answered.
    Provider->Curves[c].AddKey(0.0f, float(c));
    Provider->Curves[c].AddKey(1.0f, float(c) + 1.0f);
  }
  Provider->LookupPointCount = 4;
  Provider->LookupStart = 0.0f;
  Provider->LookupInvRange = 1.0f;
  return Provider;
}

// Runs Out's bound call at the times X; returns output Channel per time.
std::vector<float> RunBound(const VmBoundFunction& Bound, const std::vector<float>& X, int32_t Outputs,
                            int32_t Channel) {
  // The harness runs one instance per time. Outputs has to be the output count the call was bound
  // with, and Channel must be below it.
  CallHarness Call(int32_t(X.size()));
  Call.Floats(X).Outputs(Outputs).Run([&](VmContext& Context) { Bound.GetInstance()->Execute(Context); });
  std::vector<float> Got;
  for (size_t i = 0; i < X.size(); ++i) Got.push_back(Call.Out(Channel, int32_t(i)));
  return Got;
}

// A time becomes a position by subtracting the start, scaling by the inverse range, clamping to
// the table and multiplying by the last index. Time 0.25 gives 0.75, which blends entries 0 and 1,
// while 7 stops at entry 3 and NaN falls to entry 0.
TEST(CurveFunctions, TablePositionsBlendClampAndReadTheFirstEntryForNaN) {
  const float NaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float X;
    float Entry;  // the table position the time reads (entry index, fraction)
  };
  // LutMinTime 0, LutInvTimeRange 1, LutLastIndex 3.
  const Case Cases[] = {{0.5f, 1.5f}, {1.0f, 3.0f}, {-0.2f, 0.0f}, {NaN, 0.0f}, {0.0f, 0.0f}, {7.0f, 3.0f},
                        {0.25f, 0.75f}};
  std::vector<float> X;
  for (const Case& C : Cases) X.push_back(C.X);
  auto* Float = TableFloatCurve();
  auto* Colour = TableColourCurve();
  CallHarness FloatCall(int32_t(X.size()));
  FloatCall.Floats(X).Outputs(1).Run([&](VmContext& Context) { SampleFloatLutBody(*Float, Context); });
  CallHarness ColourCall(int32_t(X.size()));
  ColourCall.Floats(X).Outputs(4).Run([&](VmContext& Context) { SampleColourLut(*Colour, Context); });
  for (size_t i = 0; i < X.size(); ++i) {
    SCOPED_TRACE(i);
    const float P = Cases[i].Entry;
    // Both tables rise evenly from entry to entry, so a blend is a linear function of the
    // position. Position 1.5 gives 25 here, and 150 + c for the colour channels.
    EXPECT_FLOAT_EQ(FloatCall.Out(0, int32_t(i)), 10.0f + 10.0f * P);
    for (int32_t c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(ColourCall.Out(c, int32_t(i)), 100.0f * P + float(c)) << c;
  }
  // The bodies must read exactly the operand codes that belong to their call. Right values alone
  // would not reveal a body that reads one code too few or too many.
  EXPECT_EQ(FloatCall.Consumed, FloatCall.ExpectedCodes());
  EXPECT_EQ(ColourCall.Consumed, ColourCall.ExpectedCodes());
}

TEST(CurveFunctions, TheFourLaneFloatTableLoopMatchesTheOneLaneLoopBitForBit) {
  // Register inputs take the four-lane loop (and its one-lane tail); a
  // constant input takes the one-lane loop.
  const float Inf = std::numeric_limits<float>::infinity();
  // These are the times where a vector loop and a scalar loop are most likely to part: NaN,
  // infinities, signed zeros, a value just under 1, and magnitudes that overflow to infinity if
  // multiplied by the last index 3 before the clamp.
  std::vector<float> X = {std::numeric_limits<float>::quiet_NaN(), -Inf, Inf, -0.0f, 0.0f, 1.0f, 1.0f - 1e-7f,
                          0.3333333f, 2.5e38f, -2.5e38f, 1e-30f, 0.99f, 0.01f};
  // Adds forty times from -0.3 to about 1.3, which crosses both ends of the table. With the 13
  // above that makes 53 lanes: thirteen groups of four and one lane left for the tail.
  for (int32_t k = 0; k < 40; ++k) X.push_back(-0.3f + 0.041f * float(k));
  auto* Float = TableFloatCurve();
  // Uneven steps of 3, -4 and 8.5 make a blend of the wrong pair of entries visible. There are
  // still four entries, so the point count set by the helper remains right.
  Float->LookupTable = {0.0f, 3.0f, -1.0f, 7.5f};
  CallHarness Lanes(int32_t(X.size()));
  Lanes.Floats(X).Outputs(1).Run([&](VmContext& Context) { SampleFloatLutBody(*Float, Context); });
  EXPECT_EQ(Lanes.Consumed, Lanes.ExpectedCodes());
  for (size_t i = 0; i < X.size(); ++i) {
    CallHarness One(1);
    One.Constant(X[i]).Outputs(1).Run([&](VmContext& Context) { SampleFloatLutBody(*Float, Context); });
    // Comparing bits instead of floats also tells 0 from -0 and notices a difference in the last
    // digit that a tolerant comparison would accept.
    EXPECT_EQ(Lanes.OutBits(0, int32_t(i)), One.OutBits(0, 0)) << i << " " << X[i];
  }
}

TEST(CurveFunctions, DirectEvaluationAnswersEachCurveChannelZeroFirst) {
  auto* Colour = TableColourCurve();
  auto* Float = TableFloatCurve();
  const std::vector<float> X = {0.25f, 0.75f};
  CallHarness ColourCall(2);
  // Bit c of the mask keeps output c. In 0b1101 bit 1 is clear, so the second channel is discarded
  // while its neighbours must still land in their own outputs.
  ColourCall.Floats(X).Outputs(4, 0b1101).Run([&](VmContext& Context) { EvaluateColourCurves(*Colour, Context); });
  CallHarness FloatCall(2);
  FloatCall.Floats(X).Outputs(1).Run([&](VmContext& Context) { EvaluateFloatCurveBody(*Float, Context); });
  for (int32_t i = 0; i < 2; ++i) {
    for (int32_t c = 0; c < 4; ++c) {
      if (c == 1) {
        EXPECT_EQ(ColourCall.OutBits(c, i), UnwrittenLane) << "a discarded channel is not written";
      } else {
        // Channel c rises from c to c + 1 over the unit range, so time 0.25 gives 2.25 on channel
        // 2. An answer from the table would be 77.
        EXPECT_FLOAT_EQ(ColourCall.Out(c, i), float(c) + X[size_t(i)]) << c;
      }
    }
    EXPECT_FLOAT_EQ(FloatCall.Out(0, i), X[size_t(i)]);
  }
}

TEST(CurveFunctions, BindersCheckNameAndCountsAndChooseTheirVariant) {
  struct Case {
    const char* What;
    int32_t Inputs, Outputs;
    bool Binds;
  };
  // An output count of -1 stands for the provider's own channel count, 1 or 4, filled in when the
  // request is made. Three outputs are wrong for both providers.
  const Case Counts[] = {{"1 in, right outputs", 1, -1, true},
                         {"1 in, 3 outputs", 1, 3, false},
                         {"no input", 0, -1, false},
                         {"2 inputs", 2, -1, false}};
  for (int32_t Channels : {1, 4}) {
    SCOPED_TRACE(Channels);
    FunctionProvider* Provider = Channels == 1 ? static_cast<FunctionProvider*>(TableFloatCurve())
                                               : static_cast<FunctionProvider*>(TableColourCurve());
    const InternedName& Name = Channels == 1 ? SampleFloatCurveName : SampleColourCurveName;
    const InternedName& Other = Channels == 1 ? SampleColourCurveName : SampleFloatCurveName;
    for (const Case& C : Counts) {
      SCOPED_TRACE(C.What);
      VmBoundFunction Out;
      Provider->BindExternalFunction(CurveRequest(Name, C.Inputs, C.Outputs < 0 ? Channels : C.Outputs), nullptr,
                                     Out);
      EXPECT_EQ(Out.IsBound(), C.Binds);
      if (Out.IsBound()) {
        EXPECT_TRUE(Out.IsBoundToObject(Provider));
      }
    }
    VmBoundFunction Out;
    Provider->BindExternalFunction(CurveRequest(Other, 1, Channels), nullptr, Out);
    EXPECT_FALSE(Out.IsBound()) << "the other curve's name binds nothing";

    // The variant, told by the answer at 0.5 (the table gives entry 1.5,
    // the curves 0.5 + channel).
    auto* Base = static_cast<CurveProviderBase*>(Provider);
    // The last channel is read, 0 for the float curve and 3 for the colour curve, so a colour body
    // that wrote its channels in another order would also fail.
    const int32_t Channel = Channels - 1;
    // At 0.5 the position is 1.5, so the float table gives 10 + 15 = 25 and colour channel 3 gives
    // 150 + 3 = 153. The curves give 0.5 and 3.5.
    const float Table = Channels == 1 ? 25.0f : 150.0f + float(Channel);
    const float Curve = 0.5f + (Channels == 1 ? 0.0f : float(Channel));
    struct Variant {
      const char* What;
      bool UseTable;
      int32_t DropFloats;  // table floats removed from the end
      float Expected;
    };
    // Dropping Channels floats removes one whole entry, and dropping a single float leaves the
    // colour table with 15 of its 16. For the float curve the last two rows are the same case.
    const Variant Variants[] = {{"table", true, 0, Table},
                                {"evaluated", false, 0, Curve},
                                {"table one entry short: evaluated", true, Channels, Curve},
                                {"table of a partial entry: evaluated", true, 1, Curve}};
    // This has to be a copy and not a reference, because the loop shortens the provider's own
    // table and restores it from here before the next variant.
    const DynArray<float> Full = Base->LookupTable;
    for (const Variant& V : Variants) {
      SCOPED_TRACE(V.What);
      Base->UseLookupTable = V.UseTable;
      Base->LookupTable = Full;
      for (int32_t k = 0; k < V.DropFloats; ++k) Base->LookupTable.RemoveAt(Base->LookupTable.GetCount() - 1);
      // Completeness depends on the table's size and not on UseLookupTable: the second variant has
      // the table switched off and still counts as complete.
      EXPECT_EQ(Base->HasCompleteLut(), V.DropFloats == 0);
      VmBoundFunction Bound;
      // The choice between table and curve is made while binding, so each variant binds again into
      // a fresh holder after the provider has been changed.
      Provider->BindExternalFunction(CurveRequest(Name, 1, Channels), nullptr, Bound);
      ASSERT_TRUE(Bound.IsBound());
      EXPECT_FLOAT_EQ(RunBound(Bound, {0.5f}, Channels, Channel)[0], V.Expected);
    }
  }
}

TEST(CurveFunctions, ARequestTheColourBinderDoesNotKnowLeavesTheHolderAsItWas) {
  auto* Colour = TableColourCurve();
  // Three outputs go with the provider's own name and a wrong count, four with the right count and
  // the other curve's name. Each request therefore fails for one reason only.
  for (int32_t Outputs : {3, 4}) {
    const InternedName& Name = Outputs == 4 ? SampleFloatCurveName : SampleColourCurveName;
    // The holder starts out bound, so a binder that cleared it before checking the request would
    // be caught. The handle shows that the same binding is still there, not merely some binding.
    VmBoundFunction Out = VmBoundFunction::CreateLambda([](VmContext&) {});
    const uint64_t Before = Out.GetHandle();
    Colour->BindExternalFunction(CurveRequest(Name, 1, Outputs), nullptr, Out);
    ASSERT_TRUE(Out.IsBound()) << Outputs;
    EXPECT_EQ(Out.GetHandle(), Before);
  }
}

TEST(CurveFunctions, CurveListsAppendEntriesWithTheProviderRuleForTheThirdField) {
  auto* Colour = Make<ColourCurveProvider>();
  auto* Float = Make<FloatCurveProvider>();
  DynArray<CurveListEntry> List;
  // Two entries are present beforehand, so the four channels must land at indices 2 to 5. A
  // function that reset the list would leave 4 entries instead of 6.
  List.Add(CurveListEntry());
  List.Add(CurveListEntry());
  Colour->ListCurves(List);
  ASSERT_EQ(List.GetCount(), 6);
  EXPECT_EQ(List[0].Address, nullptr);
  const char16_t* Channels[4] = {u"RedCurve", u"GreenCurve", u"BlueCurve", u"AlphaCurve"};
  for (int32_t k = 0; k < 4; ++k) {
    // An entry points at the provider's own curve and not at a copy, so it can be used only while
    // the provider lives.
    EXPECT_EQ(List[2 + k].Address, &Colour->Curves[k]);
    EXPECT_TRUE(List[2 + k].MemberName.EqualsText(Channels[k]));
    EXPECT_EQ(List[2 + k].Display, &CurveListColours[k]);
  }
  List.Reset();
  Float->ListCurves(List);
  ASSERT_EQ(List.GetCount(), 1);
  EXPECT_EQ(List[0].Address, &Float->FloatCurve);
  // The float curve has just one curve to list and leaves its member name empty, unlike the four
  // named colour channels.
  EXPECT_EQ(List[0].MemberName, InternedName());
  EXPECT_EQ(List[0].Display, List.GetCount() ? &CurveListColours[0] : nullptr);
  const auto* Shown = static_cast<const LinearColor*>(List[0].Display);
  EXPECT_EQ(Shown->R, 1.0f);
}

// The inverse is the scale divided by the span between first and last key, so keys at 2 and 6 give
// a quarter of it. A span of zero gives an inverse of 0, since the division would produce
// infinity.
TEST(CurveFunctions, TheFloatCurveTimeRangeAndAnInstantRange) {
  struct Case {
    const char* What;
    std::vector<float> Keys;
    float Min, Max, Inverse;
  };
  const Case Cases[] = {{"no keys", {}, 0.0f, LutTimeRangeScale, LutTimeRangeScale},
                        {"keys at 2 and 6", {2.0f, 6.0f}, 2.0f, 6.0f, LutTimeRangeScale / 4.0f},
                        {"one key", {3.0f}, 3.0f, 3.0f, 0.0f},
                        {"two keys at one time", {3.0f, 3.0f}, 3.0f, 3.0f, 0.0f}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    auto* Provider = Make<FloatCurveProvider>();
    for (size_t k = 0; k < C.Keys.size(); ++k) Provider->FloatCurve.AddKey(C.Keys[k], float(k + 1));
    Provider->UpdateLutTimeRange();
    EXPECT_EQ(Provider->LookupStart, C.Min);
    EXPECT_EQ(Provider->LookupEnd, C.Max);
    EXPECT_EQ(Provider->LookupInvRange, C.Inverse);
    EXPECT_TRUE(std::isfinite(Provider->LookupInvRange));
    if (C.Inverse == 0.0f) {
      // The table then holds the first point everywhere and reads it at any
      // time.
      Provider->LookupPointCount = 5;
      Provider->RebuildLookupTable();
      ASSERT_EQ(Provider->LookupTable.GetCount(), 5);
      // The expected value comes from the curve itself, so the check holds whichever of two keys
      // at the same time the curve prefers.
      for (float Value : Provider->LookupTable) EXPECT_EQ(Value, Provider->FloatCurve.Evaluate(C.Min, 0.0f));
      VmBoundFunction Bound;
      Provider->BindExternalFunction(CurveRequest(SampleFloatCurveName, 1, 1), nullptr, Bound);
      // An inverse of 0 turns any finite time into position 0: for time 100, (100 - 3) * 0 = 0.
      // That is why times far outside the range read the first entry too.
      for (float Got : RunBound(Bound, {-5.0f, 3.0f, 100.0f}, 1, 0)) EXPECT_EQ(Got, Provider->LookupTable[0]);
    }
  }
}

TEST(CurveFunctions, TheBuilderSamplesFromTheStartByTheInverseRange) {
  auto* Colour = Make<ColourCurveProvider>();
  for (int32_t c = 0; c < 4; ++c) {
    Colour->Curves[c].AddKey(2.0f, float(c));
    Colour->Curves[c].AddKey(6.0f, float(c) + 4.0f);
  }
  // The builder takes its sample times from the stored start and inverse range, so the range must
  // be brought up to date after the keys are added and before a table is built.
  Colour->UpdateTimeRange();
  DynArray<float> Table;
  for (int32_t Count : {0, -3}) {
    Colour->BuildLookupTable(Table, Count);
    EXPECT_EQ(Table.GetCount(), 0) << Count;
  }
  Colour->BuildLookupTable(Table, 2);
  ASSERT_EQ(Table.GetCount(), 8);
  for (int32_t c = 0; c < 4; ++c) {
    EXPECT_FLOAT_EQ(Table[c], float(c));          // at LutMinTime
    EXPECT_FLOAT_EQ(Table[4 + c], float(c) + 4);  // at LutMinTime + 1 / LutInvTimeRange
  }
  // Five points over 2 to 6 are one time unit apart, so entry 1 lies at time 3. Channel 2 runs
  // from 2 to 6 and is 3 there.
  Colour->BuildLookupTable(Table, 5);
  ASSERT_EQ(Table.GetCount(), 20);
  // The array still held 8 floats from the previous build, yet it must end with room for exactly
  // 20 and no spare capacity.
  EXPECT_EQ(Table.GetCapacity(), 20);
  EXPECT_FLOAT_EQ(Table[4 * 1 + 2], 3.0f);  // channel 2 at time 3
}

TEST(CurveFunctions, LoadingRebuildsTheTableWithItsLastIndex) {
  auto* Float = Make<FloatCurveProvider>();
  Float->FloatCurve.AddKey(1.0f, 2.0f);
  Float->FloatCurve.AddKey(3.0f, 6.0f);
  Float->LookupPointCount = 9;
  // Loading derives the range from the keys and then fills the table. Nine points over 1 to 3 are
  // 0.25 apart, so entry 4 lies at time 2, where the curve is 4.
  Float->AfterLoad();
  EXPECT_TRUE(Float->HasCompleteLut());
  EXPECT_EQ(Float->GetLutLastIndex(), 8.0f);
  ASSERT_EQ(Float->LookupTable.GetCount(), 9);
  EXPECT_EQ(Float->LookupStart, 1.0f);
  EXPECT_FLOAT_EQ(Float->LookupTable[4], 4.0f);
  auto* Colour = Make<ColourCurveProvider>();
  // Only the last channel has a key. The table must still hold entries for all four channels, 3 *
  // 4 = 12 floats, or it would not count as complete.
  Colour->Curves[3].AddKey(0.0f, 1.0f);
  Colour->LookupPointCount = 3;
  Colour->AfterLoad();
  EXPECT_EQ(Colour->LookupTable.GetCount(), 12);
  EXPECT_TRUE(Colour->HasCompleteLut());
  // A copy takes the table and count, with the range of its new curves.
  auto* Target = Make<FloatCurveProvider>();
  ASSERT_TRUE(Float->CopySettingsTo(Target));
  EXPECT_TRUE(Target->HasCompleteLut());
  EXPECT_EQ(Target->LookupStart, 1.0f);
  EXPECT_EQ(Target->LookupInvRange, Float->LookupInvRange);
  EXPECT_TRUE(Target->LutMatches(Float->LookupTable));
}

// Texts.

std::u16string CurveText(const String& Value) { return Value.GetText() ? std::u16string(Value.GetText()) : u""; }

std::u16string Composed(const char16_t* Base, const char16_t* Symbol) { return std::u16string(Base) + Symbol; }

TEST(CurveFunctions, TheCommonTextDeclaresTheBufferThenTheFourValuesAndBothHelpers) {
  ProviderParameterInfo Info;
  Info.Symbol = String(u"_P");
  for (CurveProviderBase* Provider :
       {static_cast<CurveProviderBase*>(Make<FloatCurveProvider>()), static_cast<CurveProviderBase*>(Make<ColourCurveProvider>()),
        static_cast<CurveProviderBase*>(Make<Curve2Provider>())}) {
    // Starting from existing text proves that the declarations are appended on a new line instead
    // of replacing what other writers put there.
    String Out(u"kept");
    Provider->WriteParameterDeclarations(Info, Out);
    const std::u16string Got = CurveText(Out);
    ASSERT_EQ(Got.rfind(u"kept\n", 0), 0u);
    size_t Last = 0;
    for (const char16_t* Base : {CurveLutParameterPrefixes[4], CurveLutParameterPrefixes[0],
                                 CurveLutParameterPrefixes[1], CurveLutParameterPrefixes[2],
                                 CurveLutParameterPrefixes[3]}) {
      // Including the semicolon and newline makes the search find the end of a declaration and not
      // a use of the same name inside a helper. Each position must lie beyond the last, which
      // fixes the order.
      const size_t At = Got.find(Composed(Base, u"_P") + u";\n");
      ASSERT_NE(At, std::u16string::npos) << std::string(Base, Base + std::u16string(Base).size());
      EXPECT_GT(At, Last);
      Last = At;
    }
    EXPECT_NE(Got.find(u"Buffer<float> " + Composed(u"LutBuffer", u"_P") + u";\n"), std::u16string::npos);
    EXPECT_NE(Got.find(u"float " + Composed(CurveHelperNameA, u"_P") + u"("), std::u16string::npos);
    EXPECT_NE(Got.find(u"float " + Composed(CurveHelperNameB, u"_P") + u"("), std::u16string::npos);
    EXPECT_EQ(Got.find(u"%"), std::u16string::npos) << "every format value was given";
    EXPECT_EQ(Got.back(), u'\n');
  }
  EXPECT_EQ(std::u16string(CurveHelperNameA).size(), 18u);
  EXPECT_EQ(std::u16string(CurveHelperNameB).size(), 12u);
}

TEST(CurveFunctions, FunctionTextsAnswerAnyNameWithTheirOwnText) {
  ProviderParameterInfo Info;
  Info.Symbol = String(u"_Q");
  for (int32_t Channels : {1, 4}) {
    SCOPED_TRACE(Channels);
    FunctionProvider* Provider = Channels == 1 ? static_cast<FunctionProvider*>(Make<FloatCurveProvider>())
                                               : static_cast<FunctionProvider*>(Make<ColourCurveProvider>());
    std::u16string First;
    for (const char16_t* Name : {u"SampleColourCurve", u"AnythingElse"}) {
      GeneratedFunction Function;
      Function.DefinitionName = InternedName(Name);
      Function.InstanceName = String(u"Fn_7");
      String Out;
      ASSERT_TRUE(Provider->WriteFunctionText(Info, Function, 0, Out));
      const std::u16string Got = CurveText(Out);
      if (First.empty()) First = Got;
      EXPECT_EQ(Got, First) << "the text does not depend on the name";
      // The text opens with "void ", five characters, so the instance name has to start at index
      // 5.
      EXPECT_EQ(Got.find(u"Fn_7("), 5u);
      EXPECT_NE(Got.find(Composed(CurveHelperNameA, u"_Q") + u"(X, " + Composed(CurveLutParameterPrefixes[3], u"_Q")),
                std::u16string::npos);
      size_t Taps = 0;
      for (size_t At = Got.find(Composed(CurveHelperNameB, u"_Q")); At != std::u16string::npos;
           At = Got.find(Composed(CurveHelperNameB, u"_Q"), At + 1))
        ++Taps;
      // Blending takes two table reads per channel, so the second helper's name appears twice in
      // the float text and eight times in the colour text.
      EXPECT_EQ(Taps, size_t(2 * Channels));
      EXPECT_EQ(Got.find(u"%"), std::u16string::npos);
      if (Channels == 4) {
        // The factor of 4 matches the interleaved table, where the channels of one entry lie side
        // by side.
        EXPECT_NE(Got.find(u"uint(I) * 4u"), std::u16string::npos);
      }
    }
    GeneratedFunction Unnamed;
    String Out;
    ASSERT_TRUE(Provider->WriteFunctionText(Info, Unnamed, 0, Out));
    EXPECT_EQ(CurveText(Out).rfind(u"void (", 0), 0u) << "no symbol: an empty name";
  }
}

TEST(CurveFunctions, TheFloatCurveSignatureNamesItsFunction) {
  DynArray<VmFunctionSignature> Out;
  Make<FloatCurveProvider>()->GetFunctionSignatures(Out);
  ASSERT_EQ(Out.GetCount(), 1);
  EXPECT_EQ(Out[0].Name, SampleFloatCurveName);
  EXPECT_EQ(Out[0].Flags, 0x1a);
  // The signature counts the provider pin as an input, whereas a binding request that carries one
  // input, the time, is the one the binder accepts.
  ASSERT_EQ(Out[0].Inputs.GetCount(), 2);  // the provider pin, the time
  EXPECT_EQ(Out[0].Outputs.GetCount(), 1);
}

}  // namespace
