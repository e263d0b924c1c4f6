#pragma once
// The plain-array side of the mesh conversion library: tangents, grid and
// box generators, the vertex interpolation and cap triangulation of plane
// slicing. Outputs are replaced, never appended to, except where a function
// says it appends.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "mesh/conversion/mesh_section.h"

// Positions closer than this in every component (or with a NaN difference)
// are one position for the smoothing of ComputeTangents.
inline constexpr float TangentPositionTolerance = 1.0f / 65536.0f;
// The z step of CreateGridMeshSplit repeats every GridSplitLayers quads.
inline constexpr float GridSplitLayers = 4.0f;

struct MeshConversionLibrary {
  // Smoothed normals and tangents, one per position. A triangle's corner
  // index above the last vertex is clamped to it; a triangle with a
  // negative index takes no part. Normals are summed over every triangle
  // touching a vertex at the same position, tangents over the vertex's own
  // triangles. Nothing happens (outputs included) without positions.
  static void ComputeTangents(const DynArray<Vector3>& Positions, const DynArray<int32_t>& Triangles,
                              const DynArray<Vector2>& UVs, DynArray<Vector3>& Normals,
                              DynArray<MeshSectionTangent>& Tangents);
  // The same result with the literal same-position scan over all vertices
  // for every corner (the reference of ComputeTangents' position index).
  static void ComputeTangentsByScan(const DynArray<Vector3>& Positions, const DynArray<int32_t>& Triangles,
                                    const DynArray<Vector2>& UVs, DynArray<Vector3>& Normals,
                                    DynArray<MeshSectionTangent>& Tangents);

  static void CreateGridMesh(int32_t NumX, int32_t NumY, DynArray<int32_t>& Triangles, DynArray<Vector3>& Positions,
                             DynArray<Vector2>& UVs, float Spacing);
  static void CreateGridMeshSplit(int32_t NumX, int32_t NumY, DynArray<int32_t>& Triangles,
                                  DynArray<Vector3>& Positions, DynArray<Vector2>& UV0, DynArray<Vector2>& UV1,
                                  float Spacing);
  static void CreateGridTriangles(int32_t NumX, int32_t NumY, bool ReverseWinding, DynArray<int32_t>& Triangles);
  static void CreateBoxMesh(const Vector3& HalfSize, DynArray<Vector3>& Positions, DynArray<int32_t>& Triangles,
                            DynArray<Vector3>& Normals, DynArray<Vector2>& UVs, DynArray<MeshSectionTangent>& Tangents);

  // The vertex at T between A and B: position, normal and tangent direction
  // interpolated (not renormalised), the flip of A, UV0 interpolated, UV1..3
  // zero, colour bytes truncated. A NaN or infinite T gives B.
  static MeshSectionVertex& LerpSectionVertex(MeshSectionVertex& Out, const MeshSectionVertex& A,
                                              const MeshSectionVertex& B, float T);
  // Ear clipping of the polygon made of Section's vertices First..end,
  // appending triangles to Indices. False, with nothing appended, when the
  // polygon has fewer than 3 vertices or no ear is found.
  static bool TriangulateCapPolygon(DynArray<uint32_t>& Indices, const MeshSection& Section, int32_t First,
                                    const Vector3& PlaneNormal);
};

// V exactly as given when its squared length, summed (y² + x²) + z², is
// exactly 1; DefaultVector below MatrixTolerance; else V scaled by the
// refined 1/sqrt.
Vector3 SectionUnitOrDefault(const Vector3& V);

// Appends the two triangles of the quad a, b, c, d: a, b, d and b, c, d.
void AppendQuadIndices(DynArray<int32_t>& Triangles, int32_t A, int32_t B, int32_t C, int32_t D);

// Sets Array's count to Count: new elements value-initialised, surplus
// removed with the shrink policy.
template <typename T>
void SetArrayCount(DynArray<T>& Array, int32_t Count) {
  if (Count > Array.GetCount()) {
    Array.AddDefaulted(Count - Array.GetCount());
  } else if (Count < Array.GetCount()) {
    Array.RemoveAt(Count, Array.GetCount() - Count);
  }
}
