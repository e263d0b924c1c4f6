// The instanced sprite component: its instance list, per-instance physics
// bodies and the instanced proxy.
#include <cmath>
#include <cstring>

#include "core/math/color_math.h"
#include "core/math/matrix_math.h"
#include "core/math/scalar_math.h"
#include "core/math/transform_math.h"
#include "core/math/vector_math.h"
#include "core/sorting.h"
#include "host/physics/collision_setup.h"
#include "host/render/platform_features.h"
#include "sprites/sprite_components.h"
#include "sprites/sprite_render_proxies.h"

// The module's introsort: selection below 9 pairs, 32 pending ranges,
// a depth budget of trunc(2 ln n), heap sort past it.
using SpriteModuleSortSteps = IntroSortSteps;
// Stops the build if the shared introsort's limits change, since the order of pairs with equal
// keys can depend on them.
static_assert(SpriteModuleSortSteps::SelectionLimit == 8 && SpriteModuleSortSteps::StackEntries == 32);

// The component owns its instance bodies and BodyTemplate, so both end here; each body is
// terminated before it is deleted.
SpriteModuleComponentB::~SpriteModuleComponentB() {
  DestroyInstanceBodies();
  delete BodyTemplate;
}

namespace {

// Copies the channels by name, so the stored bytes run R, G, B, A whatever the member order of
// Color8.
void StoreInstanceColor(SpriteInstance& Instance, const LinearColor& Color) {
  const Color8 Packed = LinearColorToColor8(Color, false);
  Instance.Color[0] = Packed.R;
  Instance.Color[1] = Packed.G;
  Instance.Color[2] = Packed.B;
  Instance.Color[3] = Packed.A;
}

// An instance body follows its instance to World.
void MoveBody(PhysicsBody& Body, const Transform& World, bool Teleport) {
  Body.SetWorldTransform(World, Teleport);
  Body.SetScale(TransformGetScale(World));
}

}  // namespace

// Instance matrices are relative to the component, so the local transform applies first and the
// component's second. With no rotation and unit scale, an instance at (10, 0, 0) in a component at
// (100, 0, 0) ends at (110, 0, 0).
Transform SpriteModuleComponentB::InstanceWorldTransform(const SpriteInstance& Instance) const {
  Transform Local;
  TransformSetFromMatrix(Local, Instance.GetMatrix());
  // The matrix path of the composition covers negative and tiny scales.
  return TransformCompose(Local, GetWorldTransform());
}

// ---------------------------------------------------------------------------
// Instances

int32_t SpriteModuleComponentB::FindOrAddMaterialIndex(class Sprite* Source, ReflectedObject* Override) {
  // Sprites with the same PrimaryMaterial share one slot. An override is set on that slot, so it
  // also reaches earlier instances holding the same index. Without a sprite the result is -1 and
  // Override is not used.
  if (!Source) return -1;
  int32_t Index = Materials.Find(Source->PrimaryMaterial);
  if (Index < 0) Index = Materials.Add(Source->PrimaryMaterial);
  if (Override) SetMaterial(Index, Override);
  return Index;
}

int32_t SpriteModuleComponentB::AddInstance(const Transform& T, class Sprite* InstanceSprite,
                                            ReflectedObject* MaterialOverride, bool WorldSpace,
                                            const LinearColor& Color) {
  // Taken before the add, so it is the new instance's position and the index its body must carry.
  const int32_t Index = Instances.GetCount();
  Transform Local = T;
  if (WorldSpace) TransformGetRelativeTransform(T, Local, GetWorldTransform());
  // This reference stays valid through the calls below because they grow Materials, not Instances.
  SpriteInstance& Instance = Instances[Instances.AddDefaulted()];
  Instance.SetMatrix(TransformToMatrix(Local));
  Instance.Sprite = InstanceSprite;
  StoreInstanceColor(Instance, Color);
  Instance.MaterialIndex = FindOrAddMaterialIndex(InstanceSprite, MaterialOverride);
  // Without a physics state no body is made now; CreatePhysicsState later builds one for each
  // instance that can have one.
  if (PhysicsStateExists) {
    // An entry for every instance, null without a body, so that the body
    // list stays parallel to the instances.
    PhysicsBody* Body = CreateInstanceBody(Index, Instances[Index], GetPhysicsScene(GetWorld()));
    // Fills gaps with null so that the insert lands at Index: with one body stored and Index 3,
    // two nulls go in before the new entry.
    if (InstanceBodies.GetCount() < Index) InstanceBodies.AddZeroed(Index - InstanceBodies.GetCount());
    InstanceBodies.Insert(Index, Body);
  }
  InvalidateRenderState();
  OnInstancesChanged();
  return Index;
}

