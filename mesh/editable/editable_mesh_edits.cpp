// Attribute, group and corner edits and the small script operations of the
// same interface. The attribute edits record exactly the attributes and
// channels they write, with their old values.
#include "core/math/barycentric.h"
#include "core/math/vector_math.h"
#include "mesh/editable/editable_mesh.h"
#include "mesh/editable/mesh_changes.h"

namespace {

// The starting minimum of the angle test: an edge with one polygon is hard
// exactly when this is below the soft threshold.
constexpr float HardByAngleInitialMinimum = 1.0f;

// The old values of the attributes and channels each entry writes.
DynArray<ElementAttributeValues> CaptureOldValues(const MeshAttributeSet& Attributes,
                                                  const DynArray<ElementAttributeValues>& Entries, int32_t Count) {
  // Only the first Count entries are read. MoveVertices passes a reused array whose tail can still
  // hold entries from an earlier, larger call, and those must not get into the record.
  DynArray<ElementAttributeValues> Old;
  Old.Reserve(Count);
  for (int32_t i = 0; i < Count; ++i) {
    ElementAttributeValues& Entry = Old.Emplace();
    Entry.Element = Entries[i].Element;
    Entry.Values.Reserve(Entries[i].Values.GetCount());
    // The whole capture runs before the first write, so an element listed twice gets its value
    // from before the edit in both entries, and neither holds a half-done state.
    for (const MeshAttributeValue& Value : Entries[i].Values)
      Attributes.AppendCurrentValue(Entry.Values, Entry.Element, Value);
  }
  return Old;
}

// The shape of the attribute edits: capture the old values (while
// recording), write each entry, then hand over the record.
template <typename Change, typename WriteEntry>
void SetEntryValues(EditableMesh& Mesh, const MeshAttributeSet& Attributes,
                    const DynArray<ElementAttributeValues>& Entries, int32_t Count, WriteEntry&& Write) {
  std::unique_ptr<Change> Record;
  // This has to come before the write loop, because the old values are read from the live
  // attribute set. With recording off the capture is skipped and RecordChange receives a null
  // pointer.
  if (Mesh.RecordingEnabled) Record = std::make_unique<Change>(CaptureOldValues(Attributes, Entries, Count));
  for (int32_t i = 0; i < Count; ++i) Write(Entries[i]);
  Mesh.RecordChange(std::move(Record));
}

// Sets only the name and the type tag. The caller must then fill the member that matches Type, as
// BoolValue goes with MeshValueType::Bool.
MeshAttributeValue MakeValue(const InternedName& Name, MeshValueType Type) {
  MeshAttributeValue Value;
  Value.Name = Name;
  Value.Tag = MeshValueTag(Type);
  return Value;
}

// One entry per id, each with one value of Name made by Fill(value, index).
template <typename Fill>
void BuildSingleValueEntries(DynArray<ElementAttributeValues>& Entries, const MeshIdList& Ids,
                             const InternedName& Name, MeshValueType Type, Fill&& Set) {
  // Callers pass static arrays, so entries from the previous call have to be dropped first. Entry
  // i then belongs to Ids[i], and an id listed twice gives two entries, written in list order.
  Entries.Reset();
  Entries.Reserve(Ids.GetCount());
  for (int32_t i = 0; i < Ids.GetCount(); ++i) {
    ElementAttributeValues& Entry = Entries.Emplace();
    Entry.Element = Ids[i];
    MeshAttributeValue& Value = Entry.Values.Emplace(MakeValue(Name, Type));
    // The index lets the callback read an array that runs parallel to Ids, which therefore needs
    // at least as many elements as Ids.
    Set(Value, i);
  }
}

}  // namespace

// Each value goes through the member writer and not straight into the attribute set, since a
// position write also has to queue the polygons around the vertex.
void EditableMesh::SetVertexAttributes(const DynArray<ElementAttributeValues>& Entries) {
  SetEntryValues<SetVertexAttributesChange>(*this, ElementTables->VertexAttributes, Entries, Entries.GetCount(),
                                            [&](const ElementAttributeValues& Entry) {
                                              for (const MeshAttributeValue& Value : Entry.Values)
                                                WriteVertexAttributeValue(Entry.Element, Value);
                                            });
}

void EditableMesh::SetVertexInstanceAttributes(const DynArray<ElementAttributeValues>& Entries) {
  SetVertexInstanceAttributesRange(Entries, Entries.GetCount());
}

