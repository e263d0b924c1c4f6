// EffectRenderer::SortParticlesOnProcessor by view depth at 10^4, 10^5 and
// 10^6 particles, on its radix path and its comparison path, against the
// same keys computed in a loop and std::sort of the same records; see
// README.md.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "effects/render/effect_renderer.h"
#include "effects/render/effect_renderer_settings.h"
#include "effects/runtime/emitter_runtime.h"
#include "effects/runtime/layout_matching.h"
#include "effects/runtime/runtime_module_settings.h"
#include "effects/runtime/testing/data_set_layouts.h"
#include "bench/effects/card_scene.h"

namespace {

void RunProcessorSort(benchmark::State& State, int32_t Threshold) {
  CardScene Scene(int32_t(State.range(0)));
  std::vector<uint32_t> Out(size_t(State.range(0)));
  const int32_t Saved = ParticleRadixSortThreshold;
  ParticleRadixSortThreshold = Threshold;
  for (auto _ : State) {
    EffectRenderer::SortParticlesOnProcessor(*Scene.Renderer, Scene.Request, 0, *Scene.Set.CurrentBuffer, Out.data());
    benchmark::DoNotOptimize(Out.data());
  }
  ParticleRadixSortThreshold = Saved;
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

void BM_SortParticlesRadix(benchmark::State& State) { RunProcessorSort(State, 400); }
void BM_SortParticlesComparison(benchmark::State& State) { RunProcessorSort(State, -1); }
BENCHMARK(BM_SortParticlesRadix)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SortParticlesComparison)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// The baseline: the same far-first depth keys in a plain loop, then
// std::sort of the same 8-byte records.
void BM_StdSortSameRecords(benchmark::State& State) {
  CardScene Scene(int32_t(State.range(0)));
  const ParticleDataBuffer& Buffer = *Scene.Set.CurrentBuffer;
  const int32_t Count = Buffer.NumInstances;
  std::vector<UInt32KeyedRecord> Records(static_cast<size_t>(Count));
  std::vector<uint32_t> Out(static_cast<size_t>(Count));
  for (auto _ : State) {
    Scene.ForEachViewDepth([&](int32_t I, float Depth) {
      uint32_t Bits;
      std::memcpy(&Bits, &Depth, 4);
      Records[size_t(I)] = UInt32KeyedRecord{0x7FFFFFFFu - (Bits & 0x7FFFFFFFu), uint32_t(I)};
    });
    std::sort(Records.begin(), Records.end(),
              [](const UInt32KeyedRecord& A, const UInt32KeyedRecord& B) { return A.Key < B.Key; });
    for (int32_t I = 0; I < Count; ++I) Out[size_t(I)] = Records[size_t(I)].Value;
    benchmark::DoNotOptimize(Out.data());
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}
BENCHMARK(BM_StdSortSameRecords)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
