/*
 * Checks how multicast delegates add, call, remove and compact their bindings, and how single
 * bound functions and callable records copy, move and free what they hold. A broadcast walks the
 * entries from last to first, which decides the expected call orders. Callbacks append to one
 * file-level log that the fixture clears before each of its tests; the static count of live
 * captures is not reset by the fixture. Removal during a broadcast leaves empty entries, which the
 * end of that broadcast or the next addition compacts. Allocator counters sit in inner blocks, so
 * they cover just the calls made there.
 */
#include "host/testing/counting_allocator.h"
#include "core/containers/callable_record.h"
#include "core/containers/delegates.h"
#include "core/containers/string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Calls;

void CallA() { Calls.push_back("A"); }
void CallB() { Calls.push_back("B"); }
void CallC() { Calls.push_back("C"); }

class Delegates : public ::testing::Test {
 protected:
  void SetUp() override { Calls.clear(); }
};

TEST_F(Delegates, BroadcastCallsFromLastToFirstAndRemovalSwapsTheLastIn) {
  MulticastDelegate<> Delegate;
  Delegate.AddFunction(&CallA);
  Delegate.AddFunction(&CallB);
  Delegate.AddFunction(&CallC);
  Delegate.Broadcast();
  EXPECT_EQ(Calls, (std::vector<std::string>{"C", "B", "A"}));
  Calls.clear();
  // Index 0 is filled by the last entry, C, rather than by shifting, so a removal changes the call
  // order: going down from the end, B now runs before C.
  Delegate.RemoveAt(0, 1, true);  // [A, B, C] -> [C, B]
  Delegate.Broadcast();
  EXPECT_EQ(Calls, (std::vector<std::string>{"B", "C"}));
}

TEST_F(Delegates, AdditionsCompactOnceTheCountdownRunsOut) {
  MulticastDelegate<> Delegate;
  std::vector<int32_t> Thresholds;
  std::vector<int> Compacted;
  for (int Addition = 1; Addition <= 10; ++Addition) {
    const int32_t Before = Delegate.GetCompactionThreshold();
    Delegate.AddFunction(&CallA);
    Thresholds.push_back(Delegate.GetCompactionThreshold());
    if (Thresholds.back() != Before - 1) Compacted.push_back(Addition);
  }
  // Each compaction sets twice the count it saw (at least 2); every other
  // addition lowers the threshold by one.
  EXPECT_EQ(Thresholds, (std::vector<int32_t>{2, 2, 4, 6, 5, 10, 9, 8, 16, 15}));
  EXPECT_EQ(Compacted, (std::vector<int>{1, 2, 3, 4, 6, 9}));
}

TEST_F(Delegates, FunctionsAddedDuringABroadcastAreNotCalledByIt) {
  MulticastDelegate<> Delegate;
  int Added = 0;
  Delegate.AddLambda([&] {
    Calls.push_back("adder");
    // Enough additions to move the entry array while it is being walked.
    for (int i = 0; i < 40; ++i) {
      // New entries go in above the running one, and the walk goes down, so it does not reach
      // them.
      Delegate.AddFunction(&CallA);
      ++Added;
    }
  });
  const int32_t Threshold = Delegate.GetCompactionThreshold();
  Delegate.Broadcast();
  EXPECT_EQ(Calls, (std::vector<std::string>{"adder"}));
  EXPECT_EQ(Delegate.GetCompactionThreshold(), Threshold);  // no compaction inside the broadcast
  EXPECT_EQ(Delegate.GetEntries().GetCount(), 1 + Added);
  Calls.clear();
  // The adder is removed first, or the next broadcast would add 40 more entries. That leaves 40
  // plain functions to call.
  Delegate.RemoveByHandle(Delegate.GetEntries()[0].GetHandle());
  Delegate.Broadcast();
  EXPECT_EQ(Calls.size(), 40u);
}

// Counts its own events. Within this struct Calls means the member, not the file-level log.
struct Listener {
  int Calls = 0;
  void OnEvent() { ++Calls; }
};

