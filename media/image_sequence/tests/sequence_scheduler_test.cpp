#include "media/image_sequence/sequence_scheduler.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "host/tasks/task_scheduler.h"
#include "media/image_sequence/tests/loader_fixture.h"
#include "host/testing/text_testing.h"
#include "media/image_sequence/sequence_settings.h"
#include "platform/thread.h"

namespace {

// The HDR thread setting reaches OpenEXR as a 16-bit count: 0 and negative
// settings mean one thread per processor the process may run on, larger ones
// are capped, not wrapped.
TEST(SequenceScheduler, ExrThreadCountFollowsTheSetting) {
  const uint16_t Cores = uint16_t(GetUsableProcessorCount());
  const struct {
    int32_t Setting;
    uint16_t Threads;
  } Cases[] = {{0, Cores}, {-1, Cores}, {INT32_MIN, Cores}, {3, 3}, {65'535, 65'535}, {65'536, 65'535}, {70'000, 65'535}};
  for (const auto& C : Cases) EXPECT_EQ(ExrThreadCountFor(C.Setting), C.Threads) << C.Setting;
}

// Pinned to one processor, the default is one thread, not the machine's
// count (the calling thread's mask, restored afterwards).
TEST(SequenceScheduler, ExrThreadCountFollowsTheAffinityMask) {
  cpu_set_t Saved;
  CPU_ZERO(&Saved);
  if (sched_getaffinity(0, sizeof(Saved), &Saved) != 0) GTEST_SKIP() << "the affinity mask cannot be read here";
  int First = 0;
  while (First < CPU_SETSIZE && !CPU_ISSET(First, &Saved)) ++First;
  cpu_set_t One;
  CPU_ZERO(&One);
  CPU_SET(First, &One);
  if (sched_setaffinity(0, sizeof(One), &One) != 0) GTEST_SKIP() << "the affinity mask cannot be narrowed here";
  const uint16_t Pinned = ExrThreadCountFor(0);
  ASSERT_EQ(sched_setaffinity(0, sizeof(Saved), &Saved), 0);
  EXPECT_EQ(Pinned, 1u);
}

TEST(SequenceScheduler, WorkerCountAndStackDefaults) {
  EXPECT_EQ(WorkerStackBytes(128), 131'072u);
  EXPECT_EQ(WorkerStackBytes(-1), 131'072u);
  EXPECT_EQ(WorkerStackBytes(1 << 20), uint32_t(1 << 20));
  const ImageSequenceSettings Defaults;
  auto Scheduler = ImageSequenceScheduler::Create();
  Scheduler->Initialize(Defaults.WorkerCount, Defaults.WorkerStackSize);
  ASSERT_EQ(Scheduler->GetWorkerCount(), 8);
  EXPECT_EQ(Scheduler->GetWorker(0)->GetStackBytes(), 131'072u);
  Scheduler->Initialize(3, 0);  // once only
  EXPECT_EQ(Scheduler->GetWorkerCount(), 8);
  auto Defaulted = ImageSequenceScheduler::Create();
  Defaulted->Initialize(0, 0);
  EXPECT_EQ(Defaulted->GetWorkerCount(), GetDefaultWorkerThreadCount());
}

class SchedulerSequenceTest : public LoaderFixture {
 protected:
  SchedulerSequenceTest() : LoaderFixture("sequence_scheduler_test") {}

  SharedRef<ImageSequenceLoader> MakeLoader(const std::string& Folder, int32_t Frames) {
    std::filesystem::create_directories(Scratch.Get() / Folder);
    for (int32_t i = 0; i < Frames; ++i) WriteExrFile(Scratch.Get() / Folder / (std::to_string(i) + ".exr"), {});
    // Looping, so that the window (the whole sequence here) wraps behind 0.
    return OpenLoader(HostPath(Scratch.Get() / Folder), {24, 1}, true);
  }
};

TEST_F(SchedulerSequenceTest, LoadersAreServedInTurnAndGoneOnesDropped) {
  auto Scheduler = ImageSequenceScheduler::Create();
  auto A = MakeLoader("a", 3);
  auto B = MakeLoader("b", 3);
  auto C = MakeLoader("c", 1);
  Scheduler->RegisterLoader(A);
  Scheduler->RegisterLoader(B);
  Scheduler->RegisterLoader(C);
  C.Reset();  // its player closed
  for (int32_t i = 0; i < 4; ++i) {
    ImageSequenceWorkItem* Item = Scheduler->GetWork(nullptr);
    ASSERT_NE(Item, nullptr);
    const bool FromA = Narrow(Item->Path).find("/a/") != std::string::npos;
    EXPECT_EQ(FromA, i % 2 == 0) << i;
    Item->DoWork();
  }
  EXPECT_EQ(Scheduler->GetLoaderCount(), 2);
}

TEST_F(SchedulerSequenceTest, ConcurrencyWorkersLoadEveryQueuedFrame) {
  auto Scheduler = ImageSequenceScheduler::Create();
  Scheduler->Initialize(4, 0);
  auto A = MakeLoader("a", 12);
  auto B = MakeLoader("b", 12);
  Scheduler->RegisterLoader(A);
  Scheduler->RegisterLoader(B);
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (Global->GetCount() < 24 && std::chrono::steady_clock::now() < Deadline) {
    Scheduler->Tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(Global->GetCount(), 24);
  // Every worker is parked again once nothing is queued.
  while (Scheduler->GetIdleWorkerCount() < 4 && std::chrono::steady_clock::now() < Deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(Scheduler->GetIdleWorkerCount(), 4);
  A.Reset();
  Scheduler.Reset();  // stops the workers while B is still open
}

}  // namespace
