#pragma once
// The receive thread of a datagram transport and the ring it fills.
//
// One thread (ReceiveRing::Run) waits on the transport's current socket,
// reads each datagram with its sender and receive time and pushes it into a
// ring of fixed slots; the transport's receive step on the main thread pops
// them. The ring has exactly one writer and one reader: the write index is
// published (release) after its slot is filled and the read index after its
// slot is copied out, so neither side ever sees a half-written slot and no
// lock is taken.
//
// Capacity: the smallest power of two not below the ring-size setting, and at
// least 2. One slot always stays free to tell a full ring from an empty one,
// so a ring of capacity 1 could never hold an item.
#include <atomic>
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "host/net/sockets.h"

// The largest datagram the transport takes; anything longer is dropped.
inline constexpr int32_t MaxTransportDatagramBytes = 1024;

// One received datagram, or a receive error (ErrorCode not 0).
struct ReceivedItem {
  DynArray<uint8_t, MaxTransportDatagramBytes> Data;
  SharedRef<NetworkAddress> Sender;
  // Seconds on the performance-counter clock; 0 = none.
  double ReceiveTime = 0.0;
  int32_t ErrorCode = 0;

  void Clear() {
    Data.Empty(MaxTransportDatagramBytes);
    Sender.Release();
    ReceiveTime = 0.0;
    ErrorCode = 0;
  }
};

// What the receive thread reads from its transport. Called on the receive
// thread: implementations answer from state the main thread publishes
// atomically.
class ReceiveThreadSource {
 public:
  virtual ~ReceiveThreadSource() = default;
  // The socket to read, or null while there is none.
  virtual DatagramSocketInterface* GetReceiveSocket() = 0;
  // A new, empty address object of the socket's protocol.
  virtual SharedRef<NetworkAddress> CreateSenderAddress() = 0;
  // True once a client's server connection has failed (mode 7): the thread
  // has nothing left to read for.
  virtual bool HasServerConnectionFailed() = 0;
};

// The thread's times, from the module's settings (read for the thread's kind
// by the transport that starts it).
struct ReceiveThreadTimes {
  // How long one wait on the socket lasts.
  double WaitSeconds = 0.01;
  // The sleep when nothing could be read or the ring was full; negative:
  // no sleep.
  double BackOffSeconds = 0.001;
  // The sleep while the transport has no socket.
  double IdleSeconds = 0.01;
};

class ReceiveRing {
 public:
  // RingSizeSetting: the module's receive ring size setting.
  explicit ReceiveRing(int32_t RingSizeSetting);
  virtual ~ReceiveRing() = default;
  ReceiveRing(const ReceiveRing&) = delete;
  ReceiveRing& operator=(const ReceiveRing&) = delete;

  // The capacity a setting gives (power of two, at least 2).
  static int32_t CapacityForSetting(int32_t RingSizeSetting);

  int32_t GetCapacity() const { return Mask + 1; }
  int32_t GetMask() const { return Mask; }
  int32_t GetQueuedCount() const;

  // Writer side. Sets Item's data count to max(Count, 0) (zero-filled when
  // larger than what it holds) and its receive time to now, then copies it
  // into the next slot. False when the ring is full.
  bool PushReceived(ReceivedItem& Item, int32_t Count);
  // Copies Item into the next slot as it is. False when full.
  bool Push(const ReceivedItem& Item);

  // Reader side. Copies the oldest item into Out and frees its slot; false
  // when the ring is empty.
  bool Pop(ReceivedItem& Out);
  // Frees every queued slot; returns how many there were.
  int32_t DiscardAll();

  // The thread body: reads Source's socket while running. Returns 0; the
  // ring is no longer running afterwards.
  int32_t Run(ReceiveThreadSource& Source, const ReceiveThreadTimes& Times);
  // Asks Run to end at its next pass (the transport then wakes a wait on
  // the socket with its stop operation, or lets the wait time out).
  void Stop() { Running.store(false, std::memory_order_release); }
  bool IsRunning() const { return Running.load(std::memory_order_acquire); }

  // How often Run backed off because the ring was full (tests, statistics).
  int64_t GetFullCount() const { return FullCount.load(std::memory_order_relaxed); }

 private:
  int32_t Mask;
  DynArray<ReceivedItem> Entries;
  std::atomic<int32_t> ReadIndex{0};
  std::atomic<int32_t> WriteIndex{0};
  std::atomic<bool> Running{true};
  std::atomic<int64_t> FullCount{0};
};
