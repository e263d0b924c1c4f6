// The renderers' vertex gather against a plain copy of the same floats:
//
//   Gather/<n>   GatherAttributeVertexData of a light renderer with three
//                slots (position 3, colour 4, radius 1: 8 rows of n floats,
//                compact vertex data) from a particle buffer of n instances
//                into the frame's dynamic read buffer, rewound each time.
//   Memcpy/<n>   one memcpy of the same 8 x n floats between two buffers.
//
// Target: Gather within 1.2x of Memcpy's time at each n.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "effects/render/mesh_light_renderers.h"
#include "effects/render/vm_type_cache.h"
#include "effects/runtime/emitter_runtime.h"
#include "effects/runtime/runtime_module_settings.h"
#include "effects/runtime/testing/data_set_layouts.h"
#include "effects/runtime/vm_type_registry.h"
#include "host/objects/objects.h"

namespace {

constexpr int32_t Rows = 8;

struct GatherSetup {
  explicit GatherSetup(int32_t Count) {
    InitVmTypeCache();
    BuildWellKnownAttributes();
    RendererCompactVertexData = 1;
    TestLayoutBuilder Layout(u"Gather");
    Layout.Add(u"Pos", TestVector3Type(), 3, 0).Add(u"Color", TestVector4Type(), 4, 0);
    Layout.Add(u"Radius", TestFloatType(), 1, 0);
    Set = std::make_unique<ParticleDataSet>(Layout.Record);
    ParticleDataBuffer* Buffer = Set->BeginWriteBuffer(true);
    Set->PrepareDestinationBuffer(Count, false);
    for (int32_t i = 0; i < Count; ++i) {
      for (uint32_t Row = 0; Row < uint32_t(Rows); ++Row) Buffer->GetFloatRow(Row)[i] = float(Row) + 0.001f * float(i);
    }
    Buffer->NumInstances = Count;
    Set->EndWriteBuffer(true);
    Asset.SimulationTarget = SimulationTargetCpu;
    Owned = Runtime.DataSet;
    Runtime.DataSet = Set.get();
    Runtime.Asset = &Asset;
    Settings = ConstructObject<RendererSettingsD>(GetDefaultObjectOwner());
    for (VariableTriple& Binding : Settings->Bindings) Binding.DataSet = VmVariable();
    Renderer = std::make_unique<EffectRendererD>(0, *Settings, Runtime);
    Renderer->ResizeAttributeSlots(3, true);
    Renderer->BindAttribute(*Set, Set->Variables[0], 0);
    Renderer->BindAttribute(*Set, Set->Variables[1], 1);
    Renderer->BindAttribute(*Set, Set->Variables[2], 2);
  }
  ~GatherSetup() {
    Renderer.reset();
    Runtime.DataSet = Owned;
    Runtime.Asset = nullptr;
  }

  EmitterAsset Asset;
  EmitterRuntime Runtime{nullptr};
  std::unique_ptr<ParticleDataSet> Set;
  ParticleDataSet* Owned = nullptr;
  RendererSettingsD* Settings = nullptr;
  std::unique_ptr<EffectRendererD> Renderer;
};

void BM_Gather(benchmark::State& State) {
  const int32_t Count = int32_t(State.range(0));
  GatherSetup Setup(Count);
  DynamicReadBuffer Allocator;
  RendererVertexAllocation Out;
  for (auto _ : State) {
    Setup.Renderer->GatherAttributeVertexData(Out, Allocator, *Setup.Set->CurrentBuffer);
    benchmark::DoNotOptimize(Out.Allocation.Data);
    benchmark::ClobberMemory();
    Allocator.EndFrame();
  }
  if (!Out.Allocation.Data || Out.Allocation.Count < uint32_t(Rows * Count)) State.SkipWithError("no gather");
  State.SetBytesProcessed(int64_t(State.iterations()) * Rows * Count * int64_t(sizeof(float)));
}

void BM_Memcpy(benchmark::State& State) {
  const int32_t Count = int32_t(State.range(0));
  std::vector<float> From(size_t(Rows) * size_t(Count), 1.0f), To(size_t(Rows) * size_t(Count));
  for (auto _ : State) {
    std::memcpy(To.data(), From.data(), From.size() * sizeof(float));
    benchmark::DoNotOptimize(To.data());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * Rows * Count * int64_t(sizeof(float)));
}

BENCHMARK(BM_Gather)->Name("Gather")->Arg(1000)->Arg(100000);
BENCHMARK(BM_Memcpy)->Name("Memcpy")->Arg(1000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
