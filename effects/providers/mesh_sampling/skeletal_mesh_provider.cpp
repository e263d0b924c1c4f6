/*
 * Keeps the settings of a skeletal mesh source and carries instance data to the GPU side. Settings
 * are copied and compared between providers of the same class, and setting a component raises a
 * counter so that instances know to set up again. On the rendering side a command's bone arrays
 * pass through Upload into the half of the buffers that was not written last, which leaves the
 * previous frame's values readable. The proxy's records are keyed by instance id and stay until
 * they are removed.
 */
#include "effects/providers/mesh_sampling/skeletal_mesh_provider.h"

#include <cstring>

#include "host/render/render_device.h"
#include "host/world/scene_component.h"
#include "host/world/world.h"

DEFINE_REFLECTED_CLASS(SkeletalMeshProvider, u"/Script/Effects", 0)

void SkeletalMeshProxy::TakeInstanceData(const SkeletalRenderRecord& Data, uint64_t InstanceId) {
  // A later send for the same id overwrites the record in place. The copied pointers own nothing.
  Records.FindOrAdd(InstanceId) = Data;
}

SkinningGpuBuffers::~SkinningGpuBuffers() {
  for (int32_t Half = 1; Half >= 0; --Half) {
    for (int32_t k = HandleCount - 1; k >= 0; --k) Halves[Half][k].Release();
  }
}

namespace {

void CopyIntoBuffer(const SharedResourceHandle& Buffer, const Vector4* Values, int32_t Count) {
  if (!GpuDeviceInstance || !Values || Count <= 0) return;
  const uint64_t Bytes = uint64_t(Count) * sizeof(Vector4);
  // LockBuffer takes a 32-bit size, so a larger one is refused rather than cut short: 268435456
  // elements of 16 bytes make 2^32 bytes and return here.
  if (Bytes > UINT32_MAX) return;
  void* Mapped = GpuDeviceInstance->LockBuffer(Buffer, 0, uint32_t(Bytes), 1);
  if (!Mapped) return;
  std::memcpy(Mapped, Values, size_t(Bytes));
  GpuDeviceInstance->UnlockBuffer(Buffer);
}

}  // namespace

void SkinningGpuBuffers::Upload(const Vector4* First, int32_t FirstCount, const Vector4* Second, int32_t SecondCount) {
  CurrentHalf = uint8_t((CurrentHalf - 1) & 1);
  // Must be read before Written is set, so that it is still 0 after the first upload. That upload
  // flips CurrentHalf from 0 to 1, and GetPreviousHalf answers 1 as well; the second flips to 0,
  // and GetPreviousHalf answers 1, which now holds older data.
  PreviouslyWritten = Written;
  Written = 1;
  CopyIntoBuffer(Halves[CurrentHalf][FirstBuffer], First, FirstCount);
  CopyIntoBuffer(Halves[CurrentHalf][SecondBuffer], Second, SecondCount);
}

const InternedName& GetSkeletalSpecialBoneName() {
  static const InternedName Name(u"SpecialBone");
  return Name;
}

SkeletalMeshProvider::SkeletalMeshProvider() {
  SourceParameter.Type = ReflectedObject::StaticClass();
  SourceParameter.TypeKind = VmTypeKindObject;
  SourceParameter.CachedAlignedSize = -1;
  SpecialBoneName = GetSkeletalSpecialBoneName();
  Flags &= ~FlagUseSpecialBone;
  ReplaceRenderProxy(new SkeletalMeshProxy);
}

bool SkeletalMeshProvider::CopySettingsIfSameClass(FunctionProvider* Other) const {
  if (!HaveSameClass(this, Other)) return false;
  auto* Target = static_cast<SkeletalMeshProvider*>(Other);
  if (Target == this) return true;
  Target->SourceMesh = SourceMesh;
  Target->SourceParameter.Assign(SourceParameter);
  Target->SkinningMode = SkinningMode;
  Target->SamplingRegions = SamplingRegions;
  Target->WholeMeshLod = WholeMeshLod;
  Target->FilteredBones = FilteredBones;
  Target->FilteredSockets = FilteredSockets;
  // Takes over the special-bone bit alone and leaves the target's other bits: target flags 6 and
  // source flags 1 give 7.
  Target->Flags = (Target->Flags & ~FlagUseSpecialBone) | (Flags & FlagUseSpecialBone);
  Target->SpecialBoneName = SpecialBoneName;
  return true;
}

bool SkeletalMeshProvider::HasEqualSettings(const FunctionProvider* Other) const {
  if (!HaveSameClass(this, Other)) return false;
  const auto* That = static_cast<const SkeletalMeshProvider*>(Other);
  return That->SourceMesh == SourceMesh && That->SourceParameter.HasSameIdentity(SourceParameter) &&
         That->SkinningMode == SkinningMode && That->SamplingRegions == SamplingRegions &&
         That->WholeMeshLod == WholeMeshLod && That->FilteredBones == FilteredBones &&
         That->FilteredSockets == FilteredSockets &&
         (That->Flags & FlagUseSpecialBone) == (Flags & FlagUseSpecialBone) &&
         That->SpecialBoneName == SpecialBoneName;
}

void SkeletalMeshProvider::SetSourceComponent(SceneComponent* Component) {
  // Counts up even when Component is the one already set.
  ++ChangeCounter;
  SourceComponent.Set(Component);
  SourceMesh = Component ? static_cast<ReflectedObject*>(Component->GetOwner()) : nullptr;
}

void SkeletalMeshProvider::ReportReferences(ReferenceCollector& Collector) {
  FunctionProvider::ReportReferences(Collector);
  Collector.AddReference(SourceMesh, this);
}

void UploadSkeletalMeshData(SkeletalBoneDataPayload& Payload, GpuCommandList&) {
  if (Payload.Buffers) {
    Payload.Buffers->Upload(Payload.First.GetData(), Payload.First.GetCount(), Payload.Second.GetData(),
                            Payload.Second.GetCount());
  }
  Payload.First.Empty();
  Payload.Second.Empty();
}

void RemoveSkeletalMeshRecord(SkeletalRecordRemovalPayload& Payload, GpuCommandList&) {
  if (Payload.Proxy) Payload.Proxy->Records.Remove(Payload.InstanceId);
}
