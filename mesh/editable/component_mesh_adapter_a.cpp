/*
 * Connects an editable mesh to the render geometry of a geometry component, in both directions. A
 * fill copies the render arrays into the mesh's element tables and notes in two maps which polygon
 * belongs to which section triangle. Later edits arrive through the observer methods, which write
 * them back to the same arrays. This works because a fill gives each vertex instance the number of
 * its render vertex and each polygon the number of its render triangle. Attributes have to be
 * registered before a fill, which looks them up by name.
 */
#include <algorithm>

#include "core/math/vector_math.h"
#include "host/io/archive.h"
#include "host/world/geometry_component.h"
#include "mesh/editable/component_mesh_adapters.h"

DEFINE_REFLECTED_CLASS(ComponentMeshAdapterA, u"/Script/EditableMesh", 0)

namespace {

// Treats an attribute without channels as missing, because the callers go straight to
// GetChannel(0) once they have a pointer.
template <typename T>
MeshAttributeOf<T>* FindOf(MeshAttributeSet& Set, const InternedName& Name) {
  MeshAttributeOf<T>* Found = Set.Find<T>(Name);
  return Found && Found->GetChannelCount() > 0 ? Found : nullptr;
}


// The writable geometry of the adapter's source, counted while it is held.
SharedRef<RenderGeometry, RefMode::ThreadSafe> HeldGeometry(const GeometrySource* Source) {
  // Without a source the reference is empty, so callers test Get() before they touch the arrays.
  return Source ? Source->Geometry : SharedRef<RenderGeometry, RefMode::ThreadSafe>();
}

}  // namespace

void RegisterComponentMeshAttributes(MeshElementTables& T) {
  // The registered default is the same colour FillMesh writes for a render vertex that has none.
  const Vector4 White{DefaultVertexColor.R, DefaultVertexColor.G, DefaultVertexColor.B, DefaultVertexColor.A};
  T.VertexAttributes.RegisterVector3Attribute(VertexAttribute::Position(), 1, DefaultVector, 1);
  T.VertexAttributes.RegisterFloatAttribute(VertexAttribute::CornerSharpness(), 1, 0.0f, 1);
  T.VertexInstanceAttributes.RegisterVector2Attribute(VertexInstanceAttribute::TextureCoordinate(), 1, DefaultVector2, 1);
  T.VertexInstanceAttributes.RegisterVector3Attribute(VertexInstanceAttribute::Normal(), 1, DefaultVector, 2);
  T.VertexInstanceAttributes.RegisterVector3Attribute(VertexInstanceAttribute::Tangent(), 1, DefaultVector, 2);
  T.VertexInstanceAttributes.RegisterFloatAttribute(VertexInstanceAttribute::BinormalSign(), 1, 0.0f, 2);
  T.VertexInstanceAttributes.RegisterVector4Attribute(VertexInstanceAttribute::Color(), 1, White, 1);
  T.EdgeAttributes.RegisterBoolAttribute(EdgeAttribute::IsHard(), 1, false, 0);
  T.EdgeAttributes.RegisterFloatAttribute(EdgeAttribute::CreaseSharpness(), 1, 0.0f, 1);
  for (const InternedName* Name : {&PolygonAttribute::Normal(), &PolygonAttribute::Tangent(),
                                   &PolygonAttribute::Binormal(), &PolygonAttribute::Center()}) {
    T.PolygonAttributes.RegisterVector3Attribute(*Name, 1, DefaultVector, 2);
  }
  T.PolygonGroupAttributes.RegisterNameAttribute(PolygonGroupAttribute::MaterialSlotName(), 1, InternedName(), 0);
  T.PolygonGroupAttributes.RegisterBoolAttribute(PolygonGroupAttribute::SectionFlagA(), 1, false, 0);
  T.PolygonGroupAttributes.RegisterBoolAttribute(PolygonGroupAttribute::SectionFlagB(), 1, false, 0);
}

