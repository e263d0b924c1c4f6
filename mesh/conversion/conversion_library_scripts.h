/*
 * Declares plain data blocks only; no function here runs anything. One block carries a call both
 * ways: the fields a function reads come first in the common case, and the arrays or pointers it
 * writes are handed back in the same block. Member order follows argument order, so inserting or
 * moving a field changes how a call's values line up.
 */
#pragma once
// The parameter blocks of MeshConversionLibrary's script-callable functions,
// in the order of each function's arguments; scripts call them by name on
// the library class's default object.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "host/objects/field_declarations.h"
#include "host/objects/math_reflection.h"
#include "mesh/conversion/conversion_library.h"
#include "mesh/conversion/sectioned_mesh_component.h"

class MeshComponent;

// Vertices, Triangles and UVs are read; Normals and Tangents are results of
// MeshConversionLibrary::ComputeTangents.
struct MeshConversionLibrary::ComputeTangentsParameters {
  REFLECTED_STRUCT_BODY(ComputeTangentsParameters)
 public:
  DynArray<Vector3> Vertices;
  DynArray<int32_t> Triangles;
  DynArray<Vector2> UVs;
  DynArray<Vector3> Normals;
  DynArray<MeshSectionTangent> Tangents;
};

struct MeshConversionLibrary::CreateGridMeshParameters {
  REFLECTED_STRUCT_BODY(CreateGridMeshParameters)
 public:
  int32_t NumX = 0;
  int32_t NumY = 0;
  DynArray<int32_t> Triangles;
  DynArray<Vector3> Vertices;
  DynArray<Vector2> UVs;
  float GridSpacing = 16.0f;
};

struct MeshConversionLibrary::CreateGridMeshSplitParameters {
  REFLECTED_STRUCT_BODY(CreateGridMeshSplitParameters)
 public:
  int32_t NumX = 0;
  int32_t NumY = 0;
  DynArray<int32_t> Triangles;
  DynArray<Vector3> Vertices;
  DynArray<Vector2> UVs;
  DynArray<Vector2> UV1s;
  float GridSpacing = 16.0f;
};

struct MeshConversionLibrary::CreateGridTrianglesParameters {
  REFLECTED_STRUCT_BODY(CreateGridTrianglesParameters)
 public:
  int32_t NumX = 0;
  int32_t NumY = 0;
  bool WindingReverse = false;
  DynArray<int32_t> Triangles;
};

struct MeshConversionLibrary::CreateBoxMeshParameters {
  REFLECTED_STRUCT_BODY(CreateBoxMeshParameters)
 public:
  Vector3 BoxRadius{0.0f, 0.0f, 0.0f};
  DynArray<Vector3> Vertices;
  DynArray<int32_t> Triangles;
  DynArray<Vector3> Normals;
  DynArray<Vector2> UVs;
  DynArray<MeshSectionTangent> Tangents;
};

// InComponent and SectionIndex pick the section. With a null component or an index outside its
// table, GetSectionFromSectionedMesh returns early and the five arrays keep what they held.
struct MeshConversionLibrary::GetSectionParameters {
  REFLECTED_STRUCT_BODY(GetSectionParameters)
 public:
  SectionedMeshComponent* InComponent = nullptr;
  int32_t SectionIndex = 0;
  DynArray<Vector3> Vertices;
  DynArray<int32_t> Triangles;
  DynArray<Vector3> Normals;
  DynArray<Vector2> UVs;
  DynArray<MeshSectionTangent> Tangents;
};

struct MeshConversionLibrary::CopyMeshComponentParameters {
  REFLECTED_STRUCT_BODY(CopyMeshComponentParameters)
 public:
  MeshComponent* MeshAssetComponent = nullptr;
  int32_t LODIndex = 0;
  SectionedMeshComponent* InComponent = nullptr;
  bool CreateCollision = false;
};

struct MeshConversionLibrary::SliceParameters {
  REFLECTED_STRUCT_BODY(SliceParameters)
 public:
  SectionedMeshComponent* InComponent = nullptr;
  Vector3 PlanePosition{0.0f, 0.0f, 0.0f};
  // The zero default has no direction, so a caller has to set it to describe a plane.
  Vector3 PlaneNormal{0.0f, 0.0f, 0.0f};
  bool CreateOtherHalf = false;
  // A result, not an input. Starting from null lets a caller test afterwards whether a second
  // component came back.
  SectionedMeshComponent* OutOtherHalf = nullptr;
  uint8_t CapOption = 0;  // SliceCapOption
  ReflectedObject* CapMaterial = nullptr;
};
