// Thread names by id and the lazy per-thread object.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/tasks/threads.h"
#include "platform/thread.h"

namespace {

// Looks up its own name from inside Run, while the thread is alive. SeenName has no lock, so it
// may be read only after the thread has ended.
struct NameProbe final : Runnable {
  uint32_t Run() override {
    SeenName = FindThreadNameById(GetCurrentThreadId());
    return 0;
  }
  String SeenName;
};

TEST(ThreadNames, AWorkerIsKnownByItsIdOnlyWhileItRuns) {
  NameProbe Probe;
  WorkerThread* Thread = CreateWorkerThread(&Probe, u"Named Probe");
  ASSERT_NE(Thread, nullptr);
  Thread->WaitForCompletion();
  EXPECT_TRUE(Probe.SeenName.Equals(String(u"Named Probe")));
  // The object outlives its thread until it is deleted, so the id can still be asked for although
  // the name is gone.
  EXPECT_TRUE(FindThreadNameById(Thread->GetThreadId()).IsEmpty()) << "gone with the thread";
  EXPECT_TRUE(FindThreadNameById(GetCurrentThreadId()).IsEmpty()) << "not a worker thread";
  delete Thread;
}

std::atomic<int32_t> LazyObjectsMade{0};
int32_t* MakeLazyObject() {
  LazyObjectsMade.fetch_add(1);
  return new int32_t(0);
}

TEST(ThreadNames, TheLazyPerThreadObjectIsMadeOncePerThread) {
  const int32_t Before = LazyObjectsMade.load();
  int32_t& Mine = GetLazyThreadObject<int32_t, &MakeLazyObject>();
  int32_t& Again = GetLazyThreadObject<int32_t, &MakeLazyObject>();
  EXPECT_EQ(&Again, &Mine);
  int32_t* Theirs = nullptr;
  std::thread Other([&] { Theirs = &GetLazyThreadObject<int32_t, &MakeLazyObject>(); });
  Other.join();
  EXPECT_NE(Theirs, &Mine);
  // Two objects: one for this thread's first request, none for its second, one for the other
  // thread. The sum needs this thread not to have asked for this object earlier.
  EXPECT_EQ(LazyObjectsMade.load(), Before + 2);
  delete Theirs;  // its thread has ended: nothing reads it any more
}

}  // namespace

#include "host/startup/host_steps.h"

namespace {

TEST(CommandModeFlags, ThePieceNamesAreTheLaunchFlags) {
  // The flags are shared by the whole process, so their values are kept here and put back for
  // later tests.
  const uint8_t Saved[2] = {IsCommandRun, StartupSwitchFlagA};
  CommandModeFlag = 1;
  CommandModeSwitchFlag = 0;
  EXPECT_EQ(IsCommandRun, 1);
  StartupSwitchFlagA = 1;
  EXPECT_EQ(CommandModeSwitchFlag, 1) << "one flag under two names";
  IsCommandRun = Saved[0];
  StartupSwitchFlagA = Saved[1];
}

}  // namespace
