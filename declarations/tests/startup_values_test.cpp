// The host modules' start-up values, tables and service objects: the
// processor description through a fake processor, the mask rule, and what
// the declarations of both parts built.
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "declarations/common/setting_declarations.h"
#include "declarations/common/startup_globals.h"
#include "declarations/common/text_declarations.h"
#include "declarations/tests/declaration_fixture.h"
#include "host/io/format_version.h"
#include "host/startup/host_time.h"
#include "host/testing/counting_allocator.h"
#include "platform/cpu_id.h"

namespace {

// Lays sixteen bytes over the four registers in memory order, the way a leaf that returns text
// delivers it. The argument must have sixteen readable bytes, which a literal of fifteen
// characters gives through its terminating zero.
CpuIdRegisters Text(const char* Sixteen) {
  CpuIdRegisters R;
  std::memcpy(&R, Sixteen, 16);
  return R;
}

// A fake processor answers the leaf queries from a table filled in SetUp, so the expected
// description does not depend on the machine running the test. The highest extended leaf is left
// open there, because Describe sets it for each case.
class ProcessorDescription : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registers are given in the order a, b, c, d, while the vendor text is read as b, d, c.
    // Stored low byte first, 0x756E6547 is the bytes 47 65 6E 75, "Genu"; then come "ineI" from d
    // and "ntel" from c.
    Fake.SetLeaf(0, 0, CpuIdRegisters{1, 0x756E6547, 0x6C65746E, 0x49656E69});  // b d c: "GenuineIntel"
    Fake.SetLeaf(1, 0, CpuIdRegisters{0x000906EA, 0, 0x7FFAFBBF, 0});
    Fake.SetLeaf(0x80000002u, 0, Text("Test Processor  "));
    Fake.SetLeaf(0x80000003u, 0, Text("of the census 12"));
    Fake.SetLeaf(0x80000004u, 0, Text("3456789ABCDEFGH"));
    // The expected line size is the low byte of the third register, 0x80. The higher bits are set
    // as well, so a description that took the whole register would give 0x01006080 and fail.
    Fake.SetLeaf(0x80000006u, 0, CpuIdRegisters{0, 0, 0x01006080, 0});  // a line of 128 bytes
    SetCpuIdOverrideForTesting(&Fake);
  }
  // The override is a pointer to a member of this fixture, so it has to be taken back before the
  // fixture is destroyed; otherwise a later query would read a dead object.
  void TearDown() override { SetCpuIdOverrideForTesting(nullptr); }
  // Describes the fake processor with a chosen limit for the extended leaves. The fake keeps its
  // answers for the leaves above that limit, so nothing but the limit check in DescribeProcessor
  // can keep them out of the result. The brand buffer is filled with a non-zero pattern first,
  // which makes a byte that the function leaves untouched visible to the caller.
  ProcessorInfo Describe(uint32_t HighestExtended, uint8_t HasCpuId = 1) {
    Fake.SetLeaf(0x80000000u, 0, CpuIdRegisters{HighestExtended, 0, 0, 0});
    ProcessorInfo Info;
    std::memset(Info.Brand, 0x55, sizeof(Info.Brand));  // what an earlier value left
    Info.HasCpuId = HasCpuId;
    DescribeProcessor(Info);
    return Info;
  }
  CpuIdOverride Fake;
};

TEST_F(ProcessorDescription, LeavesAskedAsTheHighestExtendedLeafAllows) {
  struct Case {
    uint32_t Highest;
    bool Brand;
    int32_t CacheLine;
  };
  // Below 0x80000004 no brand; the cache-line leaf only where it exists
  // (otherwise 64 stays, not what another leaf would answer).
  for (const Case& C : {Case{0x80000003u, false, 64}, Case{0x80000004u, true, 64}, Case{0x80000005u, true, 64},
                        Case{0x80000006u, true, 0x80}, Case{0x80000008u, true, 0x80}, Case{0, false, 64}}) {
    SCOPED_TRACE(C.Highest);
    const ProcessorInfo Info = Describe(C.Highest);
    EXPECT_STREQ(Info.Vendor, "GenuineIntel");
    EXPECT_EQ(Info.Signature, 0x000906EAu);
    EXPECT_EQ(Info.FeatureFlags, 0x7FFAFBBFu);
    EXPECT_EQ(Info.CacheLineSize, C.CacheLine);
    if (C.Brand) {
      // Three leaves of 16 bytes make 48: two full texts and one of fifteen characters with its
      // zero. Comparing 48 bytes therefore checks the terminator too.
      EXPECT_EQ(std::memcmp(Info.Brand, "Test Processor  of the census 123456789ABCDEFGH", 48), 0);
    }
    const char Zero[64] = {};
    // With a brand, the 16 bytes behind it must be zero; without one, all 64 must be. Since
    // Describe filled the buffer with 0x55, this shows that the function clears it itself.
    EXPECT_EQ(std::memcmp(Info.Brand + (C.Brand ? 48 : 0), Zero, C.Brand ? 16 : 64), 0);
  }
}

// The fake is still installed and would answer with a vendor and a signature, so empty results
// show that HasCpuId alone decides whether the leaves are asked. Vendor and Signature start with
// other values, because the defaults have to replace what was there and not merely be left alone.
TEST_F(ProcessorDescription, WithoutTheInstructionOnlyTheDefaults) {
  ProcessorInfo Info;
  Info.HasCpuId = 0;
  std::memset(Info.Vendor, 'x', sizeof(Info.Vendor));
  Info.Signature = 7;
  DescribeProcessor(Info);
  EXPECT_EQ(Info.CacheLineSize, 64);
  EXPECT_STREQ(Info.Vendor, "");
  EXPECT_EQ(Info.Signature, 0u);
}

// The count is reduced to its low five bits before the shift, since shifting a 32-bit value by 32
// is undefined in C++. So 33 becomes 1 and gives mask 1, and -1 becomes 31 and gives 0x7FFFFFFF. A
// count of 32 or 64 becomes 0 and gives an empty mask, not a full one.
TEST(RenderMask, BitCountsTakenModulo32WithoutAShiftOf32) {
  const std::pair<int32_t, uint32_t> Cases[] = {{0, 0},  {1, 1},          {5, 31},        {31, 0x7FFFFFFFu},
                                                {32, 0}, {33, 1},         {-1, 0x7FFFFFFFu}, {64, 0}};
  for (auto [Bits, Mask] : Cases) EXPECT_EQ(MaskOfBitCount(Bits), Mask) << Bits;
}

TEST(WallClock, TimeOfDayOfMidnightIsZero) {
  // One day in ticks: 86400 seconds of 10000000 ticks.
  const int64_t Day = 864000000000ll;
  EXPECT_EQ(TimeOfDay(0), 0.0);
  EXPECT_EQ(TimeOfDay(DateTime::FromParts(2026, 12, 18).Ticks), 0.0);
  // Whole days drop out and the rest is returned in seconds: three days and ten seconds give 10.0.
  EXPECT_EQ(TimeOfDay(3 * Day + 10 * DateTime::TicksPerSecond), 10.0);
  // The last tick before midnight still belongs to the old day, so the result lies just under
  // 86400 and does not wrap to zero. The expected value uses the same multiplication, which is why
  // an exact comparison works.
  EXPECT_EQ(TimeOfDay(Day - 1), double(Day - 1) * WallClockScale);
}

