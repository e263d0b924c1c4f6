#include "online/platform/platform_events.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "core/memory.h"
#include "host/tasks/lock_free_list.h"
#include "host/text/text.h"
#include "online/platform/platform_service.h"
#include "online/platform/sdk_codes.h"
#include "online/sdk/online_sdk.h"

namespace {

thread_local double PumpTime = 0;  // 0: no pump on this thread

// Event blocks come from slabs of 4 KiB. The thread that makes events cuts
// their blocks from its slab one after the other, each its event's size
// rounded up to 8 bytes (no list to follow, so no waiting on a load, and
// a small event takes a small block). A slab's count starts at a bias
// while its maker cuts from it; a delete takes one off; the maker, when it
// moves on to another slab (or ends), takes off the bias less the blocks it
// cut, so the count is then the blocks not yet deleted. Whoever brings the
// count to 0 gives the slab back, to the spare list or, beyond
// SpareEventSlabLimit, to the heap. Only the deletes touch the count per
// event, so the maker's core and the deleting core do not trade its line.
constexpr size_t EventSlabBytes = 4096;
constexpr size_t EventSlabHeaderBytes = 64;
constexpr int32_t MakerBias = 1 << 30;
// No event class asks for more (asserted below).
constexpr size_t EventBlockAlignment = 8;

struct EventSlab {
  std::atomic<int32_t> Outstanding{MakerBias};
};

LockFreeList SpareEventSlabs;
std::atomic<int32_t> SpareEventSlabCount{0};

EventSlab* SlabOf(void* Block) {
  return reinterpret_cast<EventSlab*>(reinterpret_cast<uintptr_t>(Block) & ~uintptr_t(EventSlabBytes - 1));
}

void GiveBackSlab(EventSlab* Slab) {
  if (SpareEventSlabCount.fetch_add(1, std::memory_order_relaxed) < SdkEventBase::SpareEventSlabLimit) {
    SpareEventSlabs.Push(Slab);
    return;
  }
  SpareEventSlabCount.fetch_sub(1, std::memory_order_relaxed);
  Slab->~EventSlab();
  FreeMemory(Slab);
}

// Takes Count off the slab's count; bringing it to 0 gives the slab back.
void Settle(EventSlab* Slab, int32_t Count) {
  if (Slab->Outstanding.fetch_sub(Count, std::memory_order_acq_rel) == Count) GiveBackSlab(Slab);
}

EventSlab* TakeSlab() {
  if (void* Spare = SpareEventSlabs.Pop()) {
    SpareEventSlabCount.fetch_sub(1, std::memory_order_relaxed);
    EventSlab* Slab = static_cast<EventSlab*>(Spare);
    Slab->Outstanding.store(MakerBias, std::memory_order_relaxed);
    return Slab;
  }
  void* Memory = AllocateMemory(EventSlabBytes, uint32_t(EventSlabBytes));
  return Memory ? new (Memory) EventSlab : nullptr;
}

// The calling thread's slab, the offset of its next block and the blocks
// cut from it. Trivially destructible, so the per-event path reads it
// without a thread-local guard; the slab is left at thread exit by
// MakerSlabExit, which the slow path arms once per thread.
struct MakerSlab {
  EventSlab* Slab;
  size_t Next;
  int32_t Cut;
  void Leave() {
    if (Slab) Settle(Slab, MakerBias - Cut);
    Slab = nullptr;
  }
};
thread_local MakerSlab OwnSlab{nullptr, EventSlabBytes, 0};
struct MakerSlabExit {
  bool Armed = false;
  ~MakerSlabExit() {
    if (Armed) OwnSlab.Leave();
  }
};
thread_local MakerSlabExit OwnSlabExit;

// Moves the thread to a fresh slab; false when none can be had.
__attribute__((noinline)) bool RefillOwnSlab() {
  EventSlab* Slab = TakeSlab();
  if (!Slab) return false;
  MakerSlab& Own = OwnSlab;
  OwnSlabExit.Armed = true;
  Own.Leave();  // the old slab now belongs to its events
  Own.Slab = Slab;
  Own.Next = EventSlabHeaderBytes;
  Own.Cut = 0;
  return true;
}

template <typename... Events>
constexpr bool EventsFitTheirBlock() {
  return ((sizeof(Events) <= SdkEventBase::EventBlockBytes && alignof(Events) <= EventBlockAlignment) && ...);
}
static_assert(EventsFitTheirBlock<SdkIdEvent, SdkIdValueEvent, SdkEvent1202, SdkStatusEvent, SdkCodeEvent,
                                  SdkEvent102Server, SdkEvent504, SdkEvent506, SdkEvent143, SdkTextEvent,
                                  SdkEvent333>());

}  // namespace

void* SdkEventBase::operator new(size_t Bytes, const std::nothrow_t&) noexcept {
  if (Bytes > EventBlockBytes) return nullptr;  // every event class is asserted to fit
  const size_t Block = (Bytes + EventBlockAlignment - 1) & ~(EventBlockAlignment - 1);
  MakerSlab& Own = OwnSlab;
  if (Own.Next + Block > EventSlabBytes && !RefillOwnSlab()) return nullptr;
  void* Made = reinterpret_cast<unsigned char*>(Own.Slab) + Own.Next;
  Own.Next += Block;
  ++Own.Cut;
  return Made;
}

void* SdkEventBase::operator new(size_t Bytes) {
  if (void* Block = operator new(Bytes, std::nothrow)) return Block;
  throw std::bad_alloc();
}

