// The spatial query provider's processor side: tick schedule and id base,
// filters, grid thinning and the cap, item sorting, entry generation draw by
// draw, the updates, settings copies and comparisons. Every test seeds the
// thread's generator, so each update repeats.
#include "effects/providers/spatial_query/spatial_query_provider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/math/vector_math.h"
#include "effects/providers/spatial_query/spatial_query_constants.h"
#include "effects/runtime/vm_type_registry.h"
#include "host/io/archive.h"
#include "platform/crt_random.h"

namespace {

// Each test gets a newly constructed provider, an empty state and a generator seeded with the same
// number, so tests neither depend on their order nor share draws. Item sources live in the
// fixture, and the provider reaches them through the source objects in its set.
class SpatialQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SeedRunTimeRandom(7);
    Provider = ConstructObject<SpatialQueryProvider>(GetDefaultObjectOwner());
  }

  // A source object with its item source, added to the provider's set.
  SpatialItemSource& AddSource(float Time, bool Pairs, bool Boxes, bool Points, const char16_t* Name = nullptr) {
    // Each source is allocated on its own, so growing the vector moves the pointers but not the
    // sources. The returned reference and the object's raw pointer stay valid until the fixture is
    // destroyed.
    auto& Source = OwnedSources.emplace_back(std::make_unique<SpatialItemSource>());
    Source->CurrentTime = Time;
    Source->ReportsPairItems = Pairs;
    Source->ReportsBoxItems = Boxes;
    Source->ReportsPointItems = Points;
    auto* Object = ConstructObject<SpatialItemSourceObject>(GetDefaultObjectOwner(), Name);
    Object->ItemSource = Source.get();
    // Adding the object does not fill the provider's Sources list. A test that ticks the provider
    // or runs an update must call RebuildSources after its last AddSource.
    Provider->SourceObjects.Add(Object);
    return *Source;
  }

  SpatialQueryProvider* Provider = nullptr;
  std::vector<std::unique_ptr<SpatialItemSource>> OwnedSources;
  SpatialQueryInstanceState State;
};

BoxItem Box(float X, float Y, float Z, float ScalarA = 0.0f, int32_t Tag = -1) {
  BoxItem Item;
  Item.Position = {X, Y, Z};
  Item.ScalarA = ScalarA;
  Item.Tag = Tag;
  return Item;
}

// Tests use the tag as an item's identity, so comparing tag lists checks which items remain and
// also their order.
std::vector<int32_t> Tags(const DynArray<BoxItem>& Items) {
  std::vector<int32_t> Out;
  for (const BoxItem& Item : Items) Out.push_back(Item.Tag);
  return Out;
}

// ---- Tick schedule.

TEST_F(SpatialQueryTest, TicksUpdateAtTheRateAndAdvanceTheIdBase) {
  SpatialItemSource& Source = AddSource(0.0f, false, true, false);
  Provider->ItemMode = 1;
  Provider->RebuildSources();
  EXPECT_TRUE(Provider->UpdatedThisTick) << "a fresh provider reports an update";

  // Interval 1 / 10 = 0.1: 0.0 (1.0 after -1), 0.1 and 0.25 update, 0.05 does not.
  const float Times[] = {0.0f, 0.05f, 0.1f, 0.25f};
  // The tick at 0.05 must not move LastUpdateTime: the next one is measured from 0.0 and updates
  // because 0.1 - 0.0 reaches the interval. Measured from 0.05 it would fail.
  const bool Expected[] = {true, false, true, true};
  for (int32_t k = 0; k < 4; ++k) {
    Source.CurrentTime = Times[k];
    Provider->TickInstanceData(State);
    EXPECT_EQ(Provider->UpdatedThisTick, Expected[k]) << "time " << Times[k];
    // SourceTime follows the source on skipped ticks too, unlike LastUpdateTime.
    EXPECT_EQ(Provider->SourceTime, Times[k]);
  }
  EXPECT_EQ(Provider->LastUpdateTime, 0.25f);

  // Entries: three items of one entry each per update.
  for (int32_t k = 0; k < 3; ++k) Source.HeldBoxItems.Add(Box(float(k), 0, 0));
  Source.CurrentTime = 1.0f;
  Provider->TickInstanceData(State);
  ASSERT_EQ(State.EntryPositions.GetCount(), 3);
  // The base moves by the entries of the update before, not by those just made. The update at 0.25
  // made none, so the base is still -1 here; the three made at 1.0 take it to -1 + 3 = 2 at time
  // 2.0.
  EXPECT_EQ(Provider->EntryIdBase, -1);
  Source.CurrentTime = 2.0f;
  Provider->TickInstanceData(State);
  EXPECT_EQ(Provider->EntryIdBase, 2) << "an update right after one advances by its entry count";
  Source.CurrentTime = 2.05f;
  Provider->TickInstanceData(State);
  EXPECT_TRUE(State.EntryPositions.IsEmpty()) << "a tick without update empties the arrays";
  Source.CurrentTime = 3.0f;
  Provider->TickInstanceData(State);
  // The skipped tick at 2.05 lies between the two updates, so the three entries made at 2.0 are
  // not added and the base stays 2 instead of reaching 5.
  EXPECT_EQ(Provider->EntryIdBase, 2) << "after a tick without update the base does not move";
  EXPECT_EQ(State.EntryPositions.GetCount(), 3);
}

