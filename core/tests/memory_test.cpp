#include "core/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <atomic>
#include <functional>
#include <new>
#include <optional>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/testing/counting_allocator.h"
#include "host/testing/fatal_error_recorder.h"

TEST(Memory, ReallocateKeepsContentsAndReleasesOnZero) {
  for (uint32_t Alignment : {0u, 16u, 64u, 4096u}) {
    SCOPED_TRACE(Alignment);
    auto* Block = static_cast<uint8_t*>(ReallocateMemory(nullptr, 40, Alignment));
    ASSERT_NE(Block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Block) % (Alignment ? Alignment : 16), 0u);
    for (int i = 0; i < 40; ++i) Block[i] = uint8_t(i * 7);
    Block = static_cast<uint8_t*>(ReallocateMemory(Block, 100000, Alignment));
    ASSERT_NE(Block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Block) % (Alignment ? Alignment : 16), 0u);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(Block[i], uint8_t(i * 7)) << i;
    Block = static_cast<uint8_t*>(ReallocateMemory(Block, 8, Alignment));
    for (int i = 0; i < 8; ++i) ASSERT_EQ(Block[i], uint8_t(i * 7)) << i;
    EXPECT_EQ(ReallocateMemory(Block, 0, Alignment), nullptr);
  }
}

TEST(Memory, QuantizeRoundsToWholeUnitsAndHasAnIdentityMode) {
  EXPECT_EQ(QuantizeAllocationSize(1, 0), 16u);
  EXPECT_EQ(QuantizeAllocationSize(16, 0), 16u);
  EXPECT_EQ(QuantizeAllocationSize(17, 16), 32u);
  const bool Previous = SetAllocationQuantization(false);
  EXPECT_EQ(QuantizeAllocationSize(17, 0), 17u);
  SetAllocationQuantization(Previous);
}

namespace {

bool IsAligned(const void* Pointer, size_t Alignment) { return reinterpret_cast<uintptr_t>(Pointer) % Alignment == 0; }

// Keeps the compiler from eliding a new/delete pair.
template <typename T>
T* Escape(T* Pointer) {
  asm volatile("" : : "r"(Pointer) : "memory");
  return Pointer;
}

// Runs Work on a thread started before Counting is called, so that only
// Work's own allocations happen on that thread while counting.
template <typename Body>
void RunOnStartedThread(const std::function<void()>& Counting, Body Work) {
  std::atomic<bool> Go{false};
  std::thread Worker([&] {
    while (!Go.load()) std::this_thread::yield();
    Work();
  });
  Counting();
  Go = true;
  Worker.join();
}

}  // namespace

TEST(Memory, QuantizedBlocksCanBeUsedToTheirRoundedSize) {
  // A sanitizer build fails here if the block were only as large as the request.
  auto* Block = static_cast<uint8_t*>(AllocateMemory(17, 0));
  ASSERT_NE(Block, nullptr);
  std::memset(Block, 0xAB, QuantizeAllocationSize(17, 0));
  Block = static_cast<uint8_t*>(ReallocateMemory(Block, 33, 0));
  std::memset(Block, 0xCD, QuantizeAllocationSize(33, 0));
  FreeMemory(Block);
}

TEST(Memory, FreeBlockIfSetFreesAndLeavesThePointer) {
  CountingAllocator Counter;
  void* Block = AllocateMemory(8, 0);
  void* const Kept = Block;
  FreeBlockIfSet(&Block);
  EXPECT_EQ(Block, Kept);
  void* Null = nullptr;
  FreeBlockIfSet(&Null);
  EXPECT_EQ(Counter.Frees(), 1);
}

TEST(Memory, PoolSlabIsAnOrdinaryBlock) {
  auto* Slab = static_cast<uint8_t*>(AllocatePoolSlab(8192, 0));
  ASSERT_NE(Slab, nullptr);
  EXPECT_TRUE(IsAligned(Slab, 16));
  std::memset(Slab, 0, 8192);
  FreeMemory(Slab);
}

