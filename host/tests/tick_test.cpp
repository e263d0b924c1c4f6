/*
 * Checks in which order a TickLevel runs its hooks within a frame and how a completion event
 * carries a hook's work past its own call. Hooks run by group and then by registration, unless a
 * prerequisite holds one back within its group or moves it to a later one. RecordingTickHook
 * writes its name to a shared log as it runs, so a frame is compared with an expected list of
 * names. Work started from OnTick goes to the main-thread queue and runs when the level waits for
 * its event; the test's thread acts as the main thread.
 */
#include "host/world/tick.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/tasks/task_scheduler.h"
#include "host/testing/log_capture.h"
#include "host/testing/log_search.h"
#include "host/testing/world_testing.h"
#include "host/tests/task_test_support.h"

namespace {

using Names = std::vector<std::string>;

// Holds a level and the hooks added to it. Hooks is declared after Log and Level, so the hooks are
// destroyed first, while the level and the log they refer to still exist.
class TickLevelTest : public ::testing::Test {
 protected:
  // A negative End means the hook ends in its start group. The returned reference stays valid as
  // more hooks are added, because the vector moves the owning pointers and not the hooks.
  RecordingTickHook& Add(const std::string& Name, int32_t Start, int32_t End = -1) {
    Hooks.push_back(std::make_unique<RecordingTickHook>(Log, Name, Start, End < 0 ? Start : End));
    Hooks.back()->Register(Level);
    return *Hooks.back();
  }
  Names RunFrame(float Delta = 0.1f) {
    // Without this the result would also hold the names from earlier frames.
    Log.clear();
    Level.RunTickGroups(Delta, TickTypeAll);
    return Log;
  }