// Base of the tests that look at what the declarations built. A test usually calls RunAll to carry
// out the start-up, then uses Of to find the records of one kind and casts their Storage to the
// type that kind stands for. The cast is unchecked, so kind and type have to be paired correctly
// in the test.
class StartupValuesTest : public DeclarationTest {
 protected:
  // Collects the records of one kind from the steps of one part, in the order in which the steps
  // are visited; tests that index the result depend on that order. It runs no declaration. The
  // pointers lead into the declaration units' own tables, so running a step again changes the
  // global but leaves the collected records usable.
  static std::vector<const OtherGlobalRecord*> Of(int32_t Part, OtherGlobalKind Kind) {
    std::vector<const OtherGlobalRecord*> Out;
    VisitPartSteps(Part, DeclarationKind::OtherGlobal, [&](const DeclarationUnit& U, uint16_t Row) {
      if (U.Others[Row].Kind == Kind) Out.push_back(&U.Others[Row]);
    });
    return Out;
  }
};

TEST_F(StartupValuesTest, FirstPartValuesAndTables) {
  RunAll();
  const auto Spans = Of(1, OtherGlobalKind::Timespan);
  ASSERT_EQ(Spans.size(), 1u);
  EXPECT_EQ(static_cast<const Timespan*>(Spans[0]->Storage)->Ticks, 10 * DateTime::TicksPerSecond);
  // Six distinct thread slots, three of them with an exit step.
  const auto Slots = Of(1, OtherGlobalKind::ThreadSlot);
  ASSERT_EQ(Slots.size(), 6u);
  // A set drops duplicates, so a size equal to the number of records proves that no two globals
  // were given the same slot.
  std::set<uint32_t> Distinct;
  int32_t WithExit = 0;
  for (const OtherGlobalRecord* R : Slots) {
    Distinct.insert(*static_cast<const uint32_t*>(R->Storage));
    // Variant is 1 for a slot with an exit step and 0 for one without, so the sum is a count.
    WithExit += R->Variant;
  }
  EXPECT_EQ(Distinct.size(), 6u);
  EXPECT_EQ(WithExit, 3);
  // Three fresh identifiers.
  std::set<std::vector<uint8_t>> Ids;
  for (const OtherGlobalRecord* R : Of(1, OtherGlobalKind::UniqueId)) {
    EXPECT_TRUE(static_cast<const Guid*>(R->Storage)->IsValid());
    const auto* B = static_cast<const uint8_t*>(R->Storage);
    // The sixteen raw bytes serve as the key, so two equal identifiers would fall together and
    // make the set smaller than three.
    Ids.insert(std::vector<uint8_t>(B, B + 16));
  }
  EXPECT_EQ(Ids.size(), 3u);
  // The character arrays: 12, 2 and 14 characters, each then a zero unit.
  std::vector<int32_t> Lengths;
  for (const OtherGlobalRecord* R : Of(1, OtherGlobalKind::CharArray)) {
    const auto* A = static_cast<const FixedCharArray*>(R->Storage);
    // Number counts 16-bit units without the closing zero, hence two bytes per unit here and the
    // separate check of the unit at index Number.
    EXPECT_EQ(std::memcmp(A->Units, R->Text, 2 * size_t(R->Number)), 0);
    EXPECT_EQ(A->Units[R->Number], 0);
    Lengths.push_back(R->Number);
  }
  EXPECT_EQ(Lengths, (std::vector<int32_t>{12, 2, 14}));
  // The nine-entry table keeps its keys in declaration order, not sorted.
  const auto Nine = Of(1, OtherGlobalKind::NineTable);
  ASSERT_EQ(Nine.size(), 1u);
  const auto& Table = *static_cast<const DynArray<NineTableEntry>*>(Nine[0]->Storage);
  ASSERT_EQ(Table.GetCount(), 9);
  // The keys skip from 5 to 9 and end with 8, so a table that was sorted or filled by counting
  // would not match.
  const int32_t Keys[9] = {0, 1, 2, 3, 4, 5, 9, 10, 8};
  for (int32_t i = 0; i < 9; ++i) {
    EXPECT_EQ(Table[i].Key, Keys[i]);
    EXPECT_EQ(Table[i].Zero, 0u);
    EXPECT_EQ(Table[i].Scale, 1.0f);
    // Both sides are conditions: the value must be zero for key 2 and must differ from zero for
    // the other eight keys.
    EXPECT_EQ(Table[i].Value == 0.0f, Keys[i] == 2);
  }
  // The list table: list 0 empty with no storage at all.
  const auto Lists = Of(1, OtherGlobalKind::ListTable);
  ASSERT_EQ(Lists.size(), 1u);
  const auto& L = static_cast<const ListTable*>(Lists[0]->Storage)->Lists;
  ASSERT_EQ(L.GetCount(), 6);
  EXPECT_EQ(L[0].GetCount(), 0);
  // A capacity of zero tells a list that was never allocated from one that was allocated and then
  // emptied; the count alone could not.
  EXPECT_EQ(L[0].GetCapacity(), 0);
  EXPECT_EQ(std::vector<int32_t>(L[1].begin(), L[1].end()), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(std::vector<int32_t>(L[2].begin(), L[2].end()), (std::vector<int32_t>{3, 5, 7, 11}));
  EXPECT_EQ(std::vector<int32_t>(L[3].begin(), L[3].end()), (std::vector<int32_t>{2, 4, 6, 8, 9, 10}));
  // Lists 4 and 5 have the same eight elements, with 10 left out between 8 and 12.
  for (int32_t i : {4, 5}) {
    EXPECT_EQ(std::vector<int32_t>(L[i].begin(), L[i].end()), (std::vector<int32_t>{2, 4, 6, 8, 12, 14, 16, 18}));
  }
}

TEST_F(StartupValuesTest, LocksSetsMaskPairAndHeapObjects) {
  RunAll();
  EXPECT_EQ(Of(1, OtherGlobalKind::LockWord).size(), 6u);
  for (const OtherGlobalRecord* R : Of(1, OtherGlobalKind::LockedSet)) {
    EXPECT_TRUE(static_cast<const LockedSet*>(R->Storage)->Set.IsEmpty());
  }
  const auto Doubles = Of(1, OtherGlobalKind::DoubleSet);
  ASSERT_EQ(Doubles.size(), 1u);
  const auto* Sets = static_cast<const DoubleSet*>(Doubles[0]->Storage);
  // The two pointers lead into the object itself, Current to A and Other to B. The object
  // therefore has to stay at its address: a bytewise copy would still point into the old one.
  EXPECT_EQ(Sets->Current, &Sets->A);
  EXPECT_EQ(Sets->Other, &Sets->B);
  EXPECT_NE(Sets->Current, Sets->Other);
  EXPECT_TRUE(Sets->A.IsEmpty() && Sets->B.IsEmpty());
  // An empty set has no buckets yet, so building this global needs no hash storage.
  EXPECT_EQ(Sets->A.GetBucketCount(), 0);
  // The mask pair: both sub-objects with (1 << 5) - 1, the member 1.
  const auto Pairs = Of(1, OtherGlobalKind::MaskPair);
  ASSERT_EQ(Pairs.size(), 1u);
  const auto* Pair = static_cast<const RenderMaskPair*>(Pairs[0]->Storage);
  EXPECT_EQ(Pair->First.Mask, 31u);
  EXPECT_EQ(Pair->Second.Mask, 31u);
  EXPECT_EQ(Pair->First.Initialised + Pair->Second.Initialised, 2u);
  EXPECT_EQ(Pair->Member, 1);
  // The 72-byte object: table, -1, 4, zeros and the lowest float widened.
  const auto Heap = Of(1, OtherGlobalKind::HeapObject72);
  ASSERT_EQ(Heap.size(), 1u);
  // There are two levels here: the global's storage holds a pointer, and the object with the
  // fields is a separate heap block behind it.
  const auto* Object = static_cast<const HeapObject72*>(static_cast<const HeapPointerGlobal*>(Heap[0]->Storage)->Object);
  ASSERT_NE(Object, nullptr);
  EXPECT_EQ(Object->ClassTable, &HeapObject72ClassTable);
  EXPECT_EQ(Object->Index, -1);
  EXPECT_EQ(Object->Tag, 4);
  // Widening a float to double is exact, so the lowest float can be compared without a tolerance.
  EXPECT_EQ(Object->Lowest, -3.4028234663852886e38);
  // The OR of several words is zero only if each of them is zero, so one comparison covers all
  // five.
  EXPECT_EQ(Object->Words[0] | Object->Words[1] | Object->Words[2] | Object->Zero[0] | Object->Zero[1], 0u);
  for (const OtherGlobalRecord* R : Of(1, OtherGlobalKind::ZeroedObject24)) {
    const auto* Zeroed = static_cast<const ZeroedObject24*>(static_cast<const HeapPointerGlobal*>(R->Storage)->Object);
    ASSERT_NE(Zeroed, nullptr);
    EXPECT_EQ(Zeroed->Words[0] | Zeroed->Words[1] | Zeroed->Words[2], 0u);
  }
  // Two sequenced values of one counter: consecutive, in run order.
  const auto Sequenced = Of(1, OtherGlobalKind::SequencedValue);
  ASSERT_EQ(Sequenced.size(), 2u);
  EXPECT_EQ(Sequenced[0]->Source, Sequenced[1]->Source);
  const uint64_t First = *static_cast<const uint64_t*>(Sequenced[0]->Storage);
  const uint64_t Second = *static_cast<const uint64_t*>(Sequenced[1]->Storage);
  // Both values draw on the same counter, so the one declared later is higher by one. The
  // comparison uses the low 32 bits and unsigned arithmetic, so it also holds where the counter
  // wraps: after 0xFFFFFFFF comes 0.
  EXPECT_EQ(uint32_t(Second), uint32_t(First) + 1);
}

// Each slot step puts a link at the front of one shared list, so walking from the head meets the
// slots in reverse order of declaration. The test first checks the targets as a block of memory,
// then walks the list against the records.
TEST_F(StartupValuesTest, PointerSlotListRunsBackwardsWithItsBackLinks) {
  RunAll();
  const auto Slots = Of(2, OtherGlobalKind::PointerSlot);
  ASSERT_EQ(Slots.size(), 35u);
  void** Head = Slots[0]->Pointers;
  // The 35 targets: one block of 35 consecutive globals, declared in an
  // order of their own.
  std::set<void*> Targets;
  void** Lowest = static_cast<void**>(Slots[0]->Storage);
  for (const OtherGlobalRecord* R : Slots) {
    Targets.insert(R->Storage);
    Lowest = std::min(Lowest, static_cast<void**>(R->Storage));
    EXPECT_EQ(R->Pointers, Head);
  }
  EXPECT_EQ(Targets.size(), 35u);
  // Thirty-five different addresses that all lie less than 35 places above the lowest must fill
  // offsets 0 to 34 without a gap. That proves one contiguous block without naming the globals.
  for (void* T : Targets) EXPECT_LT(static_cast<void**>(T) - Lowest, 35);
  // The second record's target is not the neighbour of the first one's, so the order of the steps
  // cannot be replaced by a loop over addresses.
  EXPECT_NE(Slots[1]->Storage, static_cast<void*>(static_cast<void**>(Slots[0]->Storage) + 1));
  // From the head: the last link added first; every PrevLink at the head or
  // at the predecessor's Next.
  void** Expected = Head;
  auto* Link = static_cast<PointerSlotLink*>(*Head);
  for (int32_t i = 34; i >= 0; --i) {
    ASSERT_NE(Link, nullptr);
    EXPECT_EQ(Link->Target, Slots[i]->Storage);
    EXPECT_EQ(Link->PrevLink, Expected);
    Expected = &Link->Next;
    Link = static_cast<PointerSlotLink*>(Link->Next);
  }
}

TEST_F(StartupValuesTest, NamedRecordsTwelveTableAndTheStartUpRoutine) {
  RunAll();
  const auto Named = Of(2, OtherGlobalKind::NamedRecord);
  ASSERT_EQ(Named.size(), 2u);
  const auto* A = static_cast<const NamedRecord*>(Named[0]->Storage);
  const auto* B = static_cast<const NamedRecord*>(Named[1]->Storage);
  // The two records get consecutive numbers, 256 and then 257, in the order in which their steps
  // run.
  EXPECT_EQ(A->Id, 256);
  EXPECT_EQ(B->Id, 257);
  EXPECT_FALSE(A->Name == B->Name);
  EXPECT_EQ(A->Second, 1);
  EXPECT_EQ(A->Eight.GetCapacity(), 8);
  EXPECT_EQ(A->Four.GetCapacity(), 4);
  // Both arrays are empty although they already have room for eight and four elements: the space
  // is reserved when the record is made.
  EXPECT_EQ(A->Eight.GetCount() + A->Four.GetCount(), 0);
  const auto Twelve = Of(2, OtherGlobalKind::TwelveTable);
  ASSERT_EQ(Twelve.size(), 1u);
  const auto& Elements = static_cast<const TwelveTable*>(Twelve[0]->Storage)->Elements;
  ASSERT_EQ(Elements.GetCount(), 12);
  // The twelve elements are six rows of two constants, taken in the order that TwelveTableOrder
  // gives. For i = 2, elements 4 and 5 are the two constants of row TwelveTableOrder[2].
  for (int32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(Elements[2 * i], TwelveTableConstants[TwelveTableOrder[i]][0]);
    EXPECT_EQ(Elements[2 * i + 1], TwelveTableConstants[TwelveTableOrder[i]][1]);
  }
  const auto Routines = Of(2, OtherGlobalKind::StartupRoutine);
  ASSERT_EQ(Routines.size(), 1u);
  const auto* State = static_cast<const StartupRoutineState*>(Routines[0]->Storage);
  EXPECT_EQ(State->Flag, 0);
  EXPECT_EQ(State->ExitRegistered, 1);
  EXPECT_EQ(State->HasRecord, 1);
  EXPECT_EQ(LastPlatformValueSetting.Value, 6u);
  EXPECT_DOUBLE_EQ(LastPlatformValueSetting.Scaled, 6 * PlatformValueScale);
  EXPECT_EQ(LastPlatformValueSetting.Third, 0);
}

// Drives the start-up routine directly with a record of its own and a scripted platform value,
// first present and then absent. The value 4294967295 has all 32 bits set: read as signed it would
// be -1 and the scaled result would be negative.
TEST_F(StartupValuesTest, ValueSixIsScaledAsUnsignedAndSkippedWhenAbsent) {
  static GlobalStorage<StartupValueStorageSize, 8> Storage{};  // its exit step runs after the test
  const OtherGlobalRecord Record{OtherGlobalKind::StartupRoutine, &Storage, nullptr, nullptr, nullptr, 0, 0};
  PlatformValueScript Script{true, 4294967295u};
  SetPlatformValueForTesting(&Script);
  ASSERT_TRUE(DeclareStartupGlobal(Record));
  EXPECT_EQ(LastPlatformValueSetting.Value, 4294967295u);
  EXPECT_EQ(LastPlatformValueSetting.Scaled, 4294967295.0 * PlatformValueScale);
  const int32_t Calls = LastPlatformValueSetting.Calls;
  // The hook was given the script's address, so changing the script here takes effect in the next
  // run without installing it again.
  Script.Available = false;
  ASSERT_TRUE(DeclareStartupGlobal(Record));
  // The setter would count its call, so an unchanged count shows that it was not run, which the
  // last value alone could not show.
  EXPECT_EQ(LastPlatformValueSetting.Calls, Calls);  // no setter
  const auto* State = reinterpret_cast<const StartupRoutineState*>(&Storage);
  EXPECT_EQ(State->Ready, 0);  // the final flag is set all the same (pointer null)
  EXPECT_EQ(State->Flag, 0);
  // The script is a local variable, so the hook has to let go of it before the test returns.
  SetPlatformValueForTesting(nullptr);
}

}  // namespace

