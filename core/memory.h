#pragma once
// The host's memory entries. All raw heap traffic of the system goes through
// ReallocateMemory / FreeMemory (or AllocateMemory for object blocks), so a
// block from any of them may be resized or released by the others.
//
// The block rule, the same for every entry and for global operator new:
// a request of n bytes gets a block of QuantizeAllocationSize(n) usable bytes,
// n rounded up to whole 16-byte units, so arrays may use the whole block.
// Tests can switch quantisation off (identity): blocks are then exactly n
// bytes, and a sanitizer build catches any use past the request.
//
// Global operator new/delete (every form, including the aligned ones) are
// defined in memory.cpp on top of AllocateMemory/FreeMemory, so objects and
// raw blocks follow one rule and one test seam. Plain new throws
// std::bad_alloc when out of memory; callers that test for null and skip the
// construction use new (std::nothrow). Sized delete frees like plain delete.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/memory_stats.h"

// Value rounded up to a multiple of Alignment, a power of two.
template <typename T>
constexpr T AlignUp(T Value, T Alignment) {
  return (Value + (Alignment - 1)) & ~(Alignment - 1);
}

// Alignment: 0 (the default, 16 bytes on x86-64) or a power of two.
// Null Block allocates; Bytes == 0 releases Block and returns null; otherwise
// the block is resized, keeping min(old, new) bytes of its contents. Returns
// null only when out of memory (or a test made the request fail); a block
// that could not be resized is left as it was.
void* ReallocateMemory(void* Block, size_t Bytes, uint32_t Alignment);

// Releases a block from any entry of this header. Callers skip null.
void FreeMemory(void* Block);

// The usable size of a block requested with Bytes and Alignment (>= Bytes).
size_t QuantizeAllocationSize(size_t Bytes, uint32_t Alignment);

// A block for an object, or null when out of memory.
void* AllocateMemory(size_t Bytes, uint32_t Alignment);

// A slab for pooled nodes (the task-node allocator asks for 8192 bytes with
// alignment 0, and carves 32 nodes of 256 bytes from it). Freed by FreeMemory.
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

// Test seam: an observer sees every request of the entries above (and so of
// operator new) before it is served, on the requesting thread. A request is
// an allocation, or a resize of a block; OnAllocate returning false makes it
// fail as if out of memory. OnFree sees every release of a block. Calls made
// while the observer itself runs (its own allocations) are not observed.
// host/testing's CountingAllocator is the observer tests use.
class AllocationObserver {
 public:
  virtual ~AllocationObserver() = default;
  virtual bool OnAllocate(size_t Bytes) = 0;
  virtual void OnFree() = 0;
};

// Installs Observer (null removes it) and returns the previous one, once no
// other thread is still in a call of it (so it may be destroyed then). Not
// from inside an observer's call.
AllocationObserver* SetAllocationObserver(AllocationObserver* Observer);

// ---------------------------------------------------------------------------
// MemoryStack: the calling thread's scratch memory, a bump allocator over
// 64 KiB chunks. Memory is taken only inside an open MemoryMark; popping the
// mark releases everything taken since it was opened, at once. Marks nest and
// pop in the reverse order of opening. Released chunks are kept for reuse by
// the same thread, so a frame that takes no more than an earlier one
// allocates nothing. Everything is freed when the thread ends.
class MemoryMark;
class DetachedMemoryMark;

class MemoryStack {
 public:
  static constexpr size_t ChunkBytes = 64 * 1024;

  // The calling thread's stack.
  static MemoryStack& Get();

  // Count elements of ElementSize bytes. The block is aligned to 8 when it is
  // under 16 bytes, else to 16, or to Alignment when that is larger (a power
  // of two). Null when out of memory; taking memory without an open mark, or
  // a byte count that overflows, is a fatal error (then null).
  void* Allocate(size_t Count, size_t ElementSize, size_t Alignment = 0);

