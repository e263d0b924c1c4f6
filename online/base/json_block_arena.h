#pragma once
// Memory for the values of the JSON tree (the makers of json_value.h and
// the tree builder use it). Every value and object lives in one block with
// its reference counts, followed (for a text or an object) by the memory it
// owns: a string's units, an object's member table and its members' names.
// So a value costs one block, whatever it holds (a nested object read from
// text and its value share one, see MakeJsonObjectValueInBlock).
//
// Blocks come from the heap, or, while a tree is read, from a
// JsonBlockArena: they are carved from chunks (32 KiB, doubling to 256 KiB
// within one tree) instead of one heap block each. Each arena block knows
// its chunk (see JsonBlock); the chunk counts its live blocks (atomically, as
// values of one tree may end on different threads; see JsonBlockReleases)
// and goes back to the heap with the last of them. The arena holds its current chunk until it is
// destroyed. A value kept after the rest of its tree is gone pins only its
// own chunk.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "core/containers/shared_ref.h"
#include "online/base/json_value.h"

namespace detail {

class JsonBlockArena {
 public:
  struct Chunk {
    explicit Chunk(size_t Bytes) : Bytes(Bytes) {}
    std::atomic<int32_t> LiveBlocks;
    size_t Bytes;
  };
  // Blocks hold pointers and doubles at most: 8-byte alignment, so that
  // no block carries more padding than it needs.
  static constexpr size_t BlockAlignment = 8;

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

  static void ReleaseChunk(Chunk* Owner, int32_t Blocks = 1) {
    if (Owner->LiveBlocks.fetch_sub(Blocks, std::memory_order_acq_rel) == Blocks) FreeChunk(Owner);
  }

 private:
  // The first chunk of a tree is small (a small document stays small);
  // each next one is twice as large, up to the largest size, so that a large
  // document takes few chunks. A block larger than a quarter of the largest
  // chunk gets a chunk of its own.
  static constexpr size_t ChunkBytes = 32 * 1024;
  static constexpr size_t LargestChunkBytes = 256 * 1024;
  // (A value notes its block's distance from its chunk's start in 16 bits.)
  static_assert(LargestChunkBytes / BlockAlignment <= 65536);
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

// The memory of a block that no arena carves.
void* AllocateHeapJsonBlock(size_t Bytes);
void FreeHeapJsonBlock(void* Block);

// Releasing a tree releases its blocks one after another, mostly from one
// chunk: the releases are counted on the releasing thread and handed to the
// chunk in one atomic step when the chunk changes and when the outermost
// release ends (Depth back to 0), instead of one atomic step per block.
struct JsonBlockReleases {
  JsonBlockArena::Chunk* Pending = nullptr;
  int32_t Count = 0;
  int32_t Depth = 0;  // destructions of values under way on this thread

  void Flush() {
    if (!Pending) return;
    JsonBlockArena::Chunk* Released = Pending;
    const int32_t Blocks = Count;
    Pending = nullptr;
    Count = 0;
    JsonBlockArena::ReleaseChunk(Released, Blocks);
  }
  void Release(JsonBlockArena::Chunk* Owner) {
    if (Owner != Pending) {
      Flush();
      Pending = Owner;
    }
    ++Count;
    if (Depth == 0) Flush();
  }
};
inline constinit thread_local JsonBlockReleases PendingBlockReleases;

// The control block of the values and objects, followed in the same block
// by the value or object and then the memory it owns. All value classes
// share one block type (one for arena blocks, one for heap blocks), so that
// releasing a tree runs the same code for every value instead of a call
// through each class's own table.
//
// An arena block of an object keeps a pointer to its chunk. One of a value
// (most blocks of a tree) does not: the value notes its block's distance
// from the chunk's start in spare bytes of its own, and the block's
// DestroyObject, the last step that may read the value, leaves the chunk's
// address in the storage for DestroySelf. A heap block keeps no chunk.
template <bool KeepsChunk>
struct JsonBlockOwner {
  JsonBlockArena::Chunk* Chunk;
};
template <>
struct JsonBlockOwner<false> {};

// What the block code may see of a value beyond its interface.
struct JsonBlockAccess {
  static void MarkInBlock(JsonValue* Value, bool InArena) { Value->InArenaBlock = InArena; }
  static void MarkInBlock(JsonObject*, bool) {}
  static bool IsInArenaBlock(const JsonValue* Value) { return Value->InArenaBlock; }
  // The distance of a value's arena block from its chunk's start, in units
  // of the block alignment (a chunk is at most LargestChunkBytes).
  static void SetChunkOffset(JsonValue* Value, const void* Block, const JsonBlockArena::Chunk* Chunk) {
    Value->ChunkOffset = uint16_t(size_t(static_cast<const unsigned char*>(Block) -
                                         reinterpret_cast<const unsigned char*>(Chunk)) /
                                  JsonBlockArena::BlockAlignment);
  }
  static void SetChunkOffset(JsonObject*, const void*, const JsonBlockArena::Chunk*) {}
  static JsonBlockArena::Chunk* ChunkBefore(const void* Block, const JsonValue* Value) {
    return reinterpret_cast<JsonBlockArena::Chunk*>(const_cast<unsigned char*>(static_cast<const unsigned char*>(Block)) -
                                                    size_t(Value->ChunkOffset) * JsonBlockArena::BlockAlignment);
  }
};

template <typename Held, bool InArena>
class JsonBlock final : public SharedRefController<RefMode::Plain> {
  static constexpr bool FindsChunkFromValue = InArena && std::is_same_v<Held, JsonValue>;
  static constexpr bool KeepsChunk = InArena && !FindsChunkFromValue;

