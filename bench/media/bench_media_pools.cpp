// Pooled samples against new and delete of the same sample, on one thread
// and on four; and the heap allocations of a steady playback of 1,000
// frames with their audio through the platform back end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "host/testing/counting_allocator.h"
#include "media/platform/platform_module.h"

namespace {

// An audio block of 480 stereo frames, as the back end fills one.
constexpr int32_t BlockBytes = 480 * 2 * 2;
const std::vector<uint8_t> BlockData(BlockBytes, 7);

MediaObjectPool<PooledBufferSample>& SharedPool() {
  static auto* Pool = new MediaObjectPool<PooledBufferSample>();
  return *Pool;
}

// Take and the return of the last reference, against new and delete of the
// same sample.
void BM_PoolTakeAndReturn(benchmark::State& State) {
  MediaObjectPool<PooledBufferSample>& Pool = SharedPool();
  for (auto _ : State) {
    SharedRef<PooledBufferSample> Sample = Pool.Take();
    benchmark::DoNotOptimize(Sample.Get());
    Sample.Reset();  // the last reference: back to the pool
  }
  State.SetItemsProcessed(State.iterations());
}

void BM_NewAndDelete(benchmark::State& State) {
  for (auto _ : State) {
    auto* Sample = new PooledBufferSample;
    benchmark::DoNotOptimize(Sample);
    delete Sample;
  }
  State.SetItemsProcessed(State.iterations());
}

// Without a pool the sample would still be handed out as a thread-safe
// shared reference: the allocation of its count block comes on top.
void BM_MakeSharedAndRelease(benchmark::State& State) {
  for (auto _ : State) {
    SharedRef<PooledBufferSample> Sample = MakeShared<PooledBufferSample, RefMode::ThreadSafe>();
    benchmark::DoNotOptimize(Sample.Get());
    Sample.Reset();
  }
  State.SetItemsProcessed(State.iterations());
}

// The same with the sample filled with one audio block, as the back end
// uses it: a pooled sample keeps its buffer, a new one allocates it.
void BM_PoolTakeFillAndReturn(benchmark::State& State) {
  MediaObjectPool<PooledBufferSample>& Pool = SharedPool();
  MediaFrameworkSample View;
  View.Bytes = BlockData.data();
  View.Size = BlockBytes;
  for (auto _ : State) {
    SharedRef<PooledBufferSample> Sample = Pool.Take();
    Sample->Initialize(View);
    benchmark::DoNotOptimize(Sample.Get());
    Sample.Reset();
  }
  State.SetItemsProcessed(State.iterations());
}

void BM_NewFillAndDelete(benchmark::State& State) {
  MediaFrameworkSample View;
  View.Bytes = BlockData.data();
  View.Size = BlockBytes;
  for (auto _ : State) {
    auto* Sample = new PooledBufferSample;
    Sample->Initialize(View);
    benchmark::DoNotOptimize(Sample);
    delete Sample;
  }
  State.SetItemsProcessed(State.iterations());
}

class NullSink final : public MediaEventSink {
 public:
  void ReceiveEvent(MediaEvent Event) override { Ended = Ended || Event == MediaEvent::EndReached; }
  bool Ended = false;
};

// 1,000 frames of 64 x 36 with an audio block each, played twice over (a
// looping player): the first pass brings the pools and queues to their
// deepest, the heap allocations of the second 1,000 frames are counted.
void BM_SteadyPlaybackAllocations(benchmark::State& State) {
  constexpr int32_t Frames = 1000;
  constexpr int64_t Step = 400'000;
  auto Clip = std::make_shared<InProcessMediaSource>();
  Clip->Streams.push_back({MediaStreamKind::Video, u"picture", u"", u"BGRA", 64, 36, 0, 0, 25, 1});
  Clip->Streams.push_back({MediaStreamKind::Audio, u"sound", u"", u"PCM16", 0, 0, 2, 48000});
  for (int32_t i = 0; i < Frames; ++i) {
    Clip->Samples.push_back({0, i * Step, Step, std::vector<uint8_t>(64 * 36 * 4, uint8_t(i))});
    Clip->Samples.push_back({1, i * Step, Step, BlockData});
  }
  Clip->Duration = Frames * Step;
  RegisterInProcessMediaSource(u"mem://steady", Clip);
  PlatformMediaModule* BackEnd = LoadPlatformMediaModule();
  int64_t Counted = 0;
  int64_t Shown = 0;
  for (auto _ : State) {
    NullSink Sink;
    SharedRef<PlatformMediaPlayer> Player = BackEnd->CreatePlayer(Sink);
    Player->SetLooping(true);
    Player->Open(u"mem://steady", nullptr);
    while (Player->GetState() == MediaState::Preparing) Player->TickInput(0);
    Player->SetRate(1.0f);
    std::unique_ptr<CountingAllocator> Counter;
    int32_t Fetched = 0;
    while (Fetched < 2 * Frames) {
      Player->TickInput(Step);
      SharedRef<MediaTextureSample> Frame;
      while (Fetched < 2 * Frames && Player->FetchVideoSample(Frame)) {
        Frame.Reset();
        if (++Fetched == Frames) Counter = std::make_unique<CountingAllocator>(CountingAllocator::Threads::All);
      }
      SharedRef<MediaAudioSample> Block;
      while (Player->FetchAudioSample(Block)) Block.Reset();
      std::this_thread::yield();
    }
    Counted += Counter->Allocations();
    Counter.reset();
    Shown += Fetched - Frames;
    Player.Reset();
  }
  UnregisterInProcessMediaSource(u"mem://steady");
  State.counters["allocations"] = double(Counted) / double(State.iterations());
  State.counters["frames_counted"] = double(Shown) / double(State.iterations());
  State.SetLabel("counts allocations against none");
}

}  // namespace

BENCHMARK(BM_PoolTakeAndReturn)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_NewAndDelete)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_MakeSharedAndRelease)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_PoolTakeFillAndReturn)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_NewFillAndDelete)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_SteadyPlaybackAllocations)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
