#include "mesh/editable/polygon_octree.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "core/diagnostics.h"
#include "core/math/plane_box.h"
#include "mesh/editable/editable_mesh.h"

namespace {

constexpr float NoInverseComponent = 3.4e38f;
// A node's first block holds 8: a leaf above the split limit never holds
// more than 6, so the churn of folds and splits moves no block.
constexpr int32_t FirstBlockClass = 3;
constexpr size_t ChunkBytes = size_t(64) << 10;
constexpr int32_t FirstPoolCapacity = 64;

void SetLocation(const PolygonOctreeElement& Element, PolygonOctreeNode* Node, int32_t Slot) {
  Element.Mesh->SpatialIndexLocations.Set(Element.Polygon, SpatialIndexLocation{Node, Slot});
}

// For an element that has a place already.
void MoveLocation(const PolygonOctreeElement& Element, PolygonOctreeNode* Node, int32_t Slot) {
  Element.Mesh->SpatialIndexLocations.Move(Element.Polygon, SpatialIndexLocation{Node, Slot});
}

float InverseOrSentinel(float D) { return D == 0.0f ? NoInverseComponent : 1.0f / D; }

// The child an element below a node that is not a leaf goes on to, or -1
// when it stays in the node: it stays when it does not fit the child on its
// side, its distance to that child's centre plus its half extent passing c.
// (The distance is taken as a magnitude, so an element beyond the child's
// centre, which only a box outside the node can be, is kept too.)
int32_t ChildOnSide(const float Centers[3], float O, float C, const PolygonOctreeElement& Element) {
  const float X[3] = {Element.Center.x, Element.Center.y, Element.Center.z};
  const float B[3] = {Element.HalfExtent.x, Element.HalfExtent.y, Element.HalfExtent.z};
  for (int Axis = 0; Axis < 3; ++Axis) {
    const float Distance = std::fabs(std::min((Centers[Axis] + O) - X[Axis], X[Axis] - (Centers[Axis] - O)));
    if (C < Distance + B[Axis]) return -1;
  }
  return (X[0] > Centers[0] ? 1 : 0) | (X[1] > Centers[1] ? 2 : 0) | (X[2] > Centers[2] ? 4 : 0);
}

float ChildCenter(float Center, int32_t ChildNumber, int32_t AxisBit, float O) {
  return Center + ((ChildNumber & AxisBit) ? O : -O);
}

int32_t BlockClassFor(int32_t Wanted) {
  return std::max(FirstBlockClass, int32_t(std::bit_width(uint32_t(std::max(Wanted, 1) - 1))));
}

}  // namespace

void PolygonOctree::PrefetchRemovalPaths(const PolygonOctreeNode* const* Nodes, int32_t Count) {
  constexpr int32_t MaxCursors = 32;
  const PolygonOctreeNode* Cursors[MaxCursors];
  for (int32_t Start = 0; Start < Count; Start += MaxCursors) {
    const int32_t Batch = std::min(MaxCursors, Count - Start);
    int32_t LiveCount = 0;
    for (int32_t i = 0; i < Batch; ++i)
      if (Nodes[Start + i]) Cursors[LiveCount++] = Nodes[Start + i];
    while (LiveCount > 0) {
      int32_t Kept = 0;
      for (int32_t k = 0; k < LiveCount; ++k) {
        const PolygonOctreeNode* Parent = Cursors[k]->Parent;
        if (!Parent) continue;
        __builtin_prefetch(Parent);
        Cursors[Kept++] = Parent;
      }
      LiveCount = Kept;
    }
  }
}

PolygonOctreeNodeBounds PolygonOctreeNodeBounds::ChildBounds(int32_t ChildNumber) const {
  PolygonOctreeNodeBounds Child;
  Child.Node = Node ? static_cast<PolygonOctreeNode*>(Node->Children[ChildNumber]) : nullptr;
  const float O = ChildOffset;
  Child.Center = {ChildCenter(Center.x, ChildNumber, 1, O), ChildCenter(Center.y, ChildNumber, 2, O),
                  ChildCenter(Center.z, ChildNumber, 4, O), 0.0f};
  Child.HalfExtent = {ChildExtent, ChildExtent, ChildExtent, 0.0f};
  Child.ChildExtent = ChildExtent * OctreeChildScale;
  Child.ChildOffset = ChildExtent - Child.ChildExtent;
  return Child;
}

