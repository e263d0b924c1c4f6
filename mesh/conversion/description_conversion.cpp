/*
 * Converts a component's sections into a mesh description and back, and wraps the pair in an
 * adapter for editing. Going out, sections with the same material share a polygon group, section
 * vertices become vertices, and each valid index becomes a vertex instance holding the normal,
 * tangent, colour and texture coordinates. Coming back, each group that has triangles becomes one
 * section, with one vertex per distinct instance. A quad of 4 vertices and 6 indices therefore
 * returns with 6 vertices. The adapter keeps one description: GetMeshDescription fills it, and
 * CommitMeshDescription edits it and rebuilds the sections, so the get comes first.
 */
#include "mesh/conversion/description_conversion.h"

#include <new>
#include <vector>

#include "core/math/color_math.h"
#include "host/render/material.h"
#include "mesh/conversion/conversion_containers.h"
#include "mesh/conversion/conversion_library.h"
#include "mesh/editable/mesh_attributes.h"

// Walks the sections in order and adds a group the first time a material is met. Sections with
// materials A, B, A give two groups, and in an empty description Out maps A to the first and B to
// the second. The key is the material after MaterialOrDefault, so sections without one share the
// default's group.
MaterialGroupMap& MeshConversionLibrary::CreatePolygonGroupsForMaterials(MaterialGroupMap& Out,
                                                                         const SectionedMeshComponent& Component,
                                                                         MeshElementTables& Description) {
  const DynArray<MeshSection>& Sections = Component.Sections;
  Out.Empty(Sections.GetCount());
  // Used only when it is there with the name type.
  MeshAttributeName* MaterialNames =
      Description.PolygonGroupAttributes.FindNameAttribute(PolygonGroupAttribute::MaterialSlotName());
  for (int32_t I = 0; I < Sections.GetCount(); ++I) {
    const Material* M = MaterialOrDefault(Component.GetMaterial(I));
    if (Out.Contains(M)) continue;
    const int32_t Group = Description.AddPolygonGroupRecord(PolygonGroupRecord());
    // The group's attribute storage has to reach this id before the name is written at that index.
    Description.PolygonGroupAttributes.SetElementCountAtLeast(Group);
    if (MaterialNames && M) MaterialNames->GetChannel(0)[Group] = InternedName(M->GetName());
    Out.Add(M, Group);
  }
  return Out;
}

