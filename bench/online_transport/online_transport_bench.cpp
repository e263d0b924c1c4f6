// The datagram transport on loopback against plain baselines: the batched
// receive step against a recvmmsg loop, the receive ring against
// boost::lockfree::spsc_queue, ordered asynchronous sends against
// synchronous ones. Each reports items per second; the sender or consumer
// runs on a second thread.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <boost/lockfree/spsc_queue.hpp>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "host/tasks/task_scheduler.h"
#include "online/actions/testing/transport_testing.h"
#include "online/actions/transport/platform_transport.h"

namespace {

// Slot size of the receive buffers below. SenderThread sends one byte less, 1023, so its datagrams
// fit a slot with a byte to spare.
constexpr int32_t DatagramBytes = 1024;

// The counters are plain fields without a lock, so OnPacket has to run on the thread that later
// reads them. The benchmark reads Packets after its loop of ReceiveStep calls.
class CountingTarget final : public TransportNotifyTarget {
 public:
  int64_t Packets = 0;
  int32_t LastValue = -1;
  bool OrderKept = true;
  bool AcceptsConnections() override { return true; }
  void OnConnectionAccepted(PlatformConnection&) override {}
  void OnPacket(PlatformConnection&, const uint8_t* Data, int32_t Count) override {
    ++Packets;
    // A packet under four bytes is still counted but takes no part in the order check, since there
    // is no whole value to copy out of it.
    if (Count >= 4) {
      int32_t Value;
      std::memcpy(&Value, Data, 4);
      // Values must rise strictly: from the start of -1, the run 0, 1, 2 keeps the flag, while a
      // repeated 2 or a step back to 1 clears it. Nothing sets the flag again.
      if (Value <= LastValue) OrderKept = false;
      LastValue = Value;
    }
  }
};

Socket* MakeSenderSocket() {
  Socket* Sock = GetSocketService().CreateSocket(InternedName(PredefinedName::DatagramSocket), String(u"sender"));
  Sock->Bind(InternetAddress(0x7F000001u, 0));
  return Sock;
}

// A thread that sends 1024-byte datagrams to Target while Running.
struct SenderThread {
  // Relaxed access is enough because the flag publishes no other data; the join in the destructor
  // does the real synchronising.
  std::atomic<bool> Running{true};
  std::thread Thread;
  // A socket passed as Made changes owner: the thread sends on it and destroys it on exit, so the
  // caller must not use it afterwards. With null the thread makes its own. The lambda captures
  // this, so the object has to stay where it was built.
  SenderThread(const InternetAddress& Target, uint8_t Kind, Socket* Made = nullptr) {
    Thread = std::thread([this, Target, Kind, Made] {
      Socket* Sock = Made ? Made : MakeSenderSocket();
      uint8_t Bytes[DatagramBytes] = {};
      Bytes[0] = Kind;
      int32_t Sent = 0;
      while (Running.load(std::memory_order_relaxed)) {
        // The flag is looked at once per 64 sends, so a stop takes effect after the current burst.
        // Send results are not checked; the benchmarks count what arrives, and a lost datagram
        // merely lowers that count.
        for (int32_t Burst = 0; Burst < 64; ++Burst) Sock->SendTo(Bytes, DatagramBytes - 1, Sent, Target);
        std::this_thread::yield();
      }
      GetSocketService().DestroySocket(Sock);
    });
  }
  // The flag has to be cleared before the join, because the thread leaves its loop on nothing
  // else.
  ~SenderThread() {
    Running = false;
    Thread.join();
  }
};

void SetCores(benchmark::State& State) { State.counters["cores"] = double(GetUsableProcessorCount()); }

// The transport's receive step, batched, on datagrams from one accepted peer
// (data packets, so each goes through the address lookup and delivery).
void TransportReceiveStepBatched(benchmark::State& State) {
  TransportSettings Settings;
  Settings.BatchedReceive = true;
  // The same 64 as the slots in PlainRecvmmsgLoop, so both sides may take equally many datagrams
  // per batch.
  Settings.BatchSize = 64;
  PlatformTransport Host(Settings);
  CountingTarget Target;
  String Error;
  int32_t Port = 0;
  if (!Host.InitAndReadPort(&Target, 0, false, Port, Error)) {
    State.SkipWithError("no socket");
    return;
  }
  int32_t Size = 0;
  // Asks for 4 MiB (1 << 22), as the baseline does, so that neither side gains from a deeper
  // kernel queue.
  Host.GetCurrentSocket()->SetReceiveBufferSize(1 << 22, Size);
  Socket* Peer = MakeSenderSocket();
  // The handshake has to finish before the sender starts, and on the same socket: the host knows
  // the peer by its address, and a new socket would have another port.
  if (!AcceptPeerThroughHandshake(Host, *Peer)) {
    State.SkipWithError("no handshake");
    return;
  }
  // Peer now belongs to the sender thread. Sender is declared after Host and Target, so it is
  // destroyed first and the thread has stopped before either of them goes away.
  SenderThread Sender(InternetAddress(0x7F000001u, Port), uint8_t(TransportPacketKind::Data), Peer);
  for (auto _ : State) Host.ReceiveStep();
  // Items are packets handed to Target, not loop iterations, as one receive step can deliver
  // several packets or none.
  State.SetItemsProcessed(Target.Packets);
  SetCores(State);
}

// Baseline: recvmmsg into 64 slots of 1024 bytes on a socket of the same
// options, counting what it reads.
void PlainRecvmmsgLoop(benchmark::State& State) {
  Socket* Sock = GetSocketService().CreateSocket(InternedName(PredefinedName::DatagramSocket), String(u"plain"));
  Sock->Bind(InternetAddress(0x7F000001u, 0));
  Sock->EnableOptionA();
  int32_t Size = 0;
  Sock->SetReceiveBufferSize(1 << 22, Size);
  InternetAddress Bound;
  Sock->GetAddress(Bound);
  BatchedReceiveBuffer Batch(64, DatagramBytes);
  SenderThread Sender(Bound, 0);
  int64_t Items = 0;
  // An iteration ends when ReceiveBatch returns false, so it may cover many batches while the
  // sender keeps up, or add nothing when the socket is empty. The rate therefore rests on Items.
  for (auto _ : State) {
    while (Sock->ReceiveBatch(Batch)) Items += Batch.GetCount();
  }
  State.SetItemsProcessed(Items);
  SetCores(State);
  GetSocketService().DestroySocket(Sock);
}

// About 195 times the 1024 slots asked for, so the indices wrap many times and the cost of
// starting a thread in each iteration is spread thin.
constexpr int32_t RingItems = 200000;

void ReceiveRingTwoThreads(benchmark::State& State) {
  for (auto _ : State) {
    ReceiveRing Ring(1024);
    std::thread Producer([&] {
      ReceivedItem Item;
      Item.Data.AddZeroed(64);
      for (int32_t Index = 0; Index < RingItems;) {
        Item.ErrorCode = Index;
        // A failed push leaves Index alone, so the same item is tried again and a full ring loses
        // nothing. Both sides spin rather than sleep.
        if (Ring.Push(Item)) ++Index;
      }
    });
    ReceivedItem Out;
    for (int32_t Got = 0; Got < RingItems;)
      if (Ring.Pop(Out)) ++Got;
    // The producer holds Ring by reference, so it must be joined before Ring leaves scope at the
    // end of the iteration.
    Producer.join();
  }
  State.SetItemsProcessed(State.iterations() * RingItems);
  SetCores(State);
}

// The same item through boost's single-producer, single-consumer queue.
void BoostSpscQueueTwoThreads(benchmark::State& State) {
  for (auto _ : State) {
    // With a compile-time capacity the queue keeps its slots inside the object, so it goes on the
    // heap rather than taking 1024 items of stack.
    auto Queue = std::make_unique<boost::lockfree::spsc_queue<ReceivedItem, boost::lockfree::capacity<1024>>>();
    std::thread Producer([&] {
      ReceivedItem Item;
      Item.Data.AddZeroed(64);
      for (int32_t Index = 0; Index < RingItems;) {
        Item.ErrorCode = Index;
        if (Queue->push(Item)) ++Index;
      }
    });
    ReceivedItem Out;
    for (int32_t Got = 0; Got < RingItems;)
      if (Queue->pop(Out)) ++Got;
    Producer.join();
  }
  State.SetItemsProcessed(State.iterations() * RingItems);
  SetCores(State);
}

constexpr int32_t SendCount = 2000;

void Sends(benchmark::State& State, bool Async) {
  // A function-local static, so the pool is made once, on the first call, and shared by both send
  // benchmarks however often the library calls them.
  static ThreadPool* Pool = GetTaskScheduler().CreateThreadPool(TaskThreadAny, 2, 0x20000, 5);
  (void)Pool;
  TransportSettings Settings;
  Settings.AsyncSends = Async;
  PlatformTransport Sender(Settings);
  String Error;
  Sender.InitBase(true, 0, false, Error);
  Socket* Sink = GetSocketService().CreateSocket(InternedName(PredefinedName::DatagramSocket), String(u"sink"));
  Sink->Bind(InternetAddress(0x7F000001u, 0));
  Sink->EnableOptionA();
  int32_t Size = 0;
  // Asks for 8 MiB, since the sink is not read until a whole round of 2000 payloads, 512,000
  // bytes, has been sent.
  Sink->SetReceiveBufferSize(1 << 23, Size);
  InternetAddress SinkAddress;
  Sink->GetAddress(SinkAddress);
  PlatformConnection Connection(Sender);
  Connection.InitFromAddressObject(SinkAddress, 0, 0);
  BatchedReceiveBuffer Batch(64, DatagramBytes);
  bool OrderKept = true;
  for (auto _ : State) {
    uint8_t Payload[256] = {};
    for (int32_t Index = 0; Index < SendCount; ++Index) {
      std::memcpy(Payload, &Index, 4);
      // The length is in bits: 256 bytes become 2048.
      Connection.LowLevelSend(Payload, int64_t(sizeof(Payload)) * 8);
    }
    // Flushed before the timer pauses, so that the time spent completing pending sends counts
    // towards the asynchronous case.
    Connection.FlushPendingSend();
    State.PauseTiming();
    int32_t Expected = 0;
    while (Sink->ReceiveBatch(Batch)) {
      for (int32_t Index = 0; Index < Batch.GetCount(); ++Index) {
        int32_t Value;
        // The payload starts one byte into the datagram, so the index written by the send loop is
        // read from offset 1.
        std::memcpy(&Value, Batch.Get(Index).Data + 1, 4);
        // Gaps are allowed, because datagrams may be dropped: after 1, a 5 is accepted and
        // Expected becomes 6. A later 3, or a second 5, clears the flag.
        if (Value < Expected) OrderKept = false;
        Expected = Value + 1;
      }
    }
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * SendCount);
  State.counters["order_kept"] = OrderKept ? 1.0 : 0.0;
  SetCores(State);
  GetSocketService().DestroySocket(Sink);
}

void OrderedAsyncSends(benchmark::State& State) { Sends(State, true); }
void SynchronousSends(benchmark::State& State) { Sends(State, false); }

// Wall time is used because much of the work happens on other threads, which the main thread's CPU
// time would leave out.
BENCHMARK(TransportReceiveStepBatched)->MinTime(0.5)->UseRealTime();
BENCHMARK(PlainRecvmmsgLoop)->MinTime(0.5)->UseRealTime();
BENCHMARK(ReceiveRingTwoThreads)->UseRealTime();
BENCHMARK(BoostSpscQueueTwoThreads)->UseRealTime();
BENCHMARK(OrderedAsyncSends)->UseRealTime();
BENCHMARK(SynchronousSends)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