namespace {

TEST_F(StartupValuesTest, ServiceObjectsBoundCallsAndNames) {
  RunAll();
  std::map<int32_t, int32_t> Types;
  int32_t Ready = 0;
  for (const OtherGlobalRecord* R : Of(1, OtherGlobalKind::ServiceObject)) {
    const auto* Object = static_cast<const DeclaredServiceObject*>(R->Storage);
    EXPECT_EQ(Object->Constructed, 1u);
    // Counts the objects by type. The expected map adds up to twelve: four of type 1, two of type
    // 2 and one each of types 3 to 8.
    ++Types[Object->Type];
    Ready += Object->Ready;
  }
  // Eleven of seven types (four of one, two of another) and one with its
  // ready byte.
  EXPECT_EQ(Types, (std::map<int32_t, int32_t>{{1, 4}, {2, 2}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}}));
  EXPECT_EQ(Ready, 1);
  for (const OtherGlobalRecord* R : Of(1, OtherGlobalKind::PredefinedNameValue)) {
    EXPECT_TRUE(*static_cast<const InternedName*>(R->Storage) == InternedName(PredefinedName::Default));
  }
  const auto Empty = Of(2, OtherGlobalKind::EmptyNameString);
  ASSERT_EQ(Empty.size(), 1u);
  // The string is compared with what a default name turns into, not with a text written out here,
  // so the test follows the name type if that text changes.
  EXPECT_TRUE(*static_cast<const String*>(Empty[0]->Storage) == InternedName().ToString());
  EXPECT_EQ(Of(2, OtherGlobalKind::ServiceObject).size(), 3u);
}

