// The SDK boundary's text conversions against iconv, and the callback event
// path (queued in the SDK stand-in, pumped on the online worker, delivered
// by the main-thread step) against a mutex-guarded deque of callables.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/modules.h"
#include "host/testing/counting_allocator.h"
#include "host/text.h"
#include "online/platform/platform_events.h"
#include "online/platform/platform_runner.h"
#include "online/platform/platform_service.h"
#include "online/sdk/online_sdk_controller.h"

namespace {

// Texts: 0 ASCII, 1 accented Latin, 2 CJK with emoji.
std::u16string MakeText(int64_t Kind, int64_t Bytes) {
  static const char16_t* const Pieces[] = {u"the quick brown fox ", u"\u00e9t\u00e9 \u00e0 l'\u00eele ",
                                           u"\u65e5\u672c\u8a9e\U0001F600 "};
  std::u16string Out;
  while (Out.size() * 2 < size_t(Bytes)) Out += Pieces[Kind];
  Out.resize(size_t(Bytes) / 2);
  if (!Out.empty() && Out.back() >= 0xD800 && Out.back() <= 0xDBFF) Out.back() = u' ';
  return Out;
}

void Utf16ToUtf8Ours(benchmark::State& State) {
  const std::u16string Text = MakeText(State.range(0), State.range(1));
  std::vector<char> Out(Text.size() * 3 + 4);
  for (auto _ : State) {
    BoundaryText::Utf8OutputCursor Cursor{Out.data()};
    int32_t Room = int32_t(Out.size());
    BoundaryText::ConvertUtf16ToUtf8(Cursor, Room, Text.data(), int32_t(Text.size()));
    benchmark::DoNotOptimize(Cursor.Next);
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Text.size() * 2));
}

void Utf16ToUtf8Iconv(benchmark::State& State) {
  const std::u16string Text = MakeText(State.range(0), State.range(1));
  std::vector<char> Out(Text.size() * 3 + 4);
  iconv_t Converter = iconv_open("UTF-8", "UTF-16LE");
  for (auto _ : State) {
    char* In = const_cast<char*>(reinterpret_cast<const char*>(Text.data()));
    size_t InLeft = Text.size() * 2, OutLeft = Out.size();
    char* OutAt = Out.data();
    iconv(Converter, &In, &InLeft, &OutAt, &OutLeft);
    benchmark::DoNotOptimize(OutAt);
  }
  iconv_close(Converter);
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Text.size() * 2));
}

std::string Utf8Of(const std::u16string& Text) {
  std::vector<char> Out(Text.size() * 3 + 4);
  BoundaryText::Utf8OutputCursor Cursor{Out.data()};
  int32_t Room = int32_t(Out.size());
  BoundaryText::ConvertUtf16ToUtf8(Cursor, Room, Text.data(), int32_t(Text.size()));
  return std::string(Out.data(), Cursor.Next);
}

void Utf8ToUtf16Ours(benchmark::State& State) {
  const std::string Text = Utf8Of(MakeText(State.range(0), State.range(1)));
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
    size_t InLeft = Text.size(), OutLeft = Out.size() * 2;
    char* OutAt = reinterpret_cast<char*>(Out.data());
    iconv(Converter, &In, &InLeft, &OutAt, &OutLeft);
    benchmark::DoNotOptimize(OutAt);
  }
  iconv_close(Converter);
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Text.size()));
}

void TextArguments(benchmark::internal::Benchmark* Bench) {
  for (int64_t Kind : {0, 1, 2})
    for (int64_t Bytes : {64, 65536}) Bench->Args({Kind, Bytes});
}
BENCHMARK(Utf16ToUtf8Ours)->Apply(TextArguments);
BENCHMARK(Utf16ToUtf8Iconv)->Apply(TextArguments);
BENCHMARK(Utf8ToUtf16Ours)->Apply(TextArguments);
BENCHMARK(Utf8ToUtf16Iconv)->Apply(TextArguments);

// ---- Event path

constexpr int32_t EventCount = 100000;

class CountingService : public OnlinePlatformService {
 public:
  CountingService() : OnlinePlatformService(InternedName(u"PlatformBench"), InternedName(u"Bench")) {}
  void OnSdkEventFinished(const SdkEventBase&) override { ++Finished; }
  int64_t Finished = 0;
};

}  // namespace

namespace {

void EventPathRunner(benchmark::State& State) {
  namespace Control = OnlineSdkController;
  Control::Reset();
  Control::SetAllInterfacesPresent();
  GetModuleRegistry().Load(PlatformSdkModuleName);
  CountingService Service;
  Service.StartClientSdk();
  OnlinePlatformSubsystem Runner(&Service);
  double AllocationsPerEvent = 0;
  for (auto _ : State) {
    State.PauseTiming();
    for (int32_t Index = 0; Index < EventCount; ++Index)
      Control::QueueCallback(SdkSide::Client, 1108, SdkRecordId{uint64_t(Index + 1)});
    Service.Finished = 0;
    State.ResumeTiming();
    CountingAllocator Count(CountingAllocator::Threads::All);
    std::thread Worker([&] { Runner.RunSdkCallbacks(); });
    while (Service.Finished < EventCount) Runner.TickMainThread();
    Worker.join();
    AllocationsPerEvent = double(Count.Allocations()) / EventCount;
  }
  State.counters["events_per_s"] = benchmark::Counter(double(EventCount), benchmark::Counter::kIsIterationInvariantRate);
  State.counters["allocs_per_event"] = AllocationsPerEvent;
  GetModuleRegistry().Unload(PlatformSdkModuleName);
}

void EventPathDeque(benchmark::State& State) {
  std::mutex Lock;
  std::deque<std::function<void()>> Queue;
  double AllocationsPerEvent = 0;
  for (auto _ : State) {
    std::vector<SdkRecordId> Payloads(EventCount);
    for (int32_t Index = 0; Index < EventCount; ++Index) Payloads[size_t(Index)].Id = uint64_t(Index + 1);
    int64_t Finished = 0;
    uint64_t Sum = 0;
    CountingAllocator Count(CountingAllocator::Threads::All);
    std::thread Worker([&] {
      for (const SdkRecordId& Payload : Payloads) {
        SdkRecordId Copy = Payload;
        std::lock_guard<std::mutex> Guard(Lock);
        Queue.emplace_back([Copy, &Sum] { Sum += Copy.Id; });
      }
    });
    while (Finished < EventCount) {
      std::deque<std::function<void()>> Taken;
      {
        std::lock_guard<std::mutex> Guard(Lock);
        Taken.swap(Queue);
      }
      for (auto& Call : Taken) {
        Call();
        ++Finished;
      }
    }
    Worker.join();
    AllocationsPerEvent = double(Count.Allocations()) / EventCount;
    benchmark::DoNotOptimize(Sum);
  }
  State.counters["events_per_s"] = benchmark::Counter(double(EventCount), benchmark::Counter::kIsIterationInvariantRate);
  State.counters["allocs_per_event"] = AllocationsPerEvent;
}

BENCHMARK(EventPathRunner)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EventPathDeque)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
