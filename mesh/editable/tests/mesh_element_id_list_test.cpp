// The record id lists: inline while they fit, one heap block past that, in
// order either way; and meshes whose lists pass their inline room through
// building, a deletion storm and a stored round trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "host/io/archive.h"
#include "host/testing/fatal_error_recorder.h"
#include "host/testing/mesh_invariant_testing.h"
#include "mesh/editable/tests/mesh_test_builder.h"

namespace {

template <typename List>
std::vector<int32_t> ListIds(const List& L) {
  return std::vector<int32_t>(L.begin(), L.end());
}

std::vector<int32_t> Iota(int32_t Count, int32_t First = 0) {
  std::vector<int32_t> Out;
  for (int32_t i = 0; i < Count; ++i) Out.push_back(First + i);
  return Out;
}

// The first request refused, as when the heap is out of memory; the fatal
// error's own report may allocate again.
class RefuseOnceObserver : public AllocationObserver {
 public:
  bool OnAllocate(size_t) override { return std::exchange(Refused, true); }
  void OnFree() override {}
  bool Refused = false;
};

TEST(MeshElementIdList, AHeapBlockItCannotGetIsAFatalOutOfMemoryAndTheListStaysAsItWas) {
  MeshElementIdList<2> L;
  L.Add(1);
  L.Add(2);
  FatalErrorRecorder Recorder(FatalErrorRecorder::Mode::Throw);
  RefuseOnceObserver Refusing;
  AllocationObserver* Previous = SetAllocationObserver(&Refusing);
  EXPECT_THROW(L.Add(3), FatalErrorForTest);
  SetAllocationObserver(Previous);
  ASSERT_EQ(Recorder.Reports().size(), 1u);
  EXPECT_NE(Recorder.Reports()[0].Text.find(u"out of memory"), std::u16string::npos);
  EXPECT_TRUE(L.UsesInlineStorage());
  EXPECT_EQ(ListIds(L), (std::vector<int32_t>{1, 2}));
}

TEST(MeshElementIdList, GrowsPastItsRoomInOrderAndComesBackInline) {
  MeshElementIdList<2> L;
  EXPECT_TRUE(L.UsesInlineStorage());
  for (int32_t i = 0; i < 2; ++i) L.Add(i);
  EXPECT_TRUE(L.UsesInlineStorage());
  for (int32_t i = 2; i < 40; ++i) L.Add(i);
  EXPECT_FALSE(L.UsesInlineStorage());
  EXPECT_GE(L.GetCapacity(), 40);
  EXPECT_EQ(ListIds(L), Iota(40));

  // Removals close the gap in order, on the heap and inline alike.
  L.RemoveAt(0, 1, false);
  L.RemoveAt(10, 5, false);
  std::vector<int32_t> Expected = Iota(10, 1);
  for (int32_t i = 16; i < 40; ++i) Expected.push_back(i);
  EXPECT_EQ(ListIds(L), Expected);
  EXPECT_EQ(L.AddUnique(20), L.Find(20));
  EXPECT_EQ(L.GetCount(), 34);
  L.Add(5);
  EXPECT_EQ(L.RemoveAll(5), 2);
  EXPECT_FALSE(L.Contains(5));

  L.Reset();
  EXPECT_TRUE(L.UsesInlineStorage());
  EXPECT_TRUE(L.IsEmpty());
  L.Add(7);
  EXPECT_EQ(ListIds(L), std::vector<int32_t>{7});
  // Emptied by removals, the list gives its block back.
  for (int32_t i = 0; i < 9; ++i) L.Add(i);
  L.RemoveAt(0, L.GetCount());
  EXPECT_TRUE(L.UsesInlineStorage());
}

TEST(MeshElementIdList, CopiesAreApartMovesTakeTheBlockAndSelfAppendSurvivesGrowth) {
  const struct {
    int32_t Count;
  } Cases[] = {{0}, {1}, {4}, {5}, {33}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Count);
    MeshElementIdList<4> A;
    for (int32_t i = 0; i < Case.Count; ++i) A.Add(100 + i);
    MeshElementIdList<4> Copy(A);
    if (Case.Count > 0) Copy[0] = -1;
    EXPECT_EQ(ListIds(A), Iota(Case.Count, 100));

    const int32_t* Block = A.GetData();
    const bool OnHeap = !A.UsesInlineStorage();
    MeshElementIdList<4> Moved(std::move(A));
    EXPECT_TRUE(A.IsEmpty());
    EXPECT_TRUE(A.UsesInlineStorage());
    EXPECT_EQ(ListIds(Moved), Iota(Case.Count, 100));
    if (OnHeap) {
      EXPECT_EQ(Moved.GetData(), Block);
    }

    Copy = Moved;
    EXPECT_EQ(ListIds(Copy), Iota(Case.Count, 100));
    // The list appended to itself, past its room: the source is found
    // again in the grown block.
    Copy.Append(Copy.GetData(), Copy.GetCount());
    std::vector<int32_t> Twice = Iota(Case.Count, 100);
    Twice.insert(Twice.end(), Twice.begin(), Twice.end());
    EXPECT_EQ(ListIds(Copy), Twice);

    const DynArray<int32_t> Apart = Moved;
    EXPECT_EQ(std::vector<int32_t>(Apart.begin(), Apart.end()), Iota(Case.Count, 100));
  }
}

