#include "platform/cpu_id.h"

#include <cpuid.h>

namespace {

std::atomic<CpuIdOverride*> InstalledOverride{nullptr};

const CpuIdRegisters* FindLeaf(const CpuIdOverride& Fake, uint32_t Leaf, uint32_t SubLeaf) {
  for (int32_t i = 0; i < Fake.LeafCount; ++i) {
    if (Fake.Leaves[i].Leaf == Leaf && Fake.Leaves[i].SubLeaf == SubLeaf) {
      return &Fake.Leaves[i].Registers;
    }
  }
  return nullptr;
}

uint32_t FakeMaxLeaf(const CpuIdOverride& Fake, uint32_t Base) {
  const CpuIdRegisters* Top = FindLeaf(Fake, Base, 0);
  return Top ? Top->Eax : 0;
}

}  // namespace

bool CpuIdOverride::SetLeaf(uint32_t Leaf, uint32_t SubLeaf, const CpuIdRegisters& Registers) {
  for (int32_t i = 0; i < LeafCount; ++i) {
    if (Leaves[i].Leaf == Leaf && Leaves[i].SubLeaf == SubLeaf) {
      Leaves[i].Registers = Registers;
      return true;
    }
  }
  if (LeafCount == MaxLeaves) return false;
  Leaves[LeafCount++] = Entry{Leaf, SubLeaf, Registers};
  return true;
}

uint32_t CpuIdMaxLeaf(uint32_t Base) {
  if (const CpuIdOverride* Fake = InstalledOverride.load(std::memory_order_acquire)) {
    return FakeMaxLeaf(*Fake, Base);
  }
  // __get_cpuid_max also answers 0 on a processor without the instruction.
  return __get_cpuid_max(Base, nullptr);
}

CpuIdRegisters ReadCpuId(uint32_t Leaf, uint32_t SubLeaf) {
  CpuIdRegisters Result;
  const uint32_t Base = Leaf & 0x80000000u;
  if (const CpuIdOverride* Fake = InstalledOverride.load(std::memory_order_acquire)) {
    if (Leaf > FakeMaxLeaf(*Fake, Base)) return Result;
    if (const CpuIdRegisters* Found = FindLeaf(*Fake, Leaf, SubLeaf)) Result = *Found;
    return Result;
  }
  if (Leaf > uint32_t(__get_cpuid_max(Base, nullptr))) return Result;
  __cpuid_count(Leaf, SubLeaf, Result.Eax, Result.Ebx, Result.Ecx, Result.Edx);
  return Result;
}

uint64_t ReadExtendedControlRegister0() {
  if (CpuIdOverride* Fake = InstalledOverride.load(std::memory_order_acquire)) {
    Fake->Xcr0Reads.fetch_add(1, std::memory_order_relaxed);
    return Fake->Xcr0;
  }
  uint32_t Low = 0;
  uint32_t High = 0;
  // xgetbv with ECX = 0, spelled as bytes so that no -mxsave build is needed.
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(Low), "=d"(High) : "c"(0u));
  return (static_cast<uint64_t>(High) << 32) | Low;
}

void SetCpuIdOverrideForTesting(CpuIdOverride* Override) {
  InstalledOverride.store(Override, std::memory_order_release);
}

bool CpuRunsAvx2AndF16c() {
  const CpuIdRegisters Leaf1 = ReadCpuId(1, 0);
  constexpr uint32_t Osxsave = 1u << 27, Avx = 1u << 28, F16c = 1u << 29;
  if ((Leaf1.Ecx & (Osxsave | Avx | F16c)) != (Osxsave | Avx | F16c)) return false;
  if ((ReadExtendedControlRegister0() & 0x6u) != 0x6u) return false;
  return (ReadCpuId(7, 0).Ebx & (1u << 5)) != 0;
}
