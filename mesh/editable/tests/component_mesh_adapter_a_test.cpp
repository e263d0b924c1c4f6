/*
 * Checks the adapter that fills an editable mesh from a geometry source's render arrays and writes
 * mesh edits back into those same arrays. The fixture builds the source and component for a test;
 * Fill then creates the mesh and picks up its primary adapter, so damage or additions to the
 * geometry have to come before Fill to show in the mesh. Tests next edit the mesh inside a
 * modification, or call the adapter's requests directly, and read the arrays, maps and outers that
 * result. The copy tests hand the mesh to a second component and look for geometry shared by
 * mistake.
 */
#include <gtest/gtest.h>

#include "host/io/archive.h"
#include "host/world/geometry_component.h"
#include "mesh/editable/component_mesh_adapters.h"
#include "mesh/editable/component_mesh_providers.h"

namespace {

// Two quads side by side as four triangles over six vertices; vertices 0-2
// in section 0, 3-5 in section 1.
class AdapterA : public ::testing::Test {
 protected:
  GeometrySource* Source = ConstructObject<GeometrySource>(GetDefaultObjectOwner());
  GeometryComponent* Component = ConstructObject<GeometryComponent>(GetDefaultObjectOwner());
  // Stays null until Fill or a test stores a mesh here. The destructor disposes of what it finds,
  // so a mesh kept in a local variable has to be marked by the test itself.
  EditableMesh* Mesh = nullptr;
  ComponentMeshAdapterA* Adapter = nullptr;

  AdapterA() {
    Source->Geometry = MakeShared<RenderGeometry, RefMode::ThreadSafe>();
    RenderGeometry& G = *Source->Geometry;
    // Vertices 0 to 3 form the unit square and 4 and 5 extend it to x = 2, so both squares share
    // the edge between vertices 1 and 2.
    G.Positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}};
    G.TextureCoordinates.SetCountDefaulted(6, true);
    for (int32_t v = 0; v < 6; ++v) {
      G.Normals.Add({0, 0, 1});
      G.Tangents.Add({1, 0, 0});
    }
    // Sections are given per vertex, not per triangle, so a triangle whose corners lie in
    // different sections needs a rule to choose one: the section of its first corner.
    G.SectionIndices = {0, 0, 0, 1, 1, 1};
    // Triangles 0 and 1 cover the left square. The right square is (4, 5, 2) and (1, 4, 2), whose
    // first corners lie in sections 1 and 0, so its two halves fall into different sections.
    G.Triangles = {0, 1, 2, 0, 2, 3, 4, 5, 2, 1, 4, 2};
    G.TriangleVisible = {1, 1, 1, 1};
    Component->SetGeometrySource(Source);
  }
  ~AdapterA() override {
    if (Mesh) Mesh->MarkForDisposal();
    Component->MarkForDisposal();
    Source->MarkForDisposal();
  }
  // ASSERT_NE can be used only in a function returning void, so the mesh and adapter are handed
  // over through members.
  void Fill() {
    Mesh = CreateEditableMeshForComponentA(Component, {Source, nullptr, 0, 0});
    ASSERT_NE(Mesh, nullptr);
    // The cast is unchecked and relies on the kind A creator installing a ComponentMeshAdapterA as
    // the primary adapter.
    Adapter = static_cast<ComponentMeshAdapterA*>(Mesh->PrimaryAdapter);
  }
};

TEST_F(AdapterA, FillKeepsRenderIndicesAsIdsAndSectionsByFirstCorner) {
  Fill();
  const MeshElementTables& T = *Mesh->ElementTables;
  EXPECT_EQ(T.Vertices.GetCount(), 6);  // no welding in kind A
  EXPECT_EQ(T.VertexInstances.GetCount(), 6);
  EXPECT_EQ(T.Polygons.GetCount(), 4);
  // Triangle 2 starts at vertex 4 (section 1), triangle 3 at vertex 1
  // (section 0).
  EXPECT_EQ(T.Polygons[2].PolygonGroupId, 1);
  EXPECT_EQ(T.Polygons[3].PolygonGroupId, 0);
  // Triangles 0, 1 and 3 start at vertices 0, 0 and 1, all in section 0; triangle 2 is the one
  // left for section 1.
  EXPECT_EQ(Adapter->SectionMap[0].TriangleCount, 3);
  EXPECT_EQ(Mesh->ElementTables->FindInvariantFault(), nullptr);
}

// One way to damage the geometry and what the fill must make of it. PolygonOneLive tells which
// triangle was dropped: a count of 3 alone would not separate the loss of triangle 1 from the loss
// of triangle 2.
struct FillFaultCase {
  const char* Name;
  void (*Break)(RenderGeometry&);
  int32_t Polygons;
  bool PolygonOneLive;
};

