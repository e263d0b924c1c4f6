/*
 * Exercises script multicast delegates by building lists of weak targets paired with function
 * names, broadcasting or editing them, and comparing the calls heard and the entries left.
 * Listener handlers append to a log shared by the whole file, and one handler edits the list being
 * broadcast through a shared pointer, so both must be set up before a broadcast. The table-driven
 * test covers what a broadcast calls and what it removes. The tests after it cover AddUnique, Find
 * and Remove directly, and the last one counts heap allocations made during a broadcast.
 */
#include "host/objects/script_delegate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/objects/field_declarations.h"
#include "host/objects/functions.h"
#include "host/testing/counting_allocator.h"

namespace {

std::vector<std::string> BroadcastLog;
// Must point at the list being broadcast before an entry named "Meddles" runs, because that
// handler dereferences it.
ScriptDelegateList* ListUnderBroadcast = nullptr;

}  // namespace

// A listener that records what it heard; Meddles edits the list being
// broadcast (adds an entry for Other, removes Victim's "Heard").
class DelegateTestListener : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(DelegateTestListener, ReflectedObject)

 public:
  struct ValueParameters {
    REFLECTED_STRUCT_BODY(ValueParameters)
    int32_t Value = 0;
  };
  DelegateTestListener() = default;

  // Counts instead of logging: building and storing a log string could allocate, which would
  // disturb the test that counts the broadcast's allocations.
  void Quiet() { ++QuietCalls; }
  void Heard() { BroadcastLog.push_back(std::to_string(Id) + ":Heard"); }
  void HeardValue(ValueParameters& P) { BroadcastLog.push_back(std::to_string(Id) + ":Value" + std::to_string(P.Value)); }
  void Meddles() {
    BroadcastLog.push_back(std::to_string(Id) + ":Meddles");
    // The add comes before the removal, so for a moment the list holds both Other's and Victim's
    // entries.
    ScriptMulticastDelegate::AddUnique(*ListUnderBroadcast, Other, InternedName(u"Heard"));
    ScriptMulticastDelegate::Remove(*ListUnderBroadcast, Victim, InternedName(u"Heard"));
  }

  int32_t Id = 0;
  int32_t QuietCalls = 0;
  DelegateTestListener* Other = nullptr;
  DelegateTestListener* Victim = nullptr;
};

DEFINE_REFLECTED_STRUCT_NAMED(DelegateTestListener::ValueParameters, u"DelegateTestValueParameters",
    REFLECTED_PARAMETER(Value, 0, u"0"))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(DelegateTestListener, u"/Script/DelegateTests", 0,
    REFLECTED_FUNCTION_NO_PARAMETERS(Heard)
    REFLECTED_FUNCTION_NO_PARAMETERS(Quiet)
    REFLECTED_FUNCTION(HeardValue, DelegateTestListener::ValueParameters)
    REFLECTED_FUNCTION_NO_PARAMETERS(Meddles))

