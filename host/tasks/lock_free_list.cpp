/*
 * Implements stacks of table links whose heads change only by compare-exchange: read the head,
 * build the new word, try to swap it in, and retry with the word the failed exchange read back. A
 * link is taken from the thread's own cache first, then from the shared FreeLinks stack, then as a
 * fresh index whose page may have to be created. Freed links return to the cache, which spills to
 * the shared stack when full and is emptied there at thread exit.
 */
#include "host/tasks/lock_free_list.h"

#include <cstring>
#include <new>

#include "core/diagnostics.h"
#include "core/memory.h"
#include "platform/cpu_pause.h"

namespace detail {

std::atomic<LockFreeLink*> LockFreeLinkPages[LockFreeLinkPageCount];

// Head 0x4000007 (counter 1, link 7) with Step 1 << 26 and Index 9 gives 0x8000009 (counter 2,
// link 9). A wrapped sum shows up as a smaller counter than before.
uint64_t AdvanceLockFreeHead(uint64_t Head, uint64_t Step, uint64_t Index) {
  const uint64_t New = ((Head & ~LockFreeLinkIndexMask) + Step) | Index;
  if ((New >> LockFreeLinkIndexBits) < (Head >> LockFreeLinkIndexBits)) ReportLockFreeCounterOverflow(Head);
  return New;
}

}  // namespace detail

namespace {

// Links given back wait on this stack (linked through NextIndex) until they
// are taken again; FreshLinks hands out indices never used before.
LockFreeListHead FreeLinks;
// Starts at 1 because index 0 means "no link" throughout.
std::atomic<uint32_t> FreshLinks{1};

LockFreeLink* EnsureLinkPage(uint32_t PageIndex) {
  std::atomic<LockFreeLink*>& Slot = detail::LockFreeLinkPages[PageIndex];
  LockFreeLink* Page = Slot.load(std::memory_order_acquire);
  if (Page) return Page;
  void* Block = AllocateMemory(sizeof(LockFreeLink) * LockFreeLinksPerPage, 0);
  if (!Block) {
    ReportFatalError(__FILE__, __LINE__, u"Out of memory for the lock-free link table");
    BreakAfterFatalError();
    return nullptr;
  }
  LockFreeLink* Fresh = new (Block) LockFreeLink[LockFreeLinksPerPage];
  // The release half publishes the constructed links to the acquire load in GetLockFreeLink. On
  // failure the exchange stores the winning thread's pointer in Page.
  if (Slot.compare_exchange_strong(Page, Fresh, std::memory_order_acq_rel, std::memory_order_acquire)) return Fresh;
  FreeMemory(Block);  // another thread made the page first; Page holds its page
  return Page;
}

// A failed compare-exchange means other threads hammer the same head: wait a
// little, longer each time, before reading it again.
class ContentionBackoff {
 public:
  void Wait() {
    for (uint32_t i = 0; i < Spins; ++i) CpuPause();
    // Pauses run 1, 2, 4 and so on, and stay at 64 once they get there.
    if (Spins < 64) Spins *= 2;
  }

 private:
  uint32_t Spins = 1;
};

uint32_t PopFreeLink() {
  ContentionBackoff Backoff;
  uint64_t Head = FreeLinks.Read();
  for (;;) {
    const uint32_t Index = uint32_t(Head & LockFreeLinkIndexMask);
    if (Index == 0) return 0;
    // Next may be out of date if another thread took this link meanwhile; the counter in Head then
    // makes the exchange fail and the value is dropped.
    const uint32_t Next = GetLockFreeLink(Index).NextIndex.load(std::memory_order_relaxed);
    if (FreeLinks.CompareExchange(Head, detail::AdvanceLockFreeHead(Head, LockFreeCounterStep, Next))) return Index;
    Backoff.Wait();
  }
}

void PushFreeLink(uint32_t LinkIndex) {
  ContentionBackoff Backoff;
  LockFreeLink& Link = GetLockFreeLink(LinkIndex);
  uint64_t Head = FreeLinks.Read();
  for (;;) {
    // Set again on each attempt, since a failed exchange has replaced Head with the current word.
    Link.NextIndex.store(uint32_t(Head & LockFreeLinkIndexMask), std::memory_order_relaxed);
    if (FreeLinks.CompareExchange(Head, detail::AdvanceLockFreeHead(Head, LockFreeCounterStep, LinkIndex))) return;
    Backoff.Wait();
  }
}

// The thread's link cache (see the header); the flusher, destroyed at thread
// exit, gives its links back and closes it.
using detail::ThreadLinkCacheSize;
using ThreadLinkCache = detail::LockFreeThreadLinks;

}  // namespace