void SdkEventBase::operator delete(void* Block) noexcept {
  if (Block) Settle(SlabOf(Block), 1);
}

int32_t SdkEventBase::GetSpareEventSlabCount() { return SpareEventSlabCount.load(std::memory_order_relaxed); }

SdkEventBase::PumpTimeScope::PumpTimeScope() : Previous(PumpTime) { PumpTime = OnlineClockSeconds(); }
SdkEventBase::PumpTimeScope::~PumpTimeScope() { PumpTime = Previous; }

SdkEventBase::SdkEventBase(OnlinePlatformService* Owner, int32_t CallbackId)
    : OnlineAsyncTask(PumpTime > 0 ? PumpTime : OnlineClockSeconds()), Owner(Owner), CallbackId(CallbackId) {}

void SdkEventBase::FinishOnMainThread() {
  if (Owner) Owner->OnSdkEventFinished(*this);
}

String SdkEventBase::GetDescription() const {
  String Text;
  return FormatString(Text, u"platform event %d", int(CallbackId));
}

String PlatformIdDescription(const PlatformUniqueId& Id) {
  String Text;
  return FormatString(Text, u"PlatformId %llu", (unsigned long long)Id.GetValue());
}

String SdkIdEvent::GetDescription() const {
  String Text;
  return FormatString(Text, u"platform event %d user %s", int(CallbackId), PlatformIdDescription(UserId));
}

const char16_t* const SdkStatusTexts[12] = {
    u"none",   u"unknown", u"connected",    u"connecting", u"no connection", u"failed",
    u"timeout", u"unavailable", u"refused", u"logged off", u"limited",       u"closed"};

String SdkIdValueEvent::GetDescription() const {
  String Text;
  String Code;
  if (CallbackId == 1203) {
    return FormatString(Text, u"platform event %d user %s status %s", int(CallbackId), PlatformIdDescription(UserId),
                        SdkSmallCodeText(Code, Value));
  }
  return FormatString(Text, u"platform event %d ok %d user %s result %s", int(CallbackId), int(Value == 1),
                      PlatformIdDescription(UserId), SdkResultCodeText(Code, Value));
}

String SdkEvent1202::GetDescription() const {
  String Text;
  return FormatString(Text, u"platform event 1202 user %s", PlatformIdDescription(UserId));
}

String SdkStatusEvent::GetDescription() const {
  String Text;
  if (CallbackId == 115) return FormatString(Text, u"platform event 115 value %d", int(Status));
  return FormatString(Text, u"platform event %d status %s", int(CallbackId),
                      Status < 12 ? SdkStatusTexts[Status] : u"");
}

String SdkCodeEvent::GetDescription() const {
  String Text;
  if (CallbackId == 704) return FormatString(Text, u"platform event 704");
  String Code;
  return FormatString(Text, u"platform event %d result %s", int(CallbackId), SdkResultCodeText(Code, ResultCode));
}

template <int32_t Bytes>
SdkBytesEvent<Bytes>::SdkBytesEvent(OnlinePlatformService* Owner, int32_t CallbackId, const void* Record)
    : SdkEventBase(Owner, CallbackId) {
  std::memcpy(Payload, Record, Bytes);
}

namespace {

template <typename T>
T PayloadAt(const uint8_t* Payload, size_t Offset) {
  T Value{};
  std::memcpy(&Value, Payload + Offset, sizeof(Value));
  return Value;
}

}  // namespace

template <int32_t Bytes>
String SdkBytesEvent<Bytes>::GetDescription() const {
  String Text;
  String Code;
  if constexpr (Bytes >= 24) {
    const PlatformUniqueId First(PayloadAt<uint64_t>(Payload, 0));
    if constexpr (Bytes >= 32) {
      return FormatString(Text, u"platform event %d ids %s %s flags %s", int(CallbackId), PlatformIdDescription(First),
                          PlatformIdDescription(PlatformUniqueId(PayloadAt<uint64_t>(Payload, 8))),
                          SdkFlagCodeText(Code, PayloadAt<int32_t>(Payload, 16)));
    } else {
      return FormatString(Text, u"platform event %d id %s code %s", int(CallbackId), PlatformIdDescription(First),
                          SdkElevenCodeText(Code, PayloadAt<int32_t>(Payload, 8)));
    }
  } else {
    return FormatString(Text, u"platform event %d result %s", int(CallbackId),
                        SdkResultCodeText(Code, PayloadAt<int32_t>(Payload, 0)));
  }
}
template class SdkBytesEvent<8>;
template class SdkBytesEvent<24>;
template class SdkBytesEvent<32>;

String SdkEvent143::GetDescription() const {
  String Text;
  return FormatString(Text, u"platform event 143 value %d server %d", int(PayloadAt<int32_t>(Payload, 8)),
                      int(IsServer));
}

String SdkTextEvent::GetDescription() const {
  String Out;
  return FormatString(Out, u"platform event 337 user %s text %s", PlatformIdDescription(UserId), Text);
}

SdkEvent143::SdkEvent143(OnlinePlatformService* Owner, const void* Record, bool Server)
    : SdkEventBase(Owner, 143), IsServer(Server ? 1 : 0) {
  SdkRecord143 Copy;
  std::memcpy(&Copy, Record, sizeof(Copy));
  std::memcpy(Payload, &Copy, 16);
  Value = Copy.Value;
}
