// Renderer C's processor sort of the particles by view depth (the path of
// FillViewDrawData below the GPU threshold) against std::sort of the same
// (key, index) pairs; see README.md.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "effects/render/effect_renderer.h"
#include "effects/render/effect_renderer_settings.h"
#include "effects/runtime/emitter_runtime.h"
#include "effects/runtime/testing/data_set_layouts.h"
#include "bench/effects/card_scene.h"

namespace {

void BM_RendererCProcessorSort(benchmark::State& State) {
  CardScene Scene(int32_t(State.range(0)));
  std::vector<uint32_t> Out(size_t(State.range(0)));
  for (auto _ : State) {
    SortParticleIndicesOnCpu(*Scene.Renderer, Scene.Request, 0, *Scene.Set.CurrentBuffer, Out.data());
    benchmark::DoNotOptimize(Out.data());
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}
BENCHMARK(BM_RendererCProcessorSort)->Arg(10000)->Arg(100000);

// The baseline: the same depth keys, then std::sort of (key, index) pairs,
// far first.
void BM_StdSortDepthPairs(benchmark::State& State) {
  CardScene Scene(int32_t(State.range(0)));
  const ParticleDataBuffer& Buffer = *Scene.Set.CurrentBuffer;
  const int32_t Count = Buffer.NumInstances;
  std::vector<std::pair<float, uint32_t>> Pairs(static_cast<size_t>(Count));
  std::vector<uint32_t> Out(static_cast<size_t>(Count));
  for (auto _ : State) {
    Scene.ForEachViewDepth([&](int32_t I, float Depth) { Pairs[size_t(I)] = {Depth, uint32_t(I)}; });
    std::sort(Pairs.begin(), Pairs.end(), [](const auto& A, const auto& B) { return A.first > B.first; });
    for (int32_t I = 0; I < Count; ++I) Out[size_t(I)] = Pairs[size_t(I)].second;
    benchmark::DoNotOptimize(Out.data());
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}
BENCHMARK(BM_StdSortDepthPairs)->Arg(10000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
