/*
 * Tests a sort of pointers by key, a job started from a request, and the delivery of a made value
 * to an owner that may be gone. The sort is checked on three hand-placed keys and then on a
 * hundred. The job and delivery tests fold their inputs into one number, so a lost or swapped
 * field shows in the sum.
 */
#include "media/platform/platform_routines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "host/tasks/task_scheduler.h"

namespace {

struct Keyed {
  float Key;
};

TEST(PlatformRoutines, SortByKeyDescending) {
  Keyed A{0.5f}, B{2.0f}, C{1.0f};
  Keyed* Objects[] = {&A, &B, &C};
  SortByKeyDescending(Objects, 3, [](const Keyed* K) { return K->Key; });
  EXPECT_EQ(Objects[0], &B);
  EXPECT_EQ(Objects[1], &C);
  EXPECT_EQ(Objects[2], &A);
  // Many keys, past the selection-sort size.
  std::vector<Keyed> Many;
  // 37 shares no factor with 100, so the keys are 0 to 99, each once, in scrambled order: 0, 37,
  // 74, 11 and so on.
  for (int32_t i = 0; i < 100; ++i) Many.push_back({float((i * 37) % 100)});
  std::vector<Keyed*> Pointers;
  for (Keyed& K : Many) Pointers.push_back(&K);
  SortByKeyDescending(Pointers.data(), int32_t(Pointers.size()), [](const Keyed* K) { return K->Key; });
  for (size_t i = 1; i < Pointers.size(); ++i) EXPECT_GE(Pointers[i - 1]->Key, Pointers[i]->Key);
}

struct Owner {
  std::vector<int64_t> Delivered;
};

// The request is copied and the caller's weak reference taken over; the job
// runs with or without threads.
TEST(PlatformRoutines, JobsCopyTheirRequest) {
  auto Subject = MakeShared<int32_t>(5);
  auto Requester = MakeShared<Owner>();
  for (AsyncExecution Kind : {AsyncExecution::DedicatedThread, AsyncExecution::ThreadPool}) {
    PlatformAsyncRequest<Owner, int32_t> Request;
    Request.Target = Subject;
    Request.Text = u"clip";
    Request.Values[5] = 9;
    Request.Requester = WeakRef<Owner>(Requester);
    std::atomic<int32_t> Seen{0};
    AsyncStateRef State = StartPlatformMediaJob(Kind, Request, [&Seen](PlatformAsyncRequest<Owner, int32_t>& Copy) {
      Seen = *Copy.Target + int32_t(Copy.Values[5]) + (Copy.Text == String(u"clip") ? 100 : 0) +
             (Copy.Requester.Pin() ? 1000 : 0);
    });
    EXPECT_FALSE(Request.Requester.Pin());  // taken over
    EXPECT_TRUE(Request.Target);             // only copied
    ASSERT_TRUE(State->WaitFor(5000));
    // 5 from Target, 9 from Values, 100 for the text and 1000 for a requester that could still be
    // pinned.
    EXPECT_EQ(Seen.load(), 1114);
  }
}

TEST(PlatformRoutines, DeliveryOnlyToALiveOwner) {
  auto Target = MakeShared<Owner>();
  PlatformDeliveryTask<Owner, int32_t> Task{MakeShared<int32_t>(3), 40, true, 10, WeakRef<Owner>(Target)};
  const auto Make = [](const SharedRef<int32_t>& Captured, int64_t Time, bool Flag) {
    return *Captured * 1000 + Time + (Flag ? 1 : 0);
  };
  const auto Deliver = [](Owner& To, int64_t Made, int64_t, int64_t Duration) { To.Delivered.push_back(Made + Duration); };
  EXPECT_TRUE(Task.Run(Make, Deliver));
  // 3 * 1000 + 40 + 1 makes 3041, and the duration of 10 brings it to 3051.
  EXPECT_EQ(Target->Delivered, (std::vector<int64_t>{3051}));
  // Drops the only strong reference, so the task's weak one has nothing left to pin.
  Target.Reset();
  EXPECT_FALSE(Task.Run(Make, Deliver));
}

}  // namespace