MeshElementTables& MeshConversionLibrary::BuildDescriptionFromSections(
    MeshElementTables& Out, const SectionedMeshComponent& Component) {
  // A new description: neither elements nor attributes of an earlier one.
  Out = MeshElementTables();
  // Registering comes before the lookups, which can only find attributes that exist. The pointers
  // are still tested before each use below.
  StandardMeshAttributes::Register(MeshAttributeRegistrar{&Out});
  MeshAttributeVector3* Positions = Out.VertexAttributes.FindVector3Attribute(VertexAttribute::Position());
  MeshAttributeVector3* Normals = Out.VertexInstanceAttributes.FindVector3Attribute(VertexInstanceAttribute::Normal());
  MeshAttributeVector3* Tangents =
      Out.VertexInstanceAttributes.FindVector3Attribute(VertexInstanceAttribute::Tangent());
  MeshAttributeFloat* Signs = Out.VertexInstanceAttributes.FindFloatAttribute(VertexInstanceAttribute::BinormalSign());
  MeshAttributeVector4* Colors = Out.VertexInstanceAttributes.FindVector4Attribute(VertexInstanceAttribute::Color());
  MeshAttributeVector2* UVs =
      Out.VertexInstanceAttributes.FindVector2Attribute(VertexInstanceAttribute::TextureCoordinate());

  const DynArray<MeshSection>& Sections = Component.Sections;
  MaterialGroupMap GroupOfMaterial;
  CreatePolygonGroupsForMaterials(GroupOfMaterial, Component, Out);
  // The group of each section by section index. The lookup result is dereferenced untested because
  // the call above added an entry for each section's material under this same key; changing the
  // key in one place alone would break that.
  std::vector<int32_t> SectionGroup;
  for (int32_t I = 0; I < Sections.GetCount(); ++I)
    SectionGroup.push_back(*GroupOfMaterial.Find(MaterialOrDefault(Component.GetMaterial(I))));

  // Totals for reserving only. The division drops an incomplete last triangle: 8 indices count as
  // 2 triangles. The edge figure is a starting size rather than a limit, as a lone triangle
  // already has 3 edges.
  int32_t V = 0, I = 0, T = 0;
  for (const MeshSection& S : Sections) {
    V += S.Vertices.GetCount();
    I += S.Indices.GetCount();
    T += S.Indices.GetCount() / 3;
  }
  Out.Vertices.Reserve(V);
  Out.VertexInstances.Reserve(I);
  Out.Polygons.Reserve(T);
  Out.Edges.Reserve(2 * T);
  if (UVs) UVs->SetChannelCount(4);

  // Both tables are refilled for each section, because section indices are local: index 0 of the
  // second section is a different vertex from index 0 of the first. An entry of -1 means that
  // nothing was made for that slot.
  std::vector<int32_t> VertexOf, InstanceOf;
  for (int32_t SectionIndex = 0; SectionIndex < Sections.GetCount(); ++SectionIndex) {
    const MeshSection& S = Sections[SectionIndex];
    const int32_t VertexCount = S.Vertices.GetCount();
    VertexOf.assign(size_t(VertexCount), -1);
    for (int32_t J = 0; J < VertexCount; ++J) {
      const int32_t Vertex = Out.AddVertexRecord(VertexRecord());
      Out.VertexAttributes.SetElementCountAtLeast(Vertex);
      if (Positions) Positions->GetChannel(0)[Vertex] = S.Vertices[J].Position;
      VertexOf[size_t(J)] = Vertex;
    }
    InstanceOf.assign(size_t(S.Indices.GetCount()), -1);
    for (int32_t K = 0; K < S.Indices.GetCount(); ++K) {
      // The comparison is unsigned, so a -1 stored as an index reads as 4294967295 and is skipped
      // too. Its InstanceOf entry stays -1, which later drops the triangle that uses it.
      const uint32_t X = S.Indices[K];
      if (X >= uint32_t(VertexCount)) continue;  // names no vertex of this section
      const int32_t Instance = Out.AddVertexInstanceRecord(VertexInstanceRecord());
      Out.LinkVertexInstanceToVertex(Instance, VertexOf[X]);
      InstanceOf[size_t(K)] = Instance;
      const MeshSectionVertex& SV = S.Vertices[int32_t(X)];
      if (Tangents) Tangents->GetChannel(0)[Instance] = SV.Tangent.TangentX;
      if (Normals) Normals->GetChannel(0)[Instance] = SV.Normal;
      // The flip flag becomes a sign. BuildSectionsFromDescription reads a value below zero as
      // flipped, so the flipped constant must stay negative.
      if (Signs) Signs->GetChannel(0)[Instance] = SV.Tangent.FlipBinormal ? DescriptionFlippedBinormalSign : 1.0f;
      if (Colors) {
        const LinearColor C = Color8ToLinearColor(SV.Color);
        Colors->GetChannel(0)[Instance] = Vector4{C.R, C.G, C.B, C.A};
      }
      if (UVs) {
        const Vector2 Channels[4] = {SV.UV0, SV.UV1, SV.UV2, SV.UV3};
        for (int32_t Channel = 0; Channel < 4 && Channel < UVs->GetChannelCount(); ++Channel)
          UVs->GetChannel(Channel)[Instance] = Channels[Channel];
      }
    }
    // Runs after the instances of the whole section exist, since triangles refer to them by id.
    // One or two indices left over at the end form no triangle.
    for (int32_t Tri = 0; Tri < S.Indices.GetCount() / 3; ++Tri) {
      const int32_t Corners[3] = {InstanceOf[size_t(3 * Tri)], InstanceOf[size_t(3 * Tri + 1)],
                                  InstanceOf[size_t(3 * Tri + 2)]};
      // One bad corner drops the whole triangle; instances already made for its good corners
      // remain in the description.
      if (Corners[0] < 0 || Corners[1] < 0 || Corners[2] < 0) continue;
      const int32_t Polygon = Out.AddPolygonRecord(PolygonRecord());
      Out.CreatePolygonFromIds(Polygon, SectionGroup[size_t(SectionIndex)], Corners, 3, nullptr);
    }
  }
  return Out;
}

