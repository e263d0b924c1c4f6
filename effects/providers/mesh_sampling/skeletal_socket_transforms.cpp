/*
 * Composes each socket's relative transform with its bone's component-space pose and writes the
 * result to the one of the instance's two socket buffers that SocketBufferIndex selects.
 */
#include "core/math/transform_math.h"
#include "effects/providers/mesh_sampling/mesh_instance_data.h"
#include "effects/providers/mesh_sampling/skeletal_mesh_provider.h"
#include "host/world/sampled_mesh.h"

void SkeletalMeshProvider::UpdateSocketTransforms(MeshInstanceData& Data) {
  const auto* Component = CastObject<SampledMeshComponent>(Data.MeshComponentRef.Get());
  static const DynArray<Transform> NoPose;
  const DynArray<Transform>& Pose = Component ? Component->GetComponentSpaceTransforms() : NoPose;
  DynArray<Transform>& Out = Data.SocketTransforms[Data.SocketBufferIndex & 1];
  const int32_t Count = Data.SocketEntries.GetCount();
  // Matching the buffer to Count first keeps every Out[I] below in range.
  if (Out.GetCount() > Count) Out.RemoveAt(Count, Out.GetCount() - Count);
  else if (Out.GetCount() < Count) Out.AddDefaulted(Count - Out.GetCount());
  for (int32_t I = 0; I < Count; ++I) {
    const MeshSocketEntry& Entry = Data.SocketEntries[I];
    // Without a component the pose is empty, so sockets keep their relative transforms.
    Out[I] = Pose.IsValidIndex(Entry.Bone) ? TransformCompose(Entry.Relative, Pose[Entry.Bone]) : Entry.Relative;
  }
}