  template <typename T>
  T* AllocateArray(size_t Count) {
    return static_cast<T*>(Allocate(Count, sizeof(T), alignof(T)));
  }

  // Starts a new chunk with room for at least Bytes.
  void AddChunk(size_t Bytes);

  // Closes Mark: lowers the nesting count and, when the top moved, releases
  // everything taken after the mark. Detached marks opened after Mark that
  // were released go first; popping a mark while a mark opened after it is
  // still open is a fatal error. MemoryMark::Pop calls this.
  void PopToMark(MemoryMark& Mark);

  int32_t GetNumMarks() const { return NumMarks; }
  // Bytes of chunk memory the stack holds, in use or kept for reuse.
  size_t GetReservedBytes() const { return ReservedBytes; }

  MemoryStack() = default;
  ~MemoryStack();
  MemoryStack(const MemoryStack&) = delete;
  MemoryStack& operator=(const MemoryStack&) = delete;

 private:
  friend class MemoryMark;
  friend class DetachedMemoryMark;

 public:
  struct Chunk;

 private:

  void PopMark(MemoryMark& Mark);
  // Pops the innermost open marks while they are released detached marks.
  void PopReleasedDetachedMarks();

  uint8_t* Top = nullptr;
  uint8_t* End = nullptr;
  Chunk* TopChunk = nullptr;
  Chunk* FreeChunks = nullptr;
  int32_t NumMarks = 0;
  size_t ReservedBytes = 0;
  // The detached marks this stack holds open, innermost first.
  DetachedMemoryMark* DetachedMarks = nullptr;
};

// A mark on a thread's MemoryStack (by default the calling thread's), open
// from construction to Pop or destruction.
class MemoryMark {
 public:
  explicit MemoryMark(MemoryStack& Stack = MemoryStack::Get());
  ~MemoryMark() { Pop(); }
  MemoryMark(const MemoryMark&) = delete;
  MemoryMark& operator=(const MemoryMark&) = delete;

  void Pop() {
    if (Stack) Stack->PopToMark(*this);
  }

 private:
  friend class MemoryStack;
  friend class DetachedMemoryMark;
  MemoryStack* Stack;
  uint8_t* SavedTop;
  uint8_t* SavedEnd;
  MemoryStack::Chunk* SavedChunk;
  int32_t Depth;
};

// A mark that outlives the code that opened it and that any thread may
// release: memory taken on one thread that must live until another thread
// is done with it (a frame's records, released when the render side ends
// the frame). Open makes it on the calling thread's stack; the opener calls
// Release once, from any thread, and never uses the object after that.
// The stack pops it when it is released and every mark opened after it has
// gone, so a stack's marks still pop in the reverse order of opening: at
// once when the opening thread releases it while it is the innermost mark,
// else at that thread's next use of its stack (opening or popping a mark,
// taking memory). Popping an older mark while a detached mark above it is
// still held is the usual fatal error. When a thread ends while marks of
// its stack are still held, the stack's chunks stay until the last of them
// is released, so the memory stays valid until then.
class DetachedMemoryMark {
 public:
  // Null only when out of memory.
  static DetachedMemoryMark* Open();
  void Release();
  // True when the mark is held by the calling thread's stack (false once
  // that thread ended, even where a new thread's stack took its place).
  bool IsOnCallingThread() const;
  // IsOnCallingThread, and no mark was opened after it that is still open:
  // memory taken from the stack now lives as long as this mark.
  bool IsInnermostOnCallingThread() const;

 private:
  friend class MemoryStack;
  DetachedMemoryMark();
  ~DetachedMemoryMark() = default;
  void DropReference();

  MemoryMark Mark;
  MemoryStack* Owner;  // set at opening, never changed
  DetachedMemoryMark* Outer = nullptr;  // the owning thread's list
  // The chunks of an ended thread's stack, shared by the marks it held.
  struct OrphanedChunks* Orphans = nullptr;
  std::atomic<bool> Released{false};
  // The opener's and the stack's.
  std::atomic<int32_t> References{2};
};