bool IsGeometryComponent(ReflectedObject* Object) { return CastObject<GeometryComponent>(Object) != nullptr; }

ReflectedObject* GetGeometrySourceOfComponent(ReflectedObject* Object) {
  GeometryComponent* Component = CastObject<GeometryComponent>(Object);
  return Component ? Component->GetGeometrySource() : nullptr;
}

// Reuses the mesh the component already refers to, or builds one and fills it. Returns null if the
// mesh cannot be made or the fill yields no vertices, so callers have to test the result.
EditableMesh* CreateEditableMeshForComponentA(ReflectedObject* Object, const ComponentMeshSettings& Settings) {
  if (GeometryComponent* Component = CastObject<GeometryComponent>(Object)) {
    if (EditableMesh* Cached = CastObject<EditableMesh>(Component->EditableMeshObject)) {
      // A cached mesh takes the new settings but is not filled again; its elements stay as they
      // are until RefillFromComponentA runs.
      Cached->MeshSettings = Settings;
      return Cached;
    }
  }
  EditableMesh* Mesh = ConstructObject<EditableMesh>(GetDefaultObjectOwner());
  if (!Mesh) return nullptr;
  RegisterComponentMeshAttributes(*Mesh->ElementTables);
  Mesh->ElementTables->PolygonGroupAttributes.RegisterNameAttribute(PolygonGroupAttribute::MaterialAssetName(), 1,
                                                                    InternedName(), 0);
  auto* Adapter = ConstructObject<ComponentMeshAdapterA>(Mesh);
  Mesh->Observers.Add(Adapter);
  Mesh->PrimaryAdapter = Adapter;
  Adapter->FillMesh(*Mesh, Object, Settings);
  // No vertices means that the object is not a geometry component, that it has no source or
  // geometry, or that the geometry has no positions.
  if (Mesh->ElementTables->Vertices.GetCount() == 0) {
    DisposeEmptyFill(*Mesh, Adapter);
    return nullptr;
  }
  return Mesh;
}

void RefillFromComponentA(EditableMesh& Mesh, ReflectedObject* Object) {
  Mesh.ElementTables->Empty();
  auto* Adapter = CastObject<ComponentMeshAdapterA>(static_cast<ReflectedObject*>(Mesh.PrimaryAdapter));
  if (!Adapter) return;
  // FillMesh takes the settings by reference and assigns them to Mesh.MeshSettings, so a copy
  // keeps it from reading the field it is writing.
  const ComponentMeshSettings Kept = Mesh.MeshSettings;
  Adapter->FillMesh(Mesh, Object, Kept);
  if (Mesh.ElementTables->Vertices.GetCount() == 0) DisposeEmptyFill(Mesh, Adapter);
}

