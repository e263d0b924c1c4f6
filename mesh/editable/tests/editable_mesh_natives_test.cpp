#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>

#include "host/objects/functions.h"
#include "host/startup/modules.h"
#include "host/testing/log_capture.h"
#include "host/testing/mesh_invariant_testing.h"
#include "host/testing/world_testing.h"
#include "mesh/editable/component_mesh_providers.h"
#include "mesh/editable/editable_mesh_natives.h"
#include "mesh/editable/tests/component_mesh_testing.h"

namespace {

// Calls the native Name of Mesh with Block; false when the call was not made.
template <typename Block>
bool CallNative(EditableMesh& Mesh, const char16_t* Name, Block& Parameters) {
  ReflectedFunction* Function = ReflectedClass::FindFunction(EditableMesh::StaticClass(), InternedName(Name));
  return Function && CallScriptFunction(&Mesh, Function, &Parameters);
}
bool CallNative(EditableMesh& Mesh, const char16_t* Name) {
  ReflectedFunction* Function = ReflectedClass::FindFunction(EditableMesh::StaticClass(), InternedName(Name));
  return Function && CallScriptFunction(&Mesh, Function, nullptr);
}

bool LogHas(const LogCapture& Log, const std::u16string& Part, size_t From = 0) {
  const std::vector<std::u16string> Texts = Log.Texts();
  for (size_t i = From; i < Texts.size(); ++i)
    if (Texts[i].find(Part) != std::u16string::npos) return true;
  return false;
}

// A script value of attribute Name in channel 0, of type code Type.
MeshScriptAttributeValue ScriptValue(const InternedName& Name, MeshValueType Type) {
  MeshScriptAttributeValue V;
  V.Name = Name;
  V.Type = uint8_t(Type);
  return V;
}

// Runs Edit by name between the modification natives.
template <typename Edit>
void InModification(EditableMesh& M, Edit&& Run) {
  MeshStartModificationParameters Start;
  Start.Kind = uint8_t(MeshModificationKind::Final);
  Start.IsTopologyChange = true;
  ASSERT_TRUE(CallNative(M, u"StartModification", Start));
  Run();
  MeshBoolParameters End;
  ASSERT_TRUE(CallNative(M, u"EndModification", End));
}

class MeshNatives : public ::testing::Test {
 protected:
  QuadMeshOptions Options;
  StaticMesh Asset;
  MeshComponent* Component = nullptr;
  EditableMesh* Mesh = nullptr;
  LogCapture Log;

