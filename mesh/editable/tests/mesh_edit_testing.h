/*
 * Gives the edit tests their view of what an edit does to a mesh. The fixture builds a small
 * welded mesh and only then attaches the logging observer and turns recording on, so a test starts
 * with an empty log. A test takes a snapshot, edits, and then reads the observer's lines, the
 * class names flattened out of the recorded changes, and a second snapshot compared with the
 * first. Snapshots copy links and values into standard containers, so they stay valid while the
 * mesh goes on changing.
 */
#pragma once
// Shared pieces of the edit tests: an observer that logs every one of its
// operations, a snapshot of a whole mesh (links, free lists, allocation
// bits and every attribute value) with a comparison that names the first
// difference, the record classes of a compound, and a fixture with two
// quads sharing an edge, built through the edits themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/objects/objects.h"
#include "host/testing/mesh_invariant_testing.h"
#include "host/testing/text_testing.h"
#include "mesh/editable/editable_mesh.h"
#include "mesh/editable/mesh_changes.h"
#include "mesh/editable/mesh_modelling_support.h"

// Keeps the order of the ids, which matters for polygon corners, where a reversed list is the
// opposite winding. Ids 3 and 5 give "[3,5]" and an empty list gives "[]".
inline std::string IdsText(const MeshIdList& Ids) {
  std::string Out = "[";
  for (int32_t i = 0; i < Ids.GetCount(); ++i) Out += (i ? "," : "") + std::to_string(Ids[i]);
  return Out + "]";
}

// Logs "Operation args" for each of the 34 operations.
class EditLogObserver : public EditableMeshObserver {
  DECLARE_REFLECTED_CLASS(EditLogObserver, EditableMeshObserver)
 public:
  // One entry per logged call, in call order. It grows across modifications until a test clears
  // it.
  std::vector<std::string> Log;
  void Add(std::string Line) { Log.push_back(std::move(Line)); }
  void Add(const char* Op, const MeshIdList& Ids) { Add(std::string(Op) + " " + IdsText(Ids)); }
  // A bool argument is promoted to int and lands here, so a change that starts is logged as
  // "ChangeBegin 1", the exact text a test compares with.
  void Add(const char* Op, int32_t Id) { Add(std::string(Op) + " " + std::to_string(Id)); }

