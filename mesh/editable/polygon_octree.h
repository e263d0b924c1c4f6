#pragma once
// The loose octree of polygon boxes that an editable mesh may keep for its
// volume, segment and plane queries.
//
// Every node is a cube. A node of half extent e has children of half extent
// c = e * OctreeChildScale whose centres sit at +-(e - c) from its own on
// each axis, so siblings overlap and an element near a centre plane still
// fits a child. Child number bit 0 is the upper half in x, bit 1 in y, bit 2
// in z. A leaf holding six elements splits once its half extent is above the
// octree's split limit; a smaller leaf keeps accepting elements. Removal
// folds a subtree back into a leaf as soon as it holds six elements or fewer.
//
// Each stored element's place {node, slot} is kept in its mesh's
// SpatialIndexLocations, updated by every insertion, move and collapse.
//
// The nodes of a collapsed subtree are kept (up to OctreeSpareNodeLimit)
// for the next splits to reuse, so the removals and insertions of an upkeep
// that undo each other's collapses and splits do not go through the heap.
// The byte counter counts the nodes in the tree only.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"

class EditableMesh;
struct SpatialIndexLocation;

// Child half extent over parent half extent.
inline constexpr float OctreeChildScale = 0.625f;
// The split limit as a share of the root half extent.
inline constexpr float OctreeSplitFraction = 1.0f / 128.0f;
// Half extent of the root when the fixed-bounds setting is on.
inline constexpr float OctreeFixedHalfExtent = 131072.0f;
// How far outside a box a segment's entry point may lie and still hit it.
inline constexpr float OctreeSegmentTolerance = 1.0e-4f;
// Nodes kept for reuse at most.
inline constexpr int32_t OctreeSpareNodeLimit = 4096;

struct PolygonOctreeElement {
  EditableMesh* Mesh = nullptr;
  int32_t Polygon = -1;
  Vector4 Center{0.0f, 0.0f, 0.0f, 0.0f};
  Vector4 HalfExtent{0.0f, 0.0f, 0.0f, 0.0f};
};

struct PolygonOctreeNode {
  static constexpr uint32_t LeafBit = 0x80000000u;
  static constexpr uint32_t CountMask = 0x7FFFFFFFu;

  InlineDynArray<PolygonOctreeElement, 6> Elements;
  PolygonOctreeNode* Parent = nullptr;
  PolygonOctreeNode* Children[8] = {};
  // Bit 31: leaf; bits 0..30: elements in this node and below it.
  uint32_t Word = LeafBit;

  bool IsLeaf() const { return (Word & LeafBit) != 0; }
  int32_t GetSubtreeCount() const { return int32_t(Word & CountMask); }
};

// A node and its cube, as a traversal carries them.
struct PolygonOctreeNodeBounds {
  PolygonOctreeNode* Node = nullptr;
  Vector4 Center{0.0f, 0.0f, 0.0f, 0.0f};
  Vector4 HalfExtent{0.0f, 0.0f, 0.0f, 0.0f};
  float ChildExtent = 0.0f;
  float ChildOffset = 0.0f;

  PolygonOctreeNodeBounds ChildBounds(int32_t ChildNumber) const;
};

// An axis-aligned box {minimum, maximum}.
struct OctreeBox {
  Vector3 Min;
  Vector3 Max;
};

// Whether a node's box can hold results; Context is the predicate's own.
struct OctreeNodePredicate {
  bool (*Accepts)(const void* Context, const OctreeBox& Box) = nullptr;
  const void* Context = nullptr;
};

// A segment with its direction and inverse direction (3.4e38 where the
// direction's component is 0, so no axis divides by zero).
struct OctreeSegment {
  Vector3 Start;
  Vector3 End;
  Vector3 Direction;
  Vector3 InverseDirection;

  static OctreeSegment Make(const Vector3& Start, const Vector3& End);
};

bool SegmentIntersectsBox(const OctreeBox& Box, const Vector3& Start, const Vector3& End, const Vector3& Direction,
                          const Vector3& InverseDirection);

class PolygonOctree {
 public:
  // An empty root cube centred at Center with half extent HalfExtent.
  PolygonOctree(const Vector3& Center, float HalfExtent);
  ~PolygonOctree();
  PolygonOctree(const PolygonOctree&) = delete;
  PolygonOctree& operator=(const PolygonOctree&) = delete;

  PolygonOctreeNodeBounds GetRootBounds() const;
  PolygonOctreeNode& GetRoot() { return Root; }
  const PolygonOctreeNode& GetRoot() const { return Root; }
  float GetSplitLimit() const { return SplitLimit; }
  int64_t GetByteCount() const { return ByteCount; }

  // Stores Element at or below Node (a fatal error when Node is null) and
  // records its place in its mesh's locations.
  void Insert(const PolygonOctreeElement& Element, PolygonOctreeNode* Node, PolygonOctreeNodeBounds Bounds);
  // Leaves the tree exactly as inserting Elements[0], Elements[1], ... from
  // the root in turn would, but descends for several elements at once, one
  // level per round, each fetching its next node while the others work.
  void InsertBatch(const PolygonOctreeElement* Elements, int32_t Count);
  // Fetch the nodes that removing at the given nodes will pass, a batch of
  // paths at a time, so that the following removals find them in the
  // cache. Nothing changes.
  static void PrefetchRemovalPaths(const PolygonOctreeNode* const* Nodes, int32_t Count);
  // Removes the element at Location; the element moved into its slot and
  // every element of a collapsed subtree get their new places recorded.
  void Remove(const SpatialIndexLocation& Location);
  // Appends to Out the polygons of every node the predicate lets the walk
  // reach (the root always), in walk order; Out is emptied first.
  void Query(const OctreeNodePredicate& Predicate, DynArray<int32_t>& Out) const;

  static bool ConvexVolumePredicate(const void* Planes, const OctreeBox& Box);
  static bool SegmentPredicate(const void* Segment, const OctreeBox& Box);
  static void DestroyNode(PolygonOctreeNode* Node);

 private:
  void Store(PolygonOctreeNode* Node, const PolygonOctreeElement& Element);
  // One level of an insertion at Bounds' node: true when Element is
  // stored, else Bounds becomes the child it goes on to.
  bool InsertStep(const PolygonOctreeElement& Element, PolygonOctreeNodeBounds& Bounds);
  // A leaf with no elements under Parent: a spare node when there is one.
  PolygonOctreeNode* MakeNode(PolygonOctreeNode* Parent);
  // Node and its subtree leave the tree and the byte counter: spare while
  // there is room, else destroyed.
  void ReleaseSubtree(PolygonOctreeNode* Node);

  PolygonOctreeNode Root;
  Vector4 RootCenter;
  Vector4 RootHalfExtent;
  float ChildExtent;
  float ChildOffset;
  float SplitLimit;
  int64_t ByteCount = 0;
  PolygonOctreeNode* SpareNodes = nullptr;  // linked through Parent
  int32_t SpareNodeCount = 0;
};