TEST_F(Delegates, RemovingAnObjectDuringABroadcastLeavesHolesThatTheBroadcastCompacts) {
  // Entries [A.OnEvent, remover, A.OnEvent]: the remover runs second and
  // empties both of A's entries; the broadcast then meets the one below it.
  Listener A;
  MulticastDelegate<> Delegate;
  Delegate.AddObject(&A, &Listener::OnEvent);
  Delegate.AddLambda([&] {
    // Both entries of A count, including the one at index 2 that has already run in this
    // broadcast.
    EXPECT_EQ(Delegate.RemoveObject(&A), 2);
    EXPECT_EQ(Delegate.GetEntries().GetCount(), 3);  // holes in place, nothing moved
    EXPECT_FALSE(Delegate.GetEntries()[0].IsBound());
  });
  Delegate.AddObject(&A, &Listener::OnEvent);
  Delegate.Broadcast();
  EXPECT_EQ(A.Calls, 1);
  EXPECT_EQ(Delegate.GetEntries().GetCount(), 1);  // compacted at the end
}

TEST_F(Delegates, HolesTheBroadcastDoesNotMeetAreCompactedByTheNextAddition) {
  // Entries [remover, A.OnEvent]: A's entry has already run when it is removed.
  Listener A;
  MulticastDelegate<> Delegate;
  Delegate.AddLambda([&] { Delegate.RemoveObject(&A); });
  Delegate.AddObject(&A, &Listener::OnEvent);
  Delegate.Broadcast();
  EXPECT_EQ(A.Calls, 1);
  // The walk had passed index 1 before it was emptied, so this broadcast saw no hole and left the
  // count at 2.
  EXPECT_EQ(Delegate.GetEntries().GetCount(), 2);
  // Threshold 0 makes the next addition compact at once instead of waiting for the countdown.
  EXPECT_EQ(Delegate.GetCompactionThreshold(), 0);
  Delegate.AddFunction(&CallA);
  EXPECT_EQ(Delegate.GetEntries().GetCount(), 2);  // the hole went before the append
  Delegate.Broadcast();
  EXPECT_EQ(A.Calls, 1);
  EXPECT_EQ(Calls, (std::vector<std::string>{"A"}));
}

// Live is the number of instances in existence. The declared copy constructor suppresses the
// implicit move, so a moved lambda copies this capture, and both the copy and its source are
// counted until destroyed.
struct TrackedCapture {
  static inline int Live = 0;
  String Text;
  explicit TrackedCapture(const char16_t* T) : Text(T) { ++Live; }
  TrackedCapture(const TrackedCapture& Other) : Text(Other.Text) { ++Live; }
  ~TrackedCapture() { --Live; }
};

TEST_F(Delegates, ACalleeThatRemovesItselfKeepsItsCapturesUntilItReturns) {
  TrackedCapture::Live = 0;
  {
    MulticastDelegate<> Delegate;
    uint64_t Handle = 0;
    std::u16string SeenAfterRemoval;
    Delegate.AddFunction(&CallA);
    // Handle is captured by reference because its value exists once AddLambda has returned; the
    // lambda reads it during the later broadcast.
    Handle = Delegate.AddLambda([&, Capture = TrackedCapture(u"still here")] {
      EXPECT_TRUE(Delegate.RemoveByHandle(Handle));
      SeenAfterRemoval = Capture.Text.GetText();  // reads the capture after the removal
      // The instance must outlive the removal, since this call is still running from it;
      // destroying it in RemoveByHandle would leave Capture dangling.
      EXPECT_EQ(TrackedCapture::Live, 1);
    });
    EXPECT_EQ(TrackedCapture::Live, 1);
    Delegate.Broadcast();
    EXPECT_EQ(SeenAfterRemoval, u"still here");
    EXPECT_EQ(TrackedCapture::Live, 0);  // destroyed once its call returned
    // CallA sits below the removed entry and still runs: a callee that removes itself does not end
    // the walk.
    EXPECT_EQ(Calls, (std::vector<std::string>{"A"}));
    EXPECT_FALSE(Delegate.RemoveByHandle(Handle));
    EXPECT_FALSE(Delegate.RemoveByHandle(0));
  }
  EXPECT_EQ(TrackedCapture::Live, 0);
}