void MeshConversionLibrary::BuildSectionsFromDescription(const MeshElementTables& Description,
                                                                SectionedMeshComponent& Component) {
  // The old sections go first, so the rebuild depends on the description alone and a smaller
  // result leaves no stale sections behind.
  Component.ClearAllSections();
  const MeshAttributeVector3* Positions = Description.VertexAttributes.FindVector3Attribute(VertexAttribute::Position());
  const MeshAttributeVector3* Normals =
      Description.VertexInstanceAttributes.FindVector3Attribute(VertexInstanceAttribute::Normal());
  const MeshAttributeVector3* Tangents =
      Description.VertexInstanceAttributes.FindVector3Attribute(VertexInstanceAttribute::Tangent());
  const MeshAttributeFloat* Signs =
      Description.VertexInstanceAttributes.FindFloatAttribute(VertexInstanceAttribute::BinormalSign());
  const MeshAttributeVector2* UVs =
      Description.VertexInstanceAttributes.FindVector2Attribute(VertexInstanceAttribute::TextureCoordinate());

  SectionBuilderMap Builders;
  // Reads channel 0 and gives the fallback when the attribute is absent, has no channel or is too
  // short for Element. Only the upper end is tested, so Element must not be negative.
  auto Read = [](const auto* Attribute, int32_t Element, auto Fallback) {
    if (!Attribute || Attribute->GetChannelCount() == 0) return Fallback;
    const auto& Channel = Attribute->GetChannel(0);
    return Element < Channel.GetCount() ? Channel[Element] : Fallback;
  };
  for (auto It = Description.Triangles.begin(); It != Description.Triangles.end(); ++It) {
    const TriangleRecord& Triangle = *It;
    if (!Description.Polygons.IsValid(Triangle.PolygonId)) continue;
    const int32_t Group = Description.Polygons[Triangle.PolygonId].PolygonGroupId;
    // A builder appears with the first triangle of its group, so a group without triangles yields
    // no section.
    SectionBuilder& B = Builders.FindOrAdd(Group);
    for (int32_t Corner = 0; Corner < 3; ++Corner) {
      const int32_t Instance = Triangle.VertexInstanceIds[Corner];
      // An instance already met in this group reuses its vertex. Corners 5, 6, 7 and then 7, 6, 8
      // give indices 0, 1, 2 and 2, 1, 3 over four vertices. The map belongs to the group's
      // builder, so sections do not share vertices.
      if (const int32_t* Known = B.IndexMap.Find(Instance)) {
        B.Indices.Add(*Known);
        continue;
      }
      // The map's count before the add is the next free vertex. Each new instance adds exactly one
      // entry to the position, normal, texture coordinate and tangent arrays, so this index fits
      // all four; skipping one of those adds would shift the later vertices.
      const int32_t NewIndex = B.IndexMap.GetCount();
      B.IndexMap.Add(Instance, NewIndex);
      const int32_t Vertex = Description.VertexInstances.IsValid(Instance)
                                 ? Description.VertexInstances[Instance].VertexId
                                 : VertexId::Invalid;
      B.Positions.Add(Vertex >= 0 ? Read(Positions, Vertex, Vector3{0, 0, 0}) : Vector3{0, 0, 0});
      B.Indices.Add(NewIndex);
      B.Normals.Add(Read(Normals, Instance, Vector3{0, 0, 1}));
      Vector2 UV{0, 0};
      if (UVs && UVs->GetChannelCount() > 0 && Instance < UVs->GetChannel(0).GetCount()) UV = UVs->GetChannel(0)[Instance];
      B.UVs.Add(UV);
      // Only a sign below zero flips: -0 and NaN do not.
      B.Tangents.Add(MeshSectionTangent{Read(Tangents, Instance, Vector3{1, 0, 0}), Read(Signs, Instance, 1.0f) < 0.0f});
    }
  }
  const DynArray<Vector2> None;
  // The builders sit in the order their groups were first met (slots are
  // only ever added).
  int32_t S = 0;
  // Sections are numbered from 0 without gaps, not by group id: groups met in the order 4, 1
  // become sections 0 and 1.
  for (const auto& Pair : Builders) {
    const SectionBuilder& B = Pair.Value;
    Component.SetSection(S++, B.Positions, B.Indices, B.Normals, B.UVs, None, None, None, B.Colors, B.Tangents,
                         true);
  }
}

