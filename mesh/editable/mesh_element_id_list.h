#pragma once
// MeshElementIdList: the id list an element record keeps of its neighbours
// (a vertex's instances and edges, a polygon's corners, ...).
//
// Layout: N 32-bit words, 4-byte aligned, and nothing else, so a list costs
// 4N bytes of its record. While the ids fit (and none is negative), they
// sit in the words, inside the record itself, and the words past them hold
// NoId (-1): the count is the number of words that are not negative. So a
// walk over the tables streams the records instead of chasing one heap
// block per list, and a list needs no count word of its own (that word was
// a tenth of a grid's records). A list that grows past N, or that is given
// a negative id, moves to one heap block ({capacity, count, ids...}) whose
// address the first two words keep, the first with its top bit set (so it
// reads as a negative below NoId); it comes back inline when it is emptied
// or reset. N is chosen per list kind from the counts a closed manifold
// mesh gives (see the record definitions): the common element never
// allocates. An id written through a reference into an inline list must
// not be negative: it would end the list there.
//
// The list keeps its order: Add appends, RemoveAt closes the gap in order,
// exactly as the growable array does, so every query answers in the same
// order as before. Records holding these lists are trivially relocatable.
// A list converts to a copy in a growable array and to a read-only view.
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/containers/dyn_array.h"
#include "core/memory.h"

// A read-only view of ids: what the record lists and the growable arrays
// hand to code that only reads them.
struct MeshIdSpan {
  const int32_t* Data = nullptr;
  int32_t Count = 0;

  int32_t GetCount() const { return Count; }
  bool IsEmpty() const { return Count == 0; }
  const int32_t* GetData() const { return Data; }
  const int32_t* begin() const { return Data; }
  const int32_t* end() const { return Data + Count; }
  int32_t operator[](int32_t Index) const {
    assert(uint32_t(Index) < uint32_t(Count));
    return Data[Index];
  }
  bool Contains(int32_t Id) const {
    for (int32_t i = 0; i < Count; ++i)
      if (Data[i] == Id) return true;
    return false;
  }
};

template <int32_t N>
class MeshElementIdList {
  static_assert(N >= 2, "the inline words must hold the heap address");
  static_assert(N < 32, "the sign mask has a guard bit above the words");
  static_assert(sizeof(void*) <= 8, "the heap address must fit two words");

 public:
  static constexpr int32_t InlineElementCount = N;

  MeshElementIdList() { FillEmpty(0); }
  MeshElementIdList(const MeshElementIdList& Other) : MeshElementIdList() { Assign(Other.GetData(), Other.GetCount()); }
  MeshElementIdList(MeshElementIdList&& Other) noexcept { TakeFrom(Other); }
  ~MeshElementIdList() { ReleaseHeap(); }
  MeshElementIdList& operator=(const MeshElementIdList& Other) {
    if (this != &Other) Assign(Other.GetData(), Other.GetCount());
    return *this;
  }
  MeshElementIdList& operator=(MeshElementIdList&& Other) noexcept {
    if (this != &Other) {
      ReleaseHeap();
      TakeFrom(Other);
    }
    return *this;
  }
  MeshElementIdList& operator=(std::initializer_list<int32_t> Ids) {
    Assign(Ids.begin(), int32_t(Ids.size()));
    return *this;
  }

  int32_t GetCount() const { return OnHeap() ? HeapBlock()[1] : InlineCount(); }
  int32_t GetCapacity() const { return OnHeap() ? HeapBlock()[0] : N; }
  bool IsEmpty() const { return Words[0] == NoId || (OnHeap() && HeapBlock()[1] == 0); }
  bool IsValidIndex(int32_t Index) const { return uint32_t(Index) < uint32_t(GetCount()); }
  bool UsesInlineStorage() const { return !OnHeap(); }

  int32_t* GetData() { return OnHeap() ? HeapBlock() + 2 : Words; }
  const int32_t* GetData() const { return OnHeap() ? HeapBlock() + 2 : Words; }
  int32_t& operator[](int32_t Index) {
    assert(IsValidIndex(Index));
    return GetData()[Index];
  }
  int32_t operator[](int32_t Index) const {
    assert(IsValidIndex(Index));
    return GetData()[Index];
  }
  int32_t* begin() { return GetData(); }
  int32_t* end() { return GetData() + GetCount(); }
  const int32_t* begin() const { return GetData(); }
  const int32_t* end() const { return GetData() + GetCount(); }
  operator MeshIdSpan() const { return {GetData(), GetCount()}; }
  // A copy in a growable array, for code that keeps the ids apart from the
  // record (a snapshot, a list the caller edits while the record changes).
  operator DynArray<int32_t>() const { return DynArray<int32_t>(GetData(), GetCount()); }