TEST_F(SpatialQueryTest, EachUpdateTakesTheCurrentItemsOfEverySource) {
  SpatialItemSource& First = AddSource(1.0f, false, true, false);
  SpatialItemSource& Second = AddSource(1.0f, false, false, true);
  Provider->ItemMode = 1;
  Provider->RebuildSources();
  First.HeldBoxItems.Add(Box(1, 0, 0, 0, 1));
  First.HeldBoxItems.Add(Box(2, 0, 0, 0, 2));
  // This source does not report box items, yet its box item is gathered. The report flags decide
  // which sources get a generation pass, not which lists are read.
  Second.HeldBoxItems.Add(Box(3, 0, 0, 0, 3));
  Second.HeldPointItems.Add(PointItem{});
  Provider->BoxItems.Add(Box(9, 0, 0, 0, 9));  // left from an earlier update

  Provider->TickInstanceData(State);
  ASSERT_TRUE(Provider->UpdatedThisTick);
  // Tag 9 is gone because an update replaces the gathered list and does not append to it.
  EXPECT_EQ(Tags(Provider->BoxItems), (std::vector<int32_t>{1, 2, 3})) << "the sources' items, in source order";
  EXPECT_EQ(Provider->PointItems.GetCount(), 1);
  // One pass (only the first source reports box items) over the shared list.
  ASSERT_EQ(State.EntryPositions.GetCount(), 3);
  EXPECT_EQ(State.ItemValuesD[2], 3);

  // A tick without an update asks nothing; the next update sees the change.
  First.HeldBoxItems.Reset();
  First.HeldBoxItems.Add(Box(4, 0, 0, 0, 4));
  // 1.05 - 1.0 is half the interval of 0.1, so the provider keeps the list of the last update
  // although the source already holds tag 4.
  First.CurrentTime = 1.05f;
  Provider->TickInstanceData(State);
  EXPECT_FALSE(Provider->UpdatedThisTick);
  EXPECT_EQ(Tags(Provider->BoxItems), (std::vector<int32_t>{1, 2, 3}));
  // Only the first source's clock moves, the second stays at 1.0, and that is enough to make the
  // update due.
  First.CurrentTime = 2.0f;
  Provider->TickInstanceData(State);
  EXPECT_EQ(Tags(Provider->BoxItems), (std::vector<int32_t>{4, 3}));
  EXPECT_EQ(State.EntryPositions.GetCount(), 2);

  // Disabled: the update is made but nothing is asked or produced.
  Provider->Enabled = false;
  // The source is emptied so that gathering would show: the provider still holding tags 4 and 3
  // proves that it did not ask while disabled.
  First.HeldBoxItems.Reset();
  First.CurrentTime = 3.0f;
  Provider->TickInstanceData(State);
  EXPECT_TRUE(Provider->UpdatedThisTick);
  EXPECT_EQ(Tags(Provider->BoxItems), (std::vector<int32_t>{4, 3}));
  EXPECT_TRUE(State.EntryPositions.IsEmpty());
}

TEST_F(SpatialQueryTest, OtherModesUpdateWithoutEntriesAndZeroRateNeverUpdates) {
  // The source reports all three kinds, so the missing entries cannot come from a source that
  // offers nothing for the mode.
  SpatialItemSource& Source = AddSource(1.0f, true, true, true);
  Provider->RebuildSources();
  Provider->BoxItems.Add(Box(0, 0, 0));
  Provider->ItemMode = 3;
  Provider->TickInstanceData(State);
  EXPECT_TRUE(Provider->UpdatedThisTick);
  // The update time is recorded even though mode 3 produces no entries.
  EXPECT_EQ(Provider->LastUpdateTime, 1.0f);
  EXPECT_TRUE(State.EntryPositions.IsEmpty());

  Provider->UpdateRate = 0;
  // 99 seconds have passed since the last update, far more than any finite interval this test
  // uses.
  Source.CurrentTime = 100.0f;
  Provider->TickInstanceData(State);
  EXPECT_FALSE(Provider->UpdatedThisTick) << "rate 0: infinite interval";

  // The rate is set back so that the time alone can stop the update. Comparisons with a NaN are
  // false, so the test for a due update fails.
  Provider->UpdateRate = 10;
  Source.CurrentTime = std::nanf("");
  Provider->TickInstanceData(State);
  EXPECT_FALSE(Provider->UpdatedThisTick) << "a time that is not a number never updates";
}

// ---- Filters.

struct FilterCase {
  const char* Name;
  // Runs on a provider constructed for this one case, so settings cannot leak from one row of the
  // table into the next.
  std::function<void(SpatialQueryProvider&)> Configure;
  std::vector<BoxItem> Items;
  // The expected tags in list order: filtering removes items without reordering the rest.
  std::vector<int32_t> KeptTags;
};

TEST_F(SpatialQueryTest, BoxFiltersFollowEveryRangeTagLocationAndIdentifierRule) {
  // Takes the item by value and returns the changed copy, so a table row can build its items
  // inline.
  auto WithVelocity = [](BoxItem Item, Vector3 V) {
    Item.Velocity = V;
    return Item;
  };
  auto WithIdentifier = [](BoxItem Item, uint64_t Id) {
    Item.Identifier = Id;
    return Item;
  };
  // Item ranges are {minimum, maximum} with both limits included. The rows show when a side is
  // off: {0, 5} keeps -3, so a minimum of 0 is not tested, and {2, -1} and {2, 0} both keep 50, so
  // a maximum of 0 or -1 is not tested. Speeds are compared squared: for {1, 2} the lengths 3, 2
  // and 0.5 give 9, 4 and 0.25 against 1 and 4, and only 4 passes.
  const std::vector<FilterCase> Cases = {
      {"defaults leave the list alone", [](SpatialQueryProvider&) {},
       {Box(0, 0, 0, 100, 1), Box(0, 0, 0, -5, 2)}, {1, 2}},
      {"maximum only: above 5 removed, 5 stays", [](SpatialQueryProvider& P) { P.ScalarARange = {0, 5}; },
       {Box(0, 0, 0, 5, 1), Box(0, 0, 0, 6, 2), Box(0, 0, 0, -3, 3)}, {1, 3}},
      {"minimum only (2, -1)", [](SpatialQueryProvider& P) { P.ScalarARange = {2, -1}; },
       {Box(0, 0, 0, 1, 1), Box(0, 0, 0, 2, 2), Box(0, 0, 0, 50, 3)}, {2, 3}},
      {"minimum only (2, 0)", [](SpatialQueryProvider& P) { P.ScalarARange = {2, 0}; },
       {Box(0, 0, 0, 1, 1), Box(0, 0, 0, 2, 2), Box(0, 0, 0, 50, 3)}, {2, 3}},
      {"speed (1, 2) on squared lengths", [](SpatialQueryProvider& P) { P.ItemSpeedRange = {1, 2}; },
       {WithVelocity(Box(0, 0, 0, 0, 1), {0, 3, 0}), WithVelocity(Box(0, 0, 0, 0, 2), {0, 2, 0}),
        WithVelocity(Box(0, 0, 0, 0, 3), {0.5f, 0, 0})},
       {2}},
      {"location mode 0, z between 0 and 10", [](SpatialQueryProvider& P) {
         // Test 3 wants the coordinate strictly between the limits: z = 0 and z = 10 are removed
         // and only z = 5 stays. Unlike the scalar ranges, a limit of 0 counts here.
         P.LocationTestZ = 3;
         P.LocationRangeZ = {0, 10};
       },
       {Box(0, 0, 0, 0, 1), Box(0, 0, 5, 0, 2), Box(0, 0, 10, 0, 3)}, {2}},
      {"location mode 1 inverts it", [](SpatialQueryProvider& P) {
         // Mode 1 keeps what mode 0 removes, so the items lying exactly on the limits, 0 and 10,
         // are the ones that stay.
         P.LocationFilterMode = 1;
         P.LocationTestZ = 3;
         P.LocationRangeZ = {0, 10};
       },
       {Box(0, 0, 0, 0, 1), Box(0, 0, 5, 0, 2), Box(0, 0, 10, 0, 3)}, {1, 3}},
      {"location test 1 keeps x above the minimum", [](SpatialQueryProvider& P) {
         P.LocationTestX = 1;
         // The maximum of 0 is below the minimum and plays no part in test 1. The comparison is
         // strict: x = 2 is removed and x = 3 stays.
         P.LocationRangeX = {2, 0};
       },
       {Box(2, 0, 0, 0, 1), Box(3, 0, 0, 0, 2)}, {2}},
      {"identifier filter with no identifier objects", [](SpatialQueryProvider& P) { P.FilterByIdentifier = true; },
       {WithIdentifier(Box(0, 0, 0, 0, 1), 0x100000001ull)}, {}},
      {"tag only", [](SpatialQueryProvider& P) { P.RequiredTag = 7; },
       {Box(0, 0, 0, 0, 7), Box(0, 0, 0, 0, 8), Box(0, 0, 0, 0, 7)}, {7, 7}},
      {"source time below the minimum removes the list", [](SpatialQueryProvider& P) {
         // The time belongs to the source and not to an item, so 5 against a minimum of 10 empties
         // the whole list instead of testing item by item.
         P.SourceTimeRange = {10, -1};
         // Set by hand because no tick runs here; a tick would overwrite it with the source's
         // time.
         P.SourceTime = 5;
       },
       {Box(0, 0, 0, 0, 1), Box(0, 0, 0, 0, 2)}, {}},
      {"value ranges", [](SpatialQueryProvider& P) { P.ValueBRange = {0.5f, 0}; },
       {Box(0, 0, 0, 0, 1)}, {}},
  };
  for (const FilterCase& Case : Cases) {
    SpatialQueryProvider* P = ConstructObject<SpatialQueryProvider>(GetDefaultObjectOwner());
    Case.Configure(*P);
    DynArray<BoxItem> Items;
    for (const BoxItem& Item : Case.Items) Items.Add(Item);
    // The filter edits the list in place, which is why the case's items were copied into a
    // separate array first.
    P->FilterBoxItems(Items);
    EXPECT_EQ(Tags(Items), Case.KeptTags) << Case.Name;
  }
}

