// Animation kernels per processor level against their scalar references and
// a memory-bandwidth roof (bench/common/memory_roof.h). Names:
// <kernel>/<level, -1 for the scalar reference>/<joints>/<poses> for the pose
// kernels, <scheme>/<level>[/<key format>] for the sampling ones;
// summarize.py prints the table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/common/memory_roof.h"
#include "kernels/animation/animation_modules.h"
#include "kernels/animation/kernel_reference.h"
#include "kernels/animation/mixed_track_sampling.h"
#include "kernels/animation/palette_gather.h"
#include "kernels/animation/pose_local_to_model.h"
#include "kernels/animation/pose_normalize.h"
#include "kernels/animation/pose_operations.h"
#include "kernels/animation/shape_bounds.h"
#include "kernels/animation/timed_track_sampling.h"
#include "kernels/animation/track_writer.h"
#include "kernels/animation/uniform_track_sampling.h"

namespace {

constexpr int32_t ReferenceLevel = -1;  // the scalar reference

std::vector<Transform> RandomPoses(size_t Joints, uint32_t Seed) {
  std::mt19937 Random(Seed);
  std::uniform_real_distribution<float> U(-1.0f, 1.0f);
  std::vector<Transform> Pose(Joints);
  for (Transform& T : Pose) {
    const float q[4] = {U(Random), U(Random), U(Random), U(Random)};
    const float L = std::fmax(std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]), 1e-3f);
    T.Rotation = {q[0] / L, q[1] / L, q[2] / L, q[3] / L};
    T.Translation = {U(Random), U(Random), U(Random), 0};
    T.Scale = {1 + 0.1f * U(Random), 1, 1, 0};
  }
  return Pose;
}

// The random poses of a size and seed, made once (the memory-resident sets
// are large). Seed 0 gives additive poses: unit rotations and zero
// translation and scale offsets, so that a pose they are applied to at
// weight 1 keeps unit rotations and its scales however often it is done (no
// value drifts toward zero or infinity over the iterations).
const std::vector<Transform>& CachedPoses(size_t Joints, uint32_t Seed) {
  static std::map<std::pair<size_t, uint32_t>, std::vector<Transform>> Made;
  auto& Poses = Made[{Joints, Seed}];
  if (Poses.empty()) {
    Poses = RandomPoses(Joints, Seed == 0 ? 3 : Seed);
    if (Seed == 0)
      for (Transform& T : Poses) T.Translation = T.Scale = {0, 0, 0, 0};
  }
  return Poses;
}

// Pins a module for the benchmark's life when it runs a SIMD body.
struct Pin {
  Pin(SimdKernelModule& M, int32_t Level) : Module(M) {
    if (Level >= 0) Module.SetCachedSimdLevelForTesting(Level);
  }
  ~Pin() { Module.SetCachedSimdLevelForTesting(-1); }
  SimdKernelModule& Module;
};

bool Skip(benchmark::State& State, int32_t Level) {
  if (Level >= 0 && !ProcessorRunsSimdBody(Level)) {
    State.SkipWithError("level not supported by this processor");
    return true;
  }
  return false;
}

// The case of a pose benchmark, from its arguments: level, joints per pose
// and number of poses (each kernel call one pose).
struct PoseCase {
  explicit PoseCase(const benchmark::State& State)
      : Level(static_cast<int32_t>(State.range(0))),
        Joints(static_cast<int32_t>(State.range(1))),
        Poses(State.range(2)) {}
  size_t Total() const { return static_cast<size_t>(Joints * Poses); }
  int32_t Level;
  int32_t Joints;
  int64_t Poses;
};

constexpr int64_t JointBytes = sizeof(Transform);

// Runs Module's kernel on every pose of the case per iteration, with joints/s
// and BytesPerJoint bytes/s: the bytes of the per-pose arrays each call reads
// or writes for one joint, as the roof counts them. Tables that every pose
// shares (a skeleton's parents, a skin's indices, shapes' sizes) stay in the
// cache and are not counted. Prepare(Case) makes the data, before the timing,
// and returns Body(Reference, Pose), which runs the scalar reference or the
// dispatched kernel on one pose.
template <typename PrepareFn>
void RunPoses(benchmark::State& State, SimdKernelModule& Module, int64_t BytesPerJoint, PrepareFn Prepare) {
  const PoseCase C(State);
  if (Skip(State, C.Level)) return;
  Pin P(Module, C.Level);
  auto Body = Prepare(C);
  const bool Reference = C.Level == ReferenceLevel;
  for (auto _ : State) {
    for (int64_t p = 0; p < C.Poses; ++p) Body(Reference, p);
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations() * C.Joints * C.Poses);
  State.SetBytesProcessed(State.iterations() * C.Joints * C.Poses * BytesPerJoint);
  State.SetLabel(Reference ? "scalar reference" : "level " + std::to_string(C.Level));
}

