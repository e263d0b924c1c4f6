#pragma once
// The catalog of the mesh provider's 45 script functions and their
// binding.
//
// Names: one InternedName per function, made before main, in three groups
// (skeletal 20, triangle 14, vertex 11), each in catalog order.
// PickRandomFilteredTriangle is GetRandomFilteredTriangle under a second
// name: equal signatures but for the name, and the same members.
//
// Listing (the provider's GetFunctionSignatures, elsewhere called
// AddFunctionSignatures): the triangle table, then the vertex table, then
// the skeletal table (elsewhere signature groups B, C and A), appended to
// the caller's list, names and pins rebuilt on every call, flags 0x1a.
//
// Binding (the provider's BindExternalFunction): with null instance data
// the output is emptied; otherwise the skeletal, triangle and vertex group
// binders (elsewhere binder groups 1, 2 and 3) try the name in that order,
// and the chain stops at the group that knows the name (so a holder that
// held an earlier binding is rebound, not kept). A group binder
// applies its function's rule (single member, region count, readable
// data, vertex source, vertex colours) and hands variant choices to the
// four variant kinds of mesh_binding.cpp. A name of no group, or a
// skinning mode other than 0, 1 and 2 with a sampled mesh component, leaves
// the output as it was.
#include <cstdint>

#include "effects/providers/mesh_sampling/mesh_instance_data.h"
#include "host/text/names.h"
#include "effects/runtime/vm_function_signature.h"
#include "host/vm/vm.h"

enum class MeshFunction : int32_t {
  // Skeletal.
  GetSkeletalTransformLocal,
  GetSkeletalTransformWorld,
  GetSkeletalTransformLocalInterpolated,
  GetSkeletalTransformWorldInterpolated,
  IsValidBone,
  GetRandomBone,
  GetBoneCount,
  GetRandomFilteredBone,
  GetFilteredBoneCount,
  GetFilteredBone,
  GetRandomUnfilteredBone,
  GetUnfilteredBoneCount,
  GetUnfilteredBone,
  GetRandomFilteredSocket,
  GetFilteredSocketCount,
  GetFilteredSocket,
  GetFilteredSocketTransform,
  GetRandomFilteredBoneOrSocket,
  GetFilteredBoneOrSocketCount,
  GetFilteredBoneOrSocket,
  // Triangle.
  GetRandomFilteredTriangle,
  IsValidTriangle,
  GetTriangleDataLocal,
  GetTriangleDataWorld,
  GetTriangleDataLocalInterpolated,
  GetTriangleDataWorldInterpolated,
  GetTriangleColor,
  GetTriangleUV,
  GetTriangleVertexIndices,
  GetRandomTriangle,
  GetTriangleCount,
  PickRandomFilteredTriangle,
  GetFilteredTriangleCount,
  GetFilteredTriangle,
  // Vertex.
  GetVertexDataLocal,
  GetVertexDataWorld,
  GetVertexColor,
  GetVertexUV,
  IsValidVertex,
  GetRandomVertex,
  GetVertexCount,
  IsValidFilteredVertex,
  GetRandomFilteredVertex,
  GetFilteredVertexCount,
  GetFilteredVertex,
  Count
};

inline constexpr int32_t MeshSkeletalFunctionFirst = int32_t(MeshFunction::GetSkeletalTransformLocal);
inline constexpr int32_t MeshTriangleFunctionFirst = int32_t(MeshFunction::GetRandomFilteredTriangle);
inline constexpr int32_t MeshVertexFunctionFirst = int32_t(MeshFunction::GetVertexDataLocal);
inline constexpr int32_t MeshFunctionCount = int32_t(MeshFunction::Count);

// The name constant of Function (made before main).
const InternedName& GetMeshFunctionName(MeshFunction Function);
// The text of a name constant (the function's name as scripts write it).
const char* GetMeshFunctionText(MeshFunction Function);

// The three signature tables (elsewhere groups B, C and A).
void AppendTriangleSignatures(const MeshProvider& Provider, DynArray<VmFunctionSignature>& Out);
void AppendVertexSignatures(const MeshProvider& Provider, DynArray<VmFunctionSignature>& Out);
void AppendSkeletalSignatures(const MeshProvider& Provider, DynArray<VmFunctionSignature>& Out);

// The three group binders (elsewhere binder groups 1, 2 and 3): true when
// the name is one of the group's (the output then holds the member bound,
// or what it held when the rule binds nothing).
bool BindSkeletalFunction(const MeshProvider& Provider, const VmFunctionBindingRequest& Request,
                          const MeshInstanceData& Instance, VmBoundFunction& Out);
bool BindTriangleFunction(const MeshProvider& Provider, const VmFunctionBindingRequest& Request,
                          const MeshInstanceData& Instance, VmBoundFunction& Out);
bool BindVertexFunction(const MeshProvider& Provider, const VmFunctionBindingRequest& Request,
                        const MeshInstanceData& Instance, VmBoundFunction& Out);
