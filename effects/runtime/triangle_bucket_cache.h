#pragma once
// Tables of a mesh level's triangles grouped by the red value of their
// vertex colours, shared between every instance that samples the same mesh
// and section list, and kept for the life of the process.
//
// A triangle's bucket is the largest red byte (the third byte of a colour
// entry) of its three vertices. Within a bucket triangles follow the section
// list, then their order in the section.
//
// The cache is keyed by a 32-bit hash of the mesh and the section list;
// each entry also keeps the mesh and the list, so two pairs with the same
// hash get tables of their own. All access runs under
// TriangleBucketCacheLock; table counts are plain and change only there or
// in the single owner of a reference.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/math/alias_sampler.h"
#include "core/math/matrix_math.h"
#include "host/world/sampled_mesh.h"
#include "platform/critical_section.h"

// What the mesh-level provider keeps per instance, as the cache reads it.
struct TriangleBucketTable;
using TriangleBucketTableRef = SharedRef<TriangleBucketTable, RefMode::Plain>;

// The section sampler of one instance: the sampling weight of each sampled
// section (in Sections order) and their sum, refreshed when the instance's
// data is initialised. Shared and counted (atomic counts).
struct MeshSectionSampler {
  DynArray<float> Weights;
  float TotalWeight = 0.0f;
  // The weights as an alias table (entry k: Sections[k]).
  AliasSampler Alias;
};
using MeshSectionSamplerRef = SharedRef<MeshSectionSampler, RefMode::ThreadSafe>;

// The per-instance data of the mesh-level provider. The VM bodies read the
// mesh, the matrices, DeltaTime and RequestedLod; MeshComponent, Mesh and
// the first two matrices lie where a spline provider's instance data keeps
// its reference and matrices, so one matrix body serves both.
struct MeshLodInstanceData {
  WeakObjectReference MeshComponent;  // the component that shows the mesh
  const MeshRecord* Mesh = nullptr;   // null: no mesh
  Matrix44 LocalToWorld = DefaultMatrix;
  Matrix44 LocalToWorldInverseTransposed = DefaultMatrix;
  Matrix44 PreviousLocalToWorld = DefaultMatrix;
  Matrix44 PreviousLocalToWorldInverseTransposed = DefaultMatrix;
  float DeltaTime = 0.0f;
  uint8_t MeshFlags = 0;       // MeshAccess* bits of host/world/sampled_mesh.h
  DynArray<int32_t> Sections;  // indices into the level's sections
  MeshSectionSamplerRef SectionSampler;
  int32_t ProviderVersion = 0;
  int32_t RequestedLod = 0;
  int32_t UsedLod = 0;
  TriangleBucketTableRef Buckets;
};

inline constexpr int32_t TriangleBucketCount = 256;

struct TriangleBucketTable {
  // Per listed triangle, the position of its first index in the index data.
  DynArray<int32_t> TriangleStarts;
  // Where bucket v begins in TriangleStarts; it ends where v + 1 begins.
  DynArray<int32_t> BucketStarts;

  // False (the table unchanged) without a mesh level or vertex colours.
  static bool Build(TriangleBucketTable& Table, const MeshLodInstanceData& Data);
};

extern CriticalSection TriangleBucketCacheLock;

struct TriangleBucketCache {
  // The cache key of Data's mesh and section list (order matters).
  static uint32_t KeyOf(const MeshLodInstanceData& Data);
  // The shared table for Data, built on first use; null when none can be
  // built (nothing is cached then, so a later call tries again).
  static TriangleBucketTableRef& FindOrBuild(TriangleBucketTableRef& Out, const MeshLodInstanceData& Data);
  // The same under a given key (the hash is only a first test).
  static TriangleBucketTableRef& FindOrBuildWithKey(TriangleBucketTableRef& Out, const MeshLodInstanceData& Data,
                                                    uint32_t Key);
};
