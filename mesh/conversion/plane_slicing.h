#pragma once
// Cutting a SectionedMeshComponent by a world-space plane: the part in
// front of the plane stays, the part behind is dropped or moved into a new
// component; crossing triangles are split, the cut can be capped, and the
// convex collision shapes are clipped by the same plane.
#include <cstdint>

#include "core/math/cap_polygon.h"
#include "mesh/conversion/sectioned_mesh_component.h"

// 0: no cap; 1: cap in a new section with the cap material; 2: cap added
// to the last section.
enum class SliceCapOption : uint8_t { NoCap = 0, NewSection = 1, UseLastSectionForCap = 2 };

// The simplification tolerance of cap polygons, and the tolerance within
// which cut points join.
inline constexpr float SliceCapTolerance = 1.0e-4f;

struct PlaneSlicing {
  static void SliceSectionedMesh(SectionedMeshComponent* Component, const Vector3& PlanePosition,
                                 const Vector3& PlaneNormal, bool CreateOtherHalf,
                                 SectionedMeshComponent** OutOtherHalf, SliceCapOption CapOption,
                                 ReflectedObject* CapMaterial);
  // The cap polygon's vertices placed by the plane-to-local matrix, facing
  // away from the kept side, appended to the section (bounds grown).
  static void AppendCapVertices(const CapPolygon& Polygon, const Matrix44& PlaneToLocal, MeshSection& Target);
  // The part of Shape in front of Cut (n . p > w) as points; empty when the
  // shape has no volume or nothing is left.
  static void ClipConvexShape(const ConvexHullShape& Shape, const Plane& Cut, DynArray<Vector3>& Out);
};