// The plain bound calls of both parts (one of the first, three of the
// second): each holder runs its own module function, and only that one.
TEST_F(StartupValuesTest, PlainBoundCallsEachRunTheirOwnFunction) {
  RunAll();
  std::vector<const OtherGlobalRecord*> Plain;
  for (int32_t Part : {1, 2}) {
    for (const OtherGlobalRecord* R : Of(Part, OtherGlobalKind::BoundCall)) {
      // Variant 0 marks a plain bound call. Stateless ones have variant 1 and use a different
      // callable type, so casting their storage to StartupCallable below would be wrong.
      if (R->Variant == 0) Plain.push_back(R);
    }
  }
  ASSERT_EQ(Plain.size(), 4u);
  for (const OtherGlobalRecord* R : Plain) {
    const auto* Holder = static_cast<const StartupCallable*>(R->Storage);
    ASSERT_TRUE(Holder->IsBound());
    EXPECT_EQ(Holder->GetStorageUnits(), 2);  // a 32-byte instance
    EXPECT_NE(Holder->GetHandle(), 0u);
    std::vector<int32_t> Before;
    // Source leads to the counter that the bound function raises. All four counters are noted
    // before the call, because they keep counting from earlier runs and just the difference means
    // anything.
    for (const OtherGlobalRecord* Other : Plain) Before.push_back(*static_cast<const int32_t*>(Other->Source));
    Holder->Execute();
    for (size_t i = 0; i < Plain.size(); ++i) {
      // The counter of the holder that was run must rise by one and the other three must stay as
      // they were. This would catch a holder bound to a neighbour's function, which a check of its
      // own counter in isolation might miss.
      EXPECT_EQ(*static_cast<const int32_t*>(Plain[i]->Source), Before[i] + (Plain[i] == R ? 1 : 0));
    }
  }
}

// Adds the search that ties three separate declarations together: the holder of a callable, the
// float that it recalculates and the setting that calls it. The tests then check the link both
// with memory and without it.
class StatelessBoundCallTest : public StartupValuesTest {
 protected:
  // A stateless bound call of the first part with the derived float it
  // refreshes and the bound float setting whose entry holds its callable.
  struct Served {
    const OtherGlobalRecord* Holder = nullptr;
    const OtherGlobalRecord* Derived = nullptr;
    const SettingRecord* Setting = nullptr;
    // Positions within the unit's step list, kept so that a test can compare the order of the
    // three steps; -1 means that no such step was matched.
    int32_t HolderStep = -1, DerivedStep = -1, SettingStep = -1;
  };
  // Pairs by position within one unit: the first stateless holder goes with the first matching
  // derived float and the first setting that has an entry callback, the second with the second. A
  // float or a setting is taken only while there are holders still waiting for one, so a step that
  // precedes its holder is passed over. Callers have to check Derived and Setting for null, since
  // a holder without partners stays in the result.
  static std::vector<Served> ServedSettings() {
    std::vector<Served> Out;
    const DeclarationUnitList List = GetDeclarationUnits();
    for (int32_t u = 0; u < List.Count; ++u) {
      const DeclarationUnit& U = *List.Units[u];
      if (U.Part != 1) continue;
      // A fresh list and fresh counters for each unit keep the holders of one module from being
      // paired with the settings of another.
      std::vector<Served> Found;
      size_t Derived = 0, Settings = 0;
      for (int32_t s = 0; s < U.StepCount; ++s) {
        const DeclarationStep& Step = U.Steps[s];
        if (Step.Kind == DeclarationKind::OtherGlobal && U.Others[Step.Row].Kind == OtherGlobalKind::BoundCall &&
            U.Others[Step.Row].Variant == 1) {
          Found.push_back(Served{&U.Others[Step.Row], nullptr, nullptr, s});
        }
        if (Step.Kind == DeclarationKind::OtherGlobal && U.Others[Step.Row].Kind == OtherGlobalKind::DerivedFloat &&
            U.Others[Step.Row].Variant == 2 && Derived < Found.size()) {
          Found[Derived].Derived = &U.Others[Step.Row];
          Found[Derived++].DerivedStep = s;
        }
        // Extra is optional, so it is tested before its callback field is read.
        if (Step.Kind == DeclarationKind::Setting && U.Settings[Step.Row].Extra &&
            U.Settings[Step.Row].Extra->EntryCallbackObject && Settings < Found.size()) {
          Found[Settings].Setting = &U.Settings[Step.Row];
          Found[Settings++].SettingStep = s;
        }
      }
      Out.insert(Out.end(), Found.begin(), Found.end());
    }
    return Out;
  }
};

