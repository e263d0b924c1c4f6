#pragma once
// The section records of sectioned meshes: one vertex, one section, and the
// defaults a vertex takes for the fields a caller leaves out.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "core/math/vector_math.h"

struct MeshSectionTangent {
  Vector3 TangentX{1.0f, 0.0f, 0.0f};
  // Set: the binormal is the negated cross product of normal and tangent.
  bool FlipBinormal = false;
};

struct MeshSectionVertex {
  Vector3 Position{0.0f, 0.0f, 0.0f};
  Vector3 Normal{0.0f, 0.0f, 1.0f};
  MeshSectionTangent Tangent;
  Color8 Color{255, 255, 255, 255};
  Vector2 UV0{0.0f, 0.0f};
  Vector2 UV1{0.0f, 0.0f};
  Vector2 UV2{0.0f, 0.0f};
  Vector2 UV3{0.0f, 0.0f};
};

// A reset section: no vertices or indices, bounds at DefaultVector and not
// valid, collision off, visible.
struct MeshSection {
  DynArray<MeshSectionVertex> Vertices;
  DynArray<uint32_t> Indices;
  BoundsRecord Bounds{DefaultVector, DefaultVector, 0, {}};
  uint8_t EnableCollision = 0;
  uint8_t Visible = 1;

  void Reset() {
    Vertices.Empty();
    Indices.Empty();
    Bounds = BoundsRecord{DefaultVector, DefaultVector, 0, {}};
    EnableCollision = 0;
    Visible = 1;
  }
};

// The shared configured constants of the conversions.
inline constexpr float SectionHalfConstant = 0.5f;
inline constexpr float SectionNegativeUnit = -1.0f;  // the flipped binormal sign, n-
inline constexpr float SectionUnit = 1.0f;