void ComponentMeshAdapterA::FillMesh(EditableMesh& Mesh, ReflectedObject* Object,
                                     const ComponentMeshSettings& Settings) {
  Mesh.MeshSettings = Settings;
  LodIndex = Settings.LodIndex;
  EmptyMaps();
  Component = CastObject<GeometryComponent>(Object);
  if (Component) {
    GeometrySource* Found = Component->GetGeometrySource();
    const SharedRef<RenderGeometry, RefMode::ThreadSafe> Held = HeldGeometry(Found);
    if (RenderGeometry* G = Held.Get()) {
      // Source is where edits are written back, and SecondSource is what OnRequestC duplicates. A
      // fill sets both to the same object.
      Source = SecondSource = Found;
      MeshElementTables& T = *Mesh.ElementTables;
      auto* Positions = FindOf<Vector3>(T.VertexAttributes, VertexAttribute::Position());
      auto* Normals = FindOf<Vector3>(T.VertexInstanceAttributes, VertexInstanceAttribute::Normal());
      auto* Tangents = FindOf<Vector3>(T.VertexInstanceAttributes, VertexInstanceAttribute::Tangent());
      auto* Colors = FindOf<Vector4>(T.VertexInstanceAttributes, VertexInstanceAttribute::Color());
      auto* Uvs = T.VertexInstanceAttributes.Find<Vector2>(VertexInstanceAttribute::TextureCoordinate());
      const int32_t N = G->Positions.GetCount();
      const int32_t S = G->CollectSections();
      // A section index outside 0 .. S - 1 counts towards no section.
      DynArray<int32_t> Counters;
      Counters.SetCountDefaulted(S, true);
      for (int32_t v = 0; v < N && v < G->SectionIndices.GetCount(); ++v) {
        const int32_t Section = G->SectionIndices[v];
        if (Section >= 0 && Section < S) ++Counters[Section];
      }
      if (Uvs) Uvs->SetChannelCount(1);
      Mesh.TextureCoordinateCount = 1;
      // Slots less free slots are the vertices in use, so this asks for room for those and N more.
      T.Vertices.Reserve(T.Vertices.GetSlotCount() - T.Vertices.GetFreeCount() + N);
      T.VertexInstances.Reserve(N);
      const bool WithColors = !G->Colors.IsEmpty();
      for (int32_t v = 0; v < N; ++v) {
        // Each render vertex gets a mesh vertex of its own; vertices at the same position are not
        // merged. Triangles therefore share an edge only where they share render vertex indices.
        const int32_t Vertex = T.AddVertexRecord(VertexRecord());
        T.VertexAttributes.SetElementCountAtLeast(Vertex);
        if (Positions) Positions->GetChannel(0)[Vertex] = G->Positions[v];
        // The instance takes the render vertex's number as its id. OnVertexAttributeSet and
        // OnVertexInstanceAttributeSet index the render arrays with it, so another numbering would
        // send edits to the wrong vertices.
        T.VertexInstances.AllocateSlotAt(v);
        T.VertexInstanceAttributes.SetElementCountAtLeast(v);
        T.LinkVertexInstanceToVertex(v, Vertex);
        if (Normals && v < G->Normals.GetCount()) Normals->GetChannel(0)[v] = G->Normals[v];
        if (Tangents && v < G->Tangents.GetCount()) Tangents->GetChannel(0)[v] = G->Tangents[v];
        const LinearColor C = WithColors && v < G->Colors.GetCount() ? G->Colors[v] : DefaultVertexColor;
        if (Colors) Colors->GetChannel(0)[v] = Vector4{C.R, C.G, C.B, C.A};
        if (Uvs && v < G->TextureCoordinates.GetCount()) Uvs->GetChannel(0)[v] = G->TextureCoordinates[v];
      }
      const int32_t TriangleCount = G->Triangles.GetCount() / 3;
      T.PolygonGroups.Reserve(T.PolygonGroups.GetSlotCount() + S);
      for (int32_t g = 0; g < S; ++g) {
        const int32_t Group = T.AddPolygonGroupRecord(PolygonGroupRecord());
        T.PolygonGroupAttributes.SetElementCountAtLeast(Group);
        // Allocating a slot yields raw memory, so the entry is constructed in place. The map uses
        // the group's id as its index, which lets OnPolygonsDeleting find the section from a
        // polygon's group.
        AdapterSectionEntry* Entry = ::new (SectionMap.AllocateSlotAt(Group).Pointer) AdapterSectionEntry();
        Entry->SectionIndex = g;
        Entry->MaterialIndex = 0;
        Entry->TriangleCount = Counters[g];
        T.Polygons.Reserve(T.Polygons.GetSlotCount() - T.Polygons.GetFreeCount() + Counters[g]);
        T.Edges.Reserve(T.Edges.GetSlotCount() - T.Edges.GetFreeCount() + 3 * Counters[g]);
        int32_t Local = 0;
        for (int32_t t = 0; t < TriangleCount; ++t) {
          int32_t Corners[3];
          bool Inside = true;
          for (int32_t k = 0; k < 3; ++k) {
            Corners[k] = G->Triangles[3 * t + k];
            // A triangle naming a vertex outside the arrays is skipped.
            Inside = Inside && Corners[k] >= 0 && Corners[k] < N;
          }
          // The first corner alone decides the section: with corners 4, 5 and 6, the entry for
          // vertex 4 counts and the other two are not asked. Inside has to be tested first, since
          // it proves that Corners[0] is not negative.
          if (!Inside || G->SectionIndices.GetCount() <= Corners[0] || G->SectionIndices[Corners[0]] != g) continue;
          // Hidden triangles are left out, and so are those beyond the end of the visibility
          // array. Their numbers stay unused as polygon ids.
          if (t >= G->TriangleVisible.GetCount() || !G->TriangleVisible[t]) continue;
          const int32_t A = T.VertexInstances[Corners[0]].VertexId, B = T.VertexInstances[Corners[1]].VertexId,
                        C = T.VertexInstances[Corners[2]].VertexId;
          // Two corners on one vertex would ask for an edge from that vertex to itself.
          if (A == B || B == C || A == C) continue;
          const int32_t Sides[3][2] = {{A, B}, {B, C}, {C, A}};
          for (const auto& Side : Sides) {
            // A side shared with an earlier triangle is reused: triangles 0 1 2 and 2 1 3 give
            // five edges and not six.
            if (T.GetEdgeThatConnectsVertices(Side[0], Side[1]) != EdgeId::Invalid) continue;
            const int32_t Edge = T.AddEdgeRecord(EdgeRecord());
            T.LinkEdgeToVertices(Edge, Side[0], Side[1]);
          }
          const int32_t Slot = Local++;
          AdapterTriangle* Triangle = ::new (Entry->Triangles.AllocateSlotAt(Slot).Pointer) AdapterTriangle();
          std::copy(Corners, Corners + 3, Triangle->VertexInstances);
          // The polygon id is the render triangle's number, not the running Slot, so skipped
          // triangles leave gaps. Polygon 2 stands for entries 6 to 8 of the index array, which is
          // how a deletion finds them.
          T.Polygons.AllocateSlotAt(t);
          T.CreatePolygonFromIds(t, Group, Corners, 3, nullptr);
          AdapterPolygonEntry* PolygonEntry = ::new (PolygonMap.AllocateSlotAt(t).Pointer) AdapterPolygonEntry();
          PolygonEntry->PolygonGroup = Group;
          PolygonEntry->TriangleSlots.Add(Slot);
        }
      }
      FinishFill(Mesh);
    }
    Component->CalcBounds(ComponentBounds, Transform());
  }
  Mesh.BuildSubdivisionTopology();
  Mesh.RebuildSpatialIndex();
}