constinit thread_local detail::LockFreeThreadLinks detail::ThreadLinks{};

namespace {

struct ThreadLinkCacheFlusher {
  ~ThreadLinkCacheFlusher() {
    for (int32_t i = 0; i < detail::ThreadLinks.Count; ++i) PushFreeLink(detail::ThreadLinks.Links[i]);
    detail::ThreadLinks.Count = 0;
    // With a limit of 0, KeepCachedLink refuses links, so a later Pop on this thread goes through
    // FreeLockFreeLink, which sees Closed and uses the shared stack.
    detail::ThreadLinks.FastLimit = 0;
    detail::ThreadLinks.Closed = true;
  }
};

thread_local ThreadLinkCacheFlusher LinkCacheFlusher;

// The calling thread's cache, or null once the thread is ending.
ThreadLinkCache* OpenLinkCache() {
  ThreadLinkCache& Cache = detail::ThreadLinks;
  if (Cache.Closed) return nullptr;
  if (!Cache.Registered) {
    Cache.Registered = true;
    // Raised from 0 only here, together with the flush registration, so Pop's inline path can't
    // fill a cache that nobody would empty.
    Cache.FastLimit = ThreadLinkCacheSize;
    static_cast<void>(&LinkCacheFlusher);  // registers the flush at thread exit
  }
  return &Cache;
}

}  // namespace

uint32_t AllocateLockFreeLink() {
  ThreadLinkCache* Cache = OpenLinkCache();
  if (Cache && Cache->Count > 0) {
    const uint32_t Cached = Cache->Links[--Cache->Count];
    GetLockFreeLink(Cached).NextIndex.store(0, std::memory_order_relaxed);
    return Cached;
  }
  uint32_t Index = PopFreeLink();
  if (Index == 0) {
    // Index 16384, for example, is slot 0 of page 1. The page must exist before GetLockFreeLink
    // below dereferences it; recycled links skip this step because their page was made when they
    // were first handed out.
    Index = FreshLinks.fetch_add(1, std::memory_order_relaxed);
    if (Index > LockFreeLinkIndexMask) {
      ReportFatalError(__FILE__, __LINE__, u"The lock-free link table is full (%d links)", int(LockFreeLinkIndexMask));
      BreakAfterFatalError();
      return 0;
    }
    if (!EnsureLinkPage(Index / LockFreeLinksPerPage)) return 0;
  }
  GetLockFreeLink(Index).NextIndex.store(0, std::memory_order_relaxed);
  return Index;
}

void FreeLockFreeLink(uint32_t LinkIndex) {
  if (LinkIndex == 0) return;
  GetLockFreeLink(LinkIndex).Payload = nullptr;
  ThreadLinkCache* Cache = OpenLinkCache();
  if (!Cache) {
    PushFreeLink(LinkIndex);
    return;
  }
  // At 64 links, the 32 oldest are pushed out, the other 32 move to the front and the new link
  // becomes the 33rd. Keeping half leaves room for further frees and stock for further
  // allocations, so a thread near the limit doesn't visit the shared stack each time.
  if (Cache->Count == ThreadLinkCacheSize) {
    // Full: the older half goes to the shared stack, the newer half stays.
    constexpr int32_t Half = ThreadLinkCacheSize / 2;
    for (int32_t i = 0; i < Half; ++i) PushFreeLink(Cache->Links[i]);
    std::memmove(Cache->Links, Cache->Links + Half, sizeof(uint32_t) * Half);
    Cache->Count = Half;
  }
  Cache->Links[Cache->Count++] = LinkIndex;
}

void LockFreeList::PushLink(uint32_t LinkIndex) {
  ContentionBackoff Backoff;
  LockFreeLink& Link = GetLockFreeLink(LinkIndex);
  uint64_t Observed = Head.Read();
  for (;;) {
    const uint64_t New = detail::AdvanceLockFreeHead(Observed, LockFreeCounterStep, LinkIndex);
    // Must be stored before the exchange: from then on other threads can reach the link and follow
    // NextIndex.
    Link.NextIndex.store(uint32_t(Observed & LockFreeLinkIndexMask), std::memory_order_relaxed);
    if (Head.CompareExchange(Observed, New)) return;
    Backoff.Wait();
  }
}