// Two float settings of one module keep the change callback that a
// stateless bound-call global of the module holds; it keeps the float
// derived from each setting current.
TEST_F(StatelessBoundCallTest, TheyAreTheChangeCallbacksOfTheFloatsWhoseDerivedValuesTheyKeep) {
  RunAll();
  const std::vector<Served> All = ServedSettings();
  ASSERT_EQ(All.size(), 2u);
  for (const Served& S : All) {
    ASSERT_NE(S.Derived, nullptr);
    ASSERT_NE(S.Setting, nullptr);
    // The holder and the derived value are made before the setting names them.
    EXPECT_LT(S.HolderStep, S.SettingStep);
    EXPECT_LT(S.DerivedStep, S.SettingStep);
    EXPECT_EQ(S.Setting->Extra->EntryCallbackObject, S.Holder->Storage);
    EXPECT_EQ(S.Setting->Kind, SettingDeclarationKind::BindFloat);
    // The variable that the setting writes is the same one the derived float is calculated from.
    // Without this, the callback would run but recalculate from a value that had not changed.
    EXPECT_EQ(S.Setting->FloatVariable, S.Derived->Source);
    const auto* Holder = static_cast<const SettingEntryCallback*>(S.Holder->Storage);
    ASSERT_TRUE(Holder->IsBound());
    EXPECT_EQ(Holder->GetStorageUnits(), 2);
    // At start-up: derived from the variable's load-time value.
    EXPECT_FLOAT_EQ(*static_cast<const float*>(S.Derived->Storage), ScaleDerivedFloat(*S.Setting->FloatVariable));
  }
  // A write through the registry refreshes the derived value of that setting only.
  for (size_t i = 0; i < All.size(); ++i) {
    SettingEntry* Entry = GetSettingsRegistry().FindByName(All[i].Setting->Name);
    ASSERT_NE(Entry, nullptr);
    // With exactly two entries, 1 - i is the index of the other one. Its derived value is noted
    // before the write, to show afterwards that the callback left it alone.
    const float Other = *static_cast<const float*>(All[1 - i].Derived->Storage);
    // The two rounds write 0.75 and 1.75, so a callback that served the wrong setting could not
    // produce the expected number by chance.
    const float Value = 0.75f + float(i);
    ASSERT_TRUE(Entry->SetFloat(Value, SetByConsole));
    EXPECT_EQ(*All[i].Setting->FloatVariable, Value);
    EXPECT_FLOAT_EQ(*static_cast<const float*>(All[i].Derived->Storage), ScaleDerivedFloat(Value));
    EXPECT_EQ(*static_cast<const float*>(All[1 - i].Derived->Storage), Other);
  }
}

// Runs the two steps by hand, without RunAll, so that the holder's allocation can be made to fail
// before the setting is declared. Start-up has to go on regardless: the holder's step still
// succeeds, and the setting is registered and can be written, but nothing recalculates the derived
// float.
TEST_F(StatelessBoundCallTest, WithoutMemoryTheHolderIsEmptyAndItsSettingGetsNoCallback) {
  const std::vector<Served> All = ServedSettings();
  ASSERT_FALSE(All.empty());
  const Served& S = All[0];
  const size_t Before = GetExitJournal().size();
  {
    // The allocator stays in place for this block alone, so that declaring the setting further
    // down gets memory as usual.
    CountingAllocator Allocator;
    Allocator.FailAllocation(1);  // the callable's block
    ASSERT_TRUE(DeclareStartupGlobal(*S.Holder));
  }
  // Its exit step all the same.
  EXPECT_EQ(GetExitJournal().size(), Before + 1);
  EXPECT_FALSE(static_cast<const SettingEntryCallback*>(S.Holder->Storage)->IsBound());
  // The derived float comes from an exponential and so cannot be negative. Presetting it to -1
  // makes a recalculation visible, whatever value the setting is given.
  float* Derived = static_cast<float*>(S.Derived->Storage);
  *Derived = -1.0f;
  DeclareModuleSetting(*S.Setting);
  SettingEntry* Entry = GetSettingsRegistry().FindByName(S.Setting->Name);
  ASSERT_NE(Entry, nullptr);
  ASSERT_TRUE(Entry->SetFloat(3.0f, SetByConsole));
  EXPECT_EQ(*S.Setting->FloatVariable, 3.0f);
  EXPECT_EQ(*Derived, -1.0f);
}

// Repeats the step over a holder that is already bound. The interesting case is that a failed
// allocation must not leave the old callable in place: the holder ends up empty, with no storage
// and no units.
TEST_F(StartupValuesTest, AClonedCallableWithoutMemoryEmptiesItsHolder) {
  RunAll();
  const auto Cloned = Of(2, OtherGlobalKind::ClonedCallable);
  ASSERT_EQ(Cloned.size(), 1u);
  // A repeated step rebuilds the global at the same address, so this pointer shows the state after
  // each of the runs below.
  const auto* Holder = static_cast<const StartupCallable*>(Cloned[0]->Storage);
  ASSERT_TRUE(Holder->IsBound());
  {
    // The temporary's block is the first allocation: it fails.
    CountingAllocator Allocator;
    Allocator.FailAllocation(1);
    ASSERT_TRUE(DeclareStartupGlobal(*Cloned[0]));
  }
  EXPECT_FALSE(Holder->IsBound());
  EXPECT_EQ(Holder->GetStorage(), nullptr);
  EXPECT_EQ(Holder->GetStorageUnits(), 0);
  // With memory it holds the callable again.
  ASSERT_TRUE(DeclareStartupGlobal(*Cloned[0]));
  EXPECT_TRUE(Holder->IsBound());
}

TEST_F(StartupValuesTest, DerivedFloatsAndStringsOfTheFirstPart) {
  RunAll();
  // A product and a quotient of one configured constant, and two values
  // scaled from float settings of another module (through expf).
  std::map<int32_t, int32_t> Forms;
  for (const OtherGlobalRecord* R : Of(1, OtherGlobalKind::DerivedFloat)) {
    const float Value = *static_cast<const float*>(R->Storage);
    ++Forms[R->Variant];
    // Variant chooses the formula: 0 multiplies by the square root, 1 divides by it, and 2 takes
    // the exponential of half the source setting. A source of 0 would give 1, and a source of 2
    // would give about 2.718.
    const float Expected = R->Variant == 0   ? DerivedFloatA * std::sqrt(DerivedFloatX)
                           : R->Variant == 1 ? DerivedFloatB / std::sqrt(DerivedFloatX)
                                             : std::exp(*static_cast<const float*>(R->Source) * 0.5f);
    EXPECT_FLOAT_EQ(Value, Expected) << R->Variant;
  }
  // Counting the forms guards the loop above, which would also pass if one of the formulas did not
  // occur at all.
  EXPECT_EQ(Forms, (std::map<int32_t, int32_t>{{0, 1}, {1, 1}, {2, 2}}));
  const auto Suffixed = Of(1, OtherGlobalKind::SuffixString);
  ASSERT_EQ(Suffixed.size(), 2u);
  for (const OtherGlobalRecord* R : Suffixed) {
    EXPECT_TRUE(*static_cast<const String*>(R->Storage) == String(u"ModuleBaseName.ext"));
  }
  String Empty;
  // With an empty base name the result is the suffix alone.
  AppendSuffix(Empty, String());
  EXPECT_TRUE(Empty == String(StringSuffix));
  const auto Literal = Of(1, OtherGlobalKind::LiteralString);
  ASSERT_EQ(Literal.size(), 1u);
  EXPECT_TRUE(*static_cast<const String*>(Literal[0]->Storage) == String(Literal[0]->Text));
  EXPECT_FALSE(static_cast<const String*>(Literal[0]->Storage)->IsEmpty());
}