void MeshConversionLibrary::GetSectionFromSectionedMesh(const SectionedMeshComponent* Component,
                                                               int32_t Section, DynArray<Vector3>& Positions,
                                                               DynArray<int32_t>& Triangles,
                                                               DynArray<Vector3>& Normals, DynArray<Vector2>& UVs,
                                                               DynArray<MeshSectionTangent>& Tangents) {
  // On this early return the output arrays keep their earlier contents; they are not emptied.
  if (!Component || Section < 0 || Section >= Component->Sections.GetCount()) return;
  const MeshSection& S = Component->Sections[Section];
  const int32_t N = S.Vertices.GetCount();
  SetArrayCount(Positions, N);
  SetArrayCount(Normals, N);
  SetArrayCount(UVs, N);
  SetArrayCount(Tangents, N);
  for (int32_t I = 0; I < N; ++I) {
    Positions[I] = S.Vertices[I].Position;
    Normals[I] = S.Vertices[I].Normal;
    UVs[I] = S.Vertices[I].UV0;
    Tangents[I] = S.Vertices[I].Tangent;
  }
  Triangles.Reset();
  for (uint32_t Index : S.Indices) Triangles.Add(int32_t(Index));
}

// Returns the address of the member, so the pointer stays the same from call to call while its
// contents are replaced. Edits made through it and not yet committed are lost at the next call.
MeshElementTables* SectionedMeshAdapter::GetMeshDescription() {
  MeshElementTables Built;
  MeshConversionLibrary::BuildDescriptionFromSections(Built, *Component);
  Description = static_cast<MeshElementTables&&>(Built);
  return &Description;
}

// Works on the description left by the last GetMeshDescription; without that call it is empty and
// the sections end up cleared. Edit may change what the pointer refers to, but pointing it at
// another description has no effect, as the rebuild reads the member. An empty Edit still
// rebuilds.
void SectionedMeshAdapter::CommitMeshDescription(const std::function<void(MeshElementTables*&)>& Edit) {
  MeshElementTables* Pointer = &Description;
  if (Edit) Edit(Pointer);
  MeshConversionLibrary::BuildSectionsFromDescription(Description, *Component);
}

ModuleInterface* SectionedMeshAdapterFactory::Create(void*) { return new (std::nothrow) SectionedMeshAdapterFactory(); }

std::unique_ptr<MeshDescriptionAdapter> SectionedMeshAdapterFactory::CreateAdapter(ReflectedObject* Object) const {
  if (!SectionedMeshAdapter::CanAdapt(Object)) return nullptr;
  // The cast relies on the type test just above. The adapter stores a plain pointer to the
  // component, so it must not be used after the component is gone.
  return std::unique_ptr<MeshDescriptionAdapter>(
      new (std::nothrow) SectionedMeshAdapter(*static_cast<SectionedMeshComponent*>(Object)));
}