// The kernels of a source pose and a target pose. PoseArrays: the 48-byte
// joints each call reads or writes per joint (two reads and a write for
// accumulate and additive, a read and a write for scale and normalise).
template <typename Kernel, typename ReferenceKernel>
void RunPoseKernel(benchmark::State& State, SimdKernelModule& Module, int64_t PoseArrays, Kernel K,
                   ReferenceKernel R, uint32_t SourceSeed = 1) {
  RunPoses(State, Module, PoseArrays * JointBytes, [&](const PoseCase& C) {
    const Transform* Source = CachedPoses(C.Total(), SourceSeed).data();
    return [Source, Target = CachedPoses(C.Total(), 2), J = C.Joints, K, R](bool Reference, int64_t p) mutable {
      if (Reference) R(Source + p * J, Target.data() + p * J, J);
      else K(Source + p * J, Target.data() + p * J, J);
    };
  });
}

void AccumulatePose(benchmark::State& State) {
  RunPoseKernel(
      State, PoseOperationsModule, 3,
      [](const Transform* S, Transform* T, int32_t N) { AccumulateWeightedPose(S, T, 0.3f, N); },
      [](const Transform* S, Transform* T, int32_t N) { reference::AccumulateWeightedPose(S, T, 0.3f, N); });
}
void AdditivePose(benchmark::State& State) {
  RunPoseKernel(
      State, PoseOperationsModule, 3, [](const Transform* S, Transform* T, int32_t N) { ApplyAdditivePose(T, S, 1.0f, N); },
      [](const Transform* S, Transform* T, int32_t N) { reference::ApplyAdditivePose(T, S, 1.0f, N); }, 0);
}
void ScalePose(benchmark::State& State) {
  RunPoseKernel(
      State, PoseOperationsModule, 2, [](const Transform* S, Transform* T, int32_t N) { ScalePoseByWeight(S, T, 0.3f, N); },
      [](const Transform* S, Transform* T, int32_t N) { reference::ScalePoseByWeight(S, T, 0.3f, N); });
}
void NormalizePose(benchmark::State& State) {
  RunPoseKernel(
      State, PoseNormalizeResetModule, 2, [](const Transform*, Transform* T, int32_t N) { NormalizePoseRotations(T, N); },
      [](const Transform*, Transform* T, int32_t N) { reference::NormalizePoseRotations(T, N); });
}
// ResetPose, which writes the pose alone (registered under the kernel's
// name, which the function cannot take without hiding the kernel).
void NeutralPose(benchmark::State& State) {
  RunPoseKernel(
      State, PoseNormalizeResetModule, 1, [](const Transform*, Transform* T, int32_t N) { ResetPose(T, N); },
      [](const Transform*, Transform* T, int32_t N) { reference::ResetPose(T, N); });
}

// A skeleton of Joints joints: joint 0 the root (parent -1), every other
// joint's parent one to four joints before it, so that chains run deep and
// parents are mostly still in the cache. The same for every pose.
const std::vector<int32_t>& CachedSkeleton(int32_t Joints) {
  static std::map<int32_t, std::vector<int32_t>> Made;
  auto& Parents = Made[Joints];
  if (Parents.empty()) {
    std::mt19937 Random(7);
    Parents.assign(static_cast<size_t>(Joints), -1);
    for (int32_t j = 1; j < Joints; ++j) {
      Parents[j] = j - 1 - static_cast<int32_t>(Random() % static_cast<uint32_t>(std::min(j, 4)));
    }
  }
  return Parents;
}

// The target poses with rotations taken from the 24 unit quaternions whose
// components are 0, +-1/2 or +-1 (a group: their products are exact and
// again among them). The rotation-only conversions work in place without
// normalising, so with any other rotations the lengths of deep joints drift
// with every call, compounding along the chains, until they overflow or
// sink into subnormals; these stay exact for any run length.
std::vector<Transform> ExactRotationPoses(size_t Joints) {
  std::vector<Transform> Poses = CachedPoses(Joints, 2);
  std::mt19937 Random(8);
  for (Transform& T : Poses) {
    const uint32_t k = Random() % 24;
    if (k < 8) {
      float q[4] = {0, 0, 0, 0};
      q[k / 2] = k % 2 ? -1.0f : 1.0f;
      T.Rotation = {q[0], q[1], q[2], q[3]};
    } else {
      const auto Half = [&](uint32_t Bit) { return ((k - 8) >> Bit & 1) != 0 ? -0.5f : 0.5f; };
      T.Rotation = {Half(0), Half(1), Half(2), Half(3)};
    }
  }
  return Poses;
}

