// The record id lists keep no count word: inline, the count is the number
// of words holding ids, so every operation must leave the words past the
// ids empty, and a negative id must move the list to its heap block rather
// than end it. Random operations, and the readers the walks use, are
// checked against a plain vector.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "mesh/editable/mesh_element_id_list.h"

namespace {

// Reading through begin() and end() tests where iteration stops as well as the ids themselves.
template <typename List>
std::vector<int32_t> WordIds(const List& L) {
  return std::vector<int32_t>(L.begin(), L.end());
}

// Two ids of four bytes make 8 and six make 24, so no byte is left for a count or a storage flag.
static_assert(sizeof(MeshElementIdList<2>) == 8 && sizeof(MeshElementIdList<6>) == 24,
              "a list is its words alone");

TEST(MeshIdListWords, ANegativeIdTakesItsPlaceInsteadOfEndingTheList) {
  const struct {
    const char* Name;
    void (*Fill)(MeshElementIdList<4>&);
    std::vector<int32_t> Expected;
  } Cases[] = {
      {"added", [](MeshElementIdList<4>& L) { L.Add(5);
         L.Add(-1);
         L.Add(7); }, {5, -1, 7}},
      {"added first", [](MeshElementIdList<4>& L) { L.Add(-3); }, {-3}},
      {"appended", [](MeshElementIdList<4>& L) {
         const int32_t Ids[] = {1, -2, 3};
         L.Append(Ids, 3);
       }, {1, -2, 3}},
      {"assigned", [](MeshElementIdList<4>& L) { L = {-1, -1}; }, {-1, -1}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    MeshElementIdList<4> L;
    Case.Fill(L);
    // Each case holds at most three ids in a room of four, so the heap block comes from the
    // negative id and not from lack of room.
    EXPECT_FALSE(L.UsesInlineStorage());
    EXPECT_EQ(L.GetCount(), int32_t(Case.Expected.size()));
    EXPECT_EQ(WordIds(L), Case.Expected);
    const MeshElementIdList<4> Copy(L);
    EXPECT_EQ(WordIds(Copy), Case.Expected);
    L.Reset();
    EXPECT_TRUE(L.UsesInlineStorage());
    EXPECT_TRUE(L.IsEmpty());
    // After the reset an ordinary id must stand alone; a word left over from the old ids would
    // show up behind the 9.
    L.Add(9);
    EXPECT_EQ(WordIds(L), std::vector<int32_t>{9});
  }
}

TEST(MeshIdListWords, AssigningPartOfItselfKeepsTheIds) {
  // Three ids fit the room of four and twelve need the heap, so both kinds of storage are covered.
  for (const int32_t Count : {3, 12}) {
    SCOPED_TRACE(Count);
    MeshElementIdList<4> L;
    std::vector<int32_t> Ids;
    for (int32_t i = 0; i < Count; ++i) {
      L.Add(10 + i);
      Ids.push_back(10 + i);
    }
    // Source and destination overlap, shifted by one: {10, 11, 12} must become {11, 12}, so the
    // ids have to be read before their storage is cleared or freed.
    L.Assign(L.GetData() + 1, Count - 1);
    EXPECT_EQ(WordIds(L), std::vector<int32_t>(Ids.begin() + 1, Ids.end()));
  }
}

template <int32_t N>
void RunAgainstVector(uint32_t Seed) {
  std::mt19937 Random(Seed);
  MeshElementIdList<N> L;
  std::vector<int32_t> Model;
  // One draw in sixteen gives -1 to -3, the others 0 to 39. The narrow range makes repeats likely,
  // so AddUnique and RemoveAll meet duplicates.
  const auto Id = [&] { return Random() % 16 == 0 ? -1 - int32_t(Random() % 3) : int32_t(Random() % 40); };
  for (int32_t Step = 0; Step < 3000; ++Step) {
    const uint32_t Op = Random() % 9;
    if (Op <= 2) {
      const int32_t Value = Id();
      L.Add(Value);
      Model.push_back(Value);
    } else if (Op == 3) {
      const int32_t Value = Id();
      const int32_t At = L.AddUnique(Value);
      int32_t Expected = -1;
      for (size_t i = 0; i < Model.size(); ++i)
        if (Model[i] == Value) {
          Expected = int32_t(i);
          break;
        }
      if (Expected < 0) {
        Expected = int32_t(Model.size());
        Model.push_back(Value);
      }
      ASSERT_EQ(At, Expected);
    } else if (Op == 4 && !Model.empty()) {
      const int32_t Index = int32_t(Random() % Model.size());
      // Anything from zero to the whole tail: with five ids and Index 3 it draws 0, 1 or 2.
      const int32_t Removed = int32_t(Random() % (Model.size() - size_t(Index) + 1));
      L.RemoveAt(Index, Removed, Random() % 2 == 0);
      Model.erase(Model.begin() + Index, Model.begin() + Index + Removed);
    } else if (Op == 5 && !Model.empty()) {
      const int32_t Value = Model[Random() % Model.size()];
      int32_t Expected = 0;
      for (size_t i = 0; i < Model.size();)
        if (Model[i] == Value) {
          Model.erase(Model.begin() + int32_t(i));
          ++Expected;
        } else {
          ++i;
        }
      ASSERT_EQ(L.RemoveAll(Value), Expected);
    } else if (Op == 6) {
      // The list appended to itself.
      const std::vector<int32_t> Copy = Model;
      // The source lies in the list's own storage, which growth may replace. The model inserts
      // from a copy because a vector may not insert its own range.
      L.Append(L.GetData(), L.GetCount());
      Model.insert(Model.end(), Copy.begin(), Copy.end());
    } else if (Op == 7) {
      std::vector<int32_t> Ids;
      // Up to 2 * N ids, so Assign lands on both sides of the inline room.
      for (uint32_t i = Random() % (2 * N + 1); i > 0; --i) Ids.push_back(Id());
      L.Assign(Ids.data(), int32_t(Ids.size()));
      Model = Ids;
    } else if (Op == 8) {
      MeshElementIdList<N> Moved(std::move(L));
      ASSERT_TRUE(L.IsEmpty());
      L = std::move(Moved);
    }
    // Appending the list to itself doubles it, so this cap bounds the growth; the reset also
    // brings the list back inline for the next steps.
    if (Model.size() > 64) {
      L.Reset();
      Model.clear();
    }
    ASSERT_EQ(L.GetCount(), int32_t(Model.size())) << "step " << Step;
    ASSERT_EQ(L.IsEmpty(), Model.empty());
    ASSERT_EQ(WordIds(L), Model) << "step " << Step;
    ASSERT_EQ(WordIds(MeshIdSpan(L)), Model);
    // The walks' readers: a visit, a search and a copy stop where the ids do.
    std::vector<int32_t> Visited;
    ASSERT_EQ(L.VisitIds([&](int32_t i, int32_t Id) {
      EXPECT_EQ(i, int32_t(Visited.size()));
      Visited.push_back(Id);
    }), int32_t(Model.size()));
    ASSERT_EQ(Visited, Model);
    const int32_t Wanted = Model.empty() ? 0 : Model[Random() % Model.size()];
    // FindFirst answers with the id it found, not its index, and with -1 when nothing matches.
    ASSERT_EQ(L.FindFirst([&](int32_t Id) { return Id == Wanted; }), Model.empty() ? -1 : Wanted);
    std::vector<int32_t> Copied(size_t(L.GetCapacity()));
    Copied.resize(size_t(L.CopyTo(Copied.data())));
    ASSERT_EQ(Copied, Model);
  }
}

TEST(MeshIdListWords, RandomEditsMatchAPlainVector) {
  for (uint32_t Seed = 1; Seed <= 4; ++Seed) {
    SCOPED_TRACE(Seed);
    RunAgainstVector<2>(Seed);
    RunAgainstVector<3>(Seed);  // a room counted word by word
    RunAgainstVector<4>(Seed);
    RunAgainstVector<6>(Seed);
  }
}

}  // namespace
