#include "platform/cpu_id.h"

#include <cpuid.h>
#include <unistd.h>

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

namespace {

// The largest data or unified cache of the highest level that a cache
// parameter leaf lists (Intel's leaf 4, AMD's 0x8000001D: one sub-leaf per
// cache, type 0 ends the list), per instance; 0 when it lists none.
size_t LargestCacheOfLeaf(uint32_t Leaf) {
  const uint32_t Base = Leaf & 0x80000000u;
  if (CpuIdMaxLeaf(Base) < Leaf) return 0;
  size_t Bytes = 0;
  uint32_t Level = 0;
  for (uint32_t SubLeaf = 0; SubLeaf < 16; ++SubLeaf) {
    const CpuIdRegisters Cache = ReadCpuId(Leaf, SubLeaf);
    const uint32_t Type = Cache.Eax & 0x1f;
    if (Type == 0) break;
    if (Type != 1 && Type != 3) continue;  // instruction caches
    const uint32_t ThisLevel = (Cache.Eax >> 5) & 7;
    const size_t Ways = (Cache.Ebx >> 22) + 1;
    const size_t Partitions = ((Cache.Ebx >> 12) & 0x3ff) + 1;
    const size_t LineBytes = (Cache.Ebx & 0xfff) + 1;
    const size_t Sets = size_t(Cache.Ecx) + 1;
    const size_t Size = Ways * Partitions * LineBytes * Sets;
    if (ThisLevel > Level || (ThisLevel == Level && Size > Bytes)) {
      Level = ThisLevel;
      Bytes = Size;
    }
  }
  return Bytes;
}

}  // namespace

size_t CpuLastLevelCacheBytes() {
  // The processor's own description first: under a hypervisor the system's
  // figure may be the host's whole cache rather than the part this
  // processor shares.
  for (const uint32_t Leaf : {4u, 0x8000001du}) {
    if (const size_t Bytes = LargestCacheOfLeaf(Leaf)) return Bytes;
  }
  if (InstalledOverride.load(std::memory_order_acquire)) return size_t(8) << 20;
  for (const int Level : {_SC_LEVEL3_CACHE_SIZE, _SC_LEVEL2_CACHE_SIZE}) {
    const long Bytes = sysconf(Level);
    if (Bytes > 0) return size_t(Bytes);
  }
  return size_t(8) << 20;
}
