// Change recording, modifications and the upkeep of derived data at the end
// of a modification: welding, retriangulation, tangent bases and the
// normals of flipped polygons.
#include "core/math/vector_math.h"
#include "mesh/editable/editable_mesh.h"
#include "mesh/editable/mesh_changes.h"

namespace {

// (N x T) . B at or above this gives the binormal sign +1.
constexpr float BinormalSignThreshold = 0.0f;

// The distinct polygons of an instance's triangles, in triangle order.
void GetInstancePolygons(const MeshElementTables& T, int32_t Instance, MeshIdList& Out) {
  Out.Reset();
  for (int32_t Triangle : T.VertexInstances[Instance].ConnectedTriangleIds) Out.AddUnique(T.Triangles[Triangle].PolygonId);
}

// Every corner instance of the live polygons of Polygons, each once.
void GatherCorners(const MeshElementTables& T, const HashSet<int32_t>& Polygons, HashSet<int32_t>& Out) {
  Out.Reset();
  for (int32_t Polygon : Polygons)
    if (T.Polygons.IsValid(Polygon))
      for (int32_t Instance : T.Polygons[Polygon].PerimeterVertexInstanceIds) Out.Add(Instance);
}

// The next entry of a reused entry list (its value list keeps its storage),
// holding the instance's normal, tangent and binormal sign.
void AddBasisEntry(DynArray<ElementAttributeValues>& Entries, int32_t& Used, int32_t Instance, const Vector3& Normal,
                   const Vector3& Tangent, float Sign) {
  // The list only grows; Used counts the entries filled in this round. Entries past Used still
  // hold values of an earlier round, so the list has to be passed on together with Used.
  if (Used == Entries.GetCount()) Entries.Emplace();
  ElementAttributeValues& Entry = Entries[Used++];
  Entry.Element = Instance;
  Entry.Values.Reset();
  MeshAttributeValue& NormalValue = Entry.Values.Emplace();
  NormalValue.Name = VertexInstanceAttribute::Normal();
  NormalValue.Tag = MeshValueTag(MeshValueType::Vector3);
  NormalValue.Vector3Value = Normal;
  MeshAttributeValue& TangentValue = Entry.Values.Emplace();
  TangentValue.Name = VertexInstanceAttribute::Tangent();
  TangentValue.Tag = MeshValueTag(MeshValueType::Vector3);
  TangentValue.Vector3Value = Tangent;
  MeshAttributeValue& SignValue = Entry.Values.Emplace();
  SignValue.Name = VertexInstanceAttribute::BinormalSign();
  SignValue.Tag = MeshValueTag(MeshValueType::Float);
  SignValue.FloatValue = Sign;
}

bool HasChannel(const MeshAttribute* Attribute) { return Attribute && Attribute->GetChannelCount() > 0; }

// The corners' normal, tangent and binormal sign, each with its type.
bool HasCornerBasis(const MeshElementTables& T) {
  return HasChannel(T.VertexInstanceAttributes.Find<Vector3>(VertexInstanceAttribute::Normal())) &&
         HasChannel(T.VertexInstanceAttributes.Find<Vector3>(VertexInstanceAttribute::Tangent())) &&
         HasChannel(T.VertexInstanceAttributes.Find<float>(VertexInstanceAttribute::BinormalSign()));
}

bool SharesAny(const MeshIdList& A, const MeshIdList& B) {
  for (int32_t Id : A)
    if (B.Contains(Id)) return true;
  return false;
}

}  // namespace

void EditableMesh::RecordChange(std::unique_ptr<MeshChange> Change) {
  if (!Change || !RecordingEnabled) return;  // an unkept record goes with the handle
  if (!ChangeList) ChangeList = std::make_unique<DynArray<std::unique_ptr<MeshChange>>>();
  ChangeList->Add(std::move(Change));
}

// With recording off the answer is false even if records are still held.
bool EditableMesh::HasRecordedChanges() const {
  return RecordingEnabled && ChangeList && !ChangeList->IsEmpty();
}

// Gives null when there is nothing to hand over. The list is dropped in either case, so records
// held while recording is off are lost by this call.
std::unique_ptr<MeshChange> EditableMesh::TakeRecordedChanges() {
  std::unique_ptr<MeshChange> Out;
  if (RecordingEnabled && ChangeList && !ChangeList->IsEmpty())
    Out = std::make_unique<MeshCompoundChange>(std::move(*ChangeList));
  ChangeList.reset();
  return Out;
}

