// The edge cases of recording, modifications, welding, creation, deletion
// and the attribute, group and corner edits.
#include "host/testing/counting_allocator.h"
#include "host/testing/fatal_error_recorder.h"
#include "mesh/editable/tests/mesh_edit_testing.h"

namespace {

using EditEdgeCases = EditableMeshEditFixture;

// Lists the class names held in one record that a test has already taken from the mesh. A null
// record gives an empty list, so a test that got no record fails on the comparison instead of
// reading through null.
std::vector<std::string> ClassesOf(const MeshChange* Change) {
  std::vector<std::string> Out;
  if (Change) AppendChangeClasses(*Change, Out);
  return Out;
}

TEST_F(EditEdgeCases, RecordingOffStillEditsAndRecordsNothing) {
  Mesh->RecordingEnabled = false;
  Mesh->StartModification(MeshModificationKind::Final, false);
  Mesh->MoveVertices({{V[4], {1, 1, 2}}});
  Mesh->EndModification(false);
  EXPECT_EQ(T().GetPosition(V[4]).z, 2.0f);
  EXPECT_FALSE(Mesh->HasRecordedChanges());
  EXPECT_EQ(Mesh->TakeRecordedChanges(), nullptr);
  // A record applied while recording is off still runs its edit.
  FlipPolygonsChange Flip(MeshIdList{P0});
  // Flipping reverses the corner order of the polygon. In a four-corner quad index i goes to 3 -
  // i, so the instance read here at corner 0 must turn up at corner 3 even though Apply returned
  // no inverse record.
  const int32_t FirstCorner = Mesh->GetPolygonCornerVertexInstance(P0, 0);
  EXPECT_EQ(Flip.Apply(*Mesh), nullptr);
  EXPECT_EQ(Mesh->GetPolygonCornerVertexInstance(P0, 3), FirstCorner);
}

TEST_F(EditEdgeCases, OneMoveRecordsItsBracketAndUndoRestoresThePosition) {
  // Only the size of the normal is asserted, not its sign, so the test holds for either winding of
  // the quad. Later checks compare against this stored value.
  const float FlatZ = InstanceNormal(Corner(P0, V[4])).z;
  ASSERT_EQ(std::fabs(FlatZ), 1.0f);
  Mesh->StartModification(MeshModificationKind::Final, false);
  Mesh->MoveVertices({{V[4], {1, 1, 2}}});
  Mesh->EndModification(false);
  std::unique_ptr<MeshChange> Undo = Mesh->TakeRecordedChanges();
  const auto* Compound = dynamic_cast<MeshCompoundChange*>(Undo.get());
  ASSERT_NE(Compound, nullptr);
  // An ASSERT, because entries 0 to 2 are indexed below: the start, the move and the end.
  ASSERT_EQ(Compound->GetChanges().GetCount(), 3);
  const auto* First = dynamic_cast<ModificationMarkerChange*>(Compound->GetChanges()[0].get());
  const auto* Last = dynamic_cast<ModificationMarkerChange*>(Compound->GetChanges()[2].get());
  ASSERT_TRUE(First && Last);
  // The entries lie in the order they were recorded, and each marker does the opposite of the call
  // that left it: the start left one that ends, the end left one that starts. They form a proper
  // bracket only when run from last to first: start, move back, end.
  EXPECT_FALSE(First->ApplyStarts);
  EXPECT_TRUE(Last->ApplyStarts);
  // A move has no record class of its own; it is kept as a plain vertex attribute change. No
  // normals are in the record, so the flat normal expected after the undo can only come from the
  // modification that the markers open and close around it.
  EXPECT_EQ(ClassesOf(Compound->GetChanges()[1].get()), std::vector<std::string>{"SetVertexAttributesChange"});
  // Applying a record returns its inverse, which is what makes the redo below possible. The taken
  // record belongs to the test from TakeRecordedChanges on.
  std::unique_ptr<MeshChange> Redo = Undo->Apply(*Mesh);
  EXPECT_EQ(T().GetPosition(V[4]).z, 0.0f);
  EXPECT_EQ(InstanceNormal(Corner(P0, V[4])).z, FlatZ) << "undo of a move recomputes the normals";
  Redo->Apply(*Mesh);
  EXPECT_EQ(T().GetPosition(V[4]).z, 2.0f);
}

TEST_F(EditEdgeCases, StartsDoNotNestAndTheFirstEndCloses) {
  Mesh->StartModification(MeshModificationKind::Final, false);
  Observer->Log.clear();
  // Kind and flag both differ from the first start, so a nested start that took effect would show
  // up in ModificationKind, in the log or as a second marker.
  Mesh->StartModification(MeshModificationKind::Interim, true);
  EXPECT_TRUE(Observer->Log.empty());
  EXPECT_EQ(RecordedClasses(*Mesh), std::vector<std::string>{"ModificationMarkerChange"});
  EXPECT_EQ(Mesh->ModificationKind, MeshModificationKind::Final);
  // Two starts and one end leave the mesh closed: there is no depth count. A caller that starts
  // inside another caller's modification will therefore close the outer one with its own end.
  Mesh->EndModification(false);
  EXPECT_FALSE(Mesh->IsBeingModified());
  const size_t Calls = Observer->Log.size();
  Mesh->EndModification(false);
  EXPECT_EQ(Observer->Log.size(), Calls) << "an end outside a modification does nothing";
  // Looking at the recorded classes does not take them, so the start marker seen above is still
  // there. With the one end that counted this makes two; the extra end must not add a third.
  EXPECT_EQ(RecordedClasses(*Mesh).size(), 2u);
}

TEST_F(EditEdgeCases, NotifyInsideAModificationOnlyRebuilds) {
  Mesh->StartModification(MeshModificationKind::Final, false);
  Observer->Log.clear();
  Mesh->NotifyObserversMeshChanged();
  EXPECT_EQ(Observer->Log, std::vector<std::string>{"Rebuild"});
  Mesh->EndModification(false);
  Observer->Log.clear();
  Mesh->NotifyObserversMeshChanged();
  // Outside a modification the call supplies its own ChangeBegin and ChangeEnd around the rebuild.
  // It does not pose as a modification: no ModificationStarted or ModificationEnded appears.
  EXPECT_EQ(Observer->Log, (std::vector<std::string>{"ChangeBegin 1", "Rebuild", "ChangeEnd 10"}));
}

TEST_F(EditEdgeCases, EndsTellTheObserversByKindAndUndo) {
  struct Case {
    MeshModificationKind Kind;
    bool Undo;
    int32_t Level;
    std::vector<std::string> Log;
  };
  // The digits are the call's arguments written side by side: ModificationStarted 20 is kind 2,
  // Final, with the start flag false. The first two rows differ only in the undo flag: the undone
  // interim end leaves out the Rebuild and sets the second digit of ChangeEnd. The undone final
  // end still rebuilds.
  const Case Cases[] = {
      {MeshModificationKind::Interim, true, 2, {"ChangeBegin 0", "ModificationStarted 10", "ChangeEnd 01", "ModificationEnded"}},
      {MeshModificationKind::Interim, false, 2,
       {"ChangeBegin 0", "ModificationStarted 10", "Rebuild", "ChangeEnd 00", "ModificationEnded"}},
      {MeshModificationKind::Final, true, 2,
       {"ChangeBegin 1", "ModificationStarted 20", "Rebuild", "ChangeEnd 10", "ModificationEnded"}},
      {MeshModificationKind::FirstInterim, false, 0,
       {"ChangeBegin 1", "ModificationStarted 00", "ChangeEnd 00", "ModificationEnded"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(int(C.Kind) * 10 + C.Undo);
    Mesh->Preview.Level = C.Level;
    Observer->Log.clear();
    Mesh->StartModification(C.Kind, false);
    Mesh->EndModification(C.Undo);
    EXPECT_EQ(Observer->Log, C.Log);
  }
}

TEST_F(EditEdgeCases, FlippedCornersAreNegatedUnlessRecomputed) {
  struct Case {
    const char* Name;
    int32_t Flips;
    bool AlsoMove;
    float Sign;  // of the flat quad's corner normal
  };
  // A flipped corner is recomputed or negated, never both.
  const Case Cases[] = {{"flip", 1, false, -1.0f},
                        {"flip and recompute", 1, true, -1.0f},
                        {"two flips restore the winding", 2, false, 1.0f}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Each row needs a fresh mesh, since the row before has flipped and moved this one. The ids
    // and FlatZ must be read again after SetUp, not carried over.
    TearDown();
    SetUp();
    const float FlatZ = InstanceNormal(Corner(P0, V[0])).z;
    ASSERT_EQ(std::fabs(FlatZ), 1.0f);
    Mesh->StartModification(MeshModificationKind::Final, false);
    // All flips of a row fall inside one modification, so the end has to deal with the net
    // winding. Two flips put the corners back in their first order, and one negation left over
    // would turn the normal the wrong way.
    for (int32_t i = 0; i < C.Flips; ++i) Mesh->FlipPolygons({P0});
    // The vertex slides from (0, 0, 0) to (-0.25, 0, 0) and so stays in the quad's plane: the
    // recomputed normal still points straight along z and only its sign is in question.
    // Recomputing after the flip gives -FlatZ; negating that as well would give +FlatZ and fail.
    if (C.AlsoMove) Mesh->MoveVertices({{V[0], {-0.25f, 0, 0}}});
    Mesh->EndModification(false);
    EXPECT_NEAR(InstanceNormal(Corner(P0, V[0])).z, C.Sign * FlatZ, 1e-6f);
    EXPECT_TRUE(MeshInvariantsHold(T()));
  }
}

// A vertex-instance attribute outside the equality test.
void RegisterUncomparedAttribute(MeshElementTables& T) {
  // Every instance holds the same default, 0, in this attribute, and the weld is still refused. So
  // its presence alone stops the weld, not a difference in values.
  T.VertexInstanceAttributes.RegisterFloatAttribute(Name(u"Uncompared"), 1, 0.0f, MeshAttributeFlagInterpolate);
}

TEST_F(EditEdgeCases, WeldingFollowsSmoothingRegionsAndEquality) {
  struct Case {
    const char* Name;
    bool SoftenAgain;
    bool ChangeOneUv;
    bool UncomparedAttribute;
    // Two quads have 8 corners and share instances at the two ends of the common edge, which gives
    // 6. Hardening that edge splits both ends, giving 8. Welding both brings back 6, and welding
    // only one of them leaves 7.
    int32_t Instances;
  };
  // Making the shared edge hard splits the two shared corners (8 instances).
  const Case Cases[] = {{"hard edge keeps the split", false, false, false, 8},
                        {"soft edge welds the copies again", true, false, false, 6},
                        {"unequal values stay apart", true, true, false, 7},
                        {"an attribute outside the test never welds", true, false, true, 8}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TearDown();
    SetUp();
    if (C.UncomparedAttribute) RegisterUncomparedAttribute(T());
    Mesh->StartModification(MeshModificationKind::Final, false);
    Mesh->SetEdgesHard({Shared}, {true});
    Mesh->EndModification(false);
    ASSERT_EQ(Mesh->GetVertexInstanceCount(), 8);
    // After the split P1 holds the copy at V[1] and P0 keeps the other instance. The weld drops
    // this one, so callers must not hold on to a corner's instance id across the end of a
    // modification.
    const int32_t Copy = Corner(P1, V[1]);
    EXPECT_NE(Copy, Corner(P0, V[1]));
    if (C.ChangeOneUv) {
      DynArray<ElementAttributeValues> E;
      // Only P1's corner at V[4] gets another coordinate. The pair at V[1] still matches and welds
      // while the pair at V[4] stays apart, which is where 7 comes from.
      E.Emplace().Element = Corner(P1, V[4]);
      E[0].Values.Add(Uv({5, 5}));
      Mesh->SetVertexInstanceAttributes(E);
    }
    // Drops the records of the hardening and of the changed coordinate, so that the list compared
    // at the end of the row holds the softening alone.
    Mesh->TakeRecordedChanges();
    // The row that stays hard ends here; its count of 8 has already been checked by the ASSERT
    // above.
    if (!C.SoftenAgain) continue;
    Mesh->StartModification(MeshModificationKind::Final, false);
    Mesh->SetEdgesHard({Shared}, {false});
    Mesh->EndModification(false);
    EXPECT_EQ(Mesh->GetVertexInstanceCount(), C.Instances);
    EXPECT_TRUE(MeshInvariantsHold(T()));
    if (C.Instances == 6) {
      EXPECT_FALSE(Mesh->IsValidVertexInstance(Copy)) << "the later instance goes";
      // The weld is undoable; the recomputed normals are not recorded.
      const std::vector<std::string> Want = {"ModificationMarkerChange", "SetEdgeAttributesChange",
                                             "ChangePolygonsVertexInstancesChange",
                                             "ChangePolygonsVertexInstancesChange", "CreateVertexInstancesChange",
                                             "ModificationMarkerChange"};
      // Records name the inverse operation, so the deletion of the copies appears as a creation.
      // There is one corner change for each welded vertex, V[1] and V[4], and a single creation
      // that covers both dropped instances.
      EXPECT_EQ(RecordedClasses(*Mesh), Want);
    }
  }
}

TEST_F(EditEdgeCases, CreationTakesRequestedIdsAndSharesNewEdges) {
  DynArray<VertexDescription> Vertices;
  Vertices.AddDefaulted(2);
  // The mesh starts with six vertices in slots 0 to 5. Asking for 7 leaves slot 6 as a gap, and
  // the second description, which asks for nothing, fills it. The ids come back in the order of
  // the descriptions, hence [7,6], and the table ends with 8 slots.
  Vertices[0].RequestedId = 7;
  MeshIdList Ids;
  Mesh->CreateVertices(Vertices, Ids);
  EXPECT_EQ(IdsText(Ids), "[7,6]");
  EXPECT_EQ(T().Vertices.GetSlotCount(), 8);

  // Two triangles on new vertices sharing one edge, from vertex ids only.
  DynArray<VertexDescription> More;
  More.AddDefaulted(2);
  Mesh->CreateVertices(More, Ids);
  const int32_t A = V[2], B = V[5], C = Ids[0], D = Ids[1];
  DynArray<PolygonDescription> Polygons;
  for (std::vector<int32_t> Corners : {std::vector<int32_t>{A, C, B}, std::vector<int32_t>{B, C, D}}) {
    PolygonDescription& P = Polygons.Emplace();
    P.Group = G0;
    // Only the vertex is named, not an instance, so creation makes a new instance for each corner,
    // even where both triangles use the same vertex.
    for (int32_t Vertex : Corners) P.Corners.Emplace().Vertex = Vertex;
  }
  const int32_t InstancesBefore = Mesh->GetVertexInstanceCount();
  Observer->Log.clear();
  MeshIdList NewPolygons, NewEdges;
  Mesh->CreatePolygons(Polygons, NewPolygons, NewEdges);
  EXPECT_EQ(Mesh->GetVertexInstanceCount(), InstancesBefore + 6) << "one new instance per corner";
  // New: A-C, C-B for the first; C-D, D-B for the second (B-C shared, A-B old).
  EXPECT_EQ(NewEdges.GetCount(), 4);
  MeshIdList Unique;
  // AddUnique skips ids already in the list, so an edge reported twice would bring the count below
  // 4. B-C is the one at risk: the first triangle makes it and the second finds it.
  for (int32_t Edge : NewEdges) Unique.AddUnique(Edge);
  EXPECT_EQ(Unique.GetCount(), 4);
  // The two quads start with 4 + 4 - 1 = 7 edges, as they share one.
  EXPECT_EQ(T().Edges.GetCount(), 7 + 4);
  EXPECT_TRUE(MeshInvariantsHold(T()));
}

// A batch raises its attribute set in one step when it takes new slots;
// the sizes must end as raising them id by id would leave them: the set's
// count one past the highest id it ever held, every channel that long, the
// new elements at their defaults.
TEST(EditableMeshCreation, BatchCreationLeavesTheAttributesAsRaisingThemIdByIdWould) {
  struct Case {
    const char* Name;
    int32_t Freed;      // vertices made after the first four, then deleted
    int32_t Count;      // vertices in the batch
    int32_t Requested;  // the first description's requested id, or -1
  };
  // With freed slots filled first, the rows end as follows. 4 + 2 slots and a batch of 5: two
  // refill, three are new, 9 in all. 4 + 3 slots and a batch of 2: nothing grows, 7. Id 20 on 4
  // slots: 21, with gaps. Id 5 requested, then 4, 6 and 7: 8.
  const Case Cases[] = {
      {"more than the free slots", 2, 5, -1},
      {"fewer than the free slots", 3, 2, -1},
      {"a requested id past the end", 0, 3, 20},
      {"a requested free slot", 2, 4, 5},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    EditableMesh* Mesh = ConstructObject<EditableMesh>(nullptr);
    ASSERT_NE(Mesh, nullptr);
    MeshElementTables& T = *Mesh->ElementTables;
    StandardMeshAttributes::Register(MeshAttributeRegistrar{&T});
    Mesh->StartModification(MeshModificationKind::Final, false);
    MeshIdList Base, Extra;
    Mesh->CreateEmptyVertices(4, Base);
    Mesh->CreateEmptyVertices(C.Freed, Extra);
    Mesh->DeleteOrphanVertices(Extra);
    // Read after the deletion and before the batch. Freed ids still count towards the length, so
    // when the batch fits into the free slots the highest id is an old one that is not in Ids.
    int32_t Highest = T.VertexAttributes.GetElementCount() - 1;
    DynArray<VertexDescription> Batch;
    Batch.AddDefaulted(C.Count);
    Batch[0].RequestedId = C.Requested;
    MeshIdList Ids;
    Mesh->CreateVertices(Batch, Ids);
    Mesh->EndModification(false);
    for (int32_t Id : Ids) Highest = std::max(Highest, Id);
    // The set's count, the table's slot count and the length of a channel are separate numbers,
    // and a batch that raises them in one step could leave one behind. Each is therefore compared
    // on its own.
    EXPECT_EQ(T.VertexAttributes.GetElementCount(), Highest + 1);
    EXPECT_EQ(T.Vertices.GetSlotCount(), Highest + 1);
    const MeshAttributeFloat* Sharpness = T.VertexAttributes.Find<float>(VertexAttribute::CornerSharpness());
    ASSERT_NE(Sharpness, nullptr);
    EXPECT_EQ(Sharpness->GetChannel(0).GetCount(), Highest + 1);
    for (int32_t Id : Ids) {
      EXPECT_EQ(Sharpness->GetChannel(0)[Id], 0.0f);
      EXPECT_EQ(T.GetPosition(Id).x, 0.0f);
    }
    EXPECT_TRUE(MeshInvariantsHold(T));
    // The mesh is built by hand here, outside the fixture, so each row has to give its own back
    // before the next one builds another.
    Mesh->MarkForDisposal();
    CollectGarbage();
  }
}

// Polygon batches raise the instance, edge and polygon sets once and leave
// out the elements' own raises; every attribute must still end exactly as
// long as its table, also when the batch first fills freed slots and then
// takes new ones.
TEST(EditableMeshCreation, PolygonBatchesLeaveEveryAttributeAsLongAsItsTable) {
  EditableMesh* Mesh = ConstructObject<EditableMesh>(nullptr);
  ASSERT_NE(Mesh, nullptr);
  MeshElementTables& T = *Mesh->ElementTables;
  StandardMeshAttributes::Register(MeshAttributeRegistrar{&T});
  // Checks that each attribute set, and each channel of each attribute in it, is as long as its
  // element table. Slots are compared, not live elements, because freed slots keep their place in
  // the channels. The list of kinds is built anew at each call, so the counts are current.
  const auto ExpectSetsMatchTables = [&](const char* Stage) {
    SCOPED_TRACE(Stage);
    const struct {
      const MeshAttributeSet& Set;
      int32_t Slots;
    } Kinds[] = {{T.VertexInstanceAttributes, T.VertexInstances.GetSlotCount()},
                 {T.EdgeAttributes, T.Edges.GetSlotCount()},
                 {T.PolygonAttributes, T.Polygons.GetSlotCount()},
                 {T.TriangleAttributes, T.Triangles.GetSlotCount()}};
    for (const auto& Kind : Kinds) {
      EXPECT_EQ(Kind.Set.GetElementCount(), Kind.Slots);
      Kind.Set.ForEach([&](const InternedName&, const MeshAttribute& Attribute) {
        for (int32_t c = 0; c < Attribute.GetChannelCount(); ++c) EXPECT_EQ(Attribute.GetChannelLength(c), Kind.Slots);
      });
    }
    EXPECT_TRUE(MeshInvariantsHold(T));
  };
  // A strip of Quads quads over two rows of vertices, starting at column First.
  MeshIdList Vertices, Groups, Polygons, NewEdges;
  const auto QuadStrip = [&](int32_t First, int32_t Quads) {
    DynArray<PolygonDescription> Batch;
    for (int32_t x = First; x < First + Quads; ++x) {
      PolygonDescription& P = Batch.Emplace();
      P.Group = Groups[0];
      // The 26 vertices form two rows of 13, so column x owns vertices x and 13 + x. The corners
      // run along one row and back along the other. The column x + 1 must stay at or below 12.
      for (int32_t V : {x, x + 1, 13 + x + 1, 13 + x}) P.Corners.Emplace().Vertex = Vertices[V];
    }
    Mesh->CreatePolygons(Batch, Polygons, NewEdges);
  };
  Mesh->StartModification(MeshModificationKind::Final, true);
  DynArray<PolygonGroupDescription> GroupBatch;
  GroupBatch.AddDefaulted(1);
  Mesh->CreatePolygonGroups(GroupBatch, Groups);
  DynArray<VertexDescription> VertexBatch;
  VertexBatch.AddDefaulted(26);
  Mesh->CreateVertices(VertexBatch, Vertices);
  QuadStrip(0, 4);
  ExpectSetsMatchTables("first batch");
  // A copy of the two ids is needed because Polygons is the output list of the next strip. The two
  // middle quads go, which frees the edge between them and their outer sides.
  const MeshIdList Gone = {Polygons[1], Polygons[2]};
  Mesh->DeletePolygons(Gone, true, false, true, false);
  ASSERT_GT(T.Polygons.GetFreeCount(), 0);
  ASSERT_GT(T.Edges.GetFreeCount(), 0);
  // Columns 5 to 12 touch none of the first strip's columns 0 to 4, so nothing is shared. Seven
  // quads need 7 polygons and 7 * 2 + 8 = 22 edges, against 2 polygons and 5 edges freed: the
  // batch uses up the free slots and then extends the tables.
  QuadStrip(5, 7);  // more polygons, edges and instances than were freed
  // The output list is replaced, not added to: 7, not 4 + 7.
  EXPECT_EQ(Polygons.GetCount(), 7);
  Mesh->EndModification(false);
  ExpectSetsMatchTables("batch over freed slots");
  Mesh->MarkForDisposal();
  CollectGarbage();
}

TEST_F(EditEdgeCases, MissingPerimeterEdgesAreCreatedOneCallEach) {
  // Two perimeter edges of P0 that only it uses go; its triangles stay.
  const MeshIdList Gone = {T().GetEdgeThatConnectsVertices(V[0], V[3]), T().GetEdgeThatConnectsVertices(V[3], V[4])};
  Mesh->RecordingEnabled = false;
  // Deletes in the tables, below the mesh's own operations, which would not leave a polygon with
  // sides that have no edge. Recording is off around it so that the records checked later come
  // from the repair alone.
  for (int32_t Edge : Gone) T().DeleteEdge(Edge, nullptr);
  Mesh->RecordingEnabled = true;
  Observer->Log.clear();
  MeshIdList Created;
  Mesh->CreateMissingPolygonPerimeterEdges(P0, Created);
  ASSERT_EQ(Created.GetCount(), 2);
  EXPECT_EQ(Observer->Log, (std::vector<std::string>{"EdgesCreated " + IdsText({Created[0]}),
                                                     "EdgesCreated " + IdsText({Created[1]})}));
  // The undo of creating an edge is deleting it. As each edge is made by its own call, there are
  // two records and two notifications instead of one with both ids.
  EXPECT_EQ(RecordedClasses(*Mesh), (std::vector<std::string>{"DeleteEdgesChange", "DeleteEdgesChange"}));
  EXPECT_TRUE(MeshInvariantsHold(T()));
  Mesh->CreateMissingPolygonPerimeterEdges(P0, Created);
  EXPECT_EQ(Created.GetCount(), 0) << "nothing is missing any more";
}

TEST_F(EditEdgeCases, EdgeHardnessModes) {
  struct Case {
    EdgeHardnessMode Mode;
    bool ExistingBefore;
    bool NewEdges;
    bool ExistingAfter;
    bool RecordsEntry;
  };
  // The starting hardness is chosen so that a wrong write shows. Under NewSoft the old edge starts
  // hard and must stay hard; under AllSoft it also starts hard and must turn soft. The two hard
  // modes mirror this from a soft start.
  const Case Cases[] = {{EdgeHardnessMode::NewSoft, true, false, true, false},
                        {EdgeHardnessMode::NewHard, false, true, false, false},
                        {EdgeHardnessMode::AllSoft, true, false, false, true},
                        {EdgeHardnessMode::AllHard, false, true, true, true}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(int(C.Mode));
    TearDown();
    SetUp();
    // The far side of P1. The new quad is built onto it, so of its four edges three are new and
    // this one already exists.
    const int32_t Existing = T().GetEdgeThatConnectsVertices(V[2], V[5]);
    Mesh->RecordingEnabled = false;
    Mesh->SetEdgesHard({Existing}, {C.ExistingBefore});
    Mesh->RecordingEnabled = true;
    DynArray<VertexDescription> Vertices;
    Vertices.AddDefaulted(2);
    MeshIdList Ids;
    Mesh->CreateVertices(Vertices, Ids);
    DynArray<PolygonDescription> Polygons;
    PolygonDescription& P = Polygons.Emplace();
    P.Group = G0;
    P.HardnessMode = C.Mode;
    for (int32_t Vertex : {V[2], Ids[0], Ids[1], V[5]}) P.Corners.Emplace().Vertex = Vertex;
    MeshIdList NewPolygons, NewEdges;
    Mesh->TakeRecordedChanges();
    Mesh->CreatePolygons(Polygons, NewPolygons, NewEdges);
    const auto IsHard = [&](int32_t Edge) {
      return T().EdgeAttributes.Find<bool>(EdgeAttribute::IsHard())->GetChannel(0)[Edge];
    };
    ASSERT_EQ(NewEdges.GetCount(), 3);
    for (int32_t Edge : NewEdges) EXPECT_EQ(IsHard(Edge), C.NewEdges);
    EXPECT_EQ(IsHard(Existing), C.ExistingAfter);
    std::unique_ptr<MeshChange> Undo = Mesh->TakeRecordedChanges();
    const auto* Compound = dynamic_cast<MeshCompoundChange*>(Undo.get());
    ASSERT_NE(Compound, nullptr);
    const SetEdgeAttributesChange* Hardness = nullptr;
    for (const auto& Change : Compound->GetChanges())
      if (auto* Found = dynamic_cast<SetEdgeAttributesChange*>(Change.get())) Hardness = Found;
    ASSERT_NE(Hardness, nullptr);
    // The hardness record is there in every mode, but it has an entry only when an existing edge
    // was written. The new edges need none, as undoing the creation removes them.
    ASSERT_EQ(Hardness->Entries.GetCount(), C.RecordsEntry ? 1 : 0);
    if (C.RecordsEntry) {
      EXPECT_EQ(Hardness->Entries[0].Element, Existing);
      EXPECT_EQ(Hardness->Entries[0].Values[0].BoolValue, C.ExistingBefore) << "the record holds the old hardness";
      // The undo takes the new quad away, but P1 still uses the old edge, so its id stays valid
      // for the check below.
      Undo->Apply(*Mesh);
      EXPECT_EQ(IsHard(Existing), C.ExistingBefore);
    }
  }
}

TEST_F(EditEdgeCases, HardThenSoftPolygonsOfOneCallKeepTheirEdgesHardness) {
  DynArray<VertexDescription> Vertices;
  Vertices.AddDefaulted(3);
  MeshIdList Ids;
  Mesh->CreateVertices(Vertices, Ids);
  DynArray<PolygonDescription> Polygons;
  PolygonDescription& First = Polygons.Emplace();
  First.Group = G0;
  First.HardnessMode = EdgeHardnessMode::NewHard;
  for (int32_t Vertex : {V[2], Ids[0], V[5]}) First.Corners.Emplace().Vertex = Vertex;
  PolygonDescription& Second = Polygons.Emplace();
  Second.Group = G0;
  // The edge from V[5] to Ids[0] is new to the first triangle but already exists for the second,
  // whose default mode leaves existing edges alone. Applying one mode to all new edges at the end
  // of the call would break this.
  for (int32_t Vertex : {V[5], Ids[0], Ids[1]}) Second.Corners.Emplace().Vertex = Vertex;
  MeshIdList NewPolygons, NewEdges;
  Mesh->CreatePolygons(Polygons, NewPolygons, NewEdges);
  const auto IsHard = [&](int32_t A, int32_t B) {
    return T().EdgeAttributes.Find<bool>(EdgeAttribute::IsHard())->GetChannel(0)[T().GetEdgeThatConnectsVertices(A, B)];
  };
  EXPECT_TRUE(IsHard(V[2], Ids[0]));
  EXPECT_TRUE(IsHard(Ids[0], V[5])) << "the shared edge was made by the hard polygon";
  EXPECT_FALSE(IsHard(Ids[0], Ids[1]));
  EXPECT_FALSE(IsHard(Ids[1], V[5]));
}

TEST_F(EditEdgeCases, DeletionsRecordInReverseAndCascadeOrphans) {
  DynArray<EdgeDescription> Edges;
  Edges.Emplace() = {V[0], V[5], {}, EdgeId::Invalid};
  Edges.Emplace() = {V[3], V[2], {}, EdgeId::Invalid};
  MeshIdList Lone;
  Mesh->CreateEdges(Edges, Lone);
  // Two different values, so that bringing the edges back under swapped ids would be noticed
  // below.
  Mesh->SetEdgesCreaseSharpness(Lone, {1.5f, 2.5f});
  Mesh->TakeRecordedChanges();
  Mesh->DeleteEdges(Lone, false);
  std::unique_ptr<MeshChange> Undo = Mesh->TakeRecordedChanges();
  const auto* Compound = dynamic_cast<MeshCompoundChange*>(Undo.get());
  ASSERT_NE(Compound, nullptr);
  const auto* Create = dynamic_cast<CreateEdgesChange*>(Compound->GetChanges()[0].get());
  ASSERT_NE(Create, nullptr);
  ASSERT_EQ(Create->Descriptions.GetCount(), 2);
  // The last edge deleted is the first to come back. Each description asks for its old id, which
  // lets records and callers that still hold these ids go on working after the undo.
  EXPECT_EQ(Create->Descriptions[0].RequestedId, Lone[1]);
  EXPECT_EQ(Create->Descriptions[1].RequestedId, Lone[0]);
  Observer->Log.clear();
  Undo->Apply(*Mesh);
  ASSERT_FALSE(Observer->Log.empty());
  EXPECT_EQ(Observer->Log[0], "EdgesCreated " + IdsText({Lone[1], Lone[0]}));
  const auto* Crease = T().EdgeAttributes.Find<float>(EdgeAttribute::CreaseSharpness());
  EXPECT_EQ(Crease->GetChannel(0)[Lone[0]], 1.5f);
  EXPECT_EQ(Crease->GetChannel(0)[Lone[1]], 2.5f);

  // With orphaned edges to delete, an edge without polygons stays.
  Mesh->DeleteEdgeAndConnectedPolygons(Lone[0], true, true, true, true);
  EXPECT_TRUE(Mesh->IsValidEdge(Lone[0]));
  // The lone edges have to go explicitly. Left in place they would add to the edge count below and
  // keep V[2] and V[5] from becoming orphans.
  Mesh->DeleteEdges(Lone, false);

  // One quad of two with every flag: the shared edge and corners stay.
  Mesh->DeletePolygons({P1}, true, true, true, true);
  EXPECT_EQ(Mesh->GetEdgeCount(), 4);
  EXPECT_TRUE(Mesh->IsValidEdge(Shared));
  EXPECT_EQ(Mesh->GetVertexInstanceCount(), 4);
  EXPECT_EQ(Mesh->GetVertexCount(), 4);
  EXPECT_FALSE(Mesh->IsValidVertex(V[2]));
  EXPECT_TRUE(MeshInvariantsHold(T()));

  // The vertex goes with its last edge; the edges already taken are skipped.
  Mesh->DeleteVertexAndConnectedEdgesAndPolygons(V[0], true, true, true, true);
  EXPECT_FALSE(Mesh->IsValidVertex(V[0]));
  EXPECT_EQ(Mesh->GetPolygonCount(), 0);
  EXPECT_EQ(Mesh->GetVertexCount(), 0);
  EXPECT_EQ(Mesh->GetPolygonGroupCount(), 1) << "the emptied group went, the empty one stays";
  EXPECT_TRUE(MeshInvariantsHold(T()));
}

TEST_F(EditEdgeCases, DeletedPolygonsLeaveThePendingSets) {
  Mesh->StartModification(MeshModificationKind::Final, false);
  Mesh->FlipPolygons({P0});
  Mesh->MoveVertices({{V[0], {0, 0, 1}}});
  Mesh->DeletePolygons({P0}, false, false, false, false);
  // Checked while the modification is still open. The end works through these sets, and an id left
  // in them would make it look up a polygon that no longer exists.
  EXPECT_FALSE(Mesh->PendingFlippedPolygons.Contains(P0));
  EXPECT_FALSE(Mesh->PendingTangentPolygons.Contains(P0));
  EXPECT_FALSE(Mesh->PendingRetriangulatePolygons.Contains(P0));
  Mesh->EndModification(false);
  EXPECT_TRUE(MeshInvariantsHold(T()));
}

TEST_F(EditEdgeCases, GroupAssignmentsDeleteOnlyGroupsLeftEmpty) {
  struct Case {
    const char* Name;
    // The moves run in list order and a polygon may appear twice. In the second row G0 is empty
    // after two moves and gets P0 back in the third, so emptiness has to be judged after the whole
    // list, not after each move.
    std::vector<std::pair<int, int>> Moves;  // polygon index (0, 1) -> group index (0, 1)
    bool G0Survives;
  };
  const Case Cases[] = {{"both polygons leave G0", {{0, 1}, {1, 1}}, false},
                        {"a later move refills G0", {{0, 1}, {1, 1}, {0, 0}}, true},
                        {"one polygon stays", {{1, 1}}, true}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TearDown();
    SetUp();
    const int32_t Polys[] = {P0, P1}, Groups[] = {G0, G1};
    DynArray<PolygonGroupAssignment> Moves;
    for (auto [P, G] : C.Moves) Moves.Add({Polys[P], Groups[G]});
    Observer->Log.clear();
    Mesh->SetPolygonsPolygonGroup(Moves, true);
    EXPECT_EQ(Mesh->IsValidPolygonGroup(G0), C.G0Survives);
    EXPECT_TRUE(MeshInvariantsHold(T()));
    std::unique_ptr<MeshChange> Undo = Mesh->TakeRecordedChanges();
    std::vector<std::string> Want = {"SetPolygonsPolygonGroupChange"};
    if (!C.G0Survives) Want.push_back("CreatePolygonGroupsChange");
    // The creation of the group is recorded after the assignment, so a run from last to first
    // brings G0 back under its old id before the polygons are moved into it.
    EXPECT_EQ(ClassesOf(Undo.get()), Want);
    Undo->Apply(*Mesh);
    EXPECT_TRUE(Mesh->IsValidPolygonGroup(G0));
    EXPECT_EQ(Mesh->GetGroupForPolygon(P0), G0);
    EXPECT_EQ(Mesh->GetGroupForPolygon(P1), G0);
    EXPECT_TRUE(MeshInvariantsHold(T()));
  }
}

TEST_F(EditEdgeCases, CornerEditsRecordOldInstancesAndSplitSharedCorners) {
  // Index 7 is outside the quad: nothing changes there and the record
  // holds the invalid instance.
  DynArray<PolygonCornerChange> Changes;
  PolygonCornerChange& Change = Changes.Emplace();
  Change.Polygon = P0;
  Change.Corners.Add({7, Corner(P0, V[0])});
  Mesh->ChangePolygonsVertexInstances(Changes);
  std::unique_ptr<MeshChange> Undo = Mesh->TakeRecordedChanges();
  const auto* Compound = dynamic_cast<MeshCompoundChange*>(Undo.get());
  ASSERT_NE(Compound, nullptr);
  const auto* Record = dynamic_cast<ChangePolygonsVertexInstancesChange*>(Compound->GetChanges()[0].get());
  ASSERT_NE(Record, nullptr);
  // The quad has corners 0 to 3. The invalid instance marks that there was nothing to restore, and
  // applying such a record must again leave the polygon as it was.
  EXPECT_EQ(Record->Changes[0].Corners[0].VertexInstance, VertexInstanceId::Invalid);
  Undo->Apply(*Mesh);
  EXPECT_TRUE(MeshInvariantsHold(T()));

  // A shared corner gets its own instance with the old values and the new.
  const int32_t SharedInstance = Corner(P0, V[1]);
  ASSERT_EQ(SharedInstance, Corner(P1, V[1]));
  DynArray<MeshAttributeValues> Values;
  Values.AddDefaulted(4);
  // Values has one list for each corner, in the polygon's own order, so the index is looked up. An
  // empty list leaves its corner unchanged.
  Values[Mesh->FindPolygonCornerOfVertex(P0, V[1])].Add(Uv({7, 8}));
  Mesh->SetPolygonCornerAttributesOfPolygon(P0, Values);
  const int32_t Split = Corner(P0, V[1]);
  EXPECT_NE(Split, SharedInstance);
  EXPECT_EQ(Corner(P1, V[1]), SharedInstance);
  const auto* Uvs = T().VertexInstanceAttributes.Find<Vector2>(VertexInstanceAttribute::TextureCoordinate());
  EXPECT_EQ(Uvs->GetChannel(0)[Split].x, 7.0f);
  EXPECT_EQ(Uvs->GetChannel(0)[SharedInstance].x, 1.0f);
  EXPECT_EQ(InstanceNormal(Split).z, InstanceNormal(SharedInstance).z) << "the copy keeps the other values";
  // A corner used by one polygon only is written in place.
  const int32_t Own = Corner(P0, V[0]);
  // Clears the edit made before, so that this call writes only the corner at V[0].
  Values[Mesh->FindPolygonCornerOfVertex(P0, V[1])].Reset();
  Values[Mesh->FindPolygonCornerOfVertex(P0, V[0])].Add(Uv({4, 4}));
  Mesh->SetPolygonCornerAttributesOfPolygon(P0, Values);
  EXPECT_EQ(Corner(P0, V[0]), Own);
  EXPECT_EQ(Uvs->GetChannel(0)[Own].x, 4.0f);
  EXPECT_TRUE(MeshInvariantsHold(T()));
}

TEST_F(EditEdgeCases, HardByAngleComparesTheNeighbourNormals) {
  // A quad standing up on P1's far edge, and a lone edge.
  DynArray<VertexDescription> Vertices;
  // Together with V[2] and V[5] these two points span a quad in the plane x = 2, at a right angle
  // to P1. The fold and the flat shared edge thus lie well to either side of the limit.
  Vertices.Emplace().Values.Add(Position({2, 0, 1}));
  Vertices.Emplace().Values.Add(Position({2, 1, 1}));
  MeshIdList Ids;
  Mesh->CreateVertices(Vertices, Ids);
  DynArray<PolygonDescription> Polygons;
  Polygons.Add(Quad({V[5], V[2], Ids[0], Ids[1]}));
  MeshIdList NewPolygons, NewEdges;
  Mesh->CreatePolygons(Polygons, NewPolygons, NewEdges);
  DynArray<EdgeDescription> Edges;
  Edges.Emplace() = {V[0], V[5], {}, EdgeId::Invalid};
  MeshIdList Lone;
  Mesh->CreateEdges(Edges, Lone);
  const int32_t Fold = T().GetEdgeThatConnectsVertices(V[2], V[5]);
  Mesh->SetEdgesHardByAngle({Shared, Fold, Lone[0]}, 0.9f);
  const auto* Hard = T().EdgeAttributes.Find<bool>(EdgeAttribute::IsHard());
  EXPECT_FALSE(Hard->GetChannel(0)[Shared]) << "coplanar";
  EXPECT_TRUE(Hard->GetChannel(0)[Fold]) << "perpendicular";
  EXPECT_FALSE(Hard->GetChannel(0)[Lone[0]]) << "no polygon";
}

TEST_F(EditEdgeCases, HardEdgeSplitsOnAGrid) {
  // A 2 x 2 grid around the centre vertex C.
  DynArray<VertexDescription> Vertices;
  // Vertex (x, y) of the grid is G[y * 3 + x], so G[4] is the centre. The offset of 5 in y keeps
  // the grid clear of the fixture's two quads. Polygons 0 and 1 form the lower row, 2 and 3 the
  // upper one.
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 3; ++x) Vertices.Emplace().Values.Add(Position({float(x), float(y) + 5, 0}));
  MeshIdList G;
  Mesh->CreateVertices(Vertices, G);
  DynArray<PolygonDescription> Polygons;
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 2; ++x)
      Polygons.Add(Quad({G[y * 3 + x], G[y * 3 + x + 1], G[(y + 1) * 3 + x + 1], G[(y + 1) * 3 + x]}));
  MeshIdList NewPolygons, NewEdges;
  // Creation gives each corner its own instance, and the end of the modification welds those that
  // match. Without the bracket the centre would not start from the single instance asserted below.
  Mesh->StartModification(MeshModificationKind::Final, false);
  Mesh->CreatePolygons(Polygons, NewPolygons, NewEdges);
  Mesh->EndModification(false);
  const int32_t C = G[4];
  ASSERT_EQ(T().Vertices[C].VertexInstanceIds.GetCount(), 1);
  const int32_t Left = T().GetEdgeThatConnectsVertices(G[3], C);
  const int32_t Right = T().GetEdgeThatConnectsVertices(C, G[5]);

  // With this edge alone hard, the polygons around C still connect through the other three edges,
  // in the order 0, 1, 3, 2, and stay one region. Once the right edge is hard too, the ring falls
  // into the regions 0, 1 and 2, 3.
  Mesh->SetEdgesHard({Left}, {true});
  EXPECT_EQ(T().Vertices[C].VertexInstanceIds.GetCount(), 1) << "the polygons still meet around the far side";
  Mesh->SetEdgesHard({Right}, {true});
  ASSERT_EQ(T().Vertices[C].VertexInstanceIds.GetCount(), 2);
  // The lower row keeps the old instance, the upper one gets the copy.
  const int32_t Old = T().Vertices[C].VertexInstanceIds[0];
  EXPECT_EQ(Corner(NewPolygons[0], C), Old);
  EXPECT_EQ(Corner(NewPolygons[1], C), Old);
  EXPECT_NE(Corner(NewPolygons[2], C), Old);
  EXPECT_EQ(Corner(NewPolygons[2], C), Corner(NewPolygons[3], C));
  // At the left edge's border end the two polygons met only across it.
  EXPECT_EQ(T().Vertices[G[3]].VertexInstanceIds.GetCount(), 2);
  EXPECT_NE(Corner(NewPolygons[0], G[3]), Corner(NewPolygons[2], G[3]));
  // An instance of one polygon is left alone.
  EXPECT_EQ(T().Vertices[G[0]].VertexInstanceIds.GetCount(), 1);
  EXPECT_TRUE(MeshInvariantsHold(T()));
}

TEST_F(EditEdgeCases, SubdivisionLevelChangesNotifyOnlyWhenThePreviewGoes) {
  struct Case {
    int32_t From, To;
    bool Notifies;
  };
  const Case Cases[] = {{2, 0, true}, {0, 2, false}, {2, 3, false}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.From * 10 + C.To);
    // Set directly and not through SetSubdivisionLevel, so that the record taken further down
    // holds only the change under test.
    Mesh->Preview.Level = C.From;
    Observer->Log.clear();
    Mesh->SetSubdivisionLevel(C.To);
    EXPECT_EQ(Mesh->GetSubdivisionLevel(), C.To);
    EXPECT_EQ(!Observer->Log.empty(), C.Notifies);
    // Applying the record sets the old level back, notifying by the same rule.
    std::unique_ptr<MeshChange> Undo = Mesh->TakeRecordedChanges();
    Observer->Log.clear();
    std::unique_ptr<MeshChange> Redo = Undo->Apply(*Mesh);
    EXPECT_EQ(Mesh->GetSubdivisionLevel(), C.From);
    // The undo runs from To back to From, so it is the other direction that notifies: the row from
    // 0 to 2 is quiet at first, and its undo from 2 to 0 tells the observers.
    EXPECT_EQ(!Observer->Log.empty(), C.From == 0 && C.To > 0);
    ASSERT_NE(Redo, nullptr);
    Redo->Apply(*Mesh);
    EXPECT_EQ(Mesh->GetSubdivisionLevel(), C.To);
  }
  // A negative count is brought up to 0.
  Mesh->SetTextureCoordinateCount(-3);
  EXPECT_EQ(Mesh->GetTextureCoordinateCount(), 0);
}