// Broadcast(0) calls the lambda, which calls Broadcast(1), which calls it again and removes it.
// Both calls then read Capture, so the destruction has to wait for the outer call, not just for
// the inner one. Depth counts calls and is not lowered, hence 2.
TEST_F(Delegates, ANestedBroadcastMayRemoveTheBindingThatRunsInBoth) {
  MulticastDelegate<int> Delegate;
  uint64_t Handle = 0;
  int Depth = 0;
  Handle = Delegate.AddLambda([&, Capture = TrackedCapture(u"nested")](int Level) {
    ++Depth;
    if (Level == 0) Delegate.Broadcast(1);
    if (Level == 1) Delegate.RemoveByHandle(Handle);
    EXPECT_EQ(std::u16string(Capture.Text.GetText()), u"nested");
  });
  Delegate.Broadcast(0);
  EXPECT_EQ(Depth, 2);
  EXPECT_EQ(TrackedCapture::Live, 0);
  EXPECT_FALSE(Delegate.IsBound());
}

TEST_F(Delegates, WeakBindingsGoStaleWithTheirObject) {
  MulticastDelegate<> Delegate;
  SharedRef<Listener> Shared = MakeShared<Listener>();
  Listener* Raw = Shared.Get();
  Delegate.AddWeak(Shared, &Listener::OnEvent);
  Delegate.AddFunction(&CallA);
  Delegate.Broadcast();
  EXPECT_EQ(Raw->Calls, 1);
  // This was the object's last shared reference, since the weak binding holds none. Raw dangles
  // from here on and is not read again.
  Shared.Release();
  Delegate.Broadcast();  // the stale entry cannot run: compacted at the end
  EXPECT_EQ(Delegate.GetEntries().GetCount(), 1);
  EXPECT_EQ(Calls, (std::vector<std::string>{"A", "A"}));
}

TEST_F(Delegates, AMovedDelegateKeepsItsBindings) {
  MulticastDelegate<> Source;
  Source.AddFunction(&CallA);
  Source.AddFunction(&CallB);
  MulticastDelegate<> Target(std::move(Source));
  Source.Broadcast();
  Target.Broadcast();
  EXPECT_EQ(Calls, (std::vector<std::string>{"B", "A"}));
  Source.AddFunction(&CallC);
  // Move assignment replaces Target's own bindings: the last broadcast adds C, and not A or B
  // again.
  Target = std::move(Source);
  Target.Broadcast();
  EXPECT_EQ(Calls, (std::vector<std::string>{"B", "A", "C"}));
}

TEST_F(Delegates, RemoveObjectOutsideABroadcastCountsAndFitsTheCapacity) {
  Listener A, B;
  MulticastDelegate<> Delegate;
  for (int i = 0; i < 10; ++i) Delegate.AddObject(i % 2 ? &A : &B, &Listener::OnEvent);
  EXPECT_EQ(Delegate.RemoveObject(&A), 5);
  EXPECT_EQ(Delegate.GetEntries().GetCount(), 5);
  // The array is cut to the five entries left, and the threshold becomes twice that count, 10.
  EXPECT_EQ(Delegate.GetEntries().GetCapacity(), 5);
  EXPECT_EQ(Delegate.GetCompactionThreshold(), 10);
  Delegate.Broadcast();
  EXPECT_EQ(A.Calls, 0);
  EXPECT_EQ(B.Calls, 5);
}

TEST(BoundFunctions, AllocateKeepsABlockOfTheSameUnitsAndResizesOthers) {
  using Function = BoundFunction<int()>;
  // A unit is 16 bytes, so 24 bytes round up to 2 units and the 48-byte lambda below takes 3.
  Function Holder = Function::CreateLambda([] { return 1; });  // 24 bytes: 2 units
  ASSERT_EQ(Holder.GetStorageUnits(), 2);
  const void* Block = Holder.GetStorage();
  const Function Small = Function::CreateLambda([] { return 2; });
  {
    CountingAllocator Counter;
    Holder = Small;  // a 24-byte clone: the block is reused
    EXPECT_EQ(Counter.Allocations(), 0);
  }
  EXPECT_EQ(Holder.GetStorage(), Block);
  EXPECT_EQ(Holder.Execute(), 2);
  EXPECT_EQ(Holder.GetHandle(), Small.GetHandle());  // a clone keeps the handle
  void* A = nullptr;
  void* B = nullptr;
  void* C = nullptr;
  void* D = nullptr;
  // Four 8-byte pointers make this binding larger. The result is 3 only if the cloned pointers
  // still match in pairs.
  const Function Wide = Function::CreateLambda([A, B, C, D] { return A == B && C == D ? 3 : 0; });  // 48 bytes
  Holder = Wide;
  EXPECT_EQ(Holder.GetStorageUnits(), 3);
  EXPECT_EQ(Holder.Execute(), 3);
  Holder = Function();  // an empty source empties the destination
  EXPECT_FALSE(Holder.IsBound());
  EXPECT_EQ(Holder.GetStorage(), nullptr);
  EXPECT_EQ(Holder.GetStorageUnits(), 0);
  EXPECT_FALSE(Holder.ExecuteIfBound());
}