OctreeSegment OctreeSegment::Make(const Vector3& Start, const Vector3& End) {
  const Vector3 D{End.x - Start.x, End.y - Start.y, End.z - Start.z};
  return {Start, End, D, {InverseOrSentinel(D.x), InverseOrSentinel(D.y), InverseOrSentinel(D.z)}};
}

bool SegmentIntersectsBox(const OctreeBox& Box, const Vector3& Start, const Vector3& End, const Vector3& Direction,
                          const Vector3& InverseDirection) {
  const float S[3] = {Start.x, Start.y, Start.z};
  const float E[3] = {End.x, End.y, End.z};
  const float Lo[3] = {Box.Min.x, Box.Min.y, Box.Min.z};
  const float Hi[3] = {Box.Max.x, Box.Max.y, Box.Max.z};
  const float I[3] = {InverseDirection.x, InverseDirection.y, InverseDirection.z};
  float T[3] = {0.0f, 0.0f, 0.0f};
  bool StartOutside = false;
  for (int Axis = 0; Axis < 3; ++Axis) {
    if (S[Axis] < Lo[Axis]) {
      if (Lo[Axis] > E[Axis]) return false;
      T[Axis] = (Lo[Axis] - S[Axis]) * I[Axis];
      StartOutside = true;
    } else if (S[Axis] > Hi[Axis]) {
      if (E[Axis] > Hi[Axis]) return false;
      T[Axis] = (Hi[Axis] - S[Axis]) * I[Axis];
      StartOutside = true;
    }
  }
  if (!StartOutside) return true;
  const float Entry = std::max(T[0], std::max(T[1], T[2]));
  if (!(Entry >= 0.0f) || Entry > 1.0f) return false;
  const Vector3 P{Start.x + Entry * Direction.x, Start.y + Entry * Direction.y, Start.z + Entry * Direction.z};
  const float Q[3] = {P.x, P.y, P.z};
  for (int Axis = 0; Axis < 3; ++Axis) {
    if (!(Q[Axis] > Lo[Axis] - OctreeSegmentTolerance && Q[Axis] < Hi[Axis] + OctreeSegmentTolerance)) return false;
  }
  return true;
}

PolygonOctree::PolygonOctree(const Vector3& Center, float HalfExtent)
    : RootCenter{Center.x, Center.y, Center.z, 0.0f},
      RootHalfExtent{HalfExtent, HalfExtent, HalfExtent, 0.0f},
      ChildExtent(HalfExtent * OctreeChildScale),
      ChildOffset(HalfExtent - HalfExtent * OctreeChildScale),
      SplitLimit(HalfExtent * OctreeSplitFraction) {
  GrowPool();
  Nodes[0] = PolygonOctreeNode();
  NodeCount = 1;
}

PolygonOctree::~PolygonOctree() {
  ::operator delete(Nodes, std::align_val_t(alignof(PolygonOctreeNode)));
  for (void* Chunk : Chunks) ::operator delete(Chunk);
}

void PolygonOctree::GrowPool() {
  const int32_t NewCapacity = NodeCapacity == 0 ? FirstPoolCapacity : 2 * NodeCapacity;
  auto* Moved = static_cast<PolygonOctreeNode*>(::operator new(
      size_t(NewCapacity) * sizeof(PolygonOctreeNode), std::align_val_t(alignof(PolygonOctreeNode))));
  if (NodeCount > 0) std::memcpy(static_cast<void*>(Moved), Nodes, size_t(NodeCount) * sizeof(PolygonOctreeNode));
  ::operator delete(Nodes, std::align_val_t(alignof(PolygonOctreeNode)));
  Nodes = Moved;
  NodeCapacity = NewCapacity;
  // The links are distances and move with the pool; the locations name
  // node addresses.
  for (int32_t Node = 0; Node < NodeCount; ++Node) {
    const PolygonOctreeElementRange& Range = Nodes[Node].Elements;
    for (int32_t Slot = 0; Slot < Range.Count; ++Slot) MoveLocation(Range.Data[Slot], &Nodes[Node], Slot);
  }
}

PolygonOctreeElement* PolygonOctree::TakeBlock(int32_t Class) {
  if (PolygonOctreeElement* Block = FreeBlocks[Class]) {
    std::memcpy(&FreeBlocks[Class], static_cast<void*>(Block), sizeof(PolygonOctreeElement*));
    return Block;
  }
  const size_t Bytes = sizeof(PolygonOctreeElement) << Class;
  if (ChunkRoom < Bytes) {
    const size_t ChunkSize = std::max(ChunkBytes, Bytes);
    ChunkCursor = static_cast<char*>(::operator new(ChunkSize));
    ChunkRoom = ChunkSize;
    Chunks.Add(ChunkCursor);
  }
  auto* Block = reinterpret_cast<PolygonOctreeElement*>(ChunkCursor);
  ChunkCursor += Bytes;
  ChunkRoom -= Bytes;
  return Block;
}