TEST_F(EditEdgeCases, PointLookupAndObserverRequests) {
  int32_t Triangle = 0;
  Vector3 Weights;
  EXPECT_NE(Mesh->FindPolygonTriangleAtPoint(Triangle, P0, {0.25f, 0.5f, 0}, Weights), TriangleId::Invalid);
  EXPECT_NE(Triangle, TriangleId::Invalid);
  EXPECT_GE(Weights.x, 0.0f);
  EXPECT_GE(Weights.y, 0.0f);
  EXPECT_GE(Weights.z, 0.0f);
  // The point lies over P1, not P0. Both the result and the output id become invalid, but the
  // weights are still written, and a negative one shows that the point is outside; callers must
  // test the id before they use the weights.
  EXPECT_EQ(Mesh->FindPolygonTriangleAtPoint(Triangle, P0, {1.5f, 0.5f, 0}, Weights), TriangleId::Invalid);
  EXPECT_EQ(Triangle, TriangleId::Invalid);
  EXPECT_LT(std::min({Weights.x, Weights.y, Weights.z}), 0.0f);

  auto* Second = ConstructObject<EditLogObserver>(nullptr);
  Second->Answer = Mesh;
  Mesh->Observers.Add(Second);
  Observer->Log.clear();
  EXPECT_EQ(Mesh->QueryObserversRequestC(nullptr), Mesh);
  Mesh->BroadcastRequestB();
  EXPECT_EQ(Observer->Log, (std::vector<std::string>{"RequestC", "RequestB"}));
  EXPECT_EQ(Second->Log, (std::vector<std::string>{"RequestC", "RequestB"}));
  // Taken out of the mesh's list before it is marked for disposal, so that the mesh does not go on
  // calling an observer that is on its way out.
  Mesh->Observers.RemoveAll(Second);
  Second->MarkForDisposal();
  BoundsRecord Box;
  EXPECT_EQ(Mesh->ComputeBoundingBox(Box).Max.x, 2.0f);
}

