// The solver with the default material's rules behaves like cloth.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "cloth/tests/cloth_test_grid.h"

namespace {

bool AllFinite(const ClothSolver& Solver) {
  for (int32_t I = 0; I < Solver.ParticleCount; ++I) {
    const Vector3 P = Solver.Positions[I], V = Solver.Velocities[I];
    if (!std::isfinite(P.x) || !std::isfinite(P.y) || !std::isfinite(P.z) || !std::isfinite(V.x) ||
        !std::isfinite(V.y) || !std::isfinite(V.z))
      return false;
  }
  return true;
}

// Started flat and at rest, hanging straight down from its pins. A cloth
// dropped from the horizontal folds as it falls, and which way each fold
// goes is an instability: a rounding difference of 1e-5 after the first
// step grows to about 1% of the size, so such a drape tests nothing about
// the solver's symmetry.
TEST(ClothPhysics, HangingClothSettlesSymmetricallyWithPinsInPlace) {
  ClothTestGrid Grid;
  const float Size = 100.0f;
  Grid.Build(32, Size, false, 2, true);
  ASSERT_GT(Grid.Solver.ConstraintRules.GetCount(), 0);
  const Vector3 PinA = Grid.Solver.Positions[Grid.Index(0, 0)];
  const Vector3 PinB = Grid.Solver.Positions[Grid.Index(31, 0)];
  const float Dt = 1.0f / 60.0f;
  double Peak = 0.0, LastSecondMax = 0.0;
  for (int32_t Step = 0; Step < 600; ++Step) {
    Grid.Solver.Advance(Dt);
    const double E = Grid.KineticEnergy();
    Peak = std::max(Peak, E);
    if (Step >= 540) LastSecondMax = std::max(LastSecondMax, E);
  }
  ASSERT_TRUE(AllFinite(Grid.Solver));
  EXPECT_GT(Peak, 0.0);
  EXPECT_LT(LastSecondMax, 0.01 * Peak);
  EXPECT_EQ(Grid.Solver.Positions[Grid.Index(0, 0)], PinA);
  EXPECT_EQ(Grid.Solver.Positions[Grid.Index(31, 0)], PinB);
  // It sagged: the middle of the top row dropped between the pins.
  EXPECT_LT(Grid.Solver.Positions[Grid.Index(16, 0)].z, -1.0f);
  float Worst = 0.0f;
  for (int32_t Y = 0; Y < 32; ++Y)
    for (int32_t X = 0; X < 16; ++X) {
      const Vector3 P = Grid.Solver.Positions[Grid.Index(X, Y)];
      const Vector3 M = Grid.Solver.Positions[Grid.Index(31 - X, Y)];
      Worst = std::max({Worst, std::fabs(P.x + M.x), std::fabs(P.y - M.y), std::fabs(P.z - M.z)});
    }
  EXPECT_LT(Worst, 1.0e-3f * Size);
}

struct EnergyCase {
  float Dt;
  int32_t Iterations;
  bool Xpbd;
};

class ClothEnergy : public testing::TestWithParam<EnergyCase> {};

// One case per test, so that each stays short in the sanitizer builds.
TEST_P(ClothEnergy, NeverRisesAboveWhatGravityReleased) {
  const EnergyCase C = GetParam();
  ClothTestGrid Grid;
  Grid.Build(32, 100.0f, C.Xpbd, C.Iterations);
  const int32_t Steps = int32_t(1.5f / C.Dt);
  double Worst = -1.0;
  for (int32_t Step = 0; Step < Steps; ++Step) {
    Grid.Solver.Advance(C.Dt);
    const double Potential = Grid.PotentialEnergy();  // negative: released
    const double Total = Grid.KineticEnergy() + Potential;
    Worst = std::max(Worst, Total - 0.01 * -Potential);
  }
  EXPECT_LE(Worst, 0.0);
  EXPECT_TRUE(AllFinite(Grid.Solver));
}

INSTANTIATE_TEST_SUITE_P(StepsIterationsAndForms, ClothEnergy,
                         testing::Values(EnergyCase{1.0f / 30.0f, 1, false}, EnergyCase{1.0f / 30.0f, 8, true},
                                         EnergyCase{1.0f / 60.0f, 2, false}, EnergyCase{1.0f / 60.0f, 4, true},
                                         EnergyCase{1.0f / 120.0f, 8, false}, EnergyCase{1.0f / 240.0f, 1, true},
                                         EnergyCase{1.0f / 240.0f, 4, false}, EnergyCase{1.0f / 30.0f, 2, true}),
                         [](const testing::TestParamInfo<EnergyCase>& Info) {
                           // "Hz60x4Compliant": steps a second, iterations a step, the constraint form.
                           return "Hz" + std::to_string(int32_t(1.0f / Info.param.Dt + 0.5f)) + "x" +
                                  std::to_string(Info.param.Iterations) + (Info.param.Xpbd ? "Compliant" : "Plain");
                         });

TEST(ClothPhysics, OneSpringPassRestoresTheRestLength) {
  ClothSolver Solver;
  Solver.AddParticles(2, 0);
  Solver.Positions[0] = Solver.CandidatePositions[0] = {0.0f, 0.0f, 0.0f};
  Solver.Positions[1] = Solver.CandidatePositions[1] = {2.0f, 0.0f, 0.0f};
  Solver.InverseMasses[0] = Solver.InverseMasses[1] = 1.0f;
  ClothEdgeSpringRule Rule;
  Rule.Pairs.Add({0, 1});
  Rule.RestLengths.Add(1.0f);
  Rule.Stiffness = 1.0f;
  Solver.CandidatePositions[1] = {3.5f, 1.0f, 0.0f};
  Rule.Apply(Solver, 1.0f / 60.0f);
  EXPECT_NEAR(std::sqrt(LengthSquared(Solver.CandidatePositions[1] - Solver.CandidatePositions[0])), 1.0f, 1e-6f);
}

void MoveAlongXAtThree(ClothSolver& S, float, float Time, int32_t I) { S.Positions[I] = {Time * 3.0f, 0.0f, 0.0f}; }

TEST(ClothPhysics, KinematicParticlesFollowTheirTargetsAndCarryTheirVelocity) {
  ClothSolver Solver;
  Solver.AddParticles(2, 0);
  Solver.InverseMasses[1] = 1.0f;
  Solver.Gravity = {0.0f, 0.0f, -10.0f};
  ClothKinematicCallable::BindObject(ClothKinematicCallable::FromFunction<&MoveAlongXAtThree>(),
                                     Solver.KinematicUpdate);
  for (int Step = 0; Step < 4; ++Step) Solver.Advance(0.25f);
  EXPECT_NEAR(Solver.Positions[0].x, 3.0f, 1e-5f);
  EXPECT_NEAR(Solver.Velocities[0].x, 3.0f, 1e-4f);
  EXPECT_EQ(Solver.Positions[0].z, 0.0f);
  // The free particle fell under gravity: v = -10 t, x = sum of v dt.
  EXPECT_NEAR(Solver.Velocities[1].z, -10.0f, 1e-5f);
  EXPECT_NEAR(Solver.Positions[1].z, -0.25f * (2.5f + 5.0f + 7.5f + 10.0f), 1e-4f);
}

// A force rule adds mass times its acceleration to the free particles of
// every asset but the excluded ones; the prediction turns that force into
// a velocity change of acceleration times the step.
TEST(ClothPhysics, AccelerationRulesPushTheParticlesOfTheOwnersTheyDoNotExclude) {
  ClothSolver Solver;
  Solver.AddParticles(1, 0);
  Solver.AddParticles(1, 1);
  Solver.AddParticles(1, 1);
  Solver.Gravity = {0.0f, 0.0f, 0.0f};
  for (int32_t I = 0; I < 3; ++I) {
    Solver.Masses[I] = 2.0f;
    Solver.InverseMasses[I] = 0.5f;
  }
  Solver.InverseMasses[2] = 0.0f;  // kinematic: never predicted
  ClothAccelerationRule Rule;
  Rule.Acceleration = {4.0f, 0.0f, 0.0f};
  Solver.ForceRules.Add(Rule);
  Solver.Advance(0.5f);
  EXPECT_NEAR(Solver.Velocities[0].x, 2.0f, 1e-6f);
  EXPECT_NEAR(Solver.Velocities[1].x, 2.0f, 1e-6f);
  EXPECT_EQ(Solver.Velocities[2].x, 0.0f);
  Rule.ExcludedOwners.Add(1);
  Solver.ForceRules[0] = Rule;
  Solver.Advance(0.5f);
  EXPECT_NEAR(Solver.Velocities[0].x, 4.0f, 1e-5f);
  EXPECT_NEAR(Solver.Velocities[1].x, 2.0f, 1e-5f);  // asset 1 excluded: unchanged
}

}  // namespace

