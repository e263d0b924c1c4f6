#pragma once
// Meshes for the renderer tests: levels whose sections each draw a number
// of copies of one triangle; a skinned level of four vertices on two bones
// for the samplers of skinned meshes.
#include <cstdint>
#include <vector>

#include "core/math/matrix_math.h"
#include "core/math/transform_math.h"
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

// One level of two triangles over four vertices on two bones, the second
// bone one unit up: vertex 0 on the first bone, 1 and 3 on the second, 2
// half on each; area-weighted sampling. False when the mesh refuses a part.
inline bool AddTwoBoneSkinnedLevel(SampledMesh& Mesh) {
  constexpr int32_t VertexCount = 4;
  const int32_t Indices[] = {0, 1, 2, 1, 3, 2};
  const Vector3 Positions[] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 0.5f}, {1, 1, 1}};
  MeshVertexInfluence Influences[VertexCount];
  Influences[0].Weights[0] = 1.0f;
  Influences[1].Bones[0] = 1;
  Influences[1].Weights[0] = 1.0f;
  Influences[2].Bones[1] = 1;
  Influences[2].Weights[0] = 0.5f;
  Influences[2].Weights[1] = 0.5f;
  Influences[3].Bones[0] = 1;
  Influences[3].Weights[0] = 1.0f;
  const float Areas[] = {1.0f};
  MeshLodDescription D;
  D.Indices = Indices;
  D.Positions = Positions;
  D.Influences = Influences;
  D.SectionAreas = Areas;
  MeshLodInfo Info;
  Info.AreaWeightedSampling = true;
  if (Mesh.AddLod(D, Info) != MeshDataFault::None) return false;
  const std::vector<uint8_t> Weights(VertexCount * 8);
  MeshSkinWeightDescription W;
  W.Data = Weights;
  if (Mesh.SetSkinWeights(0, W) != MeshDataFault::None) return false;
  Matrix44 Up = DefaultMatrix;
  Up.M[3][2] = 1.0f;
  const Matrix44 Reference[] = {DefaultMatrix, Up};
  Mesh.SetReferenceBones(Reference);
  const int32_t Parents[] = {-1, 0};
  return Mesh.SetBoneParents(Parents) == MeshDataFault::None;
}

// Vertex of the component's first level skinned by its current pose, in the
// world.
inline Vector3 SkinnedWorldVertex(const SampledMeshComponent& Component, const MeshLodResource& Lod, int32_t Vertex) {
  DynArray<Matrix44> Matrices;
  Component.GetReferenceToLocalMatrices(Matrices);
  Vector3 Local;
  GetSkinnedVertexPosition(Local, &Component, Vertex, Lod, nullptr, Matrices);
  const Matrix44 M = TransformToMatrix(Component.GetWorldTransform());
  return {Local.x * M.M[0][0] + Local.y * M.M[1][0] + Local.z * M.M[2][0] + M.M[3][0],
          Local.x * M.M[0][1] + Local.y * M.M[1][1] + Local.z * M.M[2][1] + M.M[3][1],
          Local.x * M.M[0][2] + Local.y * M.M[1][2] + Local.z * M.M[2][2] + M.M[3][2]};
}
