#pragma once
// Cutting a SectionedMeshComponent by a world-space plane
// (MeshConversionLibrary::SliceSectionedMesh, conversion_library.h): the
// part in front of the plane stays, the part behind is dropped or moved into
// a new component; crossing triangles are split, the cut can be capped, and
// the convex collision shapes are clipped by the same plane.
#include "core/math/cap_polygon.h"
#include "mesh/conversion/conversion_library.h"
#include "mesh/conversion/sectioned_mesh_component.h"

// The simplification tolerance of cap polygons, and the tolerance within
// which cut points join.
inline constexpr float SliceCapTolerance = 1.0e-4f;
