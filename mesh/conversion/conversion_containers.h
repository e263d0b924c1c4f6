#pragma once
// The working containers of the conversions between sections and mesh
// descriptions: int32 maps (the key is its own hash) and multimaps used to
// merge vertices, the per-polygon-group section builders, and the map from
// materials to the polygon groups made for them. All are instances of the
// shared HashMap family of core/containers.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/int32_multimap.h"
#include "core/math/math_types.h"
#include "mesh/conversion/mesh_section.h"

class Material;

using Int32Map = HashMap<int32_t, int32_t>;
// Int32MultiMap: core/containers/int32_multimap.h.

// What one polygon group gathers while sections are built from a
// description: the section's arrays and, in IndexMap, the index in them of
// each vertex instance already taken.
struct SectionBuilder {
  DynArray<Vector3> Positions;
  DynArray<int32_t> Indices;
  DynArray<Vector3> Normals;
  DynArray<Vector2> UVs;
  DynArray<Color8> Colors;
  DynArray<MeshSectionTangent> Tangents;
  Int32Map IndexMap;
};

// Builders by polygon group id, in the order the groups were first met.
using SectionBuilderMap = HashMap<int32_t, SectionBuilder>;
// Polygon group id by material (pointer keys by the Jenkins mix).
using MaterialGroupMap = HashMap<const Material*, int32_t>;
