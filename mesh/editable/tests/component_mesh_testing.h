#pragma once
// Shared pieces of the component adapter tests: static meshes built from
// quads (each quad with render vertices of its own, so that neighbours
// weld), a mesh component showing one, and a snapshot of a level's render
// data (the drawn triangles of each section as a set, the vertex data of
// every vertex instance) that compares incremental writes with a full
// rebuild.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/math/half_float.h"
#include "host/world/sampled_mesh.h"
#include "mesh/editable/component_mesh_adapters.h"
#include "mesh/editable/editable_mesh.h"

struct QuadMeshOptions {
  int32_t Columns = 3;
  int32_t Rows = 2;
  int32_t Sections = 2;  // quads go to section (column % Sections)
  bool HighPrecisionFrames = false;
  bool FullPrecisionUvs = false;
  bool WithColors = false;
};

// Fills Mesh with one level of Columns x Rows unit quads in the z = 0 plane.
inline void BuildQuadMesh(StaticMesh& Mesh, const QuadMeshOptions& O) {
  std::vector<Vector3> Positions, Frames;
  std::vector<float> Uvs;
  std::vector<uint32_t> Colors;
  std::vector<std::vector<int32_t>> BySection(size_t(O.Sections));
  for (int32_t y = 0; y < O.Rows; ++y) {
    for (int32_t x = 0; x < O.Columns; ++x) {
      const int32_t First = int32_t(Positions.size());
      const float Corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      for (const auto& C : Corners) {
        Positions.push_back({float(x) + C[0], float(y) + C[1], 0});
        Frames.push_back({1, 0, 0});
        Frames.push_back({0, 0, 1});
        Uvs.push_back((float(x) + C[0]) * 0.25f);
        Uvs.push_back((float(y) + C[1]) * 0.125f + 0.1f);
        Colors.push_back(PackVertexColor({0.5f, 0.25f, float(x % 2), 1.0f}));
      }
      std::vector<int32_t>& Target = BySection[size_t(x % O.Sections)];
      for (int32_t k : {0, 1, 2, 0, 2, 3}) Target.push_back(First + k);
    }
  }
  std::vector<int32_t> Indices;
  std::vector<MeshRenderSection> Sections;
  for (int32_t s = 0; s < O.Sections; ++s) {
    MeshRenderSection Section;
    Section.FirstIndex = uint32_t(Indices.size());
    Section.TriangleCount = uint32_t(BySection[size_t(s)].size() / 3);
    Section.MaterialIndex = s;
    Section.FlagA = uint8_t(s & 1);
    Sections.push_back(Section);
    Indices.insert(Indices.end(), BySection[size_t(s)].begin(), BySection[size_t(s)].end());
  }
  const DynArray<uint8_t> PackedUvs = PackMeshTextureCoordinates(Uvs, O.FullPrecisionUvs);
  MeshLodDescription D;
  D.Indices = Indices;
  D.Positions = Positions;
  D.TangentFrames = Frames;
  D.TextureCoordinates = {PackedUvs.GetData(), size_t(PackedUvs.GetCount())};
  D.TextureCoordinateChannels = 1;
  D.FullPrecisionUvs = O.FullPrecisionUvs;
  if (O.WithColors) D.Colors = Colors;
  D.Sections = Sections;
  MeshLodInfo Info;
  Info.HighPrecisionTangentFrames = O.HighPrecisionFrames;
  ASSERT_EQ(Mesh.AddLod(D, Info), MeshDataFault::None);
  for (int32_t s = 0; s < O.Sections; ++s) {
    Mesh.MaterialSlots.Add({nullptr, InternedName((u"Slot" + std::u16string(1, char16_t(u'A' + s))).c_str())});
  }
}

// The render data of a level, as drawn: per section the set of its
// non-degenerate triangles (each turned to start at its smallest index, so
// the winding is kept), and per vertex instance its vertex data.
struct RenderSnapshot {
  std::vector<std::multiset<std::array<uint32_t, 3>>> Sections;
  std::vector<std::string> SectionSlotNames;
  std::map<int32_t, std::string> Vertices;
  bool operator==(const RenderSnapshot&) const = default;
};

inline void PrintTo(const RenderSnapshot& S, std::ostream* Out) {
  for (size_t i = 0; i < S.Sections.size(); ++i) {
    *Out << "\nsection " << i << " slot " << S.SectionSlotNames[i] << ":";
    for (const auto& T : S.Sections[i]) *Out << " (" << T[0] << " " << T[1] << " " << T[2] << ")";
  }
  for (const auto& [Id, Text] : S.Vertices) *Out << "\nv" << Id << " " << Text;
}