uint32_t LockFreeList::PopLink() {
  ContentionBackoff Backoff;
  uint64_t Observed = Head.Read();
  for (;;) {
    const uint32_t Index = uint32_t(Observed & LockFreeLinkIndexMask);
    if (Index == 0) return 0;
    LockFreeLink& Link = GetLockFreeLink(Index);
    const uint32_t Next = Link.NextIndex.load(std::memory_order_relaxed);
    if (Head.CompareExchange(Observed, detail::AdvanceLockFreeHead(Observed, LockFreeCounterStep, Next))) {
      // Cleared only after the exchange has won, when the link belongs to this caller; before
      // that, other poppers may still need the value.
      Link.NextIndex.store(0, std::memory_order_relaxed);
      return Index;
    }
    Backoff.Wait();
  }
}

uint32_t LockFreeList::PopAllLinks() {
  ContentionBackoff Backoff;
  uint64_t Observed = Head.Read();
  for (;;) {
    const uint32_t Index = uint32_t(Observed & LockFreeLinkIndexMask);
    if (Index == 0) return 0;
    // Only the head changes. The links keep their NextIndex values, so the returned index still
    // leads through the former list from newest to oldest.
    if (Head.CompareExchange(Observed, detail::AdvanceLockFreeHead(Observed, LockFreeCounterStep, 0))) return Index;
    Backoff.Wait();
  }
}

void detail::PushFromTable(LockFreeList& List, void* Payload) {
  const uint32_t LinkIndex = AllocateLockFreeLink();
  if (LinkIndex == 0) return;  // the table is full; already reported as fatal
  // Stored before PushLink, whose exchange publishes it to the thread that pops the link.
  GetLockFreeLink(LinkIndex).Payload = Payload;
  List.PushLink(LinkIndex);
}

void* detail::TakePayloadAndKeepLink(uint32_t Index) {
  // Read before the link is given up, because FreeLockFreeLink sets the payload to null.
  void* Payload = GetLockFreeLink(Index).Payload;
  if (!KeepCachedLink(Index)) FreeLockFreeLink(Index);
  return Payload;
}

void* detail::PopContended(LockFreeList& List) {
  // Reads the head anew and retries with backoff, since the caller's single inline attempt has
  // already failed.
  const uint32_t Index = List.PopLink();
  return Index == 0 ? nullptr : TakePayloadAndKeepLink(Index);
}

bool ClosableLockFreeList::PushIfOpen(void* Payload) {
  uint32_t CachedLink = 0;
  uint64_t Observed = Head.Read();
  for (;;) {
    // The open check runs again on each attempt, because Close may have won the exchange that
    // failed here. CachedLink carries the same link from one attempt to the next.
    const uint32_t LinkIndex = AllocateLinkIfAccepted(IsSubsequentListOpen, Observed, Payload, CachedLink);
    if (LinkIndex == 0) {
      FreeLockFreeLink(CachedLink);  // a link taken by an earlier, failed attempt
      return false;
    }
    // The step of 2 << 26 adds nothing to bit 26, so a push leaves the closed flag as it was.
    const uint64_t New = detail::AdvanceLockFreeHead(Observed, LockFreeClosableCounterStep, LinkIndex);
    GetLockFreeLink(LinkIndex).NextIndex.store(uint32_t(Observed & LockFreeLinkIndexMask), std::memory_order_relaxed);
    if (Head.CompareExchange(Observed, New)) return true;
  }
}

bool ClosableLockFreeList::Close(uint32_t& OutTopLink) {
  uint64_t Observed = Head.Read();
  for (;;) {
    // Just one caller can find the list open and win the exchange, so the waiting chain is handed
    // out once.
    if (!IsSubsequentListOpen(Observed)) {
      OutTopLink = 0;
      return false;
    }
    // Head 0x8000005 becomes 0x14000000: index cleared, counter raised, flag set, and link 5 goes
    // to OutTopLink. A push still holding the old word fails its exchange, rereads the head and
    // finds the list closed.
    const uint64_t New = detail::AdvanceLockFreeHead(Observed, LockFreeClosableCounterStep, 0) | LockFreeClosedFlag;
    if (Head.CompareExchange(Observed, New)) {
      OutTopLink = uint32_t(Observed & LockFreeLinkIndexMask);
      return true;
    }
  }
}
