// Animation kernels per processor level against their scalar references and
// a memory-bandwidth roof (bench/common/memory_roof.h). Names:
// <kernel>/<level, -1 for the scalar reference>/<joints>/<poses> for the pose
// kernels, <scheme>/<level>[/<key format>] for the sampling ones;
// summarize.py prints the table.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "bench/common/memory_roof.h"
#include "kernels/animation/animation_modules.h"
#include "kernels/animation/kernel_reference.h"
#include "kernels/animation/mixed_track_sampling.h"
#include "kernels/animation/pose_normalize.h"
#include "kernels/animation/pose_operations.h"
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

// Poses: joints per pose and number of poses (each call one pose).
// PoseArrays: the 48-byte joints each call reads or writes per joint (two
// reads and a write for accumulate and additive, a read and a write for
// scale and normalise).
template <typename Kernel, typename ReferenceKernel>
void RunPoseKernel(benchmark::State& State, SimdKernelModule& Module, int64_t PoseArrays, Kernel K,
                   ReferenceKernel R, uint32_t SourceSeed = 1) {
  const int32_t Level = static_cast<int32_t>(State.range(0));
  const int32_t Joints = static_cast<int32_t>(State.range(1));
  const int64_t Poses = State.range(2);
  if (Skip(State, Level)) return;
  Pin P(Module, Level);
  const auto& Source = CachedPoses(static_cast<size_t>(Joints * Poses), SourceSeed);
  auto Target = CachedPoses(static_cast<size_t>(Joints * Poses), 2);
  for (auto _ : State) {
    for (int64_t p = 0; p < Poses; ++p) {
      if (Level == ReferenceLevel) R(Source.data() + p * Joints, Target.data() + p * Joints, Joints);
      else K(Source.data() + p * Joints, Target.data() + p * Joints, Joints);
    }
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations() * Joints * Poses);
  State.SetBytesProcessed(State.iterations() * Joints * Poses * PoseArrays * static_cast<int64_t>(sizeof(Transform)));
  State.SetLabel(Level == ReferenceLevel ? "scalar reference" : "level " + std::to_string(Level));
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

BenchClip MakeKeyedClip(KeySpacing Spacing, TrackKeyFormat Format) {
  std::mt19937 Random(5);
  const TrackKeyFormat Vector = Format <= TrackKeyFormat::Packed32Ranged ? Format : TrackKeyFormat::Packed32Ranged;
  KeyedClipWriter W(Spacing, Format, Vector, Vector, ClipFrames);
  BenchClip C;
  for (int32_t j = 0; j < ClipJoints; ++j) {
    const int32_t T = W.AddTrack();
    const auto F = Frames(Random, Spacing == KeySpacing::Timed);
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

void SampleTimed(benchmark::State& State) {
  const int32_t Level = static_cast<int32_t>(State.range(0));
  const int32_t Format = static_cast<int32_t>(State.range(1));
  if (Skip(State, Level)) return;
  Pin P(TimedTrackSamplingModule, Level);
  const BenchClip C = MakeKeyedClip(KeySpacing::Timed, static_cast<TrackKeyFormat>(Format));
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
BENCHMARK(SampleUniform)->Apply(SamplingArguments);
BENCHMARK(SampleTimed)->Apply(SamplingArguments);
BENCHMARK(SampleMixed)->Arg(-1)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(5);

}  // namespace

int main(int argc, char** argv) {
  RegisterMemoryRoof();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
