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
#include "host/sampled_mesh.h"
#include "platform/critical_section.h"

// What the mesh-level provider keeps per instance, as the cache reads it.
struct TriangleBucketTable;
using TriangleBucketTableRef = SharedRef<TriangleBucketTable, RefMode::Plain>;

struct MeshLodInstanceData {
  const MeshRecord* Mesh = nullptr;
  DynArray<int32_t> Sections;  // indices into the level's sections
  int32_t RequestedLod = 0;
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
