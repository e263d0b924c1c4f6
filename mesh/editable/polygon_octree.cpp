#include "mesh/editable/polygon_octree.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/diagnostics.h"
#include "core/math/plane_box.h"
#include "mesh/editable/editable_mesh.h"

namespace {

// Walks hold this many records before their stack moves to the heap.
using OctreeWalkStack = InlineDynArray<PolygonOctreeNodeBounds, 99>;

constexpr float NoInverseComponent = 3.4e38f;

void SetLocation(const PolygonOctreeElement& Element, PolygonOctreeNode* Node, int32_t Slot) {
  Element.Mesh->SpatialIndexLocations.Set(Element.Polygon, SpatialIndexLocation{Node, Slot});
}

OctreeBox ChildBox(const PolygonOctreeNodeBounds& Child) {
  const float C = Child.HalfExtent.x;
  return {{Child.Center.x - C, Child.Center.y - C, Child.Center.z - C},
          {Child.Center.x + C, Child.Center.y + C, Child.Center.z + C}};
}

float InverseOrSentinel(float D) { return D == 0.0f ? NoInverseComponent : 1.0f / D; }

// The child an element below a node that is not a leaf goes on to, or -1
// when it stays in the node: it stays when it does not fit the child on its
// side, its distance to that child's centre plus its half extent passing c.
// (The distance is taken as a magnitude, so an element beyond the child's
// centre, which only a box outside the node can be, is kept too.)
int32_t ChildOnSide(const PolygonOctreeNodeBounds& Bounds, const PolygonOctreeElement& Element) {
  const float O = Bounds.ChildOffset;
  const float C = Bounds.ChildExtent;
  const float Centers[3] = {Bounds.Center.x, Bounds.Center.y, Bounds.Center.z};
  const float X[3] = {Element.Center.x, Element.Center.y, Element.Center.z};
  const float B[3] = {Element.HalfExtent.x, Element.HalfExtent.y, Element.HalfExtent.z};
  for (int Axis = 0; Axis < 3; ++Axis) {
    const float Distance = std::fabs(std::min((Centers[Axis] + O) - X[Axis], X[Axis] - (Centers[Axis] - O)));
    if (C < Distance + B[Axis]) return -1;
  }
  return (X[0] > Centers[0] ? 1 : 0) | (X[1] > Centers[1] ? 2 : 0) | (X[2] > Centers[2] ? 4 : 0);
}

// The parts of a node a descent or an ascent reads: its element count, its
// parent and children, its word.
void PrefetchNode(const PolygonOctreeNode* Node) {
  const char* Base = reinterpret_cast<const char*>(Node);
  __builtin_prefetch(Base + offsetof(PolygonOctreeNode, Parent));
  __builtin_prefetch(Base + offsetof(PolygonOctreeNode, Word));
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
        PrefetchNode(Parent);
        Cursors[Kept++] = Parent;
      }
      LiveCount = Kept;
    }
  }
}