// Calls do not nest: a second start inside a modification is ignored together with its kind, and
// the first EndModification closes it. The flag goes up before the observers are told, so a start
// made from their callbacks is ignored too.
void EditableMesh::StartModification(MeshModificationKind Kind, bool IsTopologyChange) {
  if (IsBeingModified()) return;
  BeingModified = true;
  if (IsRecording()) RecordChange(std::make_unique<ModificationMarkerChange>(false, Kind, IsTopologyChange));
  ModificationKind = Kind;
  TopologyChange = IsTopologyChange;
  const bool StartsSeries = Kind == MeshModificationKind::FirstInterim || Kind == MeshModificationKind::Final;
  for (EditableMeshObserver* Observer : Observers) Observer->OnChangeBegin(this, StartsSeries);
  for (EditableMeshObserver* Observer : Observers) Observer->OnModificationStarted(this, Kind, IsTopologyChange);
  // Ids that edits outside a modification left here are dropped.
  PendingTangentPolygons.Reset();
  PendingFlippedPolygons.Reset();
  PendingRetriangulatePolygons.Reset();
  PendingWeldVertices.Reset();
}

// Order matters: welding changes instances while recording may still be on, new triangles feed the
// tangent bases, and flipped polygons are negated last, without those whose corners were just
// recomputed. Subdivision, observers and the spatial index come after, when the derived values are
// settled.
void EditableMesh::EndModification(bool Undo) {
  if (!IsBeingModified()) return;
  // Welding is recorded as the caller has recording: it is part of undo.
  if (!PendingWeldVertices.IsEmpty()) WeldVertexInstances();

  // Derived values are recomputed on undo and redo alike: never recorded.
  const bool WasRecording = RecordingEnabled;
  // Put back below to what the caller had, so no early return may come between the two lines.
  RecordingEnabled = false;
  if (!PendingRetriangulatePolygons.IsEmpty()) RetriangulatePendingPolygons();
  if (!PendingTangentPolygons.IsEmpty()) RecomputeTangentBases();
  // Corners just recomputed must not be negated as well.
  if (!PendingFlippedPolygons.IsEmpty() && !PendingTangentPolygons.IsEmpty()) {
    // Collected first and removed afterwards, so the set is not changed while it is walked.
    static MeshIdList Recomputed;
    Recomputed.Reset();
    for (int32_t Polygon : PendingFlippedPolygons)
      if (PendingTangentPolygons.Contains(Polygon)) Recomputed.Add(Polygon);
    for (int32_t Polygon : Recomputed) PendingFlippedPolygons.Remove(Polygon);
  }
  if (!PendingFlippedPolygons.IsEmpty()) NegateFlippedNormals();
  RecordingEnabled = WasRecording;

  const bool Final = ModificationKind == MeshModificationKind::Final;
  // Only the undo of an interim step skips the rebuild; a final step and a forward step both do
  // it.
  if (Final || !Undo) {
    if (TopologyChange) BuildSubdivisionTopology();
    else RebuildSubdivisionPreview();
  }
  if (GetSubdivisionLevel() > 0 && (Final || !Undo)) {
    for (EditableMeshObserver* Observer : Observers) Observer->OnRebuild(this);
  }
  for (EditableMeshObserver* Observer : Observers) Observer->OnChangeEnd(this, Final, !Final && Undo);
  for (EditableMeshObserver* Observer : Observers) Observer->OnModificationEnded(this);
  // Interim ends skip this update; the final one of a series brings the index up to date.
  if (Final) UpdateSpatialIndex();
  // Pairs with the marker recorded by StartModification, so the edits of one modification lie
  // between the two. The flag falls last: a modification started by an observer in the callbacks
  // above is ignored.
  if (IsRecording()) RecordChange(std::make_unique<ModificationMarkerChange>(true, ModificationKind, TopologyChange));
  BeingModified = false;
}

