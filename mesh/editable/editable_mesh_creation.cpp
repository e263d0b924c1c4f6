// Element creation. Each method reserves its table once, creates the
// elements (at requested ids or free slots), records the deletion that
// undoes it, tells the observers, writes the values that came with the
// descriptions and notes what the end of the modification must update.
#include "mesh/editable/editable_mesh.h"
#include "mesh/editable/mesh_changes.h"

namespace {

template <typename Change>
void RecordReversedIds(EditableMesh& Mesh, const MeshIdList& Ids) {
  if (!Mesh.RecordingEnabled) return;
  MeshIdList Reversed;
  Reversed.Reserve(Ids.GetCount());
  for (int32_t i = Ids.GetCount() - 1; i >= 0; --i) Reversed.Add(Ids[i]);
  if constexpr (std::is_constructible_v<Change, MeshIdList, bool>)
    Mesh.RecordChange(std::make_unique<Change>(std::move(Reversed), false));
  else
    Mesh.RecordChange(std::make_unique<Change>(std::move(Reversed)));
}

// Room for a batch of Count adds without requested ids. With some free
// slots but fewer than Count, the table appends the rest as free slots at
// once, which the adds take first (in ascending order), then the older free
// ones. With no free slot the table only makes room and the adds append,
// which gives the same ids: free slots made up front would only be written
// now and read back by each add, long after they left the cache. When the
// adds take more than the free slots (RaiseOnce) they take every slot up to
// Wanted - 1, so the attribute set may be raised to it once, before or
// after the adds, instead of the channels growing (and being copied) id by
// id; the sizes it ends with are the same.
struct BatchRoom {
  int32_t Wanted;
  bool AppendsOnly;
  bool RaiseOnce;
};
template <typename Record>
BatchRoom MakeRoom(MeshElementTable<Record>& Table, int32_t Count) {
  const BatchRoom Room{Table.GetSlotCount() + Count - Table.GetFreeCount(), Table.GetFreeCount() == 0,
                       Count > Table.GetFreeCount()};
  if (Room.AppendsOnly) Table.ReserveRoom(Room.Wanted);
  else Table.Reserve(Room.Wanted);
  return Room;
}

// Room for Count more elements: the table grows at most once per call. A
// batch with a requested id takes free slots up to its count; one without
// takes MakeRoom's room and raises the attribute set (when given) to the
// last slot before the adds. Returns whether it raised the set: every id
// of the batch is then at or below the raised slot, so the elements' own
// raises would change nothing and are left out.
template <typename Record>
bool ReserveForAdds(MeshElementTable<Record>& Table, int32_t Count, MeshAttributeSet* Attributes = nullptr,
                    bool AnyRequestedId = true) {
  if (AnyRequestedId) {
    Table.Reserve(Table.GetSlotCount() + Count - Table.GetFreeCount());
    return false;
  }
  const BatchRoom Room = MakeRoom(Table, Count);
  if (!Attributes || !Room.RaiseOnce) return false;
  Attributes->SetElementCountAtLeast(Room.Wanted - 1);
  return true;
}

template <typename Description>
bool AnyRequestedId(const DynArray<Description>& Descriptions) {
  for (const Description& Item : Descriptions)
    if (Item.RequestedId >= 0) return true;
  return false;
}

// A new record at the free-list head, or exactly at RequestedId. Always
// inlined: it is the whole step of a creation batch's loop.
template <typename Record>
[[gnu::always_inline]] inline int32_t AddAt(MeshElementTable<Record>& Table, int32_t RequestedId) {
  if (RequestedId < 0) return Table.Add(Record());
  Table.AllocateSlotAt(RequestedId);
  return RequestedId;
}

// The common steps of the creations: Out replaced by the new ids, one
// reserve, each element added and handed to Link(id, description, raise),
// where raise tells whether the element must still raise its attributes.
// Returns whether any description has values.
//
// A Link that neither reads nor writes attributes (LinkNeedsValues false)
// lets the batch read its descriptions once instead of looking for a
// requested id first: the table makes room and the adds append, and the
// attribute set is raised to the batch's last slot after the adds, which
// leaves it as raising it before them would. At the first requested id
// the batch turns into what the look-ahead would have made of it: the
// slots still to come are added as free slots (those the reserve would
// have left), the elements added so far are raised, and the rest raise
// their own.
template <typename Record, typename Description, typename LinkNew>
bool AddDescribed(MeshElementTable<Record>& Table, MeshAttributeSet& Attributes,
                  const DynArray<Description>& Descriptions, MeshIdList& Out, bool LinkNeedsValues, LinkNew&& Link) {
  Out.Reset();
  const int32_t Count = Descriptions.GetCount();
  Out.Reserve(Count);
  bool AnyValues = false;
  if (LinkNeedsValues) {
    const bool Raise = !ReserveForAdds(Table, Count, &Attributes, AnyRequestedId(Descriptions));
    for (const Description& Item : Descriptions) {
      const int32_t Id = AddAt(Table, Item.RequestedId);
      Link(Id, Item, Raise);
      Out.Add(Id);
      AnyValues |= !Item.Values.IsEmpty();
    }
    return AnyValues;
  }
  const BatchRoom Room = MakeRoom(Table, Count);
  const int32_t Wanted = Room.Wanted;
  const bool AppendsOnly = Room.AppendsOnly;
  // Whether the set is raised once for the batch (no requested id so far).
  bool Deferred = Room.RaiseOnce;
  int32_t Highest = -1;
  Out.AddUninitialized(Count);
  int32_t* Ids = Out.GetData();
  for (int32_t i = 0; i < Count; ++i) {
    const Description& Item = Descriptions[i];
    if (Deferred && Item.RequestedId >= 0) {
      if (AppendsOnly) Table.Reserve(Wanted);
      if (Highest >= 0) Attributes.SetElementCountAtLeast(Highest);
      Deferred = false;
    }
    const int32_t Id = AddAt(Table, Item.RequestedId);
    Link(Id, Item, !Deferred);
    Ids[i] = Id;
    if (Id > Highest) Highest = Id;
    AnyValues |= !Item.Values.IsEmpty();
  }
  if (Deferred) Attributes.SetElementCountAtLeast(Wanted - 1);
  return AnyValues;
}

// Each description's values, written to its new element in order (nothing
// to do, and the descriptions are not read again, when none has values).
template <typename Description, typename WriteValue>
void WriteDescribedValues(bool AnyValues, const DynArray<Description>& Descriptions, const MeshIdList& Ids,
                          WriteValue&& Write) {
  if (!AnyValues) return;
  for (int32_t i = 0; i < Ids.GetCount(); ++i)
    for (const MeshAttributeValue& Value : Descriptions[i].Values) Write(Ids[i], Value);
}

// Adds a batch's vertices to a set in the batch's order. Adding a key the
// set holds changes nothing, so a vertex the batch has added already is
// skipped, which a bit per vertex slot tells without the set's look-up: in
// a mesh whose vertices have several instances each, those look-ups (into
// a set too large for the caches) were most of an instance batch's adds.
// Small batches add straight away. The bits are all clear between batches.
class BatchVertexAdds {
 public:
  BatchVertexAdds(HashSet<int32_t>& Target, int32_t VertexSlots, int32_t Count)
      : Set(Target), Slots(Count >= 32 ? VertexSlots : 0) {
    const int32_t Words = (Slots + 63) / 64;
    if (Bits.GetCount() < Words) Bits.AddZeroed(Words - Bits.GetCount());
  }
  BatchVertexAdds(const BatchVertexAdds&) = delete;
  BatchVertexAdds& operator=(const BatchVertexAdds&) = delete;
  ~BatchVertexAdds() {
    for (int32_t Vertex : Added) Bits[Vertex >> 6] = 0;
    Added.Reset();
  }
  void Add(int32_t Vertex) {
    if (uint32_t(Vertex) < uint32_t(Slots)) {
      uint64_t& Word = Bits[Vertex >> 6];
      const uint64_t Bit = uint64_t(1) << (Vertex & 63);
      if (Word & Bit) return;
      Word |= Bit;
      Added.Add(Vertex);
    }
    Set.Add(Vertex);
  }

