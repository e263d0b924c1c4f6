// The script faces of MeshConversionLibrary: its class with the functions
// scripts call by name, and their parameter blocks.
#include "mesh/conversion/conversion_library_scripts.h"

#include "host/world/sampled_mesh.h"

// Lets scripts run the static mesh functions by name: a call's arguments travel in a parameter
// block, and a forwarding method unpacks that block into the matching C++ call. The tables here
// describe the blocks field by field, mark the results as out parameters and give some inputs a
// default as text; the class table then ties a script name to a forwarding method and its block
// type. Array results are passed by reference to the block's own fields, so they are in the block
// when the method returns. The forwarding methods keep no state on the object, so calls need no
// particular order. Only the slice call adjusts its input before passing it on.
DEFINE_REFLECTED_STRUCT_NAMED(MeshConversionLibrary::ComputeTangentsParameters, u"ComputeTangentsParameters",
    REFLECTED_PARAMETER(Vertices, 0, nullptr)
    REFLECTED_PARAMETER(Triangles, 0, nullptr)
    REFLECTED_PARAMETER(UVs, 0, nullptr)
    REFLECTED_PARAMETER(Normals, FieldFlagOutParameter, nullptr)
    REFLECTED_PARAMETER(Tangents, FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT_NAMED(MeshConversionLibrary::CreateGridMeshParameters, u"CreateGridMeshParameters",
    REFLECTED_PARAMETER(NumX, 0, u"0")
    REFLECTED_PARAMETER(NumY, 0, u"0")
    REFLECTED_PARAMETER(Triangles, FieldFlagOutParameter, nullptr)
    REFLECTED_PARAMETER(Vertices, FieldFlagOutParameter, nullptr)
    REFLECTED_PARAMETER(UVs, FieldFlagOutParameter, nullptr)
    REFLECTED_PARAMETER(GridSpacing, 0, u"16.000000"))
DEFINE_REFLECTED_STRUCT_NAMED(MeshConversionLibrary::CreateGridMeshSplitParameters, u"CreateGridMeshSplitParameters",
    REFLECTED_PARAMETER(NumX, 0, u"0")
    REFLECTED_PARAMETER(NumY, 0, u"0")
    REFLECTED_PARAMETER(Triangles, FieldFlagOutParameter, nullptr)
    REFLECTED_PARAMETER(Vertices, FieldFlagOutParameter, nullptr)
    REFLECTED_PARAMETER(UVs, FieldFlagOutParameter, nullptr)
    REFLECTED_PARAMETER(UV1s, FieldFlagOutParameter, nullptr)
    REFLECTED_PARAMETER(GridSpacing, 0, u"16.000000"))
DEFINE_REFLECTED_STRUCT_NAMED(MeshConversionLibrary::CreateGridTrianglesParameters, u"CreateGridTrianglesParameters",
    REFLECTED_PARAMETER(NumX, 0, u"0")
    REFLECTED_PARAMETER(NumY, 0, u"0")
    REFLECTED_PARAMETER(WindingReverse, 0, u"false")
    REFLECTED_PARAMETER(Triangles, FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT_NAMED(MeshConversionLibrary::CreateBoxMeshParameters, u"CreateBoxMeshParameters",
    REFLECTED_PARAMETER(BoxRadius, 0, nullptr)
    REFLECTED_PARAMETER(Vertices, FieldFlagOutParameter, nullptr)
    REFLECTED_PARAMETER(Triangles, FieldFlagOutParameter, nullptr)
    REFLECTED_PARAMETER(Normals, FieldFlagOutParameter, nullptr)
    REFLECTED_PARAMETER(UVs, FieldFlagOutParameter, nullptr)
    REFLECTED_PARAMETER(Tangents, FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT_NAMED(MeshConversionLibrary::GetSectionParameters, u"GetSectionFromSectionedMeshParameters",
    REFLECTED_PARAMETER(InComponent, 0, nullptr)
    REFLECTED_PARAMETER(SectionIndex, 0, u"0")
    REFLECTED_PARAMETER(Vertices, FieldFlagOutParameter, nullptr)
    REFLECTED_PARAMETER(Triangles, FieldFlagOutParameter, nullptr)
    REFLECTED_PARAMETER(Normals, FieldFlagOutParameter, nullptr)
    REFLECTED_PARAMETER(UVs, FieldFlagOutParameter, nullptr)
    REFLECTED_PARAMETER(Tangents, FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT_NAMED(MeshConversionLibrary::CopyMeshComponentParameters,
                              u"CopyMeshComponentToSectionedMeshParameters",
    REFLECTED_PARAMETER(MeshAssetComponent, 0, nullptr)
    REFLECTED_PARAMETER(LODIndex, 0, u"0")
    REFLECTED_PARAMETER(InComponent, 0, nullptr)
    REFLECTED_PARAMETER(CreateCollision, 0, u"false"))
DEFINE_REFLECTED_STRUCT_NAMED(MeshConversionLibrary::SliceParameters, u"SliceSectionedMeshParameters",
    REFLECTED_PARAMETER(InComponent, 0, nullptr)
    REFLECTED_PARAMETER(PlanePosition, 0, nullptr)
    REFLECTED_PARAMETER(PlaneNormal, 0, nullptr)
    REFLECTED_PARAMETER(CreateOtherHalf, 0, u"false")
    REFLECTED_PARAMETER(OutOtherHalf, FieldFlagOutParameter, nullptr)
    REFLECTED_PARAMETER(CapOption, 0, u"0")
    REFLECTED_PARAMETER(CapMaterial, 0, nullptr))

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(MeshConversionLibrary, u"/Script/MeshConversion", 0,
    REFLECTED_FUNCTION_NAMED(u"ComputeTangents", ScriptComputeTangents, MeshConversionLibrary::ComputeTangentsParameters)
    REFLECTED_FUNCTION_NAMED(u"CreateGridMesh", ScriptCreateGridMesh, MeshConversionLibrary::CreateGridMeshParameters)
    REFLECTED_FUNCTION_NAMED(u"CreateGridMeshSplit", ScriptCreateGridMeshSplit,
                             MeshConversionLibrary::CreateGridMeshSplitParameters)
    REFLECTED_FUNCTION_NAMED(u"CreateGridTriangles", ScriptCreateGridTriangles,
                             MeshConversionLibrary::CreateGridTrianglesParameters)
    REFLECTED_FUNCTION_NAMED(u"CreateBoxMesh", ScriptCreateBoxMesh, MeshConversionLibrary::CreateBoxMeshParameters)
    REFLECTED_FUNCTION_NAMED(u"GetSectionFromSectionedMesh", ScriptGetSectionFromSectionedMesh,
                             MeshConversionLibrary::GetSectionParameters)
    REFLECTED_FUNCTION_NAMED(u"CopyMeshComponentToSectionedMesh", ScriptCopyMeshComponentToSectionedMesh,
                             MeshConversionLibrary::CopyMeshComponentParameters)
    REFLECTED_FUNCTION_NAMED(u"SliceSectionedMesh", ScriptSliceSectionedMesh,
                             MeshConversionLibrary::SliceParameters))

void MeshConversionLibrary::ScriptComputeTangents(ComputeTangentsParameters& P) {
  // Without positions ComputeTangents leaves its outputs alone, so Normals and Tangents then still
  // hold whatever the block brought in.
  ComputeTangents(P.Vertices, P.Triangles, P.UVs, P.Normals, P.Tangents);
}

void MeshConversionLibrary::ScriptCreateGridMesh(CreateGridMeshParameters& P) {
  // The spacing of 16 exists only as default text in the registration; CreateGridMesh declares no
  // default, so the block's value is passed on as it stands, zero or negative included.
  CreateGridMesh(P.NumX, P.NumY, P.Triangles, P.Vertices, P.UVs, P.GridSpacing);
}

void MeshConversionLibrary::ScriptCreateGridMeshSplit(CreateGridMeshSplitParameters& P) {
  // UVs feeds UV0 and UV1s feeds UV1. Both arrays have the same type, so swapping them would still
  // compile and silently exchange the two texture channels.
  CreateGridMeshSplit(P.NumX, P.NumY, P.Triangles, P.Vertices, P.UVs, P.UV1s, P.GridSpacing);
}

void MeshConversionLibrary::ScriptCreateGridTriangles(CreateGridTrianglesParameters& P) {
  // The flag comes before the output array here, and WindingReverse is handed over as
  // ReverseWinding without being inverted.
  CreateGridTriangles(P.NumX, P.NumY, P.WindingReverse, P.Triangles);
}

void MeshConversionLibrary::ScriptCreateBoxMesh(CreateBoxMeshParameters& P) {
  // BoxRadius becomes HalfSize, a half extent per axis: 50 on an axis stands for an edge of 100.
  // Positions come before triangles here, the reverse of the grid calls.
  CreateBoxMesh(P.BoxRadius, P.Vertices, P.Triangles, P.Normals, P.UVs, P.Tangents);
}

void MeshConversionLibrary::ScriptGetSectionFromSectionedMesh(GetSectionParameters& P) {
  // Neither the component nor the index is checked here; GetSectionFromSectionedMesh itself deals
  // with a null component and an index out of range.
  GetSectionFromSectionedMesh(P.InComponent, P.SectionIndex, P.Vertices, P.Triangles, P.Normals, P.UVs, P.Tangents);
}

void MeshConversionLibrary::ScriptCopyMeshComponentToSectionedMesh(CopyMeshComponentParameters& P) {
  // InComponent is the target that gets written here, while in the section-reading block the same
  // name is the source. It is no out parameter because the pointer stays the same and only the
  // component behind it changes.
  CopyMeshComponentToSectionedMesh(P.MeshAssetComponent, P.LODIndex, P.InComponent, P.CreateCollision);
}

// CapOption arrives as a plain number, so it is range-checked before the cast: 2 becomes
// UseLastSectionForCap, while 3 becomes NoCap. The comparison relies on the enumerators running
// from 0 without gaps and on UseLastSectionForCap being the highest; an option added after it
// would be turned into NoCap until this bound is moved.
void MeshConversionLibrary::ScriptSliceSectionedMesh(SliceParameters& P) {
  // A cap option the enumeration does not name caps nothing.
  const SliceCapOption Cap = P.CapOption <= uint8_t(SliceCapOption::UseLastSectionForCap) ? SliceCapOption(P.CapOption)
                                                                                          : SliceCapOption::NoCap;
  // Cleared before the call so that a pointer left in the block from earlier use can't pass for a
  // new component when the slice hands none back.
  P.OutOtherHalf = nullptr;
  // The address of the block's own field is passed, so a component made for the other half reaches
  // the script through OutOtherHalf.
  SliceSectionedMesh(P.InComponent, P.PlanePosition, P.PlaneNormal, P.CreateOtherHalf, &P.OutOtherHalf, Cap,
                     P.CapMaterial);
}
