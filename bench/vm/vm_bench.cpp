// The interpreter over 1e5 instances for a script of ten arithmetic ops
// (plus its three input and two output ops) against the same arithmetic as a
// native loop over the same rows. Report: instances per second of each and
// the ratio interpreter time / native time (target: at most 2). The
// interpreter's run ends with a check that both give the same results.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "host/vm/vm.h"
#include "host/vm/vm_assembler.h"

namespace {

constexpr int32_t InstanceCount = 100000;

constexpr const char* TenOpScript = R"(
  input r0, 0, 0
  input r1, 0, 1
  input r2, 0, 2
  mul  r3, r0, r1
  add  r3, r3, r2
  mul  r4, r3, 0.5
  sub  r4, r4, r0
  max  r4, r4, 0.0
  mad  r5, r4, r1, r2
  mul  r5, r5, r5
  add  r5, r5, 1.0
  sqrt r6, r5
  div  r6, r6, r5
  outputindex r7, 0, -1
  output 0, 0, r7, r6
)";

struct Rows {
  explicit Rows(int32_t Components) : Lanes(size_t(Components) * InstanceCount) {
    for (int32_t c = 0; c < Components; ++c) {
      Table.Add(reinterpret_cast<uint8_t*>(Lanes.data() + size_t(c) * InstanceCount));
    }
  }
  float* Row(int32_t Component) { return Lanes.data() + size_t(Component) * InstanceCount; }
  std::vector<float> Lanes;
  VmRegisterTable Table;
};

void FillInputs(Rows& In) {
  for (int32_t i = 0; i < InstanceCount; ++i) {
    In.Row(0)[i] = float(i % 101) * 0.01f;
    In.Row(1)[i] = 1.0f + float(i % 7);
    In.Row(2)[i] = float(i % 13) - 6.0f;
  }
}

// The script's arithmetic, op for op.
inline __attribute__((always_inline)) void NativeBody(Rows& In, Rows& Out) {
  const float* A = In.Row(0);
  const float* B = In.Row(1);
  const float* C = In.Row(2);
  float* D = Out.Row(0);
  for (int32_t i = 0; i < InstanceCount; ++i) {
    float T = A[i] * B[i];
    T = T + C[i];
    float U = T * 0.5f;
    U = U - A[i];
    U = U < 0.0f ? 0.0f : U;
    float V = U * B[i] + C[i];
    V = V * V;
    V = V + 1.0f;
    float W = std::sqrt(V);
    W = W / V;
    D[i] = W;
  }
}

// For the baseline instruction set, as the project builds, and for AVX2,
// the level whose kernels the interpreter picks on such a processor.
void RunNative(Rows& In, Rows& Out) { NativeBody(In, Out); }
__attribute__((target("avx2"))) void RunNativeAvx2(Rows& In, Rows& Out) { NativeBody(In, Out); }

// One native loop over the rows; each build's results equal the baseline's.
void TimeNative(benchmark::State& State, void (*Run)(Rows&, Rows&)) {
  Rows In(3), Out(1);
  FillInputs(In);
  for (auto _ : State) {
    Run(In, Out);
    benchmark::DoNotOptimize(Out.Lanes.data());
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations() * InstanceCount);
  Rows Native(1);
  RunNative(In, Native);
  if (Native.Lanes != Out.Lanes) State.SkipWithError("the two native loops disagree");
}

void NativeLoop(benchmark::State& State) { TimeNative(State, RunNative); }
BENCHMARK(NativeLoop);

void NativeLoopAvx2(benchmark::State& State) {
  if (!__builtin_cpu_supports("avx2")) {
    State.SkipWithError("the processor has no AVX2");
    return;
  }
  TimeNative(State, RunNativeAvx2);
}
BENCHMARK(NativeLoopAvx2);

void Interpreter(benchmark::State& State) {
  Rows In(3), Out(1);
  FillInputs(In);
  VmAssembledScript Script;
  if (!AssembleVmScript(TenOpScript, Script)) {
    State.SkipWithError("script did not assemble");
    return;
  }
  VmDataSetRecord Records[1];
  Records[0].InputRegisters = &In.Table;
  Records[0].OutputRegisters = &Out.Table;
  Records[0].StartInstance = 0;
  for (auto _ : State) {
    Records[0].OutputCounter = -1;
    RunVmBytecode({Script.ByteCode.GetData(), size_t(Script.ByteCode.GetCount())},
                  {Script.Constants.GetData(), size_t(Script.Constants.GetCount())},
                  Script.OpCount, 0, nullptr, nullptr, Records, {}, {}, InstanceCount);
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations() * InstanceCount);
  // The two sides must have done the same work: equal results, bit for bit.
  Rows Native(1);
  RunNative(In, Native);
  if (Native.Lanes != Out.Lanes) State.SkipWithError("interpreter and native loop disagree");
  State.SetLabel("baseline: NativeLoop (NativeLoopAvx2 beside it)");
}
BENCHMARK(Interpreter);

}  // namespace

BENCHMARK_MAIN();
