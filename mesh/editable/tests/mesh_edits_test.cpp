// Every primitive edit: what it tells the observers, what it records, what
// it queues for the end of the modification, and that the recorded
// compound undoes it exactly and its inverse redoes it.
#include <functional>

#include "mesh/editable/tests/mesh_edit_testing.h"

// The header only declares the class. Its definition belongs in a single source file, or each
// source that includes the header would define it again.
DEFINE_REFLECTED_CLASS(EditLogObserver, u"/Script/EditableMeshTests", 0)

namespace {

using Fixture = EditableMeshEditFixture;

// The cases fill this by position, so the order of the members matters: {{}, {}, {}, {F.V[0]}}
// means that only a weld at V[0] is queued.
struct PendingSets {
  std::set<int32_t> Tangent, Flipped, Retriangulate, Weld;
};

// Edit and Pending are functions of the fixture because ids exist only once SetUp has run, and the
// mesh is rebuilt for each case.
struct EditCase {
  const char* Name;
  std::function<void(Fixture&)> Edit;
  // Operation names of the observer calls, in order (arguments dropped).
  std::vector<std::string> Calls;
  // Listed in recording order, without the marker that opens the modification, which the test adds
  // itself. The names are those of the inverses: creating vertices records a DeleteVerticesChange.
  std::vector<std::string> Records;
  // Called after Edit, so it can work out ids that the edit has just created.
  std::function<PendingSets(Fixture&)> Pending;
};

// Cuts at the first space: "EdgesCreated [7]" becomes "EdgesCreated". For a line without arguments
// find returns npos, and the whole line is kept.
std::string Operation(const std::string& Line) { return Line.substr(0, Line.find(' ')); }

const std::vector<EditCase>& EditCases() {
  // Built once and shared by all rounds; the lambdas capture nothing, so no state passes from one
  // case to the next. Some inputs are chosen for what must not happen: MoveVertices also moves
  // V[0] to where it already is, and expects a single attribute call. SetEdgesHardSplits expects
  // its calls twice over, once for each end of the shared edge.
  static const std::vector<EditCase> Cases = {
      {"CreateVertices",
       [](Fixture& F) {
         DynArray<VertexDescription> D;
         // One value on one vertex, hence exactly one VertexAttributeSet in the expected calls.
         D.Emplace().Values.Add(F.Position({5, 5, 0}));
         MeshIdList Out;
         F.Mesh->CreateVertices(D, Out);
       },
       {"VerticesCreated", "VertexAttributeSet"},
       {"DeleteVerticesChange"},
       [](Fixture&) { return PendingSets{}; }},
      {"CreateEmptyVertices",
       [](Fixture& F) {
         // No values are passed, so no attribute call is expected, unlike in the case above.
         MeshIdList Out;
         F.Mesh->CreateEmptyVertices(2, Out);
       },
       {"EmptyVerticesCreated"},
       {"DeleteVerticesChange"},
       [](Fixture&) { return PendingSets{}; }},
      {"CreateVertexInstances",
       [](Fixture& F) {
         DynArray<VertexInstanceDescription> D;
         D.Emplace().Vertex = F.V[0];
         // The existing corner at V[0] has the coordinate (0, 0). A different value keeps the new
         // instance apart from it when the queued vertex is examined for welding.
         D[0].Values.Add(F.Uv({3, 3}));
         MeshIdList Out;
         F.Mesh->CreateVertexInstances(D, Out);
       },
       {"VertexInstancesCreated", "VertexInstanceAttributeSet"},
       {"DeleteVertexInstancesChange"},
       [](Fixture& F) { return PendingSets{{}, {}, {}, {F.V[0]}}; }},
      {"CreateEdges",
       [](Fixture& F) {
         DynArray<EdgeDescription> D;
         // V[0] and V[5] are opposite corners of the whole strip, and neither quad has an edge
         // between them, so the edge is really new.
         D.Emplace() = {F.V[0], F.V[5], {}, EdgeId::Invalid};
         MeshIdList Out;
         F.Mesh->CreateEdges(D, Out);
       },
       {"EdgesCreated"},
       {"DeleteEdgesChange"},
       [](Fixture&) { return PendingSets{}; }},
      {"CreatePolygons",
       [](Fixture& F) {
         // Texture coordinates unlike the neighbours': the new corners must
         // not weld (a redo would weld corners whose normals a first pass
         // had not computed yet).
         DynArray<PolygonDescription> D;
         // Of the three sides only V[4] to V[0] has no edge yet, so a single EdgesCreated comes
         // first. The three corners carry one value each, which gives the three attribute calls.
         D.Add(F.Quad({F.V[0], F.V[1], F.V[4]}));
         for (PolygonCornerDescription& Corner : D[0].Corners) Corner.Values[0].Vector2Value.x += 10;
         MeshIdList Polygons, Edges;
         F.Mesh->CreatePolygons(D, Polygons, Edges);
       },
       {"EdgesCreated", "VertexInstancesCreated", "VertexInstanceAttributeSet", "VertexInstanceAttributeSet",
        "VertexInstanceAttributeSet", "PolygonsCreated"},
       {"DeleteEdgesChange", "DeleteVertexInstancesChange", "SetEdgeAttributesChange", "DeletePolygonsChange"},
       [](Fixture& F) {
         // No polygon has been deleted in this mesh, so the new one took the last slot: with three
         // slots its id is 2.
         const int32_t New = F.T().Polygons.GetSlotCount() - 1;
         return PendingSets{{New}, {}, {New}, {F.V[0], F.V[1], F.V[4]}};
       }},
      {"CreatePolygonGroups",
       [](Fixture& F) {
         DynArray<PolygonGroupDescription> D;
         MeshAttributeValue Slot;
         Slot.Name = PolygonGroupAttribute::MaterialSlotName();
         // The tag has to say Name, because NameValue is the member filled next.
         Slot.Tag = MeshValueTag(MeshValueType::Name);
         Slot.NameValue = Name(u"Brick");
         D.Emplace().Values.Add(Slot);
         MeshIdList Out;
         F.Mesh->CreatePolygonGroups(D, Out);
       },
       {"PolygonGroupsCreated", "PolygonGroupAttributeSet"},
       {"DeletePolygonGroupsChange"},
       [](Fixture&) { return PendingSets{}; }},
      {"DeletePolygonsWithOrphans",
       [](Fixture& F) { F.Mesh->DeletePolygons({F.P1}, true, true, true, true); },
       {"PolygonsDeleting", "VertexInstancesDeleting", "EdgesDeleting", "VerticesDeleting"},
       {"CreatePolygonsChange", "CreateVertexInstancesChange", "CreateEdgesChange", "CreateVerticesChange"},
       [](Fixture&) { return PendingSets{}; }},
      {"DeletePolygonsKeepingOrphans",
       [](Fixture& F) { F.Mesh->DeletePolygons({F.P1}, false, false, false, false); },
       {"PolygonsDeleting"},
       {"CreatePolygonsChange"},
       [](Fixture&) { return PendingSets{}; }},
      {"DeleteEdgeAndConnectedPolygons",
       [](Fixture& F) { F.Mesh->DeleteEdgeAndConnectedPolygons(F.Shared, false, false, false, false); },
       {"PolygonsDeleting", "EdgesDeleting"},
       {"CreatePolygonsChange", "CreateEdgesChange"},
       [](Fixture&) { return PendingSets{}; }},
      {"DeleteVertexAndConnectedEdgesAndPolygons",
       [](Fixture& F) { F.Mesh->DeleteVertexAndConnectedEdgesAndPolygons(F.V[0], true, true, true, true); },
       {"PolygonsDeleting", "VertexInstancesDeleting", "EdgesDeleting", "VerticesDeleting"},
       {"CreatePolygonsChange", "CreateVertexInstancesChange", "CreateEdgesChange", "CreateVerticesChange"},
       // The deleted instances' vertices were queued, then went themselves.
       [](Fixture&) { return PendingSets{}; }},
      {"DeletePolygonGroups",
       [](Fixture& F) { F.Mesh->DeletePolygonGroups({F.G1}); },
       {"PolygonGroupsDeleting"},
       {"CreatePolygonGroupsChange"},
       [](Fixture&) { return PendingSets{}; }},
      {"SetVerticesCornerSharpness",
       [](Fixture& F) { F.Mesh->SetVerticesCornerSharpness({F.V[4]}, {0.75f}); },
       {"VertexAttributeSet"},
       {"SetVertexAttributesChange"},
       [](Fixture&) { return PendingSets{}; }},
      {"SetVertexInstanceAttributes",
       [](Fixture& F) {
         DynArray<ElementAttributeValues> E;
         // V[0] belongs to P0 alone, so this corner's instance is not shared and can be changed in
         // place, without creating a new one. The case with the shared corner below is the
         // counterpart.
         E.Emplace().Element = F.Corner(F.P0, F.V[0]);
         E[0].Values.Add(F.Uv({9, 9}));
         F.Mesh->SetVertexInstanceAttributes(E);
       },
       {"VertexInstanceAttributeSet"},
       {"SetVertexInstanceAttributesChange"},
       [](Fixture& F) { return PendingSets{{}, {}, {}, {F.V[0]}}; }},
      {"SetEdgesCreaseSharpness",
       [](Fixture& F) { F.Mesh->SetEdgesCreaseSharpness({F.Shared}, {2.0f}); },
       {"EdgeAttributeSet"},
       {"SetEdgeAttributesChange"},
       [](Fixture&) { return PendingSets{}; }},
      {"MoveVertices",
       [](Fixture& F) { F.Mesh->MoveVertices({{F.V[4], {1, 1, 0.5f}}, {F.V[0], {0, 0, 0}}}); },
       {"VertexAttributeSet"},
       {"SetVertexAttributesChange"},
       [](Fixture& F) { return PendingSets{{F.P0, F.P1}, {}, {F.P0, F.P1}, {}}; }},
      {"SetEdgesHardSplits",
       [](Fixture& F) { F.Mesh->SetEdgesHard({F.Shared}, {true}); },
       {"VertexInstancesCreated", "VertexInstanceAttributeSet", "VertexInstanceAttributeSet",
        "VertexInstanceAttributeSet", "VertexInstanceAttributeSet", "VertexInstanceAttributeSet",
        "PolygonCornersChanged", "VertexInstancesCreated", "VertexInstanceAttributeSet", "VertexInstanceAttributeSet",
        "VertexInstanceAttributeSet", "VertexInstanceAttributeSet", "VertexInstanceAttributeSet",
        "PolygonCornersChanged", "EdgeAttributeSet"},
       {"DeleteVertexInstancesChange", "ChangePolygonsVertexInstancesChange", "DeleteVertexInstancesChange",
        "ChangePolygonsVertexInstancesChange", "SetEdgeAttributesChange"},
       [](Fixture& F) { return PendingSets{{F.P0, F.P1}, {}, {}, {F.V[1], F.V[4]}}; }},
      {"SetPolygonsPolygonGroup",
       [](Fixture& F) { F.Mesh->SetPolygonsPolygonGroup({{F.P1, F.G1}}, false); },
       {"PolygonGroupsChanging"},
       {"SetPolygonsPolygonGroupChange"},
       [](Fixture&) { return PendingSets{}; }},
      {"SetPolygonCornerAttributesOfSharedCorner",
       [](Fixture& F) {
         DynArray<MeshAttributeValues> Values;
         // One list of values for each corner of P0. Three stay empty, so only the corner at V[1]
         // is to change.
         Values.AddDefaulted(4);
         // The corner's index is looked up, not assumed. P1 uses the same instance at V[1], so the
         // edit has to give P0 an instance of its own and change that corner, or P1's texture
         // coordinate would change too.
         Values[F.Mesh->FindPolygonCornerOfVertex(F.P0, F.V[1])].Add(F.Uv({7, 7}));
         F.Mesh->SetPolygonCornerAttributesOfPolygon(F.P0, Values);
       },
       {"VertexInstancesCreated", "VertexInstanceAttributeSet", "VertexInstanceAttributeSet",
        "VertexInstanceAttributeSet", "VertexInstanceAttributeSet", "VertexInstanceAttributeSet",
        "VertexInstanceAttributeSet", "PolygonCornersChanged"},
       {"DeleteVertexInstancesChange", "ChangePolygonsVertexInstancesChange"},
       [](Fixture& F) { return PendingSets{{}, {}, {}, {F.V[1]}}; }},
      {"FlipPolygons",
       [](Fixture& F) { F.Mesh->FlipPolygons({F.P0}); },
       {"PolygonsRetriangulated"},
       {"FlipPolygonsChange"},
       [](Fixture& F) { return PendingSets{{}, {F.P0}, {}, {}}; }},
      {"SetSubdivisionLevel",
       [](Fixture& F) { F.Mesh->SetSubdivisionLevel(2); },
       {},
       {"SubdivisionLevelChange"},
       [](Fixture&) { return PendingSets{}; }},
  };
  return Cases;
}

// Checks each case while its modification is still open, then closes it and goes through undo,
// redo and a second undo, comparing whole snapshots after each step.
TEST_F(EditableMeshEditFixture, EachEditTellsRecordsAndQueuesThenUndoesAndRedoesExactly) {
  for (const EditCase& Case : EditCases()) {
    // All cases share this body, so the trace is what tells which one a failure belongs to.
    SCOPED_TRACE(Case.Name);
    // The framework has already run SetUp once, so each round first removes the present mesh. Each
    // case then starts from two fresh quads with no leftover ids or free slots, and the last mesh
    // is left to the framework's own TearDown.
    TearDown();
    SetUp();
    const MeshSnapshot Before = TakeSnapshot(T());
    Mesh->StartModification(MeshModificationKind::Final, false);
    // Removes what starting the modification has logged, so that only the calls of the edit itself
    // are compared.
    Observer->Log.clear();
    Case.Edit(*this);

    std::vector<std::string> Calls;
    for (const std::string& Line : Observer->Log) Calls.push_back(Operation(Line));
    EXPECT_EQ(Calls, Case.Calls);
    // Clearing the log does not touch the recorded changes, so the marker recorded by
    // StartModification still stands in front.
    std::vector<std::string> Records = {"ModificationMarkerChange"};
    Records.insert(Records.end(), Case.Records.begin(), Case.Records.end());
    EXPECT_EQ(RecordedClasses(*Mesh), Records);
    // The queues have to be read before EndModification, which is where the queued work is done.
    const PendingSets Want = Case.Pending(*this);
    EXPECT_EQ(SetOf(Mesh->PendingTangentPolygons), Want.Tangent);
    EXPECT_EQ(SetOf(Mesh->PendingFlippedPolygons), Want.Flipped);
    EXPECT_EQ(SetOf(Mesh->PendingRetriangulatePolygons), Want.Retriangulate);
    EXPECT_EQ(SetOf(Mesh->PendingWeldVertices), Want.Weld);
    EXPECT_TRUE(MeshInvariantsHold(T()));

    Mesh->EndModification(false);
    ASSERT_TRUE(MeshInvariantsHold(T()));
    // Taken after the end of the modification, so it includes the results of the queued work. This
    // is the state a redo has to reach.
    const MeshSnapshot After = TakeSnapshot(T());
    // The comparison sees the edit (the level is no part of the snapshot).
    if (std::string(Case.Name) != "SetSubdivisionLevel") {
      // If the comparison missed the edit, the check after the undo would pass without proving
      // anything.
      EXPECT_NE(CompareSnapshots(Before, After), "");
    }
    // Hands the recorded changes to the caller and leaves the mesh with none, which the check
    // below confirms.
    std::unique_ptr<MeshChange> Undo = Mesh->TakeRecordedChanges();
    ASSERT_NE(Undo, nullptr);
    EXPECT_FALSE(Mesh->HasRecordedChanges());

    // Applying a change returns its inverse, so the redo is made while the undo runs. The recorded
    // markers must also leave the modification closed, as checked below.
    std::unique_ptr<MeshChange> Redo = Undo->Apply(*Mesh);
    ASSERT_TRUE(MeshInvariantsHold(T()));
    EXPECT_EQ(CompareSnapshots(Before, TakeSnapshot(T())), "") << "after undo";
    EXPECT_FALSE(Mesh->IsBeingModified());
    ASSERT_NE(Redo, nullptr);
    // This inverse comes from the redo and not from the original edit, so applying it shows that
    // records made during a redo are just as exact.
    std::unique_ptr<MeshChange> UndoAgain = Redo->Apply(*Mesh);
    ASSERT_TRUE(MeshInvariantsHold(T()));
    EXPECT_EQ(CompareSnapshots(After, TakeSnapshot(T())), "") << "after redo";
    ASSERT_NE(UndoAgain, nullptr);
    UndoAgain->Apply(*Mesh);
    EXPECT_EQ(CompareSnapshots(Before, TakeSnapshot(T())), "") << "after the second undo";
  }
}

TEST_F(EditableMeshEditFixture, ModificationOfSeveralEditsUndoesAsOneBracket) {
  const MeshSnapshot Before = TakeSnapshot(T());
  Mesh->StartModification(MeshModificationKind::Final, true);
  // The edits are chosen to overlap: the move affects both quads, the split gives them separate
  // corners, and later steps flip one and replace the other. Undoing them in any order but the
  // reverse would meet links that do not fit.
  Mesh->MoveVertices({{V[4], {1, 1.2f, 0.3f}}});
  Mesh->SetEdgesHard({Shared}, {true});
  Mesh->FlipPolygons({P1});
  // Deletes a polygon that the move above has queued for further work, so the end of the
  // modification must not come upon its old entry.
  Mesh->DeletePolygons({P0}, true, false, true, false);
  DynArray<PolygonDescription> Polygons;
  // V[0] and V[3] are used by P0 alone, so building the quad again relies on the deletion having
  // left them in place.
  Polygons.Add(Quad({V[0], V[1], V[4], V[3]}));
  MeshIdList NewPolygons, NewEdges;
  Mesh->CreatePolygons(Polygons, NewPolygons, NewEdges);
  Mesh->EndModification(false);
  EXPECT_EQ(NewPolygons[0], P0) << "a recreated polygon takes the freed id back";
  ASSERT_TRUE(MeshInvariantsHold(T()));
  const MeshSnapshot After = TakeSnapshot(T());

  std::unique_ptr<MeshChange> Undo = Mesh->TakeRecordedChanges();
  ASSERT_NE(Undo, nullptr);
  std::vector<std::string> Classes;
  // Flattened, so the first and last entries are real records even when compounds are nested. The
  // two markers enclose the edits, which lets the whole run be undone as one modification.
  AppendChangeClasses(*Undo, Classes);
  EXPECT_EQ(Classes.front(), "ModificationMarkerChange");
  EXPECT_EQ(Classes.back(), "ModificationMarkerChange");
  // From here on the log holds only what the undo tells the observers.
  Observer->Log.clear();
  std::unique_ptr<MeshChange> Redo = Undo->Apply(*Mesh);
  ASSERT_TRUE(MeshInvariantsHold(T()));
  EXPECT_EQ(CompareSnapshots(Before, TakeSnapshot(T())), "");
  ASSERT_FALSE(Observer->Log.empty());
  // The undo has to look like a complete modification to observers: it opens with a starting
  // change and closes with the end notice, with nothing outside the two.
  EXPECT_EQ(Observer->Log.front(), "ChangeBegin 1");
  EXPECT_EQ(Observer->Log.back(), "ModificationEnded");
  std::unique_ptr<MeshChange> UndoAgain = Redo->Apply(*Mesh);
  ASSERT_TRUE(MeshInvariantsHold(T()));
  // Also covers the id that was freed and taken again within the modification: the redo must put
  // the new quad back into the same slot.
  EXPECT_EQ(CompareSnapshots(After, TakeSnapshot(T())), "");
}

}  // namespace
