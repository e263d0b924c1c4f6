#pragma once
// The two editable-mesh providers of scene components: kind A for geometry
// components, kind B for mesh asset components. The mesh conversion module
// registers them under EditableMeshProviderFeatureName() at its start-up
// and removes them at its shut-down.
//
// They accept no object until the component adapters fill meshes for them:
// Accepts answers false, CreateMesh makes nothing and FillSettings leaves the
// settings as they are.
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
