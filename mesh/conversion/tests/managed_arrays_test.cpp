/*
 * Exercises typed arrays that share one base class, and the collections that hold them under a
 * pair of names. The tests fill an array's values directly, then remove, reorder, remap, copy or
 * archive them through the common methods and compare the results. Ownership is followed by
 * counting destructor calls: an entry hands its array to the collection unless it is marked as not
 * owned.
 */
#include <gtest/gtest.h>

#include <set>

#include <algorithm>
#include <vector>

#include "host/io/archive.h"
#include "mesh/conversion/managed_arrays.h"

namespace {

// A hash set promises no useful iteration order, so its values are sorted before they are
// compared.
std::vector<int32_t> Sorted(const HashSet<int32_t>& Set) {
  std::vector<int32_t> Out;
  for (int32_t V : Set) Out.push_back(V);
  std::sort(Out.begin(), Out.end());
  return Out;
}

TEST(ManagedArrays, RemoveElementsRemovesRunsAndFitsTheCapacity) {
  ManagedStringArray Letters;
  for (const char16_t* L : {u"a", u"b", u"c", u"d", u"e", u"f", u"g"}) Letters.Values.Add(String(L));
  // Positions 1 and 2 form one run and 5 another. Of a to g this leaves a, d, e, g, so g moves
  // from position 6 to 3.
  Letters.RemoveElements({1, 2, 5});
  ASSERT_EQ(Letters.Num(), 4);
  EXPECT_TRUE(Letters.Values[0] == String(u"a"));
  EXPECT_TRUE(Letters.Values[1] == String(u"d"));
  EXPECT_TRUE(Letters.Values[3] == String(u"g"));
  EXPECT_EQ(Letters.Values.GetCapacity(), 4);
  // Out of range, repeated or unordered lists do no harm.
  Letters.RemoveElements({9, 0, 0, -3});
  // Only 0 names an element and it counts once, although listed twice: a goes, and d, e, g stay.
  EXPECT_EQ(Letters.Num(), 3);
  const int32_t Capacity = Letters.Values.GetCapacity();
  // Raises the capacity above the fitted size, since otherwise a call that fits it and one that
  // does not would look the same.
  Letters.Values.Reserve(16);
  Letters.RemoveElements({});
  EXPECT_NE(Letters.Values.GetCapacity(), Capacity);  // an empty list does not fit the capacity
}

TEST(ManagedArrays, ReorderResizeCopySwapAndKinds) {
  ManagedValue32ArrayA Xyz;
  Xyz.Values = {10, 20, 30};
  // Each entry is the old position that the new element is taken from: place 0 gets old element 2,
  // which is 30.
  Xyz.Reorder({2, 0, 1});
  EXPECT_EQ(std::vector<int32_t>(Xyz.Values.begin(), Xyz.Values.end()), (std::vector<int32_t>{30, 10, 20}));
  Xyz.Reorder({1, 7});  // a position outside, and a short order: new values
  // The values were 30, 10, 20, so position 1 gives 10, while position 7 does not exist and gives
  // 0. The array still has three elements afterwards, although the order names two.
  EXPECT_EQ(Xyz.Values[0], 10);
  EXPECT_EQ(Xyz.Values[1], 0);

  ManagedTransformArray Transforms;
  Transforms.Resize(2);
  EXPECT_EQ(Transforms.Values[1].Rotation.w, 1.0f);
  EXPECT_EQ(Transforms.Values[1].Scale.x, 1.0f);
  EXPECT_EQ(Transforms.Values[1].Scale.w, 0.0f);
  ManagedRecord5Array Records;
  Records.Resize(1);
  EXPECT_EQ(Records.Values[0].Unarchived, 0u);
  Records.Reserve(10);
  EXPECT_GE(Records.Values.GetCapacity(), 10);
  Records.Reserve(2);
  EXPECT_GE(Records.Values.GetCapacity(), 10);  // never shrinks

  ManagedInt32SetArray A, B;
  A.Resize(2);
  A.Values[0].Add(4);
  B.CopyFrom(A);
  ASSERT_EQ(B.Num(), 2);
  EXPECT_EQ(Sorted(B.Values[0]), std::vector<int32_t>{4});
  A.Values[0].Add(5);
  EXPECT_EQ(Sorted(B.Values[0]), std::vector<int32_t>{4});  // a deep copy
  ManagedValue32ArrayB Other;
  Other.Values = {1};
  Xyz.CopyFrom(Other);  // another kind: nothing
  EXPECT_EQ(Xyz.Num(), 3);
  // Emptying B first gives the two arrays different counts, so the swap is visible on both sides.
  B.Resize(0);
  A.Swap(B);
  EXPECT_EQ(A.Num(), 0);
  EXPECT_EQ(B.Num(), 2);
  EXPECT_NE(Xyz.GetKindCode(), Other.GetKindCode());
}

TEST(ManagedArrays, SetRemappingNeverReadsPastItsMap) {
  ManagedInt32SetArray Sets;
  Sets.Resize(1);
  AppendInt32Keys(Sets.Values[0], {-1, 0, 3});
  DynArray<int32_t> Map{10, 0, 0, 11};
  Sets.RemapIndices(Map);
  // 0 becomes Map[0] = 10 and 3 becomes Map[3] = 11. The negative value is not looked up and
  // stays.
  EXPECT_EQ(Sorted(Sets.Values[0]), (std::vector<int32_t>{-1, 10, 11}));
  AppendInt32Keys(Sets.Values[0], {2});
  Sets.RemapIndices({5, 6, 7});  // 10 and 11 are past the map: -1 (merged with the -1 there)
  // Of the values -1, 2, 10 and 11, only 2 has an entry in the three-element map, and it becomes
  // 7.
  EXPECT_EQ(Sorted(Sets.Values[0]), (std::vector<int32_t>{-1, 7}));

  ManagedInt32SetArray Shifted;
  Shifted.Resize(1);
  AppendInt32Keys(Shifted.Values[0], {-2, 1, 2, 4, 40});
  // Removing 2: values above it drop by one; 40 is past the offsets.
  Shifted.RemoveIndicesAndShift({0, 0, 0, 1, 1}, {2});
  // The first list holds, for each index, how much to subtract. 1 stays, 4 becomes 4 - 1 = 3 and
  // -2 is left alone, while the removed 2 and the out-of-range 40 leave no more than a single -1
  // behind.
  EXPECT_EQ(Sorted(Shifted.Values[0]), (std::vector<int32_t>{-2, -1, 1, 3}));
}

TEST(ManagedArrays, SerializeRoundTripsThroughTheStoredForms) {
  ManagedRecord5Array Records;
  Records.Resize(2);
  Records.Values[1].Values[4] = 9;
  // Set to a value that must not survive: 77 goes in, and the loaded record has 0.
  Records.Values[1].Unarchived = 77;
  std::vector<uint8_t> Bytes;
  {
    MemoryWriter Writer(Bytes);
    Records.Serialize(Writer);
  }
  ManagedRecord5Array Loaded;
  MemoryReader Reader(Bytes);
  Loaded.Serialize(Reader);
  ASSERT_FALSE(Reader.HasError());
  ASSERT_EQ(Loaded.Num(), 2);
  EXPECT_EQ(Loaded.Values[1].Values[4], 9);
  EXPECT_EQ(Loaded.Values[1].Unarchived, 0u);  // not archived
}

TEST(ManagedArrays, CollectionOwnsArraysUnlessToldOtherwise) {
  struct Counted : ManagedValue32ArrayA {
    int* Deaths;
    explicit Counted(int* D) : Deaths(D) {}
    // An override, so the count also rises when the collection deletes the array through a base
    // pointer.
    ~Counted() override { ++*Deaths; }
  };
  int Deaths = 0;
  // Declared after Deaths and outside the collection's scope: it outlives the collection, and its
  // own destructor at the end of the test still has a counter to raise.
  Counted Kept(&Deaths);
  {
    ManagedArrayCollection Collection;
    const ManagedArrayKey Key{InternedName(u"Vertices"), InternedName(u"Position")};
    ManagedArrayEntry Entry;
    Entry.Array = new Counted(&Deaths);
    // Starts as true, so the false expected below must have been written by the call.
    bool Replaced = true;
    const int32_t Slot = Collection.AddArrayEntry(Key, Entry, &Replaced);
    EXPECT_FALSE(Replaced);
    EXPECT_EQ(Entry.Array, nullptr);  // taken
    EXPECT_EQ(Collection.FindArrayEntry(Key), Slot);
    ManagedArrayEntry Second;
    Second.Array = new Counted(&Deaths);
    Collection.AddArrayEntry(Key, Second, &Replaced);
    EXPECT_TRUE(Replaced);
    EXPECT_EQ(Deaths, 1);  // the replaced owned array
    EXPECT_EQ(Collection.GetArrayCount(), 1);
    ManagedArrayEntry Borrowed;
    Borrowed.Array = &Kept;
    Borrowed.NotOwned = 1;
    Collection.AddArrayEntry({InternedName(u"Vertices"), InternedName(u"Kept")}, Borrowed);
    EXPECT_EQ(Collection.FindArrayEntry({InternedName(u"Faces"), InternedName(u"Position")}), -1);
  }
  EXPECT_EQ(Deaths, 2);  // the second owned array; the borrowed one lives
}

TEST(ManagedArrays, EmbeddingCollectionCarriesItsMembersBesideTheKeyedArrays) {
  std::multiset<int32_t> Kinds;
  int32_t Sets = 0, SecondStrings = 0;
  {
    EmbeddingManagedArrayCollection Collection;
    for (int32_t I = 0; I < EmbeddingManagedArrayCollection::EmbeddedArrayCount; ++I) {
      ManagedArray* Array = Collection.GetEmbeddedArray(I);
      ASSERT_NE(Array, nullptr) << I;
      Kinds.insert(Array->GetKindCode());
      Sets += dynamic_cast<ManagedInt32SetArray*>(Array) != nullptr;
      SecondStrings += dynamic_cast<ManagedStringArrayB*>(Array) != nullptr;
      Array->Resize(3);  // each member owns storage of its own
    }
    EXPECT_EQ(Collection.GetEmbeddedArray(-1), nullptr);
    // Valid positions run from 0 to 27; one step outside on either side gives null.
    EXPECT_EQ(Collection.GetEmbeddedArray(28), nullptr);
    EXPECT_EQ(Collection.GetEmbeddedArray(27), &Collection.StringsB);
    // A keyed entry may name a member (not owned) beside an owned array.
    ManagedArrayEntry Member;
    Member.Array = &Collection.Sets;
    // Without this flag the collection would delete an array that is one of its own members.
    Member.NotOwned = 1;
    Collection.AddArrayEntry({InternedName(u"Edges"), InternedName(u"Sets")}, Member);
    ManagedArrayEntry Owned;
    Owned.Array = new ManagedBoolArray();
    Collection.AddArrayEntry({InternedName(u"Edges"), InternedName(u"Flags")}, Owned);
    EXPECT_EQ(Collection.GetArrayCount(), 2);
  }  // the sanitizer build checks nothing is freed twice or left behind
  EXPECT_EQ(Sets, 1);
  // The second string type reports the same kind code as the plain one, so it is told apart by its
  // class.
  EXPECT_EQ(SecondStrings, 1);
  EXPECT_EQ(Kinds.count(int32_t(ManagedArrayKind::IntSets)), 1u);
  EXPECT_EQ(Kinds.count(int32_t(ManagedArrayKind::Strings)), 3u);  // two plain, one of the second kind
  // A multiset counts repeats, so this is the number of embedded arrays, not of distinct kinds.
  EXPECT_EQ(Kinds.size(), 28u);
}

}  // namespace
