/*
 * Checks the callable kinds that bind to a reflected object weakly or wrap another callable. The
 * tests share one pattern: bind, call, mark the owner for disposal, then collect, looking at the
 * binding between the steps. Marking already stops calls, while the collection is what makes the
 * owner gone. Owners are made with no strong holder in the tests, and each test ends by marking
 * and collecting its own so that it leaves none behind.
 */
#include "online/actions/callable_kinds.h"

#include <gtest/gtest.h>

#include "host/testing/counting_allocator.h"

// An owner that records what its members heard.
class CallableTestOwner : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(CallableTestOwner, ReflectedObject)

 public:
  CallableTestOwner() = default;
  void OnValue(int32_t Value) { Heard += Value; }
  // Takes the reference by value, so a call holds an extra count while it runs and the tests can
  // see whether it is given back.
  void OnSharedValue(SharedRef<int32_t> Value, uint64_t Payload) {
    Heard += *Value;
    LastPayload = Payload;
  }
  // Runs the inner callback itself, so the callback's run counter rises only if the member was
  // really reached.
  void OnInner(bool Success, uint64_t Payload, BoundFunction<void()>& Inner) {
    Heard += Success ? 1 : 0;
    LastPayload = Payload;
    Inner.ExecuteIfBound();
  }
  int32_t Heard = 0;
  uint64_t LastPayload = 0;
};
DEFINE_REFLECTED_CLASS(CallableTestOwner, u"/Script/OnlineActionsTests", 0)

