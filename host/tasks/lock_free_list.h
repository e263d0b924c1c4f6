#pragma once
// Lock-free stacks over the process-wide paged link table.
//
// A list never holds its payloads directly: each entry is a link of the link
// table, addressed by a 26-bit index (0 = none), so that a list head fits in
// one 64-bit word together with a change counter:
//
//   bits 0..25   index of the top link (0 = empty)
//   bits 26..63  counter, raised by 1 on every push and every pop
//
// The counter makes a head read before a concurrent pop-and-push of the same
// link compare unequal to the head after them, so a compare-exchange on a
// stale head always fails. A counter about to wrap (2^38 changes of one head)
// is a fatal error (ReportLockFreeCounterOverflow).
//
// The closable form (the waiting list of a task event) keeps a closed flag
// in bit 26 and its counter from bit 27 up; every change raises the word by
// 2 << 26, so the flag survives. Once closed, no link is accepted any more.
//
// Trusted, not checked: link indices handed to PushLink come from
// AllocateLockFreeLink and are owned by the caller; a payload is any pointer
// the caller gives (null included, though Pop then cannot tell it from an
// empty list).
#include <atomic>
#include <cstdint>

inline constexpr uint32_t LockFreeLinkIndexBits = 26;
inline constexpr uint64_t LockFreeLinkIndexMask = (uint64_t(1) << LockFreeLinkIndexBits) - 1;  // 0x3FFFFFF
inline constexpr uint64_t LockFreeCounterStep = uint64_t(1) << LockFreeLinkIndexBits;      // 1 << 26
inline constexpr uint64_t LockFreeClosedFlag = uint64_t(1) << LockFreeLinkIndexBits;       // bit 26
inline constexpr uint64_t LockFreeClosableCounterStep = uint64_t(2) << LockFreeLinkIndexBits;
inline constexpr uint32_t LockFreeLinksPerPage = 16384;
inline constexpr uint32_t LockFreeLinkPageCount = uint32_t((uint64_t(1) << LockFreeLinkIndexBits) / LockFreeLinksPerPage);

// One entry of the link table. NextIndex is atomic because a pop that read a
// stale head may still read the link while its new owner rewrites it; the
// read is then thrown away by the failing compare-exchange.
struct LockFreeLink {
  void* Payload = nullptr;
  std::atomic<uint32_t> NextIndex{0};
};

namespace detail {
// Pages of 16384 links, created on first use and never freed.
extern std::atomic<LockFreeLink*> LockFreeLinkPages[LockFreeLinkPageCount];

// The head word after one change: counter raised by Step, top link Index.
// Reports a counter that would wrap (the word is still returned).
uint64_t AdvanceLockFreeHead(uint64_t Head, uint64_t Step, uint64_t Index);
}  // namespace detail

class LockFreeList;

namespace detail {

// The head word after one change, with the wrap check kept off the
// common path.
inline uint64_t AdvanceLockFreeHeadInline(uint64_t Head, uint64_t Step, uint64_t Index) {
  const uint64_t New = ((Head & ~LockFreeLinkIndexMask) + Step) | Index;
  if ((New >> LockFreeLinkIndexBits) < (Head >> LockFreeLinkIndexBits)) [[unlikely]] {
    return AdvanceLockFreeHead(Head, Step, Index);
  }
  return New;
}

// Each thread keeps a few free links of its own, so that a thread that
// pushes and pops in turn never touches the shared free stack. The cache is
// plain data, usable until the thread is gone; at thread exit its links go
// back to the shared stack and it is closed (later frees go there directly).
inline constexpr int32_t ThreadLinkCacheSize = 64;

struct LockFreeThreadLinks {
  uint32_t Links[ThreadLinkCacheSize];
  int32_t Count;
  // How many links Pop may keep here: 0 until the flush at thread exit is
  // registered and again once the thread is ending, so that one compare
  // decides.
  int32_t FastLimit;
  bool Registered;
  bool Closed;
};

extern constinit thread_local LockFreeThreadLinks ThreadLinks;

// A link from the calling thread's cache with its NextIndex left as it was
// (the caller sets it), or 0 when the cache is empty (always once closed).
inline uint32_t TakeCachedLink() {
  LockFreeThreadLinks& Cache = ThreadLinks;
  if (Cache.Count > 0) [[likely]] return Cache.Links[--Cache.Count];
  return 0;
}

// Keeps a link the list took back in the calling thread's cache when there
// is room; false when the general path must take it.
inline bool KeepCachedLink(uint32_t LinkIndex) {
  LockFreeThreadLinks& Cache = ThreadLinks;
  if (Cache.Count < Cache.FastLimit) [[likely]] {
    Cache.Links[Cache.Count++] = LinkIndex;
    return true;
  }
  return false;
}

// The general paths of Push and Pop, out of line.
[[gnu::noinline]] void PushFromTable(LockFreeList& List, void* Payload);
[[gnu::noinline]] void* PopContended(LockFreeList& List);
void* TakePayloadAndKeepLink(uint32_t Index);

}  // namespace detail

// Takes a link from the table: an index in 1 .. 2^26 - 1, never 0, with its
// NextIndex cleared. Running out of indices is a fatal error.
uint32_t AllocateLockFreeLink();

// Gives a link back; its payload is forgotten. Index 0 is ignored.
void FreeLockFreeLink(uint32_t LinkIndex);

// The link of an allocated index.
inline LockFreeLink& GetLockFreeLink(uint32_t LinkIndex) {
  LockFreeLink* Page = detail::LockFreeLinkPages[LinkIndex / LockFreeLinksPerPage].load(std::memory_order_acquire);
  return Page[LinkIndex % LockFreeLinksPerPage];
}