  void OnRequestA(EditableMesh*) override { Add("RequestA"); }
  void OnChangeBegin(EditableMesh*, bool Starts) override { Add("ChangeBegin", Starts); }
  void OnRebuild(EditableMesh*) override { Add("Rebuild"); }
  // The two flags are written side by side with no space: a final change that is not an undo reads
  // "ChangeEnd 10".
  void OnChangeEnd(EditableMesh*, bool Final, bool Undo) override {
    Add("ChangeEnd " + std::to_string(Final) + std::to_string(Undo));
  }
  void OnModificationStarted(EditableMesh*, MeshModificationKind Kind, bool Topology) override {
    Add("ModificationStarted " + std::to_string(int(Kind)) + std::to_string(Topology));
  }
  void OnModificationEnded(EditableMesh*) override { Add("ModificationEnded"); }
  void OnElementIdsRemapped(EditableMesh*, const ElementIdRemapping&) override { Add("ElementIdsRemapped"); }
  // The two readiness questions are answered without a log line, so they do not show up in
  // expected call lists.
  bool ObserverReadyA(EditableMesh*) override { return true; }
  bool ObserverReadyB(EditableMesh*) override { return true; }
  void OnRequestB(EditableMesh*) override { Add("RequestB"); }
  // Hands back the object a test has put in Answer, or null when it has set none.
  ReflectedObject* OnRequestC(EditableMesh*, ReflectedObject*) override {
    Add("RequestC");
    return Answer ? Answer : nullptr;
  }
  void Unused12(EditableMesh*) override { Add("Unused12"); }
  void Unused13(EditableMesh*) override { Add("Unused13"); }
  void Unused14(EditableMesh*) override { Add("Unused14"); }
  void OnVertexInstancesDeleting(EditableMesh*, const MeshIdList& Ids) override { Add("VertexInstancesDeleting", Ids); }
  void OnVerticesDeleting(EditableMesh*, const MeshIdList& Ids) override { Add("VerticesDeleting", Ids); }
  void OnEmptyVerticesCreated(EditableMesh*, const MeshIdList& Ids) override { Add("EmptyVerticesCreated", Ids); }
  void OnVerticesCreated(EditableMesh*, const MeshIdList& Ids) override { Add("VerticesCreated", Ids); }
  void OnVertexInstancesCreated(EditableMesh*, const MeshIdList& Ids) override { Add("VertexInstancesCreated", Ids); }
  void OnVertexAttributeSet(EditableMesh*, int32_t Id, const MeshAttributeValue&) override {
    Add("VertexAttributeSet", Id);
  }
  void OnVertexInstanceAttributeSet(EditableMesh*, int32_t Id, const MeshAttributeValue&) override {
    Add("VertexInstanceAttributeSet", Id);
  }
  void OnEdgesCreated(EditableMesh*, const MeshIdList& Ids) override { Add("EdgesCreated", Ids); }
  void OnEdgesDeleting(EditableMesh*, const MeshIdList& Ids) override { Add("EdgesDeleting", Ids); }
  void Unused24(EditableMesh*) override { Add("Unused24"); }
  void OnEdgeAttributeSet(EditableMesh*, int32_t Id, const MeshAttributeValue&) override { Add("EdgeAttributeSet", Id); }
  void OnPolygonsCreated(EditableMesh*, const MeshIdList& Ids) override { Add("PolygonsCreated", Ids); }
  void OnPolygonsDeleting(EditableMesh*, const MeshIdList& Ids) override { Add("PolygonsDeleting", Ids); }
  void OnPolygonCornersChanged(EditableMesh*, const MeshIdList& Ids) override { Add("PolygonCornersChanged", Ids); }
  void Unused29(EditableMesh*) override { Add("Unused29"); }
  void OnPolygonGroupsCreated(EditableMesh*, const MeshIdList& Ids) override { Add("PolygonGroupsCreated", Ids); }
  void OnPolygonGroupsDeleting(EditableMesh*, const MeshIdList& Ids) override { Add("PolygonGroupsDeleting", Ids); }
  void OnPolygonGroupAttributeSet(EditableMesh*, int32_t Id, const MeshAttributeValue&) override {
    Add("PolygonGroupAttributeSet", Id);
  }
  // Each change is written as polygon>group, so moving polygon 1 to group 1 gives
  // "PolygonGroupsChanging 1>1". The name still ends at the first space, as it does in the other
  // lines.
  void OnPolygonGroupsChanging(EditableMesh*, const DynArray<PolygonGroupChange>& Changes) override {
    std::string Line = "PolygonGroupsChanging";
    for (const PolygonGroupChange& C : Changes) Line += " " + std::to_string(C.Polygon) + ">" + std::to_string(C.Group);
    Add(Line);
  }
  void OnPolygonsRetriangulated(EditableMesh*, const MeshIdList& Ids) override { Add("PolygonsRetriangulated", Ids); }

  ReflectedObject* Answer = nullptr;
};

// The record classes of a compound (nested compounds flattened), in order.
inline std::string ChangeClassName(const MeshChange& Change) {
// The first matching cast wins, and dynamic_cast also accepts derived classes, so a class deriving
// from another listed one has to stand before it. A new record class must be added here, or it is
// reported as "unknown".
#define MESH_CHANGE_CLASS(Class) \
  if (dynamic_cast<const Class*>(&Change)) return #Class;
  MESH_CHANGE_CLASS(DeleteVerticesChange)
  MESH_CHANGE_CLASS(DeleteVertexInstancesChange)
  MESH_CHANGE_CLASS(DeleteEdgesChange)
  MESH_CHANGE_CLASS(CreateVerticesChange)
  MESH_CHANGE_CLASS(CreateVertexInstancesChange)
  MESH_CHANGE_CLASS(CreateEdgesChange)
  MESH_CHANGE_CLASS(CreatePolygonsChange)
  MESH_CHANGE_CLASS(DeletePolygonsChange)
  MESH_CHANGE_CLASS(FlipPolygonsChange)
  MESH_CHANGE_CLASS(SetVertexAttributesChange)
  MESH_CHANGE_CLASS(SetVertexInstanceAttributesChange)
  MESH_CHANGE_CLASS(SetEdgeAttributesChange)
  MESH_CHANGE_CLASS(ChangePolygonsVertexInstancesChange)
  MESH_CHANGE_CLASS(ModificationMarkerChange)
  MESH_CHANGE_CLASS(SubdivisionLevelChange)
  MESH_CHANGE_CLASS(CreatePolygonGroupsChange)
  MESH_CHANGE_CLASS(DeletePolygonGroupsChange)
  MESH_CHANGE_CLASS(SetPolygonsPolygonGroupChange)
  MESH_CHANGE_CLASS(MeshCompoundChange)
#undef MESH_CHANGE_CLASS
  return "unknown";
}
// Walks depth first and appends to Out without clearing it. A compound adds only the names of its
// contents: A, compound(B, C), D gives A, B, C, D, and an empty compound adds nothing.
inline void AppendChangeClasses(const MeshChange& Change, std::vector<std::string>& Out) {
  if (const auto* Compound = dynamic_cast<const MeshCompoundChange*>(&Change)) {
    for (const auto& Inner : Compound->GetChanges()) AppendChangeClasses(*Inner, Out);
    return;
  }
  Out.push_back(ChangeClassName(Change));
}
// A mesh without a change list gives an empty result. The list is only read, not taken, so
// recording can go on and TakeRecordedChanges can still hand it over afterwards.
inline std::vector<std::string> RecordedClasses(const EditableMesh& Mesh) {
  std::vector<std::string> Out;
  if (Mesh.ChangeList)
    for (const auto& Change : *Mesh.ChangeList) AppendChangeClasses(*Change, Out);
  return Out;
}