// Writes and records the first Count entries only, so a caller can keep a longer array and use
// just its front part.
void EditableMesh::SetVertexInstanceAttributesRange(const DynArray<ElementAttributeValues>& Entries, int32_t Count) {
  SetEntryValues<SetVertexInstanceAttributesChange>(
      *this, ElementTables->VertexInstanceAttributes, Entries, Count, [&](const ElementAttributeValues& Entry) {
        for (const MeshAttributeValue& Value : Entry.Values) WriteVertexInstanceAttributeValue(Entry.Element, Value);
        // The vertex is queued once per entry, whichever attributes were written and even if the
        // values did not change. The lookup needs Entry.Element to be an existing instance.
        PendingWeldVertices.Add(ElementTables->VertexInstances[Entry.Element].VertexId);
      });
}

void EditableMesh::SetEdgeAttributes(const DynArray<ElementAttributeValues>& Entries) {
  SetEntryValues<SetEdgeAttributesChange>(*this, ElementTables->EdgeAttributes, Entries, Entries.GetCount(),
                                          [&](const ElementAttributeValues& Entry) {
                                            for (const MeshAttributeValue& Value : Entry.Values)
                                              WriteEdgeAttributeValue(Entry.Element, Value);
                                          });
}

// Filters out the moves that change nothing, then runs the rest as one attribute edit. Entries is
// shared by all calls of this function, so two calls must not overlap.
void EditableMesh::MoveVertices(const DynArray<VertexMove>& Moves) {
  static DynArray<ElementAttributeValues> Entries;
  const MeshAttributeVector3* Positions = ElementTables->VertexAttributes.Find<Vector3>(VertexAttribute::Position());
  // The entries keep their value lists from call to call.
  int32_t Used = 0;
  for (const VertexMove& Move : Moves) {
    const Vector3& Old = Positions->GetChannel(0)[Move.Vertex];
    const Vector3& New = Move.NewPosition;
    // Equal values and 0 against -0 do not differ. A NaN compares false both ways, so a NaN
    // component alone does not count as a move.
    const auto Differs = [](float A, float B) { return A < B || A > B; };
    if (!Differs(Old.x, New.x) && !Differs(Old.y, New.y) && !Differs(Old.z, New.z)) continue;
    // The array grows only when all its entries are in use. If one call moves five vertices and
    // the next moves two, the second call refills entries 0 and 1, and Used = 2 keeps the other
    // three out of the edit.
    if (Used == Entries.GetCount()) Entries.Emplace();
    ElementAttributeValues& Entry = Entries[Used++];
    Entry.Element = Move.Vertex;
    // A reused entry still holds the position from an earlier call. Without the reset the new
    // value would land at index 1, while the write below takes Values[0].
    Entry.Values.Reset();
    MeshAttributeValue& Value = Entry.Values.Emplace(MakeValue(VertexAttribute::Position(), MeshValueType::Vector3));
    Value.Vector3Value = New;
  }
  // The attribute edit over exactly the moves that move; the position
  // writer queues the polygons around each moved vertex.
  SetEntryValues<SetVertexAttributesChange>(
      *this, ElementTables->VertexAttributes, Entries, Used,
      [&](const ElementAttributeValues& Entry) { WriteVertexAttributeValue(Entry.Element, Entry.Values[0]); });
}

// Hard runs parallel to Edges: flag i is for edge i. Recording and writing are left to
// SetEdgeAttributes, so the whole list becomes one record.
void EditableMesh::SetEdgesHard(const MeshIdList& Edges, const DynArray<bool>& Hard) {
  static DynArray<ElementAttributeValues> Entries;
  BuildSingleValueEntries(Entries, Edges, EdgeAttribute::IsHard(), MeshValueType::Bool,
                          [&](MeshAttributeValue& Value, int32_t i) { Value.BoolValue = Hard[i]; });
  SetEdgeAttributes(Entries);
}

// Derives a hard flag for each edge from the smallest cosine between its first polygon and its
// other ones. With unit normals and a threshold of 0.5, two perpendicular polygons give 0 and a
// hard edge, while two coplanar ones facing the same way give 1 and a soft edge.
void EditableMesh::SetEdgesHardByAngle(const MeshIdList& Edges, float MinimumSoftCosine) {
  static DynArray<bool> Flags;
  static MeshIdList Polygons;
  Flags.Reset();
  for (int32_t Edge : Edges) {
    GetEdgeConnectedPolygons(Edge, Polygons);
    if (Polygons.IsEmpty()) {
      // An edge without polygons still needs its flag. Skipping it would shift the later flags
      // against Edges, and SetEdgesHard pairs the two by index.
      Flags.Add(false);
      continue;
    }
    float Minimum = HardByAngleInitialMinimum;
    // Every other polygon is compared with this one only. On an edge with three polygons, the
    // angle between the second and the third is not looked at.
    const Plane First = ComputePolygonPlane(Polygons[0]);
    for (int32_t k = 1; k < Polygons.GetCount(); ++k) {
      const Plane Other = ComputePolygonPlane(Polygons[k]);
      const float Cosine = First.x * Other.x + First.y * Other.y + First.z * Other.z;
      Minimum = Cosine < Minimum ? Cosine : Minimum;
    }
    // Written so that a cosine that does not compare also makes it hard.
    Flags.Add(!(Minimum >= MinimumSoftCosine));
  }
  SetEdgesHard(Edges, Flags);
}

