// The scene's shared skinning data, against a plain baseline in the same
// binary:
//
//   SkinningCacheTick/threads:T  one SkinningDataCache::Tick over 32 skinned
//                                components of 100 bones, each with a level
//                                of 2000 vertices used with vertex data, so
//                                the entries update through ParallelFor; T = 1
//                                runs inline, T = 4 is the caller and three
//                                workers. Target: at least 2.5x from 1 to 4
//                                threads with 4 or more usable cores
//                                (counter cores).
//   Reference/PlainSkinLoop      the same bone matrices and vertex positions
//                                built by one plain loop (no halves, no
//                                tangent frames, no lock).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "platform/thread.h"
#include "core/math/matrix_math.h"
#include "core/math/transform_math.h"
#include "effects/runtime/skinning_data_cache.h"
#include "host/objects/objects.h"
#include "host/tasks/parallel_for.h"
#include "host/tasks/task_scheduler.h"
#include "host/world/sampled_mesh.h"

namespace {

// One pass over the scene covers 32 * 100 = 3200 bone matrices and 32 * 2000 = 64000 vertices.
constexpr int32_t SkinnedComponentCount = 32;
constexpr int32_t SkinnedBoneCount = 100;
constexpr int32_t SkinnedVertexCount = 2000;

// The offset goes in row 3 because points are row vectors here; the plain loop below reads its
// translation from the same row.
Matrix44 BenchTranslation(float X, float Y, float Z) {
  Matrix44 M = DefaultMatrix;
  M.M[3][0] = X;
  M.M[3][1] = Y;
  M.M[3][2] = Z;
  return M;
}

// One mesh (a chain of bones along x, every vertex between two of them)
// shown by 32 posed components.
struct SkinnedScene {
  SkinnedScene() {
    std::vector<Vector3> Positions(SkinnedVertexCount);
    std::vector<Vector3> Frames(SkinnedVertexCount * 2);
    std::vector<MeshVertexInfluence> Influences(SkinnedVertexCount);
    std::vector<int32_t> Indices;
    for (int32_t V = 0; V < SkinnedVertexCount; ++V) {
      // X stays below the last bone: vertex 1999 lands at about 98.95, so Bone is at most 98.
      // Vertex 1000 gets X = 49.5, hence bones 49 and 50 with weight 0.5 each. The two weights add
      // up to 1.
      const float X = float(V) * float(SkinnedBoneCount - 1) / float(SkinnedVertexCount);
      Positions[V] = {X, float(V % 7) * 0.1f, 0.0f};
      Frames[V * 2] = {1, 0, 0};
      Frames[V * 2 + 1] = {0, 0, 1};
      const uint16_t Bone = uint16_t(X);
      Influences[V].Bones[0] = Bone;
      Influences[V].Bones[1] = uint16_t(std::min<int32_t>(Bone + 1, SkinnedBoneCount - 1));
      Influences[V].Weights[0] = 1.0f - (X - float(Bone));
      Influences[V].Weights[1] = X - float(Bone);
    }
    // Triangles share no vertices. The last one starts at 1995, giving 666 triangles and leaving
    // vertices 1998 and 1999 unindexed, though they still have positions and influences.
    for (int32_t V = 0; V + 2 < SkinnedVertexCount; V += 3) Indices.insert(Indices.end(), {V, V + 1, V + 2});
    MeshLodDescription Lod;
    Lod.Indices = Indices;
    Lod.Positions = Positions;
    Lod.TangentFrames = Frames;
    Lod.Influences = Influences;
    // Built collects the result of each setup step, so that the benchmarks can skip a refused
    // scene instead of timing it.
    Built = Mesh.AddLod(Lod) == MeshDataFault::None;
    std::vector<Matrix44> Reference;
    std::vector<int32_t> Parents;
    for (int32_t B = 0; B < SkinnedBoneCount; ++B) {
      // Bone B rests at x = B, in the same space as the vertices, not relative to its parent. The
      // root gets parent -1.
      Reference.push_back(BenchTranslation(float(B), 0, 0));
      Parents.push_back(B - 1);
    }
    Mesh.SetReferenceBones(Reference);
    Built = Built && Mesh.SetBoneParents(Parents) == MeshDataFault::None;
    for (int32_t C = 0; C < SkinnedComponentCount; ++C) {
      SampledMeshComponent* Component = ConstructObject<SampledMeshComponent>(GetDefaultObjectOwner());
      Component->SetMesh(&Mesh);
      std::vector<Transform> Pose(SkinnedBoneCount);
      Transform Parent = IdentityTransform;
      for (int32_t B = 0; B < SkinnedBoneCount; ++B) {
        Transform Local = IdentityTransform;
        // Half is half the rotation angle, as a quaternion needs. Each bone turns 0.02 * (C + 1)
        // radians about z relative to its parent: 0.02 for the first component, 0.64 for the last,
        // so no two components share a pose.
        const float Half = 0.01f * float(C + 1);
        Local.Rotation = {0.0f, 0.0f, std::sin(Half), std::cos(Half)};
        Local.Translation = {B == 0 ? 0.0f : 1.0f, 0.0f, 0.0f, 0.0f};
        // Parent carries the accumulated transform down the chain, which turns each local step
        // into a component-space one. This works in a single pass because a bone's parent is
        // always the one before it.
        Parent = B == 0 ? Local : TransformCompose(Local, Parent);
        Pose[B] = Parent;
      }
      // After a failure the remaining poses are not set, but the component is still stored so that
      // the destructor releases it.
      Built = Built && Component->SetComponentSpaceTransforms(Pose);
      Components.push_back(Component);
    }
  }
  // Components point at the Mesh member, so they let go of it here, before it is destroyed.
  ~SkinnedScene() {
    for (SampledMeshComponent* Component : Components) {
      Component->SetMesh(nullptr);
      Component->MarkForDisposal();
    }
  }
  SampledMesh Mesh;
  std::vector<SampledMeshComponent*> Components;
  bool Built = false;
};

void EnsureThreeSkinningWorkers() {
  // The library may call a benchmark function several times while it settles on an iteration
  // count; the static keeps that from creating another pool each time.
  static const bool Made = [] {
    return GetTaskScheduler().CreateThreadPool(TaskThreadAny, 3, 0x20000, 5) != nullptr;
  }();
  (void)Made;
}

void BM_SkinningCacheTick(benchmark::State& State) {
  // Registration order runs the inline case before any pool exists.
  if (State.range(0) > 1) EnsureThreeSkinningWorkers();
  SkinnedScene Scene;
  if (!Scene.Built) {
    State.SkipWithError("the scene was refused");
    return;
  }
  // Declared after Scene, so the handles and then the cache are destroyed before the components
  // they were acquired for.
  SkinningDataCache Cache;
  std::vector<SkinningHandle> Handles(SkinnedComponentCount);
  // Acquiring happens ahead of the timed loop, which leaves only Tick in the measurement.
  for (int32_t C = 0; C < SkinnedComponentCount; ++C)
    Cache.Acquire(Handles[C], Scene.Components[C], MakeSkinningUsage(SkinningUsageBones | SkinningUsageVertices, 0));
  for (auto _ : State) {
    Cache.Tick(0, 0.016f);
    benchmark::DoNotOptimize(Handles[0].Data->Usage[0].Positions[0].GetData());
  }
  // The rate is 32 * iterations / elapsed seconds: 100 iterations in 0.5 s report 6400.
  State.counters["components/s"] =
      benchmark::Counter(double(SkinnedComponentCount), benchmark::Counter::kIsIterationInvariantRate);
  State.counters["workers"] = double(State.range(0) > 1 ? GetParallelForWorkerCount() : 0);
  State.counters["cores"] = double(GetUsableProcessorCount());
}
// The argument only chooses between inline and pool. Wall time is used because the main thread's
// CPU time would leave out the workers' share.
BENCHMARK(BM_SkinningCacheTick)->Name("SkinningCacheTick/threads")->Arg(1)->Arg(4)->UseRealTime();

void BM_PlainSkinLoop(benchmark::State& State) {
  SkinnedScene Scene;
  const MeshLodResource* Lod = Scene.Mesh.GetLod(0);
  if (!Scene.Built || !Lod) {
    State.SkipWithError("the scene was refused");
    return;
  }
  const Vector3* Rest = Lod->GetRenderData().GetPositions();
  const DynArray<MeshVertexInfluence>& Influences = Lod->GetRenderData().GetInfluences();
  std::vector<Matrix44> Bones(SkinnedBoneCount);
  std::vector<Vector3> Out(SkinnedVertexCount);
  for (auto _ : State) {
    for (SampledMeshComponent* Component : Scene.Components) {
      const DynArray<Transform>& Pose = Component->GetComponentSpaceTransforms();
      // The left factor applies first: a rest position goes into the bone's own space, then out to
      // its posed place.
      for (int32_t B = 0; B < SkinnedBoneCount; ++B)
        Bones[B] = Scene.Mesh.GetInverseReferenceMatrix(B) * TransformToMatrix(Pose[B]);
      for (int32_t V = 0; V < SkinnedVertexCount; ++V) {
        const Vector3 P = Rest[V];
        Vector3 Sum{0, 0, 0};
        for (int K = 0; K < 4; ++K) {
          const float W = Influences[V].Weights[K];
          // Unused slots are skipped before their bone index is read; vertex 0, for one, has
          // weight 0 in its second slot.
          if (W == 0.0f) continue;
          const Matrix44& M = Bones[Influences[V].Bones[K]];
          Sum.x += W * (P.x * M.M[0][0] + P.y * M.M[1][0] + P.z * M.M[2][0] + M.M[3][0]);
          Sum.y += W * (P.x * M.M[0][1] + P.y * M.M[1][1] + P.z * M.M[2][1] + M.M[3][1]);
          Sum.z += W * (P.x * M.M[0][2] + P.y * M.M[1][2] + P.z * M.M[2][2] + M.M[3][2]);
        }
        Out[V] = Sum;
      }
      // Out is overwritten by the next component, so each result is consumed inside this loop.
      benchmark::DoNotOptimize(Out.data());
    }
  }
  State.counters["components/s"] =
      benchmark::Counter(double(SkinnedComponentCount), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PlainSkinLoop)->Name("Reference/PlainSkinLoop")->UseRealTime();

}  // namespace