  // Calls Visit(index, id) for the ids in order and returns their count. An
  // inline list stops at its first empty word, so a walk that visits every
  // id needs no count first (it was a quarter of the shortest walks).
  template <typename Visitor>
  [[gnu::always_inline]] int32_t VisitIds(Visitor&& Visit) const {
    if (OnHeap()) {
      const int32_t* Block = HeapBlock();
      for (int32_t i = 0; i < Block[1]; ++i) Visit(i, Block[2 + i]);
      return Block[1];
    }
    int32_t i = 0;
    for (; i < N && Words[i] >= 0; ++i) Visit(i, Words[i]);
    return i;
  }

  // Copies the ids to Out, which has room for GetCapacity() ids, and
  // returns their count. Inline, all N words are copied at once (the words
  // past the ids are left there as they are): a fixed copy and the sign
  // mask, with no loop over the ids.
  int32_t CopyTo(int32_t* Out) const {
    if (OnHeap()) {
      const int32_t* Block = HeapBlock();
      if (Block[1] > 0) std::memcpy(Out, Block + 2, size_t(Block[1]) * 4);
      return Block[1];
    }
    std::memcpy(Out, Words, sizeof(Words));
    return InlineCount();
  }

  // The first id for which Test(id) holds, else -1, in the same way.
  template <typename Predicate>
  [[gnu::always_inline]] int32_t FindFirst(Predicate&& Test) const {
    if (OnHeap()) {
      const int32_t* Block = HeapBlock();
      for (int32_t i = 0; i < Block[1]; ++i)
        if (Test(Block[2 + i])) return Block[2 + i];
      return -1;
    }
    for (int32_t i = 0; i < N && Words[i] >= 0; ++i)
      if (Test(Words[i])) return Words[i];
    return -1;
  }

  int32_t Add(int32_t Id) {
    if (!OnHeap()) {
      const int32_t Count = InlineCount();
      if (Count < N && Id >= 0) {
        Words[Count] = Id;
        return Count;
      }
      Grow(Count + 1);
    }
    int32_t* Block = HeapBlock();
    const int32_t Count = Block[1];
    if (Count == Block[0]) Block = Grow(Count + 1);
    Block[2 + Count] = Id;
    Block[1] = Count + 1;
    return Count;
  }
  // The index of Id, added at the end when it is not listed yet. Inline,
  // one pass over the words finds it or the first empty word.
  int32_t AddUnique(int32_t Id) {
    if (!OnHeap() && Id >= 0) {
      for (int32_t i = 0; i < N; ++i) {
        if (Words[i] == Id) return i;
        if (Words[i] < 0) {
          Words[i] = Id;
          return i;
        }
      }
    } else {
      const int32_t At = Find(Id);
      if (At >= 0) return At;
    }
    return Add(Id);
  }
  // Source may lie in this list: it is found again after a growth.
  void Append(const int32_t* Source, int32_t SourceCount) {
    if (SourceCount <= 0) return;
    const int32_t Count = GetCount();
    if (Count + SourceCount > GetCapacity() || (!OnHeap() && !AllIds(Source, SourceCount))) {
      const int32_t* Old = GetData();
      const bool Inside = Source >= Old && Source < Old + Count;
      const ptrdiff_t Offset = Source - Old;
      Grow(Count + SourceCount);
      if (Inside) Source = GetData() + Offset;
    }
    std::memmove(GetData() + Count, Source, size_t(SourceCount) * 4);
    if (OnHeap()) HeapBlock()[1] = Count + SourceCount;
  }
  void Reserve(int32_t Wanted) {
    if (Wanted > GetCapacity()) Grow(Wanted);
  }
  // Removes Removed ids at Index, keeping the order of the rest. The
  // shrink flag is the growable array's; an emptied list may give its block
  // back.
  void RemoveAt(int32_t Index, int32_t Removed = 1, bool AllowShrink = true) {
    const int32_t Count = GetCount();
    assert(Index >= 0 && Removed >= 0 && Index + Removed <= Count);
    int32_t* Data = GetData();
    const int32_t Tail = Count - Index - Removed;
    if (Tail > 0) std::memmove(Data + Index, Data + Index + Removed, size_t(Tail) * 4);
    SetCount(Count - Removed);
    if (AllowShrink && Count == Removed) Reset();
  }
  // Removes every Id, keeping the order of the rest; returns how many.
  int32_t RemoveAll(int32_t Id) {
    int32_t* Data = GetData();
    const int32_t Count = GetCount();
    int32_t Kept = 0;
    for (int32_t i = 0; i < Count; ++i)
      if (Data[i] != Id) Data[Kept++] = Data[i];
    SetCount(Kept);
    return Count - Kept;
  }
  // No ids; the heap block, if any, is freed (the list is inline again).
  void Reset() {
    ReleaseHeap();
    FillEmpty(0);
  }
  void Empty() { Reset(); }

