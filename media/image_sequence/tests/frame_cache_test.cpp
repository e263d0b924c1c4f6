/*
 * Checks eviction, replacement and size accounting in two frame caches: ImageSequenceFrameCache,
 * limited by a number of frames, and ImageSequenceGlobalCache, limited by bytes and keyed by
 * sequence name and frame index. Both are expected to drop the least recently used frame first.
 * Find counts as a use, so lookups between insertions are part of a test's setup and moving one
 * can change which frame goes next.
 */
#include "media/image_sequence/frame_cache.h"
#include "media/image_sequence/global_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "host/testing/text_testing.h"

namespace {

// The frame carries no pixels: Size is what the global cache charges for it, and Tag, kept in
// Stride, lets a test tell a replacement from the frame it replaced.
ImageSequenceFrameRef MakeTestFrame(int64_t Size, int32_t Tag = 0) {
  auto Frame = MakeShared<ImageSequenceFrame>();
  Frame->Info.UncompressedSize = Size;
  Frame->Stride = Tag;
  return Frame;
}

std::vector<int32_t> Sorted(const DynArray<int32_t>& Values) {
  std::vector<int32_t> Out(Values.begin(), Values.end());
  std::sort(Out.begin(), Out.end());
  return Out;
}

TEST(FrameCache, EvictsLeastRecentlyUsedOnePerInsertion) {
  ImageSequenceFrameCache Cache;
  Cache.Reset(2);
  Cache.Add(1, MakeTestFrame(1));
  Cache.Add(2, MakeTestFrame(1));
  Cache.Add(3, MakeTestFrame(1));
  EXPECT_EQ(Cache.Find(1), nullptr);
  // Adding 2 again keeps 2 and 3 and makes 2 the newest: 3 goes next.
  Cache.Add(2, MakeTestFrame(1, 22));
  // An assertion rather than an expectation, because the next check dereferences the result.
  ASSERT_NE(Cache.Find(2), nullptr);
  EXPECT_EQ((*Cache.Find(2))->Stride, 22);
  Cache.Add(4, MakeTestFrame(1));
  DynArray<int32_t> Held;
  Cache.CollectFrames(Held);
  EXPECT_EQ(Sorted(Held), (std::vector<int32_t>{2, 4}));
}

TEST(FrameCache, FindRefreshesAndResetEmpties) {
  ImageSequenceFrameCache Cache;
  Cache.Reset(3);
  for (int32_t i = 0; i < 3; ++i) Cache.Add(i, MakeTestFrame(1));
  ASSERT_NE(Cache.Find(0), nullptr);  // 0 becomes the newest; 1 is oldest
  Cache.Add(5, MakeTestFrame(1));
  EXPECT_EQ(Cache.Find(1), nullptr);
  EXPECT_NE(Cache.Find(0), nullptr);
  // A capacity of zero drops what is held and also makes the later Add store nothing.
  Cache.Reset(0);
  EXPECT_EQ(Cache.GetCount(), 0);
  Cache.Add(7, MakeTestFrame(1));
  EXPECT_EQ(Cache.Find(7), nullptr);
}

TEST(FrameCache, ReleasesFramesItDrops) {
  ImageSequenceFrameCache Cache;
  Cache.Reset(1);
  ImageSequenceFrameRef Frame = MakeTestFrame(1);
  Cache.Add(1, Frame);
  Cache.Add(2, MakeTestFrame(1));
  // Only the local reference is left, so evicting frame 1 released the cache's own.
  EXPECT_EQ(Frame.GetSharedReferenceCount(), 1);
}

TEST(GlobalCache, ByteLimitEvictsOldestOfAnySequence) {
  ImageSequenceGlobalCache Cache(300);
  const InternedName A = Name(u"/frames/a"), B = Name(u"/frames/b");
  EXPECT_TRUE(Cache.Insert(A, 0, MakeTestFrame(100, 1)));
  EXPECT_TRUE(Cache.Insert(B, 0, MakeTestFrame(100, 2)));
  // One index in two sequences: told apart by the key.
  ASSERT_TRUE(Cache.Find(A, 0));
  EXPECT_EQ(Cache.Find(A, 0)->Stride, 1);
  EXPECT_EQ(Cache.Find(B, 0)->Stride, 2);
  EXPECT_TRUE(Cache.Insert(A, 1, MakeTestFrame(100)));
  ASSERT_TRUE(Cache.Find(A, 0));  // A0 newest; B0 now oldest
  // The limit of 300 is already reached, so this insertion has to push out B0.
  EXPECT_TRUE(Cache.Insert(A, 2, MakeTestFrame(100)));
  EXPECT_FALSE(Cache.Find(B, 0));
  EXPECT_EQ(Cache.GetCurrentSize(), 300);
  DynArray<int32_t> Held;
  Cache.CollectFrames(A, Held);
  // Unsorted on purpose: frames are collected from newest to oldest, and the lookup of A0 put it
  // ahead of A1.
  EXPECT_EQ(std::vector<int32_t>(Held.begin(), Held.end()), (std::vector<int32_t>{2, 0, 1}));
  // Too large for the limit: not cached, nothing evicted.
  EXPECT_FALSE(Cache.Insert(B, 5, MakeTestFrame(301)));
  EXPECT_EQ(Cache.GetCount(), 3);
  Cache.SetMaximumSize(150);
  // Going from 300 bytes to at most 150 takes two evictions, A1 and then A0, which leaves A2 with
  // its 100.
  EXPECT_EQ(Cache.GetCurrentSize(), 100);
  EXPECT_TRUE(Cache.Find(A, 2));
}

TEST(GlobalCache, ZeroMaximumCachesNothing) {
  ImageSequenceGlobalCache Cache(0);
  EXPECT_FALSE(Cache.Insert(Name(u"/frames/z"), 0, MakeTestFrame(1)));
  EXPECT_EQ(Cache.GetCount(), 0);
}

TEST(GlobalCache, ReinsertReplacesInPlaceAndKeepsSizeTrue) {
  ImageSequenceGlobalCache Cache(1000);
  const InternedName A = Name(u"/frames/r");
  ASSERT_TRUE(Cache.Insert(A, 3, MakeTestFrame(100, 1)));
  ASSERT_TRUE(Cache.Insert(A, 4, MakeTestFrame(100)));
  ASSERT_TRUE(Cache.Insert(A, 3, MakeTestFrame(200, 2)));
  EXPECT_EQ(Cache.GetCount(), 2);
  // The replaced frame's 100 bytes are taken off before the new 200 count: 100 for index 4 plus
  // 200 for index 3.
  EXPECT_EQ(Cache.GetCurrentSize(), 300);
  EXPECT_EQ(Cache.Find(A, 3)->Stride, 2);
  // Evicting everything walks only linked nodes that the map still holds.
  Cache.SetMaximumSize(0);
  EXPECT_EQ(Cache.GetCount(), 0);
  EXPECT_EQ(Cache.GetCurrentSize(), 0);
  DynArray<int32_t> Held;
  Cache.CollectFrames(A, Held);
  EXPECT_TRUE(Held.IsEmpty());
}

TEST(GlobalCache, ConcurrencyInsertAndFindFromManyThreads) {
  // Room for 64 frames of 10 bytes, while the threads use 80 keys (two sequences of 40 indices),
  // so eviction happens during the run.
  ImageSequenceGlobalCache Cache(64 * 10);
  std::vector<std::thread> Threads;
  for (int32_t t = 0; t < 4; ++t) {
    Threads.emplace_back([&Cache, t] {
      const InternedName Sequence = Name(t % 2 ? u"/frames/odd" : u"/frames/even");
      for (int32_t i = 0; i < 500; ++i) {
        Cache.Insert(Sequence, i % 40, MakeTestFrame(10));
        (void)Cache.Find(Sequence, (i * 7) % 40);
      }
    });
  }
  for (std::thread& T : Threads) T.join();
  EXPECT_LE(Cache.GetCurrentSize(), 640);
  // A replaced or evicted frame subtracted twice, or not at all, would break this equality.
  EXPECT_EQ(Cache.GetCurrentSize(), int64_t(Cache.GetCount()) * 10);
}

}  // namespace
