#pragma once
// A registrable cloth asset for the tests and benchmarks: a flat sheet of
// Size x Size particles over Extent x Extent, centred on the origin at
// height Height (plane z = Height), two triangles per cell (wound to face
// +z), with its own
// material and solver settings records. Every particle is free unless the
// caller adds a kinematic weight map. Beside it, the component transforms
// the tests and benchmarks place it with.
#include <cmath>

#include "cloth/cloth_simulation.h"
#include "cloth/tests/cloth_test_records.h"
#include "core/math/scalar_math.h"
#include "core/math/transform_math.h"

struct ClothTestAsset {
  ClothTestRecord<ClothMaterialConfig> Material;
  ClothTestRecord<ClothSolverConfig> SolverConfig;
  ClothAsset Asset;
  int32_t Size = 0;

  int32_t Index(int32_t X, int32_t Y) const { return Y * Size + X; }

  void BuildSheet(int32_t InSize, float Extent, float Height, bool WithSolverConfig = true) {
    Size = InSize;
    Asset.Configs.Add({ClothMaterialConfig::ClassName, Material.Get()});
    if (WithSolverConfig) Asset.Configs.Add({ClothSolverConfig::ClassName, SolverConfig.Get()});
    const float Step = Size > 1 ? Extent / float(Size - 1) : 0.0f;
    for (int32_t Y = 0; Y < Size; ++Y)
      for (int32_t X = 0; X < Size; ++X)
        Asset.Mesh.Positions.Add({(float(X) - 0.5f * float(Size - 1)) * Step,
                                  (float(Y) - 0.5f * float(Size - 1)) * Step, Height});
    Asset.Mesh.VertexCount = Size * Size;
    Asset.Mesh.Normals.Reserve(Asset.Mesh.VertexCount);
    for (int32_t I = 0; I < Asset.Mesh.VertexCount; ++I) Asset.Mesh.Normals.Add({0.0f, 0.0f, 1.0f});
    for (int32_t Y = 0; Y + 1 < Size; ++Y)
      for (int32_t X = 0; X + 1 < Size; ++X) {
        // Diagonals alternate so that the sheet is the same turned by a
        // quarter (and mirrored) about its middle.
        const int32_t A = Index(X, Y), B = Index(X + 1, Y), C = Index(X + 1, Y + 1), D = Index(X, Y + 1);
        if ((X + Y) % 2 == 0)
          for (const int32_t V : {A, B, C, A, C, D}) Asset.Mesh.Indices.Add(V);
        else
          for (const int32_t V : {A, B, D, B, C, D}) Asset.Mesh.Indices.Add(V);
      }
  }
};

// The rotation by Degrees about +z.
inline Quaternion ClothTestAboutZ(float Degrees) {
  const float Half = DegreesToRadians(Degrees) * 0.5f;
  return {0, 0, std::sin(Half), std::cos(Half)};
}

// A transform that only moves by (X, Y, Z).
inline Transform ClothTestLocation(float X, float Y, float Z) {
  return MakeTransform({0, 0, 0, 1}, {X, Y, Z}, {1, 1, 1});
}

// A context with one identity bone at the component transform T.
inline ClothSimulationContext MakeClothTestContext(const Transform& T, float DeltaTime = 1.0f / 60.0f) {
  ClothSimulationContext Context;
  Context.BoneTransforms.Add(IdentityTransform);
  Context.ComponentTransform = T;
  Context.DeltaTime = DeltaTime;
  return Context;
}