void ComponentMeshAdapterA::RebuildFromMesh(EditableMesh& Mesh) {
  Source = CastObject<GeometrySource>(Mesh.MeshSettings.SourceObject);
  // With SecondSource null, OnRequestC returns null for this adapter until a fill sets it again.
  SecondSource = nullptr;
  LodIndex = 0;
  RebuildMapsFromMesh(Mesh, [](int32_t) { return 0; });
}

void ComponentMeshAdapterA::Serialize(Archive& Ar) { SerializeComponentMeshAdapterA(Ar, *this, PolygonMap, SectionMap); }

// The full bounds are computed only for a final change. In between, OnVertexAttributeSet can just
// grow them, so a shrinking mesh keeps its larger bounds until then.
void ComponentMeshAdapterA::UpdateBounds(EditableMesh& Mesh, bool Final) {
  if (Final) ComponentBounds = ComputeFullBounds(Mesh);
}

void ComponentMeshAdapterA::OnChangeEnd(EditableMesh* Mesh, bool Final, bool) {
  UpdateBounds(*Mesh, Final);
  if (Component) Component->InvalidateRenderState();
}

bool ComponentMeshAdapterA::ObserverReadyA(EditableMesh* Mesh) { return Source && Source->EditableMeshObject == Mesh; }

// Makes the source and the mesh refer to each other. Afterwards ObserverReadyA holds, so a
// repeated request returns at once.
void ComponentMeshAdapterA::OnRequestB(EditableMesh* Mesh) {
  if (!Source || ObserverReadyA(Mesh)) return;
  Mesh->Rename(nullptr, Source);
  Source->EditableMeshObject = Mesh;
}

