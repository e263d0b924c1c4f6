// The derived colour constants: their storage, the values they share, and
// the derivation each one carries (sRGB packing, scaling in the adjustment
// space).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "core/math/color_math.h"
#include "declarations/common/derived_colors.h"
#include "declarations/tests/declaration_fixture.h"

namespace {

// Runs the colour declarations of a single unit and checks their results as 32-bit words, with red
// in the lowest byte and alpha in the highest, so R 1, G 2, B 3, A 4 gives 0x04030201. The fixture
// finds the unit and its steps, and each test runs them itself before reading the outputs. One
// test compares constants with each other and across run orders, the other recomputes each from
// its base and factors.
uint32_t Packed(const Color8& C) { return uint32_t(C.R) | uint32_t(C.G) << 8 | uint32_t(C.B) << 16 | uint32_t(C.A) << 24; }

class DerivedColourTest : public DeclarationTest {
 protected:
  void SetUp() override {
    DeclarationTest::SetUp();
    Colours = OnlyUnitOf({DeclarationKind::DerivedColor}, Steps);
    ASSERT_NE(Colours, nullptr);
    EXPECT_EQ(Colours->Part, 2);
    ASSERT_EQ(Steps.size(), 18u);
  }
  // Clears the outputs first, so a value left by an earlier run cannot stand in for a step that
  // wrote nothing. Results are collected by constant and not by step, which lets runs in different
  // orders be compared directly.
  std::vector<uint32_t> RunInOrder(const std::vector<DeclarationStep>& Order) {
    for (int32_t i = 0; i < 18; ++i) *Colours->Colors[i].Out = {};
    for (const DeclarationStep& Step : Order) RunDeclarationStep(*Colours, Step);
    std::vector<uint32_t> Out;
    for (int32_t i = 0; i < 18; ++i) Out.push_back(Packed(*Colours->Colors[i].Out));
    return Out;
  }
  const DeclarationUnit* Colours = nullptr;
  std::vector<DeclarationStep> Steps;
};

TEST_F(DerivedColourTest, TheEighteenConstantsLieTogetherAndShareValuesOnlyWhereTheirDerivationsAgree) {
  const std::vector<uint32_t> Values = RunInOrder(Steps);
  for (int32_t i = 0; i < 18; ++i) EXPECT_EQ(Colours->Colors[i].Out, Colours->Colors[0].Out + i) << i;
  // The derivations by constant (from 1): base and factor set (0 plain).
  const int Derivation[18][2] = {{1, 'B'}, {1, 0},   {1, 'B'}, {1, 'A'}, {1, 'A'}, {1, 'B'}, {2, 'B'}, {2, 'B'}, {2, 0},
                                 {3, 'B'}, {3, 'A'}, {3, 0},   {3, 'B'}, {3, 'A'}, {4, 'B'}, {5, 0},   {5, 'B'}, {5, 'A'}};
  std::map<uint32_t, std::vector<int32_t>> ByValue;
  for (int32_t i = 0; i < 18; ++i) {
    const DerivedColorDeclaration& D = Colours->Colors[i];
    EXPECT_EQ(D.Base + 1, Derivation[i][0]) << i + 1;
    // The factor sets are compared by address, so a copy with equal numbers would not pass.
    const float* Expected = Derivation[i][1] == 'A'   ? DerivedColors.FactorsA
                            : Derivation[i][1] == 'B' ? DerivedColors.FactorsB
                                                      : nullptr;
    EXPECT_EQ(D.Factors, Expected) << i + 1;
    ByValue[Values[i]].push_back(i + 1);
  }
  std::vector<std::vector<int32_t>> Shared;
  for (const auto& [Value, Constants] : ByValue) {
    if (Constants.size() > 1) Shared.push_back(Constants);
  }
  const std::vector<std::vector<int32_t>> Expected = {{1, 3, 6}, {4, 5}, {7, 8}, {10, 13}, {11, 14}};
  // The map is ordered by packed colour, which says nothing about constant numbers. Sorting the
  // groups puts them in the order of the expected list. Inside a group the numbers already rise,
  // because the loop added them that way.
  std::sort(Shared.begin(), Shared.end());
  EXPECT_EQ(Shared, Expected);
  // The five groups cover 11 constants with 5 values, and the other 7 constants have one each: 5 +
  // 7 = 12.
  EXPECT_EQ(ByValue.size(), 12u);  // twelve distinct derivations
  // Running backwards must give the same colours, so no step may depend on the result of another.
  std::vector<DeclarationStep> Reversed(Steps.rbegin(), Steps.rend());
  EXPECT_EQ(RunInOrder(Reversed), Values);
}

TEST_F(DerivedColourTest, EveryConstantIsPackedWithSrgbAfterScalingInTheAdjustmentSpace) {
  RunInOrder(Steps);
  for (int32_t i = 0; i < 18; ++i) {
    SCOPED_TRACE(i + 1);
    const DerivedColorDeclaration& D = Colours->Colors[i];
    const LinearColor& Base = DerivedColors.Bases[D.Base];
    const Color8 Got = *D.Out;
    if (D.Factors == nullptr) {
      EXPECT_EQ(Packed(Got), Packed(LinearColorToColor8(Base, true)));
      // The packing without sRGB must differ, otherwise the check above could not tell which of
      // the two was used.
      EXPECT_NE(Packed(Got), Packed(LinearColorToColor8(Base, false)));
      continue;
    }
    // Decoded, the colour has its base's hue and alpha, and saturation and
    // value scaled by the set (up to the byte steps).
    float BaseSpace[4], GotSpace[4];
    LinearColorToAdjustmentSpace(Base, BaseSpace);
    LinearColorToAdjustmentSpace(Color8ToLinearColor(Got), GotSpace);
    EXPECT_NEAR(GotSpace[0], BaseSpace[0], 2.0f);
    EXPECT_NEAR(GotSpace[1], BaseSpace[1] * D.Factors[1], 0.03f);
    EXPECT_NEAR(GotSpace[2], BaseSpace[2] * D.Factors[2], 0.01f);
    // Alpha is not scaled by the set, so it may differ from the base by no more than one byte
    // step.
    EXPECT_NEAR(GotSpace[3], Base.A, 1.0f / 255.0f);
  }
}

}  // namespace
