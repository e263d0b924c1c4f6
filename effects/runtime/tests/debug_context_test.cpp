// Debug context scopes and the per-thread name records they keep.
#include "effects/runtime/debug_context.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/diagnostics.h"
#include "effects/runtime/effect_instance.h"
#include "effects/runtime/testing/effect_world.h"
#include "host/tasks/render_handoff.h"
#include "host/testing/text_testing.h"
#include "host/tasks/threads.h"
#include "platform/thread.h"

namespace {

// The switch is a global that outlives a test, so SetUp keeps its value and TearDown puts it back.
// TearDown also runs when a failed ASSERT leaves a test early, so a failure here does not change
// the setting for later tests.
class DebugContextTest : public ::testing::Test {
 protected:
  void SetUp() override { Saved = EffectDebugContextsEnabled; }
  void TearDown() override { EffectDebugContextsEnabled = Saved; }
  int32_t Saved = 0;
};

// Copies the text out while the lock is held, so the comparison and any failure printing happen on
// a private copy after the lock is released.
std::u16string Current(const ThreadNameRecord& Record) {
  ThreadRecordLock.Lock();
  std::u16string Out = Text(Record.CurrentContext);
  ThreadRecordLock.Unlock();
  return Out;
}

TEST_F(DebugContextTest, ScopesNestAndEndOnTheBaseText) {
  EffectWorld Effect(128.0f, 1.0e9f);
  EffectInstance& Instance = *Effect.Instance();
  EffectDebugContextsEnabled = 1;
  ThreadNameRecord& Record = ThreadNameRecord::ForCurrentThread();
  // Taken before the first Begin, so the last depth check compares with what this thread already
  // had instead of assuming zero.
  const int32_t Depth = GetDebugContextDepth();
  bool Outer = false, Inner = false;
  DebugContextScope::BeginForInstance(Outer, nullptr);
  EXPECT_TRUE(Outer);
  EXPECT_EQ(Current(Record), Text(DefaultContextText)) << "no instance: the default text";
  DebugContextScope::BeginForInstance(Inner, &Instance);
  EXPECT_EQ(Current(Record), Text(Instance.GetDebugName()));
  EXPECT_EQ(std::u16string(GetCurrentDebugContext()), Text(Instance.GetDebugName()));
  DebugContextScope::End(Inner);
  EXPECT_EQ(Current(Record), Text(DefaultContextText)) << "the outer text again";
  DebugContextScope::End(Outer);
  EXPECT_EQ(Current(Record), u"Idle");
  EXPECT_EQ(GetDebugContextDepth(), Depth);
  // An End on an empty stack leaves it empty at the base text.
  bool Extra = true;
  DebugContextScope::End(Extra);
  EXPECT_EQ(Current(Record), u"Idle");
  EXPECT_TRUE(Record.ContextStack.IsEmpty());
}

TEST_F(DebugContextTest, WithTheSwitchOffNothingIsOpenedOrRecorded) {
  EffectDebugContextsEnabled = 0;
  int32_t RecordsBefore = 0, RecordsAfter = 0;
  // A fresh thread has no record yet, whereas the test's own thread may have gained one in an
  // earlier test. If Begin or End made a record here, the second count would be one higher.
  std::thread Worker([&] {
    ThreadRecordLock.Lock();
    RecordsBefore = ThreadRecords.GetCount();
    ThreadRecordLock.Unlock();
    // Starts as true so that the check below proves Begin writes false, not merely that it leaves
    // the flag alone.
    bool Opened = true;
    DebugContextScope::BeginForBatch(Opened, nullptr);
    EXPECT_FALSE(Opened);
    DebugContextScope::End(Opened);
    ThreadRecordLock.Lock();
    RecordsAfter = ThreadRecords.GetCount();
    ThreadRecordLock.Unlock();
  });
  Worker.join();
  EXPECT_EQ(RecordsAfter, RecordsBefore) << "no record made for the thread";
}

TEST_F(DebugContextTest, TurningTheSwitchOffClearsEveryThreadsRecord) {
  EffectDebugContextsEnabled = 1;
  ThreadNameRecord* WorkerRecord = nullptr;
  std::thread Worker([&] {
    bool Opened = false;
    // This scope is deliberately left without an End: its one entry must still be on the stack
    // after the join, or the clearing below would have nothing to clear.
    DebugContextScope::BeginForInstance(Opened, nullptr);
    WorkerRecord = &ThreadNameRecord::ForCurrentThread();
  });
  Worker.join();
  ASSERT_NE(WorkerRecord, nullptr);
  EXPECT_EQ(WorkerRecord->ContextStack.GetCount(), 1) << "records outlive their threads";
  bool Mine = false;
  DebugContextScope::BeginForBatch(Mine, nullptr);
  EffectDebugContextsEnabled = 0;
  // Assigning the variable runs no callback, so the test calls it by hand, as a change of the
  // setting would.
  DebugContextScope::ChangeCallback(0);
  EXPECT_TRUE(WorkerRecord->ContextStack.IsEmpty());
  EXPECT_EQ(Current(*WorkerRecord), u"");
  // A scope opened before and closed after clears the closing thread again.
  ThreadNameRecord& Record = ThreadNameRecord::ForCurrentThread();
  ThreadRecordLock.Lock();
  // The callback has just emptied this stack. Pushing straight onto the record, past the switch,
  // gives the End below something to remove; otherwise its checks would pass without End doing
  // anything.
  Record.PushContext(String(u"Stale"));
  ThreadRecordLock.Unlock();
  DebugContextScope::End(Mine);
  EXPECT_TRUE(Record.ContextStack.IsEmpty());
  EXPECT_EQ(Current(Record), u"");
  DebugContextScope::ChangeCallback(1);  // turning it on changes nothing
}

TEST_F(DebugContextTest, RecordsAreNamedAfterTheirThread) {
  // Create has to run on the worker itself, because the record takes its name from the calling
  // thread. The pointer is read after WaitForCompletion, when Run has finished writing it.
  struct NamedWork final : Runnable {
    uint32_t Run() override {
      Record = ThreadNameRecord::Create();
      return 0;
    }
    ThreadNameRecord* Record = nullptr;
  } Work;
  WorkerThread* Thread = CreateWorkerThread(&Work, u"Effects Worker");
  ASSERT_NE(Thread, nullptr);
  Thread->WaitForCompletion();
  // The id must be read before the delete, since it lives in the thread object.
  const uint32_t Id = Thread->GetThreadId();
  delete Thread;
  ASSERT_NE(Work.Record, nullptr);
  // The space in the thread's name becomes an underscore and the id follows in brackets, so id
  // 1234 gives "Effects_Worker [1234]".
  std::u16string Expected = u"Effects_Worker [";
  for (const char Digit : std::to_string(Id)) Expected += char16_t(Digit);
  EXPECT_EQ(Text(Work.Record->CurrentContext), Expected + u"]");
  EXPECT_EQ(Text(Work.Record->BaseContext), u"Idle");
  const uint32_t SavedMain = MainThreadId.load();
  const bool SavedSet = MainThreadIdIsSet.load();
  // Makes the test's thread count as the main one. Both values must be in place before Create, and
  // both are restored afterwards because other code in the process shares them.
  MainThreadId.store(GetCurrentThreadId());
  MainThreadIdIsSet.store(true);
  ThreadNameRecord* Main = ThreadNameRecord::Create();
  EXPECT_TRUE(Main->CurrentContext.StartsWith(u"MainThread ["));
  MainThreadId.store(SavedMain);
  MainThreadIdIsSet.store(SavedSet);
}

}  // namespace