TEST_F(EditEdgeCases, SecondIdenticalModificationAllocatesNothing) {
  // The observers' logs and the change records allocate by themselves, so both are switched off to
  // leave only the cost of the modification.
  Mesh->Observers.Reset();
  Mesh->RecordingEnabled = false;
  // The arguments are the caller's: made before counting.
  const DynArray<VertexMove> Up = {{V[4], {1, 1, 0.5f}}, {V[0], {0, 0, 0}}};
  const DynArray<VertexMove> Down = {{V[4], {1, 1, 0}}, {V[0], {0, 0, 0}}};
  const MeshIdList Flip = {P1};
  const auto Modification = [&](const DynArray<VertexMove>& Moves) {
    Mesh->StartModification(MeshModificationKind::Final, false);
    Mesh->MoveVertices(Moves);
    Mesh->FlipPolygons(Flip);
    Mesh->EndModification(false);
  };
  // The first pair lets the working containers grow to the size they need. It also ends where it
  // began: the height goes to 0.5 and back to 0, and P1 is flipped twice. The counted pair
  // therefore repeats the same work on the same mesh.
  Modification(Up);
  Modification(Down);
  CountingAllocator Counter;
  Modification(Up);
  Modification(Down);
  EXPECT_EQ(Counter.Allocations(), 0);
  EXPECT_TRUE(MeshInvariantsHold(T()));
}

