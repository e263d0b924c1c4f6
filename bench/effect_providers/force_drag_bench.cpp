// The force provider's integration bodies at 1e3 instances (cache-resident)
// and 1e6 instances (from memory), with the memory roof measured in the same
// program:
//
//   ForceDrag/<variant>/<n>  one call of the variant over n instances; the
//                            letters say which of force, drag and mass are
//                            constants (U) or registers (I); Scalar is the
//                            one-lane body (everything per instance).
//   Roof/Copy, Roof/Triad    bench/common/memory_roof.h.
//
// Targets: UUU at least 3x the one-lane body's instances/s at 1e3; at 1e6,
// every variant's bytes/s (register reads plus writes) at least 70% of
// Roof/Copy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench/common/memory_roof.h"
#include "effects/providers/functions/force_drag_provider.h"
#include "host/vm/vm_context.h"

namespace {

struct Variant {
  const char* Name;
  VmBodyFunction Body;
  bool ForceI, DragI, MassI;
};

const Variant Variants[] = {
    {"UUU", &IntegrateForceDragUUU, false, false, false}, {"UUI", &IntegrateForceDragUUI, false, false, true},
    {"UIU", &IntegrateForceDragUIU, false, true, false},  {"UII", &IntegrateForceDragUII, false, true, true},
    {"IUU", &IntegrateForceDragIUU, true, false, false},  {"IUI", &IntegrateForceDragIUI, true, false, true},
    {"IIU", &IntegrateForceDragIIU, true, true, false},   {"Scalar", &IntegrateForceDragScalar, true, true, true},
};

// Per-instance floats one call reads and writes.
int64_t FloatsMoved(const Variant& V) { return 6 + (V.ForceI ? 3 : 0) + (V.DragI ? 1 : 0) + (V.MassI ? 1 : 0) + 9; }

// One register file (21 registers of Instances lanes) per cold copy.
struct Batch {
  std::vector<float> Registers;
  std::vector<uint16_t> Stream;
};

void BM_ForceDrag(benchmark::State& State, const Variant* V) {
  const int32_t Instances = int32_t(State.range(0));
  const int64_t Bytes = FloatsMoved(*V) * 4 * int64_t(Instances);
  const int32_t Copies = Instances >= 100000 ? ColdCopies(Bytes) : 1;
  const float Constants[6] = {1.0f / 60.0f, 0.5f, -9.8f, 1.25f, 0.3f, 2.0f};
  const uint8_t* ChunkBase = reinterpret_cast<const uint8_t*>(Constants);
  const int32_t ChunkSize = sizeof(Constants);
  std::mt19937 Random(7);
  std::uniform_real_distribution<float> Value(0.1f, 4.0f);
  std::vector<Batch> Batches(static_cast<size_t>(Copies));
  for (Batch& B : Batches) {
    B.Registers.resize(size_t(21) * size_t(Instances));
    for (float& R : B.Registers) R = Value(Random);
    const bool PerInstance[6] = {false, V->ForceI, V->ForceI, V->ForceI, V->DragI, V->MassI};
    for (int32_t k = 0; k < 12; ++k) {
      const bool Register = k >= 6 || PerInstance[k];
      B.Stream.push_back(Register ? uint16_t(VmRegisterOperandFlag | k) : uint16_t(4 * k));
    }
    for (int32_t k = 0; k < 9; ++k) B.Stream.push_back(uint16_t(12 + k));
  }
  int32_t Next = 0;
  for (auto _ : State) {
    Batch& B = Batches[size_t(Next)];
    Next = (Next + 1) % Copies;
    VmContext Context;
    Context.OperandCursor = B.Stream.data();
    Context.ConstantChunkBases = &ChunkBase;
    Context.ConstantChunkSizes = &ChunkSize;
    Context.ConstantChunkCount = 1;
    Context.InstanceCount = Instances;
    Context.RegisterBase = reinterpret_cast<uint8_t*>(B.Registers.data());
    Context.RegisterPitch = uint32_t(4 * Instances);
    Context.RegisterCount = 21;
    V->Body(Context);
    benchmark::DoNotOptimize(B.Registers.data());
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations() * Instances);
  State.SetBytesProcessed(State.iterations() * Bytes);
}

const int Registered = [] {
  RegisterMemoryRoof();
  for (const Variant& V : Variants) {
    benchmark::RegisterBenchmark((std::string("ForceDrag/") + V.Name).c_str(), BM_ForceDrag, &V)
        ->Arg(1000)
        ->Arg(1000000);
  }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
