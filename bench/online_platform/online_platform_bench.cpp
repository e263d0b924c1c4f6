// The SDK boundary's text conversions against iconv, the callback event
// path (queued in the SDK stand-in, pumped on the online worker, delivered
// by the main-thread step) against a mutex-guarded deque of callables, and
// the peer receive path through the registry against the SDK's bare read of
// the same loopback datagrams.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/startup/modules.h"
#include "host/testing/counting_allocator.h"
#include "host/text/text.h"
#include "online/platform/platform_events.h"
#include "online/platform/platform_helper.h"
#include "online/platform/platform_runner.h"
#include "online/platform/platform_service.h"
#include "online/platform/sdk_interfaces.h"
#include "online/sdk/online_sdk_controller.h"

namespace {

// Texts: 0 ASCII, 1 accented Latin, 2 CJK with emoji.
std::u16string MakeText(int64_t Kind, int64_t Bytes) {
  // Indexed by Kind, so Kind must be 0, 1 or 2.
  static const char16_t* const Pieces[] = {u"the quick brown fox ", u"\u00e9t\u00e9 \u00e0 l'\u00eele ",
                                           u"\u65e5\u672c\u8a9e\U0001F600 "};
  std::u16string Out;
  while (Out.size() * 2 < size_t(Bytes)) Out += Pieces[Kind];
  // Bytes counts UTF-16 storage, two per unit, so 64 bytes gives 32 units.
  Out.resize(size_t(Bytes) / 2);
  // The cut can separate a surrogate pair, and a lone high surrogate is not valid UTF-16, so a
  // space replaces it. The third piece has six units, the emoji being the fourth and fifth; a cut
  // after four would split it. At 32 units the text ends two units into a piece, so nothing is
  // replaced.
  if (!Out.empty() && Out.back() >= 0xD800 && Out.back() <= 0xDBFF) Out.back() = u' ';
  return Out;
}

void Utf16ToUtf8Ours(benchmark::State& State) {
  const std::u16string Text = MakeText(State.range(0), State.range(1));
  // One UTF-16 unit needs at most three UTF-8 bytes; a surrogate pair needs four for its two
  // units. The buffer therefore holds any input.
  std::vector<char> Out(Text.size() * 3 + 4);
  for (auto _ : State) {
    // Cursor and room are rebuilt on each pass because the conversion moves them; otherwise the
    // second pass would start at the end of the first.
    BoundaryText::Utf8OutputCursor Cursor{Out.data()};
    int32_t Room = int32_t(Out.size());
    BoundaryText::ConvertUtf16ToUtf8(Cursor, Room, Text.data(), int32_t(Text.size()));
    benchmark::DoNotOptimize(Cursor.Next);
  }
  // Throughput counts input bytes, here and in the iconv version, so the two rates compare
  // directly.
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Text.size() * 2));
}

void Utf16ToUtf8Iconv(benchmark::State& State) {
  const std::u16string Text = MakeText(State.range(0), State.range(1));
  std::vector<char> Out(Text.size() * 3 + 4);
  // Opened once, outside the timed loop. Naming the byte order tells iconv to expect no byte order
  // mark and matches char16_t on a little-endian host.
  iconv_t Converter = iconv_open("UTF-8", "UTF-16LE");
  for (auto _ : State) {
    // iconv advances its pointers and reduces its counts, so all four are set afresh on each pass.
    // The cast only satisfies its non-const parameter; the input is not written.
    char* In = const_cast<char*>(reinterpret_cast<const char*>(Text.data()));
    size_t InLeft = Text.size() * 2, OutLeft = Out.size();
    char* OutAt = Out.data();
    iconv(Converter, &In, &InLeft, &OutAt, &OutLeft);
    benchmark::DoNotOptimize(OutAt);
  }
  iconv_close(Converter);
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Text.size() * 2));
}

// Prepares the input for both UTF-8 benchmarks, so they decode identical bytes. The cursor ends
// just past the last byte written, which gives the string its length.
std::string Utf8Of(const std::u16string& Text) {
  std::vector<char> Out(Text.size() * 3 + 4);
  BoundaryText::Utf8OutputCursor Cursor{Out.data()};
  int32_t Room = int32_t(Out.size());
  BoundaryText::ConvertUtf16ToUtf8(Cursor, Room, Text.data(), int32_t(Text.size()));
  return std::string(Out.data(), Cursor.Next);
}

void Utf8ToUtf16Ours(benchmark::State& State) {
  const std::string Text = Utf8Of(MakeText(State.range(0), State.range(1)));
  // Decoding never yields more units than bytes: one byte gives one unit, and four bytes give two.
  std::vector<char16_t> Out(Text.size() + 4);
  for (auto _ : State) {
    char16_t* Cursor = Out.data();
    int32_t Room = int32_t(Out.size());
    BoundaryText::ConvertUtf8ToUtf16(Cursor, Room, Text.data(), int32_t(Text.size()));
    benchmark::DoNotOptimize(Cursor);
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Text.size()));
}