inline std::string VertexText(const MeshLodResource& Lod, int32_t v) {
  char Text[256];
  const Vector3 P = Lod.GetRenderData().GetPositions()[v];
  const bool High = Lod.HasHighPrecisionTangentFrames();
  const int32_t Bytes = High ? 16 : 8;
  std::string Frame;
  for (int32_t k = 0; k < Bytes; ++k)
    Frame += std::to_string(int(Lod.GetPackedTangentFrames()[size_t(v) * Bytes + k])) + ",";
  const uint32_t Color = v < Lod.GetColorCount() ? Lod.GetColors()[v] : DefaultPackedVertexColor();
  std::snprintf(Text, sizeof(Text), "p(%g %g %g) c%08x", P.x, P.y, P.z, Color);
  std::string Out = std::string(Text) + " f" + Frame;
  for (int32_t c = 0; c < int32_t(Lod.GetTextureCoordinateChannels()); ++c) {
    const Vector2 Uv = Lod.GetVertexTextureCoordinate(v, c);
    std::snprintf(Text, sizeof(Text), " uv(%g %g)", Uv.x, Uv.y);
    Out += Text;
  }
  return Out;
}

inline RenderSnapshot TakeRenderSnapshot(StaticMesh& Asset, const EditableMesh& Mesh) {
  RenderSnapshot Out;
  MeshLodResource& Lod = *Asset.EditLod(0);
  const MeshIndexData Indices = Lod.GetIndexData();
  for (const MeshRenderSection& Section : Lod.EditSections()) {
    std::multiset<std::array<uint32_t, 3>> Drawn;
    for (uint32_t t = 0; t < Section.TriangleCount; ++t) {
      const int32_t At = int32_t(Section.FirstIndex + 3 * t);
      if (At + 2 >= Indices.Count) {
        ADD_FAILURE() << "section runs past the index data";
        break;
      }
      std::array<uint32_t, 3> T = {Indices.Get(At), Indices.Get(At + 1), Indices.Get(At + 2)};
      EXPECT_LT(std::max({T[0], T[1], T[2]}), uint32_t(Lod.GetVertexCount())) << "index beyond the vertex buffers";
      if (T[0] == T[1] || T[1] == T[2] || T[0] == T[2]) continue;
      std::rotate(T.begin(), std::min_element(T.begin(), T.end()), T.end());
      Drawn.insert(T);
    }
    Out.Sections.push_back(Drawn);
    Out.SectionSlotNames.push_back(Asset.MaterialSlots.IsValidIndex(Section.MaterialIndex)
                                       ? std::to_string(Asset.MaterialSlots[Section.MaterialIndex].SlotName.Index)
                                       : "none");
  }
  for (auto It = Mesh.ElementTables->VertexInstances.begin(); It != std::default_sentinel; ++It) {
    if (It.GetIndex() < Lod.GetVertexCount()) Out.Vertices[It.GetIndex()] = VertexText(Lod, It.GetIndex());
    else ADD_FAILURE() << "vertex instance " << It.GetIndex() << " has no render vertex";
  }
  return Out;
}

// The drawn geometry alone: per section the triangles as position triples
// (turned to start at the smallest position, so the winding is kept).
inline std::vector<std::multiset<std::string>> TakeDrawnGeometry(StaticMesh& Asset) {
  std::vector<std::multiset<std::string>> Out;
  MeshLodResource& Lod = *Asset.EditLod(0);
  const MeshIndexData Indices = Lod.GetIndexData();
  const Vector3* Positions = Lod.GetRenderData().GetPositions();
  for (const MeshRenderSection& Section : Lod.EditSections()) {
    std::multiset<std::string> Drawn;
    for (uint32_t t = 0; t < Section.TriangleCount; ++t) {
      std::array<uint32_t, 3> T;
      for (int32_t k = 0; k < 3; ++k) T[k] = Indices.Get(int32_t(Section.FirstIndex + 3 * t) + k);
      if (T[0] == T[1] || T[1] == T[2] || T[0] == T[2]) continue;
      std::array<std::string, 3> Corners;
      for (int32_t k = 0; k < 3; ++k) {
        char Text[96];
        const Vector3& P = Positions[T[k]];
        std::snprintf(Text, sizeof(Text), "(%g %g %g)", P.x, P.y, P.z);
        Corners[k] = Text;
      }
      std::rotate(Corners.begin(), std::min_element(Corners.begin(), Corners.end()), Corners.end());
      Drawn.insert(Corners[0] + Corners[1] + Corners[2]);
    }
    Out.push_back(Drawn);
  }
  return Out;
}

// A second asset like the first, rebuilt in full from the mesh by an
// adapter of its own whose maps are rebuilt from the mesh.
struct RebuiltReference {
  StaticMesh Asset;
  ComponentMeshAdapterB* Adapter = nullptr;

  RebuiltReference(const QuadMeshOptions& Options, EditableMesh& Mesh, const StaticMesh& Edited) {
    BuildQuadMesh(Asset, Options);
    Asset.MaterialSlots = Edited.MaterialSlots;
    Adapter = ConstructObject<ComponentMeshAdapterB>(GetDefaultObjectOwner());
    Adapter->Asset = &Asset;
    ReflectedObject* Source = Mesh.MeshSettings.SourceObject;
    Mesh.MeshSettings.SourceObject = nullptr;
    Adapter->OnRequestA(&Mesh);
    Mesh.MeshSettings.SourceObject = Source;
    Adapter->OnRebuild(&Mesh);
  }
  ~RebuiltReference() { Adapter->MarkForDisposal(); }
};
