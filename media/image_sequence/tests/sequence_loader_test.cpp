/*
 * Runs the sequence loader on small EXR files without any worker threads: a test writes frames,
 * opens a loader on their directory, takes work items from GetWork and runs them itself, then
 * looks at the cached frames and samples. Settings and the global cache have to be set up before
 * the loader is opened, because they are passed in at its creation. The tests cover name order,
 * the choice of frame rate, failed opens, cache budgets, a moving window and the sharing of frames
 * between loaders.
 */
#include "media/image_sequence/sequence_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "host/testing/text_testing.h"
#include "media/image_sequence/tests/loader_fixture.h"
#include "media/image_sequence/sequence_timing.h"

namespace {

namespace fs = std::filesystem;

// For checks that care about which frames are cached and not about the order they are listed in.
std::vector<int32_t> SortedFrames(const DynArray<int32_t>& Values) {
  std::vector<int32_t> Out(Values.begin(), Values.end());
  std::sort(Out.begin(), Out.end());
  return Out;
}

// Runs every queued item of Loader on the calling thread.
int32_t DrainWork(ImageSequenceLoader& Loader) {
  int32_t Done = 0;
  // Work already handed out is not offered again, even when its frame could not be kept, so the
  // loop ends with a zero-sized cache too. An item deletes itself in DoWork and must not be
  // touched afterwards.
  while (ImageSequenceWorkItem* Item = Loader.GetWork()) {
    Item->DoWork();
    ++Done;
  }
  return Done;
}

class SequenceLoaderTest : public LoaderFixture {
 protected:
  SequenceLoaderTest() : LoaderFixture("sequence_loader_test") {}

  // Frames named Names, each 4 x 2 pixels (64 bytes), frame i with blue i.
  String WriteSequence(const std::vector<std::string>& Names, ExrFileSpec Spec = {}) {
    for (size_t i = 0; i < Names.size(); ++i) {
      // Spec is taken by value, so the caller's copy keeps its own blue.
      Spec.Blue = float(i);
      WriteExrFile(Scratch.Get() / Names[i], Spec);
    }
    return HostPath(Scratch.Get());
  }