namespace {

// A free function taking the owner as its first argument. It adds double, so the two bindings
// leave different marks: 3 through the member and 6 through this one make the 9 expected below.
void AddTwice(CallableTestOwner* Owner, int32_t Value) { Owner->Heard += 2 * Value; }

CallableTestOwner* MakeOwner() { return ConstructObject<CallableTestOwner>(GetDefaultObjectOwner()); }

TEST(OnlineCallableKinds, WeakKindsCallWhileTheOwnerLivesAndCloneStaleOnesStale) {
  CallableTestOwner* Owner = MakeOwner();
  BoundFunction<void(int32_t)> Member = BindWeakMember<void(int32_t)>(Owner, &CallableTestOwner::OnValue);
  BoundFunction<void(int32_t)> Code = BindWeakMember<void(int32_t)>(Owner, &AddTwice);
  ASSERT_TRUE(Member.IsBound());
  EXPECT_NE(Member.GetHandle(), Code.GetHandle());
  EXPECT_TRUE(Member.ExecuteIfBound(3));
  EXPECT_TRUE(Code.ExecuteIfBound(3));
  EXPECT_EQ(Owner->Heard, 9);
  EXPECT_TRUE(Member.IsBoundToObject(Owner));

  // A clone keeps the handle and the weak owner.
  BoundFunction<void(int32_t)> Clone = Member;
  EXPECT_EQ(Clone.GetHandle(), Member.GetHandle());
  Owner->MarkForDisposal();
  EXPECT_TRUE(Member.IsStale());
  // Cloning a stale callable must give a bound but stale one, not an empty one; IsBound and
  // IsStale are therefore checked separately.
  BoundFunction<void(int32_t)> StaleClone = Member;
  ASSERT_TRUE(StaleClone.IsBound());
  EXPECT_TRUE(StaleClone.IsStale());
  EXPECT_TRUE(Clone.IsStale());
  EXPECT_FALSE(StaleClone.ExecuteIfBound(1));
  EXPECT_FALSE(Code.ExecuteIfBound(1));
  CollectGarbage();
}

TEST(OnlineCallableKinds, AWeakOwnerIsStaleWhenMarkedAndGoneWhenCollected) {
  CallableTestOwner* Owner = MakeOwner();
  const WeakObjectOwner<CallableTestOwner> Held(Owner);
  EXPECT_EQ(Held.Resolve(), Owner);
  EXPECT_TRUE(Held.IsBoundTo(Owner));
  EXPECT_FALSE(Held.IsBoundTo(nullptr));
  EXPECT_FALSE(Held.IsStale());
  EXPECT_FALSE(Held.IsGone());
  Owner->MarkForDisposal();
  EXPECT_TRUE(Held.IsStale());
  EXPECT_FALSE(Held.IsGone()) << "marked, not yet collected";
  // Resolve already refuses a marked owner although its memory has not been collected yet.
  EXPECT_EQ(Held.Resolve(), nullptr);
  CollectGarbage();
  EXPECT_TRUE(Held.IsGone());
}

TEST(OnlineCallableKinds, ExecuteIfBoundOfAGoneOwnerStillReleasesItsByValueArguments) {
  CallableTestOwner* Owner = MakeOwner();
  BoundFunction<void(SharedRef<int32_t>)> Bound =
      BindWeakMember<void(SharedRef<int32_t>)>(Owner, &CallableTestOwner::OnSharedValue, uint64_t(77));
  SharedRef<int32_t> Value(new int32_t(5));
  EXPECT_TRUE(Bound.ExecuteIfBound(Value));
  EXPECT_EQ(Owner->Heard, 5);
  EXPECT_EQ(Owner->LastPayload, 77u);
  EXPECT_EQ(Value.GetSharedReferenceCount(), 1);
  Owner->MarkForDisposal();
  // The call is skipped, yet the argument copy made for it must still be released; a leaked copy
  // would leave the count at 2 instead of 1.
  EXPECT_FALSE(Bound.ExecuteIfBound(Value));
  EXPECT_EQ(Value.GetSharedReferenceCount(), 1);
  CollectGarbage();
}

TEST(OnlineCallableKinds, ForwardingKindsCloneTheirInnerFunctionOrStayEmpty) {
  int32_t InnerRuns = 0;
  const BoundFunction<void()> Inner = BoundFunction<void()>::CreateLambda([&InnerRuns] { ++InnerRuns; });
  const BoundFunction<void()> EmptyInner;

  auto Forwarding = BoundFunction<void(int32_t)>::CreateForwarding(Inner);
  auto ForwardingEmpty = BoundFunction<void(int32_t)>::CreateForwarding(EmptyInner);
  EXPECT_TRUE(Forwarding.ExecuteIfBound(1));
  // The empty inner one runs nothing, and the forwarder still answers true.
  EXPECT_TRUE(ForwardingEmpty.ExecuteIfBound(1));
  EXPECT_EQ(InnerRuns, 1);
  const BoundFunction<void(int32_t)> EmptyClone = ForwardingEmpty;
  ASSERT_TRUE(EmptyClone.IsBound());
  // Executing the clone would answer true with or without an inner function, so the test looks
  // inside the instance instead.
  EXPECT_FALSE(static_cast<const ForwardingCallable<void(int32_t)>*>(EmptyClone.GetInstance())->GetInner().IsBound());

  // A weak member with a payload word and an inner callback: the callback
  // reaches the member as a clone, and the caller's one is emptied.
  CallableTestOwner* Owner = MakeOwner();
  // A copy, because the binding call below empties the callback it is given, and Inner is const.
  BoundFunction<void()> Callback = Inner;
  BoundFunction<void(bool)> WithCallback;
  MakeWeakMemberBindingWithCallback(WithCallback, Owner, &CallableTestOwner::OnInner, 9, Callback);
  EXPECT_FALSE(Callback.IsBound());
  const BoundFunction<void(bool)> CopiedWithCallback = WithCallback;
  // Runs the copy and not the original, which shows that cloning carries the payload word and the
  // inner callback along. InnerRuns goes from 1 to 2.
  EXPECT_TRUE(CopiedWithCallback.ExecuteIfBound(true));
  EXPECT_EQ(Owner->LastPayload, 9u);
  EXPECT_EQ(InnerRuns, 2);
  Owner->MarkForDisposal();
  CollectGarbage();
}

TEST(OnlineCallableKinds, ACloneWhoseAllocationFailsLeavesTheTargetEmpty) {
  CallableTestOwner* Owner = MakeOwner();
  const BoundFunction<void(int32_t)> Source = BindWeakMember<void(int32_t)>(Owner, &CallableTestOwner::OnValue);
  // Starts out bound, so finding it empty afterwards proves that the old callable was dropped and
  // not merely that nothing was stored.
  BoundFunction<void(int32_t)> Target = BoundFunction<void(int32_t)>::CreateLambda([](int32_t) {});
  {
    // The target's old block is released and the new one refused.
    CountingAllocator Counter;
    Counter.FailEveryAllocation(true);
    // Called on the instance directly in order to clone over a target that is already in use; the
    // block then ends, so the checks run without the refusing allocator.
    Source.GetInstance()->CloneInto(Target);
  }
  EXPECT_FALSE(Target.IsBound());
  Owner->MarkForDisposal();
  CollectGarbage();
}

TEST(OnlineCallableKinds, AnOwnerPointerCallableSkipsACollectedOwner) {
  CallableTestOwner* Owner = MakeOwner();
  // The leading plus turns the captureless lambda into a plain function pointer.
  BoundFunction<void()> Broadcast = BindOwnerPointer<void()>(Owner, +[](CallableTestOwner* O) { O->Heard += 1; });
  EXPECT_TRUE(Broadcast.ExecuteIfBound());
  EXPECT_EQ(Owner->Heard, 1);
  Owner->MarkForDisposal();
  CollectGarbage();
  EXPECT_TRUE(Broadcast.IsStale());
  EXPECT_FALSE(Broadcast.ExecuteIfBound());
}

}  // namespace
