/*
 * Checks the adapter that fills an editable mesh from level 0 of a static mesh asset, welding
 * render vertices by position, and then keeps that level's buffers in step with mesh edits. Make
 * builds the asset and calls Fill; Edit wraps a change in one modification, and the result is
 * compared with fixed numbers or with a reference asset rebuilt from the same mesh. The asset is a
 * plain fixture member while the component, mesh and adapter are collected objects pointing at it,
 * which fixes the order of teardown. Later groups cover the subdivision preview, copies for
 * another component and the provider.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "host/objects/objects.h"
#include "host/world/geometry_component.h"
#include "mesh/editable/component_mesh_adapters.h"
#include "mesh/editable/component_mesh_providers.h"
#include "mesh/editable/tests/component_mesh_testing.h"

namespace {

// Replaces level 0 of Asset with one section of the given render vertices,
// drawn as consecutive triangles of Indices.
void SetLevelVertices(StaticMesh& Asset, std::initializer_list<Vector3> Positions,
                      std::initializer_list<uint32_t> Indices) {
  // The level is dereferenced unchecked, so the asset must have been built with BuildQuadMesh
  // first.
  MeshLodResource& L = *Asset.EditLod(0);
  DynArray<MeshRenderVertexRecord> Records;
  for (const Vector3& Position : Positions) {
    MeshRenderVertexRecord R;
    R.Position = Position;
    // All vertices get the same frame, so two of them at one position differ by nothing written
    // here but their index.
    R.TangentX = {1, 0, 0};
    R.TangentY = {0, 1, 0};
    R.TangentZ = {0, 0, 1};
    Records.Add(R);
  }
  L.SetVerticesFromRecords({Records.GetData(), size_t(Records.GetCount())}, 1, false);
  L.SetIndices({Indices.begin(), Indices.size()}, false);
  L.EditSections().SetCountDefaulted(1, true);
  // The triangle count is the index count over three: six indices give 2 triangles. The index list
  // must therefore hold whole triangles.
  L.EditSections()[0] = MeshRenderSection{0u, uint32_t(Indices.size() / 3), 0};
}

// Options must be set before Make, which builds the asset from them. Tests that need hand-made
// vertices build the asset themselves, replace the level with SetLevelVertices and call Fill
// directly.
class AdapterB : public ::testing::Test {
 protected:
  QuadMeshOptions Options;
  StaticMesh Asset;
  MeshComponent* Component = nullptr;
  EditableMesh* Mesh = nullptr;
  ComponentMeshAdapterB* Adapter = nullptr;

  // Mesh and Component may both be null here, since some tests work entirely on local objects.
  void TearDown() override {
    if (Mesh) Mesh->MarkForDisposal();
    if (Component) Component->MarkForDisposal();
    // Collected now, while the asset they point at still lives.
    CollectGarbage();
  }
  // The mesh of a component showing Asset (built already).
  void Fill() {
    Component = ConstructObject<MeshComponent>(GetDefaultObjectOwner());
    Component->SetMesh(&Asset);
    Mesh = CreateEditableMeshForComponentB(Component, {Component, nullptr, 0, 0});
    ASSERT_NE(Mesh, nullptr);
    Adapter = static_cast<ComponentMeshAdapterB*>(Mesh->PrimaryAdapter);
    // Edit returns what was recorded and Undo applies it, so recording has to be on before the
    // first edit.
    Mesh->RecordingEnabled = true;
  }
  void Make() {
    BuildQuadMesh(Asset, Options);
    Fill();
  }
  MeshLodResource& Lod() { return *Asset.EditLod(0); }
  // Runs Body inside one modification and returns the change recorded for it. Callers that do not
  // undo simply drop the result.
  template <typename F>
  std::unique_ptr<MeshChange> Edit(F&& Body) {
    Mesh->StartModification(MeshModificationKind::Final, true);
    Body();
    Mesh->EndModification(false);
    return Mesh->TakeRecordedChanges();
  }
  void Undo(std::unique_ptr<MeshChange> Change) {
    ASSERT_TRUE(Change);
    Mesh->StartModification(MeshModificationKind::Final, true);
    // Applying a change edits the mesh, so it needs an open modification like any other edit. It
    // yields the opposite change, which is not used here.
    std::unique_ptr<MeshChange> Redo = Change->Apply(*Mesh);
    Mesh->EndModification(true);
    // Whatever was recorded during the undo is taken and dropped, so that it cannot turn up in the
    // result of a later Edit.
    Mesh->TakeRecordedChanges();
  }
  // Compares the buffers left by incremental writes with those of a second asset written from
  // scratch from the same mesh. Sections, slot names and vertices are compared separately, so a
  // failure shows which part went out of step, and Step names the edit that caused it.
  void ExpectMatchesRebuild(const std::string& Step) {
    const RenderSnapshot Incremental = TakeRenderSnapshot(Asset, *Mesh);
    // The reference is built from the fixture's Options, so these must still be the ones Asset was
    // built with.
    RebuiltReference Reference(Options, *Mesh, Asset);
    const RenderSnapshot Rebuilt = TakeRenderSnapshot(Reference.Asset, *Mesh);
    EXPECT_EQ(Incremental.Sections, Rebuilt.Sections) << Step;
    EXPECT_EQ(Incremental.SectionSlotNames, Rebuilt.SectionSlotNames) << Step;
    EXPECT_EQ(Incremental.Vertices, Rebuilt.Vertices) << Step;
    const char* Fault = Mesh->ElementTables->FindInvariantFault();
    EXPECT_EQ(Fault, nullptr) << Step << ": " << (Fault ? Fault : "");
  }
};

// One quad over four vertices in the mesh's first group (new instances).
void CreateQuadInFirstGroup(EditableMesh& Mesh, std::initializer_list<int32_t> Vertices) {
  // Callers run this inside Edit, because the new polygon has to be created in an open
  // modification.
  DynArray<PolygonDescription> Descriptions;
  PolygonDescription Quad;
  Quad.Group = Mesh.GetFirstPolygonGroup();
  for (int32_t Vertex : Vertices) {
    PolygonCornerDescription Corner;
    Corner.Vertex = Vertex;
    Quad.Corners.Add(Corner);
  }
  Descriptions.Add(Quad);
  MeshIdList Polygons, Edges;
  Mesh.CreatePolygons(Descriptions, Polygons, Edges);
}

MeshAttributeValue ColorValue(const Vector4& Color) {
  MeshAttributeValue V;
  V.Name = VertexInstanceAttribute::Color();
  // The tag has to agree with the member filled below, since it is what tells a reader which of
  // the value's members holds the data.
  V.Tag = MeshValueTag(MeshValueType::Vector4);
  V.Vector4Value = Color;
  return V;
}

// ---------------------------------------------------------------------------
// The fill

TEST_F(AdapterB, QuadOfSixRenderVerticesWeldsIntoFourVertices) {
  Options.Columns = Options.Rows = Options.Sections = 1;
  BuildQuadMesh(Asset, Options);
  // Render vertices 0 and 3 coincide, and so do 2 and 4, which leaves four distinct positions out
  // of six.
  SetLevelVertices(Asset, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 3, 4, 5});
  Fill();
  const MeshElementTables& T = *Mesh->ElementTables;
  EXPECT_EQ(T.Vertices.GetCount(), 4);
  // Welding merges vertices but not instances: there is still one instance per render vertex,
  // under the same index.
  EXPECT_EQ(T.VertexInstances.GetCount(), 6);
  EXPECT_EQ(T.VertexInstances[3].VertexId, T.VertexInstances[0].VertexId);
  EXPECT_EQ(T.VertexInstances[4].VertexId, T.VertexInstances[2].VertexId);
  EXPECT_EQ(T.Polygons.GetCount(), 2);
  ASSERT_EQ(Mesh->Observers.GetCount(), 1);
  EXPECT_EQ(Mesh->Observers[0], Mesh->PrimaryAdapter);
}

// One displacement between two render vertices and whether the fill must give them the same
// vertex.
struct WeldCase {
  const char* Name;
  Vector3 Offset;
  bool Welded;
};

TEST(AdapterBWeld, PairsExactlyThosePositionsWithinTheToleranceOnEveryAxis) {
  // The tolerance holds per axis and not for the distance: 0.9 tolerances on all three axes is a
  // distance of about 1.56 tolerances and still welds, while 1.5 along x alone does not.
  const float Tol = ComponentWeldTolerance;
  const WeldCase Cases[] = {
      {"1.5 tolerances along x, keys within the tolerance", {1.5f * Tol, 0, 0}, false},
      // With projection weights summing above 1 the keys of this pair would
      // lie more than a tolerance apart and the sweep would stop first.
      {"0.9 tolerances on every axis", {0.9f * Tol, 0.9f * Tol, 0.9f * Tol}, true},
      {"0.9 tolerances, mixed signs", {-0.9f * Tol, 0.9f * Tol, -0.9f * Tol}, true},
      {"equal", {0, 0, 0}, true},
  };
  for (const WeldCase& Case : Cases) {
    StaticMesh Local;
    QuadMeshOptions One;
    One.Columns = One.Rows = One.Sections = 1;
    BuildQuadMesh(Local, One);
    const Vector3 B{4.0f, 2.0f, 1.0f};
    // Render vertices 0 and 3 are the pair under test, apart by Offset. Vertices 2 and 4 coincide
    // in each case.
    SetLevelVertices(Local, {B, B + Vector3{1, 0, 0}, B + Vector3{1, 1, 0}, B + Case.Offset, B + Vector3{1, 1, 0},
                             B + Vector3{0, 1, 0}},
                     {0, 1, 2, 3, 4, 5});
    auto* Shower = ConstructObject<MeshComponent>(GetDefaultObjectOwner());
    Shower->SetMesh(&Local);
    EditableMesh* Made = CreateEditableMeshForComponentB(Shower, {Shower, nullptr, 0, 0});
    ASSERT_NE(Made, nullptr) << Case.Name;
    const MeshElementTables& T = *Made->ElementTables;
    EXPECT_EQ(T.VertexInstances[3].VertexId == T.VertexInstances[0].VertexId, Case.Welded) << Case.Name;
    Made->MarkForDisposal();
    Shower->MarkForDisposal();
  }
}

TEST_F(AdapterB, FillReadsTheLevelsAttributes) {
  Options.WithColors = true;
  Options.HighPrecisionFrames = true;
  Make();
  const MeshElementTables& T = *Mesh->ElementTables;
  // Six quads of four render vertices weld into a 4 x 3 grid.
  EXPECT_EQ(T.Vertices.GetCount(), 12);
  // Six quads of four render vertices give 24 instances, and two triangles per quad give the 12
  // polygons below.
  EXPECT_EQ(T.VertexInstances.GetCount(), 24);
  EXPECT_EQ(T.Polygons.GetCount(), 12);
  EXPECT_EQ(T.PolygonGroups.GetCount(), 2);
  EXPECT_EQ(Mesh->GetTextureCoordinateCount(), 1);
  const auto* Uvs = T.VertexInstanceAttributes.Find<Vector2>(VertexInstanceAttribute::TextureCoordinate());
  const auto* Colors = T.VertexInstanceAttributes.Find<Vector4>(VertexInstanceAttribute::Color());
  const auto* Normals = T.VertexInstanceAttributes.Find<Vector3>(VertexInstanceAttribute::Normal());
  const auto* Signs = T.VertexInstanceAttributes.Find<float>(VertexInstanceAttribute::BinormalSign());
  for (int32_t v = 0; v < 24; ++v) {
    // Halves read back through the half-to-float rule.
    const Vector2 Stored = Lod().GetVertexTextureCoordinate(v, 0);
    EXPECT_EQ(Uvs->GetChannel(0)[v].x, Stored.x);
    EXPECT_EQ(Uvs->GetChannel(0)[v].y, Stored.y);
    // Works out the vertex's x from its index: v / 4 is the quad, modulo 3 its column, and corners
    // 1 and 2 lie on the right side. For v = 9 that is quad 2, column 2, corner 1, so x = 3 and
    // the coordinate is 0.75.
    const float x = float((v / 4) % 3) + ((v % 4 == 1 || v % 4 == 2) ? 1.0f : 0.0f);
    EXPECT_EQ(Stored.x, HalfToFloat(FloatToHalf(x * 0.25f)));
    const LinearColor Expected = UnpackVertexColor(Lod().GetColors()[v]);
    // The third component must be blue, so a fill that swapped red and blue would fail here for
    // colours where the two differ.
    EXPECT_EQ(Colors->GetChannel(0)[v].z, Expected.B);
    EXPECT_EQ(Normals->GetChannel(0)[v].z, 1.0f);
    EXPECT_EQ(Signs->GetChannel(0)[v], PositiveBinormalSign);
  }
  const auto* SlotNames = T.PolygonGroupAttributes.Find<InternedName>(PolygonGroupAttribute::MaterialSlotName());
  EXPECT_EQ(SlotNames->GetChannel(0)[1], Asset.MaterialSlots[1].SlotName);
  EXPECT_TRUE(T.PolygonGroupAttributes.Find<bool>(PolygonGroupAttribute::SectionFlagA())->GetChannel(0)[1]);
}

// Fill faults: indices and ranges outside the buffers.
TEST_F(AdapterB, FillSkipsTrianglesNamingVerticesBeyondTheBuffers) {
  Options.Columns = Options.Rows = Options.Sections = 1;
  BuildQuadMesh(Asset, Options);
  // Index 99 lies beyond the four vertices, so the second triangle is dropped whole while the
  // first one stays.
  SetLevelVertices(Asset, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 99});
  Fill();
  EXPECT_EQ(Mesh->ElementTables->Polygons.GetCount(), 1);
  EXPECT_EQ(Adapter->SectionMap[0].Triangles.GetCount(), 1);
}

TEST_F(AdapterB, FillCutsASectionRangeToTheIndexData) {
  Options.Columns = Options.Rows = Options.Sections = 1;
  BuildQuadMesh(Asset, Options);
  // The section now claims 1000 triangles although the index data holds 2. Both the polygons and
  // the count kept in the section map must follow the data.
  Lod().EditSections()[0].TriangleCount = 1000;
  Fill();
  EXPECT_EQ(Mesh->ElementTables->Polygons.GetCount(), 2);
  EXPECT_EQ(Adapter->SectionMap[0].TriangleCount, 2);
}

TEST_F(AdapterB, FillWithoutColoursGivesTheDefaultColour) {
  Make();
  const auto* Colors = Mesh->ElementTables->VertexInstanceAttributes.Find<Vector4>(VertexInstanceAttribute::Color());
  // The colour attribute exists on the instances even though the level was built without colours.
  for (int32_t v = 0; v < 24; ++v) EXPECT_EQ(Colors->GetChannel(0)[v].x, DefaultVertexColor.R);
}

TEST_F(AdapterB, FillSkipsATriangleWithTwoCornersOnOneVertex) {
  Options.Columns = Options.Rows = Options.Sections = 1;
  BuildQuadMesh(Asset, Options);
  // Vertices 1 and 3 weld, so triangle (0, 1, 3) ends up with two corners on one vertex although
  // its three indices differ. The fault can thus be seen only after welding.
  SetLevelVertices(Asset, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 3, 0, 1, 2, 0, 2, 4});
  Fill();
  EXPECT_EQ(Mesh->ElementTables->Polygons.GetCount(), 2);
  // The skipped triangle's slot stays free; later triangles keep theirs.
  EXPECT_FALSE(Adapter->SectionMap[0].Triangles.IsAllocated(0));
  EXPECT_TRUE(Adapter->SectionMap[0].Triangles.IsAllocated(2));
}

TEST_F(AdapterB, CreatorReusesTheAssetsMeshAndRefusesAnEmptyFill) {
  Make();
  // Kind B looks for an existing mesh on the asset, not on the component.
  Asset.EditableMeshObject = Mesh;
  EditableMesh* Again = CreateEditableMeshForComponentB(Component, {Component, nullptr, 7, 0});
  EXPECT_EQ(Again, Mesh);
  EXPECT_EQ(Mesh->MeshSettings.Reserved, 7);
  // This component shows no mesh at all, so there is nothing to fill from.
  auto* Empty = ConstructObject<MeshComponent>(GetDefaultObjectOwner());
  EXPECT_EQ(CreateEditableMeshForComponentB(Empty, {Empty, nullptr, 0, 0}), nullptr);
  Empty->MarkForDisposal();
}

// ---------------------------------------------------------------------------
// The full rebuild

TEST_F(AdapterB, RebuildKeepsTheFilledRenderData) {
  // The level needs colours here: a rebuild writes a colour for each vertex even where the level
  // had none, and the comparison is meant to find nothing changed.
  Options.WithColors = true;
  Make();
  const RenderSnapshot Before = TakeRenderSnapshot(Asset, *Mesh);
  Adapter->OnRebuild(Mesh);
  EXPECT_EQ(TakeRenderSnapshot(Asset, *Mesh), Before);
  // 24 vertices fit easily into 16-bit indices, so a rebuild has no reason to widen the buffer.
  EXPECT_FALSE(Lod().HasWideIndices());
}

TEST_F(AdapterB, RebuildWithoutColoursFillsTheDefaultPackedColour) {
  Make();
  Adapter->OnRebuild(Mesh);
  // Checked before the loop, which is bounded by the colour count and would pass without a single
  // comparison if there were no colours.
  ASSERT_EQ(Lod().GetColorCount(), Lod().GetVertexCount());
  for (int32_t v = 0; v < Lod().GetColorCount(); ++v) EXPECT_EQ(Lod().GetColors()[v], DefaultPackedVertexColor());
}

TEST_F(AdapterB, RebuildOfAnEmptyGroupGivesAnEmptySection) {
  Make();
  Edit([&] {
    MeshIdList Polygons;
    // The ids are copied out first because the deletion empties the very list they are read from.
    for (int32_t i = 0; i < Mesh->ElementTables->PolygonGroups[1].PolygonIds.GetCount(); ++i)
      Polygons.Add(Mesh->ElementTables->PolygonGroups[1].PolygonIds[i]);
    Mesh->DeletePolygons(Polygons, false, false, false, false);
  });
  Adapter->OnRebuild(Mesh);
  const MeshRenderSection& Section = Lod().EditSections()[1];
  EXPECT_EQ(Section.TriangleCount, 0u);
  // An empty section has no index to take a minimum or maximum from, so both ends of its range are
  // 0.
  EXPECT_EQ(Section.MinVertexIndex, 0u);
  EXPECT_EQ(Section.MaxVertexIndex, 0u);
}

TEST_F(AdapterB, FreeInstanceSlotsRebuildAsZeroedVertices) {
  Make();
  Edit([&] {
    MeshIdList Polygons;
    // Polygons 0 and 1 are the halves of one quad and share two instances, so at most the third
    // corner of polygon 0 can lose its last user.
    Polygons.Add(0);
    Mesh->DeletePolygons(Polygons, true, true, true, false);
  });
  Adapter->OnRebuild(Mesh);
  // Runs over the slots and not the live count, because render vertices are numbered by instance
  // id: a freed id in the middle keeps its place in the vertex buffer.
  for (int32_t v = 0; v < Mesh->ElementTables->VertexInstances.GetSlotCount(); ++v) {
    if (Mesh->ElementTables->VertexInstances.IsValid(v)) continue;
    const Vector3 P = Lod().GetRenderData().GetPositions()[v];
    EXPECT_EQ(P.x, 0.0f);
    EXPECT_EQ(P.y, 0.0f);
  }
}

// ---------------------------------------------------------------------------
// Incremental writes against the rebuild

TEST_F(AdapterB, IncrementalWritesEqualAFullRebuild) {
  // All steps below run on one mesh, each on the result of the one before. The ids they use hold
  // only in this order: polygons 2 and 3, for example, are deleted before the later steps and must
  // not be relied on there.
  Options.WithColors = true;
  Make();
  // Compared once before any edit, so that a later mismatch belongs to the step named in it and
  // not to the fill.
  ExpectMatchesRebuild("fill");

  Edit([&] { Mesh->MoveVertices(DynArray<VertexMove>{VertexMove{5, {1.5f, 1.25f, 0.5f}}}); });
  ExpectMatchesRebuild("move");

  Edit([&] {
    DynArray<ElementAttributeValues> Entries;
    ElementAttributeValues Entry;
    // Recolours a single instance. Other instances of the same vertex keep their colour, so just
    // one render vertex has to change.
    Entry.Element = 3;
    Entry.Values.Add(ColorValue({0.25f, 0.5f, 0.75f, 1.0f}));
    Entries.Add(Entry);
    Mesh->SetVertexInstanceAttributes(Entries);
  });
  ExpectMatchesRebuild("recolour");

  Edit([&] {
    MeshIdList Polygons;
    Polygons.Add(2);
    Polygons.Add(3);
    Mesh->DeletePolygons(Polygons, true, true, true, false);
  });
  ExpectMatchesRebuild("delete");

  Edit([&] {
    // The deletion before this has freed slots, so this step also covers writing new triangles
    // into a section that has gaps.
    CreateQuadInFirstGroup(*Mesh, {0, 1, 5, 4});
  });
  ExpectMatchesRebuild("create");

  Edit([&] {
    DynArray<PolygonGroupAssignment> Moves;
    // Polygon 0 goes to group 1 and polygon 5 to group 0, so one modification names both groups as
    // a target.
    Moves.Add({0, 1});
    Moves.Add({5, 0});
    Mesh->SetPolygonsPolygonGroup(Moves, false);
  });
  ExpectMatchesRebuild("regroup");

  Edit([&] {
    MeshIdList Polygons;
    Polygons.Add(4);
    Mesh->FlipPolygons(Polygons);
  });
  ExpectMatchesRebuild("flip");

  Edit([&] {
    MeshIdList Caps;
    MeshIdList Polygons;
    Polygons.Add(6);
    Mesh->ExtrudePolygons(Polygons, 0.5f, false, Caps);
  });
  ExpectMatchesRebuild("extrude");
}

TEST_F(AdapterB, UndoRestoresTheRenderData) {
  Make();
  // The end of the undo welds equal instances of a vertex again, so the
  // instance ids may differ: the drawn geometry is what comes back, and the
  // render data still equals a rebuild.
  const auto Before = TakeDrawnGeometry(Asset);
  std::unique_ptr<MeshChange> Change = Edit([&] {
    MeshIdList Caps;
    MeshIdList Polygons;
    Polygons.Add(1);
    Polygons.Add(4);
    Mesh->ExtrudePolygons(Polygons, 1.0f, true, Caps);
  });
  // Makes sure the extrusion really reached the render data; otherwise the equality after the undo
  // would prove nothing.
  EXPECT_NE(TakeDrawnGeometry(Asset), Before);
  Undo(std::move(Change));
  EXPECT_EQ(TakeDrawnGeometry(Asset), Before);
  ExpectMatchesRebuild("undo");
}

TEST_F(AdapterB, DeletedTrianglesLeaveDegenerateSlotsThatANewQuadReuses) {
  // With one section all twelve triangles share a single slot numbering that starts at index 0,
  // which the loop below depends on.
  Options.Sections = 1;
  Make();
  DynArray<uint32_t> Before;
  Lod().ReadIndices(Before);
  // The fill makes one polygon per render triangle: the first quad is
  // polygons 0 and 1.
  DynArray<int32_t> Slots = Adapter->PolygonMap[0].TriangleSlots;
  // The slots are read before the deletion, while the map still has entries for both polygons.
  Slots.Append(Adapter->PolygonMap[1].TriangleSlots);
  Edit([&] {
    MeshIdList Polygons;
    Polygons.Add(0);
    Polygons.Add(1);
    Mesh->DeletePolygons(Polygons, false, false, false, false);
  });
  DynArray<uint32_t> After;
  Lod().ReadIndices(After);
  // The index buffer keeps its length: deleted triangles are blanked in place, not cut out.
  ASSERT_EQ(After.GetCount(), Before.GetCount());
  // Freed slots hold a degenerate triangle of a vertex the section names;
  // no other entry moves.
  for (int32_t i = 0; i < After.GetCount(); i += 3) {
    // Three indices make a slot, so entries 3 to 5 belong to slot 1.
    if (Slots.Contains(i / 3)) {
      EXPECT_EQ(After[i], After[i + 1]) << i;
      EXPECT_EQ(After[i], After[i + 2]) << i;
      // A blanked triangle still has to name an existing vertex, as the drawing code reads its
      // indices like all others.
      EXPECT_LT(After[i], uint32_t(Lod().GetVertexCount()));
    } else {
      for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(After[i + k], Before[i + k]) << i + k;
    }
  }
  Edit([&] {
    CreateQuadInFirstGroup(*Mesh, {0, 1, 5, 4});
  });
  DynArray<uint32_t> Reused;
  Lod().ReadIndices(Reused);

  EXPECT_EQ(Reused.GetCount(), Before.GetCount());
  // Twelve triangles were filled and the bound is still 12, so the new quad's two triangles went
  // into the freed slots and not into 12 and 13.
  EXPECT_EQ(Adapter->SectionMap[0].Triangles.GetMaxIndex(), 12);
}

TEST_F(AdapterB, MovingAVertexOutsideTheSphereGrowsItToReachThePosition) {
  Make();
  // A copy, so the adapter's own bounds are not touched by the growth.
  BoxSphereBounds B = Adapter->ComponentBounds;
  const Vector3 Far{20, 0, 0};
  ComponentMeshAdapter::GrowBounds(B, Far);
  // Growing may also move the origin, so the distance is measured from the new one. Testing for
  // equality catches a sphere that grew too far as well as one that fell short.
  EXPECT_NEAR(std::sqrt(LengthSquared(Far - B.Origin)), B.SphereRadius, 1e-4f);
}

TEST_F(AdapterB, AnIndexOfVertex65536SwitchesTheIndexBufferTo32Bits) {
  Options.Columns = 128;
  Options.Rows = 128;  // 65,536 render vertices: indices up to 65535
  Options.Sections = 1;
  Make();
  Adapter->OnRebuild(Mesh);
  // The largest index in use is 65535, the largest that 16 bits can hold, so the buffer is still
  // narrow.
  EXPECT_FALSE(Lod().HasWideIndices());
  // A new quad's instances are render vertices 65536 and on.
  Edit([&] {
    CreateQuadInFirstGroup(*Mesh, {0, 1, 130, 129});
  });
  EXPECT_TRUE(Lod().HasWideIndices());
  EXPECT_GE(Lod().EditSections()[0].MaxVertexIndex, 65536u);
  // A full rebuild must arrive at the same width as the incremental write did.
  Adapter->OnRebuild(Mesh);
  EXPECT_TRUE(Lod().HasWideIndices());
}

// ---------------------------------------------------------------------------
// Subdivision preview

TEST_F(AdapterB, PreviewFacesAreDrawnAsTwoTrianglesOfSixUnsharedVertices) {
  // Each level gets its own asset and component, so nothing from the first preview remains in the
  // second.
  for (int32_t Level : {1, 2}) {
    StaticMesh Local;
    QuadMeshOptions O;
    BuildQuadMesh(Local, O);
    auto* Shower = ConstructObject<MeshComponent>(GetDefaultObjectOwner());
    Shower->SetMesh(&Local);
    EditableMesh* Made = CreateEditableMeshForComponentB(Shower, {Shower, nullptr, 0, 0});
    ASSERT_NE(Made, nullptr);
    Made->StartModification(MeshModificationKind::Final, true);
    Made->SetSubdivisionLevel(Level);
    Made->EndModification(false);
    MeshLodResource& L = *Local.EditLod(0);
    const SubdivisionOutput& Output = Made->GetSubdivisionOutput();
    ASSERT_EQ(Output.GroupQuads.GetCount(), 2);
    // Counts the vertices of the sections passed so far, which is where the next section's range
    // must begin.
    int32_t Vertices = 0;
    for (int32_t s = 0; s < 2; ++s) {
      const int32_t Faces = Output.GroupQuads[s].GetCount();
      const MeshRenderSection& Section = L.EditSections()[s];
      // Each face gives 2 triangles and 6 vertices. With 18 faces, say, the first section would
      // have 36 triangles over vertices 0 to 107, and the next would start at 108.
      EXPECT_EQ(Section.TriangleCount, uint32_t(2 * Faces)) << Level;
      EXPECT_EQ(Section.MinVertexIndex, uint32_t(Vertices));
      EXPECT_EQ(Section.MaxVertexIndex, uint32_t(Vertices + 6 * Faces - 1));
      Vertices += 6 * Faces;
    }
    EXPECT_EQ(L.GetVertexCount(), Vertices);
    const MeshIndexData Indices = L.GetIndexData();
    // No vertex is shared, so entry i of the index buffer simply names vertex i.
    for (int32_t i = 0; i < Indices.Count; ++i) EXPECT_EQ(Indices.Get(i), uint32_t(i));
    // Edits inside a modification leave the preview's render data alone.
    DynArray<uint32_t> Before;
    L.ReadIndices(Before);
    const Vector3 FirstPosition = L.GetRenderData().GetPositions()[0];
    Made->StartModification(MeshModificationKind::Final, false);
    Made->MoveVertices(DynArray<VertexMove>{VertexMove{0, {-1, -1, 1}}});
    DynArray<uint32_t> During;
    // Read while the modification is still open, because closing it may redraw the preview.
    L.ReadIndices(During);
    EXPECT_EQ(During.GetCount(), Before.GetCount());
    EXPECT_EQ(L.GetRenderData().GetPositions()[0].z, FirstPosition.z);
    Made->EndModification(false);
    Made->MarkForDisposal();
    Shower->MarkForDisposal();
  }
}

// ---------------------------------------------------------------------------
// Requests and the provider

TEST_F(AdapterB, RequestBBindsTheMeshToTheAssetOnce) {
  Make();
  EXPECT_FALSE(Adapter->ObserverReadyA(Mesh));
  Adapter->OnRequestB(Mesh);
  EXPECT_EQ(Asset.EditableMeshObject, Mesh);
  EXPECT_TRUE(Adapter->ObserverReadyA(Mesh));
  // The mesh now lives inside the object that stands for the asset.
  ReflectedObject* Owner = Asset.GetOwnerObject();
  ASSERT_NE(Owner, nullptr);
  EXPECT_EQ(Mesh->GetOuter(), Owner);
  // Asking again gives the same object and not a new one, so the mesh's outer keeps standing for
  // this asset.
  EXPECT_EQ(Asset.GetOwnerObject(), Owner);
  Adapter->OnRequestB(Mesh);  // already held: nothing changes
  EXPECT_EQ(Mesh->GetOuter(), Owner);
}

TEST_F(AdapterB, RequestCWithoutASecondSourceMakesNothing) {
  Make();
  // This request rebuilds the adapter's maps and clears the second asset, which is what OnRequestC
  // copies from.
  Adapter->OnRequestA(Mesh);
  EXPECT_EQ(Adapter->SecondAsset, nullptr);
  auto* Other = ConstructObject<MeshComponent>(GetDefaultObjectOwner());
  EXPECT_EQ(Adapter->OnRequestC(Mesh, Other), nullptr);
  Other->MarkForDisposal();
}

// A copy for another component: the asset copied through the object that
// stands for it into that component, the mesh copied into the copy's object
// and bound to it, the copied level drawn from the copied mesh, and edits of
// the copy never reaching the first asset or mesh.
TEST_F(AdapterB, RequestCCopiesAssetAndMeshForAnotherComponent) {
  Make();
  Adapter->OnRequestB(Mesh);  // the mesh lives inside the asset's object
  auto* Other = ConstructObject<MeshComponent>(GetDefaultObjectOwner());
  auto* Copy = CastObject<EditableMesh>(Adapter->OnRequestC(Mesh, Other));
  ASSERT_NE(Copy, nullptr);
  auto* Copied = dynamic_cast<StaticMesh*>(Other->GetMesh());
  ASSERT_NE(Copied, nullptr);
  ASSERT_NE(Copied, &Asset);
  ReflectedObject* CopiedObject = Copied->GetOwnerObject();
  ASSERT_NE(CopiedObject, nullptr);
  EXPECT_NE(CopiedObject, Asset.GetOwnerObject());
  EXPECT_EQ(CopiedObject->GetOuter(), Other);
  EXPECT_EQ(CopiedObject->GetFlags() & 3u, 0u);
  EXPECT_EQ(Copied->EditableMeshObject, Copy);
  EXPECT_EQ(Asset.EditableMeshObject, Mesh);
  EXPECT_EQ(Copy->GetOuter(), CopiedObject);
  // In kind B the settings name the component as the source, not the copied asset or its object.
  EXPECT_EQ(Copy->MeshSettings.SourceObject, Other);
  // The level itself is duplicated. A shared one would let edits of the copy show up in the first
  // asset.
  EXPECT_NE(Copied->GetLod(0), Asset.GetLod(0));

  // Same ids and values, its own adapter bound to the copied asset, which
  // draws what the first asset draws.
  EXPECT_EQ(Copy->GetPolygonCount(), Mesh->GetPolygonCount());
  EXPECT_EQ(Copy->ElementTables->FindInvariantFault(), nullptr);
  ASSERT_EQ(Copy->Observers.GetCount(), Mesh->Observers.GetCount());
  auto* Twin = CastObject<ComponentMeshAdapterB>(Copy->Observers[0]);
  ASSERT_NE(Twin, nullptr);
  EXPECT_NE(Twin, Adapter);
  EXPECT_EQ(Twin->GetOuter(), Copy);
  EXPECT_EQ(Copy->PrimaryAdapter, Twin);
  EXPECT_EQ(Twin->Asset, Copied);
  // The second asset names the copy too, so the twin has something to copy from if it is asked for
  // a further copy.
  EXPECT_EQ(Twin->SecondAsset, Copied);
  EXPECT_FALSE(Twin->RenderStateContext) << "the copy's change is over";
  EXPECT_TRUE(Twin->ObserverReadyA(Copy));
  EXPECT_EQ(Copied->EditChangesOpened, 1);
  // Each asset is read together with its own mesh, so equal snapshots mean that the copy draws the
  // same without borrowing from the original.
  EXPECT_EQ(TakeRenderSnapshot(*Copied, *Copy), TakeRenderSnapshot(Asset, *Mesh));

  const Vector3 Before = Asset.GetLod(0)->GetRenderData().GetPositions()[0];
  // The vertex is looked up through instance 0, which has the index of render vertex 0. Welding
  // means that the vertex id itself need not match the render index.
  const int32_t Vertex = Copy->GetVertexInstanceVertex(0);
  Copy->StartModification(MeshModificationKind::Final, true);
  Copy->MoveVertices(DynArray<VertexMove>{VertexMove{Vertex, {Before.x, Before.y, 9}}});
  Copy->EndModification(false);
  EXPECT_EQ(Copied->GetLod(0)->GetRenderData().GetPositions()[0].z, 9.0f);
  EXPECT_EQ(Asset.GetLod(0)->GetRenderData().GetPositions()[0].z, Before.z);
  EXPECT_EQ(Mesh->ElementTables->GetPosition(Vertex).z, Before.z);
  Other->MarkForDisposal();
}

// The marker and objects of another class get no copy, and nothing is
// duplicated for them.
TEST_F(AdapterB, RequestCRefusesOtherClassesAndTheMarker) {
  Make();
  auto* Geometry = ConstructObject<GeometryComponent>(GetDefaultObjectOwner());
  EXPECT_EQ(Adapter->OnRequestC(Mesh, Geometry), nullptr);
  EXPECT_EQ(Adapter->OnRequestC(Mesh, AnyObjectMarker()), nullptr);
  EXPECT_EQ(Adapter->OnRequestC(Mesh, nullptr), nullptr);
  // A copy would be placed inside the target component, so an empty list shows that the class was
  // checked before anything was duplicated.
  DynArray<ReflectedObject*> Inside;
  CollectObjectsWithOuter(Geometry, Inside, false);
  EXPECT_TRUE(Inside.IsEmpty());
  Geometry->MarkForDisposal();
}

TEST_F(AdapterB, MapRebuildKeepsTheDrawnTriangles) {
  Make();
  const RenderSnapshot Before = TakeRenderSnapshot(Asset, *Mesh);
  // Clears the second asset but leaves the adapter bound to Asset, so the rebuild that follows
  // still has a level to write to, now from the new maps.
  Adapter->OnRequestA(Mesh);
  EXPECT_EQ(Adapter->Asset, &Asset);
  Adapter->OnRebuild(Mesh);
  EXPECT_EQ(TakeRenderSnapshot(Asset, *Mesh).Sections, Before.Sections);
}

TEST_F(AdapterB, ProviderBAcceptsMeshComponentsAndNamesThemAsTheSource) {
  BuildQuadMesh(Asset, Options);
  Component = ConstructObject<MeshComponent>(GetDefaultObjectOwner());
  Component->SetMesh(&Asset);
  ComponentMeshProviderB Provider;
  EXPECT_TRUE(Provider.Accepts(Component));
  EXPECT_FALSE(Provider.Accepts(nullptr));
  ComponentMeshSettings Settings;
  Provider.FillSettings(Component, Settings);
  // Unlike provider A, which names the component's geometry source, this one names the component
  // itself.
  EXPECT_EQ(Settings.SourceObject, Component);
  Mesh = Provider.CreateMesh(Component, Settings);
  ASSERT_NE(Mesh, nullptr);
  EXPECT_EQ(Mesh->GetPolygonCount(), 12);
}

}  // namespace