// Rotations only, in place: each joint's rotation read and written (the
// parent's, just written, is read again from the cache). The rest of each
// 48-byte joint is not named, though its cache lines pass through.
template <typename Kernel, typename ReferenceKernel>
void RunRotationConversion(benchmark::State& State, Kernel K, ReferenceKernel R) {
  RunPoses(State, PoseOperationsModule, 2 * static_cast<int64_t>(sizeof(Quaternion)), [&](const PoseCase& C) {
    const int32_t* Parents = CachedSkeleton(C.Joints).data();
    return [Parents, Pose = ExactRotationPoses(C.Total()), J = C.Joints, K, R](bool Reference, int64_t p) mutable {
      if (Reference) R(Pose.data() + p * J, Parents, J);
      else K(Pose.data() + p * J, Parents, J);
    };
  });
}
void RotationsLocalToModel(benchmark::State& State) {
  RunRotationConversion(State, ConvertPoseRotationsLocalToModel, reference::ConvertPoseRotationsLocalToModel);
}
void RotationsModelToLocal(benchmark::State& State) {
  RunRotationConversion(State, ConvertPoseRotationsModelToLocal, reference::ConvertPoseRotationsModelToLocal);
}

// Local poses into model poses (a read and a write per joint), in joint
// order, the parents read from a table of int32 (row stride 4, offset 0).
// Joint 0 of every model pose is the caller's and keeps its value.
void PoseLocalToModel(benchmark::State& State) {
  RunPoses(State, PoseLocalToModelModule, 2 * JointBytes, [](const PoseCase& C) {
    const Transform* Local = CachedPoses(C.Total(), 1).data();
    const uint8_t* Table = reinterpret_cast<const uint8_t*>(CachedSkeleton(C.Joints).data());
    std::vector<uint16_t> Order(static_cast<size_t>(C.Joints));
    for (int32_t j = 0; j < C.Joints; ++j) Order[j] = static_cast<uint16_t>(j);
    return [Local, Table, Order = std::move(Order), Model = CachedPoses(C.Total(), 2), J = C.Joints](
               bool Reference, int64_t p) mutable {
      Transform* Out = Model.data() + p * J;
      if (Reference) reference::ConvertPoseLocalToModel(Out, Local + p * J, Order.data(), Table, 4, 0, J);
      else ConvertPoseLocalToModel(Out, Local + p * J, Order.data(), Table, 4, 0, J);
    };
  });
}

// A character-like tree of Joints joints (chains that branch: spine, limbs,
// fingers), numbered in breadth-first order (every joint of one depth
// before the next depth, siblings together) or depth-first order (each
// subtree before its next sibling, so most joints follow their parent). The
// parents are int32 in the new numbering, joint 0 the root (parent -1);
// the conversion's order is then 0, 1, ..., Joints - 1.
enum class TreeOrder { BreadthFirst = 0, DepthFirst = 1 };

const std::vector<int32_t>& CachedTree(int32_t Joints, TreeOrder Numbering) {
  static std::map<std::pair<int32_t, TreeOrder>, std::vector<int32_t>> Made;
  auto& Parents = Made[{Joints, Numbering}];
  if (!Parents.empty()) return Parents;
  // Grown joint by joint: half the time the chain goes on, else a
  // branch starts at a random earlier joint.
  std::mt19937 Random(12);
  std::vector<int32_t> Grown(static_cast<size_t>(Joints), -1);
  std::vector<std::vector<int32_t>> Children(static_cast<size_t>(Joints));
  for (int32_t j = 1; j < Joints; ++j) {
    Grown[j] = Random() % 2 != 0 ? j - 1 : static_cast<int32_t>(Random() % static_cast<uint32_t>(j));
    Children[Grown[j]].push_back(j);
  }
  std::vector<int32_t> Visit;  // grown joints in the new numbering's order
  if (Numbering == TreeOrder::BreadthFirst) {
    Visit.push_back(0);
    for (size_t k = 0; k < Visit.size(); ++k)
      for (int32_t c : Children[Visit[k]]) Visit.push_back(c);
  } else {
    std::vector<int32_t> Stack = {0};
    while (!Stack.empty()) {
      const int32_t j = Stack.back();
      Stack.pop_back();
      Visit.push_back(j);
      for (auto c = Children[j].rbegin(); c != Children[j].rend(); ++c) Stack.push_back(*c);
    }
  }
  std::vector<int32_t> Number(static_cast<size_t>(Joints));
  for (int32_t k = 0; k < Joints; ++k) Number[Visit[k]] = k;
  Parents.assign(static_cast<size_t>(Joints), -1);
  for (int32_t j = 1; j < Joints; ++j) Parents[Number[j]] = Number[Grown[j]];
  return Parents;
}

