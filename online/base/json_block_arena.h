#pragma once
// Memory for the values of one tree being read: values and objects are
// carved from 32 KiB chunks instead of one heap block each. Each block keeps
// a pointer to its chunk; the chunk counts its live blocks (atomically, as
// values of one tree may end on different threads) and goes back to the heap
// with the last of them. The arena itself holds its current chunk until it
// is destroyed. So a tree costs a few chunk allocations instead of one per
// value, and a value kept after the tree is gone pins only its own chunk
// (chunks grow from 32 KiB to 256 KiB within one tree).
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
    std::atomic<int32_t> LiveBlocks{1};
    size_t Bytes;
  };

  JsonBlockArena() = default;
  ~JsonBlockArena() {
    if (Current) ReleaseChunk(Current);
  }
  JsonBlockArena(const JsonBlockArena&) = delete;
  JsonBlockArena& operator=(const JsonBlockArena&) = delete;

  template <typename T, typename... Args>
  SharedRef<T, RefMode::Plain> Make(Args&&... Arguments);

  static void ReleaseChunk(Chunk* Owner) {
    if (Owner->LiveBlocks.fetch_sub(1, std::memory_order_acq_rel) == 1) FreeChunk(Owner);
  }

 private:
  // The first chunk of a tree is small (a small document stays small);
  // each next one is twice as large, up to the largest size, so that a large
  // document takes few chunks.
  static constexpr size_t ChunkBytes = 32 * 1024;
  static constexpr size_t LargestChunkBytes = 256 * 1024;
  static constexpr size_t BlockAlignment = 16;

  void* Allocate(size_t Bytes, Chunk*& Owner) {
    Bytes = (Bytes + BlockAlignment - 1) & ~(BlockAlignment - 1);
    if (size_t(End - Top) < Bytes) NewChunk();
    void* Block = Top;
    Top += Bytes;
    Current->LiveBlocks.fetch_add(1, std::memory_order_relaxed);
    Owner = Current;
    return Block;
  }
  void NewChunk();
  static void FreeChunk(Chunk* Owner);

  Chunk* Current = nullptr;
  unsigned char* Top = nullptr;
  unsigned char* End = nullptr;
  size_t NextChunkBytes = ChunkBytes;
};

// The control block of a value made in an arena.
template <typename T>
class ArenaSharedRefController final : public SharedRefController<RefMode::Plain> {
 public:
  template <typename... Args>
  explicit ArenaSharedRefController(JsonBlockArena::Chunk* Owner, Args&&... Arguments) : Owner(Owner) {
    ::new (static_cast<void*>(Storage)) T(std::forward<Args>(Arguments)...);
  }
  T* GetObject() { return std::launder(reinterpret_cast<T*>(Storage)); }
  void DestroyObject() override { GetObject()->~T(); }
  void DestroySelf() override {
    JsonBlockArena::Chunk* Chunk = Owner;
    this->~ArenaSharedRefController();
    JsonBlockArena::ReleaseChunk(Chunk);
  }

 private:
  JsonBlockArena::Chunk* Owner;
  alignas(T) unsigned char Storage[sizeof(T)];
};

template <typename T, typename... Args>
SharedRef<T, RefMode::Plain> JsonBlockArena::Make(Args&&... Arguments) {
  using Controller = ArenaSharedRefController<T>;
  static_assert(alignof(Controller) <= BlockAlignment);
  static_assert(sizeof(Controller) <= ChunkBytes / 4);
  Chunk* Owner = nullptr;
  void* Block = Allocate(sizeof(Controller), Owner);
  auto* Made = ::new (Block) Controller(Owner, std::forward<Args>(Arguments)...);
  return AdoptSharedRefController<T, RefMode::Plain>(Made->GetObject(), Made);
}

}  // namespace detail
