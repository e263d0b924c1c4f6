// The data layer's hot paths against their baselines; see README.md.
#include <benchmark/benchmark.h>

#include <cstring>

#include "effects/runtime/particle_data.h"
#include "effects/runtime/script_context.h"
#include "effects/runtime/testing/data_set_layouts.h"
#include "effects/runtime/testing/script_builder.h"

namespace {

constexpr int32_t CopyInstances = 100000;
// One float variable per row, so a full copy moves 24 x 100000 x 4 = 9.6 million bytes.
constexpr int32_t CopyRows = 24;

// Each variable is a single float, so variable r is float row r. The two letters keep the names
// distinct up to 676 rows: 0 gives Raa, 25 gives Rza and 26 gives Rab.
NamedArraySetRecord RowsLayout(int32_t Rows) {
  TestLayoutBuilder Builder(u"BenchSet");
  for (int32_t r = 0; r < Rows; ++r) {
    char16_t VariableName[8] = {u'R', char16_t(u'a' + r % 26), char16_t(u'a' + r / 26), 0};
    Builder.Add(VariableName, TestFloatType(), 1, 0);
  }
  return Builder.Record;
}

// A set with a committed buffer of Count instances and an open destination.
struct CopyFixture {
  ParticleDataSet Set{RowsLayout(CopyRows)};
  ParticleDataBuffer* Source = nullptr;
  ParticleDataBuffer* Destination = nullptr;
  CopyFixture() {
    Set.ResetBuffers();
    Source = Set.BeginWriteBuffer(true);
    Set.PrepareDestinationBuffer(CopyInstances, false);
    for (int32_t r = 0; r < CopyRows; ++r) {
      // The largest value, 23 x 99999, is below 2^24, so each product is held exactly as a float.
      for (int32_t i = 0; i < CopyInstances; ++i) Source->GetFloatRow(uint32_t(r))[i] = float(r * i);
    }
    Source->NumInstances = CopyInstances;
    Set.EndWriteBuffer(true);
    // This second write stays open, so Source remains the current buffer and Destination can be
    // written by each iteration without being committed.
    Destination = Set.BeginWriteBuffer(true);
    Destination->Allocate(CopyInstances, false);
  }
};

void BM_CopyRange(benchmark::State& State) {
  CopyFixture Fixture;
  for (auto _ : State) {
    ParticleDataBuffer::CopyRange(*Fixture.Source, *Fixture.Destination, 0, 0, -1);
    benchmark::DoNotOptimize(Fixture.Destination->FloatData.GetData());
    // Makes the compiler treat the copied bytes as read, so it cannot drop the stores of an
    // iteration that the next one overwrites.
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * CopyRows * CopyInstances * 4);
}
BENCHMARK(BM_CopyRange);

void BM_CopyRowsWithMemcpy(benchmark::State& State) {
  CopyFixture Fixture;
  for (auto _ : State) {
    // Each row is found through its own pointer, so the baseline does not rely on rows lying next
    // to each other in memory.
    for (int32_t r = 0; r < CopyRows; ++r) {
      std::memcpy(Fixture.Destination->GetFloatRow(uint32_t(r)), Fixture.Source->GetFloatRow(uint32_t(r)),
                  size_t(CopyInstances) * 4);
    }
    benchmark::DoNotOptimize(Fixture.Destination->FloatData.GetData());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * CopyRows * CopyInstances * 4);
}
BENCHMARK(BM_CopyRowsWithMemcpy);

// Ten arithmetic ops between reading slot 0 and writing slot 1.
constexpr const char* TenOpScript =
    "input r0, 0, 0\n"
    "input r1, 0, 1\n"
    "input r2, 0, 2\n"
    "mul r3, r0, r1\n"
    "add r3, r3, r2\n"
    "mul r4, r3, 0.5\n"
    "sub r4, r4, r0\n"
    "max r4, r4, 0.0\n"
    "mad r5, r4, r1, r2\n"
    "mul r5, r5, r5\n"
    "add r5, r5, 1.0\n"
    "sqrt r6, r5\n"
    "div r6, r6, r5\n"
    "outputindex r7, 1, -1\n"
    "output 1, 0, r7, r6\n";

// Holds an assembled script, a committed input set and an output set whose write is left open, so
// that both script benchmarks run the same code over the same rows as often as they like.
struct RunFixture {
  EffectScript* Script = NewEffectScript(nullptr, nullptr);
  ParticleDataSet Input{RowsLayout(3)};
  ParticleDataSet Output{RowsLayout(1)};
  EmitterScriptContext Context;
  int32_t Count;
  explicit RunFixture(int32_t Count) : Count(Count) {
    TestScriptDescription Description;
    Description.Usage = EffectScriptUsageSystemUpdate;
    BuildTestScript(*Script, TenOpScript, Description);
    Input.ResetBuffers();
    ParticleDataBuffer* Buffer = Input.BeginWriteBuffer(true);
    Input.PrepareDestinationBuffer(Count, false);
    // The inputs vary with i but stay small. For i = 0 they are 0, 1 and -6: the max gives 0, the
    // mad -6, the square plus one 37, and the result is sqrt(37) / 37, about 0.164. Adding one
    // keeps the divisor at 1 or more.
    for (int32_t i = 0; i < Count; ++i) {
      Buffer->GetFloatRow(0)[i] = float(i % 101) * 0.01f;
      Buffer->GetFloatRow(1)[i] = 1.0f + float(i % 7);
      Buffer->GetFloatRow(2)[i] = float(i % 13) - 6.0f;
    }
    Buffer->NumInstances = Count;
    Input.EndWriteBuffer(true);
    Output.ResetBuffers();
    Output.BeginWriteBuffer(true);
    Output.PrepareDestinationBuffer(Count, false);
    Context.Initialize(Script, 0);
  }
};

void BM_ScriptThroughContext(benchmark::State& State) {
  RunFixture Fixture(int32_t(State.range(0)));
  // The script has no p operands, so it needs no constant chunks.
  const ConstantChunkList Chunks{};
  for (auto _ : State) {
    // Binding is inside the timed loop on purpose: it is the part that BM_RunVmBytecodeAlone
    // leaves out. At 100 instances this fixed cost weighs on each item, at 100000 it is spread
    // thin.
    Fixture.Context.BindForExecution(nullptr);
    Fixture.Context.SetDataSetBinding(0, Fixture.Input, 0, false);
    Fixture.Context.SetDataSetBinding(1, Fixture.Output, 0, true);
    Fixture.Context.Execute(Fixture.Count, Chunks);
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * Fixture.Count);
}
BENCHMARK(BM_ScriptThroughContext)->Arg(100)->Arg(100000);

void BM_RunVmBytecodeAlone(benchmark::State& State) {
  RunFixture Fixture(int32_t(State.range(0)));
  VmDataSetRecord Records[2];
  // Slot 0 reads the input's committed buffer and slot 1 writes the output's open destination, the
  // same slots the context benchmark binds. The records are filled before the loop, so their setup
  // is not timed.
  Records[0].InputRegisters = &Fixture.Input.CurrentBuffer->RegisterTable;
  Records[0].StartInstance = 0;
  Records[1].OutputRegisters = &Fixture.Output.DestinationBuffer->RegisterTable;
  Records[1].StartInstance = 0;
  const ScriptVmExecutable& Vm = Fixture.Script->Executable;
  for (auto _ : State) {
    // Put back before each run, so that all runs start their output from the same counter.
    Records[1].OutputCounter = -1;
    RunVmBytecode(std::span<const uint8_t>(Vm.ByteCode.GetData(), size_t(Vm.ByteCode.GetCount())),
                  std::span<const uint8_t>(Vm.Constants.GetData(), size_t(Vm.Constants.GetCount())), Vm.OpCount, 0,
                  nullptr, nullptr, std::span<VmDataSetRecord>(Records, 2), {}, {}, Fixture.Count);
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * Fixture.Count);
}
BENCHMARK(BM_RunVmBytecodeAlone)->Arg(100)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
