#pragma once
// The mesh conversion library: tangents, grid and box generators, sections
// to mesh descriptions and back, packed render data read back into arrays,
// plane slicing and the packing of render vertices. Outputs are replaced,
// never appended to, except where a function says it appends.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "host/objects/objects.h"
#include "mesh/conversion/conversion_containers.h"
#include "mesh/conversion/mesh_section.h"

// Positions closer than this in every component (or with a NaN difference)
// are one position for the smoothing of ComputeTangents.
inline constexpr float TangentPositionTolerance = 1.0f / 65536.0f;
// The z step of CreateGridMeshSplit repeats every GridSplitLayers quads.
inline constexpr float GridSplitLayers = 4.0f;

class Material;
class MeshComponent;
class MeshRecord;
class SectionedMeshComponent;
struct CapPolygon;
struct ConvexHullShape;
struct MeshElementTables;
struct PackedLodView;
struct SectionRenderVertex;

// 0: no cap; 1: cap in a new section with the cap material; 2: cap added
// to the last section.
enum class SliceCapOption : uint8_t { NoCap = 0, NewSection = 1, UseLastSectionForCap = 2 };

// The conversion library: static functions, the script-callable ones also
// reached by name through the class's default object (the parameter blocks
// are in conversion_library_scripts.h).
class MeshConversionLibrary : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(MeshConversionLibrary, ReflectedObject)

 public:
  MeshConversionLibrary() = default;

  // ---- Plain arrays (conversion_library.cpp).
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

  // ---- Sections and mesh descriptions (description_conversion.cpp).
  // Out (emptied first) gets the standard attributes and, per section in
  // order, one vertex per section vertex, one vertex instance per index
  // position and one triangle polygon per whole triangle, in the polygon
  // group of the section's material (one group per distinct material, in
  // first-use order; an empty slot uses the default material). A triangle
  // naming a vertex outside its section is skipped.
  static MeshElementTables& BuildDescriptionFromSections(MeshElementTables& Out,
                                                         const SectionedMeshComponent& Component);
  // Clears the component's sections, then sets one section per polygon
  // group met among the triangles (in ascending triangle order), merging
  // the vertex instances used within a group.
  static void BuildSectionsFromDescription(const MeshElementTables& Description, SectionedMeshComponent& Component);
  // Out (emptied first) maps each distinct section material (an empty slot:
  // the default material) to a new polygon group of Description, made in
  // the order the materials first appear; each group's material slot name
  // is set when Description has that attribute.
  static MaterialGroupMap& CreatePolygonGroupsForMaterials(MaterialGroupMap& Out,
                                                           const SectionedMeshComponent& Component,
                                                           MeshElementTables& Description);
  // Positions, triangles, normals, UV0 and tangents of one section; nothing
  // for a null component or a section index out of range.
  static void GetSectionFromSectionedMesh(const SectionedMeshComponent* Component, int32_t Section,
                                          DynArray<Vector3>& Positions, DynArray<int32_t>& Triangles,
                                          DynArray<Vector3>& Normals, DynArray<Vector2>& UVs,
                                          DynArray<MeshSectionTangent>& Tangents);

  // ---- Packed render data (render_mesh_reading.cpp).
  // Section of View into the five outputs (emptied first, storage kept). A
  // triangle naming a render vertex at or beyond the vertex count is
  // skipped. Nothing, outputs untouched, for a section out of range or a
  // view without positions, tangent frames or texture coordinates (false;
  // a warning is logged for the missing buffers).
  static bool ReadPackedSection(const PackedLodView& View, int32_t Section, DynArray<Vector3>& Positions,
                                DynArray<int32_t>& Triangles, DynArray<Vector3>& Normals, DynArray<Vector2>& UVs,
                                DynArray<MeshSectionTangent>& Tangents);
  // The output index of render vertex Vertex: the one Merged gives it, else
  // a new one (its position, normal, channel-0 texture coordinate and
  // tangent appended, the tangent never flipped).
  static int32_t ReadRenderVertex(int32_t Vertex, Int32Map& Merged, const PackedLodView& View,
                                  DynArray<Vector3>& Positions, DynArray<Vector3>& Normals, DynArray<Vector2>& UVs,
                                  DynArray<MeshSectionTangent>& Tangents);
  // The same for a level of Mesh; a level without processor access is
  // read after a warning naming the mesh. C++ only: the host's meshes are
  // no objects a script could hand in.
  static void ReadRenderMeshSectionBuffers(const MeshRecord* Mesh, int32_t LodIndex, int32_t Section,
                                           DynArray<Vector3>& Positions, DynArray<int32_t>& Triangles,
                                           DynArray<Vector3>& Normals, DynArray<Vector2>& UVs,
                                           DynArray<MeshSectionTangent>& Tangents);
  // Every section of the level into Target's sections of the same index
  // (later target sections stay), with CreateCollision as their collision
  // flag; then the target's convex shapes are replaced by the mesh's (those
  // of at least 4 points) and its materials set from the source's slots.
  static void CopyMeshComponentToSectionedMesh(const MeshComponent* Source, int32_t LodIndex,
                                               SectionedMeshComponent* Target, bool CreateCollision);

  // ---- Plane slicing (plane_slicing.cpp).
  static void SliceSectionedMesh(SectionedMeshComponent* Component, const Vector3& PlanePosition,
                                 const Vector3& PlaneNormal, bool CreateOtherHalf,
                                 SectionedMeshComponent** OutOtherHalf, SliceCapOption CapOption,
                                 ReflectedObject* CapMaterial);
  // The cap polygon's vertices placed by the plane-to-local matrix, facing
  // away from the kept side, appended to the section (bounds grown).
  static void AppendCapVertices(const CapPolygon& Polygon, const Matrix44& PlaneToLocal, MeshSection& Target);
  // The part of Shape in front of Cut (n . p > w) as points; empty when the
  // shape has no volume or nothing is left.
  static void ClipConvexShape(const ConvexHullShape& Shape, const Plane& Cut, DynArray<Vector3>& Out);

  // ---- Render vertices (sectioned_mesh_proxy.cpp).
  // The packed form of one vertex.
  static void PackRenderVertex(SectionRenderVertex& Out, const MeshSectionVertex& Vertex);

  // ---- Script forms (conversion_library_scripts.cpp).
  struct ComputeTangentsParameters;
  struct CreateGridMeshParameters;
  struct CreateGridMeshSplitParameters;
  struct CreateGridTrianglesParameters;
  struct CreateBoxMeshParameters;
  struct GetSectionParameters;
  struct CopyMeshComponentParameters;
  struct SliceParameters;
  void ScriptComputeTangents(ComputeTangentsParameters& P);
  void ScriptCreateGridMesh(CreateGridMeshParameters& P);
  void ScriptCreateGridMeshSplit(CreateGridMeshSplitParameters& P);
  void ScriptCreateGridTriangles(CreateGridTrianglesParameters& P);
  void ScriptCreateBoxMesh(CreateBoxMeshParameters& P);
  void ScriptGetSectionFromSectionedMesh(GetSectionParameters& P);
  void ScriptCopyMeshComponentToSectionedMesh(CopyMeshComponentParameters& P);
  void ScriptSliceSectionedMesh(SliceParameters& P);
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
