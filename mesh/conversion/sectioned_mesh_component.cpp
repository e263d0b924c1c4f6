/*
 * Holds a component's geometry as numbered sections and keeps its bounds, collision and render
 * proxy in step with them. A change of layout, such as SetSection or ClearSection, ends in
 * RefreshAfterEdit, which redoes all three; UpdateSection takes a lighter path and sends new
 * vertices to the existing proxy and physics mesh. UpdateCollision cooks either at once or in the
 * background, and in the latter case OnCollisionCooked swaps the finished setup in. Changes reach
 * a live proxy as heap-allocated commands, and the Script methods unpack parameter records into
 * the plain calls.
 */
#include "mesh/conversion/sectioned_mesh_component.h"

#include <cmath>

#include "core/diagnostics.h"
#include "core/math/color_math.h"
#include "core/math/matrix_math.h"
#include "host/io/create_guid.h"
#include "host/render/render_frame.h"
#include "host/tasks/render_handoff.h"
#include "host/world/world.h"
#include "mesh/conversion/conversion_library.h"
#include "mesh/conversion/sectioned_mesh_proxy.h"

DEFINE_REFLECTED_EXTERNAL_STRUCT(MeshSectionTangent, u"MeshSectionTangent",
    REFLECTED_FIELD(TangentX)
    REFLECTED_FIELD(FlipBinormal))

DEFINE_REFLECTED_STRUCT(SectionedMeshComponent::SetSectionParameters,
    REFLECTED_PARAMETER(SectionIndex, 0, u"0")
    REFLECTED_PARAMETER(Vertices, 0, nullptr)
    REFLECTED_PARAMETER(Triangles, 0, nullptr)
    REFLECTED_PARAMETER(Normals, 0, nullptr)
    REFLECTED_PARAMETER(UV0, 0, nullptr)
    REFLECTED_PARAMETER(VertexColors, 0, nullptr)
    REFLECTED_PARAMETER(Tangents, 0, nullptr)
    REFLECTED_PARAMETER(CreateCollision, 0, u"false"))
DEFINE_REFLECTED_STRUCT(SectionedMeshComponent::UpdateSectionParameters,
    REFLECTED_PARAMETER(SectionIndex, 0, u"0")
    REFLECTED_PARAMETER(Vertices, 0, nullptr)
    REFLECTED_PARAMETER(Normals, 0, nullptr)
    REFLECTED_PARAMETER(UV0, 0, nullptr)
    REFLECTED_PARAMETER(VertexColors, 0, nullptr)
    REFLECTED_PARAMETER(Tangents, 0, nullptr))
DEFINE_REFLECTED_STRUCT(SectionedMeshComponent::SetSectionLinearColorsParameters,
    REFLECTED_PARAMETER(SectionIndex, 0, u"0")
    REFLECTED_PARAMETER(Vertices, 0, nullptr)
    REFLECTED_PARAMETER(Triangles, 0, nullptr)
    REFLECTED_PARAMETER(Normals, 0, nullptr)
    REFLECTED_PARAMETER(UV0, 0, nullptr)
    REFLECTED_PARAMETER(UV1, 0, nullptr)
    REFLECTED_PARAMETER(UV2, 0, nullptr)
    REFLECTED_PARAMETER(UV3, 0, nullptr)
    REFLECTED_PARAMETER(VertexColors, 0, nullptr)
    REFLECTED_PARAMETER(Tangents, 0, nullptr)
    REFLECTED_PARAMETER(CreateCollision, 0, u"false"))
DEFINE_REFLECTED_STRUCT(SectionedMeshComponent::UpdateSectionLinearColorsParameters,
    REFLECTED_PARAMETER(SectionIndex, 0, u"0")
    REFLECTED_PARAMETER(Vertices, 0, nullptr)
    REFLECTED_PARAMETER(Normals, 0, nullptr)
    REFLECTED_PARAMETER(UV0, 0, nullptr)
    REFLECTED_PARAMETER(UV1, 0, nullptr)
    REFLECTED_PARAMETER(UV2, 0, nullptr)
    REFLECTED_PARAMETER(UV3, 0, nullptr)
    REFLECTED_PARAMETER(VertexColors, 0, nullptr)
    REFLECTED_PARAMETER(Tangents, 0, nullptr))
