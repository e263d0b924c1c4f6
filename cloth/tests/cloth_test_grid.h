#pragma once
// A square cloth for the tests and benchmarks: Size x Size particles over
// Extent x Extent, two triangles per cell, pinned (weight 0 in the kinematic
// map) at the two ends of row 0. It lies in the plane z = 0 with rows along
// +y, or, hanging, in the plane y = 0 with rows going down (-z). Columns are
// centred on x = 0, so that mirroring a particle negates its x exactly and
// the rounding on both sides of the cloth is the same.
#include <memory>

#include "cloth/cloth_simulation.h"
#include "cloth/tests/cloth_test_records.h"

struct ClothTestGrid {
  int32_t Size = 0;
  float Extent = 0.0f;
  ClothMeshData Mesh;
  ClothTestRecord<ClothMaterialConfig> Material;
  ClothTestRecord<ClothSolverConfig> SolverConfig;
  ClothSolver Solver;
  std::unique_ptr<ClothTriangleMesh> Triangles;
  DynArray<Vector3> Animated;
  DynArray<float> MaterialScales, ContextScales;
  DynArray<std::shared_ptr<ClothTetherRule>> Tethers;

  int32_t Index(int32_t X, int32_t Y) const { return Y * Size + X; }

  // Builds the particles, masses and the material's rules (with Xpbd the
  // XPBD forms; Hanging: the vertical start).
  void Build(int32_t InSize, float InExtent, bool Xpbd, int32_t Iterations, bool Hanging = false) {
    Size = InSize;
    Extent = InExtent;
    const float Step = Extent / float(Size - 1);
    DynArray<float> Pins;
    for (int32_t Y = 0; Y < Size; ++Y)
      for (int32_t X = 0; X < Size; ++X) {
        const float Across = (float(X) - 0.5f * float(Size - 1)) * Step;
        Mesh.Positions.Add(Hanging ? Vector3{Across, 0.0f, -float(Y) * Step} : Vector3{Across, float(Y) * Step, 0.0f});
        const bool Pinned = Y == 0 && (X == 0 || X == Size - 1);
        Pins.Add(Pinned ? 0.0f : 1.0f);
      }
    Mesh.VertexCount = Size * Size;
    DynArray<ClothTriangle> List;
    // Each cell on the left of the plane between the pins is followed by its
    // mirror cell, triangle by triangle (wound the same way round). The rules
    // keep triangle order and correct in place, so constraints follow their
    // mirror images, which touch other particles: a sweep does the same work
    // on both sides. Only the middle column of an odd cell count has no
    // mirror (a quad has one diagonal).
    auto Mirror = [&](int32_t I) { return I - (I % Size) + (Size - 1 - I % Size); };
    auto AddCell = [&](int32_t X, int32_t Y, bool MirrorToo) {
      const int32_t A = Index(X, Y), B = Index(X + 1, Y), C = Index(X + 1, Y + 1), D = Index(X, Y + 1);
      ClothTriangle Cell[2];
      if (((X + Y) % 2) == 0) {
        Cell[0] = {{A, B, C}};
        Cell[1] = {{A, C, D}};
      } else {
        Cell[0] = {{A, B, D}};
        Cell[1] = {{B, C, D}};
      }
      for (const ClothTriangle& T : Cell) {
        List.Add(T);
        if (MirrorToo) List.Add({{Mirror(T.Index[0]), Mirror(T.Index[2]), Mirror(T.Index[1])}});
      }
    };
    for (int32_t Y = 0; Y + 1 < Size; ++Y) {
      for (int32_t X = 0; X < (Size - 1) / 2; ++X) AddCell(X, Y, true);
      if ((Size - 1) % 2 == 1) AddCell((Size - 1) / 2, Y, false);  // the middle cell, odd cell counts only
    }
    for (const ClothTriangle& T : List)
      for (int C = 0; C < 3; ++C) Mesh.Indices.Add(T.Index[C]);
    Triangles = std::make_unique<ClothTriangleMesh>(List);
    Solver.AddParticles(Mesh.VertexCount, 0);
    for (int32_t I = 0; I < Mesh.VertexCount; ++I) Solver.Positions[I] = Solver.CandidatePositions[I] = Mesh.Positions[I];
    Animated = Solver.Positions;
    ClothMeshData Kinematic;
    Kinematic.SetWeightMap(ClothWeightMapKind::MaxDistance, Pins);
    ComputeClothParticleMasses(Solver, Triangles.get(), {0, Solver.ParticleCount}, *Material, Kinematic);
    SolverConfig->UseXpbdConstraints = Xpbd ? 1 : 0;
    Solver.IterationCount = Iterations;
    Solver.PerAssetDamping[0] = Material->PerAssetValueC;
    Solver.PerAssetGravityScale[0] = Material->PerAssetValueA;
    ClothRuleInputs In;
    In.Solver = &Solver;
    In.SolverConfig = SolverConfig.Get();
    In.Mesh = Triangles.get();
    In.MeshData = &Mesh;
    In.Range = {0, Solver.ParticleCount};
    In.Animated = &Animated;
    In.AnimatedNormals = &Animated;
    In.MaterialScales = &MaterialScales;
    In.ContextScales = &ContextScales;
    In.Tethers = &Tethers;
    BuildClothConstraintRules(*Material, In);
  }

  double KineticEnergy() const {
    double E = 0.0;
    for (int32_t I = 0; I < Solver.ParticleCount; ++I)
      if (Solver.InverseMasses[I] > 0.0f) E += 0.5 * Solver.Masses[I] * LengthSquared(Solver.Velocities[I]);
    return E;
  }
  // Gravitational energy measured from the flat start (z = 0).
  double PotentialEnergy() const {
    double E = 0.0;
    for (int32_t I = 0; I < Solver.ParticleCount; ++I)
      if (Solver.InverseMasses[I] > 0.0f) E -= double(Solver.Masses[I]) * Dot(Solver.Gravity, Solver.Positions[I]);
    return E;
  }
};
