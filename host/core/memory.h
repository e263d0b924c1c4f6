#pragma once
// The host's memory entries. All raw heap traffic of the system goes through
// ReallocateMemory / FreeMemory (or AllocateMemory for object blocks), so a
// block from any of them may be resized or released by the others.
//
// Block sizes: every block is handed out in whole 16-byte units, and
// QuantizeAllocationSize(n) tells callers that rounded size so that arrays
// can use the whole block. Tests can switch quantisation off (identity) to
// check capacity rules against the raw request.
#include <cstddef>
#include <cstdint>

// Alignment: 0 (the default, 16 bytes on x86-64) or a power of two.
// Null Block allocates; Bytes == 0 releases Block and returns null; otherwise
// the block is resized, keeping min(old, new) bytes of its contents. Returns
// null only when the system is out of memory.
void* ReallocateMemory(void* Block, size_t Bytes, uint32_t Alignment);

// Releases a block from any entry of this header. Callers skip null.
void FreeMemory(void* Block);

// The usable size of a block requested with Bytes and Alignment (>= Bytes).
size_t QuantizeAllocationSize(size_t Bytes, uint32_t Alignment);

// A block for an object, or null when out of memory.
void* AllocateMemory(size_t Bytes, uint32_t Alignment);

// A slab for pooled nodes (the task-node allocator asks for 8192 bytes).
void* AllocatePoolSlab(size_t Bytes, uint32_t Alignment);

// Copies Bytes from Source to Destination; the ranges must not overlap.
void CopyBytes(void* Destination, const void* Source, size_t Bytes);

// Frees the block *BlockPointer through FreeMemory when it is set; the
// pointer itself is left as it is (callers that keep it clear it).
template <typename T>
void FreeBlockIfSet(T* const* BlockPointer) {
  if (BlockPointer && *BlockPointer) FreeMemory(const_cast<void*>(static_cast<const volatile void*>(*BlockPointer)));
}

// Tests only: with quantisation off, QuantizeAllocationSize returns the
// request unchanged. Returns the previous setting.
bool SetAllocationQuantization(bool Enabled);