 public:
  explicit JsonBlock(JsonBlockArena::Chunk* Chunk) {
    if constexpr (KeepsChunk) Owner.Chunk = Chunk;
  }
  void* GetStorage() { return this + 1; }
  void DestroyObject() override {
    Held* Object = std::launder(static_cast<Held*>(GetStorage()));
    JsonBlockArena::Chunk* Chunk = nullptr;
    if constexpr (FindsChunkFromValue) Chunk = JsonBlockAccess::ChunkBefore(this, Object);
    if (HoldsReferences(Object)) {
      JsonBlockReleases& Releases = PendingBlockReleases;
      ++Releases.Depth;
      DestroyHeld(Object);
      if (--Releases.Depth == 0) Releases.Flush();
    }
    // The other classes of json_value.h own nothing outside their block and
    // are not destroyed. Either way the value is gone now, and its storage
    // keeps its chunk's address.
    if constexpr (FindsChunkFromValue) std::memcpy(GetStorage(), &Chunk, sizeof(Chunk));
  }
  void DestroySelf() override {
    if constexpr (InArena) {
      JsonBlockArena::Chunk* Chunk;
      if constexpr (KeepsChunk) {
        Chunk = Owner.Chunk;
      } else {
        std::memcpy(&Chunk, GetStorage(), sizeof(Chunk));
      }
      this->~JsonBlock();
      PendingBlockReleases.Release(Chunk);
    } else {
      this->~JsonBlock();
      FreeHeapJsonBlock(this);
    }
  }

 private:
  // Only objects, arrays and object values hold references.
  static bool HoldsReferences(const JsonObject*) { return true; }
  static bool HoldsReferences(const JsonValue* Value) {
    return Value->GetStorage() == JsonStorage::Array || Value->GetStorage() == JsonStorage::Object;
  }
  static void DestroyHeld(JsonObject* Object) { Object->~JsonObject(); }
  static void DestroyHeld(JsonValue* Value) {
    if (Value->GetStorage() == JsonStorage::Array) {
      static_cast<JsonValueArray*>(Value)->~JsonValueArray();
    } else {
      static_cast<JsonValueObject*>(Value)->~JsonValueObject();
    }
  }

