#include "online/base/json_block_arena.h"

#include "core/diagnostics.h"
#include "core/memory.h"

#include <cstdlib>

namespace detail {

namespace {

// Each thread keeps a few free chunks for the next tree it reads, so that
// reading one document after another does not go back to the heap.
constexpr int32_t CachedChunksPerThread = 4;

struct ChunkCache {
  void* Chunks[CachedChunksPerThread];
  int32_t Count;  // -1 once the thread's cache was flushed at its end
};
constinit thread_local ChunkCache CachedChunks{};

// Frees the cached chunks when the thread ends; chunks freed after that go
// straight back to the heap.
struct ChunkCacheFlusher {
  ~ChunkCacheFlusher() {
    for (int32_t i = 0; i < CachedChunks.Count; ++i) FreeMemory(CachedChunks.Chunks[i]);
    CachedChunks.Count = -1;
  }
};
thread_local ChunkCacheFlusher Flusher;

constexpr size_t ChunkHeaderBytes =
    (sizeof(JsonBlockArena::Chunk) + JsonBlockArena::BlockAlignment - 1) & ~(JsonBlockArena::BlockAlignment - 1);

[[noreturn]] void OutOfMemory(size_t Bytes) {
  ReportFatalError(__FILE__, __LINE__, u"JSON tree: out of memory for %lld bytes", (long long)Bytes);
  BreakAfterFatalError();
  std::abort();  // nothing can be built without memory
}

}  // namespace

JsonBlockArena::Chunk* JsonBlockArena::MakeChunk(size_t Bytes, int32_t Count) {
  ChunkCache& Cache = CachedChunks;
  void* Memory = Bytes == ChunkBytes && Cache.Count > 0 ? Cache.Chunks[--Cache.Count]
                                                        : ReallocateMemory(nullptr, Bytes, 0);
  if (!Memory) OutOfMemory(Bytes);
  Chunk* Made = ::new (Memory) Chunk(Bytes);
  Made->LiveBlocks.store(Count, std::memory_order_relaxed);
  return Made;
}

void* JsonBlockArena::AllocateFromNewChunk(size_t Bytes, Chunk*& Owner) {
  if (Bytes > LargestChunkBytes / 4) {
    // A chunk of its own, holding just this block; carving goes on in the
    // current chunk.
    Owner = MakeChunk(ChunkHeaderBytes + Bytes, 1);
    return reinterpret_cast<unsigned char*>(Owner) + ChunkHeaderBytes;
  }
  LeaveChunk();
  const size_t ChunkSize = NextChunkBytes;
  NextChunkBytes = ChunkSize * 2 > LargestChunkBytes ? LargestChunkBytes : ChunkSize * 2;
  Current = MakeChunk(ChunkSize, CarvingBias);
  BlocksInCurrent = 0;
  Top = reinterpret_cast<unsigned char*>(Current) + ChunkHeaderBytes;
  End = reinterpret_cast<unsigned char*>(Current) + ChunkSize;
  return Allocate(Bytes, Owner);
}

void JsonBlockArena::LeaveChunk() {
  if (!Current) return;
  const int32_t Unused = CarvingBias - BlocksInCurrent;
  if (Current->LiveBlocks.fetch_sub(Unused, std::memory_order_acq_rel) == Unused) FreeChunk(Current);
  Current = nullptr;
  Top = End = nullptr;
}

void JsonBlockArena::FreeChunk(Chunk* Owner) {
  const size_t Bytes = Owner->Bytes;
  Owner->~Chunk();
  ChunkCache& Cache = CachedChunks;
  if (Bytes == ChunkBytes && Cache.Count >= 0 && Cache.Count < CachedChunksPerThread) {
    (void)&Flusher;  // makes sure the thread frees its cache when it ends
    Cache.Chunks[Cache.Count++] = Owner;
  } else {
    FreeMemory(Owner);
  }
}

void* AllocateHeapJsonBlock(size_t Bytes) {
  void* Block = ReallocateMemory(nullptr, Bytes, 0);
  if (!Block) OutOfMemory(Bytes);
  return Block;
}

void FreeHeapJsonBlock(void* Block) { FreeMemory(Block); }

}  // namespace detail