TEST_F(StartupValuesTest, ClampedFlaggedAndCopiedRecordsOfTheSecondPart) {
  RunAll();
  const auto Clamped = Of(2, OtherGlobalKind::ClampedRecord);
  ASSERT_EQ(Clamped.size(), 3u);
  for (const OtherGlobalRecord* R : Clamped) {
    const auto* Record = static_cast<const ClampedRecord*>(R->Storage);
    // The record carries two class tables, so each of the two fields must point to its own entry.
    EXPECT_EQ(Record->Tables[0], &ClampedRecordTables[0]);
    EXPECT_EQ(Record->Tables[1], &ClampedRecordTables[1]);
    EXPECT_EQ(Record->Member.First, std::numeric_limits<float>::max());
    // The limit asked for lies above the allowed maximum, so the stored value is the maximum
    // itself.
    EXPECT_EQ(Record->Member.Limit, ClampLimit);  // 1000 clamped to 100
    EXPECT_EQ(Record->Flag, 1);
  }
  const auto Flags = Of(2, OtherGlobalKind::FlagsObject);
  ASSERT_EQ(Flags.size(), 1u);
  const auto* Object = static_cast<const FlagsObject*>(Flags[0]->Storage);
  EXPECT_EQ(Object->Flags[0], 0x13);
  EXPECT_EQ(Object->Flags[3], 0x83);
  EXPECT_EQ(Object->Shorts[1], 0);
  EXPECT_EQ(Object->Bytes[2], 0);
  const auto Copied = Of(2, OtherGlobalKind::CopiedRecord);
  ASSERT_EQ(Copied.size(), 1u);
  const auto* Record = static_cast<const CopiedRecord*>(Copied[0]->Storage);
  // The sources are compared as one run of bytes, so they have to lie in memory in the same order
  // and layout as Values.
  EXPECT_EQ(std::memcmp(Record->Values, CopiedRecordSources, sizeof(Record->Values)), 0);
  EXPECT_EQ(Record->FlagWord, 0xFFFFFFFEu);
  EXPECT_EQ(Record->NextBuilt, 1u);
  // A re-run (a test's second start-up) keeps the flag word, bit 0 clear.
  ASSERT_TRUE(DeclareStartupGlobal(*Copied[0]));
  EXPECT_EQ(Record->FlagWord, 0xFFFFFFFEu);
}

TEST_F(StartupValuesTest, HostCallsWithoutExitStepOfBothParts) {
  // The log keeps counting for the whole process, so the test works with the difference from this
  // starting value.
  const int32_t Before = GetHostCallLog().Calls;
  RunAll();
  // One map per part, from the form of the call to its records. The sizes are checked before the
  // lookups because indexing a map with a missing form would quietly add an empty list, whose
  // first element must not be read.
  std::map<HostCallForm, std::vector<const OtherGlobalRecord*>> Forms[2];
  for (int32_t Part = 1; Part <= 2; ++Part) {
    for (const OtherGlobalRecord* R : Of(Part, OtherGlobalKind::HostCall)) {
      Forms[Part - 1][HostCallForm(R->Variant)].push_back(R);
    }
  }
  EXPECT_EQ(GetHostCallLog().Calls - Before, 12);
  auto& First = Forms[0];
  ASSERT_EQ(First.size(), 5u);
  EXPECT_EQ(*static_cast<const uint64_t*>(First[HostCallForm::Value64][0]->Storage), HostCallValue64);
  EXPECT_EQ(*static_cast<const int32_t*>(First[HostCallForm::Int32][0]->Storage), HostCallInt32);
  EXPECT_EQ(*static_cast<const double*>(First[HostCallForm::Double][0]->Storage), HostCallDouble);
  ASSERT_EQ(First[HostCallForm::Constructor].size(), 2u);
  for (const OtherGlobalRecord* R : First[HostCallForm::Constructor]) {
    const auto* Object = static_cast<const DeclaredServiceObject*>(R->Storage);
    EXPECT_EQ(Object->Type, 9);
    EXPECT_EQ(Object->Constructed, 1u);
  }
  const OtherGlobalRecord* Named = First[HostCallForm::ModuleName][0];
  ASSERT_NE(Named->Text, nullptr);
  EXPECT_EQ(std::char_traits<char16_t>::length(Named->Text), size_t(ModuleNameLength));
  EXPECT_EQ(GetHostCallLog().LastName, Named->Text);
  auto& Second = Forms[1];
  ASSERT_EQ(Second.size(), 6u);
  const auto TargetOf = [&](HostCallForm Form) {
    return static_cast<const HostCallTarget*>(Second[Form][0]->Storage);
  };
  EXPECT_EQ(TargetOf(HostCallForm::WithTwo)->LastArgument, 2);
  EXPECT_EQ(TargetOf(HostCallForm::TwoStep)->LastArgument, 2);
  // Two steps make at least two calls in one start-up. The lower bound leaves room for calls from
  // earlier start-ups on the same target.
  EXPECT_GE(TargetOf(HostCallForm::TwoStep)->Calls, 2);
  // The two code addresses come from different places: the first is a function of the module, the
  // second one of the host. Swapping them would still pass a check for null.
  EXPECT_EQ(GetHostCallLog().LastCode[0], reinterpret_cast<const void*>(&ModuleCodeFunction));
  EXPECT_EQ(GetHostCallLog().LastCode[1], reinterpret_cast<const void*>(&HostCodeFunction));
  // The records routine was handed the module's three indexed name records
  // themselves, after they were made.
  const OtherGlobalRecord* Records = Second[HostCallForm::IndexedRecords][0];
  ASSERT_EQ(Records->Number, 3);
  EXPECT_EQ(GetHostCallLog().RecordsHanded, 3);
  for (int32_t i = 0; i < 3; ++i) {
    // Pointers is an array of Number entries here, unlike in the pointer slots, where it is the
    // head of a list.
    const auto* Named = static_cast<const IndexedName*>(Records->Pointers[i]);
    EXPECT_FALSE(Named->Name.IsNone());
    EXPECT_EQ(GetHostCallLog().RecordIndex[i], Named->Index);
    EXPECT_TRUE(GetHostCallLog().RecordName[i] == Named->Name);
  }
  EXPECT_EQ(static_cast<const DeclaredServiceObject*>(Second[HostCallForm::Constructor][0]->Storage)->Type, 10);
  // Every one is a step without exit step: the exit list ran none of them.
  EXPECT_EQ(static_cast<const DeclaredServiceObject*>(Second[HostCallForm::Constructor][0]->Storage)->Constructed, 1u);
}

// The values are calculated from strings that are globals themselves, so those strings must be
// built before these steps run; the order of the results is the order of the steps.
TEST_F(StartupValuesTest, Int32sDerivedFromTheTextsOfModuleStrings) {
  RunAll();
  const auto Values = Of(1, OtherGlobalKind::TextInt32);
  ASSERT_EQ(Values.size(), 3u);
  std::vector<int32_t> Read;
  for (const OtherGlobalRecord* R : Values) Read.push_back(*static_cast<const int32_t*>(R->Storage));
  // "42", the empty String's shared text, "0x10" (base 0 reads hexadecimal).
  EXPECT_EQ(Read, (std::vector<int32_t>{42, 0, 16}));
  EXPECT_EQ(DeriveInt32FromText(u"-5", 0), -5);
  // With base 0 the prefix decides how the text is read: a leading zero means octal, so "010" is 1
  // * 8 + 0 = 8, just as "0x10" is 16.
  EXPECT_EQ(DeriveInt32FromText(u"010", 0), 8);
}

