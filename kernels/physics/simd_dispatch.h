#pragma once
// Processor-level detection and dispatch for every data-parallel kernel.
//
// Each kernel exists once per processor level (bodies built from one source,
// see cmake/SimdLevels.cmake and simd_lanes.h). A kernel module owns one
// SimdKernelModule; every dispatcher of the module first makes sure that the
// module's level is known (detected on the module's first call), then runs
// the body that serves that level:
//
//   level  processor                                  body
//     -1   not yet detected                           (detect first)
//      0   SSE2                                       level 0
//      1   SSE4.1                                     level 1
//      2   AVX                                        level 2
//      3   AVX2 with F16C and RDRAND                  level 3
//      4   AVX-512 with PF, ER and CD                 level 3
//      5   AVX-512 with DQ, CD, BW and VL             level 5
//
// A processor without SSE2 stops the process (std::abort) on the first call.
#include <atomic>
#include <cstdint>
#include <cstdlib>

using SimdLevel = int32_t;

// Feature bits tested by the detection (bit numbers from 0).
namespace simd_features {
inline constexpr uint32_t Leaf1EcxSse41 = 1u << 19;
inline constexpr uint32_t Leaf1EcxOsXsave = 1u << 27;
inline constexpr uint32_t Leaf1EcxAvx = 1u << 28;
inline constexpr uint32_t Leaf1EcxF16c = 1u << 29;
inline constexpr uint32_t Leaf1EcxRdrand = 1u << 30;
inline constexpr uint32_t Leaf1EdxSse2 = 1u << 26;
inline constexpr uint32_t Leaf7EbxAvx2 = 1u << 5;
inline constexpr uint32_t Leaf7EbxAvx512F = 1u << 16;
// AVX512DQ (17), AVX512CD (28), AVX512BW (30), AVX512VL (31).
inline constexpr uint32_t Leaf7EbxAvx512DqCdBwVl = 0xD0020000u;
// AVX512PF (26), AVX512ER (27), AVX512CD (28).
inline constexpr uint32_t Leaf7EbxAvx512PfErCd = 0x1C000000u;
// SSE, AVX, opmask, ZMM_Hi256 and Hi16_ZMM state enabled.
inline constexpr uint64_t Xcr0Avx512State = 0xE6u;
// SSE and AVX state enabled.
inline constexpr uint64_t Xcr0AvxState = 0x6u;
}  // namespace simd_features

// The level of a processor from its feature words: ECX and EDX of leaf 1,
// EBX of leaf 7 (sub-leaf 0). ReadXcr0 is called only when OSXSAVE is set.
// Returns -1 when not even SSE2 is reported.
SimdLevel ClassifySimdLevel(uint32_t Leaf1Ecx, uint32_t Leaf1Edx, uint32_t Leaf7Ebx,
                            uint64_t (*ReadXcr0)());

// Reads this processor's feature words and classifies them; does not return
// (std::abort) when no level's test passes. Keeps no state.
SimdLevel DetectSimdLevel();

// How many times DetectSimdLevel has run in this process (for tests that
// check that detection happens once per module).
int64_t SimdDetectionCount();

// The body that serves level L: 5 for L >= 5, 3 for 3 and 4, 2, 1 for L > 0,
// 0 for L == 0; a negative level stops the process.
inline int32_t SimdBodyForLevel(SimdLevel L) {
  if (L >= 5) return 5;
  if (L >= 3) return 3;
  if (L >= 2) return 2;
  if (L > 0) return 1;
  if (L < 0) std::abort();
  return 0;
}

// True when this processor can run the body built for BodyLevel (0, 1, 2,
// 3 or 5). Tests and benchmarks use it to visit every runnable body.
bool ProcessorRunsSimdBody(int32_t BodyLevel);

// The cached level of one kernel module. Racing first callers may all detect
// and store; they store the same value, and the relaxed atomic makes that
// race well defined without costing more than a plain load.
class SimdKernelModule {
 public:
  constexpr SimdKernelModule() = default;
  SimdKernelModule(const SimdKernelModule&) = delete;
  SimdKernelModule& operator=(const SimdKernelModule&) = delete;

  // Stores DetectSimdLevel() when the module has no level yet.
  void EnsureSimdLevel() {
    if (CachedSimdLevel_.load(std::memory_order_relaxed) == -1) {
      CachedSimdLevel_.store(DetectSimdLevel(), std::memory_order_relaxed);
    }
  }

  SimdLevel CachedSimdLevel() const { return CachedSimdLevel_.load(std::memory_order_relaxed); }

  // Tests and benchmarks only: pins the level the dispatchers see (-1 makes
  // the next call detect again). Pin only levels whose body the processor
  // runs (ProcessorRunsSimdBody).
  void SetCachedSimdLevelForTesting(SimdLevel Level) {
    CachedSimdLevel_.store(Level, std::memory_order_relaxed);
  }

 private:
  std::atomic<int32_t> CachedSimdLevel_{-1};
};

// Declares the bodies listed by DECLARATIONS in each level's namespace. A
// module's body header uses it once; the module's dispatchers and its body
// source both include that header.
#define SIMD_DECLARE_LEVEL_BODIES(DECLARATIONS) \
  namespace simd_sse2 {                         \
  DECLARATIONS                                  \
  }                                             \
  namespace simd_sse41 {                        \
  DECLARATIONS                                  \
  }                                             \
  namespace simd_avx {                          \
  DECLARATIONS                                  \
  }                                             \
  namespace simd_avx2 {                         \
  DECLARATIONS                                  \
  }                                             \
  namespace simd_avx512 {                       \
  DECLARATIONS                                  \
  }

// The whole body of a dispatcher: ensures MODULE's level, then returns what
// the body of that level returns for the arguments passed on unchanged.
#define SIMD_DISPATCH(MODULE, FUNCTION, ...)                 \
  (MODULE).EnsureSimdLevel();                                \
  switch (SimdBodyForLevel((MODULE).CachedSimdLevel())) {    \
    case 5:                                                  \
      return simd_avx512::FUNCTION(__VA_ARGS__);             \
    case 3:                                                  \
      return simd_avx2::FUNCTION(__VA_ARGS__);               \
    case 2:                                                  \
      return simd_avx::FUNCTION(__VA_ARGS__);                \
    case 1:                                                  \
      return simd_sse41::FUNCTION(__VA_ARGS__);              \
    default:                                                 \
      return simd_sse2::FUNCTION(__VA_ARGS__);               \
  }