 private:
  static inline DynArray<uint64_t> Bits;
  static inline MeshIdList Added;
  HashSet<int32_t>& Set;
  const int32_t Slots;
};

// A polygon batch mostly waits on memory: the corner lists, instances,
// vertices and positions of a large mesh lie far apart and far beyond the
// caches, and each step only learns from the one before it where to read
// next (the corner names the instance, the instance its vertex, the vertex
// the instances the new edges search). So the batch fetches ahead in
// stages, each reading only what an earlier stage fetched for the same
// polygon: its corner list, then its instances, then its vertices and
// positions. (Fetching the instances of those vertices too cost more
// than it saved.) Only reads are added; a corner whose ids name no slot
// fetches nothing.
struct CornerPrefetch {
  static constexpr int32_t CornerList = 8;
  static constexpr int32_t Instances = 6;
  static constexpr int32_t Vertices = 4;
  // The corners fetched for per polygon: enough for the common kinds.
  static constexpr int32_t MaxCorners = 4;

  const MeshElementTables& T;
  const DynArray<PolygonDescription>& Descriptions;
  const Vector3* const& Positions;

  int32_t VertexOf(const PolygonCornerDescription& Corner) const {
    if (Corner.Vertex != VertexId::Invalid) return Corner.Vertex;
    return T.VertexInstances.IsValid(Corner.VertexInstance) ? T.VertexInstances[Corner.VertexInstance].VertexId
                                                           : VertexId::Invalid;
  }
  template <typename Visit>
  void ForCorners(int32_t Polygon, Visit&& Each) const {
    if (Polygon >= Descriptions.GetCount()) return;
    const auto& Corners = Descriptions[Polygon].Corners;
    const int32_t Count = Corners.GetCount() < MaxCorners ? Corners.GetCount() : MaxCorners;
    for (int32_t i = 0; i < Count; ++i) Each(Corners[i]);
  }
  // Before polygon Index is made.
  void Ahead(int32_t Index) const {
    if (Index + CornerList < Descriptions.GetCount()) {
      const auto& Corners = Descriptions[Index + CornerList].Corners;
      if (!Corners.IsEmpty()) {
        __builtin_prefetch(Corners.GetData());
        __builtin_prefetch(reinterpret_cast<const char*>(Corners.GetData() + Corners.GetCount()) - 1);
      }
    }
    ForCorners(Index + Instances, [&](const PolygonCornerDescription& Corner) {
      T.VertexInstances.PrefetchRecord(Corner.VertexInstance);
    });
    ForCorners(Index + Vertices, [&](const PolygonCornerDescription& Corner) {
      const int32_t Vertex = VertexOf(Corner);
      T.Vertices.PrefetchRecord(Vertex);
      if (Positions && uint32_t(Vertex) < uint32_t(T.Vertices.GetSlotCount())) __builtin_prefetch(Positions + Vertex);
    });
  }
};

}  // namespace