// Local poses into model poses on the tree of CachedTree. Range: level,
// joints, numbering (0 breadth-first, 1 depth-first); one pose per call.
void TreeLocalToModel(benchmark::State& State) {
  const int32_t Level = static_cast<int32_t>(State.range(0));
  const int32_t Joints = static_cast<int32_t>(State.range(1));
  const auto Numbering = static_cast<TreeOrder>(State.range(2));
  if (Skip(State, Level)) return;
  Pin P(PoseLocalToModelModule, Level);
  const uint8_t* Table = reinterpret_cast<const uint8_t*>(CachedTree(Joints, Numbering).data());
  std::vector<uint16_t> Order(static_cast<size_t>(Joints));
  for (int32_t j = 0; j < Joints; ++j) Order[j] = static_cast<uint16_t>(j);
  const std::vector<Transform>& Local = CachedPoses(static_cast<size_t>(Joints), 1);
  std::vector<Transform> Model = CachedPoses(static_cast<size_t>(Joints), 2);
  for (auto _ : State) {
    if (Level == ReferenceLevel)
      reference::ConvertPoseLocalToModel(Model.data(), Local.data(), Order.data(), Table, 4, 0, Joints);
    else
      ConvertPoseLocalToModel(Model.data(), Local.data(), Order.data(), Table, 4, 0, Joints);
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations() * Joints);
  State.SetLabel(std::string(Numbering == TreeOrder::BreadthFirst ? "breadth-first, " : "depth-first, ") +
                 (Level == ReferenceLevel ? "scalar reference" : "level " + std::to_string(Level)));
}

// A blend of Layers sampled poses into one: the first scaled by its weight,
// the others accumulated, the rotations normalised. Range: level, joints,
// layers; one blended pose per call. The weights sum to 1.
void BlendLayers(benchmark::State& State) {
  const int32_t Level = static_cast<int32_t>(State.range(0));
  const int32_t Joints = static_cast<int32_t>(State.range(1));
  const int32_t Layers = static_cast<int32_t>(State.range(2));
  if (Skip(State, Level)) return;
  Pin Operations(PoseOperationsModule, Level);
  Pin Normalize(PoseNormalizeResetModule, Level);
  std::vector<const Transform*> Sources;
  for (int32_t l = 0; l < Layers; ++l) Sources.push_back(CachedPoses(static_cast<size_t>(Joints), 10 + l).data());
  const float Weights[] = {0.5f, 0.3f, 0.2f};
  std::vector<Transform> Out(static_cast<size_t>(Joints));
  for (auto _ : State) {
    if (Level == ReferenceLevel) {
      reference::ScalePoseByWeight(Sources[0], Out.data(), Weights[0], Joints);
      for (int32_t l = 1; l < Layers; ++l) reference::AccumulateWeightedPose(Sources[l], Out.data(), Weights[l], Joints);
      reference::NormalizePoseRotations(Out.data(), Joints);
    } else {
      ScalePoseByWeight(Sources[0], Out.data(), Weights[0], Joints);
      for (int32_t l = 1; l < Layers; ++l) AccumulateWeightedPose(Sources[l], Out.data(), Weights[l], Joints);
      NormalizePoseRotations(Out.data(), Joints);
    }
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations() * Joints);
  State.SetLabel(Level == ReferenceLevel ? "scalar reference" : "level " + std::to_string(Level));
}

void TreeArguments(benchmark::internal::Benchmark* B) {
  for (int64_t Level : {-1, 0, 1, 2, 3, 5})
    for (int64_t Joints : {64, 256})
      for (int64_t Numbering : {0, 1}) B->Args({Level, Joints, Numbering});
}
void LayerArguments(benchmark::internal::Benchmark* B) {
  for (int64_t Level : {-1, 0, 1, 2, 3, 5})
    for (int64_t Joints : {64, 256})
      for (int64_t Layers : {2, 3}) B->Args({Level, Joints, Layers});
}

// The external joints of one source: Context is the external pose.
const Transform* ExternalPoseJoint(void* Context, int32_t, int32_t JointIndex) {
  return static_cast<const Transform*>(Context) + JointIndex;
}

// Installs ExternalPoseJoint for the benchmark's life.
struct ExternalProvider {
  ExternalProvider() { SetExternalJointTransformProvider(ExternalPoseJoint); }
  ~ExternalProvider() { SetExternalJointTransformProvider(nullptr); }
};

// The work arrays of the external blend, one pose long: scratch that every
// pose reuses, so they stay in the cache.
struct BlendWork {
  explicit BlendWork(int32_t Joints)
      : Rotations(3, std::vector<Quaternion>(static_cast<size_t>(Joints))),
        Scales(3, std::vector<Vector3>(static_cast<size_t>(Joints))) {}
  std::vector<std::vector<Quaternion>> Rotations;
  std::vector<std::vector<Vector3>> Scales;
  float MaximumWeight = 0.0f;
};