// An ordered set makes the comparison, and the text of a failure, independent of the hash order.
inline std::set<int32_t> SetOf(const HashSet<int32_t>& Set) {
  std::set<int32_t> Out;
  for (int32_t Id : Set) Out.insert(Id);
  return Out;
}

// ---------------------------------------------------------------------------
// Whole-mesh snapshots. Triangle ids are not kept (a recreated polygon may
// get other triangle slots): triangles are described by their corners.

struct TableSnapshot {
  // Counts free slots as well as live ones, so it can be larger than the number of Records.
  int32_t SlotCount = 0;
  std::vector<bool> Allocated;
  // Kept in the order the table walks it and deliberately not sorted: an undo that restores the
  // same free slots in another order counts as a difference.
  std::vector<int32_t> FreeList;
  std::map<int32_t, std::string> Records;  // live id -> links
};

struct MeshSnapshot {
  // Indexed by kind number: 0 vertices, 1 vertex instances, 2 edges, 4 polygons, 5 polygon groups.
  // Entry 3, the triangles, stays empty.
  TableSnapshot Tables[MeshElementKindCount];
  // kind -> element -> "name.channel" -> value components
  std::map<std::string, std::vector<float>> Values[MeshElementKindCount];
};

// Text turns one record into a string, so links of different record types can all be compared as
// strings. With three slots of which slot 1 is free, the result has SlotCount 3, Allocated true,
// false, true, FreeList {1} and Records for ids 0 and 2.
template <typename Record, typename Describe>
TableSnapshot SnapshotTable(const MeshElementTable<Record>& Table, Describe&& Text) {
  TableSnapshot Out;
  Out.SlotCount = Table.GetSlotCount();
  for (int32_t i = 0; i < Out.SlotCount; ++i) Out.Allocated.push_back(Table.IsValid(i));
  Table.GetSlots().ForEachFreeSlot([&](int32_t Index) { Out.FreeList.push_back(Index); });
  for (auto It = Table.begin(); It != std::default_sentinel; ++It) Out.Records[It.GetIndex()] = Text(*It);
  return Out;
}

// For link lists whose order is not to count in a comparison. Repeated ids are kept, and each id
// is followed by a space so that a label can come next: {5, 2, 5} gives "2 5 5 ".
inline std::string SortedText(MeshIdList Ids) {
  std::vector<int32_t> V(Ids.begin(), Ids.end());
  std::sort(V.begin(), V.end());
  std::string Out;
  for (int32_t Id : V) Out += std::to_string(Id) + " ";
  return Out;
}