TEST(CountingAllocatorTest, CountsOperatorNewAndDelete) {
  CountingAllocator Counter;
  auto* Value = Escape(new int(5));
  auto* Array = Escape(new double[10]);
  struct alignas(64) Wide {
    char Bytes[64];
  };
  auto* Aligned = Escape(new Wide);
  EXPECT_TRUE(IsAligned(Aligned, 64));
  const int64_t Allocations = Counter.Allocations();
  const int64_t Bytes = Counter.BytesRequested();
  delete Value;
  delete[] Array;
  delete Aligned;
  const int64_t Frees = Counter.Frees();
  EXPECT_EQ(Allocations, 3);
  EXPECT_EQ(Bytes, int64_t(sizeof(int) + 10 * sizeof(double) + sizeof(Wide)));
  EXPECT_EQ(Frees, 3);
}

TEST(CountingAllocatorTest, TheNthRequestFailsAndOnlyThatOne) {
  CountingAllocator Counter;
  Counter.FailAllocation(2);
  void* First = AllocateMemory(16, 0);
  void* Second = AllocateMemory(16, 0);
  void* Third = AllocateMemory(16, 0);
  EXPECT_NE(First, nullptr);
  EXPECT_EQ(Second, nullptr);
  EXPECT_NE(Third, nullptr);
  EXPECT_EQ(Counter.FailedAllocations(), 1);
  FreeMemory(First);
  FreeMemory(Third);
}

TEST(CountingAllocatorTest, FailedNewGivesNullOrThrows) {
  CountingAllocator Counter;
  Counter.FailAllocation(1);
  EXPECT_EQ(new (std::nothrow) int(1), nullptr);
  Counter.FailAllocation(1);
  EXPECT_THROW((void)new int(1), std::bad_alloc);
  auto* Fine = new (std::nothrow) int(2);
  ASSERT_NE(Fine, nullptr);
  delete Fine;
}

TEST(CountingAllocatorTest, FailedResizeLeavesTheBlockAsItWas) {
  auto* Block = static_cast<uint8_t*>(ReallocateMemory(nullptr, 32, 0));
  for (int i = 0; i < 32; ++i) Block[i] = uint8_t(i);
  {
    CountingAllocator Counter;
    Counter.FailEveryAllocation(true);
    EXPECT_EQ(ReallocateMemory(Block, 4096, 0), nullptr);
    EXPECT_EQ(ReallocateMemory(Block, 4096, 64), nullptr);
    EXPECT_EQ(Counter.FailedAllocations(), 2);
  }
  for (int i = 0; i < 32; ++i) ASSERT_EQ(Block[i], uint8_t(i)) << i;
  FreeMemory(Block);
}

TEST(CountingAllocatorTest, CountsOnlyItsThreadUnlessAskedForAll) {
  auto Work = [] { delete Escape(new int(1)); };
  std::optional<CountingAllocator> Mine;
  RunOnStartedThread([&] { Mine.emplace(); }, Work);
  EXPECT_EQ(Mine->Allocations(), 0);
  Mine.reset();
  std::optional<CountingAllocator> All;
  RunOnStartedThread([&] { All.emplace(CountingAllocator::Threads::All); }, Work);
  EXPECT_GE(All->Allocations(), 1);
  EXPECT_GE(All->Frees(), 1);
}

// A counter of every thread starts counting while another thread allocates
// all along: the other thread's first counted request finds the counter
// made (ThreadSanitizer sees the counts written before they are made when
// the observer is published first).
TEST(CountingAllocatorTest, ACounterOfEveryThreadStartsWhileAnotherThreadAllocates) {
  std::atomic<bool> Stop{false};
  std::atomic<int64_t> Made{0};
  std::thread Allocating([&] {
    while (!Stop.load()) {
      delete Escape(new int(2));
      Made.fetch_add(1);
    }
  });
  int64_t Counted = 0;
  for (int32_t Round = 0; Round < 50; ++Round) {
    CountingAllocator All(CountingAllocator::Threads::All);
    const int64_t Before = Made.load();
    while (Made.load() < Before + 2) std::this_thread::yield();
    Counted += All.Allocations();
  }
  Stop.store(true);
  Allocating.join();
  EXPECT_GE(Counted, 50);
}

