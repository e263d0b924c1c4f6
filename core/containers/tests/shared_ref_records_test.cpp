#include "host/testing/counting_allocator.h"
#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::string> Log;

// A control block that logs when its object and when itself are destroyed;
// the object is an int inside it.
template <RefMode Mode>
class LoggedController final : public SharedRefController<Mode> {
 public:
  explicit LoggedController(std::string Name) : Name(std::move(Name)) {}
  void DestroyObject() override { Log.push_back(Name + " object"); }
  void DestroySelf() override {
    Log.push_back(Name + " block");
    delete this;
  }
  int Object = 0;
  std::string Name;
};

// A reference to a new logged object, and its control block (to read the
// counts while it lives).
template <RefMode Mode>
struct Logged {
  SharedRef<int, Mode> Ref;
  LoggedController<Mode>* Block;
};

template <RefMode Mode = RefMode::Plain>
Logged<Mode> MakeLogged(const std::string& Name) {
  auto* Block = new LoggedController<Mode>(Name);
  return {AdoptSharedRefController<int, Mode>(&Block->Object, Block), Block};
}

using Record = CountedReferenceRecord<int>;

// Fills every reference of a record from new objects named Prefix + field.
// The record is the only holder of each strong reference, and the only
// holder of each weak one, whose objects are gone already; the log is empty.
struct FilledRecord {
  explicit FilledRecord(const std::string& Prefix) {
    Logged<RefMode::Plain> First = MakeLogged(Prefix + "S0");
    Strong[0] = First.Block;
    Value.FirstStrong = std::move(First.Ref);
    for (int i = 0; i < 6; ++i) {
      Logged<RefMode::Plain> Target = MakeLogged(Prefix + "W" + std::to_string(i));
      Weak[i] = Target.Block;
      Value.Weak[i] = Record::WeakType(Target.Ref);
    }  // each weak object goes with its last strong reference here
    for (int i = 0; i < 2; ++i) {
      Logged<RefMode::Plain> Last = MakeLogged(Prefix + "S" + std::to_string(i + 1));
      Strong[i + 1] = Last.Block;
      Value.LastStrong[i] = std::move(Last.Ref);
    }
    Log.clear();
  }
  Record Value;
  LoggedController<RefMode::Plain>* Strong[3] = {};
  LoggedController<RefMode::Plain>* Weak[6] = {};
};

std::vector<std::string> Sorted(std::vector<std::string> Lines) {
  std::sort(Lines.begin(), Lines.end());
  return Lines;
}

class SharedRefRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    Log.clear();
    Log.reserve(64);  // no reallocation of the log while allocations are counted
  }
};

TEST_F(SharedRefRecords, ACountedReferenceRecordIs184Bytes) {
  EXPECT_EQ(sizeof(Record), 184u);
  EXPECT_EQ(alignof(Record), 8u);
}

TEST_F(SharedRefRecords, ACopyRaisesEachCountAndCopiesTheOptionalValueOnlyWhenSet) {
  FilledRecord Source("");
  Source.Value.LeadByte = 1;
  Source.Value.OptionalValue = 7;
  Source.Value.Value = 9;
  Source.Value.Bytes[3] = 4;
  Source.Value.Flag5 = 1;
  {
    const Record Copy(Source.Value);
    for (auto* Block : Source.Strong) {
      EXPECT_EQ(Block->GetStrongCount(), 2);
      EXPECT_EQ(Block->GetWeakCount(), 1);  // one for all strong references
    }
    for (auto* Block : Source.Weak) {
      EXPECT_EQ(Block->GetStrongCount(), 0);
      EXPECT_EQ(Block->GetWeakCount(), 2);
    }
    EXPECT_EQ(Copy.FirstStrong.Get(), Source.Value.FirstStrong.Get());
    EXPECT_EQ(Copy.LastStrong[1].Get(), Source.Value.LastStrong[1].Get());
    EXPECT_EQ(Copy.Weak[4].GetObjectAddress(), Source.Value.Weak[4].GetObjectAddress());
    ASSERT_TRUE(Copy.OptionalValue.has_value());
    EXPECT_EQ(*Copy.OptionalValue, 7u);
    EXPECT_EQ(Copy.LeadByte, 1);
    EXPECT_EQ(Copy.Value, 9u);
    EXPECT_EQ(Copy.Bytes[3], 4);
    EXPECT_EQ(Copy.Flag5, 1);
    EXPECT_EQ(Copy.Flag4, 0);
  }
  EXPECT_TRUE(Log.empty());  // the copy's release left every object to the source
  for (auto* Block : Source.Strong) EXPECT_EQ(Block->GetStrongCount(), 1);
  for (auto* Block : Source.Weak) EXPECT_EQ(Block->GetWeakCount(), 1);
  Source.Value.OptionalValue.reset();
  const Record Unset(Source.Value);
  EXPECT_FALSE(Unset.OptionalValue.has_value());
}