namespace {

// Two kinematic anchors (0 and 1) and two free particles (2 and 3) that
// each share an edge with both, so every path is one hop long.
struct TieCase {
  const char* Name;
  Vector3 AnchorA, AnchorB;
  int32_t FirstAnchorOfParticle2;
};

class ClothTetherTies : public testing::TestWithParam<TieCase> {};

TEST_P(ClothTetherTies, EqualHopsGoToTheNearerAnchorFirst) {
  const TieCase C = GetParam();
  ClothSolver Solver;
  Solver.AddParticles(4, 0);
  Solver.Positions[0] = C.AnchorA;
  Solver.Positions[1] = C.AnchorB;
  Solver.Positions[2] = {0.0f, 0.0f, 0.0f};
  Solver.Positions[3] = {0.0f, 0.0f, -1.0f};
  Solver.InverseMasses[2] = Solver.InverseMasses[3] = 1.0f;
  const ClothTriangleMesh Mesh(DynArray<ClothTriangle>{{{0, 2, 3}}, {{1, 3, 2}}});
  const auto Rule = BuildClothTethers(Solver, Mesh.GetNeighbourMap(), 10, 1.0f, 1.0f, 0);
  ASSERT_EQ(Rule->Paths.GetCount(), 4);
  EXPECT_EQ(Rule->Paths[0][0], C.FirstAnchorOfParticle2);
  EXPECT_EQ(Rule->Paths[0].Last(), 2);
  EXPECT_EQ(Rule->Paths[1][0], 1 - C.FirstAnchorOfParticle2);
  // Rest lengths are the straight distances, nearest first.
  EXPECT_LE(Rule->RestLengths[0], Rule->RestLengths[1]);
}

INSTANTIATE_TEST_SUITE_P(NearerOrLowerIndex, ClothTetherTies,
                         testing::Values(TieCase{"SecondAnchorNearer", {-2.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, 1},
                                         TieCase{"FirstAnchorNearer", {-1.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}, 0},
                                         TieCase{"EqualDistancesLowerIndex", {-1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, 0}),
                         [](const testing::TestParamInfo<TieCase>& Info) { return std::string(Info.param.Name); });

}  // namespace