TEST(MemoryStackTest, AlignsSmallBlocksTo8AndOthersTo16OrMore) {
  MemoryMark Mark;
  MemoryStack& Stack = MemoryStack::Get();
  for (int Round = 0; Round < 4; ++Round) {
    Stack.Allocate(1, 1);  // knock the top off any boundary
    EXPECT_TRUE(IsAligned(Stack.Allocate(3, 4), 8));
    Stack.Allocate(1, 1);
    EXPECT_TRUE(IsAligned(Stack.Allocate(4, 4), 16));
    Stack.Allocate(1, 1);
    EXPECT_TRUE(IsAligned(Stack.Allocate(1, 4, 64), 64));
  }
  // A block under 16 bytes may sit at an 8-byte boundary that is not a 16-byte one.
  uint8_t* A = static_cast<uint8_t*>(Stack.Allocate(1, 8));
  uint8_t* B = static_cast<uint8_t*>(Stack.Allocate(1, 8));
  EXPECT_EQ(B - A, 8);
}

TEST(MemoryStackTest, MarksNestAndPopReleasesWhatWasTakenAfterThem) {
  MemoryStack& Stack = MemoryStack::Get();
  MemoryMark Outer;
  EXPECT_EQ(Stack.GetNumMarks(), 1);
  auto* Kept = static_cast<uint32_t*>(Stack.Allocate(4, 4));
  Kept[0] = 0xC0FFEE;
  void* FirstInner;
  {
    MemoryMark Inner;
    EXPECT_EQ(Stack.GetNumMarks(), 2);
    FirstInner = Stack.Allocate(100, 1);
    Stack.Allocate(3 * MemoryStack::ChunkBytes, 1);  // oversized: its own chunk
  }
  EXPECT_EQ(Stack.GetNumMarks(), 1);
  // The inner mark's memory is handed out again from the same place.
  EXPECT_EQ(Stack.Allocate(100, 1), FirstInner);
  EXPECT_EQ(Kept[0], 0xC0FFEEu);
  Outer.Pop();
  EXPECT_EQ(Stack.GetNumMarks(), 0);
  EXPECT_LT(Stack.GetReservedBytes(), 3 * MemoryStack::ChunkBytes) << "the oversized chunk is freed";
}

TEST(MemoryStackTest, SteadyFramesAllocateNothing) {
  auto Frame = [] {
    MemoryMark Mark;
    for (int i = 0; i < 50; ++i) MemoryStack::Get().AllocateArray<float>(1000);  // spans several chunks
  };
  Frame();  // the first frame reserves the chunks
  CountingAllocator Counter;
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_EQ(Counter.Allocations(), 0);
  EXPECT_EQ(Counter.Frees(), 0);
}

TEST(MemoryStackTest, EachThreadHasItsOwnStack) {
  MemoryMark Mark;
  void* Main = MemoryStack::Get().Allocate(16, 1);
  void* Other = nullptr;
  int32_t OtherMarks = -1;
  std::thread([&] {
    OtherMarks = MemoryStack::Get().GetNumMarks();
    MemoryMark WorkerMark;
    Other = MemoryStack::Get().Allocate(16, 1);
  }).join();
  EXPECT_EQ(OtherMarks, 0);
  EXPECT_NE(Main, Other);
}

// A worker that takes memory under a detached mark and then waits; the
// test's thread releases the mark, and the worker's next uses of its stack
// show when the stack pops it.
struct DetachedWorker {
  std::mutex Lock;
  std::condition_variable Changed;
  int32_t Step = 0;  // the test's command: 1 once the mark is released
  int32_t Answered = 0;
  DetachedMemoryMark* Mark = nullptr;
  uint32_t* Block = nullptr;
  int32_t MarksAfter[4] = {-1, -1, -1, -1};
  std::thread Thread;

