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
// The nodes are 64-byte headers in one dense pool, linked by 32-bit
// distances; their elements live apart, each node's in one block of the
// octree's element store. A descent or an ascent then reads one cache line
// per level, and the headers of a large tree stay few enough to be found in
// the cache when an upkeep comes after other work. The nodes of a collapsed
// subtree stay in the pool, with their element blocks, for the next splits.
// The byte counter counts the nodes in the tree below the root and the
// elements stored.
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

struct PolygonOctreeElement {
  EditableMesh* Mesh = nullptr;
  int32_t Polygon = -1;
  Vector4 Center{0.0f, 0.0f, 0.0f, 0.0f};
  Vector4 HalfExtent{0.0f, 0.0f, 0.0f, 0.0f};
};

struct PolygonOctreeNode;

// A link from a node to another node of its pool, held as their distance in
// nodes (0: none). Nodes are 64-byte blocks on 64-byte boundaries, so a link
// finds the node holding it from its own address and converts to the node
// it names without the pool at hand; the links stay right when the pool
// moves as a whole. A link is read where it lies, in its node: a copy of
// one held anywhere else names nothing.
class PolygonOctreeLink {
 public:
  operator PolygonOctreeNode*() const;

 private:
  friend class PolygonOctree;
  int32_t Delta = 0;
};

// A node's elements: a block of the octree's element store holding Count
// of its Capacity (a power of two, 0 before the node's first element).
class PolygonOctreeElementRange {
 public:
  int32_t GetCount() const { return Count; }
  const PolygonOctreeElement& operator[](int32_t Slot) const { return Data[Slot]; }
  const PolygonOctreeElement* begin() const { return Data; }
  const PolygonOctreeElement* end() const { return Data + Count; }

 private:
  friend class PolygonOctree;
  PolygonOctreeElement* Data = nullptr;
  int32_t Count = 0;
  int32_t Capacity = 0;
};

struct alignas(64) PolygonOctreeNode {
  static constexpr uint32_t LeafBit = 0x80000000u;
  static constexpr uint32_t CountMask = 0x7FFFFFFFu;

  // Bit 31: leaf; bits 0..30: elements in this node and below it.
  uint32_t Word = LeafBit;
  PolygonOctreeLink Parent;
  PolygonOctreeLink Children[8];
  PolygonOctreeElementRange Elements;

  bool IsLeaf() const { return (Word & LeafBit) != 0; }
  int32_t GetSubtreeCount() const { return int32_t(Word & CountMask); }
};
static_assert(sizeof(PolygonOctreeNode) == 64, "a node header is one cache line");

inline PolygonOctreeLink::operator PolygonOctreeNode*() const {
  if (Delta == 0) return nullptr;
  const uintptr_t Holder = reinterpret_cast<uintptr_t>(this) & ~uintptr_t(sizeof(PolygonOctreeNode) - 1);
  return reinterpret_cast<PolygonOctreeNode*>(Holder) + Delta;
}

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
  // The root is the pool's first node: a reference to it, like every node
  // address, holds until the next insertion.
  PolygonOctreeNode& GetRoot() { return Nodes[0]; }
  const PolygonOctreeNode& GetRoot() const { return Nodes[0]; }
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
  // Fetch the element lines that removing at Location reads, and the
  // node's parent; Location's node must be in the cache already, or this
  // waits for it. Nothing changes.
  static void PrefetchRemoval(const SpatialIndexLocation& Location);
  // Removes the element at Location; the element moved into its slot and
  // every element of a collapsed subtree get their new places recorded.
  void Remove(const SpatialIndexLocation& Location);
  // Appends to Out the polygons of every node the predicate lets the walk
  // reach (the root always), in walk order; Out is emptied first.
  void Query(const OctreeNodePredicate& Predicate, DynArray<int32_t>& Out) const;

  static bool ConvexVolumePredicate(const void* Planes, const OctreeBox& Box);
  static bool SegmentPredicate(const void* Segment, const OctreeBox& Box);

 private:
  // A node of the pool by its index and its cube, as an insertion carries
  // them (an index, since a split may move the pool).
  struct Cursor {
    int32_t Node;
    float HalfExtent;
    float ChildExtent;
    float ChildOffset;
    float Center[3];
  };
  Cursor RootCursor() const;
  static Cursor ChildCursor(const Cursor& At, int32_t ChildNumber, int32_t Child);
  // Placed: the element has a place in its mesh's locations already (it
  // moves down from a split leaf), so the place is overwritten unread.
  void InsertFrom(const PolygonOctreeElement& Element, bool Placed, Cursor At);
  // One level of an insertion at At's node: true when Element is stored,
  // else At becomes the child it goes on to.
  bool InsertStep(const PolygonOctreeElement& Element, bool Placed, Cursor& At);
  void Store(int32_t Node, const PolygonOctreeElement& Element, bool Placed);
  // Gives the node's elements a block with room for Wanted (its elements
  // kept); no change when the block has it already.
  void Reserve(PolygonOctreeNode& Node, int32_t Wanted);
  // A leaf with no elements under Parent: a spare node when there is one.
  // The pool may move.
  int32_t MakeNode(int32_t Parent);
  // Node and its subtree leave the tree and the byte counter and wait for
  // reuse.
  void ReleaseSubtree(PolygonOctreeNode* Node);
  // Room for one more node; a moved pool has every location rewritten.
  void GrowPool();

  // Element blocks of 2^Class elements, cut from larger chunks; a block
  // given back waits on its class's free list (linked through its first
  // bytes) for the next node that needs one.
  PolygonOctreeElement* TakeBlock(int32_t Class);
  void GiveBlock(PolygonOctreeElement* Block, int32_t Class);

  PolygonOctreeNode* Nodes = nullptr;
  int32_t NodeCount = 0;  // in use or spare
  int32_t NodeCapacity = 0;
  DynArray<int32_t> SpareNodes;
  static constexpr int32_t BlockClassCount = 31;
  PolygonOctreeElement* FreeBlocks[BlockClassCount] = {};
  DynArray<void*> Chunks;
  char* ChunkCursor = nullptr;
  size_t ChunkRoom = 0;
  Vector4 RootCenter;
  Vector4 RootHalfExtent;
  float ChildExtent;
  float ChildOffset;
  float SplitLimit;
  int64_t ByteCount = 0;
};
