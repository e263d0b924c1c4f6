/*
 * Keeps one shared set of skinned bone and vertex data per mesh component, and refreshes it as the
 * world's tick groups run. Acquire finds or adds the entry and registers the wanted usage through
 * the handle; those counts later decide what Tick drops, what it updates and which levels get
 * skinned. An update flips Parity, rebuilds the bones of the new current half, then skins vertices
 * from those matrices, so the order is fixed. UpdateBones, SkinLod and NoteMeshChange take no lock
 * themselves and rely on the caller holding the data's Lock.
 */
#include "effects/runtime/skinning_data_cache.h"

#include <algorithm>
#include <mutex>

#include "core/math/matrix_math.h"
#include "core/math/transform_math.h"
#include "host/tasks/parallel_for.h"
#include "host/world/sampled_mesh.h"

namespace {

// Resizes in place, so elements below the smaller of the two counts keep their values; for Usage
// this keeps the user counts of the surviving levels.
template <typename T>
void ResizeSkinningArray(DynArray<T>& Array, int32_t Count) {
  if (Array.GetCount() > Count) Array.RemoveAt(Count, Array.GetCount() - Count);
  else if (Array.GetCount() < Count) Array.AddDefaulted(Count - Array.GetCount());
}

const SampledMeshComponent* ResolveSkinnedComponent(const WeakObjectReference& Reference) {
  return CastObject<SampledMeshComponent>(Reference.Get());
}

}  // namespace

// Starting from the component's present change count keeps the first update from treating earlier
// mesh changes as new ones.
SkinningData::SkinningData(const SampledMeshComponent* Source) : Component(Source) {
  if (Source) SeenMeshChanges = Source->GetMeshChangeCount();
}

void SkinningData::MarkStale() {
  std::lock_guard Guard(Lock);
  Stale = 1;
}

// Sets Stale directly because Update calls this with Lock already held. Any difference in the
// count matters, not just an increase.
void SkinningData::NoteMeshChange(const SampledMeshComponent* Source) {
  if (!Source || Source->GetMeshChangeCount() == SeenMeshChanges) return;
  SeenMeshChanges = Source->GetMeshChangeCount();
  Stale = 1;
}

bool SkinningData::HasUsers() {
  std::lock_guard Guard(Lock);
  if (BoneUserCount > 0) return true;
  for (const SkinningLodUsage& Lod : Usage)
    if (Lod.UserCount > 0) return true;
  return false;
}

// The word carries the level in its low half and the bits in its high half. For example,
// 0x0000000600000001 asks for vertices (2) and immediate preparation (4) on level 1.
void SkinningData::RegisterUsage(uint64_t Word) {
  std::lock_guard Guard(Lock);
  const SampledMeshComponent* Source = ResolveSkinnedComponent(Component);
  const SampledMesh* Mesh = Source ? Source->GetMesh() : nullptr;
  const int32_t LodCount = Mesh ? std::max(Mesh->GetLodCount(), 1) : 1;
  int32_t LodIndex = Mesh ? int32_t(uint32_t(Word)) : 0;
  // A level the mesh lacks counts as its last one.
  LodIndex = std::clamp(LodIndex, 0, LodCount - 1);
  // Sized before indexing, so the clamped LodIndex is valid below even without a mesh, when there
  // is one level and the index is 0.
  ResizeSkinningArray(Usage, LodCount);
  const uint32_t Bits = uint32_t(Word >> 32);
  // A vertex user counts as a bone user too, since SkinLod reads the matrices that Update rebuilds
  // only while BoneUserCount is above 0.
  if (Bits & (SkinningUsageBones | SkinningUsageVertices)) ++BoneUserCount;
  if (Bits & SkinningUsageVertices) {
    ++Usage[LodIndex].UserCount;
    Flags |= SkinningDataWithVertices;
  }
  if (!(Bits & SkinningUsagePrepareNow)) return;
  const int32_t P = Parity, Other = Parity ^ 1;
  if (SkinningMatrices[P].IsEmpty() || BoneTransforms[P].IsEmpty()) UpdateBones();
  // Gives the other half the same values when its size differs, so a reader of the previous frame
  // can index both halves alike. Arrays already of equal size keep their real previous values.
  if (SkinningMatrices[P].GetCount() != SkinningMatrices[Other].GetCount()) SkinningMatrices[Other] = SkinningMatrices[P];
  if (BoneTransforms[P].GetCount() != BoneTransforms[Other].GetCount()) BoneTransforms[Other] = BoneTransforms[P];
  SkinningLodUsage& Lod = Usage[LodIndex];
  // Skins only if the current half is still empty; a later user of the same level reuses what is
  // there. The bones were prepared just above, as SkinLod needs them.
  if ((Bits & SkinningUsageVertices) && Lod.Positions[P].IsEmpty() && Mesh) {
    SkinLod(*Source, LodIndex, P);
    if (Lod.Positions[Other].GetCount() != Lod.Positions[P].GetCount()) {
      Lod.Positions[Other] = Lod.Positions[P];
      Lod.TangentFrames[Other] = Lod.TangentFrames[P];
    }
  }
}