// Turns each value into floats so that one tolerance serves all types. The tag decides which
// member is read. An unlisted tag gives no components, and then only the presence of the value is
// compared.
inline std::vector<float> ValueComponents(const MeshAttributeValue& V) {
  switch (V.Tag) {
    case 1: return {V.Vector4Value.x, V.Vector4Value.y, V.Vector4Value.z, V.Vector4Value.w};
    case 2: return {V.Vector3Value.x, V.Vector3Value.y, V.Vector3Value.z};
    case 3: return {V.Vector2Value.x, V.Vector2Value.y};
    case 4: return {V.FloatValue};
    case 5: return {float(V.Int32Value)};
    case 6: return {float(V.BoolValue)};
    // The low 24 bits fit a float exactly. The upper half of the word becomes the second
    // component, so names that differ there also compare as different.
    case 7: return {float(V.NameValue.ToWord() & 0xffffff), float(V.NameValue.ToWord() >> 32)};
    default: return {};
  }
}

inline MeshSnapshot TakeSnapshot(const MeshElementTables& T) {
  MeshSnapshot S;
  // Replaces triangle ids by the ids of their polygons. A polygon appears once per triangle, so an
  // instance touched by both triangles of polygon 0 gives "0 0 ", and a quad cut along its other
  // diagonal therefore shows up as a difference.
  const auto TrianglePolygons = [&](const MeshIdList& Triangles) {
    MeshIdList Polygons;
    for (int32_t Triangle : Triangles) Polygons.Add(T.Triangles[Triangle].PolygonId);
    return SortedText(Polygons);
  };
  S.Tables[0] = SnapshotTable(T.Vertices, [&](const VertexRecord& R) {
    return "instances " + SortedText(R.VertexInstanceIds) + "edges " + SortedText(R.ConnectedEdgeIds);
  });
  S.Tables[1] = SnapshotTable(T.VertexInstances, [&](const VertexInstanceRecord& R) {
    return "vertex " + std::to_string(R.VertexId) + " polygons " + TrianglePolygons(R.ConnectedTriangleIds);
  });
  // The order of the two end vertices is kept, so edge 1-4 and edge 4-1 count as different.
  S.Tables[2] = SnapshotTable(T.Edges, [&](const EdgeRecord& R) {
    return std::to_string(R.VertexIds[0]) + "-" + std::to_string(R.VertexIds[1]) + " polygons " +
           TrianglePolygons(R.ConnectedTriangleIds);
  });
  // The corners stay in perimeter order. Within a triangle the corner order is kept too, so a
  // turned-over triangle such as 0/2/1 differs from 0/1/2.
  S.Tables[4] = SnapshotTable(T.Polygons, [&](const PolygonRecord& R) {
    std::string Out = "group " + std::to_string(R.PolygonGroupId) + " corners " + IdsText(R.PerimeterVertexInstanceIds);
    std::vector<std::string> Triangles;
    for (int32_t Triangle : R.TriangleIds) {
      const TriangleRecord& Tri = T.Triangles[Triangle];
      Triangles.push_back(std::to_string(Tri.VertexInstanceIds[0]) + "/" + std::to_string(Tri.VertexInstanceIds[1]) +
                          "/" + std::to_string(Tri.VertexInstanceIds[2]));
    }
    // Sorted as text, which puts "10/11/12" before "2/3/4". That does no harm, since both
    // snapshots are sorted the same way and only the triangles' order in their list is to be
    // ignored.
    std::sort(Triangles.begin(), Triangles.end());
    for (const std::string& Tri : Triangles) Out += " " + Tri;
    return Out;
  });
  S.Tables[5] = SnapshotTable(T.PolygonGroups, [&](const PolygonGroupRecord& R) { return SortedText(R.PolygonIds); });
  // Puts the values of a kind's live elements into one flat map. The key joins id, name and
  // channel: channel 0 of an attribute called A on element 4 is "4 A.0". Without the channel,
  // several channels of one attribute would overwrite each other.
  const auto SnapshotValues = [&](MeshElementKind Kind, const auto& Table) {
    const MeshAttributeSet& Set = T.AttributesOf(Kind);
    for (auto It = Table.begin(); It != std::default_sentinel; ++It) {
      DynArray<MeshAttributeValue> Values;
      Set.GetElementValues(Values, It.GetIndex());
      for (const MeshAttributeValue& V : Values)
        S.Values[int(Kind)][std::to_string(It.GetIndex()) + " " + Narrow(V.Name.ToString()) + "." +
                            std::to_string(V.Channel)] = ValueComponents(V);
    }
  };
  SnapshotValues(MeshElementKind::Vertex, T.Vertices);
  SnapshotValues(MeshElementKind::VertexInstance, T.VertexInstances);
  SnapshotValues(MeshElementKind::Edge, T.Edges);
  SnapshotValues(MeshElementKind::Polygon, T.Polygons);
  SnapshotValues(MeshElementKind::PolygonGroup, T.PolygonGroups);
  return S;
}