// Blends each input pose toward its external pose (one source) into the
// output pose: the input and external joints read and the output written.
// One joint in eight keeps its input, one in eight takes the external
// joint, the others blend at weights between 0.2 and 0.8.
void BlendExternalPose(benchmark::State& State) {
  const ExternalProvider Provider;
  RunPoses(State, PoseOperationsModule, 3 * JointBytes, [](const PoseCase& C) {
    const Transform* Input = CachedPoses(C.Total(), 1).data();
    const Transform* External = CachedPoses(C.Total(), 4).data();
    const int32_t* Parents = CachedSkeleton(C.Joints).data();
    std::mt19937 Random(9);
    std::uniform_real_distribution<float> Partial(0.2f, 0.8f);
    std::vector<ExternalJointSource> Sources(static_cast<size_t>(C.Joints));
    for (int32_t j = 0; j < C.Joints; ++j) Sources[j] = {0, j % 8 == 0 ? 0.0f : j % 8 == 1 ? 1.0f : Partial(Random)};
    return [Input, External, Parents, Sources = std::move(Sources), W = BlendWork(C.Joints),
            Output = CachedPoses(C.Total(), 2), J = C.Joints](bool Reference, int64_t p) mutable {
      Transform* Out = Output.data() + p * J;
      void* Context = const_cast<Transform*>(External + p * J);
      if (Reference) {
        reference::BlendPoseWithExternalJoints(Out, Input + p * J, Context, W.Rotations[0].data(), W.Scales[0].data(),
                                               W.Rotations[1].data(), W.Scales[1].data(), W.Rotations[2].data(),
                                               W.Scales[2].data(), &W.MaximumWeight, Sources.data(), Parents, J);
      } else {
        BlendPoseWithExternalJoints(Out, Input + p * J, Context, W.Rotations[0].data(), W.Scales[0].data(),
                                    W.Rotations[1].data(), W.Scales[1].data(), W.Rotations[2].data(),
                                    W.Scales[2].data(), &W.MaximumWeight, Sources.data(), Parents, J);
      }
    };
  });
}

// Joints 4x4 matrices, made once per count (the values do not matter to a
// gather).
const std::vector<Matrix44>& CachedPalettes(size_t Joints) {
  static std::map<size_t, std::vector<Matrix44>> Made;
  auto& Palettes = Made[Joints];
  if (Palettes.empty()) {
    Palettes.resize(Joints);
    for (size_t i = 0; i < Joints; ++i)
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) Palettes[i].M[r][c] = static_cast<float>(i % 1000) + 0.25f * (4.0f * r + c);
  }
  return Palettes;
}

// One skinning palette of 4x4 matrices per pose, gathered through a skin's
// index table (a permutation of the joints, the same for every pose) into
// 3x4 matrices: 64 bytes read and 48 written per joint.
void GatherPalette(benchmark::State& State) {
  RunPoses(State, PaletteGatherModule, 64 + 48, [](const PoseCase& C) {
    const Matrix44* Source = CachedPalettes(C.Total()).data();
    std::vector<uint16_t> Indices(static_cast<size_t>(C.Joints));
    for (int32_t j = 0; j < C.Joints; ++j) Indices[j] = static_cast<uint16_t>(j);
    std::shuffle(Indices.begin(), Indices.end(), std::mt19937(10));
    return [Source, Indices = std::move(Indices), Output = std::vector<Matrix3x4>(C.Total()), J = C.Joints](
               bool Reference, int64_t p) mutable {
      if (Reference) reference::GatherPaletteMatrices3x4(Output.data() + p * J, Source + p * J, Indices.data(), J);
      else GatherPaletteMatrices3x4(Output.data() + p * J, Source + p * J, Indices.data(), J);
    };
  });
}

// One shape per joint, placed by the joint's transform in each pose: the
// shapes (angles, center, sizes) are the same for every pose. Per joint the
// 48-byte base is read and bytes 0..24 of the bounds record written.
struct JointShape {
  EulerRotation Angles;
  Vector3 Center;
  float Size[3];
};

std::vector<JointShape> RandomShapes(int32_t Joints) {
  std::mt19937 Random(11);
  std::uniform_real_distribution<float> Angle(-180.0f, 180.0f), Offset(-0.2f, 0.2f), Size(0.05f, 0.5f);
  std::vector<JointShape> Shapes(static_cast<size_t>(Joints));
  for (JointShape& S : Shapes) {
    S.Angles = {Angle(Random), Angle(Random), Angle(Random)};
    S.Center = {Offset(Random), Offset(Random), Offset(Random)};
    S.Size[0] = Size(Random), S.Size[1] = Size(Random), S.Size[2] = Size(Random);
  }
  return Shapes;
}

constexpr int64_t ShapeBoundsBytes = JointBytes + 25;

