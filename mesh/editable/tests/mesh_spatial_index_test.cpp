// The polygon octree: insertion, splitting, removal with collapse, the box
// predicates, and its upkeep through the mesh's modifications.
#include <random>

#include "core/math/vector_math.h"
#include "host/testing/fatal_error_recorder.h"
#include "mesh/editable/editable_mesh_settings.h"
#include "mesh/editable/polygon_octree.h"
#include "mesh/editable/tests/mesh_edit_testing.h"

namespace {

// A setting value for the life of the object.
template <typename T>
class ScopedSettingValue {
 public:
  // Members initialise in declaration order, so Old is read from the holder before the body's Set
  // overwrites it.
  ScopedSettingValue(SettingHolder<T>& Holder, T Value) : Holder(Holder), Old(Holder.Get()) { Set(Value); }
  // The destructor also runs when an ASSERT_ leaves the test early, so a changed setting does not
  // leak into the next test. Two scopes on the same setting must end in reverse order, as block
  // scoping gives, or the wrong value is left behind.
  ~ScopedSettingValue() { Set(Old); }

 private:
  void Set(T Value) {
    // The float setter is chosen at compile time for T = float; every other T goes through SetInt,
    // so a new setting type must convert to an integer without loss.
    if constexpr (std::is_same_v<T, float>) {
      Holder.GetEntry()->SetFloat(Value, SetByCode);
    } else {
      Holder.GetEntry()->SetInt(Value, SetByCode);
    }
  }
  SettingHolder<T>& Holder;
  T Old;
};

// The box is a cube, and the fourth component of both vectors is zero. A Half of 0 gives a point,
// which lets the tests push an element as deep as the tree will go.
PolygonOctreeElement BoxElement(EditableMesh* Mesh, int32_t Polygon, Vector3 Center, float Half) {
  PolygonOctreeElement E;
  E.Mesh = Mesh;
  E.Polygon = Polygon;
  E.Center = {Center.x, Center.y, Center.z, 0};
  E.HalfExtent = {Half, Half, Half, 0};
  return E;
}

// These two fix the answer for every node, so a query shows which elements depend on the predicate
// at all. Both ignore their context, and callers pass null for it.
bool AcceptAll(const void*, const OctreeBox&) { return true; }
bool AcceptNone(const void*, const OctreeBox&) { return false; }

// Every node's count is its subtree's element count, a node is a leaf
// exactly when it has no children, and every stored element's location is
// the one the mesh records (and no other location is recorded).
std::string OctreeFault(const EditableMesh& Mesh) {
  // The index is dereferenced at once, so callers must have it switched on and built.
  const PolygonOctree& Octree = *Mesh.SpatialIndex;
  int32_t Stored = 0;
  // An empty string means the tree is sound. A later finding overwrites an earlier one, so with
  // several the text names the last.
  std::string Fault;
  std::function<int32_t(const PolygonOctreeNode*)> Walk = [&](const PolygonOctreeNode* Node) -> int32_t {
    int32_t Count = Node->Elements.GetCount();
    bool HasChild = false;
    for (const PolygonOctreeNode* Child : Node->Children) {
      if (!Child) continue;
      HasChild = true;
      if (Child->Parent != Node) Fault = "a child's parent is not its node";
      Count += Walk(Child);
    }
    // The two flags must be opposites, so being equal is the error: a leaf with children, or an
    // inner node without any.
    if (HasChild == Node->IsLeaf()) Fault = "a node's leaf bit does not match its children";
    if (Count != Node->GetSubtreeCount()) Fault = "a subtree count is wrong";
    for (int32_t Slot = 0; Slot < Node->Elements.GetCount(); ++Slot) {
      ++Stored;
      // The recorded place is looked up by polygon and compared with where the walk stands, so a
      // place left behind by a moved element or a folded node shows up here.
      const SpatialIndexLocation* L = Mesh.SpatialIndexLocations.Find(Node->Elements[Slot].Polygon);
      if (!L || L->Node != Node || L->ElementSlot != Slot) Fault = "an element's location is not recorded";
    }
    return Count;
  };
  // The returned total is dropped because Walk has already compared it with the root's own subtree
  // count.
  Walk(&Octree.GetRoot());
  // The byte counter: every stored element and every node below the root.
  int64_t Nodes = 0;
  std::function<void(const PolygonOctreeNode*)> CountNodes = [&](const PolygonOctreeNode* Node) {
    for (const PolygonOctreeNode* Child : Node->Children)
      if (Child) {
        // Only children are counted, so the root stays out of the sum. A tree that is just a root
        // leaf with 6 elements must report 6 elements' bytes and no node bytes.
        ++Nodes;
        CountNodes(Child);
      }
  };
  CountNodes(&Octree.GetRoot());
  if (Octree.GetByteCount() !=
      int64_t(Stored) * int64_t(sizeof(PolygonOctreeElement)) + Nodes * int64_t(sizeof(PolygonOctreeNode)))
    Fault = "the byte counter differs from the elements and nodes held";
  // The walk has shown that each stored element has its own place, so equal totals leave no room
  // for a place without an element. A polygon stored twice is caught in the walk as well, since
  // its one place cannot match two slots.
  if (Stored != Mesh.SpatialIndexLocations.GetCount()) Fault = "locations name polygons the octree lacks";
  if (Stored != Mesh.GetPolygonCount()) Fault = "the octree does not hold every live polygon once";
  return Fault;
}

// An owner mesh for octrees built directly (locations land in its map).
class PolygonOctreeTest : public ::testing::Test {
 protected:
  // The tests read the places back from Owner's table, so each test gets a new mesh and starts
  // with an empty table.
  void SetUp() override { Owner = ConstructObject<EditableMesh>(nullptr); }
  // The octrees are locals of the test bodies and are gone by now, so nothing still refers to the
  // mesh when it is collected.
  void TearDown() override {
    Owner->MarkForDisposal();
    CollectGarbage();
  }
  EditableMesh* Owner = nullptr;
};

TEST_F(PolygonOctreeTest, SevenSmallBoxesSplitTheRootAndAStraddlingBoxStaysThere) {
  PolygonOctree Octree({0, 0, 0}, 64);
  const Vector3 Corners[6] = {{-40, -40, -40}, {40, -40, -40}, {-40, 40, -40}, {40, 40, 40}, {-40, -40, 40},
                              {40, -40, 40}};
  for (int32_t I = 0; I < 6; ++I) Octree.Insert(BoxElement(Owner, I, Corners[I], 1), &Octree.GetRoot(), Octree.GetRootBounds());
  // Six elements still fit in one leaf; this is the boundary that the seventh insertion crosses.
  EXPECT_TRUE(Octree.GetRoot().IsLeaf());
  EXPECT_EQ(Octree.GetRoot().Elements.GetCount(), 6);
  // The seventh splits the root; the box at the centre is too large for
  // any (loose) child and stays in the root.
  Octree.Insert(BoxElement(Owner, 6, {0, 0, 0}, 20), &Octree.GetRoot(), Octree.GetRootBounds());
  const PolygonOctreeNode& Root = Octree.GetRoot();
  EXPECT_FALSE(Root.IsLeaf());
  // The subtree count covers the six boxes pushed down as well as the one the root keeps, while
  // Elements holds only the latter.
  EXPECT_EQ(Root.GetSubtreeCount(), 7);
  ASSERT_EQ(Root.Elements.GetCount(), 1);
  EXPECT_EQ(Root.Elements[0].Polygon, 6);
  // Child numbers: bit 0 x, bit 1 y, bit 2 z.
  const int32_t Expected[6] = {0, 1, 2, 7, 4, 5};
  // Corner 3 at (40, 40, 40) sets all three bits, 1 + 2 + 4 = 7, and corner 5 at (40, -40, 40)
  // sets x and z, 1 + 4 = 5. No corner falls in children 3 or 6, which is why the byte count below
  // has six nodes and not eight.
  for (int32_t I = 0; I < 6; ++I) {
    const SpatialIndexLocation* L = Owner->SpatialIndexLocations.Find(I);
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(L->Node, Root.Children[Expected[I]]) << "element " << I;
    EXPECT_EQ(L->ElementSlot, 0);
  }
  MeshIdList Out;
  Octree.Query({&AcceptNone, nullptr}, Out);
  ASSERT_EQ(Out.GetCount(), 1) << "the root's own elements are always returned";
  EXPECT_EQ(Out[0], 6);
  // Out still holds element 6 from the query before. A total of 7 and not 8 shows that a query
  // replaces the list's contents and does not append to them.
  Octree.Query({&AcceptAll, nullptr}, Out);
  EXPECT_EQ(Out.GetCount(), 7);
  EXPECT_EQ(Octree.GetByteCount(), int64_t(7 * sizeof(PolygonOctreeElement) + 6 * sizeof(PolygonOctreeNode)));
}

TEST_F(PolygonOctreeTest, ALeafAtTheSplitLimitKeepsAcceptingElements) {
  PolygonOctree Octree({0, 0, 0}, 64);
  // Identical points cannot be told apart by any split, so all twenty follow the same path down.
  // Only the split limit ends the descent, and from there the leaf has to grow past the usual six.
  for (int32_t I = 0; I < 20; ++I)
    Octree.Insert(BoxElement(Owner, I, {10, 10, 10}, 0.0f), &Octree.GetRoot(), Octree.GetRootBounds());
  const SpatialIndexLocation* First = Owner->SpatialIndexLocations.Find(0);
  ASSERT_NE(First, nullptr);
  const auto* Leaf = static_cast<const PolygonOctreeNode*>(First->Node);
  EXPECT_TRUE(Leaf->IsLeaf());
  EXPECT_EQ(Leaf->Elements.GetCount(), 20);
  // Its depth is where the half extent first reaches the split limit.
  int32_t Depth = 0;
  // Depth counts the steps up to the root, the one node without a parent.
  for (const PolygonOctreeNode* N = Leaf; N->Parent; N = N->Parent) ++Depth;
  float Half = 64;
  for (int32_t D = 0; D < Depth; ++D) Half *= OctreeChildScale;
  // With s as the child scale, these two lines ask for 64 * s^Depth <= limit < 64 * s^(Depth - 1).
  // The leaf is therefore at the first level that reaches the limit, neither one too early nor one
  // too late.
  EXPECT_LE(Half, Octree.GetSplitLimit());
  EXPECT_GT(Half / OctreeChildScale, Octree.GetSplitLimit());
}

// Seven boxes at one point split node after node down to the split limit;
// removing one folds the whole chain back into the root, and the byte
// counter gives back every node of it, not only the root's child.
TEST_F(PolygonOctreeTest, CollapsingADeepSubtreeGivesBackEveryNode) {
  PolygonOctree Octree({0, 0, 0}, 64);
  for (int32_t I = 0; I < 7; ++I)
    Octree.Insert(BoxElement(Owner, I, {10, 10, 10}, 0.0f), &Octree.GetRoot(), Octree.GetRootBounds());
  // The nodes below the root form one chain.
  int32_t Depth = 0;
  for (const PolygonOctreeNode* N = &Octree.GetRoot(); N;) {
    const PolygonOctreeNode* Next = nullptr;
    // Keeping the last child found is enough, because identical points give each node on the way
    // at most one child.
    for (const PolygonOctreeNode* Child : N->Children)
      if (Child) Next = Child;
    if (Next) ++Depth;
    N = Next;
  }
  // With a chain of only one or two nodes, a counter that gives back just the root's child could
  // pass nearly unnoticed, so the test insists on a deeper one.
  ASSERT_GT(Depth, 2);
  EXPECT_EQ(Octree.GetByteCount(),
            int64_t(7 * sizeof(PolygonOctreeElement)) + int64_t(Depth) * int64_t(sizeof(PolygonOctreeNode)));
  // The place is copied because the next line takes the table's entry away. Octree.Remove is given
  // only the node and slot, so the caller clears the table entry itself, in this order throughout
  // the tests.
  const SpatialIndexLocation Removed = *Owner->SpatialIndexLocations.Find(0);
  Owner->SpatialIndexLocations.Remove(0);
  Octree.Remove(Removed);
  ASSERT_TRUE(Octree.GetRoot().IsLeaf());
  EXPECT_EQ(Octree.GetRoot().Elements.GetCount(), 6);
  EXPECT_EQ(Octree.GetByteCount(), int64_t(6 * sizeof(PolygonOctreeElement)));
}

TEST_F(PolygonOctreeTest, RemovalMovesTheLastElementAndCollapsesSmallSubtrees) {
  PolygonOctree Octree({0, 0, 0}, 64);
  const Vector3 Corners[7] = {{-40, -40, -40}, {40, -40, -40}, {-40, 40, -40}, {40, 40, 40},
                              {-40, -40, 40},  {40, -40, 40},  {0, 0, 0}};
  for (int32_t I = 0; I < 7; ++I)
    Octree.Insert(BoxElement(Owner, I, Corners[I], I == 6 ? 5.0f : 1.0f), &Octree.GetRoot(), Octree.GetRootBounds());
  // Seven boxes are one more than a leaf keeps, so the root has split. The single removal below
  // brings the subtree back to six, which fits in the root again.
  ASSERT_FALSE(Octree.GetRoot().IsLeaf());
  const SpatialIndexLocation Removed = *Owner->SpatialIndexLocations.Find(3);
  Owner->SpatialIndexLocations.Remove(3);
  Octree.Remove(Removed);
  const PolygonOctreeNode& Root = Octree.GetRoot();
  EXPECT_TRUE(Root.IsLeaf());
  EXPECT_EQ(Root.GetSubtreeCount(), 6);
  EXPECT_EQ(Root.Elements.GetCount(), 6);
  // After a fold the child pointers must be null, not just unused, since walks and queries take a
  // non-null pointer as a living child.
  for (const PolygonOctreeNode* Child : Root.Children) EXPECT_EQ(Child, nullptr);
  for (int32_t Slot = 0; Slot < 6; ++Slot) {
    const SpatialIndexLocation* L = Owner->SpatialIndexLocations.Find(Root.Elements[Slot].Polygon);
    ASSERT_NE(L, nullptr);
    // Folding moves elements from the children into the root, so each one's recorded node and slot
    // must be rewritten along with it.
    EXPECT_EQ(L->Node, &Root);
    EXPECT_EQ(L->ElementSlot, Slot);
  }
  EXPECT_EQ(Octree.GetByteCount(), int64_t(6 * sizeof(PolygonOctreeElement)));

  // In a leaf: removing a middle slot moves the last element into it;
  // removing the last slot moves nothing.
  const int32_t LastPolygon = Root.Elements[5].Polygon;
  const int32_t MiddlePolygon = Root.Elements[1].Polygon;
  Owner->SpatialIndexLocations.Remove(MiddlePolygon);
  // Slot 1 of six is freed, so the element from slot 5 fills it and five remain. The moved
  // element's recorded slot must change from 5 to 1.
  Octree.Remove({const_cast<PolygonOctreeNode*>(&Root), 1});
  EXPECT_EQ(Root.Elements[1].Polygon, LastPolygon);
  EXPECT_EQ(Owner->SpatialIndexLocations.Find(LastPolygon)->ElementSlot, 1);
  const int32_t Before[3] = {Root.Elements[0].Polygon, Root.Elements[1].Polygon, Root.Elements[2].Polygon};
  // Five elements are left, so slot 4 is now the last one and its removal has nothing to move.
  const int32_t Tail = Root.Elements[4].Polygon;
  Owner->SpatialIndexLocations.Remove(Tail);
  Octree.Remove({const_cast<PolygonOctreeNode*>(&Root), 4});
  ASSERT_EQ(Root.Elements.GetCount(), 4);
  for (int32_t Slot = 0; Slot < 3; ++Slot) EXPECT_EQ(Root.Elements[Slot].Polygon, Before[Slot]);
}

TEST_F(PolygonOctreeTest, InsertionBelowNoNodeIsAFatalError) {
  PolygonOctree Octree({0, 0, 0}, 64);
  // The recorder takes in the fatal error, so the test goes on past the call and can look at the
  // report and at the tree.
  FatalErrorRecorder Recorder;
  Octree.Insert(BoxElement(Owner, 0, {1.5f, 2, 3}, 0.25f), nullptr, Octree.GetRootBounds());
  ASSERT_EQ(Recorder.Reports().size(), 1u);
  // 1.5 is the x of the box's centre, so the report must say which box was being inserted.
  EXPECT_NE(Recorder.Reports()[0].Text.find(u"1.5"), std::u16string::npos);
  EXPECT_EQ(Recorder.BreakCount(), 1);
  // The refused insertion must leave the tree as it was.
  EXPECT_EQ(Octree.GetRoot().GetSubtreeCount(), 0);
}

// The node pool moves as it grows and a node's element block moves as it
// fills, and every place recorded for their elements must follow: each
// stored polygon's place names a node of the tree holding it at that slot,
// through growth, through the folds of many removals and through the splits
// that take the folded nodes back.
TEST_F(PolygonOctreeTest, PlacesFollowTheNodesAndBlocksAsTheyMove) {
  PolygonOctree Octree({0, 0, 0}, 64);
  // Every 37th scattered insertion is followed by a stacked one: I = 0, 37, ... 1480 gives 41 of
  // them, with polygon ids 1500 to 1540. Together with the 1500 scattered boxes the tree ends up
  // with 1541 elements.
  constexpr int32_t Scattered = 1500, StackEvery = 37;
  // A fixed seed lets a failing run be repeated with the same boxes.
  std::mt19937 Random(5);
  std::uniform_real_distribution<float> Coordinate(-60.0f, 60.0f);
  DynArray<PolygonOctreeElement> Elements;
  for (int32_t I = 0; I < Scattered; ++I)
    Elements.Add(BoxElement(Owner, I, {Coordinate(Random), Coordinate(Random), Coordinate(Random)}, 0.5f));
  // The check first gathers the nodes reachable from the root and then holds every recorded place
  // against that set. An ASSERT_ in here leaves only this lambda, so the test itself goes on to
  // its next stage.
  auto Check = [&](const std::set<int32_t>& Stored, const char* Stage) {
    std::set<const PolygonOctreeNode*> InTree;
    std::function<void(const PolygonOctreeNode*)> Walk = [&](const PolygonOctreeNode* Node) {
      InTree.insert(Node);
      for (const PolygonOctreeNode* Child : Node->Children) {
        if (!Child) continue;
        EXPECT_EQ(static_cast<const PolygonOctreeNode*>(Child->Parent), Node) << Stage;
        Walk(Child);
      }
    };
    Walk(&Octree.GetRoot());
    EXPECT_EQ(Octree.GetRoot().GetSubtreeCount(), int32_t(Stored.size())) << Stage;
    // Equal totals, together with the lookup of each polygon below, rule out places kept for
    // removed polygons.
    EXPECT_EQ(Owner->SpatialIndexLocations.GetCount(), int32_t(Stored.size())) << Stage;
    for (const int32_t Polygon : Stored) {
      const SpatialIndexLocation* L = Owner->SpatialIndexLocations.Find(Polygon);
      ASSERT_NE(L, nullptr) << Stage << ", polygon " << Polygon;
      const auto* Node = static_cast<const PolygonOctreeNode*>(L->Node);
      // This has to come before Node is read. A place that was not updated may point at memory the
      // pool has moved away from, so membership is tested by address alone, and the ASSERT_
      // returns before the dereference.
      ASSERT_TRUE(InTree.count(Node)) << Stage << ": polygon " << Polygon << " names a node out of the tree";
      ASSERT_LT(L->ElementSlot, Node->Elements.GetCount()) << Stage;
      EXPECT_EQ(Node->Elements[L->ElementSlot].Polygon, Polygon) << Stage;
    }
  };
  // The stacked boxes share one leaf at the split limit, whose block grows
  // between the scattered insertions that grow the pool.
  std::set<int32_t> Stored;
  for (int32_t I = 0; I < Scattered; ++I) {
    Octree.Insert(Elements[I], &Octree.GetRoot(), Octree.GetRootBounds());
    Stored.insert(I);
    if (I % StackEvery == 0) {
      const int32_t Polygon = Scattered + I / StackEvery;
      Octree.Insert(BoxElement(Owner, Polygon, {30.5f, -20.25f, 7.125f}, 0.0f), &Octree.GetRoot(),
                    Octree.GetRootBounds());
      Stored.insert(Polygon);
    }
  }
  Check(Stored, "after the insertions");
  // The even ids go, 750 of them, which leaves 750 scattered and 41 stacked boxes. Each place is
  // looked up just before its removal, because earlier removals may have moved the element.
  for (int32_t I = 0; I < Scattered; I += 2) {
    const SpatialIndexLocation Removed = *Owner->SpatialIndexLocations.Find(I);
    Owner->SpatialIndexLocations.Remove(I);
    Octree.Remove(Removed);
    Stored.erase(I);
  }
  Check(Stored, "after removing every other scattered box");
  DynArray<PolygonOctreeElement> Again;
  for (int32_t I = 0; I < Scattered; I += 2) {
    Again.Add(Elements[I]);
    Stored.insert(I);
  }
  // The batch takes neither a start node nor bounds. The same elements return under the same ids,
  // so the checked set is again the full 1541.
  Octree.InsertBatch(Again.GetData(), Again.GetCount());
  Check(Stored, "after inserting them again");
}

TEST(SpatialIndexLocationTable, PlacesGrowPastTheirRoomAndEmptyOnRemoval) {
  // Sized for 2 slots; polygons far past that get places too, and the
  // slots between stay empty.
  SpatialIndexLocationTable Table;
  Table.Empty(2);
  // The array only lends three distinct addresses to store; its values are not read.
  int32_t Nodes[3];
  Table.Set(1, {&Nodes[0], 4});
  Table.Set(1000, {&Nodes[1], 0});
  Table.Set(1, {&Nodes[2], 5});  // replaced, not counted twice
  EXPECT_EQ(Table.GetCount(), 2);
  ASSERT_NE(Table.Find(1), nullptr);
  EXPECT_EQ(Table.Find(1)->Node, &Nodes[2]);
  EXPECT_EQ(Table.Find(1)->ElementSlot, 5);
  ASSERT_NE(Table.Find(1000), nullptr);
  EXPECT_EQ(Table.Find(1000)->Node, &Nodes[1]);
  // -1 tests an index below the table, and 0, 2 and 999 test the gaps next to and between the two
  // filled slots. All must read as absent and not as a place with a null node.
  for (const int32_t Absent : {-1, 0, 2, 999, 1001}) EXPECT_EQ(Table.Find(Absent), nullptr) << Absent;
  EXPECT_TRUE(Table.Remove(1000));
  // Remove reports whether there was something to remove, so a second call on the same polygon, or
  // a call on one that was not set, gives false and leaves the count alone.
  EXPECT_FALSE(Table.Remove(1000));
  EXPECT_FALSE(Table.Remove(5000));
  EXPECT_EQ(Table.Find(1000), nullptr);
  EXPECT_EQ(Table.GetCount(), 1);
  Table.Empty();
  EXPECT_EQ(Table.GetCount(), 0);
  EXPECT_EQ(Table.Find(1), nullptr);
}

TEST(SegmentIntersectsBox, Cases) {
  const OctreeBox Box{{0, 0, 0}, {1, 1, 1}};
  // In the corner miss, x reaches the box at t = 2/3 of the segment, but y passed 1 at t = 1/6
  // already, so the two spans do not overlap. In the diagonal hit both axes are inside from t =
  // 1/3 to 2/3.
  struct Case {
    const char* Name;
    Vector3 Start, End;
    bool Hit;
  } Cases[] = {
      {"starts inside", {0.5f, 0.5f, 0.5f}, {9, 9, 9}, true},
      {"starts inside, zero length", {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, true},
      {"crosses along x", {-1, 0.5f, 0.5f}, {2, 0.5f, 0.5f}, true},
      {"ends inside", {-1, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, true},
      {"wholly below on x", {-3, 0.5f, 0.5f}, {-1, 0.5f, 0.5f}, false},
      {"wholly above on y", {0.5f, 2, 0.5f}, {0.5f, 3, 0.5f}, false},
      {"stops short", {-1, 0.5f, 0.5f}, {-0.5f, 0.5f, 0.5f}, false},
      {"passes beside the box", {-1, 2, 0.5f}, {2, 2.5f, 0.5f}, false},
      {"diagonal miss past a corner", {-1, 0.5f, 0.5f}, {0.5f, 3.5f, 0.5f}, false},
      {"diagonal hit", {-1, -1, 0.5f}, {2, 2, 0.5f}, true},
      {"parallel to a face outside", {-1, 1.5f, 0.5f}, {2, 1.5f, 0.5f}, false},
  };
  for (const Case& C : Cases) {
    const OctreeSegment S = OctreeSegment::Make(C.Start, C.End);
    EXPECT_EQ(SegmentIntersectsBox(Box, S.Start, S.End, S.Direction, S.InverseDirection), C.Hit) << C.Name;
  }
  const OctreeSegment Axis = OctreeSegment::Make({-1, 0.5f, 0.5f}, {2, 0.5f, 0.5f});
  // The segment covers 3 units in x, so the inverse is 1/3. The direction is therefore the full
  // difference of the end points and not a unit vector, and positions along it run from 0 at the
  // start to 1 at the end.
  EXPECT_FLOAT_EQ(Axis.InverseDirection.x, 1.0f / 3.0f);
  // A large finite number stands in for 1/0, which keeps infinities, and the NaN that zero times
  // infinity gives, out of the slab arithmetic.
  EXPECT_EQ(Axis.InverseDirection.y, 3.4e38f) << "a zero component uses the sentinel";
  EXPECT_EQ(Axis.InverseDirection.z, 3.4e38f);
}

// ---------------------------------------------------------------------------
// Through the mesh

// A Columns x Rows grid of unit quads, built through the edits, with the
// index on and fitted bounds unless a test says otherwise.
class MeshSpatialIndexTest : public ::testing::Test {
 protected:
  // Groups come first, then vertices, then polygons, since each step needs ids from the ones
  // before. Mesh is overwritten without disposing of an earlier one, so a test that builds more
  // than once must keep and dispose of the older mesh itself.
  void Build(int32_t Columns, int32_t Rows) {
    Mesh = ConstructObject<EditableMesh>(nullptr);
    StandardMeshAttributes::Register(MeshAttributeRegistrar{Mesh->ElementTables});
    Mesh->StartModification(MeshModificationKind::Final, true);
    MeshIdList Ids;
    DynArray<PolygonGroupDescription> Groups;
    Groups.AddDefaulted(1);
    Mesh->CreatePolygonGroups(Groups, Ids);
    // Ids is reused as the output of each creation call, so the group's id is saved before the
    // vertices replace it.
    Group = Ids[0];
    DynArray<VertexDescription> Vertices;
    for (int32_t y = 0; y <= Rows; ++y)
      for (int32_t x = 0; x <= Columns; ++x)
        Vertices.Emplace().Values.Add(EditableMeshEditFixture::Position({float(x), float(y), 0}));
    Mesh->CreateVertices(Vertices, Ids);
    DynArray<PolygonDescription> Polygons;
    for (int32_t y = 0; y < Rows; ++y)
      for (int32_t x = 0; x < Columns; ++x) {
        // Vertices are numbered row by row with Columns + 1 in a row. With 4 columns, the quad at
        // x = 1, y = 1 has corners 6, 7, 12 and 11, which go round the quad counterclockwise seen
        // from +z.
        const int32_t At[4] = {y * (Columns + 1) + x, y * (Columns + 1) + x + 1, (y + 1) * (Columns + 1) + x + 1,
                               (y + 1) * (Columns + 1) + x};
        PolygonDescription& D = Polygons.Emplace();
        D.Group = Group;
        // At this point Ids still holds the vertex ids; the CreatePolygons call below overwrites
        // it with polygon ids, so the corners must be filled in before.
        for (int32_t Corner : At) D.Corners.Emplace().Vertex = Ids[Corner];
      }
    MeshIdList NewEdges;
    Mesh->CreatePolygons(Polygons, Ids, NewEdges);
    Mesh->EndModification(false);
    // Enabling the index outside a modification builds it right away, so tests can use it as soon
    // as Build returns.
    Mesh->SetSpatialIndexEnabled(true);
  }
  void TearDown() override {
    // A test that disposes of its meshes itself sets Mesh to null, and then nothing is marked
    // here.
    if (Mesh) Mesh->MarkForDisposal();
    CollectGarbage();
  }
  // Polygons whose corner box the box predicate accepts.
  std::set<int32_t> BruteForce(bool (*Accepts)(const void*, const OctreeBox&), const void* Context) {
    std::set<int32_t> Out;
    MeshIdList Vertices;
    // The loop goes over slots and not over the polygon count, because deletions leave gaps and a
    // live id can be larger than the count.
    for (int32_t P = 0; P < Mesh->ElementTables->Polygons.GetSlotCount(); ++P) {
      if (!Mesh->IsValidPolygon(P)) continue;
      Mesh->GetPolygonVertices(P, Vertices);
      // The box starts from the first corner and not from zero, which would wrongly pull the
      // origin into every box. It needs at least one corner.
      OctreeBox Box{Mesh->ElementTables->GetPosition(Vertices[0]), Mesh->ElementTables->GetPosition(Vertices[0])};
      for (int32_t V : Vertices) {
        const Vector3 Q = Mesh->ElementTables->GetPosition(V);
        Box.Min = {std::min(Box.Min.x, Q.x), std::min(Box.Min.y, Q.y), std::min(Box.Min.z, Q.z)};
        Box.Max = {std::max(Box.Max.x, Q.x), std::max(Box.Max.y, Q.y), std::max(Box.Max.z, Q.z)};
      }
      if (Accepts(Context, Box)) Out.insert(P);
    }
    return Out;
  }
  // The check runs one way only. An index query may return extra polygons, since it accepts or
  // rejects whole nodes, but it must not leave out one whose own box passes the predicate.
  void ExpectQueriesCoverBruteForce(std::mt19937& Random) {
    std::uniform_real_distribution<float> Coordinate(-2.0f, 14.0f);
    for (int32_t Trial = 0; Trial < 8; ++Trial) {
      // A's z lies between -0.2 and 1.4 and B's between -1.4 and 0.2, so most segments pass
      // through the plane of the grid. In x and y the range reaches 2 past a 12 by 12 grid, so
      // some segments begin or end outside it.
      const Vector3 A{Coordinate(Random), Coordinate(Random), Coordinate(Random) * 0.1f};
      const Vector3 B{Coordinate(Random), Coordinate(Random), -Coordinate(Random) * 0.1f};
      MeshIdList Found;
      Mesh->FindPolygonsAlongSegment(A, B, Found);
      const std::set<int32_t> Candidates(Found.begin(), Found.end());
      EXPECT_EQ(Candidates.size(), size_t(Found.GetCount())) << "a polygon was returned twice";
      const OctreeSegment S = OctreeSegment::Make(A, B);
      for (int32_t P : BruteForce(&PolygonOctree::SegmentPredicate, &S))
        EXPECT_TRUE(Candidates.count(P)) << "segment query missed polygon " << P;
      // A box volume around A of random size (planes with inward normals).
      const float R = std::fabs(Coordinate(Random)) * 0.3f;
      // A point is inside a plane when its dot product with the normal is at least the fourth
      // value. With A.x = 5 and R = 2 the first two planes give x >= 3 and -x >= -7, so x runs
      // from 3 to 7. The last two keep z between -1 and 1.
      DynArray<Plane> Planes = {{1, 0, 0, A.x - R}, {-1, 0, 0, -(A.x + R)}, {0, 1, 0, A.y - R},
                                {0, -1, 0, -(A.y + R)}, {0, 0, 1, -1}, {0, 0, -1, -1}};
      Mesh->FindPolygonsInVolume(Planes, Found);
      const std::set<int32_t> InVolume(Found.begin(), Found.end());
      for (int32_t P : BruteForce(&PolygonOctree::ConvexVolumePredicate, &Planes))
        EXPECT_TRUE(InVolume.count(P)) << "volume query missed polygon " << P;
    }
  }
  EditableMesh* Mesh = nullptr;
  int32_t Group = -1;
};

TEST_F(MeshSpatialIndexTest, SwitchOffGivesEmptyQueriesAndSwitchingInsideAModificationWaits) {
  Build(4, 4);
  MeshIdList Found;
  const DynArray<Plane> NoPlanes;
  Mesh->FindPolygonsInVolume(NoPlanes, Found);
  EXPECT_EQ(Found.GetCount(), 16) << "a volume without planes returns every polygon";
  Mesh->SetSpatialIndexEnabled(false);
  EXPECT_FALSE(Mesh->SpatialIndex);
  // Found still holds the 16 polygons from before, so an empty result shows that a query clears
  // its output even when there is no index.
  Mesh->FindPolygonsInVolume(NoPlanes, Found);
  EXPECT_TRUE(Found.IsEmpty());
  Mesh->FindPolygonsAlongSegment({-1, -1, 0}, {9, 9, 0}, Found);
  EXPECT_TRUE(Found.IsEmpty());

  Mesh->StartModification(MeshModificationKind::Final, false);
  Mesh->SetSpatialIndexEnabled(true);
  EXPECT_FALSE(Mesh->SpatialIndex) << "built inside the modification";
  Mesh->EndModification(false);
  ASSERT_TRUE(Mesh->SpatialIndex) << "the end of a final modification builds it";
  EXPECT_EQ(OctreeFault(*Mesh), "");
}

TEST_F(MeshSpatialIndexTest, FittedAndFixedRootBounds) {
  {
    // The inner block ends this override, so the rebuild after it sees the setting's former value,
    // which is expected to select the fixed bounds.
    ScopedSettingValue<int32_t> Fitted(SpatialIndexFixedBoundsSetting, 0);
    Build(4, 2);
    const PolygonOctreeNodeBounds Root = Mesh->SpatialIndex->GetRootBounds();
    // The 4 by 2 grid spans 0 to 4, 0 to 2 and a flat z, so its centre is (2, 1, 0) and its half
    // sizes are 2, 1 and 0. The largest, 2, is used on all three axes.
    EXPECT_FLOAT_EQ(Root.Center.x, 2.0f);
    EXPECT_FLOAT_EQ(Root.Center.y, 1.0f);
    EXPECT_FLOAT_EQ(Root.HalfExtent.x, 2.0f) << "the largest half size, as a cube";
    EXPECT_FLOAT_EQ(Root.HalfExtent.z, 2.0f);
    EXPECT_FLOAT_EQ(Root.ChildExtent, 2.0f * OctreeChildScale);
    // The offset is the parent's half size less the child's, so a child's outer faces lie on its
    // parent's faces and any overlap between children is towards the middle.
    EXPECT_FLOAT_EQ(Root.ChildOffset, 2.0f - 2.0f * OctreeChildScale);
  }
  // The setting is read at the next rebuild.
  Mesh->RebuildSpatialIndex();
  const PolygonOctreeNodeBounds Fixed = Mesh->SpatialIndex->GetRootBounds();
  EXPECT_EQ(Fixed.Center.x, 0.0f);
  EXPECT_EQ(Fixed.HalfExtent.x, OctreeFixedHalfExtent);
  EXPECT_EQ(OctreeFault(*Mesh), "");
}

TEST_F(MeshSpatialIndexTest, CreatedAndDeletedInOneModificationLeavesNoTrace) {
  Build(3, 3);
  // Holding a reference keeps the old tree's address from being reused, so comparing pointers
  // later really tells an updated tree from a rebuilt one.
  const SharedRef<PolygonOctree, RefMode::Plain> Before = Mesh->SpatialIndex;  // kept alive
  const int64_t Bytes = Before->GetByteCount();
  Mesh->StartModification(MeshModificationKind::Final, true);
  DynArray<PolygonDescription> D;
  PolygonDescription& P = D.Emplace();
  P.Group = Group;
  // With 4 vertices in a row, vertex 5 is at (1, 1), so the triangle covers half of quad 0 using
  // existing vertices.
  for (int32_t V : {0, 1, 5}) P.Corners.Emplace().Vertex = V;
  MeshIdList Created, Edges;
  Mesh->CreatePolygons(D, Created, Edges);
  // Inside a modification the new polygon is only queued; the tree does not hold it yet.
  EXPECT_TRUE(Mesh->PendingSpatialInsertions.Contains(Created[0]));
  Mesh->DeletePolygons(Created, true, false, true, false);
  // Deleting a polygon that is still queued must take it out of the insertions without queueing a
  // removal, because it has no recorded place in the tree to remove it from.
  EXPECT_TRUE(Mesh->PendingSpatialInsertions.IsEmpty());
  EXPECT_TRUE(Mesh->PendingSpatialRemovals.IsEmpty());
  Mesh->EndModification(false);
  EXPECT_EQ(Mesh->SpatialIndex.Get(), Before.Get());
  EXPECT_EQ(Before->GetByteCount(), Bytes);
  EXPECT_EQ(OctreeFault(*Mesh), "");
}

TEST_F(MeshSpatialIndexTest, MovingOneVertexReboxesOnlyItsPolygons) {
  Build(3, 3);
  const SharedRef<PolygonOctree, RefMode::Plain> Before = Mesh->SpatialIndex;  // kept alive
  Mesh->StartModification(MeshModificationKind::Final, false);
  DynArray<VertexMove> Moves;
  Moves.Add({0, {-5, -5, 3}});  // a corner vertex: one polygon
  Mesh->MoveVertices(Moves);
  // A move puts the polygon in both sets: out with its old box and in with the new one. That is
  // why the removals have to be done before the insertions.
  EXPECT_EQ(SetOf(Mesh->PendingSpatialInsertions), std::set<int32_t>{0});
  EXPECT_EQ(SetOf(Mesh->PendingSpatialRemovals), std::set<int32_t>{0});
  Mesh->EndModification(false);
  EXPECT_EQ(Mesh->SpatialIndex.Get(), Before.Get()) << "updated, not rebuilt";
  EXPECT_EQ(OctreeFault(*Mesh), "");
  MeshIdList Found;
  // Polygon 0 now has corners (-5, -5, 3), (1, 0, 0), (1, 1, 0) and (0, 1, 0), so its box reaches
  // from (-5, -5, 0) to (1, 1, 3). The segment runs up the box's edge at x = y = -5 and meets it
  // from z = 2 to 3.
  Mesh->FindPolygonsAlongSegment({-5, -5, 2}, {-5, -5, 4}, Found);
  EXPECT_TRUE(Found.Contains(0)) << "polygon 0 is found at its new box";
}

TEST_F(MeshSpatialIndexTest, RemovingAShareAtTheSettingRebuilds) {
  struct Case {
    float Share;
    int32_t Deleted;
    bool Rebuilt;
  } Cases[] = {// 4 removed of the 12 left is a share of 1/3; 8 of 8 is 1.
               {0.3f, 4, true}, {0.4f, 4, false}, {0.45f, 8, true}, {1.0f, 8, true}};
  for (const Case& C : Cases) {
    ScopedSettingValue<float> Share(EditableMeshFloatSettingA, C.Share);
    Build(4, 4);
    const SharedRef<PolygonOctree, RefMode::Plain> Before = Mesh->SpatialIndex;  // kept alive
    Mesh->StartModification(MeshModificationKind::Final, true);
    MeshIdList Doomed;
    for (int32_t P = 0; P < C.Deleted; ++P) Doomed.Add(P);
    Mesh->DeletePolygons(Doomed, true, true, true, false);
    Mesh->EndModification(false);
    // The last case has a share of exactly 1 at a setting of 1.0 and still rebuilds, so reaching
    // the setting is enough. It also shows that the share is taken of the polygons left, since 8
    // of the original 16 would be only 0.5.
    EXPECT_EQ(Mesh->SpatialIndex.Get() != Before.Get(), C.Rebuilt) << "setting " << C.Share << ", " << C.Deleted;
    EXPECT_EQ(OctreeFault(*Mesh), "");
    // Each case builds its own mesh, so it is marked here; the null keeps TearDown from marking
    // the last one a second time.
    Mesh->MarkForDisposal();
    Mesh = nullptr;
  }
}

TEST_F(MeshSpatialIndexTest, RandomEditsKeepLocationsExactAndQueriesComplete) {
  ScopedSettingValue<int32_t> Fitted(SpatialIndexFixedBoundsSetting, 0);
  // A round queues at most every stored polygon for removal by moving, a share of 1, or deletes 3
  // of more than 20. The share stays below 2, so one tree is carried through all forty rounds and
  // small errors in its upkeep would add up.
  ScopedSettingValue<float> NeverRebuild(EditableMeshFloatSettingA, 2.0f);
  Build(12, 12);
  std::mt19937 Random(1234);
  std::uniform_int_distribution<int32_t> Pick(0, 1 << 20);
  std::uniform_real_distribution<float> Offset(-1.5f, 1.5f);
  for (int32_t Round = 0; Round < 40; ++Round) {
    Mesh->StartModification(MeshModificationKind::Final, true);
    const int32_t Kind = Pick(Random) % 3;
    // When 20 or fewer polygons are left, a Kind of 0 falls through to the vertex moves in the
    // last branch, so deletions cannot empty the mesh.
    if (Kind == 0 && Mesh->GetPolygonCount() > 20) {
      MeshIdList Doomed;
      for (int32_t P = 0; P < Mesh->ElementTables->Polygons.GetSlotCount() && Doomed.GetCount() < 3; ++P)
        if (Mesh->IsValidPolygon(P) && Pick(Random) % 7 == 0) Doomed.Add(P);
      if (!Doomed.IsEmpty()) Mesh->DeletePolygons(Doomed, true, false, true, false);
    } else if (Kind == 1) {
      DynArray<PolygonDescription> D;
      for (int32_t N = 0; N < 3; ++N) {
        PolygonDescription& P = D.Emplace();
        P.Group = Group;
        DynArray<VertexDescription> New;
        // The base lies between -3 and 15 in x and y, while the root was fitted to 0 to 12. Some
        // triangles therefore lie outside the root's bounds and must still be stored and found.
        const Vector3 Base{Offset(Random) * 6 + 6, Offset(Random) * 6 + 6, Offset(Random)};
        for (const Vector3 Step : {Vector3{0, 0, 0}, Vector3{0.7f, 0, 0}, Vector3{0, 0.7f, 0.2f}})
          New.Emplace().Values.Add(EditableMeshEditFixture::Position(Base + Step));
        MeshIdList Vertices;
        Mesh->CreateVertices(New, Vertices);
        for (int32_t V : Vertices) P.Corners.Emplace().Vertex = V;
      }
      MeshIdList Created, Edges;
      Mesh->CreatePolygons(D, Created, Edges);
    } else {
      DynArray<VertexMove> Moves;
      for (int32_t N = 0; N < 4; ++N) {
        const int32_t V = Pick(Random) % Mesh->ElementTables->Vertices.GetSlotCount();
        if (!Mesh->IsValidVertex(V)) continue;
        // The same vertex can be drawn twice. Both targets then start from its unmoved position,
        // because the moves are applied together after the loop.
        Moves.Add({V, Mesh->ElementTables->GetPosition(V) + Vector3{Offset(Random), Offset(Random), Offset(Random)}});
      }
      Mesh->MoveVertices(Moves);
    }
    Mesh->EndModification(false);
    // The end of the modification must empty both queues; an id left over would be applied again
    // in the next round.
    ASSERT_TRUE(Mesh->PendingSpatialInsertions.IsEmpty() && Mesh->PendingSpatialRemovals.IsEmpty());
    ASSERT_EQ(OctreeFault(*Mesh), "") << "round " << Round;
    ExpectQueriesCoverBruteForce(Random);
  }
}

// The upkeep as the plain sequence it must equal: every queued removal, then
// every queued insertion from the root, one at a time in the sets' order.
void SequentialUpkeep(EditableMesh& M) {
  PolygonOctree& Octree = *M.SpatialIndex;
  for (const int32_t Polygon : M.PendingSpatialRemovals) {
    // The place is looked up only when its turn comes, since each removal can move the last
    // element into a freed slot or fold a subtree and so change the places of those still waiting.
    const SpatialIndexLocation Location = *M.SpatialIndexLocations.Find(Polygon);
    M.SpatialIndexLocations.Remove(Polygon);
    Octree.Remove(Location);
  }
  M.PendingSpatialRemovals.Reset();
  MeshIdList Vertices;
  for (const int32_t Polygon : M.PendingSpatialInsertions) {
    M.GetPolygonVertices(Polygon, Vertices);
    Vector3 Min = M.ElementTables->GetPosition(Vertices[0]), Max = Min;
    for (const int32_t V : Vertices) {
      const Vector3 Q = M.ElementTables->GetPosition(V);
      Min = {std::min(Min.x, Q.x), std::min(Min.y, Q.y), std::min(Min.z, Q.z)};
      Max = {std::max(Max.x, Q.x), std::max(Max.y, Q.y), std::max(Max.z, Q.z)};
    }
    // The halves are worked out first and the centre as Min + Half, not as half of Min + Max. The
    // two can round differently, and the trees are compared for exact equality, so this order of
    // arithmetic must match the upkeep's.
    const Vector3 Half{(Max.x - Min.x) * 0.5f, (Max.y - Min.y) * 0.5f, (Max.z - Min.z) * 0.5f};
    PolygonOctreeElement E;
    E.Mesh = &M;
    E.Polygon = Polygon;
    E.Center = {Min.x + Half.x, Min.y + Half.y, Min.z + Half.z, 0.0f};
    E.HalfExtent = {Half.x, Half.y, Half.z, 0.0f};
    Octree.Insert(E, &Octree.GetRoot(), Octree.GetRootBounds());
  }
  // With both queues empty, the end of the modification finds nothing left to apply to this tree.
  M.PendingSpatialInsertions.Reset();
}

// The first difference between two octrees: their nodes, leaf bits and
// counts, each node's elements in order and the slots recorded for them.
std::string OctreeDifference(const EditableMesh& A, const EditableMesh& B) {
  std::string Difference;
  std::function<void(const PolygonOctreeNode*, const PolygonOctreeNode*)> Walk = [&](const PolygonOctreeNode* X,
                                                                                   const PolygonOctreeNode* Y) {
    if (X->Word != Y->Word) Difference = "a node's leaf bit or count differs";
    if (X->Elements.GetCount() != Y->Elements.GetCount()) {
      // The walk stops here because the loop below reads both nodes by the same slot numbers,
      // which would run past the shorter list.
      Difference = "a node holds another number of elements";
      return;
    }
    for (int32_t Slot = 0; Slot < X->Elements.GetCount(); ++Slot) {
      const PolygonOctreeElement &E = X->Elements[Slot], &F = Y->Elements[Slot];
      if (E.Polygon != F.Polygon || E.Center.x != F.Center.x || E.Center.y != F.Center.y ||
          E.Center.z != F.Center.z || E.HalfExtent.x != F.HalfExtent.x || E.HalfExtent.y != F.HalfExtent.y ||
          E.HalfExtent.z != F.HalfExtent.z)
        Difference = "a node's elements differ or come in another order";
      // Only slots are compared. The recorded nodes belong to two separate trees, so their
      // addresses differ even when the trees are alike.
      const SpatialIndexLocation* L = A.SpatialIndexLocations.Find(E.Polygon);
      const SpatialIndexLocation* M = B.SpatialIndexLocations.Find(F.Polygon);
      if (!L || !M || L->ElementSlot != M->ElementSlot) Difference = "a recorded slot differs";
    }
    for (int32_t Child = 0; Child < 8; ++Child) {
      // The negations turn both pointers into plain present-or-absent values. The walk goes down
      // only where both children exist.
      if (!X->Children[Child] != !Y->Children[Child]) Difference = "a child exists in one tree only";
      else if (X->Children[Child]) Walk(X->Children[Child], Y->Children[Child]);
    }
  };
  Walk(&A.SpatialIndex->GetRoot(), &B.SpatialIndex->GetRoot());
  if (A.SpatialIndex->GetByteCount() != B.SpatialIndex->GetByteCount()) Difference = "the byte counters differ";
  return Difference;
}

// The root is counted too, so the result is at least 1. Only the change between two calls matters
// to the caller.
int32_t NodeCount(const PolygonOctreeNode& Node) {
  int32_t Count = 1;
  for (const PolygonOctreeNode* Child : Node.Children)
    if (Child) Count += NodeCount(*Child);
  return Count;
}

// Two meshes take the same random moves, creations and deletions; one runs
// the upkeep, the other the plain sequence above. Big moves of many
// vertices at once fold subtrees in the removals and split leaves again in
// the insertions, many descents in flight at once.
TEST_F(MeshSpatialIndexTest, UpkeepLeavesTheTreeOfThePlainSequence) {
  ScopedSettingValue<float> NeverRebuild(EditableMeshFloatSettingA, 2.0f);
  for (const int32_t Fixed : {0, 1}) {
    ScopedSettingValue<int32_t> Bounds(SpatialIndexFixedBoundsSetting, Fixed);
    // The second Build replaces Mesh, so the first mesh is kept in Upkept. The same calls on two
    // new meshes give the same ids, which the shared edits below rely on.
    Build(16, 16);
    EditableMesh* Upkept = Mesh;
    Build(16, 16);
    EditableMesh* Plain = Mesh;
    ASSERT_EQ(OctreeDifference(*Upkept, *Plain), "");
    std::mt19937 Random(77 + Fixed);
    std::uniform_int_distribution<int32_t> Pick(0, 1 << 20);
    std::uniform_real_distribution<float> Offset(-1.0f, 1.0f);
    int32_t Folds = 0, Splits = 0;
    for (int32_t Round = 0; Round < 60; ++Round) {
      // The same edit on both meshes: one seed per round.
      const uint32_t Seed = uint32_t(Pick(Random));
      const int32_t NodesBefore = NodeCount(Upkept->SpatialIndex->GetRoot());
      for (EditableMesh* M : {Upkept, Plain}) {
        // Each mesh gets its own generator from the round's seed. The two runs draw the same
        // numbers as long as both meshes have the same slots and live ids, so any difference in
        // those would make the edits drift apart as well.
        std::mt19937 Edit(Seed);
        M->StartModification(MeshModificationKind::Final, true);
        DynArray<VertexMove> Moves;
        const int32_t MoveCount = int32_t(Edit() % 80);
        // Half of the rounds nudge vertices by up to 0.1, so most boxes stay near their nodes; the
        // others throw them up to 6 units, which empties some subtrees and crowds others.
        const float Reach = (Edit() % 2) ? 0.1f : 6.0f;
        for (int32_t N = 0; N < MoveCount; ++N) {
          const int32_t V = int32_t(Edit() % uint32_t(M->ElementTables->Vertices.GetSlotCount()));
          if (!M->IsValidVertex(V)) continue;
          const Vector3 To = M->ElementTables->GetPosition(V) +
                             Vector3{Offset(Edit) * Reach, Offset(Edit) * Reach, Offset(Edit) * Reach * 0.2f};
          // Without the clamp, throws of up to 6 over sixty rounds would scatter the vertices ever
          // farther from the 16 by 16 grid.
          Moves.Add({V, {std::clamp(To.x, -1.0f, 17.0f), std::clamp(To.y, -1.0f, 17.0f), To.z}});
        }
        M->MoveVertices(Moves);
        // Small free triangles, their corners made in one go.
        const int32_t Triangles = int32_t(Edit() % 12);
        DynArray<VertexDescription> Corners;
        for (int32_t N = 0; N < Triangles; ++N) {
          const Vector3 Base{Offset(Edit) * 8 + 8, Offset(Edit) * 8 + 8, Offset(Edit)};
          for (const Vector3 Step : {Vector3{0, 0, 0}, Vector3{0.3f, 0, 0}, Vector3{0, 0.3f, 0.1f}})
            Corners.Emplace().Values.Add(EditableMeshEditFixture::Position(Base + Step));
        }
        MeshIdList CornerIds, Created, Edges;
        if (Triangles > 0) {
          M->CreateVertices(Corners, CornerIds);
          DynArray<PolygonDescription> D;
          for (int32_t N = 0; N < Triangles; ++N) {
            PolygonDescription& P = D.Emplace();
            P.Group = Group;
            // The corners were created in one call, three for each triangle, so triangle 2 uses
            // ids 6, 7 and 8 of the list.
            for (int32_t C = 0; C < 3; ++C) P.Corners.Emplace().Vertex = CornerIds[3 * N + C];
          }
          M->CreatePolygons(D, Created, Edges);
        }
        // Deleted: some stored polygons, some just moved, one just created.
        MeshIdList Doomed;
        for (int32_t N = int32_t(Edit() % 6); N > 0; --N) {
          const int32_t P = int32_t(Edit() % uint32_t(M->ElementTables->Polygons.GetSlotCount()));
          if (M->IsValidPolygon(P) && !Doomed.Contains(P)) Doomed.Add(P);
        }
        // Deleting a polygon made in this same modification takes it out of the insertion queue
        // again, a path that random picks alone would seldom hit.
        if (!Created.IsEmpty() && !Doomed.Contains(Created[0])) Doomed.Add(Created[0]);
        if (!Doomed.IsEmpty()) M->DeletePolygons(Doomed, true, false, true, false);
        // The plain sequence has to run after all edits of the round, when the queues are
        // complete, and before the modification ends, which would otherwise apply them by the
        // upkeep under test.
        if (M == Plain) SequentialUpkeep(*M);
        M->EndModification(false);
      }
      const int32_t NodesAfter = NodeCount(Upkept->SpatialIndex->GetRoot());
      // Only the net change in nodes is seen, so a round that folds and splits equally adds to
      // neither count.
      Folds += NodesAfter < NodesBefore;
      Splits += NodesAfter > NodesBefore;
      ASSERT_EQ(OctreeDifference(*Upkept, *Plain), "") << "bounds " << Fixed << ", round " << Round;
      ASSERT_EQ(OctreeFault(*Upkept), "") << "bounds " << Fixed << ", round " << Round;
      for (int32_t Trial = 0; Trial < 4; ++Trial) {
        const Vector3 From{Offset(Random) * 9 + 8, Offset(Random) * 9 + 8, -1}, To{Offset(Random) * 9 + 8,
                                                                                  Offset(Random) * 9 + 8, 1};
        MeshIdList X, Y;
        Upkept->FindPolygonsAlongSegment(From, To, X);
        Plain->FindPolygonsAlongSegment(From, To, Y);
        // The order is compared as well as the content, so callers see the same list whichever way
        // the tree was kept up.
        ASSERT_TRUE(X == Y) << "a segment query's answer or its order differs";
        // The two planes bound x alone, a slab from 3 below to 3 above From.x that is open in y
        // and z.
        const DynArray<Plane> Planes = {{1, 0, 0, From.x - 3}, {-1, 0, 0, -(From.x + 3)}};
        Upkept->FindPolygonsInVolume(Planes, X);
        Plain->FindPolygonsInVolume(Planes, Y);
        ASSERT_TRUE(X == Y) << "a volume query's answer or its order differs";
      }
    }
    // If no round had changed the shape of the tree, the equalities above would say little about
    // folding and splitting, so the test demands at least one of each.
    EXPECT_GT(Folds, 0) << "no round folded a subtree";
    EXPECT_GT(Splits, 0) << "no round split a leaf";
    Upkept->MarkForDisposal();
    Plain->MarkForDisposal();
    // Mesh still points at the plain mesh marked above; clearing it keeps TearDown from marking
    // that one again.
    Mesh = nullptr;
  }
}

}  // namespace