void EditableMesh::CreateVertices(const DynArray<VertexDescription>& Descriptions, MeshIdList& Out) {
  MeshElementTables& T = *ElementTables;
  const bool AnyValues = AddDescribed(T.Vertices, T.VertexAttributes, Descriptions, Out, false,
               [&](int32_t Vertex, const VertexDescription&, bool Raise) {
                 if (Raise) T.VertexAttributes.SetElementCountAtLeast(Vertex);
               });
  RecordReversedIds<DeleteVerticesChange>(*this, Out);
  for (EditableMeshObserver* Observer : Observers) Observer->OnVerticesCreated(this, Out);
  WriteDescribedValues(AnyValues, Descriptions, Out, [&](int32_t Id, const MeshAttributeValue& V) { WriteVertexAttributeValue(Id, V); });
}

void EditableMesh::CreateEmptyVertices(int32_t Count, MeshIdList& Out) {
  MeshElementTables& T = *ElementTables;
  Out.Reset();
  if (Count < 0) Count = 0;
  Out.Reserve(Count);
  const bool Raise = !ReserveForAdds(T.Vertices, Count, &T.VertexAttributes, false);
  for (int32_t i = 0; i < Count; ++i) {
    const int32_t Vertex = T.Vertices.Add(VertexRecord());
    if (Raise) T.VertexAttributes.SetElementCountAtLeast(Vertex);
    Out.Add(Vertex);
  }
  RecordReversedIds<DeleteVerticesChange>(*this, Out);
  for (EditableMeshObserver* Observer : Observers) Observer->OnEmptyVerticesCreated(this, Out);
}

