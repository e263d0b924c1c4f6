// Feeds arbitrary section arrays through the section edits, the render
// proxy's build and updates, the conversions to a mesh description and
// back, plane slicing, the tangent computation, the cap triangulation and the read-back
// of a packed level (indices, tangent frames, texture channels).
//
// Each step takes an operation byte, then lengths and values from the
// bytes (running out reads zeros). Bad input must be refused or skipped;
// nothing may crash, read or write outside a buffer, or hang.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/render/render_device.h"
#include "mesh/conversion/conversion_library.h"
#include "mesh/conversion/description_conversion.h"
#include "mesh/conversion/plane_slicing.h"
#include "mesh/conversion/render_mesh_reading.h"
#include "mesh/conversion/sectioned_mesh_component.h"
#include "mesh/conversion/sectioned_mesh_proxy.h"

namespace {

// A cursor that does not move past the end, so a step may ask for more bytes than remain. Lengths
// come from Small and stay within 0 to 23, which bounds the loops.
struct ByteReader {
  const uint8_t* Data;
  size_t Size;
  size_t At = 0;
  bool Done() const { return At >= Size; }
  uint8_t Byte() { return At < Size ? Data[At++] : 0; }
  int32_t Small() { return int32_t(Byte() % 24); }
  // Reads the byte as signed, -128 to 127, so negative indices are tried as well: byte 255 gives
  // -1.
  int32_t Index() { return int32_t(int8_t(Byte())); }
  // Two byte values are kept for NaN and infinity; the rest map to eighths from -16 to 15.625.
  // Byte 128 gives 0, while an exhausted input, reading as byte 0, gives -16.
  float Value() {
    const uint8_t B = Byte();
    if (B == 255) return __builtin_nanf("");
    if (B == 254) return __builtin_inff();
    return float(int32_t(B) - 128) * 0.125f;
  }
};

// Braced lists are evaluated from left to right, so x, y and z take their bytes in that order and
// an input replays the same way.
DynArray<Vector3> ReadVectors(ByteReader& R, int32_t Count) {
  DynArray<Vector3> Out;
  for (int32_t I = 0; I < Count; ++I) Out.Add({R.Value(), R.Value(), R.Value()});
  return Out;
}
DynArray<Vector2> ReadUVs(ByteReader& R, int32_t Count) {
  DynArray<Vector2> Out;
  for (int32_t I = 0; I < Count; ++I) Out.Add({R.Value(), R.Value()});
  return Out;
}
DynArray<int32_t> ReadIndices(ByteReader& R, int32_t Count) {
  DynArray<int32_t> Out;
  for (int32_t I = 0; I < Count; ++I) Out.Add(R.Index());
  return Out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // A static initialiser runs once per process, and it stands before the component so that the
  // device is ready when that is constructed.
  static bool Ready = (InitializeGpuDevice(), true);
  (void)Ready;
  static SectionedMeshComponent* Component = ConstructObject<SectionedMeshComponent>(nullptr);
  SectionedMeshComponent& C = *Component;
  // The component is shared by successive inputs; clearing its sections keeps one input's geometry
  // out of the next.
  C.ClearAllSections();
  ByteReader R{Data, Size};
  const DynArray<Vector2> None;
  // At most 16 operations per input, and none starts once the bytes are used up.
  for (int32_t Step = 0; Step < 16 && !R.Done(); ++Step) {
    switch (R.Byte() % 9) {
      case 0: {
        // The remainder keeps the sign, so the section index runs from -7 to 7 and negative ones
        // reach SetSection.
        const int32_t Index = R.Index() % 8;
        const int32_t N = R.Small();
        DynArray<Vector3> P = ReadVectors(R, N);
        DynArray<int32_t> T = ReadIndices(R, R.Small());
        // A byte chooses between a length that matches the positions and a free one, so both
        // agreeing and mismatched arrays are tried.
        DynArray<Vector3> Normals = ReadVectors(R, R.Byte() % 2 ? N : R.Small());
        DynArray<Vector2> UV = ReadUVs(R, R.Byte() % 2 ? N : R.Small());
        C.SetSection(Index, P, T, Normals, UV, None, None, None, DynArray<Color8>(), DynArray<MeshSectionTangent>(),
                     R.Byte() & 1);
        break;
      }
      case 1: {
        // Bypasses the array form of the edit. The record has at most 23 vertices while its
        // indices go up to 255, so many of them name no vertex.
        MeshSection Record;
        Record.Vertices.AddDefaulted(R.Small());
        for (int32_t I = 0, Count = R.Small(); I < Count; ++I) Record.Indices.Add(uint32_t(R.Byte()));
        C.SetSectionRecord(R.Index() % 8, Record);
        break;
      }
      case 2: {
        const int32_t Index = R.Index() % 8;
        // An update must not change the vertex count, so an odd byte takes the section's present
        // count to get past that condition. The range test guards the direct access to Sections;
        // otherwise the length is free.
        const int32_t N = R.Byte() % 2 && Index >= 0 && Index < C.GetNumSections()
                              ? C.Sections[Index].Vertices.GetCount()
                              : R.Small();
        C.UpdateSection(Index, ReadVectors(R, N), ReadVectors(R, N), ReadUVs(R, N), None, None, None,
                        DynArray<Color8>(), DynArray<MeshSectionTangent>());
        break;
      }
      case 3: {
        // Half the proxies also build their sections' GPU geometry.
        GpuGeometryEnableByte = R.Byte() & 1;
        SectionedMeshRenderProxy Proxy(C);
        Proxy.CreateRenderResources();
        DynArray<GpuGeometryInstance> Instances;
        Proxy.GetGpuGeometryInstances(Instances);
        // Allocated with new and not deleted here: the record is handed over to UpdateSection, so
        // do not touch it after that call.
        auto* Record = new SectionUpdateRecord{R.Index() % 8, {}};
        Record->Vertices.AddDefaulted(R.Small());
        for (MeshSectionVertex& V : Record->Vertices) V.Position = {R.Value(), R.Value(), R.Value()};
        Proxy.UpdateSection(Record);
        Proxy.SetSectionVisible(R.Index(), R.Byte() & 1);
        break;
      }
      case 4: {
        // The round trip writes back into the same component, so later steps work on the converted
        // sections.
        MeshElementTables Description;
        MeshConversionLibrary::BuildDescriptionFromSections(Description, C);
        MeshConversionLibrary::BuildSectionsFromDescription(Description, C);
        break;
      }
      case 5: {
        const int32_t N = R.Small();
        DynArray<Vector3> P = ReadVectors(R, N);
        DynArray<int32_t> T = ReadIndices(R, R.Small());
        DynArray<Vector2> UV = ReadUVs(R, R.Byte() % 2 ? N : R.Small());
        DynArray<Vector3> Normals;
        DynArray<MeshSectionTangent> Tangents;
        MeshConversionLibrary::ComputeTangents(P, T, UV, Normals, Tangents);
        // Whatever the indices and texture coordinates hold, a non-empty vertex list must come
        // back with one normal per vertex.
        if (N > 0 && Normals.GetCount() != N) __builtin_trap();
        break;
      }
      case 7: {
        // Neither vector is normalised or filtered, so the slice also meets zero, infinite and NaN
        // planes.
        const Vector3 Position{R.Value(), R.Value(), R.Value()};
        const Vector3 Normal{R.Value(), R.Value(), R.Value()};
        const bool OtherHalf = R.Byte() & 1;
        SectionedMeshComponent* Other = nullptr;
        MeshConversionLibrary::SliceSectionedMesh(&C, Position, Normal, OtherHalf, &Other, SliceCapOption(R.Byte() % 3),
                                         nullptr);
        // The new component is made by the slice; its sections are emptied so that their geometry
        // does not pile up over many inputs.
        if (Other) Other->ClearAllSections();
        break;
      }
      case 6: {
        // A packed level: every buffer sized from the bytes for the vertex
        // count it claims, the indices and sections free.
        PackedLodView View;
        View.VertexCount = R.Small();
        View.HighPrecisionTangents = R.Byte() & 1;
        View.FullPrecisionUVs = R.Byte() & 1;
        View.TexCoordChannels = uint32_t(R.Byte() % 4);
        // Sizes follow the claimed layout exactly, so a read past a buffer's end is a real overrun
        // that a memory checker can report. Positions take 12 bytes, three floats. Five vertices
        // with 3 texture channels at 4 bytes each need 60 bytes.
        std::vector<uint8_t> Positions(size_t(View.VertexCount) * 12), Frames, UVs;
        Frames.resize(size_t(View.VertexCount) * (View.HighPrecisionTangents ? 16 : 8));
        UVs.resize(size_t(View.VertexCount) * View.TexCoordChannels * (View.FullPrecisionUVs ? 8 : 4));
        for (uint8_t& B : Frames) B = R.Byte();
        for (uint8_t& B : UVs) B = R.Byte();
        View.Positions = Positions.data();
        View.TangentFrames = Frames.empty() ? nullptr : Frames.data();
        View.TexCoords = UVs.empty() ? nullptr : UVs.data();
        std::vector<uint16_t> Short;
        std::vector<uint32_t> Long;
        const bool Wide = R.Byte() & 1;
        // Both index lists are filled whichever width was chosen, so the choice does not change
        // which bytes the later reads get.
        for (int32_t I = 0, Count = R.Small(); I < Count; ++I) {
          Short.push_back(uint16_t(R.Byte()));
          // Multiplying by 65537 repeats the value in the upper half: 3 becomes 196611, whose low
          // 16 bits are still 3. Code that cut a wide index to 16 bits would take it for a valid
          // one.
          Long.push_back(uint32_t(R.Byte()) * (R.Byte() % 2 ? 1u : 65537u));
        }
        View.Indices.Data = Wide ? static_cast<const void*>(Long.data()) : static_cast<const void*>(Short.data());
        View.Indices.Count = int32_t(Short.size());
        View.Indices.BytesPerIndex = Wide ? 4 : 2;
        std::vector<MeshRenderSection> Sections;
        for (int32_t I = 0, Count = R.Byte() % 3; I < Count; ++I) Sections.push_back({R.Byte(), uint32_t(R.Byte())});
        // The view only borrows these pointers, so the vectors must not grow or go away before the
        // read below.
        View.Sections = Sections.data();
        View.SectionCount = int32_t(Sections.size());
        DynArray<Vector3> P, N;
        DynArray<int32_t> T;
        DynArray<Vector2> UV;
        DynArray<MeshSectionTangent> Tan;
        // When the read reports success, each returned index must name a returned position. A
        // refusal is accepted without further checks.
        if (MeshConversionLibrary::ReadPackedSection(View, R.Index() % 3, P, T, N, UV, Tan))
          for (int32_t I : T)
            if (I < 0 || I >= P.GetCount()) __builtin_trap();
        break;
      }
      // Reached by operation 8 alone, the last remainder of 9. The polygon lies in the plane z =
      // 0, and First runs from -23 to 23, so it can be negative or beyond the last vertex.
      default: {
        MeshSection Section;
        for (int32_t I = 0, Count = R.Small(); I < Count; ++I) {
          MeshSectionVertex V;
          V.Position = {R.Value(), R.Value(), 0.0f};
          Section.Vertices.Add(V);
        }
        DynArray<uint32_t> Indices;
        const int32_t First = R.Index() % 24;
        MeshConversionLibrary::TriangulateCapPolygon(Indices, Section, First, Vector3{0, 0, -1});
        for (uint32_t I : Indices)
          if (I >= uint32_t(Section.Vertices.GetCount())) __builtin_trap();
        break;
      }
    }
  }
  return 0;
}