// K(Reference, Output, Base, Shape) computes the bounds of one shape, by the
// scalar reference or the dispatched kernel.
template <typename Kernel>
void RunShapeBounds(benchmark::State& State, Kernel K) {
  RunPoses(State, ShapeBoundsModule, ShapeBoundsBytes, [&](const PoseCase& C) {
    const Transform* Bases = CachedPoses(C.Total(), 2).data();
    return [Bases, Shapes = RandomShapes(C.Joints), Bounds = std::vector<BoundsRecord>(C.Total()), J = C.Joints, K](
               bool Reference, int64_t p) mutable {
      BoundsRecord* Out = Bounds.data() + p * J;
      const Transform* Base = Bases + p * J;
      for (int32_t j = 0; j < J; ++j) K(Reference, Out + j, Base + j, Shapes[j]);
    };
  });
}
void BoxShapeBounds(benchmark::State& State) {
  RunShapeBounds(State, [](bool Reference, BoundsRecord* Out, const Transform* Base, const JointShape& S) {
    const float* Size = S.Size;
    if (Reference) reference::ComputeBoxShapeBounds(Out, Base, 1.5f, &S.Angles, &S.Center, Size[0], Size[1], Size[2]);
    else ComputeBoxShapeBounds(Out, Base, 1.5f, &S.Angles, &S.Center, Size[0], Size[1], Size[2]);
  });
}
void CapsuleShapeBounds(benchmark::State& State) {
  RunShapeBounds(State, [](bool Reference, BoundsRecord* Out, const Transform* Base, const JointShape& S) {
    const float Radius = S.Size[0], Length = 4 * S.Size[1];
    if (Reference) reference::ComputeCapsuleShapeBounds(Out, Base, 1.5f, &S.Angles, &S.Center, Radius, Length);
    else ComputeCapsuleShapeBounds(Out, Base, 1.5f, &S.Angles, &S.Center, Radius, Length);
  });
}

// One pose of 64 and of 256 joints (cache-resident), 10,000 poses of 64
// joints (30 MB a pose array), and as many poses of 64 joints as make each
// pose array four times the last-level cache (memory-resident whatever the
// cache).
int64_t PosesBeyondTheCache() {
  constexpr int64_t PoseBytes = 64 * static_cast<int64_t>(sizeof(Transform));
  return (4 * LastLevelCacheBytes() + PoseBytes - 1) / PoseBytes;
}

void PoseArguments(benchmark::internal::Benchmark* B) {
  for (int64_t Level : {-1, 0, 1, 2, 3, 5}) {
    B->Args({Level, 64, 1});
    B->Args({Level, 256, 1});
    B->Args({Level, 64, 10000});
    B->Args({Level, 64, PosesBeyondTheCache()});
  }
}

BENCHMARK(AccumulatePose)->Apply(PoseArguments);
BENCHMARK(AdditivePose)->Apply(PoseArguments);
BENCHMARK(ScalePose)->Apply(PoseArguments);
BENCHMARK(NormalizePose)->Apply(PoseArguments);
BENCHMARK(NeutralPose)->Name("ResetPose")->Apply(PoseArguments);
BENCHMARK(RotationsLocalToModel)->Apply(PoseArguments);
BENCHMARK(RotationsModelToLocal)->Apply(PoseArguments);
BENCHMARK(PoseLocalToModel)->Apply(PoseArguments);
BENCHMARK(BlendExternalPose)->Apply(PoseArguments);
BENCHMARK(GatherPalette)->Apply(PoseArguments);
BENCHMARK(BoxShapeBounds)->Apply(PoseArguments);
BENCHMARK(CapsuleShapeBounds)->Apply(PoseArguments);
BENCHMARK(TreeLocalToModel)->Apply(TreeArguments);
BENCHMARK(BlendLayers)->Apply(LayerArguments);

// ---------------------------------------------------------------------------
// Sampling a 256-joint clip of 60 frames.

constexpr int32_t ClipJoints = 256;
constexpr int32_t ClipFrames = 60;

struct BenchClip {
  std::vector<uint8_t> Data;
  std::vector<TrackRecord> Tracks;
  std::vector<PackedTrackRecord> PackedTracks;
  std::vector<int32_t> Scales;
  int32_t ScaleStride = 0;
  std::vector<TrackSampleEntry> Entries;
};

// Key frames of one track: every frame, or (timed) a thinned irregular set.
std::vector<int32_t> Frames(std::mt19937& Random, bool Thinned) {
  std::vector<int32_t> F = {0};
  while (F.back() < ClipFrames - 1) F.push_back(std::min(ClipFrames - 1, F.back() + (Thinned ? 1 + int(Random() % 4) : 1)));
  return F;
}

RotationKeyframes Rotations(std::mt19937& Random, const std::vector<int32_t>& F) {
  std::uniform_real_distribution<float> U(0.1f, 1.0f);
  const float A[3] = {U(Random), U(Random), U(Random)};
  const float L = std::sqrt(A[0] * A[0] + A[1] * A[1] + A[2] * A[2]);
  RotationKeyframes R;
  R.Frames = F;
  for (int32_t f : F) {
    const float S = std::sin(0.02f * f + 0.1f) / L;
    R.Values.push_back({A[0] * S, A[1] * S, A[2] * S, std::cos(0.02f * f + 0.1f)});
  }
  return R;
}

VectorKeyframes Vectors(std::mt19937& Random, const std::vector<int32_t>& F) {
  std::uniform_real_distribution<float> U(-50.0f, 50.0f);
  const float A[3] = {U(Random), U(Random), U(Random)};
  VectorKeyframes V;
  V.Frames = F;
  for (int32_t f : F) V.Values.push_back({A[0] + 0.1f * f, A[1] - 0.2f * f, A[2]});
  return V;
}