TEST_F(SharedRefRecords, AMoveAssignmentTakesEachReferenceAndReleasesTheOnesItReplaces) {
  FilledRecord Source("new ");
  Source.Value.OptionalValue = 3;
  FilledRecord Destination("old ");
  Destination.Value = std::move(Source.Value);
  // Every replaced strong object and every replaced weak block went; no
  // caller relies on the order of these releases.
  std::vector<std::string> Released;
  for (const char* Name : {"S0", "S1", "S2"}) {
    Released.push_back(std::string("old ") + Name + " object");
    Released.push_back(std::string("old ") + Name + " block");
  }
  for (int i = 0; i < 6; ++i) Released.push_back("old W" + std::to_string(i) + " block");
  EXPECT_EQ(Sorted(Log), Sorted(Released));
  // The taken references kept their counts; the source holds none.
  for (auto* Block : Source.Strong) EXPECT_EQ(Block->GetStrongCount(), 1);
  for (auto* Block : Source.Weak) EXPECT_EQ(Block->GetWeakCount(), 1);
  EXPECT_EQ(Destination.Value.FirstStrong.Get(), &Source.Strong[0]->Object);
  EXPECT_EQ(Destination.Value.LastStrong[1].Get(), &Source.Strong[2]->Object);
  EXPECT_EQ(Destination.Value.Weak[5].GetObjectAddress(), &Source.Weak[5]->Object);
  EXPECT_EQ(*Destination.Value.OptionalValue, 3u);
  EXPECT_FALSE(Source.Value.FirstStrong);
  EXPECT_FALSE(Source.Value.LastStrong[0]);
  EXPECT_FALSE(Source.Value.LastStrong[1]);
  for (const Record::WeakType& Weak : Source.Value.Weak) EXPECT_EQ(Weak.GetObjectAddress(), nullptr);
}

TEST_F(SharedRefRecords, AMoveAssignmentToItselfDoesNothing) {
  FilledRecord Filled("");
  Filled.Value.OptionalValue = 5;
  Record& Alias = Filled.Value;
  Filled.Value = std::move(Alias);
  EXPECT_TRUE(Log.empty());
  for (auto* Block : Filled.Strong) EXPECT_EQ(Block->GetStrongCount(), 1);
  for (auto* Block : Filled.Weak) EXPECT_EQ(Block->GetWeakCount(), 1);
  EXPECT_EQ(Filled.Value.FirstStrong.Get(), &Filled.Strong[0]->Object);
  EXPECT_EQ(Filled.Value.LastStrong[0].Get(), &Filled.Strong[1]->Object);
  EXPECT_EQ(Filled.Value.Weak[2].GetObjectAddress(), &Filled.Weak[2]->Object);
  EXPECT_EQ(*Filled.Value.OptionalValue, 5u);
}

TEST_F(SharedRefRecords, DestroyReleasesTheLastStrongsThenTheWeaksFromLastToFirstThenTheFirstStrong) {
  {
    FilledRecord Filled("");
    Filled.Value.OptionalValue = 1;
  }
  EXPECT_EQ(Log, (std::vector<std::string>{"S2 object", "S2 block", "S1 object", "S1 block", "W5 block",
                                           "W4 block", "W3 block", "W2 block", "W1 block", "W0 block",
                                           "S0 object", "S0 block"}));
}