TEST_F(StartupValuesTest, ClearedWeakReferencesEmptyDisplayTextsAndTheArchive) {
  RunAll();
  const auto First = Of(1, OtherGlobalKind::ClearedWeakReference);
  const auto Second = Of(2, OtherGlobalKind::ClearedWeakReference);
  EXPECT_EQ(First.size(), 1u);
  EXPECT_EQ(Second.size(), 2u);
  int32_t ReferenceOnly = 0;
  for (const auto& List : {First, Second}) {
    for (const OtherGlobalRecord* R : List) {
      auto* Cleared = static_cast<ClearedWeakReference*>(R->Storage);
      // The word behind the reference is given a value and the step is run again, which shows what
      // the step writes itself. Otherwise memory that was zero from the beginning would pass the
      // check as well.
      Cleared->Following = 7;
      ASSERT_TRUE(DeclareStartupGlobal(*R));
      EXPECT_FALSE(Cleared->Reference.IsValid());
      EXPECT_EQ(Cleared->Reference.ObjectIndex, -1);
      // One of the second part's clears the reference only.
      EXPECT_EQ(Cleared->Following, R->Variant ? 7u : 0u);
      ReferenceOnly += R->Variant;
      // The global outlives this test, so the planted value is taken out again.
      Cleared->Following = 0;
    }
  }
  EXPECT_EQ(ReferenceOnly, 1);
  EXPECT_EQ(Second[1]->Variant, 1);
  const auto Texts = Of(1, OtherGlobalKind::EmptyDisplayTexts);
  ASSERT_EQ(Texts.size(), 2u);
  int32_t Slots = 0;
  for (const OtherGlobalRecord* R : Texts) {
    // A record stands for one text or for an array of EmptyDisplayTextSlots texts. With two
    // records and a total of five, one is a single text and the other an array of four.
    const int32_t Count = R->Variant ? EmptyDisplayTextSlots : 1;
    for (int32_t i = 0; i < Count; ++i) {
      EXPECT_TRUE(static_cast<const DisplayText*>(R->Storage)[i].IsEmpty());
      ++Slots;
    }
  }
  EXPECT_EQ(Slots, 5);
  const auto Archives = Of(1, OtherGlobalKind::ModuleArchiveObject);
  ASSERT_EQ(Archives.size(), 1u);
  auto* Made = static_cast<Archive*>(Archives[0]->Storage);
  // The storage is read through the base class, so the cast proves that the derived archive was
  // built there and that its class table is in place.
  EXPECT_NE(dynamic_cast<ModuleArchive*>(Made), nullptr);
  // Bit 8 is neither a mode nor a state bit.
  EXPECT_FALSE(Made->IsLoading());
  EXPECT_FALSE(Made->IsSaving());
  EXPECT_FALSE(Made->HasError());
}

TEST_F(StartupValuesTest, InterfaceObjectsAndTheTwoStepService) {
  RunAll();
  const auto First = Of(1, OtherGlobalKind::InterfaceObject);
  ASSERT_EQ(First.size(), 2u);
  const auto* Alone = static_cast<const HostInterfaceBase*>(First[0]->Storage);
  EXPECT_EQ(Alone->GetModuleKind(), 1);
  EXPECT_NE(dynamic_cast<const ModuleInterfaceObject*>(Alone), nullptr);
  const auto* Paired = static_cast<const PairedInterfaceGlobals*>(First[1]->Storage);
  // The object is asked through its other base class, which has its own GetModuleKind and answers
  // 2. The conversion adjusts the address to that base, so it must be made from the object's real
  // type and not from the raw storage.
  EXPECT_EQ(static_cast<const HostOtherInterfaceBase&>(Paired->Object).GetModuleKind(), 2);
  EXPECT_EQ(Paired->Second.Type, 11);
  EXPECT_EQ(Paired->Second.Constructed, 1u);
  const auto Second = Of(2, OtherGlobalKind::InterfaceObject);
  ASSERT_EQ(Second.size(), 1u);
  EXPECT_EQ(static_cast<const HostInterfaceBase*>(Second[0]->Storage)->GetModuleKind(), 1);
  const auto Services = Of(2, OtherGlobalKind::TwoStepService);
  ASSERT_EQ(Services.size(), 1u);
  const auto* Service = static_cast<const DeclaredServiceObject*>(Services[0]->Storage);
  // For this service the Type field holds the size given when it was built, unlike the small
  // numbers of the other service objects.
  EXPECT_EQ(Service->Type, TwoStepServiceSize);
  EXPECT_EQ(Service->Constructed, 1u);
  EXPECT_EQ(Service->Ready, 1);
}

TEST_F(StartupValuesTest, SharedObjectsOfBothPartsAndTheirFailedAllocations) {
  using ModuleRef = SharedRef<ModuleSharedBase, RefMode::Plain>;
  RunAll();
  const auto First = Of(1, OtherGlobalKind::SharedObject);
  ASSERT_EQ(First.size(), 3u);
  const auto* Set = static_cast<const ModuleRef*>(First[0]->Storage);
  ASSERT_TRUE(Set->IsValid());
  // A count of one means that the global is the sole owner: the temporaries used while building it
  // have let go.
  EXPECT_EQ(Set->GetSharedReferenceCount(), 1);
  const auto* SetObject = dynamic_cast<const SharedSetObject*>(Set->Get());
  ASSERT_NE(SetObject, nullptr);
  EXPECT_EQ(SetObject->Zero, 0u);
  EXPECT_EQ(SetObject->Set.GetCount(), 0);
  const auto* Pair = static_cast<const SharedRef<SharedPairObject, RefMode::Plain>*>(First[1]->Storage);
  ASSERT_TRUE(Pair->IsValid());
  const SharedPairObject& Both = **Pair;
  ASSERT_NE(Both.Block, nullptr);
  // The object and its block must name the same target, since the block is filled from the object
  // that owns it.
  EXPECT_EQ(Both.Block->Target, Both.Target);
  EXPECT_EQ(Both.Block->First, 1.0f);
  EXPECT_EQ(Both.Block->Second, 1.0f);
  EXPECT_EQ(Both.Block->Zero | Both.Block->Zeros[0] | Both.Block->Zeros[1] | Both.Block->Zeros[2], 0u);
  const auto* Built = static_cast<const ModuleRef*>(First[2]->Storage);
  ASSERT_NE(dynamic_cast<const SharedHostBuiltObject*>(Built->Get()), nullptr);
  const auto Second = Of(2, OtherGlobalKind::SharedObject);
  ASSERT_EQ(Second.size(), 2u);
  using TableOnlyRef = SharedRef<SharedTableOnlyObject, RefMode::Plain>;
  EXPECT_TRUE(static_cast<const TableOnlyRef*>(Second[0]->Storage)->IsValid());
  const auto* Zero = static_cast<const SharedRef<SharedTwoZeroObject, RefMode::Plain>*>(Second[1]->Storage);
  ASSERT_TRUE(Zero->IsValid());
  EXPECT_EQ((*Zero)->Words[0] | (*Zero)->Words[1], 0u);

  // Without memory for the object, then for its controller, the global
  // stays empty (and the object made is given back).
  auto* Global = static_cast<ModuleRef*>(First[0]->Storage);
  // Building a shared object takes two allocations. Round 1 refuses the object's own block, round
  // 2 the controller that holds the reference counts.
  for (int32_t Failing = 1; Failing <= 2; ++Failing) {
    SCOPED_TRACE(Failing);
    // The old object is released before the counting allocator takes over; otherwise freeing it
    // would be counted and the balance below would not come out even.
    Global->Reset();
    CountingAllocator Allocator;
    Allocator.FailAllocation(Failing);
    ASSERT_TRUE(DeclareStartupGlobal(*First[0]));
    EXPECT_FALSE(Global->IsValid());
    EXPECT_EQ(Allocator.FailedAllocations(), 1);
    // Allocations counts the refused one too, so the difference is the number of blocks really
    // handed out, and all of them must have been freed. When the controller fails, two attempts
    // minus one failure leave the object's block, which is given back once.
    EXPECT_EQ(Allocator.Allocations() - Allocator.FailedAllocations(), Allocator.Frees());
  }
  // Builds the global again, so that it is not left empty after the failed attempts.
  ASSERT_TRUE(DeclareStartupGlobal(*First[0]));
  EXPECT_TRUE(Global->IsValid());
}

