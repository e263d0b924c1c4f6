// The alias table: the chance of each entry over every pair of draws is
// its weight's share, unusable weights count as nothing, and a table
// without a positive weight is empty.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/math/alias_sampler.h"

namespace {

// The exact chance of each entry: column c (chosen with 1/n) keeps itself
// with Probabilities[c] and gives its alias the rest.
std::vector<double> ChancesOf(const AliasSampler& Sampler) {
  const int32_t N = Sampler.GetCount();
  std::vector<double> Chances(size_t(N), 0.0);
  for (int32_t c = 0; c < N; ++c) {
    const double Keep = Sampler.GetProbabilities()[c];
    Chances[size_t(c)] += Keep / N;
    Chances[size_t(Sampler.GetAliases()[c])] += (1.0 - Keep) / N;
  }
  return Chances;
}

TEST(AliasSampler, EachEntryIsPickedByItsShareOfTheWeights) {
  const float Nan = std::numeric_limits<float>::quiet_NaN();
  const float Inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<float> Weights;
    std::vector<double> Shares;
  };
  const Case Cases[] = {
      {{1, 1, 1, 1}, {0.25, 0.25, 0.25, 0.25}},
      {{1, 3}, {0.25, 0.75}},
      {{0, 5, 0}, {0, 1, 0}},
      {{2, -4, Nan, 6, Inf}, {0.25, 0, 0, 0.75, 0}},
      {{1e-30f, 1}, {1e-30, 1}},
  };
  for (const Case& C : Cases) {
    AliasSampler Sampler;
    ASSERT_TRUE(Sampler.Build(C.Weights));
    ASSERT_EQ(Sampler.GetCount(), int32_t(C.Weights.size()));
    const std::vector<double> Chances = ChancesOf(Sampler);
    for (size_t k = 0; k < C.Shares.size(); ++k) EXPECT_NEAR(Chances[k], C.Shares[k], 1e-6) << k;
    for (int32_t c = 0; c < Sampler.GetCount(); ++c) {
      EXPECT_GE(Sampler.GetAliases()[c], 0);
      EXPECT_LT(Sampler.GetAliases()[c], Sampler.GetCount());
    }
  }
}

TEST(AliasSampler, PickDecidesByTheFirstDrawAndChoosesTheColumnByTheSecond) {
  AliasSampler Sampler;
  ASSERT_TRUE(Sampler.Build(std::vector<float>{1, 3}));
  // Column 0 keeps itself half the time and gives entry 1 the rest.
  EXPECT_EQ(Sampler.Pick(0.25f, 0.1f), 0);
  EXPECT_EQ(Sampler.Pick(0.75f, 0.1f), 1);
  EXPECT_EQ(Sampler.Pick(0.99f, 0.9f), 1);
  // The column stays inside the table at the top of the range.
  EXPECT_EQ(Sampler.Pick(0.0f, 0.99999994f), 1);
}

TEST(AliasSampler, NoPositiveWeightGivesAnEmptyTable) {
  for (const std::vector<float>& Weights :
       {std::vector<float>{}, {0, 0}, {-1, std::numeric_limits<float>::quiet_NaN()}}) {
    AliasSampler Sampler;
    Sampler.Build(std::vector<float>{1});
    EXPECT_FALSE(Sampler.Build(Weights));
    EXPECT_TRUE(Sampler.IsEmpty());
    EXPECT_EQ(Sampler.Pick(0.5f, 0.5f), -1);
  }
}

}  // namespace
