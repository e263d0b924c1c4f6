/*
 * Turns the packed buffers of one mesh level into plain arrays for a single section, and fills a
 * sectioned component from them. MakePackedLodView gathers a level's pointers and formats,
 * ReadPackedSection walks a section's triangles through that view, and ReadRenderVertex unpacks a
 * vertex at its first use and hands out its output index. Copying to a component does this section
 * by section, then replaces the convex shapes and sets the materials. The view borrows the level's
 * memory, so it must not outlive the level.
 */
#include "mesh/conversion/render_mesh_reading.h"

#include <cstring>

#include "core/containers/string.h"
#include "core/diagnostics.h"
#include "core/math/half_float.h"
#include "core/math/snorm_packing.h"
#include "host/physics/collision_setup.h"
#include "host/render/material.h"
#include "host/text/message_log.h"
#include "mesh/conversion/conversion_containers.h"
#include "mesh/conversion/sectioned_mesh_component.h"

namespace {

void WarnReading(const String& Text) { LogMessage(Text.GetText(), 3, u"MeshConversion"); }

// Which picks the vector within a vertex's frame: 0 is the tangent, 1 the normal. A frame takes 16
// bytes in high precision and 8 otherwise, so the normal of vertex 5 lies at byte 5 * 16 + 8 = 88
// or 5 * 8 + 4 = 44. Only three of the four stored components are returned.
Vector3 UnpackFrameVector(const PackedLodView& View, int32_t Vertex, int32_t Which) {
  if (View.HighPrecisionTangents) {
    int16_t C[4];
    std::memcpy(C, View.TangentFrames + size_t(Vertex) * 16 + size_t(Which) * 8, 8);
    return {UnpackSnorm16(C[0]), UnpackSnorm16(C[1]), UnpackSnorm16(C[2])};
  }
  int8_t C[4];
  std::memcpy(C, View.TangentFrames + size_t(Vertex) * 8 + size_t(Which) * 4, 4);
  return {UnpackSnorm8(C[0]), UnpackSnorm8(C[1]), UnpackSnorm8(C[2])};
}

// The channels of a vertex lie side by side, so the step between vertices depends on the channel
// count: with two channels, vertex 3 starts at element 6, which is byte 24 for halves and byte 48
// for floats.
Vector2 ReadUV(const PackedLodView& View, int32_t Vertex) {
  const size_t Element = size_t(Vertex) * View.TexCoordChannels;  // channel 0
  if (View.FullPrecisionUVs) {
    Vector2 UV;
    std::memcpy(&UV, View.TexCoords + Element * 8, 8);
    return UV;
  }
  uint16_t H[2];
  std::memcpy(H, View.TexCoords + Element * 4, 4);
  return {HalfToFloat(H[0]), HalfToFloat(H[1])};
}

}  // namespace

PackedLodView MakePackedLodView(const MeshLodResource& Lod) {
  PackedLodView View;
  View.Indices = Lod.GetIndexData();
  View.VertexCount = Lod.GetVertexCount();
  View.Positions = reinterpret_cast<const uint8_t*>(Lod.GetRenderData().GetPositions());
  View.PositionStride = uint32_t(sizeof(Vector3));
  const DynArray<uint8_t>& Frames = Lod.GetPackedTangentFrames();
  View.TangentFrames = Frames.IsEmpty() ? nullptr : Frames.GetData();
  View.HighPrecisionTangents = Lod.HasHighPrecisionTangentFrames();
  View.TexCoords = Lod.GetTextureCoordinateChannels() > 0 ? Lod.GetTextureCoordinates() : nullptr;
  View.TexCoordChannels = Lod.GetTextureCoordinateChannels();
  View.FullPrecisionUVs = Lod.HasFullPrecisionUvs();
  View.Sections = Lod.GetSections().GetData();
  View.SectionCount = Lod.GetSectionCount();
  return View;
}

// The four output arrays grow together, so one index serves them all; they must be equally long on
// entry. Corners 7, 2, 7 give indices 0, 1, 0 and two output vertices. V must already be below
// VertexCount, as nothing is checked here.
int32_t MeshConversionLibrary::ReadRenderVertex(int32_t V, Int32Map& Merged, const PackedLodView& View,
                                                DynArray<Vector3>& Positions, DynArray<Vector3>& Normals,
                                                DynArray<Vector2>& UVs, DynArray<MeshSectionTangent>& Tangents) {
  if (const int32_t* Found = Merged.Find(V)) return *Found;
  const int32_t Index = Positions.GetCount();
  Merged.Add(V, Index);
  Vector3 P;
  std::memcpy(&P, View.Positions + size_t(V) * View.PositionStride, 12);
  Positions.Add(P);
  Normals.Add(UnpackFrameVector(View, V, 1));
  UVs.Add(ReadUV(View, V));
  Tangents.Add(MeshSectionTangent{UnpackFrameVector(View, V, 0), false});
  return Index;
}

