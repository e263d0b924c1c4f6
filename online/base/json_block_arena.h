#pragma once
// Memory for the values of the JSON tree. Every value and object lives in
// one block with its reference counts, followed (for a text or an object)
// by the memory it owns: a string's units, an object's member table and its
// members' names. So a value costs one block, whatever it holds.
//
// Blocks come from the heap, or, while a tree is read, from a
// JsonBlockArena: they are carved from chunks (32 KiB, doubling to 256 KiB
// within one tree) instead of one heap block each. Each arena block keeps a
// pointer to its chunk; the chunk counts its live blocks (atomically, as
// values of one tree may end on different threads) and goes back to the
// heap with the last of them. The arena holds its current chunk until it is
// destroyed. A value kept after the rest of its tree is gone pins only its
// own chunk.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "launch/containers/shared_ref.h"

namespace detail {

class JsonBlockArena {
 public:
  struct Chunk {
    explicit Chunk(size_t Bytes) : Bytes(Bytes) {}
    std::atomic<int32_t> LiveBlocks;
    size_t Bytes;
  };
  static constexpr size_t BlockAlignment = 16;

  JsonBlockArena() = default;
  ~JsonBlockArena() { LeaveChunk(); }
  JsonBlockArena(const JsonBlockArena&) = delete;
  JsonBlockArena& operator=(const JsonBlockArena&) = delete;

  // Memory for a block of Bytes; Owner receives the chunk, which counts the
  // block until ReleaseChunk.
  void* Allocate(size_t Bytes, Chunk*& Owner) {
    Bytes = (Bytes + BlockAlignment - 1) & ~(BlockAlignment - 1);
    if (size_t(End - Top) < Bytes) return AllocateFromNewChunk(Bytes, Owner);
    void* Block = Top;
    Top += Bytes;
    ++BlocksInCurrent;
    Owner = Current;
    return Block;
  }

  static void ReleaseChunk(Chunk* Owner) {
    if (Owner->LiveBlocks.fetch_sub(1, std::memory_order_acq_rel) == 1) FreeChunk(Owner);
  }

 private:
  // The first chunk of a tree is small (a small document stays small);
  // each next one is twice as large, up to the largest size, so that a large
  // document takes few chunks. A block larger than a quarter of the largest
  // chunk gets a chunk of its own.
  static constexpr size_t ChunkBytes = 32 * 1024;
  static constexpr size_t LargestChunkBytes = 256 * 1024;
  // While the arena carves a chunk, the chunk's count holds this bias
  // instead of one count per block, so that carving a block needs no atomic
  // operation; leaving the chunk trades the bias for the blocks carved.
  static constexpr int32_t CarvingBias = 1 << 30;

  void* AllocateFromNewChunk(size_t Bytes, Chunk*& Owner);
  static Chunk* MakeChunk(size_t Bytes, int32_t Count);
  void LeaveChunk();
  static void FreeChunk(Chunk* Owner);

  Chunk* Current = nullptr;
  unsigned char* Top = nullptr;
  unsigned char* End = nullptr;
  int32_t BlocksInCurrent = 0;
  size_t NextChunkBytes = ChunkBytes;
};

// The memory of one block: from the arena when there is one, else from the
// heap (Owner null).
void* AllocateJsonBlock(JsonBlockArena* Arena, size_t Bytes, JsonBlockArena::Chunk*& Owner);
void FreeJsonBlock(void* Block, JsonBlockArena::Chunk* Owner);

// The control block of a value or object, with the T inside it and any
// trailing memory after it.
template <typename T>
class JsonBlockController final : public SharedRefController<RefMode::Plain> {
 public:
  template <typename... Args>
  explicit JsonBlockController(JsonBlockArena::Chunk* Owner, Args&&... Arguments) : Owner(Owner) {
    ::new (static_cast<void*>(Storage)) T(std::forward<Args>(Arguments)...);
  }
  T* GetObject() { return std::launder(reinterpret_cast<T*>(Storage)); }
  void DestroyObject() override { GetObject()->~T(); }
  void DestroySelf() override {
    JsonBlockArena::Chunk* Chunk = Owner;
    this->~JsonBlockController();
    FreeJsonBlock(this, Chunk);
  }

 private:
  JsonBlockArena::Chunk* Owner;
  alignas(T) unsigned char Storage[sizeof(T)];
};

// Makes a T in a block of Arena (or of the heap when Arena is null).
template <typename T, typename... Args>
SharedRef<T, RefMode::Plain> MakeJsonBlock(JsonBlockArena* Arena, Args&&... Arguments) {
  using Controller = JsonBlockController<T>;
  static_assert(alignof(Controller) <= JsonBlockArena::BlockAlignment);
  JsonBlockArena::Chunk* Owner = nullptr;
  void* Block = AllocateJsonBlock(Arena, sizeof(Controller), Owner);
  auto* Made = ::new (Block) Controller(Owner, std::forward<Args>(Arguments)...);
  return AdoptSharedRefController<T, RefMode::Plain>(Made->GetObject(), Made);
}

// The same with TrailingBytes of memory after the T, which the T owns for
// its life: T is made as T(trailing memory, Arguments...).
template <typename T, typename... Args>
SharedRef<T, RefMode::Plain> MakeJsonBlockWithTrailing(JsonBlockArena* Arena, size_t TrailingBytes,
                                                       Args&&... Arguments) {
  using Controller = JsonBlockController<T>;
  // The trailing memory starts 8-byte aligned (the controller's size is a
  // multiple of its alignment).
  static_assert(alignof(Controller) >= alignof(void*) && alignof(Controller) <= JsonBlockArena::BlockAlignment);
  JsonBlockArena::Chunk* Owner = nullptr;
  void* Block = AllocateJsonBlock(Arena, sizeof(Controller) + TrailingBytes, Owner);
  void* Trailing = static_cast<unsigned char*>(Block) + sizeof(Controller);
  auto* Made = ::new (Block) Controller(Owner, Trailing, std::forward<Args>(Arguments)...);
  return AdoptSharedRefController<T, RefMode::Plain>(Made->GetObject(), Made);
}

}  // namespace detail
