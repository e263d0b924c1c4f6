#pragma once
// The argument records of the editing methods of EditableMesh. The creation
// descriptions are also what the records that undo deletions keep: an
// invalid requested id lets the creation take any free slot, a valid one
// makes it use exactly that slot (how undo brings an element back under its
// old id).
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "mesh/editable/mesh_attributes.h"
#include "mesh/editable/mesh_ids.h"

using MeshAttributeValues = DynArray<MeshAttributeValue>;

// Bit 0: the hardness given to the polygon's new perimeter edges; bit 1:
// the same hardness is also written (and recorded) on the perimeter edges
// that existed before.
enum class EdgeHardnessMode : uint8_t { NewSoft = 0, NewHard = 1, AllSoft = 2, AllHard = 3 };

struct VertexDescription {
  MeshAttributeValues Values;
  int32_t RequestedId = VertexId::Invalid;
};

struct VertexInstanceDescription {
  int32_t Vertex = VertexId::Invalid;
  MeshAttributeValues Values;
  int32_t RequestedId = VertexInstanceId::Invalid;
};

struct EdgeDescription {
  int32_t Vertex0 = VertexId::Invalid;
  int32_t Vertex1 = VertexId::Invalid;
  MeshAttributeValues Values;
  int32_t RequestedId = EdgeId::Invalid;
};

// A corner names an existing instance, or (instance invalid) the vertex of
// a new instance that gets Values.
struct PolygonCornerDescription {
  int32_t VertexInstance = VertexInstanceId::Invalid;
  int32_t Vertex = VertexId::Invalid;
  MeshAttributeValues Values;
};

struct PolygonDescription {
  int32_t Group = PolygonGroupId::Invalid;
  DynArray<PolygonCornerDescription> Corners;  // winding order
  int32_t RequestedId = PolygonId::Invalid;
  EdgeHardnessMode HardnessMode = EdgeHardnessMode::NewSoft;
};

struct PolygonGroupDescription {
  MeshAttributeValues Values;
  int32_t RequestedId = PolygonGroupId::Invalid;
};

// Values for one element (a vertex, vertex instance or edge by method).
struct ElementAttributeValues {
  int32_t Element = ElementId::Invalid;
  MeshAttributeValues Values;
};

struct VertexMove {
  int32_t Vertex = VertexId::Invalid;
  Vector3 NewPosition{0, 0, 0};
};

struct PolygonGroupAssignment {
  int32_t Polygon = PolygonId::Invalid;
  int32_t Group = PolygonGroupId::Invalid;
};

struct CornerVertexInstance {
  int32_t Corner = 0;  // position in the polygon's contour
  int32_t VertexInstance = VertexInstanceId::Invalid;
};
using CornerVertexInstanceList = DynArray<CornerVertexInstance>;

// Corners holds the new instances; the further list is kept for callers
// that carry more per corner and is not read by the corner edit.
struct PolygonCornerChange {
  int32_t Polygon = PolygonId::Invalid;
  CornerVertexInstanceList Corners;
  DynArray<CornerVertexInstanceList> Further;
};

// One value list per contour position; an empty list leaves its corner.
struct PolygonCornerValues {
  int32_t Polygon = PolygonId::Invalid;
  DynArray<MeshAttributeValues> CornerValues;
};

// What an inset builds: 0 the inner and the side polygons, 1 the inner
// polygon only, 2 the side polygons only; any other value no polygon.
enum class InsetMode : uint8_t { InnerAndSides = 0, InnerOnly = 1, SidesOnly = 2 };

struct VertexPair {
  int32_t First = VertexId::Invalid;
  int32_t Second = VertexId::Invalid;
};

// The cuts of one polygon, each between two of its corner vertices. The
// cuts are given from the outermost inward, each with its first vertex at
// the lower corner index; consecutive cuts bound a strip of four corners.
struct PolygonSplit {
  int32_t Polygon = PolygonId::Invalid;
  DynArray<VertexPair> Cuts;
};

template <>
struct IsTriviallyRelocatable<PolygonSplit> : std::true_type {};
template <>
struct IsTriviallyRelocatable<VertexDescription> : std::true_type {};
template <>
struct IsTriviallyRelocatable<VertexInstanceDescription> : std::true_type {};
template <>
struct IsTriviallyRelocatable<EdgeDescription> : std::true_type {};
template <>
struct IsTriviallyRelocatable<PolygonCornerDescription> : std::true_type {};
template <>
struct IsTriviallyRelocatable<PolygonDescription> : std::true_type {};
template <>
struct IsTriviallyRelocatable<PolygonGroupDescription> : std::true_type {};
template <>
struct IsTriviallyRelocatable<ElementAttributeValues> : std::true_type {};
template <>
struct IsTriviallyRelocatable<PolygonCornerChange> : std::true_type {};
template <>
struct IsTriviallyRelocatable<PolygonCornerValues> : std::true_type {};