  MeshNatives() {
    BuildQuadMesh(Asset, Options);
    Component = ConstructObject<MeshComponent>(GetDefaultObjectOwner());
    Component->SetMesh(&Asset);
    Mesh = CreateEditableMeshForComponentB(Component, {Component, nullptr, 0, 0});
  }
  ~MeshNatives() override {
    Mesh->MarkForDisposal();
    Component->MarkForDisposal();
  }
};

TEST_F(MeshNatives, EveryListedNativeIsRegisteredWithItsParameterStruct) {
  const char16_t* Names[] = {
      u"HasRecordedChanges", u"IsRecordingEnabled", u"SetRecordingEnabled", u"StartModification",
      u"EndModification", u"IsBeingModified", u"NotifyObserversMeshChanged", u"RebuildObserverMaps",
      u"AreObserversReadyA", u"AreObserversReadyB", u"BroadcastRequestB", u"QueryObserversRequestC",
      u"GetScriptFlag", u"SetScriptFlag", u"IsSpatialIndexEnabled", u"SetSpatialIndexEnabled",
      u"GetInvalidVertexId", u"GetInvalidEdgeId", u"GetInvalidPolygonId", u"GetInvalidPolygonGroupId",
      u"MakeElementId", u"DoNothingNative", u"GetNullObject", u"CreateEmptyVertices",
      u"CreateMissingPolygonPerimeterEdges", u"DeleteOrphanVertices", u"DeleteVertexInstances", u"DeleteEdges",
      u"DeletePolygons", u"DeletePolygonGroups", u"DeleteEdgeAndConnectedPolygons",
      u"DeleteVertexAndConnectedEdgesAndPolygons", u"SetEdgesHard", u"SetEdgesHardByAngle",
      u"SetEdgesCreaseSharpness", u"SetVerticesCornerSharpness", u"SetPolygonsPolygonGroup", u"FlipPolygons",
      u"MoveVertices", u"SetSubdivisionLevel", u"SetTextureCoordinateCount", u"ComputeBoundingBox",
      u"TriangulatePolygons", u"RemoveEdgeMergingPolygons", u"RemoveVertexJoiningEdges", u"MergeVertices",
      u"GetVertexCount", u"GetVertexInstanceCount", u"GetEdgeCount", u"GetPolygonCount", u"GetPolygonGroupCount",
      u"IsValidVertex", u"IsValidEdge", u"IsValidPolygon", u"IsValidPolygonGroup", u"IsOrphanedVertex",
      u"GetVertexInstanceVertex", u"GetVertexConnectedEdgeCount", u"GetVertexConnectedEdge",
      u"GetVertexConnectedEdges", u"GetVertexConnectedPolygons", u"GetVertexAdjacentVertices",
      u"GetVertexInstanceConnectedPolygonCount", u"GetVertexInstanceConnectedPolygon",
      u"GetVertexInstanceConnectedPolygons", u"GetEdgeVertex", u"GetEdgeVertices", u"GetEdgeThatConnectsVertices",
      u"GetVertexPairEdge", u"GetEdgeConnectedPolygonCount", u"GetEdgeConnectedPolygon", u"GetEdgeConnectedPolygons",
      u"GetEdgeLoopElements", u"GetPolygonCornerCount", u"GetPolygonCornerVertex", u"GetPolygonCornerVertexInstance",
      u"GetPolygonVertices", u"GetPolygonVertexInstances", u"GetPolygonPerimeterEdge", u"GetPolygonPerimeterEdges",
      u"GetPolygonAdjacentPolygons", u"GetPolygonTriangleCount", u"GetPolygonTriangle", u"GetGroupForPolygon",
      u"GetFirstPolygonGroup", u"GetPolygonGroupPolygonCount", u"GetPolygonInGroup", u"FindPolygonCornerOfVertex",
      u"FindPolygonPerimeterEdgeIndex", u"GetSubdivisionLevel", u"HasSubdivisionPreview",
      u"GetTextureCoordinateCount", u"ComputeBoundingBoxAndSphere", u"ComputePolygonCenter", u"ComputePolygonNormal",
      u"ComputePolygonPlane", u"ComputePolygonsSharedEdges", u"ComputePolygonTangentBasis", u"FindPolygonsInVolume",
      u"FindPolygonsAlongSegment", u"FindPolygonsCrossingPlane", u"ExtrudePolygons", u"InsetPolygons",
      u"BevelPolygons", u"SplitEdge", u"FindEdgeRing", u"InsertEdgeLoop", u"ExtendEdges", u"ExtendVertices",
      u"QuadrangulateMesh", u"SplitMeshByPlane", u"TessellatePolygons", u"CreateVertices",
      u"CreateVertexInstances", u"CreateEdges", u"CreatePolygonGroups", u"SetVertexAttributes",
      u"SetVertexInstanceAttributes", u"SetEdgeAttributes", u"CreatePolygons", u"ChangePolygonsVertexInstances",
      u"SetPolygonCornerAttributes", u"SplitPolygons", u"GetSubdivisionOutput"};
  for (const char16_t* Name : Names) {
    EXPECT_NE(ReflectedClass::FindFunction(EditableMesh::StaticClass(), InternedName(Name)), nullptr)
        << std::string(Name, Name + std::char_traits<char16_t>::length(Name));
  }
}

// A call by name, what it must answer, and whether it must be refused.
struct NativeCase {
  const char* Name;
  std::function<void(EditableMesh&, const LogCapture&)> Run;
};

TEST_F(MeshNatives, CallsByNameAnswerAndRefuseAsTheirChecksSay) {
  const NativeCase Cases[] = {
      {"omitted id reads as invalid",
       [](EditableMesh& M, const LogCapture&) {
         MeshIdToBoolParameters P;  // Id left at its default
         ASSERT_TRUE(CallNative(M, u"IsValidVertex", P));
         EXPECT_EQ(P.Id, -1);
         EXPECT_FALSE(P.ReturnValue);
         MeshIdToIntParameters Q;
         ASSERT_TRUE(CallNative(M, u"GetPolygonCornerCount", Q));
         EXPECT_EQ(Q.ReturnValue, 0);
       }},
      {"counts and invalid ids",
       [](EditableMesh& M, const LogCapture&) {
         MeshIntResultParameters P;
         ASSERT_TRUE(CallNative(M, u"GetPolygonCount", P));
         EXPECT_EQ(P.ReturnValue, M.GetPolygonCount());
         ASSERT_TRUE(CallNative(M, u"GetInvalidPolygonGroupId", P));
         EXPECT_EQ(P.ReturnValue, PolygonGroupId::Invalid);
         MeshIntToIntParameters Q;
         Q.Value = 42;
         ASSERT_TRUE(CallNative(M, u"MakeElementId", Q));
         EXPECT_EQ(Q.ReturnValue, 42);
       }},
      {"recording switch keeps its records",
       [](EditableMesh& M, const LogCapture&) {
         MeshBoolParameters On;
         On.Value = true;
         ASSERT_TRUE(CallNative(M, u"SetRecordingEnabled", On));
         MeshBoolResultParameters Is;
         ASSERT_TRUE(CallNative(M, u"IsRecordingEnabled", Is));
         EXPECT_TRUE(Is.ReturnValue);
       }},
      {"deleting a dead polygon is refused",
       [](EditableMesh& M, const LogCapture& Log) {
         const int32_t Before = M.GetPolygonCount();
         MeshDeletePolygonsParameters P;
         P.Ids.Add(0);
         P.Ids.Add(999);
         ASSERT_TRUE(CallNative(M, u"DeletePolygons", P));
         EXPECT_EQ(M.GetPolygonCount(), Before);
         EXPECT_TRUE(LogHas(Log, u"DeletePolygons refused"));
       }},
      {"deleting a polygon twice in one list is refused",
       [](EditableMesh& M, const LogCapture& Log) {
         const int32_t Before = M.GetPolygonCount();
         MeshDeletePolygonsParameters P;
         P.Ids.Add(1);
         P.Ids.Add(1);
         ASSERT_TRUE(CallNative(M, u"DeletePolygons", P));
         EXPECT_EQ(M.GetPolygonCount(), Before);
         EXPECT_TRUE(LogHas(Log, u"DeletePolygons refused"));
       }},
      {"orphan deletion of a connected vertex is refused",
       [](EditableMesh& M, const LogCapture& Log) {
         MeshIdListParameters P;
         P.Ids.Add(0);
         ASSERT_TRUE(CallNative(M, u"DeleteOrphanVertices", P));
         EXPECT_TRUE(M.IsValidVertex(0));
         EXPECT_TRUE(LogHas(Log, u"not an orphan"));
       }},
      {"deleting a group that holds polygons is refused",
       [](EditableMesh& M, const LogCapture& Log) {
         MeshIdListParameters P;
         P.Ids.Add(M.GetFirstPolygonGroup());
         ASSERT_TRUE(CallNative(M, u"DeletePolygonGroups", P));
         EXPECT_TRUE(M.IsValidPolygonGroup(P.Ids[0]));
         EXPECT_TRUE(LogHas(Log, u"not empty"));
       }},
      {"a value list shorter than its ids is refused",
       [](EditableMesh& M, const LogCapture& Log) {
         MeshIdListBoolListParameters P;
         P.Ids.Add(0);
         P.Ids.Add(1);
         P.Values.Add(true);
         ASSERT_TRUE(CallNative(M, u"SetEdgesHard", P));
         EXPECT_TRUE(LogHas(Log, u"shorter than the id list"));
         EXPECT_FALSE(M.ElementTables->EdgeAttributes.Find<bool>(EdgeAttribute::IsHard())->GetChannel(0)[0]);
       }},
      {"an out-of-range enumeration is refused",
       [](EditableMesh& M, const LogCapture& Log) {
         MeshStartModificationParameters P;
         P.Kind = 7;
         ASSERT_TRUE(CallNative(M, u"StartModification", P));
         EXPECT_FALSE(M.IsBeingModified());
         EXPECT_TRUE(LogHas(Log, u"kind is out of range"));
       }},
      {"move by name with defaults",
       [](EditableMesh& M, const LogCapture&) {
         MeshStartModificationParameters Start;
         Start.Kind = uint8_t(MeshModificationKind::Final);
         ASSERT_TRUE(CallNative(M, u"StartModification", Start));
         MeshVertexMovesParameters P;
         P.Moves.Add({});
         P.Moves[0].Vertex = 2;
         P.Moves[0].NewPosition = {2, 0, 3};
         ASSERT_TRUE(CallNative(M, u"MoveVertices", P));
         MeshBoolParameters End;
         ASSERT_TRUE(CallNative(M, u"EndModification", End));
         EXPECT_EQ(M.ElementTables->GetPosition(2).z, 3.0f);
       }},
      {"queries write their out lists",
       [](EditableMesh& M, const LogCapture&) {
         MeshIdToListParameters P;
         P.Id = 0;
         ASSERT_TRUE(CallNative(M, u"GetPolygonVertices", P));
         EXPECT_EQ(P.Out.GetCount(), 3);
         MeshOutListParameters Q;
         Q.Out.Add(77);  // the out list is appended to, not emptied
         ASSERT_TRUE(CallNative(M, u"QuadrangulateMesh", Q));
         EXPECT_EQ(Q.Out[0], 77);
         EXPECT_GT(Q.Out.GetCount(), 1);
       }},
      {"creations by name take their values and requested ids",
       [](EditableMesh& M, const LogCapture&) {
         const int32_t FreeGroup = M.ElementTables->PolygonGroups.GetSlotCount() + 3;
         MeshCreateVerticesParameters V;
         V.Descriptions.Add({});
         V.Descriptions[0].Values.Add(ScriptValue(VertexAttribute::Position(), MeshValueType::Vector3));
         V.Descriptions[0].Values[0].Vector3Value = {5, 6, 7};
         MeshCreateVertexInstancesParameters I;
         MeshCreateEdgesParameters E;
         MeshCreatePolygonGroupsParameters G;
         InModification(M, [&] {
           ASSERT_TRUE(CallNative(M, u"CreateVertices", V));
           ASSERT_EQ(V.Out.GetCount(), 1);
           I.Descriptions.Add({});
           I.Descriptions[0].Vertex = V.Out[0];
           I.Descriptions[0].Values.Add(ScriptValue(VertexInstanceAttribute::Color(), MeshValueType::Vector4));
           I.Descriptions[0].Values[0].Vector4Value = {0.25f, 0.5f, 0.75f, 1};
           ASSERT_TRUE(CallNative(M, u"CreateVertexInstances", I));
           E.Descriptions.Add({});
           E.Descriptions[0].Vertex0 = 0;
           E.Descriptions[0].Vertex1 = V.Out[0];
           E.Descriptions[0].Values.Add(ScriptValue(EdgeAttribute::IsHard(), MeshValueType::Bool));
           E.Descriptions[0].Values[0].BoolValue = true;
           ASSERT_TRUE(CallNative(M, u"CreateEdges", E));
           G.Descriptions.Add({});
           G.Descriptions[0].RequestedId = FreeGroup;
           G.Descriptions[0].Values.Add(ScriptValue(PolygonGroupAttribute::MaterialSlotName(), MeshValueType::Name));
           G.Descriptions[0].Values[0].NameValue = InternedName(u"Slot");
           ASSERT_TRUE(CallNative(M, u"CreatePolygonGroups", G));
         });
         const MeshElementTables& T = *M.ElementTables;
         EXPECT_EQ(T.GetPosition(V.Out[0]).z, 7.0f);
         ASSERT_EQ(I.Out.GetCount(), 1);
         EXPECT_EQ(M.GetVertexInstanceVertex(I.Out[0]), V.Out[0]);
         EXPECT_EQ(T.VertexInstanceAttributes.Find<Vector4>(VertexInstanceAttribute::Color())->GetChannel(0)[I.Out[0]].y,
                   0.5f);
         ASSERT_EQ(E.Out.GetCount(), 1);
         EXPECT_EQ(M.GetEdgeThatConnectsVertices(0, V.Out[0]), E.Out[0]);
         EXPECT_TRUE(T.EdgeAttributes.Find<bool>(EdgeAttribute::IsHard())->GetChannel(0)[E.Out[0]]);
         ASSERT_EQ(G.Out.GetCount(), 1);
         EXPECT_EQ(G.Out[0], FreeGroup);
         EXPECT_EQ(T.PolygonGroupAttributes.Find<InternedName>(PolygonGroupAttribute::MaterialSlotName())
                       ->GetChannel(0)[FreeGroup],
                   InternedName(u"Slot"));
         EXPECT_TRUE(MeshInvariantsHold(*M.ElementTables));
       }},
      {"a value of a wrong name, type or channel is refused and writes nothing",
       [](EditableMesh& M, const LogCapture& Log) {
         struct BadValue {
           MeshScriptAttributeValue Value;
           const char16_t* Reason;
         };
         MeshScriptAttributeValue Unknown = ScriptValue(InternedName(u"NoSuchAttribute"), MeshValueType::Vector3);
         MeshScriptAttributeValue WrongType = ScriptValue(VertexAttribute::Position(), MeshValueType::Vector4);
         MeshScriptAttributeValue NoType = ScriptValue(VertexAttribute::Position(), MeshValueType::Vector3);
         NoType.Type = 200;
         MeshScriptAttributeValue HighChannel = ScriptValue(VertexAttribute::Position(), MeshValueType::Vector3);
         HighChannel.Channel = 1;
         MeshScriptAttributeValue NegativeChannel = HighChannel;
         NegativeChannel.Channel = -1;
         const BadValue Bad[] = {{Unknown, u"names no attribute"},
                                 {WrongType, u"type is not its attribute's"},
                                 {NoType, u"type is not its attribute's"},
                                 {HighChannel, u"channel is out of range"},
                                 {NegativeChannel, u"channel is out of range"}};
         const Vector3 Before = M.ElementTables->GetPosition(1);
         const int32_t Vertices = M.GetVertexCount();
         for (const BadValue& Case : Bad) {
           const size_t Mark = Log.Texts().size();
           MeshElementValuesParameters P;
           P.Entries.Add({});
           P.Entries[0].Element = 1;
           // A good value first: the refusal must not leave it written.
           P.Entries[0].Values.Add(ScriptValue(VertexAttribute::Position(), MeshValueType::Vector3));
           P.Entries[0].Values[0].Vector3Value = {9, 9, 9};
           P.Entries[0].Values.Add(Case.Value);
           MeshCreateVerticesParameters C;
           C.Descriptions.Add({});
           C.Descriptions[0].Values.Add(Case.Value);
           InModification(M, [&] {
             ASSERT_TRUE(CallNative(M, u"SetVertexAttributes", P));
             ASSERT_TRUE(CallNative(M, u"CreateVertices", C));
           });
           EXPECT_TRUE(LogHas(Log, u"SetVertexAttributes refused", Mark));
           EXPECT_TRUE(LogHas(Log, u"CreateVertices refused", Mark));
           EXPECT_TRUE(LogHas(Log, Case.Reason, Mark));
           EXPECT_EQ(M.ElementTables->GetPosition(1).x, Before.x);
           EXPECT_EQ(M.GetVertexCount(), Vertices);
           EXPECT_TRUE(C.Out.IsEmpty());
         }
       }},
      {"creations and sets naming dead, taken or repeated ids are refused",
       [](EditableMesh& M, const LogCapture& Log) {
         const int32_t Vertices = M.GetVertexCount();
         const int32_t Instances = M.GetVertexInstanceCount();
         const int32_t Edges = M.GetEdgeCount();
         const int32_t Groups = M.GetPolygonGroupCount();
         const int32_t Free = M.ElementTables->Vertices.GetSlotCount() + 1;
         const size_t Mark = Log.Texts().size();
         const std::function<void(MeshCreateVerticesParameters&)> BadVertexCalls[] = {
             [](MeshCreateVerticesParameters& P) { P.Descriptions.Emplace().RequestedId = 0; },
             [](MeshCreateVerticesParameters& P) { P.Descriptions.Emplace().RequestedId = -5; },
             [](MeshCreateVerticesParameters& P) { P.Descriptions.Emplace().RequestedId = 1 << 30; },
             [Free](MeshCreateVerticesParameters& P) {
               P.Descriptions.Emplace().RequestedId = Free;
               P.Descriptions.Emplace().RequestedId = Free;
             },
             [Free](MeshCreateVerticesParameters& P) {
               P.Descriptions.Add({});
               P.Descriptions.Emplace().RequestedId = Free;
             }};
         InModification(M, [&] {
           for (const auto& Fill : BadVertexCalls) {
             const size_t Mark = Log.Texts().size();
             MeshCreateVerticesParameters P;
             Fill(P);
             ASSERT_TRUE(CallNative(M, u"CreateVertices", P));
             EXPECT_TRUE(LogHas(Log, u"CreateVertices refused", Mark));
             EXPECT_TRUE(P.Out.IsEmpty());
           }
           MeshCreateVertexInstancesParameters I;
           I.Descriptions.Add({});  // vertex omitted
           ASSERT_TRUE(CallNative(M, u"CreateVertexInstances", I));
           MeshCreateEdgesParameters E;
           E.Descriptions.Add({});
           E.Descriptions[0].Vertex0 = 1;
           E.Descriptions[0].Vertex1 = 1;
           ASSERT_TRUE(CallNative(M, u"CreateEdges", E));
           EXPECT_TRUE(LogHas(Log, u"two vertices are the same", Mark));
           MeshCreatePolygonGroupsParameters G;
           G.Descriptions.Emplace().RequestedId = M.GetFirstPolygonGroup();
           ASSERT_TRUE(CallNative(M, u"CreatePolygonGroups", G));
           MeshElementValuesParameters S;
           S.Entries.Emplace().Element = 999;
           ASSERT_TRUE(CallNative(M, u"SetEdgeAttributes", S));
           ASSERT_TRUE(CallNative(M, u"SetVertexInstanceAttributes", S));
         });
         for (const char16_t* Native : {u"CreateVertexInstances refused", u"CreateEdges refused",
                                        u"CreatePolygonGroups refused", u"SetEdgeAttributes refused",
                                        u"SetVertexInstanceAttributes refused"})
           EXPECT_TRUE(LogHas(Log, Native, Mark));
         EXPECT_EQ(M.GetVertexCount(), Vertices);
         EXPECT_EQ(M.GetVertexInstanceCount(), Instances);
         EXPECT_EQ(M.GetEdgeCount(), Edges);
         EXPECT_EQ(M.GetPolygonGroupCount(), Groups);
         EXPECT_TRUE(MeshInvariantsHold(*M.ElementTables));
       }},
      {"a pentagon made, split, given new corners and corner values by name",
       [](EditableMesh& M, const LogCapture& Log) {
         const MeshElementTables& T = *M.ElementTables;
         MeshCreateVerticesParameters V;
         const float Ring[5][2] = {{0, 0}, {2, 0}, {3, 1}, {1, 2}, {-1, 1}};
         for (const auto& XY : Ring) {
           MeshScriptVertexDescription& D = V.Descriptions.Emplace();
           D.Values.Add(ScriptValue(VertexAttribute::Position(), MeshValueType::Vector3));
           D.Values[0].Vector3Value = {XY[0], XY[1], 5};
         }
         MeshCreatePolygonsParameters C;
         MeshSplitPolygonsParameters S;
         InModification(M, [&] {
           ASSERT_TRUE(CallNative(M, u"CreateVertices", V));
           MeshScriptPolygonDescription& D = C.Descriptions.Emplace();
           D.Group = M.GetFirstPolygonGroup();
           D.HardnessMode = uint8_t(EdgeHardnessMode::NewHard);
           for (int32_t Vertex : V.Out) D.Corners.Emplace().Vertex = Vertex;
           ASSERT_TRUE(CallNative(M, u"CreatePolygons", C));
         });
         ASSERT_EQ(C.OutPolygons.GetCount(), 1);
         const int32_t Pentagon = C.OutPolygons[0];
         EXPECT_EQ(M.GetPolygonCornerCount(Pentagon), 5);
         EXPECT_EQ(C.OutNewEdges.GetCount(), 5);
         EXPECT_TRUE(T.EdgeAttributes.Find<bool>(EdgeAttribute::IsHard())->GetChannel(0)[C.OutNewEdges[0]]);
         ASSERT_TRUE(MeshInvariantsHold(T));

         // A new instance of the first corner's vertex takes that corner;
         // the second corner gets a colour.
         MeshCreateVertexInstancesParameters I;
         I.Descriptions.Emplace().Vertex = V.Out[0];
         MeshCornerChangesParameters Change;
         MeshCornerValuesParameters Values;
         InModification(M, [&] {
           ASSERT_TRUE(CallNative(M, u"CreateVertexInstances", I));
           MeshScriptPolygonCornerChange& Entry = Change.Changes.Emplace();
           Entry.Polygon = Pentagon;
           Entry.Corners.Add({});
           Entry.Corners[0].Corner = 0;
           Entry.Corners[0].VertexInstance = I.Out[0];
           ASSERT_TRUE(CallNative(M, u"ChangePolygonsVertexInstances", Change));
           MeshScriptPolygonCornerValues& Corner = Values.Entries.Emplace();
           Corner.Polygon = Pentagon;
           for (int32_t k = 0; k < 5; ++k) Corner.CornerValues.Emplace();
           Corner.CornerValues[1].Values.Add(ScriptValue(VertexInstanceAttribute::Color(), MeshValueType::Vector4));
           Corner.CornerValues[1].Values[0].Vector4Value = {0, 1, 0, 1};
           ASSERT_TRUE(CallNative(M, u"SetPolygonCornerAttributes", Values));
         });
         EXPECT_EQ(M.GetPolygonCornerVertexInstance(Pentagon, 0), I.Out[0]);
         const int32_t Second = M.GetPolygonCornerVertexInstance(Pentagon, 1);
         EXPECT_EQ(T.VertexInstanceAttributes.Find<Vector4>(VertexInstanceAttribute::Color())->GetChannel(0)[Second].y,
                   1.0f);
         ASSERT_TRUE(MeshInvariantsHold(T));

         // Two cuts from one corner would make a middle piece of three
         // distinct corners: refused.
         const int32_t Polygons = M.GetPolygonCount();
         const size_t Mark = Log.Texts().size();
         InModification(M, [&] {
           MeshSplitPolygonsParameters Fan;
           MeshScriptPolygonSplit& Split = Fan.Splits.Emplace();
           Split.Polygon = Pentagon;
           for (int32_t To : {2, 3}) {
             MeshScriptVertexPair& Cut = Split.Cuts.Emplace();
             Cut.First = V.Out[0];
             Cut.Second = V.Out[To];
           }
           ASSERT_TRUE(CallNative(M, u"SplitPolygons", Fan));
         });
         EXPECT_TRUE(LogHas(Log, u"two cuts share a corner", Mark));
         EXPECT_EQ(M.GetPolygonCount(), Polygons);
         EXPECT_TRUE(M.IsValidPolygon(Pentagon));

         // One cut from corner 0 to corner 2 leaves a triangle and a quad.
         InModification(M, [&] {
           MeshScriptPolygonSplit& Split = S.Splits.Emplace();
           Split.Polygon = Pentagon;
           Split.Cuts.Add({});
           Split.Cuts[0].First = V.Out[0];
           Split.Cuts[0].Second = V.Out[2];
           ASSERT_TRUE(CallNative(M, u"SplitPolygons", S));
         });
         EXPECT_EQ(M.GetPolygonCount(), Polygons + 1);
         EXPECT_NE(M.GetEdgeThatConnectsVertices(V.Out[0], V.Out[2]), EdgeId::Invalid);
         EXPECT_TRUE(MeshInvariantsHold(T));
       }},
      {"polygon calls with bad corners, cuts or groups are refused and change nothing",
       [](EditableMesh& M, const LogCapture& Log) {
         const int32_t Group = M.GetFirstPolygonGroup();
         const int32_t Triangle = 0;  // corners 0 1 2 of the first quad
         const int32_t V0 = M.GetPolygonCornerVertex(Triangle, 0);
         const int32_t V1 = M.GetPolygonCornerVertex(Triangle, 1);
         const int32_t V2 = M.GetPolygonCornerVertex(Triangle, 2);
         const int32_t OtherInstance = M.GetPolygonCornerVertexInstance(Triangle, 1);
         struct PolygonCase {
           const char* Name;
           std::function<void(MeshScriptPolygonDescription&)> Fill;
           const char16_t* Reason;
         };
         const auto Corners = [](MeshScriptPolygonDescription& D, std::initializer_list<int32_t> Vertices) {
           for (int32_t Vertex : Vertices) D.Corners.Emplace().Vertex = Vertex;
         };
         const PolygonCase PolygonCases[] = {
             {"dead group", [&](auto& D) { D.Group = 999; Corners(D, {V0, V1, V2}); }, u"polygon group id is not live"},
             {"two corners", [&](auto& D) { Corners(D, {V0, V1}); }, u"fewer than three corners"},
             {"dead vertex", [&](auto& D) { Corners(D, {V0, V1, 999}); }, u"no live instance or vertex"},
             {"omitted corner", [&](auto& D) { Corners(D, {V0, V1}); D.Corners.Emplace(); },
              u"no live instance or vertex"},
             {"repeated vertex", [&](auto& D) { Corners(D, {V0, V1, V0}); }, u"names a vertex twice"},
             {"instance of another vertex",
              [&](auto& D) {
                Corners(D, {V0, V2});
                MeshScriptPolygonCorner& C = D.Corners.Emplace();
                C.VertexInstance = OtherInstance;
                C.Vertex = V0;
              },
              u"instance of another vertex"},
             {"dead instance", [&](auto& D) { Corners(D, {V0, V1}); D.Corners.Emplace().VertexInstance = 999; },
              u"vertex instance id is not live"},
             {"hardness mode", [&](auto& D) { D.HardnessMode = 9; Corners(D, {V0, V1, V2}); }, u"hardness mode"},
             {"bad corner value",
              [&](auto& D) {
                Corners(D, {V0, V1, V2});
                D.Corners[0].Values.Add(ScriptValue(VertexInstanceAttribute::Color(), MeshValueType::Vector3));
              },
              u"type is not its attribute's"},
         };
         const int32_t Polygons = M.GetPolygonCount();
         const int32_t Edges = M.GetEdgeCount();
         const int32_t Instances = M.GetVertexInstanceCount();
         InModification(M, [&] {
           for (const PolygonCase& Case : PolygonCases) {
             SCOPED_TRACE(Case.Name);
             const size_t Mark = Log.Texts().size();
             MeshCreatePolygonsParameters P;
             MeshScriptPolygonDescription& D = P.Descriptions.Emplace();
             D.Group = Group;
             Case.Fill(D);
             ASSERT_TRUE(CallNative(M, u"CreatePolygons", P));
             EXPECT_TRUE(LogHas(Log, u"CreatePolygons refused", Mark));
             EXPECT_TRUE(LogHas(Log, Case.Reason, Mark));
           }
         });
         EXPECT_EQ(M.GetPolygonCount(), Polygons);
         EXPECT_EQ(M.GetEdgeCount(), Edges);
         EXPECT_EQ(M.GetVertexInstanceCount(), Instances);

         // Cuts: off the corners, between neighbours, the polygon twice.
         const int32_t Foreign = M.GetPolygonCornerVertex(Triangle + 2, 0);
         const int32_t Quad[][2] = {{V0, Foreign}, {V0, V1}, {V0, V0}};
         InModification(M, [&] {
           for (const auto& Cut : Quad) {
             const size_t Mark = Log.Texts().size();
             MeshSplitPolygonsParameters P;
             MeshScriptPolygonSplit& Split = P.Splits.Emplace();
             Split.Polygon = Triangle;
             Split.Cuts.Add({});
             Split.Cuts[0].First = Cut[0];
             Split.Cuts[0].Second = Cut[1];
             ASSERT_TRUE(CallNative(M, u"SplitPolygons", P));
             EXPECT_TRUE(LogHas(Log, u"SplitPolygons refused", Mark));
           }
           const size_t Mark = Log.Texts().size();
           MeshSplitPolygonsParameters Twice;
           Twice.Splits.Emplace().Polygon = Triangle;
           Twice.Splits.Emplace().Polygon = Triangle;
           ASSERT_TRUE(CallNative(M, u"SplitPolygons", Twice));
           EXPECT_TRUE(LogHas(Log, u"SplitPolygons refused", Mark));

           // Corner changes: outside the contour, an instance of another
           // vertex, a dead instance.
           const int32_t BadPairs[][2] = {{3, OtherInstance}, {-1, OtherInstance}, {0, OtherInstance}, {0, 999}};
           for (const auto& Pair : BadPairs) {
             const size_t At = Log.Texts().size();
             MeshCornerChangesParameters P;
             MeshScriptPolygonCornerChange& Change = P.Changes.Emplace();
             Change.Polygon = Triangle;
             Change.Corners.Add({});
             Change.Corners[0].Corner = Pair[0];
             Change.Corners[0].VertexInstance = Pair[1];
             ASSERT_TRUE(CallNative(M, u"ChangePolygonsVertexInstances", P));
             EXPECT_TRUE(LogHas(Log, u"ChangePolygonsVertexInstances refused", At));
           }

           // Corner values: fewer lists than corners, a bad value.
           MeshCornerValuesParameters Short;
           MeshScriptPolygonCornerValues& Entry = Short.Entries.Emplace();
           Entry.Polygon = Triangle;
           Entry.CornerValues.Emplace().Values.Add(
               ScriptValue(VertexInstanceAttribute::Color(), MeshValueType::Vector4));
           const size_t At = Log.Texts().size();
           ASSERT_TRUE(CallNative(M, u"SetPolygonCornerAttributes", Short));
           EXPECT_TRUE(LogHas(Log, u"shorter than the polygon's corners", At));
           Entry.CornerValues.Emplace();
           Entry.CornerValues.Emplace().Values.Add(ScriptValue(VertexInstanceAttribute::Color(), MeshValueType::Float));
           ASSERT_TRUE(CallNative(M, u"SetPolygonCornerAttributes", Short));
           EXPECT_TRUE(LogHas(Log, u"type is not its attribute's", At));
         });
         EXPECT_EQ(M.GetPolygonCount(), Polygons);
         EXPECT_EQ(M.GetPolygonCornerVertex(Triangle, 0), V0);
         EXPECT_EQ(M.GetPolygonCornerVertexInstance(Triangle, 1), OtherInstance);
         EXPECT_EQ(M.GetVertexInstanceCount(), Instances);
         EXPECT_TRUE(MeshInvariantsHold(*M.ElementTables));
       }},
      {"the subdivision preview reads back by name",
       [](EditableMesh& M, const LogCapture&) {
         MeshSubdivisionOutputParameters Empty;
         ASSERT_TRUE(CallNative(M, u"GetSubdivisionOutput", Empty));
         EXPECT_EQ(Empty.Positions.GetCount(), M.GetSubdivisionOutput().Positions.GetCount());
         InModification(M, [&] {
           MeshIntParameters Level;
           Level.Value = 1;
           ASSERT_TRUE(CallNative(M, u"SetSubdivisionLevel", Level));
         });
         ASSERT_TRUE(M.HasSubdivisionPreview());
         MeshSubdivisionOutputParameters P;
         ASSERT_TRUE(CallNative(M, u"GetSubdivisionOutput", P));
         const SubdivisionOutput& Output = M.GetSubdivisionOutput();
         ASSERT_GT(Output.Positions.GetCount(), 0);
         ASSERT_EQ(P.Positions.GetCount(), Output.Positions.GetCount());
         EXPECT_EQ(P.Positions.Last().x, Output.Positions.Last().x);
         ASSERT_EQ(P.GroupQuads.GetCount(), Output.GroupQuads.GetCount());
         for (int32_t g = 0; g < P.GroupQuads.GetCount(); ++g) {
           ASSERT_EQ(P.GroupQuads[g].Corners.GetCount(), Output.GroupQuads[g].GetCount() * 4);
           if (Output.GroupQuads[g].IsEmpty()) continue;
           EXPECT_EQ(P.GroupQuads[g].Corners[3].VertexIndex, Output.GroupQuads[g][0].Corners[3].VertexIndex);
           EXPECT_EQ(P.GroupQuads[g].Corners[5].Normal.z, Output.GroupQuads[g][1].Corners[1].Normal.z);
         }
         ASSERT_EQ(P.Edges.GetCount(), Output.Edges.GetCount());
         EXPECT_EQ(P.Edges.Last().SourceEdge, Output.Edges.Last().SourceEdge);
         InModification(M, [&] {
           MeshIntParameters Level;
           ASSERT_TRUE(CallNative(M, u"SetSubdivisionLevel", Level));
         });
       }},
      {"parameterless natives",
       [](EditableMesh& M, const LogCapture&) {
         EXPECT_TRUE(CallNative(M, u"DoNothingNative"));
         EXPECT_TRUE(CallNative(M, u"RebuildObserverMaps"));
         MeshObjectResultParameters P;
         P.ReturnValue = &M;
         ASSERT_TRUE(CallNative(M, u"GetNullObject", P));
         EXPECT_EQ(P.ReturnValue, nullptr);
       }},
  };
  for (const NativeCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Case.Run(*Mesh, Log);
  }
}

// A mesh component in a world shows a static mesh; the kind-B provider makes
// its editable mesh; a script extrudes through the native by name; the
// adapter's render data then equals a full rebuild, and one undo restores
// the mesh and the drawn geometry.
TEST(MeshAdapterEndToEnd, ScriptEditOfAComponentReachesItsRenderData) {
  TestWorldScope Scope;
  PlaceableObject* Owner = Scope.GetWorld().SpawnEntity(PlaceableObject::StaticClass());
  QuadMeshOptions Options;
  StaticMesh Asset;
  BuildQuadMesh(Asset, Options);
  auto* Component = ConstructObject<MeshComponent>(Owner);
  Component->SetMesh(&Asset);
  ASSERT_TRUE(Component->RegisterWithWorld(&Scope.GetWorld()));

  ComponentMeshProviderB Provider;
  FeatureRegistry& Registry = GetFeatureRegistry();
  Registry.Register(EditableMeshProviderFeatureName(), static_cast<EditableMeshProvider*>(&Provider));
  EditableMesh* Mesh = EditableMesh::CreateForObject(Component, 0);
  Registry.Unregister(InternedName(EditableMeshProviderFeatureName()), static_cast<EditableMeshProvider*>(&Provider));
  ASSERT_NE(Mesh, nullptr);
  Mesh->RecordingEnabled = true;
  const int32_t PolygonsBefore = Mesh->GetPolygonCount();
  const auto DrawnBefore = TakeDrawnGeometry(Asset);

  MeshStartModificationParameters Start;
  Start.Kind = uint8_t(MeshModificationKind::Final);
  Start.IsTopologyChange = true;
  ASSERT_TRUE(CallNative(*Mesh, u"StartModification", Start));
  MeshExtrudeParameters Extrude;
  Extrude.Ids.Add(0);
  Extrude.Ids.Add(1);
  Extrude.Distance = 0.75f;
  ASSERT_TRUE(CallNative(*Mesh, u"ExtrudePolygons", Extrude));
  EXPECT_FALSE(Component->IsInScene());  // out of its scene while the data changes
  MeshBoolParameters End;
  ASSERT_TRUE(CallNative(*Mesh, u"EndModification", End));
  EXPECT_TRUE(Component->IsInScene());
  EXPECT_EQ(Extrude.Out.GetCount(), 2);
  EXPECT_GT(Mesh->GetPolygonCount(), PolygonsBefore);

  {
    RebuiltReference Reference(Options, *Mesh, Asset);
    const RenderSnapshot Incremental = TakeRenderSnapshot(Asset, *Mesh);
    const RenderSnapshot Rebuilt = TakeRenderSnapshot(Reference.Asset, *Mesh);
    EXPECT_EQ(Incremental.Sections, Rebuilt.Sections);
    EXPECT_EQ(Incremental.Vertices, Rebuilt.Vertices);
  }

  std::unique_ptr<MeshChange> UndoStep = Mesh->TakeRecordedChanges();
  ASSERT_TRUE(UndoStep);
  Mesh->StartModification(MeshModificationKind::Final, true);
  std::unique_ptr<MeshChange> Redo = UndoStep->Apply(*Mesh);
  Mesh->EndModification(true);
  EXPECT_EQ(Mesh->GetPolygonCount(), PolygonsBefore);
  EXPECT_EQ(TakeDrawnGeometry(Asset), DrawnBefore);
  Mesh->MarkForDisposal();
}

}  // namespace

