#pragma once
// The two editable-mesh providers of scene components: kind A for geometry
// components, kind B for mesh asset components. The mesh conversion module
// registers them under EditableMeshProviderFeatureName() at its start-up
// and removes them at its shut-down.
//
// Kind B accepts a MeshComponent and makes its mesh through
// CreateEditableMeshForComponentB (component_mesh_adapters.h). Kind A
// accepts nothing yet: Accepts answers false, CreateMesh makes nothing and
// FillSettings leaves the settings as they are.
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