// Triangle 1 owns entries 3 to 5 of Triangles, so writing entry 3, 4 or 5 damages that triangle
// alone. A dropped triangle leaves its polygon id invalid and the later ids do not move down.
TEST_F(AdapterA, FillFaultsAndSkippedTriangles) {
  const FillFaultCase Cases[] = {
      {"vertex index beyond the arrays", [](RenderGeometry& G) { G.Triangles[4] = 60; }, 3, false},
      {"negative vertex index", [](RenderGeometry& G) { G.Triangles[3] = -2; }, 3, false},
      // Triangle 2 starts at vertex 4, which then lies in no section.
      {"negative section index", [](RenderGeometry& G) { G.SectionIndices[4] = -3; }, 3, true},
      {"hidden triangle", [](RenderGeometry& G) { G.TriangleVisible[1] = 0; }, 3, false},
      {"two corners on one vertex", [](RenderGeometry& G) { G.Triangles[5] = 0; }, 3, false},
  };
  for (const FillFaultCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // The damage is made in the shared geometry itself, so a value copy is put back at the end of
    // the pass and the next case starts from intact arrays.
    RenderGeometry Saved = *Source->Geometry;
    Case.Break(*Source->Geometry);
    EditableMesh* Made = CreateEditableMeshForComponentA(Component, {Source, nullptr, 0, 0});
    ASSERT_NE(Made, nullptr);
    EXPECT_EQ(Made->GetPolygonCount(), Case.Polygons);
    EXPECT_EQ(Made->IsValidPolygon(1), Case.PolygonOneLive);
    EXPECT_EQ(Made->ElementTables->FindInvariantFault(), nullptr);
    Made->MarkForDisposal();
    *Source->Geometry = Saved;
  }
}

TEST_F(AdapterA, EditsReachTheSharedGeometry) {
  Fill();
  Mesh->StartModification(MeshModificationKind::Final, true);
  // Vertex ids equal render indices in kind A, so moving vertex 2 must show up in Positions[2].
  Mesh->MoveVertices(DynArray<VertexMove>{VertexMove{2, {1, 1, 5}}});
  MeshIdList Polygons;
  Polygons.Add(1);
  Mesh->DeletePolygons(Polygons, false, false, false, false);
  Mesh->EndModification(false);
  const RenderGeometry& G = *Source->Geometry;
  EXPECT_EQ(G.Positions[2].z, 5.0f);
  // A deleted polygon's three entries become -1 in place. The array is not compacted, which keeps
  // triangle 0 at entries 0 to 2 and the remaining ids valid as triangle indices.
  EXPECT_EQ(G.Triangles[3], -1);
  EXPECT_EQ(G.Triangles[5], -1);
  EXPECT_EQ(G.Triangles[0], 0);
  EXPECT_GE(Component->GetRenderStateInvalidationCount(), 1);
}

TEST_F(AdapterA, ColourWritesAreQuantisedToEightBitSrgb) {
  for (int32_t v = 0; v < 6; ++v) Source->Geometry->Colors.Add({1, 1, 1, 1});
  Fill();
  MeshAttributeValue Value;
  Value.Name = VertexInstanceAttribute::Color();
  Value.Tag = MeshValueTag(MeshValueType::Vector4);
  Value.Vector4Value = {0.3f, 0.5f, 0.7f, 1.0f};
  // The adapter's callback is called directly, so the stored colour is the result of its own write
  // and not of a mesh edit around it.
  Adapter->OnVertexInstanceAttributeSet(Mesh, 1, Value);
  const LinearColor Stored = Source->Geometry->Colors[1];
  const LinearColor Expected = Color8ToLinearColor(LinearColorToColor8({0.3f, 0.5f, 0.7f, 1.0f}, true));
  EXPECT_EQ(Stored.R, Expected.R);
  EXPECT_EQ(Stored.B, Expected.B);
  // On the sRGB curve 0.3 encodes to about 148.9 of 255. No byte holds that exactly, so the value
  // read back must differ from 0.3.
  EXPECT_NE(Stored.R, 0.3f);
}