// Corners are found by their present instance. A polygon that does not use Old still gets an
// entry, with no corners to change.
void EditableMesh::ReplaceVertexInstanceInPolygons(int32_t Old, int32_t New, const MeshIdList& Polygons) {
  static DynArray<PolygonCornerChange> Changes;
  Changes.Reset();
  const MeshElementTables& T = *ElementTables;
  for (int32_t Polygon : Polygons) {
    PolygonCornerChange& Change = Changes.Emplace();
    Change.Polygon = Polygon;
    const int32_t Corner = T.Polygons[Polygon].PerimeterVertexInstanceIds.Find(Old);
    if (Corner >= 0) Change.Corners.Add({Corner, New});
  }
  ChangePolygonsVertexInstances(Changes);
}

// Merges instances of a vertex that carry equal values and lie in one smoothing region; the one
// earlier in the list survives. With instances 5, 6 and 7, where only 5 and 7 match, the polygons
// of 7 are given 5, 7 is deleted and 6 stays.
void EditableMesh::WeldVertexInstances() {
  static MeshIdList Merged;
  static MeshIdList Connected;
  static MeshIdList SoftEdges;
  static MeshIdList Instances;
  static MeshIdList PolygonsA;
  static MeshIdList PolygonsB;
  static MeshIdList Region;
  Merged.Reset();
  const MeshElementTables& T = *ElementTables;
  for (int32_t Vertex : PendingWeldVertices) {
    if (!T.Vertices.IsValid(Vertex)) continue;
    GetVertexConnectedPolygons(Vertex, Connected);
    GetVertexConnectedSoftEdges(Vertex, SoftEdges);
    AssignIds(Instances, T.Vertices[Vertex].VertexInstanceIds);
    const int32_t Count = Instances.GetCount();
    for (int32_t i = 0; i + 1 < Count; ++i) {
      const int32_t A = Instances[i];
      if (Merged.Contains(A)) continue;
      GetInstancePolygons(T, A, PolygonsA);
      // An instance on no triangle has no smoothing region: it stays.
      if (PolygonsA.IsEmpty()) continue;
      // The region is found once for A and used for all its partners, which relies on instance
      // swaps leaving polygons and edge hardness alone.
      GetPolygonsConnectedThroughEdges(PolygonsA[0], Connected, SoftEdges, Region);
      for (int32_t j = i + 1; j < Count; ++j) {
        const int32_t B = Instances[j];
        if (Merged.Contains(B)) continue;
        GetInstancePolygons(T, B, PolygonsB);
        // Equal values across a hard edge are no reason to weld: the polygons of B must touch A's
        // region.
        if (!SharesAny(Region, PolygonsB)) continue;
        bool Equal = true;
        T.VertexInstanceAttributes.AreElementValuesEqual(A, B, Equal);
        if (!Equal) continue;
        ReplaceVertexInstanceInPolygons(B, A, PolygonsB);
        Merged.Add(B);
      }
    }
  }
  // Deleted in one go after the loops, so the ids gathered in Instances stay live while they are
  // compared; false keeps the vertices.
  DeleteVertexInstances(Merged, false);
}

void EditableMesh::NotifyPolygonsRetriangulated(const MeshIdList& Polygons) {
  for (EditableMeshObserver* Observer : Observers) Observer->OnPolygonsRetriangulated(this, Polygons);
}

// Each pending polygon has its new triangles before the first observer is told.
void EditableMesh::RetriangulatePendingPolygons() {
  static MeshIdList Polygons;
  for (int32_t Polygon : PendingRetriangulatePolygons) ElementTables->ComputePolygonTriangulation(Polygon);
  for (EditableMeshObserver* Observer : Observers) {
    Polygons.Reset();
    for (int32_t Polygon : PendingRetriangulatePolygons) Polygons.Add(Polygon);
    Observer->OnPolygonsRetriangulated(this, Polygons);
  }
}