void EditableMesh::CreateVertexInstances(const DynArray<VertexInstanceDescription>& Descriptions, MeshIdList& Out) {
  MeshElementTables& T = *ElementTables;
  bool AnyValues;
  {
    BatchVertexAdds Weld(PendingWeldVertices, T.Vertices.GetSlotCount(), Descriptions.GetCount());
    AnyValues = AddDescribed(T.VertexInstances, T.VertexInstanceAttributes, Descriptions, Out, false,
                             [&](int32_t Instance, const VertexInstanceDescription& D, bool Raise) {
                               T.LinkVertexInstanceToVertex(Instance, D.Vertex, Raise);
                               Weld.Add(D.Vertex);
                             });
  }
  RecordReversedIds<DeleteVertexInstancesChange>(*this, Out);
  for (EditableMeshObserver* Observer : Observers) Observer->OnVertexInstancesCreated(this, Out);
  WriteDescribedValues(AnyValues, Descriptions, Out,
                       [&](int32_t Id, const MeshAttributeValue& V) { WriteVertexInstanceAttributeValue(Id, V); });
}

void EditableMesh::CreateEdges(const DynArray<EdgeDescription>& Descriptions, MeshIdList& Out) {
  MeshElementTables& T = *ElementTables;
  const bool AnyValues = AddDescribed(T.Edges, T.EdgeAttributes, Descriptions, Out, false,
               [&](int32_t Edge, const EdgeDescription& D, bool Raise) {
                 T.LinkEdgeToVertices(Edge, D.Vertex0, D.Vertex1, Raise);
               });
  RecordReversedIds<DeleteEdgesChange>(*this, Out);
  for (EditableMeshObserver* Observer : Observers) Observer->OnEdgesCreated(this, Out);
  WriteDescribedValues(AnyValues, Descriptions, Out, [&](int32_t Id, const MeshAttributeValue& V) { WriteEdgeAttributeValue(Id, V); });
}

void EditableMesh::CreateUnjoinedEdges(const MeshIdList& Pairs, MeshIdList& Out) {
  MeshElementTables& T = *ElementTables;
  const int32_t Count = Pairs.GetCount() / 2;
  Out.Reset();
  Out.AddUninitialized(Count);
  const BatchRoom Room = MakeRoom(T.Edges, Count);
  for (int32_t i = 0; i < Count; ++i) {
    const int32_t Edge = T.Edges.Add(EdgeRecord());
    T.LinkNewEdge(Edge, Pairs[2 * i], Pairs[2 * i + 1], !Room.RaiseOnce, true);
    Out[i] = Edge;
  }
  if (Room.RaiseOnce) T.EdgeAttributes.SetElementCountAtLeast(Room.Wanted - 1);
  RecordReversedIds<DeleteEdgesChange>(*this, Out);
  for (EditableMeshObserver* Observer : Observers) Observer->OnEdgesCreated(this, Out);
}

void EditableMesh::CreatePolygonGroups(const DynArray<PolygonGroupDescription>& Descriptions, MeshIdList& Out) {
  MeshElementTables& T = *ElementTables;
  const bool AnyValues = AddDescribed(T.PolygonGroups, T.PolygonGroupAttributes, Descriptions, Out, true, [&](int32_t Group, const PolygonGroupDescription& D, bool Raise) {
    if (Raise) T.PolygonGroupAttributes.SetElementCountAtLeast(Group);
    for (const MeshAttributeValue& Value : D.Values) T.PolygonGroupAttributes.WriteValue(Group, Value);
  });
  for (EditableMeshObserver* Observer : Observers) Observer->OnPolygonGroupsCreated(this, Out);
  WriteDescribedValues(AnyValues, Descriptions, Out, [&](int32_t Group, const MeshAttributeValue& Value) {
    T.PolygonGroupAttributes.WriteValue(Group, Value);
    for (EditableMeshObserver* Observer : Observers) Observer->OnPolygonGroupAttributeSet(this, Group, Value);
  });
  RecordReversedIds<DeletePolygonGroupsChange>(*this, Out);
}

void EditableMesh::PreparePolygonCorners(const DynArray<PolygonCornerDescription>& Corners, MeshIdList& OutNewEdges,
                                         MeshIdList& OutCornerInstances) {
  static MeshIdList CornerVertices;
  static MeshIdList PerimeterEdges;
  PreparePolygonCorners(Corners, OutNewEdges, OutCornerInstances, CornerVertices, PerimeterEdges);
}

