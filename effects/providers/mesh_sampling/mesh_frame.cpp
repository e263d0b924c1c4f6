/*
 * Gathers what a sampling call needs from an instance, in dependency order: component and pose,
 * mesh, region, level, then render data. Each early return leaves the later fields at their reset
 * values.
 */
#include "effects/providers/mesh_sampling/mesh_frame.h"

void ResolveMeshSamplingFrame(const MeshInstanceData* Instance, MeshSamplingFrame& Frame) {
  // The reset comes first so a reused Frame keeps no pointers from its previous instance.
  Frame = MeshSamplingFrame();
  Frame.Instance = Instance;
  if (!Instance) return;
  Frame.Component = CastObject<SampledMeshComponent>(Instance->MeshComponentRef.Get());
  Frame.Pose = Instance->PoseState;
  Frame.LodIndex = Instance->LodIndex;
  Frame.Mesh = Instance->Mesh;
  if (!Frame.Mesh) return;
  if (!Instance->RegionIndices.IsEmpty()) {
    const int32_t Region = Instance->RegionIndices[0];
    if (Region >= 0 && Region < Frame.Mesh->GetRegionCount()) {
      Frame.RegionSettings = &Frame.Mesh->GetRegionSettings(Region);
      Frame.Region = &Frame.Mesh->GetRegion(Region);
    }
  }
  Frame.Lod = Frame.Mesh->GetLod(Instance->LodIndex);
  if (!Frame.Lod || !Instance->LodDataReadable) return;
  if (Frame.Component && Frame.Component->GetMesh()) {
    Frame.RenderData = SampledMeshComponent::GetLodRenderData(*Frame.Component, Instance->LodIndex);
  } else {
    Frame.RenderData = &Frame.Lod->GetRenderData();
  }
  // Integer division drops a partial triangle: 7 indices give 2.
  if (Frame.RenderData) Frame.TriangleCount = Frame.Lod->GetIndexSource().GetIndexCount() / 3;
}