// A call of a native (named at the call) with a block of type Block that
// Fill fills.
template <typename Block, typename Fill>
std::function<bool(EditableMesh&, const char16_t*)> NativeCall(Fill Filler) {
  return [Filler](EditableMesh& Mesh, const char16_t* Native) {
    Block P;
    Filler(P);
    return CallNative(Mesh, Native, P);
  };
}

// A mesh made by the object construction has no attributes: it takes
// elements, but an edit that writes a standard attribute of its own accord
// (positions, hardness, sharpness) is refused by name, and the end of the
// modification makes no corner basis, instead of writing past an attribute
// that is not there.
TEST(MeshNativesWithoutAttributes, EditsThatWriteMissingAttributesAreRefused) {
  LogCapture Log;
  EditableMesh* M = ConstructObject<EditableMesh>(GetDefaultObjectOwner());
  MeshCountToListParameters Vertices;
  Vertices.Count = 6;
  ASSERT_TRUE(CallNative(*M, u"CreateEmptyVertices", Vertices));
  MeshCreatePolygonGroupsParameters Groups;
  Groups.Descriptions.Emplace();
  ASSERT_TRUE(CallNative(*M, u"CreatePolygonGroups", Groups));
  MeshCreatePolygonsParameters Quads;
  for (const auto& Corners : {std::array<int32_t, 4>{0, 1, 4, 3}, std::array<int32_t, 4>{1, 2, 5, 4}}) {
    MeshScriptPolygonDescription& Quad = Quads.Descriptions.Emplace();
    Quad.Group = Groups.Out[0];
    for (int32_t V : Corners) Quad.Corners.Emplace().Vertex = Vertices.Out[V];
  }
  ASSERT_TRUE(CallNative(*M, u"CreatePolygons", Quads));
  ASSERT_EQ(Quads.OutPolygons.GetCount(), 2);
  const MeshIdList Polygons = Quads.OutPolygons;
  const MeshIdList Edges = Quads.OutNewEdges;

  struct RefusedCase {
    const char* Name;
    const char16_t* Native;
    std::function<bool(EditableMesh&, const char16_t*)> Call;
  };
  const RefusedCase Cases[] = {
      {"a move", u"MoveVertices",
       NativeCall<MeshVertexMovesParameters>([&](auto& P) {
         P.Moves.Add({Vertices.Out[0], {1, 2, 3}});
       })},
      {"hard edges", u"SetEdgesHard",
       NativeCall<MeshIdListBoolListParameters>([&](auto& P) {
         P.Ids = Edges;
         for (int32_t i = 0; i < Edges.GetCount(); ++i) P.Values.Add(true);
       })},
      {"hard edges by angle", u"SetEdgesHardByAngle",
       NativeCall<MeshIdListFloatParameters>([&](auto& P) {
         P.Ids = Edges;
         P.Value = 0.5f;
       })},
      {"crease sharpness", u"SetEdgesCreaseSharpness",
       NativeCall<MeshIdListFloatListParameters>([&](auto& P) {
         P.Ids = Edges;
         for (int32_t i = 0; i < Edges.GetCount(); ++i) P.Values.Add(1.0f);
       })},
      {"corner sharpness", u"SetVerticesCornerSharpness",
       NativeCall<MeshIdListFloatListParameters>([&](auto& P) {
         P.Ids = Vertices.Out;
         for (int32_t i = 0; i < P.Ids.GetCount(); ++i) P.Values.Add(1.0f);
       })},
      {"an extrusion", u"ExtrudePolygons",
       NativeCall<MeshExtrudeParameters>([&](auto& P) {
         P.Ids = Polygons;
         P.Distance = 1.0f;
       })},
      {"an inset", u"InsetPolygons",
       NativeCall<MeshInsetParameters>([&](auto& P) {
         P.Ids = Polygons;
         P.Fraction = 0.5f;
       })},
      {"a bevel", u"BevelPolygons",
       NativeCall<MeshBevelParameters>([&](auto& P) {
         P.Ids = Polygons;
         P.Fraction = 0.5f;
       })},
      {"a tessellation", u"TessellatePolygons",
       NativeCall<MeshTessellateParameters>([&](auto& P) {
         P.Ids = Polygons;
       })},
      {"a vertex merge", u"MergeVertices",
       NativeCall<MeshIdListOutIdParameters>([&](auto& P) {
         P.Ids.Add(Vertices.Out[1]);
         P.Ids.Add(Vertices.Out[4]);
       })},
      {"a polygon that sets the hardness of edges it finds", u"CreatePolygons",
       NativeCall<MeshCreatePolygonsParameters>([&](auto& P) {
         MeshScriptPolygonDescription& Triangle = P.Descriptions.Emplace();
         Triangle.Group = Groups.Out[0];
         Triangle.HardnessMode = 3;
         for (int32_t V : {0, 1, 4}) Triangle.Corners.Emplace().Vertex = Vertices.Out[V];
       })},
  };
  InModification(*M, [&] {
    for (const RefusedCase& Case : Cases) {
      SCOPED_TRACE(Case.Name);
      const size_t At = Log.Texts().size();
      const int32_t VertexCount = M->GetVertexCount(), PolygonCount = M->GetPolygonCount();
      ASSERT_TRUE(Case.Call(*M, Case.Native));
      EXPECT_TRUE(
          LogHas(Log, std::u16string(Case.Native) + u" refused: the mesh has no attribute the edit writes", At));
      EXPECT_EQ(M->GetVertexCount(), VertexCount);
      EXPECT_EQ(M->GetPolygonCount(), PolygonCount);
    }
  });
  EXPECT_TRUE(MeshInvariantsHold(*M->ElementTables));
  M->MarkForDisposal();
}

