#include "bench/common/memory_roof.h"

#include <benchmark/benchmark.h>
#include <emmintrin.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int64_t MiB = int64_t{1} << 20;

// "32768K" or "4M" as sysfs writes cache sizes; 0 when unreadable.
int64_t ReadCacheSize(const std::string& Path) {
  std::ifstream File(Path);
  int64_t Value = 0;
  char Unit = 0;
  if (!(File >> Value)) return 0;
  File >> Unit;
  if (Unit == 'K') return Value << 10;
  if (Unit == 'M') return Value << 20;
  if (Unit == 'G') return Value << 30;
  return Value;
}

// The three arrays live in one allocation, each starting a different odd
// number of cache lines past a page boundary relative to the one before:
// arrays that start a multiple of the page size apart would make a[i], b[i]
// and c[i] contend for the same cache sets and memory banks, and the roof
// would come out low.
struct RoofArrays {
  std::vector<float> Storage;
  float* A = nullptr;
  float* B = nullptr;
  float* C = nullptr;
  size_t Floats = 0;
};

int64_t RoofArrayBytes() { return std::max(2 * LastLevelCacheBytes(), 64 * MiB); }

RoofArrays& Arrays() {
  static RoofArrays Roof;
  if (Roof.Storage.empty()) {
    constexpr size_t LineFloats = 16;
    Roof.Floats = static_cast<size_t>(RoofArrayBytes() / 4);
    Roof.Storage.assign(3 * Roof.Floats + 256 * LineFloats, 1.0f);
    Roof.A = Roof.Storage.data();
    Roof.B = Roof.A + Roof.Floats + 37 * LineFloats;
    Roof.C = Roof.B + Roof.Floats + 83 * LineFloats;
    std::fill(Roof.B, Roof.B + Roof.Floats, 2.0f);
    std::fill(Roof.C, Roof.C + Roof.Floats, 3.0f);
  }
  return Roof;
}

void Copy(benchmark::State& State) {
  RoofArrays& Roof = Arrays();
  const size_t N = Roof.Floats;
  float* A = Roof.A;
  const float* B = Roof.B;
  for (auto _ : State) {
    for (size_t i = 0; i + 4 <= N; i += 4) _mm_storeu_ps(A + i, _mm_loadu_ps(B + i));
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(N));
  State.SetBytesProcessed(State.iterations() * static_cast<int64_t>(N) * 8);
}

void Triad(benchmark::State& State) {
  RoofArrays& Roof = Arrays();
  const size_t N = Roof.Floats;
  float* A = Roof.A;
  const float* B = Roof.B;
  const float* C = Roof.C;
  const __m128 S = _mm_set1_ps(0.5f);
  for (auto _ : State) {
    for (size_t i = 0; i + 4 <= N; i += 4) {
      _mm_storeu_ps(A + i, _mm_add_ps(_mm_loadu_ps(B + i), _mm_mul_ps(S, _mm_loadu_ps(C + i))));
    }
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(N));
  State.SetBytesProcessed(State.iterations() * static_cast<int64_t>(N) * 12);
}

}  // namespace

int64_t LastLevelCacheBytes() {
  static const int64_t Bytes = [] {
    int64_t Largest = 0;
    for (int Index = 0; Index < 8; ++Index) {
      const std::string Path = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(Index) + "/size";
      Largest = std::max(Largest, ReadCacheSize(Path));
    }
    return Largest > 0 ? Largest : 32 * MiB;
  }();
  return Bytes;
}

void RegisterMemoryRoof() {
  benchmark::AddCustomContext("last_level_cache_bytes", std::to_string(LastLevelCacheBytes()));
  benchmark::AddCustomContext("roof_array_bytes", std::to_string(RoofArrayBytes()));
  benchmark::RegisterBenchmark("Roof/Copy", Copy);
  benchmark::RegisterBenchmark("Roof/Triad", Triad);
}

int32_t ColdCopies(int64_t BytesPerPass) {
  const int64_t Enough = 2 * LastLevelCacheBytes();
  if (BytesPerPass <= 0) return 1;
  if (BytesPerPass >= Enough) return 1;
  return static_cast<int32_t>(1 + (Enough + BytesPerPass - 1) / BytesPerPass);
}