// Returns false with the output arrays untouched when the section or the buffers are unusable.
// Past those checks the arrays are emptied and the result is true, even if no triangle could be
// read.
bool MeshConversionLibrary::ReadPackedSection(const PackedLodView& View, int32_t Section, DynArray<Vector3>& Positions,
                                          DynArray<int32_t>& Triangles, DynArray<Vector3>& Normals,
                                          DynArray<Vector2>& UVs, DynArray<MeshSectionTangent>& Tangents) {
  if (Section < 0 || Section >= View.SectionCount) return false;
  if (View.VertexCount <= 0 || !View.Positions || !View.TangentFrames || !View.TexCoords ||
      View.TexCoordChannels == 0) {
    WarnReading(String(u"ReadRenderMeshSectionBuffers: the level has no processor-side vertex buffers"));
    return false;
  }
  Positions.Reset();
  Triangles.Reset();
  Normals.Reset();
  UVs.Reset();
  Tangents.Reset();
  const MeshRenderSection& S = View.Sections[Section];
  // Level vertex to output index (vertices are below VertexCount, an int32).
  Int32Map OutputOf;
  // Index positions are computed in 64 bits, so a large FirstIndex plus 3 * T cannot wrap round
  // and pass the range test below.
  const uint64_t First = S.FirstIndex;
  for (uint64_t T = 0; T < S.TriangleCount; ++T) {
    const uint64_t At = First + 3 * T;
    if (At + 3 > uint64_t(View.Indices.Count) || !View.Indices.Data) break;  // past the index data
    const uint32_t Corners[3] = {View.Indices.Get(int32_t(At)), View.Indices.Get(int32_t(At + 1)),
                                 View.Indices.Get(int32_t(At + 2))};
    // All three corners are tested before any is read, so a dropped triangle adds no vertices to
    // the output.
    if (Corners[0] >= uint32_t(View.VertexCount) || Corners[1] >= uint32_t(View.VertexCount) ||
        Corners[2] >= uint32_t(View.VertexCount))
      continue;
    for (uint32_t C : Corners)
      Triangles.Add(ReadRenderVertex(int32_t(C), OutputOf, View, Positions, Normals, UVs, Tangents));
  }
  return true;
}

void MeshConversionLibrary::ReadRenderMeshSectionBuffers(const MeshRecord* Mesh, int32_t LodIndex, int32_t Section,
                                                     DynArray<Vector3>& Positions, DynArray<int32_t>& Triangles,
                                                     DynArray<Vector3>& Normals, DynArray<Vector2>& UVs,
                                                     DynArray<MeshSectionTangent>& Tangents) {
  if (!Mesh) return;
  const MeshLodInfo* Info = Mesh->GetLodInfo(LodIndex);
  // The warning does not end the call; whether there is anything to read is decided by the pointer
  // tests in ReadPackedSection.
  if (Info && !Info->AllowCpuAccess) {
    // Texts and the mesh's name as tokens of one message.
    GetMessageLog(u"MeshConversion")
        .Warning({MessageTextToken::Create(String(u"ReadRenderMeshSectionBuffers: mesh '")),
                  MessageTextToken::Create(String(Mesh->GetName())),
                  MessageTextToken::Create(String(u"' does not allow processor access to its data"))});
  }
  const MeshLodResource* Lod = Mesh->GetLod(LodIndex);
  if (!Lod) return;
  ReadPackedSection(MakePackedLodView(*Lod), Section, Positions, Triangles, Normals, UVs, Tangents);
}

void MeshConversionLibrary::CopyMeshComponentToSectionedMesh(const MeshComponent* Source, int32_t LodIndex,
                                                         SectionedMeshComponent* Target, bool CreateCollision) {
  if (!Source || !Source->GetMesh() || !Target) return;
  const MeshLodResource* Lod = Source->GetMesh()->GetLod(LodIndex);
  // An absent level counts as zero sections, and the collision and material steps below still run.
  const int32_t Sections = Lod ? Lod->GetSectionCount() : 0;
  const DynArray<Vector2> None;
  for (int32_t I = 0; I < Sections; ++I) {
    // Fresh arrays for each section: a refused read leaves its outputs as they were, and shared
    // arrays would hand the previous section's geometry to SetSection again.
    DynArray<Vector3> Positions, Normals;
    DynArray<int32_t> Triangles;
    DynArray<Vector2> UVs;
    DynArray<MeshSectionTangent> Tangents;
    ReadRenderMeshSectionBuffers(Source->GetMesh(), LodIndex, I, Positions, Triangles, Normals, UVs, Tangents);
    Target->SetSection(I, Positions, Triangles, Normals, UVs, None, None, None, DynArray<Color8>(), Tangents,
                       CreateCollision);
  }
  // The old shapes go first because AddCollisionConvexMesh only appends.
  Target->ClearCollisionConvexShapes();
  // The mesh's convex collision, shape by shape (each rebuilds the
  // collision); a shape of fewer than 4 points has no volume and is left.
  const auto* Static = dynamic_cast<const StaticMesh*>(Source->GetMesh());
  if (Static && Static->Collision) {
    for (const ConvexHullShape& Shape : Static->Collision->Convexes)
      if (Shape.Vertices.GetCount() >= 4) Target->AddCollisionConvexMesh(Shape.Vertices);
  }
  // The source's materials, slot by slot (the count asked again after
  // each, as setting a slot may change it).
  for (int32_t Slot = 0; Slot < Source->GetMaterialCount(); ++Slot) Target->SetMaterial(Slot, Source->GetMaterial(Slot));
}