ReflectedObject* ComponentMeshAdapterA::OnRequestC(EditableMesh* Mesh, ReflectedObject* Object) {
  // The all-bits marker names no object: it fails the class test unread.
  Component = Object == AnyObjectMarker() ? nullptr : CastObject<GeometryComponent>(Object);
  // Component has been replaced by now, even when the request ends here; with null in it,
  // OnChangeEnd no longer invalidates any render state.
  if (!Component || !Mesh) return nullptr;
  // Without the source the mesh was filled from there is nothing to copy.
  if (!SecondSource) return nullptr;
  auto* SourceCopy = CastObject<GeometrySource>(DuplicateObject(SecondSource, Component, nullptr, 0x0FFFFFFF));
  if (!SourceCopy) return nullptr;
  SourceCopy->ClearFlags(ObjectFlagNeedsLoadCompletion | ObjectFlagNeedsLoadForInner);
  Component->SetGeometrySource(SourceCopy);
  // No provider registered: the settings a kind-A lookup would fill.
  const auto Bind = [&](ComponentMeshAdapter* Twin, EditableMesh& Copy) {
    // Both fields name the copy, as after a fill, so that a copy of the copy
    // copies its geometry.
    if (auto* Bound = static_cast<ComponentMeshAdapterA*>(Twin)) Bound->Source = Bound->SecondSource = SourceCopy;
    // With its Source also set to the copy, the twin adapter already meets ObserverReadyA for the
    // new mesh.
    SourceCopy->EditableMeshObject = &Copy;
  };
  return FinishCopyRequest(*Mesh, Component, SourceCopy, SourceCopy, Bind);
}

void ComponentMeshAdapterA::OnPolygonsCreated(EditableMesh* Mesh, const MeshIdList& Ids) {
  for (int32_t Polygon : Ids) {
    if (Polygon < 0) continue;
    // An id can be used again, so an old entry is removed before a new one is constructed in its
    // slot. The range test comes first because IsAllocated is asked only about indices below the
    // maximum.
    if (Polygon < PolygonMap.GetMaxIndex() && PolygonMap.IsAllocated(Polygon)) PolygonMap.RemoveAt(Polygon);
    AdapterPolygonEntry* Entry = ::new (PolygonMap.AllocateSlotAt(Polygon).Pointer) AdapterPolygonEntry();
    // The entry starts without triangle slots. As long as it has none, deleting the polygon leaves
    // the section's triangles and the render indices alone.
    Entry->PolygonGroup = Mesh->GetGroupForPolygon(Polygon);
  }
}

void ComponentMeshAdapterA::OnPolygonsDeleting(EditableMesh*, const MeshIdList& Ids) {
  const SharedRef<RenderGeometry, RefMode::ThreadSafe> Held = HeldGeometry(Source);
  RenderGeometry* G = Held.Get();
  for (int32_t Polygon : Ids) {
    if (Polygon < 0 || Polygon >= PolygonMap.GetMaxIndex() || !PolygonMap.IsAllocated(Polygon)) continue;
    AdapterPolygonEntry& Entry = PolygonMap[Polygon];
    const int32_t Group = Entry.PolygonGroup;
    if (Group >= 0 && Group < SectionMap.GetMaxIndex() && SectionMap.IsAllocated(Group)) {
      SparseArray<AdapterTriangle>& Triangles = SectionMap[Group].Triangles;
      for (int32_t Slot : Entry.TriangleSlots) {
        if (Slot < 0 || Slot >= Triangles.GetMaxIndex() || !Triangles.IsAllocated(Slot)) continue;
        Triangles.RemoveAt(Slot);
        // The render triangle of a kind-A polygon is the polygon's id.
        if (G && 3 * int64_t(Polygon) + 2 < G->Triangles.GetCount()) {
          // The corners become -1 and the array keeps its length, so later triangles keep their
          // numbers. A refill skips the triangle, since FillMesh rejects negative corners. The
          // 64-bit product in the test above matters from polygon 715827882 on, where 3 * id + 2
          // no longer fits 32 bits.
          for (int32_t k = 0; k < 3; ++k) G->Triangles[3 * Polygon + k] = -1;
        }
      }
    }
    // Goes last, because Entry refers into the map and its slots are read above.
    PolygonMap.RemoveAt(Polygon);
  }
}

