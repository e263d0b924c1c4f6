#include "online/base/json_block_arena.h"

#include "host/core/diagnostics.h"
#include "host/core/memory.h"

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

}  // namespace

void JsonBlockArena::NewChunk() {
  if (Current) ReleaseChunk(Current);
  const size_t Bytes = NextChunkBytes;
  NextChunkBytes = Bytes * 2 > LargestChunkBytes ? LargestChunkBytes : Bytes * 2;
  ChunkCache& Cache = CachedChunks;
  void* Memory = Bytes == ChunkBytes && Cache.Count > 0 ? Cache.Chunks[--Cache.Count]
                                                        : ReallocateMemory(nullptr, Bytes, BlockAlignment);
  if (!Memory) {
    ReportFatalError(__FILE__, __LINE__, u"JSON reader: out of memory for %d bytes", int32_t(Bytes));
    BreakAfterFatalError();
    std::abort();  // nothing can be built without memory
  }
  Current = ::new (Memory) Chunk(Bytes);
  // The header takes the first aligned block.
  Top = static_cast<unsigned char*>(Memory) + ((sizeof(Chunk) + BlockAlignment - 1) & ~(BlockAlignment - 1));
  End = static_cast<unsigned char*>(Memory) + Bytes;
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

}  // namespace detail
