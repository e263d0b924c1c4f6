/*
 * Turns CPUID and XCR0 bits into one processor level. DetectSimdLevel reads the registers, counts
 * the run and aborts when ClassifySimdLevel finds no level. The result is not kept here: each
 * SimdKernelModule caches its own.
 */
#include "kernels/physics/simd_dispatch.h"

#include "platform/cpu_id.h"

namespace {
std::atomic<int64_t> DetectionCount{0};
}  // namespace

SimdLevel ClassifySimdLevel(uint32_t Leaf1Ecx, uint32_t Leaf1Edx, uint32_t Leaf7Ebx,
                            uint64_t (*ReadXcr0)()) {
  using namespace simd_features;
  const auto Has = [](uint32_t Word, uint32_t Bits) { return (Word & Bits) == Bits; };
  if (Has(Leaf1Ecx, Leaf1EcxOsXsave)) {
    // Reading XCR0 without OSXSAVE raises an invalid-opcode fault, hence the guard.
    const uint64_t Xcr0 = ReadXcr0();
    // Failure falls through to AVX: with Xcr0 = 0x7, 0x7 & 0xE6 is 0x6, so level 5 is ruled out
    // but level 3 remains possible.
    if (Has(Leaf7Ebx, Leaf7EbxAvx2 | Leaf7EbxAvx512F) &&
        (Xcr0 & Xcr0Avx512State) == Xcr0Avx512State) {
      if (Has(Leaf7Ebx, Leaf7EbxAvx512DqCdBwVl)) return 5;
      if (Has(Leaf7Ebx, Leaf7EbxAvx512PfErCd)) return 4;
    }
    if (Has(Leaf1Ecx, Leaf1EcxOsXsave | Leaf1EcxAvx) && (Xcr0 & Xcr0AvxState) == Xcr0AvxState) {
      if (Has(Leaf1Ecx, Leaf1EcxF16c | Leaf1EcxRdrand) && Has(Leaf7Ebx, Leaf7EbxAvx2)) return 3;
      return 2;
    }
  }
  if (Has(Leaf1Ecx, Leaf1EcxSse41)) return 1;
  if (Has(Leaf1Edx, Leaf1EdxSse2)) return 0;
  return -1;
}

SimdLevel DetectSimdLevel() {
  DetectionCount.fetch_add(1, std::memory_order_relaxed);
  const CpuIdRegisters Leaf1 = ReadCpuId(1, 0);
  const CpuIdRegisters Leaf7 = ReadCpuId(7, 0);
  const SimdLevel Level = ClassifySimdLevel(Leaf1.Ecx, Leaf1.Edx, Leaf7.Ebx, &ReadExtendedControlRegister0);
  if (Level < 0) std::abort();
  return Level;
}

int64_t SimdDetectionCount() { return DetectionCount.load(std::memory_order_relaxed); }

bool ProcessorRunsSimdBody(int32_t BodyLevel) {
  // Detects afresh on each call, which also raises SimdDetectionCount.
  const SimdLevel Level = DetectSimdLevel();
  switch (BodyLevel) {
    case 0:
    case 1:
    case 2:
    case 3:
      return Level >= BodyLevel;
    case 5:
      return Level >= 5;
    default:
      return false;
  }
}