  [[no_unique_address]] JsonBlockOwner<KeepsChunk> Owner;
};
static_assert(sizeof(JsonBlock<JsonValue, true>) % alignof(JsonMember) == 0);
static_assert(sizeof(JsonBlock<JsonValue, false>) % alignof(JsonMember) == 0);

static_assert(sizeof(JsonBlock<JsonObject, true>) % alignof(JsonMember) == 0);

// A new block with StorageBytes after its header, from Arena (InArena) or
// from the heap; Chunk receives the arena chunk it was carved from.
template <typename Held, bool InArena>
JsonBlock<Held, InArena>* NewJsonBlock(JsonBlockArena* Arena, size_t StorageBytes, JsonBlockArena::Chunk*& Chunk) {
  using Block = JsonBlock<Held, InArena>;
  Chunk = nullptr;
  void* Memory;
  if constexpr (InArena) {
    Memory = Arena->Allocate(sizeof(Block) + StorageBytes, Chunk);
  } else {
    Memory = AllocateHeapJsonBlock(sizeof(Block) + StorageBytes);
  }
  return ::new (Memory) Block(Chunk);
}

// Makes a T held as a Held at the start of Block's storage (the trailing
// memory follows it), and the reference adopting the block's first count.
template <typename Held, typename T, bool InArena, typename... Args>
SharedRef<Held, RefMode::Plain> MakeInBlockStorage(JsonBlock<Held, InArena>* Block, JsonBlockArena::Chunk* Chunk,
                                                   Args&&... Arguments) {
  // Arena blocks are only BlockAlignment-aligned, and T follows the header.
  static_assert(alignof(T) <= JsonBlockArena::BlockAlignment && sizeof(T) % alignof(JsonMember) == 0);
  void* Storage = Block->GetStorage();
  T* Made;
  if constexpr (std::is_constructible_v<T, void*, Args&&...>) {
    void* Trailing = static_cast<unsigned char*>(Storage) + sizeof(T);
    Made = ::new (Storage) T(Trailing, std::forward<Args>(Arguments)...);
  } else {
    Made = ::new (Storage) T(std::forward<Args>(Arguments)...);
  }
  // The value finds its block again only where it starts the storage.
  if (static_cast<void*>(static_cast<Held*>(Made)) == Storage) {
    JsonBlockAccess::MarkInBlock(Made, InArena);
    if constexpr (InArena) JsonBlockAccess::SetChunkOffset(Made, Block, Chunk);
  }
  return AdoptSharedRefController<Held, RefMode::Plain>(Made, Block);
}

// Makes a T held as a Held in one block (from Arena, or from the heap
// without one), with TrailingBytes after it for a T that owns such memory
// (made as T(trailing memory, Arguments...)).
template <typename Held, typename T, bool InArena, typename... Args>
SharedRef<Held, RefMode::Plain> MakeInJsonBlockOf(JsonBlockArena* Arena, size_t TrailingBytes, Args&&... Arguments) {
  JsonBlockArena::Chunk* Chunk;
  JsonBlock<Held, InArena>* Block = NewJsonBlock<Held, InArena>(Arena, sizeof(T) + TrailingBytes, Chunk);
  return MakeInBlockStorage<Held, T>(Block, Chunk, std::forward<Args>(Arguments)...);
}

template <typename Held, typename T, typename... Args>
SharedRef<Held, RefMode::Plain> MakeInJsonBlock(JsonBlockArena* Arena, size_t TrailingBytes, Args&&... Arguments) {
  if (Arena) return MakeInJsonBlockOf<Held, T, true>(Arena, TrailingBytes, std::forward<Args>(Arguments)...);
  return MakeInJsonBlockOf<Held, T, false>(nullptr, TrailingBytes, std::forward<Args>(Arguments)...);
}

// An object value and its object in one block (from Arena, or from the
// heap without one): the object, with room for MemberCapacity members and
// NameUnitCapacity units of names, follows the value, and its reference
// (the value's GetObject) shares the value's counts, so that either keeps
// both alive. Object receives the object, for its members to be set.
JsonValueRef MakeJsonObjectValueInBlock(JsonBlockArena* Arena, int32_t MemberCapacity, int32_t NameUnitCapacity,
                                        JsonObject*& Object);

// Releases one reference to a value. A value of an arena block that nothing
// else refers to (strong and weak counts 1) is destroyed and freed here
// directly, as its controller would do it but without the calls through its
// table; the reference is then empty. Releasing a tree is mostly this.
inline void ReleaseJsonValueRef(JsonValueRef& Ref) {
  JsonValue* Value = Ref.Get();
  if (Value && JsonBlockAccess::IsInArenaBlock(Value)) {
    using ArenaBlock = JsonBlock<JsonValue, true>;
    auto* Block = reinterpret_cast<ArenaBlock*>(reinterpret_cast<unsigned char*>(Value) - sizeof(ArenaBlock));
    if (Block->GetStrongCount() == 1 && Block->GetWeakCount() == 1) {
      Block->ArenaBlock::DestroyObject();
      Block->ArenaBlock::DestroySelf();
      // The reference's pointers are stale: it starts over empty, without
      // the release its destruction would make.
      ::new (&Ref) JsonValueRef();
      return;
    }
  }
  Ref.Reset();
}

// The bytes a text takes in a block (its units and a zero).
inline size_t JsonTextStorageBytes(JsonText Text) { return (size_t(Text.Length) + 1) * sizeof(char16_t); }

}  // namespace detail