DEFINE_REFLECTED_STRUCT(SectionedMeshComponent::SectionIndexParameters,
    REFLECTED_PARAMETER(SectionIndex, 0, u"0"))
DEFINE_REFLECTED_STRUCT(SectionedMeshComponent::SectionVisibleParameters,
    REFLECTED_PARAMETER(SectionIndex, 0, u"0")
    REFLECTED_PARAMETER(NewVisibility, 0, u"false"))
DEFINE_REFLECTED_STRUCT(SectionedMeshComponent::SectionQueryParameters,
    REFLECTED_PARAMETER(SectionIndex, 0, u"0")
    REFLECTED_PARAMETER(ReturnValue, FieldFlagReturnParameter | FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(SectionedMeshComponent::CountParameters,
    REFLECTED_PARAMETER(ReturnValue, FieldFlagReturnParameter | FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(SectionedMeshComponent::ConvexMeshParameters,
    REFLECTED_PARAMETER(ConvexVerts, 0, nullptr))

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(SectionedMeshComponent, u"/Script/MeshConversion", 0x10000004,
    REFLECTED_FIELD(UseComplexAsSimpleCollision)
    REFLECTED_FIELD(UseAsyncCooking)
    REFLECTED_FUNCTION_NAMED(u"SetSection", ScriptSetSection, SectionedMeshComponent::SetSectionParameters)
    REFLECTED_FUNCTION_NAMED(u"UpdateSection", ScriptUpdateSection, SectionedMeshComponent::UpdateSectionParameters)
    REFLECTED_FUNCTION_NAMED(u"SetSectionLinearColors", ScriptSetSectionLinearColors,
                             SectionedMeshComponent::SetSectionLinearColorsParameters)
    REFLECTED_FUNCTION_NAMED(u"UpdateSectionLinearColors", ScriptUpdateSectionLinearColors,
                             SectionedMeshComponent::UpdateSectionLinearColorsParameters)
    REFLECTED_FUNCTION_NAMED(u"ClearSection", ScriptClearSection, SectionedMeshComponent::SectionIndexParameters)
    REFLECTED_FUNCTION_NO_PARAMETERS(ClearAllSections)
    REFLECTED_FUNCTION_NAMED(u"SetSectionVisible", ScriptSetSectionVisible,
                             SectionedMeshComponent::SectionVisibleParameters)
    REFLECTED_FUNCTION_NAMED(u"IsSectionVisible", ScriptIsSectionVisible,
                             SectionedMeshComponent::SectionQueryParameters)
    REFLECTED_FUNCTION_NAMED(u"GetNumSections", ScriptGetNumSections, SectionedMeshComponent::CountParameters)
    REFLECTED_FUNCTION_NAMED(u"AddCollisionConvexMesh", ScriptAddCollisionConvexMesh,
                             SectionedMeshComponent::ConvexMeshParameters)
    REFLECTED_FUNCTION_NO_PARAMETERS(ClearCollisionConvexMeshes))

namespace {

// One switch for the whole process, read when GetPhysicsTriMeshData runs; setting it does not
// rebuild collision data that already exists.
bool PhysicsHitTextureCoordinates = false;

void WarnSectioned(const char16_t* Text) { LogMessage(Text, 3, u"SectionedMesh"); }

// Attribute arrays count all or nothing: one whose length differs from the vertex count is ignored
// whole, so a caller leaves an attribute out by passing an empty array.
template <typename T>
bool HasCount(const DynArray<T>& Array, int32_t Count) {
  return Array.GetCount() == Count;
}

// Gives one colour out for each colour in, so the length tests in SetSection and UpdateSection
// still judge the caller's array.
DynArray<Color8> ToColor8(const DynArray<LinearColor>& Colors, bool Srgb) {
  DynArray<Color8> Out;
  Out.Reserve(Colors.GetCount());
  for (const LinearColor& C : Colors) Out.Add(LinearColorToColor8(C, Srgb));
  return Out;
}

}  // namespace

bool GetPhysicsHitTextureCoordinates() { return PhysicsHitTextureCoordinates; }
void SetPhysicsHitTextureCoordinates(bool Enabled) { PhysicsHitTextureCoordinates = Enabled; }

SectionedMeshComponent::SectionedMeshComponent() = default;

SectionedMeshComponent::~SectionedMeshComponent() {
  // Pending cooks must not complete into a component that is gone.
  for (CollisionSetup* Pending : PendingCollisionSetups)
    if (Pending) Pending->AbortPhysicsDataCreation();
}

void SectionedMeshComponent::ResizeSections(int32_t Count) {
  if (Count > Sections.GetCount()) {
    Sections.AddDefaulted(Count - Sections.GetCount());
  } else if (Count < Sections.GetCount()) {
    Sections.RemoveAt(Count, Sections.GetCount() - Count);
  }
}

// The full refresh, for edits that may change the number of vertices or triangles. UpdateSection
// does without it because its vertex count and indices stay the same.
void SectionedMeshComponent::RefreshAfterEdit() {
  UpdateLocalBounds();
  UpdateCollision();
  InvalidateRenderState();
}

// Replaces the section's geometry outright. An attribute whose array does not fit the vertex count
// is left at the vertex default, where UpdateSection would keep the stored value.
void SectionedMeshComponent::SetSection(int32_t Index, const DynArray<Vector3>& Positions,
                                        const DynArray<int32_t>& Triangles, const DynArray<Vector3>& Normals,
                                        const DynArray<Vector2>& UV0, const DynArray<Vector2>& UV1,
                                        const DynArray<Vector2>& UV2, const DynArray<Vector2>& UV3,
                                        const DynArray<Color8>& Colors, const DynArray<MeshSectionTangent>& Tangents,
                                        bool CreateCollision) {
  if (Index < 0) {
    WarnSectioned(u"SetSection: a negative section index is refused");
    return;
  }
  // Any gap is filled with default sections: index 5 on a component with 2 sections makes 6, and
  // sections 2 to 4 stay empty until they are set.
  if (Index >= Sections.GetCount()) ResizeSections(Index + 1);
  MeshSection& Section = Sections[Index];
  Section.Reset();
  const int32_t N = Positions.GetCount();
  Section.Vertices.AddDefaulted(N);
  for (int32_t J = 0; J < N; ++J) {
    MeshSectionVertex& V = Section.Vertices[J];
    V.Position = Positions[J];
    if (HasCount(Normals, N)) V.Normal = Normals[J];
    if (HasCount(Tangents, N)) V.Tangent = Tangents[J];
    if (HasCount(Colors, N)) V.Color = Colors[J];
    if (HasCount(UV0, N)) V.UV0 = UV0[J];
    if (HasCount(UV1, N)) V.UV1 = UV1[J];
    if (HasCount(UV2, N)) V.UV2 = UV2[J];
    if (HasCount(UV3, N)) V.UV3 = UV3[J];
    BoundsRecordAddPoint(Section.Bounds, V.Position);
  }
  // Whole triangles only; without vertices no index can name one, and a
  // triangle with a negative index is dropped. Indices past the last
  // vertex are clamped to it.
  if (N > 0) {
    const int32_t Kept = Triangles.GetCount() / 3 * 3;
    Section.Indices.Reserve(Kept);
    for (int32_t T = 0; T < Kept; T += 3) {
      if (Triangles[T] < 0 || Triangles[T + 1] < 0 || Triangles[T + 2] < 0) continue;
      // With 4 vertices, the triangle 0, 2, 9 is stored as 0, 2, 3. The N > 0 test matters here,
      // as N - 1 would otherwise be -1 and turn into a huge unsigned index.
      for (int32_t C = 0; C < 3; ++C) Section.Indices.Add(uint32_t(std::min(Triangles[T + C], N - 1)));
    }
  }
  Section.EnableCollision = CreateCollision ? 1 : 0;
  RefreshAfterEdit();
}

void SectionedMeshComponent::SetSectionLinearColors(
    int32_t Index, const DynArray<Vector3>& Positions, const DynArray<int32_t>& Triangles,
    const DynArray<Vector3>& Normals, const DynArray<Vector2>& UV0, const DynArray<Vector2>& UV1,
    const DynArray<Vector2>& UV2, const DynArray<Vector2>& UV3, const DynArray<LinearColor>& Colors,
    const DynArray<MeshSectionTangent>& Tangents, bool CreateCollision) {
  SetSection(Index, Positions, Triangles, Normals, UV0, UV1, UV2, UV3, ToColor8(Colors, false), Tangents,
             CreateCollision);
}

// Rewrites the vertices of an existing section and leaves its indices alone, which is why the
// position count must equal the stored vertex count; otherwise the call returns without a change
// or a warning. An attribute whose array does not fit keeps its stored values, so a caller may
// pass positions alone.
void SectionedMeshComponent::UpdateSection(int32_t Index, const DynArray<Vector3>& Positions,
                                           const DynArray<Vector3>& Normals, const DynArray<Vector2>& UV0,
                                           const DynArray<Vector2>& UV1, const DynArray<Vector2>& UV2,
                                           const DynArray<Vector2>& UV3, const DynArray<Color8>& Colors,
                                           const DynArray<MeshSectionTangent>& Tangents) {
  if (Index < 0) {
    WarnSectioned(u"UpdateSection: a negative section index is refused");
    return;
  }
  if (Index >= Sections.GetCount()) return;
  MeshSection& Section = Sections[Index];
  const int32_t N = Section.Vertices.GetCount();
  if (Positions.GetCount() != N) return;
  // Computed anew from the positions, so the box can shrink; adding points to the old box could
  // only grow it.
  Section.Bounds = BoundsRecordFromPoints(Positions.GetData(), N);
  for (int32_t J = 0; J < N; ++J) {
    MeshSectionVertex& V = Section.Vertices[J];
    V.Position = Positions[J];
    if (HasCount(Normals, N)) V.Normal = Normals[J];
    if (HasCount(Tangents, N)) V.Tangent = Tangents[J];
    if (HasCount(UV0, N)) V.UV0 = UV0[J];
    if (HasCount(UV1, N)) V.UV1 = UV1[J];
    if (HasCount(UV2, N)) V.UV2 = UV2[J];
    if (HasCount(UV3, N)) V.UV3 = UV3[J];
    if (HasCount(Colors, N)) V.Color = Colors[J];
  }
  // The physics mesh is one vertex array over the sections with collision, so all of those are
  // sent even when one has moved. The order must match GetPhysicsTriMeshData: with two such
  // sections of 4 and 3 vertices, the second one's vertices are entries 4 to 6.
  if (Section.EnableCollision) {
    DynArray<Vector3> CollisionPositions;
    for (const MeshSection& S : Sections) {
      if (!S.EnableCollision) continue;
      for (const MeshSectionVertex& V : S.Vertices) CollisionPositions.Add(V.Position);
    }
    Body.UpdateTriMeshVertices(CollisionPositions);
  }
  SendSectionUpdate(Index);
  UpdateLocalBounds();
  MarkDynamicDataDirty();
}

void SectionedMeshComponent::UpdateSectionLinearColors(int32_t Index, const DynArray<Vector3>& Positions,
                                                       const DynArray<Vector3>& Normals, const DynArray<Vector2>& UV0,
                                                       const DynArray<Vector2>& UV1, const DynArray<Vector2>& UV2,
                                                       const DynArray<Vector2>& UV3,
                                                       const DynArray<LinearColor>& Colors,
                                                       const DynArray<MeshSectionTangent>& Tangents) {
  UpdateSection(Index, Positions, Normals, UV0, UV1, UV2, UV3, ToColor8(Colors, true), Tangents);
}

namespace {
struct ProxyUpdateCommand {
  SectionedMeshRenderProxy* Proxy;
  SectionUpdateRecord* Record;
};
struct ProxyVisibleCommand {
  SectionedMeshRenderProxy* Proxy;
  int32_t Index;
  bool Visible;
};
}  // namespace

// Index is used unchecked, as UpdateSection has tested it. Without a proxy, or while updates are
// suppressed, nothing is sent and only the component's own vertices have changed.
void SectionedMeshComponent::SendSectionUpdate(int32_t Index) {
  auto* Proxy = static_cast<SectionedMeshRenderProxy*>(GetRenderProxy());
  if (!Proxy || SuppressProxyUpdates) return;
  auto* Command = new ProxyUpdateCommand{Proxy, new SectionUpdateRecord{Index, Sections[Index].Vertices}};
  // The callback captures nothing, so the proxy and the record travel in the command. The callback
  // deletes the command but not the record, which it passes on to the proxy.
  RunOnRenderSide(
      [](void* Argument) {
        auto* C = static_cast<ProxyUpdateCommand*>(Argument);
        C->Proxy->UpdateSection(C->Record);
        delete C;
      },
      Command);
}

// Empties the section but keeps its slot, so later sections keep their indices and the material
// slots that go with them.
void SectionedMeshComponent::ClearSection(int32_t Index) {
  if (Index < 0 || Index >= Sections.GetCount()) return;
  Sections[Index].Reset();
  RefreshAfterEdit();
}

// Removes the slots as well, so UpdateSection ignores every index until sections are set again.
void SectionedMeshComponent::ClearAllSections() {
  Sections.Empty();
  RefreshAfterEdit();
}

bool SectionedMeshComponent::IsSectionVisible(int32_t Index) const {
  return Index >= 0 && Index < Sections.GetCount() && Sections[Index].Visible != 0;
}

// No RefreshAfterEdit is needed, since neither the bounds nor the collision here look at the flag.
// It is stored even when there is no proxy to tell.
void SectionedMeshComponent::SetSectionVisible(int32_t Index, bool Visible) {
  if (Index < 0 || Index >= Sections.GetCount()) return;
  Sections[Index].Visible = Visible ? 1 : 0;
  auto* Proxy = static_cast<SectionedMeshRenderProxy*>(GetRenderProxy());
  if (!Proxy) return;
  RunOnRenderSide(
      [](void* Argument) {
        auto* C = static_cast<ProxyVisibleCommand*>(Argument);
        C->Proxy->SetSectionVisible(C->Index, C->Visible);
        delete C;
      },
      new ProxyVisibleCommand{Proxy, Index, Visible});
}

// Stricter than SetSection, which clamps or drops: here a single bad index refuses the whole
// record. The checks come before the array grows, so a refusal leaves the component as it was. A
// record without indices passes, since 0 is a multiple of 3.
bool SectionedMeshComponent::SetSectionRecord(int32_t Index, const MeshSection& Section) {
  if (Index < 0) {
    WarnSectioned(u"SetSectionRecord: a negative section index is refused");
    return false;
  }
  const uint32_t VertexCount = uint32_t(Section.Vertices.GetCount());
  bool Valid = Section.Indices.GetCount() % 3 == 0;
  for (int32_t I = 0; Valid && I < Section.Indices.GetCount(); ++I) Valid = Section.Indices[I] < VertexCount;
  if (!Valid) {
    WarnSectioned(u"SetSectionRecord: a section whose indices are not whole triangles of its own vertices is refused");
    return false;
  }
  if (Index >= Sections.GetCount()) ResizeSections(Index + 1);
  Sections[Index] = Section;
  RefreshAfterEdit();
  return true;
}

// Faces are numbered through the sections in order, so a running triangle total finds the owner.
// With sections of 2 and 3 triangles, face 4 is not below 2 but is below 5, giving section 1. A
// negative face, or one past the last, returns null with OutSection 0.
ReflectedObject* SectionedMeshComponent::GetMaterialFromFaceIndex(int32_t FaceIndex, int32_t& OutSection) const {
  OutSection = 0;
  if (FaceIndex < 0) return nullptr;
  int64_t Sum = 0;
  for (int32_t S = 0; S < Sections.GetCount(); ++S) {
    Sum += Sections[S].Indices.GetCount() / 3;
    if (FaceIndex < Sum) {
      OutSection = S;
      return GetMaterial(S);
    }
  }
  return nullptr;
}

void SectionedMeshComponent::UpdateLocalBounds() {
  // The box starts as not valid, so a component without sections ends up with default bounds.
  BoundsRecord Box{DefaultVector, DefaultVector, 0, {}};
  for (const MeshSection& S : Sections) Box = BoundsRecordUnion(Box, S.Bounds);
  if (!Box.IsValid) {
    LocalBounds = BoxSphereBounds{};
  } else {
    const Vector3 D = Box.Max - Box.Min;
    // Origin and extent apply the same constant to the diagonal, so Origin - BoxExtent leads back
    // to Box.Min.
    LocalBounds.Origin = Box.Min + D * SectionHalfConstant;
    LocalBounds.BoxExtent = D * SectionHalfConstant;
    LocalBounds.SphereRadius = std::sqrt(LengthSquared(D) * SectionedMeshSphereFactor);
  }
  UpdateBounds();
  MarkDynamicDataDirty();
}

// Scaling by BoundsScale comes after the transform and leaves the origin in place, so the bounds
// grow about their centre.
BoxSphereBounds& SectionedMeshComponent::CalcBounds(BoxSphereBounds& Out, const Transform& LocalToWorld) const {
  Out = BoxSphereBoundsTransformBy(LocalBounds, LocalToWorld);
  Out.BoxExtent = Out.BoxExtent * BoundsScale;
  Out.SphereRadius *= BoundsScale;
  return Out;
}

// ---------------------------------------------------------------------------
// Collision

CollisionSetup* SectionedMeshComponent::CreateCollisionSetup() {
  CollisionSetup* Setup = NewCollisionSetup(this);
  if (!Setup) return nullptr;
  Setup->SetupGuid = CreateGuid();
  Setup->CollisionMode = UseComplexAsSimpleCollision ? 3 : 0;
  return Setup;
}

// Made on first request and then kept. If creation fails the field stays null, and the next call
// tries again.
CollisionSetup* SectionedMeshComponent::GetCollisionSetup() {
  if (!OwnCollisionSetup) OwnCollisionSetup = CreateCollisionSetup();
  return OwnCollisionSetup;
}

// Background cooking needs a game world and UseAsyncCooking; when no world is found the cook is
// immediate. The immediate path reuses the component's own setup, while the background path fills
// a new one, so the current setup stays in place until OnCollisionCooked replaces it.
void SectionedMeshComponent::UpdateCollision() {
  World* Found = GetCachedWorld() ? GetCachedWorld() : LookUpWorld();
  const bool Async = Found && Found->IsGameWorld() && UseAsyncCooking;
  CollisionSetup* Target = nullptr;
  if (Async) {
    // The aborted setups stay in the list for now; OnCollisionCooked or a later immediate update
    // removes them.
    for (CollisionSetup* Pending : PendingCollisionSetups)
      if (Pending) Pending->AbortPhysicsDataCreation();
    Target = CreateCollisionSetup();
    if (!Target) return;
    PendingCollisionSetups.Add(Target);
  } else {
    for (CollisionSetup* Pending : PendingCollisionSetups)
      if (Pending) Pending->AbortPhysicsDataCreation();
    // With the list empty, a callback that still arrives finds no entry in OnCollisionCooked and
    // changes nothing.
    PendingCollisionSetups.Empty();
    Target = GetCollisionSetup();
    if (!Target) return;
  }
  if (&Target->Convexes != &CollisionConvexShapes) Target->Convexes = CollisionConvexShapes;
  // Set again although CreateCollisionSetup did so, since a reused setup may date from before the
  // flag was changed.
  Target->CollisionMode = UseComplexAsSimpleCollision ? 3 : 0;
  if (!Async) {
    Target->SetupGuid = CreateGuid();
    Target->InvalidatePhysicsData();
    Target->CreatePhysicsData();
    RefreshPhysicsState();
    return;
  }
  // The component may be gone before the cook ends, so the callback holds a weak reference and
  // does nothing when it no longer resolves.
  WeakObjectReference Self(this);
  Target->CreatePhysicsDataAsync([Self, Target](bool Success, CollisionSetup*) {
    if (auto* Component = CastObject<SectionedMeshComponent>(Self.Get()))
      Component->OnCollisionCooked(Success, Target);
  });
}

// A setup that is no longer pending has been superseded and is ignored. Success also removes the
// entries in front of it, which are older: with A, B, C pending and B done, A and B go while C
// stays and can still take over. Failure removes only its own entry and keeps the current setup.
void SectionedMeshComponent::OnCollisionCooked(bool Success, CollisionSetup* Setup) {
  const int32_t Found = PendingCollisionSetups.Find(Setup);
  if (Found < 0) return;
  if (Success) {
    OwnCollisionSetup = Setup;
    RefreshPhysicsState();
    PendingCollisionSetups.RemoveAt(0, Found + 1);
  } else {
    PendingCollisionSetups.RemoveAt(Found);
  }
}

// Replaces the whole list and updates the collision once at the end, whereas
// AddCollisionConvexMesh does so for each shape it accepts.
void SectionedMeshComponent::SetCollisionConvexMeshes(const DynArray<DynArray<Vector3>>& ConvexMeshes) {
  CollisionConvexShapes.Reset();
  for (const DynArray<Vector3>& Points : ConvexMeshes) {
    ConvexHullShape Shape;
    Shape.Vertices = Points;
    Shape.UpdateFromVertices();
    CollisionConvexShapes.Add(static_cast<ConvexHullShape&&>(Shape));
  }
  UpdateCollision();
}

void SectionedMeshComponent::ClearCollisionConvexShapes() {
  CollisionConvexShapes.Empty();
  UpdateCollision();
}

// Points is taken by value so that it can be moved into the shape. Fewer than 4 points enclose no
// volume; such a call changes nothing and starts no cook.
void SectionedMeshComponent::AddCollisionConvexMesh(DynArray<Vector3> Points) {
  if (Points.GetCount() < 4) return;
  ConvexHullShape Shape;
  Shape.Vertices = static_cast<DynArray<Vector3>&&>(Points);
  Shape.UpdateFromVertices();
  CollisionConvexShapes.Add(static_cast<ConvexHullShape&&>(Shape));
  UpdateCollision();
}

// More than two indices means at least one whole triangle; a section with vertices alone does not
// count.
bool SectionedMeshComponent::ContainsPhysicsTriMeshData() const {
  for (const MeshSection& S : Sections)
    if (S.Indices.GetCount() > 2 && S.EnableCollision) return true;
  return false;
}

// The vertex order set here is the one UpdateSection relies on when it sends positions alone, so
// the two loops must change together.
bool SectionedMeshComponent::GetPhysicsTriMeshData(PhysicsTriMeshData& Out) const {
  const bool WithUVs = GetPhysicsHitTextureCoordinates();
  if (WithUVs) Out.UVChannels.AddDefaulted();
  for (int32_t S = 0; S < Sections.GetCount(); ++S) {
    const MeshSection& Section = Sections[S];
    if (!Section.EnableCollision) continue;
    // Taken before the section's vertices are added, to shift its indices into the joint array:
    // after a section of 4 vertices, index 2 of the next becomes 6.
    const int32_t Base = Out.Positions.GetCount();
    for (const MeshSectionVertex& V : Section.Vertices) {
      Out.Positions.Add(V.Position);
      if (WithUVs) Out.UVChannels[0].Add(V.UV0);
    }
    const int32_t Triangles = Section.Indices.GetCount() / 3;
    for (int32_t T = 0; T < Triangles; ++T) {
      for (int32_t C = 0; C < 3; ++C) Out.Triangles.Add(int32_t(Section.Indices[3 * T + C]) + Base);
      // One entry per triangle with the section's own index, skipped sections included in the
      // numbering: if section 0 has no collision, triangles of section 1 still carry 1.
      Out.MaterialIndices.Add(int16_t(S));
    }
  }
  Out.Flags |= 7u;
  return true;
}

RenderProxy* SectionedMeshComponent::CreateRenderProxy() { return new SectionedMeshRenderProxy(*this); }

void SectionedMeshComponent::OnRegister() {
  RenderComponentBase::OnRegister();
  AttachToScene();
}

// Undoes OnRegister in reverse order, leaving the scene before the base class unregisters.
void SectionedMeshComponent::OnUnregister() {
  DetachFromScene();
  RenderComponentBase::OnUnregister();
}

// This record has a single UV channel; the empty array stands for the other three, whose
// coordinates then stay at the vertex defaults.
void SectionedMeshComponent::ScriptSetSection(SetSectionParameters& P) {
  const DynArray<Vector2> None;
  SetSection(P.SectionIndex, P.Vertices, P.Triangles, P.Normals, P.UV0, None, None, None, P.VertexColors, P.Tangents,
             P.CreateCollision);
}

// Here the empty arrays leave the stored UV1 to UV3 as they are, where ScriptSetSection would
// reset them.
void SectionedMeshComponent::ScriptUpdateSection(UpdateSectionParameters& P) {
  const DynArray<Vector2> None;
  UpdateSection(P.SectionIndex, P.Vertices, P.Normals, P.UV0, None, None, None, P.VertexColors, P.Tangents);
}
