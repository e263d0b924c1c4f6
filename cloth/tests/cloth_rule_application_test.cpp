// Each rule against a hand computation, and the bending and volume kernels.
#include <gtest/gtest.h>

#include <cmath>

#include "cloth/cloth_rules.h"
#include "core/math/vector_math.h"

namespace {

// A bare particle set: positions (start and candidate) and inverse masses.
struct RuleFixture {
  ClothSolver Solver;
  void Set(std::initializer_list<std::pair<Vector3, float>> Particles) {
    Solver.AddParticles(int32_t(Particles.size()), 0);
    int32_t I = 0;
    for (const auto& P : Particles) {
      Solver.Positions[I] = Solver.CandidatePositions[I] = P.first;
      Solver.InverseMasses[I] = P.second;
      ++I;
    }
  }
  Vector3& P(int32_t I) { return Solver.CandidatePositions[I]; }
};

void ExpectNear(const Vector3& A, const Vector3& B, float Tolerance = 1e-5f) {
  EXPECT_NEAR(A.x, B.x, Tolerance);
  EXPECT_NEAR(A.y, B.y, Tolerance);
  EXPECT_NEAR(A.z, B.z, Tolerance);
}

TEST(ClothRuleApplication, SpringsPbdAndXpbd) {
  {
    // Coincident free particles part along x by r * k in total, shared by
    // inverse mass.
    RuleFixture F;
    F.Set({{{0, 0, 0}, 1.0f}, {{0, 0, 0}, 3.0f}});
    ClothEdgeSpringRule Rule;
    Rule.Pairs.Add({0, 1});
    Rule.RestLengths.Add(2.0f);
    Rule.Stiffness = 0.5f;
    Rule.Apply(F.Solver, 1.0f / 60.0f);
    ExpectNear(F.P(0), {0.25f, 0, 0});
    ExpectNear(F.P(1), {-0.75f, 0, 0});
  }
  {
    // Two kinematic ends: nothing moves and the multiplier stays 0.
    RuleFixture F;
    F.Set({{{0, 0, 0}, 0.0f}, {{5, 0, 0}, 0.0f}});
    ClothEdgeSpringRuleXpbd Rule;
    Rule.Pairs.Add({0, 1});
    Rule.RestLengths.Add(1.0f);
    Rule.Multipliers.Add(0.0f);
    Rule.Stiffness = 1.0f;
    Rule.Apply(F.Solver, 1.0f / 60.0f);
    EXPECT_EQ(Rule.Multipliers[0], 0.0f);
    EXPECT_EQ(F.P(1).x, 5.0f);
    ClothEdgeSpringRule Pbd;
    Pbd.Pairs = Rule.Pairs;
    Pbd.RestLengths = Rule.RestLengths;
    Pbd.Stiffness = 1.0f;
    Pbd.Apply(F.Solver, 1.0f / 60.0f);
    EXPECT_EQ(F.P(1).x, 5.0f);
  }
  // XPBD: a very large stiffness gives the PBD result with k = 1; a small
  // one corrects less.
  float Moved[3];
  const float Stiffness[3] = {1.0e9f, 1.0f, 1.0e-6f};
  for (int K = 0; K < 3; ++K) {
    RuleFixture F;
    F.Set({{{0, 0, 0}, 1.0f}, {{3, 0, 0}, 1.0f}});
    ClothEdgeSpringRuleXpbd Rule;
    Rule.Pairs.Add({0, 1});
    Rule.RestLengths.Add(1.0f);
    Rule.Multipliers.Add(0.0f);
    Rule.Stiffness = Stiffness[K];
    Rule.Apply(F.Solver, 1.0f / 60.0f);
    Moved[K] = F.P(0).x;
    EXPECT_NEAR(Rule.Multipliers[0], -(F.P(1).x - 3.0f), 1e-5f);
  }
  EXPECT_NEAR(Moved[0], 1.0f, 1e-5f);  // PBD k = 1 moves each end by 1
  EXPECT_LT(Moved[1], Moved[0]);
  EXPECT_LT(Moved[2], Moved[1]);
  EXPECT_GT(Moved[2], 0.0f);
}

TEST(ClothRuleApplication, TriangleHeightWithMidEdgeFootScalesByFourThirds) {
  RuleFixture F;
  // Apex 0 above the middle of edge 1-2 at height 2, rest height 1.
  F.Set({{{0, 0, 2}, 1.0f}, {{1, 0, 0}, 1.0f}, {{-1, 0, 0}, 1.0f}});
  ClothTriangleHeightRule Rule;
  Rule.Triples.Add({{0, 1, 2}});
  Rule.EdgeParameters.Add(0.5f);
  Rule.RestHeights.Add(1.0f);
  Rule.Stiffness = 1.0f;
  Rule.Apply(F.Solver, 1.0f / 60.0f);
  // g = (0, 0, 1) * (2 - 1) / (1 + 1) = 0.5 z; s = 4/3.
  ExpectNear(F.P(0), {0, 0, 2.0f - 4.0f / 3.0f * 0.5f});
  ExpectNear(F.P(1), {1, 0, 4.0f / 3.0f * 0.5f * 0.5f});
  ExpectNear(F.P(2), {-1, 0, 4.0f / 3.0f * 0.5f * 0.5f});
  // The height is restored exactly.
  EXPECT_NEAR(F.P(0).z - F.P(1).z, 1.0f, 1e-5f);
}

TEST(ClothRuleApplication, TethersPullOnlyTheLastParticleOfALongPath) {
  RuleFixture F;
  F.Set({{{0, 0, 0}, 0.0f}, {{1, 0, 0}, 1.0f}, {{3, 0, 0}, 1.0f}});
  ClothTetherRule Rule;
  Rule.Paths.Add(DynArray<int32_t>{0, 1, 2});
  Rule.RestLengths.Add(2.5f);
  Rule.Stiffness = 0.5f;
  ApplyClothTethers(Rule, F.Solver, 1.0f / 60.0f);
  ExpectNear(F.P(2), {3.0f - 0.25f, 0, 0});
  ExpectNear(F.P(1), {1, 0, 0});
  ExpectNear(F.P(0), {0, 0, 0});
  // Shorter than its rest length: nothing.
  Rule.RestLengths[0] = 10.0f;
  ApplyClothTethers(Rule, F.Solver, 1.0f / 60.0f);
  ExpectNear(F.P(2), {2.75f, 0, 0});
  // XPBD with a multiplier.
  Rule.RestLengths[0] = 2.5f;
  Rule.Multipliers.Add(0.0f);
  Rule.Stiffness = 1.0e9f;
  ApplyClothTethersXpbd(Rule, F.Solver, 1.0f / 60.0f);
  // (2.75 - 2.5) / (alpha + 1) with alpha near 0: the whole excess.
  EXPECT_NEAR(F.P(2).x, 2.5f, 1e-4f);
  EXPECT_NEAR(Rule.Multipliers[0], 0.25f, 1e-4f);
}

TEST(ClothRuleApplication, SphereLimitsAndDrive) {
  DynArray<Vector3> Animated{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  DynArray<Vector3> Normals{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  struct Case {
    const char* Name;
    ClothSphereLimitMode Mode;
    float Radius;
    Vector3 Start;
    Vector3 Expected;
  };
  const float Near = 0.5f * ClothSquaredLengthEpsilon;
  const Case Cases[] = {
      {"max distance 0 puts a far particle onto its target", ClothSphereLimitMode::MaxDistance, 0.0f, {3, 0, 0}, {0, 0, 0}},
      {"max distance 0 leaves a particle within e1", ClothSphereLimitMode::MaxDistance, 0.0f, {Near, 0, 0}, {Near, 0, 0}},
      {"max distance 2 pulls to the sphere", ClothSphereLimitMode::MaxDistance, 2.0f, {0, 4, 0}, {0, 2, 0}},
      {"max distance 2 leaves an inside particle", ClothSphereLimitMode::MaxDistance, 2.0f, {0, 1, 0}, {0, 1, 0}},
      {"backstop 0 does nothing", ClothSphereLimitMode::Backstop, 0.0f, {0, 1, 0}, {0, 1, 0}},
      // Target = animated - offset 1 * normal = (0, 0, -1); pushed out to 2.
      {"backstop 2 pushes out", ClothSphereLimitMode::Backstop, 2.0f, {0, 0, 0}, {0, 0, 1}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    RuleFixture F;
    F.Set({{C.Start, 1.0f}});
    DynArray<float> Radii{C.Radius}, Offsets{1.0f};
    ClothSphereLimitRule Rule;
    Rule.Count = 1;
    Rule.Mode = C.Mode;
    Rule.AnimatedPositions = &Animated;
    Rule.Radii = &Radii;
    if (C.Mode == ClothSphereLimitMode::Backstop) {
      Rule.Offsets = &Offsets;
      Rule.AnimatedNormals = &Normals;
    }
    Rule.Apply(F.Solver, 1.0f / 60.0f);
    ExpectNear(F.P(0), C.Expected);
  }
  // Drive: weight 10 with multiplier 0.5 snaps onto the animated position;
  // the multiplier is read at each application.
  RuleFixture F;
  F.Set({{{4, 4, 4}, 1.0f}, {{4, 4, 4}, 0.0f}});
  DynArray<float> Weights{10.0f, 10.0f};
  float Multiplier = 0.5f;
  ClothAnimationDriveRule Drive;
  Drive.Count = 2;
  Drive.AnimatedPositions = &Animated;
  Drive.Weights = &Weights;
  Drive.Multiplier = &Multiplier;
  Drive.Apply(F.Solver, 1.0f / 60.0f);
  ExpectNear(F.P(0), {0, 0, 0});
  ExpectNear(F.P(1), {4, 4, 4});  // kinematic: left alone
  F.P(0) = {4, 0, 0};
  Multiplier = 0.01f;
  Drive.Apply(F.Solver, 1.0f / 60.0f);
  ExpectNear(F.P(0), {4.0f * 0.9f, 0, 0});
}

TEST(ClothRuleApplication, AnimationDistanceLeavesAParticleOnItsTarget) {
  RuleFixture F;
  F.Set({{{1, 1, 1}, 1.0f}, {{3, 0, 0}, 1.0f}});
  DynArray<Vector3> Animated{{1, 1, 1}, {0, 0, 0}};
  ClothAnimationDistanceRule Rule;
  Rule.AnimatedPositions = &Animated;
  Rule.RestDistances = {0.0f, 1.0f};
  Rule.Stiffness = 0.5f;
  Rule.Count = 2;
  Rule.Apply(F.Solver, 1.0f / 60.0f);
  ExpectNear(F.P(0), {1, 1, 1});
  ExpectNear(F.P(1), {2.0f, 0, 0});  // (3 - 1) * 0.5 of the way back
}

// Bending kernels on one element: edge (0, 1) along x, wings 2 and 3.
struct BendFixture : RuleFixture {
  ClothBendingAngleRule Rule;
  void Build(const Vector3& Wing2, const Vector3& Wing3, float W = 1.0f) {
    Set({{{0, 0, 0}, W}, {{1, 0, 0}, W}, {Wing2, W}, {Wing3, W}});
    Rule.Elements.Add({{0, 1, 2, 3}});
    Rule.RestAngles.Add(0.0f);
    Rule.Stiffness = 1.0f;
  }
  float Angle() { return ComputeClothDihedralAngle(P(0), P(1), P(2), P(3)); }
  float Multiplier() {
    Vector3 G[4];
    ComputeClothBendingGradients(Rule, G, Solver, 0);
    return ComputeClothBendingMultiplier(Rule, Solver, 0, G);
  }
};

TEST(ClothBendingKernels, FlatFoldedSwappedAndMassless) {
  {
    BendFixture F;
    F.Build({0.5f, 1, 0}, {0.5f, -1, 0});
    EXPECT_NEAR(F.Angle(), 0.0f, 1e-3f);
    F.Rule.Apply(F.Solver, 1.0f / 60.0f);
    ExpectNear(F.P(2), {0.5f, 1, 0}, 1e-3f);
    ExpectNear(F.P(3), {0.5f, -1, 0}, 1e-3f);
  }
  {
    // Folded beyond a right angle: the normals' dot is below the tolerance.
    BendFixture F;
    F.Build({0.5f, 1, 0}, {0.5f, 0.5f, 1.0f});
    EXPECT_FLOAT_EQ(F.Angle(), std::acos(ClothAngleTolerance));
  }
  {
    // A fold one way is corrected, the mirrored fold (wings swapped) gives
    // a negated denominator and no correction.
    BendFixture F;
    F.Build({0.5f, 1, 0}, {0.5f, -1, 0.5f});
    const float S = F.Multiplier();
    // The rule moves the four particles as the kernels called in their
    // stated order do.
    Vector3 G[4];
    ComputeClothBendingGradients(F.Rule, G, F.Solver, 0);
    Vector3 Expected[4];
    for (int32_t J = 0; J < 4; ++J) Expected[J] = F.P(J) - G[J] * (S * 1.0f);
    BendFixture Applied;
    Applied.Build({0.5f, 1, 0}, {0.5f, -1, 0.5f});
    Applied.Rule.Apply(Applied.Solver, 1.0f / 60.0f);
    for (int32_t J = 0; J < 4; ++J) EXPECT_EQ(Applied.P(J), Expected[J]) << J;
    BendFixture Swapped;
    Swapped.Build({0.5f, -1, 0.5f}, {0.5f, 1, 0});
    const float T = Swapped.Multiplier();
    EXPECT_TRUE((S != 0.0f) != (T != 0.0f)) << S << " " << T;
  }
  {
    BendFixture F;
    F.Build({0.5f, 1, 0}, {0.5f, -1, 0.5f}, 0.0f);
    EXPECT_EQ(F.Multiplier(), 0.0f);
  }
}

// A tetrahedron with outward normals under the volume rule.
struct TetFixture : RuleFixture {
  ClothVolumeRule Rule;
  void Build(float Scale) {
    Set({{{0, 0, 0}, 1.0f}, {{1, 0, 0}, 1.0f}, {{0, 1, 0}, 1.0f}, {{0, 0, 1}, 1.0f}});
    Rule.Triangles = {{{0, 2, 1}}, {{0, 1, 3}}, {{0, 3, 2}}, {{1, 2, 3}}};
    Rule.Stiffness = 1.0f;
    Rule.RestVolume = ComputeClothVolume(Rule.Triangles, Solver.Positions, 4);
    const Vector3 Centre{0.25f, 0.25f, 0.25f};
    for (int32_t I = 0; I < 4; ++I) P(I) = Centre + (P(I) - Centre) * Scale;
  }
};

TEST(ClothVolumeKernels, TetrahedronAtRestAndShrunk) {
  TetFixture Rest;
  Rest.Build(1.0f);
  EXPECT_NEAR(Rest.Rule.RestVolume, 1.0f / 6.0f, 1e-5f);
  Rest.Rule.Apply(Rest.Solver, 1.0f / 60.0f);
  ExpectNear(Rest.P(1), {1, 0, 0});
  ExpectNear(Rest.P(3), {0, 0, 1});

  TetFixture Shrunk;
  Shrunk.Build(0.5f);
  const float Before = ComputeClothVolume(Shrunk.Rule.Triangles, Shrunk.Solver.CandidatePositions, 4);
  EXPECT_NEAR(Before, 1.0f / 48.0f, 1e-5f);
  DynArray<float> Weights;
  ASSERT_TRUE(ComputeClothDisplacementWeights(Weights, Shrunk.Solver, 1.0f));
  for (float W : Weights) EXPECT_EQ(W, 0.25f);
  DynArray<Vector3> Gradients;
  ComputeClothVolumeGradients(Shrunk.Rule, Gradients, Shrunk.Solver);
  float S = 0.0f;
  ASSERT_TRUE(ComputeClothVolumeMultiplier(Shrunk.Rule, Shrunk.Solver, Gradients, Weights, S));
  EXPECT_LT(S, 0.0f);  // moves along +gradient: outward
  // The rule's one-pass application moves every particle exactly as the
  // kernels called in their stated order do.
  Vector3 Expected[4];
  for (int32_t I = 0; I < 4; ++I) Expected[I] = Shrunk.P(I) - Gradients[I] * (S * Weights[I]);
  Shrunk.Rule.Apply(Shrunk.Solver, 1.0f / 60.0f);
  for (int32_t I = 0; I < 4; ++I) EXPECT_EQ(Shrunk.P(I), Expected[I]) << I;
  const float After = ComputeClothVolume(Shrunk.Rule.Triangles, Shrunk.Solver.CandidatePositions, 4);
  EXPECT_GT(After, Before);
  for (int32_t I = 0; I < 4; ++I) EXPECT_TRUE(std::isfinite(Shrunk.P(I).x));
}

TEST(ClothVolumeKernels, NothingMovedOrNoGradientSkipsTheCorrection) {
  TetFixture F;
  F.Build(1.0f);
  DynArray<float> Weights;
  // Blend below 1 with no displacement: no weights, no NaN.
  EXPECT_FALSE(ComputeClothDisplacementWeights(Weights, F.Solver, 0.5f));
  // A flat set of triangles has no volume gradient: D = 0 is skipped.
  RuleFixture Flat;
  Flat.Set({{{0, 0, 0}, 1.0f}, {{1, 0, 0}, 1.0f}, {{0, 1, 0}, 1.0f}});
  ClothVolumeRule Rule;
  Rule.Triangles = {{{0, 0, 0}}};
  Rule.RestVolume = 1.0f;
  Rule.Stiffness = 1.0f;
  Rule.Apply(Flat.Solver, 1.0f / 60.0f);
  for (int32_t I = 0; I < 3; ++I) ExpectNear(Flat.P(I), Flat.Solver.Positions[I]);
}

}  // namespace