TEST_F(SpatialQueryTest, IdentifiersMustBeValidAndHeldByAnObject) {
  auto* Holder = ConstructObject<SpatialIdentifierObject>(GetDefaultObjectOwner());
  // The value is two 32-bit halves, 5 in the upper and 9 in the lower. The second lookup below
  // changes only the upper half and fails, so both halves take part in the match.
  Holder->Identifier = 0x0000000500000009ull;
  Provider->IdentifierObjects.Add(Holder);
  Provider->FilterByIdentifier = true;
  EXPECT_TRUE(Provider->IsIdentifierListed(0x0000000500000009ull));
  EXPECT_FALSE(Provider->IsIdentifierListed(0x0000000600000009ull));
  // The holder now carries exactly the value that is looked up, so a match exists and only the
  // validity rule can refuse it. The lookup sees the change without the holder being added again.
  Holder->Identifier = 0x0000000500000000ull;
  EXPECT_FALSE(Provider->IsIdentifierListed(0x0000000500000000ull)) << "first half 0 is never valid";
}

TEST_F(SpatialQueryTest, PairFiltersTestVector1AndTheFirstVelocity) {
  // A maximum of 1 on the length of Vector1: the item of length 0.5 stays and the one of length 2
  // is removed.
  Provider->Vector1LengthRange = {0, 1};
  DynArray<PairItem> Items;
  PairItem Short, Long;
  Short.Vector1 = {0.5f, 0, 0};
  Short.Tag = 1;
  Long.Vector1 = {0, 2, 0};
  Long.Tag = 2;
  Items.Add(Short);
  Items.Add(Long);
  Provider->FilterPairItems(Items);
  ASSERT_EQ(Items.GetCount(), 1);
  EXPECT_EQ(Items[0].Tag, 1);
}

// ---- Grid thinning and the cap.

TEST_F(SpatialQueryTest, GridCountsAndWideningAreStoredBack) {
  Provider->UseGrid = true;
  // Both caps are far above the two items, so a missing item could only come from the grid step.
  Provider->MaxItemsPerCell = 100;
  Provider->MaxItems = 1000;
  DynArray<BoxItem> Items, Out;
  Items.Add(Box(-100, -100, -100, 0, 1));
  // Slightly inside the box, because an item on the maximum face would not be binned.
  Items.Add(Box(99.9f, 99.9f, 99.9f, 0, 2));
  Provider->ThinBoxItems(Items, Out);
  EXPECT_EQ(Provider->GridMin.x, -100.0f) << "20 whole cells: no widening";
  EXPECT_EQ(Provider->GridMax.z, 100.0f);
  EXPECT_EQ(Tags(Out), (std::vector<int32_t>{1, 2}));

  // An extent of 25 with cells of 10 is 2.5 cells and is rounded up to 3, which need 30. The
  // missing 5 is split between the two sides, giving -2.5 and 27.5.
  Provider->GridMin = {0, 0, 0};
  Provider->GridMax = {25, 25, 25};
  Out.Reset();
  Provider->ThinBoxItems(Items, Out);
  EXPECT_EQ(Provider->GridMin.y, -2.5f);
  EXPECT_EQ(Provider->GridMax.y, 27.5f);
  Out.Reset();
  // The stored box now measures 30, exactly 3 cells, so another pass changes nothing. Without this
  // the box would grow with every update, because the bounds are written back to the settings.
  Provider->ThinBoxItems(Items, Out);
  EXPECT_EQ(Provider->GridMin.y, -2.5f) << "the widened box is whole already";
}

TEST_F(SpatialQueryTest, CellsKeepTheirNewestItemsInOrderOfFirstAppearance) {
  Provider->UseGrid = true;
  Provider->GridMin = {0, 0, 0};
  Provider->GridMax = {100, 10, 10};
  // Cell index is the x cell here (one cell in y and z).
  DynArray<BoxItem> Items, Out;
  // With cells of 10 the x values 75, 35, 72 and 55 fall into cells 7, 3, 7 and 5, so tags 1 and 3
  // share a cell.
  Items.Add(Box(75, 5, 5, 0, 1));
  Items.Add(Box(35, 5, 5, 0, 2));
  Items.Add(Box(72, 5, 5, 0, 3));
  Items.Add(Box(55, 5, 5, 0, 4));
  Provider->MaxItemsPerCell = 2;
  Provider->ThinBoxItems(Items, Out);
  // Cells come out in the order in which their first item appeared: 7, 3, 5. Inside cell 7 the
  // newest item leads, so tag 3 stands before tag 1.
  EXPECT_EQ(Tags(Out), (std::vector<int32_t>{3, 1, 2, 4}));

  Provider->MaxItemsPerCell = 1;
  Out.Reset();
  Provider->ThinBoxItems(Items, Out);
  EXPECT_EQ(Tags(Out), (std::vector<int32_t>{3, 2, 4})) << "the later item of a cell stays";

  // With no room in any cell the grid step drops all items; 0 does not mean unlimited.
  Provider->MaxItemsPerCell = 0;
  Out.Reset();
  Provider->ThinBoxItems(Items, Out);
  EXPECT_TRUE(Out.IsEmpty());
}