  int32_t Find(int32_t Id) const {
    const int32_t* Data = GetData();
    const int32_t Count = GetCount();
    for (int32_t i = 0; i < Count; ++i)
      if (Data[i] == Id) return i;
    return -1;
  }
  bool Contains(int32_t Id) const { return Find(Id) >= 0; }
  int32_t& Last(int32_t FromEnd = 0) { return (*this)[GetCount() - 1 - FromEnd]; }
  int32_t Last(int32_t FromEnd = 0) const { return (*this)[GetCount() - 1 - FromEnd]; }

  // The ids of Source, replacing these (Source may be these ids).
  void Assign(const int32_t* Source, int32_t SourceCount) {
    if (SourceCount < 0) SourceCount = 0;
    if (OnHeap()) {
      HeapBlock()[1] = 0;
      Append(Source, SourceCount);
    } else if (SourceCount <= N && AllIds(Source, SourceCount)) {
      if (SourceCount > 0) std::memmove(Words, Source, size_t(SourceCount) * 4);
      FillEmpty(SourceCount);
    } else {
      // Source cannot be these inline ids: they all fit and none is negative.
      FillEmpty(0);
      Append(Source, SourceCount);
    }
  }

 private:
  static constexpr int32_t NoId = -1;
  static constexpr uint32_t HeapBit = 0x80000000u;
  static constexpr int32_t MaxCapacity = INT32_MAX - 2;

  // Inline words below NoId hold the heap address; an inline list's first
  // word is an id or NoId.
  bool OnHeap() const { return Words[0] < NoId; }
  // The ids come first, so the count is the index of the first negative
  // word: the lowest bit of the words' sign mask (with a guard bit at N).
  // The mask is taken by vector sign moves where the machine has them (the
  // rooms of the records; other rooms take the words one by one): the walks
  // count a list at every step, and a word-by-word count made the vertex
  // walk a fifth slower.
  int32_t InlineCount() const {
    uint32_t Signs = 0;
#if defined(__SSE2__)
    if constexpr (N == 2 || N == 6) {
      const __m128i Low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Words + N - 2));
      Signs = uint32_t(_mm_movemask_ps(_mm_castsi128_ps(Low))) & 3u;
      if constexpr (N == 6)
        Signs = (Signs << 4) | uint32_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Words)))));
    } else if constexpr (N == 4) {
      Signs = uint32_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Words)))));
    } else
#endif
    {
      for (int32_t i = 0; i < N; ++i) Signs |= (uint32_t(Words[i]) >> 31) << i;
    }
    return int32_t(std::countr_zero(Signs | (1u << N)));
  }
  static bool AllIds(const int32_t* Source, int32_t Count) {
    int32_t Negative = 0;
    for (int32_t i = 0; i < Count; ++i) Negative |= Source[i];
    return Negative >= 0;
  }
  void FillEmpty(int32_t From) {
    for (int32_t i = From; i < N; ++i) Words[i] = NoId;
  }
  int32_t* HeapBlock() const {
    const uint64_t Address = (uint64_t(uint32_t(Words[0]) & ~HeapBit) << 32) | uint32_t(Words[1]);
    return reinterpret_cast<int32_t*>(uintptr_t(Address));
  }
  void SetHeapBlock(int32_t* Block) {
    const uint64_t Address = uint64_t(reinterpret_cast<uintptr_t>(Block));
    // A user-space address is far below 2^63, so the first word is never NoId.
    assert((Address >> 32) < (HeapBit - 1));
    Words[0] = int32_t(uint32_t(Address >> 32) | HeapBit);
    Words[1] = int32_t(uint32_t(Address));
  }
  void SetCount(int32_t Count) {
    if (OnHeap()) HeapBlock()[1] = Count;
    else FillEmpty(Count);
  }
  // Moves the ids to a heap block of at least Wanted ids (the list's block
  // grown, or a new one for the inline ids) and returns it.
  int32_t* Grow(int32_t Wanted) {
    const int64_t Doubled = int64_t(GetCapacity()) * 2;
    const int32_t Capacity = Doubled < Wanted ? Wanted : Doubled > MaxCapacity ? MaxCapacity : int32_t(Doubled);
    // The containers' block routine: a block it cannot get is a fatal
    // "out of memory", as for every growable array.
    int32_t* Block;
    if (OnHeap()) {
      Block = detail::ReallocateElements(HeapBlock(), Capacity + 2);
    } else {
      const int32_t Count = InlineCount();
      Block = detail::ReallocateElements<int32_t>(nullptr, Capacity + 2);
      std::memcpy(Block + 2, Words, size_t(Count) * 4);
      Block[1] = Count;
    }
    Block[0] = Capacity;
    SetHeapBlock(Block);
    return Block;
  }
  // Callers leave the list with no ids.
  void ReleaseHeap() {
    if (!OnHeap()) return;
    FreeMemory(HeapBlock());
    FillEmpty(0);
  }
  void TakeFrom(MeshElementIdList& Other) {
    std::memcpy(static_cast<void*>(this), static_cast<const void*>(&Other), sizeof(*this));
    Other.FillEmpty(0);
  }

  int32_t Words[N];
};