// Sharpness[i] goes to Edges[i] as given, with no clamping at this level.
void EditableMesh::SetEdgesCreaseSharpness(const MeshIdList& Edges, const DynArray<float>& Sharpness) {
  static DynArray<ElementAttributeValues> Entries;
  BuildSingleValueEntries(Entries, Edges, EdgeAttribute::CreaseSharpness(), MeshValueType::Float,
                          [&](MeshAttributeValue& Value, int32_t i) { Value.FloatValue = Sharpness[i]; });
  SetEdgeAttributes(Entries);
}

// The vertex counterpart of the crease edit: it takes the same parallel arrays but goes through
// SetVertexAttributes, so it is recorded as a vertex change.
void EditableMesh::SetVerticesCornerSharpness(const MeshIdList& Vertices, const DynArray<float>& Sharpness) {
  static DynArray<ElementAttributeValues> Entries;
  BuildSingleValueEntries(Entries, Vertices, VertexAttribute::CornerSharpness(), MeshValueType::Float,
                          [&](MeshAttributeValue& Value, int32_t i) { Value.FloatValue = Sharpness[i]; });
  SetVertexAttributes(Entries);
}

// Moves polygons between groups and keeps both sides of the link in step: the group id in the
// polygon and the polygon list in the group. Each target group must exist already, since only the
// old group is tested for validity.
void EditableMesh::SetPolygonsPolygonGroup(const DynArray<PolygonGroupAssignment>& Assignments,
                                           bool DeleteEmptyGroups) {
  MeshElementTables& T = *ElementTables;
  if (IsRecording()) {
    DynArray<PolygonGroupAssignment> Previous;
    Previous.Reserve(Assignments.GetCount());
    for (int32_t i = Assignments.GetCount() - 1; i >= 0; --i)
      Previous.Add({Assignments[i].Polygon, T.Polygons[Assignments[i].Polygon].PolygonGroupId});
    // Handed over before DeletePolygonGroups runs, so whatever that call records comes later.
    // Undoing from the newest back then restores the groups before polygons return to them.
    RecordChange(std::make_unique<SetPolygonsPolygonGroupChange>(std::move(Previous)));
  }
  static DynArray<PolygonGroupChange> Changes;
  Changes.Reset();
  for (const PolygonGroupAssignment& Assignment : Assignments) Changes.Add({Assignment.Polygon, Assignment.Group});
  // Observers are told before the tables change, so during this call they can still read a
  // polygon's old group from its record.
  for (EditableMeshObserver* Observer : Observers) Observer->OnPolygonGroupsChanging(this, Changes);

  static MeshIdList Emptied;
  Emptied.Reset();
  for (const PolygonGroupAssignment& Assignment : Assignments) {
    PolygonRecord& Polygon = T.Polygons[Assignment.Polygon];
    const int32_t From = Polygon.PolygonGroupId;
    // RemoveAll comes before the Add below, so a polygon assigned to the group it is already in
    // ends up listed once, at the end.
    if (T.PolygonGroups.IsValid(From)) T.PolygonGroups[From].PolygonIds.RemoveAll(Assignment.Polygon);
    Polygon.PolygonGroupId = Assignment.Group;
    T.PolygonGroups[Assignment.Group].PolygonIds.Add(Assignment.Polygon);
    // Tested after the Add, so a group whose only polygon is assigned to itself does not count as
    // empty. If polygon 5 leaves group 1 empty and polygon 6 then joins group 1, the group is
    // noted here and dropped from the list below.
    if (DeleteEmptyGroups && T.PolygonGroups.IsValid(From) && T.PolygonGroups[From].PolygonIds.IsEmpty())
      Emptied.AddUnique(From);
  }
  // A later assignment may have refilled a noted group: only the groups
  // still empty go, each once.
  for (int32_t i = Emptied.GetCount() - 1; i >= 0; --i)
    if (!T.PolygonGroups[Emptied[i]].PolygonIds.IsEmpty()) Emptied.RemoveAt(i);
  if (!Emptied.IsEmpty()) DeletePolygonGroups(Emptied);
}

