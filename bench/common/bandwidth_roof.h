#pragma once
// Memory-bandwidth roofs for the kernel benchmarks: a copy (a[i] = b[i]) and
// a triad (a[i] = b[i] + s * c[i]) over float arrays that each hold
// FootprintFactor times the last-level cache, so that no array stays in any
// cache between iterations. The last-level cache is the largest cache the
// benchmark library reports for a core.
//
// Bytes are counted as the loops name them, 8 per copied element and 12 per
// triad element; the read of each destination line that a plain store
// causes (write-allocate) is not counted, so a kernel that reads what it
// writes moves more real traffic per counted byte than the triad does.
//
//   bench_roof::RegisterBandwidthRoofs();  // "Roof/Copy" and "Roof/Triad"
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench_roof {

// The largest data or unified cache of the machine, in bytes (32 MiB when
// the library reports none).
inline int64_t LastLevelCacheBytes() {
  int64_t Largest = 0;
  for (const auto& Cache : benchmark::CPUInfo::Get().caches)
    if (Cache.type != "Instruction" && Cache.size > Largest) Largest = Cache.size;
  return Largest > 0 ? Largest : int64_t{32} << 20;
}

// Elements of each roof array.
inline size_t RoofElements(int64_t FootprintFactor = 4) {
  return static_cast<size_t>(FootprintFactor * LastLevelCacheBytes()) / sizeof(float);
}

inline void CopyRoof(benchmark::State& State, size_t Elements) {
  std::vector<float> A(Elements, 1.0f), B(Elements, 2.0f);
  for (auto _ : State) {
    float* a = A.data();
    const float* b = B.data();
    for (size_t i = 0; i < Elements; ++i) a[i] = b[i];
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Elements) * 8);
  State.counters["array_MiB"] = static_cast<double>(Elements * sizeof(float)) / (1 << 20);
}

inline void TriadRoof(benchmark::State& State, size_t Elements) {
  std::vector<float> A(Elements, 1.0f), B(Elements, 2.0f), C(Elements, 3.0f);
  for (auto _ : State) {
    float* a = A.data();
    const float* b = B.data();
    const float* c = C.data();
    for (size_t i = 0; i < Elements; ++i) a[i] = b[i] + 0.5f * c[i];
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Elements) * 12);
  State.counters["array_MiB"] = static_cast<double>(Elements * sizeof(float)) / (1 << 20);
}

// Registers "Roof/Copy" and "Roof/Triad" over arrays of FootprintFactor
// times the last-level cache each.
inline void RegisterBandwidthRoofs(int64_t FootprintFactor = 4) {
  const size_t Elements = RoofElements(FootprintFactor);
  benchmark::RegisterBenchmark("Roof/Copy", [Elements](benchmark::State& State) { CopyRoof(State, Elements); })
      ->UseRealTime();
  benchmark::RegisterBenchmark("Roof/Triad", [Elements](benchmark::State& State) { TriadRoof(State, Elements); })
      ->UseRealTime();
}

}  // namespace bench_roof