void PolygonOctree::GiveBlock(PolygonOctreeElement* Block, int32_t Class) {
  std::memcpy(static_cast<void*>(Block), &FreeBlocks[Class], sizeof(PolygonOctreeElement*));
  FreeBlocks[Class] = Block;
}

void PolygonOctree::Reserve(PolygonOctreeNode& Node, int32_t Wanted) {
  PolygonOctreeElementRange& Range = Node.Elements;
  if (Wanted <= Range.Capacity) return;
  const int32_t Class = BlockClassFor(Wanted);
  PolygonOctreeElement* Block = TakeBlock(Class);
  if (Range.Count > 0)
    std::memcpy(static_cast<void*>(Block), Range.Data, size_t(Range.Count) * sizeof(PolygonOctreeElement));
  if (Range.Data) GiveBlock(Range.Data, std::countr_zero(uint32_t(Range.Capacity)));
  Range.Data = Block;
  Range.Capacity = 1 << Class;
}

int32_t PolygonOctree::MakeNode(int32_t Parent) {
  int32_t Node;
  if (!SpareNodes.IsEmpty()) {
    Node = SpareNodes.Pop(false);
    // The next spare is fetched now: a split asks for several in a row.
    if (!SpareNodes.IsEmpty()) __builtin_prefetch(&Nodes[SpareNodes.Last()]);
  } else {
    if (NodeCount == NodeCapacity) GrowPool();
    Node = NodeCount++;
    Nodes[Node] = PolygonOctreeNode();
  }
  Nodes[Node].Parent.Delta = Parent - Node;
  return Node;
}

void PolygonOctree::ReleaseSubtree(PolygonOctreeNode* Node) {
  for (PolygonOctreeLink& Child : Node->Children) {
    if (Child.Delta == 0) continue;
    ReleaseSubtree(Child);
    Child.Delta = 0;
  }
  ByteCount -= int64_t(sizeof(PolygonOctreeNode));
  // As a new node but for its block: no elements, no links, a leaf.
  Node->Elements.Count = 0;
  Node->Word = PolygonOctreeNode::LeafBit;
  Node->Parent.Delta = 0;
  SpareNodes.Add(int32_t(Node - Nodes));
}

PolygonOctreeNodeBounds PolygonOctree::GetRootBounds() const {
  PolygonOctreeNodeBounds Bounds;
  Bounds.Node = const_cast<PolygonOctreeNode*>(&Nodes[0]);
  Bounds.Center = RootCenter;
  Bounds.HalfExtent = RootHalfExtent;
  Bounds.ChildExtent = ChildExtent;
  Bounds.ChildOffset = ChildOffset;
  return Bounds;
}

PolygonOctree::Cursor PolygonOctree::RootCursor() const {
  return {0, RootHalfExtent.x, ChildExtent, ChildOffset, {RootCenter.x, RootCenter.y, RootCenter.z}};
}

PolygonOctree::Cursor PolygonOctree::ChildCursor(const Cursor& At, int32_t ChildNumber, int32_t Child) {
  const float O = At.ChildOffset;
  const float Next = At.ChildExtent * OctreeChildScale;
  return {Child,
          At.ChildExtent,
          Next,
          At.ChildExtent - Next,
          {ChildCenter(At.Center[0], ChildNumber, 1, O), ChildCenter(At.Center[1], ChildNumber, 2, O),
           ChildCenter(At.Center[2], ChildNumber, 4, O)}};
}

void PolygonOctree::Store(int32_t Node, const PolygonOctreeElement& Element, bool Placed) {
  PolygonOctreeNode& Target = Nodes[Node];
  PolygonOctreeElementRange& Range = Target.Elements;
  if (Range.Count == Range.Capacity) Reserve(Target, Range.Count + 1);
  Range.Data[Range.Count] = Element;
  ByteCount += int64_t(sizeof(PolygonOctreeElement));
  (Placed ? MoveLocation : SetLocation)(Element, &Target, Range.Count++);
}

