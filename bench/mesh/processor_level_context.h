#pragma once
// The processor level a mesh benchmark ran at, in the run's context: the
// kernels' detected level and whether the processor has AVX-512. The mesh
// code's vector bodies (the tangent passes, the preview's replays and
// stores) take 16 lanes with AVX-512 and 8 or 4 without, so a figure is
// only comparable with one of the same level.
#include <benchmark/benchmark.h>

#include <string>

#include "kernels/physics/simd_dispatch.h"

inline void AddProcessorLevelContext() {
  const SimdLevel Level = DetectSimdLevel();
  static const char* const Names[] = {"SSE2", "SSE4.1", "AVX", "AVX2", "AVX-512 (PF, ER, CD)", "AVX-512"};
  std::string Text = std::to_string(Level) + " (" + Names[Level < 0 ? 0 : Level > 5 ? 5 : Level] + ", " +
                     (Level >= 4 ? "with" : "without") + " AVX-512)";
  benchmark::AddCustomContext("processor_level", Text);
}

// The main of a mesh benchmark: the usual run, with the level in its context.
inline int RunMeshBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  AddProcessorLevelContext();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
