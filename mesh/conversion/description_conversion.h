#pragma once
// Sections of a SectionedMeshComponent to a mesh description and back, the
// adapter through which the host edits a component as a description, and
// the read-back of one section into plain arrays.
#include <cstdint>
#include <functional>

#include "mesh/conversion/sectioned_mesh_component.h"
#include "mesh/editable/mesh_element_tables.h"

// The binormal sign stored for a flipped tangent.
inline constexpr float DescriptionFlippedBinormalSign = SectionNegativeUnit;

struct SectionDescriptionConversion {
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
  // Positions, triangles, normals, UV0 and tangents of one section; nothing
  // for a null component or a section index out of range.
  static void GetSectionFromSectionedMesh(const SectionedMeshComponent* Component, int32_t Section,
                                          DynArray<Vector3>& Positions, DynArray<int32_t>& Triangles,
                                          DynArray<Vector3>& Normals, DynArray<Vector2>& UVs,
                                          DynArray<MeshSectionTangent>& Tangents);
};

class SectionedMeshAdapter {
 public:
  explicit SectionedMeshAdapter(SectionedMeshComponent& InComponent) : Component(&InComponent) {}
  static bool CanAdapt(const ReflectedObject* Object) { return CastObject<SectionedMeshComponent>(Object) != nullptr; }
  // Rebuilt from the component on every call.
  MeshElementTables* GetMeshDescription();
  // Edit changes the description in place; the sections are then rebuilt
  // from it.
  void CommitMeshDescription(const std::function<void(MeshElementTables*&)>& Edit);

 private:
  SectionedMeshComponent* Component;
  MeshElementTables Description;
};

struct SectionedMeshAdapterFactory {
  // A new adapter for a SectionedMeshComponent (or subclass), else null.
  static SectionedMeshAdapter* CreateAdapter(ReflectedObject* Object);
};
