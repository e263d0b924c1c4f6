#pragma once
// Meshes for the renderer tests: levels whose sections each draw a number
// of copies of one triangle.
#include <cstdint>
#include <vector>

#include "host/world/sampled_mesh.h"

// Adds a level to Mesh with one section per entry of SectionTriangles,
// section s drawing SectionTriangles[s] triangles (material index s);
// false when the mesh refuses it.
inline bool AddTestMeshLevel(MeshRecord& Mesh, const std::vector<uint32_t>& SectionTriangles) {
  const Vector3 Positions[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  std::vector<int32_t> Indices;
  std::vector<MeshRenderSection> Ranges;
  for (size_t s = 0; s < SectionTriangles.size(); ++s) {
    const uint32_t First = uint32_t(Indices.size());
    for (uint32_t t = 0; t < SectionTriangles[s]; ++t) Indices.insert(Indices.end(), {0, 1, 2});
    Ranges.push_back(MeshRenderSection{First, SectionTriangles[s], int32_t(s)});
  }
  MeshLodDescription Description;
  Description.Indices = Indices;
  Description.Positions = Positions;
  Description.Sections = Ranges;
  return Mesh.AddLod(Description) == MeshDataFault::None;
}