// A mesh whose polygons carry a basis but whose corners have no tangent or
// sign attribute and a normal without a channel (as stored data may hold)
// ends its modifications with the polygons' basis made and the corners left
// as they are.
TEST(MeshNativesWithoutAttributes, EndOfModificationSkipsCornerBasisItCannotWrite) {
  EditableMesh* M = ConstructObject<EditableMesh>(GetDefaultObjectOwner());
  MeshElementTables& T = *M->ElementTables;
  T.VertexAttributes.RegisterVector3Attribute(VertexAttribute::Position(), 1, Vector3{0, 0, 0}, 1);
  for (const InternedName* Name : {&PolygonAttribute::Normal(), &PolygonAttribute::Tangent(),
                                   &PolygonAttribute::Binormal(), &PolygonAttribute::Center()})
    T.PolygonAttributes.RegisterVector3Attribute(*Name, 1, Vector3{0, 0, 0}, 0);
  // Present under the name, but with no channel to write.
  T.VertexInstanceAttributes.RegisterVector3Attribute(VertexInstanceAttribute::Normal(), 0, Vector3{0, 0, 0}, 0);
  DynArray<VertexDescription> Corners;
  for (const Vector3& P : {Vector3{0, 0, 0}, Vector3{1, 0, 0}, Vector3{0, 1, 0}}) {
    VertexDescription& D = Corners.Emplace();
    MeshAttributeValue& Value = D.Values.Emplace();
    Value.Name = VertexAttribute::Position();
    Value.Tag = MeshValueTag(MeshValueType::Vector3);
    Value.Vector3Value = P;
  }
  M->StartModification(MeshModificationKind::Final, true);
  MeshIdList Made, Group, Polygons, NewEdges;
  M->CreateVertices(Corners, Made);
  M->CreatePolygonGroups(DynArray<PolygonGroupDescription>{PolygonGroupDescription{}}, Group);
  PolygonDescription Triangle;
  Triangle.Group = Group[0];
  for (int32_t V : Made) Triangle.Corners.Emplace().Vertex = V;
  M->CreatePolygons(DynArray<PolygonDescription>{Triangle}, Polygons, NewEdges);
  M->EndModification(false);
  ASSERT_EQ(Polygons.GetCount(), 1);
  const Vector3 Normal = T.PolygonAttributes.Find<Vector3>(PolygonAttribute::Normal())->GetChannel(0)[Polygons[0]];
  EXPECT_FLOAT_EQ(std::fabs(Normal.z), 1.0f);
  // A flip on its own: the corners' normals are not there to negate.
  M->StartModification(MeshModificationKind::Final, false);
  M->FlipPolygons(Polygons);
  M->EndModification(false);
  EXPECT_EQ(M->GetPolygonCornerCount(Polygons[0]), 3);
  EXPECT_TRUE(MeshInvariantsHold(T));
  M->MarkForDisposal();
}