void PolygonOctree::Insert(const PolygonOctreeElement& Element, PolygonOctreeNode* Node,
                           PolygonOctreeNodeBounds Bounds) {
  if (!Node) {
    ReportFatalError(__FILE__, __LINE__,
                     u"A polygon box (center %f %f %f, half extent %f %f %f) was inserted below no octree node",
                     Element.Center.x, Element.Center.y, Element.Center.z, Element.HalfExtent.x,
                     Element.HalfExtent.y, Element.HalfExtent.z);
    BreakAfterFatalError();
    return;
  }
  InsertFrom(Element, false, {int32_t(Node - Nodes),
                       Bounds.HalfExtent.x,
                       Bounds.ChildExtent,
                       Bounds.ChildOffset,
                       {Bounds.Center.x, Bounds.Center.y, Bounds.Center.z}});
}

void PolygonOctree::InsertFrom(const PolygonOctreeElement& Element, bool Placed, Cursor At) {
  while (!InsertStep(Element, Placed, At)) {
  }
}

bool PolygonOctree::InsertStep(const PolygonOctreeElement& Element, bool Placed, Cursor& At) {
  PolygonOctreeNode* Node = &Nodes[At.Node];
  Node->Word += 1;  // the count stays below the leaf bit
  if (Node->IsLeaf()) {
    if (Node->Elements.Count >= 6 && At.HalfExtent > SplitLimit) {
      // The spares the new children will be are fetched together first,
      // not one by one as each is taken.
      for (int32_t k = 0; k < std::min(8, SpareNodes.GetCount()); ++k) __builtin_prefetch(&Nodes[SpareNodes.Last(k)]);
      InlineDynArray<PolygonOctreeElement, 6> Taken(Node->Elements.Data, Node->Elements.Count);
      Node->Elements.Count = 0;
      ByteCount -= int64_t(sizeof(PolygonOctreeElement)) * Taken.GetCount();
      Node->Word = 0;
      for (const PolygonOctreeElement& Moved : Taken) InsertFrom(Moved, true, At);
      InsertFrom(Element, Placed, At);
      return true;
    }
    Store(At.Node, Element, Placed);
    return true;
  }
  const int32_t ChildNumber = ChildOnSide(At.Center, At.ChildOffset, At.ChildExtent, Element);
  if (ChildNumber < 0) {
    Store(At.Node, Element, Placed);
    return true;
  }
  int32_t Child = At.Node + Node->Children[ChildNumber].Delta;
  if (Child == At.Node) {
    Child = MakeNode(At.Node);
    Nodes[At.Node].Children[ChildNumber].Delta = Child - At.Node;
    ByteCount += int64_t(sizeof(PolygonOctreeNode));
  }
  At = ChildCursor(At, ChildNumber, Child);
  return false;
}

void PolygonOctree::InsertBatch(const PolygonOctreeElement* Elements, int32_t Count) {
  // Each round takes every live descent one level down; a finished one
  // hands its lane to the next element. Lanes stay in element order and all
  // move one level a round, so an element reaches a node after every earlier
  // element whose path passes that node and before every later one. It
  // finds the node as the plain sequence would: a leaf holds all earlier
  // elements that reached it (none of those is still below it), and an
  // internal node routes by geometry alone, its children made by the earlier
  // elements. The elements under way above or below do not change what it
  // does there.
  constexpr int32_t LaneCount = 64;
  struct Lane {
    const PolygonOctreeElement* Element;
    Cursor At;
  };
  Lane Lanes[LaneCount];
  int32_t Started = 0, Live = 0;
  while (Started < Count || Live > 0) {
    while (Live < LaneCount && Started < Count) Lanes[Live++] = {&Elements[Started++], RootCursor()};
    int32_t Kept = 0;
    for (int32_t k = 0; k < Live; ++k) {
      Lane& L = Lanes[k];
      if (InsertStep(*L.Element, false, L.At)) continue;
      __builtin_prefetch(&Nodes[L.At.Node]);
      Lanes[Kept++] = L;
    }
    Live = Kept;
  }
}

void PolygonOctree::PrefetchRemoval(const SpatialIndexLocation& Location) {
  const auto* Node = static_cast<const PolygonOctreeNode*>(Location.Node);
  const PolygonOctreeElementRange& Range = Node->Elements;
  __builtin_prefetch(Range.Data + Location.ElementSlot);
  __builtin_prefetch(Range.Data + (Range.Count - 1));
  if (const PolygonOctreeNode* Parent = Node->Parent) __builtin_prefetch(Parent);
}

