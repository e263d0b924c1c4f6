#pragma once
// The two editable-mesh providers of scene components: kind A for geometry
// components, kind B for mesh asset components. The mesh conversion module
// registers them under EditableMeshProviderFeatureName() at its start-up
// and removes them at its shut-down.
//
// Kind A accepts a GeometryComponent (its settings name the component's
// GeometrySource) and makes the mesh through CreateEditableMeshForComponentA;
// kind B accepts a MeshComponent (its settings name the component: a static
// mesh is no reflected object) and makes the mesh through
// CreateEditableMeshForComponentB (component_mesh_adapters.h).
#include "mesh/editable/editable_mesh.h"

class ComponentMeshProviderA final : public EditableMeshProvider {
 public:
  void FillSettings(ReflectedObject* Object, ComponentMeshSettings& Settings) override;
  EditableMesh* CreateMesh(ReflectedObject* Object, const ComponentMeshSettings& Settings) override;
  bool Accepts(ReflectedObject* Object) override;
};

class ComponentMeshProviderB final : public EditableMeshProvider {
 public:
  void FillSettings(ReflectedObject* Object, ComponentMeshSettings& Settings) override;
  EditableMesh* CreateMesh(ReflectedObject* Object, const ComponentMeshSettings& Settings) override;
  bool Accepts(ReflectedObject* Object) override;
};