// The 64-bit head word of a list.
struct LockFreeListHead {
  std::atomic<uint64_t> Word{0};

  uint64_t Read() const { return Word.load(std::memory_order_acquire); }
  bool CompareExchange(uint64_t& Expected, uint64_t Desired) {
    return Word.compare_exchange_weak(Expected, Desired, std::memory_order_acq_rel, std::memory_order_acquire);
  }
};

// The lock-free stack. A cache-line pad in front of the head keeps it off
// the line of whatever precedes the list; no over-alignment is needed, so
// lists may live in blocks of any 16-byte-aligned allocation.
class LockFreeList {
 public:
  LockFreeList() = default;
  LockFreeList(const LockFreeList&) = delete;
  LockFreeList& operator=(const LockFreeList&) = delete;

  // Pushes an allocated link (its payload already stored).
  void PushLink(uint32_t LinkIndex);

  // Takes a link from the table, stores Payload in it and pushes it.
  inline void Push(void* Payload);

  // Pops the top link and returns its payload (the link goes back to the
  // table), or null when the list is empty; an empty list is not changed.
  inline void* Pop();

  // Pops the top link and returns its index with the payload still in it
  // (the caller frees it), or 0 when the list is empty.
  uint32_t PopLink();

  // Takes the whole list in one change of the head (the counter rises by
  // one): returns the top link, each link leading to the next by NextIndex
  // (0 ends the chain), or 0 when the list is empty (it is then not
  // changed). The caller owns the links.
  uint32_t PopAllLinks();

  bool IsEmpty() const { return (Head.Read() & LockFreeLinkIndexMask) == 0; }

  // The head word: for tests and diagnostics.
  uint64_t ReadHead() const { return Head.Read(); }

  char PadBeforeHead[64] = {};
  LockFreeListHead Head;
};
static_assert(sizeof(LockFreeList) == 72);

// Push and Pop are the hot pair of every user: their common case (a link
// from the thread's cache, no other thread in the way) is inline, without
// calls and without the stores that the next owner of a link makes anyway
// (each store before the compare-exchange is one more the locked
// instruction waits for). Everything else takes the general paths.
inline void LockFreeList::Push(void* Payload) {
  const uint32_t LinkIndex = detail::TakeCachedLink();  // its NextIndex is set below
  if (LinkIndex == 0) [[unlikely]] {
    detail::PushFromTable(*this, Payload);
    return;
  }
  LockFreeLink& Link = GetLockFreeLink(LinkIndex);
  Link.Payload = Payload;
  uint64_t Observed = Head.Read();
  Link.NextIndex.store(uint32_t(Observed & LockFreeLinkIndexMask), std::memory_order_relaxed);
  if (!Head.CompareExchange(Observed, detail::AdvanceLockFreeHeadInline(Observed, LockFreeCounterStep, LinkIndex)))
    [[unlikely]] {
    PushLink(LinkIndex);
  }
}

inline void* LockFreeList::Pop() {
  uint64_t Observed = Head.Read();
  const uint32_t Index = uint32_t(Observed & LockFreeLinkIndexMask);
  if (Index == 0) return nullptr;
  // The link is ours once the exchange succeeds; its NextIndex and payload
  // are rewritten by whoever takes it next, so it goes back as it is.
  const uint32_t Next = GetLockFreeLink(Index).NextIndex.load(std::memory_order_relaxed);
  if (!Head.CompareExchange(Observed, detail::AdvanceLockFreeHeadInline(Observed, LockFreeCounterStep, Next)))
    [[unlikely]] {
    return detail::PopContended(*this);
  }
  LockFreeLink& Link = GetLockFreeLink(Index);
  void* Payload = Link.Payload;
  if (!detail::KeepCachedLink(Index)) [[unlikely]] FreeLockFreeLink(Index);
  return Payload;
}

// True when the closable head word has not been closed.
inline bool IsSubsequentListOpen(uint64_t HeadWord) { return (HeadWord & LockFreeClosedFlag) == 0; }

// Gives the cached link to a payload when Accept(head word) says yes.
// Refused: returns 0 and keeps the cache. Accepted: when the cache holds 0 a
// link is taken from the table into it first; the payload is stored in the
// link and its index returned. The cache lets a caller whose
// compare-exchange failed try again with the same link.
template <typename Predicate>
uint32_t AllocateLinkIfAccepted(Predicate&& Accept, uint64_t HeadWord, void* Payload, uint32_t& CachedLink) {
  if (!Accept(HeadWord)) return 0;
  if (CachedLink == 0) CachedLink = AllocateLockFreeLink();
  GetLockFreeLink(CachedLink).Payload = Payload;
  return CachedLink;
}

// The closable stack used as the waiting list of a task event.
class ClosableLockFreeList {
 public:
  ClosableLockFreeList() = default;
  ClosableLockFreeList(const ClosableLockFreeList&) = delete;
  ClosableLockFreeList& operator=(const ClosableLockFreeList&) = delete;

  // Links Payload behind the list unless it has been closed. Returns false
  // (and takes no link) when the list is closed.
  bool PushIfOpen(void* Payload);

  // Closes the list and takes its whole chain: OutTopLink is the top link
  // (0 when nothing waited), each link leading to the next by NextIndex; the
  // caller owns these links. Returns false when the list was closed already.
  bool Close(uint32_t& OutTopLink);

  bool IsClosed() const { return !IsSubsequentListOpen(Head.Read()); }
  uint64_t ReadHead() const { return Head.Read(); }

  LockFreeListHead Head;
};
