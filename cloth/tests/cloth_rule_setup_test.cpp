// The rules each material and weight-map variant creates.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cloth/cloth_simulation.h"
#include "cloth/tests/cloth_test_records.h"

namespace {

using Kind = ClothRuleKind;

// Matched by position with the rules the builder records, so the order within a case is part of
// what it tests. Stiffness is compared exactly.
struct ExpectedRule {
  Kind RuleKind;
  int32_t Count;  // -1: any count above 0
  float Stiffness;
};

// A 3 x 3 grid (9 particles, 8 triangles, 16 edges, 8 inner edges).
struct SetupCase {
  const char* Name;
  // Runs once the particles stand on the grid with inverse mass 1, and before the triangle mesh
  // and the rules are built, so a case can still make a particle kinematic or fill weight maps. A
  // plain function pointer is enough because the lambdas capture nothing.
  void (*Configure)(ClothMaterialConfig&, ClothSolverConfig&, ClothMeshData&, DynArray<float>& InverseMasses);
  std::vector<ExpectedRule> Expected;
};

// Builds the grid, lets the case change the settings and returns the records the builder wrote to
// Created. Solver and Scales belong to the caller, which reads them after the settings records
// made here are gone; the rules are counted there, not run.
DynArray<ClothRuleRecord> BuildRules(const SetupCase& Case, ClothSolver& Solver, DynArray<float>& Scales) {
  ClothTestRecord<ClothMaterialConfig> Material;
  ClothTestRecord<ClothSolverConfig> Config;
  ClothMeshData Mesh;
  Mesh.VertexCount = 9;
  DynArray<ClothTriangle> Triangles;
  for (int32_t Y = 0; Y < 2; ++Y)
    for (int32_t X = 0; X < 2; ++X) {
      // For X = 1, Y = 0 the corners are 1, 2, 5, 4, giving triangles (1, 2, 5) and (1, 5, 4). The
      // diagonal of each cell runs from A to C, so there are 6 edges along x, 6 along y and 4
      // diagonals: 16, of which 8 lie on the border.
      const int32_t A = Y * 3 + X, B = A + 1, C = A + 4, D = A + 3;
      Triangles.Add({{A, B, C}});
      Triangles.Add({{A, C, D}});
    }
  Solver.AddParticles(9, 0);
  for (int32_t I = 0; I < 9; ++I) {
    Solver.Positions[I] = {float(I % 3), float(I / 3), 0.0f};
    Solver.InverseMasses[I] = 1.0f;
  }
  Case.Configure(*Material, *Config, Mesh, Solver.InverseMasses);
  ClothTriangleMesh TriangleMesh(Triangles);
  // The inputs carry this array's address and the rules stay in the caller's solver after the
  // return, so static storage keeps the address valid. Each call overwrites the contents.
  static DynArray<Vector3> Animated;
  Animated = Solver.Positions;
  DynArray<float> ContextScales;
  DynArray<std::shared_ptr<ClothTetherRule>> Tethers;
  DynArray<ClothRuleRecord> Created;
  ClothRuleInputs In;
  In.Solver = &Solver;
  In.SolverConfig = Config.Get();
  In.Mesh = &TriangleMesh;
  In.MeshData = &Mesh;
  In.Range = {0, 9};
  In.Animated = &Animated;
  In.AnimatedNormals = &Animated;
  In.MaterialScales = &Scales;
  In.ContextScales = &ContextScales;
  In.Tethers = &Tethers;
  In.Created = &Created;
  BuildClothConstraintRules(*Material, In);
  return Created;
}

void Nothing(ClothMaterialConfig&, ClothSolverConfig&, ClothMeshData&, DynArray<float>&) {}

const SetupCase SetupCases[] = {
    {"default material",
     Nothing,
     {{Kind::EdgeSprings, 16, 1.0f}, {Kind::EdgeSprings, 8, 1.0f}, {Kind::TriangleHeights, 8, 1.0f},
      {Kind::Tethers, 0, 0.5f}}},
    {"one kinematic corner splits the edges",
     [](ClothMaterialConfig&, ClothSolverConfig&, ClothMeshData&, DynArray<float>& W) { W[0] = 0.0f; },
     {{Kind::EdgeSprings, 3, 1.0f}, {Kind::EdgeSprings, 13, 1.0f}, {Kind::EdgeSprings, 8, 1.0f},
      {Kind::TriangleHeights, 8, 1.0f}, {Kind::Tethers, 8, 0.5f}}},
    {"xpbd uses all edges",
     [](ClothMaterialConfig&, ClothSolverConfig& C, ClothMeshData&, DynArray<float>& W) {
       // Particle 0 touches edges 0-1, 0-3 and 0-4. The plain form puts those 3 in a rule apart
       // from the other 13, while the XPBD form keeps all 16 together. The 8 tethers are one for
       // each free particle, to this single anchor.
       W[0] = 0.0f;
       C.UseXpbdConstraints = 1;
     },
     {{Kind::EdgeSpringsXpbd, 16, 1.0f}, {Kind::EdgeSpringsXpbd, 8, 1.0f}, {Kind::TriangleHeightsXpbd, 8, 1.0f},
      {Kind::TethersXpbd, 8, 0.5f}}},
    {"stiffness 0, -0 skip; negative creates",
     [](ClothMaterialConfig& M, ClothSolverConfig&, ClothMeshData&, DynArray<float>&) {
       // Both zeros compare equal to 0 and create no rule, while -2 does create one, so the
       // builder has to test for a value other than 0, not for a positive one.
       M.EdgeStiffness = 0.0f;
       M.BendingStiffness = -0.0f;
       M.TriangleHeightStiffness = -2.0f;
       M.TetherStiffness = 0.0f;
       M.AnimationDistanceStiffness = 0.25f;
     },
     {{Kind::AnimationDistance, 9, 0.25f}, {Kind::TriangleHeights, 8, -2.0f}}},
    {"volume rule has stiffness 1",
     [](ClothMaterialConfig& M, ClothSolverConfig&, ClothMeshData&, DynArray<float>&) {
       M.VolumeStiffness = 5.0f;
       // The default settings record a tether rule even without an anchor, with count 0. Stiffness
       // 0 keeps that entry out of the expected list.
       M.TetherStiffness = 0.0f;
     },
     {{Kind::EdgeSprings, 16, 1.0f}, {Kind::EdgeSprings, 8, 1.0f}, {Kind::TriangleHeights, 8, 1.0f},
      {Kind::Volume, 8, 1.0f}}},
    {"neighbour pair springs take the volume stiffness",
     [](ClothMaterialConfig& M, ClothSolverConfig&, ClothMeshData&, DynArray<float>&) {
       M.VolumeStiffness = 5.0f;
       // The flag replaces the volume rule by a third edge spring rule, which takes the 5 as its
       // stiffness where the volume rule would record 1.
       M.UseNeighbourPairSprings = 1;
       M.TetherStiffness = 0.0f;
     },
     {{Kind::EdgeSprings, 16, 1.0f}, {Kind::EdgeSprings, 8, 1.0f}, {Kind::TriangleHeights, 8, 1.0f},
      {Kind::EdgeSprings, -1, 5.0f}}},
    {"suppressed volume",
     [](ClothMaterialConfig& M, ClothSolverConfig&, ClothMeshData&, DynArray<float>&) {
       M.VolumeStiffness = 5.0f;
       M.SuppressVolumeRule = 1;
       M.TetherStiffness = 0.0f;
       // With the other rules off the expected list is empty, so a volume rule created in spite of
       // the flag would fail the count check.
       M.EdgeStiffness = M.BendingStiffness = M.TriangleHeightStiffness = 0.0f;
     },
     {}},
    {"dihedral bending",
     [](ClothMaterialConfig& M, ClothSolverConfig&, ClothMeshData&, DynArray<float>&) {
       // Bending keeps its default stiffness of 1 and changes form only: one angle for each of the
       // 8 inner edges.
       M.UseDihedralBending = 1;
       M.EdgeStiffness = M.TriangleHeightStiffness = M.TetherStiffness = 0.0f;
     },
     {{Kind::BendingAngles, 8, 1.0f}}},
    {"backstop needs both maps; max distance and drive from their maps",
     [](ClothMaterialConfig& M, ClothSolverConfig&, ClothMeshData& Mesh, DynArray<float>&) {
       M.EdgeStiffness = M.BendingStiffness = M.TriangleHeightStiffness = M.TetherStiffness = 0.0f;
       // The maps are shorter than the 9 particles on purpose: each rule covers only the entries
       // its map has, 3 here and 2 for the drive.
       Mesh.SetWeightMap(ClothWeightMapKind::MaxDistance, DynArray<float>{5, 5, 5});
       Mesh.SetWeightMap(ClothWeightMapKind::BackstopRadius, DynArray<float>{1, 1, 1, 1});
       Mesh.SetWeightMap(ClothWeightMapKind::AnimationDrive, DynArray<float>{1, 1});
     },
     {{Kind::MaxDistance, 3, 1.0f}, {Kind::AnimationDrive, 2, 0.001f}}},
    {"backstop covers the entries both maps have, within the asset",
     [](ClothMaterialConfig& M, ClothSolverConfig&, ClothMeshData& Mesh, DynArray<float>&) {
       M.EdgeStiffness = M.BendingStiffness = M.TriangleHeightStiffness = M.TetherStiffness = 0.0f;
       // The backstop count is the smallest of 20 radii, 4 offsets and 9 particles, so 4. The
       // drive map's 12 entries are cut to the 9 particles.
       Mesh.SetWeightMap(ClothWeightMapKind::BackstopRadius, DynArray<float>(std::vector<float>(20, 1.0f).data(), 20));
       Mesh.SetWeightMap(ClothWeightMapKind::BackstopOffset, DynArray<float>{0, 0, 0, 0});
       Mesh.SetWeightMap(ClothWeightMapKind::AnimationDrive, DynArray<float>(std::vector<float>(12, 1.0f).data(), 12));
     },
     {{Kind::Backstop, 4, 1.0f}, {Kind::AnimationDrive, 9, 0.001f}}},
};

TEST(ClothRuleSetup, KindsOrderAndCounts) {
  for (const SetupCase& Case : SetupCases) {
    SCOPED_TRACE(Case.Name);
    ClothSolver Solver;
    DynArray<float> Scales;
    const DynArray<ClothRuleRecord> Created = BuildRules(Case, Solver, Scales);
    // Fatal, because the loop below indexes Expected by Created's count. A mismatch ends the whole
    // test, so later cases do not run.
    ASSERT_EQ(Created.GetCount(), int32_t(Case.Expected.size()));
    for (int32_t K = 0; K < Created.GetCount(); ++K) {
      SCOPED_TRACE(K);
      EXPECT_EQ(Created[K].Kind, Case.Expected[K].RuleKind);
      if (Case.Expected[K].Count >= 0) {
        EXPECT_EQ(Created[K].Count, Case.Expected[K].Count);
      } else {
        EXPECT_GT(Created[K].Count, 0);
      }
      EXPECT_EQ(Created[K].Stiffness, Case.Expected[K].Stiffness);
    }
    // The drive multiplier is written whether or not a drive rule exists.
    ASSERT_EQ(Scales.GetCount(), 1);
    EXPECT_EQ(Scales[0], 0.001f);
    // Every rule sits in the solver's list (XPBD rules with a reset each).
    EXPECT_GE(Solver.ConstraintRules.GetCount(), Created.GetCount());
  }
}

TEST(ClothRuleSetup, DuplicateAndReversedPairsLeaveTheFirstInLowHighOrder) {
  // The first pair becomes (3, 7), which makes the second and fifth duplicates; (2, 1) becomes (1,
  // 2) and repeats the third. The pair (4, 4) stays, so a particle paired with itself is not
  // filtered here.
  DynArray<ClothParticlePair> Pairs{{7, 3}, {3, 7}, {1, 2}, {2, 1}, {3, 7}, {4, 4}};
  EXPECT_EQ(RemoveDuplicatePairs(Pairs), 3);
  EXPECT_EQ(Pairs, (DynArray<ClothParticlePair>{{3, 7}, {1, 2}, {4, 4}}));
  // The formula treats its two arguments differently, so (7, 3) and (3, 7) need not hash alike;
  // pairs must be put in low-high order first. The last term is integer division and gives 0 here.
  EXPECT_EQ(ClothPairHash(3, 7), 3u ^ (7u + 0x9e3779b9u + 3u * 64u + 3u / 4u));
}

TEST(ClothRuleSetup, TriangleHeightsStartAtTheApexNearestItsEdgeMiddle) {
  // Apex 2 stands over the middle of edge 0-1: the triple starts at 2.
  ClothSolver Solver;
  Solver.AddParticles(3, 0);
  Solver.Positions[0] = {0, 0, 0};
  Solver.Positions[1] = {4, 0, 0};
  Solver.Positions[2] = {2, 3, 0};
  for (int32_t I = 0; I < 3; ++I) Solver.InverseMasses[I] = 1.0f;
  ClothTriangleMesh Mesh(DynArray<ClothTriangle>{{{0, 1, 2}}});
  ClothTestRecord<ClothMaterialConfig> Material;
  // Leaves the triangle height rule as the only one, which is why it can be called as
  // ConstraintRules[0] below.
  Material->EdgeStiffness = Material->BendingStiffness = Material->TetherStiffness = 0.0f;
  DynArray<float> Scales;
  ClothRuleInputs In;
  In.Solver = &Solver;
  In.Mesh = &Mesh;
  In.Range = {0, 3};
  In.MaterialScales = &Scales;
  BuildClothConstraintRules(*Material, In);
  ASSERT_EQ(Solver.ConstraintRules.GetCount(), 1);
  // Lifting the apex by 1 is corrected back by the rule.
  Solver.CandidatePositions = Solver.Positions;
  Solver.CandidatePositions[2].y = 4.0f;
  Solver.ConstraintRules[0](Solver, 1.0f / 60.0f);
  // Measured from particle 0 rather than from y = 0, because all three particles are free and the
  // correction may move the base as well as the apex.
  EXPECT_NEAR(Solver.CandidatePositions[2].y - Solver.CandidatePositions[0].y, 3.0f, 1e-5f);
}

TEST(ClothRuleSetup, SelfCollisionExcludesPairsWithinFiveEdges) {
  ClothSimulation Simulation;
  Simulation.CreateClothSolver();
  ClothAsset Asset;
  ClothTestRecord<ClothMaterialConfig> Material;
  Material->UseSelfCollision = 1;
  Asset.Configs.Add({ClothMaterialConfig::ClassName, Material.Get()});
  // A strip of 8 particles: 0-1-2-...-7 as a triangle strip.
  Asset.Mesh.VertexCount = 8;
  for (int32_t I = 0; I < 8; ++I) Asset.Mesh.Positions.Add({float(I), float(I % 2), 0.0f});
  for (int32_t I = 0; I + 2 < 8; ++I) Asset.Mesh.Indices.Append(DynArray<int32_t>{I, I + 1, I + 2});
  ClothSimulationContext Context;
  ASSERT_TRUE(Simulation.RegisterAsset(&Asset, Context, 0));
  const ClothSolver& Solver = *Simulation.Solver;
  EXPECT_EQ(Solver.SelfCollisionTriangles.GetCount(), 6);
  // In the strip particle i neighbours i +- 1 and i +- 2: five edges reach
  // every other particle from 0 (7 is 4 edges away).
  EXPECT_TRUE(Solver.ExcludedCollisionPairs.Contains({0, 7}));
  // The lookup has to succeed in either order, since a collision test may meet the two particles
  // either way round.
  EXPECT_TRUE(Solver.ExcludedCollisionPairs.Contains({7, 0}));
  EXPECT_FALSE(Solver.ExcludedCollisionPairs.Contains({3, 3}));
  // Refreshing twice gives the state of once.
  const int32_t Pairs = Solver.ExcludedCollisionPairs.GetCount();
  const int32_t Rules = Solver.ConstraintRules.GetCount();
  Simulation.RefreshAssets();
  Simulation.RefreshAssets();
  // Goes through Simulation.Solver again instead of the reference above, so the check does not
  // depend on the refresh keeping the same solver object.
  EXPECT_EQ(Simulation.Solver->ExcludedCollisionPairs.GetCount(), Pairs);
  EXPECT_EQ(Simulation.Solver->ConstraintRules.GetCount(), Rules);
  EXPECT_EQ(Simulation.Solver->SelfCollisionTriangles.GetCount(), 6);
  EXPECT_EQ(Simulation.Solver->WindFields.GetCount(), 1);
}

}  // namespace