// IrregularQuarters of every four tracks (timed keys) are thinned, the
// others keep one key a frame.
BenchClip MakeKeyedClip(KeySpacing Spacing, TrackKeyFormat Format, int32_t IrregularQuarters = 4) {
  std::mt19937 Random(5);
  const TrackKeyFormat Vector = Format <= TrackKeyFormat::Packed32Ranged ? Format : TrackKeyFormat::Packed32Ranged;
  KeyedClipWriter W(Spacing, Format, Vector, Vector, ClipFrames);
  BenchClip C;
  for (int32_t j = 0; j < ClipJoints; ++j) {
    const int32_t T = W.AddTrack();
    const auto F = Frames(Random, Spacing == KeySpacing::Timed && j % 4 < IrregularQuarters);
    W.SetRotation(T, Rotations(Random, F));
    W.SetTranslation(T, Vectors(Random, F));
    W.SetScale(T, Vectors(Random, F));
    C.Entries.push_back({j, j});
  }
  C.Data = W.KeyData();
  C.Tracks = W.Tracks();
  C.Scales = W.ScaleTable();
  C.ScaleStride = KeyedClipWriter::ScaleTrackStride;
  return C;
}

BenchClip MakePackedClip() {
  std::mt19937 Random(6);
  PackedClipWriter W(ClipFrames);
  const PackedValueType RotationTypes[] = {PackedValueType::RangePacked, PackedValueType::Fixed16,
                                           PackedValueType::Normalized32, PackedValueType::Float32};
  BenchClip C;
  for (int32_t j = 0; j < ClipJoints; ++j) {
    const int32_t T = W.AddTrack();
    const bool Timed = j % 3 == 0;
    const auto F = Frames(Random, Timed);
    W.SetRotation(T, Rotations(Random, F), {RotationTypes[j % 4], 7, Timed});
    W.SetTranslation(T, Vectors(Random, F), {PackedValueType::RangePacked, 7, Timed});
    W.SetScale(T, Vectors(Random, F), {PackedValueType::Float32, 0, Timed});
    C.Entries.push_back({j, j});
  }
  C.Data = W.KeyData();
  C.PackedTracks = W.Tracks();
  C.Scales = W.ScaleTable();
  C.ScaleStride = PackedClipWriter::ScaleTrackStride;
  return C;
}

// Range: level, key format (keyed schemes).
void SampleUniform(benchmark::State& State) {
  const int32_t Level = static_cast<int32_t>(State.range(0));
  const int32_t Format = static_cast<int32_t>(State.range(1));
  if (Skip(State, Level)) return;
  Pin P(UniformTrackSamplingModule, Level);
  const BenchClip C = MakeKeyedClip(KeySpacing::Uniform, static_cast<TrackKeyFormat>(Format));
  const int32_t VF = Format <= 3 ? Format : 3;
  std::vector<Transform> Pose(ClipJoints);
  float Time = 0.0f;
  for (auto _ : State) {
    Time = Time > 0.99f ? 0.013f : Time + 0.0171f;
    if (Level == ReferenceLevel) {
      reference::SampleRotationTracksUniform(Pose.data(), C.Entries.data(), C.Tracks.data(), C.Data.data(), 0, Time, 0, Format, ClipJoints);
      reference::SampleTranslationTracksUniform(Pose.data(), C.Entries.data(), C.Tracks.data(), C.Data.data(), 0, Time, 0, VF, ClipJoints);
      reference::SampleScaleTracksUniform(Pose.data(), C.Entries.data(), C.Scales.data(), C.ScaleStride, C.Data.data(), 0, Time, 0, VF, ClipJoints);
    } else {
      SampleRotationTracksUniform(Pose.data(), C.Entries.data(), C.Tracks.data(), C.Data.data(), 0, Time, 0, Format, ClipJoints);
      SampleTranslationTracksUniform(Pose.data(), C.Entries.data(), C.Tracks.data(), C.Data.data(), 0, Time, 0, VF, ClipJoints);
      SampleScaleTracksUniform(Pose.data(), C.Entries.data(), C.Scales.data(), C.ScaleStride, C.Data.data(), 0, Time, 0, VF, ClipJoints);
    }
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations() * ClipJoints);
  State.SetLabel(Level == ReferenceLevel ? "scalar reference" : "level " + std::to_string(Level));
}

