// The skeletal mesh's per-frame bone push, against a plain baseline in the
// same binary:
//
//   BonePush/PushBoneTransforms  SkeletalMeshProvider::PushBoneTransforms for
//                                an instance of a 200-bone mesh whose level
//                                has four sections of 50 bones each (200
//                                section bones) and two sockets, its
//                                component posed: the pose read, the 200
//                                skinning matrices and the bone and socket
//                                placements built and uploaded into the
//                                instance's skinning buffers.
//   BonePush/PlainMatrixLoop     the same 200 transposed 3x4 skinning matrices
//                                built by one plain loop into a new array.
//
// Target: the push within 1.3x of the plain loop.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/math/matrix_math.h"
#include "core/math/transform_math.h"
#include "effects/providers/mesh_sampling/mesh_gpu_parameters.h"
#include "effects/providers/mesh_sampling/mesh_instance_data.h"
#include "host/objects/objects.h"
#include "host/render/render_device.h"
#include "host/world/sampled_mesh.h"

namespace {

// Both benchmarks build a PushScene, which holds a small mesh, a posed component, the instance
// data and the destination buffers. The push benchmark sends the pose through the provider into
// those buffers, while the plain loop reads only the mesh's inverse reference matrices and the
// component's pose. Setup failures are gathered in Built, which the push benchmark checks before
// it starts timing.
constexpr int32_t PushBoneCount = 200;
constexpr int32_t PushSectionCount = 4;
// The division has to be exact, here 200 / 4 = 50, or the section maps together would miss the
// last bones.
constexpr int32_t BonesPerSection = PushBoneCount / PushSectionCount;

// The rotation is a unit quaternion about Y built from the half angle, so bone B turns by 0.02 * B
// radians: bone 100 has a half angle of 1 and turns by 2.
Transform PushBenchBone(int32_t B) {
  Transform T = IdentityTransform;
  const float Half = float(B) * 0.01f;
  T.Rotation = {0.0f, std::sin(Half), 0.0f, std::cos(Half)};
  T.Translation = {float(B), 0.5f, 0.0f, 0.0f};
  return T;
}

struct PushScene {
  PushScene() {
    InitializeGpuDevice();
    std::vector<Vector3> Positions(PushSectionCount * 3);
    std::vector<int32_t> Indices;
    std::vector<MeshRenderSection> Sections(PushSectionCount);
    for (int32_t S = 0; S < PushSectionCount; ++S) {
      for (int32_t K = 0; K < 3; ++K) {
        Positions[size_t(S * 3 + K)] = {float(S), float(K), 0.0f};
        Indices.push_back(S * 3 + K);
      }
      Sections[size_t(S)].FirstIndex = uint32_t(S * 3);
      Sections[size_t(S)].TriangleCount = 1;
    }
    MeshLodDescription Lod;
    Lod.Indices = Indices;
    Lod.Positions = Positions;
    Lod.Sections = Sections;
    Built = Mesh.AddLod(Lod) == MeshDataFault::None;
    std::vector<Matrix44> Reference(PushBoneCount, DefaultMatrix);
    // Translation sits in the fourth row, so reference bone B is moved by B along X.
    for (int32_t B = 0; B < PushBoneCount; ++B) Reference[size_t(B)].M[3][0] = float(B);
    Mesh.SetReferenceBones(Reference);
    for (int32_t S = 0; S < PushSectionCount; ++S) {
      std::vector<uint16_t> Map;
      // Section 2, for example, maps its local bones 0 to 49 to mesh bones 100 to 149.
      for (int32_t K = 0; K < BonesPerSection; ++K) Map.push_back(uint16_t(S * BonesPerSection + K));
      // Once Built is false, the short circuit skips the remaining calls, and the first failure is
      // kept.
      Built = Built && Mesh.SetSectionSkinning(0, S, S * 3, 3, Map) == MeshDataFault::None;
    }
    std::vector<Transform> Pose(PushBoneCount);
    for (int32_t B = 0; B < PushBoneCount; ++B) Pose[size_t(B)] = PushBenchBone(B);
    Component = ConstructObject<SampledMeshComponent>(GetDefaultObjectOwner());
    Component->SetMesh(&Mesh);
    Built = Built && Component->SetComponentSpaceTransforms(Pose);
    Component->OnRegister();
    Data.Mesh = &Mesh;
    Data.MeshComponentRef.Set(Component);
    Data.SocketTransforms[0] = {PushBenchBone(3), PushBenchBone(7)};
    // All three counts are filled in before InitGpuSide is called. The socket count matches the
    // two transforms set above.
    Buffers.SectionBoneCount = Mesh.GetLod(0)->GetSectionBoneCount();
    Buffers.BoneCount = PushBoneCount;
    Buffers.SocketCount = 2;
    Buffers.InitGpuSide();
  }
  ~PushScene() {
    // Mesh is a member and dies right after this body, so the component is unregistered and
    // detached from it first. The component itself is marked for disposal, not deleted.
    Component->OnUnregister();
    Component->SetMesh(nullptr);
    Component->MarkForDisposal();
  }
  SampledMesh Mesh;
  SampledMeshComponent* Component = nullptr;
  MeshInstanceData Data;
  SkinningGpuBuffers Buffers;
  bool Built = false;
};

void PushBoneTransformsBench(benchmark::State& State) {
  PushScene Scene;
  if (!Scene.Built) {
    State.SkipWithError("the scene was not built");
    return;
  }
  for (auto _ : State) {
    SkeletalMeshProvider::PushBoneTransforms(&Scene.Buffers, Scene.Data, 0);
    benchmark::ClobberMemory();
  }
  // A push that returned early would look very fast, so the run is reported as an error if nothing
  // was written.
  if (!Scene.Buffers.Written) State.SkipWithError("the push did not reach the buffers");
  State.SetItemsProcessed(State.iterations() * PushBoneCount);
}
BENCHMARK(PushBoneTransformsBench)->Name("BonePush/PushBoneTransforms");

void PlainMatrixLoopBench(benchmark::State& State) {
  PushScene Scene;
  const DynArray<Transform>& Pose = Scene.Component->GetComponentSpaceTransforms();
  for (auto _ : State) {
    // The array is created anew in each iteration, so its allocation is timed too. All 600
    // uninitialized vectors are written below, the last at 199 * 3 + 2 = 599.
    DynArray<Vector4> Out;
    Out.AddUninitialized(PushBoneCount * 3);
    for (int32_t B = 0; B < PushBoneCount; ++B) {
      // With row vectors the left factor applies first: a vertex goes into the bone's reference
      // space, then into the pose.
      const Matrix44 M = Scene.Mesh.GetInverseReferenceMatrix(B) * TransformToMatrix(Pose[B]);
      // Column C becomes one output vector, with the translation in its last component. The
      // matrix's fourth column is dropped.
      for (int C = 0; C < 3; ++C) Out[B * 3 + C] = {M.M[0][C], M.M[1][C], M.M[2][C], M.M[3][C]};
    }
    benchmark::DoNotOptimize(Out.GetData());
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations() * PushBoneCount);
}
BENCHMARK(PlainMatrixLoopBench)->Name("BonePush/PlainMatrixLoop");

}  // namespace
