#pragma once
// The processor-identification instruction and the read of extended control
// register 0, with a fake processor that tests can install in their place.
//
// This file is compiled at the baseline instruction set: XCR0 is read by
// inline assembly, so no caller needs an XSAVE-enabled build to ask.
#include <atomic>
#include <cstddef>
#include <cstdint>

struct CpuIdRegisters {
  uint32_t Eax = 0;
  uint32_t Ebx = 0;
  uint32_t Ecx = 0;
  uint32_t Edx = 0;
};

// The highest leaf of a range: Base 0 for the basic leaves, 0x80000000 for
// the extended ones. 0 when the range does not exist.
uint32_t CpuIdMaxLeaf(uint32_t Base);

// The registers of Leaf/SubLeaf. A leaf above its range's maximum gives all
// zeros (so EBX of leaf 7 reads 0 on a processor whose maximum is below 7).
CpuIdRegisters ReadCpuId(uint32_t Leaf, uint32_t SubLeaf);

// XCR0, the operating system's enabled register state. Only valid when leaf
// 1 reports OSXSAVE (ECX bit 27); callers test that bit first.
uint64_t ReadExtendedControlRegister0();

// Tests only: a fake processor. Leaves that are not listed read as zeros;
// the maximum basic and extended leaves come from the EAX of leaf 0 and of
// leaf 0x80000000 as listed. Xcr0Reads counts ReadExtendedControlRegister0
// calls while the fake is installed.
struct CpuIdOverride {
  static constexpr int32_t MaxLeaves = 16;
  struct Entry {
    uint32_t Leaf;
    uint32_t SubLeaf;
    CpuIdRegisters Registers;
  };
  Entry Leaves[MaxLeaves] = {};
  int32_t LeafCount = 0;
  uint64_t Xcr0 = 0;
  std::atomic<int32_t> Xcr0Reads{0};

  // Adds or replaces a leaf; false when the table is full.
  bool SetLeaf(uint32_t Leaf, uint32_t SubLeaf, const CpuIdRegisters& Registers);
};

// Installs Override (null restores the real processor). The caller keeps the
// object alive while it is installed.
void SetCpuIdOverrideForTesting(CpuIdOverride* Override);

// Whether this processor runs AVX2 and F16C code: F16C (bit 29) and AVX
// (bit 28) of ECX in leaf 1, AVX2 (bit 5 of EBX) in leaf 7, and the
// operating system saving the vector registers (OSXSAVE, then the SSE and
// AVX state bits of XCR0). Asks the processor at each call; callers keep
// the answer.
bool CpuRunsAvx2AndF16c();

// The size in bytes of one instance of the processor's last-level data
// cache: the largest data or unified cache of the highest level that the
// cache parameter leaf lists (leaf 4, else leaf 0x8000001D), else the
// system's level-3 or level-2 figure, else 8 MiB (also the answer for a
// fake processor that lists no cache).
size_t CpuLastLevelCacheBytes();