TEST_F(StartupValuesTest, SetsHoldingOneElementCopiedFromModuleGlobals) {
  RunAll();
  const auto Sets = Of(1, OtherGlobalKind::OneElementSet);
  ASSERT_EQ(Sets.size(), 2u);
  for (const OtherGlobalRecord* R : Sets) {
    SCOPED_TRACE(R->Variant);
    const auto* Set = static_cast<const OneElementHashSet*>(R->Storage);
    const OneElementValue& Source = OneElementSources[R->Variant];
    ASSERT_EQ(Set->GetCount(), 1);
    const int32_t Index = Set->FindIndex(Source.Key);
    ASSERT_GE(Index, 0);
    EXPECT_EQ((*Set)[Index].Ref.Get(), Source.Ref.Get());
  }
  // The source and the set's element hold the object; the stack copy was
  // released.
  EXPECT_EQ(OneElementSources[0].Ref.GetSharedReferenceCount(), 0);
  EXPECT_EQ(OneElementSources[1].Ref.GetSharedReferenceCount(), 2);
}

TEST_F(StartupValuesTest, ThePlatformRecordCopyAndTheSequenceTaggedArray) {
  RunAll();
  const auto Copies = Of(1, OtherGlobalKind::PlatformRecordCopy);
  ASSERT_EQ(Copies.size(), 1u);
  auto* Copy = static_cast<PlatformRecordCopyGlobal*>(Copies[0]->Storage);
  EXPECT_EQ(std::memcmp(&Copy->Copy, GetPlatformDescriptionRecord(), 60), 0);
  // The bytes are made non-zero before the step is repeated, so the zeros found afterwards must
  // have been written by the step.
  std::memset(Copy->Last, 0xAB, sizeof(Copy->Last));
  ASSERT_TRUE(DeclareStartupGlobal(*Copies[0]));
  for (uint8_t Byte : Copy->Last) EXPECT_EQ(Byte, 0);
  const auto Tagged = Of(1, OtherGlobalKind::SequenceTaggedArray);
  ASSERT_EQ(Tagged.size(), 1u);
  const auto* Array = static_cast<const SequenceTaggedGlobal*>(Tagged[0]->Storage);
  // The counter has moved on by one since the tag was taken, hence the subtraction. Shifted by 30,
  // just the two lowest bits of the number remain in the low 32 bits: a number of 5, binary 101,
  // gives 0x40000000.
  EXPECT_EQ(uint32_t(Array->Tag), uint32_t(TagSequenceCounter - 1) << 30);
  ASSERT_EQ(Array->Array.GetCount(), 1);
  EXPECT_EQ(Array->Array[0].Word, 0u);
  EXPECT_EQ(Array->Array[0].Int, 0);
}

TEST_F(StartupValuesTest, TheSubscriptionToTheNamedMulticastDelegate) {
  RunAll();
  const auto Subscriptions = Of(2, OtherGlobalKind::Subscription);
  ASSERT_EQ(Subscriptions.size(), 1u);
  auto* Subscriber = static_cast<ModuleSubscriber*>(Subscriptions[0]->Storage);
  EXPECT_EQ(static_cast<const HostInterfaceBase*>(Subscriber)->GetModuleKind(), 3);
  ASSERT_NE(Subscriber->Handle, 0u);
  InternedName Name;
  InternedName::InitFromWideText(Name, SubscriptionName);
  StartupMulticast* Delegate = FindNamedMulticastDelegate(Name);
  ASSERT_NE(Delegate, nullptr);
  // Looking up a name that nothing subscribed to returns null and creates no delegate, so callers
  // have to check the result.
  EXPECT_EQ(FindNamedMulticastDelegate(InternedName(PredefinedName::Default)), nullptr);
  const int32_t Before = GetSubscriptionCallsRun();
  Delegate->Broadcast();
  EXPECT_EQ(GetSubscriptionCallsRun(), Before + 1);

  // Without memory for the callable the subscriber is built and nothing is
  // appended.
  ASSERT_TRUE(Delegate->RemoveByHandle(Subscriber->Handle));
  {
    CountingAllocator Allocator;
    Allocator.FailAllocation(1);
    ASSERT_TRUE(DeclareStartupGlobal(*Subscriptions[0]));
  }
  // A handle of zero means not subscribed, so a failed subscription can be told from a successful
  // one without asking the delegate.
  EXPECT_EQ(Subscriber->Handle, 0u);
  Delegate->Broadcast();
  EXPECT_EQ(GetSubscriptionCallsRun(), Before + 1);
}

TEST_F(StartupValuesTest, ValuesFromALiteralAndTwoFlags) {
  RunAll();
  const auto Values = Of(1, OtherGlobalKind::LiteralFlagsValue);
  ASSERT_EQ(Values.size(), 5u);
  int32_t BothSet = 0;
  for (const OtherGlobalRecord* R : Values) {
    const auto* Value = static_cast<const LiteralFlagsGlobal*>(R->Storage);
    ASSERT_NE(R->Text, nullptr);
    EXPECT_EQ(Value->Literal, R->Text);
    // The value is the length of the literal in 16-bit units without the closing zero, so a text
    // of four characters gives 4.
    EXPECT_EQ(Value->Value, int32_t(std::char_traits<char16_t>::length(R->Text)));
    EXPECT_EQ(Value->Flags[0], 1);
    // The first flag is the same for all five values; the second is taken from the record's
    // Variant, which is 1 for one of them.
    EXPECT_EQ(Value->Flags[1], R->Variant);
    BothSet += Value->Flags[1];
  }
  EXPECT_EQ(BothSet, 1);
}

TEST_F(StartupValuesTest, TheSharedObjectMadeByAFactory) {
  RunAll();
  const auto Made = Of(1, OtherGlobalKind::FactorySharedObject);
  ASSERT_EQ(Made.size(), 1u);
  auto* Global = static_cast<FactoryRef*>(Made[0]->Storage);
  ASSERT_TRUE(Global->IsValid());
  // The temporary and the result were released: the global holds the only
  // strong reference; the object's self reference names it.
  EXPECT_EQ(Global->GetSharedReferenceCount(), 1);
  EXPECT_EQ((*Global)->Self.GetObjectAddress(), Global->Get());
  // Pin makes a temporary strong reference that ends with this statement, so it does not disturb
  // the single ownership checked above.
  EXPECT_EQ((*Global)->Self.Pin().Get(), Global->Get());
  InternedName Expected;
  InternedName::InitFromNarrowText(Expected, FactoryObjectName);
  EXPECT_TRUE((*Global)->Name == Expected);
  // The shift binds tighter than the OR, so this is the flag byte in the low eight bits with bit 8
  // set above it. A flag byte of 3, for example, would give 3 + 256 = 259.
  EXPECT_EQ((*Global)->BuiltWithFlags, FactoryFlagByte | 1 << 8);

  // Without memory for the object's block the global stays empty.
  Global->Reset();
  {
    CountingAllocator Allocator;
    Allocator.FailAllocation(1);
    // The step returns true although nothing was built, so the return value does not tell whether
    // the global is usable; its validity has to be asked separately.
    ASSERT_TRUE(DeclareStartupGlobal(*Made[0]));
    EXPECT_EQ(Allocator.FailedAllocations(), 1);
  }
  EXPECT_FALSE(Global->IsValid());
}

}  // namespace