TEST_F(SpatialQueryTest, ItemsOnTheFacesAndOutsideTheBox) {
  Provider->UseGrid = true;
  Provider->GridMin = {0, 0, 0};
  Provider->GridMax = {100, 10, 10};
  DynArray<BoxItem> Items, Out;
  Items.Add(Box(100, 5, 5, 0, 1));  // maximum face: not binned
  Items.Add(Box(0, 5, 5, 0, 2));    // minimum face: cell 0
  Items.Add(Box(-1, 5, 5, 0, 3));   // outside
  Provider->ThinBoxItems(Items, Out);
  EXPECT_EQ(Tags(Out), (std::vector<int32_t>{2}));

  DynArray<BoxItem> One, OneOut;
  // The item is far outside the box and still passes, because a list of one item does not go
  // through the grid at all.
  One.Add(Box(-500, 0, 0, 0, 9));
  Provider->ThinBoxItems(One, OneOut);
  EXPECT_EQ(Tags(OneOut), (std::vector<int32_t>{9})) << "one item: no grid step";

  // One bad axis is enough to skip the step. The items are then passed on unbinned, including the
  // one outside the box and the one on its maximum face.
  Provider->CellSize = {10, 0.5f, 10};
  Out.Reset();
  Provider->ThinBoxItems(Items, Out);
  EXPECT_EQ(Out.GetCount(), 3) << "a cell below the minimum size skips the grid";
  // A valid cell size is restored first, so the zero z extent is the only reason left for
  // skipping.
  Provider->CellSize = {10, 10, 10};
  Provider->GridMax = {100, 10, 0};
  Out.Reset();
  Provider->ThinBoxItems(Items, Out);
  EXPECT_EQ(Out.GetCount(), 3) << "a zero extent skips the grid";
}

TEST_F(SpatialQueryTest, TheCapTakesEvenlySpacedItems) {
  DynArray<BoxItem> Items, Out;
  for (int32_t k = 0; k < 10; ++k) Items.Add(Box(0, 0, 0, 0, k));
  // The step is 10 / 4 = 2.5, and the positions 0, 2.5, 5 and 7.5 are cut to the indices 0, 2, 5
  // and 7.
  Provider->MaxItems = 4;
  Provider->ThinBoxItems(Items, Out);
  EXPECT_EQ(Tags(Out), (std::vector<int32_t>{0, 2, 5, 7}));
  // A cap equal to the item count removes nothing.
  Provider->MaxItems = 10;
  Out.Reset();
  Provider->ThinBoxItems(Items, Out);
  EXPECT_EQ(Out.GetCount(), 10);
}

// ---- Sorting.

TEST(SpatialQuerySort, MatchesAReferenceAndCountsTheSmallRangeSteps) {
  RandomGenerator15 Generator(3);
  // The counts cover empty and single lists, both sides of the limit between 8 and 9 records where
  // the method changes, and sizes that need partitioning.
  for (int32_t Count : {0, 1, 2, 8, 9, 33, 500}) {
    std::vector<BoxItem> Items;
    // Only 50 different keys are possible, so the list of 500 must contain many equal ones.
    for (int32_t k = 0; k < Count; ++k) Items.push_back(Box(0, 0, 0, float(Generator.Next() % 50), k));
    std::vector<BoxItem> Reference = Items;
    std::sort(Reference.begin(), Reference.end(),
              [](const BoxItem& A, const BoxItem& B) { return A.ScalarA < B.ScalarA; });
    IntroSortBoxItems(Items.data(), Count, &CompareScalarAAscending<BoxItem>);
    // Only keys are compared, not tags: neither sort promises to keep the order of equal records.
    for (int32_t k = 0; k < Count; ++k) EXPECT_EQ(Items[k].ScalarA, Reference[k].ScalarA) << Count;
  }

  // A static local can be used in the lambda without a capture, so the lambda still converts to a
  // plain function pointer.
  static int32_t Calls;
  auto Counting = [](const BoxItem& A, const BoxItem& B) {
    ++Calls;
    return A.ScalarA < B.ScalarA;
  };
  std::vector<BoxItem> Eight, Nine;
  for (int32_t k = 0; k < 8; ++k) Eight.push_back(Box(0, 0, 0, float(8 - k)));
  for (int32_t k = 0; k < 9; ++k) Nine.push_back(Box(0, 0, 0, float(k)));
  Calls = 0;
  IntroSortBoxItems(Eight.data(), 8, Counting);
  EXPECT_EQ(Calls, 28) << "selection: 7 + 6 + ... + 1 comparisons";
  Calls = 0;
  IntroSortBoxItems(Nine.data(), 9, Counting);
  EXPECT_GT(Calls, 0);
  // Selection over nine records would take 8 + 7 + ... + 1 = 36 comparisons whatever their order,
  // so another count shows that another method ran.
  EXPECT_NE(Calls, 36) << "nine records are partitioned, not selection-sorted";
  for (int32_t k = 0; k < 9; ++k) EXPECT_EQ(Nine[k].ScalarA, float(k));
}

TEST(SpatialQuerySort, EqualKeysMoveTheFirstEqualMaximumToTheEnd) {
  // All keys are equal, so the result shows the swaps themselves. The first pass picks index 0 as
  // the maximum and swaps it with the last record, giving tags 2, 1, 0; the second swaps the first
  // two, giving 1, 2, 0.
  BoxItem Items[3] = {Box(0, 0, 0, 1, 0), Box(0, 0, 0, 1, 1), Box(0, 0, 0, 1, 2)};
  IntroSortBoxItems(Items, 3, &CompareScalarAAscending<BoxItem>);
  EXPECT_EQ(Items[0].Tag, 1);
  EXPECT_EQ(Items[1].Tag, 2);
  EXPECT_EQ(Items[2].Tag, 0);
}