  void WaitForStep(int32_t Wanted) {
    std::unique_lock<std::mutex> Guard(Lock);
    Changed.wait(Guard, [&] { return Step >= Wanted; });
  }
  void WaitForAnswer(int32_t Wanted) {
    std::unique_lock<std::mutex> Guard(Lock);
    Changed.wait(Guard, [&] { return Answered >= Wanted; });
  }
  void Tell(int32_t NewStep) {
    { std::lock_guard<std::mutex> Guard(Lock); Step = NewStep; }
    Changed.notify_all();
  }
  void Answer(int32_t Value) {
    { std::lock_guard<std::mutex> Guard(Lock); Answered = Value; }
    Changed.notify_all();
  }
};

TEST(DetachedMemoryMarkTest, TheOpeningThreadPopsAMarkAnotherThreadReleased) {
  DetachedWorker W;
  W.Thread = std::thread([&W] {
    MemoryStack& Stack = MemoryStack::Get();
    W.Mark = DetachedMemoryMark::Open();
    W.Block = Stack.AllocateArray<uint32_t>(4);
    W.Block[0] = 7;
    W.Answer(1);
    W.WaitForStep(1);  // released elsewhere
    W.MarksAfter[0] = Stack.GetNumMarks();  // not popped yet: nothing used the stack
    {
      MemoryMark Next;  // opening a mark pops the released one first
      W.MarksAfter[1] = Stack.GetNumMarks();
      EXPECT_EQ(Stack.AllocateArray<uint32_t>(4), W.Block) << "the released memory is handed out again";
    }
    W.MarksAfter[2] = Stack.GetNumMarks();
    W.Answer(2);
  });
  W.WaitForAnswer(1);
  EXPECT_FALSE(W.Mark->IsOnCallingThread());
  EXPECT_EQ(W.Block[0], 7u);  // still the worker's, readable here
  W.Mark->Release();
  W.Tell(1);
  W.WaitForAnswer(2);
  W.Thread.join();
  EXPECT_EQ(W.MarksAfter[0], 1);
  EXPECT_EQ(W.MarksAfter[1], 1);
  EXPECT_EQ(W.MarksAfter[2], 0);
}

// Released while a mark opened after it is still open: it waits for that
// mark, then goes with it, in the reverse order of opening.
TEST(DetachedMemoryMarkTest, AReleasedMarkWaitsForTheMarksOpenedAfterIt) {
  MemoryStack& Stack = MemoryStack::Get();
  DetachedMemoryMark* Frame = DetachedMemoryMark::Open();
  ASSERT_NE(Frame, nullptr);
  void* FrameMemory = Stack.Allocate(64, 1);
  int32_t MarksWhileInner = -1;
  {
    MemoryMark Inner;
    Stack.Allocate(32, 1);
    Frame->Release();  // not the innermost: kept
    MarksWhileInner = Stack.GetNumMarks();
  }
  EXPECT_EQ(MarksWhileInner, 2);
  EXPECT_EQ(Stack.GetNumMarks(), 0) << "popping the inner mark popped the released one under it";
  MemoryMark Next;
  EXPECT_EQ(Stack.Allocate(64, 1), FrameMemory);
  // Released by its own thread while innermost: popped at once.
  Next.Pop();
  DetachedMemoryMark* Again = DetachedMemoryMark::Open();
  EXPECT_TRUE(Again->IsOnCallingThread());
  EXPECT_EQ(Stack.GetNumMarks(), 1);
  Again->Release();
  EXPECT_EQ(Stack.GetNumMarks(), 0);
}