// Must receive the same word that was registered, because the bits choose which counts go down: a
// vertex word lowers both the bone count and its level's count.
void SkinningData::UnregisterUsage(uint64_t Word) {
  std::lock_guard Guard(Lock);
  const uint32_t Bits = uint32_t(Word >> 32);
  if ((Bits & (SkinningUsageBones | SkinningUsageVertices)) && BoneUserCount > 0) --BoneUserCount;
  if (!(Bits & SkinningUsageVertices) || Usage.IsEmpty()) return;
  // The level as RegisterUsage counted it: one the mesh lacks is its last.
  const int32_t LodIndex = std::clamp(int32_t(uint32_t(Word)), 0, Usage.GetCount() - 1);
  if (Usage[LodIndex].UserCount > 0) --Usage[LodIndex].UserCount;
}

// Skins one level into the given half, whose SkinningMatrices must already be built. A level the
// mesh cannot supply leaves both arrays empty.
void SkinningData::SkinLod(const SampledMeshComponent& Source, int32_t LodIndex, int32_t Half) {
  const MeshLodResource* Lod = Source.GetMesh() ? Source.GetMesh()->GetLod(LodIndex) : nullptr;
  SkinningLodUsage& Target = Usage[LodIndex];
  if (!Lod) {
    Target.Positions[Half].Reset();
    Target.TangentFrames[Half].Reset();
    return;
  }
  const MeshLodRenderData* RenderData = SampledMeshComponent::GetLodRenderData(Source, LodIndex);
  const int32_t Count = Lod->GetVertexCount();
  ResizeSkinningArray(Target.Positions[Half], Count);
  const bool HasFrames = !Lod->GetRenderData().GetTangentFrames().IsEmpty();
  // Frames take two slots per vertex, so vertex 3 writes slots 6 and 7. A mesh without tangent
  // frames gets an empty array.
  ResizeSkinningArray(Target.TangentFrames[Half], HasFrames ? Count * 2 : 0);
  const DynArray<Matrix44>& Bones = SkinningMatrices[Half];
  for (int32_t V = 0; V < Count; ++V) {
    GetSkinnedVertexPosition(Target.Positions[Half][V], &Source, V, *Lod, RenderData, Bones);
    if (HasFrames)
      GetSkinnedVertexTangents(&Source, V, *Lod, RenderData, Bones, Target.TangentFrames[Half][V * 2],
                               Target.TangentFrames[Half][V * 2 + 1]);
  }
}

