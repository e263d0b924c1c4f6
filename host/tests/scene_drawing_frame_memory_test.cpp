// The collector's per-frame memory: frame objects 16-byte aligned and
// destroyed last made first at the frame's end, blocks kept and reused;
// dynamic read buffer allocations that do not overlap and share their
// block's view; the batch pool handing its chunks out again rebuilt; and an
// archive's target platform seen through a forwarding archive.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/io/archive.h"
#include "host/render/scene_drawing.h"
#include "host/testing/counting_allocator.h"

namespace {

std::vector<int> DestroyedOrder;
struct Tracked {
  explicit Tracked(int Id) : Id(Id) {}
  ~Tracked() { DestroyedOrder.push_back(Id); }
  int Id;
  alignas(16) float Lanes[4] = {};
};

TEST(FrameMemory, FrameObjectsAreAlignedAndDestroyedLastFirstInKeptBlocks) {
  FrameObjectAllocator Frames;
  DestroyedOrder.clear();
  void* Odd = Frames.Allocate(3);
  Tracked* A = Frames.Create<Tracked>(1);
  Tracked* B = Frames.Create<Tracked>(2);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Odd) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(A) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(B) % 16, 0u);
  EXPECT_NE(A, B);
  EXPECT_EQ(Frames.GetLiveObjectCount(), 2);
  Frames.EndFrame();
  EXPECT_EQ(DestroyedOrder, (std::vector<int>{2, 1}));
  EXPECT_EQ(Frames.GetLiveObjectCount(), 0);

  // A larger object than a block gets a block of its own; the next frame
  // reuses every block without the heap.
  void* Large = Frames.Allocate(FrameObjectAllocator::BlockBytes * 2);
  ASSERT_NE(Large, nullptr);
  EXPECT_EQ(Frames.GetBlockCount(), 2);
  Frames.EndFrame();
  for (int32_t Frame = 0; Frame < 2; ++Frame) {
    CountingAllocator Counter;
    for (int32_t I = 0; I < 100; ++I) Frames.Create<Tracked>(I);
    (void)Frames.Allocate(FrameObjectAllocator::BlockBytes * 2);
    if (Frame == 1) {
      EXPECT_EQ(Counter.Allocations(), 0) << "the second frame of the same load";
    }
    EXPECT_EQ(Frames.GetBlockCount(), 2);
    Frames.EndFrame();
  }
}

TEST(FrameMemory, DynamicReadAllocationsShareTheirBlockAndRewindAtTheFrameEnd) {
  DynamicReadBuffer Buffer;
  DynamicReadAllocation First, Second, Huge, None;
  EXPECT_FALSE(Buffer.Allocate(0, None));
  EXPECT_FALSE(Buffer.Allocate(-5, None));
  EXPECT_EQ(None.Data, nullptr);
  ASSERT_TRUE(Buffer.Allocate(100, First));
  ASSERT_TRUE(Buffer.Allocate(50, Second));
  EXPECT_EQ(First.View.Get(), Second.View.Get());
  EXPECT_EQ(Second.FirstIndex, 100u);
  EXPECT_EQ(Second.Data, First.Data + 100);
  auto* View = static_cast<const DynamicReadBufferView*>(First.View.Get());
  EXPECT_EQ(View->Values, First.Data);
  ASSERT_TRUE(Buffer.Allocate(int32_t(DynamicReadBuffer::BlockValues) + 1, Huge));
  EXPECT_NE(Huge.View.Get(), First.View.Get()) << "a block of its own";
  EXPECT_EQ(Buffer.GetBlockCount(), 2);
  Buffer.EndFrame();
  DynamicReadAllocation Again;
  CountingAllocator Counter;
  ASSERT_TRUE(Buffer.Allocate(100, Again));
  EXPECT_EQ(Again.Data, First.Data) << "rewound";
  EXPECT_EQ(Counter.Allocations(), 0);
}

TEST(FrameMemory, ThePoolHandsItsChunksOutAgainRebuilt) {
  RenderBatchPool Pool;
  const int32_t First = Pool.TakeBatches(3);
  RenderBatch& Batch = Pool.Get(First + 1);
  Batch.LodIndex = 7;
  const RenderBatch* Chunk = Pool.GetChunk(0);
  Pool.Reset();
  EXPECT_EQ(Pool.GetChunkCount(), 0);
  EXPECT_EQ(Pool.GetTakenCount(), 0);
  CountingAllocator Counter;
  Pool.TakeBatches(2);
  EXPECT_EQ(Counter.Allocations(), 0);
  EXPECT_EQ(Pool.GetChunk(0), Chunk);
  EXPECT_EQ(Pool.Get(1).LodIndex, -1) << "rebuilt as a new record";
}

TEST(FrameMemory, AForwardingArchiveSeesTheTargetPlatform) {
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  EXPECT_EQ(Writer.GetTargetPlatform(), nullptr);
  const int Platform = 3;
  Writer.SetTargetPlatform(&Platform);
  ForwardingArchive Forward(Writer);
  EXPECT_EQ(Forward.GetTargetPlatform(), &Platform);
  ArchiveSlotAdapter Adapter(Writer);
  EXPECT_EQ(Adapter.GetTargetPlatform(), &Platform);
}

}  // namespace
