// The skeletal mesh provider's per-instance record: its set-up, the
// per-frame tick that tells when it must be set up again, and the
// instance's view of the scene's shared skinning data.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>

#include "core/math/matrix_math.h"
#include "effects/providers/mesh_sampling/mesh_gpu_parameters.h"
#include "effects/providers/mesh_sampling/mesh_instance_data.h"
#include "effects/providers/mesh_sampling/skeletal_mesh_provider.h"
#include "effects/runtime/effect_component.h"
#include "effects/runtime/effect_instance.h"
#include "effects/runtime/scene_effect_registry.h"
#include "host/render/render_resource.h"
#include "host/world/sampled_mesh.h"
#include "host/world/world.h"

namespace {

// The most bones a filtered bone list can name: its entries are 16-bit.
constexpr int32_t MostFilterableBones = 65535;

Matrix44 WorldMatrixOf(const SceneComponent& Component) { return TransformToMatrix(Component.GetWorldTransform()); }

void SetWorldMatrices(MeshInstanceData& Data, const Matrix44& Current) {
  Data.CurrentMatrix = Current;
  Matrix44 Inverse;
  Matrix44Inverse(Current, Inverse);
  Data.InverseTranspose = Matrix44Transpose(Inverse);
}

float RegionWeight(const SampledMesh& Mesh, int32_t Region) {
  const MeshLodResource* Lod = Mesh.GetLod(Mesh.GetRegionSettings(Region).LodIndex);
  if (!Lod) return 0.0f;
  double Sum = 0.0;
  for (int32_t Position : Mesh.GetRegion(Region).Triangles) Sum += Lod->GetTriangleArea(Position);
  return float(Sum);
}

// Copies the shared data's two halves into the instance's pose, the
// current half where the pose's current buffer is: the bone matrices, the
// bone transforms and, where the shared data skins the instance's level,
// its positions and frames.
void RefreshSharedPose(MeshInstanceData& Data) {
  SkinningData* Shared = Data.Skinning.Data.Get();
  if (!Shared || !Data.SharedPose) return;
  MeshPoseState& Pose = *Data.SharedPose;
  std::lock_guard Guard(Shared->Lock);
  Pose.BufferIndex = Shared->Parity & 1;
  for (int32_t Half = 0; Half < 2; ++Half) {
    Pose.BoneMatrices[Half] = Shared->SkinningMatrices[Half];
    Pose.BoneTransforms[Half] = Shared->BoneTransforms[Half];
    if (!Shared->Usage.IsValidIndex(Data.LodIndex)) continue;
    const SkinningLodUsage& Lod = Shared->Usage[Data.LodIndex];
    // Refused (and left as it was) while the shared data holds no skinned
    // vertices of the level's size.
    Pose.SetCachedPositions(Data.LodIndex, Half, {Lod.Positions[Half].GetData(), size_t(Lod.Positions[Half].GetCount())});
    if (Half == Pose.GetCurrentBuffer())
      Pose.SetCachedTangentFrames(Data.LodIndex,
                                  {Lod.TangentFrames[Half].GetData(), size_t(Lod.TangentFrames[Half].GetCount())});
  }
}

}  // namespace

int32_t SkeletalMeshProvider::SelectLod(int32_t Setting, int32_t LodCount) {
  const int32_t Last = std::max(LodCount - 1, 0);
  if (Setting >= 0) return std::min(Setting, Last);
  return Setting == -1 ? Last : 0;
}

float SkeletalMeshProvider::BuildRegionWeights(const MeshInstanceData& Data, DynArray<float>& Out) {
  if (Data.RegionIndices.GetCount() < 2 || !Data.Mesh) return 0.0f;
  Out.Reset();
  float Sum = 0.0f;
  for (int32_t Region : Data.RegionIndices) {
    const float Weight = RegionWeight(*Data.Mesh, Region);
    Out.Add(Weight);
    Sum += Weight;
  }
  return Sum;
}