using Optional = OptionalSharedRef<int>;

const Optional* Watched = nullptr;
bool WatchedWasSet = true;

class WatchingController final : public SharedRefController<RefMode::ThreadSafe> {
 public:
  void DestroyObject() override { WatchedWasSet = Watched->IsSet(); }
  void DestroySelf() override { delete this; }
  int Object = 0;
};

TEST_F(SharedRefRecords, OptionalResetClearsTheSetByteThenReleasesTheReference) {
  auto* Block = new WatchingController;
  Optional Held(AdoptSharedRefController<int, RefMode::ThreadSafe>(&Block->Object, Block));
  EXPECT_TRUE(Held.IsSet());
  Watched = &Held;
  Held.Reset();
  Watched = nullptr;
  EXPECT_FALSE(WatchedWasSet);  // the byte was clear when the object went
  EXPECT_FALSE(Held.IsSet());
  EXPECT_FALSE(Held.Get());
  Held.Reset();  // unset: nothing happens
  EXPECT_FALSE(Held.IsSet());
}

TEST_F(SharedRefRecords, OptionalCopiesCountAndMovesLeaveTheSourceUnset) {
  Logged<RefMode::ThreadSafe> Target = MakeLogged<RefMode::ThreadSafe>("A");
  Optional First(Target.Ref);
  EXPECT_EQ(Target.Block->GetStrongCount(), 2);
  Optional Copy = First;
  EXPECT_EQ(Target.Block->GetStrongCount(), 3);
  Optional Moved(std::move(First));
  EXPECT_FALSE(First.IsSet());
  EXPECT_FALSE(First.Get());
  EXPECT_TRUE(Moved.IsSet());
  EXPECT_EQ(Target.Block->GetStrongCount(), 3);
  Copy = std::move(Moved);  // the replaced reference is released
  EXPECT_EQ(Target.Block->GetStrongCount(), 2);
  EXPECT_FALSE(Moved.IsSet());
  const Optional Empty(SharedRef<int>{});
  EXPECT_TRUE(Empty.IsSet());  // set, holding an empty reference
  EXPECT_FALSE(Optional().IsSet());
  Target.Ref.Release();
  Copy.Reset();
  EXPECT_EQ(Log, (std::vector<std::string>{"A object", "A block"}));
}

// A 48-byte record that holds an optional shared reference (the
// DynArray::DestroyOptionalSharedRefs48 case).
struct Record48 {
  uint64_t Before[2] = {};
  Optional Ref;
  uint64_t After = 0;
};
static_assert(sizeof(Record48) == 48);

TEST_F(SharedRefRecords, DestroyingAnArrayOfOptionalsReleasesTheSetEntriesAndFreesTheBlock) {
  Logged<RefMode::ThreadSafe> A = MakeLogged<RefMode::ThreadSafe>("A");
  Logged<RefMode::ThreadSafe> B = MakeLogged<RefMode::ThreadSafe>("B");
  Logged<RefMode::ThreadSafe> Kept = MakeLogged<RefMode::ThreadSafe>("Kept");
  std::optional<DynArray<Record48>> Records(std::in_place);
  Records->AddDefaulted(6);
  (*Records)[0].Ref = Optional(std::move(A.Ref));
  (*Records)[2].Ref = Optional(Kept.Ref);
  (*Records)[3].Ref = Optional(SharedRef<int>{});
  (*Records)[5].Ref = Optional(std::move(B.Ref));
  EXPECT_EQ(Kept.Block->GetStrongCount(), 2);
  {
    CountingAllocator Counter;
    Records.reset();
    // A's and B's control blocks (their objects live inside them) and the
    // array's block: nothing else is freed.
    EXPECT_EQ(Counter.Frees(), 3);
  }
  EXPECT_EQ(Log, (std::vector<std::string>{"A object", "A block", "B object", "B block"}));
  EXPECT_EQ(Kept.Block->GetStrongCount(), 1);
}

}  // namespace