// Empty when Actual equals Expected. Slots that Actual has beyond
// Expected's slot count must be free (a reserve may have added them) and
// are left out of its free list; values compare within 1e-5.
inline std::string CompareSnapshots(const MeshSnapshot& Expected, const MeshSnapshot& Actual) {
  // Must stay in step with the kind numbers used as indices in TakeSnapshot.
  static const char* Kinds[] = {"vertex", "instance", "edge", "triangle", "polygon", "group"};
  std::ostringstream Out;
  for (int k = 0; k < MeshElementKindCount; ++k) {
    // Triangles have no table in the snapshot; they are compared as part of the polygon texts.
    if (k == 3) continue;
    const TableSnapshot& E = Expected.Tables[k];
    const TableSnapshot& A = Actual.Tables[k];
    // Has to come before the loop, which runs over Actual's slots and would not notice the ones it
    // lacks.
    if (A.SlotCount < E.SlotCount) return std::string(Kinds[k]) + ": fewer slots";
    for (int32_t i = 0; i < A.SlotCount; ++i) {
      // The test on i also keeps the index inside Expected's bits. With 5 slots expected and 8
      // present, slots 5 to 7 must be free.
      const bool Want = i < E.SlotCount && E.Allocated[size_t(i)];
      if (A.Allocated[size_t(i)] != Want) return std::string(Kinds[k]) + ": allocation bit of " + std::to_string(i);
    }
    // Drops the extra slots but keeps the order of the rest: with 5 expected slots, an actual list
    // of 7, 3, 6, 1 is compared as 3, 1.
    std::vector<int32_t> Free;
    for (int32_t Index : A.FreeList)
      if (Index < E.SlotCount) Free.push_back(Index);
    if (Free != E.FreeList) return std::string(Kinds[k]) + ": free-list order";
    // The allocation bits already agree at this point, so looking up Expected's ids is enough to
    // cover Actual's records as well.
    for (const auto& [Id, Text] : E.Records) {
      auto Found = A.Records.find(Id);
      if (Found == A.Records.end() || Found->second != Text)
        return std::string(Kinds[k]) + " " + std::to_string(Id) + ": want {" + Text + "} got {" +
               (Found == A.Records.end() ? std::string("missing") : Found->second) + "}";
    }
    // Equal counts, together with finding each expected key below, rule out extra values in
    // Actual.
    if (Expected.Values[k].size() != Actual.Values[k].size()) return std::string(Kinds[k]) + ": value count";
    for (const auto& [Key, Want] : Expected.Values[k]) {
      auto Found = Actual.Values[k].find(Key);
      if (Found == Actual.Values[k].end() || Found->second.size() != Want.size())
        return std::string(Kinds[k]) + " value " + Key + " missing";
      // The condition is a negated "within tolerance", so a NaN on either side is reported as a
      // difference, where a plain "greater than" would let it pass.
      for (size_t c = 0; c < Want.size(); ++c)
        if (!(std::fabs(Want[c] - Found->second[c]) <= 1e-5f))
          return std::string(Kinds[k]) + " value " + Key + ": want " + std::to_string(Want[c]) + " got " +
                 std::to_string(Found->second[c]);
    }
  }
  return Out.str();
}

// ---------------------------------------------------------------------------
// Two unit quads side by side, P0 = (0 1 4 3) and P1 = (1 2 5 4), texture
// coordinates equal to the positions, in group G0; G1 is an empty group.
// Built by the edits with recording off, so the shared corners are welded
// and every corner has its normal and tangent.

