#pragma once
// A square cloth for the tests and benchmarks: Size x Size particles over
// Extent x Extent in the plane z = 0, two triangles per cell, pinned (weight
// 0 in the kinematic map) at the two corners of the row y = 0.
#include <memory>

#include "cloth/cloth_simulation.h"

struct ClothTestGrid {
  int32_t Size = 0;
  float Extent = 0.0f;
  ClothMeshData Mesh;
  ClothMaterialConfig Material;
  ClothSolverConfig SolverConfig;
  ClothSolver Solver;
  std::unique_ptr<ClothTriangleMesh> Triangles;
  DynArray<Vector3> Animated;
  DynArray<float> MaterialScales, ContextScales;
  DynArray<std::shared_ptr<ClothTetherRule>> Tethers;

  int32_t Index(int32_t X, int32_t Y) const { return Y * Size + X; }

  // Builds the particles, masses and the material's rules (with Xpbd the
  // XPBD forms).
  void Build(int32_t InSize, float InExtent, bool Xpbd, int32_t Iterations) {
    Size = InSize;
    Extent = InExtent;
    const float Step = Extent / float(Size - 1);
    DynArray<float> Pins;
    for (int32_t Y = 0; Y < Size; ++Y)
      for (int32_t X = 0; X < Size; ++X) {
        Mesh.Positions.Add({X * Step, Y * Step, 0.0f});
        const bool Pinned = Y == 0 && (X == 0 || X == Size - 1);
        Pins.Add(Pinned ? 0.0f : 1.0f);
      }
    Mesh.VertexCount = Size * Size;
    DynArray<ClothTriangle> List;
    // Columns from both sides in turn (0, last, 1, last - 1, ...), so that
    // the constraints built from the triangles visit mirrored cells one
    // after the other and the in-order corrections do not lean one way.
    for (int32_t Y = 0; Y + 1 < Size; ++Y)
      for (int32_t K = 0; K + 1 < Size; ++K) {
        const int32_t X = (K % 2 == 0) ? K / 2 : Size - 2 - K / 2;
        const int32_t A = Index(X, Y), B = Index(X + 1, Y), C = Index(X + 1, Y + 1), D = Index(X, Y + 1);
        // Diagonals mirrored about the middle column, so the cloth is as
        // symmetric as a grid of an odd cell count allows.
        if ((X < (Size - 1) / 2) == ((Y % 2) == 0)) {
          List.Add({{A, B, C}});
          List.Add({{A, C, D}});
        } else {
          List.Add({{A, B, D}});
          List.Add({{B, C, D}});
        }
      }
    for (const ClothTriangle& T : List)
      for (int C = 0; C < 3; ++C) Mesh.Indices.Add(T.Index[C]);
    Triangles = std::make_unique<ClothTriangleMesh>(List);
    Solver.AddParticles(Mesh.VertexCount, 0);
    for (int32_t I = 0; I < Mesh.VertexCount; ++I) Solver.Positions[I] = Solver.CandidatePositions[I] = Mesh.Positions[I];
    Animated = Solver.Positions;
    ClothMeshData Kinematic;
    Kinematic.SetWeightMap(ClothWeightMapKind::MaxDistance, Pins);
    ComputeClothParticleMasses(Solver, Triangles.get(), {0, Solver.ParticleCount}, Material, Kinematic);
    SolverConfig.UseXpbdConstraints = Xpbd ? 1 : 0;
    Solver.IterationCount = Iterations;
    Solver.PerAssetDamping[0] = Material.PerAssetValueC;
    Solver.PerAssetGravityScale[0] = Material.PerAssetValueA;
    ClothRuleInputs In;
    In.Solver = &Solver;
    In.SolverConfig = &SolverConfig;
    In.Mesh = Triangles.get();
    In.MeshData = &Mesh;
    In.Range = {0, Solver.ParticleCount};
    In.Animated = &Animated;
    In.AnimatedNormals = &Animated;
    In.MaterialScales = &MaterialScales;
    In.ContextScales = &ContextScales;
    In.Tethers = &Tethers;
    BuildClothConstraintRules(Material, In);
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