  Names Log;
  TickLevel Level;
  std::vector<std::unique_ptr<RecordingTickHook>> Hooks;
  LogCapture Capture;
};

TEST_F(TickLevelTest, GroupsRunInOrderThenRegistrationOrder) {
  Add("late", 5);
  Add("first-a", 0);
  Add("main", 2);
  Add("first-b", 0);
  Add("beyond-last", 9);  // counts as the last group
  Add("last", 6);
  // Group 9 is treated as group 6, so beyond-last shares a group with last and runs before it by
  // registration.
  EXPECT_EQ(RunFrame(), (Names{"first-a", "first-b", "main", "late", "beyond-last", "last"}));
  EXPECT_EQ(Hooks[4]->GetScheduledGroup(), TickGroupLast);
  // Every hook gets the frame's arguments, on the main thread.
  for (const auto& Hook : Hooks) {
    EXPECT_EQ(Hook->Runs, 1) << Hook->Name;
    EXPECT_FLOAT_EQ(Hook->LastDelta, 0.1f);
    EXPECT_EQ(Hook->LastTickType, TickTypeAll);
    EXPECT_EQ(Hook->LastThread, TaskThreadMain);
  }
}

// A hook waits for its prerequisite and otherwise keeps its place: hooks
// that do not depend on anything are not pushed back.
TEST_F(TickLevelTest, PrerequisiteInTheSameGroupRunsFirstWhateverTheRegistrationOrder) {
  RecordingTickHook& Follower = Add("follower", 2);
  Add("other", 2);
  RecordingTickHook& Leader = Add("leader", 2);
  Add("last-registered", 2);
  Follower.AddPrerequisite(Leader);
  // At its turn the follower is still held, so other and leader go first. It then runs straight
  // after the leader, not at the end of the group, which keeps it ahead of last-registered.
  EXPECT_EQ(RunFrame(), (Names{"other", "leader", "follower", "last-registered"}));
  EXPECT_EQ(Follower.GetScheduledGroup(), 2);
}

TEST_F(TickLevelTest, DiamondOfPrerequisitesInOneGroup) {
  RecordingTickHook& Bottom = Add("bottom", 1);
  RecordingTickHook& Left = Add("left", 1);
  RecordingTickHook& Right = Add("right", 1);
  RecordingTickHook& Top = Add("top", 1);
  Bottom.AddPrerequisite(Left);
  Bottom.AddPrerequisite(Right);
  Left.AddPrerequisite(Top);
  Right.AddPrerequisite(Top);
  // Top is registered last but holds back both sides. Left and right keep their registration
  // order, and bottom needs both of them done.
  EXPECT_EQ(RunFrame(), (Names{"top", "left", "right", "bottom"}));
}

TEST_F(TickLevelTest, PrerequisiteInALaterGroupMovesTheHookToThatGroup) {
  RecordingTickHook& Early = Add("early", 1);
  Add("in-group-4", 4);
  RecordingTickHook& Leader = Add("leader", 4);
  Early.AddPrerequisite(Leader);
  EXPECT_EQ(RunFrame(), (Names{"in-group-4", "leader", "early"}));
  // The scheduled group is the later one of the hook's own and its prerequisite's: 1 against 4
  // gives 4.
  EXPECT_EQ(Early.GetScheduledGroup(), 4);

  // Without the link the hook is back in its own group.
  Early.RemovePrerequisite(Leader);
  EXPECT_EQ(RunFrame(), (Names{"early", "in-group-4", "leader"}));
  EXPECT_TRUE(Leader.GetPrerequisites().IsEmpty());
}

TEST_F(TickLevelTest, ChainOfPrerequisitesAcrossGroups) {
  RecordingTickHook& C = Add("c", 0);
  RecordingTickHook& B = Add("b", 3);
  RecordingTickHook& A = Add("a", 1);
  C.AddPrerequisite(B);
  B.AddPrerequisite(A);
  EXPECT_EQ(RunFrame(), (Names{"a", "b", "c"}));
  // The move passes along the chain: b stays in group 3, as a runs earlier in group 1, and c is
  // taken from group 0 to 3 by b.
  EXPECT_EQ(C.GetScheduledGroup(), 3);
}

TEST_F(TickLevelTest, DisabledOrForeignPrerequisitesDoNotHoldAHookBack) {
  RecordingTickHook& Follower = Add("follower", 0);
  RecordingTickHook& Disabled = Add("disabled", 5);
  Disabled.SetEnabled(false);
  Follower.AddPrerequisite(Disabled);
  // Neither this hook nor the disabled one will run in this level's frame, so waiting for them
  // would keep the follower from ever running.
  RecordingTickHook Foreign(Log, "foreign", 6, 6);  // never registered here
  Follower.AddPrerequisite(Foreign);
  EXPECT_EQ(RunFrame(), (Names{"follower"}));
  EXPECT_EQ(Follower.GetScheduledGroup(), 0);
  EXPECT_EQ(Disabled.Runs, 0);
}

TEST_F(TickLevelTest, CycleIsBrokenWithAWarningAndEveryHookRunsOnce) {
  RecordingTickHook& A = Add("a", 1);
  RecordingTickHook& B = Add("b", 1);
  A.AddPrerequisite(B);
  // Now each waits for the other and no order satisfies both links; one has to be ignored or
  // neither hook would run.
  B.AddPrerequisite(A);
  // The first-registered hook of the cycle runs first.
  EXPECT_EQ(RunFrame(), (Names{"a", "b"}));
  EXPECT_TRUE(LogContains(Capture, u"cycle"));
}

TEST_F(TickLevelTest, ChangesDuringAFrameTakeEffectSafely) {
  RecordingTickHook& Remover = Add("remover", 0);
  RecordingTickHook& Removed = Add("removed", 1);
  RecordingTickHook& Disabled = Add("disabled", 1);
  auto Deleted = std::make_unique<RecordingTickHook>(Log, "deleted", 2, 2);
  Deleted->Register(Level);
  RecordingTickHook Late(Log, "registered-late", 3, 3);
  // Runs in group 0 and changes what groups 1 to 3 hold. The three hooks taken out must be skipped
  // although they were registered when the frame began, and the deleted one must not be reached
  // through an old pointer.
  Remover.OnTick = [&](TaskEventRef&) {
    Removed.Unregister();
    Disabled.SetEnabled(false);
    Deleted.reset();
    Late.Register(Level);
  };
  EXPECT_EQ(RunFrame(), (Names{"remover"}));
  // Cleared so that the second frame does not make the same changes again.
  Remover.OnTick = nullptr;
  Disabled.SetEnabled(true);
  // The hook registered during the frame runs from the next one.
  EXPECT_EQ(RunFrame(), (Names{"remover", "disabled", "registered-late"}));
  EXPECT_FALSE(Removed.IsRegistered());
}

TEST_F(TickLevelTest, HookDestroyedInsideItsOwnTickIsNotTouchedAgain) {
  // Not put into Hooks, because its own tick deletes it and a second owner would delete it twice.
  // Its end group is 3, so its completion still matters after the tick.
  auto* SelfDeleting = new RecordingTickHook(Log, "self", 0, 3);
  SelfDeleting->Register(Level);
  Add("after", 1);
  // The event is handed back through the caller's reference and is already signalled, so the level
  // can finish with it without the hook. The delete takes the OnTick member along and therefore
  // comes last.
  SelfDeleting->OnTick = [&](TaskEventRef& Completion) {
    Completion = TaskEventRef::Adopt(TaskEvent::Create());
    SignalTaskCompletion(Completion.Get(), TaskThreadMain);
    delete SelfDeleting;
  };
  EXPECT_EQ(RunFrame(), (Names{"self", "after"}));
  EXPECT_EQ(Level.GetHooks().GetCount(), 1);
}

TEST_F(TickLevelTest, RegistrationIsWithOneLevelAtATime) {
  RecordingTickHook& Hook = Add("hook", 0);
  TickLevel Other;
  // A refused Register leaves the hook with its first level; it has to be unregistered before it
  // can move.
  EXPECT_FALSE(Hook.Register(Other));
  EXPECT_EQ(Hook.GetLevel(), &Level);
  Hook.Unregister();
  EXPECT_TRUE(Hook.Register(Other));
  Other.RunTickGroups(0.0f, TickTypeAll);
  EXPECT_EQ(Hook.Runs, 1);
  EXPECT_TRUE(RunFrame().empty());
}

// A hook's work may outlast its ExecuteTick. Its completion event (here: a
// main-thread task that only runs while the level waits) holds back the
// hooks that depend on it, and the level waits for it at the end of the
// hook's end group, not earlier.
TEST_F(TickLevelTest, CompletionEventHoldsDependentsAndEndsWithTheEndGroup) {
  bool WorkDone = false;
  RecordingTickHook& Worker = Add("worker", 0, 2);
  Worker.OnTick = [&](TaskEventRef& Completion) {
    Completion = LaunchFunctionTask(TaskThreadMain, [&](int32_t) { WorkDone = true; });
  };
  RecordingTickHook& Dependent = Add("dependent", 0);
  Dependent.AddPrerequisite(Worker);
  RecordingTickHook& Between = Add("between", 1);
  RecordingTickHook& After = Add("after", 3);
  bool SeenByDependent = false, SeenBetween = true, SeenAfter = false;
  Dependent.OnTick = [&](TaskEventRef&) { SeenByDependent = WorkDone; };
  Between.OnTick = [&](TaskEventRef&) { SeenBetween = WorkDone; };
  After.OnTick = [&](TaskEventRef&) { SeenAfter = WorkDone; };

  // Worker may run on to the end of group 2, but dependent is in group 0, so the level has to wait
  // for the event already there. Between therefore finds the work done in this frame.
  EXPECT_EQ(RunFrame(), (Names{"worker", "dependent", "between", "after"}));
  EXPECT_TRUE(SeenByDependent);
  EXPECT_TRUE(SeenAfter);

  // Without a dependent, the work runs only once group 2 ends.
  Dependent.RemovePrerequisite(Worker);
  WorkDone = false;
  // Now nothing asks for the work before group 2 ends: dependent in group 0 and between in group 1
  // see false, after in group 3 sees true.
  RunFrame();
  EXPECT_FALSE(SeenByDependent);
  EXPECT_FALSE(SeenBetween);
  EXPECT_TRUE(SeenAfter);
}

TEST_F(TickLevelTest, EveryCompletionHasFiredWhenTheFrameEnds) {
  bool WorkDone = false;
  // No group follows the last one, so only the wait that closes group 6 can run this work.
  RecordingTickHook& Worker = Add("worker", 6, 6);
  Worker.OnTick = [&](TaskEventRef& Completion) {
    Completion = LaunchFunctionTask(TaskThreadMain, [&](int32_t) { WorkDone = true; });
  };
  RunFrame();
  EXPECT_TRUE(WorkDone);
}

TEST_F(TickLevelTest, UnregisteringWaitsForWorkInFlight) {
  bool WorkDone = false;
  RecordingTickHook& Worker = Add("worker", 0, 6);
  Worker.OnTick = [&](TaskEventRef& Completion) {
    Completion = LaunchFunctionTask(TaskThreadMain, [&](int32_t) { WorkDone = true; });
  };
  RecordingTickHook& Remover = Add("remover", 1);
  // The work was due by the end of group 6, but its hook leaves in group 1. It writes to a local
  // through a reference, so it must have run before the test returns.
  Remover.OnTick = [&](TaskEventRef&) { Worker.Unregister(); };
  RunFrame();
  EXPECT_TRUE(WorkDone);
  EXPECT_FALSE(Worker.IsRegistered());
}

TEST_F(TickLevelTest, CopiesTakeSettingsButNotRegistrationOrLinks) {
  RecordingTickHook& Leader = Add("leader", 2);
  RecordingTickHook& Original = Add("original", 3, 5);
  Original.Flags = 0x16;
  Original.AddPrerequisite(Leader);
  RecordingTickHook Copy(Log, "copy");
  // The cast picks the assignment of TickHook, so the copy keeps its own name and log.
  static_cast<TickHook&>(Copy) = Original;
  EXPECT_EQ(Copy.StartGroup, 3);
  EXPECT_EQ(Copy.EndGroup, 5);
  EXPECT_EQ(Copy.Flags, 0x16);
  EXPECT_FALSE(Copy.IsRegistered());
  EXPECT_TRUE(Copy.GetPrerequisites().IsEmpty());
}

TEST(TickGroupNames, NamesEveryGroupAndRefusesOthers) {
  EXPECT_EQ(std::u16string(GetTickGroupName(0)), u"First");
  EXPECT_EQ(std::u16string(GetTickGroupName(TickGroupLast)), u"Last");
  // 7 is the first value past the last group, 6, and -1 the first below group 0.
  EXPECT_EQ(std::u16string(GetTickGroupName(7)), u"Invalid");
  EXPECT_EQ(std::u16string(GetTickGroupName(-1)), u"Invalid");
}

}  // namespace
