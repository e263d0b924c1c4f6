#include "core/memory.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "core/diagnostics.h"

namespace {

constexpr size_t BlockUnit = 16;

constinit std::atomic<bool> QuantizationEnabled{true};
constinit std::atomic<AllocationObserver*> InstalledObserver{nullptr};

// Set while the observer runs on this thread, so that its own allocations
// are served without asking it again.
thread_local bool InsideObserver = false;

// The threads between taking the installed observer and leaving its call.
// SetAllocationObserver returns the observer it replaced only once none is
// left, so that its owner may destroy it while other threads allocate. The
// count and the observer are read and changed in one total order (each
// side changes one, then reads the other).
constinit std::atomic<int32_t> ObserverCallers{0};

// Runs Call on the installed observer, if any, counted among its callers.
template <typename Call>
void CallObserver(Call&& Body) {
  if (!InstalledObserver.load(std::memory_order_acquire) || InsideObserver) return;
  ObserverCallers.fetch_add(1, std::memory_order_seq_cst);
  if (AllocationObserver* Observer = InstalledObserver.load(std::memory_order_seq_cst)) {
    InsideObserver = true;
    Body(*Observer);
    InsideObserver = false;
  }
  ObserverCallers.fetch_sub(1, std::memory_order_seq_cst);
}

bool ObserverAllows(size_t Bytes) {
  bool Allowed = true;
  CallObserver([&](AllocationObserver& Observer) { Allowed = Observer.OnAllocate(Bytes); });
  return Allowed;
}

void ObserveFree() {
  CallObserver([](AllocationObserver& Observer) { Observer.OnFree(); });
}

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

// The block gets the quantised size, so that callers may use all of it.
void* AllocateBlock(size_t Bytes, uint32_t Alignment) {
  const size_t Usable = QuantizeAllocationSize(Bytes, Alignment);
  const size_t Align = IsOverAligned(Alignment) ? Alignment : BlockUnit;
  const size_t Extra = sizeof(BlockPrefix) + (Align - BlockUnit);
  if (Usable > SIZE_MAX - Extra) return nullptr;
  void* Base = std::malloc(Usable + Extra);
  if (!Base) return nullptr;
  uintptr_t Address = reinterpret_cast<uintptr_t>(Base) + sizeof(BlockPrefix);
  Address = (Address + Align - 1) & ~(uintptr_t(Align) - 1);
  void* Block = reinterpret_cast<void*>(Address);
  *PrefixOf(Block) = BlockPrefix{Base, Bytes};
  return Block;
}

bool IsPlainBlock(void* Block) { return PrefixOf(Block)->Base == static_cast<void*>(PrefixOf(Block)); }

void ReleaseBlock(void* Block) { std::free(PrefixOf(Block)->Base); }

}  // namespace

size_t QuantizeAllocationSize(size_t Bytes, uint32_t Alignment) {
  (void)Alignment;
  if (!QuantizationEnabled.load(std::memory_order_relaxed)) return Bytes;
  if (Bytes > SIZE_MAX - (BlockUnit - 1)) return Bytes;
  return (Bytes + BlockUnit - 1) & ~(BlockUnit - 1);
}

bool SetAllocationQuantization(bool Enabled) { return QuantizationEnabled.exchange(Enabled); }