// An observer that overrides nothing: every operation is fatal.
class SilentObserver : public EditableMeshObserver {
  DECLARE_REFLECTED_CLASS(SilentObserver, EditableMeshObserver)
};

TEST(EditableMeshObserverBase, EveryOperationIsAFatalError) {
  auto* O = ConstructObject<SilentObserver>(nullptr);
  EditableMeshObserver& B = *O;
  EditableMesh* M = nullptr;
  const MeshIdList Ids;
  const MeshAttributeValue Value;
  const DynArray<PolygonGroupChange> Changes;
  // The remapping is never read by the base: any storage stands in for it.
  alignas(16) unsigned char RemappingStorage[64] = {};
  const auto& Remapping = *reinterpret_cast<const ElementIdRemapping*>(RemappingStorage);
  // The operations that return something also check their value: false or null must still come
  // back after the error is reported. The mesh pointer is null throughout, so the base versions
  // must not read through it.
  const std::function<void()> Operations[] = {
      [&] { B.OnRequestA(M); },
      [&] { B.OnChangeBegin(M, true); },
      [&] { B.OnRebuild(M); },
      [&] { B.OnChangeEnd(M, true, false); },
      [&] { B.OnModificationStarted(M, MeshModificationKind::Final, false); },
      [&] { B.OnModificationEnded(M); },
      [&] { B.OnElementIdsRemapped(M, Remapping); },
      [&] { EXPECT_FALSE(B.ObserverReadyA(M)); },
      [&] { EXPECT_FALSE(B.ObserverReadyB(M)); },
      [&] { B.OnRequestB(M); },
      [&] { EXPECT_EQ(B.OnRequestC(M, nullptr), nullptr); },
      [&] { B.Unused12(M); },
      [&] { B.Unused13(M); },
      [&] { B.Unused14(M); },
      [&] { B.OnVertexInstancesDeleting(M, Ids); },
      [&] { B.OnVerticesDeleting(M, Ids); },
      [&] { B.OnEmptyVerticesCreated(M, Ids); },
      [&] { B.OnVerticesCreated(M, Ids); },
      [&] { B.OnVertexInstancesCreated(M, Ids); },
      [&] { B.OnVertexAttributeSet(M, 0, Value); },
      [&] { B.OnVertexInstanceAttributeSet(M, 0, Value); },
      [&] { B.OnEdgesCreated(M, Ids); },
      [&] { B.OnEdgesDeleting(M, Ids); },
      [&] { B.Unused24(M); },
      [&] { B.OnEdgeAttributeSet(M, 0, Value); },
      [&] { B.OnPolygonsCreated(M, Ids); },
      [&] { B.OnPolygonsDeleting(M, Ids); },
      [&] { B.OnPolygonCornersChanged(M, Ids); },
      [&] { B.Unused29(M); },
      [&] { B.OnPolygonGroupsCreated(M, Ids); },
      [&] { B.OnPolygonGroupsDeleting(M, Ids); },
      [&] { B.OnPolygonGroupAttributeSet(M, 0, Value); },
      [&] { B.OnPolygonGroupsChanging(M, Changes); },
      [&] { B.OnPolygonsRetriangulated(M, Ids); },
  };
  ASSERT_EQ(std::size(Operations), 34u);
  std::set<int32_t> Lines;
  for (size_t i = 0; i < std::size(Operations); ++i) {
    // While the recorder lives, a fatal error is noted and control returns to the caller, which
    // lets the loop go on. A new one for each operation starts its counts from zero, so a report
    // can be tied to a single call.
    FatalErrorRecorder Fatal;
    Operations[i]();
    const auto Reports = Fatal.Reports();
    ASSERT_EQ(Reports.size(), 1u) << "operation " << i + 1;
    EXPECT_EQ(Fatal.BreakCount(), 1) << "operation " << i + 1;
    // Collecting the lines in a set catches operations that share one reporting place: two with
    // the same line would leave fewer than 34 entries.
    Lines.insert(Reports[0].Line);
  }
  EXPECT_EQ(Lines.size(), 34u) << "each operation reports its own line";
  O->MarkForDisposal();
  CollectGarbage();
}

}  // namespace

DEFINE_REFLECTED_CLASS(SilentObserver, u"/Script/EditableMeshTests", 0)