TEST_F(AdapterA, EmptyGeometryGivesNoMeshAndCachedMeshesAreReused) {
  Source->Geometry = nullptr;
  EXPECT_EQ(CreateEditableMeshForComponentA(Component, {Source, nullptr, 0, 0}), nullptr);
  Source->Geometry = MakeShared<RenderGeometry, RefMode::ThreadSafe>();
  // One vertex without a triangle is enough for a mesh, as the assertion in Fill confirms; a
  // missing geometry is not.
  Source->Geometry->Positions = {{0, 0, 0}};
  Source->Geometry->SectionIndices = {0};
  Fill();
  Component->EditableMeshObject = Mesh;
  // With a mesh stored on the component the creator returns it instead of filling again, but still
  // takes over the new settings, here 3 in the reserved field.
  EXPECT_EQ(CreateEditableMeshForComponentA(Component, {Source, nullptr, 3, 0}), Mesh);
  EXPECT_EQ(Mesh->MeshSettings.Reserved, 3);
}

TEST_F(AdapterA, RequestsMapRebuildAndStoredMaps) {
  Fill();
  EXPECT_FALSE(Adapter->ObserverReadyA(Mesh));
  Adapter->OnRequestB(Mesh);
  EXPECT_EQ(Source->EditableMeshObject, Mesh);
  EXPECT_TRUE(Adapter->ObserverReadyA(Mesh));
  Adapter->OnRequestB(Mesh);  // already held: nothing happens
  EXPECT_EQ(Mesh->GetOuter(), Source);

  std::vector<uint8_t> Stored;
  {
    // The maps are saved before the rebuild below, so loading them afterwards replaces rebuilt
    // state with the filled state.
    MemoryWriter Writer(Stored);
    Adapter->Serialize(Writer);
  }
  // The rebuild works from the mesh alone: it finds the four polygons again but drops the second
  // source.
  Adapter->RebuildFromMesh(*Mesh);
  EXPECT_EQ(Adapter->SecondSource, nullptr);
  EXPECT_EQ(Adapter->PolygonMap.GetCount(), 4);
  MemoryReader Reader(Stored);
  Adapter->Serialize(Reader);
  EXPECT_FALSE(Reader.HasError());
  EXPECT_EQ(Adapter->SectionMap[1].Triangles.GetCount(), 1);
  // A null target is stored as the adapter's component before the request gives up, which is why
  // Component is null afterwards.
  EXPECT_EQ(Adapter->OnRequestC(Mesh, nullptr), nullptr);
  EXPECT_EQ(Adapter->Component, nullptr);
}

// A copy for another component: its own source with its own geometry, a
// mesh of the same content bound to it, and edits of either never reaching
// the other's geometry.
TEST_F(AdapterA, RequestCCopiesSourceAndMeshForAnotherComponent) {
  Fill();
  auto* Other = ConstructObject<GeometryComponent>(GetDefaultObjectOwner());
  auto* Copy = CastObject<EditableMesh>(Adapter->OnRequestC(Mesh, Other));
  ASSERT_NE(Copy, nullptr);
  // The request also points the first adapter at the target component, while its source stays the
  // original one.
  EXPECT_EQ(Adapter->Component, Other);
  GeometrySource* CopiedSource = Other->GetGeometrySource();
  ASSERT_NE(CopiedSource, nullptr);
  ASSERT_NE(CopiedSource, Source);
  EXPECT_EQ(CopiedSource->GetOuter(), Other);
  EXPECT_EQ(CopiedSource->GetFlags() & 3u, 0u);
  EXPECT_EQ(CopiedSource->EditableMeshObject, Copy);
  EXPECT_EQ(Copy->GetOuter(), CopiedSource);
  ASSERT_TRUE(CopiedSource->Geometry);
  EXPECT_NE(CopiedSource->Geometry.Get(), Source->Geometry.Get());
  EXPECT_EQ(CopiedSource->Geometry->Triangles, Source->Geometry->Triangles);
  EXPECT_EQ(Copy->MeshSettings.SourceObject, CopiedSource);

  // Same ids and values, its own adapter bound to the copied source.
  EXPECT_EQ(Copy->GetPolygonCount(), Mesh->GetPolygonCount());
  EXPECT_EQ(Copy->ElementTables->FindInvariantFault(), nullptr);
  EXPECT_EQ(Copy->ElementTables->GetPosition(5).x, Mesh->ElementTables->GetPosition(5).x);
  ASSERT_EQ(Copy->Observers.GetCount(), Mesh->Observers.GetCount());
  auto* Twin = CastObject<ComponentMeshAdapterA>(Copy->Observers[0]);
  ASSERT_NE(Twin, nullptr);
  EXPECT_NE(Twin, Adapter);
  EXPECT_EQ(Twin->GetOuter(), Copy);
  EXPECT_EQ(Copy->PrimaryAdapter, Twin);
  EXPECT_EQ(Twin->Source, CopiedSource);
  // The copy is ready without an OnRequestB call of its own, since the copied source already names
  // it as its mesh.
  EXPECT_TRUE(Twin->ObserverReadyA(Copy));

  Copy->StartModification(MeshModificationKind::Final, true);
  Copy->MoveVertices(DynArray<VertexMove>{VertexMove{2, {1, 1, 9}}});
  Copy->EndModification(false);
  EXPECT_EQ(CopiedSource->Geometry->Positions[2].z, 9.0f);
  EXPECT_EQ(Source->Geometry->Positions[2].z, 0.0f);
  EXPECT_EQ(Mesh->ElementTables->GetPosition(2).z, 0.0f);
  Copy->MarkForDisposal();
  Other->MarkForDisposal();
}