bool EditableMesh::PreparePolygonCorners(const DynArray<PolygonCornerDescription>& Corners, MeshIdList& OutNewEdges,
                                         MeshIdList& OutCornerInstances, MeshIdList& OutCornerVertices,
                                         MeshIdList& OutPerimeterEdges) {
  // The missing edges' vertex pairs, two ids each.
  static MeshIdList MissingPairs;
  static DynArray<VertexInstanceDescription> MissingInstances;
  const MeshElementTables& T = *ElementTables;
  const int32_t N = Corners.GetCount();
  OutNewEdges.Reset();
  OutNewEdges.Reserve(N);
  MissingPairs.Reset();
  // The lists are sized first and written in place.
  OutCornerVertices.Reset();
  OutCornerVertices.AddUninitialized(N);
  int32_t* const Vertices = OutCornerVertices.GetData();
  bool InstanceVertices = true;
  for (int32_t i = 0; i < N; ++i) {
    const PolygonCornerDescription& Corner = Corners[i];
    if (Corner.Vertex == VertexId::Invalid) {
      Vertices[i] = T.VertexInstances[Corner.VertexInstance].VertexId;
      continue;
    }
    Vertices[i] = Corner.Vertex;
    if (Corner.VertexInstance != VertexInstanceId::Invalid)
      InstanceVertices &= T.VertexInstances[Corner.VertexInstance].VertexId == Corner.Vertex;
  }
  // A pair without an edge holds -2 - (its index among the missing pairs)
  // until the edges are made.
  OutPerimeterEdges.Reset();
  OutPerimeterEdges.AddUninitialized(N);
  int32_t* const Edges = OutPerimeterEdges.GetData();
  bool AnyMissing = false;
  for (int32_t i = 0; i < N; ++i) {
    const int32_t A = Vertices[i];
    const int32_t B = Vertices[i + 1 == N ? 0 : i + 1];
    const int32_t Edge = T.GetEdgeThatConnectsVertices(A, B);
    if (Edge != EdgeId::Invalid) {
      Edges[i] = Edge;
      continue;
    }
    AnyMissing = true;
    // Two corner pairs of one call may share an edge: the first creates it.
    int32_t Listed = -1;
    for (int32_t m = 0; 2 * m < MissingPairs.GetCount() && Listed < 0; ++m) {
      if (JoinsVertices(&MissingPairs[2 * m], A, B)) Listed = m;
    }
    if (Listed < 0) {
      Listed = MissingPairs.GetCount() / 2;
      MissingPairs.Add(A);
      MissingPairs.Add(B);
    }
    Edges[i] = -2 - Listed;
  }
  if (AnyMissing) {
    // The listed pairs are distinct and had no edge.
    CreateUnjoinedEdges(MissingPairs, OutNewEdges);
    for (int32_t i = 0; i < N; ++i)
      if (Edges[i] <= -2) Edges[i] = OutNewEdges[-2 - Edges[i]];
  }

  OutCornerInstances.Reset();
  OutCornerInstances.AddUninitialized(N);
  int32_t* const Instances = OutCornerInstances.GetData();
  MissingInstances.Reset();
  for (int32_t i = 0; i < N; ++i) {
    const PolygonCornerDescription& Corner = Corners[i];
    Instances[i] = Corner.VertexInstance;
    if (Corner.VertexInstance != VertexInstanceId::Invalid) continue;
    VertexInstanceDescription& Instance = MissingInstances.Emplace();
    Instance.Vertex = Corner.Vertex;
    Instance.Values = Corner.Values;
    PendingWeldVertices.Add(Corner.Vertex);
  }
  if (MissingInstances.IsEmpty()) return InstanceVertices;
  static MeshIdList NewInstances;
  CreateVertexInstances(MissingInstances, NewInstances);
  int32_t Next = 0;
  for (int32_t& Instance : OutCornerInstances)
    if (Instance == VertexInstanceId::Invalid) Instance = NewInstances[Next++];
  return InstanceVertices;
}