bool SpriteModuleComponentB::RemoveInstance(int32_t Index) {
  if (!Instances.IsValidIndex(Index)) return false;
  // Runs while the instance is still in the list, unlike in AddInstance and ClearInstances, where
  // the list has already changed.
  OnInstancesChanged();
  Instances.RemoveAt(Index);
  if (PhysicsStateExists) {
    // Rebuilt whole, so that body i keeps belonging to instance i.
    RecreateInstanceBodies();
  }
  InvalidateRenderState();
  return true;
}

// Materials and PhysicsStateExists stay as they are, so an instance added later can reuse a slot
// and gets its body at once.
void SpriteModuleComponentB::ClearInstances() {
  Instances.Empty();
  DestroyInstanceBodies();
  InvalidateRenderState();
  OnInstancesChanged();
}

// The proxy copies colors into its vertices when it is constructed, so with MarkDirty false an
// existing proxy keeps the old color. A caller changing many instances can pass true for the last
// one only.
bool SpriteModuleComponentB::SetInstanceColor(int32_t Index, const LinearColor& Color, bool MarkDirty) {
  if (!Instances.IsValidIndex(Index)) return false;
  StoreInstanceColor(Instances[Index], Color);
  if (MarkDirty) InvalidateRenderState();
  return true;
}

bool SpriteModuleComponentB::UpdateInstanceTransform(int32_t Index, const Transform& T, bool WorldSpace,
                                                     bool MarkDirty, bool Teleport) {
  if (!Instances.IsValidIndex(Index)) return false;
  // The notification is sent on both sides of the change, once with the old matrix stored and once
  // with the new one.
  OnInstancesChanged();
  Transform Local = T;
  if (WorldSpace) TransformGetRelativeTransform(T, Local, GetWorldTransform());
  SpriteInstance& Instance = Instances[Index];
  Instance.SetMatrix(TransformToMatrix(Local));
  // The body is moved in place, not recreated, because the index does not change. A world-space T
  // is used directly, which spares a trip through the relative transform.
  if (PhysicsStateExists && Index < InstanceBodies.GetCount() && InstanceBodies[Index])
    MoveBody(*InstanceBodies[Index], WorldSpace ? T : TransformCompose(Local, GetWorldTransform()), Teleport);
  OnInstancesChanged();
  if (MarkDirty) InvalidateRenderState();
  return true;
}

// Out is left untouched when the index is not valid.
bool SpriteModuleComponentB::GetInstanceTransform(int32_t Index, Transform& Out, bool WorldSpace) const {
  if (!Instances.IsValidIndex(Index)) return false;
  if (WorldSpace)
    Out = InstanceWorldTransform(Instances[Index]);
  else
    TransformSetFromMatrix(Out, Instances[Index].GetMatrix());
  return true;
}

// Reorders the instances by how far they lie along Direction in world space, greatest first. With
// Direction (1, 0, 0) and instances at x = 5, 20 and 10, the new order is old 1, 2, 0. Indices
// that callers kept from before the sort may then name other instances.
void SpriteModuleComponentB::SortInstances(const Vector3& Direction) {
  struct Keyed {
    int32_t Index;
    float Key;
  };
  // Only small index and key pairs are swapped while sorting; each full instance is copied once,
  // afterwards.
  DynArray<Keyed> Pairs;
  Pairs.Reserve(Instances.GetCount());
  const Transform& Placement = GetWorldTransform();
  for (int32_t I = 0; I < Instances.GetCount(); ++I) {
    const Matrix44 M = Instances[I].GetMatrix();
    // Row 3 of the matrix holds the translation, so this is the instance's origin in world space.
    const Vector3 World = TransformPosition(Placement, {M.M[3][0], M.M[3][1], M.M[3][2]});
    Pairs.Add({I, Dot(Direction, World)});
  }
  IntroSort<SpriteModuleSortSteps>(Pairs.GetData(), Pairs.GetCount(),
                                   [](const Keyed& A, const Keyed& B) { return A.Key > B.Key; });
  DynArray<SpriteInstance> Sorted;
  Sorted.Reserve(Instances.GetCount());
  for (const Keyed& P : Pairs) Sorted.Add(Instances[P.Index]);
  Instances = static_cast<DynArray<SpriteInstance>&&>(Sorted);
  // Bodies carry their InstanceIndex and sit at the same position as their instance, so a new
  // order needs a new list.
  if (PhysicsStateExists) RecreateInstanceBodies();
  InvalidateRenderState();
}