// Fills only the current half; callers bring the other half into line. Without a component or mesh
// the half is emptied and BoneCount becomes 0.
void SkinningData::UpdateBones() {
  const int32_t P = Parity;
  DynArray<Matrix44>& Matrices = SkinningMatrices[P];
  DynArray<Transform>& Transforms = BoneTransforms[P];
  const SampledMeshComponent* Source = ResolveSkinnedComponent(Component);
  const SampledMesh* Mesh = Source ? Source->GetMesh() : nullptr;
  if (!Mesh) {
    Matrices.Reset();
    Transforms.Reset();
    BoneCount = 0;
    return;
  }
  const int32_t Count = Mesh->GetRawBoneCount();
  const SampledMeshComponent* Leader = Source->GetLeaderComponent();
  const DynArray<Transform>& Pose = Source->GetComponentSpaceTransforms();
  // The component's own pose is usable only when it has no leader and the pose covers exactly the
  // mesh's raw bones; otherwise each bone is built below.
  if (!Leader && Pose.GetCount() == Count) {
    Source->GetReferenceToLocalMatrices(Matrices);
    Transforms = Pose;
  } else {
    // A follower takes the leader's bones where its map names one; every
    // other bone (and every bone of a component without a pose) follows
    // the reference pose below its already built parent.
    static const DynArray<Transform> NoPose;
    // With no leader these empty arrays fail every index check, so each bone falls through to the
    // reference pose.
    static const DynArray<int32_t> NoMap;
    const DynArray<Transform>& LeaderPose = Leader ? Leader->GetComponentSpaceTransforms() : NoPose;
    const DynArray<int32_t>& Map = Leader ? Source->GetLeaderBoneMap() : NoMap;
    ResizeSkinningArray(Matrices, Count);
    ResizeSkinningArray(Transforms, Count);
    for (int32_t I = 0; I < Count; ++I) {
      const int32_t Mapped = Map.IsValidIndex(I) ? Map[I] : -1;
      if (Mapped != -1 && LeaderPose.IsValidIndex(Mapped)) {
        Transforms[I] = LeaderPose[Mapped];
      } else {
        const int32_t Parent = Mesh->GetBoneParent(I);
        const Transform& Local = Mesh->GetLocalReferenceTransform(I);
        Transforms[I] = Parent >= 0 && Parent < I ? TransformCompose(Local, Transforms[Parent]) : Local;
      }
      // The inverse reference matrix comes first: it takes a vertex out of the reference pose
      // before the bone's current transform places it.
      Matrices[I] = Mesh->GetInverseReferenceMatrix(I) * TransformToMatrix(Transforms[I]);
    }
  }
  BoneCount = Transforms.GetCount();
}

bool SkinningData::Update(float Delta, bool WithVertexData) {
  std::lock_guard Guard(Lock);
  const SampledMeshComponent* Source = ResolveSkinnedComponent(Component);
  NoteMeshChange(Source);
  // The half filled last time becomes the previous one: going from 0 to 1, half 1 is overwritten
  // and half 0 keeps the last frame's values.
  Parity ^= 1;
  DeltaSeconds = Delta;
  const int32_t P = Parity, Other = Parity ^ 1;
  if (BoneUserCount > 0) UpdateBones();
  // After a mesh change or a size difference the old half no longer matches bone for bone, so it
  // is overwritten with the current values and the two frames show no movement.
  if (SkinningMatrices[P].GetCount() != SkinningMatrices[Other].GetCount() ||
      BoneTransforms[P].GetCount() != BoneTransforms[Other].GetCount() || Stale) {
    SkinningMatrices[Other] = SkinningMatrices[P];
    BoneTransforms[Other] = BoneTransforms[P];
  }
  if (WithVertexData && Source && Source->GetMesh()) {
    for (int32_t L = 0; L < Usage.GetCount(); ++L) {
      if (Usage[L].UserCount <= 0) continue;
      SkinLod(*Source, L, P);
      SkinningLodUsage& Lod = Usage[L];
      if (Lod.Positions[Other].GetCount() != Lod.Positions[P].GetCount() || Stale) {
        Lod.Positions[Other] = Lod.Positions[P];
        Lod.TangentFrames[Other] = Lod.TangentFrames[P];
      }
    }
  }
  // Cleared only after the levels are skinned, since the vertex copy above tests it as well.
  Stale = 0;
  return true;
}

