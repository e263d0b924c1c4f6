/*
 * Checks the platform online service and its helpers: events, collections, ids, file caches, the
 * frame tick, console keywords and completion callables. Plain tests build what they need as
 * locals, while the fixture tests share one service that is started against a scripted SDK
 * controller, whose state is reset before and after the test. The recording and fake classes sit
 * in the service's interface slots or override its virtual methods, and write to logs and counters
 * that the tests read back. Several table-driven tests run their rows against one shared record,
 * so there the order of the rows is part of the test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/startup/config.h"
#include "host/startup/modules.h"
#include "host/testing/config_testing.h"
#include "host/testing/text_testing.h"
#include "online/platform/platform_callables.h"
#include "online/platform/platform_collections.h"
#include "online/platform/platform_commands.h"
#include "online/platform/platform_events.h"
#include "online/platform/platform_files.h"
#include "online/platform/platform_runner.h"
#include "online/platform/platform_service.h"
#include "online/platform/sdk_interfaces.h"
#include "online/platform/service_events.h"
#include "online/sdk/online_sdk_controller.h"

namespace platform_objects_test {
namespace {

namespace Control = OnlineSdkController;

// In decimal this is 76561197960265733, the text the id tests expect and parse back. The offsets
// added to it below, at most 20,000, stay within the low 32 bits and so change only the account.
constexpr uint64_t OwnId = 0x0110000100000005ull;  // realm 1, kind 1, instance 1, account 5

// ---- Events

TEST(PlatformServiceEvents, AccessorsFollowTheirHandlesAndIndexRules) {
  ServiceEvent<int32_t> Event;
  // Handle 0 stands for "nothing was added", so a caller can keep it without testing whether the
  // function was bound.
  EXPECT_EQ(Event.AddEventDelegate(ServiceEvent<int32_t>::FunctionType()), 0u);  // empty: nothing added
  EXPECT_TRUE(Event.GetDelegate().GetEntries().IsEmpty());

  std::vector<std::string> Calls;
  // The lambdas capture Calls by reference, so it has to be alive at each trigger. The letter
  // names the receiver and the number the argument, which makes both order and value visible.
  const auto Bound = ServiceEvent<int32_t>::FunctionType::CreateLambda([&](int32_t V) { Calls.push_back("a" + std::to_string(V)); });
  uint64_t First = Event.AddEventDelegate(Bound);
  uint64_t Second = Event.AddEventDelegate(
      ServiceEvent<int32_t>::FunctionType::CreateLambda([&](int32_t V) { Calls.push_back("b" + std::to_string(V)); }));
  EXPECT_NE(First, 0u);
  EXPECT_TRUE(Bound.IsBound()) << "the given function is copied, not consumed";
  Event.TriggerEvent(7);
  EXPECT_EQ(Calls, (std::vector<std::string>{"b7", "a7"}));  // the latest first

  uint64_t None = 0;
  EXPECT_FALSE(Event.ClearEventDelegateByHandle(None));
  EXPECT_EQ(None, 0u);
  // A clear writes 0 into the variable it is given, so the handle is copied first. Without the
  // copy, the second removal would only repeat the zero-handle case above. The refused clear
  // zeroes its variable too.
  uint64_t Again = First;
  EXPECT_TRUE(Event.ClearEventDelegateByHandle(First));
  EXPECT_EQ(First, 0u);
  EXPECT_FALSE(Event.ClearEventDelegateByHandle(Again)) << "a handle removes once";
  EXPECT_EQ(Again, 0u);
  Calls.clear();
  Event.TriggerEvent(8);
  EXPECT_EQ(Calls, (std::vector<std::string>{"b8"}));
  (void)Second;

  PerUserServiceEvent<bool> PerUser;
  int32_t SeenUser = -1;
  const auto Receiver =
      PerUserServiceEvent<bool>::FunctionType::CreateLambda([&](int32_t User, bool) { SeenUser = User; });
  // 4 is the nearest refused index above the accepted 3, and -1 the nearest below 0. For these an
  // add gives handle 0, a clear reports failure and a trigger reaches nobody.
  for (int32_t Outside : {4, -1, 100}) {
    SCOPED_TRACE(Outside);
    EXPECT_EQ(PerUser.AddEventDelegate(Outside, Receiver), 0u);
    // A non-zero start value tells an untouched handle from a zeroed one. An outside index leaves
    // the handle alone, unlike a failed removal on the single event, which sets it to 0.
    uint64_t Kept = 1234;
    EXPECT_FALSE(PerUser.ClearEventDelegateByHandle(Outside, Kept));
    EXPECT_EQ(Kept, 1234u) << "left as it was";
    EXPECT_EQ(PerUser.ClearEventDelegatesOfObject(Outside, nullptr), 0);
    PerUser.TriggerEvent(Outside, true);
  }
  EXPECT_EQ(SeenUser, -1);
  uint64_t ForThree = PerUser.AddEventDelegate(3, Receiver);
  EXPECT_NE(ForThree, 0u);
  PerUser.TriggerEvent(2, true);
  EXPECT_EQ(SeenUser, -1) << "only user 3's list was bound";
  PerUser.TriggerEvent(3, true);
  EXPECT_EQ(SeenUser, 3) << "the index reaches the receiver first";
  EXPECT_TRUE(PerUser.ClearEventDelegateByHandle(3, ForThree));
}

TEST(PlatformServiceEvents, AReceiverThatRemovesItselfKeepsItsSlotUntilTheBroadcastEnds) {
  ServiceEvent<> Event;
  std::vector<std::string> Calls;
  // The handle exists only after the add returns, yet the lambda needs it. It therefore captures
  // this variable by reference and reads it at the time of the broadcast.
  uint64_t Self = 0;
  Event.AddEventDelegate(ServiceEvent<>::FunctionType::CreateLambda([&] { Calls.push_back("first"); }));
  Self = Event.AddEventDelegate(ServiceEvent<>::FunctionType::CreateLambda([&] {
    Calls.push_back("self");
    // The clear zeroes what it is given, so it works on a copy and Self keeps its value.
    uint64_t Own = Self;
    Event.ClearEventDelegateByHandle(Own);
    EXPECT_EQ(Event.GetDelegate().GetEntries().GetCount(), 3) << "no entry moves during the broadcast";
  }));
  Event.AddEventDelegate(ServiceEvent<>::FunctionType::CreateLambda([&] { Calls.push_back("last"); }));
  Event.TriggerEvent();
  // The broadcast runs from the newest entry to the oldest, so "last" has already run when "self"
  // removes itself and "first" is still to come. Compacting the list at that point could make the
  // walk skip or repeat an entry.
  EXPECT_EQ(Calls, (std::vector<std::string>{"last", "self", "first"}));
  Calls.clear();
  Event.TriggerEvent();
  EXPECT_EQ(Calls, (std::vector<std::string>{"last", "first"}));
}

// A small payload for shared references. The tests look mainly at how many references to it exist,
// not at its value.
struct Counted {
  int32_t Value = 0;
};

TEST(PlatformServiceEvents, ReferenceArgumentsReachEveryReceiverWhole) {
  using RefList = DynArray<SharedRef<Counted>>;
  ServiceEvent<int32_t, RefList> Event;
  std::vector<int32_t> Seen;
  // The list is taken by value and emptied on purpose. If the broadcast handed one list to both
  // receivers, or moved it into the first, the second would record 0 instead of 2.
  auto Receiver = [&](int32_t, RefList List) {
    Seen.push_back(List.GetCount());
    List.Empty();  // this receiver's copy only
  };
  Event.AddEventDelegate(decltype(Event)::FunctionType::CreateLambda(Receiver));
  Event.AddEventDelegate(decltype(Event)::FunctionType::CreateLambda(Receiver));
  RefList List;
  List.Add(MakeShared<Counted>());
  List.Add(MakeShared<Counted>());
  Event.TriggerEvent(1, List);
  EXPECT_EQ(Seen, (std::vector<int32_t>{2, 2}));
  // The one remaining reference is the element in List itself, since the temporaries that made it
  // and the receivers' copies are gone.
  EXPECT_EQ(List[0].GetSharedReferenceCount(), 1) << "every copy was released";

  ServiceEvent<SharedRef<Counted>> Single;
  SharedRef<Counted> Shared = MakeShared<Counted>();
  std::vector<int32_t> Counts;
  for (int32_t Index = 0; Index < 2; ++Index)
    Single.AddEventDelegate(decltype(Single)::FunctionType::CreateLambda(
        [&](SharedRef<Counted> Own) { Counts.push_back(Own.GetSharedReferenceCount()); }));
  Single.TriggerEvent(Shared);
  ASSERT_EQ(Counts.size(), 2u);
  // At least two references exist inside a receiver: Shared out here and the receiver's own
  // argument. The check is a lower bound because the broadcast may hold further copies while it
  // runs.
  EXPECT_GE(Counts[0], 2) << "each receiver holds a reference of its own";
  EXPECT_EQ(Shared.GetSharedReferenceCount(), 1);
}

// ---- Collections

TEST(PlatformCollections, IdsStringsAndBucketsFollowTheKeyRules) {
  // 2^32 and 23 both hash to 23, so they meet in one bucket whatever the table size. Only a
  // comparison of the full 64-bit ids can keep them apart.
  const PlatformUniqueId High(uint64_t(1) << 32), Low(23);
  EXPECT_EQ(GetKeyHash(High), GetKeyHash(Low));
  EXPECT_EQ(GetKeyHash(Low), 23u);
  UniqueIdValueMap Values;
  Values.Add(High, 1u);
  Values.Add(Low, 2u);
  ASSERT_EQ(Values.GetCount(), 2) << "equal hashes, told apart by equality";
  EXPECT_EQ(*Values.Find(High), 1u);
  // High already holds 1, so this overwrites that value and leaves Low's entry, which has the same
  // hash, alone.
  Values.Add(High, 3u);
  EXPECT_EQ(Values.GetCount(), 2) << "a present key is replaced";
  EXPECT_EQ(*Values.Find(High), 3u);

  StringPairMap Pairs;
  Pairs.Add(String(u"Name"), String(u"one"));
  Pairs.Add(String(u"NAME"), String(u"two"));
  // A hash that ignores case is allowed with a comparison that does not: equal keys still get
  // equal hashes, and "Name" and "NAME" merely collide.
  EXPECT_EQ(GetKeyHash(String(u"Name")), GetKeyHash(String(u"NAME")));
  EXPECT_EQ(Pairs.GetCount(), 2) << "the hash ignores case, the comparison does not";
  StringPairMap More;
  More.Add(String(u"Name"), String(u"three"));
  More.Add(String(u"Other"), String(u"four"));
  // Pairs starts with Name=one and NAME=two. Appending Name=three and Other=four overwrites the
  // first, leaves NAME as it was and adds Other, which makes 3 entries.
  AppendStringPairs(Pairs, More);
  EXPECT_EQ(Pairs.GetCount(), 3);
  EXPECT_EQ(*Pairs.Find(String(u"Name")), String(u"three"));
  EXPECT_EQ(More.GetCount(), 2) << "the source is copied";

  StringRecordMap Records;
  ConfiguredEntryValues Values3;
  Values3.Texts[1] = DisplayText::FromString(String(u"Harbour"));
  Values3.Numbers[1] = 7;
  Records.Add(String(u"map"), Values3);
  // The source record is changed after the add. A map that shared the text with its source would
  // now answer "Quay".
  Values3.Texts[1] = DisplayText::FromString(String(u"Quay"));
  ASSERT_NE(Records.Find(String(u"map")), nullptr);
  EXPECT_EQ(Records.Find(String(u"map"))->Texts[1].ToString(), String(u"Harbour")) << "the stored copy keeps its text";
  EXPECT_EQ(Records.Find(String(u"map"))->Numbers[1], 7);
  EXPECT_EQ(Records.Find(String(u"MAP")), nullptr);

  UniqueIdArray Ids;
  // The result is the position of the id, whether it was just added or already there, so adding
  // Low again gives 0 and the array stays at two ids.
  EXPECT_EQ(Ids.AddUnique(Low), 0);
  EXPECT_EQ(Ids.AddUnique(High), 1);
  EXPECT_EQ(Ids.AddUnique(Low), 0);
  EXPECT_EQ(Ids.GetCount(), 2);
  EXPECT_EQ(Ids.Find(High), 1);
  EXPECT_EQ(Ids.Find(PlatformUniqueId(99)), -1);

  // Each pair is a number of keys and the buckets expected for it: 3 keys share a single bucket, 4
  // keys already use 16, and 50 use 64.
  const std::pair<int32_t, int32_t> Buckets[] = {{3, 1}, {4, 16}, {50, 64}};
  for (const auto& [Count, Expected] : Buckets) {
    Int32RefArrayMap<Counted> Map;
    for (int32_t Key = 0; Key < Count; ++Key) Map.FindOrAdd(Key);
    EXPECT_EQ(Map.GetBucketCount(), Expected) << Count;
  }
  // Buckets shrink only where shrinking is allowed: not on removal, on Empty.
  Int32RefArrayMap<Counted> Shrinking;
  for (int32_t Key = 0; Key < 50; ++Key) Shrinking.FindOrAdd(Key);
  // Removing keys 3 to 49 leaves 3 of the 50, yet the 64 buckets stay. Empty(3) brings them down
  // to 1, the same count the table above gives for 3 keys.
  for (int32_t Key = 3; Key < 50; ++Key) Shrinking.Remove(Key);
  EXPECT_EQ(Shrinking.GetBucketCount(), 64);
  Shrinking.Empty(3);
  EXPECT_EQ(Shrinking.GetBucketCount(), 1);

  // A replaced or emptied value is released exactly once.
  UniqueIdRefMap<Counted> Refs;
  // Each object starts with one reference, the local one, and the map adds another while it holds
  // the object. A count of 1 therefore means that the map has let go.
  const SharedRef<Counted> First = MakeShared<Counted>(), Second = MakeShared<Counted>();
  // Starting from true shows that the first add writes false itself and does not just leave the
  // flag alone.
  bool Existed = true;
  Refs.Add(Low, First, &Existed);
  EXPECT_FALSE(Existed);
  Refs.Add(Low, Second, &Existed);
  EXPECT_TRUE(Existed);
  EXPECT_EQ(Refs.GetCount(), 1);
  EXPECT_EQ(First.GetSharedReferenceCount(), 1);
  EXPECT_EQ(Second.GetSharedReferenceCount(), 2);
  Refs.Empty(0);
  EXPECT_EQ(Second.GetSharedReferenceCount(), 1);
  EXPECT_TRUE(Refs.IsEmpty());

  UniqueIdTimedMap Peers;
  PlatformPeerEntry& Old = Peers.FindOrAdd(Low);
  // The entry is given a channel and an old time so that leftovers would show. AddFreshPeerEntry
  // must reset the entry under the same key, not hand back the used one.
  Old.Channels.Add(4);
  Old.LastSeen = 1.0;
  // Read before the call, so a time taken inside the call cannot be smaller.
  const double Before = OnlineClockSeconds();
  PlatformPeerEntry& Fresh = AddFreshPeerEntry(Peers, Low);
  EXPECT_EQ(Peers.GetCount(), 1);
  EXPECT_TRUE(Fresh.Channels.IsEmpty());
  EXPECT_EQ(Fresh.Socket, nullptr);
  EXPECT_GE(Fresh.LastSeen, Before);
}

// ---- Copies and moves of the shared types the services hold

TEST(PlatformCopies, SelfAssignmentKeepsAndCopiesStandAlone) {
  SharedRef<Counted> Shared = MakeShared<Counted>();
  Counted* const Held = Shared.Get();
  // The alias makes source and destination the same object. An assignment that released its old
  // target before taking the new one would drop the only reference and free what it is about to
  // keep.
  SharedRef<Counted>& Alias = Shared;
  Shared = std::move(Alias);
  EXPECT_EQ(Shared.Get(), Held) << "a move onto itself changes nothing";
  EXPECT_EQ(Shared.GetSharedReferenceCount(), 1);
  Shared = Alias;
  EXPECT_EQ(Shared.GetSharedReferenceCount(), 1);

  DynArray<uint8_t> Bytes;
  Bytes.Add(1);
  Bytes.Add(2);
  DynArray<uint8_t>& BytesAlias = Bytes;
  // Here the danger is emptying the destination first: the source is the same array, so both bytes
  // would be lost.
  Bytes = BytesAlias;
  EXPECT_EQ(Bytes.GetCount(), 2);

  int32_t Runs = 0;
  auto Function = BoundFunction<void()>::CreateLambda([&] { ++Runs; });
  auto Copy = Function;
  Copy.ExecuteIfBound();
  Function.ExecuteIfBound();
  EXPECT_EQ(Runs, 2) << "the copy is a clone, the source still runs";
  Copy = BoundFunction<void()>();
  EXPECT_FALSE(Copy.IsBound()) << "copying an empty function empties the destination";

  NameVariantMap Values;
  Values.SetInt32(InternedName(u"Level"), 3);
  NameVariantMap Copied = Values;
  // The copy is changed and the source read back. If the two maps shared their stored values, Read
  // would be 4.
  Copied.SetInt32(InternedName(u"Level"), 4);
  int32_t Read = 0;
  ASSERT_NE(Values.Find(InternedName(u"Level")), nullptr);
  Values.Find(InternedName(u"Level"))->GetInt32(Read);
  EXPECT_EQ(Read, 3) << "the copy owns its values";
  NameVariantMap Moved = std::move(Copied);
  EXPECT_EQ(Moved.GetCount(), 1);
  EXPECT_EQ(Copied.GetCount(), 0) << "a moved-from map is empty";  // NOLINT(bugprone-use-after-move)

  TaggedNameVariantMap Tagged;
  Tagged.SetText(InternedName(u"Map"), String(u"harbour"), 2);
  TaggedNameVariantMap TaggedCopy;
  // The destination gets a key that the source lacks. An assignment that merged instead of
  // replacing would leave "Old" readable afterwards.
  TaggedCopy.SetBool(InternedName(u"Old"), true, 1);
  TaggedCopy = Tagged;
  String Text;
  EXPECT_TRUE(TaggedCopy.GetText(InternedName(u"Map"), Text));
  EXPECT_EQ(Text, String(u"harbour"));
  bool Flag = false;
  EXPECT_FALSE(TaggedCopy.GetBool(InternedName(u"Old"), Flag)) << "the destination is emptied first";
  // Changing the source after the assignment shows that the copied text stands on its own.
  Tagged.SetText(InternedName(u"Map"), String(u"quay"), 2);
  EXPECT_TRUE(TaggedCopy.GetText(InternedName(u"Map"), Text));
  EXPECT_EQ(Text, String(u"harbour"));
}

// ---- Ids

// A 16-byte id of another kind.
class WideTestId final : public OnlineUniqueIdBase {
 public:
  // The default initializer of Bytes runs before this body, so the upper 8 bytes are already 0 and
  // only the lower 8 are overwritten.
  explicit WideTestId(uint64_t Low) { std::memcpy(Bytes, &Low, 8); }
  InternedName GetServiceName() const override { return InternedName(u"Platform"); }
  bool IsValid() const override { return true; }
  const uint8_t* GetBytes() const override { return Bytes; }
  int32_t GetSize() const override { return 16; }
  uint8_t Bytes[16] = {};
};

TEST(PlatformIds, ObjectsCompareByValueAndBytes) {
  const PlatformUniqueIdObject Own{PlatformUniqueId(OwnId)};
  const PlatformUniqueIdObject Same{PlatformUniqueId(OwnId)};
  const PlatformUniqueIdObject Other{PlatformUniqueId(OwnId + 1)};
  EXPECT_TRUE(Own.IsSameId(Same));
  EXPECT_FALSE(Own.IsSameId(Other));
  EXPECT_TRUE(Own.EqualBytes(Same));
  EXPECT_FALSE(Own.EqualBytes(Other));
  EXPECT_EQ(Own.GetSize(), 8);
  EXPECT_EQ(Own.ToString(), String(u"76561197960265733"));
  const WideTestId Wide(OwnId);  // the first 8 bytes agree
  // The sizes differ, 8 against 16 bytes, although the first 8 bytes are equal. Both directions
  // are checked, because comparing only over the left side's size would call the narrow id equal
  // to the wide one.
  EXPECT_FALSE(Own.EqualBytes(Wide));
  EXPECT_FALSE(Wide.EqualBytes(Own));

  const OnlineUniqueIdRef Empty;
  const OnlineUniqueIdRef Invalid = MakeShared<const PlatformUniqueIdObject>(PlatformUniqueId(0));
  const OnlineUniqueIdRef A = MakeShared<const PlatformUniqueIdObject>(PlatformUniqueId(OwnId));
  const OnlineUniqueIdRef B = MakeShared<const PlatformUniqueIdObject>(PlatformUniqueId(OwnId));
  const OnlineUniqueIdRef C = MakeShared<const PlatformUniqueIdObject>(PlatformUniqueId(OwnId + 1));
  struct Case {
    const OnlineUniqueIdRef* Left;
    const OnlineUniqueIdRef* Right;
    bool Equal;
  };
  // An empty reference and a reference to an id of value 0 count as equal, and neither equals a
  // valid id. A and B are separate objects with one value, so equality cannot rest on addresses.
  const Case Cases[] = {{&Empty, &Empty, true}, {&Empty, &Invalid, true}, {&Empty, &A, false},
                        {&A, &B, true},         {&A, &C, false},        {&Invalid, &A, false}};
  for (const Case& Each : Cases) EXPECT_EQ(UniqueIdRefEquals(*Each.Left, *Each.Right), Each.Equal) << &Each - Cases;
}

TEST(PlatformIds, ObjectKeyedMapsFindOneEntryPerUser) {
  UniqueIdObjectMap<int32_t> Map;
  const OnlineUniqueIdRef Own = MakeShared<const PlatformUniqueIdObject>(PlatformUniqueId(OwnId));
  const OnlineUniqueIdRef OwnAgain = MakeShared<const PlatformUniqueIdObject>(PlatformUniqueId(OwnId));
  const OnlineUniqueIdRef Wide = MakeShared<const WideTestId>(OwnId);
  const OnlineUniqueIdRef Invalid = MakeShared<const PlatformUniqueIdObject>(PlatformUniqueId(0));
  Map.Add(Own, 1);
  // The key is a new object with the same id value, so this replaces 1 by 2 and adds no second
  // entry.
  Map.Add(OwnAgain, 2);
  EXPECT_EQ(Map.GetCount(), 1) << "another object of the same user is the same key";
  ASSERT_NE(Map.Find(Own), nullptr);
  EXPECT_EQ(*Map.Find(Own), 2);
  EXPECT_EQ(Map.Find(Wide), nullptr) << "another kind with the same leading bytes";
  Map.Add(Invalid, 3);
  Map.Add(OnlineUniqueIdRef(), 4);
  EXPECT_EQ(Map.GetCount(), 2) << "every invalid key is one key";
  EXPECT_EQ(*Map.Find(Invalid), 4);
  // Keys that compare equal must hash equally. An empty reference has no id to hash, so it and the
  // reference to id 0 need one fixed hash to meet in the same entry.
  EXPECT_EQ(HashUniqueIdRef(Invalid), 0xFFFFFFFFu);
}

TEST(PlatformIds, FactoriesMakeIdsFromTextAndBytes) {
  // The two text factories differ on empty text: this one returns an empty reference, while the
  // "Always" one returns an object with id 0.
  EXPECT_FALSE(CreateUniqueIdFromText(String()).IsValid());
  const PlatformUniqueIdRef Zero = CreateUniqueIdFromTextAlways(String());
  ASSERT_TRUE(Zero.IsValid());
  EXPECT_EQ(Zero->GetId().GetValue(), 0u);
  // Leading spaces are skipped and reading stops at the first character that is not a digit, so
  // "tail" is ignored and not treated as an error.
  const PlatformUniqueIdRef Read = CreateUniqueIdFromText(String(u"  76561197960265733tail"));
  ASSERT_TRUE(Read.IsValid());
  EXPECT_EQ(Read->GetId().GetValue(), OwnId);
  const PlatformUniqueIdRef Word = CreateUniqueIdFromText(String(u"abc"));
  ASSERT_TRUE(Word.IsValid());
  EXPECT_EQ(Word->GetId().GetValue(), 0u) << "no number reads as 0";

  uint8_t Bytes[8];
  // The bytes are the number's own memory in the machine's byte order, which the factory reads
  // back the same way.
  std::memcpy(Bytes, &OwnId, 8);
  const PlatformUniqueIdRef FromBytes = CreateUniqueIdFromBytes(Bytes, 8);
  ASSERT_TRUE(FromBytes.IsValid());
  EXPECT_EQ(FromBytes->GetId().GetValue(), OwnId);
  EXPECT_FALSE(CreateUniqueIdFromBytes(Bytes, 7).IsValid());
  EXPECT_FALSE(CreateUniqueIdFromBytes(nullptr, 8).IsValid());
  // Clearing the low 32 bits turns account 5 into 0 and keeps the upper half. The byte factory
  // refuses such an id, whereas the text factory above hands out an object even for 0.
  const uint64_t NoAccount = OwnId & ~uint64_t(0xFFFFFFFF);  // kind 1 needs an account
  std::memcpy(Bytes, &NoAccount, 8);
  EXPECT_FALSE(CreateUniqueIdFromBytes(Bytes, 8).IsValid());
}

// ---- The service: accessors, files, the frame

class Startable final : public PlatformStartableInterface {
 public:
  explicit Startable(bool Answer, int32_t& Starts) : Answer(Answer), Starts(Starts) {}
  bool Start() override {
    ++Starts;
    return Answer;
  }
  bool Answer;
  int32_t& Starts;
};

class PlatformObjectsTest : public ::testing::Test {
 protected:
  // The controller's state lives outside the fixture, so it is reset before being set up. The SDK
  // module is loaded before the service starts its client side. If an ASSERT fails here,
  // googletest skips the test body but still runs TearDown.
  void SetUp() override {
    Control::Reset();
    Control::SetAllInterfacesPresent();
    Control::SetOwnId(OwnId);
    Control::SetLoggedOn(SdkSide::Client, true);
    ASSERT_NE(GetModuleRegistry().Load(PlatformSdkModuleName), nullptr);
    ASSERT_TRUE(Service.StartClientSdk());
  }
  void TearDown() override {
    // Service is a member and is destroyed only after TearDown. Its client handle is therefore
    // released by hand, before the module is unloaded and the controller reset.
    Service.ClientStateHandle.Reset();
    GetModuleRegistry().Unload(PlatformSdkModuleName);
    Control::Reset();
  }
  // Creates the shared-file service on first use and leaves it in its slot, which owns it, so
  // later calls in one test reach the same records. The cast relies on nothing else being put into
  // that slot.
  PlatformSharedFileService& SharedFiles() {
    if (!Service.GetService4().IsValid())
      Service.Interfaces[OnlinePlatformService::Service4] = OnlineInterfaceRef(new PlatformSharedFileService(&Service));
    return *static_cast<PlatformSharedFileService*>(Service.GetService4().Get());
  }

  OnlinePlatformService Service{InternedName(u"PlatformTest"), InternedName(u"Objects")};
};

TEST_F(PlatformObjectsTest, TheSeventhObjectStartsOnceAndIsDroppedWhenItsStartFails) {
  for (const bool Answer : {false, true}) {
    SCOPED_TRACE(Answer);
    int32_t Starts = 0;
    // Both passes use one service, so the flag is cleared to let the second object be started as
    // well.
    Service.Service7Started = false;
    Service.Interfaces[OnlinePlatformService::Service7] = OnlineInterfaceRef(new Startable(Answer, Starts));
    EXPECT_EQ(Service.GetService7().IsValid(), Answer);
    // The repeated call must not start again. After a failed start the slot is empty, so the
    // answer stays empty; after a good one the same object comes back. Starts is 1 either way.
    EXPECT_EQ(Service.GetService7().IsValid(), Answer);
    EXPECT_EQ(Starts, 1);
  }
  // The numbered getters reach their accessors; unlisted numbers nothing.
  Service.Interfaces[OnlinePlatformService::SessionService] = OnlineInterfaceRef(new PlatformSessionState());
  EXPECT_EQ(Service.GetInterfaceByNumber(4).Get(), Service.GetSessionService().Get());
  EXPECT_FALSE(Service.GetInterfaceByNumber(26).IsValid());
  // The voice getter (13) reaches the seventh reference, not the slot
  // that SetServiceRef13 fills.
  Service.SetServiceRef13(OnlineInterfaceRef(new PlatformSessionState()));
  // The slot still holds the object from the loop's second pass, whose start succeeded, so this
  // compares two references to a real object.
  EXPECT_EQ(Service.GetInterfaceByNumber(13).Get(), Service.GetService7().Get());
  EXPECT_NE(Service.GetInterfaceByNumber(13).Get(), Service.GetService13().Get());
  String Text;
  Service.ApplicationId = 480;
  EXPECT_EQ(Service.GetApplicationIdText(Text), String(u"480"));
  EXPECT_TRUE(OnlinePlatformService::CreateDefaultSettings().IsValid());
}

TEST(PlatformServiceGetters, TheNicknameIsCutTo63Characters) {
  const std::u16string Long(70, u'n'), Exact(63, u'e');
  struct Case {
    std::u16string Line;
    std::u16string Expected;
  };
  // 70 characters are cut to 63, exactly 63 pass unchanged, and a command line without the option
  // gives an empty name.
  const Case Cases[] = {{u"-Nickname=" + Long, std::u16string(63, u'n')}, {u"-Nickname=" + Exact, Exact},
                        {u"-Other=1", u""}};
  for (const Case& Each : Cases) {
    ScopedCommandLine Line(Each.Line.c_str());
    EXPECT_EQ(GetCommandLineNickname(), String(Each.Expected.c_str())) << &Each - Cases;
  }
}

TEST_F(PlatformObjectsTest, SharedFileReadsKeepTheirBoundsAndStates) {
  PlatformSharedFileService& Files = SharedFiles();
  const std::vector<uint8_t> Bytes = {1, 2, 3, 4, 5};
  Control::SetSharedFile(0x51, Bytes);
  struct Case {
    const char* Name;
    bool Succeeded;
    // The handle and size that the answer claims. They may differ from the handle asked for and
    // from the bytes that can really be read.
    uint64_t Reported;
    int32_t Size;
    // 2 means that the contents can be handed out and 3 that the read failed.
    int32_t State;
    int32_t Kept;  // bytes the record holds afterwards
  };
  // The rows share one record, so what a row keeps depends on the row before it. Refused answers
  // leave the earlier 5 bytes in place, while a read that is tried drops them first. "whole file
  // again" refills the record so that the loss in the last row can be seen.
  const Case Cases[] = {
      {"whole file", true, 0x51, 5, 2, 5},
      {"failed answer", false, 0x51, 5, 3, 5},
      {"another handle", true, 0x52, 5, 3, 5},
      {"size 0", true, 0x51, 0, 3, 5},
      {"over the maximum: refused unread", true, 0x51, MaximumSharedFileSize + 1, 3, 5},
      // The stand-in holds 5 bytes: a read is tried (the old bytes go) and
      // comes up short.
      {"exactly the maximum: read", true, 0x51, MaximumSharedFileSize, 3, 0},
      {"whole file again", true, 0x51, 5, 2, 5},
      {"short read", true, 0x51, 6, 3, 0},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    SharedFileReadTask Task(&Service, ContentHandle(0x51));
    Task.Complete(Each.Succeeded);
    // The handle and size are set after Complete, so the checks on them can only happen in
    // FinishOnMainThread.
    Task.ReportedHandle = Each.Reported;
    Task.FileSize = Each.Size;
    Task.FinishOnMainThread();
    const SharedFileRecord& Record = Files.FindOrAddRecord(ContentHandle(0x51));
    EXPECT_EQ(Record.State, Each.State);
    EXPECT_EQ(Record.Contents.GetCount(), Each.Kept);
  }
  EXPECT_EQ(Files.GetRecordCount(), 1) << "one record per handle";

  DynArray<uint8_t> Out;
  // The output is filled beforehand to show that a refused read empties it, so a caller cannot
  // mistake old bytes for the file.
  Out.Add(9);
  EXPECT_FALSE(Files.GetSharedFileContents(ContentHandle(0x51), Out)) << "state 3";
  EXPECT_TRUE(Out.IsEmpty());
  // A finished download goes into the same record that the read task used. It brings the record
  // from state 3 back to readable and hands its bytes over, leaving the task's own array empty.
  SharedFileDownloadTask Download(&Service, 0x51);
  Download.Bytes.Add(7);
  Download.Bytes.Add(8);
  Download.Complete(true);
  Download.FinishOnMainThread();
  EXPECT_TRUE(Download.Bytes.IsEmpty());
  ASSERT_TRUE(Files.GetSharedFileContents(ContentHandle(0x51), Out));
  EXPECT_EQ(Out.GetCount(), 2);
  EXPECT_EQ(Out[1], 8);
  EXPECT_FALSE(Files.GetSharedFileContents(ContentHandle(0x99), Out)) << "an unknown handle";
  EXPECT_TRUE(Out.IsEmpty());
  EXPECT_EQ(Files.GetRecordCount(), 1) << "a look-up that finds nothing adds nothing";

  DynArray<SharedRef<ContentHandle>> Handles;
  Files.GetContentHandleList(Handles);
  ASSERT_EQ(Handles.GetCount(), 15);
  for (int32_t Index = 1; Index < 15; ++Index) {
    // Strictly rising values also rule out duplicates among the 15 handles. They share their upper
    // 32 bits, so they differ only in the lower half.
    EXPECT_LT(Handles[Index - 1]->Value, Handles[Index]->Value);
    EXPECT_EQ(Handles[Index]->Value >> 32, Handles[0]->Value >> 32);
  }
}

TEST_F(PlatformObjectsTest, UserFileRecordsCacheByNameAndGoWithTheCaches) {
  // The file service is a local, but the records are kept in Service under its UserFilesLock,
  // which is why the counts are read from Service.
  PlatformUserFileService Files(&Service);
  const PlatformUniqueId User(OwnId);
  DynArray<uint8_t> Out;
  EXPECT_FALSE(Files.GetUserFileContents(User, String(u"save"), Out));
  DynArray<UserFileHeader> List;
  Files.GetUserFileList(User, List);
  EXPECT_TRUE(List.IsEmpty());
  EXPECT_EQ(Service.UserFileRecords.GetCount(), 0) << "look-ups that find nothing add nothing";
  UserFileRecord* Made = nullptr;
  {
    std::lock_guard<CriticalSection> Hold(Service.UserFilesLock);
    Made = &FindOrAddUserFileRecord(Service, User);
  }
  ASSERT_EQ(Service.UserFileRecords.GetCount(), 1);
  UserFileRecord& Record = *Made;
  // The last argument asks for the entry to be added when it is missing. An empty name is refused
  // even then.
  EXPECT_EQ(FindUserFileCacheEntry(Record, String(), true), nullptr) << "no name, no entry";
  EXPECT_EQ(FindUserFileCacheEntry(Record, String(u"save"), false), nullptr);
  UserFileCacheEntry* Entry = FindUserFileCacheEntry(Record, String(u"save"), true);
  ASSERT_NE(Entry, nullptr);
  EXPECT_EQ(FindUserFileCacheEntry(Record, String(u"save"), true), Entry) << "found, not added twice";
  // Contents are handed out only in state 2 and only with at least one byte. The entry passes the
  // first condition here and the second once 42 is added.
  Entry->State = 2;
  Entry->Contents = MakeShared<DynArray<uint8_t>, RefMode::Plain>();
  EXPECT_FALSE(Files.GetUserFileContents(User, String(u"save"), Out)) << "state 2 with 0 bytes";
  Entry->Contents->Add(42);
  ASSERT_TRUE(Files.GetUserFileContents(User, String(u"save"), Out));
  EXPECT_EQ(Out.GetCount(), 1);

  // Headers and cached contents are separate lists of one record. The new header carries its name
  // in both Text2 and FileName, and the file list is built from the headers.
  UserFileHeader* Header = FindUserFileHeader(Record, String(u"save"), true);
  ASSERT_NE(Header, nullptr);
  EXPECT_EQ(Header->Text2, String(u"save"));
  Files.GetUserFileList(User, List);
  ASSERT_EQ(List.GetCount(), 1);
  EXPECT_EQ(List[0].FileName, String(u"save"));

  // The call count is compared with its value from before, so calls made earlier in the test do
  // not matter. An empty name adds 0 to it and a real name adds 1.
  const int32_t CallsBefore = Control::CountCalls(7, 15);
  Files.SendUserFileName(PlatformUniqueId(OwnId + 1), String());
  EXPECT_EQ(Service.UserFileRecords.GetCount(), 1) << "an empty name does nothing at all";
  EXPECT_EQ(Control::CountCalls(7, 15), CallsBefore);
  // Unlike the look-ups, sending a name does make a record for a user who has none, so the count
  // goes from 1 to 2.
  Files.SendUserFileName(PlatformUniqueId(OwnId + 1), String(u"other"));
  EXPECT_EQ(Service.UserFileRecords.GetCount(), 2);
  EXPECT_EQ(Control::CountCalls(7, 15), CallsBefore + 1);
  EXPECT_FALSE(Files.RequestUserFileList(User)) << "no runner to queue on";

  Service.Shutdown();
  EXPECT_EQ(Service.UserFileRecords.GetCount(), 0) << "shutdown frees the caches";
}

// 20,000 look-ups of unknown users and handles leave nothing behind; the
// records that are made are each found by key, also among ids whose hashes
// collide (2^32 and 23).
TEST_F(PlatformObjectsTest, FileLookUpsOnlyFindAndFindByKey) {
  PlatformUserFileService UserFiles(&Service);
  PlatformSharedFileService SharedFiles(&Service);
  DynArray<uint8_t> Out;
  DynArray<UserFileHeader> List;
  for (uint64_t Miss = 1; Miss <= 20000; ++Miss) {
    EXPECT_FALSE(UserFiles.GetUserFileContents(PlatformUniqueId(OwnId + Miss), String(u"save"), Out));
    UserFiles.GetUserFileList(PlatformUniqueId(OwnId + Miss), List);
    EXPECT_FALSE(SharedFiles.GetSharedFileContents(ContentHandle(Miss), Out));
  }
  EXPECT_EQ(Service.UserFileRecords.GetCount(), 0);
  EXPECT_EQ(SharedFiles.GetRecordCount(), 0);

  // Held to the end of the test, because the helpers below work directly on the records that this
  // lock guards.
  std::lock_guard<CriticalSection> Hold(Service.UserFilesLock);
  const uint64_t Colliding[] = {uint64_t(1) << 32, 23};
  for (const uint64_t Id : Colliding)
    FindOrAddUserFileRecord(Service, PlatformUniqueId(Id)).Cache.Add(UserFileCacheEntry(String(u"x")));
  for (uint64_t Made = 0; Made < 20000; ++Made) {
    FindOrAddUserFileRecord(Service, PlatformUniqueId(OwnId + Made));
    // The state is derived from the key, so a record found under the wrong handle would probably
    // show a wrong state as well as a wrong handle.
    SharedFiles.FindOrAddRecord(ContentHandle(Made)).State = int32_t(Made % 3);
  }
  // The 20,000 numbered users and the two colliding ids. User numbering starts at OwnId itself.
  ASSERT_EQ(Service.UserFileRecords.GetCount(), 20002);
  ASSERT_EQ(SharedFiles.GetRecordCount(), 20000);
  // Steps of 997 sample 21 keys, from 0 to 19,940, across the whole range.
  for (uint64_t Made = 0; Made < 20000; Made += 997) {
    UserFileRecord* Found = FindUserFileRecord(Service, PlatformUniqueId(OwnId + Made));
    ASSERT_NE(Found, nullptr) << Made;
    EXPECT_EQ(Found->UserId, PlatformUniqueId(OwnId + Made));
    // The same address must come back, and the unchanged total after the loops confirms that
    // nothing was added.
    EXPECT_EQ(&FindOrAddUserFileRecord(Service, PlatformUniqueId(OwnId + Made)), Found) << "found, not added";
    SharedFileRecord* Shared = SharedFiles.FindRecord(ContentHandle(Made));
    ASSERT_NE(Shared, nullptr) << Made;
    EXPECT_EQ(Shared->Handle.Value, Made);
    EXPECT_EQ(Shared->State, int32_t(Made % 3));
  }
  for (const uint64_t Id : Colliding) {
    UserFileRecord* Found = FindUserFileRecord(Service, PlatformUniqueId(Id));
    ASSERT_NE(Found, nullptr);
    EXPECT_EQ(Found->UserId, PlatformUniqueId(Id));
  }
  EXPECT_EQ(Service.UserFileRecords.GetCount(), 20002);
  // The last record made is OwnId + 19999, so this is the first id past the end.
  EXPECT_EQ(FindUserFileRecord(Service, PlatformUniqueId(OwnId + 20000)), nullptr);
  Service.FreeUserFileCaches();
  EXPECT_EQ(FindUserFileRecord(Service, PlatformUniqueId(OwnId)), nullptr) << "the index goes with the records";
}

// Clears refuse only while a read of what they drop runs.
TEST_F(PlatformObjectsTest, ClearsOfCachedFiles) {
  PlatformUserFileService Files(&Service);
  const PlatformUniqueId User(OwnId);
  EXPECT_TRUE(Files.ClearUserFile(User, String(u"save"))) << "a user without a record";
  EXPECT_TRUE(Files.ClearUserFiles(User));
  EXPECT_EQ(Service.UserFileRecords.GetCount(), 0) << "clears add no record";
  UserFileRecord* Record = nullptr;
  {
    std::lock_guard<CriticalSection> Hold(Service.UserFilesLock);
    Record = &FindOrAddUserFileRecord(Service, User);
    // Three readable files of one byte each, with a list header only for "a". This lets the checks
    // tell the cache from the list.
    for (const char16_t* Name : {u"a", u"b", u"c"}) {
      UserFileCacheEntry* Entry = FindUserFileCacheEntry(*Record, String(Name), true);
      Entry->State = 2;
      Entry->Contents = MakeShared<DynArray<uint8_t>, RefMode::Plain>();
      Entry->Contents->Add(1);
    }
    FindUserFileHeader(*Record, String(u"a"), true);
  }
  struct Case {
    const char16_t* Name;
    int32_t State;  // set on the entry first, 0 for none
    bool Result;
    int32_t Left;
  };
  // The rows work on one record in turn. A missing or empty name succeeds and drops nothing. "b"
  // is refused in state 1, while its read runs, and dropped in state 2, which leaves 2. "A" does
  // not match "a", so names are compared with case.
  const Case Cases[] = {
      {u"missing", 0, true, 3}, {u"", 0, true, 3}, {u"b", 1, false, 3}, {u"b", 2, true, 2}, {u"A", 0, true, 2},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(&Each - Cases);
    // The look-up is told not to add, so it gives null for a missing name. Only rows whose entry
    // still exists may therefore set a state.
    if (Each.State) FindUserFileCacheEntry(*Record, String(Each.Name), false)->State = Each.State;
    EXPECT_EQ(Files.ClearUserFile(User, String(Each.Name)), Each.Result);
    EXPECT_EQ(Record->Cache.GetCount(), Each.Left);
  }
  EXPECT_EQ(FindUserFileCacheEntry(*Record, String(u"b"), false), nullptr);
  DynArray<uint8_t> Out;
  EXPECT_TRUE(Files.GetUserFileContents(User, String(u"c"), Out)) << "the others keep their bytes";
  // State 1 would make a clear of this single file fail. Clearing all of the user's files drops it
  // anyway.
  FindUserFileCacheEntry(*Record, String(u"c"), false)->State = 1;
  EXPECT_TRUE(Files.ClearUserFiles(User)) << "dropping all of a user's files ignores their states";
  EXPECT_EQ(Record->Cache.GetCount(), 0);
  EXPECT_EQ(Record->Headers.GetCount(), 1) << "the list stays";
  Service.ClearAllUserFileRecords();
  EXPECT_EQ(Service.UserFileRecords.GetCount(), 0);

  PlatformSharedFileService& Shared = SharedFiles();
  // An unknown handle is a failure here, whereas clearing an unknown user file succeeds.
  EXPECT_FALSE(Shared.ClearSharedFile(ContentHandle(5))) << "no record";
  Shared.FindOrAddRecord(ContentHandle(5)).State = 1;
  Shared.FindOrAddRecord(ContentHandle(6)).State = 2;
  EXPECT_FALSE(Shared.ClearSharedFile(ContentHandle(5))) << "its read runs";
  // Record 6 could be dropped, but the running read of record 5 refuses the whole clear, so both
  // remain.
  EXPECT_FALSE(Shared.ClearSharedFiles());
  EXPECT_EQ(Shared.GetRecordCount(), 2) << "a refused clear of all changes nothing";
  EXPECT_TRUE(Shared.ClearSharedFile(ContentHandle(6)));
  EXPECT_EQ(Shared.FindRecord(ContentHandle(6)), nullptr);
  // State 3 ends the read of record 5. It and the new record 7 no longer block the clear of all.
  Shared.FindRecord(ContentHandle(5))->State = 3;
  Shared.FindOrAddRecord(ContentHandle(7));
  EXPECT_TRUE(Shared.ClearSharedFiles());
  EXPECT_EQ(Shared.GetRecordCount(), 0);
}

// Records the join events the frame step queues.
class JoinRecordingService : public OnlinePlatformService {
 public:
  JoinRecordingService() : OnlinePlatformService(InternedName(u"PlatformTest"), InternedName(u"Join")) {}
  // Replaces the normal handling of a finished event with a note of its number, so the test sees
  // how many events arrived and which ones.
  void OnSdkEventFinished(const SdkEventBase& Event) override { Seen.push_back(Event.CallbackId); }
  std::vector<int32_t> Seen;
};

TEST(PlatformFrame, APendingJoinWaitsForABoundListener) {
  for (const int32_t Kind : {1, 2}) {
    SCOPED_TRACE(Kind);
    JoinRecordingService Service;
    OnlinePlatformSubsystem Runner(&Service);
    // The runner is a local declared after the service and is destroyed first. The pointer is
    // therefore set back to null at the end of the pass, before either is destroyed.
    Service.TaskRunner = &Runner;
    Service.SessionState = MakeShared<PlatformSessionState>();
    Service.SessionState->PendingJoinKind = Kind;
    Service.SessionState->PendingJoinText = String(u"+connect 1");
    Service.Tick(0.1f);
    // A second tick shows that waiting neither loses the join nor clears its kind.
    Service.Tick(0.1f);
    EXPECT_TRUE(Service.Seen.empty()) << "no listener yet";
    EXPECT_EQ(Service.SessionState->PendingJoinKind, Kind);
    // The listener does nothing. That one is bound is enough to release the join, and the event is
    // observed through OnSdkEventFinished.
    Service.SessionState->JoinListeners.AddEventDelegate(
        ServiceEvent<const SdkEventBase&>::FunctionType::CreateLambda([](const SdkEventBase&) {}));
    Service.Tick(0.1f);  // queued now
    Service.Tick(0.1f);  // delivered
    // One tick more than delivery needs, to catch a join that would be queued again.
    Service.Tick(0.1f);
    EXPECT_EQ(Service.Seen, (std::vector<int32_t>{Kind == 1 ? 333 : 337})) << "exactly one event";
    EXPECT_EQ(Service.SessionState->PendingJoinKind, 0);
    Service.TaskRunner = nullptr;
  }
}

// Records what the frame and the shutdown ask of the seventh object and of
// the authentication step.
class RecordingActions final : public PlatformStartableInterface {
 public:
  explicit RecordingActions(std::vector<std::string>& Log) : Log(Log) {}
  bool Start() override {
    Log.push_back("start");
    return true;
  }
  void Stop() override { Log.push_back("stop"); }
  // The time step is logged in tenths, cut down to a whole number: 0.5 becomes 5, and 0.25 becomes
  // 2.
  void TickFrame(float Delta) override { Log.push_back("actions " + std::to_string(int(Delta * 10))); }
  std::vector<std::string>& Log;
};
class RecordingStep final : public PlatformFrameStep {
 public:
  explicit RecordingStep(std::vector<std::string>& Log) : Log(Log) {}
  void RunFrameStep(float Delta) override { Log.push_back("authentication " + std::to_string(int(Delta * 10))); }
  std::vector<std::string>& Log;
};

TEST(PlatformFrame, TheSeventhObjectRunsOnlyOnceStartedAndTheAuthenticationStepLast) {
  for (const bool Started : {false, true}) {
    SCOPED_TRACE(Started);
    // Declared before the service, so it outlives the objects that write to it through a
    // reference, also while the service is destroyed.
    std::vector<std::string> Log;
    OnlinePlatformService Service(InternedName(u"PlatformTest"), InternedName(u"Frame"));
    Service.Interfaces[OnlinePlatformService::Service7] = OnlineInterfaceRef(new RecordingActions(Log));
    // Placing the object in its slot does not start it; the getter does. Without this call it gets
    // no ticks and no stop at shutdown.
    if (Started) Service.GetService7();
    Service.Tick(0.5f);
    // Set between the two ticks, so the first tick logs only the seventh object. In the second,
    // the authentication entry must come after it.
    Service.AuthenticationManager = MakeShared<RecordingStep>(Log);
    Service.Tick(0.25f);
    Service.Shutdown();
    const std::vector<std::string> Expected =
        Started ? std::vector<std::string>{"start", "actions 5", "actions 2", "authentication 2", "stop"}
                : std::vector<std::string>{"authentication 2"};
    EXPECT_EQ(Log, Expected);
  }
}

// ---- The console keywords

class FakeUserQueries final : public PlatformUserQueryCommands {
 public:
  void StartUserQuery(const OnlineUniqueIdRef& User) override { Started.push_back(User); }
  uint64_t AddUserQueryDone(const DoneFunction& Done) override { return Listeners.AddEventDelegate(Done); }
  void RemoveUserQueryDone(uint64_t Handle) override {
    // Noted before the clear, which would set this local copy of the handle to 0.
    Removed.push_back(Handle);
    Listeners.ClearEventDelegateByHandle(Handle);
  }
  DynArray<UserQueryRecord> ReadUserRecords(const OnlineUniqueIdRef&) override {
    DynArray<UserQueryRecord> Records;
    // Two records in a fixed order, with the text in the second position, so the applied texts can
    // be compared with what was read.
    for (const char16_t* Text : {u"first", u"second"}) {
      UserQueryRecord& Record = Records[Records.AddDefaulted()];
      Record.Texts[1] = String(Text);
    }
    return Records;
  }
  void ApplyUserRecord(const OnlineUniqueIdRef&, const String& Text, int32_t Count, bool Flag) override {
    Applied.push_back(Text);
    EXPECT_EQ(Count, 1);
    EXPECT_TRUE(Flag);
  }
  ServiceEvent<bool, const OnlineUniqueIdRef&> Listeners;
  std::vector<OnlineUniqueIdRef> Started;
  std::vector<uint64_t> Removed;
  std::vector<String> Applied;
};

class FakeLobbySessions final : public OnlineInterfaceBase, public PlatformLobbyCommands {
 public:
  void LeaveUnusedLobbies() override { ++Leaves; }
  int32_t Leaves = 0;
};

// Answers the user-query number from a member that the test can exchange and leaves other numbers
// to the base class. While the member is empty, the service behaves as if it had no such
// interface.
class CommandService final : public OnlinePlatformService {
 public:
  CommandService() : OnlinePlatformService(InternedName(u"PlatformTest"), InternedName(u"Commands")) {}
  OnlineInterfaceRef GetCommandInterface(OnlineCommandInterfaceSlot Slot) override {
    if (int32_t(Slot) == UserQueryGetterNumber) return Queries;
    return OnlinePlatformService::GetCommandInterface(Slot);
  }
  OnlineInterfaceRef Queries;
};

TEST_F(PlatformObjectsTest, ConsoleKeywordsReachTheirInterfacesAndLeaveTheCursorAlone) {
  CommandService Commands;
  auto Run = [&](const char16_t* Text) {
    const char16_t* Cursor = Text;
    const bool Handled = Commands.HandleCommand(nullptr, Cursor, nullptr);
    EXPECT_EQ(Cursor, Text) << "the caller's cursor does not move";
    return Handled;
  };
  struct Case {
    const char16_t* Text;
    bool WithSessions;
    bool Handled;
    int32_t Leaves;
  };
  // Leading spaces and lower case are accepted, but a longer word is not the keyword. LEAVELOBBIES
  // counts as handled only with a session interface, while USERQUERY counts as handled even when
  // nobody can answer it.
  const Case Cases[] = {
      {u"LEAVELOBBIES", false, false, 0}, {u"  leavelobbies", true, true, 1}, {u"LEAVELOBBIESNOW", true, false, 0},
      {u"SESSIONDUMP", true, false, 0},   {u"ELSE", true, false, 0},          {u"USERQUERY", false, true, 0},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Narrow(String(Each.Text)));
    auto* Sessions = Each.WithSessions ? new FakeLobbySessions() : nullptr;
    // The slot owns the object and the raw pointer only reads its counter. The next row replaces
    // the object, so the counter is read within the row.
    Commands.Interfaces[OnlinePlatformService::SessionService] = OnlineInterfaceRef(Sessions);
    EXPECT_EQ(Run(Each.Text), Each.Handled);
    if (Sessions) {
      EXPECT_EQ(Sessions->Leaves, Each.Leaves);
    }
  }
  EXPECT_TRUE(GetPendingUserQueries().IsEmpty()) << "no user-query interface: nothing registered";

  auto* Queries = new FakeUserQueries();
  Commands.Queries = OnlineInterfaceRef(Queries);
  EXPECT_TRUE(Run(u"USERQUERY"));
  ASSERT_EQ(Queries->Started.size(), 1u);
  // The query is for the local user, whose id SetUp gave to the controller.
  EXPECT_EQ(static_cast<const PlatformUniqueIdObject&>(*Queries->Started[0]).GetId().GetValue(), OwnId);
  EXPECT_TRUE(Run(u"USERQUERY")) << "a second query replaces the first one's listener";
  ASSERT_EQ(Queries->Removed.size(), 1u);
  EXPECT_EQ(GetPendingUserQueries().GetCount(), 1);

  // A good answer applies both records in order and then removes its listener. That is the second
  // removal, after the one made when the second query replaced the first.
  Queries->Listeners.TriggerEvent(true, Queries->Started[0]);
  EXPECT_EQ(Queries->Applied, (std::vector<String>{String(u"first"), String(u"second")})) << "applied once";
  EXPECT_EQ(Queries->Removed.size(), 2u);
  EXPECT_TRUE(GetPendingUserQueries().IsEmpty());
  Queries->Listeners.TriggerEvent(true, Queries->Started[0]);
  EXPECT_EQ(Queries->Applied.size(), 2u) << "the listener left with its answer";

  EXPECT_TRUE(Run(u"USERQUERY"));
  Queries->Listeners.TriggerEvent(false, Queries->Started[0]);
  EXPECT_EQ(Queries->Applied.size(), 2u) << "a failed answer applies nothing";
  EXPECT_TRUE(GetPendingUserQueries().IsEmpty());

  // A query still waiting when its service shuts down leaves no entry.
  auto* Held = new FakeUserQueries();
  Commands.Queries = OnlineInterfaceRef(Held);
  // The same object also goes into a numbered slot, so it is reachable both through the getter and
  // through the service's own list when Shutdown runs.
  Commands.Interfaces[OnlinePlatformService::Service10] = Commands.Queries;
  EXPECT_TRUE(Run(u"USERQUERY"));
  EXPECT_EQ(GetPendingUserQueries().GetCount(), 1);
  Commands.Shutdown();
  EXPECT_TRUE(GetPendingUserQueries().IsEmpty());
}

// ---- Completion callables

struct StatusReceiver {
  void OnStatus(const OnlineUniqueIdBase*, bool) { ++*Runs; }
  int32_t* Runs = nullptr;
};

TEST(PlatformCallables, DeferredAnswersAndStatusNotifications) {
  OnlineServiceBase Owner(InternedName(u"PlatformTest"), InternedName(u"Callables"));
  int32_t Code = -1;
  // A non-null marker that is never dereferenced. Finding null later proves that the completion
  // ran and was given null.
  const OnlineUniqueIdBase* SeenId = reinterpret_cast<const OnlineUniqueIdBase*>(1);
  String SeenText;
  const auto Completion = FriendsAnswerCallable::CreateLambda(
      [&](int32_t, const OnlineUniqueIdBase* Id, const String& Text, const OnlineResult& Result) {
        Code = Result.Code;
        SeenId = Id;
        SeenText = Text;
      });
  WeakRef<const OnlineUniqueIdBase> Gone;
  {
    const OnlineUniqueIdRef Temporary = MakeShared<const PlatformUniqueIdObject>(PlatformUniqueId(OwnId));
    // Only a weak reference leaves the block. The id dies with Temporary, before the queued
    // request gets to run.
    Gone = WeakRef<const OnlineUniqueIdBase>(Temporary);
  }
  QueueFriendsDeferredRequest(Owner, 0, Gone, String(u"list"), Completion);
  EXPECT_EQ(Code, -1) << "runs on the next tick";
  Owner.RunQueuedMainThreadCalls();
  EXPECT_EQ(Code, 14);
  EXPECT_EQ(SeenId, nullptr) << "an id that is gone is passed as null";
  EXPECT_EQ(SeenText, String(u"list"));

  uint64_t Word = 0;
  String Message;
  // The failure answer keeps the number 77 until the queue runs and then passes it back with the
  // result, so a caller can match the answer to its request.
  Owner.QueueMainThreadCall(MakeDeferredFailureAnswer(
      77, FailureAnswerCallable::CreateLambda([&](uint64_t W, const OnlineResult& Result) {
        Word = W;
        Code = Result.Code;
        Message = Result.Message;
      })));
  Owner.RunQueuedMainThreadCalls();
  EXPECT_EQ(Word, 77u);
  EXPECT_EQ(Code, 17);
  EXPECT_EQ(Message.GetLength(), 31);

  std::vector<std::string> Calls;
  NotifyUserStatus(nullptr, nullptr, true, true);  // no record: nothing
  UserStatusCallables Callables;
  Callables.StatusCallable = decltype(Callables.StatusCallable)::CreateLambda(
      [&](const OnlineUniqueIdBase*, bool A) { Calls.push_back(A ? "status on" : "status off"); });
  NotifyUserStatus(&Callables, nullptr, true, false);
  Callables.StatusDetailCallable = decltype(Callables.StatusDetailCallable)::CreateLambda(
      [&](const OnlineUniqueIdBase*, bool, bool B) { Calls.push_back(B ? "detail on" : "detail off"); });
  NotifyUserStatus(&Callables, nullptr, false, true);
  // The first call runs with only the status function bound. The second, with false and true, runs
  // both: the status function gets the first flag and the detail function reports the second,
  // status before detail.
  EXPECT_EQ(Calls, (std::vector<std::string>{"status on", "status off", "detail on"}));
  // A binding whose object is gone is not ready: it is not run.
  int32_t StaleRuns = 0;
  {
    const SharedRef<StatusReceiver> Receiver = MakeShared<StatusReceiver>();
    Receiver->Runs = &StaleRuns;
    // A weak binding does not keep its receiver alive. It runs once inside the block, and after
    // the block it still exists but has no object to call.
    Callables.StatusCallable =
        decltype(Callables.StatusCallable)::CreateWeak(Receiver, &StatusReceiver::OnStatus);
    NotifyUserStatus(&Callables, nullptr, true, true);
    EXPECT_EQ(StaleRuns, 1);
  }
  EXPECT_FALSE(Callables.StatusCallable.ExecuteIfBound(nullptr, true));
  NotifyUserStatus(&Callables, nullptr, true, true);
  EXPECT_EQ(StaleRuns, 1);

  // Set to true so that the false from the callback can be seen. The callback runs inside the call
  // itself, since no queue is run before the checks, and the call returns false as well.
  bool Reported = true;
  String Said;
  EXPECT_FALSE(UnsupportedOperationB(
      3, 0, BoundFunction<void(int32_t, bool, uint64_t, const String&)>::CreateLambda(
                [&](int32_t, bool Ok, uint64_t, const String& Text) {
                  Reported = Ok;
                  Said = Text;
                })));
  EXPECT_FALSE(Reported);
  EXPECT_EQ(Said.GetLength(), 36);
  Owner.Shutdown();
}

}  // namespace
}  // namespace platform_objects_test