void ComponentMeshAdapterA::OnVertexAttributeSet(EditableMesh* Mesh, int32_t Vertex, const MeshAttributeValue& Value) {
  if (!(Value.Name == VertexAttribute::Position())) return;
  const SharedRef<RenderGeometry, RefMode::ThreadSafe> Held = HeldGeometry(Source);
  RenderGeometry* G = Held.Get();
  if (!G || !Mesh->ElementTables->Vertices.IsValid(Vertex)) return;
  // With subdivision on, the instance numbers are not used to write render positions; the bounds
  // below still grow to take in the new point.
  if (Mesh->GetSubdivisionLevel() < 1) {
    for (int32_t Instance : Mesh->ElementTables->Vertices[Vertex].VertexInstanceIds)
      if (G->Positions.IsValidIndex(Instance)) G->Positions[Instance] = Value.Vector3Value;
  }
  GrowBounds(ComponentBounds, Value.Vector3Value);
}

void ComponentMeshAdapterA::OnVertexInstanceAttributeSet(EditableMesh* Mesh, int32_t Instance,
                                                         const MeshAttributeValue& Value) {
  const SharedRef<RenderGeometry, RefMode::ThreadSafe> Held = HeldGeometry(Source);
  RenderGeometry* G = Held.Get();
  if (!G || Mesh->GetSubdivisionLevel() > 0 || Instance < 0) return;
  MeshAttributeSet& Set = Mesh->ElementTables->VertexInstanceAttributes;
  if (Value.Name == VertexInstanceAttribute::Normal() || Value.Name == VertexInstanceAttribute::Tangent() ||
      Value.Name == VertexInstanceAttribute::BinormalSign()) {
    // A change to any of the three copies both normal and tangent from the mesh tables and not
    // from Value, so the tables must already hold the new value when this is called.
    const auto* Normals = FindOf<Vector3>(Set, VertexInstanceAttribute::Normal());
    const auto* Tangents = FindOf<Vector3>(Set, VertexInstanceAttribute::Tangent());
    if (Normals && G->Normals.IsValidIndex(Instance) && Normals->GetChannel(0).IsValidIndex(Instance))
      G->Normals[Instance] = Normals->GetChannel(0)[Instance];
    if (Tangents && G->Tangents.IsValidIndex(Instance) && Tangents->GetChannel(0).IsValidIndex(Instance))
      G->Tangents[Instance] = Tangents->GetChannel(0)[Instance];
  } else if (Value.Name == VertexInstanceAttribute::TextureCoordinate()) {
    if (G->TextureCoordinates.IsValidIndex(Instance)) G->TextureCoordinates[Instance] = Value.Vector2Value;
  } else if (Value.Name == VertexInstanceAttribute::Color()) {
    // Geometry without colours stays without them, as no index is valid in an empty array. The
    // value goes through the packed form and back, so what is stored has the precision of a packed
    // colour.
    if (G->Colors.IsValidIndex(Instance)) {
      const Vector4& C = Value.Vector4Value;
      G->Colors[Instance] = UnpackVertexColor(PackVertexColor({C.x, C.y, C.z, C.w}));
    }
  }
}
