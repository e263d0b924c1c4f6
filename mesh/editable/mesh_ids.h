#pragma once
// Element ids of the mesh description: each is the int32 slot index of its
// element in its table. Every kind has its own invalid value; they are all
// negative, so none is ever a slot index and every one fails the validity
// test (id >= 0, below the slot count, allocated).
#include <cstdint>

class String;

struct ElementId {
  static constexpr int32_t Invalid = -1;
  // The invalid-id text for Invalid, else the number (mesh_change_text.cpp).
  static void ToText(int32_t Id, String& Out);
};
struct VertexId {
  static constexpr int32_t Invalid = -1;
};
struct VertexInstanceId {
  static constexpr int32_t Invalid = -1;
};
struct EdgeId {
  static constexpr int32_t Invalid = -1;
};
struct TriangleId {
  static constexpr int32_t Invalid = -1;
};
struct PolygonId {
  static constexpr int32_t Invalid = -1;
};
struct PolygonGroupId {
  static constexpr int32_t Invalid = -1;
};

// The six element kinds in table order.
enum class MeshElementKind : int32_t {
  Vertex = 0,
  VertexInstance = 1,
  Edge = 2,
  Triangle = 3,
  Polygon = 4,
  PolygonGroup = 5,
};
inline constexpr int32_t MeshElementKindCount = 6;