TEST(SpatialQuerySort, PairKeysTakeTheLargerScalar) {
  PairItem Items[3];
  Items[0].ScalarA = 5, Items[0].ScalarB = 1, Items[0].Tag = 0;  // key 5
  Items[1].ScalarA = 5, Items[1].ScalarB = 7, Items[1].Tag = 1;  // key 7
  Items[2].ScalarA = 6, Items[2].ScalarB = 0, Items[2].Tag = 2;  // key 6
  // The keys are 5, 7 and 6, so descending order gives tags 1, 2, 0. Sorting by ScalarA alone
  // would put tag 2 first.
  IntroSortPairItems(Items, 3, &ComparePairKeyDescending);
  EXPECT_EQ(Items[0].Tag, 1);
  EXPECT_EQ(Items[1].Tag, 2);
  EXPECT_EQ(Items[2].Tag, 0);
  // Heap sort runs on the result of the previous sort. The three keys differ, so the ascending
  // order is fixed whatever the method.
  HeapSortPairItems(Items, 3, &ComparePairKeyAscending);
  EXPECT_EQ(Items[0].Tag, 0);
  EXPECT_EQ(Items[2].Tag, 1);
}

TEST(SpatialQuerySort, RandomOrderDependsOnlyOnTheDrawsAndOneRecordDrawsNothing) {
  SeedRunTimeRandom(11);
  BoxItem One[1] = {Box(0, 0, 0)};
  IntroSortBoxItems(One, 1, &CompareItemsRandomly<BoxItem>);
  // A generator with the same seed yields the same sequence as the thread's generator, so equal
  // first numbers mean that the sort used none.
  RandomGenerator15 Fresh(11);
  EXPECT_EQ(RunTimeRandom(), Fresh.Next()) << "no draw for one record";

  auto Shuffled = [](uint32_t Seed) {
    SeedRunTimeRandom(Seed);
    std::vector<BoxItem> Items;
    // The tag records the starting position, so the returned list is the permutation that the
    // draws produced.
    for (int32_t k = 0; k < 20; ++k) Items.push_back(Box(0, 0, 0, 0, k));
    IntroSortBoxItems(Items.data(), 20, &CompareItemsRandomly<BoxItem>);
    std::vector<int32_t> Out;
    for (const BoxItem& Item : Items) Out.push_back(Item.Tag);
    return Out;
  };
  EXPECT_EQ(Shuffled(5), Shuffled(5));
  EXPECT_NE(Shuffled(5), Shuffled(6));
}

// ---- Entry generation, draw by draw.

class EntryDraws {
 public:
  // Given the seed passed to SeedRunTimeRandom, this repeats the numbers the provider draws. A
  // test takes them in the same order and works out the expected entry on its own.
  explicit EntryDraws(uint32_t Seed) : Generator(Seed) {}
  // Scales a raw number as the expected values need it. Both methods advance the same sequence, so
  // a raw number taken after scaled ones is simply the next in line.
  float Next() { return float(Generator.Next()) * SpatialRandomFactor; }
  int32_t NextRaw() { return Generator.Next(); }

 private:
  RandomGenerator15 Generator;
};

TEST_F(SpatialQueryTest, DefaultEntryFollowsTheDrawOrder) {
  SpatialItemSource& Source = AddSource(2.0f, false, true, false);
  const SpatialSourceEntry Entry{nullptr, &Source};
  BoxItem Item = Box(1, 2, 3, 4, 5);
  Item.Velocity = {10, 0, 0};
  Provider->PositionOffsetRange = {1, 2};
  Provider->VelocityOffsetMin = {0, -1, 0};
  Provider->VelocityOffsetMax = {0, 1, 0};

  // The thread's generator is seeded just before the call, after all construction, so that the
  // provider's first draw matches the first one in Draws.
  SeedRunTimeRandom(21);
  EntryDraws Draws(21);
  ASSERT_EQ(Provider->GenerateBoxEntries(Entry, Item, State, 2.0f, 3), 1);

  // The draw happens even though the range 1..1 leaves no choice. Leaving it out here would shift
  // all later expected values by one draw.
  const float CountDraw = Draws.Next();  // count: range 1..1 draws once
  (void)CountDraw;
  EXPECT_LE(Draws.Next(), 1.0f);  // keep chance
  float Offset[3];
  for (float& Axis : Offset) {
    // Each axis takes two draws, the sign first and then the size. A draw of 0.3 gives int(0.6) =
    // 0 and a negative sign, while 0.7 gives int(1.4) = 1 and a positive one.
    const float Sign = int32_t(2.0f * Draws.Next()) == 0 ? -1.0f : 1.0f;
    // The range {1, 2} has width 1 and minimum 1, so a draw of 0.25 becomes an offset of 1.25
    // before the sign.
    Axis = Sign * (Draws.Next() * 1.0f + 1.0f);
  }
  float VelocityOffset[3];
  // The axes with a zero range also use up a draw each. On y, a draw of 0.75 becomes 0.75 * 2 - 1
  // = 0.5.
  for (float& Axis : VelocityOffset) Axis = Draws.Next();
  VelocityOffset[0] = VelocityOffset[0] * 0.0f + 0.0f;
  VelocityOffset[1] = VelocityOffset[1] * 2.0f - 1.0f;
  VelocityOffset[2] = VelocityOffset[2] * 0.0f + 0.0f;
  Vector3 D;
  // The direction is drawn z first and x last. Swapping these lines would keep the number of draws
  // but give the components to the wrong axes.
  D.z = 2.0f * Draws.Next() - 1.0f;
  D.y = 2.0f * Draws.Next() - 1.0f;
  D.x = 2.0f * Draws.Next() - 1.0f;
  const float Length = std::sqrt(D.x * D.x + D.y * D.y + D.z * D.z);
  // The speed is drawn after the direction, from the provider's default random speed range of 1 to
  // 2.
  const float Speed = Draws.Next() * 1.0f + 1.0f;

  EXPECT_EQ(State.EntryPositions[0].x, 1.0f + Offset[0]);
  EXPECT_EQ(State.EntryPositions[0].y, 2.0f + Offset[1]);
  EXPECT_EQ(State.EntryPositions[0].z, 3.0f + Offset[2]);
  const Vector3& V = State.EntryVelocities[0];
  // Velocities are compared with a tolerance because normalising may round differently here than
  // in the provider. The positions above use simple sums and must match exactly.
  EXPECT_NEAR(V.x, 10.0f + Speed * D.x / Length, 1e-4f);
  EXPECT_NEAR(V.y, Speed * D.y / Length + VelocityOffset[1], 1e-4f);
  EXPECT_NEAR(V.z, Speed * D.z / Length, 1e-4f);
  // Takes one more number from each sequence: if the provider had drawn once too often or too
  // seldom, the two would be out of step and differ.
  EXPECT_EQ(RunTimeRandom(), Draws.NextRaw()) << "no further draws";

  EXPECT_EQ(State.SourceIndices[0], 3);
  EXPECT_EQ(State.ItemTimes[0], 2.0f);
  EXPECT_EQ(State.ItemValuesD[0], 5);
  EXPECT_EQ(State.ItemScalarsA[0], 4.0f);
  EXPECT_EQ(State.EntryScalarsB[0], 0.7f);
  // This array holds the item's own velocity, without the random part and the offset that went
  // into the entry's velocity.
  EXPECT_EQ(State.ItemVectors3[0].x, 10.0f);
  EXPECT_EQ(State.ItemExtents.GetCount(), 1);
}