bool SkeletalMeshProvider::SetUpInstance(MeshInstanceData& Data, EffectInstance* Instance) const {
  // 1. Empty defaults.
  Data.MeshComponentRef.Set(nullptr);
  Data.MeshAsset = nullptr;
  Data.Mesh = nullptr;
  Data.PoseState = nullptr;
  Data.SharedPose.reset();
  Data.CurrentMatrix = Data.PreviousMatrix = Data.InverseTranspose = DefaultMatrix;
  const World* Scene = Instance ? Instance->GetOwnerWorld() : nullptr;
  Data.DeltaTime = Scene ? Scene->GetDeltaSeconds() : 0.0f;
  Data.Flags &= ~(MeshInstanceSampleUniformly | MeshInstanceSkinWeightKind2);
  Data.SettingsCounter = ChangeCounter;
  Data.SkinWeights = nullptr;
  Data.SkinWeightData = Data.SkinWeightStream = nullptr;
  Data.VertexStride = Data.InfluenceGroups = 0;
  Data.Skinning.Release();
  // A record set up again gives its old GPU objects back first.
  ReleaseSkeletalGpuData(Data, static_cast<SkeletalMeshProxy*>(RenderProxy), Instance ? Instance->UniqueId : 0);

  // 2. The source.
  SceneComponent* Found = nullptr;
  const SampledMesh* Mesh = ResolveSource(Instance ? Instance->OwnerComponent : nullptr, Instance, Found, &Data);
  Data.Mesh = Mesh;

  // 3. Its placement; without a component there is nothing to sample.
  auto* Skinned = CastObject<SampledMeshComponent>(Found);
  if (!Found) return false;
  SetWorldMatrices(Data, WorldMatrixOf(*Found));
  Data.PreviousMatrix = Data.CurrentMatrix;
  if (Skinned) {
    Data.MeshAsset = Skinned->GetMesh();
    Data.MeshChangeCount = Skinned->GetMeshChangeCount();
  }

  // 4. Regions and level.
  Data.RegionIndices.Reset();
  int32_t Lod = 0;
  Data.RegionsUniform = 1;
  if (Mesh) {
    const int32_t LodCount = Mesh->GetLodCount();
    if (SamplingRegions.IsEmpty()) {
      Lod = SelectLod(WholeMeshLod, LodCount);
    } else {
      for (int32_t k = 0; k < SamplingRegions.GetCount(); ++k) {
        int32_t Region = -1;
        for (int32_t r = 0; r < Mesh->GetRegionCount() && Region < 0; ++r)
          if (Mesh->GetRegionSettings(r).Name == SamplingRegions[k]) Region = r;
        if (Region < 0) return false;
        const int32_t RegionLod = SelectLod(Mesh->GetRegionSettings(Region).LodIndex, LodCount);
        if (k > 0 && RegionLod != Lod) return false;
        if (Mesh->GetRegion(Region).Triangles.IsEmpty()) return false;
        Lod = RegionLod;
        Data.RegionIndices.Add(Region);
        if (!Mesh->GetRegionSettings(Region).AreaWeighted) Data.RegionsUniform = 0;
      }
    }
  }
  Data.LodIndex = Lod;

  // 5. The scene's shared skinning data of the component.
  uint32_t Usage = SkinningMode == 2 ? SkinningUsagePrepareNow | SkinningUsageVertices : SkinningUsagePrepareNow;
  if (SkinningMode == 1 || SkinningMode == 2) Usage |= SkinningUsageBones;
  SceneEffectRegistry* Registry = Instance ? Instance->GetSceneEffectRegistry() : nullptr;
  if (Skinned && Registry) Registry->ProviderStore.Acquire(Data.Skinning, Skinned, MakeSkinningUsage(Usage, Lod));

  // 6. Weighted choice among several regions that all sample by area.
  Data.RegionAreaSampler = MeshRegionAreaSampler();
  if (Data.RegionIndices.GetCount() > 1 && Data.RegionsUniform) {
    DynArray<float> Weights;
    BuildRegionWeights(Data, Weights);
    Data.RegionAreaSampler.Build({Weights.GetData(), size_t(Weights.GetCount())});
  }

  // 7. Whether the level's data may be read.
  const MeshSkinWeights* Weights = Mesh ? Mesh->GetSkinWeights(Lod) : nullptr;
  const MeshLodResource* LodData = Mesh ? Mesh->GetLod(Lod) : nullptr;
  const bool LodAllowsUniform = Mesh && (GetMeshAccessFlags(*Mesh, Lod) & MeshAccessAreaData) != 0;
  Data.LodDataReadable = LodAllowsUniform && LodData && !LodData->GetTriangleAreaSampler().IsEmpty() && Weights &&
                                 !Weights->IsEmpty() && LodData->GetIndexSource().GetIndexCount() > 0
                             ? 1
                             : 0;

  // 8. Bones: the filtered ones first, then every other but the excluded.
  const int32_t BoneCount = Mesh ? Mesh->GetRawBoneCount() : 0;
  Data.ExcludedBoneIndex = (Flags & FlagUseSpecialBone) && Mesh ? Mesh->FindBoneIndex(SpecialBoneName) : -1;
  Data.BoneTable.Reset();
  Data.FilteredBoneCount = Data.UnfilteredBoneCount = 0;
  if (FilteredBones.IsEmpty()) {
    Data.UnfilteredBoneCount = BoneCount;
  } else {
    if (BoneCount > MostFilterableBones) return false;
    DynArray<uint8_t> Listed;
    Listed.AddZeroed(BoneCount);
    for (const InternedName& Name : FilteredBones) {
      const int32_t Bone = Mesh ? Mesh->FindBoneIndex(Name) : -1;
      if (Bone < 0) continue;
      Data.BoneTable.Add(uint16_t(Bone));
      Listed[Bone] = 1;
      ++Data.FilteredBoneCount;
    }
    for (int32_t Bone = 0; Bone < BoneCount; ++Bone) {
      if (Bone == Data.ExcludedBoneIndex || Listed[Bone]) continue;
      Data.BoneTable.Add(uint16_t(Bone));
      ++Data.UnfilteredBoneCount;
    }
  }

  // 9. Sockets, by name from the component's mesh.
  const int32_t SocketCount = FilteredSockets.GetCount();
  Data.SocketEntries.Reset();
  Data.SocketEntries.AddDefaulted(SocketCount);
  for (int32_t k = 0; k < SocketCount; ++k) {
    const MeshSocket* Socket = Mesh ? Mesh->FindSocket(FilteredSockets[k]) : nullptr;
    if (!Socket) continue;
    if (Skinned) {
      Data.SocketEntries[k].Relative = Socket->Relative;
      Data.SocketEntries[k].Bone = Socket->Bone;
    } else {
      Data.SocketEntries[k].Relative = Mesh->GetSocketReferenceTransform(*Socket);
    }
  }
  Data.BoneCount = BoneCount;
  Data.SocketCount = SocketCount;
  Data.SocketIndexBase = Mesh ? Mesh->GetTotalBoneCount() : 0;
  Data.SocketBufferIndex = 0;
  SkeletalMeshProvider::UpdateSocketTransforms(Data);
  Data.SocketTransforms[1] = Data.SocketTransforms[0];

  // The pose the sampling functions read: the shared data's halves.
  if (Mesh && Data.Skinning.Data) {
    Data.SharedPose = std::make_unique<MeshPoseState>(*Mesh);
    Data.PoseState = Data.SharedPose.get();
    RefreshSharedPose(Data);
  }

  // 10. The skin weights an instance with GPU emitters hands to the
  // rendering side.
  if (Instance && Instance->HasGpuEmitters() && Weights) {
    Data.SkinWeights = Weights;
    if (Weights->Kind == 2) Data.Flags |= MeshInstanceSkinWeightKind2;
    Data.VertexStride = Weights->GetVertexStride();
    Data.InfluenceGroups = Weights->GetInfluenceGroups();
    Data.SkinWeightData = &Weights->DataView;
    Data.SkinWeightStream = &Weights->StreamView;
    if (LodAllowsUniform && Data.RegionsUniform) Data.Flags |= MeshInstanceSampleUniformly;

    // The GPU objects, filled here and initialised on the rendering side.
    auto* Sampling = new MeshSamplingGpuBuffers;
    Sampling->Fill(*Mesh, Lod, (Data.Flags & MeshInstanceSampleUniformly) != 0, Data);
    auto* Bones = new SkinningGpuBuffers;
    Bones->SectionBoneCount = LodData ? LodData->GetSectionBoneCount() : 0;
    Bones->BoneCount = Data.BoneCount;
    Bones->SocketCount = Data.SocketEntries.GetCount();
    Data.GpuSamplingData = Sampling;
    Data.GpuBoneData = Bones;
    EnqueueGpuResourceInit(Sampling);
    EnqueueGpuResourceInit(Bones);
  }
  return true;
}

