#pragma once
// A small builder of mesh descriptions for the tests: vertices at
// positions, one vertex instance per polygon corner, polygons in a group.
#include <vector>

#include "host/io/archive.h"
#include "mesh/editable/mesh_element_tables.h"

// The saved bytes of a description or of one attribute.
template <typename Saved>
std::vector<uint8_t> SavedBytes(Saved& Item) {
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  Item.Serialize(Writer);
  return Bytes;
}

struct MeshTestBuilder {
  MeshElementTables Tables;
  int32_t Group;

  MeshTestBuilder() {
    StandardMeshAttributes::Register(MeshAttributeRegistrar{&Tables});
    Group = Tables.AddPolygonGroupRecord(PolygonGroupRecord());
    Tables.PolygonGroupAttributes.SetElementCountAtLeast(Group);
  }
  int32_t AddVertex(Vector3 Position) {
    const int32_t Id = Tables.AddVertexRecord(VertexRecord());
    Tables.VertexAttributes.SetElementCountAtLeast(Id);
    Tables.VertexAttributes.Find<Vector3>(VertexAttribute::Position())->GetChannel(0)[Id] = Position;
    return Id;
  }
  int32_t AddInstance(int32_t Vertex) {
    const int32_t Id = Tables.AddVertexInstanceRecord(VertexInstanceRecord());
    Tables.LinkVertexInstanceToVertex(Id, Vertex);
    return Id;
  }
  int32_t AddPolygon(const std::vector<int32_t>& Vertices, MeshIdList* NewEdges = nullptr, int32_t InGroup = -2) {
    std::vector<int32_t> Corners;
    for (int32_t V : Vertices) Corners.push_back(AddInstance(V));
    const int32_t Polygon = Tables.AddPolygonRecord(PolygonRecord());
    Tables.CreatePolygonFromIds(Polygon, InGroup == -2 ? Group : InGroup, Corners.data(), int32_t(Corners.size()),
                                NewEdges);
    return Polygon;
  }
  // A grid of Columns x Rows quads in the XY plane, vertices row by row.
  void AddGrid(int32_t Columns, int32_t Rows) {
    const int32_t First = Tables.Vertices.GetSlotCount();
    for (int32_t y = 0; y <= Rows; ++y)
      for (int32_t x = 0; x <= Columns; ++x) AddVertex({float(x), float(y), 0});
    const auto At = [&](int32_t x, int32_t y) { return First + y * (Columns + 1) + x; };
    for (int32_t y = 0; y < Rows; ++y)
      for (int32_t x = 0; x < Columns; ++x) AddPolygon({At(x, y), At(x + 1, y), At(x + 1, y + 1), At(x, y + 1)});
  }
};

// Loads a stored description into Target; false when the load failed.
inline bool LoadDescription(MeshElementTables& Target, const std::vector<uint8_t>& Bytes) {
  MemoryReader Reader(Bytes);
  Target.Serialize(Reader);
  return !Reader.HasError();
}