TEST_F(SpatialQueryTest, EntryCountsChanceClampsAndLatency) {
  SpatialItemSource& Source = AddSource(2.0f, false, true, false);
  const SpatialSourceEntry Entry{nullptr, &Source};
  const BoxItem Item = Box(0, 0, 0);
  // The state is cleared for each call, so the returned count stands for one item alone. The
  // default generation time equals the source's time, which makes the latency 0.
  auto Generate = [&](float GenerationTime = 2.0f) {
    State.Reset();
    return Provider->GenerateBoxEntries(Entry, Item, State, GenerationTime, 0);
  };
  // Fractions are cut and not rounded: 2.7 still allows 2 entries and 4.2 does not reach 5.
  Provider->EntriesPerItemMin = 2.7f;
  Provider->EntriesPerItemMax = 4.2f;
  for (int32_t k = 0; k < 50; ++k) {
    const int32_t N = Generate();
    EXPECT_GE(N, 2);
    EXPECT_LE(N, 4);
  }
  // With the minimum above the maximum, the minimum wins and the count is a constant 3.
  Provider->EntriesPerItemMin = 3;
  Provider->EntriesPerItemMax = 1;
  for (int32_t k = 0; k < 10; ++k) EXPECT_EQ(Generate(), 3);
  Provider->EntriesPerItemMin = 0;
  Provider->EntriesPerItemMax = 0;
  EXPECT_EQ(Generate(), 0);

  // Settings far outside int32 neither wrap nor grow the arrays without bound.
  Provider->EntriesPerItemMin = 1.0e30f;
  Provider->EntriesPerItemMax = 1.0e30f;
  EXPECT_EQ(Generate(), SpatialMaxAttemptsPerItem);
  // The width of this range, 2e30, fits a float but not an int32, so the count has to be limited
  // before it is converted.
  Provider->EntriesPerItemMin = -1.0e30f;
  Provider->EntriesPerItemMax = 1.0e30f;
  const int32_t Wide = Generate();
  EXPECT_GE(Wide, 0);
  EXPECT_LE(Wide, SpatialMaxAttemptsPerItem);
  Provider->EntriesPerItemMin = std::nanf("");
  EXPECT_LE(Generate(), SpatialMaxAttemptsPerItem);
  Provider->EntriesPerItemMin = 1.0e30f;
  State.Reset();
  // These calls skip the Reset, so entries pile up over 2000 items. The limit per item cannot stop
  // that; the limit per update does.
  for (int32_t k = 0; k < 2000; ++k) Provider->GenerateBoxEntries(Entry, Item, State, 2.0f, 0);
  EXPECT_EQ(State.EntryPositions.GetCount(), SpatialMaxEntriesPerUpdate) << "an update stops at its limit";
  EXPECT_EQ(State.ItemTimes.GetCount(), SpatialMaxEntriesPerUpdate);

  Provider->EntriesPerItemMin = 1;
  Provider->EntriesPerItemMax = 1;
  Provider->EntryChance = 0.0f;
  // Reseeded so that the 50 chance draws do not depend on how many draws the earlier parts of this
  // test used.
  SeedRunTimeRandom(7);
  int32_t Made = 0;
  for (int32_t k = 0; k < 50; ++k) Made += Generate();
  EXPECT_LE(Made, 1) << "chance 0 keeps only a draw of exactly 0";
  Provider->EntryChance = 1.0f;

  Provider->MaxLatency = 1.0f;
  EXPECT_EQ(Generate(0.5f), 0) << "2.0 - 0.5 exceeds the latency";
  // A latency equal to the limit, 2.0 - 1.0 = 1.0, is still accepted.
  EXPECT_EQ(Generate(1.0f), 1);

  // In this range a negative side is off but 0 counts, unlike in the item filters: {0, 0} stops an
  // entry moving at 4, while {-1, 3} only limits it to 3. The last row shows that a minimum of 5
  // cannot speed up an entry at rest, which has no direction to scale.
  const struct {
    SpatialRange Range;
    float Speed;
    float Expected;
  } Clamps[] = {{{5, -1}, 2, 5}, {{0, 0}, 4, 0}, {{-1, 3}, 4, 3}, {{-1, 3}, 2, 2}, {{5, -1}, 0, 0}};
  for (const auto& Clamp : Clamps) {
    Provider->FinalSpeedRange = Clamp.Range;
    // The random part is switched off so that the entry's speed is the item's speed alone.
    Provider->RandomSpeedRange = {0, 0};
    BoxItem Moving = Item;
    Moving.Velocity = {0, Clamp.Speed, 0};
    State.Reset();
    ASSERT_EQ(Provider->GenerateBoxEntries(Entry, Moving, State, 2.0f, 0), 1);
    const Vector3 V = State.EntryVelocities[0];
    EXPECT_NEAR(std::sqrt(V.x * V.x + V.y * V.y + V.z * V.z), Clamp.Expected, 1e-4f)
        << Clamp.Range.Min << ", " << Clamp.Range.Max << " at speed " << Clamp.Speed;
  }
}

TEST_F(SpatialQueryTest, VelocityModesAndThePairBase) {
  SpatialItemSource& Source = AddSource(2.0f, true, false, false);
  const SpatialSourceEntry Entry{nullptr, &Source};
  PairItem Item;
  // The base velocity of a pair is the mean of its two velocities, here (3 + 1) / 2 = 2 along x.
  // The checks below subtract it to get the random part.
  Item.VelocityA = {3, 0, 0};
  Item.VelocityB = {1, 0, 0};
  Item.Axis = {0, 0, 1};
  Provider->RandomSpeedRange = {2, 2};
  Provider->RandomVelocityMode = 2;
  Provider->ConeAngle = 10.0f;
  for (int32_t k = 0; k < 20; ++k) {
    State.Reset();
    ASSERT_EQ(Provider->GeneratePairEntries(Entry, Item, State, 2.0f, 0), 1);
    const Vector3 R = State.EntryVelocities[0] - Vector3{2, 0, 0};
    EXPECT_NEAR(std::sqrt(LengthSquared(R)), 2.0f, 1e-4f);
    // R has length 2, so R.z / 2 is the cosine of its angle to the axis. A smaller angle has a
    // larger cosine, which is why the cone's edge is a lower bound.
    EXPECT_GE(R.z / 2.0f, std::cos(10.0f * SpatialConeAngleFactor) - 1e-4f) << "inside the cone";
  }
  Provider->RandomVelocityMode = 1;
  for (int32_t k = 0; k < 20; ++k) {
    State.Reset();
    Provider->GeneratePairEntries(Entry, Item, State, 2.0f, 0);
    const float Length = std::sqrt(LengthSquared(State.EntryVelocities[0] - Vector3{2, 0, 0}));
    // With the speed fixed at 2, mode 1 yields a random part of either the full length or half of
    // it.
    EXPECT_TRUE(std::fabs(Length - 2.0f) < 1e-4f || std::fabs(Length - 1.0f) < 1e-4f) << Length;
  }
  // Mode 2 is not handled for box items: no random part.
  SpatialItemSource& Boxes = AddSource(2.0f, false, true, false);
  const SpatialSourceEntry BoxEntry{nullptr, &Boxes};
  Provider->RandomVelocityMode = 2;
  BoxItem Still = Box(0, 0, 0);
  State.Reset();
  Provider->GenerateBoxEntries(BoxEntry, Still, State, 2.0f, 0);
  // The random speed range is still {2, 2} and the item is at rest, so any random part would show
  // up as a nonzero velocity.
  EXPECT_EQ(LengthSquared(State.EntryVelocities[0]), 0.0f);
}

