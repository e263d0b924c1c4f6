// Loads adapter maps from arbitrary bytes onto a mesh filled from a static
// mesh, then runs a few script calls taken from the bytes and a full
// rebuild. Bad maps and refused calls must leave every index entry of the
// level naming a vertex of its buffers; nothing may crash.
//
// Bytes: the first selects whether the maps are loaded (bit 0); then the
// map form (when loaded) runs to the end of the bytes that follow the call
// list; the call list is the last bytes: a count, then per call an
// operation byte and an argument byte.
#include <cstdint>
#include <cstdlib>

#include "host/io/archive.h"
#include "host/objects/functions.h"
#include "host/world/sampled_mesh.h"
#include "mesh/editable/component_mesh_adapters.h"
#include "mesh/editable/editable_mesh_natives.h"

namespace {

// Each run builds a small two-section asset, wraps it in a component and an editable mesh, and
// drives that mesh through reflected script functions found by name. Input bytes can first
// overwrite the adapter's polygon and section maps, so later calls work on maps that need not fit
// the mesh. Every call is followed by a check of the asset's index buffer, which aborts on a bad
// entry. A modification still open at the end is closed before the final rebuild and last check.
// The asset outlives its run and is deleted at the start of the next.
StaticMesh* MakeAsset() {
  auto* Asset = new StaticMesh;
  std::vector<Vector3> Positions, Frames;
  std::vector<int32_t> Indices;
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) {
      const int32_t First = int32_t(Positions.size());
      for (const auto& C : {std::pair{0, 0}, std::pair{1, 0}, std::pair{1, 1}, std::pair{0, 1}}) {
        // Quads don't share corners: six quads give 24 vertices, with two frame vectors pushed for
        // each.
        Positions.push_back({float(x + C.first), float(y + C.second), 0});
        Frames.push_back({1, 0, 0});
        Frames.push_back({0, 0, 1});
      }
      for (int32_t k : {0, 1, 2, 0, 2, 3}) Indices.push_back(First + k);
    }
  // The six quads make 36 indices, so the second section starts at 18, after the first one's six
  // triangles.
  std::vector<MeshRenderSection> Sections = {{0u, 6u, 0}, {18u, 6u, 1}};
  MeshLodDescription D;
  D.Indices = Indices;
  D.Positions = Positions;
  D.TangentFrames = Frames;
  D.Sections = Sections;
  Asset->AddLod(D);
  return Asset;
}

void CheckIndices(StaticMesh& Asset) {
  MeshLodResource& Lod = *Asset.EditLod(0);
  const MeshIndexData Data = Lod.GetIndexData();
  for (int32_t i = 0; i < Data.Count; ++i)
    if (Data.Get(i) >= uint32_t(Lod.GetVertexCount())) std::abort();
}

// Nothing ties the block's type to the name, so each case must pair a function with its own
// parameter block. A name that isn't found is skipped silently.
template <typename Block>
void Call(EditableMesh& Mesh, const char16_t* Name, Block& Parameters) {
  ReflectedFunction* Function = ReflectedClass::FindFunction(EditableMesh::StaticClass(), InternedName(Name));
  if (Function) CallScriptFunction(&Mesh, Function, &Parameters);
}

// Bytes 0 to 3 give -4 to -1, 4 to 39 give 0 to 35, and 40 starts again at -4.
int32_t Id(uint8_t Byte) { return int32_t(Byte % 40) - 4; }  // mostly live, some dead or negative

