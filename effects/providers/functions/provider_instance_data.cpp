// The per-instance data of the spline and mesh providers: initialisation,
// the per-instance tick, release, and the mesh provider's render side.
#include <mutex>
#include <new>

#include "effects/providers/functions/provider_render.h"
#include "effects/runtime/effect_component.h"
#include "effects/runtime/effect_instance.h"
#include "host/world/sampled_mesh.h"
#include "host/world/spline_component.h"
#include "host/world/world.h"

// Carries normals correctly under uneven scale: a scale of 2 along x becomes 0.5 here, which keeps
// a normal perpendicular to its stretched surface.
Matrix44 InverseTransposedOf(const Matrix44& M) {
  Matrix44 Inverse;
  return Matrix44Transpose(Matrix44Inverse(M, Inverse));
}

// Both matrices come from one placement in one call, so a reader never meets a new transform
// beside an old inverse.
void ComputeInstanceMatrices(const Transform& Placement, Matrix44& LocalToWorld, Matrix44& InverseTransposed) {
  LocalToWorld = TransformToMatrix(Placement);
  InverseTransposed = InverseTransposedOf(LocalToWorld);
}

namespace {

PlaceableObject* OwnerOfInstance(const EffectInstance* Instance) {
  return Instance && Instance->OwnerComponent ? Instance->OwnerComponent->GetOwner() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Splines.

bool SplineProvider::InitPerInstanceData(void* Data, EffectInstance*) {
  ::new (Data) SplineInstanceData();
  // No spline is looked up yet; the search happens in the first PreSimulateInstance.
  return true;
}

void SplineProvider::DestroyPerInstanceData(void* Data, EffectInstance*) {
  // Ends the object's lifetime only. It was made by placement new in the caller's memory, so
  // nothing is freed here.
  static_cast<SplineInstanceData*>(Data)->~SplineInstanceData();
}

// Reuses the stored component while it still resolves, else searches again, then recomputes the
// matrices. Each path returns false, so a missing spline is not reported through the result.
bool SplineProvider::PreSimulateInstance(void* Data, EffectInstance* Instance, float) {
  auto& Instanced = *static_cast<SplineInstanceData*>(Data);
  SplineComponent* Component = CastObject<SplineComponent>(Instanced.Spline.Get());
  if (!Component) {
    // A configured Source takes precedence; the instance's owner is asked only when there is none.
    ReflectedObject* Holder = Source ? Source : OwnerOfInstance(Instance);
    Component = FindSplineComponent(Holder);
  }
  // Stores null as well, so the search is repeated on each tick until a component turns up.
  Instanced.Spline.Set(Component);
  // Without a component the last matrices stay.
  if (!Component) return false;
  ComputeInstanceMatrices(Component->GetWorldTransform(), Instanced.LocalToWorld,
                          Instanced.LocalToWorldInverseTransposed);
  return false;
}

// ---------------------------------------------------------------------------
// Meshes.

namespace {

// The level an instance of Mesh uses when it asks for Requested.
int32_t UsedLodOf(const MeshRecord& Mesh, int32_t Requested) {
  const MeshRenderData& RenderData = Mesh.GetRenderData();
  // With Requested 0 and MinimumLod 2 the selection starts at level 2.
  return SelectAvailableLod(RenderData, std::max<int32_t>(Requested, RenderData.MinimumLod));
}

bool AllowsCpuAccess(const MeshRecord* Mesh) {
  // Tests the level that a request for 0 ends up with, the same one InitPerInstanceData uses, so a
  // component accepted here also passes the access test there.
  return Mesh && (GetMeshAccessFlags(*Mesh, UsedLodOf(*Mesh, 0)) & MeshAccessCpu) != 0;
}

// The first mesh-showing component of an entity, or (with RequireCpu) the
// first whose mesh allows processor access.
SceneComponent* FirstMeshComponent(const PlaceableObject* Entity, bool RequireCpu) {
  DynArray<SceneComponent*> Components;
  CollectMeshShowingComponents(Entity, Components);
  for (SceneComponent* Candidate : Components) {
    if (!RequireCpu || AllowsCpuAccess(GetShownMesh(Candidate))) return Candidate;
  }
  return nullptr;
}

}  // namespace

MeshLodRenderProxy* MeshLodProvider::GetMeshRenderProxy() {
  // Made on first need. DestroyPerInstanceData looks at RenderProxy before calling this, so that a
  // removal does not create a proxy.
  if (!RenderProxy) RenderProxy = new MeshLodRenderProxy;
  return static_cast<MeshLodRenderProxy*>(RenderProxy);
}

void MeshLodProvider::SetDefaultMesh(MeshRecord* Mesh) {
  // Live instances compare this counter with the value they were built with, and their next tick
  // then returns true. It rises even if the same mesh is set again.
  ++ChangeCounter;
  // Both sources must go, since InitPerInstanceData prefers them to DefaultMesh.
  SourceComponent = nullptr;
  SourceActor = nullptr;
  DefaultMesh = Mesh;
}

void MeshLodProvider::SetSourceComponent(SceneComponent* Component) {
  ++ChangeCounter;
  SourceComponent = Component;
  // A null component clears the actor too, so the choice falls back to the owner's components and
  // then to DefaultMesh, which is left as it was.
  SourceActor = Component ? Component->GetOwner() : nullptr;
}

// Fills Weights in parallel to Data.Sections and returns their sum. With sections {0, 2} and areas
// {3, 5, 1} the weights are {3, 1} and the total 4; without area data they are {1, 1} and 2. No
// mesh gives no weights and 0.
float MeshLodProvider::GatherSectionWeights(const MeshLodInstanceData& Data, DynArray<float>& Weights) {
  Weights.Empty(Data.Sections.GetCount());
  if (!Data.Mesh) return 0.0f;
  const MeshLodResource* Lod = Data.Mesh->GetLod(Data.UsedLod);
  const bool ByArea = (Data.MeshFlags & MeshAccessAreaData) && Lod && Lod->HasSectionAreas();
  float Total = 0.0f;
  for (int32_t Section : Data.Sections) {
    float Weight = 1.0f;
    if (ByArea && Lod->GetSectionAreas().IsValidIndex(Section)) Weight = Lod->GetSectionAreas()[Section];
    Weights.Add(Weight);
    Total += Weight;
  }
  return Total;
}

// Chooses a component, takes its mesh or the default one, then builds the section list, the
// sampler and, for GPU emitters, the render object. Later steps read what earlier ones stored in
// Instanced, so the order matters.
bool MeshLodProvider::InitPerInstanceData(void* Data, EffectInstance* Instance) {
  auto& Instanced = *::new (Data) MeshLodInstanceData();
  Instanced.ProviderVersion = ChangeCounter;

  SceneComponent* Component = nullptr;
  const MeshRecord* Mesh = nullptr;
  if (SourceComponent) {
    Component = SourceComponent;
  } else if (SourceActor) {
    // For a configured actor the first component counts even if its mesh denies processor access,
    // and the instance may end without a mesh. The owner search below skips such components.
    Component = FirstMeshComponent(SourceActor, false);
  } else {
    Component = FirstMeshComponent(OwnerOfInstance(Instance), true);
  }
  // DefaultMesh stands in for a missing component only; a component that shows no mesh yields
  // none.
  Mesh = Component ? GetShownMesh(Component) : DefaultMesh;

  if (Component) {
    Instanced.MeshComponent.Set(Component);
    ComputeInstanceMatrices(Component->GetWorldTransform(), Instanced.LocalToWorld,
                            Instanced.LocalToWorldInverseTransposed);
    // Previous equals current until the first tick, so the instance does not appear to have moved.
    Instanced.PreviousLocalToWorld = Instanced.LocalToWorld;
    Instanced.PreviousLocalToWorldInverseTransposed = Instanced.LocalToWorldInverseTransposed;
  }
  if (Mesh) {
    Instanced.RequestedLod = 0;
    Instanced.UsedLod = UsedLodOf(*Mesh, Instanced.RequestedLod);
    Instanced.MeshFlags = GetMeshAccessFlags(*Mesh, Instanced.UsedLod);
    // A mesh whose data the processor may not read is no mesh to sample.
    if (!(Instanced.MeshFlags & MeshAccessCpu)) {
      Mesh = nullptr;
      // Cleared together with the mesh: the tick takes nonzero flags without a mesh as a sign that
      // the mesh was lost.
      Instanced.MeshFlags = 0;
    }
  }
  Instanced.Mesh = Mesh;
  if (Mesh) {
    const MeshLodResource* Lod = Mesh->GetLod(Instanced.UsedLod);
    const int32_t SectionCount = Lod ? Lod->GetSectionCount() : 0;
    for (int32_t Section = 0; Section < SectionCount; ++Section) {
      // An empty filter admits every section. A filter of {1, 3} on a level with three sections
      // leaves {1}.
      if (SectionFilter.IsEmpty() || SectionFilter.Contains(Section)) Instanced.Sections.Add(Section);
    }
    Instanced.SectionSampler = MakeShared<MeshSectionSampler, RefMode::ThreadSafe>();
    // Needs Mesh, MeshFlags, UsedLod and Sections in place, as the weights are computed from them.
    Instanced.SectionSampler->TotalWeight = GatherSectionWeights(Instanced, Instanced.SectionSampler->Weights);
    const DynArray<float>& Weights = Instanced.SectionSampler->Weights;
    // The table is built over positions in Sections, so a drawn k stands for section number
    // Sections[k].
    Instanced.SectionSampler->Alias.Build(std::span<const float>(Weights.GetData(), size_t(Weights.GetCount())));

    if (Instance && Instance->HasGpuEmitters() && Lod) {
      auto* Gpu = new MeshLodGpuData;
      Gpu->Lod = Lod;
      // Keeps the level alive for the render side; MeshLodGpuData::ReleaseResources gives the
      // reference back.
      Lod->AddReference();
      const DynArray<MeshRenderSection>& Sections = Lod->GetSections();
      for (int32_t k = 0; k < Instanced.Sections.GetCount(); ++k) {
        const MeshRenderSection& Section = Sections[Instanced.Sections[k]];
        // Three indices make a triangle, so a FirstIndex of 300 becomes first triangle 100.
        // Weights[k] fits because weights and Sections run in parallel.
        Gpu->Sections.Add({Section.FirstIndex / 3, Section.TriangleCount, Instanced.SectionSampler->Weights[k], k});
      }
      Gpu->LevelSections = Instanced.Sections;
      // Hands Gpu over, so it has to be complete by now and must not be touched afterwards.
      AddInstanceRenderDataCommand::RunOrEnqueue({GetMeshRenderProxy(), Instance->UniqueId, Gpu});
    }
  }
  return Mesh != nullptr;
}

// Returns true when the data no longer matches its component, provider or mesh. All those tests
// come before the first write, so data found stale is left unchanged.
bool MeshLodProvider::PreSimulateInstance(void* Data, EffectInstance*, float DeltaTime) {
  auto& Instanced = *static_cast<MeshLodInstanceData*>(Data);
  SceneComponent* Component = CastObject<SceneComponent>(Instanced.MeshComponent.Get());
  // Tells a component that was set and has since gone from one that was never set; only the first
  // makes the data stale.
  const bool HadComponent = Instanced.MeshComponent.ObjectIndex != -1;
  if (HadComponent && !Component) return true;
  if (Instanced.ProviderVersion != ChangeCounter) return true;
  if (Instanced.Mesh) {
    // Only a move to a higher level index counts. With UsedLod 1, a minimum raised to 2 returns
    // true, while one lowered to 0 keeps level 1.
    if (UsedLodOf(*Instanced.Mesh, Instanced.RequestedLod) > Instanced.UsedLod) return true;
    if (GetMeshAccessFlags(*Instanced.Mesh, Instanced.UsedLod) != Instanced.MeshFlags) return true;
  } else if (Instanced.MeshFlags != 0) {
    return true;
  }
  Instanced.DeltaTime = DeltaTime;
  // Must precede the recomputation below, or previous and current would be equal and the velocity
  // zero.
  Instanced.PreviousLocalToWorld = Instanced.LocalToWorld;
  Instanced.PreviousLocalToWorldInverseTransposed = Instanced.LocalToWorldInverseTransposed;
  if (Component) {
    ComputeInstanceMatrices(Component->GetWorldTransform(), Instanced.LocalToWorld,
                            Instanced.LocalToWorldInverseTransposed);
  } else {
    Instanced.LocalToWorld = DefaultMatrix;
    Instanced.LocalToWorldInverseTransposed = DefaultMatrix;
  }
  return false;
}

void MeshLodProvider::DestroyPerInstanceData(void* Data, EffectInstance* Instance) {
  auto& Instanced = *static_cast<MeshLodInstanceData*>(Data);
  {
    // Other instances change the shared table's plain counts under this
    // lock; dropping the reference outside it could tear them.
    std::lock_guard<CriticalSection> Guard(TriangleBucketCacheLock);
    Instanced.Buckets.Reset();
  }
  Instanced.SectionSampler.Reset();
  // Sent even if this instance never had GPU data; RemoveInstance then finds no entry and does
  // nothing.
  if (RenderProxy && Instance) {
    RemoveInstanceRenderDataCommand::RunOrEnqueue({GetMeshRenderProxy(), Instance->UniqueId, 0});
  }
  Instanced.~MeshLodInstanceData();
}

void MeshLodProvider::CopyRenderData(MeshLodRenderTickData& Out, const MeshLodInstanceData& Data) {
  // Reduced to 1 or 0, since the render side only tests it for nonzero. The inverse transposed
  // matrix is not copied because SetMeshLodShaderParameters derives it.
  Out.Flags = (Data.MeshFlags & MeshAccessAreaData) ? 1 : 0;
  Out.DeltaTime = Data.DeltaTime;
  Out.LocalToWorld = Data.LocalToWorld;
  Out.PreviousLocalToWorld = Data.PreviousLocalToWorld;
}

// ---------------------------------------------------------------------------
// The mesh provider's render proxy.

MeshLodRenderProxy::~MeshLodRenderProxy() { DestroyInstanceMap(Instances); }

void MeshLodRenderProxy::TakePerInstanceData(void* Data, const uint64_t* InstanceId) {
  if (Instances.IsEmpty() || !Data || !InstanceId) return;
  MeshLodRenderEntry* Entry = Instances.Find(*InstanceId);
  // Without an entry the tick's data is dropped; entries are created by the add command only.
  if (!Entry) return;
  // Assigns just the tick-data base of the entry, so its Object pointer survives.
  static_cast<MeshLodRenderTickData&>(*Entry) = *static_cast<const MeshLodRenderTickData*>(Data);
}

// The map does not destroy the objects its entries point to, so each is destroyed by hand before
// the entries go.
void MeshLodRenderProxy::DestroyInstanceMap(HashMap<uint64_t, MeshLodRenderEntry>& Map) {
  for (auto& Pair : Map) {
    MeshLodRenderObject::Destroy(Pair.Value.Object);
    Pair.Value.Object = nullptr;
  }
  Map.Empty();
}

bool MeshLodRenderProxy::RemoveInstance(uint64_t InstanceId) {
  MeshLodRenderEntry* Entry = Instances.Find(InstanceId);
  if (!Entry) return false;
  // Has to come before Remove, after which Entry no longer points at a live entry.
  MeshLodRenderObject::Destroy(Entry->Object);
  Instances.Remove(InstanceId);
  return true;
}
