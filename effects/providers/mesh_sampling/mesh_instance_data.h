#pragma once
// The per-instance record of the mesh sampling provider and the provider's
// own settings, as the sampling functions read them. The provider's
// initialisation and tick write the record; the functions only read it.
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>

#include "core/containers/dyn_array.h"
#include "core/math/alias_sampler.h"
#include "core/math/math_types.h"
#include "core/math/matrix_math.h"
#include "effects/providers/mesh_sampling/skeletal_mesh_provider.h"
#include "effects/render/vm_builtin_types.h"  // MeshTriangleCoordinate
#include "effects/runtime/skinning_data_cache.h"
#include "effects/runtime/user_parameter_binding.h"
#include "host/objects/objects.h"
#include "host/world/sampled_mesh.h"

// The provider is SkeletalMeshProvider (skeletal_mesh_provider.h), which
// the sampling functions take under the name MeshProvider: its
// SkinningMode picks the vertex source of the functions that have one (0
// reference positions, 1 skinned by bone matrices, 2 cached skinned
// positions; other values bind nothing).
using MeshProvider = SkeletalMeshProvider;

// Weighted choice among an instance's regions: an alias table whose
// entries are positions in RegionIndices, and the sum of the weights,
// positive once built.
struct MeshRegionAreaSampler {
  AliasSampler Table;
  float TotalWeight = 0.0f;

  // One weight per region of RegionIndices (a region's total area); a set
  // without a usable weight leaves the sampler empty (TotalWeight 0).
  void Build(std::span<const float> Weights) {
    TotalWeight = 0.0f;
    if (!Table.Build(Weights)) return;
    double Sum = 0.0;
    for (float W : Weights) Sum += std::isfinite(W) && W > 0.0f ? double(W) : 0.0;
    TotalWeight = float(Sum);
  }
};

// A socket an instance samples: the bone it hangs from (-1: none) and its
// transform relative to that bone.
struct MeshSocketEntry {
  int32_t Bone = -1;
  Transform Relative = IdentityTransform;
};

class MeshSamplingGpuBuffers;
struct MeshInstanceData;
// Hands the record's two GPU objects to the rendering side, which takes
// them out of Proxy's record for InstanceId (when Proxy is given and the
// record still names them), gives their GPU halves back and deletes them;
// the record's pointers are cleared at once. Nothing without objects.
void ReleaseSkeletalGpuData(MeshInstanceData& Data, SkeletalMeshProxy* Proxy = nullptr, uint64_t InstanceId = 0);

// The record of one effect instance. Where other code names it the skeletal
// mesh instance data, its fields go by other names too: WorldMatrix is
// CurrentMatrix, BoneList is BoneTable and UniformSampling is
// LodDataReadable.
struct MeshInstanceData {
  WeakObjectReference MeshComponentRef;   // the sampled mesh component
  const SampledMesh* Mesh = nullptr;      // null when there is none
  int32_t LodIndex = 0;
  const MeshPoseState* PoseState = nullptr;
  DynArray<int32_t> RegionIndices;        // empty: the whole level
  MeshRegionAreaSampler RegionAreaSampler;
  Matrix44 CurrentMatrix = DefaultMatrix;   // world transform this frame
  Matrix44 PreviousMatrix = DefaultMatrix;  // ... and last frame
  float DeltaTime = 0.0f;
  int32_t ExcludedBoneIndex = -1;
  int32_t FilteredBoneCount = 0;
  int32_t UnfilteredBoneCount = 0;
  DynArray<uint16_t> BoneTable;
  int32_t SocketCount = 0;
  int32_t SocketIndexBase = 0;            // bone-or-socket number of socket 0
  uint32_t SocketBufferIndex = 0;         // the current one of SocketTransforms
  DynArray<Transform> SocketTransforms[2];
  uint8_t LodDataReadable = 0;            // the level's data may be read
  DynArray<MeshSocketEntry> SocketEntries;  // the sampled sockets, in order
  SkinningHandle Skinning;                // the scene's shared skinning data

  // ---- What the provider's set-up found and the tick compares against
  // (skeletal_instance_setup.cpp).
  UserParameterBinding ParameterLookup;  // SourceParameter's slot
  ReflectedObject* BoundObject = nullptr;  // what SourceParameter gave at set-up
  const SampledMesh* MeshAsset = nullptr;  // the component's mesh at set-up
  int32_t MeshChangeCount = 0;             // ... and its mesh change count
  Matrix44 InverseTranspose = DefaultMatrix;  // of CurrentMatrix
  int32_t BoneCount = 0;                   // the skeleton's raw bones
  int32_t SettingsCounter = 0;             // the provider's ChangeCounter at set-up
  uint32_t Flags = 0;                      // MeshInstanceSampleUniformly, MeshInstanceSkinWeightKind2
  uint8_t RegionsUniform = 0;              // every chosen region samples by area
  // The level's skin weights, recorded for instances with GPU emitters.
  const MeshSkinWeights* SkinWeights = nullptr;
  const SharedResourceHandle* SkinWeightData = nullptr;
  const SharedResourceHandle* SkinWeightStream = nullptr;
  int32_t VertexStride = 0;
  int32_t InfluenceGroups = 0;
  // The shared skinning data of the current and previous frame as the
  // sampling functions read a pose (PoseState points here).
  std::unique_ptr<MeshPoseState> SharedPose;
  // The rendering side's objects of an instance with GPU emitters, made
  // together by the set-up and owned by the record: given back and deleted
  // on the rendering side when the record is set up again or goes.
  MeshSamplingGpuBuffers* GpuSamplingData = nullptr;
  SkinningGpuBuffers* GpuBoneData = nullptr;

  MeshInstanceData() = default;
  MeshInstanceData(const MeshInstanceData&) = delete;
  MeshInstanceData& operator=(const MeshInstanceData&) = delete;
  ~MeshInstanceData() { ReleaseSkeletalGpuData(*this); }
};

inline constexpr uint32_t MeshInstanceSampleUniformly = 0x1;
inline constexpr uint32_t MeshInstanceSkinWeightKind2 = 0x2;
