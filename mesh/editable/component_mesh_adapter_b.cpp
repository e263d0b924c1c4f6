/*
 * Turns one LOD of a static mesh asset into editable element tables and carries later edits back
 * into that LOD's vertex, index and section buffers. FillMesh reads the buffers once, and the
 * handlers then either patch single entries or, through OnRebuild, write everything anew. Two maps
 * tie the sides together: PolygonMap gives a polygon's group and triangle slots, SectionMap gives
 * a group's section and its triangles by slot. A vertex instance id equals its render vertex
 * index, and a triangle slot equals its place in the section's index range. Edits run between
 * OnChangeBegin and OnChangeEnd, which settles bounds and collision.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/diagnostics.h"
#include "core/math/half_float.h"
#include "core/math/snorm_packing.h"
#include "core/math/vector_math.h"
#include "host/objects/object_paths.h"
#include "host/physics/collision_setup.h"
#include "host/render/material.h"
#include "host/render/render_frame.h"
#include "host/world/sampled_mesh.h"
#include "mesh/editable/component_mesh_adapters.h"
#include "mesh/editable/component_render_state_context.h"

DEFINE_REFLECTED_CLASS(ComponentMeshAdapter, u"/Script/EditableMesh", ClassFlagAbstract)
DEFINE_REFLECTED_CLASS(ComponentMeshAdapterB, u"/Script/EditableMesh", 0)

// ---------------------------------------------------------------------------
// Shared pieces

uint32_t PackVertexColor(const LinearColor& Color) {
  // The four bytes are copied as they lie in memory, so UnpackVertexColor gets the same channels
  // back whatever the byte order of the machine is.
  const Color8 Packed = LinearColorToColor8(Color, true);
  uint32_t Out;
  std::memcpy(&Out, &Packed, 4);
  return Out;
}

LinearColor UnpackVertexColor(uint32_t Packed) {
  Color8 Bytes;
  std::memcpy(&Bytes, &Packed, 4);
  return Color8ToLinearColor(Bytes);
}

uint32_t DefaultPackedVertexColor() { return PackVertexColor(DefaultVertexColor); }

const char16_t* DefaultMaterialNameText() { return u"Default"; }

namespace {

// Unit length when the vector is long enough, the zero vector when it is
// (nearly) zero; a unit vector is kept as it is.
constexpr float AdapterUnitTolerance = 1.0e-8f;
Vector3 AdapterUnit(const Vector3& V) {
  const float S = V.x * V.x + V.y * V.y + V.z * V.z;
  if (S == 1.0f) return V;
  // The tolerance is compared with the squared length, so vectors shorter than about 1e-4 collapse
  // to zero. This also keeps the division below away from zero.
  if (S < AdapterUnitTolerance) return {0, 0, 0};
  const float Inverse = 1.0f / std::sqrt(S);
  return {V.x * Inverse, V.y * Inverse, V.z * Inverse};
}

LinearColor ToLinear(const Vector4& V) { return {V.x, V.y, V.z, V.w}; }
// The comparison is exact, so a colour that differs from the default in the last bit already
// counts as a custom colour.
bool SameColor(const Vector4& V, const LinearColor& C) {
  return V.x == C.R && V.y == C.G && V.z == C.B && V.w == C.A;
}

// The first level of a vertex: the tangent frame an instance's attributes
// give (binormal from normal x tangent, times the sign).
struct InstanceFrame {
  Vector3 Tangent{0, 0, 0};
  Vector3 Binormal{0, 0, 0};
  Vector3 Normal{0, 0, 0};
};
// An attribute that is not registered, has no channel or is too short leaves its part at zero,
// while the sign falls back to 1. A missing normal or tangent makes the cross product zero, and
// AdapterUnit then keeps the binormal at zero instead of dividing by zero.
InstanceFrame ReadInstanceFrame(const MeshElementTables& T, int32_t Instance) {
  InstanceFrame Out;
  const auto* Normals = T.VertexInstanceAttributes.Find<Vector3>(VertexInstanceAttribute::Normal());
  const auto* Tangents = T.VertexInstanceAttributes.Find<Vector3>(VertexInstanceAttribute::Tangent());
  const auto* Signs = T.VertexInstanceAttributes.Find<float>(VertexInstanceAttribute::BinormalSign());
  if (Normals && Normals->GetChannelCount() > 0 && Instance < Normals->GetChannel(0).GetCount())
    Out.Normal = Normals->GetChannel(0)[Instance];
  if (Tangents && Tangents->GetChannelCount() > 0 && Instance < Tangents->GetChannel(0).GetCount())
    Out.Tangent = Tangents->GetChannel(0)[Instance];
  float Sign = 1.0f;
  if (Signs && Signs->GetChannelCount() > 0 && Instance < Signs->GetChannel(0).GetCount())
    Sign = Signs->GetChannel(0)[Instance];
  Out.Binormal = AdapterUnit(Cross(Out.Normal, Out.Tangent)) * Sign;
  return Out;
}

// Gives a pointer into the attribute's own storage, or null when the attribute, channel or element
// does not exist, so callers can pick their own default. The pointer is good only until the
// channel's array is resized. A negative channel is not tested for, so callers must pass zero or
// more.
template <typename T>
const T* ChannelValue(const MeshAttributeOf<T>* Attribute, int32_t Channel, int32_t Element) {
  if (!Attribute || Channel >= Attribute->GetChannelCount()) return nullptr;
  const DynArray<T>& Values = Attribute->GetChannel(Channel);
  return Element >= 0 && Element < Values.GetCount() ? &Values[Element] : nullptr;
}

InternedName GroupName(const MeshElementTables& T, const InternedName& Attribute, int32_t Group) {
  const InternedName* Value = ChannelValue(T.PolygonGroupAttributes.Find<InternedName>(Attribute), 0, Group);
  return Value ? *Value : InternedName();
}
bool GroupFlag(const MeshElementTables& T, const InternedName& Attribute, int32_t Group) {
  const bool* Value = ChannelValue(T.PolygonGroupAttributes.Find<bool>(Attribute), 0, Group);
  return Value && *Value;
}

// The material a group's asset name names (null: none, or it cannot be
// loaded), and the slot name of its record (the material's own name when
// the group has none).
StaticMesh::MaterialSlot GroupMaterialSlot(const MeshElementTables& T, int32_t Group) {
  StaticMesh::MaterialSlot Slot;
  Slot.SlotName = GroupName(T, PolygonGroupAttribute::MaterialSlotName(), Group);
  const InternedName Path = GroupName(T, PolygonGroupAttribute::MaterialAssetName(), Group);
  if (!(Path == InternedName())) {
    const String PathText = Path.ToString();
    if (!PathText.IsEmpty()) {
      Slot.Object = static_cast<Material*>(
          LoadObjectByPath(Material::StaticClass(), nullptr, PathText.GetText(), nullptr, LoadFlagNoWarn));
    }
  }
  // The name is borrowed from the material only after the load, so a group with neither a slot
  // name nor a loadable material keeps the empty name.
  if (Slot.Object && Slot.SlotName == InternedName()) Slot.SlotName = InternedName(Slot.Object->GetName());
  return Slot;
}

// Slots can be free holes in the sparse array, and OnElementIdsRemapped stores -1 for slots it
// could not map. Both have to be ruled out before a triangle is read.
bool IsLiveSlot(const SparseArray<AdapterTriangle>& Triangles, int32_t Slot) {
  return Slot >= 0 && Slot < Triangles.GetMaxIndex() && Triangles.IsAllocated(Slot);
}

}  // namespace

void ComponentMeshAdapter::EmptyMaps() {
  PolygonMap.Empty();
  SectionMap.Empty();
}

// Runs after all records are linked, because it sizes the attribute arrays by the final slot
// counts and then computes the tangent basis over the finished polygons.
void ComponentMeshAdapter::FinishFill(EditableMesh& Mesh) {
  MeshElementTables& T = *Mesh.ElementTables;
  T.FinishBuild(ComponentWeldTolerance);
  // Every slot the fill reserved or the polygons added (their edges and
  // triangles) gets attribute values.
  const int32_t SlotCounts[MeshElementKindCount] = {T.Vertices.GetSlotCount(),  T.VertexInstances.GetSlotCount(),
                                                    T.Edges.GetSlotCount(),     T.Triangles.GetSlotCount(),
                                                    T.Polygons.GetSlotCount(),  T.PolygonGroups.GetSlotCount()};
  for (int32_t Kind = 0; Kind < MeshElementKindCount; ++Kind) {
    // The call takes the highest element index and not a count, hence the minus one. Empty tables
    // are skipped, since they would pass -1.
    if (SlotCounts[Kind] > 0) T.AttributesOf(MeshElementKind(Kind)).SetElementCountAtLeast(SlotCounts[Kind] - 1);
  }
  // The list is static to reuse its memory between fills, so it has to be reset here and this
  // method must not run on two threads at once.
  static MeshIdList Live;
  Live.Reset();
  for (auto It = T.Polygons.begin(); It != std::default_sentinel; ++It) Live.Add(It.GetIndex());
  Mesh.ComputePolygonTangentBasis(Live);
}

// Builds both maps from the tables alone, without reading the render buffers. Sections are
// numbered by the position of a group among the live ones, the order in which OnRebuild writes
// sections: live groups 0, 2 and 5 become sections 0, 1 and 2. Groups come first because the
// polygon pass files triangles under their entries.
void ComponentMeshAdapter::RebuildMapsFromMesh(const EditableMesh& Mesh,
                                               const std::function<int32_t(int32_t)>& MaterialIndexOf) {
  EmptyMaps();
  const MeshElementTables& T = *Mesh.ElementTables;
  int32_t Ordinal = 0;
  for (auto It = T.PolygonGroups.begin(); It != std::default_sentinel; ++It, ++Ordinal) {
    AdapterSectionEntry* Entry = ::new (SectionMap.AllocateSlotAt(It.GetIndex()).Pointer) AdapterSectionEntry();
    Entry->SectionIndex = Ordinal;
    Entry->MaterialIndex = MaterialIndexOf(It.GetIndex());
  }
  for (auto It = T.Polygons.begin(); It != std::default_sentinel; ++It) {
    const int32_t Group = (*It).PolygonGroupId;
    AdapterPolygonEntry* Entry = ::new (PolygonMap.AllocateSlotAt(It.GetIndex()).Pointer) AdapterPolygonEntry();
    Entry->PolygonGroup = Group;
    // The polygon keeps its entry even when its group has no section, just without triangle slots.
    // Later handlers look for the entry before they touch the polygon.
    if (Group < 0 || Group >= SectionMap.GetMaxIndex() || !SectionMap.IsAllocated(Group)) continue;
    AdapterSectionEntry& Section = SectionMap[Group];
    for (int32_t Triangle : (*It).TriangleIds) {
      AdapterTriangle Record;
      std::memcpy(Record.VertexInstances, T.Triangles[Triangle].VertexInstanceIds, sizeof(Record.VertexInstances));
      Entry->TriangleSlots.Add(Section.Triangles.Add(Record));
    }
    // The count is a number of reserved slots. Here it equals the triangles just added, so no
    // spare room is recorded for the section.
    Section.TriangleCount += (*It).TriangleIds.GetCount();
  }
}

// Duplicates the mesh and finds this adapter's counterpart in the copy by its position in the
// observer list, since the copy's observers are other objects. The counterpart is null when the
// list is shorter or the class differs, and Bind has to cope with that. Bind runs before the
// notification so that observers already see the new asset.
EditableMesh* ComponentMeshAdapter::FinishCopyRequest(
    EditableMesh& Mesh, ReflectedObject* Component, ReflectedObject* CopyOuter, ReflectedObject* FallbackSource,
    const std::function<void(ComponentMeshAdapter*, EditableMesh&)>& Bind) {
  EditableMesh* Copy = Mesh.DuplicateMesh(CopyOuter);
  if (!Copy) return nullptr;
  const int32_t Position = Mesh.Observers.Find(this);
  ComponentMeshAdapter* Twin = nullptr;
  if (Position >= 0 && Position < Copy->Observers.GetCount() && Copy->Observers[Position]->IsA(GetClass()))
    Twin = static_cast<ComponentMeshAdapter*>(Copy->Observers[Position]);
  Bind(Twin, *Copy);
  // When the lookup gives no settings, only the source object is replaced, and the other settings
  // stay as the duplicate brought them.
  if (!EditableMesh::FindSettingsForObject(Component, Mesh.MeshSettings.LodIndex, Copy->MeshSettings))
    Copy->MeshSettings.SourceObject = FallbackSource;
  Copy->NotifyObserversMeshChanged();
  return Copy;
}

// Works in two passes, because the sphere is centred on the box and the centre is known only after
// the first. Points at x = 0 and x = 4 give half extent 2, origin 2 and radius 2. Subdivided
// meshes use the mesh's own computation, as their surface is not spanned by the table vertices.
BoxSphereBounds ComponentMeshAdapter::ComputeFullBounds(const EditableMesh& Mesh) {
  if (Mesh.GetSubdivisionLevel() > 0) return Mesh.ComputeBoundingBoxAndSphere();
  const MeshElementTables& T = *Mesh.ElementTables;
  const Vector3* Positions = T.GetPositions();
  BoxSphereBounds Out{DefaultVector, DefaultVector, 0.0f};
  if (!Positions) return Out;
  bool Any = false;
  Vector3 Min{0, 0, 0}, Max{0, 0, 0};
  for (auto It = T.Vertices.begin(); It != std::default_sentinel; ++It) {
    // Orphaned vertices belong to no drawn surface and would stretch the box, so both passes must
    // skip them in the same way.
    if (T.IsVertexOrphaned(It.GetIndex())) continue;
    const Vector3& P = Positions[It.GetIndex()];
    if (!Any) {
      Min = Max = P;
      Any = true;
      continue;
    }
    Min = {std::min(Min.x, P.x), std::min(Min.y, P.y), std::min(Min.z, P.z)};
    Max = {std::max(Max.x, P.x), std::max(Max.y, P.y), std::max(Max.z, P.z)};
  }
  // With nothing to measure, Min and Max were never set from a point, so zero bounds are returned
  // explicitly.
  if (!Any) return {Vector3{0, 0, 0}, Vector3{0, 0, 0}, 0.0f};
  Out.BoxExtent = (Max - Min) * 0.5f;
  Out.Origin = Min + Out.BoxExtent;
  for (auto It = T.Vertices.begin(); It != std::default_sentinel; ++It) {
    if (T.IsVertexOrphaned(It.GetIndex())) continue;
    const float D = std::sqrt(LengthSquared(Positions[It.GetIndex()] - Out.Origin));
    if (D > Out.SphereRadius) Out.SphereRadius = D;
  }
  return Out;
}

// Moves the sphere just far enough to take in P without a pass over the mesh. With origin 0,
// radius 1 and P at x = 3, the distance is 3 and K is 1, so the radius becomes 2 and the origin
// moves to x = 1, covering -1 to 3. The values only grow; ComputeFullBounds makes them tight again
// at the end of a change.
void ComponentMeshAdapter::GrowBounds(BoxSphereBounds& B, const Vector3& P) {
  const float D2 = LengthSquared(P - B.Origin);
  if (D2 > B.SphereRadius * B.SphereRadius) {
    const float D = std::sqrt(D2);
    const float K = (D - B.SphereRadius) * 0.5f;
    B.SphereRadius += K;
    // D cannot be zero here, because its square was just found to be greater than a squared
    // radius. The box extents below are measured from the moved origin, so this has to come first.
    B.Origin = B.Origin + (P - B.Origin) * (K / D);
  }
  B.BoxExtent = {std::max(B.BoxExtent.x, std::fabs(P.x - B.Origin.x)),
                 std::max(B.BoxExtent.y, std::fabs(P.y - B.Origin.y)),
                 std::max(B.BoxExtent.z, std::fabs(P.z - B.Origin.z))};
}

// ---------------------------------------------------------------------------
// The weld

void FindCoincidentRenderVertices(const Vector3* Positions, int32_t Count, DynArray<int32_t>& OutEarliest) {
  // Sort by the projection, sweep while the keys stay within the
  // tolerance, pair those within it on every axis.
  static DynArray<std::pair<double, int32_t>> Keys;
  // The key list is static scratch memory. OutEarliest ends with one entry for each position: the
  // lowest earlier index within the tolerance, or -1 when the vertex is the first at its place.
  Keys.Reset();
  OutEarliest.Reset();
  Keys.Reserve(Count);
  OutEarliest.Reserve(Count);
  for (int32_t i = 0; i < Count; ++i) {
    const Vector3& P = Positions[i];
    Keys.Add({P.x * WeldProjectionWeights[0] + P.y * WeldProjectionWeights[1] + P.z * WeldProjectionWeights[2], i});
    OutEarliest.Add(-1);
  }
  std::sort(Keys.begin(), Keys.end());
  for (int32_t a = 0; a < Count; ++a) {
    const Vector3& Pa = Positions[Keys[a].second];
    for (int32_t b = a + 1; b < Count; ++b) {
      // The keys are sorted, so once one is too far away all later ones are too, and the inner
      // loop can stop. This keeps the sweep far below comparing all pairs when the points are
      // spread out.
      if (Keys[b].first - Keys[a].first > double(ComponentWeldTolerance)) break;
      const Vector3& Pb = Positions[Keys[b].second];
      if (std::fabs(Pa.x - Pb.x) > ComponentWeldTolerance || std::fabs(Pa.y - Pb.y) > ComponentWeldTolerance ||
          std::fabs(Pa.z - Pb.z) > ComponentWeldTolerance) {
        // A close key does not mean a close point, since distant points can share a projection.
        // Later keys may still match, so the sweep goes on here and does not stop.
        continue;
      }
      const int32_t Low = std::min(Keys[a].second, Keys[b].second);
      const int32_t High = std::max(Keys[a].second, Keys[b].second);
      // Only direct neighbours are recorded, not whole clusters. If 0 matches 1 and 1 matches 2,
      // but 0 and 2 are too far apart, the result is -1, 0, 1. FillMesh follows the links in
      // ascending order and so joins all three to one vertex.
      if (OutEarliest[High] < 0 || Low < OutEarliest[High]) OutEarliest[High] = Low;
    }
  }
}

// ---------------------------------------------------------------------------
// Entry points

bool IsMeshAssetComponent(ReflectedObject* Object) { return CastObject<MeshComponent>(Object) != nullptr; }

// Null covers three cases: the object is no mesh component, its mesh is not a static mesh, or the
// asset refuses to be a source. FillMesh then creates no elements.
StaticMesh* GetMeshAssetOfComponent(ReflectedObject* Object) {
  MeshComponent* Component = CastObject<MeshComponent>(Object);
  if (!Component) return nullptr;
  StaticMesh* Asset = dynamic_cast<StaticMesh*>(Component->GetMesh());
  return Asset && Asset->IsUsableSource(true, -1) ? Asset : nullptr;
}

// Returns the mesh already attached to the asset when there is one, changing nothing but its
// settings, so components sharing an asset edit the same mesh. Otherwise it builds and fills a new
// one, and returns null when the fill yields no vertices.
EditableMesh* CreateEditableMeshForComponentB(ReflectedObject* Object, const ComponentMeshSettings& Settings) {
  if (MeshComponent* Component = CastObject<MeshComponent>(Object)) {
    if (StaticMesh* Asset = dynamic_cast<StaticMesh*>(Component->GetMesh())) {
      if (EditableMesh* Cached = CastObject<EditableMesh>(Asset->EditableMeshObject)) {
        Cached->MeshSettings = Settings;
        return Cached;
      }
    }
  }
  EditableMesh* Mesh = ConstructObject<EditableMesh>(GetDefaultObjectOwner());
  if (!Mesh) return nullptr;
  MeshElementTables& T = *Mesh->ElementTables;
  // Attributes have to be registered before the fill. FillMesh looks each one up and silently
  // skips those it does not find, so a late registration would lose the data.
  StandardMeshAttributes::Register(MeshAttributeRegistrar{&T});
  for (const InternedName* Name : {&PolygonAttribute::Normal(), &PolygonAttribute::Tangent(),
                                   &PolygonAttribute::Binormal(), &PolygonAttribute::Center()}) {
    T.PolygonAttributes.RegisterVector3Attribute(*Name, 1, DefaultVector, 8);
  }
  T.PolygonGroupAttributes.RegisterNameAttribute(PolygonGroupAttribute::MaterialAssetName(), 1, InternedName(), 0);
  T.PolygonGroupAttributes.RegisterBoolAttribute(PolygonGroupAttribute::SectionFlagA(), 1, false, 0);
  T.PolygonGroupAttributes.RegisterBoolAttribute(PolygonGroupAttribute::SectionFlagB(), 1, false, 0);

  auto* Adapter = ConstructObject<ComponentMeshAdapterB>(Mesh);
  Mesh->Observers.Add(Adapter);
  Mesh->PrimaryAdapter = Adapter;
  Adapter->FillMesh(*Mesh, Object, Settings);
  // No usable asset, no such LOD and an empty vertex buffer all end here with zero vertices. The
  // half-built objects are discarded so that callers see one kind of failure.
  if (T.Vertices.GetCount() == 0) {
    DisposeEmptyFill(*Mesh, Adapter);
    return nullptr;
  }
  return Mesh;
}

// Cuts the links from the mesh to the adapter before either is marked, so that the mesh does not
// keep pointing at a disposed observer.
void DisposeEmptyFill(EditableMesh& Mesh, ComponentMeshAdapter* Adapter) {
  Mesh.Observers.RemoveAll(Adapter);
  if (Mesh.PrimaryAdapter == Adapter) Mesh.PrimaryAdapter = nullptr;
  Adapter->MarkForDisposal();
  Mesh.MarkForDisposal();
}

// Each observer refreshes its own maps first. The general notification follows, so whoever reacts
// to it finds the maps matching the mesh.
void EditableMesh::RebuildObserverMaps() {
  for (EditableMeshObserver* Observer : Observers) Observer->OnRequestA(this);
  NotifyObserversMeshChanged();
}

// ---------------------------------------------------------------------------
// Kind B: construction and the fill

ComponentMeshAdapterB::ComponentMeshAdapterB() = default;
ComponentMeshAdapterB::~ComponentMeshAdapterB() { RenderStateContext = nullptr; }

// The render state context belongs to one open change bracket and is not shared with the copy.
// This object also drops the one it held.
ComponentMeshAdapterB& ComponentMeshAdapterB::operator=(const ComponentMeshAdapterB& Other) {
  if (this == &Other) return *this;
  ComponentMeshAdapter::operator=(Other);
  Asset = Other.Asset;
  SecondAsset = Other.SecondAsset;
  RenderStateContext = nullptr;
  Changed = Other.Changed;
  RebuildCollisionNeeded = Other.RebuildCollisionNeeded;
  return *this;
}

MeshLodResource* ComponentMeshAdapterB::GetLod() const { return Asset ? Asset->EditLod(LodIndex) : nullptr; }

// Reads the asset's LOD in two stages, vertices first and sections second, since triangles are
// given as vertex instance ids. Settings are stored even if no asset is found, and the calls after
// the LOD block run on the empty tables too.
void ComponentMeshAdapterB::FillMesh(EditableMesh& Mesh, ReflectedObject* Object,
                                     const ComponentMeshSettings& Settings) {
  Mesh.MeshSettings = Settings;
  LodIndex = Settings.LodIndex;
  StaticMesh* Found = GetMeshAssetOfComponent(Object);
  MeshLodResource* Lod = Found ? Found->EditLod(LodIndex) : nullptr;
  if (Found) Asset = SecondAsset = Found;
  if (Lod) {
    Lod->StateFlags &= ~0xFu;
    Lod->StateCounter = 0;
    MeshElementTables& T = *Mesh.ElementTables;
    auto* Positions = T.VertexAttributes.Find<Vector3>(VertexAttribute::Position());
    auto* Normals = T.VertexInstanceAttributes.Find<Vector3>(VertexInstanceAttribute::Normal());
    auto* Tangents = T.VertexInstanceAttributes.Find<Vector3>(VertexInstanceAttribute::Tangent());
    auto* Signs = T.VertexInstanceAttributes.Find<float>(VertexInstanceAttribute::BinormalSign());
    auto* Colors = T.VertexInstanceAttributes.Find<Vector4>(VertexInstanceAttribute::Color());
    auto* Uvs = T.VertexInstanceAttributes.Find<Vector2>(VertexInstanceAttribute::TextureCoordinate());
    const int32_t BufferChannels = int32_t(Lod->GetTextureCoordinateChannels());
    const int32_t Channels = BufferChannels;
    if (Uvs) Uvs->SetChannelCount(Channels);
    Mesh.TextureCoordinateCount = Channels;
    const int32_t ReadChannels = std::min(Channels, BufferChannels);
    const int32_t N = Lod->GetVertexCount();
    // Slots minus free slots is the number of live vertices. N more is the upper bound, reached
    // when no two render vertices are welded.
    T.Vertices.Reserve(T.Vertices.GetSlotCount() - T.Vertices.GetFreeCount() + N);
    T.VertexInstances.Reserve(N);

    static DynArray<int32_t> Earliest;
    const Vector3* Source = Lod->GetRenderData().GetPositions();
    FindCoincidentRenderVertices(Source, N, Earliest);

    const DynArray<uint8_t>& Frames = Lod->GetPackedTangentFrames();
    const bool Wide = Lod->HasHighPrecisionTangentFrames();
    const int32_t FrameBytes = Wide ? 16 : 8;
    const int32_t ColorCount = Lod->GetColorCount();
    for (int32_t u = 0; u < N; ++u) {
      int32_t Vertex;
      if (Earliest[u] >= 0) {
        // The earlier index is always smaller than u, so that instance has already been linked and
        // its vertex id can be read. Going through the instance resolves chains of matches as
        // well.
        Vertex = T.VertexInstances[Earliest[u]].VertexId;
      } else {
        Vertex = T.AddVertexRecord(VertexRecord());
        T.VertexAttributes.SetElementCountAtLeast(Vertex);
        if (Positions) Positions->GetChannel(0)[Vertex] = Source[u];
      }
      // The slot is requested by number so that the instance id equals the render vertex index.
      // The section loop uses index buffer values directly as instance ids, and the incremental
      // handlers write back by the same rule.
      T.VertexInstances.AllocateSlotAt(u);
      T.VertexInstanceAttributes.SetElementCountAtLeast(u);
      T.LinkVertexInstanceToVertex(u, Vertex);

      float C[8] = {0, 0, 0, 0, 0, 0, 0, 0};
      // A frame is eight components of one or two bytes each. If the stored data ends early, the
      // components stay zero, which gives a zero frame and the positive sign below.
      if (int64_t(Frames.GetCount()) >= int64_t(u + 1) * FrameBytes) {
        const uint8_t* At = Frames.GetData() + size_t(u) * FrameBytes;
        for (int32_t k = 0; k < 8; ++k) {
          if (Wide) {
            int16_t V;
            std::memcpy(&V, At + 2 * k, 2);
            C[k] = UnpackSnorm16(V);
          } else {
            C[k] = UnpackSnorm8(int8_t(At[k]));
          }
        }
      }
      const Vector3 Tangent{C[0], C[1], C[2]};
      const Vector3 Normal{C[4], C[5], C[6]};
      const Vector3 Binormal = Cross(Normal, Tangent) * C[7];
      // The sign is taken from the handedness of the three rows. With normal z, tangent x and C[7]
      // = 1 the binormal is y and the determinant 1, so the sign is positive; C[7] = -1 turns both
      // the binormal and the determinant negative.
      Matrix44 Basis{};
      const Vector3* Rows[3] = {&Tangent, &Binormal, &Normal};
      for (int32_t r = 0; r < 3; ++r) Basis.M[r][0] = Rows[r]->x, Basis.M[r][1] = Rows[r]->y, Basis.M[r][2] = Rows[r]->z;
      Basis.M[3][3] = 1.0f;
      const float Sign = Matrix44Determinant(Basis) < 0.0f ? NegativeBinormalSign : PositiveBinormalSign;
      // The colour buffer may hold fewer entries than there are vertices, and the rest take the
      // default colour.
      const LinearColor Color = u < ColorCount ? UnpackVertexColor(Lod->GetColors()[u]) : DefaultVertexColor;
      if (Normals) Normals->GetChannel(0)[u] = Normal;
      if (Tangents) Tangents->GetChannel(0)[u] = Tangent;
      if (Signs) Signs->GetChannel(0)[u] = Sign;
      if (Colors) Colors->GetChannel(0)[u] = Vector4{Color.R, Color.G, Color.B, Color.A};
      if (Uvs) {
        for (int32_t c = 0; c < ReadChannels; ++c) Uvs->GetChannel(c)[u] = Lod->GetVertexTextureCoordinate(u, c);
      }
    }

    const MeshIndexData Indices = Lod->GetIndexData();
    const DynArray<MeshRenderSection>& Sections = Lod->GetSections();
    T.PolygonGroups.Reserve(T.PolygonGroups.GetSlotCount() + Sections.GetCount());
    for (int32_t s = 0; s < Sections.GetCount(); ++s) {
      const MeshRenderSection& Section = Sections[s];
      // Both names start as the default text and are replaced only if the section points at an
      // existing material slot. The material's path is stored because GroupMaterialSlot later
      // loads the material through it.
      InternedName SlotName(DefaultMaterialNameText());
      InternedName MaterialName = SlotName;
      if (Section.MaterialIndex != -1 && Asset->MaterialSlots.IsValidIndex(Section.MaterialIndex)) {
        const StaticMesh::MaterialSlot& Slot = Asset->MaterialSlots[Section.MaterialIndex];
        SlotName = Slot.SlotName;
        const String Path = Slot.Object ? Slot.Object->GetPathName() : String();
        MaterialName = InternedName(Path.GetText());
      }
      const int32_t Group = T.AddPolygonGroupRecord(PolygonGroupRecord());
      T.PolygonGroupAttributes.SetElementCountAtLeast(Group);
      // One value object serves both writes. The tag stays the same because both attributes hold
      // names, so only the name and the payload change between them.
      MeshAttributeValue Value;
      Value.Name = PolygonGroupAttribute::MaterialSlotName();
      Value.Tag = MeshValueTag(MeshValueType::Name);
      Value.NameValue = SlotName;
      if (T.PolygonGroupAttributes.FindAttribute(Value.Name)) T.PolygonGroupAttributes.WriteValue(Group, Value);
      Value.Name = PolygonGroupAttribute::MaterialAssetName();
      Value.NameValue = MaterialName;
      if (T.PolygonGroupAttributes.FindAttribute(Value.Name)) T.PolygonGroupAttributes.WriteValue(Group, Value);
      if (T.PolygonGroupAttributes.Find<bool>(PolygonGroupAttribute::SectionFlagA())) {
        T.PolygonGroupAttributes.SetBoolValue(Group, PolygonGroupAttribute::SectionFlagA(), 0, Section.FlagA != 0);
      }
      if (T.PolygonGroupAttributes.Find<bool>(PolygonGroupAttribute::SectionFlagB())) {
        T.PolygonGroupAttributes.SetBoolValue(Group, PolygonGroupAttribute::SectionFlagB(), 0, Section.FlagB != 0);
      }
      // A range that runs past the index data is cut to it.
      const int64_t Available = Indices.Count > int64_t(Section.FirstIndex)
                                    ? (int64_t(Indices.Count) - int64_t(Section.FirstIndex)) / 3
                                    : 0;
      // With 100 indices and a section starting at 90, ten are left and three whole triangles fit,
      // whatever larger count the section states.
      const int32_t TriangleCount = int32_t(std::min<int64_t>(Section.TriangleCount, Available));
      AdapterSectionEntry* Entry = ::new (SectionMap.AllocateSlotAt(Group).Pointer) AdapterSectionEntry();
      Entry->SectionIndex = s;
      Entry->MaterialIndex = Section.MaterialIndex;
      // This is the reserved size of the index range in triangles, counting those skipped below,
      // because their indices still take up room in the buffer.
      Entry->TriangleCount = TriangleCount;
      T.Polygons.Reserve(T.Polygons.GetSlotCount() - T.Polygons.GetFreeCount() + TriangleCount);
      for (int32_t t = 0; t < TriangleCount; ++t) {
        int32_t Corners[3];
        bool Inside = true;
        for (int32_t k = 0; k < 3; ++k) {
          const uint32_t Index = Indices.Get(int32_t(Section.FirstIndex) + 3 * t + k);
          Inside = Inside && Index < uint32_t(N);
          Corners[k] = int32_t(Index);
        }
        // An index past the vertex buffer has no instance behind it, so the triangle is dropped
        // before the ids are looked up.
        if (!Inside) continue;
        const int32_t V0 = T.VertexInstances[Corners[0]].VertexId, V1 = T.VertexInstances[Corners[1]].VertexId,
                      V2 = T.VertexInstances[Corners[2]].VertexId;
        // Welding can make two corners share a vertex although their render indices differ. Such a
        // triangle has no area and cannot form a polygon.
        if (V0 == V1 || V1 == V2 || V0 == V2) continue;
        // The slot is t itself and not the next free one, so it matches the triangle's place in
        // the index range. If triangle 1 of 3 was skipped, slots 0 and 2 are used and slot 1 stays
        // a hole.
        AdapterTriangle* Triangle = ::new (Entry->Triangles.AllocateSlotAt(t).Pointer) AdapterTriangle();
        std::memcpy(Triangle->VertexInstances, Corners, sizeof(Corners));
        const int32_t Polygon = T.AddPolygonRecord(PolygonRecord());
        T.CreatePolygonFromIds(Polygon, Group, Corners, 3, nullptr);
        AdapterPolygonEntry* PolygonEntry = ::new (PolygonMap.AllocateSlotAt(Polygon).Pointer) AdapterPolygonEntry();
        PolygonEntry->PolygonGroup = Group;
        PolygonEntry->TriangleSlots.Add(t);
      }
    }
    FinishFill(Mesh);
  }
  // The asset's bounds are the starting point that OnVertexAttributeSet grows until a final change
  // replaces them with measured ones.
  if (Asset) ComponentBounds = Asset->GetBounds();
  Mesh.BuildSubdivisionTopology();
  Mesh.RebuildSpatialIndex();
}

// ---------------------------------------------------------------------------
// Kind B: the full rebuild

namespace {

// The group entry that feeds the section of group Group (ordinal Ordinal
// among the live groups): the first entry whose section index is Ordinal,
// else the entry at Group; null when neither exists.
AdapterSectionEntry* EntryForRebuild(SparseArray<AdapterSectionEntry>& Map, int32_t Group, int32_t Ordinal) {
  for (auto It = Map.begin(); It != std::default_sentinel; ++It)
    if ((*It).SectionIndex == Ordinal) return &*It;
  return Group < Map.GetMaxIndex() && Map.IsAllocated(Group) ? &Map[Group] : nullptr;
}

// Room a section's index range gains beyond its slots when it grows.
constexpr int32_t ReserveGrowthTriangles = 32;

// A rebuilt section of Group starting at the index list's end: material and
// flags from the group's attributes.
MeshRenderSection StartGroupSection(const StaticMesh& Asset, const MeshElementTables& T, int32_t Group,
                                    int32_t FirstIndex) {
  // The material is found by slot name and not by a stored index, so the section follows the group
  // even after the asset's slot list has changed.
  MeshRenderSection Section;
  Section.MaterialIndex = Asset.FindMaterialIndex(GroupName(T, PolygonGroupAttribute::MaterialSlotName(), Group));
  Section.FirstIndex = uint32_t(FirstIndex);
  Section.FlagA = GroupFlag(T, PolygonGroupAttribute::SectionFlagA(), Group);
  Section.FlagB = GroupFlag(T, PolygonGroupAttribute::SectionFlagB(), Group);
  return Section;
}

// This is only a range test against the vertex count. An id of a free instance slot below the
// count passes, while the -1 left by a remapping does not.
bool NamesLiveVertex(const AdapterTriangle& Triangle, int32_t VertexCount) {
  for (int32_t Id : Triangle.VertexInstances)
    if (Id < 0 || Id >= VertexCount) return false;
  return true;
}

}  // namespace

// Rewrites sections, vertices and indices from the tables and maps. Without subdivision, records
// are placed by instance id and triangles by slot, which is the layout the incremental handlers
// rely on. With subdivision, the buffers hold the subdivided faces instead, so those handlers
// leave vertices and indices alone at such levels.
void ComponentMeshAdapterB::OnRebuild(EditableMesh* Mesh) {
  MeshLodResource* Lod = GetLod();
  if (!Mesh || !Lod) return;
  const MeshElementTables& T = *Mesh->ElementTables;
  static DynArray<MeshRenderVertexRecord> Records;
  static DynArray<uint32_t> IndexList;
  Records.Reset();
  IndexList.Reset();
  const auto* Positions = T.VertexAttributes.Find<Vector3>(VertexAttribute::Position());
  const auto* Colors = T.VertexInstanceAttributes.Find<Vector4>(VertexInstanceAttribute::Color());
  const auto* Uvs = T.VertexInstanceAttributes.Find<Vector2>(VertexInstanceAttribute::TextureCoordinate());
  DynArray<MeshRenderSection>& Sections = Lod->EditSections();
  Sections.Reset();
  Sections.Reserve(T.PolygonGroups.GetCount());
  bool PerVertexColors = false;
  bool AnyWide = false;
  const uint32_t DefaultPacked = DefaultPackedVertexColor();

  if (Mesh->GetSubdivisionLevel() <= 0) {
    // Free instance slots get zero-filled records.
    Records.SetCountDefaulted(T.VertexInstances.GetSlotCount(), true);
    const int32_t UvChannels = Uvs ? std::min(Uvs->GetChannelCount(), MaxRenderTextureCoordinates) : 0;
    for (auto It = T.VertexInstances.begin(); It != std::default_sentinel; ++It) {
      const int32_t v = It.GetIndex();
      MeshRenderVertexRecord& R = Records[v];
      const Vector3* P = ChannelValue(Positions, 0, (*It).VertexId);
      R.Position = P ? *P : DefaultVector;
      const InstanceFrame Frame = ReadInstanceFrame(T, v);
      R.TangentX = Frame.Tangent;
      R.TangentY = Frame.Binormal;
      R.TangentZ = Frame.Normal;
      for (int32_t c = 0; c < UvChannels; ++c) {
        const Vector2* Uv = ChannelValue(Uvs, c, v);
        R.TextureCoordinates[c] = Uv ? *Uv : DefaultVector2;
      }
      const Vector4* Color = ChannelValue(Colors, 0, v);
      const LinearColor Linear = Color ? ToLinear(*Color) : DefaultVertexColor;
      // One custom colour anywhere is enough to store colours per vertex. If none is found, the
      // buffer is filled with the default colour at the end.
      if (Color && !SameColor(*Color, DefaultVertexColor)) PerVertexColors = true;
      R.Color = PackVertexColor(Linear);
    }
    const int32_t VertexCount = Records.GetCount();
    int32_t Ordinal = 0;
    for (auto It = T.PolygonGroups.begin(); It != std::default_sentinel; ++It, ++Ordinal) {
      const int32_t Group = It.GetIndex();
      MeshRenderSection Section = StartGroupSection(*Asset, T, Group, IndexList.GetCount());
      AdapterSectionEntry* Entry = EntryForRebuild(SectionMap, Group, Ordinal);
      // Searches for the first triangle whose ids are in range, because one of its vertices has to
      // stand in for the holes. If there is none, the section gets no indices and its reserve is
      // dropped.
      int32_t FirstLive = -1;
      if (Entry && VertexCount > 0) {
        for (auto Slot = Entry->Triangles.begin(); Slot != std::default_sentinel; ++Slot) {
          if (NamesLiveVertex(*Slot, VertexCount)) {
            FirstLive = Slot.GetIndex();
            break;
          }
        }
      }
      if (FirstLive < 0) {
        if (Entry) Entry->TriangleCount = 0;
      } else {
        // Holes are written as three copies of this index, a triangle without area. They cannot be
        // left out, since slot s must stay at FirstIndex + 3 * s. The filler comes from the
        // section's own vertices and so stays within its vertex range.
        const uint32_t Filler = uint32_t(Entry->Triangles[FirstLive].VertexInstances[0]);
        uint32_t Min = UINT32_MAX, Max = 0;
        const int32_t SlotCount = Entry->Triangles.GetMaxIndex();
        for (int32_t s = 0; s < SlotCount; ++s) {
          if (Entry->Triangles.IsAllocated(s) && NamesLiveVertex(Entry->Triangles[s], VertexCount)) {
            for (int32_t Id : Entry->Triangles[s].VertexInstances) {
              IndexList.Add(uint32_t(Id));
              Min = std::min(Min, uint32_t(Id));
              Max = std::max(Max, uint32_t(Id));
            }
          } else {
            for (int32_t k = 0; k < 3; ++k) IndexList.Add(Filler);
          }
        }
        // A reserve beyond the slots is kept up to the growth step (maps
        // loaded from archives may name any count).
        if (Entry->TriangleCount < SlotCount) Entry->TriangleCount = SlotCount;
        // With 10 slots, a stored count of 50 is cut to 42, one of 20 is kept and one of 5 has
        // just been raised to 10. The cap keeps a bad count from blowing up the index buffer.
        if (Entry->TriangleCount > SlotCount + ReserveGrowthTriangles) {
          Entry->TriangleCount = SlotCount + ReserveGrowthTriangles;
        }
        // The spare room is filled with zeros and is not drawn, as the section's triangle count
        // covers the slots only. OnPolygonsRetriangulated can use it later without moving other
        // sections.
        for (int32_t k = 0; k < 3 * (Entry->TriangleCount - SlotCount); ++k) IndexList.Add(0u);
        Section.TriangleCount = uint32_t(SlotCount);
        Section.MinVertexIndex = Min;
        Section.MaxVertexIndex = Max;
      }
      // A 16-bit index ends at 65535, so one section reaching 65536 makes the whole index buffer
      // wide.
      AnyWide = AnyWide || Section.MaxVertexIndex >= 65536u;
      Sections.Add(Section);
    }
  } else {
    const SubdivisionOutput& Output = Mesh->GetSubdivisionOutput();
    // A subdivision corner carries two texture coordinates, so further channels of the mesh cannot
    // be filled here.
    const int32_t UvChannels = std::min(Mesh->GetTextureCoordinateCount(), 2);
    int32_t Ordinal = 0;
    for (auto It = T.PolygonGroups.begin(); It != std::default_sentinel; ++It, ++Ordinal) {
      const int32_t Group = It.GetIndex();
      MeshRenderSection Section = StartGroupSection(*Asset, T, Group, IndexList.GetCount());
      const int32_t Faces = Ordinal < Output.GroupQuads.GetCount() ? Output.GroupQuads[Ordinal].GetCount() : 0;
      if (Faces > 0) {
        // The last vertex of the section, not one past it.
        Section.TriangleCount = uint32_t(2 * Faces);
        Section.MinVertexIndex = uint32_t(Records.GetCount());
        Section.MaxVertexIndex = uint32_t(Records.GetCount() + 6 * Faces - 1);
        // Splits the quad along the diagonal from corner 0 to corner 2, giving triangles 0-2-1 and
        // 0-3-2. Both run in the same direction, so they face the same side.
        static constexpr int32_t Order[6] = {0, 2, 1, 0, 3, 2};
        for (const SubdivisionQuad& Quad : Output.GroupQuads[Ordinal]) {
          for (int32_t k : Order) {
            const SubdivisionCorner& Corner = Quad.Corners[k];
            MeshRenderVertexRecord R;
            R.Position = Output.Positions.IsValidIndex(Corner.VertexIndex) ? Output.Positions[Corner.VertexIndex]
                                                                            : DefaultVector;
            R.TangentX = Corner.Tangent;
            R.TangentZ = Corner.Normal;
            R.TangentY = Cross(Corner.Normal, Corner.Tangent) * Corner.BinormalSign;
            if (UvChannels > 0) R.TextureCoordinates[0] = Corner.TextureCoordinate0;
            if (UvChannels > 1) R.TextureCoordinates[1] = Corner.TextureCoordinate1;
            std::memcpy(&R.Color, &Corner.Color, 4);
            if (R.Color != DefaultPacked) PerVertexColors = true;
            IndexList.Add(uint32_t(Records.Add(R)));
          }
        }
      }
      AnyWide = AnyWide || Section.MaxVertexIndex >= 65536u;
      Sections.Add(Section);
    }
  }
  Lod->SetVerticesFromRecords({Records.GetData(), size_t(Records.GetCount())},
                              std::min(Mesh->GetTextureCoordinateCount(), MaxRenderTextureCoordinates),
                              PerVertexColors);
  if (!PerVertexColors) Lod->FillColors(DefaultPacked);
  Lod->SetIndices({IndexList.GetData(), size_t(IndexList.GetCount())}, AnyWide);
  Lod->StateFlags &= ~0xFu;
  Lod->StateCounter = 0;
}

// ---------------------------------------------------------------------------
// Kind B: change brackets, bounds and collision

void ComponentMeshAdapterB::OnChangeBegin(EditableMesh*, bool StartsSeries) {
  if (!Asset) return;
  // An existing context is kept, since OnChangeEnd leaves it in place when its Undo argument is
  // set. A second one would be created on top of it without this test.
  if (!RenderStateContext) {
    const void* Sources[1] = {Asset};
    RenderStateContext = MakeShared<ComponentRenderStateContext, RefMode::Plain>(
        std::span<const void* const>(Sources, 1), StartsSeries, true);
  }
  ++Asset->EditChangesOpened;
  // Waits for the pending render fence before the handlers start writing to buffers that rendering
  // may still be using.
  if (Asset->PendingRenderFence) RenderFence::Wait(Asset->PendingRenderFence);
}

// The order matters: bounds are passed to the asset first, because RebuildCollision sizes its box
// from them, and the render state context is released last, after all changes to the asset. With
// Undo set, neither the closed counter nor the context is touched.
void ComponentMeshAdapterB::OnChangeEnd(EditableMesh* Mesh, bool Final, bool Undo) {
  if (!Mesh) return;
  if (!Undo && Asset) ++Asset->EditChangesClosed;
  UpdateBounds(*Mesh, Final);
  if (Changed && Final) RebuildCollision();
  if (!Undo) RenderStateContext = nullptr;
}

void ComponentMeshAdapterB::OnModificationStarted(EditableMesh*, MeshModificationKind, bool) {
  if (Asset) ++Asset->EditModificationsStarted;
}

// The flag is raised when polygons are created or deleted and lets OnChangeEnd rebuild collision.
// Clearing it here keeps a later change that only moves vertices from triggering that work again.
void ComponentMeshAdapterB::OnModificationEnded(EditableMesh*) { Changed = false; }

// Interim updates pass on the bounds grown point by point, which is cheap but may be too large. A
// final update measures the mesh again, so the bounds can shrink as well.
void ComponentMeshAdapterB::UpdateBounds(EditableMesh& Mesh, bool Final) {
  if (Final) ComponentBounds = ComputeFullBounds(Mesh);
  if (Asset) Asset->UpdateBoundsFromEdit(ComponentBounds);
}

// Replaces all simple collision shapes with one box around the asset's bounds and creates the
// setup if the asset has none. UpdateBounds must have run before, or the box follows the old
// shape.
void ComponentMeshAdapterB::RebuildCollision() {
  if (!RebuildCollisionNeeded || !Asset) return;
  if (!Asset->Collision) Asset->Collision = NewCollisionSetup(GetDefaultObjectOwner());
  CollisionSetup* Setup = Asset->Collision;
  if (!Setup) return;
  Setup->Boxes.Reset();
  Setup->Spheres.Reset();
  Setup->Convexes.Reset();
  Setup->Capsules.Reset();
  Setup->TaperedCapsules.Reset();
  Setup->InvalidatePhysicsData();
  const BoxSphereBounds& Bounds = Asset->GetBounds();
  CollisionBoxElement Box;
  Box.Center = Bounds.Origin;
  // BoxExtent is half the size and the element wants the full one, so an extent of 50 gives 100
  // times the factor.
  Box.Extent[0] = 2.0f * Bounds.BoxExtent.x * CollisionBoxExtentFactor;
  Box.Extent[1] = 2.0f * Bounds.BoxExtent.y * CollisionBoxExtentFactor;
  Box.Extent[2] = 2.0f * Bounds.BoxExtent.z * CollisionBoxExtentFactor;
  Setup->Boxes.Add(Box);
  static DynArray<ReflectedObject*> Components;
  Components.Reset();
  CollectObjectsOfClass(MeshComponent::StaticClass(), Components, true, ObjectFlagClassDefault);
  for (ReflectedObject* Object : Components) {
    auto* Component = static_cast<MeshComponent*>(Object);
    // A component that uses this asset holds physics state made from the old shapes. Components
    // without such state are left alone, since there is nothing to replace.
    if (Component->GetMesh() == Asset && Component->PhysicsStateCreated) Component->RecreatePhysicsState();
  }
}

// ---------------------------------------------------------------------------
// Kind B: the maps rebuilt from the mesh, and the requests

void ComponentMeshAdapterB::OnRequestA(EditableMesh* Mesh) {
  if (!Mesh) return;
  StaticMesh* Bound = GetMeshAssetOfComponent(Mesh->MeshSettings.SourceObject);
  // When the source object no longer leads to a usable asset, the adapter stays with the one it
  // had. SecondAsset is cleared either way, and OnRequestC returns null while it is unset.
  Asset = Bound ? Bound : Asset;
  SecondAsset = nullptr;
  LodIndex = Mesh->MeshSettings.LodIndex;
  const MeshElementTables& T = *Mesh->ElementTables;
  RebuildMapsFromMesh(*Mesh, [&](int32_t Group) {
    // A material index is looked up by the group's slot name, as in StartGroupSection, so both
    // agree on the material of a section.
    return Asset ? Asset->FindMaterialIndex(GroupName(T, PolygonGroupAttribute::MaterialSlotName(), Group)) : -1;
  });
}

bool ComponentMeshAdapterB::ObserverReadyA(EditableMesh* Mesh) {
  return Asset && Asset->EditableMeshObject == Mesh;
}

bool ComponentMeshAdapterB::ObserverReadyB(EditableMesh*) { return true; }

// Makes this mesh the one attached to the asset, which CreateEditableMeshForComponentB then hands
// out for later requests. The mesh moves under the asset's owner object, when there is one, so
// that it belongs with the asset and not with its former owner. A second call does nothing.
void ComponentMeshAdapterB::OnRequestB(EditableMesh* Mesh) {
  if (!Asset || ObserverReadyA(Mesh)) return;
  if (ReflectedObject* Owner = Asset->GetOwnerObject()) Mesh->Rename(nullptr, Owner);
  Asset->EditableMeshObject = Mesh;
}

// Gives the component its own copy of the asset together with a copy of the editable mesh. Null is
// returned if the object is no mesh component, SecondAsset is unset or the duplication fails, and
// the component keeps its mesh in these cases.
ReflectedObject* ComponentMeshAdapterB::OnRequestC(EditableMesh* Mesh, ReflectedObject* Object) {
  // The all-bits marker names no object: it fails the class test unread.
  auto* Target = Object == AnyObjectMarker() ? nullptr : CastObject<MeshComponent>(Object);
  if (!Target || !Mesh || !SecondAsset) return nullptr;
  // The asset is copied through the object that stands for it.
  ReflectedObject* Owner = SecondAsset->GetOwnerObject();
  auto* OwnerCopy = CastObject<StaticMeshObject>(DuplicateObject(Owner, Target, nullptr, 0x0FFFFFFF));
  if (!OwnerCopy || !OwnerCopy->GetMesh()) return nullptr;
  OwnerCopy->ClearFlags(ObjectFlagNeedsLoadCompletion | ObjectFlagNeedsLoadForInner);
  StaticMesh* AssetCopy = OwnerCopy->GetMesh();
  // The component is switched to the copy before FinishCopyRequest looks up settings for it, so
  // that the lookup sees the new asset.
  Target->SetMesh(AssetCopy);
  // No provider registered: the settings a kind-B lookup would fill.
  const auto Bind = [&](ComponentMeshAdapter* Twin, EditableMesh& Copy) {
    // Both fields name the copy, as after a fill.
    if (auto* Bound = static_cast<ComponentMeshAdapterB*>(Twin)) Bound->Asset = Bound->SecondAsset = AssetCopy;
    // The attachment is set even when no counterpart adapter was found, so the copied asset leads
    // to the copied mesh and not to the original.
    AssetCopy->EditableMeshObject = &Copy;
  };
  return FinishCopyRequest(*Mesh, Target, OwnerCopy, Target, Bind);
}

namespace {
// The new id of Old in Table, or -1 when the remapping does not name it.
int32_t RemappedId(const SparseArray<int32_t>& Table, int32_t Old) {
  return Old >= 0 && Old < Table.GetMaxIndex() && Table.IsAllocated(Old) ? Table[Old] : -1;
}
}  // namespace

// Renumbers both maps, then packs the triangles of each section and translates the slots held by
// the polygons. The index buffer is not touched, so slots match their places in it again only
// after OnRebuild.
void ComponentMeshAdapterB::OnElementIdsRemapped(EditableMesh* Mesh, const ElementIdRemapping& Remapping) {
  if (!Mesh) return;
  SparseArray<AdapterPolygonEntry> NewPolygons;
  for (auto It = PolygonMap.begin(); It != std::default_sentinel; ++It) {
    const int32_t New = RemappedId(Remapping.Polygons, It.GetIndex());
    // Entries without a new id are dropped. If two old ids lead to the same new one, the first met
    // wins, because constructing a second entry in an occupied slot would corrupt the map.
    if (New < 0 || (New < NewPolygons.GetMaxIndex() && NewPolygons.IsAllocated(New))) continue;
    ::new (NewPolygons.AllocateSlotAt(New).Pointer) AdapterPolygonEntry(std::move(*It));
  }
  PolygonMap = std::move(NewPolygons);
  SparseArray<AdapterSectionEntry> NewSections;
  for (auto It = SectionMap.begin(); It != std::default_sentinel; ++It) {
    const int32_t New = RemappedId(Remapping.PolygonGroups, It.GetIndex());
    if (New < 0 || (New < NewSections.GetMaxIndex() && NewSections.IsAllocated(New))) continue;
    ::new (NewSections.AllocateSlotAt(New).Pointer) AdapterSectionEntry(std::move(*It));
  }
  SectionMap = std::move(NewSections);
  const MeshElementTables& T = *Mesh->ElementTables;
  for (auto It = SectionMap.begin(); It != std::default_sentinel; ++It) {
    AdapterSectionEntry& Entry = *It;
    SparseArray<AdapterTriangle> Compacted;
    // Holds one entry for each old slot, free ones included, so that an old slot number can be
    // used as an index. With slots 0 and 2 in use and 1 free, it becomes 0, -1, 1.
    DynArray<int32_t> SlotMap;
    SlotMap.Reserve(Entry.Triangles.GetMaxIndex());
    for (int32_t s = 0; s < Entry.Triangles.GetMaxIndex(); ++s) {
      if (!Entry.Triangles.IsAllocated(s)) {
        SlotMap.Add(-1);
        continue;
      }
      AdapterTriangle Record = Entry.Triangles[s];
      // An instance missing from the remapping becomes -1. The triangle is kept, and
      // NamesLiveVertex later makes it degenerate instead of reading a wrong vertex.
      for (int32_t& Id : Record.VertexInstances) Id = RemappedId(Remapping.VertexInstances, Id);
      SlotMap.Add(Compacted.Add(Record));
    }
    Entry.Triangles = std::move(Compacted);
    // The spare room of the old layout is given up here, so the next growth in this section
    // reserves anew.
    Entry.TriangleCount = Entry.Triangles.GetMaxIndex();
    const int32_t Group = It.GetIndex();
    if (!T.PolygonGroups.IsValid(Group)) continue;
    // The group is already under its new id, and so are the polygon ids it lists, which is why
    // PolygonMap had to be renumbered first.
    for (int32_t Polygon : T.PolygonGroups[Group].PolygonIds) {
      if (Polygon >= PolygonMap.GetMaxIndex() || !PolygonMap.IsAllocated(Polygon)) continue;
      AdapterPolygonEntry& PolygonEntry = PolygonMap[Polygon];
      PolygonEntry.PolygonGroup = Group;
      for (int32_t& Slot : PolygonEntry.TriangleSlots) Slot = SlotMap.IsValidIndex(Slot) ? SlotMap[Slot] : -1;
    }
  }
}

// ---------------------------------------------------------------------------
// Kind B: incremental writes

void ComponentMeshAdapterB::WriteSlotIndices(MeshLodResource& Lod, const MeshRenderSection& Section, int32_t Slot,
                                             const AdapterTriangle& Triangle) {
  // Slot 4 of a section that starts at index 300 covers indices 312 to 314. The place is computed
  // in 64 bits so that a large slot cannot overflow, and a triangle that does not fit wholly into
  // the buffer is not written.
  const int32_t VertexCount = Lod.GetVertexCount();
  const int64_t First = int64_t(Section.FirstIndex) + 3 * int64_t(Slot);
  if (First < 0 || First + 3 > int64_t(Lod.GetIndexData().Count)) return;
  const bool Inside = NamesLiveVertex(Triangle, VertexCount);
  // A triangle naming a vertex the buffers lack is written degenerate.
  const uint32_t Filler = Section.MinVertexIndex < uint32_t(VertexCount) ? Section.MinVertexIndex : 0u;
  for (int32_t k = 0; k < 3; ++k) {
    Lod.SetIndex(int32_t(First) + k, Inside ? uint32_t(Triangle.VertexInstances[k]) : Filler);
  }
}

// Takes the polygon's triangles out of its section but keeps the polygon's entry, now without
// slots, so that callers can fill it again. The freed index places are overwritten and not closed
// up, because moving them would change the place of every later slot.
void ComponentMeshAdapterB::RemovePolygonTriangles(EditableMesh& Mesh, int32_t Polygon) {
  if (Polygon < 0 || Polygon >= PolygonMap.GetMaxIndex() || !PolygonMap.IsAllocated(Polygon)) return;
  AdapterPolygonEntry& Entry = PolygonMap[Polygon];
  if (Entry.TriangleSlots.IsEmpty()) return;
  const int32_t Group = Entry.PolygonGroup;
  if (Group < 0 || Group >= SectionMap.GetMaxIndex() || !SectionMap.IsAllocated(Group)) {
    // Without a section entry the slot numbers refer to nothing, so they are forgotten.
    Entry.TriangleSlots.Reset();
    return;
  }
  AdapterSectionEntry& Section = SectionMap[Group];
  MeshLodResource* Lod = Mesh.GetSubdivisionLevel() <= 0 ? GetLod() : nullptr;
  MeshRenderSection* Render =
      Lod && Lod->EditSections().IsValidIndex(Section.SectionIndex) ? &Lod->EditSections()[Section.SectionIndex] : nullptr;
  // The vertex range can shrink only if a removed triangle used its lowest or highest vertex. With
  // a range of 10 to 50, removing 12, 20, 30 needs no scan of the section. This must be found out
  // before the triangles are removed.
  bool TouchesRange = false;
  if (Render) {
    for (int32_t Slot : Entry.TriangleSlots) {
      if (!IsLiveSlot(Section.Triangles, Slot)) continue;
      for (int32_t Id : Section.Triangles[Slot].VertexInstances)
        TouchesRange = TouchesRange || uint32_t(Id) == Render->MinVertexIndex || uint32_t(Id) == Render->MaxVertexIndex;
    }
  }
  for (int32_t Slot : Entry.TriangleSlots)
    if (IsLiveSlot(Section.Triangles, Slot)) Section.Triangles.RemoveAt(Slot);
  if (Render) {
    if (TouchesRange) {
      int64_t Min = INT32_MAX, Max = INT32_MIN;
      for (auto It = Section.Triangles.begin(); It != std::default_sentinel; ++It) {
        for (int32_t Id : (*It).VertexInstances) {
          Min = std::min<int64_t>(Min, Id);
          Max = std::max<int64_t>(Max, Id);
        }
      }
      // A section left without triangles names vertex 0 only.
      if (Min > Max) Min = Max = 0;
      Render->MinVertexIndex = uint32_t(std::max<int64_t>(Min, 0));
      Render->MaxVertexIndex = uint32_t(std::max<int64_t>(Max, 0));
    }
    // Three equal indices draw nothing. The vertex is taken after the range has been updated, so
    // it lies within the section's new range.
    const AdapterTriangle Degenerate{{int32_t(Render->MinVertexIndex), int32_t(Render->MinVertexIndex),
                                      int32_t(Render->MinVertexIndex)},
                                     -1};
    for (int32_t Slot : Entry.TriangleSlots)
      if (Slot >= 0) WriteSlotIndices(*Lod, *Render, Slot, Degenerate);
  }
  Entry.TriangleSlots.Reset();
}

void ComponentMeshAdapterB::OnPolygonsDeleting(EditableMesh* Mesh, const MeshIdList& Ids) {
  for (int32_t Polygon : Ids) {
    // The triangles have to go first, since their slots are known only through the entry that is
    // erased next.
    RemovePolygonTriangles(*Mesh, Polygon);
    if (Polygon >= 0 && Polygon < PolygonMap.GetMaxIndex() && PolygonMap.IsAllocated(Polygon))
      PolygonMap.RemoveAt(Polygon);
    Changed = true;
  }
}

void ComponentMeshAdapterB::OnPolygonGroupsChanging(EditableMesh* Mesh, const DynArray<PolygonGroupChange>& Changes) {
  static MeshIdList Moved;
  Moved.Reset();
  for (const PolygonGroupChange& Change : Changes) {
    // The triangles are removed while the entry still names the old group. Setting the new group
    // first would free slots with the same numbers in the wrong section.
    RemovePolygonTriangles(*Mesh, Change.Polygon);
    if (Change.Polygon < 0 || Change.Polygon >= PolygonMap.GetMaxIndex() || !PolygonMap.IsAllocated(Change.Polygon))
      continue;
    PolygonMap[Change.Polygon].PolygonGroup = Change.Group;
    Moved.Add(Change.Polygon);
  }
  // The list is copied: the retriangulation handler keeps scratch lists of
  // its own.
  const MeshIdList Polygons = Moved;
  // The moved polygons now have no slots, so the handler sees a difference from the tables and
  // adds their triangles to the new group's section.
  OnPolygonsRetriangulated(Mesh, Polygons);
}

void ComponentMeshAdapterB::OnPolygonsCreated(EditableMesh* Mesh, const MeshIdList& Ids) {
  for (int32_t Polygon : Ids) {
    if (Polygon < 0) continue;
    // An id can be used again, and the entry of its former polygon would carry stale slots. The
    // new entry starts without triangles; OnPolygonsRetriangulated adds them.
    if (Polygon < PolygonMap.GetMaxIndex() && PolygonMap.IsAllocated(Polygon)) PolygonMap.RemoveAt(Polygon);
    AdapterPolygonEntry* Entry = ::new (PolygonMap.AllocateSlotAt(Polygon).Pointer) AdapterPolygonEntry();
    Entry->PolygonGroup = Mesh->GetGroupForPolygon(Polygon);
    Changed = true;
  }
}

void ComponentMeshAdapterB::OnPolygonCornersChanged(EditableMesh* Mesh, const MeshIdList& Ids) {
  OnPolygonsRetriangulated(Mesh, Ids);
}

// Brings each polygon's slots in line with the triangles in the tables: old ones are removed, free
// slots are reused, and the section's index range is enlarged when it runs out. The maps are kept
// up at any subdivision level, but the buffers are written only without subdivision.
void ComponentMeshAdapterB::OnPolygonsRetriangulated(EditableMesh* Mesh, const MeshIdList& Ids) {
  const MeshElementTables& T = *Mesh->ElementTables;
  const bool Drawn = Mesh->GetSubdivisionLevel() <= 0;
  MeshLodResource* Lod = Drawn ? GetLod() : nullptr;
  static DynArray<int32_t> NewSlots;
  for (int32_t Polygon : Ids) {
    if (!T.Polygons.IsValid(Polygon) || Polygon >= PolygonMap.GetMaxIndex() || !PolygonMap.IsAllocated(Polygon))
      continue;
    AdapterPolygonEntry& Entry = PolygonMap[Polygon];
    const int32_t Group = Entry.PolygonGroup;
    if (Group < 0 || Group >= SectionMap.GetMaxIndex() || !SectionMap.IsAllocated(Group)) continue;
    AdapterSectionEntry& Section = SectionMap[Group];
    const auto& Triangles = T.Polygons[Polygon].TriangleIds;
    if (Entry.TriangleSlots.GetCount() == Triangles.GetCount()) {
      // The corner ids are compared in order, so a triangle that merely starts at another corner
      // counts as changed. Unchanged polygons cost no buffer writes.
      bool Same = true;
      for (int32_t i = 0; Same && i < Triangles.GetCount(); ++i) {
        const int32_t Slot = Entry.TriangleSlots[i];
        Same = IsLiveSlot(Section.Triangles, Slot) &&
               std::memcmp(Section.Triangles[Slot].VertexInstances, T.Triangles[Triangles[i]].VertexInstanceIds,
                           sizeof(int32_t) * 3) == 0;
      }
      if (Same) continue;
    }
    RemovePolygonTriangles(*Mesh, Polygon);
    const int32_t Count = Triangles.GetCount();
    const int32_t OldSlotCount = Section.Triangles.GetMaxIndex();
    // Counted after the removal, so the polygon's own former slots are available again. With 10
    // slots, 1 of them free, and 3 triangles to place, the call below gets 12, the ten there are
    // plus the two lacking.
    const int32_t Free = Section.Triangles.GetNumFreeIndices();
    if (Count > Free) Section.Triangles.AddFreeSlots(OldSlotCount + Count - Free);
    const int32_t SlotCount = Section.Triangles.GetMaxIndex();
    MeshRenderSection* Render = Lod && Lod->EditSections().IsValidIndex(Section.SectionIndex)
                                    ? &Lod->EditSections()[Section.SectionIndex]
                                    : nullptr;
    // A section with no triangles and a range of 0 to 0 has never named a vertex. Its range must
    // start at the first new id, or the minimum would stay at 0 for good.
    bool WasEmpty = Render && Render->TriangleCount == 0 && Render->MinVertexIndex == 0 && Render->MaxVertexIndex == 0;
    bool NeedsWide = false;
    NewSlots.Reset();
    for (int32_t Triangle : Triangles) {
      AdapterTriangle Record;
      std::memcpy(Record.VertexInstances, T.Triangles[Triangle].VertexInstanceIds, sizeof(Record.VertexInstances));
      const int32_t Slot = Section.Triangles.Add(Record);
      Entry.TriangleSlots.Add(Slot);
      NewSlots.Add(Slot);
      for (int32_t Id : Record.VertexInstances) {
        if (Id < 0) continue;
        NeedsWide = NeedsWide || Id >= 65536;
        if (Render) {
          if (WasEmpty) {
            Render->MinVertexIndex = Render->MaxVertexIndex = uint32_t(Id);
            WasEmpty = false;
          }
          Render->MinVertexIndex = std::min(Render->MinVertexIndex, uint32_t(Id));
          Render->MaxVertexIndex = std::max(Render->MaxVertexIndex, uint32_t(Id));
        }
      }
    }
    // Ids from 65536 on do not fit 16-bit indices. The buffer is converted as a whole before any
    // of the new triangles is written, otherwise their ids would be cut off.
    if (Lod && NeedsWide && !Lod->HasWideIndices()) {
      DynArray<uint32_t> All;
      Lod->ReadIndices(All);
      Lod->SetIndices({All.GetData(), size_t(All.GetCount())}, true);
    }
    if (Section.TriangleCount < 0) Section.TriangleCount = 0;
    // Growth adds spare triangles, so that the next few additions do not shift the buffer again.
    // With 10 reserved and 12 needed, the count becomes 44 and 102 indices are inserted, which is
    // 3 * (44 - 10). They go to the end of the old reserve, and the starts of all later sections
    // move by the same amount.
    if (Section.TriangleCount < SlotCount) {
      const int32_t OldReserved = Section.TriangleCount;
      Section.TriangleCount = SlotCount + ReserveGrowthTriangles;
      if (Lod && Render) {
        const int32_t Inserted = (SlotCount - OldReserved) * 3 + 3 * ReserveGrowthTriangles;
        const int64_t At = int64_t(Render->FirstIndex) + 3 * int64_t(OldReserved);
        if (At <= int64_t(Lod->GetIndexData().Count)) Lod->InsertZeroIndices(int32_t(At), Inserted);
        DynArray<MeshRenderSection>& Sections = Lod->EditSections();
        for (int32_t s = Section.SectionIndex + 1; s < Sections.GetCount(); ++s)
          Sections[s].FirstIndex += uint32_t(Inserted);
      }
    }
    if (Lod && Render) {
      // Written only now, because both the widening and the insertion above rearrange the buffer.
      for (int32_t Slot : NewSlots) WriteSlotIndices(*Lod, *Render, Slot, Section.Triangles[Slot]);
      // The drawn count follows the slots and not the live triangles. Reused slots were already
      // counted, and holes are drawn as degenerate triangles.
      if (SlotCount > OldSlotCount) Render->TriangleCount += uint32_t(SlotCount - OldSlotCount);
    }
  }
}

// Gives each new instance a render vertex with its position and default values. An id below the
// current vertex count is a reused slot and is overwritten in place, while higher ones are
// appended.
void ComponentMeshAdapterB::OnVertexInstancesCreated(EditableMesh* Mesh, const MeshIdList& Ids) {
  MeshLodResource* Lod = Mesh->GetSubdivisionLevel() <= 0 ? GetLod() : nullptr;
  if (!Lod) return;
  const MeshElementTables& T = *Mesh->ElementTables;
  const int32_t Existing = Lod->GetVertexCount();
  const auto* Positions = T.VertexAttributes.Find<Vector3>(VertexAttribute::Position());
  const uint32_t DefaultPacked = DefaultPackedVertexColor();
  static DynArray<MeshRenderVertexRecord> Records;
  Records.Reset();
  // The buffer has to reach the last slot so that ids and vertex indices stay equal. With 100
  // vertices and 103 slots three records are appended, and instance 101 is found at Records[1].
  const int32_t Appended = std::max(T.VertexInstances.GetSlotCount() - Existing, 0);
  Records.SetCountDefaulted(Appended, true);
  for (MeshRenderVertexRecord& R : Records) R.Color = DefaultPacked;
  const int32_t Channels = int32_t(Lod->GetTextureCoordinateChannels());
  for (int32_t Instance : Ids) {
    if (!T.VertexInstances.IsValid(Instance)) continue;
    const Vector3* P = ChannelValue(Positions, 0, T.VertexInstances[Instance].VertexId);
    const Vector3 Position = P ? *P : DefaultVector;
    if (Instance < Existing) {
      Lod->SetVertexPosition(Instance, Position);
      Lod->SetVertexTangentFrame(Instance, DefaultVector, DefaultVector, DefaultVector);
      for (int32_t c = 0; c < Channels; ++c) Lod->SetVertexTextureCoordinate(Instance, c, DefaultRenderTextureCoordinate);
      Lod->SetVertexColor(Instance, DefaultPacked);
    } else {
      MeshRenderVertexRecord& R = Records[Instance - Existing];
      R.Position = Position;
      for (Vector2& Uv : R.TextureCoordinates) Uv = DefaultRenderTextureCoordinate;
    }
  }
  if (!Records.IsEmpty()) Lod->AppendVertices({Records.GetData(), size_t(Records.GetCount())});
}

// Only positions matter to the render data here. One vertex can stand for several render vertices,
// so the new position goes to each of its instances. The bounds grow at any subdivision level,
// even when no vertex is written.
void ComponentMeshAdapterB::OnVertexAttributeSet(EditableMesh* Mesh, int32_t Vertex, const MeshAttributeValue& Value) {
  if (!(Value.Name == VertexAttribute::Position())) return;
  const MeshElementTables& T = *Mesh->ElementTables;
  if (!T.Vertices.IsValid(Vertex)) return;
  if (MeshLodResource* Lod = Mesh->GetSubdivisionLevel() <= 0 ? GetLod() : nullptr) {
    for (int32_t Instance : T.Vertices[Vertex].VertexInstanceIds) Lod->SetVertexPosition(Instance, Value.Vector3Value);
  }
  GrowBounds(ComponentBounds, Value.Vector3Value);
}

// The frame is read from the tables as a whole, because the binormal depends on normal, tangent
// and sign together and a change to one of them affects it.
void ComponentMeshAdapterB::WriteTangentFrame(EditableMesh& Mesh, MeshLodResource& Lod, int32_t Instance) {
  const InstanceFrame Frame = ReadInstanceFrame(*Mesh.ElementTables, Instance);
  Lod.SetVertexTangentFrame(Instance, Frame.Tangent, Frame.Binormal, Frame.Normal);
}

void ComponentMeshAdapterB::OnVertexInstanceAttributeSet(EditableMesh* Mesh, int32_t Instance,
                                                         const MeshAttributeValue& Value) {
  MeshLodResource* Lod = Mesh->GetSubdivisionLevel() <= 0 ? GetLod() : nullptr;
  if (!Lod || !Mesh->ElementTables->VertexInstances.IsValid(Instance)) return;
  if (Value.Name == VertexInstanceAttribute::Normal() || Value.Name == VertexInstanceAttribute::Tangent() ||
      Value.Name == VertexInstanceAttribute::BinormalSign()) {
    WriteTangentFrame(*Mesh, *Lod, Instance);
  } else if (Value.Name == VertexInstanceAttribute::TextureCoordinate()) {
    Lod->SetVertexTextureCoordinate(Instance, Value.Channel, Value.Vector2Value);
  } else if (Value.Name == VertexInstanceAttribute::Color()) {
    // A colour can be written in place only if the buffer has one entry for each instance slot.
    // Otherwise a custom colour forces a full rebuild, which stores colours per vertex, while a
    // default colour needs no write at all.
    if (Lod->GetColorCount() == Mesh->ElementTables->VertexInstances.GetSlotCount()) {
      Lod->SetVertexColor(Instance, PackVertexColor(ToLinear(Value.Vector4Value)));
    } else if (!SameColor(Value.Vector4Value, DefaultVertexColor)) {
      OnRebuild(Mesh);
    }
  }
}

// ---------------------------------------------------------------------------
// Kind B: polygon groups

int32_t ComponentMeshAdapterB::FindGroupOfSection(int32_t Section) const {
  // The map is keyed by group, so the reverse lookup walks all entries. The invalid id is returned
  // when no group has this section.
  for (auto It = SectionMap.begin(); It != std::default_sentinel; ++It)
    if ((*It).SectionIndex == Section) return It.GetIndex();
  return PolygonGroupId::Invalid;
}

// Adds a material slot to the asset for each group and, without subdivision, an empty section at
// the end of the list. An empty section has no index room yet; OnPolygonsRetriangulated makes it
// when the first triangles arrive.
void ComponentMeshAdapterB::OnPolygonGroupsCreated(EditableMesh* Mesh, const MeshIdList& Ids) {
  if (!Asset) return;
  const MeshElementTables& T = *Mesh->ElementTables;
  MeshLodResource* Lod = Mesh->GetSubdivisionLevel() <= 0 ? GetLod() : nullptr;
  for (int32_t Group : Ids) {
    if (Group < 0) continue;
    const int32_t Material = Asset->MaterialSlots.Add(GroupMaterialSlot(T, Group));
    int32_t SectionIndex = 0;
    if (Lod) {
      DynArray<MeshRenderSection>& Sections = Lod->EditSections();
      MeshRenderSection Section;
      Section.MaterialIndex = Material;
      if (!Sections.IsEmpty()) {
        // The new range must start behind the spare room of the last section, not behind its drawn
        // triangles. A last section starting at 300 with 42 reserved triangles puts the new one at
        // 426. If no group is known for it, its drawn count is used.
        const int32_t Previous = FindGroupOfSection(Sections.GetCount() - 1);
        const int32_t Reserved = Previous >= 0 ? std::max(SectionMap[Previous].TriangleCount, 0)
                                               : int32_t(Sections.Last().TriangleCount);
        Section.FirstIndex = Sections.Last().FirstIndex + 3u * uint32_t(Reserved);
      }
      Section.FlagA = GroupFlag(T, PolygonGroupAttribute::SectionFlagA(), Group);
      Section.FlagB = GroupFlag(T, PolygonGroupAttribute::SectionFlagB(), Group);
      SectionIndex = Sections.Add(Section);
    }
    if (Group < SectionMap.GetMaxIndex() && SectionMap.IsAllocated(Group)) SectionMap.RemoveAt(Group);
    AdapterSectionEntry* Entry = ::new (SectionMap.AllocateSlotAt(Group).Pointer) AdapterSectionEntry();
    Entry->SectionIndex = SectionIndex;
    Entry->MaterialIndex = Material;
  }
}

void ComponentMeshAdapterB::OnPolygonGroupAttributeSet(EditableMesh* Mesh, int32_t Group,
                                                       const MeshAttributeValue& Value) {
  if (!Asset || Group < 0 || Group >= SectionMap.GetMaxIndex() || !SectionMap.IsAllocated(Group)) return;
  const MeshElementTables& T = *Mesh->ElementTables;
  AdapterSectionEntry& Entry = SectionMap[Group];
  if (Value.Name == PolygonGroupAttribute::MaterialSlotName()) {
    if (Asset->MaterialSlots.IsValidIndex(Entry.MaterialIndex))
      Asset->MaterialSlots[Entry.MaterialIndex].SlotName = GroupName(T, Value.Name, Group);
  } else if (Value.Name == PolygonGroupAttribute::MaterialAssetName()) {
    if (Asset->MaterialSlots.IsValidIndex(Entry.MaterialIndex))
      Asset->MaterialSlots[Entry.MaterialIndex] = GroupMaterialSlot(T, Group);
  } else if (Value.Name == PolygonGroupAttribute::SectionFlagA() || Value.Name == PolygonGroupAttribute::SectionFlagB()) {
    // The LOD is used at any subdivision level here, because OnRebuild writes one section for each
    // live group on both of its paths.
    MeshLodResource* Lod = GetLod();
    if (Lod && Lod->EditSections().IsValidIndex(Entry.SectionIndex)) {
      MeshRenderSection& Section = Lod->EditSections()[Entry.SectionIndex];
      (Value.Name == PolygonGroupAttribute::SectionFlagA() ? Section.FlagA : Section.FlagB) = Value.BoolValue;
    }
  }
}

// Removes the index range and section of each group and closes the gap in the section numbering.
// The asset's material slots stay, so the material indices held by other entries remain right.
void ComponentMeshAdapterB::OnPolygonGroupsDeleting(EditableMesh* Mesh, const MeshIdList& Ids) {
  MeshLodResource* Lod = Mesh->GetSubdivisionLevel() < 1 ? GetLod() : nullptr;
  for (int32_t Group : Ids) {
    if (Group < 0 || Group >= SectionMap.GetMaxIndex() || !SectionMap.IsAllocated(Group)) continue;
    // Section number and reserve are read first, as the loop below changes section numbers in the
    // map. Deleting section 1 of four turns 2 and 3 into 1 and 2, matching the list after its
    // removal.
    const int32_t Removed = SectionMap[Group].SectionIndex;
    int32_t Reserved = std::max(SectionMap[Group].TriangleCount, 0);
    for (auto It = SectionMap.begin(); It != std::default_sentinel; ++It)
      if ((*It).SectionIndex > Removed) --(*It).SectionIndex;
    if (Lod && Lod->EditSections().IsValidIndex(Removed)) {
      DynArray<MeshRenderSection>& Sections = Lod->EditSections();
      // Only entries the index data holds are removed.
      const int64_t Held = std::max<int64_t>(int64_t(Lod->GetIndexData().Count) - Sections[Removed].FirstIndex, 0);
      // The whole reserve goes, spare room included, and later sections move back by exactly the
      // number of indices removed. The cut to the held amount keeps both in step when the buffer
      // is shorter than the reserve.
      const int32_t Entries = int32_t(std::min<int64_t>(3 * int64_t(Reserved), Held));
      Lod->RemoveIndices(int32_t(Sections[Removed].FirstIndex), Entries);
      for (int32_t s = Removed + 1; s < Sections.GetCount(); ++s) {
        Sections[s].FirstIndex = Sections[s].FirstIndex >= uint32_t(Entries) ? Sections[s].FirstIndex - uint32_t(Entries) : 0u;
      }
      Sections.RemoveAt(Removed);
    }
    SectionMap.RemoveAt(Group);
  }
}