bool SkeletalMeshProvider::TickInstanceData(MeshInstanceData& Data, EffectInstance* Instance,
                                            float DeltaSeconds) const {
  SceneComponent* Component = CastObject<SceneComponent>(Data.MeshComponentRef.Get());
  if (!Component) return true;
  if (auto* Skinned = CastObject<SampledMeshComponent>(Component)) {
    if (!Skinned->GetMesh()) return true;
    if (UserParameterBinding::IsValid(SourceParameter)) {
      UserParameterBinding Lookup;
      if (UserParameterBinding::Resolve(Lookup, Instance ? &Instance->Parameters : nullptr, SourceParameter) !=
          Data.BoundObject)
        return true;
    }
    if (Skinned->GetMesh() != Data.MeshAsset || Skinned->GetMeshChangeCount() != Data.MeshChangeCount) {
      // The shared data was built for the old mesh: both its halves must
      // be filled again.
      if (Data.Mesh && Data.Skinning.Data) Data.Skinning.Data->MarkStale();
      return true;
    }
  }
  if (Data.SettingsCounter != ChangeCounter) return true;

  Data.DeltaTime = DeltaSeconds;
  Data.PreviousMatrix = Data.CurrentMatrix;
  SetWorldMatrices(Data, WorldMatrixOf(*Component));

  Data.SocketBufferIndex ^= 1u;
  SkeletalMeshProvider::UpdateSocketTransforms(Data);
  RefreshSharedPose(Data);
  if (Data.GpuBoneData) PushBoneTransforms(Data.GpuBoneData, Data, Data.LodIndex);
  return false;
}