class Sprite* SpriteModuleComponentB::GetFirstSprite() const {
  for (const SpriteInstance& Instance : Instances)
    if (Instance.Sprite) return Instance.Sprite;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Physics

PhysicsBody* SpriteModuleComponentB::CreateInstanceBody(int32_t Index, const SpriteInstance& Instance,
                                                        PhysicsScene* Scene) {
  // Null means the instance has no collision; callers store that null to keep the lists parallel.
  // A body that is returned belongs to the caller until DestroyInstanceBodies deletes it.
  if (!Instance.Sprite || !Instance.Sprite->CollisionSetup) return nullptr;
  auto* Body = new PhysicsBody;
  // The template is copied before the flags and index are set, or its own values could overwrite
  // them. The mask then clears bits 0x10 and 0x80 and keeps the others.
  if (BodyTemplate) Body->CopyFromTemplate(*BodyTemplate);
  Body->Flags &= 0x6f;  // instance bodies neither simulate nor weld
  Body->InstanceIndex = Index;
  Body->Initialize(Instance.Sprite->CollisionSetup, InstanceWorldTransform(Instance), this, Scene);
  return Body;
}

void SpriteModuleComponentB::RecreateInstanceBodies() {
  PhysicsScene* Scene = GetPhysicsScene(GetWorld());
  // The old bodies must go first: this empties the list, so the zeroed entries added next start at
  // position 0, one per instance.
  DestroyInstanceBodies();
  InstanceBodies.AddZeroed(Instances.GetCount());
  for (int32_t I = 0; I < Instances.GetCount(); ++I) InstanceBodies[I] = CreateInstanceBody(I, Instances[I], Scene);
}

// Accepts null entries and leaves the list empty, so a second call, such as the destructor's after
// DestroyPhysicsState, does nothing.
void SpriteModuleComponentB::DestroyInstanceBodies() {
  for (PhysicsBody* Body : InstanceBodies) {
    if (!Body) continue;
    Body->Terminate(false);
    delete Body;
  }
  InstanceBodies.Empty();
}

// DestroyPhysicsState undoes these steps in reverse order. While the flag is set, changes to the
// instance list also maintain the bodies.
void SpriteModuleComponentB::CreatePhysicsState() {
  PhysicsStateExists = true;
  RecreateInstanceBodies();
  Super::CreatePhysicsState();
}

void SpriteModuleComponentB::DestroyPhysicsState() {
  Super::DestroyPhysicsState();
  DestroyInstanceBodies();
  PhysicsStateExists = false;
}

void SpriteModuleComponentB::OnTransformUpdated(uint32_t Flags, bool Teleport) {
  // The base moves no body of the component's own for the instances.
  Super::OnTransformUpdated(Flags | 1u, Teleport);
  // Tests the caller's Flags, not the value passed to the base with bit 0 forced on; with that
  // value no instance body would ever follow the component.
  if (!PhysicsStateExists || (Flags & 1u)) return;
  for (int32_t I = 0; I < Instances.GetCount() && I < InstanceBodies.GetCount(); ++I) {
    if (InstanceBodies[I]) MoveBody(*InstanceBodies[I], InstanceWorldTransform(Instances[I]), Teleport);
  }
}

// Appends to Out without clearing it. Instances scaled to zero on all three axes are skipped,
// while a scale of (0, 1, 1) is kept, so positions in Out need not match instance indices.
void SpriteModuleComponentB::GatherInstanceWorldTransforms(int32_t, DynArray<Transform>& Out) const {
  for (const SpriteInstance& Instance : Instances) {
    Transform Local;
    TransformSetFromMatrix(Local, Instance.GetMatrix());
    if (Local.Scale.x == 0.0f && Local.Scale.y == 0.0f && Local.Scale.z == 0.0f) continue;
    Out.Add(TransformCompose(Local, GetWorldTransform()));
  }
}

// The callable holds the component weakly, so it may outlive it; once the component is gone, a
// call adds no transforms.
InstanceTransformsFunction SpriteModuleComponentB::MakeInstanceTransformsCallable() const {
  return InstanceTransformsFunction::CreateLambda(
      [Self = WeakObjectReference(const_cast<SpriteModuleComponentB*>(this))](int32_t Unused,
                                                                             DynArray<Transform>& Out) {
        if (auto* Component = static_cast<const SpriteModuleComponentB*>(Self.Get()))
          Component->GatherInstanceWorldTransforms(Unused, Out);
      });
}

bool SpriteModuleComponentB::ExportInstanceData(InstanceDataSink& Sink) const {
  // One callable serves every entry.
  const InstanceTransformsFunction Source = MakeInstanceTransformsCallable();
  // Walks the body list, not the instances, so without physics bodies nothing is added. Null
  // entries still add the source: three entries with one null give three sources and at most two
  // owners.
  for (const PhysicsBody* Body : InstanceBodies) {
    if (Body) {
      if (ReflectedObject* Owner = Body->Owner.Get()) Sink.AddBodyOwner(Owner, SpriteInstanceBodyOwnerKind);
    }
    Sink.AddTransformsSource(Source);
  }
  return false;
}

void SpriteModuleComponentB::BindInstanceTransformsCallback(InstanceTransformsFunction& Target) const {
  Target = MakeInstanceTransformsCallable();
}

// ---------------------------------------------------------------------------
// Proxy

RenderProxy* SpriteModuleComponentB::CreateRenderProxy() {
  // An empty list needs no proxy; a list whose instances all lack sprites still gets one.
  if (Instances.IsEmpty()) return nullptr;
  return new InstancedSpriteProxy(*this);
}

namespace {

// The unit direction of Axis for a tangent code: kept as it is at length
// 1, the fallback when too short.
Vector3 InstanceAxisDirection(const Vector3& Axis) {
  // For example, (3, 0, 4) has squared length 25 and is scaled by 0.2 to (0.6, 0, 0.8). The length
  // check below also keeps the division away from zero.
  const float Squared = LengthSquared(Axis);
  if (Squared == 1.0f) return Axis;
  if (Squared < SmallSquaredLength) return InstanceAxisFallback;
  return Axis * (1.0f / std::sqrt(Squared));
}

// Additional textures must match in order as well as in number. Counts are compared first so that
// memcmp stays inside both arrays, and empty lists return before their data pointers are used.
bool SameTextures(const SpriteMeshSection& Section, const Sprite& Source) {
  if (Section.Texture != Source.BaseTexture) return false;
  if (Section.AdditionalTextures.GetCount() != Source.AdditionalTextures.GetCount()) return false;
  return Source.AdditionalTextures.IsEmpty() ||
         std::memcmp(Section.AdditionalTextures.GetData(), Source.AdditionalTextures.GetData(),
                     sizeof(ReflectedObject*) * size_t(Source.AdditionalTextures.GetCount())) == 0;
}

}  // namespace

// Builds the mesh in two passes: the first assigns each instance a section and counts vertices,
// the second writes them into ranges laid out from those counts. Positions stay relative to the
// component.
InstancedSpriteProxy::InstancedSpriteProxy(const SpriteModuleComponentB& Owner)
    : SpriteRenderProxy(Owner, nullptr), Component(&Owner), InstanceCount(Owner.Instances.GetCount()) {
  Relevance = Owner.GetMaterialRelevance(StandInFeatureLevel);
  const bool KeepData = Owner.KeepsInstanceData;
  // These two arrays feed DrawInstanceCollision; when they are not kept, it has nothing to draw.
  if (KeepData) {
    InstanceMatrices.Reserve(InstanceCount);
    InstanceCollisionSetups.Reserve(InstanceCount);
  }
  // First pass: the section of every instance with a sprite.
  DynArray<int32_t> SectionOf;
  // The zero left for an instance without a sprite is not read, because the second pass skips the
  // same instances.
  SectionOf.AddZeroed(InstanceCount);
  for (int32_t I = 0; I < InstanceCount; ++I) {
    const SpriteInstance& Instance = Owner.Instances[I];
    if (!Instance.Sprite) continue;
    ReflectedObject* InstanceMaterial = Owner.GetMaterial(Instance.MaterialIndex);
    int32_t Found = -1;
    // Any earlier section with the same material and textures is reused, not just the previous
    // one. Looks A, B, A give sections A and B, so the order made by SortInstances holds only
    // within a section.
    for (int32_t S = Sections.GetCount() - 1; S >= 0 && Found < 0; --S)
      if (Sections[S].Material == InstanceMaterial && SameTextures(Sections[S], *Instance.Sprite)) Found = S;
    if (Found < 0) {
      Found = Sections.AddDefaulted();
      SpriteMeshSection& New = Sections[Found];
      New.Material = InstanceMaterial;
      New.Texture = Instance.Sprite->BaseTexture;
      for (ReflectedObject* Texture : Instance.Sprite->AdditionalTextures) New.AdditionalTextures.Add(Texture);
    }
    SectionOf[I] = Found;
    Sections[Found].VertexCount += Instance.Sprite->RenderVertices.GetCount();
  }
  // Prefix sums; the counts grow again as the vertices are written.
  int32_t Total = 0;
  // If sections 0 and 1 counted 10 and 6 vertices, they start at 0 and 10, and Total is 16.
  for (SpriteMeshSection& Section : Sections) {
    Section.FirstVertex = Total;
    Total += Section.VertexCount;
    Section.VertexCount = 0;
  }
  Vertices.AddZeroed(Total);
  // Second pass: the vertices.
  const SpritePlane& Plane = GetSpritePlane();
  for (int32_t I = 0; I < InstanceCount; ++I) {
    const SpriteInstance& Instance = Owner.Instances[I];
    if (!Instance.Sprite) continue;
    const Matrix44 M = Instance.GetMatrix();
    SpriteMeshSection& Section = Sections[SectionOf[I]];
    int8_t TangentX[4], TangentZ[4];
    // Tangents come from rows 0 and 1 of the instance matrix, once per instance, and are copied to
    // all its vertices.
    PackUnitVector(TangentX, InstanceAxisDirection({M.M[0][0], M.M[0][1], M.M[0][2]}));
    PackUnitVector(TangentZ, InstanceAxisDirection({M.M[1][0], M.M[1][1], M.M[1][2]}));
    // Records handedness: a scale of (-1, 1, 1) makes the determinant negative and stores -127. It
    // is set after packing so that the packed fourth byte cannot replace it.
    TangentZ[3] = Matrix44Determinant(M) >= 0.0f ? 127 : -127;
    const Color8 Color = Instance.GetColor();
    for (const StoredRenderVertex& Source : Instance.Sprite->RenderVertices) {
      // VertexCount serves as the write position, so instances sharing a section append one after
      // another, and it ends at the count from the first pass.
      SpriteVertex& V = Vertices[Section.FirstVertex + Section.VertexCount++];
      V.Position = Matrix44TransformPosition(M, Plane.ToWorld(Source.X, Source.Y));
      for (auto& Pair : V.TexCoords) {
        Pair[0] = Source.U;
        Pair[1] = Source.V;
      }
      std::memcpy(V.TangentX, TangentX, 4);
      std::memcpy(V.TangentZ, TangentZ, 4);
      V.Color = Color;
    }
    // Both arrays grow together, but only for instances with a sprite, so an index into them is
    // not an instance index.
    if (KeepData) {
      InstanceMatrices.Add(M);
      InstanceCollisionSetups.Add(WeakObjectReference(Instance.Sprite->CollisionSetup));
    }
  }
}

void InstancedSpriteProxy::DrawCollisionView(const SceneView& View, int32_t ViewIndex,
                                             RenderBatchCollector& Collector) {
  SpriteRenderProxy::DrawCollisionView(View, ViewIndex, Collector);
  // A wireframe view gets the instance collision drawn as lines, other views get it solid.
  DrawInstanceCollision(View, ViewIndex, Collector, !(View.Flags & SceneViewFlag::Wireframe));
}

void InstancedSpriteProxy::DrawInstanceCollision(const SceneView& View, int32_t ViewIndex,
                                                 RenderBatchCollector& Collector, bool Solid) {
  for (int32_t I = 0; I < InstanceCollisionSetups.GetCount(); ++I) {
    // The setups are held weakly, so one that no longer exists reads as null and its instance is
    // skipped.
    const auto* Setup = CastObject<CollisionSetup>(InstanceCollisionSetups[I].Get());
    if (!Setup) continue;
    // The instance matrix stands on the left because it applies first, followed by the component's
    // placement, the same order as in InstanceWorldTransform.
    DrawCollision(View, ViewIndex, Collector, Setup, InstanceMatrices[I] * LocalToWorld, GetSpriteCollisionColor(),
                  Solid);
  }
}