  // The default rate of 0/0 requests none and leaves the choice to the file or the settings.
  SharedRef<ImageSequenceLoader> Open(const String& Directory, FrameRate Rate = {0, 0}) {
    return OpenLoader(Directory, Rate, false);
  }
};

TEST_F(SequenceLoaderTest, FramesPlayInOrdinalNameOrder) {
  Settings.UseGlobalCache = 0;
  const String Directory = WriteSequence({"f1.exr", "f10.EXR", "f2.exr"});
  auto Loader = Open(Directory, {24, 1});
  ASSERT_EQ(Loader->GetFrameCount(), 3);
  EXPECT_EQ(Loader->GetOutputWidth(), 4);
  EXPECT_EQ(Loader->GetOutputHeight(), 2);
  // Three frames at 24 per second last 0.125 s, which is 1,250,000 ticks at 10,000,000 a second.
  EXPECT_EQ(Loader->GetDuration(), 1'250'000);
  EXPECT_EQ(DrainWork(*Loader), 3);
  // Written in the order f1, f10, f2 with blue 0, 1, 2: frame 1 is f10.
  const ImageSequenceSampleRef Sample = Loader->GetFrameAtTime(416'667);
  ASSERT_TRUE(Sample);
  EXPECT_EQ(Sample->Time, 416'667);
  // Frame starts are rounded to whole ticks: 416,666.67 becomes 416,667 and 833,333.33 becomes
  // 833,333. Taking the duration as the difference of two rounded starts leaves no gap or overlap
  // between frames.
  EXPECT_EQ(Sample->Duration, 833'333 - 416'667);
  EXPECT_EQ(Sample->Frame.Format, ImageSequenceSampleFormat::RgbaHalf);
  // Four pixels of four 16-bit halves each: 4 * 8 = 32 bytes.
  EXPECT_EQ(Sample->Frame.Stride, 32);
  const auto* Pixels = reinterpret_cast<const Imf::Rgba*>(Sample->Frame.Pixels->Data());
  EXPECT_EQ(float(Pixels[0].b), 1.0f);
  // Pixel 7 is the last of the 4 x 2 frame, at column 3 of row 1, and its red equals its column.
  EXPECT_EQ(float(Pixels[7].r), 3.0f);
  // The duration itself and negative times have no sample.
  EXPECT_FALSE(Loader->GetFrameAtTime(Loader->GetDuration()));
  EXPECT_FALSE(Loader->GetFrameAtTime(-1));
  EXPECT_NE(Narrow(Loader->GetInfo()).find("Frames: 3"), std::string::npos);
}

TEST_F(SequenceLoaderTest, FrameRateFallsBackToFileThenDefault) {
  struct Case {
    FrameRate Requested;
    ExrRateAttribute Attribute;
    FrameRate Expected;
  };
  // A positive requested rate wins over the file's. With 0/0 or a negative term the file's
  // 30000/1001 is used, and without that attribute the default from the settings.
  const Case Cases[] = {
      {{30, 1}, ExrRateAttribute::Rational, {30, 1}},
      {{0, 0}, ExrRateAttribute::Rational, {30000, 1001}},
      {{-24, 1}, ExrRateAttribute::Rational, {30000, 1001}},
      {{24, -1}, ExrRateAttribute::None, {24, 1}},
  };
  for (const Case& C : Cases) {
    ExrFileSpec Spec;
    Spec.Rate = C.Attribute;
    Settings.DefaultFrameRate = {24, 1};
    auto Loader = Open(WriteSequence({"a.exr", "b.exr"}, Spec), C.Requested);
    EXPECT_EQ(Loader->GetFrameRate(), C.Expected) << C.Requested.Numerator << "/" << C.Requested.Denominator;
    EXPECT_EQ(Loader->GetDuration(), SequenceDuration(2, C.Expected));
  }
}

TEST_F(SequenceLoaderTest, FailedOpensLeaveNoFrames) {
  // An empty directory, a missing one, and a first file that is not a frame.
  auto Empty = Open(HostPath(Scratch.Get()));
  EXPECT_EQ(Empty->GetOutputWidth(), 0);
  auto Missing = Open(HostPath(Scratch.Get() / "none"));
  EXPECT_EQ(Missing->GetFrameCount(), 0);
  // This good frame sorts after the broken a.exr and does not rescue the open: the first file
  // decides.
  WriteExrFile(Scratch.Get() / "b.exr", {});
  { std::ofstream(Scratch.Get() / "a.exr") << "not an image"; }
  auto Broken = Open(HostPath(Scratch.Get()));
  EXPECT_EQ(Broken->GetOutputWidth(), 0);
  EXPECT_EQ(Broken->GetDuration(), 0);
  EXPECT_EQ(Broken->GetWork(), nullptr);
  EXPECT_FALSE(Broken->GetFrameAtTime(0));
}

TEST_F(SequenceLoaderTest, BudgetBelowOneFrameLoadsNothing) {
  // The setting is in units of CacheByteScale bytes, so this comes to 32 bytes, against 64 for a 4
  // x 2 frame of halves.
  Settings.PlayerCacheSize = 32.0f / float(CacheByteScale);  // half a frame
  Settings.UseGlobalCache = 0;
  auto Loader = Open(WriteSequence({"a.exr", "b.exr"}), {24, 1});
  EXPECT_EQ(Loader->GetAheadCount() + Loader->GetBehindCount(), 0);
  EXPECT_EQ(Loader->GetWork(), nullptr);
}

TEST_F(SequenceLoaderTest, WindowQueuesNearestFirstAndDropsLateFrames) {
  Settings.UseGlobalCache = 0;
  Settings.PlayerCacheSize = 3.0f * 64.0f / float(CacheByteScale);  // three frames
  // 34 percent of three frames is 1.02, enough for one whole frame behind and leaving two ahead.
  Settings.CacheBehindShare = 34.0f;
  auto Loader = Open(WriteSequence({"0.exr", "1.exr", "2.exr", "3.exr", "4.exr", "5.exr"}), {1, 1});
  ASSERT_EQ(Loader->GetAheadCount(), 2);
  ASSERT_EQ(Loader->GetBehindCount(), 1);
  DynArray<int32_t> Pending;
  Loader->GetPendingFrames(Pending);
  // The pending list ends with the nearest frame, and GetWork takes from that end: 0 comes out
  // first below. Nothing lies behind frame 0, so two frames are pending instead of three.
  EXPECT_EQ(std::vector<int32_t>(Pending.begin(), Pending.end()), (std::vector<int32_t>{1, 0}));

  ImageSequenceWorkItem* First = Loader->GetWork();
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(First->FrameIndex, 0);
  // Playing on to frame 4 moves the window; frame 0 arrives too late.
  EXPECT_TRUE(Loader->RequestFrame(4 * MediaTicksPerSecond, 1.0f, false));
  // One tick later is still frame 4 at one frame per second, so there is nothing new to request.
  EXPECT_FALSE(Loader->RequestFrame(4 * MediaTicksPerSecond + 1, 1.0f, false));
  First->DoWork();
  DynArray<int32_t> Cached;
  Loader->GetCachedFrames(Cached);
  EXPECT_TRUE(Cached.IsEmpty());
  // Around frame 4 the window holds 4 and 5 ahead and 3 behind.
  EXPECT_EQ(DrainWork(*Loader), 3);
  Cached.Empty();
  Loader->GetCachedFrames(Cached);
  EXPECT_EQ(SortedFrames(Cached), (std::vector<int32_t>{3, 4, 5}));

  TimeRangeSet Ranges;
  Loader->FramesToTimeRanges(Cached, Ranges);
  ASSERT_EQ(Ranges.GetRanges().GetCount(), 1);
  // The three one-second frames touch and so merge into one range, whose exclusive end is the end
  // of frame 5.
  EXPECT_EQ(Ranges.GetRanges()[0], TimeRange::InclusiveExclusive(3 * MediaTicksPerSecond, 6 * MediaTicksPerSecond));
}

TEST_F(SequenceLoaderTest, SharedCacheServesReopenedSequence) {
  const String Directory = WriteSequence({"a.exr", "b.exr"});
  auto Loader = Open(Directory, {24, 1});
  EXPECT_EQ(DrainWork(*Loader), 2);
  EXPECT_EQ(Global->GetCount(), 2);
  // A second loader of the same directory finds every frame cached.
  auto Again = Open(Directory, {24, 1});
  // The first loader's frames are in the global cache that both loaders were given, so nothing is
  // left to load.
  EXPECT_EQ(Again->GetWork(), nullptr);
  EXPECT_TRUE(Again->GetFrameAtTime(0));
}

TEST_F(SequenceLoaderTest, ZeroSharedCacheShowsNoFrame) {
  Global = MakeShared<ImageSequenceGlobalCache>(0);
  auto Loader = Open(WriteSequence({"a.exr", "b.exr"}), {24, 1});
  // Both frames are still read, but a cache of size zero keeps neither.
  EXPECT_EQ(DrainWork(*Loader), 2);
  EXPECT_FALSE(Loader->GetFrameAtTime(0));
}

TEST_F(SequenceLoaderTest, WorkForAGoneLoaderIsDiscarded) {
  auto Loader = Open(WriteSequence({"a.exr"}), {24, 1});
  ImageSequenceWorkItem* Item = Loader->GetWork();
  ASSERT_NE(Item, nullptr);
  // The item is still out when the test gives up its loader. The global cache lives on in the
  // fixture, so its count shows whether the late frame was stored anyway.
  Loader.Reset();
  Item->DoWork();  // deletes itself; a leak or a use after free shows in ASan
  EXPECT_EQ(Global->GetCount(), 0);
}

}  // namespace