// Works in two steps: the polygons' own basis first, then each corner's from it. The corner normal
// blends the whole smoothing region, tangent and binormal only the polygons that use the instance,
// so a texture seam inside a smooth area keeps separate tangents under one normal.
void EditableMesh::RecomputeTangentBases() {
  MeshElementTables& T = *ElementTables;
  const MeshAttributeVector3* Normals = T.PolygonAttributes.Find<Vector3>(PolygonAttribute::Normal());
  const MeshAttributeVector3* Tangents = T.PolygonAttributes.Find<Vector3>(PolygonAttribute::Tangent());
  const MeshAttributeVector3* Binormals = T.PolygonAttributes.Find<Vector3>(PolygonAttribute::Binormal());
  static MeshIdList Polygons;
  Polygons.Reset();
  for (int32_t Polygon : PendingTangentPolygons) Polygons.Add(Polygon);
  ComputePolygonTangentBasis(Polygons);
  // The corners' basis is made from these and written into the corners'
  // own: a mesh made or loaded without them keeps only the polygons' basis.
  if (!HasChannel(Normals) || !HasChannel(Tangents) || !HasChannel(Binormals) || !HasCornerBasis(T)) return;

  static HashSet<int32_t> Corners;
  static DynArray<ElementAttributeValues> Entries;
  static MeshIdList InstancePolygons;
  static MeshIdList Connected;
  static MeshIdList SoftEdges;
  static MeshIdList Region;
  GatherCorners(T, PendingTangentPolygons, Corners);
  Entries.Reserve(Corners.GetCount());
  int32_t Used = 0;
  const DynArray<Vector3>& PolygonNormals = Normals->GetChannel(0);
  const DynArray<Vector3>& PolygonTangents = Tangents->GetChannel(0);
  const DynArray<Vector3>& PolygonBinormals = Binormals->GetChannel(0);
  for (int32_t Instance : Corners) {
    GetInstancePolygons(T, Instance, InstancePolygons);
    // A corner of a polygon without triangles has no face to take a basis
    // from: it keeps its values.
    if (InstancePolygons.IsEmpty()) continue;
    const int32_t Vertex = T.VertexInstances[Instance].VertexId;
    GetVertexConnectedPolygons(Vertex, Connected);
    GetVertexConnectedSoftEdges(Vertex, SoftEdges);
    GetPolygonsConnectedThroughEdges(InstancePolygons[0], Connected, SoftEdges, Region);
    Vector3 N{0, 0, 0}, Tn{0, 0, 0}, Bn{0, 0, 0};
    for (int32_t Q : Region) {
      // Weighting by corner angle keeps the result from depending on how a face is cut: two 45
      // degree corners in one plane count like a single 90 degree one.
      const float W = T.GetPolygonCornerAngleForVertex(Q, Vertex);
      N = N + W * PolygonNormals[Q];
      if (InstancePolygons.Contains(Q)) {
        Tn = Tn + W * PolygonTangents[Q];
        Bn = Bn + W * PolygonBinormals[Q];
      }
    }
    N = Vector3UnitOrFallback(N);
    // Takes out the part along the normal: N = (0,0,1) and Tn = (3,0,4) leave (3,0,0), stored as
    // (1,0,0).
    Tn = Vector3UnitOrFallback(Tn - Dot(Tn, N) * N);
    // The binormal is kept only as a sign. With N = (0,0,1) and Tn = (1,0,0) the cross product is
    // (0,1,0), so a summed binormal of (0,-1,0), as mirrored texture coordinates can give, makes
    // it -1.
    const float Sign = Dot(Cross(N, Tn), Bn) >= BinormalSignThreshold ? 1.0f : -1.0f;
    AddBasisEntry(Entries, Used, Instance, N, Tn, Sign);
  }
  SetVertexInstanceAttributesRange(Entries, Used);
}

// Negating normal and tangent together leaves their cross product unchanged, so the sign is
// written back as it is. Corners is a set: an instance shared by two flipped polygons is negated
// once.
void EditableMesh::NegateFlippedNormals() {
  const MeshElementTables& T = *ElementTables;
  static HashSet<int32_t> Corners;
  static DynArray<ElementAttributeValues> Entries;
  GatherCorners(T, PendingFlippedPolygons, Corners);
  const MeshAttributeVector3* Normals = T.VertexInstanceAttributes.Find<Vector3>(VertexInstanceAttribute::Normal());
  const MeshAttributeVector3* Tangents = T.VertexInstanceAttributes.Find<Vector3>(VertexInstanceAttribute::Tangent());
  const MeshAttributeFloat* Signs = T.VertexInstanceAttributes.Find<float>(VertexInstanceAttribute::BinormalSign());
  // The attribute pointers above may be null and are read only past this test.
  if (!HasCornerBasis(T)) return;
  int32_t Used = 0;
  for (int32_t Instance : Corners)
    AddBasisEntry(Entries, Used, Instance, -Normals->GetChannel(0)[Instance], -Tangents->GetChannel(0)[Instance],
                  Signs->GetChannel(0)[Instance]);
  SetVertexInstanceAttributesRange(Entries, Used);
}