PolygonOctreeNodeBounds PolygonOctreeNodeBounds::ChildBounds(int32_t ChildNumber) const {
  PolygonOctreeNodeBounds Child;
  Child.Node = Node ? Node->Children[ChildNumber] : nullptr;
  const float O = ChildOffset;
  Child.Center = {Center.x + ((ChildNumber & 1) ? O : -O), Center.y + ((ChildNumber & 2) ? O : -O),
                  Center.z + ((ChildNumber & 4) ? O : -O), 0.0f};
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
      SplitLimit(HalfExtent * OctreeSplitFraction) {}

PolygonOctree::~PolygonOctree() {
  for (PolygonOctreeNode*& Child : Root.Children) {
    DestroyNode(Child);
    Child = nullptr;
  }
  while (SpareNodes) {
    PolygonOctreeNode* Next = SpareNodes->Parent;
    delete SpareNodes;
    SpareNodes = Next;
  }
}

PolygonOctreeNode* PolygonOctree::MakeNode(PolygonOctreeNode* Parent) {
  PolygonOctreeNode* Node = SpareNodes;
  if (Node) {
    SpareNodes = Node->Parent;
    --SpareNodeCount;
    // The next spare is fetched now: a split asks for several in a row.
    if (SpareNodes) PrefetchNode(SpareNodes);
  } else {
    Node = new PolygonOctreeNode();
  }
  Node->Parent = Parent;
  return Node;
}

void PolygonOctree::ReleaseSubtree(PolygonOctreeNode* Node) {
  for (PolygonOctreeNode*& Child : Node->Children) {
    if (!Child) continue;
    ReleaseSubtree(Child);
    Child = nullptr;
  }
  ByteCount -= int64_t(sizeof(PolygonOctreeNode));
  if (SpareNodeCount >= OctreeSpareNodeLimit) {
    delete Node;
    return;
  }
  // As a new node: no elements (inline storage), no children, a leaf.
  Node->Elements.Empty();
  Node->Word = PolygonOctreeNode::LeafBit;
  Node->Parent = SpareNodes;
  SpareNodes = Node;
  ++SpareNodeCount;
}

void PolygonOctree::DestroyNode(PolygonOctreeNode* Node) {
  if (!Node) return;
  for (PolygonOctreeNode* Child : Node->Children) DestroyNode(Child);
  delete Node;
}

PolygonOctreeNodeBounds PolygonOctree::GetRootBounds() const {
  PolygonOctreeNodeBounds Bounds;
  Bounds.Node = const_cast<PolygonOctreeNode*>(&Root);
  Bounds.Center = RootCenter;
  Bounds.HalfExtent = RootHalfExtent;
  Bounds.ChildExtent = ChildExtent;
  Bounds.ChildOffset = ChildOffset;
  return Bounds;
}

void PolygonOctree::Store(PolygonOctreeNode* Node, const PolygonOctreeElement& Element) {
  Node->Elements.Add(Element);
  ByteCount += int64_t(sizeof(PolygonOctreeElement));
  SetLocation(Element, Node, Node->Elements.GetCount() - 1);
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
  Bounds.Node = Node;
  while (!InsertStep(Element, Bounds)) {
  }
}

bool PolygonOctree::InsertStep(const PolygonOctreeElement& Element, PolygonOctreeNodeBounds& Bounds) {
  PolygonOctreeNode* Node = Bounds.Node;
  Node->Word += 1;  // the count stays below the leaf bit
  if (Node->IsLeaf()) {
    if (Node->Elements.GetCount() >= 6 && Bounds.HalfExtent.x > SplitLimit) {
      InlineDynArray<PolygonOctreeElement, 6> Taken(std::move(Node->Elements));
      Node->Elements.Reset();
      ByteCount -= int64_t(sizeof(PolygonOctreeElement)) * Taken.GetCount();
      Node->Word = 0;
      for (const PolygonOctreeElement& Moved : Taken) Insert(Moved, Node, Bounds);
      Insert(Element, Node, Bounds);
      return true;
    }
    Store(Node, Element);
    return true;
  }
  const int32_t ChildNumber = ChildOnSide(Bounds, Element);
  if (ChildNumber < 0) {
    Store(Node, Element);
    return true;
  }
  if (!Node->Children[ChildNumber]) {
    Node->Children[ChildNumber] = MakeNode(Node);
    ByteCount += int64_t(sizeof(PolygonOctreeNode));
  }
  Bounds = Bounds.ChildBounds(ChildNumber);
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
  constexpr int32_t LaneCount = 32;
  struct Lane {
    const PolygonOctreeElement* Element;
    PolygonOctreeNodeBounds Bounds;
  };
  Lane Lanes[LaneCount];
  int32_t Started = 0, Live = 0;
  while (Started < Count || Live > 0) {
    while (Live < LaneCount && Started < Count) Lanes[Live++] = {&Elements[Started++], GetRootBounds()};
    int32_t Kept = 0;
    for (int32_t k = 0; k < Live; ++k) {
      Lane& L = Lanes[k];
      if (InsertStep(*L.Element, L.Bounds)) continue;
      PrefetchNode(L.Bounds.Node);
      Lanes[Kept++] = L;
    }
    Live = Kept;
  }
}

void PolygonOctree::Remove(const SpatialIndexLocation& Location) {
  PolygonOctreeNode* Node = static_cast<PolygonOctreeNode*>(Location.Node);
  const int32_t Slot = Location.ElementSlot;
  const int32_t LastSlot = Node->Elements.GetCount() - 1;
  if (Slot != LastSlot) {
    Node->Elements[Slot] = Node->Elements[LastSlot];
    SetLocation(Node->Elements[Slot], Node, Slot);
  }
  Node->Elements.RemoveAt(LastSlot);
  ByteCount -= int64_t(sizeof(PolygonOctreeElement));

  PolygonOctreeNode* Candidate = nullptr;
  for (PolygonOctreeNode* Walk = Node; Walk; Walk = Walk->Parent) {
    Walk->Word -= 1;
    if (Walk->GetSubtreeCount() < 7) Candidate = Walk;
  }
  if (!Candidate || Candidate->IsLeaf()) return;

  Candidate->Elements.Reserve(Candidate->GetSubtreeCount());
  OctreeWalkStack Stack;
  auto PushChildren = [&Stack](PolygonOctreeNode* Parent) {
    for (PolygonOctreeNode* Child : Parent->Children) {
      if (Child && Child->GetSubtreeCount() != 0) {
        PolygonOctreeNodeBounds Record;
        Record.Node = Child;
        Stack.Add(Record);
      }
    }
  };
  PushChildren(Candidate);
  while (!Stack.IsEmpty()) {
    PolygonOctreeNode* Visited = Stack.Pop(false).Node;
    for (const PolygonOctreeElement& Element : Visited->Elements) {
      Candidate->Elements.Add(Element);
      SetLocation(Element, Candidate, Candidate->Elements.GetCount() - 1);
    }
    PushChildren(Visited);
  }
  // Every node of the subtree leaves the byte counter, not only the
  // candidate's children.
  for (PolygonOctreeNode*& Child : Candidate->Children) {
    if (!Child) continue;
    ReleaseSubtree(Child);
    Child = nullptr;
  }
  Candidate->Word |= PolygonOctreeNode::LeafBit;
}

void PolygonOctree::Query(const OctreeNodePredicate& Predicate, DynArray<int32_t>& Out) const {
  Out.Empty(Out.GetCapacity());
  OctreeWalkStack Stack;
  PolygonOctreeNodeBounds Current = GetRootBounds();
  for (;;) {
    const PolygonOctreeNode* Node = Current.Node;
    if (!Node->IsLeaf()) {
      for (int32_t ChildNumber = 0; ChildNumber < 8; ++ChildNumber) {
        const PolygonOctreeNode* Child = Node->Children[ChildNumber];
        if (!Child || Child->GetSubtreeCount() == 0) continue;
        const PolygonOctreeNodeBounds ChildRecord = Current.ChildBounds(ChildNumber);
        if (Predicate.Accepts(Predicate.Context, ChildBox(ChildRecord))) Stack.Add(ChildRecord);
      }
    }
    for (const PolygonOctreeElement& Element : Node->Elements) Out.Add(Element.Polygon);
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