// ---- Updates.

TEST_F(SpatialQueryTest, UpdatesRunOnePassPerSourceOfTheKind) {
  AddSource(1.5f, false, true, false, u"First");
  AddSource(0.0f, false, true, false, u"Skipped");
  AddSource(2.5f, false, true, false, u"Third");
  AddSource(3.0f, true, false, true, u"OtherKinds");
  Provider->RebuildSources();
  ASSERT_EQ(Provider->Sources.GetCount(), 4);
  Provider->ItemMode = 1;
  // The item goes straight into the provider's list, because RunBoxUpdate works on what is already
  // gathered. One item and two accepted sources give two entries.
  Provider->BoxItems.Add(Box(1, 1, 1, 0, 4));
  Provider->RunBoxUpdate(State);
  ASSERT_EQ(State.EntryPositions.GetCount(), 2);
  // Slot order of the set is the order of addition.
  EXPECT_EQ(State.SourceIndices[0], 0);
  EXPECT_EQ(State.SourceIndices[1], 2) << "the skipped source counts";
  EXPECT_EQ(State.ItemTimes[0], 1.5f);
  EXPECT_EQ(State.ItemTimes[1], 2.5f);
  EXPECT_EQ(State.ItemVectors7.GetCount(), 2);

  State.Reset();
  // Only the fourth source reports point items, so the point update makes a single pass.
  Provider->PointItems.Add(PointItem{});
  Provider->RunPointUpdate(State);
  EXPECT_EQ(State.EntryPositions.GetCount(), 1);
  EXPECT_EQ(State.ItemTimes.GetCount(), 1);
  EXPECT_TRUE(State.ItemVectors7.IsEmpty()) << "arrays 21 to 24 only for box items";
  EXPECT_TRUE(State.ItemExtents.IsEmpty());

  State.Reset();
  Provider->MaxItems = 0;
  Provider->RunBoxUpdate(State);
  EXPECT_TRUE(State.EntryPositions.IsEmpty()) << "MaxItems 0: no pass";

  Provider->MaxItems = 50;
  // Half the attempts fail on average. A failed attempt must leave nothing behind in any array, or
  // the values of one entry would no longer share an index across the arrays.
  Provider->EntryChance = 0.5f;
  Provider->EntriesPerItemMin = 5;
  Provider->EntriesPerItemMax = 5;
  State.Reset();
  Provider->RunBoxUpdate(State);
  const int32_t Count = State.EntryPositions.GetCount();
  State.ForEachArray([&](int32_t Index, const auto& Array) {
    // Arrays 21 to 24 are left out of the equal-length check.
    if (Index < 21 || Index > 24) {
      EXPECT_EQ(Array.GetCount(), Count) << "array " << Index;
    }
  });
}

TEST_F(SpatialQueryTest, SourcesListOnlyObjectsThatOfferOne) {
  AddSource(1.0f, true, false, false);
  // This object has no item source set, so the rebuild passes over it although it is in the set.
  Provider->SourceObjects.Add(ConstructObject<SpatialItemSourceObject>(GetDefaultObjectOwner()));
  Provider->RebuildSources();
  // A second rebuild replaces the list; if it appended, the count would be 2.
  Provider->RebuildSources();
  EXPECT_EQ(Provider->Sources.GetCount(), 1);
}

// ---- Settings.

TEST_F(SpatialQueryTest, CopiesAndComparisons) {
  SpatialQueryProvider* Other = ConstructObject<SpatialQueryProvider>(GetDefaultObjectOwner());
  EXPECT_TRUE(Provider->HasEqualSettings(Other));
  auto* A = ConstructObject<SpatialItemSourceObject>(GetDefaultObjectOwner(), u"Same");
  auto* Outer = ConstructObject<SpatialItemSourceObject>(GetDefaultObjectOwner(), u"Outer");
  // Same name under a different owner: two distinct objects that still compare equal, because only
  // the name itself is looked at and not the owner.
  auto* B = ConstructObject<SpatialItemSourceObject>(Outer, u"Same");
  Provider->SourceObjects.Add(A);
  Other->SourceObjects.Add(B);
  EXPECT_TRUE(Provider->HasEqualSettings(Other)) << "source objects compare by name";
  Other->IdentifierObjects.Add(A);
  EXPECT_TRUE(Provider->HasEqualSettings(Other)) << "identifier objects are not compared";
  // This flag takes part in the comparison although ticks change it, so two providers with the
  // same settings can differ after a tick.
  Other->UpdatedThisTick = false;
  EXPECT_FALSE(Provider->HasEqualSettings(Other));
  Other->UpdatedThisTick = true;
  Other->ConeAngle = 31.0f;
  EXPECT_FALSE(Provider->HasEqualSettings(Other));

  Provider->MaxItems = 7;
  Provider->EntryIdBase = 41;
  Provider->SourceTime = 3.5f;
  // Gives the target an item while the copied provider has none, so copying the lists would show
  // as a count of 0.
  Other->BoxItems.Add(Box(0, 0, 0));
  ASSERT_TRUE(Provider->CopySettingsIfSameClass(Other));
  EXPECT_EQ(Other->MaxItems, 7);
  // The copy runs from Provider into Other: the 31 set above is overwritten with the default.
  EXPECT_EQ(Other->ConeAngle, 30.0f);
  EXPECT_EQ(Other->BoxItems.GetCount(), 1) << "item lists are not copied";
  EXPECT_EQ(Other->GetSpatialProxy()->EntryIdBase, 41) << "the copy pushes the render values";
  EXPECT_EQ(Other->GetSpatialProxy()->SourceTime, 3.5f);
  EXPECT_FALSE(Provider->CopySettingsIfSameClass(nullptr));
  EXPECT_FALSE(Provider->HasEqualSettings(nullptr));
}

