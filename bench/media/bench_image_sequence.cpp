// Frame loading of a 64-frame 1920 x 1080 half-float RGBA sequence (ZIP):
// through a player with 8 workers, against direct reads of the same files
// on one thread and on 8 threads.
#include <benchmark/benchmark.h>

#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfRgbaFile.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "media/image_sequence/sequence_player.h"
#include "platform/utf_text.h"

namespace {

namespace fs = std::filesystem;
constexpr int kFrames = 64;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// Four half-float channels take 8 bytes a pixel, so a frame is 1920 x 1080 x 8 = 16,588,800 bytes.
// The product is 64-bit because three rounds of 64 frames, about 3.2 billion bytes, would overflow
// 32 bits.
constexpr int64_t kFrameBytes = int64_t(kWidth) * kHeight * 8;

// Owns the files on disk: the constructor writes them and the destructor deletes the directory.
// The process id in its name keeps two runs at once apart.
struct BenchSequence {
  BenchSequence() : Root(fs::temp_directory_path() / ("bench_media_" + std::to_string(::getpid()))) {
    fs::create_directories(Root);
    std::vector<Imf::Rgba> Pixels(size_t(kWidth) * kHeight);
    for (int f = 0; f < kFrames; ++f) {
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          // Red and green vary within the frame, and blue rises with the frame number, so no two
          // files are alike.
          Pixels[size_t(y) * kWidth + x] = Imf::Rgba(float(x % 256) / 255.0f, float(y % 128) / 127.0f, float(f) / kFrames, 1.0f);
        }
      }
      char Name[32];
      std::snprintf(Name, sizeof(Name), "frame%03d.exr", f);
      Imf::Header Header(kWidth, kHeight);
      Header.compression() = Imf::ZIP_COMPRESSION;
      Imf::RgbaOutputFile Out((Root / Name).string().c_str(), Header, Imf::WRITE_RGBA);
      Out.setFrameBuffer(Pixels.data(), 1, kWidth);
      Out.writePixels(kHeight);
      Paths.push_back((Root / Name).string());
    }
  }
  ~BenchSequence() { fs::remove_all(Root); }
  fs::path Root;
  std::vector<std::string> Paths;
};

// The files are written at the first call, which the cases make before their timed loop, and stay
// until the process exits.
BenchSequence& Sequence() {
  static BenchSequence Files;
  return Files;
}

// Block must already hold kWidth x kHeight pixels, as nothing here resizes it. The strides fit the
// files written above, whose data window starts at 0, 0.
void ReadDirect(const std::string& Path, std::vector<Imf::Rgba>& Block) {
  Imf::RgbaInputFile In(Path.c_str(), 1);
  const Imath::Box2i Window = In.dataWindow();
  In.setFrameBuffer(Block.data(), 1, kWidth);
  In.readPixels(Window.min.y, Window.max.y);
}

void SetRates(benchmark::State& State) {
  State.counters["frames_per_s"] = benchmark::Counter(double(State.iterations()) * kFrames, benchmark::Counter::kIsRate);
  State.SetBytesProcessed(int64_t(State.iterations()) * kFrames * kFrameBytes);
  // The cores this process may run on, and all.
  State.counters["cores"] = double(GetUsableProcessorCount());
  State.counters["machine_cores"] = double(std::thread::hardware_concurrency());
}

void BM_DirectReadOneThread(benchmark::State& State) {
  BenchSequence& Files = Sequence();
  // With no workers in the OpenEXR pool, decompression runs on the calling thread.
  Imf::setGlobalThreadCount(0);
  std::vector<Imf::Rgba> Block(size_t(kWidth) * kHeight);
  for (auto _ : State) {
    for (const std::string& Path : Files.Paths) ReadDirect(Path, Block);
    benchmark::DoNotOptimize(Block.data());
  }
  SetRates(State);
}

void BM_DirectReadEightThreads(benchmark::State& State) {
  BenchSequence& Files = Sequence();
  Imf::setGlobalThreadCount(0);
  for (auto _ : State) {
    // Hands out frame indices, so a thread that finishes early takes the next file. Starting the
    // threads is part of the measured time.
    std::atomic<int> Next{0};
    std::vector<std::thread> Threads;
    for (int t = 0; t < 8; ++t) {
      Threads.emplace_back([&] {
        std::vector<Imf::Rgba> Block(size_t(kWidth) * kHeight);
        // A thread stops at its first index past the end. Eight threads overshoot once each,
        // leaving the counter at 64 + 8 = 72.
        for (int i; (i = Next.fetch_add(1)) < kFrames;) ReadDirect(Files.Paths[size_t(i)], Block);
      });
    }
    for (std::thread& T : Threads) T.join();
  }
  SetRates(State);
}

class NullSink : public ImageSequenceEventSink {
 public:
  void ReceiveEvent(ImageSequencePlayerEvent) override {}
};

void BM_PlayerEightWorkers(benchmark::State& State) {
  BenchSequence& Files = Sequence();
  ImageSequenceSettings Settings;
  Settings.UseGlobalCache = 0;
  Settings.PlayerCacheSize = 2.0f;  // every frame fits
  auto Scheduler = ImageSequenceScheduler::Create();
  Scheduler->Initialize(8, 0);
  const std::u16string Url = u"img://" + WidenUtf8(Files.Root.string());
  double FirstSampleMs = 0.0;
  for (auto _ : State) {
    NullSink Sink;
    // A new player for each round, with no global cache behind it, so no frames carry over from
    // the last round.
    ImageSequencePlayer Player(Sink, Scheduler, SharedRef<ImageSequenceGlobalCache>(), Settings);
    Player.SetLooping(true);  // the window then covers the whole sequence
    const auto Start = std::chrono::steady_clock::now();
    Player.Open(String(Url.c_str()), nullptr);
    while (Player.GetState() == ImageSequencePlayerState::Preparing) Player.TickInput(0);
    Player.SetRate(1.0f);
    ImageSequenceSampleRef Sample;
    bool First = false;
    TimeRangeSet Cached;
    while (true) {
      Player.TickInput(0);
      Player.TickFetch();
      Player.TickFetch();
      // First short-circuits the test, so fetching stops after the first sample.
      if (!First && Player.FetchVideo(Sample)) {
        First = true;
        FirstSampleMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
      }
      Cached.Empty();
      Player.QueryCacheState(1, Cached);
      // Loading is complete when one unbroken range spans the duration; a gap would give two
      // ranges and keep the loop polling.
      if (Cached.GetRanges().GetCount() == 1 &&
          Cached.GetRanges()[0].Upper.Value - Cached.GetRanges()[0].Lower.Value >= Player.GetDuration()) {
        break;
      }
      // The limit counts from before Open and ends the polling loop.
      if (std::chrono::steady_clock::now() - Start > std::chrono::seconds(60)) {
        State.SkipWithError("the sequence did not load");
        break;
      }
      // Leaves the processor to the workers between polls, at the price of up to about 200
      // microseconds of added latency.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  SetRates(State);
  State.counters["first_sample_ms"] = FirstSampleMs / double(State.iterations());
}

}  // namespace

// Wall time is used in these cases because the work of the threaded ones happens outside the main
// thread.
BENCHMARK(BM_DirectReadOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_DirectReadEightThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PlayerEightWorkers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_MAIN();