void EditableMesh::CreatePolygons(const DynArray<PolygonDescription>& Descriptions, MeshIdList& OutPolygons,
                                  MeshIdList& OutNewEdges) {
  static MeshIdList PolygonEdges;
  static MeshIdList CornerInstances;
  static MeshIdList CornerVertices;
  static MeshIdList PerimeterEdges;
  static MeshIdList Discarded;
  static DynArray<ElementAttributeValues> HardnessEntries;
  MeshElementTables& T = *ElementTables;
  OutPolygons.Reset();
  OutPolygons.Reserve(Descriptions.GetCount());
  OutNewEdges.Reset();
  HardnessEntries.Reset();
  const bool AnyRequested = AnyRequestedId(Descriptions);
  const bool Raise = !ReserveForAdds(T.Polygons, Descriptions.GetCount(), &T.PolygonAttributes, AnyRequested);
  MeshAttributeBool* Hard = T.EdgeAttributes.Find<bool>(EdgeAttribute::IsHard());
  // The positions, looked up once at the first polygon that reads them (a
  // lookup may give a channel of defaults its storage); nothing a polygon's
  // creation does changes the vertex attributes.
  const Vector3* Positions = nullptr;
  bool PositionsFound = false;
  const CornerPrefetch Prefetch{T, Descriptions, Positions};
  for (int32_t Index = 0; Index < Descriptions.GetCount(); ++Index) {
    const PolygonDescription& Description = Descriptions[Index];
    Prefetch.Ahead(Index);
    const bool Known =
        PreparePolygonCorners(Description.Corners, PolygonEdges, CornerInstances, CornerVertices, PerimeterEdges);
    const int32_t Polygon = AddAt(T.Polygons, Description.RequestedId);
    if (Known && !PositionsFound && CornerInstances.GetCount() > 3) {
      Positions = T.GetPositions();
      PositionsFound = true;
    }
    if (Known) {
      T.CreatePolygonFromEdges(Polygon, Description.Group, CornerInstances.GetData(), CornerVertices.GetData(),
                               PerimeterEdges.GetData(), CornerInstances.GetCount(), Positions, Raise);
    } else {
      Discarded.Reset();
      T.CreatePolygonFromIds(Polygon, Description.Group, CornerInstances.GetData(), CornerInstances.GetCount(),
                             &Discarded, Raise);
    }
    OutPolygons.Add(Polygon);
    OutNewEdges.Append(PolygonEdges);

    const uint8_t Mode = uint8_t(Description.HardnessMode);
    const bool HardValue = (Mode & 1) != 0;
    if (Hard)
      for (int32_t Edge : PolygonEdges) Hard->SetValue(Edge, 0, HardValue);
    const int32_t N = CornerInstances.GetCount();
    if ((Mode & 2) && PolygonEdges.GetCount() < N) {
      for (int32_t Corner = 0, Previous = N - 1; Corner < N; Previous = Corner++) {
        const int32_t Edge = T.GetEdgeThatConnectsVertices(T.VertexInstances[CornerInstances[Corner]].VertexId,
                                                           T.VertexInstances[CornerInstances[Previous]].VertexId);
        if (Edge == EdgeId::Invalid || PolygonEdges.Contains(Edge)) continue;
        ElementAttributeValues& Entry = HardnessEntries.Emplace();
        Entry.Element = Edge;
        MeshAttributeValue& Value = Entry.Values.Emplace();
        Value.Name = EdgeAttribute::IsHard();
        Value.Tag = MeshValueTag(MeshValueType::Bool);
        Value.BoolValue = HardValue;
      }
    }
  }
  SetEdgeAttributes(HardnessEntries);
  for (EditableMeshObserver* Observer : Observers) Observer->OnPolygonsCreated(this, OutPolygons);
  // A pending set still empty here holds none of the new polygons, whose
  // ids are distinct when none was requested: they go in without the
  // set's look-up (which an add of an absent key makes first).
  const auto AddPending = [&](HashSet<int32_t>& Set) {
    if (AnyRequested || !Set.IsEmpty()) {
      for (int32_t Polygon : OutPolygons) Set.Add(Polygon);
      return;
    }
    for (int32_t Polygon : OutPolygons) Set.EmplaceAbsentByHash(DefaultKeyFuncs<int32_t>::HashKey(Polygon), Polygon);
  };
  if (SpatialIndex) AddPending(PendingSpatialInsertions);
  AddPending(PendingTangentPolygons);
  AddPending(PendingRetriangulatePolygons);
  // Recorded last: undo deletes the polygons before the edges and instances
  // made for them, whose own records come earlier in the list.
  RecordReversedIds<DeletePolygonsChange>(*this, OutPolygons);
}