int Twice(int Value) { return Value * 2; }

TEST(BoundFunctions, KindsCallTheirTargetsAndAnswerForTheirObject) {
  Listener Target;
  auto Method = BoundFunction<void()>::CreateObject(&Target, &Listener::OnEvent);
  EXPECT_TRUE(Method.IsBoundToObject(&Target));
  EXPECT_FALSE(Method.IsBoundToObject(nullptr));
  EXPECT_TRUE(Method.ExecuteIfBound());
  EXPECT_EQ(Target.Calls, 1);
  auto Plain = BoundFunction<int(int)>::CreateFunction(&Twice);
  EXPECT_EQ(Plain.Execute(21), 42);
  EXPECT_NE(Plain.GetHandle(), 0u);
  // A handle belongs to one creation, not to the target: two bindings of the same function differ.
  EXPECT_NE(BoundFunction<int(int)>::CreateFunction(&Twice).GetHandle(), Plain.GetHandle());
  EXPECT_FALSE(BoundFunction<int(int)>::CreateFunction(nullptr).IsBound());
}

TEST_F(Delegates, AnAdditionWhoseBlockCannotBeAllocatedGivesHandle0AndAddsNothing) {
  Listener Target;
  SharedRef<Listener> Shared = MakeShared<Listener>();
  MulticastDelegate<> Delegate;
  Delegate.AddFunction(&CallA);
  Delegate.AddFunction(&CallB);
  const int32_t Threshold = Delegate.GetCompactionThreshold();
  const int32_t Capacity = Delegate.GetEntries().GetCapacity();
  {
    // Each addition's first request is its binding's block.
    CountingAllocator Counter;
    // The failure covers one request, so it is set again before each addition.
    Counter.FailAllocation(1);
    EXPECT_EQ(Delegate.AddFunction(&CallC), 0u);
    Counter.FailAllocation(1);
    EXPECT_EQ(Delegate.AddLambda([] { Calls.push_back("lambda"); }), 0u);
    Counter.FailAllocation(1);
    EXPECT_EQ(Delegate.AddObject(&Target, &Listener::OnEvent), 0u);
    Counter.FailAllocation(1);
    EXPECT_EQ(Delegate.AddWeak(Shared, &Listener::OnEvent), 0u);
    EXPECT_EQ(Counter.FailedAllocations(), 4);
    // Failed requests count as allocations too, so four in total means that no addition went on to
    // grow the entry array.
    EXPECT_EQ(Counter.Allocations(), 4);  // nothing else was asked for
  }
  // Nothing was appended, the compaction countdown did not move, and the
  // weak binding that was never made holds no count on its object.
  EXPECT_EQ(Delegate.GetEntries().GetCount(), 2);
  EXPECT_EQ(Delegate.GetEntries().GetCapacity(), Capacity);
  EXPECT_EQ(Delegate.GetCompactionThreshold(), Threshold);
  EXPECT_EQ(Shared.GetSharedReferenceCount(), 1);
  Delegate.Broadcast();
  EXPECT_EQ(Calls, (std::vector<std::string>{"B", "A"}));
  Calls.clear();
  {
    CountingAllocator Counter;
    Counter.FailAllocation(1);  // only the next request fails
    EXPECT_EQ(Delegate.AddFunction(&CallC), 0u);
    const uint64_t Handle = Delegate.AddFunction(&CallC);  // a later addition works
    EXPECT_NE(Handle, 0u);
    EXPECT_EQ(Delegate.GetEntries().Last().GetHandle(), Handle);
  }
  EXPECT_EQ(Delegate.GetEntries().GetCount(), 3);
  Delegate.Broadcast();
  EXPECT_EQ(Calls, (std::vector<std::string>{"C", "B", "A"}));
  EXPECT_EQ(Target.Calls, 0);
  EXPECT_EQ(Shared->Calls, 0);
}