// The copy's adapter names the copied source in both fields, as a fill
// does: a copy of the copy copies the copy's geometry, edits included.
TEST_F(AdapterA, RequestCOfACopyCopiesTheCopy) {
  Fill();
  auto* Other = ConstructObject<GeometryComponent>(GetDefaultObjectOwner());
  auto* Copy = CastObject<EditableMesh>(Adapter->OnRequestC(Mesh, Other));
  ASSERT_NE(Copy, nullptr);
  auto* Twin = CastObject<ComponentMeshAdapterA>(Copy->Observers[0]);
  ASSERT_NE(Twin, nullptr);
  EXPECT_EQ(Twin->SecondSource, Other->GetGeometrySource());
  EXPECT_FALSE(Twin->ObserverReadyB(Copy));
  // The edit comes before the second copy: a height of 9 can then come only from the first copy,
  // as the original still has 0 there.
  Copy->StartModification(MeshModificationKind::Final, true);
  Copy->MoveVertices(DynArray<VertexMove>{VertexMove{2, {1, 1, 9}}});
  Copy->EndModification(false);

  auto* Third = ConstructObject<GeometryComponent>(GetDefaultObjectOwner());
  auto* CopyOfCopy = CastObject<EditableMesh>(Twin->OnRequestC(Copy, Third));
  ASSERT_NE(CopyOfCopy, nullptr);
  ASSERT_NE(Third->GetGeometrySource(), nullptr);
  ASSERT_TRUE(Third->GetGeometrySource()->Geometry);
  EXPECT_EQ(Third->GetGeometrySource()->Geometry->Positions[2].z, 9.0f);
  EXPECT_EQ(CopyOfCopy->ElementTables->GetPosition(2).z, 9.0f);
  Third->MarkForDisposal();
  Other->MarkForDisposal();
}

TEST_F(AdapterA, RequestCRefusesOtherClassesTheMarkerAndAMissingSecondSource) {
  Fill();
  EXPECT_EQ(Adapter->OnRequestC(Mesh, Source), nullptr);  // not a component
  EXPECT_EQ(Adapter->Component, nullptr);
  EXPECT_EQ(Adapter->OnRequestC(Mesh, AnyObjectMarker()), nullptr);
  EXPECT_EQ(Adapter->Component, nullptr);
  // This target is of the right class, so the refusal below can come only from the cleared second
  // source.
  auto* Other = ConstructObject<GeometryComponent>(GetDefaultObjectOwner());
  Adapter->RebuildFromMesh(*Mesh);  // clears the second source
  EXPECT_EQ(Adapter->OnRequestC(Mesh, Other), nullptr);
  EXPECT_EQ(Other->GetGeometrySource(), nullptr) << "nothing was duplicated";
  Other->MarkForDisposal();
}

TEST_F(AdapterA, ProviderAAcceptsGeometryComponentsAndNamesTheirSource) {
  ComponentMeshProviderA Provider;
  EXPECT_TRUE(Provider.Accepts(Component));
  EXPECT_FALSE(Provider.Accepts(Source));
  ComponentMeshSettings Settings;
  Provider.FillSettings(Component, Settings);
  // Settings name the component's geometry source, not the component itself.
  EXPECT_EQ(Settings.SourceObject, Source);
  Mesh = Provider.CreateMesh(Component, Settings);
  ASSERT_NE(Mesh, nullptr);
  EXPECT_EQ(Mesh->GetPolygonCount(), 4);
}

TEST_F(AdapterA, RefillReplacesTheContentAndKeepsTheAdapter) {
  Fill();
  // The visibility array shrinks together with the triangles, keeping one entry per triangle.
  Source->Geometry->Triangles = {0, 1, 2};
  Source->Geometry->TriangleVisible = {1};
  RefillFromComponentA(*Mesh, Component);
  EXPECT_EQ(Mesh->GetPolygonCount(), 1);
  EXPECT_EQ(Mesh->PrimaryAdapter, Adapter);
  // A count of 1 shows that the refill did not register a second adapter beside the one it kept.
  ASSERT_EQ(Mesh->Observers.GetCount(), 1);
}

}  // namespace