namespace {

// Negative, so they cannot collide with the indexes of live listeners.
constexpr int32_t DeadA = -1;
constexpr int32_t DeadB = -2;

// Describes an entry before its listener exists, so one notation serves both the input list and
// the list expected afterwards.
struct DelegateEntryPlan {
  int32_t Target;          // listener 0..2, or DeadA / DeadB
  const char16_t* Function;  // null: the empty name
};

struct BroadcastCase {
  const char* Name;
  std::vector<DelegateEntryPlan> Entries;
  bool WithBlock;
  std::vector<std::string> ExpectedCalls;
  // The list afterwards, as specs (targets and names).
  std::vector<DelegateEntryPlan> ExpectedList;
};

TEST(ScriptMulticastDelegateTest, BroadcastOverEntryLists) {
  // The second case, traced from the front: dropping DeadA at index 1 pulls in listener 2;
  // dropping the empty name at index 2 pulls in DeadB, which is dropped in turn and replaced by
  // listener 1. That leaves 0, 2, 1, while the calls still follow the original order 0, 1, 2.
  const std::vector<BroadcastCase> Cases = {
      {"live targets in list order", {{0, u"Heard"}, {1, u"Heard"}, {0, u"Heard"}}, false,
       {"0:Heard", "1:Heard", "0:Heard"}, {{0, u"Heard"}, {1, u"Heard"}, {0, u"Heard"}}},
      // Each removal moves the live list's last entry into the gap.
      {"empty name and dead target removed, the last entry filling the gap",
       {{0, u"Heard"}, {DeadA, u"Heard"}, {1, nullptr}, {1, u"Heard"}, {DeadB, u"Heard"}, {2, u"Heard"}}, false,
       {"0:Heard", "1:Heard", "2:Heard"}, {{0, u"Heard"}, {2, u"Heard"}, {1, u"Heard"}}},
      {"A, B, C, D with B dead leaves A, D, C",
       {{0, u"Heard"}, {DeadA, u"Heard"}, {1, u"Heard"}, {2, u"Heard"}}, false, {"0:Heard", "1:Heard", "2:Heard"},
       {{0, u"Heard"}, {2, u"Heard"}, {1, u"Heard"}}},
      {"live target without the function is kept and not called", {{0, u"Missing"}, {1, u"Heard"}}, false,
       {"1:Heard"}, {{0, u"Missing"}, {1, u"Heard"}}},
      {"the parameter block reaches the function", {{2, u"HeardValue"}}, true, {"2:Value7"}, {{2, u"HeardValue"}}},
      {"a null block is passed to functions without parameters", {{1, u"Heard"}}, true, {"1:Heard"},
       {{1, u"Heard"}}},
      {"a function that needs a block gets none and stays listed", {{2, u"HeardValue"}}, false, {},
       {{2, u"HeardValue"}}},
      // Listener 0 meddles: adds 2 "Heard" and removes 1 "Heard"; the copy
      // still calls 1 and does not call 2.
      {"edits during the broadcast wait for the next one", {{0, u"Meddles"}, {1, u"Heard"}, {DeadA, u"Heard"}},
       false, {"0:Meddles", "1:Heard"}, {{0, u"Meddles"}, {2, u"Heard"}}},
      {"an empty list calls nothing", {}, false, {}, {}},
  };

  DelegateTestListener* Live[3];
  for (int32_t I = 0; I < 3; ++I) {
    Live[I] = ConstructObject<DelegateTestListener>(GetDefaultObjectOwner());
    Live[I]->Id = I;
  }
  // Only listener 0 gets these two pointers, so "Meddles" may be planned for target 0 alone.
  Live[0]->Other = Live[2];
  Live[0]->Victim = Live[1];
  DelegateTestListener* Dead[2];
  // Iterates by reference so that the new pointers land in Dead itself.
  for (DelegateTestListener*& D : Dead) {
    D = ConstructObject<DelegateTestListener>(GetDefaultObjectOwner());
    // An id no live listener has: a call that wrongly reached a dead target would show in the log
    // as "9:Heard".
    D->Id = 9;
    // No collection is requested in this test, so the mark alone has to make the target count as
    // dead.
    D->MarkForDisposal();
  }
  // Dead targets map through -Target - 1: DeadA (-1) gives Dead[0] and DeadB (-2) gives Dead[1].
  auto Resolve = [&](int32_t Target) -> ReflectedObject* { return Target >= 0 ? Live[Target] : Dead[-Target - 1]; };
  auto MakeEntry = [&](const DelegateEntryPlan& Plan) {
    return ScriptDelegateEntry{WeakObjectReference(Resolve(Plan.Target)),
                               Plan.Function ? InternedName(Plan.Function) : InternedName()};
  };

  for (const BroadcastCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ScriptDelegateList List;
    // Uses plain Add because AddUnique would refuse the repeated entry of the first case and drop
    // the dead and unnamed ones before the broadcast could meet them.
    for (const DelegateEntryPlan& Plan : Case.Entries) List.Add(MakeEntry(Plan));
    BroadcastLog.clear();
    // List lives for one pass of the loop, so the pointer is aimed anew for each case.
    ListUnderBroadcast = &List;
    DelegateTestListener::ValueParameters Block;
    Block.Value = 7;
    ScriptMulticastDelegate::Broadcast(List, Case.WithBlock ? &Block : nullptr);
    EXPECT_EQ(BroadcastLog, Case.ExpectedCalls);
    // Stops the test on a wrong count, since the loop below indexes ExpectedList by the live
    // list's length.
    ASSERT_EQ(List.GetCount(), int32_t(Case.ExpectedList.size()));
    for (int32_t I = 0; I < List.GetCount(); ++I) {
      const ScriptDelegateEntry Expected = MakeEntry(Case.ExpectedList[size_t(I)]);
      EXPECT_EQ(List[I].Target.ObjectIndex, Expected.Target.ObjectIndex) << "entry " << I;
      EXPECT_EQ(List[I].FunctionName, Expected.FunctionName) << "entry " << I;
    }
  }
  ListUnderBroadcast = nullptr;
}

TEST(ScriptMulticastDelegateTest, AddFindAndRemove) {
  auto* A = ConstructObject<DelegateTestListener>(GetDefaultObjectOwner());
  auto* B = ConstructObject<DelegateTestListener>(GetDefaultObjectOwner());
  ScriptDelegateList List;
  EXPECT_TRUE(ScriptMulticastDelegate::AddUnique(List, A, InternedName(u"Heard")));
  // Uniqueness is judged on target and name together: this exact pair is refused, while A with
  // another name and B with the same name are both accepted.
  EXPECT_FALSE(ScriptMulticastDelegate::AddUnique(List, A, InternedName(u"Heard")));
  EXPECT_TRUE(ScriptMulticastDelegate::AddUnique(List, A, InternedName(u"Meddles")));
  EXPECT_TRUE(ScriptMulticastDelegate::AddUnique(List, B, InternedName(u"Heard")));
  // The list is now A "Heard", A "Meddles", B "Heard", so B is found at index 2; a pair that is
  // not there gives -1.
  EXPECT_EQ(ScriptMulticastDelegate::Find(List, B, InternedName(u"Heard")), 2);
  EXPECT_EQ(ScriptMulticastDelegate::Find(List, B, InternedName(u"Meddles")), -1);
  EXPECT_TRUE(ScriptMulticastDelegate::Remove(List, A, InternedName(u"Heard")));
  EXPECT_FALSE(ScriptMulticastDelegate::Remove(List, A, InternedName(u"Heard")));
  ASSERT_EQ(List.GetCount(), 2);
  // Remove closes the gap by shifting: "Meddles" moves from index 1 to 0 and B from 2 to 1. This
  // differs from a broadcast's own clean-up, which moves the last entry into the gap.
  EXPECT_EQ(List[0].FunctionName, InternedName(u"Meddles"));
  EXPECT_EQ(List[1].Target.Get(), B);
}

TEST(ScriptDelegate, AddUniqueDropsEntriesOfDestroyedTargetsAndEmptyNames) {
  auto* A = ConstructObject<DelegateTestListener>(GetDefaultObjectOwner());
  auto* Gone = ConstructObject<DelegateTestListener>(GetDefaultObjectOwner());
  auto* C = ConstructObject<DelegateTestListener>(GetDefaultObjectOwner());
  ScriptDelegateList List;
  ScriptMulticastDelegate::AddUnique(List, A, InternedName(u"Heard"));
  ScriptMulticastDelegate::AddUnique(List, Gone, InternedName(u"Heard"));
  ScriptMulticastDelegate::AddUnique(List, C, InternedName(u"Heard"));
  ASSERT_EQ(List.GetCount(), 3);
  // The entry is added while its target is alive and the target destroyed afterwards, which leaves
  // a stale weak reference in the middle of the list.
  Gone->MarkForDisposal();
  CollectGarbage();
  // A target without the named function is still added.
  EXPECT_TRUE(ScriptMulticastDelegate::AddUnique(List, A, InternedName(u"NoSuchFunction")));
  // One entry went and one came, so the count is 3 as before; the checks on the individual entries
  // are what show which one left.
  ASSERT_EQ(List.GetCount(), 3) << "the destroyed target's entry is gone in the same call";
  EXPECT_EQ(List[0].Target.Get(), A);
  EXPECT_EQ(List[1].Target.Get(), C) << "the rest keep their order";
  EXPECT_EQ(List[2].FunctionName, InternedName(u"NoSuchFunction"));
  // An entry under the empty name does not stay.
  ScriptMulticastDelegate::AddUnique(List, C, InternedName());
  EXPECT_EQ(List.GetCount(), 3);
  EXPECT_EQ(ScriptMulticastDelegate::Find(List, C, InternedName()), -1);
}

// The broadcast's copy of the list sits inline up to four entries.
TEST(ScriptMulticastDelegateTest, CopyTakesAHeapBlockOnlyBeyondFourEntries) {
  auto* Listener = ConstructObject<DelegateTestListener>(GetDefaultObjectOwner());
  // Interned before the counter exists, so that creating the name is not charged to the broadcast.
  const InternedName Quiet(u"Quiet");
  for (const int32_t Count : {4, 5}) {
    SCOPED_TRACE(Count);
    ScriptDelegateList List;
    for (int32_t I = 0; I < Count; ++I) List.Add(ScriptDelegateEntry{WeakObjectReference(Listener), Quiet});
    Listener->QuietCalls = 0;
    // Built after the list is filled, which keeps the list's own growth out of the count.
    CountingAllocator Counter;
    ScriptMulticastDelegate::Broadcast(List, nullptr);
    EXPECT_EQ(Listener->QuietCalls, Count);
    // Four entries fit inline and give 0 allocations; the fifth forces one block for the whole
    // copy.
    EXPECT_EQ(Counter.Allocations(), Count > 4 ? 1 : 0);
    // Whatever the copy allocated has been given back by the time the broadcast returns.
    EXPECT_EQ(Counter.Frees(), Counter.Allocations());
  }
}

}  // namespace