int32_t SkeletalMeshProvider::PerInstanceDataSize() const { return int32_t(sizeof(MeshInstanceData)); }

bool SkeletalMeshProvider::InitPerInstanceData(void* Data, EffectInstance* Instance) {
  auto* Record = new (Data) MeshInstanceData();
  if (SetUpInstance(*Record, Instance)) return true;
  // A record that failed is never sampled: left empty it holds nothing
  // (no shared skinning data, no arrays), whether or not its destruction
  // follows.
  Record->~MeshInstanceData();
  new (Data) MeshInstanceData();
  return false;
}

void SkeletalMeshProvider::DestroyPerInstanceData(void* Data, EffectInstance* Instance) {
  auto* Proxy = static_cast<SkeletalMeshProxy*>(RenderProxy);
  const uint64_t InstanceId = Instance ? Instance->UniqueId : 0;
  auto* Record = static_cast<MeshInstanceData*>(Data);
  // The GPU objects go with the render record's pointers to them; the
  // destructor lets go of the shared skinning data and the arrays.
  ReleaseSkeletalGpuData(*Record, Proxy, InstanceId);
  Record->~MeshInstanceData();
  if (Proxy) RemoveSkeletalMeshRecordCommand::RunOrEnqueue({Proxy, InstanceId});
}

bool SkeletalMeshProvider::PreSimulateInstance(void* Data, EffectInstance* Instance, float DeltaTime) {
  return TickInstanceData(*static_cast<MeshInstanceData*>(Data), Instance, DeltaTime);
}

// The record travels as raw bytes of the tick record, at whatever offset
// the providers before it leave: copied in and out, never cast in place.
static_assert(std::is_trivially_copyable_v<SkeletalRenderRecord>);

void SkeletalMeshProvider::WriteRenderRecord(SkeletalRenderRecord& Out, const MeshInstanceData& Data) {
  Out.SampleUniformly = (Data.Flags & MeshInstanceSampleUniformly) ? 1 : 0;
  Out.SkinWeightKind2 = (Data.Flags & MeshInstanceSkinWeightKind2) ? 1 : 0;
  Out.DeltaSeconds = Data.DeltaTime;
  Out.GpuBoneData = Data.GpuBoneData;
  Out.VertexStride = Data.VertexStride;
  Out.InfluenceGroups = Data.InfluenceGroups;
  Out.PrevWorldMatrix = Data.PreviousMatrix;
  Out.GpuSamplingData = Data.GpuSamplingData;
  Out.WorldMatrix = Data.CurrentMatrix;
  Out.SkinWeightData = Data.SkinWeightData;
  Out.SkinWeightStream = Data.SkinWeightStream;
}

void SkeletalMeshProvider::WriteGpuInstanceData(void* Destination, void* Data, uint64_t) {
  if (!Destination) return;
  SkeletalRenderRecord Record;
  if (Data) WriteRenderRecord(Record, *static_cast<const MeshInstanceData*>(Data));
  std::memcpy(Destination, &Record, sizeof(Record));
}

void SkeletalMeshProxy::TakePerInstanceData(void* Data, const uint64_t* InstanceId) {
  if (!Data || !InstanceId) return;
  SkeletalRenderRecord Record;
  std::memcpy(&Record, Data, sizeof(Record));
  TakeInstanceData(Record, *InstanceId);
}

void ReleaseSkeletalGpuData(MeshInstanceData& Data, SkeletalMeshProxy* Proxy, uint64_t InstanceId) {
  if (!Data.GpuSamplingData && !Data.GpuBoneData) return;
  ReleaseSkeletalGpuDataCommand::RunOrEnqueue({Proxy, InstanceId, Data.GpuSamplingData, Data.GpuBoneData});
  Data.GpuSamplingData = nullptr;
  Data.GpuBoneData = nullptr;
}

void ReleaseSkeletalGpuDataOnRenderSide(SkeletalGpuDataReleasePayload& Payload, GpuCommandList&) {
  // A dispatch after this one must not read the objects through the
  // instance's record: it falls back to the defaults until the next intake.
  if (Payload.Proxy) {
    if (SkeletalRenderRecord* Record = Payload.Proxy->Records.Find(Payload.InstanceId)) {
      if (Record->GpuSamplingData == Payload.Sampling || Record->GpuBoneData == Payload.Bones) {
        Record->GpuSamplingData = nullptr;
        Record->GpuBoneData = nullptr;
      }
    }
  }
  for (GpuResource* Resource : {static_cast<GpuResource*>(Payload.Sampling), static_cast<GpuResource*>(Payload.Bones)})
    if (Resource) Resource->ReleaseResource();
  delete Payload.Sampling;
  delete Payload.Bones;
  Payload.Sampling = nullptr;
  Payload.Bones = nullptr;
}