std::vector<uint8_t> SaveTables(MeshElementTables& Tables) {
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  Tables.Serialize(Writer);
  return Bytes;
}

// A fan of Count triangles around vertex 0, an instance per corner: the
// centre lists Count instances and Count edges, the group Count polygons,
// all past their inline room.
struct Fan {
  MeshTestBuilder B;
  std::vector<int32_t> Rim;
  std::vector<int32_t> Polygons;
  explicit Fan(int32_t Count) {
    B.AddVertex({0, 0, 0});
    for (int32_t i = 0; i < Count; ++i) {
      const float Angle = 6.2831853f * float(i) / float(Count);
      Rim.push_back(B.AddVertex({std::cos(Angle), std::sin(Angle), 0}));
    }
    for (int32_t i = 0; i < Count; ++i) Polygons.push_back(B.AddPolygon({0, Rim[i], Rim[(i + 1) % Count]}));
  }
};

TEST(MeshListLayout, ListsPastTheirRoomKeepOrderThroughADeletionStormAndAReload) {
  Fan F(24);
  MeshElementTables& T = F.B.Tables;
  ASSERT_TRUE(MeshInvariantsHold(T));
  EXPECT_FALSE(T.Vertices[0].ConnectedEdgeIds.UsesInlineStorage());
  EXPECT_FALSE(T.Vertices[0].VertexInstanceIds.UsesInlineStorage());
  EXPECT_FALSE(T.PolygonGroups[F.B.Group].PolygonIds.UsesInlineStorage());
  EXPECT_EQ(ListIds(T.PolygonGroups[F.B.Group].PolygonIds), F.Polygons);

  // Every other polygon goes, then every third of the rest: the lists keep
  // the survivors in their first order.
  std::vector<int32_t> Kept;
  for (size_t i = 0; i < F.Polygons.size(); ++i) {
    if (i % 2 == 0 || i % 3 == 0) {
      MeshIdList Edges, Instances;
      T.DeletePolygon(F.Polygons[i], &Edges, &Instances, nullptr);
      for (int32_t Edge : Edges) T.DeleteEdge(Edge, nullptr);
      for (int32_t Instance : Instances) T.DeleteVertexInstance(Instance, nullptr);
    } else {
      Kept.push_back(F.Polygons[i]);
    }
  }
  ASSERT_TRUE(MeshInvariantsHold(T));
  EXPECT_EQ(ListIds(T.PolygonGroups[F.B.Group].PolygonIds), Kept);
  EXPECT_EQ(T.Vertices[0].VertexInstanceIds.GetCount(), int32_t(Kept.size()));
  std::vector<int32_t> CentreEdges = ListIds(T.Vertices[0].ConnectedEdgeIds);
  for (size_t i = 1; i < CentreEdges.size(); ++i) EXPECT_LT(CentreEdges[i - 1], CentreEdges[i]);

  // Rebuilt over the freed slots: the fan is whole again and its lists are
  // back past their room.
  for (int32_t i = 0; i < 24; ++i) {
    if (std::find(Kept.begin(), Kept.end(), F.Polygons[i]) != Kept.end()) continue;
    F.B.AddPolygon({0, F.Rim[i], F.Rim[(i + 1) % 24]});
  }
  ASSERT_TRUE(MeshInvariantsHold(T));
  EXPECT_EQ(T.Vertices[0].ConnectedEdgeIds.GetCount(), 24);

  const std::vector<uint8_t> Bytes = SaveTables(T);
  MeshElementTables Loaded;
  MemoryReader Reader(Bytes);
  Loaded.Serialize(Reader);
  ASSERT_FALSE(Reader.HasError());
  EXPECT_TRUE(MeshInvariantsHold(Loaded));
  EXPECT_EQ(ListIds(Loaded.Vertices[0].ConnectedEdgeIds), ListIds(T.Vertices[0].ConnectedEdgeIds));
  EXPECT_EQ(ListIds(Loaded.PolygonGroups[F.B.Group].PolygonIds), ListIds(T.PolygonGroups[F.B.Group].PolygonIds));
  EXPECT_EQ(SaveTables(Loaded), Bytes);
}

}  // namespace