// Swaps the vertex instances at single corners of existing contours. The number of corners stays
// the same, and the old instances are recorded before the first swap.
void EditableMesh::ChangePolygonsVertexInstances(const DynArray<PolygonCornerChange>& Changes) {
  MeshElementTables& T = *ElementTables;
  if (IsRecording()) {
    DynArray<PolygonCornerChange> Previous;
    Previous.Reserve(Changes.GetCount());
    for (int32_t i = Changes.GetCount() - 1; i >= 0; --i) {
      // Read while the contour is still unchanged, so two changes to the same corner both record
      // the instance that was there at the start.
      const auto& Corners = T.Polygons[Changes[i].Polygon].PerimeterVertexInstanceIds;
      PolygonCornerChange& Entry = Previous.Emplace();
      Entry.Polygon = Changes[i].Polygon;
      Entry.Corners.Reserve(Changes[i].Corners.GetCount());
      for (const CornerVertexInstance& Pair : Changes[i].Corners)
        Entry.Corners.Add({Pair.Corner, Corners.IsValidIndex(Pair.Corner) ? Corners[Pair.Corner]
                                                                          : VertexInstanceId::Invalid});
    }
    RecordChange(std::make_unique<ChangePolygonsVertexInstancesChange>(std::move(Previous)));
  }
  static MeshIdList Polygons;
  Polygons.Reset();
  for (const PolygonCornerChange& Change : Changes) {
    // Added before the corners are checked, so observers also hear of a polygon whose corners were
    // all skipped, and a polygon with two changes is listed twice.
    Polygons.Add(Change.Polygon);
    const int32_t CornerCount = T.Polygons[Change.Polygon].PerimeterVertexInstanceIds.GetCount();
    for (const CornerVertexInstance& Pair : Change.Corners) {
      // A corner outside the contour has nothing to change (its record
      // holds the invalid instance, so undo skips it too).
      if (Pair.Corner < 0 || Pair.Corner >= CornerCount) continue;
      T.SetPolygonCornerVertexInstance(Change.Polygon, Pair.Corner, Pair.VertexInstance);
    }
  }
  // Sent once, after all the swaps, so observers see the finished contours.
  for (EditableMeshObserver* Observer : Observers) Observer->OnPolygonCornersChanged(this, Polygons);
}

void EditableMesh::SetPolygonCornerAttributes(const DynArray<PolygonCornerValues>& Entries) {
  // Polygons are handled one after another, so a polygon sees the instances already split off for
  // the ones before it. Each corner edit is recorded separately, not as one record for the list.
  for (const PolygonCornerValues& Entry : Entries) SetPolygonCornerAttributesOfPolygon(Entry.Polygon, Entry.CornerValues);
}

// Gives corners their own values without altering other polygons that use the same instance.
// CornerValues needs one list per corner of the contour, and an empty list leaves its corner
// alone.
void EditableMesh::SetPolygonCornerAttributesOfPolygon(int32_t Polygon,
                                                       const DynArray<MeshAttributeValues>& CornerValues) {
  static DynArray<ElementAttributeValues> Single;
  static DynArray<VertexInstanceDescription> Split;
  static DynArray<PolygonCornerChange> Corner;
  static MeshIdList InstancePolygons;
  static MeshIdList Created;
  MeshElementTables& T = *ElementTables;
  const int32_t N = T.Polygons[Polygon].PerimeterVertexInstanceIds.GetCount();
  for (int32_t i = 0; i < N; ++i) {
    const MeshAttributeValues& Values = CornerValues[i];
    if (Values.IsEmpty()) continue;
    // Ids are looked up again on every pass and kept as plain numbers, because creating an
    // instance below adds to the table and must not leave a stale reference behind.
    const int32_t Instance = T.Polygons[Polygon].PerimeterVertexInstanceIds[i];
    const int32_t Vertex = T.VertexInstances[Instance].VertexId;
    GetVertexInstanceConnectedPolygons(Instance, InstancePolygons);
    // With one polygon on the instance, the values can be written in place. With two, that would
    // change the neighbour as well, so the corner takes the path below, as it does with none.
    if (InstancePolygons.GetCount() == 1) {
      Single.Reset();
      ElementAttributeValues& Entry = Single.Emplace();
      Entry.Element = Instance;
      Entry.Values = Values;
      SetVertexInstanceAttributes(Single);
      continue;
    }
    // Shared (or on no triangle): this corner gets its own instance, with
    // the old values overridden by the new ones.
    Split.Reset();
    VertexInstanceDescription& Description = Split.Emplace();
    Description.Vertex = Vertex;
    // Copying all the old values first keeps the attributes the caller did not mention. The new
    // values are appended after them, so when a name occurs twice the new one comes last.
    T.VertexInstanceAttributes.GetElementValues(Description.Values, Instance);
    Description.Values.Append(Values);
    // The instance has to exist before the corner can point to it. Split holds one description, so
    // the new id is Created[0].
    CreateVertexInstances(Split, Created);
    Corner.Reset();
    PolygonCornerChange& Change = Corner.Emplace();
    Change.Polygon = Polygon;
    Change.Corners.Add({i, Created[0]});
    ChangePolygonsVertexInstances(Corner);
    // The in-place path queues its vertex inside SetVertexInstanceAttributesRange. This path does
    // not go through there, so it has to queue the vertex itself.
    PendingWeldVertices.Add(Vertex);
  }
}