void EditableMesh::CreateMissingPolygonPerimeterEdges(int32_t Polygon, MeshIdList& Out) {
  static DynArray<EdgeDescription> Single;
  static MeshIdList Created;
  const MeshElementTables& T = *ElementTables;
  Out.Reset();
  const auto& Corners = T.Polygons[Polygon].PerimeterVertexInstanceIds;
  const int32_t N = Corners.GetCount();
  const auto VertexOf = [&](int32_t Instance) {
    return T.VertexInstances.IsValid(Instance) ? T.VertexInstances[Instance].VertexId : VertexId::Invalid;
  };
  for (int32_t i = 0; i < N; ++i) {
    const int32_t A = VertexOf(Corners[i]);
    const int32_t B = VertexOf(Corners[i + 1 == N ? 0 : i + 1]);
    bool Found = false;
    if (T.Vertices.IsValid(A)) {
      for (int32_t Edge : T.Vertices[A].ConnectedEdgeIds) {
        const EdgeRecord& Record = T.Edges[Edge];
        const int32_t Other = Record.VertexIds[0] == A ? Record.VertexIds[1] : Record.VertexIds[0];
        if (Other == B) {
          Found = true;
          break;
        }
      }
    }
    if (Found) continue;
    Single.Reset();
    EdgeDescription& Edge = Single.Emplace();
    Edge.Vertex0 = A;
    Edge.Vertex1 = B;
    CreateEdges(Single, Created);
    Out.Append(Created);
  }
}

void EditableMesh::WriteVertexAttributeValue(int32_t Vertex, const MeshAttributeValue& Value) {
  const MeshElementTables& T = *ElementTables;
  ElementTables->VertexAttributes.WriteValue(Vertex, Value);
  // A vertex without instances is in no polygon (a new one, most often):
  // nothing to look up.
  if (Value.Name == VertexAttribute::Position() && T.Vertices.IsValid(Vertex) &&
      !T.Vertices[Vertex].VertexInstanceIds.IsEmpty()) {
    static MeshIdList Polygons;
    GetVertexConnectedPolygons(Vertex, Polygons);
    for (int32_t Polygon : Polygons) {
      // Any position write moves the vertex, the one that undoes a move
      // included: its polygons need a new triangulation and basis.
      PendingTangentPolygons.Add(Polygon);
      PendingRetriangulatePolygons.Add(Polygon);
      if (!SpatialIndex) continue;
      bool WasPending = false;
      PendingSpatialInsertions.Add(Polygon, &WasPending);
      // Its old entry in the index must go too.
      if (!WasPending) PendingSpatialRemovals.Add(Polygon);
    }
  }
  for (EditableMeshObserver* Observer : Observers) Observer->OnVertexAttributeSet(this, Vertex, Value);
}

void EditableMesh::WriteVertexInstanceAttributeValue(int32_t Instance, const MeshAttributeValue& Value) {
  ElementTables->VertexInstanceAttributes.WriteValue(Instance, Value);
  for (EditableMeshObserver* Observer : Observers) Observer->OnVertexInstanceAttributeSet(this, Instance, Value);
}

void EditableMesh::WriteEdgeAttributeValue(int32_t Edge, const MeshAttributeValue& Value) {
  MeshElementTables& T = *ElementTables;
  T.EdgeAttributes.WriteValue(Edge, Value);
  if (Value.Name == EdgeAttribute::IsHard()) {
    const int32_t V0 = T.Edges[Edge].VertexIds[0];
    const int32_t V1 = T.Edges[Edge].VertexIds[1];
    if (Value.BoolValue) {
      static MeshIdList Ends;
      Ends.Reset();
      Ends.Add(V0);
      Ends.Add(V1);
      SplitVertexInstancesAtHardEdges(Ends);
    } else {
      PendingWeldVertices.Add(V0);
      PendingWeldVertices.Add(V1);
    }
    static MeshIdList Polygons;
    GetEdgeConnectedPolygons(Edge, Polygons);
    for (int32_t Polygon : Polygons) PendingTangentPolygons.Add(Polygon);
  }
  for (EditableMeshObserver* Observer : Observers) Observer->OnEdgeAttributeSet(this, Edge, Value);
}