void RunCall(EditableMesh& Mesh, uint8_t Operation, uint8_t Argument) {
  switch (Operation % 12) {
    case 0: {
      MeshStartModificationParameters P;
      P.Kind = Argument % 4;
      P.IsTopologyChange = (Argument & 4) != 0;
      Call(Mesh, u"StartModification", P);
      break;
    }
    case 1: {
      MeshBoolParameters P;
      P.Value = (Argument & 1) != 0;
      Call(Mesh, u"EndModification", P);
      break;
    }
    case 2: {
      MeshVertexMovesParameters P;
      P.Moves.Add({});
      P.Moves[0].Vertex = Id(Argument);
      P.Moves[0].NewPosition = {float(Argument) * 0.1f, 1.0f, float(Argument & 3)};
      Call(Mesh, u"MoveVertices", P);
      break;
    }
    case 3: {
      MeshDeletePolygonsParameters P;
      P.Ids.Add(Id(Argument));
      // Bit 0 sets both orphan flags together, so they never differ here; bit 1 is independent.
      P.DeleteOrphanedEdges = P.DeleteOrphanedVertexInstances = (Argument & 1) != 0;
      P.DeleteEmptyPolygonGroups = (Argument & 2) != 0;
      Call(Mesh, u"DeletePolygons", P);
      break;
    }
    case 4: {
      MeshExtrudeParameters P;
      P.Ids.Add(Id(Argument));
      P.Distance = 0.5f;
      Call(Mesh, u"ExtrudePolygons", P);
      break;
    }
    case 5: {
      MeshIdListParameters P;
      P.Ids.Add(Id(Argument));
      Call(Mesh, u"FlipPolygons", P);
      break;
    }
    case 6: {
      MeshGroupAssignmentsParameters P;
      P.Assignments.Add({});
      P.Assignments[0].Polygon = Id(Argument);
      // The top two bits give groups -1 to 2, so a negative group is tried too.
      P.Assignments[0].Group = int32_t(Argument >> 6) - 1;
      Call(Mesh, u"SetPolygonsPolygonGroup", P);
      break;
    }
    case 7: {
      MeshTessellateParameters P;
      P.Ids.Add(Id(Argument));
      P.Mode = Argument & 1;
      Call(Mesh, u"TessellatePolygons", P);
      break;
    }
    case 8: {
      // A value of a byte-chosen attribute, type and channel: most are refused.
      const InternedName Names[] = {VertexInstanceAttribute::Color(), VertexInstanceAttribute::TextureCoordinate(),
                                    VertexInstanceAttribute::Normal(), InternedName(u"Unknown")};
      MeshElementValuesParameters P;
      MeshScriptElementValues& Entry = P.Entries.Emplace();
      Entry.Element = Id(Argument);
      MeshScriptAttributeValue& Value = Entry.Values.Emplace();
      // The top two bits index the four names exactly. Argument 65 picks TextureCoordinate, type
      // 0, channel 0 and element 21.
      Value.Name = Names[Argument >> 6];
      Value.Type = (Argument >> 3) & 7;
      Value.Channel = int32_t(Argument & 3) - 1;
      Value.Vector4Value = {0.5f, 0.25f, 1.0f, 1.0f};
      Value.Vector2Value = {0.75f, 0.5f};
      Value.Vector3Value = {0, 0, 1};
      Call(Mesh, u"SetVertexInstanceAttributes", P);
      break;
    }
    case 9: {
      MeshCreatePolygonsParameters P;
      MeshScriptPolygonDescription& D = P.Descriptions.Emplace();
      D.Group = Mesh.GetFirstPolygonGroup();
      // Argument 4 gives ids 0, 1 and 5. Bit 0 is read from the argument itself, so all three
      // corners are named the same way, by instance or by vertex.
      for (uint8_t Step : {0, 1, 5}) {
        MeshScriptPolygonCorner& Corner = D.Corners.Emplace();
        (Argument & 1 ? Corner.VertexInstance : Corner.Vertex) = Id(uint8_t(Argument + Step));
      }
      Call(Mesh, u"CreatePolygons", P);
      break;
    }
    case 10: {
      MeshSplitPolygonsParameters P;
      MeshScriptPolygonSplit& Split = P.Splits.Emplace();
      Split.Polygon = Id(Argument);
      MeshScriptVertexPair& Cut = Split.Cuts.Emplace();
      Cut.First = Mesh.GetPolygonCornerVertex(Split.Polygon, 0);
      // The second corner runs from 0 to 7 and may lie past the polygon's end. In a quad only
      // corner 2 is neither corner 0 nor its neighbour.
      Cut.Second = Mesh.GetPolygonCornerVertex(Split.Polygon, Argument >> 5);
      Call(Mesh, u"SplitPolygons", P);
      break;
    }
    // Only operation 11 lands here, with levels 0 to 2.
    default: {
      MeshIntParameters P;
      P.Value = Argument % 3;
      Call(Mesh, u"SetSubdivisionLevel", P);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  static StaticMesh* Asset = nullptr;
  delete Asset;
  Asset = MakeAsset();
  auto* Component = ConstructObject<MeshComponent>(GetDefaultObjectOwner());
  Component->SetMesh(Asset);
  EditableMesh* Mesh = CreateEditableMeshForComponentB(Component, {Component, nullptr, 0, 0});
  if (!Mesh) std::abort();
  auto* Adapter = static_cast<ComponentMeshAdapterB*>(Mesh->PrimaryAdapter);

  // The cap keeps the call list clear of the first byte and the reader's length from going
  // negative. With 10 bytes and a last byte of 5, four calls remain, CallBytes is 9 and the map
  // form gets 0 bytes.
  const size_t CallCount = std::min<size_t>(Data[Size - 1] % 8, (Size - 2) / 2);
  const size_t CallBytes = 2 * CallCount + 1;
  const uint8_t* Calls = Data + Size - CallBytes;
  if (Data[0] & 1) {
    MemoryReader Reader(Data + 1, int64_t(Size - 1 - CallBytes));
    SerializeComponentMeshAdapterA(Reader, *Adapter, Adapter->PolygonMap, Adapter->SectionMap);
    if (Reader.HasError()) Adapter->OnRequestA(Mesh);
  }
  for (size_t c = 0; c < CallCount; ++c) {
    RunCall(*Mesh, Calls[2 * c], Calls[2 * c + 1]);
    CheckIndices(*Asset);
  }
  // The calls may start a modification without ending it.
  if (Mesh->IsBeingModified()) Mesh->EndModification(false);
  Adapter->OnRebuild(Mesh);
  CheckIndices(*Asset);
  Mesh->MarkForDisposal();
  Component->MarkForDisposal();
  // Collecting here disposes of the marked mesh and component before the next run deletes the
  // asset they used.
  CollectGarbage();
  return 0;
}