// The memory lent through a mark stays valid after its thread ended, until
// the mark is released (the sanitizer builds check both ends).
TEST(DetachedMemoryMarkTest, MemoryOfAnEndedThreadLivesUntilItsMarksAreReleased) {
  DetachedMemoryMark* First = nullptr;
  DetachedMemoryMark* Second = nullptr;
  uint8_t* Block = nullptr;
  std::thread([&] {
    First = DetachedMemoryMark::Open();
    Block = static_cast<uint8_t*>(MemoryStack::Get().Allocate(3 * MemoryStack::ChunkBytes, 1));
    std::memset(Block, 0x5A, 3 * MemoryStack::ChunkBytes);
    Second = DetachedMemoryMark::Open();
    MemoryStack::Get().Allocate(100, 1);
  }).join();
  ASSERT_NE(First, nullptr);
  ASSERT_NE(Second, nullptr);
  EXPECT_FALSE(First->IsOnCallingThread());
  First->Release();
  EXPECT_EQ(Block[3 * MemoryStack::ChunkBytes - 1], 0x5A) << "freed while a mark still held it";
  Second->Release();
}

TEST(DetachedMemoryMarkTest, PoppingAnOlderMarkUnderAHeldDetachedMarkIsAFatalError) {
  FatalErrorRecorder Recorder;
  MemoryStack& Stack = MemoryStack::Get();
  MemoryMark Outer;
  DetachedMemoryMark* Held = DetachedMemoryMark::Open();
  Outer.Pop();
  EXPECT_EQ(Recorder.Reports().size(), 1u);
  EXPECT_EQ(Stack.GetNumMarks(), 2);
  Held->Release();  // now the outer mark may go
  EXPECT_EQ(Stack.GetNumMarks(), 1);
  Outer.Pop();
  EXPECT_EQ(Stack.GetNumMarks(), 0);
}

TEST(MemoryStackTest, MisuseIsAFatalError) {
  FatalErrorRecorder Recorder;
  EXPECT_EQ(MemoryStack::Get().Allocate(4, 4), nullptr);  // no mark open
  MemoryMark Outer;
  MemoryMark Inner;
  Outer.Pop();  // not the innermost
  EXPECT_EQ(MemoryStack::Get().GetNumMarks(), 2);
  EXPECT_EQ(MemoryStack::Get().Allocate(SIZE_MAX / 2, 4), nullptr);
  EXPECT_EQ(Recorder.Reports().size(), 3u);
  Inner.Pop();
  Outer.Pop();
  EXPECT_EQ(MemoryStack::Get().GetNumMarks(), 0);
}

TEST(PlatformMemory, ReportsResidentMemoryThatGrowsWhenTouched) {
  const PlatformMemoryStats Before = GetPlatformMemoryStats();
  EXPECT_GT(Before.UsedPhysical, 0u);
  EXPECT_GE(Before.UsedVirtual, Before.UsedPhysical);
  EXPECT_GT(Before.TotalPhysical, Before.UsedPhysical);
  constexpr size_t Bytes = 64 << 20;
  auto* Block = static_cast<uint8_t*>(AllocateMemory(Bytes, 0));
  ASSERT_NE(Block, nullptr);
  std::memset(Block, 1, Bytes);
  const PlatformMemoryStats After = GetPlatformMemoryStats();
  EXPECT_GE(After.UsedPhysical, Before.UsedPhysical + Bytes / 2);
  FreeMemory(Block);
}

TEST(Memory, AlignUpRoundsToTheNextMultiple) {
  static_assert(AlignUp(0, 16) == 0 && AlignUp(1, 16) == 16 && AlignUp(16, 16) == 16 && AlignUp(17, 16) == 32);
  EXPECT_EQ(AlignUp<uint64_t>(uint64_t(1) << 40 | 3, 8), (uint64_t(1) << 40) + 8);
  EXPECT_EQ(AlignUp<size_t>(255, 256), 256u);
  EXPECT_EQ(AlignUp(-20, 16), -16);  // toward plus infinity for signed values too
}
