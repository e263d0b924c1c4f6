#pragma once
// A component that draws plain geometry: GeometryComponent shows the shared
// RenderGeometry of its GeometrySource (per-vertex arrays and triangles of
// three vertex indices, each with a visible flag). The geometry is counted
// (shared between the source and whoever reads or writes it) and may be
// absent. Sections: every vertex names its section; the section count is
// the larger of the declared count and one past the highest index named.
//
// Main thread, except for the geometry's counts, which are atomic.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/math/color_math.h"
#include "core/math/math_types.h"
#include "host/objects/objects.h"
#include "host/world/scene_component.h"

struct RenderGeometry {
  DynArray<Vector3> Positions;  // the vertex count
  DynArray<Vector2> TextureCoordinates;
  DynArray<LinearColor> Colors;  // one per vertex, or none
  DynArray<Vector3> Tangents;
  DynArray<Vector3> Normals;
  DynArray<int32_t> SectionIndices;
  DynArray<int32_t> Triangles;  // three vertex indices each (-1: removed)
  DynArray<uint8_t> TriangleVisible;
  int32_t DeclaredSectionCount = 0;

  int32_t CollectSections() const;
};

class GeometrySource : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(GeometrySource, ReflectedObject)
 public:
  GeometrySource() = default;
  // A copy owns a geometry of its own (a copy of Other's, or none), so edits
  // of one source never reach the other's drawing; it is bound to no
  // editable mesh.
  GeometrySource& operator=(const GeometrySource& Other) {
    if (this == &Other) return *this;
    ReflectedObject::operator=(Other);
    Geometry = Other.Geometry ? MakeShared<RenderGeometry, RefMode::ThreadSafe>(*Other.Geometry) : nullptr;
    EditableMeshObject = nullptr;
    return *this;
  }
  SharedRef<RenderGeometry, RefMode::ThreadSafe> Geometry;
  // The editable mesh bound to this source (not owned), or null.
  ReflectedObject* EditableMeshObject = nullptr;
};

class GeometryComponent : public SceneComponent {
  DECLARE_REFLECTED_CLASS(GeometryComponent, SceneComponent)
 public:
  GeometryComponent() = default;
  GeometrySource* GetGeometrySource() const { return Source; }
  void SetGeometrySource(GeometrySource* NewSource) { Source = NewSource; }
  // The editable mesh made for this component (not owned), or null.
  ReflectedObject* EditableMeshObject = nullptr;
  // The box and sphere of the source's positions placed by LocalToWorld
  // (the base's point without geometry).
  BoxSphereBounds& CalcBounds(BoxSphereBounds& Out, const Transform& LocalToWorld) const override;

 private:
  GeometrySource* Source = nullptr;
};
