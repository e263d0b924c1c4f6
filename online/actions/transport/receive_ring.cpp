/*
 * Carries datagrams from a socket to another thread through a fixed ring of slots. Run waits on
 * the source's socket, fills one reusable item and pushes it, as data or as an error code; the
 * reader takes items with Pop or drops them with DiscardAll. Run, Push and PushReceived belong to
 * one thread, Pop and DiscardAll to one other: a second caller on either side would break the
 * index protocol.
 */
#include "online/actions/transport/receive_ring.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/performance_counter.h"

namespace {

double NowSeconds() { return double(ReadPerformanceCounter()) * SecondsPerCount; }

void SleepFor(double Seconds) {
  if (Seconds > 0.0) std::this_thread::sleep_for(std::chrono::duration<double>(Seconds));
}

}  // namespace

// A setting of 100 gives 128 and 128 stays 128; zero or a negative setting leaves 2. The cap at 1
// << 20 keeps the doubling from running past int32_t.
int32_t ReceiveRing::CapacityForSetting(int32_t RingSizeSetting) {
  int32_t Capacity = 2;
  const int32_t Wanted = std::min(RingSizeSetting, int32_t(1) << 20);
  while (Capacity < Wanted) Capacity <<= 1;
  return Capacity;
}

ReceiveRing::ReceiveRing(int32_t RingSizeSetting) : Mask(CapacityForSetting(RingSizeSetting) - 1) {
  Entries.AddDefaulted(Mask + 1);
}

int32_t ReceiveRing::GetQueuedCount() const {
  const int32_t Write = WriteIndex.load(std::memory_order_acquire);
  const int32_t Read = ReadIndex.load(std::memory_order_acquire);
  // The mask undoes the wrap: with capacity 8, write at 1 and read at 6, -5 & 7 gives 3 queued.
  return (Write - Read) & Mask;
}

bool ReceiveRing::Push(const ReceivedItem& Item) {
  const int32_t Write = WriteIndex.load(std::memory_order_relaxed);
  const int32_t Read = ReadIndex.load(std::memory_order_acquire);
  // With capacity 8 this refuses the eighth item: write at 7 and read at 0 would make the indices
  // equal, which means empty.
  if (((Write + 1) & Mask) == Read) return false;
  Entries[Write & Mask] = Item;
  WriteIndex.store((Write + 1) & Mask, std::memory_order_release);
  return true;
}

bool ReceiveRing::PushReceived(ReceivedItem& Item, int32_t Count) {
  const int32_t Wanted = std::clamp(Count, 0, MaxTransportDatagramBytes);
  if (Wanted > Item.Data.GetCount()) {
    Item.Data.AddZeroed(Wanted - Item.Data.GetCount());
  } else if (Wanted < Item.Data.GetCount()) {
    Item.Data.RemoveAt(Wanted, Item.Data.GetCount() - Wanted, false);
  }
  Item.ReceiveTime = NowSeconds();
  return Push(Item);
}

bool ReceiveRing::Pop(ReceivedItem& Out) {
  const int32_t Read = ReadIndex.load(std::memory_order_relaxed);
  const int32_t Write = WriteIndex.load(std::memory_order_acquire);
  if (Read == Write) return false;
  ReceivedItem& Slot = Entries[Read & Mask];
  Out = Slot;
  Slot.Sender.Release();  // the reader drops the sender with the slot
  ReadIndex.store((Read + 1) & Mask, std::memory_order_release);
  return true;
}

int32_t ReceiveRing::DiscardAll() {
  int32_t Discarded = 0;
  // Write is read once, so items pushed during the walk stay queued.
  const int32_t Write = WriteIndex.load(std::memory_order_acquire);
  int32_t Read = ReadIndex.load(std::memory_order_relaxed);
  while (Read != Write) {
    Entries[Read & Mask].Sender.Release();
    Read = (Read + 1) & Mask;
    ++Discarded;
  }
  ReadIndex.store(Read, std::memory_order_release);
  return Discarded;
}

int32_t ReceiveRing::Run(ReceiveThreadSource& Source, const ReceiveThreadTimes& Times) {
  ReceivedItem Item;
  while (Running.load(std::memory_order_acquire)) {
    if (Source.HasServerConnectionFailed()) break;
    DatagramSocketInterface* Sock = Source.GetReceiveSocket();
    if (!Sock) {
      SleepFor(Times.IdleSeconds);
      continue;
    }
    Item.Clear();
    bool Full = false;
    if (Sock->WaitFor(SocketWaitCondition::WaitForRead, Times.WaitSeconds)) {
      Item.Sender = Source.CreateSenderAddress();
      if (!Item.Sender) {
        SleepFor(Times.BackOffSeconds);
        continue;
      }
      // The socket writes straight into the array, so it has full size here; PushReceived trims it
      // to the bytes read.
      Item.Data.AddZeroed(MaxTransportDatagramBytes);
      int32_t Read = 0;
      if (Sock->ReceiveFromAddress(Item.Data.GetData(), MaxTransportDatagramBytes, Read, *Item.Sender)) {
        if (Read > 0) Full = !PushReceived(Item, Read);
      } else {
        const SocketError Code = Sock->GetLastError();
        if (SortSocketError(Code) != SocketErrorKind::NothingWaiting) {
          Item.ErrorCode = int32_t(Code);
          Full = !PushReceived(Item, Read);
        }
      }
    } else {
      const SocketError Code = Sock->GetLastError();
      if (Code == SocketError::NoError || Code == SocketError::WouldBlock || Code == SocketError::HostNotFound) {
        // Sleeping here keeps a wait that returns at once without data from turning the loop into
        // a spin.
        SleepFor(Times.BackOffSeconds);
        continue;
      }
      if (SortSocketError(Code) == SocketErrorKind::NothingWaiting) continue;
      Item.ErrorCode = int32_t(Code);
      Item.ReceiveTime = NowSeconds();
      Full = !Push(Item);
    }
    if (Full) {
      FullCount.fetch_add(1, std::memory_order_relaxed);
      SleepFor(Times.BackOffSeconds);
    }
  }
  Item.Clear();
  Running.store(false, std::memory_order_release);
  return 0;
}