AllocationObserver* SetAllocationObserver(AllocationObserver* Observer) {
  AllocationObserver* Replaced = InstalledObserver.exchange(Observer, std::memory_order_seq_cst);
  while (ObserverCallers.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  return Replaced;
}

void* AllocateMemory(size_t Bytes, uint32_t Alignment) {
  if (Bytes == 0) Bytes = 1;
  if (!ObserverAllows(Bytes)) return nullptr;
  return AllocateBlock(Bytes, Alignment);
}

void* AllocatePoolSlab(size_t Bytes, uint32_t Alignment) { return AllocateMemory(Bytes, Alignment); }

void FreeMemory(void* Block) {
  if (!Block) return;
  ObserveFree();
  ReleaseBlock(Block);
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
  if (!ObserverAllows(Bytes)) return nullptr;
  if (!IsOverAligned(Alignment) && IsPlainBlock(Block)) {
    const size_t Usable = QuantizeAllocationSize(Bytes, Alignment);
    if (Usable > SIZE_MAX - sizeof(BlockPrefix)) return nullptr;
    void* Base = std::realloc(PrefixOf(Block), Usable + sizeof(BlockPrefix));
    if (!Base) return nullptr;
    auto* Prefix = static_cast<BlockPrefix*>(Base);
    *Prefix = BlockPrefix{Base, Bytes};
    return Prefix + 1;
  }
  void* Fresh = AllocateBlock(Bytes, Alignment);
  if (!Fresh) return nullptr;
  const size_t Old = PrefixOf(Block)->Bytes;
  std::memcpy(Fresh, Block, Old < Bytes ? Old : Bytes);
  ReleaseBlock(Block);
  return Fresh;
}

// ---------------------------------------------------------------------------
// Global operator new and delete, on the entries above.

namespace {

void* AllocateOrThrow(size_t Bytes, size_t Alignment) {
  void* Block = AllocateMemory(Bytes, uint32_t(Alignment));
  if (!Block) throw std::bad_alloc();
  return Block;
}

}  // namespace

void* operator new(size_t Bytes) { return AllocateOrThrow(Bytes, 0); }
void* operator new[](size_t Bytes) { return AllocateOrThrow(Bytes, 0); }
void* operator new(size_t Bytes, const std::nothrow_t&) noexcept { return AllocateMemory(Bytes, 0); }
void* operator new[](size_t Bytes, const std::nothrow_t&) noexcept { return AllocateMemory(Bytes, 0); }
void* operator new(size_t Bytes, std::align_val_t Alignment) { return AllocateOrThrow(Bytes, size_t(Alignment)); }
void* operator new[](size_t Bytes, std::align_val_t Alignment) { return AllocateOrThrow(Bytes, size_t(Alignment)); }
void* operator new(size_t Bytes, std::align_val_t Alignment, const std::nothrow_t&) noexcept {
  return AllocateMemory(Bytes, uint32_t(Alignment));
}
void* operator new[](size_t Bytes, std::align_val_t Alignment, const std::nothrow_t&) noexcept {
  return AllocateMemory(Bytes, uint32_t(Alignment));
}

void operator delete(void* Block) noexcept { FreeMemory(Block); }
void operator delete[](void* Block) noexcept { FreeMemory(Block); }
void operator delete(void* Block, size_t) noexcept { FreeMemory(Block); }
void operator delete[](void* Block, size_t) noexcept { FreeMemory(Block); }
void operator delete(void* Block, const std::nothrow_t&) noexcept { FreeMemory(Block); }
void operator delete[](void* Block, const std::nothrow_t&) noexcept { FreeMemory(Block); }
void operator delete(void* Block, std::align_val_t) noexcept { FreeMemory(Block); }
void operator delete[](void* Block, std::align_val_t) noexcept { FreeMemory(Block); }
void operator delete(void* Block, size_t, std::align_val_t) noexcept { FreeMemory(Block); }
void operator delete[](void* Block, size_t, std::align_val_t) noexcept { FreeMemory(Block); }
void operator delete(void* Block, std::align_val_t, const std::nothrow_t&) noexcept { FreeMemory(Block); }
void operator delete[](void* Block, std::align_val_t, const std::nothrow_t&) noexcept { FreeMemory(Block); }

// ---------------------------------------------------------------------------
// MemoryStack

struct MemoryStack::Chunk {
  Chunk* Previous;
  size_t Bytes;  // usable bytes after the header
  uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
};

namespace {

constexpr size_t StandardChunkData = MemoryStack::ChunkBytes - 16;

uint8_t* AlignUp(uint8_t* Address, size_t Alignment) {
  const uintptr_t Value = reinterpret_cast<uintptr_t>(Address);
  return reinterpret_cast<uint8_t*>((Value + Alignment - 1) & ~(uintptr_t(Alignment) - 1));
}

}  // namespace

MemoryStack& MemoryStack::Get() {
  static thread_local MemoryStack Stack;
  return Stack;
}

namespace {
void FreeChunkList(MemoryStack::Chunk* List) {
  while (List) {
    MemoryStack::Chunk* Previous = List->Previous;
    FreeMemory(List);
    List = Previous;
  }
}
}  // namespace

// The chunks of a stack whose thread ended while detached marks of it were
// held: freed with the last of those marks.
struct OrphanedChunks {
  MemoryStack::Chunk* InUse;
  MemoryStack::Chunk* Free;
  std::atomic<int32_t> References;
};

MemoryStack::~MemoryStack() {
  // The thread is ending: its detached marks lose their stack, and memory
  // still lent through them stays until they are released.
  OrphanedChunks* Orphans = nullptr;
  int32_t Held = 0;
  for (DetachedMemoryMark* Detached = DetachedMarks; Detached; Detached = Detached->Outer) ++Held;
  if (Held) Orphans = new (std::nothrow) OrphanedChunks{TopChunk, FreeChunks, {Held}};
  while (DetachedMemoryMark* Detached = DetachedMarks) {
    DetachedMarks = Detached->Outer;
    Detached->Mark.Stack = nullptr;
    Detached->Orphans = Orphans;
    Detached->DropReference();
  }
  if (Orphans) return;
  FreeChunkList(TopChunk);
  FreeChunkList(FreeChunks);
}

void* MemoryStack::Allocate(size_t Count, size_t ElementSize, size_t Alignment) {
  if (DetachedMarks) PopReleasedDetachedMarks();
  if (NumMarks == 0) {
    ReportFatalError(__FILE__, __LINE__, u"MemoryStack: memory taken without an open mark");
    BreakAfterFatalError();
    return nullptr;
  }
  if (ElementSize && Count > (SIZE_MAX / 2) / ElementSize) {
    ReportFatalError(__FILE__, __LINE__, u"MemoryStack: %llu elements of %llu bytes overflow", Count, ElementSize);
    BreakAfterFatalError();
    return nullptr;
  }
  const size_t Bytes = Count * ElementSize;
  size_t Align = Bytes < 16 ? 8 : 16;
  if (Alignment > Align) Align = Alignment;
  uint8_t* Result = Top ? AlignUp(Top, Align) : nullptr;
  if (!Result || Bytes > size_t(End - Result)) {
    AddChunk(Bytes + Align);
    if (!Top) return nullptr;
    Result = AlignUp(Top, Align);
  }
  Top = Result + Bytes;
  return Result;
}

void MemoryStack::AddChunk(size_t Bytes) {
  static_assert(sizeof(Chunk) == 16, "chunk data must start 16-byte aligned");
  Chunk* Fresh = nullptr;
  if (Bytes <= StandardChunkData && FreeChunks) {
    Fresh = FreeChunks;
    FreeChunks = Fresh->Previous;
  } else {
    const size_t DataBytes = Bytes > StandardChunkData ? Bytes : StandardChunkData;
    if (DataBytes > SIZE_MAX - sizeof(Chunk)) return;
    Fresh = static_cast<Chunk*>(AllocateMemory(sizeof(Chunk) + DataBytes, 16));
    if (!Fresh) return;
    Fresh->Bytes = DataBytes;
    ReservedBytes += DataBytes;
  }
  Fresh->Previous = TopChunk;
  TopChunk = Fresh;
  Top = Fresh->Data();
  End = Top + Fresh->Bytes;
}

void MemoryStack::PopToMark(MemoryMark& Mark) {
  if (Mark.Stack != this) return;
  if (DetachedMarks) PopReleasedDetachedMarks();
  PopMark(Mark);
  if (DetachedMarks) PopReleasedDetachedMarks();
}

void MemoryStack::PopReleasedDetachedMarks() {
  while (DetachedMemoryMark* Detached = DetachedMarks) {
    if (Detached->Mark.Depth != NumMarks || !Detached->Released.load(std::memory_order_acquire)) return;
    DetachedMarks = Detached->Outer;
    PopMark(Detached->Mark);
    Detached->DropReference();
  }
}

void MemoryStack::PopMark(MemoryMark& Mark) {
  if (Mark.Stack != this) return;
  if (Mark.Depth != NumMarks) {
    ReportFatalError(__FILE__, __LINE__, u"MemoryStack: mark %d popped while %d marks are open", Mark.Depth, NumMarks);
    BreakAfterFatalError();
    return;
  }
  --NumMarks;
  Mark.Stack = nullptr;
  if (Top == Mark.SavedTop) return;
  // Chunks started after the mark go back to the free list (standard ones)
  // or to the heap (oversized ones).
  while (TopChunk != Mark.SavedChunk) {
    Chunk* Released = TopChunk;
    TopChunk = Released->Previous;
    if (Released->Bytes == StandardChunkData) {
      Released->Previous = FreeChunks;
      FreeChunks = Released;
    } else {
      ReservedBytes -= Released->Bytes;
      FreeMemory(Released);
    }
  }
  Top = Mark.SavedTop;
  End = Mark.SavedEnd;
}

MemoryMark::MemoryMark(MemoryStack& Stack)
    : Stack(&Stack), SavedTop(nullptr), SavedEnd(nullptr), SavedChunk(nullptr), Depth(0) {
  if (Stack.DetachedMarks) Stack.PopReleasedDetachedMarks();
  SavedTop = Stack.Top;
  SavedEnd = Stack.End;
  SavedChunk = Stack.TopChunk;
  Depth = ++Stack.NumMarks;
}

DetachedMemoryMark::DetachedMemoryMark() : Owner(&MemoryStack::Get()) {}

DetachedMemoryMark* DetachedMemoryMark::Open() {
  auto* Made = new (std::nothrow) DetachedMemoryMark();
  if (!Made) return nullptr;
  Made->Outer = Made->Owner->DetachedMarks;
  Made->Owner->DetachedMarks = Made;
  return Made;
}

bool DetachedMemoryMark::IsOnCallingThread() const {
  for (const DetachedMemoryMark* Held = MemoryStack::Get().DetachedMarks; Held; Held = Held->Outer)
    if (Held == this) return true;
  return false;
}

bool DetachedMemoryMark::IsInnermostOnCallingThread() const {
  return IsOnCallingThread() && Mark.Depth == MemoryStack::Get().GetNumMarks();
}

void DetachedMemoryMark::Release() {
  // The opener's writes to the memory (and the frame's use of it) happen
  // before the owning thread reuses it.
  Released.store(true, std::memory_order_release);
  if (IsOnCallingThread()) {
    MemoryStack& Stack = *Owner;
    DropReference();  // the stack still holds the object
    Stack.PopReleasedDetachedMarks();
    return;
  }
  DropReference();
}

void DetachedMemoryMark::DropReference() {
  if (References.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (OrphanedChunks* Chunks = Orphans; Chunks && Chunks->References.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    FreeChunkList(Chunks->InUse);
    FreeChunkList(Chunks->Free);
    delete Chunks;
  }
  delete this;
}