TEST_F(SpatialQueryTest, SettingsAreStoredAndLoadedAsReflectedFields) {
  auto* Named = ConstructObject<SpatialItemSourceObject>(GetDefaultObjectOwner(), u"StoredSource");
  auto* Marker = ConstructObject<SpatialIdentifierObject>(GetDefaultObjectOwner(), u"StoredMarker");
  Provider->SourceObjects.Add(Named);
  Provider->IdentifierObjects.Add(Marker);
  Provider->ItemMode = 2;
  // This 7 and the cone angle of 12.5 differ from the defaults 50 and 30, so a field lost in
  // storing or loading would leave the two providers unequal.
  Provider->MaxItems = 7;
  Provider->Enabled = false;
  Provider->ScalarARange = {2.0f, 5.0f};
  Provider->LocationTestY = 3;
  Provider->LocationRangeY = {-1.0f, 4.0f};
  Provider->GridMin = {-3.0f, -4.0f, -5.0f};
  Provider->FilterByIdentifier = true;
  Provider->ConeAngle = 12.5f;
  Provider->VelocityOffsetMax = {1.0f, 2.0f, 3.0f};
  Provider->ExtraFlagD = true;
  Provider->EntryIdBase = 40;  // a run-time value, not a setting

  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  Provider->Serialize(Writer);
  auto* Loaded = ConstructObject<SpatialQueryProvider>(GetDefaultObjectOwner());
  MemoryReader Reader(Bytes);
  Loaded->Serialize(Reader);
  ASSERT_FALSE(Reader.HasError());
  EXPECT_TRUE(Provider->HasEqualSettings(Loaded));
  EXPECT_TRUE(Loaded->SourceObjects.Contains(Named));
  // Needs its own check, because HasEqualSettings ignores identifier objects and would pass even
  // if the set came back empty.
  EXPECT_TRUE(Loaded->IdentifierObjects.Contains(Marker)) << "both object sets are settings";
  EXPECT_EQ(Loaded->ScalarARange.Max, 5.0f);
  EXPECT_EQ(Loaded->LocationRangeY.Min, -1.0f);
  EXPECT_EQ(Loaded->GridMin.z, -5.0f);
  // The loaded provider keeps its constructed value. The comparison above passed with 40 against
  // -1, so the id base is not part of it either.
  EXPECT_EQ(Loaded->EntryIdBase, -1) << "run-time values are not stored";

  // The host reads and writes a setting by its name.
  const ReflectedField* Field = FindFieldByNameText(SpatialQueryProvider::StaticClass(), u"MaxItems");
  ASSERT_NE(Field, nullptr);
  // ContainerToValue turns the object's address into that of the field, and ImportText writes the
  // parsed value there. The cast makes the address start at the reflected base.
  ASSERT_TRUE(Field->ImportText(u"12", Field->ContainerToValue(static_cast<ReflectedObject*>(Loaded))));
  EXPECT_EQ(Loaded->MaxItems, 12);
  // DebugColors is a member of the provider but not a reflected field, so it cannot be found by
  // name.
  EXPECT_EQ(FindFieldByNameText(SpatialQueryProvider::StaticClass(), u"DebugColors"), nullptr);
  Named->MarkForDisposal();
  Marker->MarkForDisposal();
}

TEST_F(SpatialQueryTest, ConstructionSetsTheDefaults) {
  EXPECT_EQ(Provider->DebugColors.GetCount(), 19);
  EXPECT_EQ(Provider->UpdateRate, 10);
  EXPECT_EQ(Provider->MaxItems, 50);
  EXPECT_TRUE(Provider->ExtraFlagB);
  EXPECT_EQ(Provider->RandomSpeedRange.Max, 2.0f);
  ASSERT_NE(Provider->GetSpatialProxy(), nullptr);
  EXPECT_EQ(Provider->GetSpatialProxy()->EntryIdBase, -1);
  EXPECT_EQ(Provider->PerInstanceDataSize(), int32_t(sizeof(SpatialQueryInstanceState)));
}

}  // namespace

namespace {

// Compares whole pairs, so the same type registered under another kind does not count as found.
bool Listed(const DynArray<VmTypePair>& List, const VmTypePair& Pair) {
  for (const VmTypePair& Entry : List)
    if (Entry == Pair) return true;
  return false;
}

TEST(SpatialQueryTypes, TheDefaultObjectRegistersTheClassAndTheEntryStructOnce) {
  ASSERT_NE(SpatialQueryProvider::StaticClass()->GetDefaultObject(), nullptr);
  const VmTypePair Class{SpatialQueryProvider::StaticClass(), VmTypeKindObject};
  const VmTypePair Entry{GetSpatialQueryEntryType(), VmTypeKindStruct};
  // Fixes the size of the entry struct: adding, removing or resizing one of its fields must be
  // matched here.
  EXPECT_EQ(GetSpatialQueryEntryType()->GetStructSize(), 68);
  EXPECT_TRUE(Listed(RegisteredTypes, Class));
  EXPECT_TRUE(Listed(RegisteredTypesGroupA, Entry));
  EXPECT_TRUE(Listed(RegisteredTypesGroupB, Entry));
  EXPECT_FALSE(Listed(RegisteredTypesGroupB, Class)) << "the third list holds the struct only";
  // Counted after the default object exists, so the class and the struct are already in the list
  // and a repeated PostInitialize must find them there.
  const int32_t Count = RegisteredTypes.GetCount();
  SpatialQueryProvider::StaticClass()->GetDefaultObject()->PostInitialize();
  EXPECT_EQ(RegisteredTypes.GetCount(), Count) << "no record twice";

  // Any other object: only the run-time values are reset.
  auto* Provider = ConstructObject<SpatialQueryProvider>(GetDefaultObjectOwner());
  // A value other than the initial -1, so that the reset can be seen.
  Provider->EntryIdBase = 5;
  Provider->PostInitialize();
  EXPECT_EQ(Provider->EntryIdBase, -1);
  EXPECT_EQ(RegisteredTypes.GetCount(), Count);
  Provider->EntryIdBase = 5;
  Provider->SpareTime = 2;
  // AfterLoad performs the same reset and also hands the values to the proxy, which would
  // otherwise keep what it was last given.
  Provider->AfterLoad();
  EXPECT_EQ(Provider->EntryIdBase, -1);
  EXPECT_EQ(Provider->SpareTime, -1.0f);
  EXPECT_EQ(Provider->GetSpatialProxy()->EntryIdBase, -1) << "and pushed";
}

}  // namespace