TEST(BoundFunctions, ACopyWhoseCloneCannotBeAllocatedLeavesTheDestinationEmpty) {
  TrackedCapture::Live = 0;
  using Function = BoundFunction<int()>;
  void* A = nullptr;
  void* B = nullptr;
  void* C = nullptr;
  void* D = nullptr;
  const Function Wide = Function::CreateLambda([A, B, C, D] { return A == B && C == D ? 3 : 0; });  // 48 bytes
  {
    Function Holder = Function::CreateLambda([T = TrackedCapture(u"held")] { return int(T.Text.GetLength()); });
    ASSERT_NE(Holder.GetStorageUnits(), Wide.GetStorageUnits());  // the clone needs a new block
    EXPECT_EQ(TrackedCapture::Live, 1);
    CountingAllocator Counter;
    Counter.FailAllocation(1);
    // A failed copy does not bring the old binding back: the destination ends up empty and can be
    // assigned again.
    Holder = Wide;
    EXPECT_EQ(Counter.FailedAllocations(), 1);
    EXPECT_EQ(TrackedCapture::Live, 0);  // the replaced instance is gone (and its block freed)
    EXPECT_FALSE(Holder.IsBound());
    EXPECT_EQ(Holder.GetStorage(), nullptr);
    EXPECT_EQ(Holder.GetStorageUnits(), 0);
    EXPECT_FALSE(Holder.ExecuteIfBound());
    Counter.FailAllocation(1);
    const Function Copy(Wide);  // copy construction: the same
    EXPECT_FALSE(Copy.IsBound());
    EXPECT_EQ(Copy.GetStorageUnits(), 0);
    EXPECT_EQ(Counter.FailedAllocations(), 2);
    Holder = Wide;  // with memory again the copy works
    EXPECT_EQ(Holder.Execute(), 3);
    EXPECT_EQ(Holder.GetHandle(), Wide.GetHandle());
  }
  EXPECT_EQ(Wide.Execute(), 3);  // the source is untouched
}

TEST(CallableRecords, InlineAndHeapFunctorsCopyMoveRunAndDestroy) {
  TrackedCapture::Live = 0;
  {
    using Record = CallableRecord<int(int)>;
    Record Stateless([](int V) { return V + 1; });
    EXPECT_TRUE(Stateless.IsInline());
    EXPECT_EQ(Stateless(1), 2);
    int Base = 10;
    Record Small([&Base](int V) { return Base + V; });
    EXPECT_TRUE(Small.IsInline());
    // This functor goes to a heap block. Its result is the text length plus 5 plus the argument: 3
    // + 5 + 1 = 9.
    Record Big([T = TrackedCapture(u"abc"), Extra = 5](int V) { return T.Text.GetLength() + Extra + V; });
    EXPECT_FALSE(Big.IsInline());
    EXPECT_EQ(Big(1), 9);
    Record Copy(Big);
    EXPECT_EQ(TrackedCapture::Live, 2);
    // After the move Copy and Moved hold one instance each, so replacing Copy's functor below
    // brings Live from 2 to 1.
    Record Moved(std::move(Big));
    EXPECT_FALSE(Big.IsSet());
    EXPECT_EQ(Moved(0), 8);
    Copy = Small;  // replaces the heap functor
    EXPECT_EQ(TrackedCapture::Live, 1);
    // Small captured Base by reference and its copies refer to the same int, so the change shows:
    // 20 + 1 = 21 and 20 + 2 = 22.
    Base = 20;
    EXPECT_EQ(Copy(1), 21);
    Record MovedInline(std::move(Small));
    EXPECT_EQ(MovedInline(2), 22);
    Moved.Reset();
    EXPECT_EQ(TrackedCapture::Live, 0);
  }
  EXPECT_EQ(TrackedCapture::Live, 0);
}

}  // namespace