void EditableMesh::FlipPolygons(const MeshIdList& Polygons) {
  // A flip is its own inverse, so the record needs only the same polygon list and no old contours.
  if (IsRecording()) RecordChange(std::make_unique<FlipPolygonsChange>(Polygons));
  for (int32_t Polygon : Polygons) ElementTables->ReversePolygon(Polygon);
  NotifyPolygonsRetriangulated(Polygons);
  // A second flip in the same modification restores the winding: its
  // normals must then not be negated.
  for (int32_t Polygon : Polygons) {
    // Works as a toggle: a polygon is in the set exactly when it has been flipped an odd number of
    // times since it was last absent. A polygon listed twice in one call is reversed twice and
    // leaves the set as it was.
    if (PendingFlippedPolygons.Contains(Polygon)) PendingFlippedPolygons.Remove(Polygon);
    else PendingFlippedPolygons.Add(Polygon);
  }
}

// Observers get the full mesh notice only when subdivision is switched off: 2 to 0 sends it, 2 to
// 1 and 0 to 2 do not. The new level is stored first, so they already read it during the notice.
void EditableMesh::SetSubdivisionLevel(int32_t Level) {
  const int32_t Old = Preview.Level;
  Preview.Level = Level;
  if (Old > 0 && Level == 0) NotifyObserversMeshChanged();
  if (IsRecording()) RecordChange(std::make_unique<SubdivisionLevelChange>(Old));
}

void EditableMesh::BroadcastRequestB() {
  for (EditableMeshObserver* Observer : Observers) Observer->OnRequestB(this);
}

// The first non-null reply in observer order wins, but the loop does not stop there: the later
// observers are still asked and their replies dropped.
ReflectedObject* EditableMesh::QueryObserversRequestC(ReflectedObject* Object) {
  ReflectedObject* Answer = nullptr;
  for (EditableMeshObserver* Observer : Observers) {
    ReflectedObject* Reply = Observer->OnRequestC(this, Object);
    if (!Answer) Answer = Reply;
  }
  return Answer;
}

// Returns the caller's own record, so the result can be used directly in an expression and lives
// only as long as that record.
BoundsRecord& EditableMesh::ComputeBoundingBox(BoundsRecord& Out) const {
  ElementTables->ComputeBoundingBox(Out);
  return Out;
}

// Returns the first triangle of the polygon whose three weights are all non-negative, or the
// invalid id. OutWeights means something only on success: after a miss it holds the weights of the
// last triangle tried, and for a polygon without triangles it is not written.
int32_t EditableMesh::FindPolygonTriangleAtPoint(int32_t& OutTriangle, int32_t Polygon, const Vector3& Point,
                                                 Vector3& OutWeights) const {
  const MeshElementTables& T = *ElementTables;
  OutTriangle = TriangleId::Invalid;
  for (int32_t Triangle : T.Polygons[Polygon].TriangleIds) {
    const TriangleRecord& Record = T.Triangles[Triangle];
    const Vector3 A = T.GetPosition(T.VertexInstances[Record.VertexInstanceIds[0]].VertexId);
    const Vector3 B = T.GetPosition(T.VertexInstances[Record.VertexInstanceIds[1]].VertexId);
    const Vector3 C = T.GetPosition(T.VertexInstances[Record.VertexInstanceIds[2]].VertexId);
    OutWeights = ComputeBarycentricWeights(Point, A, B, C);
    // Zero counts as inside, so a point on the edge between two triangles goes to the one listed
    // first and does not fall between them. Weights 0.2, 0.3, 0.5 pass; -0.1, 0.6, 0.5 do not.
    if (OutWeights.x >= 0.0f && OutWeights.y >= 0.0f && OutWeights.z >= 0.0f) {
      OutTriangle = Triangle;
      break;
    }
  }
  return OutTriangle;
}