// Range: level, key format, how many tracks in four have irregular key
// frames (the others one key a frame).
void SampleTimed(benchmark::State& State) {
  const int32_t Level = static_cast<int32_t>(State.range(0));
  const int32_t Format = static_cast<int32_t>(State.range(1));
  const int32_t IrregularQuarters = static_cast<int32_t>(State.range(2));
  if (Skip(State, Level)) return;
  Pin P(TimedTrackSamplingModule, Level);
  const BenchClip C = MakeKeyedClip(KeySpacing::Timed, static_cast<TrackKeyFormat>(Format), IrregularQuarters);
  const int32_t VF = Format <= 3 ? Format : 3;
  std::vector<Transform> Pose(ClipJoints);
  float Time = 0.0f;
  for (auto _ : State) {
    Time = Time > 0.99f ? 0.013f : Time + 0.0171f;
    if (Level == ReferenceLevel) {
      reference::SampleRotationTracksTimed(Pose.data(), C.Entries.data(), C.Tracks.data(), C.Data.data(), ClipFrames, Time, 0, Format, ClipJoints);
      reference::SampleTranslationTracksTimed(Pose.data(), C.Entries.data(), C.Tracks.data(), C.Data.data(), ClipFrames, Time, 0, VF, ClipJoints);
      reference::SampleScaleTracksTimed(Pose.data(), C.Entries.data(), C.Scales.data(), C.ScaleStride, C.Data.data(), ClipFrames, Time, 0, VF, ClipJoints);
    } else {
      SampleRotationTracksTimed(Pose.data(), C.Entries.data(), C.Tracks.data(), C.Data.data(), ClipFrames, Time, 0, Format, ClipJoints);
      SampleTranslationTracksTimed(Pose.data(), C.Entries.data(), C.Tracks.data(), C.Data.data(), ClipFrames, Time, 0, VF, ClipJoints);
      SampleScaleTracksTimed(Pose.data(), C.Entries.data(), C.Scales.data(), C.ScaleStride, C.Data.data(), ClipFrames, Time, 0, VF, ClipJoints);
    }
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations() * ClipJoints);
  State.SetLabel(Level == ReferenceLevel ? "scalar reference" : "level " + std::to_string(Level));
}

void SampleMixed(benchmark::State& State) {
  const int32_t Level = static_cast<int32_t>(State.range(0));
  if (Skip(State, Level)) return;
  Pin P(MixedTrackSamplingModule, Level);
  const BenchClip C = MakePackedClip();
  std::vector<Transform> Pose(ClipJoints);
  float Time = 0.0f;
  for (auto _ : State) {
    Time = Time > 0.99f ? 0.013f : Time + 0.0171f;
    if (Level == ReferenceLevel) {
      reference::SampleRotationTracksMixed(Pose.data(), C.Entries.data(), C.PackedTracks.data(), C.Data.data(), ClipFrames, 0, Time, 0, ClipJoints);
      reference::SampleTranslationTracksMixed(Pose.data(), C.Entries.data(), C.PackedTracks.data(), C.Data.data(), ClipFrames, 0, Time, 0, ClipJoints);
      reference::SampleScaleTracksMixed(Pose.data(), C.Entries.data(), C.Scales.data(), C.ScaleStride, C.Data.data(), ClipFrames, 0, Time, 0, ClipJoints);
    } else {
      SampleRotationTracksMixed(Pose.data(), C.Entries.data(), C.PackedTracks.data(), C.Data.data(), ClipFrames, 0, Time, 0, ClipJoints);
      SampleTranslationTracksMixed(Pose.data(), C.Entries.data(), C.PackedTracks.data(), C.Data.data(), ClipFrames, 0, Time, 0, ClipJoints);
      SampleScaleTracksMixed(Pose.data(), C.Entries.data(), C.Scales.data(), C.ScaleStride, C.Data.data(), ClipFrames, 0, Time, 0, ClipJoints);
    }
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations() * ClipJoints);
  State.SetLabel(Level == ReferenceLevel ? "scalar reference" : "level " + std::to_string(Level));
}

void SamplingArguments(benchmark::internal::Benchmark* B) {
  for (int64_t Format : {0, 2, 3, 4})
    for (int64_t Level : {-1, 0, 1, 2, 3, 5}) B->Args({Level, Format});
}
// Every track irregular in each key format; a quarter and three quarters of
// them in the formats of full and of packed rotations.
void TimedSamplingArguments(benchmark::internal::Benchmark* B) {
  for (int64_t Format : {0, 2, 3, 4})
    for (int64_t Irregular : {1, 3, 4})
      if (Irregular == 4 || Format == 0 || Format == 3)
        for (int64_t Level : {-1, 0, 1, 2, 3, 5}) B->Args({Level, Format, Irregular});
}
BENCHMARK(SampleUniform)->Apply(SamplingArguments);
BENCHMARK(SampleTimed)->Apply(TimedSamplingArguments);
BENCHMARK(SampleMixed)->Arg(-1)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(5);

}  // namespace

int main(int argc, char** argv) {
  RegisterMemoryRoof();
  // The level the dispatchers pick on this processor and the body it runs.
  const SimdLevel Level = DetectSimdLevel();
  benchmark::AddCustomContext("processor level", std::to_string(Level));
  benchmark::AddCustomContext("dispatched body", "level " + std::to_string(SimdBodyForLevel(Level)));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