class EditableMeshEditFixture : public ::testing::Test {
 public:
  void SetUp() override {
    Mesh = ConstructObject<EditableMesh>(nullptr);
    ASSERT_NE(Mesh, nullptr);
    // Comes before the first element is created, since the vertices and corners below already
    // carry attribute values.
    StandardMeshAttributes::Register(MeshAttributeRegistrar{Mesh->ElementTables});
    Mesh->StartModification(MeshModificationKind::Final, true);
    MeshIdList Ids;
    DynArray<PolygonGroupDescription> Groups;
    Groups.AddDefaulted(2);
    Mesh->CreatePolygonGroups(Groups, Ids);
    G0 = Ids[0];
    G1 = Ids[1];
    DynArray<VertexDescription> Vertices;
    // Row by row, so vertex (x, y) is V[y * 3 + x]: V[4] lies at (1, 1, 0), and V[1] and V[4] are
    // the ends of the shared edge.
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 3; ++x) Vertices.Emplace().Values.Add(Position({float(x), float(y), 0}));
    Mesh->CreateVertices(Vertices, Ids);
    // Copied out because Ids is reused for the polygons.
    V = std::vector<int32_t>(Ids.begin(), Ids.end());
    DynArray<PolygonDescription> Polygons;
    // The first quad runs along the shared edge from V[1] to V[4] and the second from V[4] back to
    // V[1], so both have the same winding.
    Polygons.Add(Quad({V[0], V[1], V[4], V[3]}));
    Polygons.Add(Quad({V[1], V[2], V[5], V[4]}));
    MeshIdList NewEdges;
    Mesh->CreatePolygons(Polygons, Ids, NewEdges);
    P0 = Ids[0];
    P1 = Ids[1];
    Mesh->EndModification(false);
    Shared = T().GetEdgeThatConnectsVertices(V[1], V[4]);
    ASSERT_TRUE(MeshInvariantsHold(T()));
    // Two quads have 8 corners. Welding the pairs at V[1] and V[4] leaves 6 instances, and the
    // cases that split a shared corner depend on this.
    ASSERT_EQ(Mesh->GetVertexInstanceCount(), 6) << "the shared corners were not welded";
    Observer = ConstructObject<EditLogObserver>(nullptr);
    Mesh->Observers.Add(Observer);
    Mesh->RecordingEnabled = true;
  }
  // The null checks matter because the framework calls this even when an assertion in SetUp has
  // failed. The mesh lets go of its observers before either object is marked. The pointers keep
  // their old values, so a test that calls this by hand must call SetUp next.
  void TearDown() override {
    if (Mesh) {
      Mesh->Observers.Reset();
      Mesh->MarkForDisposal();
    }
    if (Observer) Observer->MarkForDisposal();
    CollectGarbage();
  }

  MeshElementTables& T() { return *Mesh->ElementTables; }
  static MeshAttributeValue Position(Vector3 P) { return MakePositionValue(P); }
  // The tag has to match the member that is filled, since readers such as ValueComponents choose
  // the member by it.
  static MeshAttributeValue Uv(Vector2 Uv) {
    MeshAttributeValue Value;
    Value.Name = VertexInstanceAttribute::TextureCoordinate();
    Value.Tag = MeshValueTag(MeshValueType::Vector2);
    Value.Vector2Value = Uv;
    return Value;
  }
  // Takes any number of corners, not just four. The default -2 stands for G0, because a default
  // argument cannot name a non-static member; other values, -1 included, are passed on as given.
  PolygonDescription Quad(std::vector<int32_t> Corners, int32_t Group = -2) {
    PolygonDescription Description;
    Description.Group = Group == -2 ? G0 : Group;
    for (int32_t Vertex : Corners) {
      PolygonCornerDescription& Corner = Description.Corners.Emplace();
      Corner.Vertex = Vertex;
      // Deriving the coordinate from the position gives polygons that meet at a vertex equal
      // values there, which is what lets their corners weld.
      const Vector3 P = T().GetPosition(Vertex);
      Corner.Values.Add(Uv({P.x, P.y}));
    }
    return Description;
  }
  // The vertex must be a corner of the polygon, since the result of the search is passed on
  // unchecked.
  int32_t Corner(int32_t Polygon, int32_t Vertex) {
    return Mesh->GetPolygonCornerVertexInstance(Polygon, Mesh->FindPolygonCornerOfVertex(Polygon, Vertex));
  }
  // Relies on the normal attribute that SetUp registers; neither the lookup nor the instance id is
  // checked.
  Vector3 InstanceNormal(int32_t Instance) {
    return T().VertexInstanceAttributes.Find<Vector3>(VertexInstanceAttribute::Normal())->GetChannel(0)[Instance];
  }

  EditableMesh* Mesh = nullptr;
  EditLogObserver* Observer = nullptr;
  // The six vertices in the row order of SetUp, indices 0 to 2 at y = 0 and 3 to 5 at y = 1.
  std::vector<int32_t> V;
  int32_t G0 = -1, G1 = -1, P0 = -1, P1 = -1, Shared = -1;
};