// Release runs first because it needs the old Usage to take back the old registration. Entry holds
// its own reference, so re-assigning the same data does not free it in between.
void SkinningHandle::Assign(const SkinningCacheEntry& Entry, uint64_t Requested) {
  Release();
  Usage = Requested;
  Data = Entry.Data;
  if (Data) Data->RegisterUsage(Requested);
}

int32_t SkinningDataCache::FindEntry(const WeakObjectReference& Source) const {
  return Entries.FindIndex(Source);
}

// Registration happens while the cache lock is held, so Tick, which needs it exclusively, cannot
// drop the entry between lookup and registration.
void SkinningDataCache::Acquire(SkinningHandle& Out, const SampledMeshComponent* Source, uint64_t Usage) {
  const WeakObjectReference Key(Source);
  {
    std::shared_lock Guard(Lock);
    const int32_t Found = FindEntry(Key);
    if (Found >= 0) {
      Out.Assign(Entries.GetPair(Found).Value, Usage);
      return;
    }
  }
  std::unique_lock Guard(Lock);
  // Another thread may have added it between the two locks.
  int32_t Index = FindEntry(Key);
  if (Index < 0) {
    SkinningCacheEntry Entry;
    Entry.Usage = Usage;
    Entry.Data = SkinningDataRef(new SkinningData(Source));
    Index = Entries.AddAt(Key, std::move(Entry));
  }
  Out.Assign(Entries.GetPair(Index).Value, Usage);
}

// Expects group 0 first in each frame, as that call clears UpdatedThisTick; without it entries
// would stay marked and not update again.
void SkinningDataCache::Tick(int32_t TickGroup, float DeltaSeconds) {
  std::unique_lock Guard(Lock);
  InlineDynArray<int32_t, 32> Dropped;
  InlineDynArray<SkinningData*, 32> Serial;
  InlineDynArray<SkinningData*, 32> Parallel;
  for (auto It = Entries.begin(); It != Entries.end(); ++It) {
    SkinningCacheEntry& Entry = It->Value;
    SkinningData& Data = *Entry.Data;
    if (TickGroup == 0) Data.UpdatedThisTick = 0;
    const SampledMeshComponent* Source = ResolveSkinnedComponent(Data.Component);
    // A count of 1 means only the cache still refers to the data. A handle whose usage has neither
    // the bone nor the vertex bit does not keep the entry either.
    if (!Source || Entry.Data.GetSharedReferenceCount() == 1 || !Data.HasUsers()) {
      Dropped.Add(It.GetIndex());
      continue;
    }
    if (Data.UpdatedThisTick) continue;
    // Waits for the later of the two groups. With start 1 and end 3, groups 0 to 2 skip the entry
    // and group 3 updates it, unless an async task is pending; then it is tried again in later
    // groups, and the final group updates it regardless.
    const int32_t LaterGroup = std::max<int32_t>(Source->PrimaryTick.StartGroup, Source->PrimaryTick.EndGroup);
    if (TickGroup != SkinningFinalTickGroup &&
        (TickGroup < LaterGroup || Source->PendingAsyncTask.load(std::memory_order_acquire)))
      continue;
    Data.UpdatedThisTick = 1;
    (Data.Flags & SkinningDataWithVertices ? Parallel : Serial).Add(&Data);
  }
  // Removal drops the cache's reference; the data goes with it unless a
  // handle still holds one.
  for (int32_t Index : Dropped) Entries.RemoveAt(Index);
  for (SkinningData* Data : Serial) Data->Update(DeltaSeconds, false);
  ParallelFor(Parallel.GetCount(), [&](int32_t Index) { Parallel[Index]->Update(DeltaSeconds, true); });
}
