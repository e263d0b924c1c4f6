/*
 * Wraps malloc, realloc and free so that blocks of any power-of-two alignment share one release
 * path. AllocateBlock writes the prefix, and FreeMemory and ReallocateMemory read it back, so
 * neither needs to be told how a block was aligned or how large it was. The quantisation flag is
 * the only shared state, and it changes just the size reported to callers, not what is allocated.
 */
#include "host/core/memory.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t BlockUnit = 16;

std::atomic<bool> QuantizationEnabled{true};

// Every block carries a 16-byte prefix in front of it: the address malloc
// returned and the block's requested size. Default-aligned blocks sit right
// after the prefix (malloc aligns to 16 on x86-64), so they can be resized
// in place by realloc; over-aligned blocks are moved on resize.
struct BlockPrefix {
  void* Base;
  size_t Bytes;
};
static_assert(sizeof(BlockPrefix) == BlockUnit);

BlockPrefix* PrefixOf(void* Block) { return static_cast<BlockPrefix*>(Block) - 1; }

bool IsOverAligned(uint32_t Alignment) { return Alignment > BlockUnit; }

void* AllocateBlock(size_t Bytes, uint32_t Alignment) {
  const size_t Align = IsOverAligned(Alignment) ? Alignment : BlockUnit;
  // Room for the prefix plus the worst-case shift. With Alignment 64 this is 16 + 48 = 64: a Base
  // of 0x1010 gives 0x1020 after the prefix, rounded up to 0x1040, which leaves the prefix at
  // 0x1030.
  const size_t Extra = sizeof(BlockPrefix) + (Align - BlockUnit);
  if (Bytes > SIZE_MAX - Extra) return nullptr;
  void* Base = std::malloc(Bytes + Extra);
  if (!Base) return nullptr;
  uintptr_t Address = reinterpret_cast<uintptr_t>(Base) + sizeof(BlockPrefix);
  Address = (Address + Align - 1) & ~(uintptr_t(Align) - 1);
  void* Block = reinterpret_cast<void*>(Address);
  *PrefixOf(Block) = BlockPrefix{Base, Bytes};
  return Block;
}

bool IsPlainBlock(void* Block) {
  // An over-aligned block that needed no shift also passes, which is harmless because realloc only
  // needs the address malloc returned.
  return PrefixOf(Block)->Base == static_cast<void*>(PrefixOf(Block));
}

}  // namespace

size_t QuantizeAllocationSize(size_t Bytes, uint32_t Alignment) {
  (void)Alignment;
  if (!QuantizationEnabled.load(std::memory_order_relaxed)) return Bytes;
  if (Bytes > SIZE_MAX - (BlockUnit - 1)) return Bytes;
  return (Bytes + BlockUnit - 1) & ~(BlockUnit - 1);
}

bool SetAllocationQuantization(bool Enabled) { return QuantizationEnabled.exchange(Enabled); }

void* AllocateMemory(size_t Bytes, uint32_t Alignment) {
  return AllocateBlock(Bytes == 0 ? 1 : Bytes, Alignment);
}

void* AllocatePoolSlab(size_t Bytes, uint32_t Alignment) { return AllocateMemory(Bytes, Alignment); }

void FreeMemory(void* Block) {
  if (Block) std::free(PrefixOf(Block)->Base);
}

void CopyBytes(void* Destination, const void* Source, size_t Bytes) {
  if (Bytes) std::memcpy(Destination, Source, Bytes);
}

void* ReallocateMemory(void* Block, size_t Bytes, uint32_t Alignment) {
  if (Bytes == 0) {
    FreeMemory(Block);
    return nullptr;
  }
  if (!Block) return AllocateMemory(Bytes, Alignment);
  if (!IsOverAligned(Alignment) && IsPlainBlock(Block)) {
    if (Bytes > SIZE_MAX - sizeof(BlockPrefix)) return nullptr;
    void* Base = std::realloc(PrefixOf(Block), Bytes + sizeof(BlockPrefix));
    // The old block and its prefix are still intact here, so the caller keeps ownership of Block.
    if (!Base) return nullptr;
    auto* Prefix = static_cast<BlockPrefix*>(Base);
    *Prefix = BlockPrefix{Base, Bytes};
    return Prefix + 1;
  }
  void* Fresh = AllocateBlock(Bytes, Alignment);
  if (!Fresh) return nullptr;
  // The old size must be read before FreeMemory releases the prefix.
  const size_t Old = PrefixOf(Block)->Bytes;
  std::memcpy(Fresh, Block, Old < Bytes ? Old : Bytes);
  FreeMemory(Block);
  return Fresh;
}