void Utf8ToUtf16Iconv(benchmark::State& State) {
  const std::string Text = Utf8Of(MakeText(State.range(0), State.range(1)));
  std::vector<char16_t> Out(Text.size() + 4);
  iconv_t Converter = iconv_open("UTF-16LE", "UTF-8");
  for (auto _ : State) {
    char* In = const_cast<char*>(Text.data());
    // iconv measures room in bytes, hence the doubling; the conversion above is given its room in
    // char16_t units.
    size_t InLeft = Text.size(), OutLeft = Out.size() * 2;
    char* OutAt = reinterpret_cast<char*>(Out.data());
    iconv(Converter, &In, &InLeft, &OutAt, &OutLeft);
    benchmark::DoNotOptimize(OutAt);
  }
  iconv_close(Converter);
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Text.size()));
}

// Gives six runs per benchmark, each text kind at both sizes. The short size shows the cost of a
// call, the long one the conversion rate.
void TextArguments(benchmark::internal::Benchmark* Bench) {
  for (int64_t Kind : {0, 1, 2})
    for (int64_t Bytes : {64, 65536}) Bench->Args({Kind, Bytes});
}
BENCHMARK(Utf16ToUtf8Ours)->Apply(TextArguments);
BENCHMARK(Utf16ToUtf8Iconv)->Apply(TextArguments);
BENCHMARK(Utf8ToUtf16Ours)->Apply(TextArguments);
BENCHMARK(Utf8ToUtf16Iconv)->Apply(TextArguments);

// ---- Peer receive path

constexpr int32_t DatagramCount = 100000;
constexpr int32_t KnownPeerCount = 1000;
constexpr int32_t SendBatch = 100;  // well inside a loopback socket's buffer
constexpr uint64_t BenchSelfId = 0x0110000100000005ull;

