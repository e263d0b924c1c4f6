#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "host/objects/functions.h"
#include "host/startup/modules.h"
#include "host/testing/log_capture.h"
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

bool LogHas(const LogCapture& Log, const std::u16string& Part) {
  for (const std::u16string& Text : Log.Texts())
    if (Text.find(Part) != std::u16string::npos) return true;
  return false;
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
      u"QuadrangulateMesh", u"SplitMeshByPlane", u"TessellatePolygons"};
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
