#pragma once
// What every mesh sampling function does the same way: resolve the
// instance's mesh, level and render data once per call, scale velocities,
// transform and renormalise, and step its operands over the batch.
//
// Normalisation recipes, all on the refined reciprocal square root
// (ReciprocalSqrt), with q the squared length:
//   plain     v / |v|; a zero vector stays zero (it would otherwise be NaN)
//   guarded   v / |v| when q > SmallSquaredLength, else the zero vector
//   safe      v unchanged when q == UnitValue; v / |v| when
//             q >= SmallSquaredLength; else TriangleFrameFallbackVector
//   rotation  QuaternionNormalize: q4 / |q4| when its squared length is at
//             least 1e-8, else DefaultRotation
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/math/matrix_math.h"
#include "core/math/quaternion_math.h"
#include "core/math/vector_math.h"
#include "effects/providers/mesh_sampling/mesh_instance_data.h"
#include "effects/providers/mesh_sampling/mesh_sampling_constants.h"
#include "host/world/sampled_mesh.h"
#include "host/vm/vm_context.h"

// How a function reads positions: the values are SkinningMode's.
enum class MeshVertexSource : uint8_t { Reference = 0, Skinned = 1, Cached = 2 };
enum class MeshSpace : uint8_t { Local, World };
enum class MeshForm : uint8_t { Current, Interpolated };
enum class MeshUvPrecision : uint8_t { Half, Full };

// The signature every member has.
using MeshSamplingFunction = void (*)(const MeshProvider& Provider, VmContext& Context);

// The instance's mesh as one call sees it.
struct MeshSamplingFrame {
  const MeshInstanceData* Instance = nullptr;
  // The component of MeshComponentRef when it is a sampled mesh component
  // (with or without a mesh), else null.
  const SampledMeshComponent* Component = nullptr;
  const SampledMesh* Mesh = nullptr;
  const MeshLodResource* Lod = nullptr;
  // Only when LodDataReadable is set: the component's render data of the
  // level when it has its mesh, else the level's own.
  const MeshLodRenderData* RenderData = nullptr;
  const MeshPoseState* Pose = nullptr;
  // The first region of RegionIndices, when there is a mesh and the index
  // names one of its regions; else both null.
  const MeshRegionSettings* RegionSettings = nullptr;
  const MeshSamplingRegion* Region = nullptr;
  int32_t LodIndex = 0;
  int32_t TriangleCount = 0;  // index count / 3 when there is LOD data

  // Index and vertex data may be read.
  bool HasLodData() const { return RenderData != nullptr; }
};

// Fills Frame from Instance (which may be null: no mesh, no LOD data).
void ResolveMeshSamplingFrame(const MeshInstanceData* Instance, MeshSamplingFrame& Frame);

// 1 / DeltaTime, or 0 when DeltaTime is not positive and finite (a velocity
// is then zero rather than infinite or NaN).
inline float VelocityScale(float DeltaTime) {
  return DeltaTime > 0.0f && std::isfinite(DeltaTime) ? UnitValue / DeltaTime : 0.0f;
}

inline Vector3 NormalizePlain(const Vector3& V) {
  const float Q = LengthSquared(V);
  if (!(Q > 0.0f)) return Vector3{0.0f, 0.0f, 0.0f};
  return V * ReciprocalSqrt(Q);
}

inline Vector3 NormalizeGuarded(const Vector3& V) {
  const float Q = LengthSquared(V);
  if (!(Q > SmallSquaredLength)) return Vector3{0.0f, 0.0f, 0.0f};
  return V * ReciprocalSqrt(Q);
}

inline Vector3 NormalizeSafe(const Vector3& V) {
  const float Q = LengthSquared(V);
  if (Q == UnitValue) return V;
  if (!(Q >= SmallSquaredLength)) return TriangleFrameFallbackVector;
  return V * ReciprocalSqrt(Q);
}

// The four-component row R times M (first three lanes of the result).
inline Vector3 RowTimesMatrix(const float (&R)[4], const Matrix44& M) {
  return {R[0] * M.M[0][0] + R[1] * M.M[1][0] + R[2] * M.M[2][0] + R[3] * M.M[3][0],
          R[0] * M.M[0][1] + R[1] * M.M[1][1] + R[2] * M.M[2][1] + R[3] * M.M[3][1],
          R[0] * M.M[0][2] + R[1] * M.M[1][2] + R[2] * M.M[2][2] + R[3] * M.M[3][2]};
}

// --- Stepping operands (one lane at a time: ReadFloatLane and WriteLane) ------

inline void WriteVectorLanes(VmOutputOperand* Out, const Vector3& V) {
  WriteLane(Out[0], V.x);
  WriteLane(Out[1], V.y);
  WriteLane(Out[2], V.z);
}

inline void WriteQuaternionLanes(VmOutputOperand* Out, const Quaternion& Q) {
  WriteLane(Out[0], Q.x);
  WriteLane(Out[1], Q.y);
  WriteLane(Out[2], Q.z);
  WriteLane(Out[3], Q.w);
}