// 1,000 scripted peers with open sessions, sending to the client side.
class PeerTraffic {
 public:
  PeerTraffic() {
    namespace Control = OnlineSdkController;
    Control::Reset();
    Control::SetAllInterfacesPresent();
    Control::SetOwnId(BenchSelfId);
    GetModuleRegistry().Load(PlatformSdkModuleName);
    Service.StartClientSdk();
    Peers = GetSdkInterface<SdkPeerInterface>(SdkContext10);
    for (int32_t Index = 0; Index < KnownPeerCount; ++Index) {
      const uint64_t Id = 0x0110000100100000ull + uint64_t(Index);
      Control::AddScriptedPeer(Id);
      if (Peers) Peers->AcceptSession(Id);
      PeerIds.push_back(Id);
    }
  }
  ~PeerTraffic() {
    Service.ClientStateHandle.Reset();
    GetModuleRegistry().Unload(PlatformSdkModuleName);
    OnlineSdkController::Reset();
  }
  // Sends the batch starting at datagram First and lets the stand-in take it
  // off the sockets, so the timed reads see the same queued datagrams.
  void Send(int32_t First) {
    const std::vector<uint8_t> Payload(32, 0x5A);
    // Senders rotate through the peer list: the batch starting at 1100 uses peers 100 to 199. A
    // full pass of 1,000 batches takes 100 datagrams from each peer.
    for (int32_t Index = 0; Index < SendBatch; ++Index)
      OnlineSdkController::PeerSend(PeerIds[size_t(First + Index) % PeerIds.size()], BenchSelfId, 0, Payload);
    uint32_t Size = 0;
    Peers->IsPacketAvailable(Size, 0);
  }
  // Runs Read over all datagrams in batches; only the reads are timed.
  template <typename ReadOne>
  void Run(benchmark::State& State, ReadOne&& Read) {
    // Must come before the loop, since Send uses Peers without checking it.
    if (!Peers) {
      State.SkipWithError("no peer interface");
      return;
    }
    int64_t Accepted = 0;
    for (auto _ : State) {
      double Seconds = 0;
      for (int32_t First = 0; First < DatagramCount; First += SendBatch) {
        Send(First);
        // The clock starts after Send has returned, so sending stays out of the sum.
        // SetIterationTime reports that sum, which counts only because both users are registered
        // with UseManualTime.
        const auto Start = std::chrono::steady_clock::now();
        for (int32_t Index = 0; Index < SendBatch; ++Index) Accepted += Read();
        Seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
      }
      State.SetIterationTime(Seconds);
    }
    // The value is 1e-4, the datagram count scaled to nanoseconds. The rate divides it by the time
    // per iteration and the inversion turns that over: 0.02 s per iteration gives 0.02 / 1e-4 =
    // 200 ns.
    State.counters["ns_per_datagram"] = benchmark::Counter(
        double(DatagramCount) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // Reads that returned true per pass; DatagramCount means none failed, and a lower figure means
    // some timed reads did less work.
    State.counters["accepted"] = double(Accepted) / double(State.iterations());
  }

  OnlinePlatformService Service{InternedName(u"PlatformBench"), InternedName(u"Peers")};
  SdkPeerInterface* Peers = nullptr;
  std::vector<uint64_t> PeerIds;
};

void PeerReceiveBareRead(benchmark::State& State) {
  PeerTraffic Traffic;
  uint8_t Buffer[1200];
  Traffic.Run(State, [&] {
    uint32_t Read = 0;
    uint64_t Sender = 0;
    return int64_t(Traffic.Peers->ReadPacket(Buffer, int32_t(sizeof(Buffer)), Read, Sender, 0));
  });
}

void PeerReceiveThroughRegistry(benchmark::State& State) {
  PeerTraffic Traffic;
  // Declared before the socket, which is built on it, so it is also destroyed after the socket.
  PlatformHelper Registry;
  PlatformPeerSocket Socket(Registry, Traffic.Peers, 0);
  uint8_t Buffer[1200];
  Traffic.Run(State, [&] {
    int32_t Read = 0;
    PlatformAddress From;
    return int64_t(Socket.ReceiveFrom(Buffer, int32_t(sizeof(Buffer)), Read, From, 0));
  });
  State.counters["peers"] = Registry.GetPeerCount();
}

// The registry's share alone: the closed-pair test, the peer find and the
// channel update for the same spread of senders (one pair closed, so the
// test hashes).
void PeerReceiveRegistryWorkOnly(benchmark::State& State) {
  PlatformHelper Registry;
  std::vector<PlatformUniqueId> Senders;
  for (int32_t Index = 0; Index < KnownPeerCount; ++Index)
    Senders.emplace_back(0x0110000100100000ull + uint64_t(Index));
  // This id lies beyond the 1,000 senders, whose last is 0x01100001001003E7, so the closed pair is
  // none of theirs.
  Registry.AddPeer(nullptr, PlatformUniqueId(0x0110000100200000ull), 0);
  Registry.ClosePeerChannel(PlatformUniqueId(0x0110000100200000ull), 0);
  int64_t Accepted = 0;
  for (auto _ : State) {
    for (int32_t Index = 0; Index < DatagramCount; ++Index)
      Accepted += Registry.AddPeer(nullptr, Senders[size_t(Index) % Senders.size()], 0);
  }
  // One use after the loop is enough, since Accepted adds up over all passes.
  benchmark::DoNotOptimize(Accepted);
  State.counters["ns_per_datagram"] = benchmark::Counter(
      double(DatagramCount) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(PeerReceiveRegistryWorkOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(PeerReceiveBareRead)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(PeerReceiveThroughRegistry)->Unit(benchmark::kMillisecond)->UseManualTime();

// ---- Event path

constexpr int32_t EventCount = 100000;

class CountingService : public OnlinePlatformService {
 public:
  CountingService() : OnlinePlatformService(InternedName(u"PlatformBench"), InternedName(u"Bench")) {}
  void OnSdkEventFinished(const SdkEventBase&) override { ++Finished; }
  int64_t Finished = 0;
};

// The stand-in with its client side up, a service that counts its finished
// events and the runner; Refill queues the callbacks of one run.
struct EventPathStage {
  // Up before the runner registers its members, down after it has gone.
  struct StandIn {
    StandIn() {
      OnlineSdkController::Reset();
      OnlineSdkController::SetAllInterfacesPresent();
      GetModuleRegistry().Load(PlatformSdkModuleName);
    }
    ~StandIn() { GetModuleRegistry().Unload(PlatformSdkModuleName); }
  };
  // Runs once all members are built, so the runner already exists when the client side starts.
  EventPathStage() { Service.StartClientSdk(); }
  void Refill() {
    for (int32_t Index = 0; Index < EventCount; ++Index)
      OnlineSdkController::QueueCallback(SdkSide::Client, 1108, SdkRecordId{uint64_t(Index + 1)});
    // Deliver counts up from here, so the reset has to happen before the next delivery begins.
    Service.Finished = 0;
  }
  // Ticks until every event of the run has finished, without sleeping. It ends only if Refill has
  // queued a full EventCount and something pumps them.
  void Deliver() {
    while (Service.Finished < EventCount) Runner.TickMainThread();
  }
  StandIn Sdk;
  CountingService Service;
  OnlinePlatformSubsystem Runner{&Service};
};

// The baseline: each event a callable pushed under a mutex onto a deque,
// the deliverer swapping the deque out and calling them.
struct DequePath {
  DequePath() : Payloads(EventCount) {
    for (int32_t Index = 0; Index < EventCount; ++Index) Payloads[size_t(Index)].Id = uint64_t(Index + 1);
  }
  void Push() {
    for (const SdkRecordId& Payload : Payloads) {
      // The copy is made before locking, so the lock covers only the append. It is taken once per
      // event, leaving the drainer a chance to get in between pushes.
      SdkRecordId Copy = Payload;
      std::lock_guard<std::mutex> Guard(Lock);
      Queue.emplace_back([Copy, this] { Sum += Copy.Id; });
    }
  }
  // Calls what waits; returns the count called.
  int64_t Drain() {
    // Swapping under the lock and calling afterwards lets Push continue while the callables run
    // and are destroyed. Taken may come back empty, in which case the count is 0.
    std::deque<std::function<void()>> Taken;
    {
      std::lock_guard<std::mutex> Guard(Lock);
      Taken.swap(Queue);
    }
    for (auto& Call : Taken) Call();
    return int64_t(Taken.size());
  }
  std::mutex Lock;
  std::deque<std::function<void()>> Queue;
  std::vector<SdkRecordId> Payloads;
  // Changed only by the callables, so only on the thread that drains.
  uint64_t Sum = 0;
};

void EventPathRunner(benchmark::State& State) {
  EventPathStage Stage;
  double AllocationsPerEvent = 0;
  for (auto _ : State) {
    State.PauseTiming();
    Stage.Refill();
    State.ResumeTiming();
    // Starts after Refill, so queueing the callbacks is not counted, but creating the worker
    // thread is.
    CountingAllocator Count(CountingAllocator::Threads::All);
    // Pumps on its own thread while this one delivers, so the two overlap as they share the
    // runner.
    std::thread Worker([&] { Stage.Runner.RunSdkCallbacks(); });
    Stage.Deliver();
    Worker.join();
    // Read after the join, so the worker's allocations are included. The value is replaced on each
    // pass, and the counter reports the last one.
    AllocationsPerEvent = double(Count.Allocations()) / EventCount;
  }
  State.counters["events_per_s"] = benchmark::Counter(double(EventCount), benchmark::Counter::kIsIterationInvariantRate);
  State.counters["allocs_per_event"] = AllocationsPerEvent;
}

void EventPathDeque(benchmark::State& State) {
  DequePath Path;
  double AllocationsPerEvent = 0;
  for (auto _ : State) {
    int64_t Finished = 0;
    CountingAllocator Count(CountingAllocator::Threads::All);
    std::thread Worker([&] { Path.Push(); });
    while (Finished < EventCount) Finished += Path.Drain();
    Worker.join();
    AllocationsPerEvent = double(Count.Allocations()) / EventCount;
  }
  // Using the sum keeps the callables' work from being optimised away.
  benchmark::DoNotOptimize(Path.Sum);
  State.counters["events_per_s"] = benchmark::Counter(double(EventCount), benchmark::Counter::kIsIterationInvariantRate);
  State.counters["allocs_per_event"] = AllocationsPerEvent;
}

// The same two paths on one thread, the pump (or the pushes) first, then
// the delivery: the work per event without the two threads' sharing of
// core 0. Argument 1 times the delivery alone.
void EventPathRunnerOneThread(benchmark::State& State) {
  EventPathStage Stage;
  const bool DeliveryOnly = State.range(0) == 1;
  for (auto _ : State) {
    State.PauseTiming();
    Stage.Refill();
    // With argument 0 the clock resumes here and covers pump and delivery. With argument 1 it
    // stays paused until the pump has finished.
    if (!DeliveryOnly) State.ResumeTiming();
    Stage.Runner.RunSdkCallbacks();
    if (DeliveryOnly) State.ResumeTiming();
    Stage.Deliver();
  }
  State.counters["events_per_s"] = benchmark::Counter(double(EventCount), benchmark::Counter::kIsIterationInvariantRate);
}

void EventPathDequeOneThread(benchmark::State& State) {
  DequePath Path;
  const bool DeliveryOnly = State.range(0) == 1;
  for (auto _ : State) {
    if (DeliveryOnly) State.PauseTiming();
    Path.Push();
    if (DeliveryOnly) State.ResumeTiming();
    // One call empties the queue, because all pushes happened earlier on this same thread.
    Path.Drain();
  }
  benchmark::DoNotOptimize(Path.Sum);
  State.counters["events_per_s"] = benchmark::Counter(double(EventCount), benchmark::Counter::kIsIterationInvariantRate);
}

// Wall-clock time is used because half the work runs on a second thread, which the main thread's
// CPU time would miss.
BENCHMARK(EventPathRunner)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EventPathDeque)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EventPathRunnerOneThread)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EventPathDequeOneThread)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
