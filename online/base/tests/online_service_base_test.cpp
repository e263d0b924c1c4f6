/*
 * Checks what OnlineServiceBase gives to every service: a queue of calls for the main thread, an
 * entry count, a session membership check and a table of configured objects. Calls can be queued
 * from several threads and run in batches, either directly through RunQueuedMainThreadCalls or by
 * the core ticker. The object table is created on demand and tied to its service through a held
 * flag and a destruction callback, so the tests destroy either side first. NamedNumberRecord, a
 * separate record of named numbers, is tested at the end.
 */
#include <gtest/gtest.h>

#include "host/testing/text_testing.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "host/startup/config.h"
#include "host/objects/objects.h"
#include "host/testing/config_testing.h"
#include "host/testing/log_capture.h"
#include "online/base/configured_object_table.h"
#include "online/base/named_number_record.h"
#include "online/base/online_config.h"
#include "online/base/online_service_base.h"

// Its script path is named in the configuration of the object table test, which creates an
// instance from that text.
class TestConfiguredThing : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(TestConfiguredThing, ReflectedObject)

 public:
  TestConfiguredThing() = default;
};
DEFINE_REFLECTED_CLASS(TestConfiguredThing, u"/Script/OnlineBaseTests", 0)

namespace {


class TestService : public OnlineServiceBase {
 public:
  TestService() : OnlineServiceBase(Name(u"TestService"), Name(u"Instance")) {}
};

// The first run gives 0, 1, 2, the second adds 99, and the third adds nothing. A call queued by a
// running call waits for the next batch, so a call that queues itself again cannot keep one tick
// busy for ever.
TEST(OnlineServiceBase, QueuedCallsRunInTheNextTickInOrder) {
  TestService Service;
  std::vector<int32_t> Ran;
  for (int32_t i = 0; i < 3; ++i) {
    Service.QueueMainThreadCall(MainThreadCall::CreateLambda([&Ran, i, &Service] {
      Ran.push_back(i);
      // Queued while the batch runs: waits for the next tick.
      if (i == 0) Service.QueueMainThreadCall(MainThreadCall::CreateLambda([&Ran] { Ran.push_back(99); }));
    }));
  }
  Service.QueueMainThreadCall(MainThreadCall());  // unbound: skipped
  EXPECT_TRUE(Service.RunQueuedMainThreadCalls());
  EXPECT_EQ(Ran, (std::vector<int32_t>{0, 1, 2}));
  Service.RunQueuedMainThreadCalls();
  EXPECT_EQ(Ran, (std::vector<int32_t>{0, 1, 2, 99}));
  Service.RunQueuedMainThreadCalls();
  EXPECT_EQ(Ran.size(), 4u);
}

TEST(OnlineServiceBase, TheCoreTickerRunsTheService) {
  TestService Service;
  int32_t Ran = 0;
  Service.QueueMainThreadCall(MainThreadCall::CreateLambda([&Ran] { ++Ran; }));
  // No registration step is needed in the test: constructing the service is enough for the core
  // ticker to run its queue.
  GetCoreTicker().Tick(0.016f);
  EXPECT_EQ(Ran, 1);
}

TEST(OnlineServiceBase, ShutdownStopsTheCallsAndKeepsTheQueue) {
  TestService Service;
  int32_t Ran = 0;
  EXPECT_TRUE(Service.Shutdown());
  EXPECT_FALSE(Service.AreMainThreadCallsEnabled());
  // Queuing after a shutdown is allowed and harmless for the caller, but the calls are not run.
  for (int i = 0; i < 5; ++i) Service.QueueMainThreadCall(MainThreadCall::CreateLambda([&Ran] { ++Ran; }));
  Service.RunQueuedMainThreadCalls();
  EXPECT_EQ(Ran, 0);
  EXPECT_TRUE(Service.Shutdown()) << "a second shutdown only disables again";
  EXPECT_EQ(Service.GetObjectTable(), nullptr);
}

// Only the order within one producer is promised. How the calls of different producers interleave
// is left open, so each producer has its own list in Seen.
TEST(OnlineServiceBaseConcurrency, CallsFromManyThreadsKeepEachProducersOrder) {
  TestService Service;
  constexpr int32_t Producers = 4;
  constexpr int32_t CallsEach = 500;
  std::mutex Lock;
  std::vector<std::vector<int32_t>> Seen(Producers);
  std::vector<std::thread> Threads;
  for (int32_t p = 0; p < Producers; ++p) {
    Threads.emplace_back([&, p] {
      for (int32_t i = 0; i < CallsEach; ++i) {
        Service.QueueMainThreadCall(MainThreadCall::CreateLambda([&Seen, &Lock, p, i] {
          std::lock_guard<std::mutex> Guard(Lock);
          Seen[p].push_back(i);
        }));
      }
    });
  }
  // The consumer runs while the producers queue.
  for (int Rounds = 0; Rounds < 1000; ++Rounds) Service.RunQueuedMainThreadCalls();
  // All producers must have finished before the last run, or calls queued after it would be
  // missing from the counts.
  for (std::thread& Thread : Threads) Thread.join();
  Service.RunQueuedMainThreadCalls();
  for (int32_t p = 0; p < Producers; ++p) {
    // Stops the test on a wrong size, because the loop below indexes up to CallsEach.
    ASSERT_EQ(Seen[p].size(), size_t(CallsEach)) << "producer " << p;
    for (int32_t i = 0; i < CallsEach; ++i) EXPECT_EQ(Seen[p][i], i);
  }
}

TEST(OnlineServiceBase, EntryCountReadsTheDerivedList) {
  TestService Service;
  EXPECT_EQ(Service.GetEntryCount(), 0);
  // The number is returned as stored, even when negative, and the null data pointer shows that the
  // entries themselves are not read. Without a list the count is 0.
  OnlineEntryList List{nullptr, -3};
  Service.SetEntryList(&List);
  EXPECT_EQ(Service.GetEntryCount(), -3);
}

// A user id that carries a number.
class NumberedId : public OnlineUniqueIdBase {
 public:
  explicit NumberedId(uint64_t Number) : Number(Number) {}
  InternedName GetServiceName() const override { return Name(u"TestService"); }
  bool IsValid() const override { return Number != 0; }
  // Compares by value because the tests look players up with a freshly made id, not the stored
  // object. The checked cast makes an id of another type simply unequal.
  bool IsSameId(const OnlineUniqueIdBase& Other) const override {
    const auto* Numbered = dynamic_cast<const NumberedId*>(&Other);
    return Numbered && Numbered->Number == Number;
  }
  uint64_t Number;
};

class OneSession : public OnlineSessionLookup {
 public:
  // Knows a single session, "Game"; a null result means that there is no such session.
  const OnlineSessionPlayers* FindSessionPlayers(const InternedName& SessionName) const override {
    return SessionName == Name(u"Game") ? &Players : nullptr;
  }
  OnlineSessionPlayers Players;
};

TEST(OnlineServiceBase, PlayerInSessionIsTheOwnerOrARegisteredPlayer) {
  OneSession Sessions;
  Sessions.Players.OwnerId = OnlineUniqueIdRef(new NumberedId(1));
  Sessions.Players.RegisteredPlayers.Add(OnlineUniqueIdRef(new NumberedId(2)));
  // An empty reference between two players must be skipped: player 3 comes after it and still has
  // to be found.
  Sessions.Players.RegisteredPlayers.Add(OnlineUniqueIdRef());
  Sessions.Players.RegisteredPlayers.Add(OnlineUniqueIdRef(new NumberedId(3)));
  struct Case {
    const char16_t* Session;
    uint64_t Id;
    bool InSession;
  };
  for (const Case& Each : {Case{u"Game", 1, true}, Case{u"Game", 2, true}, Case{u"Game", 3, true},
                           Case{u"Game", 4, false}, Case{u"Other", 1, false}}) {
    EXPECT_EQ(OnlineServiceBase::IsPlayerInSession(Sessions, Name(Each.Session), NumberedId(Each.Id)), Each.InSession)
        << Each.Id;
  }
  // Player 1 was in the session only as its owner, so without the owner the same id no longer
  // matches.
  Sessions.Players.OwnerId.Reset();
  EXPECT_FALSE(OnlineServiceBase::IsPlayerInSession(Sessions, Name(u"Game"), NumberedId(1))) << "no owner";
}

TEST(ConfiguredObjectTable, MadeOnFirstUseFromTheConfiguredClassPaths) {
  LogCapture Capture;
  ScopedConfigurationObject Config;
  // Each entry pairs an object name with a class path. "Good" leads to the class defined above,
  // while the path for "Bad" leads nowhere.
  Config->AddString(OnlineBaseModuleName, ConfiguredObjectsConfigKey,
                         u"(Good, /Script/OnlineBaseTests.TestConfiguredThing)", nullptr);
  Config->AddString(OnlineBaseModuleName, ConfiguredObjectsConfigKey, u"(Bad, /Script/Nowhere.Missing)",
                         nullptr);
  TestService Service;
  // Creating the service does not create the table; the first Find does.
  EXPECT_EQ(Service.GetObjectTable(), nullptr);
  ReflectedObject* Good = ConfiguredObjectTable::Find(Service, Name(u"Good"));
  ASSERT_NE(Good, nullptr);
  EXPECT_TRUE(Good->IsA<TestConfiguredThing>());
  ConfiguredObjectTable* Table = Service.GetObjectTable();
  ASSERT_NE(Table, nullptr);
  EXPECT_EQ(Table->GetClassPaths().GetCount(), 2);
  // Both class paths were read, but only the object that was asked for has been made so far.
  EXPECT_EQ(Table->GetEntries().GetCount(), 1);
  EXPECT_EQ(ConfiguredObjectTable::Find(Service, Name(u"Bad")), nullptr);
  EXPECT_EQ(ConfiguredObjectTable::Find(Service, Name(u"Bad")), nullptr) << "no retry";
  // A failed look-up adds no entry, not even an empty one.
  EXPECT_EQ(Table->GetEntries().GetCount(), 1);
  // A second look-up gives the same object instead of making another.
  EXPECT_EQ(ConfiguredObjectTable::Find(Service, Name(u"Good")), Good);

  // The table is held, and bound to the service.
  const ObjectTableEntry* Entry = GetObjectTableEntry(Table->GetObjectIndex());
  ASSERT_NE(Entry, nullptr);
  // The held flag keeps the table from being collected while the service uses it, and the bound
  // OnDestroyed lets the service forget the table if it is destroyed anyway.
  EXPECT_NE(Entry->Flags.load() & ObjectTableFlagHeld, 0);
  EXPECT_TRUE(Table->OnDestroyed.IsBound());

  // Setting null hides the name although its class path is still configured; the next Find does
  // not make a new object.
  ConfiguredObjectTable::Set(Service, Name(u"Good"), nullptr);
  EXPECT_EQ(ConfiguredObjectTable::Find(Service, Name(u"Good")), nullptr);
  ConfiguredObjectTable::Set(Service, Name(u"New"), Good);
  EXPECT_EQ(ConfiguredObjectTable::Find(Service, Name(u"New")), Good);

  // Releasing undoes both.
  Service.ReleaseObjectTable();
  EXPECT_EQ(Service.GetObjectTable(), nullptr);
  // Entry and Table can still be read after the release because no collection has run since.
  EXPECT_EQ(Entry->Flags.load() & ObjectTableFlagHeld, 0);
  EXPECT_FALSE(Table->OnDestroyed.IsBound());
  // Once released, the table is no longer the service's concern, so the test disposes of it and of
  // the object it made.
  Table->MarkForDisposal();
  Good->MarkForDisposal();
  CollectGarbage();
}

TEST(ConfiguredObjectTable, DestroyingTheTableReleasesItFromTheService) {
  TestService Service;
  ConfiguredObjectTable* Table = Service.GetOrCreateObjectTable();
  ASSERT_NE(Table, nullptr);
  // Clears the held flag directly instead of calling ReleaseObjectTable, so the service still
  // points to the table and stays bound when the collection destroys it.
  SetObjectHeld(Table, false);
  Table->MarkForDisposal();
  CollectGarbage();
  EXPECT_EQ(Service.GetObjectTable(), nullptr) << "the destruction broadcast reached the service";
}

TEST(ConfiguredObjectTable, AServiceThatGoesFirstLeavesNoBindingBehind) {
  // Declared outside the block so that it can be examined after the service has been destroyed.
  ConfiguredObjectTable* Table;
  {
    TestService Service;
    Table = Service.GetOrCreateObjectTable();
    ASSERT_NE(Table, nullptr);
  }
  EXPECT_FALSE(Table->OnDestroyed.IsBound());
  Table->MarkForDisposal();
  CollectGarbage();  // would call into the dead service if still bound
}

TEST(NamedNumberRecord, SettersAndSums) {
  NamedNumberRecord Record;
  // The name does not exist yet, so it starts from nothing and stores -5; adding 7 then gives 2.
  Record.SubtractInt32(Name(u"i"), 5);
  int32_t Int = 0;
  Record.Find(Name(u"i"))->GetInt32(Int);
  EXPECT_EQ(Int, -5) << "a missing name stores the negated number";
  Record.AddInt32(Name(u"i"), 7);
  Record.Find(Name(u"i"))->GetInt32(Int);
  EXPECT_EQ(Int, 2);
  Record.AddInt32(Name(u"big"), 2147483647);
  Record.AddInt32(Name(u"big"), 1);
  Record.Find(Name(u"big"))->GetInt32(Int);
  // The smallest int32 is written as a subtraction because 2147483648 does not fit an int literal.
  EXPECT_EQ(Int, -2147483647 - 1) << "sums wrap around";

  // The two setters differ: SetFloat does not touch a name that holds an integer, while SetInt32
  // below changes a float into an integer.
  Record.SetFloat(Name(u"i"), 1.5f);
  EXPECT_EQ(Record.Find(Name(u"i"))->GetKind(), VariantKind::Int32) << "SetFloat leaves another kind";
  Record.SetFloat(Name(u"f"), 1.5f);
  Record.SubtractFloat(Name(u"f"), 0.25f);
  float Real = 0;
  Record.Find(Name(u"f"))->GetFloat(Real);
  // 1.5 minus 0.25 is exact in binary, so comparing for equality is sound here.
  EXPECT_EQ(Real, 1.25f);
  Record.SetInt32(Name(u"f"), 3);
  EXPECT_EQ(Record.Find(Name(u"f"))->GetKind(), VariantKind::Int32) << "SetInt32 replaces a float";
  Record.SubtractFloat(Name(u"neg"), 2.0f);
  Record.Find(Name(u"neg"))->GetFloat(Real);
  EXPECT_EQ(Real, -2.0f);
}

}  // namespace