void PolygonOctree::Remove(const SpatialIndexLocation& Location) {
  PolygonOctreeNode* Node = static_cast<PolygonOctreeNode*>(Location.Node);
  PolygonOctreeElementRange& Range = Node->Elements;
  const int32_t Slot = Location.ElementSlot;
  const int32_t LastSlot = Range.Count - 1;
  if (Slot != LastSlot) {
    Range.Data[Slot] = Range.Data[LastSlot];
    MoveLocation(Range.Data[Slot], Node, Slot);
  }
  Range.Count = LastSlot;
  ByteCount -= int64_t(sizeof(PolygonOctreeElement));

  PolygonOctreeNode* Candidate = nullptr;
  for (PolygonOctreeNode* Walk = Node; Walk; Walk = Walk->Parent) {
    Walk->Word -= 1;
    if (Walk->GetSubtreeCount() < 7) Candidate = Walk;
  }
  if (!Candidate || Candidate->IsLeaf()) return;

  Reserve(*Candidate, Candidate->GetSubtreeCount());
  PolygonOctreeElementRange& Gathered = Candidate->Elements;
  InlineDynArray<PolygonOctreeNode*, 64> Stack;
  auto PushChildren = [&Stack](PolygonOctreeNode* Parent) {
    for (const PolygonOctreeLink& Link : Parent->Children) {
      PolygonOctreeNode* Child = Link;
      if (Child && Child->GetSubtreeCount() != 0) Stack.Add(Child);
    }
  };
  PushChildren(Candidate);
  while (!Stack.IsEmpty()) {
    PolygonOctreeNode* Visited = Stack.Pop(false);
    for (const PolygonOctreeElement& Element : Visited->Elements) {
      Gathered.Data[Gathered.Count] = Element;
      MoveLocation(Element, Candidate, Gathered.Count++);
    }
    PushChildren(Visited);
  }
  // Every node of the subtree leaves the byte counter, not only the
  // candidate's children.
  for (PolygonOctreeLink& Child : Candidate->Children) {
    if (Child.Delta == 0) continue;
    ReleaseSubtree(Child);
    Child.Delta = 0;
  }
  Candidate->Word |= PolygonOctreeNode::LeafBit;
}

void PolygonOctree::Query(const OctreeNodePredicate& Predicate, DynArray<int32_t>& Out) const {
  Out.Empty(Out.GetCapacity());
  InlineDynArray<Cursor, 99> Stack;
  const PolygonOctreeNode* const Pool = Nodes;
  Cursor Current = RootCursor();
  for (;;) {
    const PolygonOctreeNode& Node = Pool[Current.Node];
    // A node's polygons go out before its children are pushed: the pushes
    // add nothing to Out, so the order is the walk's all the same.
    for (const PolygonOctreeElement& Element : Node.Elements) Out.Add(Element.Polygon);
    if (!Node.IsLeaf()) {
      const float C = Current.ChildExtent, O = Current.ChildOffset;
      for (int32_t ChildNumber = 0; ChildNumber < 8; ++ChildNumber) {
        const int32_t Child = Current.Node + Node.Children[ChildNumber].Delta;
        if (Child == Current.Node || Pool[Child].GetSubtreeCount() == 0) continue;
        const float X = ChildCenter(Current.Center[0], ChildNumber, 1, O);
        const float Y = ChildCenter(Current.Center[1], ChildNumber, 2, O);
        const float Z = ChildCenter(Current.Center[2], ChildNumber, 4, O);
        if (Predicate.Accepts(Predicate.Context, {{X - C, Y - C, Z - C}, {X + C, Y + C, Z + C}}))
          Stack.Add(ChildCursor(Current, ChildNumber, Child));
      }
    }
    if (Stack.IsEmpty()) return;
    Current = Stack.Pop(false);
  }
}

bool PolygonOctree::ConvexVolumePredicate(const void* Planes, const OctreeBox& Box) {
  for (const Plane& P : *static_cast<const DynArray<Plane>*>(Planes)) {
    if (ClassifyBoxAgainstPlane(Box.Min, Box.Max, P) < 0) return false;
  }
  return true;
}

bool PolygonOctree::SegmentPredicate(const void* Segment, const OctreeBox& Box) {
  const OctreeSegment& S = *static_cast<const OctreeSegment*>(Segment);
  return SegmentIntersectsBox(Box, S.Start, S.End, S.Direction, S.InverseDirection);
}
